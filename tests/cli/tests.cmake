# End-to-end tests of the built program, run by pytest (Debian's python3-pytest).
find_program(SUMRIX_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
# The same tests serve every build: for a Windows build (sumrix.exe) they run the program under
# Wine with Windows paths and expectations (see target_for in sumrix_cli.py), and the
# test_windows_* files, which hold what only Windows does, join them.
file(GLOB SUMRIX_CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
if(NOT WIN32)
  list(FILTER SUMRIX_CLI_TESTS EXCLUDE REGEX "/test_windows_[^/]*\\.py$")
endif()
foreach(script IN LISTS SUMRIX_CLI_TESTS)
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME cli.${name}
    COMMAND ${SUMRIX_PYTHON} -m pytest -q -p no:cacheprovider ${script}
            --sumrix=$<TARGET_FILE:sumrix>)
  set_tests_properties(cli.${name} PROPERTIES TIMEOUT 900)
endforeach()
