// The Linux minidump collector: the process's state from /proc, the signal's context and the
// process's own memory, described for the stream writer.
//
// Crash context throughout: only raw system calls (open, read, pread, readlink, fstat, fcntl,
// getdents64, process_vm_readv, uname, sched_getaffinity), memory from the reserve's arena and
// small buffers on the handler's stack. The other threads' registers come from the crash's own
// findings (thread_registers_linux.h), where it has them; for any other thread from
// /proc/self/task/<tid>/syscall, which the kernel fills for a thread blocked in the kernel
// without stopping it; a running thread has none to give.
#include "qvex/crash/minidump_collect_linux.h"

#include <cpuid.h>
#include <elf.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "qvex/crash/minidump_proc.h"
#include "qvex/crash/safe_format.h"
#include "qvex/retry_eintr_posix.h"

namespace qvex::crash {

namespace {

constexpr uint64_t kStackRedZone = 128;       // below the stack pointer, in use by leaf code
constexpr uint64_t kMaxStackBytes = 1 << 20;  // the innermost frames are what a reader wants
constexpr uint64_t kRegisterSpan = 256;       // bytes kept on each side of a register's value
constexpr uint64_t kMaxScannedMapping = uint64_t{4} << 30;  // larger ones are reservations
constexpr uint64_t kMemoryBudget = uint64_t{3} << 30;       // room left below the 32-bit offsets
constexpr uint64_t kPagemapGapPages = 16;  // absent runs shorter than this stay in one range
constexpr uint64_t kFiletimeUnixEpoch = 11644473600;  // seconds from 1601 to 1970
constexpr char kVdsoName[] = "linux-vdso.so.1";

int OpenReadOnly(const char* path, int flags = 0) {
  return RetryOnEintr([&] { return open(path, O_RDONLY | O_CLOEXEC | flags); });
}

size_t ReadFd(int fd, char* buf, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = RetryOnEintr([&] { return read(fd, buf + got, size - got); });
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

// Up to `size` bytes of a file; 0 when it cannot be read.
size_t ReadFile(const char* path, char* buf, size_t size) {
  int fd = OpenReadOnly(path);
  if (fd < 0) return 0;
  size_t n = ReadFd(fd, buf, size);
  close(fd);
  return n;
}

}  // namespace

size_t ReadOwnMaps(char* buffer, size_t capacity) {
  if (capacity < 2) return 0;
  const size_t room = capacity - 1;  // the terminator
  size_t size = ReadFile("/proc/self/maps", buffer, room);
  // A text that filled the buffer may end inside a line.
  if (size == room) {
    while (size > 0 && buffer[size - 1] != '\n') --size;
  }
  buffer[size] = 0;
  return size;
}

namespace {

// "/proc/self/task/<tid>/<leaf>" into `path` (64 bytes).
void TaskPath(char* path, uint32_t tid, const char* leaf) {
  SafeFormat(path, 64, "/proc/self/task/%u/%s", tid, leaf);
}

// The decimal entries of a /proc directory (threads, descriptors) into the arena; the
// directory's own descriptor is left out. Null when the directory cannot be read.
uint32_t* ListNumbers(const char* path, MinidumpArena& arena, uint32_t* count) {
  int dir = OpenReadOnly(path, O_DIRECTORY);
  if (dir < 0) return nullptr;
  uint32_t* numbers = arena.Allocate<uint32_t>(0);
  size_t room = 0;
  arena.Rest(&room);
  uint32_t capacity = numbers == nullptr ? 0 : static_cast<uint32_t>(room / sizeof(uint32_t));
  uint32_t n = 0;
  alignas(8) char buf[4096];
  for (;;) {
    const long got = RetryOnEintr([&] { return syscall(SYS_getdents64, dir, buf, sizeof buf); });
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      uint16_t reclen;
      std::memcpy(&reclen, buf + at + 16, sizeof reclen);  // linux_dirent64: d_ino, d_off, d_reclen
      const char* name = buf + at + 19;
      at += reclen;
      uint64_t v = 0;
      const char* s = name;
      for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + static_cast<uint64_t>(*s - '0');
      if (s == name || *s != '\0' || v == static_cast<uint64_t>(dir) || n == capacity) continue;
      numbers[n++] = static_cast<uint32_t>(v);
    }
  }
  close(dir);
  arena.Keep(n * sizeof(uint32_t));
  *count = n;
  return numbers;
}

class Collector {
 public:
  Collector(MinidumpReserve& reserve, uint32_t dumpType, const MinidumpCrash& crash,
            MinidumpProcess& process)
      : reserve_(reserve), arena_(reserve.arena), crash_(crash), p_(process) {
    p_.dumpType = dumpType;
  }

