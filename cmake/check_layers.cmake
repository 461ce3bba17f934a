# The sources are layered, and a layer includes only itself and the layers
# below it:
#
#   base  <  syntax  <  project  <  analysis  <  server  <  the program
#
# Inside analysis the order is vfs and world (the snapshot), then resolve and
# select (resolution and compile-context choice), then ide (the editor
# features), then lint. Below ide only the pure position, URL and path
# conversions of analysis/ide/positions.h may be included. Two crossings
# inside analysis are allowed by name (ALLOWED below): each stays one include,
# and any other one fails.
#
# Every `#include "..."` of a file under src/ is resolved against the file's
# own folder, then against src/; an include that names no file of src/ fails
# too, so that a misspelt path cannot hide a crossing.
#
# Run as: cmake -DROOT=<source dir> -P check_layers.cmake

# Layer of a path relative to ROOT (src/...): its rank and its name; rank -1
# for a path that belongs to no layer.
function(layer_of path out_rank out_name)
  set(table
    "0 base ^src/base/"
    "1 syntax ^src/syntax/"
    "2 project ^src/project/"
    "3 analysis/world ^src/analysis/vfs/"
    "3 analysis/world ^src/analysis/world/"
    "3 analysis/world ^src/analysis/disk_fs\\.(h|cpp)$"
    "4 analysis/resolve ^src/analysis/resolve/"
    "4 analysis/resolve ^src/analysis/select\\.(h|cpp)$"
    "5 analysis/ide ^src/analysis/ide/"
    "6 analysis/lint ^src/analysis/lint/"
    "7 server ^src/server/"
    "8 program ^src/zandrel_server\\.cpp$")
  foreach(row ${table})
    string(REGEX MATCH "^([0-9]+) ([^ ]+) (.*)$" fields "${row}")
    set(rank ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(pattern "${CMAKE_MATCH_3}")
    if(path MATCHES "${pattern}")
      set(${out_rank} ${rank} PARENT_SCOPE)
      set(${out_name} ${name} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${out_rank} -1 PARENT_SCOPE)
  set(${out_name} "" PARENT_SCOPE)
endfunction()

# Headers of a higher layer that the analysis layers below it may include:
# the snapshot and resolution use the position conversions of the editor
# features. Nothing below analysis may.
set(HELPERS "src/analysis/ide/positions.h")

# Single crossings upward inside analysis, as "including file -> included
# file": the snapshot's module-choice table asks resolution for the visible
# candidates of a name, and the configuration-database index of the editor
# keeps the class path table that the lint facts compute.
set(ALLOWED
  "src/analysis/world/lazy.cpp -> src/analysis/resolve/resolve.h"
  "src/analysis/ide/configdb/configdb.h -> src/analysis/lint/facts/facts.h")

file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp)
list(SORT sources)
set(bad "")
foreach(file ${sources})
  layer_of("${file}" from_rank from_name)
  if(from_rank EQUAL -1)
    list(APPEND bad "${file}: belongs to no layer")
    continue()
  endif()
  file(STRINGS ${ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"]+\"")
  if(NOT includes)
    continue()
  endif()
  get_filename_component(folder ${file} DIRECTORY)
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" name "${line}")
    if(EXISTS ${ROOT}/${folder}/${name})
      set(target ${folder}/${name})
    elseif(EXISTS ${ROOT}/src/${name})
      set(target src/${name})
    else()
      set(target "")
    endif()
    if(target)
      # Lexically normalised, so that "../x.h" names its real folder.
      cmake_path(NORMAL_PATH target)
      layer_of("${target}" to_rank to_name)
    endif()
    set(problem "")
    if(NOT target OR to_rank EQUAL -1)
      set(problem "includes \"${name}\", which is no file of a layer")
    elseif(to_rank GREATER from_rank)
      list(FIND HELPERS "${target}" helper)
      if(from_rank LESS 3)
        set(helper -1)
      endif()
      list(FIND ALLOWED "${file} -> ${target}" allowed)
      if(helper EQUAL -1 AND allowed EQUAL -1)
        set(problem "${from_name} includes ${to_name} (${name})")
      endif()
    endif()
    if(problem)
      # The line number: the newlines before the first occurrence of the line.
      file(READ ${ROOT}/${file} text)
      string(FIND "${text}" "${line}" at)
      string(SUBSTRING "${text}" 0 ${at} before)
      string(REGEX MATCHALL "\n" newlines "${before}")
      list(LENGTH newlines number)
      math(EXPR number "${number} + 1")
      list(APPEND bad "${file}:${number}: ${problem}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " lines)
  message(FATAL_ERROR "includes that break the layers "
                      "(base < syntax < project < analysis/world < analysis/resolve < analysis/ide "
                      "< analysis/lint < server < program):\n  ${lines}")
endif()
list(LENGTH sources n)
message(STATUS "${n} sources keep the layers")
