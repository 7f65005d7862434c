// The crash log entry's order of sections.
#include "qvex/crash/log/crash_entry.h"

namespace qvex::crash {
namespace {

// Emptying the buffer after the write lets the next section be formatted without a Clear of its
// own.
void WriteText(SafeText& text, LogSink& log) {
  log.Write(text.data(), text.length());
  text.Clear();
}

void WriteLiteral(const char* text, int32_t length, LogSink& log) {
  log.Write(text, length);
}

}  // namespace

ModuleAttribution WriteCrashEntry(const ExceptionState& state, const CrashFacts& crash,
                                  CrashDumpStep& dump, SafeText& scratch, LogSink& log) {
  HeaderFacts header;
  // The texts go to the header's %s conversions, so an absent one becomes an empty string.
  header.title = state.logTitle != nullptr ? state.logTitle : "";
  header.crashTime = crash.crashTime;
  header.startTime = state.startTime;
  header.osText = state.osText != nullptr ? state.osText : "";
  header.moduleBase = state.moduleBase;
  header.exeTime = state.exeTime;
  header.exeSize = state.exeSize;
  header.buildDate = state.buildDate != nullptr ? state.buildDate : "";
  header.fingerprint = state.fingerprint;
  scratch.Clear();
  FormatHeaderSection(scratch, header, kNativeLayout);
  WriteText(scratch, log);
  // The header has already gone to the log when the hook runs, so nothing that happens in the hook
  // can cost the entry its header.
  RunCrashWorkHook();

  const LogRegisters* registers = crash.registers;
  if (registers != nullptr) {
    FormatRegisterSection(scratch, crash.code, crash.address, *registers, kNativeLayout);
    WriteText(scratch, log);
    // Registers must come with a reader: crash.memory is dereferenced here without a null test.
    WriteStackSections(scratch, registers->gp[kSp], *crash.memory, kNativeLayout, log);
    // WriteStackSections can leave its last block in the buffer; without this Clear that block
    // would be logged a second time ahead of the register memory.
    scratch.Clear();
    FormatRegisterMemorySection(scratch, *registers, *crash.memory, kNativeLayout);
    WriteText(scratch, log);
  }

  // The heading is an array, so its size counts the terminating zero, which must not reach the
  // log.
  WriteLiteral(kDumpInfoHeading, sizeof kDumpInfoHeading - 1, log);
  scratch.Clear();
  dump.Run(scratch, log);

  ModuleAttribution verdict;
  if (registers != nullptr) {
    uint64_t captured[kMaxCapturedFrames] = {};
    ListingInput listing;
    listing.frames = captured;
    // Without a frame source the count stays 0 and the listing comes out empty, with both flags of
    // the verdict false.
    if (crash.frameSource != nullptr) {
      listing.count = crash.frameSource->Capture(captured, kMaxCapturedFrames);
    }
    listing.exceptionAddress = crash.address;
    listing.modules = crash.modules;
    listing.pathSeparator = crash.pathSeparator;
    scratch.Clear();
    verdict = FormatStackListing(scratch, listing);
    WriteText(scratch, log);
  }
  WriteLiteral(kClosingLine, sizeof kClosingLine - 1, log);
  return verdict;
}

}  // namespace qvex::crash
