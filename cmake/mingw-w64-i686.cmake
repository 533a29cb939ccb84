# Toolchain for the 32-bit Windows build: mingw-w64 for i686 with POSIX
# threads (Debian's g++-mingw-w64-i686-posix), tests run under Wine.
#
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake
#
# Libraries built for this target by scripts/setup.sh (libbzip2, libdeflate and
# GoogleTest) are installed under VV_MINGW_PREFIX; zlib comes from Debian's
# libz-mingw-w64-dev in the compiler's own root.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(VV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${VV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${VV_MINGW_TRIPLET}-windres)

if(NOT DEFINED VV_MINGW_PREFIX)
  set(VV_MINGW_PREFIX /opt/vv-mingw32)
endif()
set(VV_MINGW_PREFIX ${VV_MINGW_PREFIX} CACHE PATH "Where the set-up installs libraries built for mingw-w64")

set(CMAKE_FIND_ROOT_PATH /usr/${VV_MINGW_TRIPLET} ${VV_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives first: the DLL and the programs carry zlib and libbzip2
# inside them and depend on system DLLs only.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .dll.a)
set(ZLIB_USE_STATIC_LIBS ON)

# Test programs run under Wine.
find_program(VV_WINE wine)
if(VV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VV_WINE})
endif()
