// Showing the crash folder on a POSIX desktop, and asking the crash question on the terminal.
// POSIX only. Normal context: the crash report's child process runs these, never the signal
// handler.
#pragma once

#include <cstddef>

namespace qvex::crash {

// `path` as a file URI ("file:///tmp/a%20b"): every byte but letters, digits, "-._~" and "/"
// percent-encoded, so that the URI holds no comma, blank or quote. False when it does not fit in
// `room` bytes with its terminator.
bool FileUri(const char* path, char* uri, size_t room);

// Shows `folder` in the desktop's file manager with those of the `count` `names` selected that
// exist there: org.freedesktop.FileManager1.ShowItems over the session bus (ShowFolders when
// none exists), else xdg-open on the folder. Nothing happens outside a desktop session (neither
// DISPLAY nor WAYLAND_DISPLAY set). True when one of them accepted the request. The helper
// programs are found on PATH and run without a shell, their output discarded, each for a
// bounded time.
bool ShowFolderItems(const char* folder, const char* const* names, int count);

}  // namespace qvex::crash
