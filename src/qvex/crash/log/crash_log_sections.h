// The sections of one crash log entry, each formatted from plain values into a caller's text
// buffer: the header, the exception code and registers, the raw stack, and the memory around
// each register. The stack-trace listing is in stack_listing.h.
//
// Every function here is crash-safe (see safe_format.h): it formats into memory it is handed and
// reads the crashed process's memory only through a MemoryReader. Log text is narrow with CR LF
// line ends; pointers print as upper-case hexadecimal of the layout's width.
#pragma once

#include <cstdint>

#include "qvex/crash/log_layout.h"
#include "qvex/crash/log_time.h"
#include "qvex/crash/memory_reader.h"
#include "qvex/crash/safe_format.h"

namespace qvex::crash {

// The bytes of the text buffer a crash log writer formats each section into: the longest
// section is the register memory with nine full blocks, 2,121 characters in both layouts
// (DumpHexLine reads 4-byte words in each); the listing keeps within 2,048 bytes and every other
// section within 600 characters.
inline constexpr int32_t kCrashTextBytes = 2121 + 1;

inline constexpr char kDumpInfoHeading[] = "---- dump info ----\r\n";
inline constexpr char kStackInfoHeading[] = "------- stack info -----\r\n";
inline constexpr char kRegisterMemoryHeading[] = "---- reg point info ----";
inline constexpr char kClosingLine[] = "------------------------\r\n\r\n";

// What the header section shows, all of it prepared at installation but the crash time.
struct HeaderFacts {
  const char* title = "";  // UTF-8; at most 100 bytes are shown
  LogTime crashTime;
  LogTime startTime;
  const char* osText = "";  // at most 100 bytes are shown
  uint64_t moduleBase = 0;
  LogTime exeTime;
  uint32_t exeSize = 0;  // shown as a signed decimal
  const char* buildDate = "";
  const char* fingerprint = "00";
};

// Appends the header: the title line and the lines Date, Start, OS Infos, Mod Addr, Mod Date,
// Mod Size, Build Date and Hash.
void FormatHeaderSection(SafeText& text, const HeaderFacts& facts, LogLayout layout);

// General registers in the order the register section prints them; the 32-bit layout uses the
// low halves of the first eight.
enum RegisterIndex : int32_t {
  kAx,
  kBx,
  kCx,
  kDx,
  kSi,
  kDi,
  kBp,
  kSp,
  kR8,
  kR9,
  kR10,
  kR11,
  kR12,
  kR13,
  kR14,
  kR15,
  kRegisterCount
};

struct LogRegisters {
  uint64_t gp[kRegisterCount] = {};
  uint64_t ip = 0;
};

// Appends " Code/Addr" with the exception code and address, the register lines of the layout
// (AX/BX/CX/DX and SI/DI/BP/SP; in the 64-bit one also R8 - R11 and R12 - R15) and the
// "----- pre stack info ---" heading.
void FormatRegisterSection(SafeText& text, uint32_t code, uint64_t address,
                           const LogRegisters& registers, LogLayout layout);

// A stack block: 256 bytes printed as words of the layout, eight a line.
inline constexpr int32_t kStackBlockBytes = 256;
// Blocks listed from the stack pointer upward at most.
inline constexpr int32_t kStackBlocksAbove = 4;

// Appends the block at `address` when all of its 256 bytes are readable; otherwise appends
// nothing and returns false.
bool FormatStackBlock(SafeText& text, uint64_t address, const MemoryReader& memory,
                      LogLayout layout);

// Where the crash log's text goes: a file on the crash path, a string in the tests.
class LogSink {
 public:
  // Writes `length` bytes of `text`; failures are the sink's own business. Crash-safe.
  virtual void Write(const char* text, int32_t length) = 0;

 protected:
  ~LogSink() = default;
};

// Writes the stack sections one block at a time through `scratch` (kCrashTextBytes or more):
// the block below `sp` when it is readable, the "stack info" heading, then up to four readable
// blocks from `sp` upward, stopping at the first unreadable one.
void WriteStackSections(SafeText& scratch, uint64_t sp, const MemoryReader& memory,
                        LogLayout layout, LogSink& sink);

// Appends `label`, then " %02x%02x%02x%02x" for each readable 4-byte word of the 32 bytes at
// `address` in memory order, " ........" when no word was, and CR LF. Returns the number of
// characters appended.
int32_t DumpHexLine(SafeText& text, uint64_t address, const char* label, const MemoryReader& memory,
                    LogLayout layout);

// Appends the dump section's size line: the minidump's size in bytes before compression (as a
// signed decimal) and the dump type bits that succeeded.
void FormatDumpSizeLine(SafeText& text, uint32_t dumpSize, uint32_t dumpType);

// Appends the "reg point info" heading and, for each of ax, bx, cx, dx, si, di, bp, sp and ip,
// a block of CR LF and three DumpHexLine lines (value - 32, value, value + 32), dropping a block
// shorter than 50 characters so that registers holding no readable address leave no trace.
void FormatRegisterMemorySection(SafeText& text, const LogRegisters& registers,
                                 const MemoryReader& memory, LogLayout layout);

}  // namespace qvex::crash
