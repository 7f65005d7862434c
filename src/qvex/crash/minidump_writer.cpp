// The minidump stream writer. Crash context throughout: no allocation, no locks, no stdio.
//
// The file is laid out first (every offset computed from the description), then written front
// to back in one pass, so the directory and every descriptor can point forward. The write pass
// checks that it reaches each planned offset exactly; a mismatch is a bug and fails the call.
#include "qvex/crash/minidump_writer.h"

#include <algorithm>
#include <cstring>

namespace qvex::crash {

namespace {

// A power of two, which the mask in AlignUp relies on. Cursor::At also takes it as its bound: the
// gap before a planned offset is at most kAlign - 1 bytes.
constexpr uint64_t kAlign = 8;
// Plan adds at most 11 streams: five fixed ones, the exception, the maps and four chosen by dump
// type. AddStream does not check the bound, so a new kind of stream needs this raised if the total
// would pass it.
constexpr uint32_t kMaxStreams = 12;

constexpr uint64_t AlignUp(uint64_t at) {
  // Rounds up, leaving aligned values alone: 13 becomes 20 with the low three bits cleared, which
  // is 16; 16 becomes 23 and falls back to 16.
  return (at + kAlign - 1) & ~(kAlign - 1);
}

// Decodes one UTF-8 sequence at `s` (of `size` bytes left); stores the code point and returns
// the bytes it took. Malformed, overlong and surrogate sequences read as one U+FFFD per byte,
// so any byte string yields valid UTF-16 (readers refuse unpaired surrogates).
uint32_t DecodeUtf8(const unsigned char* s, uint32_t size, uint32_t* cp) {
  unsigned char b = s[0];
  // The number of continuation bytes the lead byte announces. 4 marks a byte that cannot start a
  // sequence: a stray continuation byte (0x80 to 0xBF) or 0xF8 and above.
  uint32_t need = b < 0x80             ? 0
                  : (b & 0xE0) == 0xC0 ? 1
                  : (b & 0xF0) == 0xE0 ? 2
                  : (b & 0xF8) == 0xF0 ? 3
                                       : 4;
  if (need == 0) {
    *cp = b;
    return 1;
  }
  *cp = 0xFFFD;
  // A sequence takes need + 1 bytes, so with need >= size it is cut off by the end of the text;
  // stopping here keeps the loop below from reading past it.
  if (need == 4 || need >= size) return 1;
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three continuation
  // bytes. E2 82 AC starts with 2, then grows to 0x82 and to 0x20AC.
  uint32_t v = b & (0x3F >> need);
  for (uint32_t i = 1; i <= need; ++i) {
    // Only the lead byte is consumed on a failure, so the byte that broke the sequence is decoded
    // afresh and a valid character starting there is not lost.
    if ((s[i] & 0xC0) != 0x80) return 1;
    v = (v << 6) | (s[i] & 0x3F);
  }
  // The smallest code point each length may encode, indexed by need. C0 80 decodes to 0, below
  // 0x80, and is refused as overlong.
  static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (v < kMin[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  *cp = v;
  return need + 1;
}

// Bytes of the UTF-16 form of a UTF-8 text.
uint32_t Utf16Bytes(const char* text, uint32_t size) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  uint32_t bytes = 0;
  // Must step through the text just as Cursor::PutString does, since Plan reserves space from this
  // count. DecodeUtf8 takes at least one byte each time, so the loop ends on any input, and an
  // empty text counts as 0.
  for (uint32_t i = 0; i < size;) {
    uint32_t cp;
    i += DecodeUtf8(s + i, size - i, &cp);
    bytes += cp >= 0x10000 ? 4 : 2;
  }
  return bytes;
}

// A MINIDUMP_STRING: its byte length, the UTF-16 text and a terminating zero unit.
uint64_t StringRecordSize(const char* text, uint32_t size) {
  // The stored length leaves out the terminator, but the space must include it: "File" takes 4 + 8
  // + 2 = 14 bytes.
  return sizeof(uint32_t) + Utf16Bytes(text, size) + 2;
}

// Writes to the sink while counting, and pads up to each planned offset.
class Cursor {
 public:
  explicit Cursor(MinidumpSink& sink) : sink_(sink) {}

  // Moves to `rva` by writing zeros; false when already past it (a layout bug) or on failure.
  bool At(uint64_t rva) {
    static constexpr uint8_t kZeros[kAlign] = {};
    // A gap of kAlign or more is refused as well as a step backwards. Take leaves at most 7 bytes
    // of padding, so a wider gap means that something planned was not written.
    if (pos_ > rva || rva - pos_ >= kAlign) return false;
    return Put(kZeros, rva - pos_);
  }

  bool Put(const void* data, size_t size) {
    // Zero sizes are normal here: At asks for no padding when the position is already aligned. The
    // sink is not called for them.
    if (size == 0) return true;
    if (!sink_.Write(data, size)) return false;
    pos_ += size;
    return true;
  }

  // Takes an address in the process instead of a buffer, and leaves the reading to the sink. The
  // position moves by the full size, so a sink that reports success must have produced exactly
  // that many bytes, or all later offsets are wrong.
  bool PutMemory(uint64_t address, uint64_t size) {
    if (!sink_.WriteMemory(address, size)) return false;
    pos_ += size;
    return true;
  }

  bool PutString(const char* text, uint32_t size) {
    // Counted in a pass of its own because the length goes in front of the text and the output
    // cannot be revisited.
    uint32_t length = Utf16Bytes(text, size);
    if (!Put(&length, sizeof length)) return false;
    // Converted through a small buffer: a few writes per path keep the handler's stack small.
    uint16_t units[128];
    uint32_t n = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (uint32_t i = 0; i < size;) {
      uint32_t cp;
      i += DecodeUtf8(s + i, size - i, &cp);
      if (n + 2 > 128) {
        if (!Put(units, n * 2)) return false;
        n = 0;
      }
      // Code points above the 16-bit range become a surrogate pair. U+1F600 less 0x10000 is
      // 0xF600; its upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        units[n++] = static_cast<uint16_t>(0xD800 + (cp >> 10));
        units[n++] = static_cast<uint16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        units[n++] = static_cast<uint16_t>(cp);
      }
    }
    units[n++] = 0;
    return Put(units, n * 2);
  }

  uint64_t pos() const { return pos_; }

 private:
  MinidumpSink& sink_;
  uint64_t pos_ = 0;
};

// Offsets of everything that is not recorded in the description's own rva fields.
struct Layout {
  uint32_t streamCount = 0;
  MinidumpDirectory directory[kMaxStreams] = {};
  uint64_t directoryRva = 0;
  uint64_t systemInfo = 0, csdVersion = 0, miscInfo = 0, exception = 0;
  uint64_t contexts = 0, threadList = 0, moduleList = 0, moduleData = 0;
  uint64_t unloadedModules = 0, threadInfo = 0, handleData = 0, handleStrings = 0;
  uint64_t memoryInfo = 0, maps = 0, memoryList = 0, memoryData = 0, end = 0;
};

bool Wants(const MinidumpProcess& p, uint32_t bit) {
  return (p.dumpType & bit) != 0;
}

// Reserves `size` bytes at the aligned end of the file so far and returns their offset.
uint64_t Take(uint64_t* end, uint64_t size) {
  // Only the start is aligned; the end stays exact, and the next call or Cursor::At deals with the
  // padding. With the end at 45, a request for 14 bytes returns 48 and moves the end to 62.
  uint64_t at = AlignUp(*end);
  *end = at + size;
  return at;
}

void AddStream(Layout* l, uint32_t type, uint64_t rva, uint64_t size) {
  // Streams appear in the directory in the order of these calls. The casts may cut a value that is
  // too large, but Plan then returns false because its end passes UINT32_MAX, so the cut value is
  // not written.
  l->directory[l->streamCount++] = {type,
                                    {static_cast<uint32_t>(size), static_cast<uint32_t>(rva)}};
}

const MinidumpThreadEntry* FindThread(const MinidumpProcess& p, uint32_t threadId) {
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    if (p.threads.items[i].threadId == threadId) return &p.threads.items[i];
  }
  return nullptr;
}

// The memory range that holds [start, start + size), or null.
const MinidumpMemoryRange* FindRange(const MinidumpProcess& p, uint64_t start, uint64_t size) {
  // The binary search needs the ranges sorted by start and free of overlaps, as MergeMemoryRanges
  // leaves them; otherwise the one candidate checked below may be the wrong one.
  const MinidumpMemoryRange* r = p.memory.items;
  const MinidumpMemoryRange* e = r + p.memory.count;
  const MinidumpMemoryRange* it = std::upper_bound(
      r, e, start, [](uint64_t a, const MinidumpMemoryRange& m) { return a < m.start; });
  if (it == r) return nullptr;
  --it;
  // The whole span must lie in one range. With a range of 0x1000 bytes at 0x1000, a span of 0x400
  // at 0x1800 is found, while one of 0x900 ends at 0x2100 and gives null.
  return start + size <= it->start + it->size ? it : nullptr;
}

// Computes every offset. False when the file would pass the 32-bit offsets of the format.
bool Plan(MinidumpProcess& p, Layout* l) {
  // The directory precedes the streams, so its size must be known before any is added. The five
  // are system info, misc info, threads, modules and memory. The conditions here must match those
  // around the AddStream calls below; the return statement compares the two counts.
  uint32_t streams = 5 + (p.hasException ? 1 : 0) + (p.maps != nullptr ? 1 : 0);
  streams += Wants(p, kDumpWithUnloadedModules) + Wants(p, kDumpWithThreadInfo) +
             Wants(p, kDumpWithHandleData) + Wants(p, kDumpWithFullMemoryInfo);
  uint64_t end = sizeof(MinidumpHeader);
  l->directoryRva = Take(&end, streams * sizeof(MinidumpDirectory));

  l->systemInfo = Take(&end, sizeof(MinidumpSystemInfo));
  l->csdVersion = Take(&end, StringRecordSize(p.csdVersion, p.csdVersionSize));
  p.system.csdVersionRva = static_cast<uint32_t>(l->csdVersion);
  AddStream(l, kSystemInfoStream, l->systemInfo, sizeof(MinidumpSystemInfo));
  l->miscInfo = Take(&end, sizeof(MinidumpMiscInfo));
  AddStream(l, kMiscInfoStream, l->miscInfo, sizeof(MinidumpMiscInfo));
  // The signature's 4 bytes come before the build id. A module without one takes no space and
  // keeps offset 0, and WriteModules skips it by the same test.
  if (p.hasException) {
    l->exception = Take(&end, sizeof(MinidumpExceptionStream));
    AddStream(l, kExceptionStream, l->exception, sizeof(MinidumpExceptionStream));
  }

  l->contexts = AlignUp(end);
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    // The offset is kept in the thread's entry, where both the thread list and the exception
    // stream pick it up.
    p.threads.items[i].contextRva = static_cast<uint32_t>(Take(&end, sizeof(MinidumpContextAmd64)));
  }
  uint64_t size = sizeof(uint32_t) + uint64_t{p.threads.count} * sizeof(MinidumpThread);
  l->threadList = Take(&end, size);
  AddStream(l, kThreadListStream, l->threadList, size);

