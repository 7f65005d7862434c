// Linux body of minidump_system_linux.h: the system info, misc info and exception streams.
// Crash context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_system_linux.h"

#include <cpuid.h>
#include <sched.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qvex/crash/minidump/own_memory_linux.h"
#include "qvex/crash/safe_format.h"

namespace qvex::crash {

bool CollectSystem(CollectState& s) {
  utsname u;
  if (uname(&u) != 0) std::memset(&u, 0, sizeof u);
  // "Linux <release> <version> <machine>", the text Linux readers show as the OS version.
  const int32_t csdBytes =
      sizeof u.sysname + sizeof u.release + sizeof u.version + sizeof u.machine + 4;
  char* csd = s.arena.Allocate<char>(csdBytes);
  if (csd == nullptr) return false;
  s.p.csdVersion = csd;
  s.p.csdVersionSize = static_cast<uint32_t>(
      SafeFormat(csd, csdBytes, "%s %s %s %s", u.sysname, u.release, u.version, u.machine));
  ParseKernelRelease(u.release, &s.p.system.majorVersion, &s.p.system.minorVersion,
                     &s.p.system.buildNumber);

  unsigned a, b, c, d;
  if (__get_cpuid(0, &a, &b, &c, &d)) {
    s.p.system.vendorId[0] = b;
    s.p.system.vendorId[1] = d;
    s.p.system.vendorId[2] = c;
  }
  if (__get_cpuid(1, &a, &b, &c, &d)) {
    s.p.system.versionInformation = a;
    s.p.system.featureInformation = d;
    uint32_t family = (a >> 8) & 0xF, model = (a >> 4) & 0xF;
    if (family == 0xF) family += (a >> 20) & 0xFF;
    if (family == 0x6 || family >= 0xF) model |= ((a >> 16) & 0xF) << 4;
    s.p.system.processorLevel = static_cast<uint16_t>(family);
    s.p.system.processorRevision = static_cast<uint16_t>(model << 8 | (a & 0xF));
  }
  cpu_set_t cpus;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    s.p.system.numberOfProcessors = static_cast<uint8_t>(std::min(CPU_COUNT(&cpus), 255));
  }

  s.p.misc.flags1 = kMiscProcessId;
  s.p.misc.processId = static_cast<uint32_t>(getpid());
  char text[1024];
  uint64_t user, kernel, start;
  if (ParseStatTimes(text, ReadOwnFile("/proc/self/stat", text, sizeof text), &user, &kernel,
                     &start) &&
      s.BootTime() != 0) {
    s.p.misc.flags1 |= kMiscProcessTimes;
    s.p.misc.processCreateTime = static_cast<uint32_t>(s.BootTime() + start / s.reserve.clockTicks);
    s.p.misc.processUserTime = static_cast<uint32_t>(user / s.reserve.clockTicks);
    s.p.misc.processKernelTime = static_cast<uint32_t>(kernel / s.reserve.clockTicks);
  }
  timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) == 0)
    s.p.timeDateStamp = static_cast<uint32_t>(now.tv_sec);
  return true;
}

// Linux readers take the exception code as the signal number and the flags as si_code;
// the Windows code that the crash log and the report carry rides along as the first
// parameter, so the dump names the crash the same way on every build.
void CollectException(CollectState& s) {
  s.p.hasException = true;
  s.p.exceptionThreadId = s.crash.threadId;
  s.p.exception.exceptionCode = s.crash.signalNumber;
  s.p.exception.exceptionFlags = static_cast<uint32_t>(s.crash.signalCode);
  s.p.exception.exceptionAddress = s.crash.faultAddress;
  s.p.exception.numberParameters = 1;
  s.p.exception.exceptionInformation[0] = s.crash.exceptionCode;
}

}  // namespace qvex::crash
