include(${CMAKE_CURRENT_LIST_DIR}/text/tests.cmake)
target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/vbuf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wildcard_test.cpp
)
if(NOT WIN32)
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/async_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/full_path_test.cpp
  )
endif()
