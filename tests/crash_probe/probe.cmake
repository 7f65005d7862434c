# The crash probes: test programs that install the crash handler as the entry does and then
# fault as their argument says. The end-to-end tests (tests/cli/test_crash_capture.py,
# test_crash_upload.py) find them beside the program, build/<preset>/crash_probe and
# crash_report_probe. Never installed. Left out of the sanitizer build, whose runtime wants the
# fault signals for itself.
#
# crash_report_probe is the same program with the report receiver on 127.0.0.1 as its
# crash-report server, trusting (on POSIX) the certificate authority the tests write into the
# build directory, and stamped with its fingerprint, so that its integrity check passes and a
# crash offers the upload. The plain probe names no server and is not stamped: it never asks.
if(NOT SUMRIX_SANITIZE)
  foreach(probe crash_probe crash_report_probe)
    add_executable(${probe} ${CMAKE_CURRENT_LIST_DIR}/crash_probe.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/null_write.cpp)
    target_link_libraries(${probe} PRIVATE sumrix_app)
    set_target_properties(${probe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
    # Unoptimised, with symbols and frame pointers: a backtrace must name each function of the
    # crash. The faults' file is optimised with _FORTIFY_SOURCE, whose checks need optimised code.
    target_compile_options(${probe} PRIVATE -O0 -g -fno-omit-frame-pointer)
    if(WIN32)
      target_sources(${probe} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_faults_win.cpp)
      target_link_options(${probe} PRIVATE -static -static-libgcc -static-libstdc++)
    else()
      target_sources(${probe} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_faults_linux.cpp)
      set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/probe_faults_linux.cpp PROPERTIES
        COMPILE_OPTIONS "-O2;-D_FORTIFY_SOURCE=2")
      target_link_options(${probe} PRIVATE -Wl,--build-id)
      target_link_libraries(${probe} PRIVATE Threads::Threads)
    endif()
  endforeach()
  target_compile_definitions(crash_report_probe PRIVATE
    SUMRIX_PROBE_REPORT_HOST="127.0.0.1"
    SUMRIX_PROBE_TRUST_FILE="${CMAKE_BINARY_DIR}/crash-report-test-ca.pem")
  sumrix_stamp_fingerprint(crash_report_probe)
endif()
