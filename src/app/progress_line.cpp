// The progress line: its text, and when it is drawn.
#include "app/progress_line.h"

#include <type_traits>

#include "qvex/status_line.h"
#include "qvex/text/format.h"
#include "qvex/tick.h"

namespace sumrix::app {

using qvex::NChar;
using NString = std::basic_string<NChar>;

namespace {

// A terminal whose width is not known is taken as the classic 80 columns; a very wide one gets
// no longer line than this, which is plenty.
constexpr int32_t kDefaultColumns = 80;
constexpr int32_t kMaxColumns = 400;
// Below this much room the name is left out: a few characters of it tell nothing.
constexpr size_t kMinNameColumns = 8;

// True for a code unit that continues a character begun before it (UTF-8 continuation bytes,
// UTF-16 low surrogates): it takes no column of its own, and no cut may fall before it.
uint32_t Code(NChar c) {
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<NChar>>(c));
}

bool ContinuesCharacter(NChar c) {
  if constexpr (sizeof(NChar) == 1) return (Code(c) & 0xC0) == 0x80;
  return Code(c) >= 0xDC00 && Code(c) <= 0xDFFF;
}

size_t Columns(const NString& text) {
  size_t n = 0;
  for (const NChar c : text) n += ContinuesCharacter(c) ? 0 : 1;
  return n;
}

// `name` in at most `room` columns: whole when it fits, else "..." and as much of its end as
// fits, since the end of a path is the file's own name.
NString FitName(const NChar* name, size_t room) {
  NString shown(name);
  for (NChar& c : shown) {
    // A control character would move the cursor or end the line.
    if (Code(c) < 0x20 || Code(c) == 0x7F) c = NT('?');
  }
  if (Columns(shown) <= room) return shown;
  size_t start = shown.size();
  for (size_t columns = 0; start > 0;) {
    const size_t at = start - 1;
    if (!ContinuesCharacter(shown[at])) {
      if (columns + 3 + 1 > room) break;
      ++columns;
    }
    start = at;
  }
  // The cut may have stopped inside a character: its remaining units go too.
  while (start < shown.size() && ContinuesCharacter(shown[start])) ++start;
  return NString(NT("...")) + shown.substr(start);
}

double Mib(uint64_t bytes) {
  return static_cast<double>(bytes) / 1048576.0;
}

}  // namespace

NString FormatProgressLine(const ProgressFigures& f, int32_t columns) {
  if (columns <= 0) columns = kDefaultColumns;
  if (columns > kMaxColumns) columns = kMaxColumns;
  const double seconds = static_cast<double>(f.elapsedMs) / 1000.0;
  const double rate = seconds > 0.0 ? Mib(f.bytes) / seconds : 0.0;
  NChar figures[256];
  int32_t length = 0;
  if (f.sized) {
    length = qvex::FormatBoundedN(
        figures, 256, NT("  %.1f of %.1f MiB | %lld files, %.1f MiB, %.1f MiB/s"), Mib(f.done),
        Mib(f.size), static_cast<long long>(f.files), Mib(f.bytes), rate);
  } else {
    length = qvex::FormatBoundedN(figures, 256, NT("  %.1f MiB | %lld files, %.1f MiB, %.1f MiB/s"),
                                  Mib(f.done), static_cast<long long>(f.files), Mib(f.bytes), rate);
  }
  NString tail(figures, length > 0 ? static_cast<size_t>(length) : 0);
  const size_t width = static_cast<size_t>(columns) - 1;
  if (f.name != nullptr && tail.size() + kMinNameColumns <= width) {
    return FitName(f.name, width - tail.size()) + tail;
  }
  // Too narrow for a name: the figures alone, as many as fit (they are plain ASCII).
  tail.erase(0, 2);
  if (tail.size() > width) tail.resize(width);
  return tail;
}

ProgressLine::ProgressLine(const hash::TFileHasher& job)
    : job_(job), startTick_(qvex::TGetTick64()) {}

ProgressLine::~ProgressLine() {
  qvex::EraseStatusLine();
}

void ProgressLine::Reading(const NChar* name, uint64_t size, bool sized, uint64_t done) {
  if (refused_) return;
  const uint64_t now = qvex::TGetTick64();
  if (now - startTick_ < kProgressDelayMs) return;
  if (drawnTick_ != 0 && now - drawnTick_ < kProgressPeriodMs) return;
  drawnTick_ = now;
  ProgressFigures f;
  f.name = name;
  f.size = size;
  f.sized = sized;
  f.done = done;
  f.files = job_.FileCount();
  f.bytes = job_.ByteCount() + done;
  f.elapsedMs = now - startTick_;
  // The width is asked each time: the user may resize the window while the run goes on.
  const NString text = FormatProgressLine(f, qvex::StderrColumns());
  if (!qvex::DrawStatusLine(text.data(), text.size())) refused_ = true;
}

}  // namespace sumrix::app
