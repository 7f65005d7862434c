# End-to-end tests of the built program, run by pytest.
# The same tests serve every build: for a Windows build (sumrix.exe) they run the program under
# Wine with Windows paths and expectations (see target_for in sumrix_cli.py), and the
# test_windows_* files, which hold what only Windows does, join them.
file(GLOB SUMRIX_CLI_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/test_*.py)
if(NOT WIN32)
  list(FILTER SUMRIX_CLI_TESTS EXCLUDE REGEX "/test_windows_[^/]*\\.py$")
endif()
foreach(script IN LISTS SUMRIX_CLI_TESTS)
  get_filename_component(name ${script} NAME_WE)
  sumrix_add_pytest(cli.${name} ${script} TIMEOUT 900 ARGS --sumrix=$<TARGET_FILE:sumrix>)
endforeach()
