// The minidump stream writer. Crash context throughout: no allocation, no locks, no stdio.
//
// The file is laid out first (every offset computed from the description), then written front
// to back in one pass, so the directory and every descriptor can point forward. The write pass
// checks that it reaches each planned offset exactly; a mismatch is a bug and fails the call.
#include "qvex/crash/minidump/minidump_writer.h"

#include <algorithm>
#include <cstring>

namespace qvex::crash {

namespace {

// Turns a process description into minidump bytes in two passes that must visit the same items in
// the same order. Plan assigns the offsets, some in Layout and the rest in the description's own
// rva fields; WriteMinidumpStreams then drives a single Cursor over the sink, from the header to
// the memory contents. The Cursor holds the file position, so the sizes Plan computes have to
// match what is written. MergeMemoryRanges stands apart: it yields the sorted, disjoint ranges
// that FindRange's binary search needs to tie a thread's stack to dumped memory.
constexpr uint64_t kAlign = 8;
// Plan enters at most 11 streams: 5 unconditional ones, the exception, the maps text and 4 chosen
// by dump type bits.
constexpr uint32_t kMaxStreams = 12;

// Adding 7 and clearing the low three bits rounds up: 13 becomes 20, then 16, while 16 stays 16.
// The mask works only while kAlign is a power of two.
constexpr uint64_t AlignUp(uint64_t at) {
  return (at + kAlign - 1) & ~(kAlign - 1);
}

// Decodes one UTF-8 sequence at `s` (of `size` bytes left); stores the code point and returns
// the bytes it took. Malformed, overlong and surrogate sequences read as one U+FFFD per byte,
// so any byte string yields valid UTF-16 (readers refuse unpaired surrogates).
uint32_t DecodeUtf8(const unsigned char* s, uint32_t size, uint32_t* cp) {
  unsigned char b = s[0];
  // How many continuation bytes the lead byte announces; 4 marks a byte that cannot lead a
  // sequence, such as a stray 0x80.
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
  // `size` includes the lead byte, so need >= size means the text ends inside the sequence.
  // Consuming one byte lets the caller resume at the next.
  if (need == 4 || need >= size) return 1;
  // The mask keeps the lead byte's payload bits. For E2 82 AC, need is 2 and E2 & 0x0F gives 2;
  // the loop then makes 0x82 and finally 0x20AC.
  uint32_t v = b & (0x3F >> need);
  for (uint32_t i = 1; i <= need; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 1;
    v = (v << 6) | (s[i] & 0x3F);
  }
  static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
  // kMin holds the smallest value that needs each length. C0 80 decodes to 0, below 0x80, so it is
  // refused and ends up as two U+FFFD, one for each byte.
  if (v < kMin[need] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 1;
  *cp = v;
  return need + 1;
}

// Bytes of the UTF-16 form of a UTF-8 text.
uint32_t Utf16Bytes(const char* text, uint32_t size) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  uint32_t bytes = 0;
  for (uint32_t i = 0; i < size;) {
    uint32_t cp;
    i += DecodeUtf8(s + i, size - i, &cp);
    // PutString must split into surrogate pairs by this same test, because this count is both the
    // planned size and the length prefix in the file.
    bytes += cp >= 0x10000 ? 4 : 2;
  }
  return bytes;
}

// A MINIDUMP_STRING: its byte length, the UTF-16 text and a terminating zero unit.
uint64_t StringRecordSize(const char* text, uint32_t size) {
  // The length prefix leaves out the terminator but the record includes it: "abc" takes 4 + 6 + 2
  // = 12 bytes.
  return sizeof(uint32_t) + Utf16Bytes(text, size) + 2;
}

// Writes to the sink while counting, and pads up to each planned offset.
class Cursor {
 public:
  explicit Cursor(MinidumpSink& sink) : sink_(sink) {}

  // Moves to `rva` by writing zeros; false when already past it (a layout bug) or on failure.
  bool At(uint64_t rva) {
    static constexpr uint8_t kZeros[kAlign] = {};
    // Alignment leaves at most 7 bytes between planned items, so a gap of 8 or more means
    // something planned was not written. With no gap, Put gets size 0 and leaves the sink alone.
    if (pos_ > rva || rva - pos_ >= kAlign) return false;
    return Put(kZeros, rva - pos_);
  }

