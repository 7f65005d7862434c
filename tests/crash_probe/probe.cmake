# The crash probe: a test program that installs the crash handler as the entry does and then
# faults as its argument says. The end-to-end tests (tests/cli/test_crash_capture.py) find it
# beside the program, build/<preset>/crash_probe. Never installed. Left out of the sanitizer
# build, whose runtime wants the fault signals for itself.
if(NOT SUMRIX_SANITIZE)
  add_executable(crash_probe ${CMAKE_CURRENT_LIST_DIR}/crash_probe.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/null_write.cpp)
  target_link_libraries(crash_probe PRIVATE sumrix_app)
  set_target_properties(crash_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  # Unoptimised, with symbols and frame pointers: a backtrace must name each function of the
  # crash. The faults' file is optimised with _FORTIFY_SOURCE, whose checks need optimised code.
  target_compile_options(crash_probe PRIVATE -O0 -g -fno-omit-frame-pointer)
  if(WIN32)
    target_sources(crash_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_faults_win.cpp)
    target_link_options(crash_probe PRIVATE -static -static-libgcc -static-libstdc++)
  else()
    target_sources(crash_probe PRIVATE ${CMAKE_CURRENT_LIST_DIR}/probe_faults_linux.cpp)
    set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/probe_faults_linux.cpp PROPERTIES
      COMPILE_OPTIONS "-O2;-D_FORTIFY_SOURCE=2")
    target_link_options(crash_probe PRIVATE -Wl,--build-id)
    target_link_libraries(crash_probe PRIVATE Threads::Threads)
  endif()
endif()
