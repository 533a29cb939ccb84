# cmake -DROOT=<source tree> -P CheckLayers.cmake
#
# Checks the include rule of LAYERS.md: no source of a layer (its folder,
# tests and subfolders included) includes a header of a layer above its own.
# The order of the layers is read from the arrow line of <ROOT>/LAYERS.md,
#
#     plugin/  ->  container/  ->  engine/  ->  files/, compress/, crypto/, text/  ->  platform/
#
# highest first; folders between two arrows share one level and may include
# each other. host/ sits beside the layers and may include only platform/
# and the public plug-in header plugin/veVazevidApi.h. Folders LAYERS.md does
# not name (fuzz/, bench/, ...) are not checked. Fails with one line per
# offending include.
if(NOT ROOT)
  message(FATAL_ERROR "CheckLayers: pass -DROOT=<source tree>")
endif()

file(STRINGS "${ROOT}/LAYERS.md" lines)
set(order "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*[a-z]+/.*->")
    set(order "${line}")
    break()
  endif()
endforeach()
if(order STREQUAL "")
  message(FATAL_ERROR "CheckLayers: no layer order (a line with ->) in ${ROOT}/LAYERS.md")
endif()

# Level of each folder: the lowest tier (the last one on the line) is 0.
string(REPLACE "->" ";" tiers "${order}")
list(REVERSE tiers)
set(layers "")
set(level 0)
foreach(tier IN LISTS tiers)
  string(REPLACE "," ";" folders "${tier}")
  foreach(folder IN LISTS folders)
    string(STRIP "${folder}" folder)
    string(REGEX REPLACE "/$" "" folder "${folder}")
    if(NOT folder MATCHES "^[a-z0-9_]+$")
      message(FATAL_ERROR "CheckLayers: cannot read the layer '${folder}' in: ${order}")
    endif()
    set(level_${folder} ${level})
    list(APPEND layers ${folder})
  endforeach()
  math(EXPR level "${level} + 1")
endforeach()

set(violations "")
set(checked 0)
foreach(layer IN LISTS layers ITEMS host)
  if(NOT IS_DIRECTORY "${ROOT}/${layer}")
    continue()
  endif()
  file(GLOB_RECURSE sources RELATIVE "${ROOT}" "${ROOT}/${layer}/*.h" "${ROOT}/${layer}/*.hpp"
       "${ROOT}/${layer}/*.c" "${ROOT}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${ROOT}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" path "${include}")
      if(NOT path MATCHES "^([a-z0-9_]+)/")
        continue()  # a header beside the source, not a layer's
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(layer STREQUAL "host")
        if(NOT (target STREQUAL "host" OR target STREQUAL "platform" OR path STREQUAL "plugin/veVazevidApi.h"))
          list(APPEND violations "${source} includes ${path}: host/ uses only platform/ and plugin/veVazevidApi.h")
        endif()
      elseif(DEFINED level_${target} AND level_${target} GREATER level_${layer})
        list(APPEND violations "${source} includes ${path}: ${target}/ lies above ${layer}/")
      elseif(target STREQUAL "host")
        list(APPEND violations "${source} includes ${path}: no layer uses host/")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes against the layer order of LAYERS.md:\n  ${text}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "CheckLayers: no sources found below ${ROOT}")
endif()
string(STRIP "${order}" order)
message(STATUS "Layer includes: ${checked} sources follow ${order}")
