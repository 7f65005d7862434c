// The one line a crash leaves on standard error before the prompt step, so that whoever ran the
// program, a script or a user without a desktop, learns what happened and where the report is:
//   <title> crashed (exception C0000005): crash log <log path>, crash dump <dump path>
// A file the crash path could not write is named as missing ("no crash log written", "no crash
// dump written"), and when neither was written the line says so. Without an exception record
// (Windows) there is no code to name.
//
// Crash-safe (see safe_format.h): formats into the caller's buffer, in the native character type.
#pragma once

#include <cstdint>

namespace qvex::crash {

template <class C>
struct CrashNoticeFacts {
  const C* title = nullptr;  // the program's title (ExceptionState::caption)
  bool haveCode = false;
  uint32_t code = 0;
  const C* logPath = nullptr;   // null: the log was not written
  const C* dumpPath = nullptr;  // null: the dump was not written
  const C* lineEnd = nullptr;
};

// Formats the line into `dst` of `capacity` characters, terminated; a text too long is cut so
// that the line end still follows. Returns its length in characters.
template <class C>
int32_t FormatCrashNotice(C* dst, int32_t capacity, const CrashNoticeFacts<C>& facts) {
  if (dst == nullptr || capacity <= 0) return 0;
  int32_t endLength = 0;
  while (facts.lineEnd != nullptr && facts.lineEnd[endLength] != 0) ++endLength;
  const int32_t room = capacity - 1 - endLength;
  int32_t n = 0;
  auto put = [&](C c) {
    if (n < room) dst[n++] = c;
  };
  auto ascii = [&](const char* s) {
    for (; *s != 0; ++s) put(static_cast<C>(*s));
  };
  auto native = [&](const C* s) {
    for (; s != nullptr && *s != 0; ++s) put(*s);
  };
  native(facts.title);
  ascii(" crashed");
  if (facts.haveCode) {
    ascii(" (exception ");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4)
      put(static_cast<C>(kDigits[(facts.code >> shift) & 0xF]));
    put(static_cast<C>(')'));
  }
  ascii(": ");
  if (facts.logPath == nullptr && facts.dumpPath == nullptr) {
    ascii("no crash log or dump could be written");
  } else {
    if (facts.logPath != nullptr) {
      ascii("crash log ");
      native(facts.logPath);
    } else {
      ascii("no crash log written");
    }
    ascii(", ");
    if (facts.dumpPath != nullptr) {
      ascii("crash dump ");
      native(facts.dumpPath);
    } else {
      ascii("no crash dump written");
    }
  }
  if (n < 0) n = 0;
  for (int32_t i = 0; i < endLength && n < capacity - 1; ++i) dst[n++] = facts.lineEnd[i];
  dst[n] = 0;
  return n;
}

}  // namespace qvex::crash
