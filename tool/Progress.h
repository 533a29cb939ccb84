// The progress line of long operations: bytes done, the total, the rate and
// the time left, redrawn in place on standard error ("\r", no escape
// sequences) a few times a second. Shown only when enabled, which the tool
// decides once: standard error is a terminal and -q was not given.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vvstore {

class ProgressLine {
 public:
  // `columns` is the terminal's width (0: unknown, 80 is assumed).
  ProgressLine(std::ostream& err, bool enabled, int columns);
  // Clears a line still shown.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool Enabled() const { return enabled_; }
  // Starts a task of `total` bytes; the rate counts from here.
  void Begin(int64_t total);
  // The task turned out to have `total` bytes (the rate keeps counting).
  void SetTotal(int64_t total);
  // The name shown in front of the figures (a file name).
  void SetLabel(const std::string& label);
  // `done` of the total bytes are done; redraws when the last drawing is
  // 200 ms old, or once when the task becomes complete.
  void Update(int64_t done);
  // Removes the line, leaving the cursor at the start of an empty line.
  void Clear();

  // The text of the line for `done` of `total` bytes after `elapsedMs`
  // (for tests): "LABEL  DONE / TOTAL  RATE/s  T left".
  static std::string Text(const std::string& label, int64_t done, int64_t total, uint32_t elapsedMs,
                          int columns);

 private:
  void Draw(int64_t done);

  std::ostream& err_;
  bool enabled_;
  int columns_;
  std::string label_;
  int64_t total_ = 0;
  uint32_t start_ = 0;
  uint32_t lastDraw_ = 0;
  int64_t lastDone_ = -1;
  bool drawn_ = false;
  size_t shownLength_ = 0;
};

}  // namespace vvstore
