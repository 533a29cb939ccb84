// CheckIntegrity of the container: the engine's structural check, then the
// content of every stored file whose pages are sound (the block chain of a
// compressed file, each block decompressed and its checksum compared).
#include "engine/IntegrityCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <vector>

#include "compress/ZUZCompress.h"
#include "container/AdvancedFileStream.h"
#include "container/SingleFileSystem.h"
#include "crypto/ZUZPassword.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "text/ZUZStrFunc.h"

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kExtentPageCount = 8;
constexpr int64_t kPartSize = -1;
// As the block stream: block sizes a header may name, and the bound of
// data-stream offsets and logical sizes.
constexpr int32_t kMaxBlockSize = 16 * 1024 * 1024;
constexpr int64_t kMaxOffset = std::numeric_limits<int32_t>::max();
constexpr char kBlockMagic[4] = {'Z', 'K', 'C', 'S'};

std::string Num(int64_t v) { return std::to_string(v); }

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A path as the caller may write it: "/" for "\", no leading separator.
std::string NormalPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(path.begin());
  return path;
}

// The bytes of one stored file, read page by page with the file's key.
class TStoredBytes {
 public:
  // OnPage is called before every page read.
  TStoredBytes(TPageFileManager& PageFile, const TCheckedFile& File, const std::string& Key,
               std::function<void()> OnPage)
      : page_file_(PageFile),
        file_(File),
        key_(Key),
        data_size_(PageFile.PageDataSize()),
        on_page_(std::move(OnPage)) {}

  int64_t Size() const { return file_.Item.Size; }

  // Copies Count bytes at Offset; false (Error set) when they lie outside the
  // file or a page cannot be read.
  bool Read(int64_t Offset, int64_t Count, uint8_t* out) {
    if (Offset < 0 || Count < 0 || Offset > Size() || Count > Size() - Offset) {
      Error = "bytes " + Num(Offset) + " .. " + Num(Offset + Count) + " lie beyond the file's " + Num(Size());
      return false;
    }
    while (Count > 0) {
      const int64_t index = Offset / data_size_;
      const int32_t at = static_cast<int32_t>(Offset % data_size_);
      if (!Load(static_cast<int32_t>(index))) return false;
      const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(data_size_ - at, Count));
      std::memcpy(out, page_.data() + at, static_cast<size_t>(chunk));
      out += chunk;
      Offset += chunk;
      Count -= chunk;
    }
    return true;
  }

  std::string Error;

 private:
  bool Load(int32_t index) {
    if (index == loaded_) return true;
    if (on_page_) on_page_();
    page_.assign(static_cast<size_t>(data_size_), 0);
    TSFSPage page;
    page.pData = page_.data();
    const int32_t pageNo = file_.DataPages[static_cast<size_t>(index)];
    bool ok = false;
    try {
      ok = page_file_.ReadPage(page, pageNo, data_size_, key_, false);
    } catch (const std::exception&) {
      ok = false;
    }
    if (!ok) {
      Error = "data page " + Num(index) + " (page " + Num(pageNo) + ") cannot be read";
      loaded_ = -1;
      return false;
    }
    loaded_ = index;
    return true;
  }

  TPageFileManager& page_file_;
  const TCheckedFile& file_;
  const std::string& key_;
  const int32_t data_size_;
  std::vector<uint8_t> page_;
  int32_t loaded_ = -1;
  std::function<void()> on_page_;
};

