// Whole-buffer deflate and inflate over zlib (see ZUZZlib.h).
#include "compress/ZUZZlib.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "compress/CodecBuffer.h"

#ifdef VV_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using codec_buffer::kMaxBuffer;

// zlib's allocation callbacks: zero-filled memory of items * size bytes.
voidpf ZlibAlloc(voidpf /*opaque*/, uInt items, uInt size) { return std::calloc(items, size); }
void ZlibFree(voidpf /*opaque*/, voidpf address) { std::free(address); }

// A zeroed stream record that allocates through the callbacks above.
z_stream NewStreamRecord() {
  z_stream stream{};
  stream.zalloc = ZlibAlloc;
  stream.zfree = ZlibFree;
  stream.opaque = Z_NULL;
  return stream;
}

// Grows `buffer` by `growth` bytes, up to `limit`, behind the bytes deflate
// or inflate has written so far (see codec_buffer::GrowOutput).
bool GrowOutput(z_stream& stream, std::vector<uint8_t>& buffer, int64_t growth, int64_t limit) {
  return codec_buffer::GrowOutput(stream, buffer, growth, static_cast<int64_t>(stream.total_out), limit);
}

#ifdef VV_HAVE_LIBDEFLATE

// The libdeflate level that stands in for a zlib level; 0 where there is
// none. Chosen as the fastest level whose blocks, in the block size of each
// method, are no larger than zlib's at its level on the samples measured:
// mixed text, binary records and random data; plain prose, change logs, C
// headers and manual pages; programs, shared libraries and message
// catalogues; JSON, HTML, CSV, log lines and numbered rows; text of a few
// words, and of a few dozen, repeated in random order.
//   zlib 1 (512 KiB blocks): libdeflate 2, at most 97.0 % of zlib's size
//   zlib 5 (1 MiB blocks):   libdeflate 5, checked on a sample of each
//                            block (below); without the check up to 115 %
//                            on the repeated words (6: up to 102 %, at three
//                            quarters of the speed of 5)
//   zlib 9 (1.5 MiB blocks): libdeflate 10, at most 96.8 % (9: up to 102 %,
//                            6: up to 124 %); on text it codes at a third to
//                            a half of zlib's speed, on binary data faster
int LibdeflateLevelFor(int32_t zlibLevel) {
  switch (zlibLevel) {
    case 1:
      return 2;
    case 5:
      return 5;
    case 9:
      return 10;
    default:
      return 0;
  }
}

// Whether libdeflate's blocks at `zlibLevel` need the sample check.
bool SampleCheckedLevel(int32_t zlibLevel) { return zlibLevel == 5; }

// The sample check: libdeflate's faster levels search fewer earlier
// positions for a match than zlib does, which costs them on text made of few
// distinct words (and on some JSON and C headers). So the middle 32 KiB of
// the block are coded with both libraries first, and the block goes to zlib
// when libdeflate's sample comes out more than 1 % larger than zlib's. On
// every sample measured, the stored total stays within 100.6 % of zlib's, and
// the check costs 5 to 10 % of the block's coding time.
constexpr int32_t kCheckSample = 32 * 1024;

// True when libdeflate's coding of the block's sample is at most 1 % larger
// than zlib's at `level`.
bool LibdeflateKeepsUp(libdeflate_compressor* compressor, const uint8_t* source, int32_t length,
                       int32_t level) {
  const int32_t n = std::min(length, kCheckSample);
  const uint8_t* sample = source + (length - n) / 2;
  std::vector<uint8_t> zlibStream;
  int32_t zlibSize = 0;
  try {
    ZlibCompressBlockWith(TDeflateLibrary::Zlib, sample, n, zlibStream, level, zlibSize);
  } catch (const ECompressionError&) {
    return false;  // zlib is to code the block, and gives the verdict
  }
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor, static_cast<size_t>(n)));
  const size_t own = libdeflate_zlib_compress(compressor, sample, static_cast<size_t>(n), out.data(), out.size());
  return own != 0 && static_cast<int64_t>(own) * 100 <= static_cast<int64_t>(zlibSize) * 101;
}

// The second header byte zlib writes at `level` (its level class in the top
// two bits, then the check bits for the first byte 0x78).
uint8_t ZlibFlagsFor(int32_t level) {
  if (level < 2) return 0x01;
  if (level < 6) return 0x5E;
  if (level == 6) return 0x9C;
  return 0xDA;
}

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Deflates with libdeflate; false (destination empty) when it cannot, or
// when the sample check leaves the block to zlib, and zlib is to do it.
bool LibdeflateCompress(const uint8_t* source, int32_t length, std::vector<uint8_t>& destination,
                        int32_t level, int32_t& storedLength) {
  const int libLevel = LibdeflateLevelFor(level);
  if (libLevel == 0 || length < 0 || (length > 0 && source == nullptr)) return false;
  std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(libdeflate_alloc_compressor(libLevel));
  if (!compressor) return false;
  if (SampleCheckedLevel(level) && length > 0 && !LibdeflateKeepsUp(compressor.get(), source, length, level))
    return false;
  const size_t bound = libdeflate_zlib_compress_bound(compressor.get(), static_cast<size_t>(length));
  if (bound > static_cast<size_t>(kMaxBuffer)) return false;
  destination.resize(bound);
  const size_t written = libdeflate_zlib_compress(compressor.get(), source, static_cast<size_t>(length),
                                                  destination.data(), destination.size());
  if (written < 2) {
    codec_buffer::DiscardOutput(destination, storedLength);
    return false;
  }
  // The header zlib writes at this level: the same window and method byte
  // (0x78), and the level class a reader may show.
  destination[1] = ZlibFlagsFor(level);
  destination.resize(written);
  storedLength = static_cast<int32_t>(written);
  return true;
}