  bool Put(const void* data, size_t size) {
    if (size == 0) return true;
    if (!sink_.Write(data, size)) return false;
    pos_ += size;
    return true;
  }

  // Passes the sink an address in place of a buffer. A sink that returns true must have emitted
  // exactly `size` bytes, since the position advances by that much.
  bool PutMemory(uint64_t address, uint64_t size) {
    if (!sink_.WriteMemory(address, size)) return false;
    pos_ += size;
    return true;
  }

  // Walks the text twice: once for the length, which precedes the units in the file, and once to
  // convert.
  bool PutString(const char* text, uint32_t size) {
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
      if (cp >= 0x10000) {
        // Subtracting 0x10000 leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, giving
        // 0xD83D and 0xDE00.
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
  // Also the index of the next free directory slot.
  uint32_t streamCount = 0;
  MinidumpDirectory directory[kMaxStreams] = {};
  uint64_t directoryRva = 0;
  // An offset stays 0 when its stream is not planned. The write pass repeats Plan's conditions and
  // does not test for 0.
  uint64_t systemInfo = 0, csdVersion = 0, miscInfo = 0, exception = 0, threadList = 0;
  uint64_t moduleList = 0, unloadedModules = 0, threadInfo = 0, handleData = 0, memoryInfo = 0;
  uint64_t maps = 0, memoryList = 0, end = 0;
};

bool Wants(const MinidumpProcess& p, uint32_t bit) {
  return (p.dumpType & bit) != 0;
}

// Reserves `size` bytes at the aligned end of the file so far and returns their offset.
uint64_t Take(uint64_t* end, uint64_t size) {
  // Padding goes in front of an item, so `end` may stay unaligned and the file gets no padding
  // after its last item.
  uint64_t at = AlignUp(*end);
  *end = at + size;
  return at;
}

// Take, for a stream: also enters it in the directory.
uint64_t TakeStream(Layout* l, uint64_t* end, uint32_t type, uint64_t size) {
  uint64_t at = Take(end, size);
  // With the directory full, the bytes are still reserved but the count stops, which makes Plan's
  // final comparison fail.
  if (l->streamCount < kMaxStreams) {
    l->directory[l->streamCount++] = {type,
                                      {static_cast<uint32_t>(size), static_cast<uint32_t>(at)}};
  }
  return at;
}

// Bytes of a list stream: its header and `count` records.
template <typename Header, typename Record>
uint64_t TableSize(uint32_t count) {
  // The count is widened before multiplying, so a large table cannot wrap around in 32 bits and
  // slip under Plan's size limit.
  return sizeof(Header) + uint64_t{count} * sizeof(Record);
}

// This may truncate during planning. Plan keeps the running end in 64 bits and rejects the whole
// layout if it is too large, so a truncated offset does not reach the file.
uint32_t Rva(uint64_t at) {
  return static_cast<uint32_t>(at);
}

const MinidumpThreadEntry* FindThread(const MinidumpProcess& p, uint32_t threadId) {
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    if (p.threads.items[i].threadId == threadId) return &p.threads.items[i];
  }
  return nullptr;
}

// The memory range that holds [start, start + size), or null.
const MinidumpMemoryRange* FindRange(const MinidumpProcess& p, uint64_t start, uint64_t size) {
  const MinidumpMemoryRange* r = p.memory.items;
  const MinidumpMemoryRange* e = r + p.memory.count;
  // Finds the first range that starts after `start`; the one before it is the only candidate. This
  // holds only for ranges that are sorted and disjoint.
  const MinidumpMemoryRange* it = std::upper_bound(
      r, e, start, [](uint64_t a, const MinidumpMemoryRange& m) { return a < m.start; });
  if (it == r) return nullptr;
  --it;
  // A block that runs past the range's end counts as not found, so a partly dumped stack gets no
  // location.
  return start + size <= it->start + it->size ? it : nullptr;
}

// Computes every offset. False when the file would pass the 32-bit offsets of the format.
bool Plan(MinidumpProcess& p, Layout* l) {
  // The directory sits right behind the header, so its length must be known before any stream is
  // taken. Each term here has to match one TakeStream call below.
  uint32_t streams = 5 + (p.hasException ? 1 : 0) + (p.maps != nullptr ? 1 : 0);
  streams += Wants(p, kDumpWithUnloadedModules) + Wants(p, kDumpWithThreadInfo) +
             Wants(p, kDumpWithHandleData) + Wants(p, kDumpWithFullMemoryInfo);
  uint64_t end = sizeof(MinidumpHeader);
  l->directoryRva = Take(&end, streams * sizeof(MinidumpDirectory));

  l->systemInfo = TakeStream(l, &end, kSystemInfoStream, sizeof(MinidumpSystemInfo));
  l->csdVersion = Take(&end, StringRecordSize(p.csdVersion, p.csdVersionSize));
  // The record is written before the string it points to, so the offset goes into the description
  // now.
  p.system.csdVersionRva = Rva(l->csdVersion);
  l->miscInfo = TakeStream(l, &end, kMiscInfoStream, sizeof(MinidumpMiscInfo));
  if (p.hasException) {
    l->exception = TakeStream(l, &end, kExceptionStream, sizeof(MinidumpExceptionStream));
  }

  // WriteThreads emits the contexts ahead of the list that refers to them, in this order.
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    p.threads.items[i].contextRva = Rva(Take(&end, sizeof(MinidumpContextAmd64)));
  }
  l->threadList =
      TakeStream(l, &end, kThreadListStream, TableSize<uint32_t, MinidumpThread>(p.threads.count));

