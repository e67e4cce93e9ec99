# The libraries of src/ form layers: tools/check_layers.py reads what each library declares
# (zel_library's DEPS) and what its files include, and fails on a cycle or on an include that
# no declared dependency covers. Called once, after every library is defined.
function(zel_check_layers)
  get_property(_modules GLOBAL PROPERTY TESMO_MODULES)
  set(_text "")
  foreach(m IN LISTS _modules)
    get_property(_dirs GLOBAL PROPERTY TESMO_LAYER_DIRS_${m})
    get_property(_deps GLOBAL PROPERTY TESMO_LAYER_DEPS_${m})
    list(JOIN _dirs "," _dirs)
    list(JOIN _deps "," _deps)
    string(APPEND _text "${m} dirs=${_dirs} deps=${_deps}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/layers.txt "${_text}")
  if(TESMO_TESTS)
    add_test(NAME layers.acyclic
             COMMAND ${ZEL_PYTHON} ${PROJECT_SOURCE_DIR}/tools/check_layers.py
                     ${PROJECT_BINARY_DIR}/layers.txt ${PROJECT_SOURCE_DIR}/src)
    add_test(NAME layers.check_finds_faults
             COMMAND ${ZEL_PYTHON} ${PROJECT_SOURCE_DIR}/tests/layers/test_check_layers.py
                     ${PROJECT_SOURCE_DIR}/tools/check_layers.py)
  endif()
endfunction()
