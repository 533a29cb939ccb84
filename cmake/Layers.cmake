# vv_layer(<folder> [OS_FOLDER <subfolder>] DEPS <targets...> TEST_DEPS <targets...>)
#
# Builds the static library vv_<folder> from <folder>/*.cpp and, when tests are
# on, the test program <folder>_tests from <folder>/tests/*.cpp. OS_FOLDER
# adds <folder>/<subfolder>/*.cpp to the library and
# <folder>/<subfolder>/tests/*.cpp to the tests: the implementation for the
# system being built for (platform/posix or platform/win32). Sources are
# globbed so that adding a file needs no edit here; CONFIGURE_DEPENDS makes the
# build notice new files.
#
# Where the tests run: natively, or through CMAKE_CROSSCOMPILING_EMULATOR
# (Wine for the Windows build), where each test program runs as one test,
# since every start of an emulated process costs far more than a test case.
function(vv_layer folder)
  cmake_parse_arguments(VV "" "OS_FOLDER" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(test_globs ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(VV_OS_FOLDER)
    file(GLOB os_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${VV_OS_FOLDER}/*.cpp)
    list(APPEND sources ${os_sources})
    list(APPEND test_globs ${CMAKE_CURRENT_SOURCE_DIR}/${VV_OS_FOLDER}/tests/*.cpp)
  endif()
  set(lib vv_${folder})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_link_libraries(${lib} PUBLIC ${VV_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_link_libraries(${lib} INTERFACE ${VV_DEPS})
  endif()
  if(VV_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${test_globs})
    if(tests)
      add_executable(${folder}_tests ${tests})
      target_link_libraries(${folder}_tests PRIVATE ${lib} ${VV_TEST_DEPS} vv_platform_testing GTest::gtest
                                                    GTest::gmock GTest::gtest_main)
      target_include_directories(${folder}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
      # Where the tests find files kept beside them. __FILE__ is no help: a
      # compiler cache may turn it into a path relative to the build folder.
      target_compile_definitions(${folder}_tests PRIVATE VV_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
      if(CMAKE_CROSSCOMPILING_EMULATOR)
        add_test(NAME ${folder}_tests COMMAND ${folder}_tests --gtest_color=no
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${folder}_tests PROPERTIES LABELS ${folder} TIMEOUT 1800)
      else()
        gtest_discover_tests(${folder}_tests
          WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
          DISCOVERY_TIMEOUT 120
          PROPERTIES LABELS ${folder})
      endif()
    endif()
  endif()
endfunction()
