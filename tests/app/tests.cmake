target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/info_texts_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/progress_line_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/run_options_test.cpp
)
if(NOT WIN32)
  target_sources(sumrix_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/sumrix_main_posix_test.cpp)
endif()
