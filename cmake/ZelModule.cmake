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
# again (GoogleTest's templates, the inline functions of the headers), so the fewer the groups the
# less time the build spends, down to what one group may take in memory and time. A program of F
# test files has the largest power of two of groups that leaves at least TESMO_UNITY_FILES files
# to a group on average (one group below 2 * TESMO_UNITY_FILES files). A file's group is fixed by
# a hash of its name: adding a file never moves others, except when the program's count of groups
# doubles, and then each group splits in two, so files that were apart stay apart. A file-local
# name that repeats one of another file of the same group fails to compile, and the author of the
# new file renames it (or moves a helper that both need to tests/common). The library sources
# are grouped the same way where TESMO_UNITY_LIBRARIES lists their library (zel_library_unity).
# Eight test files to a group as measured on the sanitized tree: a group of up to 16 files takes about 17 s and 0.9 GB to compile. At 16 files
# to a group, groups of about 30 files take 24 s and 1.2 GB, near the 1.5 GB that one of two jobs
# may take on a 4 GB machine, for a third less time in the programs that large.
set(TESMO_UNITY_FILES 8 CACHE STRING "Least average count of test files in a unity group")

# With clang, the library sources of a build share one precompiled header of the standard
# headers most of them include, and the test programs share one of GoogleTest's: parsing those
# headers was about a third of a sanitized library source's compile time, and each test program
# precompiled GoogleTest again. A shared header needs the same language options in every file
# that loads it, so these files are all compiled with -pthread (GStreamer's options bring it to
# some). The release build (g++) is the shipped configuration and keeps plain compiles of the
# library; its test programs still share one precompiled GoogleTest header (ZEL_PCH_TESTS): each
# program precompiling its own took a third of that build's test compile time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  option(TESMO_PCH "Share precompiled standard and GoogleTest headers between targets" ON)
else()
  set(TESMO_PCH OFF)
endif()
if(TESMO_PCH OR CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZEL_PCH_TESTS ON)
else()
  set(ZEL_PCH_TESTS OFF)
endif()
set(ZEL_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstddef>
  <cstdint> <cstdio> <cstdlib> <cstring> <functional> <map> <memory> <mutex> <new> <set> <string>
  <string_view> <thread> <utility> <vector>)