  size = sizeof(uint32_t) + uint64_t{p.modules.count} * sizeof(MinidumpModule);
  l->moduleList = Take(&end, size);
  AddStream(l, kModuleListStream, l->moduleList, size);
  l->moduleData = AlignUp(end);
  for (uint32_t i = 0; i < p.modules.count; ++i) {
    MinidumpModuleEntry& m = p.modules.items[i];
    // Each name is followed by its own build id record, module by module. WriteModules has to
    // write them in that same alternation, or At fails.
    m.nameRva = static_cast<uint32_t>(Take(&end, StringRecordSize(m.path, m.pathSize)));
    m.cvRva = m.buildIdSize == 0 ? 0 : static_cast<uint32_t>(Take(&end, 4 + m.buildIdSize));
  }

  if (Wants(p, kDumpWithUnloadedModules)) {
    l->unloadedModules = Take(&end, sizeof(MinidumpUnloadedModuleList));
    AddStream(l, kUnloadedModuleListStream, l->unloadedModules, sizeof(MinidumpUnloadedModuleList));
  }
  if (Wants(p, kDumpWithThreadInfo)) {
    size = sizeof(MinidumpThreadInfoList) + uint64_t{p.threads.count} * sizeof(MinidumpThreadInfo);
    l->threadInfo = Take(&end, size);
    AddStream(l, kThreadInfoListStream, l->threadInfo, size);
  }
  if (Wants(p, kDumpWithHandleData)) {
    size = sizeof(MinidumpHandleDataStream) +
           uint64_t{p.handles.count} * sizeof(MinidumpHandleDescriptor);
    l->handleData = Take(&end, size);
    AddStream(l, kHandleDataStream, l->handleData, size);
    l->handleStrings = AlignUp(end);
    for (uint32_t i = 0; i < p.handles.count; ++i) {
      MinidumpHandleEntry& h = p.handles.items[i];
      // Each handle gets its own copy of the type name, even when many share the same one, and it
      // comes right before the object name.
      h.typeNameRva =
          static_cast<uint32_t>(Take(&end, StringRecordSize(h.typeName, h.typeNameSize)));
      h.objectNameRva =
          static_cast<uint32_t>(Take(&end, StringRecordSize(h.objectName, h.objectNameSize)));
    }
  }
  if (Wants(p, kDumpWithFullMemoryInfo)) {
    size = sizeof(MinidumpMemoryInfoList) + uint64_t{p.regions.count} * sizeof(MinidumpMemoryInfo);
    l->memoryInfo = Take(&end, size);
    AddStream(l, kMemoryInfoListStream, l->memoryInfo, size);
  }
  if (p.maps != nullptr) {
    l->maps = Take(&end, p.mapsSize);
    AddStream(l, kLinuxMapsStream, l->maps, p.mapsSize);
  }

