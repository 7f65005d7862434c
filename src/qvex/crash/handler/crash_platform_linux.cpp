// Linux body of crash_platform.h: the facts installation takes from the system. The handler's
// registration is in crash_handler_linux.cpp. Normal context throughout.
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qvex/crash/crash_paths.h"
#include "qvex/crash/fingerprint.h"
#include "qvex/crash/handler/crash_platform.h"
#include "qvex/crash/minidump/minidump_proc.h"
#include "qvex/process_start.h"
#include "qvex/unique_fd_posix.h"

namespace qvex::crash {
namespace {

// File system magic numbers (statfs f_type) of the network file systems: NFS, SMB, CIFS and
// SMB2, AFS (both), Coda, NCP and Ceph.
constexpr uint32_t kNetworkFileSystems[] = {
    0x6969, 0x517B, 0xFF534D42, 0xFE534D42, 0x5346414F, 0x6B414653, 0x73757245, 0x564C, 0x00C36400};

LogTime FromTm(const tm& t) {
  return LogTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

LogTime LocalFromSeconds(time_t seconds) {
  tm t{};
  if (localtime_r(&seconds, &t) == nullptr) return LogTime{};
  return FromTm(t);
}

// The executable's program headers as loaded, and its load bias (their address less the address
// the file gives them). False when the auxiliary vector names no PT_PHDR.
bool OwnProgramHeaders(const ElfW(Phdr) * *phdr, unsigned long* count, uint64_t* bias) {
  *phdr = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
  *count = getauxval(AT_PHNUM);
  if (*phdr == nullptr) return false;
  for (unsigned long i = 0; i < *count; ++i) {
    if ((*phdr)[i].p_type == PT_PHDR) {
      *bias = reinterpret_cast<uint64_t>(*phdr) - (*phdr)[i].p_vaddr;
      return true;
    }
  }
  return false;
}

}  // namespace

LogTime LocalTimeNow() {
  return LocalFromSeconds(time(nullptr));
}

void RegisterInvalidParameterHandler() {}

bool ExecutableOnNetwork() {
  const char* path = TGetExePathW();
  struct statfs fs {};
  if (path == nullptr || path[0] == 0 || statfs(path, &fs) != 0) return false;
  const auto type = static_cast<uint32_t>(fs.f_type);
  for (uint32_t network : kNetworkFileSystems) {
    if (type == network) return true;
  }
  return false;
}

NChar* NewCrashFolder() {
  char folder[4096];
  if (!FormatPosixCrashFolder(folder, sizeof folder, std::getenv("TMPDIR"), geteuid())) {
    return nullptr;
  }
  const size_t n = std::strlen(folder) + 1;
  char* copy = new char[n];
  std::memcpy(copy, folder, n);
  return copy;
}

OsVersionNumbers ReadOsVersion() {
  OsVersionNumbers v;
  utsname u{};
  if (uname(&u) == 0) ParseKernelRelease(u.release, &v.major, &v.minor, &v.build);
  return v;
}

uint64_t ExecutableBase() {
  // The program headers' own address less their place in the file's image gives the load bias;
  // the lowest loaded segment, from there, is where the executable's first mapping begins.
  const ElfW(Phdr) * phdr;
  unsigned long count;
  uint64_t bias = 0;
  if (!OwnProgramHeaders(&phdr, &count, &bias)) return 0;
  uint64_t lowest = UINT64_MAX;
  for (unsigned long i = 0; i < count; ++i) {
    if (phdr[i].p_type == PT_LOAD && phdr[i].p_vaddr < lowest) lowest = phdr[i].p_vaddr;
  }
  if (lowest == UINT64_MAX) return 0;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return (bias + lowest) & ~(page - 1);
}

namespace {

// Where the loaded image's fingerprint slot value came from in the file: the loadable segment
// that holds its address, less that segment's address, plus its place in the file.
uint64_t SlotFileOffset() {
  const ElfW(Phdr) * phdr;
  unsigned long count;
  uint64_t bias = 0;
  if (!OwnProgramHeaders(&phdr, &count, &bias)) return kUnknownSlot;
  const uint64_t value = reinterpret_cast<uint64_t>(FingerprintTag()) + kFingerprintTagBytes;
  for (unsigned long i = 0; i < count; ++i) {
    const ElfW(Phdr)& p = phdr[i];
    if (p.p_type != PT_LOAD) continue;
    const uint64_t start = bias + p.p_vaddr;
    // Within the part the file holds: bytes past p_filesz are zeros the loader made.
    if (value >= start && value - start + kFingerprintChars <= p.p_filesz) {
      return p.p_offset + (value - start);
    }
  }
  return kUnknownSlot;
}

}  // namespace

bool OpenExecutableView(ExecutableView* view) {
  *view = ExecutableView{};
  // The file the process runs, even when its name has gone or changed since.
  UniqueFd fd(open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return false;
  // Populated at once: the whole file is read right away, and one call maps it faster than a
  // fault per few pages would.
  void* bytes = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ,
                     MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
  if (bytes == MAP_FAILED) return false;
  view->bytes = static_cast<const uint8_t*>(bytes);
  view->size = static_cast<uint64_t>(st.st_size);
  view->lastWrite = LocalFromSeconds(st.st_mtime);
  view->handle[0] = fd.release();  // the view holds it until CloseExecutableView
  view->slotOffset = SlotFileOffset();
  return true;
}

void CloseExecutableView(ExecutableView* view) {
  if (view->bytes != nullptr) {
    munmap(const_cast<uint8_t*>(view->bytes), static_cast<size_t>(view->size));
  }
  if (view->handle[0] >= 0) close(static_cast<int>(view->handle[0]));
  *view = ExecutableView{};
}

}  // namespace qvex::crash
