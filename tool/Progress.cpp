/*
 * Draws one status line on the error stream and rewrites it in place with a carriage return. Begin
 * records the tick that rates are measured from, and Update throttles redraws against the same
 * clock. Draw pads with spaces so that a shorter text covers the widest one drawn so far, and
 * Clear blanks that width. Text is pure and builds the line from its arguments alone.
 */
#include "tool/Progress.h"

#include <algorithm>

#include "platform/Clock.h"
#include "tool/Format.h"

namespace vvstore {

ProgressLine::ProgressLine(std::ostream& err, bool enabled, int columns)
    : err_(err), enabled_(enabled), columns_(columns > 0 ? columns : 80) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Begin(int64_t total) {
  total_ = total;
  start_ = platform::Clock().TickCount();
  drawn_ = false;
  lastDone_ = -1;
}

void ProgressLine::SetTotal(int64_t total) { total_ = total; }

void ProgressLine::SetLabel(const std::string& label) { label_ = label; }

void ProgressLine::Update(int64_t done) {
  if (!enabled_) return;
  const uint32_t now = platform::Clock().TickCount();
  // This is true only on the first update that reaches the total, since lastDone_ is then
  // recorded. The final figures are therefore drawn inside the 200 ms window, but only once.
  const bool completes = done >= total_ && lastDone_ < total_;
  // Unsigned tick subtraction stays correct when the counter wraps around.
  if (drawn_ && now - lastDraw_ < 200 && !completes) return;
  lastDraw_ = now;
  lastDone_ = done;
  drawn_ = true;
  Draw(done);
}

void ProgressLine::Clear() {
  if (!enabled_ || shownLength_ == 0) return;
  err_ << '\r' << std::string(shownLength_, ' ') << '\r' << std::flush;
  shownLength_ = 0;
}

std::string ProgressLine::Text(const std::string& label, int64_t done, int64_t total, uint32_t elapsedMs,
                               int columns) {
  std::string figures = HumanBytes(done) + " / " + HumanBytes(total);
  if (elapsedMs > 0 && done > 0) {
    // The rate is bytes per second, computed from milliseconds. The time left is rounded up only
    // when it has a fraction: 2.0 s stays 2 s, while 2.1 s becomes 3 s.
    const double rate = static_cast<double>(done) * 1000.0 / elapsedMs;
    figures += "  " + HumanBytes(static_cast<int64_t>(rate)) + "/s";
    if (total > done)
      figures += "  " + Duration(static_cast<int64_t>((total - done) / rate + 0.999)) + " left";
  }
  // The label gives way to the figures on a narrow terminal.
  const size_t width = static_cast<size_t>(std::max(columns - 1, 20));
  std::string text = label.empty() ? figures : label + "  " + figures;
  if (text.size() > width) {
    // room is the space left for the label after the figures and the two-space gap. When it is at
    // least 4, the label keeps room-3 characters plus "...", so the line is exactly width long;
    // otherwise the figures alone are cut to width.
    const size_t room = figures.size() + 2 < width ? width - figures.size() - 2 : 0;
    text = room >= 4 ? label.substr(0, room - 3) + "...  " + figures : figures.substr(0, width);
  }
  return text;
}

void ProgressLine::Draw(int64_t done) {
  const std::string text =
      Text(label_, std::min(done, total_), total_, platform::Clock().TickCount() - start_, columns_);
  err_ << '\r' << text;
  if (text.size() < shownLength_) err_ << std::string(shownLength_ - text.size(), ' ');
  err_ << std::flush;
  // This only grows until Clear, so the padding always covers the widest text drawn.
  shownLength_ = std::max(shownLength_, text.size());
}

}  // namespace vvstore
