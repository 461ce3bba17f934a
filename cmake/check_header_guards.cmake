# Every header of the project opens with an include guard named after its
# path (src/syntax/ast.h: ZANDREL_SYNTAX_AST_H, tests/x/y.h:
# ZANDREL_TESTS_X_Y_H), not with `#pragma once`. GCC keeps a header that a
# precompiled header already holds from being read again by comparing its
# bytes with the copy the precompiled header was made from; ccache can hand
# back a precompiled header made from a copy that differs only in comments
# (it compares preprocessed text), and the header is then read twice. A guard
# macro defined by the precompiled header holds either way.
#
# Run as: cmake -DROOT=<source dir> -P check_header_guards.cmake
file(GLOB_RECURSE headers RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/tests/*.h ${ROOT}/bench/*.h)
set(bad "")
foreach(h ${headers})
  string(REGEX REPLACE "^src/" "" rel "${h}")
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" macro "${rel}")
  string(TOUPPER "ZANDREL_${macro}" macro)
  file(READ ${ROOT}/${h} text)
  string(FIND "${text}" "#ifndef ${macro}\n#define ${macro}\n" guard)
  string(FIND "${text}" "#pragma once" once)
  string(REGEX MATCH "#endif  // ${macro}\n$" tail "${text}")
  if(guard EQUAL -1 OR NOT once EQUAL -1 OR NOT tail)
    list(APPEND bad "${h} (wants #ifndef ${macro} / #define ${macro} ... #endif  // ${macro})")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " lines)
  message(FATAL_ERROR "headers without their include guard:\n  ${lines}")
endif()
list(LENGTH headers n)
message(STATUS "${n} headers carry their include guard")