  l->moduleList =
      TakeStream(l, &end, kModuleListStream, TableSize<uint32_t, MinidumpModule>(p.modules.count));
  // Name and build id alternate module by module, just as in WriteModules' loop. Change the order
  // in both places or At fails.
  for (uint32_t i = 0; i < p.modules.count; ++i) {
    MinidumpModuleEntry& m = p.modules.items[i];
    m.nameRva = Rva(Take(&end, StringRecordSize(m.path, m.pathSize)));
    // The extra 4 bytes are the signature written in front of the id.
    m.cvRva = m.buildIdSize == 0 ? 0 : Rva(Take(&end, 4 + m.buildIdSize));
  }

  if (Wants(p, kDumpWithUnloadedModules)) {
    l->unloadedModules =
        TakeStream(l, &end, kUnloadedModuleListStream, sizeof(MinidumpUnloadedModuleList));
  }
  if (Wants(p, kDumpWithThreadInfo)) {
    l->threadInfo =
        TakeStream(l, &end, kThreadInfoListStream,
                   TableSize<MinidumpThreadInfoList, MinidumpThreadInfo>(p.threads.count));
  }
  if (Wants(p, kDumpWithHandleData)) {
    l->handleData =
        TakeStream(l, &end, kHandleDataStream,
                   TableSize<MinidumpHandleDataStream, MinidumpHandleDescriptor>(p.handles.count));
    for (uint32_t i = 0; i < p.handles.count; ++i) {
      MinidumpHandleEntry& h = p.handles.items[i];
      h.typeNameRva = Rva(Take(&end, StringRecordSize(h.typeName, h.typeNameSize)));
      h.objectNameRva = Rva(Take(&end, StringRecordSize(h.objectName, h.objectNameSize)));
    }
  }
  if (Wants(p, kDumpWithFullMemoryInfo)) {
    l->memoryInfo =
        TakeStream(l, &end, kMemoryInfoListStream,
                   TableSize<MinidumpMemoryInfoList, MinidumpMemoryInfo>(p.regions.count));
  }
  if (p.maps != nullptr) l->maps = TakeStream(l, &end, kLinuxMapsStream, p.mapsSize);

