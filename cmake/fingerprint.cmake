# The executable's fingerprint slot (src/qvex/crash/fingerprint.h), stamped after every link.
#
# The slot lives in qvex_crash. The linker is told to keep it even while nothing in the program
# reads it, and a post-build step writes the file's fingerprint into it with
# fingerprint_stamp.py, which computes the digest with xxhsum on the build machine, so the cross
# builds are stamped as well. Included by src/app/CMakeLists.txt, where the program is defined;
# sumrix_stamp_fingerprint serves the test programs whose integrity check must pass too.
find_program(SUMRIX_XXHSUM xxhsum REQUIRED)
find_program(SUMRIX_STAMP_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

function(sumrix_stamp_fingerprint target)
  target_link_libraries(${target} PRIVATE qvex_crash)
  # C names carry a leading underscore in 32-bit Windows objects.
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_link_options(${target} PRIVATE "LINKER:--undefined=_qvex_fingerprint_slot")
  else()
    target_link_options(${target} PRIVATE "LINKER:--undefined=qvex_fingerprint_slot")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${SUMRIX_STAMP_PYTHON} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/fingerprint_stamp.py
            --xxhsum ${SUMRIX_XXHSUM} $<TARGET_FILE:${target}>
    COMMENT "Stamping the fingerprint of ${target}"
    VERBATIM)
endfunction()

sumrix_stamp_fingerprint(sumrix)
