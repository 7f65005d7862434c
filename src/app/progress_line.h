// The progress line of --progress: on standard error's terminal, the file being read, how far
// it got and the run's figures so far, redrawn from the places the run passes anyway (before
// each block's wait), so that no timer thread is needed.
#pragma once

#include <cstdint>
#include <string>

#include "hash/file_hasher.h"
#include "hash/read_progress.h"
#include "qvex/native_text.h"

namespace sumrix::app {

// The line appears once the run has lasted this long: a short run shows nothing.
inline constexpr uint64_t kProgressDelayMs = 1000;
// The line is redrawn at most this often.
inline constexpr uint64_t kProgressPeriodMs = 100;

// What the line shows.
struct ProgressFigures {
  const qvex::NChar* name = nullptr;  // the file being read, as its messages show it
  uint64_t size = 0;                  // its size, when `sized`
  bool sized = false;
  uint64_t done = 0;       // its bytes read so far
  uint64_t files = 0;      // the run's files finished so far
  uint64_t bytes = 0;      // the run's bytes so far, the current file's included
  uint64_t elapsedMs = 0;  // since the run started
};

// The line's text for a terminal `columns` wide (0: not known): never more than columns - 1
// characters, so that the terminal never wraps it. The figures keep their place; the name is
// cut at its front ("..." and its end) to the room left, and its control characters show as "?".
std::basic_string<qvex::NChar> FormatProgressLine(const ProgressFigures& figures, int32_t columns);

// Draws the line for a run of `job`, from the run's start (the object's making) on, on standard
// error, which must be a terminal. Whatever else the run writes to the terminal erases it first
// (ConsoleWriter); the end of the run erases it too.
class ProgressLine final : public hash::ReadProgress {
 public:
  explicit ProgressLine(const hash::TFileHasher& job);
  ~ProgressLine() override;
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Reading(const qvex::NChar* name, uint64_t size, bool sized, uint64_t done) override;

 private:
  const hash::TFileHasher& job_;
  const uint64_t startTick_;
  uint64_t drawnTick_ = 0;  // 0: never drawn
  bool refused_ = false;    // the terminal refused a line: no more are drawn
};

}  // namespace sumrix::app
