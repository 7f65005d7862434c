# End-to-end tests of the built program, run by pytest (Debian's python3-pytest).
find_program(SUMRIX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
file(GLOB SUMRIX_CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
foreach(script IN LISTS SUMRIX_CLI_TESTS)
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME cli.${name}
    COMMAND ${SUMRIX_PYTHON} -m pytest -q -p no:cacheprovider ${script}
            --sumrix=$<TARGET_FILE:sumrix>)
  set_tests_properties(cli.${name} PROPERTIES TIMEOUT 900)
endforeach()