# zel_pch_donors(): the targets whose precompiled headers the others load (zel_pch_library for
# the libraries, zel_pch_tests for the test programs). Called once the directory-wide options of
# the top folder are set, and before any library: a donor has only what every user has, since a
# definition it was compiled with would hold in every file that loads its header.
function(zel_pch_donors)
  if(NOT TESMO_PCH)
    zel_pch_tests_donor()
    return()
  endif()
  set(_empty ${CMAKE_BINARY_DIR}/zel_pch_donor.cpp)
  file(CONFIGURE OUTPUT ${_empty} CONTENT "// The precompiled header's donor: no code of its own.\n")
  add_library(zel_pch_library OBJECT ${_empty})
  target_compile_options(zel_pch_library PRIVATE -pthread "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(zel_pch_library PRIVATE ${ZEL_PCH_STD})
  zel_pch_tests_donor()
  if(TESMO_SANITIZE MATCHES "thread")
    # Built when a library or test program of that build loads them (see zel_library).
    set_target_properties(zel_pch_library PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# zel_pch_tests_donor(): zel_pch_tests, whose precompiled GoogleTest header every test program
# loads (ZEL_PCH_TESTS).
function(zel_pch_tests_donor)
  if(NOT TESMO_TESTS OR NOT ZEL_PCH_TESTS)
    return()
  endif()
  set(_empty ${CMAKE_BINARY_DIR}/zel_pch_donor.cpp)
  file(CONFIGURE OUTPUT ${_empty} CONTENT "// The precompiled header's donor: no code of its own.\n")
  # An object library compiles position-independent code as a shared object's (-fPIC); the
  # test programs are executables (-fPIE), and the header must agree with them.
  add_library(zel_pch_tests OBJECT ${_empty})
  set_target_properties(zel_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(zel_pch_tests PRIVATE -fPIE -pthread)
  target_link_libraries(zel_pch_tests PRIVATE GTest::gtest GTest::gmock)
  zel_test_program(zel_pch_tests)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(zel_pch_tests PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  target_precompile_headers(zel_pch_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${ZEL_PCH_STD})
  if(TESMO_SANITIZE MATCHES "thread")
    set_target_properties(zel_pch_tests PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# The libraries whose sources are compiled in unity groups (zel_library_unity), in every build:
# a group of 8 sources took 30% less compile time than its files alone in the sanitized build and
# 40% less in the release build (no precompiled header there), and at most 0.4 GB. A library
# joins the list once the file-local names of its files differ. The list is the checkout's, not a
# cached setting, so that a tree configured before a library joined groups it too;
# TESMO_UNITY_LIBRARIES_EXTRA adds libraries to it for one tree ("all": every library, which
# shows the names left to rename).
set(TESMO_UNITY_LIBRARY_FILES 8 CACHE STRING "Least average count of library sources in a unity group (0: one unit each)")
set(TESMO_UNITY_LIBRARIES_EXTRA "" CACHE STRING "Libraries grouped besides the checkout's list (all: every library)")
set(TESMO_UNITY_LIBRARIES
    zel_base zel_client zel_cncp zel_cryptopluginsamples zel_csconfmsg zel_csutils zel_cswebproxy zel_g711
    zel_h264payload zel_ice zel_jingle zel_jingle_plugin zel_mediacommon zel_mediatransport zel_mrsp
    zel_msdl zel_packetcache zel_portal zel_videopayload zel_vp8payload zel_vp9codeccommon
    zel_vp9decoder zel_vp9payload zel_xmpp zel_xmpp_plugin
    zel_transport zel_stun zel_turn zel_rtp zel_rateshaper zel_mediapayload zel_xml zel_web zel_signaling zel_protocolstack zel_audiocommon zel_devicemanager
    zel_ui zel_tesmoclient_jni zel_h264encoder)

# zel_unity_groups(<out> <count> <least>): for <count> files, the largest power of two of groups
# that leaves at least <least> files to a group on average (one group below 2 * <least> files).
function(zel_unity_groups out count least)
  set(_groups 1)
  math(EXPR _next "2 * ${least}")
  while(count GREATER_EQUAL _next)
    math(EXPR _groups "${_groups} * 2")
    math(EXPR _next "${_next} * 2")
  endwhile()
  set(${out} ${_groups} PARENT_SCOPE)
endfunction()

# zel_unity_group_of(<out> <file> <groups>): the file's group, 0 to <groups> - 1, by a hash of its
# name: fixed while the count of groups stays, and split in two when it doubles.
function(zel_unity_group_of out file groups)
  get_filename_component(_name ${file} NAME)
  string(MD5 _hash ${_name})
  string(SUBSTRING ${_hash} 0 6 _hash)
  math(EXPR _group "0x${_hash} % ${groups}")
  set(${out} ${_group} PARENT_SCOPE)
endfunction()

function(zel_unity target)
  if(NOT TESMO_UNITY)
    return()
  endif()
  get_target_property(_sources ${target} SOURCES)
  list(LENGTH _sources _count)
  zel_unity_groups(_groups ${_count} ${TESMO_UNITY_FILES})
  foreach(f IN LISTS _sources)
    zel_unity_group_of(_group ${f} ${_groups})
    set_source_files_properties(${f} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP g${_group})
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# zel_library_unity(<target> <sources...>): the library's sources compiled in unity groups of
# TESMO_UNITY_LIBRARY_FILES files on average, grouped as zel_unity groups test files. Each group
# is a generated source that includes its files by their path below src/, so that a log line or
# an assertion still names the file it is in. What a file defines for itself ends with it: each
# macro it defines is undefined after it, and its kFile (the file name its log lines carry, file
# local by convention) is given a name of its own in the group. Other file-local names must
# differ between the files of a library. The list of a file's macros is read when the build is
# configured: a macro added to a file since then leaks into the files after it in its group until
# the next configure (a fresh build always has it).
function(zel_library_unity target)
  set(_sources ${ARGN})
  list(LENGTH _sources _count)
  zel_unity_groups(_groups ${_count} ${TESMO_UNITY_LIBRARY_FILES})
  if(_groups LESS 2 AND _count LESS 2)
    return()
  endif()
  foreach(_g RANGE 1 ${_groups})
    set(_text_${_g} "")
    set(_n_${_g} 0)
  endforeach()
  foreach(f IN LISTS _sources)
    zel_unity_group_of(_g ${f} ${_groups})
    math(EXPR _g "${_g} + 1")
    math(EXPR _n_${_g} "${_n_${_g}} + 1")
    file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/src ${f})
    file(STRINGS ${f} _defines REGEX "^[ \t]*#[ \t]*define[ \t]+[A-Za-z_][A-Za-z0-9_]*")
    set(_undef "")
    foreach(d IN LISTS _defines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*define[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" d "${d}")
      string(APPEND _undef "#undef ${d}\n")
    endforeach()
    string(APPEND _text_${_g} "#define kFile kFile_${_n_${_g}}\n#include \"${_rel}\"\n#undef kFile\n${_undef}")
    set(_members_${_g} ${_members_${_g}} ${f})
  endforeach()
  foreach(_g RANGE 1 ${_groups})
    if(_n_${_g} GREATER 1)
      set(_unit ${CMAKE_CURRENT_BINARY_DIR}/${target}_unity/group${_g}.cpp)
      file(CONFIGURE OUTPUT ${_unit} CONTENT "// Generated by zel_library_unity: ${target}, group ${_g}.\n${_text_${_g}}" @ONLY)
      set_source_files_properties(${_members_${_g}} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${target} PRIVATE ${_unit})
    endif()
  endforeach()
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
  if(TESMO_UNITY_LIBRARY_FILES AND (name IN_LIST TESMO_UNITY_LIBRARIES OR name IN_LIST TESMO_UNITY_LIBRARIES_EXTRA OR
                                    TESMO_UNITY_LIBRARIES_EXTRA STREQUAL "all"))
    zel_library_unity(${name} ${_srcs})
  endif()
  if(TESMO_SANITIZE MATCHES "thread")
    # That build runs only the threading suites: a library is compiled there when one of their
    # programs links it, not because it exists (the schema libraries alone were a seventh of it).
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ZL_DEPS})
  if(TESMO_PCH)
    target_compile_options(${name} PRIVATE -pthread "SHELL:-Xclang -fno-pch-timestamp")
    target_precompile_headers(${name} REUSE_FROM zel_pch_library)
  endif()
  set_property(GLOBAL APPEND PROPERTY TESMO_MODULES ${name})
  set_property(GLOBAL PROPERTY TESMO_LAYER_DIRS_${name} ${ZL_DIRS})
  set_property(GLOBAL PROPERTY TESMO_LAYER_DEPS_${name} ${ZL_DEPS})
endfunction()

# zel_gtest_program(<program>): how a GoogleTest program of test files is compiled and linked,
# for zel_tests and the cross-module programs of tests/ alike.
function(zel_gtest_program program)
  zel_test_program(${program})
  if(TESMO_SANITIZE AND NOT TESMO_SANITIZE MATCHES "thread")
    # ctest starts the program once per test, and a position-independent test program has
    # millions of relocations for the loader to apply at each start (about half of a short
    # test's time); linked at a fixed address it has almost none. Its objects are the same.
    target_link_options(${program} PRIVATE -no-pie)
  endif()
  zel_unity(${program})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Two g++ warnings that only test code meets, neither a fault there: GoogleTest's assertion
    # macros are written to be safe as the body of an unbraced if, which g++ still calls a
    # dangling else; and in a unity group a test file is an included file, so g++ takes its
    # anonymous-namespace fixtures for a header's and flags every test class derived from them.
    target_compile_options(${program} PRIVATE -Wno-dangling-else -Wno-subobject-linkage)
  endif()
  # GoogleTest's headers are a third of an unoptimised unity group's compile time: parsed once,
  # for all test programs where the header is shared (ZEL_PCH_TESTS). g++ silently parses the
  # headers again where a program's options do not fit the shared header: -Winvalid-pch makes
  # that an error, so that the sharing cannot quietly stop.
  if(ZEL_PCH_TESTS)
    target_compile_options(${program} PRIVATE -pthread)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${program} PRIVATE -Winvalid-pch)
    endif()
    target_precompile_headers(${program} REUSE_FROM zel_pch_tests)
  else()
    target_precompile_headers(${program} PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Without a timestamp in the precompiled header, ccache can cache the files that use it.
    target_compile_options(${program} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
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
  zel_gtest_program(${program})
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
# not matter, and the library code it calls keeps its optimisation. In the shipped configuration
# (no sanitizer) the library is compiled exactly as users get it, and a test program's own code
# is compiled without optimisation too: it halves that build's compile time, and g++ 12's -O3
# reports false overflows inside std::string's inlined concatenation (-Wstringop-overflow),
# which the test code uses throughout. A benchmark (BENCH) keeps the build's optimisation, since
# its own loops are part of what it measures.
function(zel_test_program target)
  set_target_properties(${target} PROPERTIES ZEL_NO_FUZZ_COVERAGE ON)
  if(TESMO_SANITIZE OR NOT "${ARGV1}" STREQUAL "BENCH")
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()
