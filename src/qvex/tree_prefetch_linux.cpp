// Linux body of tree_prefetch.h: readdir for the listings, fstatat for the inodes, and a lookup
// that may only use the caches (openat2's RESOLVE_CACHED) to tell a cold tree.
//
// The thread's directories are opened afresh from the one it was given ("." relative to it), so
// that its reading position is its own, never the walk's.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "qvex/dir_enum.h"
#include "qvex/tree_prefetch.h"
#include "qvex/unique_fd_posix.h"

namespace qvex {

namespace {

// Directories held open at once on the way down; a deeper part of the tree is left to the walk.
constexpr size_t kMaxDepth = 64;
// The descriptor limit below which nothing is read ahead: the directories held on the way down
// must never take a descriptor the walk, its files or their held closes would need.
constexpr rlim_t kMinDescriptorLimit = 1024;
// How long the thread sleeps, when it is far enough ahead, before it looks at the walk again:
// the walk is not slowed by telling it anything.
constexpr auto kLookAgain = std::chrono::milliseconds(2);

struct DirCloser {
  void operator()(DIR* dir) const noexcept { closedir(dir); }
};

}  // namespace

struct TreePrefetch::Thread {
  // A directory on the way down: its files have been looked up; its subdirectories follow.
  struct Frame {
    std::unique_ptr<DIR, DirCloser> dir;
    std::vector<std::string> subdirs;
    size_t next = 0;
  };

  Thread(TreePrefetch& owner, UniqueFd root, dev_t device, bool recursive, uint32_t lead)
      : owner(owner), root(std::move(root)), device(device), recursive(recursive), lead(lead) {}

  void Run() {
    std::vector<Frame> frames;
    List(root.release(), frames);
    while (!frames.empty() && !Stopped()) {
      Frame& frame = frames.back();
      if (frame.next == frame.subdirs.size() || frames.size() >= kMaxDepth) {
        frames.pop_back();
        continue;
      }
      const std::string& name = frame.subdirs[frame.next++];
      // O_NONBLOCK: should a FIFO have taken the directory's place, its open must not wait.
      const int fd = openat(dirfd(frame.dir.get()), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      if (fstat(fd, &st) != 0 || st.st_dev != device) {
        close(fd);
        continue;
      }
      List(fd, frames);
    }
    owner.done_.store(true, std::memory_order_release);
  }

  // Lists the directory `fd` (taken over), looking up its files on the way, and puts it on
  // `frames` for its subdirectories.
  void List(int fd, std::vector<Frame>& frames) {
    Frame frame;
    frame.dir.reset(fdopendir(fd));
    if (!frame.dir) {
      close(fd);
      return;
    }
    const int at = dirfd(frame.dir.get());
    while (const dirent* entry = readdir(frame.dir.get())) {
      if (Stopped()) return;
      if (IsDotOrDotDot(entry->d_name)) continue;
      const unsigned char type = entry->d_type;
      if (type == DT_DIR) {
        if (recursive) frame.subdirs.emplace_back(entry->d_name);
        continue;
      }
      // FIFOs, devices and sockets have nothing the walk reads.
      if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) continue;
      struct stat st;
      const int rc = fstatat(at, entry->d_name, &st, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT);
      if (rc == 0 && type == DT_UNKNOWN && S_ISDIR(st.st_mode)) {
        if (recursive) frame.subdirs.emplace_back(entry->d_name);
        continue;
      }
      owner.looked_.fetch_add(1, std::memory_order_relaxed);
      KeepBehindLead();
    }
    owner.listed_.fetch_add(1, std::memory_order_relaxed);
    frames.push_back(std::move(frame));
  }

  // Waits while the thread is `lead` files ahead of the walk.
  void KeepBehindLead() {
    while (!Stopped() && owner.looked_.load(std::memory_order_relaxed) >=
                             owner.walked_.load(std::memory_order_relaxed) + lead) {
      std::unique_lock<std::mutex> lock(mutex);
      if (!Stopped()) wake.wait_for(lock, kLookAgain);
    }
  }

  bool Stopped() const { return owner.stop_.load(std::memory_order_relaxed); }

  TreePrefetch& owner;
  UniqueFd root;
  const dev_t device;
  const bool recursive;
  const uint64_t lead;
  std::mutex mutex;
  std::condition_variable wake;
  std::thread thread;
};

bool TreePrefetch::WouldWait(FileHandle dir, const NChar* name) {
  // O_PATH: nothing is opened for reading, so no device or FIFO acts on it.
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_CACHED;
  const long fd = syscall(SYS_openat2, dir, name, &how, sizeof how);
  if (fd >= 0) {
    close(static_cast<int>(fd));
    return false;
  }
  // ENOSYS or EINVAL: a kernel without the cached lookup (before 5.12) cannot tell.
  return errno == EAGAIN;
}

std::unique_ptr<TreePrefetch> TreePrefetch::Start(FileHandle dir, bool recursive, uint32_t lead) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < kMinDescriptorLimit) return nullptr;
  UniqueFd root(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st;
  if (!root.valid() || fstat(root.get(), &st) != 0) return nullptr;
  std::unique_ptr<TreePrefetch> prefetch(new TreePrefetch);
  prefetch->thread_ =
      std::make_unique<Thread>(*prefetch, std::move(root), st.st_dev, recursive, lead);
  try {
    prefetch->thread_->thread = std::thread([t = prefetch->thread_.get()] { t->Run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return prefetch;
}

TreePrefetch::~TreePrefetch() {
  if (!thread_) return;
  {
    std::lock_guard<std::mutex> lock(thread_->mutex);
    stop_.store(true, std::memory_order_relaxed);
  }
  thread_->wake.notify_all();
  if (thread_->thread.joinable()) thread_->thread.join();
}

}  // namespace qvex
