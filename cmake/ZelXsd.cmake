# Generated schema code: tools/gen_xsd.py turns schemas/<Folder>/<file>.xsd into
# <build>/gen/Xsd/<Prefix>Xsd.h and .cpp at build time; the target compiles the source and
# sees the header as "Xsd/<Prefix>Xsd.h".
#
#   zel_xsd_schema(<target> <Prefix> <path of the .xsd below the source tree>)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(zel_xsd_schema target prefix xsd)
  set(_dir ${PROJECT_BINARY_DIR}/gen/Xsd)
  set(_gen ${PROJECT_SOURCE_DIR}/tools/gen_xsd.py)
  set(_src ${PROJECT_SOURCE_DIR}/${xsd})
  add_custom_command(
    OUTPUT ${_dir}/${prefix}Xsd.h ${_dir}/${prefix}Xsd.cpp
    COMMAND ${Python3_EXECUTABLE} ${_gen} ${_src} ${_dir}
    DEPENDS ${_gen} ${_src}
    COMMENT "Generating schema code of ${xsd}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_dir}/${prefix}Xsd.cpp ${_dir}/${prefix}Xsd.h)
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/gen)
endfunction()
