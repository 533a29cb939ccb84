// The page file: container header, page input and output, page encryption
// and growth of the container file by whole pages.
#include "engine/PageFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/ZUZCipher.h"
#include "engine/ErrorCodes.h"
#include "files/ZUZFileCtrl.h"
#include "platform/Exception.h"
#include "platform/Files.h"

namespace {

constexpr uint16_t kModeCreate = 0xFFFF;
// The checksummed part of the container header: bytes 12 .. 255.
constexpr int32_t kHeaderChecksumOffset = 12;
constexpr int32_t kHeaderChecksumSize = kSFSFileHeaderSize - kHeaderChecksumOffset;

// The file-name part of a path ("\" and "/" both separate).
std::string FileNamePart(const std::string& path) {
  const size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

uint32_t HeaderChecksumOf(const TSFSFileHeader& header) {
  return CalcChecksum(reinterpret_cast<const uint8_t*>(&header) + kHeaderChecksumOffset, kHeaderChecksumSize,
                      ckXor32);
}

}  // namespace

TPageFileManager::TPageFileManager(const std::string& FileName, uint16_t Mode, const std::string& Password,
                                   const std::string& Question, const std::string& Answer, bool InMemory,
                                   int32_t PageSize, int32_t ExtentPageCount, int64_t PartSize) {
  // The argument checks apply to opening too, although the stored geometry is
  // used there.
  if (PageSize < kMinPageSize) {
    throw Exception("TPageFileManager.Create - page size should be >= " + std::to_string(kMinPageSize) +
                    "bytes .");
  }
  if (ExtentPageCount <= 0) {
    throw Exception("TPageFileManager.Create - extent page count should be >= 1 Page.");
  }
  this->FileName = FileName;
  this->InMemory = InMemory;
  ReadOnly = (Mode & 3) == 0;
  Exclusive = (Mode & 0x10) == 0x10;

  if (Mode == kModeCreate) {
    File = std::make_unique<TSFSHugeFile>(FileName, ReadOnly, Exclusive, InMemory, PartSize);
    // A failed create shows up as a write error when the header is saved.
    File->Open(true, false);
    std::memset(&FHeader, 0, sizeof(FHeader));
    std::memcpy(FHeader.Magic, kSFSMagic, sizeof(FHeader.Magic));
    FHeader.Version = kSFSVersion;
    FHeader.PageSize = PageSize;
    FHeader.ExtentPageCount = ExtentPageCount;
    FHeader.FirstExtentPage = 1;
    FHeader.PageCount = 1;
    FHeader.Encrypted = kEncryptionNone;
    if (!Password.empty()) {
      FHeader.Encrypted = kEncryptionRijndael;
      MakePasswordRecord(FHeader.PasswordRecord, Password, Question, Answer);
    }
    SaveHeader();
  } else {
    if (!platform::Files().Exists(FileName)) throw Exception("File '" + FileName + "' not found");
    File = std::make_unique<TSFSHugeFile>(FileName, ReadOnly, Exclusive, InMemory, -1);
    if (!File->Open(false, true)) {
      File.reset();
      throw Exception("File " + FileNamePart(FileName) + " has corrupted header.");
    }
    LoadHeader();
  }

  // The result does not stop the open: the container's password is tested by
  // its owner before it opens the page file; a wrong one gives a wrong key.
  // It is kept for owners that open the page file alone.
  if (Header.Encrypted != 0) PasswordAccepted = VerifyPassword(Header.PasswordRecord, Password, ContainerKey);
}

TPageFileManager::~TPageFileManager() = default;

bool TPageFileManager::HeaderGeometryUsable() const {
  return Header.PageSize >= kMinPageSize && Header.PageSize <= kMaxPageSize && Header.ExtentPageCount >= 1 &&
         Header.PageCount >= 1 && Header.FirstExtentPage == 1;
}

void TPageFileManager::LoadHeader() {
  // A header whose geometry would break the page arithmetic is refused like
  // a corrupted one.
  if (!CheckHeader(0) || !HeaderGeometryUsable()) {
    throw Exception("TSingleFileSystem.LoadHeader - Invalid ZUZ file, header is corrupted.");
  }
}

bool TPageFileManager::CheckHeader(int64_t Position) {
  File->Seek(Position, 0);
  File->ReadBuffer(&FHeader, kSFSFileHeaderSize);
  return std::memcmp(Header.Magic, kSFSMagic, sizeof(kSFSMagic)) == 0 &&
         Header.HeaderChecksum == HeaderChecksumOf(Header);
}

void TPageFileManager::SaveHeader() {
  if (ReadOnly) return;
  FHeader.HeaderChecksum = HeaderChecksumOf(FHeader);
  File->Seek(0, 0);
  File->WriteBuffer(&FHeader, kSFSFileHeaderSize);
}

int32_t TPageFileManager::PageDataSize() const { return Header.PageSize - kSFSPageHeaderSize; }

bool TPageFileManager::ReadPage(TSFSPage& Page, int32_t PageNo, int32_t DataSize, const std::string& Key,
                                bool SkipDecrypt) {
  LastError = 0;
  if (DataSize < 0) DataSize = PageDataSize();
  const std::string& key = Key.empty() ? ContainerKey : Key;

  // A page number before the file or beyond its end (a damaged chain) reads
  // no header; it is reported like a short read, not raised by the file layer.
  const int64_t position = static_cast<int64_t>(PageNo) * Header.PageSize;
  if (PageNo < 0 || position > File->GetSize()) {
    LastError = kErrPageHeaderRead;
    return false;
  }
  File->Seek(position, 0);
  if (File->Read(&Page.Header, kSFSPageHeaderSize) < kSFSPageHeaderSize) {
    LastError = kErrPageHeaderRead;
    return false;
  }
  if (DataSize == 0) return true;  // header only, no checksum test
  if (Page.pData == nullptr) throw Exception("TPageFileManager.ReadPage - pData is nil.");
  if (File->Read(Page.pData, DataSize) < DataSize) {
    LastError = kErrPageDataRead;
    return false;
  }
  return CheckPage(Page.Header, Page.pData, DataSize, key, SkipDecrypt);
}

int32_t TPageFileManager::ReadPages(int32_t PageNo, int32_t Count, int32_t DataSize,
                                    std::vector<uint8_t>& Run) {
  LastError = 0;
  if (DataSize < 0) DataSize = PageDataSize();
  const int64_t pageSize = Header.PageSize;
  const int64_t position = static_cast<int64_t>(PageNo) * pageSize;
  const int64_t fileSize = File->GetSize();
  if (PageNo < 0 || Count <= 0 || position > fileSize) {
    LastError = kErrPageHeaderRead;
    return 0;
  }
  // Only what the file holds is read; the last page needs its header and
  // data, not the unused rest of its page.
  const int64_t wanted = static_cast<int64_t>(Count) * pageSize;
  const int64_t available = std::min(wanted, fileSize - position);
  Run.resize(static_cast<size_t>(wanted));
  File->Seek(position, 0);
  const int32_t read = File->Read(Run.data(), static_cast<int32_t>(available));
  if (read <= 0) {
    LastError = kErrPageHeaderRead;
    return 0;
  }
  const int64_t whole = (static_cast<int64_t>(read) + pageSize - kSFSPageHeaderSize - DataSize) / pageSize;
  return static_cast<int32_t>(std::clamp<int64_t>(whole, 0, Count));
}

bool TPageFileManager::CheckPage(const TSFSPageHeader& PageHeader, uint8_t* Data, int32_t DataSize,
                                 const std::string& Key, bool SkipDecrypt) {
  LastError = 0;
  const std::string& key = Key.empty() ? ContainerKey : Key;
  if (!VerifyChecksum(Data, DataSize, PageHeader.ChecksumKind, PageHeader.Checksum)) {
    LastError = kErrPageChecksum;
    return false;
  }
  if (!SkipDecrypt && !DecodeBuffer(Data, DataSize, key, PageHeader.EncryptionType)) {
    LastError = kErrPageDecrypt;
    return false;
  }
  return true;
}

bool TPageFileManager::WritePage(TSFSPage& Page, int32_t PageNo, int32_t DataSize, const std::string& Key) {
  LastError = 0;
  if (DataSize < 0) DataSize = PageDataSize();
  const std::string& key = Key.empty() ? ContainerKey : Key;

  // Page 0 is the container header and nothing lies before it: a damaged page
  // number must never overwrite it. Reported like a failed header write,
  // before anything is encrypted or written.
  if (PageNo < 1) {
    LastError = kErrPageHeaderWrite;
    return false;
  }
  const bool hasData = Page.pData != nullptr && DataSize > 0;
  if (hasData) {
    if (!EncodeBuffer(Page.pData, DataSize, key, Page.Header.EncryptionType)) {
      LastError = kErrPageEncrypt;
      return false;
    }
    Page.Header.Checksum = CalcChecksum(Page.pData, DataSize, Page.Header.ChecksumKind);
  }
  // Header and data go to the file in one write: written apart, a failure
  // between the two would leave the new checksum over the old data, and a
  // page that no longer reads (a directory or bit-map page takes the whole
  // container with it).
  const int32_t total = kSFSPageHeaderSize + (hasData ? DataSize : 0);
  PageImage.resize(static_cast<size_t>(total));
  std::memcpy(PageImage.data(), &Page.Header, kSFSPageHeaderSize);
  if (hasData) std::memcpy(PageImage.data() + kSFSPageHeaderSize, Page.pData, static_cast<size_t>(DataSize));
  File->Seek(static_cast<int64_t>(PageNo) * Header.PageSize, 0);
  const int32_t written = File->Write(PageImage.data(), total);
  if (written < kSFSPageHeaderSize) {
    LastError = kErrPageHeaderWrite;
    return false;
  }
  if (written < total) {
    LastError = kErrPageDataWrite;
    return false;
  }
  return true;
}

bool TPageFileManager::EncodeBuffer(void* Buffer, int32_t Size, const std::string& Key,
                                    uint8_t EncryptionType) {
  switch (EncryptionType) {
    case kEncryptionNone:
      return true;
    case kEncryptionRijndael:
      try {
        TCipher_Rijndael& cipher = CipherFor(Key);
        cipher.ResetChain();
        cipher.EncryptBuffer(Buffer, Buffer, Size);
        return true;
      } catch (...) {
        return false;
      }
    default:
      throw Exception("TPageFileManager.EncodeBuffer - Unknown encryption type");
  }
}

bool TPageFileManager::DecodeBuffer(void* Buffer, int32_t Size, const std::string& Key,
                                    uint8_t EncryptionType) {
  switch (EncryptionType) {
    case kEncryptionNone:
      return true;
    case kEncryptionRijndael:
      try {
        TCipher_Rijndael& cipher = CipherFor(Key);
        cipher.ResetChain();
        cipher.DecryptBuffer(Buffer, Buffer, Size);
        return true;
      } catch (...) {
        return false;
      }
    default:
      return false;
  }
}

bool TPageFileManager::CopyPage(int32_t From, int32_t To) {
  LastError = 0;
  const int64_t size = File->GetSize();
  const int64_t from = static_cast<int64_t>(From) * Header.PageSize;
  if (From < 1 || from + Header.PageSize > size) {
    LastError = kErrPageHeaderRead;
    return false;
  }
  if (To < 1) {
    LastError = kErrPageHeaderWrite;
    return false;
  }
  PageImage.resize(static_cast<size_t>(Header.PageSize));
  File->Seek(from, 0);
  const int32_t got = File->Read(PageImage.data(), Header.PageSize);
  if (got < Header.PageSize) {
    LastError = got < kSFSPageHeaderSize ? kErrPageHeaderRead : kErrPageDataRead;
    return false;
  }
  File->Seek(static_cast<int64_t>(To) * Header.PageSize, 0);
  const int32_t written = File->Write(PageImage.data(), Header.PageSize);
  if (written < Header.PageSize) {
    LastError = written < kSFSPageHeaderSize ? kErrPageHeaderWrite : kErrPageDataWrite;
    return false;
  }
  return true;
}

void TPageFileManager::CutPages(int32_t NewPageCount) {
  if (NewPageCount < 1 || NewPageCount > Header.PageCount) {
    throw Exception("TPageFileManager.CutPages - invalid page count " + std::to_string(NewPageCount));
  }
  // The header first: a file longer than its page count is harmless, a
  // header naming pages the file no longer holds is not.
  THeaderChange change(*this);
  change->PageCount = NewPageCount;
  change.Commit();
  File->SetSize(static_cast<int64_t>(NewPageCount) * Header.PageSize);
}

TCipher_Rijndael& TPageFileManager::CipherFor(const std::string& Key) {
  for (auto& [key, cipher] : Ciphers) {
    if (key == Key) return *cipher;
  }
  // An empty key string makes a cipher without a key: its first buffer
  // raises the "not initialized" error, as a fresh one would.
  constexpr size_t kMaxCiphers = 8;
  if (Ciphers.size() >= kMaxCiphers) Ciphers.erase(Ciphers.begin());
  Ciphers.emplace_back(Key, std::make_unique<TCipher_Rijndael>(Key));
  return *Ciphers.back().second;
}

bool TPageFileManager::AddPages(int32_t Count) {
  const int64_t newCount = static_cast<int64_t>(Header.PageCount) + Count;
  // Page numbers are signed 32-bit values.
  if (newCount < 1 || newCount > std::numeric_limits<int32_t>::max()) return false;
  const int64_t target = newCount * Header.PageSize;
  try {
    File->SetSize(target);
    if (File->GetSize() != target) return false;
  } catch (...) {
    return false;
  }
  THeaderChange change(*this);
  change->PageCount = static_cast<int32_t>(newCount);
  change.Commit();
  return true;
}

void TPageFileManager::Flush() { File->Flush(); }

void TPageFileManager::InitPage(TSFSPage& Page) {
  Page.Header.NextPage = -1;
  Page.Header.EncryptionType = kEncryptionNone;
  Page.Header.ChecksumKind = static_cast<uint8_t>(ckXor32);
  Page.OwnedData = std::make_unique<uint8_t[]>(static_cast<size_t>(PageDataSize()));
  Page.pData = Page.OwnedData.get();
}

void TPageFileManager::DonePage(TSFSPage& Page) {
  Page.OwnedData.reset();
  Page.pData = nullptr;
}

// ---------------------------------------------------------------------------
// THeaderChange

THeaderChange::THeaderChange(TPageFileManager& PageFile) : FPageFile(PageFile), FBefore(PageFile.FHeader) {}

THeaderChange::~THeaderChange() {
  if (!FDone) FPageFile.FHeader = FBefore;
}

void THeaderChange::Commit() {
  FPageFile.SaveHeader();
  FDone = true;
}

void THeaderChange::Keep() { FDone = true; }
