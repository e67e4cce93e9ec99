# Libraries and their test programs.
#
#   zel_library(<name> [DIRS <folders below src/...>] DEPS <libs...>)
#     One static library from every .cpp of the folders (the current folder when DIRS is not
#     given) that is not a test. Its DEPS are recorded for the layer check (cmake/ZelLayers.cmake).
#
#   zel_tests(<program> LIBS <libs...> [ENV <VAR=value...>])
#     One GoogleTest program from the *_test.cpp files of the current folder, registered with
#     ctest. In a ThreadSanitizer build only the files that hold a threading suite (a suite
#     whose name starts with "Threads") are compiled; a folder without one has no program there.
#     A suite whose name starts with "Live" runs on the real clock and measures what threads do in
#     real time (a call through the audio devices' stand-ins). A loaded machine changes what it
#     measures (a starved callback thread moves the echo the canceller lines up), so its tests are
#     not registered with ctest: the program is listed in <build>/live-suites.txt, and
#     tools/stress.sh runs them from there, alone on the unloaded machine.
#
#   zel_module(<name> DEPS <libs...> [TEST_DEPS <libs...>] [TEST_ENV <VAR=value...>])
#     Both for one folder: zel_library(<name>) and zel_tests(<name>_test LIBS <name> TEST_DEPS).
#
# With TESMO_UNITY the test files of a program are compiled in groups (unity build): most of a
# sanitized test file's compile time goes to code that every file of the program instantiates
# again (GoogleTest's templates, the inline functions of the headers). A file's group is fixed by
# a hash of its name, so adding a file never moves others: a file-local name that repeats one of
# another file of the same group fails to compile, and the author of the new file renames it (or
# moves a helper that both need to tests/common). The library sources keep one translation unit
# each: they are small.
set(TESMO_UNITY_GROUPS 8 CACHE STRING "Unity groups per test program")

function(zel_unity target)
  if(NOT TESMO_UNITY)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  foreach(f IN LISTS _sources)
    get_filename_component(_name ${f} NAME)
    string(MD5 _hash ${_name})
    string(SUBSTRING ${_hash} 0 6 _hash)
    math(EXPR _group "0x${_hash} % ${TESMO_UNITY_GROUPS}")
    set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP g${_group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

function(zel_library name)
  cmake_parse_arguments(ZL "" "" "DIRS;DEPS" ${ARGN})
  if(NOT ZL_DIRS)
    file(RELATIVE_PATH _here ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set(ZL_DIRS ${_here})
  endif()
  set(_srcs "")
  foreach(dir IN LISTS ZL_DIRS)
    file(GLOB _all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
    list(FILTER _all EXCLUDE REGEX "_test\\.cpp$")
    list(APPEND _srcs ${_all})
  endforeach()
  add_library(${name} STATIC ${_srcs})
  if(TESMO_SANITIZE MATCHES "thread")
    # That build runs only the threading suites: a library is compiled there when one of their
    # programs links it, not because it exists (the schema libraries alone were a seventh of it).
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ZL_DEPS})
  set_property(GLOBAL APPEND PROPERTY TESMO_MODULES ${name})
  set_property(GLOBAL PROPERTY TESMO_LAYER_DIRS_${name} ${ZL_DIRS})
  set_property(GLOBAL PROPERTY TESMO_LAYER_DEPS_${name} ${ZL_DEPS})
endfunction()

function(zel_tests program)
  cmake_parse_arguments(ZT "" "" "LIBS;ENV" ${ARGN})
  if(NOT TESMO_TESTS)
    return()
  endif()
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(TESMO_SANITIZE MATCHES "thread")
    set(_threads "")
    foreach(f IN LISTS _tests)
      file(STRINGS ${f} _suite REGEX "^(TEST|TEST_F|TEST_P)\\(Threads" LIMIT_COUNT 1)
      if(_suite)
        list(APPEND _threads ${f})
      endif()
    endforeach()
    set(_tests ${_threads})
  endif()
  if(NOT _tests)
    return()
  endif()
  add_executable(${program} ${_tests})
  target_link_libraries(${program} PRIVATE ${ZT_LIBS} zel_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  zel_test_program(${program})
  zel_unity(${program})
  # GoogleTest's headers are a third of an unoptimised unity group's compile time: parsed once.
  target_precompile_headers(${program} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a timestamp in the precompiled header, ccache can cache the files that use it.
    target_compile_options(${program} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  set(_live "")
  foreach(f IN LISTS _tests)
    file(STRINGS ${f} _suite REGEX "^(TEST|TEST_F|TEST_P)\\(Live" LIMIT_COUNT 1)
    if(_suite)
      set(_live ON)
    endif()
  endforeach()
  if(_live)
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 TEST_FILTER "-Live*" PROPERTIES ENVIRONMENT "${ZT_ENV}")
    # One line per program: its path, a tab, its environment (written out by zel_live_suites).
    string(REPLACE ";" " " _env "${ZT_ENV}")
    set_property(GLOBAL APPEND PROPERTY TESMO_LIVE_PROGRAMS "$<TARGET_FILE:${program}>\t${_env}")
  else()
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${ZT_ENV}")
  endif()
endfunction()

# Writes <build>/live-suites.txt: the test programs that hold Live suites (see zel_tests), once
# every folder is configured.
function(zel_live_suites)
  get_property(_programs GLOBAL PROPERTY TESMO_LIVE_PROGRAMS)
  list(JOIN _programs "\n" _text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/live-suites.txt CONTENT "${_text}\n")
endfunction()

function(zel_module name)
  cmake_parse_arguments(ZM "" "" "DEPS;TEST_DEPS;TEST_ENV" ${ARGN})
  zel_library(${name} DEPS ${ZM_DEPS})
  zel_tests(${name}_test LIBS ${name} ${ZM_TEST_DEPS} ENV ${ZM_TEST_ENV})
endfunction()

# A program that only tests or measures the library (a test program, a benchmark, a test
# helper library): its own code is not instrumented for the fuzzers' coverage, only the library
# code it calls. In a sanitized build its own code is also compiled without optimisation: a
# sanitizer more than doubles the compile time of optimised code, test code's own speed does
# not matter, and the library code it calls keeps its optimisation.
function(zel_test_program target)
  set_target_properties(${target} PROPERTIES ZEL_NO_FUZZ_COVERAGE ON)
  if(TESMO_SANITIZE)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