  l->memoryList = TakeStream(l, &end, kMemoryListStream,
                             TableSize<uint32_t, MinidumpMemoryDescriptor>(p.memory.count));
  // These offsets are needed well before the memory itself is written: WriteThreads points stacks
  // into these ranges.
  for (uint32_t i = 0; i < p.memory.count; ++i) {
    p.memory.items[i].rva = Rva(Take(&end, p.memory.items[i].size));
  }
  l->end = end;
  // The first test catches a stream counted but not taken, or the reverse; the second makes the
  // earlier 32-bit casts exact.
  return streams == l->streamCount && end <= UINT32_MAX;
}

MinidumpLocation Location(uint64_t size, uint64_t rva) {
  return {static_cast<uint32_t>(size), static_cast<uint32_t>(rva)};
}

// Writes a list stream at `rva`: its header, then the record `make` builds for each item.
template <typename Header, typename Item, typename Make>
bool PutTable(Cursor& c, uint64_t rva, const Header& header, const MinidumpList<Item>& list,
              Make make) {
  if (!c.At(rva) || !c.Put(&header, sizeof header)) return false;
  for (uint32_t i = 0; i < list.count; ++i) {
    // Records are built one at a time on the stack, so the table's length costs no memory.
    auto record = make(list.items[i]);
    if (!c.Put(&record, sizeof record)) return false;
  }
  return true;
}

bool WriteThreads(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  for (uint32_t i = 0; i < p.threads.count; ++i) {
    const MinidumpThreadEntry& t = p.threads.items[i];
    if (!c.At(t.contextRva) || !c.Put(&t.context, sizeof t.context)) return false;
  }
  return PutTable(c, l.threadList, p.threads.count, p.threads, [&p](const MinidumpThreadEntry& t) {
    MinidumpThread record{};
    record.threadId = t.threadId;
    record.stack.startOfMemoryRange = t.stackStart;
    const MinidumpMemoryRange* r = FindRange(p, t.stackStart, t.stackSize);
    if (t.stackSize != 0 && r != nullptr) {
      // The stack is not stored again but points into a dumped range: with a range at 0x7000
      // stored at rva 0x500, a stack starting at 0x7080 is at 0x580.
      record.stack.memory = Location(t.stackSize, r->rva + (t.stackStart - r->start));
    }
    record.threadContext = Location(sizeof t.context, t.contextRva);
    return record;
  });
}

bool WriteModules(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  bool ok = PutTable(c, l.moduleList, p.modules.count, p.modules, [](const MinidumpModuleEntry& m) {
    MinidumpModule record{};
    record.baseOfImage = m.base;
    record.sizeOfImage = static_cast<uint32_t>(m.size);
    record.moduleNameRva = m.nameRva;
    // Without a build id the location stays zero, in line with the cvRva of 0 that Plan sets.
    if (m.buildIdSize != 0) record.cvRecord = Location(4 + m.buildIdSize, m.cvRva);
    return record;
  });
  for (uint32_t i = 0; ok && i < p.modules.count; ++i) {
    const MinidumpModuleEntry& m = p.modules.items[i];
    if (!c.At(m.nameRva) || !c.PutString(m.path, m.pathSize)) return false;
    if (m.buildIdSize == 0) continue;
    uint32_t signature = kCvSignatureElfBuildId;
    if (!c.At(m.cvRva) || !c.Put(&signature, 4) || !c.Put(m.buildId, m.buildIdSize)) return false;
  }
  return ok;
}

bool WriteThreadInfo(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  // The header states its own size and the record size ahead of the count, unlike the thread,
  // module and memory lists, which start with a bare count.
  MinidumpThreadInfoList header{sizeof header, sizeof(MinidumpThreadInfo), p.threads.count};
  return PutTable(c, l.threadInfo, header, p.threads, [](const MinidumpThreadEntry& t) {
    MinidumpThreadInfo info{};
    info.threadId = t.threadId;
    info.dumpFlags = t.dumpFlags;
    info.createTime = t.createTime;
    info.kernelTime = t.kernelTime;
    info.userTime = t.userTime;
    return info;
  });
}

bool WriteHandles(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  MinidumpHandleDataStream header{sizeof header, sizeof(MinidumpHandleDescriptor), p.handles.count,
                                  0};
  bool ok = PutTable(c, l.handleData, header, p.handles, [](const MinidumpHandleEntry& h) {
    MinidumpHandleDescriptor record{};
    record.handle = h.handle;
    record.typeNameRva = h.typeNameRva;
    record.objectNameRva = h.objectNameRva;
    record.attributes = h.attributes;
    record.grantedAccess = h.grantedAccess;
    record.handleCount = 1;
    return record;
  });
  // The strings follow the whole table, type name before object name for each handle, as Plan
  // reserved them.
  for (uint32_t i = 0; ok && i < p.handles.count; ++i) {
    const MinidumpHandleEntry& h = p.handles.items[i];
    if (!c.At(h.typeNameRva) || !c.PutString(h.typeName, h.typeNameSize)) return false;
    if (!c.At(h.objectNameRva) || !c.PutString(h.objectName, h.objectNameSize)) return false;
  }
  return ok;
}

bool WriteMemoryInfo(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  MinidumpMemoryInfoList header{sizeof header, sizeof(MinidumpMemoryInfo), p.regions.count};
  return PutTable(c, l.memoryInfo, header, p.regions, [](const MinidumpRegionEntry& r) {
    MinidumpMemoryInfo info{};
    info.baseAddress = r.base;
    info.allocationBase = r.allocationBase;
    // A region entry holds one protection, so it serves as both the allocation's and the current
    // one.
    info.allocationProtect = r.protect;
    info.regionSize = r.size;
    info.state = kMemCommit;
    info.protect = r.protect;
    info.type = r.type;
    return info;
  });
}

bool WriteMemory(Cursor& c, const MinidumpProcess& p, const Layout& l) {
  bool ok = PutTable(c, l.memoryList, p.memory.count, p.memory, [](const MinidumpMemoryRange& r) {
    return MinidumpMemoryDescriptor{r.start, Location(r.size, r.rva)};
  });
  for (uint32_t i = 0; ok && i < p.memory.count; ++i) {
    const MinidumpMemoryRange& r = p.memory.items[i];
    if (!c.At(r.rva) || !c.PutMemory(r.start, r.size)) return false;
  }
  return ok;
}

}  // namespace

bool WriteMinidumpStreams(MinidumpSink& sink, MinidumpProcess& p) {
  Layout l;
  // Must come first: it fills the rva fields that the records below copy. When it fails, nothing
  // has reached the sink.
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

  // Set just before the record goes out, replacing whatever the description held; csdVersionRva is
  // already in place from Plan.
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
    // Shares the context stored for the thread list. If the thread is not listed, the location
    // stays zero.
    if (const MinidumpThreadEntry* t = FindThread(p, p.exceptionThreadId)) {
      record.threadContext = Location(sizeof t->context, t->contextRva);
    }
    if (!c.At(l.exception) || !c.Put(&record, sizeof record)) return false;
  }

