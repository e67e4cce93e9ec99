# Generated schema code: tools/gen_xsd.py (the command of the package tools/xsdgen) turns
# schemas/<Folder>/<file>.xsd into <build>/gen/Xsd/<Prefix>Xsd.h and .cpp at build time; the
# target compiles the source and sees the header as "Xsd/<Prefix>Xsd.h".
#
#   zel_xsd_schema(<target> <Prefix> <path of the .xsd below the source tree> [EXPORT])
#
# EXPORT, for a schema whose header is installed with the shared library: the generated
# functions (but the internal ones, a trailing "_") and the vector instances are marked
# ZEL_EXPORT, so that programs outside the library can call what the header declares.
#
# A schema that imports others is regenerated when they change (the target links the imported
# schemas' libraries itself); hand-written files that the schema names beside it (zel:source)
# are compiled into the target with the generated code.
#
# Build settings that schemas take their namespace from (zel:namespace-setting) are passed to
# every generation; a schema that names none is generated as without them.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# ZEL_PYTHON runs the project's Python tools (the schema generator runs once per schema when
# configuring and again when building, about seventy times each): on the interpreter itself, not
# through a version manager's shim (which starts a shell and the manager first), and without the
# site packages (-S: the tools need only the standard library, and a site's .pth files can take a
# second to load). Tests that need Debian's Python packages find Debian's interpreter themselves.
execute_process(
  COMMAND ${Python3_EXECUTABLE} -S -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE _zel_python OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _zel_python_rc)
if(_zel_python_rc EQUAL 0 AND EXISTS "${_zel_python}")
  set(ZEL_PYTHON "${_zel_python}" -S)
else()
  set(ZEL_PYTHON "${Python3_EXECUTABLE}" -S)
endif()

# The token-authentication namespace belongs to the XMPP server the client logs in to: its
# configured prefix followed by ":xmpp:token-auth:0".
set(TESMO_XMPP_TOKEN_NAMESPACE_PREFIX "urn:tesmo" CACHE STRING
    "Prefix of the XMPP server's token-authentication namespace")
# The conference server's schemas are named by URIs on its host: http://<host>/<schema file>.
set(TESMO_CONFERENCE_SERVER_NAMESPACE_HOST "tesmo.invalid" CACHE STRING
    "Host part of the conference server's schema namespaces")

# The generator's package: a change to any of its modules (but its tests) generates every
# schema again.
file(GLOB _zel_xsdgen_modules CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/xsdgen/*.py)
list(FILTER _zel_xsdgen_modules EXCLUDE REGEX "/test(kit|_[^/]*)\\.py$")
# The generator runs with its compiled modules kept in the build tree (Python compiles the
# package's modules once instead of at every run, even where the environment says not to keep
# them, and nothing is written beside the sources).
set(_zel_xsdgen ${CMAKE_COMMAND} -E env --unset=PYTHONDONTWRITEBYTECODE
    PYTHONPYCACHEPREFIX=${PROJECT_BINARY_DIR}/pycache ${ZEL_PYTHON} ${PROJECT_SOURCE_DIR}/tools/gen_xsd.py)

function(zel_xsd_schema target prefix xsd)
  cmake_parse_arguments(PARSE_ARGV 3 _arg "EXPORT" "" "")
  set(_export "")
  if(_arg_EXPORT)
    set(_export --export)
  endif()
  set(_dir ${PROJECT_BINARY_DIR}/gen/Xsd)
  set(_gen ${PROJECT_SOURCE_DIR}/tools/gen_xsd.py)
  set(_src ${PROJECT_SOURCE_DIR}/${xsd})
  execute_process(
    COMMAND ${_zel_xsdgen} --deps ${_src}
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "Schema ${xsd}: ${_err}")
  endif()
  set(_imports "")
  set(_sources "")
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    if(_line MATCHES "^import (.+)$")
      list(APPEND _imports ${CMAKE_MATCH_1})
    elseif(_line MATCHES "^source (.+)$")
      list(APPEND _sources ${CMAKE_MATCH_1})
    endif()
  endforeach()
  # Annotations and imports are read when configuring: a changed schema configures again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_src} ${_imports})
  add_custom_command(
    OUTPUT ${_dir}/${prefix}Xsd.h ${_dir}/${prefix}Xsd.cpp
    COMMAND ${_zel_xsdgen}
            --set xmpp-token-namespace=${TESMO_XMPP_TOKEN_NAMESPACE_PREFIX}:xmpp:token-auth:0
            --set conference-message-namespace=http://${TESMO_CONFERENCE_SERVER_NAMESPACE_HOST}/ZelCsConfMsgParser.xsd
            --set conference-data-namespace=http://${TESMO_CONFERENCE_SERVER_NAMESPACE_HOST}/ZelCsConfDataParser.xsd
            --set epmp-namespace=http://${TESMO_CONFERENCE_SERVER_NAMESPACE_HOST}/ZelCsEpmpParser.xsd
            ${_export} ${_src} ${_dir}
    DEPENDS ${_gen} ${_zel_xsdgen_modules} ${_src} ${_imports}
    COMMENT "Generating schema code of ${xsd}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_dir}/${prefix}Xsd.cpp ${_dir}/${prefix}Xsd.h ${_sources})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/gen)
  if(TESMO_SANITIZE)
    # A schema's code is thousands of small functions (the portal's user protocol twelve thousand),
    # and instrumented optimised code generation was two thirds of its compile time: the largest
    # units of the sanitized builds. Compiled without optimisation they take a third of the time,
    # every access still checked by the sanitizers; the schema tests spend little of their time
    # in this code. Without the optimised build's precompiled header, which holds __OPTIMIZE__.
    set_source_files_properties(${_dir}/${prefix}Xsd.cpp TARGET_DIRECTORY ${target} PROPERTIES
      COMPILE_OPTIONS -O0 SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()
