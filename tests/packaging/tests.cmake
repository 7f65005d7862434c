# Installation and packages (packaging/packaging.cmake), run by pytest against this build.
# The sanitizer build is never installed or packaged, so it leaves them out.
if(NOT SUMRIX_SANITIZE)
  if(NOT WIN32)
    set(_sumrix_packaging_tests test_install test_deb)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # Both archives: this build's and the i686 build's beside it, which cannot run here.
    set(_sumrix_packaging_tests test_windows_archives)
  endif()
  foreach(name IN LISTS _sumrix_packaging_tests)
    sumrix_add_pytest(packaging.${name} ${CMAKE_CURRENT_LIST_DIR}/${name}.py TIMEOUT 600
                      ARGS --build-dir=${CMAKE_BINARY_DIR})
  endforeach()
endif()
