# The demo program (tools/tesmo-demo.cpp, tools/tesmo-demo-call.cpp), built by every
# configuration but the ThreadSanitizer one (which builds only what its threading suites need),
# into <build>/tools/tesmo-demo and installed into bin/. It is written on the installed headers
# alone and links what an application links: the shared libtesmoclient.so (which brings the
# platform stand-ins it needs itself). Installed, it finds the library beside its own folder.
# With the tests, ctest runs its `info` (tools/tesmo-demo-test.sh checks what it prints with jq)
# and its `call` (tools/tesmo-demo-call-test.sh).
if(TESMO_SANITIZE MATCHES "thread")
  return()
endif()
include(GNUInstallDirs)
add_executable(tesmo-demo ${PROJECT_SOURCE_DIR}/tools/tesmo-demo.cpp ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-call.cpp)
target_link_libraries(tesmo-demo PRIVATE tesmoclient ZLIB::ZLIB ${CMAKE_DL_LIBS})
# The views of `call --snapshot`: an application's Java side (an activity, the view the renderer
# is placed in and the window peer the library draws on) in a Java VM the demo starts itself,
# over the Android framework stand-ins, with the library's API classes.
include(UseJava)
find_package(ZLIB REQUIRED)
file(GLOB_RECURSE _demo_java CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/java/android-framework/*.java
     ${PROJECT_SOURCE_DIR}/java/demo-app/*.java)
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 --release 17 -Xlint:all -Werror)
add_jar(tesmo_demo_views SOURCES ${_demo_java} INCLUDE_JARS tesmoclient_java OUTPUT_NAME tesmo-demo-views)
get_target_property(_demo_views_jar tesmo_demo_views JAR_FILE)
add_dependencies(tesmo-demo tesmo_demo_views)
# Built, the program takes the build tree's jars; installed (where those are not), the ones
# beside the library it loads.
target_compile_definitions(tesmo-demo PRIVATE TESMO_DEMO_VIEWS_JAR="${_demo_views_jar}" TESMO_DEMO_API_JAR="${TESMO_JAVA_JAR}"
                                              TESMO_DEMO_JVM="${JAVA_JVM_LIBRARY}")
install(FILES ${_demo_views_jar} DESTINATION ${CMAKE_INSTALL_LIBDIR})
target_include_directories(tesmo-demo PRIVATE ${JNI_INCLUDE_DIRS})
# Compiled as a program outside the project is: the headers' internal view stays off.
target_compile_options(tesmo-demo PRIVATE -UZEL_INTERNAL)
file(RELATIVE_PATH _demo_to_lib ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set_target_properties(tesmo-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools
                                            INSTALL_RPATH "$ORIGIN/${_demo_to_lib}")
install(TARGETS tesmo-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TESMO_TESTS)
  add_test(NAME tesmo-demo.info
           COMMAND ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-test.sh $<TARGET_FILE:tesmo-demo>)
  # The call between two processes through a Prosody of the test's own (bounded: each step waits
  # at most 20 s, the run at most 90 s).
  add_test(NAME tesmo-demo.call
           COMMAND ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-call-test.sh $<TARGET_FILE:tesmo-demo>)
  set_tests_properties(tesmo-demo.call PROPERTIES TIMEOUT 300)
  # Under the sanitizers the call runs several times slower: what its log says of the time its
  # steps took, and when each side took its last statistics, are the sanitizer's; those checks
  # hold in the shipped build's runs (this test and library.demo in the release tree).
  if(TESMO_SANITIZE)
    set_tests_properties(tesmo-demo.call PROPERTIES ENVIRONMENT "TESMO_DEMO_SLOW_BUILD=1")
  endif()
endif()
