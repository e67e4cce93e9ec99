# The demo program (tools/tesmo-demo.cpp), built by every configuration but the ThreadSanitizer
# one (which builds only what its threading suites need), into <build>/tools/tesmo-demo and
# installed into bin/. It stands where an application stands, with the library's load-time
# constructor (Library/TesmoLibrary.cpp), and reads the internal codec and interface records
# that the installed interface does not give yet, so it links the modules' static libraries.
# With the tests, ctest runs its `info` (tools/tesmo-demo-test.sh checks what it prints with jq
# and, through curl, its debug log server) and its `call` (tools/tesmo-demo-call-test.sh).
if(TESMO_SANITIZE MATCHES "thread")
  return()
endif()
add_executable(tesmo-demo ${PROJECT_SOURCE_DIR}/tools/tesmo-demo.cpp ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-call.cpp
                          ${PROJECT_SOURCE_DIR}/src/TesmoClient/Library/TesmoLibrary.cpp)
target_link_libraries(tesmo-demo PRIVATE zel_tesmoclient)
set_target_properties(tesmo-demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tools)
include(GNUInstallDirs)
set_target_properties(tesmo-demo PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR};$ORIGIN/../${CMAKE_INSTALL_LIBDIR}/tesmoclient")
install(TARGETS tesmo-demo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TESMO_TESTS)
  add_test(NAME tesmo-demo.info
           COMMAND ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-test.sh $<TARGET_FILE:tesmo-demo>)
  # The call between two processes through a Prosody of the test's own (bounded: each step waits
  # at most 20 s, the run at most a minute).
  add_test(NAME tesmo-demo.call
           COMMAND ${PROJECT_SOURCE_DIR}/tools/tesmo-demo-call-test.sh $<TARGET_FILE:tesmo-demo>)
  set_tests_properties(tesmo-demo.call PROPERTIES TIMEOUT 300)
endif()