// Walks the block chain of a stored file in block form, as an open does,
// and decompresses every block. Problems are prefixed with Name.
void CheckBlocks(TStoredBytes& bytes, const std::string& Name, TIntegrityReport& Report) {
  const int64_t size = bytes.Size();
  if (size < kBlockStreamHeaderSize) return;  // raw
  uint8_t header[kBlockStreamHeaderSize];
  if (!bytes.Read(0, kBlockStreamHeaderSize, header)) {
    Report.Add(Name + ": " + bytes.Error);
    return;
  }
  if (std::memcmp(header, kBlockMagic, sizeof kBlockMagic) != 0) return;  // raw

  const std::string where = Name + ": block stream: ";
  const int32_t blockSize = static_cast<int32_t>(GetU32(header + 4));
  const int32_t blockCount = static_cast<int32_t>(GetU32(header + 12));
  const uint8_t method = header[20];
  const int32_t extraLength = static_cast<int32_t>(GetU32(header + 23));
  if (blockSize <= 0 || blockSize > kMaxBlockSize) {
    Report.Add(where + "block size " + Num(blockSize) + " is outside 1 .. " + Num(kMaxBlockSize));
    return;
  }
  if (extraLength < 0 || kBlockStreamHeaderSize + static_cast<int64_t>(extraLength) > size) {
    Report.Add(where + "extra length " + Num(extraLength) + " does not fit the file");
    return;
  }
  if (method < 1 || method > kMaxCompressionMethod)
    Report.Add(where + "method " + Num(method) + " is not 1 .. 9");

  int64_t pos = kBlockStreamHeaderSize + static_cast<int64_t>(extraLength);
  int64_t logical = 0;
  std::vector<uint8_t> stored;
  std::vector<uint8_t> raw;
  for (int32_t i = 0; i < blockCount; ++i) {
    const std::string block = where + "block " + Num(i) + " at offset " + Num(pos) + ": ";
    if (size - pos < kBlockHeaderSize) {
      Report.Add(where + "the chain ends after " + Num(i) + " of " + Num(blockCount) + " blocks");
      return;
    }
    uint8_t raw16[kBlockHeaderSize];
    if (!bytes.Read(pos, kBlockHeaderSize, raw16)) {
      Report.Add(block + bytes.Error);
      return;
    }
    const uint32_t storedSize = GetU32(raw16);
    const uint32_t rawSize = GetU32(raw16 + 4);
    const uint32_t checksum = GetU32(raw16 + 8);
    const uint32_t nextOffset = GetU32(raw16 + 12);
    const int64_t storedEnd = pos + kBlockHeaderSize + static_cast<int64_t>(storedSize);
    if (rawSize == 0 || rawSize > static_cast<uint32_t>(blockSize)) {
      Report.Add(block + "raw size " + Num(rawSize) + " is outside 1 .. " + Num(blockSize));
      return;
    }
    if (i + 1 < blockCount && rawSize != static_cast<uint32_t>(blockSize))
      Report.Add(block + "raw size " + Num(rawSize) + " in a block that is not the last (block size " +
                 Num(blockSize) + ")");
    if (storedEnd > size) {
      Report.Add(block + "its " + Num(storedSize) + " stored bytes run past the file's end " + Num(size));
      return;
    }
    if (static_cast<int64_t>(nextOffset) < storedEnd || static_cast<int64_t>(nextOffset) > kMaxOffset) {
      Report.Add(block + "next offset " + Num(nextOffset) + " is not behind its stored bytes (" +
                 Num(storedEnd) + ")");
      return;
    }
    stored.resize(storedSize);
    if (!bytes.Read(pos + kBlockHeaderSize, storedSize, stored.data())) {
      Report.Add(block + bytes.Error);
      return;
    }
    int32_t rawLength = static_cast<int32_t>(rawSize);
    if (!DecompressBuffer(stored.data(), static_cast<int32_t>(storedSize), raw, method, rawLength)) {
      Report.Add(block + "cannot be decompressed");
    } else if (rawLength != static_cast<int32_t>(rawSize)) {
      Report.Add(block + "decompresses to " + Num(rawLength) + " bytes instead of " + Num(rawSize));
    } else if (CalcChecksum(raw.data(), rawLength, 1) != checksum) {
      Report.Add(block + "checksum mismatch");
    }
    logical += rawSize;
    pos = nextOffset;
  }
  if (logical > kMaxOffset) Report.Add(where + "logical size " + Num(logical) + " exceeds 2^31 - 1");
}

