# Build conventions of the project.
#
# Every source folder is one static library made of the *.cpp files in it; a
# `gui/` subfolder is a second library `<name>_gui` that may use Qt Widgets.
# Engine-side libraries link QtCore at most; kq_check_engine_layering() fails
# the configuration when one of them reaches Qt Gui or Qt Widgets.

set(KQ_WARNINGS -Wall -Wextra)

# A faster linker when the machine has one (mold, else lld); the system's
# linker otherwise.
include(CheckLinkerFlag)
foreach(ld mold lld)
  string(TOUPPER ${ld} LD)
  check_linker_flag(CXX -fuse-ld=${ld} KQ_HAVE_${LD})
  if(KQ_HAVE_${LD})
    add_link_options(-fuse-ld=${ld})
    break()
  endif()
endforeach()

# Sanitizer builds keep line tables only: enough for symbolised reports, a
# fraction of the full debug information's compile and link time.
if(KQ_SANITIZE)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(CMAKE_CXX_FLAGS_DEBUG "-gline-tables-only")
  else()
    set(CMAKE_CXX_FLAGS_DEBUG "-g1")
  endif()
endif()
if(KQ_FUZZ_TARGETS)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT KQ_SANITIZE MATCHES "address")
    message(FATAL_ERROR "KQ_FUZZ_TARGETS needs clang (CXX=clang++) and KQ_SANITIZE=address;undefined")
  endif()
endif()

