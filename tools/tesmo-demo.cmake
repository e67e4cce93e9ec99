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
target_link_libraries(tesmo-demo PRIVATE tesmoclient)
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
endif()