// The engine's check, then the content of the stored files. Progress counts
// the bytes of the pages read: first the engine's (of the container's page
// count), then the data pages of the stored files whose blocks are checked,
// which join the total once the engine's check has found them.
void CheckStorage(TPageFileManager& PageFile, const TFilePasswords& FilePasswords,
                  const std::vector<std::string>& DataUnread,
                  const TSingleFileSystem::TWorkProgress& Progress, TIntegrityReport& Report) {
  TEngineIntegrityCheck engine(PageFile);
  for (const std::string& path : DataUnread) engine.DataUnread.push_back(NormalPath(path));
  const int64_t pageSize = std::max<int64_t>(PageFile.Header.PageSize, 0);
  int64_t structure = 0;
  if (Progress) {
    engine.Progress = [&](int64_t done, int64_t total) {
      structure = total;
      Progress(done * pageSize, total * pageSize);
    };
  }
  engine.Run(Report);
  const int32_t savedError = PageFile.LastError;
  std::vector<std::pair<std::string, std::string>> passwords;
  for (const auto& [path, password] : FilePasswords) passwords.emplace_back(NormalPath(path), password);

  // The stored files in block form, with the key that reads them.
  std::vector<std::pair<const TCheckedFile*, std::string>> checked;
  int64_t contentPages = 0;
  for (const TCheckedFile& file : engine.Files()) {
    if (!file.DataPagesSound || file.Item.Size < kBlockStreamHeaderSize) continue;
    std::string key = PageFile.ContainerKey;
    if (file.Item.HasPassword != 0) {
      key.clear();
      const std::string path = engine.ItemPath(file.ItemNo);
      const auto given = std::find_if(passwords.begin(), passwords.end(),
                                      [&](const auto& p) { return CompareNames(p.first, path) == 0; });
      TSFSPasswordRecord record;
      std::memcpy(&record, file.Item.PasswordRecord, sizeof record);
      if (given == passwords.end()) {
        Report.Notes.push_back(engine.ItemName(file.ItemNo) +
                               ": has a password of its own; only its pages were checked");
        continue;
      }
      if (!VerifyPassword(record, given->second, key)) {
        Report.Notes.push_back(engine.ItemName(file.ItemNo) +
                               ": the password given does not open it; only its pages were checked");
        continue;
      }
    }
    // Only files in block form have blocks to check (their pages count for
    // the progress); a raw file's first bytes tell it is not one.
    if (Progress) {
      TStoredBytes peek(PageFile, file, key, nullptr);
      uint8_t magic[sizeof kBlockMagic];
      if (peek.Read(0, sizeof magic, magic) && std::memcmp(magic, kBlockMagic, sizeof magic) == 0)
        contentPages += static_cast<int64_t>(file.DataPages.size());
    }
    checked.emplace_back(&file, std::move(key));
  }

  const int64_t total = structure + contentPages;
  int64_t done = structure;
  for (const auto& [file, key] : checked) {
    try {
      TStoredBytes bytes(PageFile, *file, key, [&] {
        if (Progress && done < total) Progress(++done * pageSize, total * pageSize);
      });
      CheckBlocks(bytes, engine.ItemName(file->ItemNo), Report);
    } catch (const std::bad_alloc&) {
      Report.Add(engine.ItemName(file->ItemNo) + ": the check of its blocks ran out of memory");
    } catch (const std::exception& e) {
      Report.Add(engine.ItemName(file->ItemNo) + ": the check of its blocks stopped: " + e.what());
    }
  }
  if (Progress) Progress(total * pageSize, total * pageSize);
  PageFile.LastError = savedError;
}

}  // namespace

TIntegrityReport TSingleFileSystem::CheckIntegrity(const TFilePasswords& FilePasswords,
                                                   const std::vector<std::string>& DataUnread,
                                                   const TWorkProgress& Progress) {
  TIntegrityReport report;
  CheckStorage(*PFM, FilePasswords, DataUnread, Progress, report);
  // Pages the action in progress has freed stay in use until it commits;
  // they are owned by nothing, and that is no leak.
  if (FSM && !FSM->DeferredPages().empty()) {
    std::vector<int32_t> pending = FSM->DeferredPages();
    std::sort(pending.begin(), pending.end());
    std::erase_if(report.LeakedPages,
                  [&](int32_t p) { return std::binary_search(pending.begin(), pending.end(), p); });
  }
  return report;
}

TIntegrityReport TSingleFileSystem::CheckIntegrity(const std::string& FileName, const std::string& Password,
                                                   const TFilePasswords& FilePasswords,
                                                   const TWorkProgress& Progress) {
  TIntegrityReport report;
  std::unique_ptr<TPageFileManager> pageFile;
  try {
    pageFile = std::make_unique<TPageFileManager>(FileName, 0, Password, "", "", false, kPageSize,
                                                  kExtentPageCount, kPartSize);
  } catch (const std::exception& e) {
    report.Add(std::string("the container cannot be opened: ") + e.what());
    return report;
  }
  // The page file checked the password as it opened (once: the check costs
  // its time on purpose).
  if (pageFile->Header.Encrypted != 0 && !pageFile->PasswordAccepted) {
    report.Add("the password does not open the container");
    return report;
  }
  CheckStorage(*pageFile, FilePasswords, {}, Progress, report);
  return report;
}
