# The crash report's build settings, as the generated header app/crash_report_settings.h:
#   SUMRIX_CRASH_REPORT_HOST  the server the crash report is sent to: a host name, or a whole
#                             URL ("https://reports.example.org:8443/exp_upd.md"). Empty (the
#                             default): the program never offers to send a report.
#   SUMRIX_SUPPORT_MAIL       whom the crash message asks to send the crash files to.
# Only the build sets them; the program reads no other place for a server.
set(SUMRIX_CRASH_REPORT_HOST "" CACHE STRING
    "Crash-report server: host name or http(s) URL; empty never offers the upload")
set(SUMRIX_SUPPORT_MAIL "the maintainers of Sumrix" CACHE STRING
    "Address the crash message asks users to send the crash files to")

# A host is a name or a URL: nothing in it may end the C text it becomes or act as an escape.
if(NOT SUMRIX_CRASH_REPORT_HOST MATCHES "^[]A-Za-z0-9.:/_~%?=&@+[-]*$")
  message(FATAL_ERROR "SUMRIX_CRASH_REPORT_HOST \"${SUMRIX_CRASH_REPORT_HOST}\" is not a host "
                      "name or URL")
endif()
string(ASCII 10 _sumrix_lf)
string(ASCII 13 _sumrix_cr)
string(ASCII 9 _sumrix_tab)
foreach(_sumrix_control "${_sumrix_lf}" "${_sumrix_cr}" "${_sumrix_tab}")
  string(FIND "${SUMRIX_SUPPORT_MAIL}" "${_sumrix_control}" _sumrix_at)
  if(NOT _sumrix_at EQUAL -1)
    message(FATAL_ERROR "SUMRIX_SUPPORT_MAIL must be one line of text")
  endif()
endforeach()
# The address becomes a C text: its backslashes and quotes are escaped. (A '%' is doubled where
# the crash message is made, so it stays a character of the message.)
string(REPLACE "\\" "\\\\" SUMRIX_SUPPORT_MAIL_C "${SUMRIX_SUPPORT_MAIL}")
string(REPLACE "\"" "\\\"" SUMRIX_SUPPORT_MAIL_C "${SUMRIX_SUPPORT_MAIL_C}")

configure_file(crash_report_settings.h.in
               "${CMAKE_CURRENT_BINARY_DIR}/generated/app/crash_report_settings.h" @ONLY)
