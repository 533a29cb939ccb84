// Whole-buffer adapter over zlib for the deflate compression methods.
//
// Each call codes one complete buffer into one newly sized output buffer: the
// stored form is a plain zlib stream (two-byte header, deflate data, Adler-32
// trailer). There is no state between calls. zlib allocates through the
// program's own callbacks (zero-filled memory), and every negative library
// return code raises at once.
//
// Where the build has libdeflate, whole blocks are coded with it instead (it
// works on whole buffers only, and is several times faster than zlib). The
// stored form stays the same kind of zlib stream, with the header zlib would
// write at the same level, so either library reads what the other wrote.
// At level 5 a block goes to zlib when libdeflate codes a sample of it
// larger than zlib does (text of few distinct words), so that no block grows
// much beyond what zlib makes of it.
// zlib stays in charge wherever libdeflate cannot do the job: a level it has
// no counterpart for, an output estimate of 0 (the raw size is not known), a
// stream that does not fit the estimate, and any stream libdeflate refuses
// (zlib then gives the verdict, so results and errors stay zlib's).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Exception.h"

// Base of the zlib adapter's errors; the message is always "error".
class EZlibError : public Exception {
 public:
  using Exception::Exception;
};
// Raised by the deflate side.
class ECompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};
// Raised by the inflate side (also for a stream that asks for a preset
// dictionary or that ends early).
class EDecompressionError : public EZlibError {
 public:
  using EZlibError::EZlibError;
};

// The library a block is coded with.
enum class TDeflateLibrary { Zlib, Libdeflate };

// True when this build has libdeflate.
bool LibdeflateAvailable();

// The library ZlibCompressBlock and ZlibDecompressBlock use: libdeflate when
// available, otherwise zlib.
TDeflateLibrary DefaultDeflateLibrary();

// Deflates `length` bytes of `source` at `level` into `destination`.
// The output starts at (length + length / 10 + 12 + 255) rounded down to a
// multiple of 256 bytes and grows by 256 bytes each time deflate needs more
// room. On return `destination` holds exactly the stream and `storedLength`
// its size.
// On failure raises ECompressionError ("error"); `destination` is then empty.
void ZlibCompressBlock(const uint8_t* source, int32_t length, std::vector<uint8_t>& destination,
                       int32_t level, int32_t& storedLength);

// Inflates the zlib stream of `length` bytes at `source` into `destination`.
// The output starts at `estimate` bytes (or, when `estimate` is 0, at the
// stored size rounded up to a multiple of 256, the growth step) and grows by
// that step until the stream ends, never past kMaxBlockRawSize (16 MiB): an
// estimate above it, or a stream that decodes to more, fails. On return
// `destination` holds exactly the decoded bytes and `rawLength` their count.
// Bytes after the end of the stream are ignored.
// On failure raises EDecompressionError ("error"); `destination` is then empty.
void ZlibDecompressBlock(const uint8_t* source, int32_t length, int32_t estimate,
                         std::vector<uint8_t>& destination, int32_t& rawLength);

// As ZlibCompressBlock and ZlibDecompressBlock, with the library chosen by
// the caller (tests compare the two). Libdeflate falls back to zlib as
// described at the top, also when this build lacks libdeflate.
void ZlibCompressBlockWith(TDeflateLibrary library, const uint8_t* source, int32_t length,
                           std::vector<uint8_t>& destination, int32_t level, int32_t& storedLength);
void ZlibDecompressBlockWith(TDeflateLibrary library, const uint8_t* source, int32_t length, int32_t estimate,
                             std::vector<uint8_t>& destination, int32_t& rawLength);