  bool Collect() {
    arena_.Reset();
    if (!ReadMaps() || !CollectThreads() || !CollectModules()) return false;
    if (Wants(kDumpWithHandleData) && !CollectHandles()) return false;
    if (Wants(kDumpWithFullMemoryInfo) && !CollectRegions()) return false;
    if (!CollectSystem()) return false;
    CollectException();
    return CollectMemory();  // last: it takes the rest of the arena
  }

 private:
  bool Wants(uint32_t bit) const { return (p_.dumpType & bit) != 0; }

  bool ReadMaps() {
    size_t room = 0;
    char* text = arena_.Rest(&room);
    room /= 2;  // the rest is for what the maps lead to
    size_t n = ReadOwnMaps(text, room);
    if (n == 0) return false;
    arena_.Keep(n);
    p_.maps = text;
    p_.mapsSize = static_cast<uint32_t>(n);
    maps_ = arena_.Allocate<MapsEntry>(CountLines(text, n) + 1);
    if (maps_ == nullptr) return false;
    size_t pos = 0;
    while (NextMapsEntry(text, n, &pos, &maps_[mapCount_])) ++mapCount_;
    return true;
  }

  // The mapping holding `address`, or null.
  const MapsEntry* FindMap(uint64_t address) const {
    const MapsEntry* it =
        std::upper_bound(maps_, maps_ + mapCount_, address,
                         [](uint64_t a, const MapsEntry& m) { return a < m.start; });
    if (it == maps_) return nullptr;
    --it;
    return address < it->end ? it : nullptr;
  }

  bool CollectThreads() {
    uint32_t count = 0;
    uint32_t* tids = ListNumbers("/proc/self/task", arena_, &count);
    if (tids == nullptr) count = 0;
    MinidumpThreadEntry* threads = arena_.Allocate<MinidumpThreadEntry>(count + 1);
    if (threads == nullptr) return false;
    // The faulting thread first: readers show it first, and it is the one the handler runs on.
    uint32_t n = 1;
    threads[0].threadId = crash_.threadId;
    threads[0].dumpFlags = kThreadInfoWritingThread;
    threads[0].context = crash_.context;
    for (uint32_t i = 0; i < count; ++i) {
      if (tids[i] == crash_.threadId) continue;
      MinidumpThreadEntry& t = threads[n++];
      t.threadId = tids[i];
      if (const MinidumpContextAmd64* found = FindThreadRegisters(crash_.others, t.threadId)) {
        t.context = *found;
        continue;
      }
      t.context.contextFlags = kContextAmd64;
      char path[64], text[256];
      TaskPath(path, t.threadId, "syscall");
      size_t len = ReadFile(path, text, sizeof text);
      if (ParseSyscallRegisters(text, len, &t.context.rsp, &t.context.rip)) {
        t.context.contextFlags = kContextControl;
      } else {
        t.dumpFlags = kThreadInfoInvalidContext;
      }
    }
    for (uint32_t i = 0; i < n; ++i) {
      MinidumpThreadEntry& t = threads[i];
      if ((t.context.contextFlags & kContextControl) == kContextControl) SetStack(&t);
      if (Wants(kDumpWithThreadInfo)) ReadThreadTimes(&t);
    }
    p_.threads = {threads, n};
    return true;
  }

  // The stack from just below the stack pointer up to its mapping's end, at most 1 MiB.
  void SetStack(MinidumpThreadEntry* t) {
    uint64_t sp = t->context.rsp;
    const MapsEntry* m = FindMap(sp);
    if (m == nullptr || !m->read) return;
    uint64_t low = sp - m->start > kStackRedZone ? sp - kStackRedZone : m->start;
    uint64_t high = m->end - sp > kMaxStackBytes ? sp + kMaxStackBytes : m->end;
    t->stackStart = low;
    t->stackSize = high - low;
  }

  uint64_t TicksTo100ns(uint64_t ticks) const { return ticks * (10000000 / reserve_.clockTicks); }

  uint64_t BootTime() {
    if (bootTime_ == 0) {
      size_t room = 0;
      char* text = arena_.Rest(&room);  // a scratch read: not kept
      bootTime_ = ParseBootTime(text, ReadFile("/proc/stat", text, room));
    }
    return bootTime_;
  }

