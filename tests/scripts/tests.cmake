# Tests of the project's scripts. They depend on nothing that was built, so one Linux build runs
# them.
if(NOT WIN32 AND NOT SUMRIX_SANITIZE)
  sumrix_add_pytest(scripts.build_openssl_mingw
                    ${CMAKE_CURRENT_LIST_DIR}/test_build_openssl_mingw.py)
  sumrix_add_pytest(scripts.package_scripts ${CMAKE_CURRENT_LIST_DIR}/test_package_scripts.py)
endif()
