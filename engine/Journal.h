// The rollback journal of a container.
//
// While an action changes a container, the journal file beside the first
// volume part ("<storage>-journal") holds what the container looked like when
// the action began: the container header, the logical size of the container
// file, and the bytes of every page that existed then, was in use, and has
// since been overwritten in place. The journal reaches the disk before the
// first such page is overwritten; the action commits by flushing the
// container and then emptying and removing the journal. An open that finds a
// complete journal ("hot") writes its pages and header back and cuts the file
// to its old size, so the container is exactly as it was before the action.
//
// Layout (little-endian; docs/format.md, section 10):
//   header, 1024 bytes: "VVJOURNL", version 1, page size, original logical
//     size, salt, the original 256-byte container header, the file name of
//     the first volume part, and a CRC-32 of the bytes before it;
//   records from offset 1024, each: page number (int32), CRC-32 of salt,
//     page number and page bytes (uint32), and the page's PageSize bytes.
// Records are appended in order and are only trusted up to the first one
// whose CRC does not match (an append that never reached the disk whole).
//
// The journal is a plain file of the platform's file services (not a volume
// chain). Failures are results: false, or a journal that does not load.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/PageFile.h"

namespace platform {
class IFile;
}

// Bytes of the journal header; the first record starts here.
constexpr int32_t kJournalHeaderSize = 1024;
// "VVJOURNL".
constexpr char kJournalMagic[8] = {'V', 'V', 'J', 'O', 'U', 'R', 'N', 'L'};
constexpr uint32_t kJournalVersion = 1;

// CRC-32 (the reflected polynomial 0xEDB88320, as zip and PNG use it) of
// `size` bytes, continuing from `crc` (0 to start).
uint32_t JournalCrc32(const void* data, size_t size, uint32_t crc = 0);

// What the journal says about the container as it was.
struct TJournalImage {
  int32_t PageSize = 0;
  int64_t OriginalSize = 0;
  uint64_t Salt = 0;
  TSFSFileHeader OriginalHeader{};
  std::string Name;  // file name (no folder) of the first volume part
};

class TPageJournal {
 public:
  // The journal's path for the container whose first part is `fileName`.
  static std::string PathFor(const std::string& fileName);

  // Starts a new journal at `path` (an old file of that name is replaced):
  // writes its header and flushes it. Returns null when the file cannot be
  // made, written or flushed.
  static std::unique_ptr<TPageJournal> Start(const std::string& path, const TJournalImage& image);

  ~TPageJournal();
  TPageJournal(const TPageJournal&) = delete;
  TPageJournal& operator=(const TPageJournal&) = delete;

  // Appends the original bytes of page `pageNo` (PageSize bytes) and flushes
  // the journal, so the page may be overwritten afterwards. False when the
  // append or the flush fails; the journal then refuses every later append.
  bool AddPage(int32_t pageNo, const uint8_t* bytes);
  // Pages recorded so far.
  int32_t PageCount() const { return pages_; }
  // The commit point: empties the journal file and flushes it, so that it can
  // never be rolled back, then closes and removes it. False when emptying or
  // flushing fails (the journal may still be hot).
  bool Discard();

  // Reads the header of the journal at `path`. False when there is no such
  // file, or it is shorter than a header, or its magic, version, page size or
  // CRC do not hold (an incomplete or foreign journal).
  static bool LoadHeader(const std::string& path, TJournalImage& image);
  // Calls `restore(pageNo, bytes)` for every record of the journal at `path`
  // in order, up to the first one that is incomplete or whose CRC fails.
  // False when the journal cannot be read (a read error, not a torn record).
  template <class F>
  static bool ForEachPage(const std::string& path, const TJournalImage& image, F&& restore);

 private:
  TPageJournal(std::unique_ptr<platform::IFile> file, std::string path, int32_t pageSize, uint64_t salt);
  // Reads the record at `offset` into `pageNo` and `bytes`: 1 whole and
  // valid, 0 incomplete or invalid, -1 a read error.
  static int ReadRecord(platform::IFile& file, int64_t offset, const TJournalImage& image, int32_t& pageNo,
                        std::vector<uint8_t>& bytes);
  static std::unique_ptr<platform::IFile> OpenForReading(const std::string& path);

  std::unique_ptr<platform::IFile> file_;
  std::string path_;
  int32_t page_size_;
  uint64_t salt_;
  int32_t pages_ = 0;
  bool broken_ = false;
  std::vector<uint8_t> record_;
};

template <class F>
bool TPageJournal::ForEachPage(const std::string& path, const TJournalImage& image, F&& restore) {
  std::unique_ptr<platform::IFile> file = OpenForReading(path);
  if (!file) return false;
  std::vector<uint8_t> bytes;
  const int64_t recordSize = 8 + static_cast<int64_t>(image.PageSize);
  for (int64_t offset = kJournalHeaderSize;; offset += recordSize) {
    int32_t pageNo = 0;
    const int got = ReadRecord(*file, offset, image, pageNo, bytes);
    if (got < 0) return false;
    if (got == 0) return true;
    restore(pageNo, bytes.data());
  }
}