if(KQ_SANITIZE STREQUAL "thread")
  set(KQ_SAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(KQ_SANITIZE)
  set(KQ_SAN_FLAGS -fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
endif()
# With the fuzz targets in a sanitizer build: edge coverage for libFuzzer in
# every engine-side library and fuzz target (the test programs, GUI libraries
# and simulators need none), so the fuzz
# targets link against the same library objects as the tests. Without the
# comparison tracing of -fsanitize=fuzzer-no-link, which makes the tests
# several times slower; the fuzz build of scripts/fuzz.sh has it.
# The test programs' own files carry AddressSanitizer only: the code under
# test has both sanitizers, and the undefined-behaviour checks of the test
# bodies (assertion macros, fixtures) cost a third of their compile time.
set(KQ_TEST_SAN_FLAGS "")
if(KQ_SANITIZE AND NOT KQ_SANITIZE STREQUAL "thread")
  set(KQ_TEST_SAN_FLAGS -fno-sanitize=undefined,float-cast-overflow)
endif()
# In an optimised build the test programs' own files are compiled without
# optimisation: the code under test (the libraries, as the program ships
# them) is optimised; optimising the test bodies would only cost compile time.
set(KQ_TEST_OPT_FLAGS "")
if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(KQ_TEST_OPT_FLAGS -O0)
endif()
set(KQ_FUZZ_COVERAGE "")
if(KQ_FUZZ_TARGETS)
  set(KQ_FUZZ_COVERAGE -fsanitize-coverage=inline-8bit-counters,pc-table)
endif()
if(KQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz build needs clang (CXX=clang++)")
  endif()
  # Coverage for libFuzzer in every library; undefined behaviour stops the run.
  set(KQ_SAN_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer -g -O1)
endif()
# In the sanitizer builds the numerical libraries (the evaluation of every
# measured block, the simulated unit's blocks, the FFT and the sample data)
# are compiled with -O1, as the sanitizers' own documentation advises: every
# whole-program test evaluates blocks all along, and at -O0 that evaluation
# took a third of the tests' CPU under AddressSanitizer. The checks are the
# same; the other libraries and the test bodies stay at -O0.
set(KQ_SANITIZER_O1_LIBS engine core)
if(KQ_SAN_FLAGS)
  add_compile_options(${KQ_SAN_FLAGS})
  add_link_options(${KQ_SAN_FLAGS})
endif()

set_property(GLOBAL PROPERTY KQ_ENGINE_TARGETS "")

# Runs moc for a target only when one of its files declares Q_OBJECT (moc
# costs a scan and a compile per target otherwise).
function(_kq_automoc target)
  foreach(f ${ARGN})
    file(STRINGS ${f} hit REGEX "Q_OBJECT|Q_GADGET")
    if(hit)
      set_target_properties(${target} PROPERTIES AUTOMOC ON)
      return()
    endif()
  endforeach()
endfunction()

# kq_library(<name> [GUI] [DEPS <targets>...] [DIR <folder>])
function(kq_library name)
  cmake_parse_arguments(A "GUI" "DIR" "DEPS" ${ARGN})
  if(NOT A_DIR)
    set(A_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${A_DIR}/*.cpp ${A_DIR}/*.h)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(${name} STATIC ${srcs})
    _kq_automoc(${name} ${srcs})
    if(KQ_UNITY)
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KQ_UNITY_BATCH})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(${name} PRIVATE ${KQ_WARNINGS})
    if(KQ_SANITIZE AND name IN_LIST KQ_SANITIZER_O1_LIBS)
      target_compile_options(${name} PRIVATE -O1)
    endif()
    # Fuzz targets link only engine-side libraries.
    if(NOT A_GUI AND NOT name MATCHES "^sim_")
      target_compile_options(${name} PRIVATE ${KQ_FUZZ_COVERAGE})
    endif()
    target_link_libraries(${name} PUBLIC ${A_DEPS})
    if(A_GUI)
      target_link_libraries(${name} PUBLIC Qt6::Widgets Qt6::Gui)
    else()
      target_link_libraries(${name} PUBLIC Qt6::Core)
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    if(A_GUI)
      target_link_libraries(${name} INTERFACE Qt6::Widgets Qt6::Gui)
    else()
      target_link_libraries(${name} INTERFACE Qt6::Core)
    endif()
  endif()
  if(NOT A_GUI)
    set_property(GLOBAL APPEND PROPERTY KQ_ENGINE_TARGETS ${name})
  endif()
endfunction()

# Collects every library a target reaches.
function(_kq_collect_links target out)
  set(seen ${${out}})
  if(NOT TARGET ${target} OR target IN_LIST seen)
    set(${out} ${seen} PARENT_SCOPE)
    return()
  endif()
  list(APPEND seen ${target})
  get_target_property(type ${target} TYPE)
  set(libs "")
  get_target_property(il ${target} INTERFACE_LINK_LIBRARIES)
  if(il)
    list(APPEND libs ${il})
  endif()
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(l ${target} LINK_LIBRARIES)
    if(l)
      list(APPEND libs ${l})
    endif()
  endif()
  foreach(lib ${libs})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
    if(TARGET ${lib})
      get_target_property(alias ${lib} ALIASED_TARGET)
      if(alias)
        set(lib ${alias})
      endif()
      _kq_collect_links(${lib} seen)
    endif()
  endforeach()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

function(kq_check_engine_layering)
  get_property(engine GLOBAL PROPERTY KQ_ENGINE_TARGETS)
  get_target_property(gui_real Qt6::Gui ALIASED_TARGET)
  get_target_property(widgets_real Qt6::Widgets ALIASED_TARGET)
  foreach(t ${engine})
    set(reach "")
    _kq_collect_links(${t} reach)
    foreach(bad Qt6::Gui Qt6::Widgets Qt6::PrintSupport ${gui_real} ${widgets_real})
      if(bad AND bad IN_LIST reach)
        message(FATAL_ERROR "engine-side target '${t}' links ${bad}; only QtCore is allowed there")
      endif()
    endforeach()
  endforeach()
endfunction()

# kq_tests(<folder-name> <dir> <main> <libs>...): the <dir>/*_test.cpp files
# of a folder are linked into one test program, tests_<folder-name>, their
# tests run by ctest a suite at a time, "<folder-name>.<suite>", labelled with the folder
# name. A file with the line "// ctest-labels: threads" goes into the program
# tests_<folder-name>_threads, which the ThreadSanitizer configuration
# (KQ_THREAD_TESTS_ONLY) builds alone, with every file of the folders listed
# in KQ_THREAD_TESTS_PLUS; KQ_NO_GUI_TESTS leaves out the programs that run
# under QApplication. A line
# "// ctest-resource-lock: <name>" keeps the file's tests from running at the
# same time as other tests that name the same resource (for instance the
# sample frames on the loopback adapter, which every capture sees); such files
# go into a program of their own per resource. So every test of one program
# has the same labels and locks. The test programs of one kind of main share
# one precompiled header (tests/support/TestPch.h or TestPchGui.h).
function(kq_tests folder dir main)
  if(KQ_NO_GUI_TESTS AND main STREQUAL "test_main_gui")
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cpp)
  set(groups "")
  foreach(src ${tests})
    file(STRINGS ${src} labels REGEX "^// ctest-labels:")
    set(lab "")
    if(labels)
      string(REGEX REPLACE "^// ctest-labels:[ ]*" "" lab "${labels}")
      string(REPLACE " " ";" lab "${lab}")
    endif()
    if(KQ_THREAD_TESTS_ONLY AND NOT "threads" IN_LIST lab AND NOT folder IN_LIST KQ_THREAD_TESTS_PLUS)
      continue()
    endif()
    file(STRINGS ${src} locks REGEX "^// ctest-resource-lock:")
    set(lock "")
    if(locks)
      string(REGEX REPLACE "^// ctest-resource-lock:[ ]*" "" lock "${locks}")
    endif()
    set(group tests_${folder})
    if("threads" IN_LIST lab)
      string(APPEND group _threads)
    endif()
    if(lock)
      string(REGEX REPLACE "[^A-Za-z0-9]" "_" lockname "${lock}")
      string(APPEND group _${lockname})
    endif()
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
      set(${group}_srcs "")
      set(${group}_lock "${lock}")
    endif()
    list(APPEND ${group}_srcs ${src})
  endforeach()
  foreach(target ${groups})
    add_executable(${target} ${${target}_srcs})
    set_property(GLOBAL APPEND PROPERTY KQ_TEST_PROGRAMS ${target})
    _kq_automoc(${target} ${${target}_srcs})
    target_compile_options(${target} PRIVATE ${KQ_WARNINGS} ${KQ_TEST_SAN_FLAGS} ${KQ_TEST_OPT_FLAGS})
    target_link_libraries(${target} PRIVATE ${main} ${ARGN} GTest::gtest GTest::gmock)
    # The files of a program are compiled in unity batches like the
    # libraries: names local to a file (anonymous namespace, static) differ
    # across the files of a test folder. A clash fails the batch with
    # "redefinition of 'X'" and a note naming the other file.
    if(KQ_UNITY AND KQ_TEST_UNITY_BATCH GREATER 0)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KQ_TEST_UNITY_BATCH})
      # gcc warns of every fixture in an anonymous namespace of a file it
      # reaches through an include, which every file of a batch is.
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
      endif()
    endif()
    if(KQ_PCH)
      _kq_test_pch(${target} ${main} ${ARGN})
    endif()
    _kq_test_suites(${target} ${folder} "${${target}_lock}")
  endforeach()
endfunction()

# ctest runs a test program one GoogleTest suite at a time, "<folder>.<suite>"
# (cmake/KQTestSuites.cmake lists the suites when ctest starts and the program
# is newer than its list).
function(_kq_test_suites target folder lock)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(KQ_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(KQ_SUITES_OUT [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake]==])
set(KQ_SUITES_FOLDER [==[${folder}]==])
set(KQ_SUITES_LOCK [==[${lock}]==])
set(KQ_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/KQTestSuites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# One precompiled header per kind of test main, built once by a small holder
# library with the same usage requirements as the test programs and reused by
# every program of that kind.
function(_kq_test_pch target main)
  set(holder pch_${main})
  if(NOT TARGET ${holder})
    if(main STREQUAL "test_main_gui")
      set(header ${PROJECT_SOURCE_DIR}/tests/support/TestPchGui.h)
    else()
      set(header ${PROJECT_SOURCE_DIR}/tests/support/TestPch.h)
    endif()
    add_library(${holder} STATIC ${PROJECT_SOURCE_DIR}/tests/support/PchHolder.cpp)
    target_compile_options(${holder} PRIVATE ${KQ_WARNINGS} ${KQ_TEST_SAN_FLAGS} ${KQ_TEST_OPT_FLAGS})
    target_link_libraries(${holder} PRIVATE ${main} ${ARGN} GTest::gtest GTest::gmock)
    target_precompile_headers(${holder} PRIVATE ${header})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()
