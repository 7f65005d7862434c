# The crash handler's unit tests, in the folders of the code they test. fake_memory.h, shared by
# the log's tests and the frame chain's, is found from this folder.
target_include_directories(sumrix_unit_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/crash_gate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_notice_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/crash_paths_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deflate_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dyn_buf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fingerprint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frame_chain_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log_time_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/os_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/safe_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/crash_entry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/crash_log_sections_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log/stack_listing_test.cpp
  # The crash report: form, encoding, HTTP client rules and prompt step.
  ${CMAKE_CURRENT_LIST_DIR}/upload/base64url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload/inet_request_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload/inet_url_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/upload/report_form_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prompt/prompt_step_test.cpp
)
if(WIN32)
  # The dump, the guard and the unwinding, for real on the test's own process under Wine; the
  # platform's folder view and question.
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/handler/crash_dump_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handler/crash_platform_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/prompt/folder_open_win_test.cpp
  )
else()
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/prompt/folder_open_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/handler/crash_context_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/exception_state_linux_test.cpp
  )
endif()
target_link_libraries(sumrix_unit_tests PRIVATE qvex_crash)
target_include_directories(sumrix_unit_tests SYSTEM PRIVATE ${XXHASH_INCLUDE_DIR})
# The fingerprint test reads the stamped program of the same build.
add_dependencies(sumrix_unit_tests sumrix)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/fingerprint_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS SUMRIX_PROGRAM_FILE="$<TARGET_FILE:sumrix>")
include(${CMAKE_CURRENT_LIST_DIR}/minidump/tests.cmake)

# The test tool of the upload's end-to-end tests (tests/cli/test_inet_request.py and
# test_crash_upload.py), which find it beside the program.
add_executable(upload_tool ${CMAKE_CURRENT_LIST_DIR}/upload/upload_tool.cpp)
target_link_libraries(upload_tool PRIVATE qvex_crash)
set_target_properties(upload_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