  size = sizeof(uint32_t) + uint64_t{p.memory.count} * sizeof(MinidumpMemoryDescriptor);
  l->memoryList = Take(&end, size);
  AddStream(l, kMemoryListStream, l->memoryList, size);
  l->memoryData = AlignUp(end);
  for (uint32_t i = 0; i < p.memory.count; ++i) {
    // Needs the final, merged ranges: the offsets belong to the entries as they stand now. The
    // contents come last in the file, after all the descriptors that point to them.
    p.memory.items[i].rva = static_cast<uint32_t>(Take(&end, p.memory.items[i].size));
  }
  l->end = end;
  return streams == l->streamCount && end <= UINT32_MAX;
}

MinidumpLocation Location(uint64_t size, uint64_t rva) {
  return {static_cast<uint32_t>(size), static_cast<uint32_t>(rva)};
}

bool WriteThreads(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    const MinidumpThreadEntry& t = p.threads.items[i];
    // The contexts go out ahead of the list that refers to them, the order in which Plan placed
    // them.
    if (!c.At(t.contextRva) || !c.Put(&t.context, sizeof t.context)) return false;
  }
  if (!c.At(l.threadList) || !c.Put(&p.threads.count, sizeof(uint32_t))) return false;
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    const MinidumpThreadEntry& t = p.threads.items[i];
    MinidumpThread record{};
    record.threadId = t.threadId;
    record.stack.startOfMemoryRange = t.stackStart;
    const MinidumpMemoryRange* r = FindRange(p, t.stackStart, t.stackSize);
    // The stack's bytes are not written twice: the record points into the memory list's data. For
    // a range at 0x7000 stored at offset 0x400, a stack at 0x7100 is found at 0x500. A stack that
    // was left out of the ranges keeps its start address but has an empty location.
    if (t.stackSize != 0 && r != nullptr) {
      record.stack.memory = Location(t.stackSize, r->rva + (t.stackStart - r->start));
    }
    record.threadContext = Location(sizeof t.context, t.contextRva);
    if (!c.Put(&record, sizeof record)) return false;
  }
  return true;
}

