// POSIX body of folder_open_posix.h: dbus-send for the file manager's ShowItems, xdg-open after
// it, both started with posix_spawnp and waited for within a time limit.
#include "qvex/crash/prompt/folder_open_posix.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "qvex/text/path_join.h"

extern char** environ;

namespace qvex::crash {
namespace {

// dbus-send gives up on a reply after this long; the run as a whole gets a little more.
constexpr int kBusReplyMs = 5000;
constexpr int kBusRunMs = 8000;
// xdg-open normally hands the folder on and ends at once; some of its fallbacks stay with the
// window they open, and are left to it after this long.
constexpr int kOpenerRunMs = 10000;

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Runs `argv` (argv[0] looked up on PATH) with its standard streams on /dev/null and waits up to
// `limitMs` for it. True when it ran and ended with status 0 in time.
bool RunHelper(const char* const* argv, int limitMs) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  const timespec pause{0, 20 * 1000 * 1000};
  for (int waited = 0; waited <= limitMs; waited += 20) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    nanosleep(&pause, nullptr);
  }
  // Still running: it is left to finish on its own (the process that started it ends soon).
  return false;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool UriOf(const std::string& path, std::string* uri) {
  std::string text(path.size() * 3 + 16, '\0');
  if (!FileUri(path.c_str(), text.data(), text.size())) return false;
  text.resize(std::strlen(text.c_str()));
  *uri = std::move(text);
  return true;
}

bool ShowOnBus(const char* folder, const char* const* names, int count) {
  std::string items;
  for (int i = 0; i < count; ++i) {
    std::string path(std::strlen(folder) + std::strlen(names[i]) + 2, '\0');
    path.resize(static_cast<size_t>(JoinPath(path.data(), folder, names[i], '/')));
    std::string uri;
    if (!Exists(path) || !UriOf(path, &uri)) continue;
    // The URIs hold no comma, which would split them in dbus-send's array syntax.
    items += items.empty() ? "" : ",";
    items += uri;
  }
  std::string folderUri;
  if (items.empty() && !UriOf(folder, &folderUri)) return false;
  const std::string method = items.empty() ? "org.freedesktop.FileManager1.ShowFolders"
                                           : "org.freedesktop.FileManager1.ShowItems";
  const std::string list = "array:string:" + (items.empty() ? folderUri : items);
  const std::string timeout = "--reply-timeout=" + std::to_string(kBusReplyMs);
  const char* argv[] = {"dbus-send",
                        "--session",
                        "--print-reply",
                        timeout.c_str(),
                        "--dest=org.freedesktop.FileManager1",
                        "--type=method_call",
                        "/org/freedesktop/FileManager1",
                        method.c_str(),
                        list.c_str(),
                        "string:",
                        nullptr};
  return RunHelper(argv, kBusRunMs);
}

bool InDesktopSession() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 != nullptr && x11[0] != 0) || (wayland != nullptr && wayland[0] != 0);
}

}  // namespace

bool FileUri(const char* path, char* uri, size_t room) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr char kPrefix[] = "file://";
  size_t at = sizeof kPrefix - 1;
  if (room <= at) return false;
  std::memcpy(uri, kPrefix, at);
  for (const char* p = path; *p != 0; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    const size_t need = Unreserved(c) ? 1 : 3;
    if (at + need >= room) return false;
    if (need == 1) {
      uri[at++] = static_cast<char>(c);
    } else {
      uri[at++] = '%';
      uri[at++] = kHex[c >> 4];
      uri[at++] = kHex[c & 15];
    }
  }
  uri[at] = 0;
  return true;
}

bool ShowFolderItems(const char* folder, const char* const* names, int count) {
  if (folder == nullptr || folder[0] != '/' || count < 0 || !InDesktopSession()) return false;
  if (ShowOnBus(folder, names, count)) return true;
  // The folder is absolute, so xdg-open cannot take it for an option.
  const char* argv[] = {"xdg-open", folder, nullptr};
  return RunHelper(argv, kOpenerRunMs);
}

}  // namespace qvex::crash
