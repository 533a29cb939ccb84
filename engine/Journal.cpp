// The rollback journal file: its header, page records and the commit point.
#include "engine/Journal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "platform/Files.h"

namespace {

// Header field offsets.
constexpr int kOffVersion = 8;
// The magic fills the bytes in front of kOffVersion, and the name may take up to kMaxName bytes
// from kOffName. The header's last four bytes hold a CRC over every byte before them, so a change
// to any field shows up in LoadHeader.
constexpr int kOffPageSize = 12;
constexpr int kOffOriginalSize = 16;
constexpr int kOffSalt = 24;
constexpr int kOffHeader = 32;
constexpr int kOffNameLength = 288;
constexpr int kOffName = 292;
constexpr int kMaxName = 260;
constexpr int kOffCrc = kJournalHeaderSize - 4;
// Record: page number and CRC in front of the page bytes.
constexpr int kRecordHead = 8;

// Builds the 256-entry lookup table at compile time: each entry is its index byte put through
// eight shift-and-xor steps, lowest bit first, so JournalCrc32 can then handle a whole byte per
// table lookup.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

// Little-endian whatever the host's byte order, so a journal reads back the same on any machine;
// PutU32 of 0x01020304 writes the bytes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// The CRC of a record: salt, page number and page bytes.
uint32_t RecordCrc(uint64_t salt, int32_t pageNo, const uint8_t* bytes, int32_t pageSize) {
  // The 12-byte head's CRC seeds the CRC of the page bytes, which gives the CRC of head and page
  // as one run. With the salt mixed in, a record left over from another journal fails here even at
  // the same offset.
  uint8_t head[12];
  PutU64(head, salt);
  PutU32(head + 8, static_cast<uint32_t>(pageNo));
  return JournalCrc32(bytes, static_cast<size_t>(pageSize), JournalCrc32(head, sizeof head));
}

// A salt that differs between journals: a counter of this process, the
// address of the image and what the image holds.
uint64_t MakeSalt(const TJournalImage& image) {
  // The atomic counter gives every call in this process its own value, even across threads; the
  // shifts and multiplies that follow spread each input bit over the whole result.
  static std::atomic<uint64_t> counter{0};
  uint64_t x = ++counter * 0x9E3779B97F4A7C15ull;
  x ^= reinterpret_cast<uintptr_t>(&image);
  x ^= static_cast<uint64_t>(image.OriginalSize) << 17;
  x ^= JournalCrc32(&image.OriginalHeader, sizeof image.OriginalHeader);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  return x;
}

// Reads exactly `count` bytes at `offset`: 1 done, 0 the file ends before,
// -1 a read error.
int ReadAt(platform::IFile& file, int64_t offset, uint8_t* buffer, int32_t count) {
  // Short reads are retried until count bytes arrive. A read that returns 0 means the file ended,
  // which lets callers tell a cut-off tail (0) apart from a failing device (-1).
  if (file.Seek(offset, 0) != offset) return -1;
  int32_t done = 0;
  while (done < count) {
    const int32_t got = file.Read(buffer + done, count - done);
    if (got < 0) return -1;
    if (got == 0) return 0;
    done += got;
  }
  return 1;
}

// A write of zero bytes counts as failure; otherwise the loop could spin forever.
bool WriteAll(platform::IFile& file, const uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const int32_t put = file.Write(buffer + done, count - done);
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

}  // namespace

uint32_t JournalCrc32(const void* data, size_t size, uint32_t crc) {
  const auto* p = static_cast<const uint8_t*>(data);
  // The CRC is inverted on entry and on exit, so passing an earlier result as crc carries on the
  // same checksum over the next bytes.
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

std::string TPageJournal::PathFor(const std::string& fileName) { return fileName + "-journal"; }

TPageJournal::TPageJournal(std::unique_ptr<platform::IFile> file, std::string path, int32_t pageSize,
                           uint64_t salt)
    : file_(std::move(file)), path_(std::move(path)), page_size_(pageSize), salt_(salt) {
  // One record buffer, 8 head bytes plus a page, reused by every AddPage call.
  record_.resize(static_cast<size_t>(kRecordHead + page_size_));
}

TPageJournal::~TPageJournal() = default;

std::unique_ptr<TPageJournal> TPageJournal::Start(const std::string& path, const TJournalImage& image) {
  // CreateAlways drops anything already at path. The header is written and flushed before any
  // record can be added; when that fails, the file is closed first and then removed, so no journal
  // without a valid header is left behind.
  std::unique_ptr<platform::IFile> file =
      platform::Files().Open(path, platform::FileAccess::ReadWrite, platform::FileShare::ReadWrite,
                             platform::FileDisposition::CreateAlways);
  if (!file) return nullptr;
  const uint64_t salt = MakeSalt(image);
  uint8_t header[kJournalHeaderSize] = {};
  std::memcpy(header, kJournalMagic, sizeof kJournalMagic);
  PutU32(header + kOffVersion, kJournalVersion);
  PutU32(header + kOffPageSize, static_cast<uint32_t>(image.PageSize));
  PutU64(header + kOffOriginalSize, static_cast<uint64_t>(image.OriginalSize));
  PutU64(header + kOffSalt, salt);
  std::memcpy(header + kOffHeader, &image.OriginalHeader, sizeof image.OriginalHeader);
  // A longer name is cut to kMaxName bytes, the most LoadHeader accepts.
  const size_t nameLength = std::min<size_t>(image.Name.size(), kMaxName);
  PutU32(header + kOffNameLength, static_cast<uint32_t>(nameLength));
  std::memcpy(header + kOffName, image.Name.data(), nameLength);
  PutU32(header + kOffCrc, JournalCrc32(header, kOffCrc));
  if (!WriteAll(*file, header, kJournalHeaderSize) || !file->Flush()) {
    file.reset();
    platform::Files().Remove(path);
    return nullptr;
  }
  return std::unique_ptr<TPageJournal>(new TPageJournal(std::move(file), path, image.PageSize, salt));
}

bool TPageJournal::AddPage(int32_t pageNo, const uint8_t* bytes) {
  if (broken_) return false;
  PutU32(record_.data(), static_cast<uint32_t>(pageNo));
  PutU32(record_.data() + 4, RecordCrc(salt_, pageNo, bytes, page_size_));
  std::memcpy(record_.data() + kRecordHead, bytes, static_cast<size_t>(page_size_));
  // Record n sits at kJournalHeaderSize + n * (8 + page size); with 4096-byte pages the third
  // record (pages_ = 2) starts 8208 bytes after the header.
  const int64_t offset = kJournalHeaderSize + static_cast<int64_t>(pages_) * (kRecordHead + page_size_);
  // A record that did not reach the disk whole ends the journal there; no
  // later record may follow it.
  if (file_->Seek(offset, 0) != offset ||
      !WriteAll(*file_, record_.data(), static_cast<int32_t>(record_.size())) || !file_->Flush()) {
    // broken_ stays set, so every later AddPage fails at once and nothing is written after a torn
    // record.
    broken_ = true;
    return false;
  }
  ++pages_;
  return true;
}

bool TPageJournal::Discard() {
  // The journal is cut to zero length and flushed before it is removed; when either step fails it
  // stays open and false is returned.
  if (file_->Seek(0, 0) != 0 || !file_->SetEndOfFile() || !file_->Flush()) return false;
  file_.reset();
  // An empty journal is never hot; should removing it fail, the next open
  // removes it.
  platform::Files().Remove(path_);
  return true;
}

std::unique_ptr<platform::IFile> TPageJournal::OpenForReading(const std::string& path) {
  // The journal is guarded by the container's own lock; sharing lets the
  // action that writes it read it back for a rollback.
  return platform::Files().Open(path, platform::FileAccess::Read, platform::FileShare::ReadWrite,
                                platform::FileDisposition::OpenExisting);
}

bool TPageJournal::LoadHeader(const std::string& path, TJournalImage& image) {
  std::unique_ptr<platform::IFile> file = OpenForReading(path);
  if (!file) return false;
  uint8_t header[kJournalHeaderSize];
  // Checks run in order: whole header present, magic, CRC, version, then the page size and
  // original size ranges and the name length. Any failure returns false and may leave image partly
  // filled.
  if (ReadAt(*file, 0, header, kJournalHeaderSize) != 1) return false;
  if (std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) return false;
  if (GetU32(header + kOffCrc) != JournalCrc32(header, kOffCrc)) return false;
  if (GetU32(header + kOffVersion) != kJournalVersion) return false;
  image.PageSize = static_cast<int32_t>(GetU32(header + kOffPageSize));
  if (image.PageSize < kMinPageSize || image.PageSize > kMaxPageSize) return false;
  image.OriginalSize = static_cast<int64_t>(GetU64(header + kOffOriginalSize));
  if (image.OriginalSize < kSFSFileHeaderSize) return false;
  image.Salt = GetU64(header + kOffSalt);
  std::memcpy(&image.OriginalHeader, header + kOffHeader, sizeof image.OriginalHeader);
  const uint32_t nameLength = GetU32(header + kOffNameLength);
  if (nameLength > kMaxName) return false;
  image.Name.assign(reinterpret_cast<const char*>(header + kOffName), nameLength);
  return true;
}

int TPageJournal::ReadRecord(platform::IFile& file, int64_t offset, const TJournalImage& image,
                             int32_t& pageNo, std::vector<uint8_t>& bytes) {
  uint8_t head[kRecordHead];
  const int gotHead = ReadAt(file, offset, head, kRecordHead);
  if (gotHead <= 0) return gotHead;
  bytes.resize(static_cast<size_t>(image.PageSize));
  const int gotBytes = ReadAt(file, offset + kRecordHead, bytes.data(), image.PageSize);
  if (gotBytes <= 0) return gotBytes;
  pageNo = static_cast<int32_t>(GetU32(head));
  if (pageNo < 1) return 0;
  return GetU32(head + 4) == RecordCrc(image.Salt, pageNo, bytes.data(), image.PageSize) ? 1 : 0;
}