bool WriteModules(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  if (!c.At(l.moduleList) || !c.Put(&p.modules.count, sizeof(uint32_t))) return false;
  for (uint32_t i = 0; i < p.modules.count; ++i) {
    const MinidumpModuleEntry& m = p.modules.items[i];
    MinidumpModule record{};
    record.baseOfImage = m.base;
    record.sizeOfImage = static_cast<uint32_t>(m.size);
    record.moduleNameRva = m.nameRva;
    if (m.buildIdSize != 0) record.cvRecord = Location(4 + m.buildIdSize, m.cvRva);
    if (!c.Put(&record, sizeof record)) return false;
  }
  for (uint32_t i = 0; i < p.modules.count; ++i) {
    const MinidumpModuleEntry& m = p.modules.items[i];
    if (!c.At(m.nameRva) || !c.PutString(m.path, m.pathSize)) return false;
    if (m.buildIdSize == 0) continue;
    uint32_t signature = kCvSignatureElfBuildId;
    // The build id follows the signature with no padding, matching the 4 + buildIdSize bytes
    // reserved for the record.
    if (!c.At(m.cvRva) || !c.Put(&signature, 4) || !c.Put(m.buildId, m.buildIdSize)) return false;
  }
  return true;
}

bool WriteThreadInfo(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  MinidumpThreadInfoList header{sizeof header, sizeof(MinidumpThreadInfo), p.threads.count};
  if (!c.At(l.threadInfo) || !c.Put(&header, sizeof header)) return false;
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    const MinidumpThreadEntry& t = p.threads.items[i];
    MinidumpThreadInfo info{};
    info.threadId = t.threadId;
    info.dumpFlags = t.dumpFlags;
    info.createTime = t.createTime;
    info.kernelTime = t.kernelTime;
    info.userTime = t.userTime;
    if (!c.Put(&info, sizeof info)) return false;
  }
  return true;
}

