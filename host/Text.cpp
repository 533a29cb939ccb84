/*
 * Escapes output values so that each stays on one line, and converts code page 1251 text to UTF-8
 * through the platform, falling back to escaping the bytes.
 */
#include "host/Text.h"

#include "platform/Dialogs.h"

namespace vvhost {

std::string EscapeValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // For example, byte 0x1B becomes \x1B, while 0x7F and bytes from 0x80 up are copied as
        // they are.
        if (byte < 0x20) {
          out += "\\x";
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string Cp1251ToUtf8(std::string_view text) {
  if (text.find('\x98') == std::string_view::npos) return platform::Cp1251ToUtf8(text);
  // A byte 1251 leaves undefined (0x98): show raw bytes.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // ASCII bytes, control bytes included, are kept raw here. Callers such as Info pass the result
    // through EscapeValue, which then turns \xC0 into \\xC0.
    if (byte < 0x80) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace vvhost
