// Fuzz target for the compression methods (compress/ZUZCompress.h): the
// whole-block entry points over the stored, deflate, bzip2 and PPMd codecs.
//
// Byte 0 picks the mode, byte 1 the method (0 to 9, 10, or 255).
//
// Even mode: decoding. Bytes 2-5 are the expected raw length (any signed
// 32-bit value), the rest is a stored block. DecompressBuffer must answer
// true or false without raising, allocate nothing from an unchecked length,
// and keep its contract: on failure an empty destination and a raw length of
// 0 (or both untouched where the arguments are refused: no expected length,
// one above kMaxBlockRawSize, an unknown method); on success a raw
// length above 0 and a destination of exactly that size (of the expected
// length for PPMd, whose first raw length bytes count).
//
// Odd mode: round trip. The rest is a block. CompressBuffer must code it with
// every known method (PPMd may refuse a block that would outgrow its bound)
// and DecompressBuffer must give it back, given the exact raw length; the
// deflate and bzip2 decoders also when the expected length is too small.
// Unknown methods fail both ways.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "compress/ZUZCompress.h"
#include "fuzz/FuzzSupport.h"

namespace {

bool IsPpmd(uint8_t method) { return method == 3 || method == 4 || method == 6; }

uint8_t PickMethod(uint8_t b) {
  const uint8_t m = b % 12;
  return m == 11 ? 255 : m;
}

void Decode(uint8_t method, fuzz::Reader& in) {
  const int32_t expected = static_cast<int32_t>(in.U32());
  const std::vector<uint8_t> stored = in.Rest();
  const int32_t storedLength = static_cast<int32_t>(stored.size());

  std::vector<uint8_t> out{0x5A};
  int32_t rawLength = expected;
  const bool ok = DecompressBuffer(stored.data(), storedLength, out, method, rawLength);
  if (expected < 1 || expected > kMaxBlockRawSize || method > kMaxCompressionMethod) {
    FUZZ_CHECK(!ok && rawLength == expected && out.size() == 1);
    return;
  }
  if (!ok) {
    FUZZ_CHECK(rawLength <= 0);
    FUZZ_CHECK(out.empty() || IsPpmd(method));
    return;
  }
  FUZZ_CHECK(rawLength > 0);
  if (IsPpmd(method)) {
    FUZZ_CHECK(out.size() == static_cast<size_t>(expected) && rawLength <= expected);
  } else {
    FUZZ_CHECK(out.size() == static_cast<size_t>(rawLength));
  }
  if (method == 0) FUZZ_CHECK(out == stored);
}

void RoundTrip(uint8_t method, fuzz::Reader& in) {
  const std::vector<uint8_t> data = in.Rest();
  const int32_t length = static_cast<int32_t>(data.size());

  std::vector<uint8_t> stored;
  int32_t storedLength = -1;
  const bool ok = CompressBuffer(data.data(), length, stored, method, storedLength);
  if (length == 0) {
    FUZZ_CHECK(!ok && storedLength == -1);
    return;
  }
  if (method > kMaxCompressionMethod) {
    FUZZ_CHECK(!ok && storedLength == 0);
    std::vector<uint8_t> out;
    int32_t rawLength = length;
    FUZZ_CHECK(!DecompressBuffer(data.data(), length, out, method, rawLength));
    return;
  }
  if (!ok) {
    // Only PPMd may refuse: its output must fit length + length / 20 + 50.
    FUZZ_CHECK(IsPpmd(method) && storedLength == 0);
    return;
  }
  FUZZ_CHECK(storedLength > 0 && static_cast<size_t>(storedLength) <= stored.size());

  std::vector<uint8_t> out;
  int32_t rawLength = length;
  FUZZ_CHECK(DecompressBuffer(stored.data(), storedLength, out, method, rawLength));
  FUZZ_CHECK(rawLength == length);
  FUZZ_CHECK(std::vector<uint8_t>(out.begin(), out.begin() + rawLength) == data);

  // Deflate and bzip2 grow their output past a low estimate.
  if (method != 0 && !IsPpmd(method)) {
    std::vector<uint8_t> grown;
    int32_t estimate = length / 3 + 1;
    FUZZ_CHECK(DecompressBuffer(stored.data(), storedLength, grown, method, estimate));
    FUZZ_CHECK(estimate == length && grown == data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const uint8_t mode = in.Byte();
  const uint8_t method = PickMethod(in.Byte());
  if ((mode & 1) == 0) {
    Decode(method, in);
  } else {
    RoundTrip(method, in);
  }
  return 0;
}