// Inflates with libdeflate into exactly `estimate` bytes of room; false
// (destination empty) when the stream does not decode within that room, and
// zlib is to decide.
bool LibdeflateDecompress(const uint8_t* source, int32_t length, int32_t estimate,
                          std::vector<uint8_t>& destination, int32_t& rawLength) {
  if (length <= 0 || estimate <= 0 || source == nullptr) return false;
  std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(libdeflate_alloc_decompressor());
  if (!decompressor) return false;
  destination.resize(static_cast<size_t>(estimate));
  size_t consumed = 0;
  size_t produced = 0;
  // The _ex form lets bytes follow the stream, as zlib does.
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor.get(), source, static_cast<size_t>(length),
                                    destination.data(), destination.size(), &consumed, &produced);
  if (result != LIBDEFLATE_SUCCESS) {
    codec_buffer::DiscardOutput(destination, rawLength);
    return false;
  }
  destination.resize(produced);
  rawLength = static_cast<int32_t>(produced);
  return true;
}

#endif  // VV_HAVE_LIBDEFLATE

}  // namespace

bool LibdeflateAvailable() {
#ifdef VV_HAVE_LIBDEFLATE
  return true;
#else
  return false;
#endif
}

TDeflateLibrary DefaultDeflateLibrary() {
  return LibdeflateAvailable() ? TDeflateLibrary::Libdeflate : TDeflateLibrary::Zlib;
}

void ZlibCompressBlock(const uint8_t* source, int32_t length, std::vector<uint8_t>& destination,
                       int32_t level, int32_t& storedLength) {
  ZlibCompressBlockWith(DefaultDeflateLibrary(), source, length, destination, level, storedLength);
}

void ZlibDecompressBlock(const uint8_t* source, int32_t length, int32_t estimate,
                         std::vector<uint8_t>& destination, int32_t& rawLength) {
  ZlibDecompressBlockWith(DefaultDeflateLibrary(), source, length, estimate, destination, rawLength);
}

void ZlibCompressBlockWith(TDeflateLibrary library, const uint8_t* source, int32_t length,
                           std::vector<uint8_t>& destination, int32_t level, int32_t& storedLength) {
  destination.clear();
  storedLength = 0;
#ifdef VV_HAVE_LIBDEFLATE
  if (library == TDeflateLibrary::Libdeflate &&
      LibdeflateCompress(source, length, destination, level, storedLength))
    return;
#else
  (void)library;
#endif
  try {
    if (length < 0 || (length > 0 && source == nullptr)) throw ECompressionError("error");
    const int64_t initial = codec_buffer::InitialCompressSize(length);
    if (initial > kMaxBuffer) throw ECompressionError("error");
    destination.resize(static_cast<size_t>(initial));

    z_stream stream = NewStreamRecord();
    if (deflateInit(&stream, level) < 0) throw ECompressionError("error");
    codec_buffer::StreamEnder<z_stream, deflateEnd> ender(stream);

    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(length);
    codec_buffer::PointOutput(stream, destination, 0);
    for (;;) {
      const int code = deflate(&stream, Z_FINISH);
      if (code < 0) throw ECompressionError("error");
      if (code == Z_STREAM_END) break;
      if (!GrowOutput(stream, destination, codec_buffer::kCompressGrowth, kMaxBuffer))
        throw ECompressionError("error");
    }
    const uLong total = stream.total_out;
    if (ender.End() < 0) throw ECompressionError("error");
    destination.resize(total);
    storedLength = static_cast<int32_t>(total);
  } catch (...) {
    codec_buffer::DiscardOutput(destination, storedLength);
    throw;
  }
}

void ZlibDecompressBlockWith(TDeflateLibrary library, const uint8_t* source, int32_t length, int32_t estimate,
                             std::vector<uint8_t>& destination, int32_t& rawLength) {
  destination.clear();
  rawLength = 0;
#ifdef VV_HAVE_LIBDEFLATE
  // An estimate above the largest block is refused below, before anything
  // is allocated.
  if (library == TDeflateLibrary::Libdeflate && estimate <= codec_buffer::kMaxDecoded &&
      LibdeflateDecompress(source, length, estimate, destination, rawLength))
    return;
#else
  (void)library;
#endif
  try {
    // An empty source can never hold a stream; refusing it also keeps the
    // growth step above zero.
    if (length <= 0 || estimate < 0 || source == nullptr) throw EDecompressionError("error");
    const int64_t step = codec_buffer::DecompressStep(length);
    const int64_t initial = estimate != 0 ? estimate : step;
    if (initial > codec_buffer::kMaxDecoded) throw EDecompressionError("error");
    destination.resize(static_cast<size_t>(initial));

    z_stream stream = NewStreamRecord();
    if (inflateInit(&stream) < 0) throw EDecompressionError("error");
    codec_buffer::StreamEnder<z_stream, inflateEnd> ender(stream);

    stream.next_in = const_cast<Bytef*>(source);
    stream.avail_in = static_cast<uInt>(length);
    codec_buffer::PointOutput(stream, destination, 0);
    for (;;) {
      const int code = inflate(&stream, Z_NO_FLUSH);
      // A stream that asks for a preset dictionary can never be decoded
      // here; inflate would answer the same on every further call.
      if (code < 0 || code == Z_NEED_DICT) throw EDecompressionError("error");
      if (code == Z_STREAM_END) break;
      if (!GrowOutput(stream, destination, step, codec_buffer::kMaxDecoded))
        throw EDecompressionError("error");
    }
    const uLong total = stream.total_out;
    if (ender.End() < 0) throw EDecompressionError("error");
    destination.resize(total);
    rawLength = static_cast<int32_t>(total);
  } catch (...) {
    codec_buffer::DiscardOutput(destination, rawLength);
    throw;
  }
}
