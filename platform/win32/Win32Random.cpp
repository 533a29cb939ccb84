// Random bytes from the system's cryptographically secure generator
// (BCryptGenRandom with the system's preferred generator).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdint>

#include "platform/Exception.h"
#include "platform/Random.h"

namespace platform {
namespace {

class Win32Random final : public IRandom {
 public:
  void Fill(void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      const ULONG chunk = count > 0x10000000u ? 0x10000000u : static_cast<ULONG>(count);
      if (::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0)
        throw Exception("Random source failed");
      out += chunk;
      count -= chunk;
    }
  }
};

}  // namespace

IRandom& OsRandom() {
  static Win32Random source;
  return source;
}

}  // namespace platform
