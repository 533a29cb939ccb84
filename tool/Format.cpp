/*
 * Turns stored values into the short texts the tool prints, and parses a compression method given
 * on the command line. Method numbers index one name table in both directions, so MethodName and
 * ParseMethod agree on every name in it. Byte counts are scaled by powers of 1024 and durations
 * are split into hours, minutes and seconds. Stored UTC file times go through the platform clock's
 * local-time conversion. SafeComponent stands apart from the rest and only inspects characters.
 */
#include "tool/Format.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "platform/Clock.h"

namespace vvstore {
namespace {

// The index is the method number: MethodName reads it and ParseMethod searches it, so reordering
// the entries renumbers the methods.
constexpr std::array<const char*, 10> kMethodNames = {"stored",   "deflate-fast", "deflate",   "ppmd",
                                                      "ppmd-max", "deflate-max",  "ppmd-fast", "bzip2-fast",
                                                      "bzip2",    "bzip2-max"};

// Folds only ASCII letters, independent of locale; every other byte passes through unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

std::string MethodName(uint8_t method) {
  if (method < kMethodNames.size()) return kMethodNames[method];
  return "method-" + std::to_string(method);
}

std::optional<uint8_t> ParseMethod(const std::string& text) {
  // A single digit is taken as the number itself, without checking the table. A longer digit
  // string such as "10" falls through to the name search and fails.
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return static_cast<uint8_t>(text[0] - '0');
  const std::string name = Lower(text);
  for (size_t m = 0; m < kMethodNames.size(); ++m) {
    if (name == kMethodNames[m]) return static_cast<uint8_t>(m);
  }
  return std::nullopt;
}

std::string HumanBytes(int64_t bytes) {
  // Below 1 KiB in magnitude the exact count is shown: 1023 gives "1023 B".
  if (bytes < 1024 && bytes > -1024) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(bytes);
  int unit = -1;
  // unit starts at -1 and rises once per division. Since the magnitude is at least 1024 here, the
  // loop runs at least once, so the index is valid; it stops at 5 (EiB).
  while (std::fabs(value) >= 1024 && unit < 5) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  // Precision falls as the value grows, keeping about three digits: 1536 bytes becomes 1.5 and
  // prints "1.50 KiB", while 204800 bytes becomes 200 and prints "200 KiB".
  std::snprintf(text, sizeof text,
                std::fabs(value) < 10 ? "%.2f %s" : (std::fabs(value) < 100 ? "%.1f %s" : "%.0f %s"), value,
                kUnits[unit]);
  return text;
}

std::string Duration(int64_t seconds) {
  // Negative input is clamped, so it prints "0:00".
  if (seconds < 0) seconds = 0;
  char text[32];
  // Hours appear only from 3600 s: 3725 gives "1:02:05". Below that, minutes are not padded: 65
  // gives "1:05".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

std::string LocalTimeText(uint64_t utcFileTime) {
  platform::FileTimeValue local = 0;
  platform::CalendarTime t;
  // If either conversion fails the result is "-", never a partial date.
  if (!platform::Clock().UtcToLocal(utcFileTime, local) || !platform::FileTimeToCalendar(local, t))
    return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{t.Year}, unsigned{t.Month},
                unsigned{t.Day}, unsigned{t.Hour}, unsigned{t.Minute}, unsigned{t.Second});
  return text;
}

std::string SavingText(int64_t logical, int64_t stored) {
  if (logical <= 0) return "-";
  // Rounded to the nearest percent: logical 1000 and stored 370 give "63%", while stored 1200
  // gives "-20%".
  const double saving = (1.0 - static_cast<double>(stored) / static_cast<double>(logical)) * 100.0;
  return std::to_string(static_cast<long long>(std::lround(saving))) + "%";
}

bool SafeComponent(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    // Both separators and the colon are refused on every platform. Bytes 0x80 and above pass,
    // because the cast makes them unsigned.
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace vvstore
