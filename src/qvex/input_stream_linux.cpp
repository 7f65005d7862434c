// Linux body of ReopenStdinAsFile (input_stream.h): /proc/self/fd/0 opened anew.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qvex/file.h"
#include "qvex/input_stream.h"
#include "qvex/unique_file.h"

namespace qvex {

FileHandle ReopenStdinAsFile(bool useCache, bool* cached) {
  struct stat st;
  if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return kInvalidFile;
  // Input read partly already (a script that read its first lines) is hashed from where it
  // stands, as a pipe would be: the read ring reads a file from its start.
  if (lseek(STDIN_FILENO, 0, SEEK_CUR) != 0) return kInvalidFile;
  // A new open file description: the direct reads and their offsets leave the one that the
  // shell shares alone. Where /proc is missing, plain reads serve.
  static constexpr char kSelfStdin[] = "/proc/self/fd/0";
  const FileRef self{kInvalidFile, kSelfStdin, 0, false, true};
  UniqueFile file(OpenForRead(self, useCache, cached));
  if (!file.valid()) return kInvalidFile;
  struct stat again;
  if (fstat(file.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
    return kInvalidFile;
  }
  return file.release();
}

}  // namespace qvex
