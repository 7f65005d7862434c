# The Linux minidump: unit tests of the writer, the /proc readers and the collector, and an
# end-to-end test that opens a crash probe's dump with lldb (Debian's lldb package).
if(NOT WIN32)
  target_sources(sumrix_unit_tests PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/minidump_linux_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minidump_proc_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minidump_writer_test.cpp
  )
  target_link_libraries(sumrix_unit_tests PRIVATE qvex_minidump)

  # The probe crashes on purpose, so it stays out of the sanitizer build (whose runtime wants
  # SIGSEGV for itself) and is never installed. Unoptimised with symbols and frame pointers:
  # the backtrace must name each function of the crash.
  if(NOT SUMRIX_SANITIZE)
    add_executable(minidump_crash_probe ${CMAKE_CURRENT_LIST_DIR}/minidump_crash_probe.cpp
                                        ${PROJECT_SOURCE_DIR}/tests/crash_probe/null_write.cpp)
    target_include_directories(minidump_crash_probe PRIVATE ${PROJECT_SOURCE_DIR}/tests/crash_probe)
    target_compile_options(minidump_crash_probe PRIVATE -O0 -g -fno-omit-frame-pointer)
    target_link_options(minidump_crash_probe PRIVATE -Wl,--build-id)
    target_link_libraries(minidump_crash_probe PRIVATE qvex_minidump Threads::Threads)
    sumrix_add_pytest(crash.minidump_lldb ${CMAKE_CURRENT_LIST_DIR}/test_minidump_lldb.py
                      TIMEOUT 300 ARGS --probe=$<TARGET_FILE:minidump_crash_probe>)
  endif()
endif()
