# The shared library as a product: what it shows to programs, and the checks of its installed
# form.
#
# Everything is compiled with hidden visibility: libtesmoclient.so exports only the declarations
# marked ZEL_EXPORT (Utils/ZelExport.h). Static libraries linked into test programs, fuzz targets
# and benchmarks are unaffected. Code built here defines ZEL_INTERNAL: the installed headers then
# use the library's internal names in their inline code, where a program built against the
# installed tree goes through exported calls instead.
set(CMAKE_C_VISIBILITY_PRESET hidden)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
add_compile_definitions(ZEL_INTERNAL)

# library.exports (what libtesmoclient.so exports) and library.install (a C program built
# through pkg-config against an installed tree, then run); independent of TESMO_TESTS.
option(TESMO_INSTALL_CHECK "Register the checks of the exported symbols and of the installed tree" OFF)
if(TESMO_INSTALL_CHECK)
  enable_testing()
endif()