  void ReadThreadTimes(MinidumpThreadEntry* t) {
    char path[64], text[1024];
    TaskPath(path, t->threadId, "stat");
    uint64_t user, kernel, start;
    if (!ParseStatTimes(text, ReadFile(path, text, sizeof text), &user, &kernel, &start)) return;
    t->userTime = TicksTo100ns(user);
    t->kernelTime = TicksTo100ns(kernel);
    if (BootTime() != 0)
      t->createTime = (BootTime() + kFiletimeUnixEpoch) * 10000000 + TicksTo100ns(start);
  }

  bool SameFile(const MapsEntry& a, const MapsEntry& b) const {
    return a.inode == b.inode && a.device == b.device && a.pathSize == b.pathSize &&
           std::memcmp(a.path, b.path, a.pathSize) == 0;
  }

  static bool IsVdso(const MapsEntry& m) {
    return m.pathSize == 6 && std::memcmp(m.path, "[vdso]", 6) == 0;
  }

  bool CollectModules() {
    uint32_t candidates = 0;
    for (uint32_t i = 0; i < mapCount_; ++i) candidates += IsModuleStart(maps_[i]);
    MinidumpModuleEntry* modules = arena_.Allocate<MinidumpModuleEntry>(candidates);
    if (modules == nullptr && candidates != 0) return false;
    uint32_t n = 0;
    for (uint32_t i = 0; i < mapCount_; ++i) {
      const MapsEntry& m = maps_[i];
      Elf64_Ehdr eh;
      if (!IsModuleStart(m) || ReadOwnMemory(reserve_, m.start, &eh, sizeof eh) != sizeof eh)
        continue;
      if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64)
        continue;
      // The image runs over the file's later mappings; the inaccessible gaps the loader
      // leaves between segments belong to it, anything else ends it.
      uint64_t end = m.end;
      for (uint32_t j = i + 1; j < mapCount_; ++j) {
        const MapsEntry& next = maps_[j];
        if (SameFile(next, m)) {
          end = next.end;
        } else if (next.inode != 0 || next.read || next.write || next.execute) {
          break;
        }
      }
      MinidumpModuleEntry& mod = modules[n++];
      mod.base = m.start;
      mod.size = end - m.start;
      mod.path = IsVdso(m) ? kVdsoName : m.path;
      mod.pathSize = IsVdso(m) ? sizeof kVdsoName - 1 : m.pathSize;
      ReadBuildId(eh, &mod);
    }
    p_.modules = {modules, n};
    return true;
  }

  static bool IsModuleStart(const MapsEntry& m) {
    return m.offset == 0 && m.read &&
           ((m.inode != 0 && m.pathSize > 0 && m.path[0] == '/') || IsVdso(m));
  }

  // The GNU build id from the image's note segments, read from memory: what is loaded is
  // what the dump describes, even when the file has since been replaced.
  void ReadBuildId(const Elf64_Ehdr& eh, MinidumpModuleEntry* mod) {
    if (eh.e_phentsize != sizeof(Elf64_Phdr)) return;
    Elf64_Phdr ph[32];
    uint32_t count = std::min<uint32_t>(eh.e_phnum, 32);
    size_t bytes = count * sizeof(Elf64_Phdr);
    if (ReadOwnMemory(reserve_, mod->base + eh.e_phoff, ph, bytes) != bytes) return;
    uint64_t bias = mod->base;
    for (uint32_t i = 0; i < count; ++i) {
      if (ph[i].p_type == PT_LOAD) {
        bias = mod->base - (ph[i].p_vaddr - ph[i].p_offset);
        break;
      }
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (ph[i].p_type != PT_NOTE) continue;
      alignas(8) uint8_t notes[2048];
      size_t got = ReadOwnMemory(reserve_, bias + ph[i].p_vaddr, notes,
                                 std::min<uint64_t>(ph[i].p_filesz, sizeof notes));
      uint64_t align = ph[i].p_align == 8 ? 8 : 4;
      for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= got;) {
        Elf64_Nhdr nh;
        std::memcpy(&nh, notes + at, sizeof nh);
        size_t name = at + sizeof nh;
        size_t desc = name + ((nh.n_namesz + align - 1) & ~(align - 1));
        if (desc + nh.n_descsz > got) break;
        if (nh.n_type == NT_GNU_BUILD_ID && nh.n_namesz == 4 &&
            std::memcmp(notes + name, "GNU", 4) == 0 && nh.n_descsz > 0 &&
            nh.n_descsz <= kMaxBuildIdSize) {
          std::memcpy(mod->buildId, notes + desc, nh.n_descsz);
          mod->buildIdSize = nh.n_descsz;
          return;
        }
        at = desc + ((nh.n_descsz + align - 1) & ~(align - 1));
      }
    }
  }

