// The crash log's header, register, stack and register-memory sections.
#include "qvex/crash/log/crash_log_sections.h"

namespace qvex::crash {
namespace {

// A block of register memory shorter than this carries no readable word worth showing: three
// unreadable lines and the leading line end make 44 characters, one readable word does no better.
constexpr int32_t kMinRegisterBlock = 50;
// Bytes shown before and after the address a register holds.
constexpr uint64_t kRegisterReach = 32;

// The first `layout.wordBytes` bytes at `p` as a little-endian word.
uint64_t LoadWord(const uint8_t* p, LogLayout layout) {
  // Starts at the highest byte and shifts down to the first, so the bytes 78 56 34 12 give
  // 0x12345678 whatever the byte order of the machine.
  uint64_t value = 0;
  for (int32_t i = layout.wordBytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void AppendTimeLine(SafeText& text, const char* label, const LogTime& t) {
  text.Format(" %-12s: %d/%02d/%02d %02d:%02d:%02d\r\n", label, t.year, t.month, t.day, t.hour,
              t.minute, t.second);
}

}  // namespace

void FormatHeaderSection(SafeText& text, const HeaderFacts& facts, LogLayout layout) {
  text.Format("------ %.100s -----\r\n", facts.title);
  AppendTimeLine(text, "Date", facts.crashTime);
  AppendTimeLine(text, "Start", facts.startTime);
  text.Format(" OS Infos    : %.100s\r\n", facts.osText);
  text.Format(" Mod Addr    : %0*llX\r\n", layout.PointerDigits(),
              static_cast<unsigned long long>(layout.Wrap(facts.moduleBase)));
  AppendTimeLine(text, "Mod Date", facts.exeTime);
  // The cast makes sizes of 2 GB and more print as negative numbers: 3,000,000,000 shows as
  // -1294967296.
  text.Format(" Mod Size    : %d\r\n", static_cast<int32_t>(facts.exeSize));
  text.Format(" Build Date  : %s\r\n", facts.buildDate);
  text.Format(" Hash        : %s\r\n", facts.fingerprint);
}

void FormatRegisterSection(SafeText& text, uint32_t code, uint64_t address,
                           const LogRegisters& registers, LogLayout layout) {
  text.Format(" Code/Addr   : %X / %0*llX\r\n", code, layout.PointerDigits(),
              static_cast<unsigned long long>(layout.Wrap(address)));
  static constexpr const char* kLineLabels[] = {"AX/BX/CX/DX", "SI/DI/BP/SP", "R8 - R11",
                                                "R12 - R15"};
  const int32_t lines = layout.wordBytes == 4 ? 2 : 4;
  for (int32_t line = 0; line < lines; ++line) {
    const uint64_t* r = registers.gp + 4 * line;
    const int32_t digits = layout.PointerDigits();
    text.Format(" %-12s: %0*llx / %0*llx / %0*llx / %0*llx\r\n", kLineLabels[line], digits,
                static_cast<unsigned long long>(layout.Wrap(r[0])), digits,
                static_cast<unsigned long long>(layout.Wrap(r[1])), digits,
                static_cast<unsigned long long>(layout.Wrap(r[2])), digits,
                static_cast<unsigned long long>(layout.Wrap(r[3])));
  }
  // Heads the block below the stack pointer that WriteStackSections writes next; it stays in the
  // log even when that block turns out to be unreadable.
  text.Append("----- pre stack info ---\r\n");
}

bool FormatStackBlock(SafeText& text, uint64_t address, const MemoryReader& memory,
                      LogLayout layout) {
  uint8_t block[kStackBlockBytes];
  // The whole block is read before anything is appended, so a failure leaves the text as it was.
  if (!memory.Read(layout.Wrap(address), block, sizeof block)) return false;
  // 64 words in the 32-bit layout and 32 in the 64-bit one. Both are multiples of eight, so the
  // block ends with a line end.
  const int32_t words = kStackBlockBytes / layout.wordBytes;
  for (int32_t i = 0; i < words; ++i) {
    text.Format("%0*llX%s", layout.PointerDigits(),
                static_cast<unsigned long long>(LoadWord(block + i * layout.wordBytes, layout)),
                i % 8 == 7 ? "\r\n" : " ");
  }
  return true;
}

void WriteStackSections(SafeText& scratch, uint64_t sp, const MemoryReader& memory,
                        LogLayout layout, LogSink& sink) {
  scratch.Clear();
  // The subtraction may pass below zero; FormatStackBlock wraps the address to the layout. In the
  // 32-bit one an sp of 0x10 asks for 0xFFFFFF10, which is simply skipped if unreadable.
  if (FormatStackBlock(scratch, sp - kStackBlockBytes, memory, layout)) {
    sink.Write(scratch.data(), scratch.length());
  }
  sink.Write(kStackInfoHeading, sizeof kStackInfoHeading - 1);
  for (int32_t i = 0; i < kStackBlocksAbove; ++i) {
    // Each block is written and cleared before the next, so the buffer needs room for one block,
    // not for all of them.
    scratch.Clear();
    if (!FormatStackBlock(scratch, sp + uint64_t{kStackBlockBytes} * i, memory, layout)) break;
    sink.Write(scratch.data(), scratch.length());
  }
}

void FormatDumpSizeLine(SafeText& text, uint32_t dumpSize, uint32_t dumpType) {
  text.Format(" size=%d flags=%x\r\n", static_cast<int32_t>(dumpSize), dumpType);
}

int32_t DumpHexLine(SafeText& text, uint64_t address, const char* label, const MemoryReader& memory,
                    LogLayout layout) {
  const int32_t start = text.length();
  text.Append(label);
  for (uint64_t offset = 0; offset < kRegisterReach; offset += 4) {
    uint8_t b[4];
    if (memory.Read(layout.Wrap(address + offset), b, sizeof b)) {
      // Bytes print in memory order, unlike the words of the stack blocks: 78 56 34 12 appears as
      // 78563412. An unreadable word leaves no gap, so the words after it move up and their
      // position no longer tells their offset.
      text.Format(" %02x%02x%02x%02x", b[0], b[1], b[2], b[3]);
    }
  }
  // A word takes 9 characters. With the three-character labels used here a line has 3 characters
  // when nothing was readable and at least 12 otherwise, so 10 tells the two apart; a much longer
  // label would defeat the test.
  if (text.length() - start < 10) text.Append(" ........");
  text.Append("\r\n");
  return text.length() - start;
}

void FormatRegisterMemorySection(SafeText& text, const LogRegisters& registers,
                                 const MemoryReader& memory, LogLayout layout) {
  struct Shown {
    const char* name32;
    const char* name64;
    uint64_t value;
  };
  const Shown shown[] = {
      {"Eax", "Rax", registers.gp[kAx]}, {"Ebx", "Rbx", registers.gp[kBx]},
      {"Ecx", "Rcx", registers.gp[kCx]}, {"Edx", "Rdx", registers.gp[kDx]},
      {"Esi", "Rsi", registers.gp[kSi]}, {"Edi", "Rdi", registers.gp[kDi]},
      {"Ebp", "Rbp", registers.gp[kBp]}, {"Esp", "Rsp", registers.gp[kSp]},
      {"Eip", "Rip", registers.ip},
  };
  // The heading has no line end of its own; the CR LF that opens the first block kept supplies it,
  // and later ones leave an empty line between blocks.
  text.Append(kRegisterMemoryHeading);
  for (const Shown& r : shown) {
    const int32_t start = text.length();
    const uint64_t at = layout.Wrap(r.value);
    text.Append("\r\n");
    // For a register holding less than 32 this wraps to the top of the address space; DumpHexLine
    // wraps each address again before reading.
    DumpHexLine(text, at - kRegisterReach, "   ", memory, layout);
    DumpHexLine(text, at, layout.wordBytes == 4 ? r.name32 : r.name64, memory, layout);
    DumpHexLine(text, at + kRegisterReach, "   ", memory, layout);
    // Two readable words on the same line are the least that keeps a block: 2 + 23 + 14 + 14 = 53
    // characters. One word on each of the three lines still makes 44, and the block goes, its
    // leading CR LF included.
    if (text.length() - start < kMinRegisterBlock) text.Truncate(start);
  }
}

}  // namespace qvex::crash
