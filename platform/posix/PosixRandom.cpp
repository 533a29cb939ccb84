/*
 * Fills buffers from the kernel's random source via getrandom; OsRandom returns one function-local
 * static source that every caller shares.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "platform/Exception.h"
#include "platform/Random.h"

namespace platform {
namespace {

class OsRandomSource final : public IRandom {
 public:
  void Fill(void* buffer, size_t count) override {
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
      const ssize_t got = getrandom(out, count, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw Exception("Random source failed");
      }
      // A short read is allowed, so the loop advances past what arrived and asks for the rest.
      out += got;
      count -= static_cast<size_t>(got);
    }
  }
};

}  // namespace

IRandom& OsRandom() {
  static OsRandomSource source;
  return source;
}

}  // namespace platform
