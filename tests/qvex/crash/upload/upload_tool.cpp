// The crash report's test tool. Commands:
//   request [--trust PEM] HOST PATH OPTIONS BODY_FILE REPLY_FILE
//       TInetRequest with the options (hexadecimal) and the body read from BODY_FILE ("-": none);
//       prints "status=N", "error=TEXT" (escaped) and "reply=USED/SIZE", and writes the reply's
//       bytes to REPLY_FILE.
//   form LOG_FILE DUMP_FILE CODE OUT_FILE
//       BuildReportForm over the two files ("-": missing) with the exception code (hexadecimal);
//       writes the body to OUT_FILE and prints "length=N".
#ifndef _WIN32
#include <syslog.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "qvex/crash/upload/inet_exchange.h"
#include "qvex/crash/upload/inet_request.h"
#include "qvex/crash/upload/report_form.h"

namespace qvex::crash::tool {
namespace {

bool ReadFile(const char* path, std::string* bytes, bool* present) {
  *present = std::strcmp(path, "-") != 0;
  if (!*present) return true;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool WriteFile(const char* path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

std::string Escaped(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    if (*p == '\n') {
      out += "\\n";
    } else if (*p == '\\') {
      out += "\\\\";
    } else {
      out += *p;
    }
  }
  return out;
}

int Request(int argc, char** argv) {
  int at = 2;
  if (argc > at + 1 && std::strcmp(argv[at], "--trust") == 0) {
    testing::SetInetTrustFile(argv[at + 1]);
    at += 2;
  }
  if (argc != at + 5) return 2;
  std::string body;
  bool present = false;
  if (!ReadFile(argv[at + 3], &body, &present)) return 2;
  const auto options = static_cast<uint32_t>(std::strtoul(argv[at + 2], nullptr, 16));
  DynBuf reply;
  OwnedStr error;
  const int32_t status = TInetRequest(argv[at], argv[at + 1], present ? body.data() : nullptr,
                                      static_cast<uint32_t>(body.size()), reply, error, options);
  std::printf("status=%d\nerror=%s\nreply=%u/%u\n", static_cast<int>(status),
              Escaped(TextOrEmpty(error)).c_str(), reply.used, reply.size);
  return WriteFile(argv[at + 4], reply.data, reply.used) ? 0 : 2;
}

int Form(int argc, char** argv) {
  if (argc != 6) return 2;
  std::string log, dump;
  bool logPresent = false, dumpPresent = false;
  if (!ReadFile(argv[2], &log, &logPresent) || !ReadFile(argv[3], &dump, &dumpPresent)) return 2;
  ReportFields fields;
  fields.fname = "sumrix_exception.dmp";
  fields.ver = "1.2.3";
  fields.code = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 16));
  fields.osver = "0a/00/4aa5/00/00/100";
  const auto range = [](const std::string& s, bool present) {
    return present ? ByteRange{reinterpret_cast<const uint8_t*>(s.data()), s.size()} : ByteRange{};
  };
  DynBuf body;
  const uint32_t length =
      BuildReportForm(fields, range(log, logPresent), range(dump, dumpPresent), body);
  std::printf("length=%u\n", length);
  return WriteFile(argv[5], body.data, length) ? 0 : 2;
}

}  // namespace
}  // namespace qvex::crash::tool

int main(int argc, char** argv) {
  using namespace qvex::crash::tool;
#ifndef _WIN32
  // The trace log goes to the system log; LOG_PERROR copies each line to standard error, where
  // the test reads it.
  openlog("upload_tool", LOG_PERROR, LOG_USER);
#endif
  if (argc < 2) return 2;
  int rc = -1;
  if (std::strcmp(argv[1], "request") == 0) {
    rc = Request(argc, argv);
  } else if (std::strcmp(argv[1], "form") == 0) {
    rc = Form(argc, argv);
  }
  std::fflush(stdout);
  return rc < 0 ? 2 : rc;
}
