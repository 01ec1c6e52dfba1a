# cmake -DROOT=<tree> -DWORK=<scratch folder> -P CheckLayeringPlanted.cmake
#
# The layering check sees a planted include: the sources are copied to WORK,
# the check passes on the copy, then each case below appends one include line
# to one file of the copy and the check must fail (or pass) as the case says,
# naming the file; the file is put back after each case.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -DWORK=<scratch folder> -P CheckLayeringPlanted.cmake")
endif()
set(check ${CMAKE_CURRENT_LIST_DIR}/CheckLayering.cmake)

file(REMOVE_RECURSE ${WORK})
foreach(top platform core links engine controls document sequences remote app views service tools tests/support)
  if(EXISTS ${ROOT}/${top})
    get_filename_component(parent ${WORK}/${top} DIRECTORY)
    file(COPY ${ROOT}/${top} DESTINATION ${parent} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
  endif()
endforeach()

set(failures "")
# <file glob in the copy>|<line appended>|<fail or pass>
set(cases
  "links/*.h|#include \"engine/KQ63xxGlobals.h\"|fail"
  "links/*.cpp|#include \"../engine/KQDCalcs.h\"|fail"
  "core/*.h|#include \"core/gui/LangComponent.h\"|fail"
  "controls/*.h|#include \"engine/KQMessages.h\"|fail"
  "document/*.cpp|#include <views/KQMeasLists.h>|fail"
  "app/core/*.h|#include \"app/KQ6350Main.h\"|fail"
  "views/*.cpp|#include \"app/KQ6350Main.h\"|fail"
  "engine/*.cpp|#include <QWidget>|fail"
  "tools/*/*.cpp|#include \"views/KQScopeBase.h\"|fail"
  "engine/*.cpp|#include \"tests/support/TestSupport.h\"|fail"
  "engine/*.cpp|#include \"links/CommIFace.h\"|pass"
  "app/*.cpp|#include \"core/KQMessages.h\"|pass"
  "views/*.cpp|#include <QWidget>|pass")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  list(APPEND failures "the copy of the tree fails the check before anything is planted:\n${out}")
endif()
foreach(c ${cases})
  string(REPLACE "|" ";" parts "${c}")
  list(GET parts 0 glob)
  list(GET parts 1 line)
  list(GET parts 2 expect)
  file(GLOB candidates RELATIVE ${WORK} ${WORK}/${glob})
  list(SORT candidates)
  list(LENGTH candidates n)
  if(n EQUAL 0)
    list(APPEND failures "no file matches ${glob}")
    continue()
  endif()
  list(GET candidates 0 f)
  file(READ ${WORK}/${f} original)
  file(APPEND ${WORK}/${f} "\n${line}\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${WORK} -P ${check} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  file(WRITE ${WORK}/${f} "${original}")
  if(expect STREQUAL "fail")
    string(REGEX REPLACE "^#include " "" inc "${line}")
    string(REGEX REPLACE "^[<\"]|[>\"]$" "" inc "${inc}")
    string(FIND "${out}" "${f}: #include ${inc}" named)
    if(rc EQUAL 0 OR named EQUAL -1)
      list(APPEND failures "${line} planted in ${f}: the check should fail naming it, but said:\n${out}")
    endif()
  elseif(NOT rc EQUAL 0)
    list(APPEND failures "${line} planted in ${f}: the check should pass, but said:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})

if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH cases n)
message(STATUS "the layering check passes on the tree's copy and answers ${n} planted includes as expected")
