// Fuzz target for the PPMd block codec (compress/Ppmd.h).
//
// The first byte picks the mode.
//
// Even: decoding. The next three bytes give a destination size from 0 to
// 2 MiB (more than the largest block), the rest is a stored block, header
// word included. The decoder must stay inside the destination (it is a heap
// buffer of exactly that size, so any write past it is a sanitizer report),
// answer at most that size, end in bounded time, and decode the same bytes
// again into a destination of exactly the length it answered.
//
// Odd: round trip. Bits 1-2 of the first byte pick the model: the orders and
// memories of methods 3, 4 and 6, or any order from 1 to 16 (the second
// byte) with 1 MiB of memory, which runs out and restarts the model on
// inputs of a few kilobytes. The rest is the block. Compressing into the
// bound the method layer gives (length + length / 20 + 50 bytes) and
// decompressing must give the block back, with the same number of model
// restarts on both sides and no model state outside the coding rules; a
// decoder given room to spare must stop at the end of the block, and one
// given too little room must not pass it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "compress/Ppmd.h"
#include "fuzz/FuzzSupport.h"

namespace {

constexpr uint32_t kMaxDestination = 2 * 1024 * 1024;

struct ModelChoice {
  int32_t order;
  int32_t memoryMiB;
};

// A heap buffer of exactly `size` bytes, so the sanitizer sees every byte
// written past it.
std::unique_ptr<uint8_t[]> Exact(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size]); }

void Decode(fuzz::Reader& in) {
  const uint32_t size = (in.Byte() | (in.Byte() << 8) | (in.Byte() << 16)) % (kMaxDestination + 1);
  const std::vector<uint8_t> block = in.Rest();
  const int32_t length = static_cast<int32_t>(block.size());

  std::unique_ptr<uint8_t[]> out = Exact(size);
  const int32_t got = PpmdDecompressBlock(block.data(), length, out.get(), static_cast<int32_t>(size));
  FUZZ_CHECK(got >= 0 && static_cast<uint32_t>(got) <= size);
  if (got == 0) return;

  std::unique_ptr<uint8_t[]> again = Exact(static_cast<size_t>(got));
  FUZZ_CHECK(PpmdDecompressBlock(block.data(), length, again.get(), got) == got);
  FUZZ_CHECK(std::memcmp(out.get(), again.get(), static_cast<size_t>(got)) == 0);
}

void RoundTrip(uint8_t mode, fuzz::Reader& in) {
  static constexpr ModelChoice kMethods[3] = {{5, 25}, {13, 50}, {3, 10}};
  const int variant = (mode >> 1) & 3;
  const ModelChoice model = variant < 3 ? kMethods[variant] : ModelChoice{in.Byte() % 16 + 1, 1};
  const std::vector<uint8_t> data = in.Rest();
  const int32_t length = static_cast<int32_t>(data.size());

  const int32_t bound = length + length / 20 + 50;
  std::unique_ptr<uint8_t[]> stored = Exact(static_cast<size_t>(bound));
  int32_t storedLength = PpmdCompressBlock(data.data(), length, stored.get(), model.order, model.memoryMiB);
  FUZZ_CHECK(PpmdLastGuardCount() == 0);
  if (storedLength == 0) {
    // Refused only because the coded block would not fit the bound: with
    // room to spare it codes, to more than the bound.
    const int32_t roomy = 2 * length + 64;
    stored = Exact(static_cast<size_t>(roomy));
    storedLength =
        PpmdCompressBlockInto(data.data(), length, stored.get(), roomy, model.order, model.memoryMiB);
    FUZZ_CHECK(storedLength > bound);
  }
  FUZZ_CHECK(storedLength >= 4);
  const int32_t encoderRestarts = PpmdLastRestartCount();

  // Exactly the block's room.
  std::unique_ptr<uint8_t[]> out = Exact(static_cast<size_t>(length));
  FUZZ_CHECK(PpmdDecompressBlock(stored.get(), storedLength, out.get(), length) == length);
  FUZZ_CHECK(PpmdLastGuardCount() == 0);
  FUZZ_CHECK(PpmdLastRestartCount() == encoderRestarts);
  FUZZ_CHECK(length == 0 || std::memcmp(out.get(), data.data(), static_cast<size_t>(length)) == 0);

  // Room to spare: the decoder stops at the end of the block.
  std::unique_ptr<uint8_t[]> roomy = Exact(static_cast<size_t>(length) + 17);
  FUZZ_CHECK(PpmdDecompressBlock(stored.get(), storedLength, roomy.get(), length + 17) == length);

  // Too little room: never more than there is.
  if (length > 0) {
    std::unique_ptr<uint8_t[]> tight = Exact(static_cast<size_t>(length) - 1);
    const int32_t got = PpmdDecompressBlock(stored.get(), storedLength, tight.get(), length - 1);
    FUZZ_CHECK(got >= 0 && got < length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  if ((mode & 1) == 0) {
    Decode(in);
  } else {
    RoundTrip(mode, in);
  }
  return 0;
}