  bool CollectHandles() {
    uint32_t count = 0;
    uint32_t* fds = ListNumbers("/proc/self/fd", arena_, &count);
    if (fds == nullptr) count = 0;
    MinidumpHandleEntry* handles = arena_.Allocate<MinidumpHandleEntry>(count);
    if (handles == nullptr && count != 0) return false;
    for (uint32_t i = 0; i < count; ++i) {
      MinidumpHandleEntry& h = handles[i];
      int fd = static_cast<int>(fds[i]);
      h.handle = fds[i];
      char path[64];
      SafeFormat(path, sizeof path, "/proc/self/fd/%u", fds[i]);
      size_t room = 0;
      char* target = arena_.Rest(&room);
      ssize_t len = readlink(path, target, std::min<size_t>(room, 4096));
      h.objectName = target;
      h.objectNameSize = len > 0 ? static_cast<uint32_t>(len) : 0;
      arena_.Keep(h.objectNameSize);
      h.typeName = TypeName(fd);
      h.typeNameSize = static_cast<uint32_t>(std::strlen(h.typeName));
      int flags = fcntl(fd, F_GETFL);
      int fdFlags = fcntl(fd, F_GETFD);
      h.grantedAccess = flags < 0 ? 0 : static_cast<uint32_t>(flags);
      h.attributes = fdFlags < 0 ? 0 : static_cast<uint32_t>(fdFlags);
    }
    p_.handles = {handles, count};
    return true;
  }

  static const char* TypeName(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "Unknown";
    switch (st.st_mode & S_IFMT) {
      case S_IFREG:
        return "File";
      case S_IFDIR:
        return "Directory";
      case S_IFIFO:
        return "Pipe";
      case S_IFSOCK:
        return "Socket";
      case S_IFCHR:
        return "CharacterDevice";
      case S_IFBLK:
        return "BlockDevice";
      default:
        return "AnonInode";  // eventfd, epoll, io_uring and their kin have no file type
    }
  }

  const MinidumpModuleEntry* ModuleOf(const MapsEntry& m) const {
    for (uint32_t i = 0; i < p_.modules.count; ++i) {
      const MinidumpModuleEntry& mod = p_.modules.items[i];
      if (m.start >= mod.base && m.start < mod.base + mod.size && m.inode != 0) return &mod;
    }
    return nullptr;
  }

  bool CollectRegions() {
    MinidumpRegionEntry* regions = arena_.Allocate<MinidumpRegionEntry>(mapCount_);
    if (regions == nullptr && mapCount_ != 0) return false;
    for (uint32_t i = 0; i < mapCount_; ++i) {
      const MapsEntry& m = maps_[i];
      MinidumpRegionEntry& r = regions[i];
      r.base = m.start;
      r.size = m.end - m.start;
      r.allocationBase = m.start;
      static constexpr uint32_t kProtect[8] = {
          kPageNoAccess, kPageReadOnly,    kPageReadWrite,        kPageReadWrite,
          kPageExecute,  kPageExecuteRead, kPageExecuteReadWrite, kPageExecuteReadWrite};
      r.protect = kProtect[(m.read ? 1 : 0) | (m.write ? 2 : 0) | (m.execute ? 4 : 0)];
      if (const MinidumpModuleEntry* mod = ModuleOf(m)) {
        r.type = kMemImage;
        r.allocationBase = mod->base;
      } else {
        r.type = m.inode != 0 || m.shared ? kMemMapped : kMemPrivate;
      }
    }
    p_.regions = {regions, mapCount_};
    return true;
  }

