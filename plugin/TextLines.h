// Text helpers of the storage actions: the list of text lines that the
// line-reading and variable actions load and save, and the integer reading
// of the line-number parameter.
//
// A text splits into lines at every CR LF pair, lone CR or lone LF, and a
// zero byte ends it; a break at the very end adds no empty line. A list of
// lines becomes text again with CR LF after every line, so the empty list is
// the empty text and "a\nb" comes back as "a\r\nb\r\n".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The lines of `text`, without their breaks.
std::vector<std::string> SplitTextLines(const std::string& text);

// Every line followed by CR LF.
std::string JoinTextLines(const std::vector<std::string>& lines);

// Finds one line of a text that arrives in pieces, by the rules of
// SplitTextLines, keeping only that line: reading line n of a large stored
// text needs memory for one piece and that line, not for the whole text.
//
//   TTextLineFinder finder(n);
//   while (!finder.Done() && (piece = next piece of the text)) finder.Feed(piece);
//   if (finder.Finish()) use(finder.Line());
class TTextLineFinder {
 public:
  // Looks for line `index` (0 is the first). REQUIRES: index >= 0.
  explicit TTextLineFinder(int64_t index);

  // Takes the next `size` bytes of the text. Once Done(), further bytes are
  // ignored.
  void Feed(const char* data, size_t size);
  // True when the line is complete or the text has ended (a zero byte): no
  // more bytes are needed.
  bool Done() const { return found_ || ended_; }
  // Ends the text (if no zero byte has) and tells whether the line exists.
  bool Finish();
  // The line's bytes, without its break; complete once Finish() is true.
  const std::string& Line() const { return line_; }

 private:
  // Ends the current line at a break.
  void Break();

  int64_t index_;
  int64_t current_ = 0;        // number of the line the next byte belongs to
  bool lineHasBytes_ = false;  // the current line has bytes (it exists even without a break)
  bool afterCR_ = false;       // the last byte was a CR: an LF now completes its break
  bool found_ = false;
  bool ended_ = false;
  std::string line_;
};

// Reads `text` as a signed 32-bit integer the way the script host's own
// number conversion does: leading spaces, an optional "+" or "-", then
// either decimal digits or a hexadecimal number written "$1F", "0x1F",
// "0X1F", "x1F" or "X1F". Nothing may follow the digits. Empty when the text
// is not such a number or its value lies outside -2147483648..2147483647.
std::optional<int32_t> ParseInteger(const std::string& text);
