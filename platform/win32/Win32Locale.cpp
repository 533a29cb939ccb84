// The Windows locale services behind file-name collation: the user's default
// locale (GetUserDefaultLCID), CompareStringA in that locale and
// CharUpperBuffA, on strings of the ANSI code page.
#include <windows.h>

#include <cstring>

#include "platform/Locale.h"

namespace platform {
namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

class Win32Locale final : public ILocale {
 public:
  uint32_t UserDefaultLcid() override { return ::GetUserDefaultLCID(); }

  int CompareOneChar(uint8_t a, uint8_t b) override {
    const char ca = static_cast<char>(a);
    const char cb = static_cast<char>(b);
    const int result = ::CompareStringA(LOCALE_USER_DEFAULT, 0, &ca, 1, &cb, 1);
    if (result == 0) return Sign(static_cast<int>(a) - static_cast<int>(b));
    return result - CSTR_EQUAL;
  }

  uint8_t UpperOneChar(uint8_t c) override {
    char text = static_cast<char>(c);
    ::CharUpperBuffA(&text, 1);
    return static_cast<uint8_t>(text);
  }

  int CompareIgnoreCase(const char* s1, const char* s2) override {
    const char* a = s1 != nullptr ? s1 : "";
    const char* b = s2 != nullptr ? s2 : "";
    const int result = ::CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a, -1, b, -1);
    if (result == 0) return Sign(std::strcmp(a, b));
    return result - CSTR_EQUAL;
  }
};

}  // namespace

ILocale& OsLocale() {
  static Win32Locale locale;
  return locale;
}

}  // namespace platform
