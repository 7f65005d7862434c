// Linux body of minidump_threads_linux.h: the thread list, with each thread's registers, stack
// and times. Crash context throughout (see minidump_collect_linux.cpp).
#include "qvex/crash/minidump/minidump_threads_linux.h"

#include <cstring>

#include "qvex/crash/minidump/own_memory_linux.h"
#include "qvex/crash/minidump/thread_registers_linux.h"

namespace qvex::crash {
namespace {

constexpr uint64_t kStackRedZone = 128;       // below the stack pointer, in use by leaf code
constexpr uint64_t kMaxStackBytes = 1 << 20;  // the innermost frames are what a reader wants
constexpr uint64_t kFiletimeUnixEpoch = 11644473600;  // seconds from 1601 to 1970

// The stack from just below the stack pointer up to its mapping's end, at most 1 MiB.
void SetStack(const CollectState& s, MinidumpThreadEntry* t) {
  uint64_t sp = t->context.rsp;
  const MapsEntry* m = s.FindMap(sp);
  if (m == nullptr || !m->read) return;
  uint64_t low = sp - m->start > kStackRedZone ? sp - kStackRedZone : m->start;
  uint64_t high = m->end - sp > kMaxStackBytes ? sp + kMaxStackBytes : m->end;
  t->stackStart = low;
  t->stackSize = high - low;
}

void ReadThreadTimes(CollectState& s, MinidumpThreadEntry* t) {
  char path[64], text[1024];
  TaskPath(path, t->threadId, "stat");
  uint64_t user, kernel, start;
  if (!ParseStatTimes(text, ReadOwnFile(path, text, sizeof text), &user, &kernel, &start)) return;
  t->userTime = s.TicksTo100ns(user);
  t->kernelTime = s.TicksTo100ns(kernel);
  if (s.BootTime() != 0)
    t->createTime = (s.BootTime() + kFiletimeUnixEpoch) * 10000000 + s.TicksTo100ns(start);
}

}  // namespace

bool CollectThreads(CollectState& s) {
  uint32_t count = 0;
  uint32_t* tids = ListNumbers("/proc/self/task", s.arena, &count);
  if (tids == nullptr) count = 0;
  MinidumpThreadEntry* threads = s.arena.Allocate<MinidumpThreadEntry>(count + 1);
  if (threads == nullptr) return false;
  // The faulting thread first: readers show it first, and it is the one the handler runs on.
  uint32_t n = 1;
  threads[0].threadId = s.crash.threadId;
  threads[0].dumpFlags = kThreadInfoWritingThread;
  threads[0].context = s.crash.context;
  for (uint32_t i = 0; i < count; ++i) {
    if (tids[i] == s.crash.threadId) continue;
    MinidumpThreadEntry& t = threads[n++];
    t.threadId = tids[i];
    if (const MinidumpContextAmd64* found = FindThreadRegisters(s.crash.others, t.threadId)) {
      t.context = *found;
      continue;
    }
    t.context.contextFlags = kContextAmd64;
    char path[64], text[256];
    TaskPath(path, t.threadId, "syscall");
    size_t len = ReadOwnFile(path, text, sizeof text);
    if (ParseSyscallRegisters(text, len, &t.context.rsp, &t.context.rip)) {
      t.context.contextFlags = kContextControl;
    } else {
      t.dumpFlags = kThreadInfoInvalidContext;
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    MinidumpThreadEntry& t = threads[i];
    if ((t.context.contextFlags & kContextControl) == kContextControl) SetStack(s, &t);
    if (s.Wants(kDumpWithThreadInfo)) ReadThreadTimes(s, &t);
  }
  s.p.threads = {threads, n};
  return true;
}

}  // namespace qvex::crash
