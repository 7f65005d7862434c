include(${CMAKE_CURRENT_LIST_DIR}/text/tests.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/crash/tests.cmake)
target_sources(sumrix_unit_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tick_extend_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/trace_log_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/long_path_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_threads_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vbuf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wildcard_test.cpp
)
if(NOT WIN32)
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/async_reader_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dir_path_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/file_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/final_write_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/full_path_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/lazy_library_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/process_start_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/processors_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/retry_eintr_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/signal_stack_posix_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tree_prefetch_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/unique_fd_posix_test.cpp
  )
else()
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/final_write_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/import_fallbacks_win_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/library_loader_win_test.cpp
  )
endif()
