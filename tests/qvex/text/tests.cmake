target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_ends_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_escape_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msvcrt_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/owned_str_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_join_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf_test.cpp
)