  bool CollectSystem() {
    utsname u;
    if (uname(&u) != 0) std::memset(&u, 0, sizeof u);
    // "Linux <release> <version> <machine>", the text Linux readers show as the OS version.
    const int32_t csdBytes =
        sizeof u.sysname + sizeof u.release + sizeof u.version + sizeof u.machine + 4;
    char* csd = arena_.Allocate<char>(csdBytes);
    if (csd == nullptr) return false;
    p_.csdVersion = csd;
    p_.csdVersionSize = static_cast<uint32_t>(
        SafeFormat(csd, csdBytes, "%s %s %s %s", u.sysname, u.release, u.version, u.machine));
    ParseKernelRelease(u.release, &p_.system.majorVersion, &p_.system.minorVersion,
                       &p_.system.buildNumber);

    unsigned a, b, c, d;
    if (__get_cpuid(0, &a, &b, &c, &d)) {
      p_.system.vendorId[0] = b;
      p_.system.vendorId[1] = d;
      p_.system.vendorId[2] = c;
    }
    if (__get_cpuid(1, &a, &b, &c, &d)) {
      p_.system.versionInformation = a;
      p_.system.featureInformation = d;
      uint32_t family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
      if (family == 0xF) family += (a >> 20) & 0xFF;
      if (family == 0x6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
      p_.system.processorLevel = static_cast<uint16_t>(family);
      p_.system.processorRevision = static_cast<uint16_t>(model << 8 | (a & 0xF));
    }
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
      p_.system.numberOfProcessors = static_cast<uint8_t>(std::min(CPU_COUNT(&cpus), 255));
    }

    p_.misc.flags1 = kMiscProcessId;
    p_.misc.processId = static_cast<uint32_t>(getpid());
    char text[1024];
    uint64_t user, kernel, start;
    if (ParseStatTimes(text, ReadFile("/proc/self/stat", text, sizeof text), &user, &kernel,
                       &start) &&
        BootTime() != 0) {
      p_.misc.flags1 |= kMiscProcessTimes;
      p_.misc.processCreateTime = static_cast<uint32_t>(BootTime() + start / reserve_.clockTicks);
      p_.misc.processUserTime = static_cast<uint32_t>(user / reserve_.clockTicks);
      p_.misc.processKernelTime = static_cast<uint32_t>(kernel / reserve_.clockTicks);
    }
    timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0)
      p_.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
    return true;
  }

  // Linux readers take the exception code as the signal number and the flags as si_code;
  // the Windows code that the crash log and the report carry rides along as the first
  // parameter, so the dump names the crash the same way on every build.
  void CollectException() {
    p_.hasException = true;
    p_.exceptionThreadId = crash_.threadId;
    p_.exception.exceptionCode = crash_.signalNumber;
    p_.exception.exceptionFlags = static_cast<uint32_t>(crash_.signalCode);
    p_.exception.exceptionAddress = crash_.faultAddress;
    p_.exception.numberParameters = 1;
    p_.exception.exceptionInformation[0] = crash_.exceptionCode;
  }

  // Memory ranges, in the order of their worth: stacks and the memory around the faulting
  // thread's registers, then the modules' data, then all private writable memory. What
  // passes the budget or the arena is left out: the dump keeps what matters most.
  bool CollectMemory() {
    (void)arena_.Allocate<MinidumpMemoryRange>(0);  // aligns the rest for the ranges
    size_t room = 0;
    ranges_ = reinterpret_cast<MinidumpMemoryRange*>(arena_.Rest(&room));
    rangeCapacity_ =
        static_cast<uint32_t>(std::min<size_t>(room / sizeof(MinidumpMemoryRange), UINT32_MAX));

    for (uint32_t i = 0; i < p_.threads.count; ++i) {
      const MinidumpThreadEntry& t = p_.threads.items[i];
      AddRange(t.stackStart, t.stackStart + t.stackSize);
    }
    const MinidumpContextAmd64& x = crash_.context;
    const uint64_t registers[] = {x.rax, x.rbx, x.rcx, x.rdx, x.rsi, x.rdi, x.rbp, x.rsp, x.r8,
                                  x.r9,  x.r10, x.r11, x.r12, x.r13, x.r14, x.r15, x.rip};
    for (uint64_t v : registers) {
      const MapsEntry* m = FindMap(v);
      if (m == nullptr || !m->read) continue;
      AddRange(v - m->start > kRegisterSpan ? v - kRegisterSpan : m->start,
               m->end - v > kRegisterSpan ? v + kRegisterSpan : m->end);
    }
    if (Wants(kDumpWithDataSegs)) AddDataSegments();
    if (Wants(kDumpWithPrivateReadWriteMemory)) AddPrivateMemory();

    uint32_t n = MergeMemoryRanges(ranges_, rangeCount_);
    arena_.Keep(n * sizeof(MinidumpMemoryRange));
    p_.memory = {ranges_, n};
    return true;
  }

  void AddRange(uint64_t start, uint64_t end) {
    if (end <= start) return;
    if (rangeBytes_ + (end - start) > kMemoryBudget || rangeCount_ == rangeCapacity_) return;
    ranges_[rangeCount_++] = {start, end - start, 0};
    rangeBytes_ += end - start;
  }

  // Each module's writable mappings, with the anonymous one right after that holds its .bss.
  void AddDataSegments() {
    for (uint32_t i = 0; i < mapCount_; ++i) {
      const MapsEntry& m = maps_[i];
      if (!m.write || !m.read || m.shared || ModuleOf(m) == nullptr) continue;
      AddRange(m.start, m.end);
      if (i + 1 < mapCount_) {
        const MapsEntry& next = maps_[i + 1];
        if (next.start == m.end && next.inode == 0 && next.pathSize == 0 && next.read &&
            next.write) {
          AddRange(next.start, next.end);
        }
      }
    }
  }

  void AddPrivateMemory() {
    int pagemap = OpenReadOnly("/proc/self/pagemap");
    uint64_t arenaStart = reinterpret_cast<uint64_t>(arena_.base());
    uint64_t arenaEnd = arenaStart + arena_.size();
    for (uint32_t i = 0; i < mapCount_; ++i) {
      const MapsEntry& m = maps_[i];
      if (!m.read || !m.write || m.shared || m.end - m.start > kMaxScannedMapping) continue;
      // The arena is the crash path's own scratch memory: nothing of the process is in it.
      if (arenaStart < m.end && arenaEnd > m.start) {
        AddPrivate(pagemap, m, m.start, std::min(m.end, arenaStart));
        AddPrivate(pagemap, m, std::max(m.start, arenaEnd), m.end);
      } else {
        AddPrivate(pagemap, m, m.start, m.end);
      }
    }
    if (pagemap >= 0) close(pagemap);
  }

  void AddPrivate(int pagemap, const MapsEntry& m, uint64_t start, uint64_t end) {
    if (end <= start) return;
    if (m.inode == 0) {
      AddPresentRuns(pagemap, start, end);
    } else {
      AddRange(start, end);  // a file's pages that are not in memory still hold its data
    }
  }

  // Anonymous memory never touched reads as zeros, so only pages present or swapped out (as
  // /proc/self/pagemap tells) are taken; short absent runs are kept to avoid splintering.
  // Without pagemap the whole range is taken.
  void AddPresentRuns(int pagemap, uint64_t start, uint64_t end) {
    const uint64_t page = reserve_.pageSize;
    uint64_t first = start / page, last = (end + page - 1) / page;
    uint64_t runStart = 0, runEnd = 0;
    bool inRun = false;
    uint64_t entries[512];
    for (uint64_t p = first; p < last;) {
      ssize_t got = pagemap < 0 ? -1
                                : pread(pagemap, entries,
                                        std::min<uint64_t>(last - p, 512) * sizeof(uint64_t),
                                        static_cast<off_t>(p * sizeof(uint64_t)));
      if (got < static_cast<ssize_t>(sizeof(uint64_t))) {
        if (got < 0 && errno == EINTR) continue;
        AddRange(std::max(start, (inRun ? runStart : p) * page), end);
        return;
      }
      uint64_t n = static_cast<uint64_t>(got) / sizeof(uint64_t);
      for (uint64_t k = 0; k < n; ++k) {
        if ((entries[k] >> 62) == 0) continue;  // bit 63 present, bit 62 swapped
        uint64_t pg = p + k;
        if (inRun && pg - runEnd <= kPagemapGapPages) {
          runEnd = pg + 1;
          continue;
        }
        if (inRun) AddRange(std::max(start, runStart * page), std::min(end, runEnd * page));
        runStart = pg;
        runEnd = pg + 1;
        inRun = true;
      }
      p += n;
    }
    if (inRun) AddRange(std::max(start, runStart * page), std::min(end, runEnd * page));
  }

  MinidumpReserve& reserve_;
  MinidumpArena& arena_;
  const MinidumpCrash& crash_;
  MinidumpProcess& p_;
  MapsEntry* maps_ = nullptr;
  uint32_t mapCount_ = 0;
  uint64_t bootTime_ = 0;
  MinidumpMemoryRange* ranges_ = nullptr;
  uint32_t rangeCount_ = 0;
  uint32_t rangeCapacity_ = 0;
  uint64_t rangeBytes_ = 0;
};

}  // namespace

bool CollectMinidumpProcess(MinidumpReserve& reserve, uint32_t dumpType, const MinidumpCrash& crash,
                            MinidumpProcess* process) {
  Collector collector(reserve, dumpType, crash, *process);
  return collector.Collect();
}

}  // namespace qvex::crash