bool WriteHandles(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  MinidumpHandleDataStream header{sizeof header, sizeof(MinidumpHandleDescriptor), p.handles.count,
                                  0};
  if (!c.At(l.handleData) || !c.Put(&header, sizeof header)) return false;
  for (uint32_t i = 0; i < p.handles.count; ++i) {
    const MinidumpHandleEntry& h = p.handles.items[i];
    MinidumpHandleDescriptor record{};
    record.handle = h.handle;
    record.typeNameRva = h.typeNameRva;
    record.objectNameRva = h.objectNameRva;
    record.attributes = h.attributes;
    record.grantedAccess = h.grantedAccess;
    record.handleCount = 1;
    if (!c.Put(&record, sizeof record)) return false;
  }
  // The strings follow only after the last descriptor, since the descriptors form one unbroken
  // array behind the header.
  for (uint32_t i = 0; i < p.handles.count; ++i) {
    const MinidumpHandleEntry& h = p.handles.items[i];
    if (!c.At(h.typeNameRva) || !c.PutString(h.typeName, h.typeNameSize)) return false;
    if (!c.At(h.objectNameRva) || !c.PutString(h.objectName, h.objectNameSize)) return false;
  }
  return true;
}

bool WriteMemoryInfo(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  MinidumpMemoryInfoList header{sizeof header, sizeof(MinidumpMemoryInfo), p.regions.count};
  if (!c.At(l.memoryInfo) || !c.Put(&header, sizeof header)) return false;
  for (uint32_t i = 0; i < p.regions.count; ++i) {
    const MinidumpRegionEntry& r = p.regions.items[i];
    MinidumpMemoryInfo info{};
    info.baseAddress = r.base;
    info.allocationBase = r.allocationBase;
    // An entry carries a single protection, the current one, so it serves for both protection
    // fields.
    info.allocationProtect = r.protect;
    info.regionSize = r.size;
    info.state = kMemCommit;
    info.protect = r.protect;
    info.type = r.type;
    if (!c.Put(&info, sizeof info)) return false;
  }
  return true;
}

bool WriteMemory(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  if (!c.At(l.memoryList) || !c.Put(&p.memory.count, sizeof(uint32_t))) return false;
  for (uint32_t i = 0; i < p.memory.count; ++i) {
    const MinidumpMemoryRange& r = p.memory.items[i];
    MinidumpMemoryDescriptor d{r.start, Location(r.size, r.rva)};
    if (!c.Put(&d, sizeof d)) return false;
  }
  for (uint32_t i = 0; i < p.memory.count; ++i) {
    const MinidumpMemoryRange& r = p.memory.items[i];
    // Zero padding fills the space between ranges whose sizes are not multiples of 8; the
    // descriptor holds the exact size.
    if (!c.At(r.rva) || !c.PutMemory(r.start, r.size)) return false;
  }
  return true;
}

}  // namespace

