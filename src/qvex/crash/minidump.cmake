# The minidump writer of the Linux crash handler; the Windows builds have dbghelp's
# MiniDumpWriteDump instead.
if(NOT WIN32)
  add_library(qvex_minidump STATIC
    ${CMAKE_CURRENT_LIST_DIR}/minidump_collect_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minidump_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minidump_proc.cpp
    ${CMAKE_CURRENT_LIST_DIR}/minidump_writer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/safe_format.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_registers_linux.cpp
  )
  target_include_directories(qvex_minidump PUBLIC ${PROJECT_SOURCE_DIR}/src)
endif()