  if (!WriteThreads(c, p, l) || !WriteModules(c, p, l)) return false;
  if (Wants(p, kDumpWithUnloadedModules)) {
    // The stream is present because the dump type asks for it, but it lists no entries, so the
    // header is all that Plan reserved.
    MinidumpUnloadedModuleList none{sizeof none, 24, 0};  // 24: MINIDUMP_UNLOADED_MODULE
    if (!c.At(l.unloadedModules) || !c.Put(&none, sizeof none)) return false;
  }
  if (Wants(p, kDumpWithThreadInfo) && !WriteThreadInfo(c, p, l)) return false;
  if (Wants(p, kDumpWithHandleData) && !WriteHandles(c, p, l)) return false;
  if (Wants(p, kDumpWithFullMemoryInfo) && !WriteMemoryInfo(c, p, l)) return false;
  if (p.maps != nullptr && (!c.At(l.maps) || !c.Put(p.maps, p.mapsSize))) return false;
  if (!WriteMemory(c, p, l)) return false;
  // At checks only where an item begins, so this is what confirms the length of the last one.
  return c.pos() == l.end;
}

// Sorts and compacts in place, so only the first entries, as many as the returned count, are
// meaningful afterwards. Offsets are assigned later by Plan, so merging has to happen before it.
uint32_t MergeMemoryRanges(MinidumpMemoryRange* ranges, uint32_t count) {
  std::sort(ranges, ranges + count, [](const MinidumpMemoryRange& a, const MinidumpMemoryRange& b) {
    return a.start < b.start;
  });
  uint32_t out = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const MinidumpMemoryRange& r = ranges[i];
    if (r.size == 0) continue;
    // Ranges that merely touch are joined too. Start 0x1000 size 0x1000 and start 0x1800 size
    // 0x1000 become start 0x1000 size 0x1800; a range starting at 0x2800 would extend that
    // further.
    if (out > 0 && r.start <= ranges[out - 1].start + ranges[out - 1].size) {
      MinidumpMemoryRange& last = ranges[out - 1];
      // The larger end wins, so a range lying wholly inside the previous one does not shorten it.
      last.size = std::max(last.start + last.size, r.start + r.size) - last.start;
    } else {
      ranges[out++] = r;
    }
  }
  return out;
}

}  // namespace qvex::crash