bool WriteMinidumpStreams(MinidumpSink& sink, MinidumpProcess& p) {
  Layout l;
  // Fills in the offset fields of the description, which is why it is not const, and must run
  // before anything is written. A failure here leaves the sink untouched; any later one may leave
  // a partial file behind.
  if (!Plan(p, &l)) return false;
  Cursor c(sink);

  MinidumpHeader header{};
  header.signature = kMinidumpSignature;
  header.version = kMinidumpVersion;
  header.numberOfStreams = l.streamCount;
  header.streamDirectoryRva = static_cast<uint32_t>(l.directoryRva);
  header.timeDateStamp = p.timeDateStamp;
  header.flags = p.dumpType;
  if (!c.Put(&header, sizeof header)) return false;
  if (!c.At(l.directoryRva) || !c.Put(l.directory, l.streamCount * sizeof(MinidumpDirectory))) {
    return false;
  }

  // These fields are completed here and must be set before the structure is put out, as is the
  // size of the misc info below.
  p.system.processorArchitecture = kProcessorArchitectureAmd64;
  p.system.platformId = kPlatformIdLinux;
  if (!c.At(l.systemInfo) || !c.Put(&p.system, sizeof p.system)) return false;
  if (!c.At(l.csdVersion) || !c.PutString(p.csdVersion, p.csdVersionSize)) return false;
  p.misc.sizeOfInfo = sizeof p.misc;
  if (!c.At(l.miscInfo) || !c.Put(&p.misc, sizeof p.misc)) return false;
  if (p.hasException) {
    MinidumpExceptionStream record{};
    record.threadId = p.exceptionThreadId;
    record.exceptionRecord = p.exception;
    // Shares the context written with the thread list, further on in the file. If the thread is
    // not in the list, the location stays zero.
    if (const MinidumpThreadEntry* t = FindThread(p, p.exceptionThreadId)) {
      record.threadContext = Location(sizeof t->context, t->contextRva);
    }
    if (!c.At(l.exception) || !c.Put(&record, sizeof record)) return false;
  }

  // From here on the order of the calls and their conditions must mirror Plan: the cursor only
  // moves forward, so a part written out of turn fails at its offset.
  if (!WriteThreads(c, p, l) || !WriteModules(c, p, l)) return false;
  if (Wants(p, kDumpWithUnloadedModules)) {
    MinidumpUnloadedModuleList none{sizeof none, 24, 0};  // 24: MINIDUMP_UNLOADED_MODULE
    if (!c.At(l.unloadedModules) || !c.Put(&none, sizeof none)) return false;
  }
  if (Wants(p, kDumpWithThreadInfo) && !WriteThreadInfo(c, p, l)) return false;
  if (Wants(p, kDumpWithHandleData) && !WriteHandles(c, p, l)) return false;
  if (Wants(p, kDumpWithFullMemoryInfo) && !WriteMemoryInfo(c, p, l)) return false;
  if (p.maps != nullptr && (!c.At(l.maps) || !c.Put(p.maps, p.mapsSize))) return false;
  if (!WriteMemory(c, p, l)) return false;
  // At checks where each part starts; this catches a wrong size in the last one, which has no
  // successor to reveal it.
  return c.pos() == l.end;
}

uint32_t MergeMemoryRanges(MinidumpMemoryRange* ranges, uint32_t count) {
  // Sorts the caller's array in place. After sorting, a range can only touch or overlap the last
  // one kept, so a single pass is enough.
  std::sort(ranges, ranges + count, [](const MinidumpMemoryRange& a, const MinidumpMemoryRange& b) {
    return a.start < b.start;
  });
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Refers into the array that is being rewritten. That works because out never exceeds i: an
    // entry is read before its slot can be overwritten.
    const MinidumpMemoryRange& r = ranges[i];
    if (r.size == 0) continue;
    // Ranges that merely touch are joined too: 0x1000 bytes at 0x1000 and 0x800 bytes at 0x2000
    // become 0x1800 bytes at 0x1000. A stack split over adjacent ranges can thus still be found
    // whole by FindRange.
    if (out > 0 && r.start <= ranges[out - 1].start + ranges[out - 1].size) {
      MinidumpMemoryRange& last = ranges[out - 1];
      // The maximum matters when the new range lies inside the last one: 0x100 bytes at 0x2000
      // must not shorten a range that runs from 0x1000 to 0x4000.
      last.size = std::max(last.start + last.size, r.start + r.size) - last.start;
    } else {
      ranges[out++] = r;
    }
  }
  // Only the first `out` entries are valid now; those behind them are leftovers of the input.
  return out;
}

}  // namespace qvex::crash
