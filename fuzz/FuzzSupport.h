// Helpers shared by the fuzz targets: a reader that takes numbers and byte
// strings from the front of a fuzz input (running dry gives zeros and empty
// strings, never an error), and FUZZ_CHECK, which aborts with a message when
// a property the target states does not hold, so that libFuzzer and the
// corpus replay both report it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define FUZZ_CHECK(condition)                                                                 \
  do {                                                                                        \
    if (!(condition)) {                                                                       \
      std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                           \
    }                                                                                         \
  } while (0)

namespace fuzz {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - at_; }
  bool Empty() const { return at_ >= size_; }

  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  bool Bool() { return (Byte() & 1) != 0; }
  // Little-endian numbers of 2 and 4 bytes.
  uint16_t U16() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
  uint32_t U32() {
    const uint32_t low = U16();
    return low | (static_cast<uint32_t>(U16()) << 16);
  }
  // A number from 0 to limit (inclusive), from as few bytes as that needs.
  uint32_t Upto(uint32_t limit) {
    if (limit == 0) return 0;
    uint64_t value = limit < 0x100 ? Byte() : limit < 0x10000 ? U16() : U32();
    return static_cast<uint32_t>(value % (static_cast<uint64_t>(limit) + 1));
  }
  // The next `n` bytes, or fewer when the input runs out.
  std::vector<uint8_t> Bytes(size_t n) {
    n = std::min(n, Remaining());
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  // A byte string whose length comes first (one byte, or two when the first
  // is 255), so that a sequence of them splits the input.
  std::string Text() {
    size_t n = Byte();
    if (n == 255) n = U16();
    const std::vector<uint8_t> bytes = Bytes(n);
    return std::string(bytes.begin(), bytes.end());
  }
  // Everything not yet taken.
  std::vector<uint8_t> Rest() { return Bytes(Remaining()); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace fuzz
