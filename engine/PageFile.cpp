// The page file: container header, page input and output, page encryption
// and growth of the container file by whole pages.
#include "engine/PageFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "crypto/ZUZCipher.h"
#include "engine/ErrorCodes.h"
#include "engine/Journal.h"
#include "files/ZUZFileCtrl.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/FileStream.h"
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

// The name under which a new container is built: FileName + "-new", or with
// a number appended when a file of that name exists already (a file that is
// not ours is never touched).
std::string TemporaryName(const std::string& fileName) {
  std::string name = fileName + "-new";
  for (int i = 1; platform::Files().Exists(name); ++i) name = fileName + "-new" + std::to_string(i);
  return name;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Whether two headers can describe the same container: the geometry, which
// no action ever changes (an action may change the password record).
bool SameContainer(const TSFSFileHeader& a, const TSFSFileHeader& b) {
  return std::memcmp(a.Magic, b.Magic, sizeof a.Magic) == 0 && a.PageSize == b.PageSize &&
         a.ExtentPageCount == b.ExtentPageCount && a.FirstExtentPage == b.FirstExtentPage;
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
    // A new container is built under a temporary name and takes its own at
    // the first Commit, so that it is never found half made.
    const std::string buildName = InMemory ? FileName : TemporaryName(FileName);
    File = std::make_unique<TSFSHugeFile>(buildName, ReadOnly, Exclusive, InMemory, PartSize);
    if (!InMemory) CreatedName = buildName;
    // A file that could not be made, or whose volume header could not be
    // written, is no container: it goes again, and the creation fails.
    if (!File->Open(true, false)) {
      const uint32_t code = platform::LastErrorCode();
      Rollback();
      throw EFCreateError("Cannot create file " + Quoted(FileName) + ". " + platform::ErrorText(code));
    }
    std::memset(&FHeader, 0, sizeof(FHeader));
    std::memcpy(FHeader.Magic, kSFSMagic, sizeof(FHeader.Magic));
    FHeader.Version = kSFSVersion;
    FHeader.PageSize = PageSize;
    FHeader.ExtentPageCount = ExtentPageCount;
    FHeader.FirstExtentPage = 1;
    FHeader.PageCount = 1;
    FHeader.Encrypted = kEncryptionNone;
    try {
      if (!Password.empty()) {
        FHeader.Encrypted = kEncryptionRijndael;
        MakePasswordRecord(FHeader.PasswordRecord, Password, Question, Answer);
      }
      SaveHeader();
    } catch (...) {
      Rollback();  // the temporary file goes again
      throw;
    }
  } else {
    if (!platform::Files().Exists(FileName)) throw Exception("File '" + FileName + "' not found");
    // A writer holds the parts alone; readers share them with each other.
    File = std::make_unique<TSFSHugeFile>(FileName, ReadOnly, Exclusive || !ReadOnly, InMemory, -1);
    bool busy = false;
    if (!OpenWaiting(*File, busy)) {
      File.reset();
      if (busy) throw Exception("TPageFileManager.Create - file is in use, file name = " + Quoted(FileName));
      throw Exception("File " + FileNamePart(FileName) + " has corrupted header.");
    }
    if (!InMemory) {
      if (ReadOnly)
        RecoverForReading();
      else
        RecoverJournal(*File);
    }
    LoadHeader();
    Journaling = !ReadOnly && !InMemory;
  }
  StoredHeader = FHeader;
  BeginAction();

  // The result does not stop the open: the container's password is tested by
  // its owner before it opens the page file; a wrong one gives a wrong key.
  // It is kept for owners that open the page file alone.
  if (Header.Encrypted != 0) PasswordAccepted = VerifyPassword(Header.PasswordRecord, Password, ContainerKey);
}

TPageFileManager::~TPageFileManager() {
  try {
    Commit();
  } catch (...) {
    // The journal stays; the next open rolls the action back.
  }
}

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
  if (!PrepareChange()) throw EWriteError("TPageFileManager.SaveHeader - can not write the journal.");
  FHeader.HeaderChecksum = HeaderChecksumOf(FHeader);
  File->Seek(0, 0);
  File->WriteBuffer(&FHeader, kSFSFileHeaderSize);
  StoredHeader = FHeader;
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
  // The page's old bytes go to the journal first, when the action needs
  // them; should that fail, nothing is written (reported like a failed
  // header write).
  if (!ProtectPage(PageNo)) {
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
  if (!ProtectPage(To)) {
    LastError = kErrPageHeaderWrite;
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
  // Pages the action found in the file keep their bytes in the journal (or
  // in memory, for free ones), so that a rollback brings them back whole.
  const int32_t found = std::min(Header.PageCount, ActionPageCount);
  for (int32_t p = NewPageCount; p < found; ++p) {
    if (!ProtectPage(p)) throw EWriteError("TPageFileManager.CutPages - can not write the journal.");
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
  // A new container takes its name before it grows, so that its parts are
  // named after it.
  if (!CreatedName.empty()) {
    try {
      Publish();
    } catch (...) {
      return false;
    }
  }
  if (!PrepareChange()) return false;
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

bool TPageFileManager::Flush() { return File == nullptr || File->Flush(); }

// ---------------------------------------------------------------------------
// Opening, actions and the journal

std::string TPageFileManager::JournalName() const { return TPageJournal::PathFor(FileName); }

int32_t TPageFileManager::JournaledPages() const { return Journal ? Journal->PageCount() : 0; }

bool TPageFileManager::OpenWaiting(TSFSHugeFile& file, bool& busy) {
  busy = false;
  platform::IClock& clock = platform::Clock();
  const uint32_t start = clock.TickCount();
  for (;;) {
    if (file.Open(false, true)) return true;
    if (platform::LastErrorCode() != platform::kErrorSharingViolation) return false;
    if (static_cast<uint32_t>(clock.TickCount() - start) >= kContainerWaitMs) {
      busy = true;
      return false;
    }
    clock.Pause(kContainerRetryMs);
  }
}

bool TPageFileManager::JournalIsHot(TSFSHugeFile& file, TJournalImage& image) const {
  if (!TPageJournal::LoadHeader(JournalName(), image)) return false;
  if (image.Name != FileNamePart(FileName) || image.PageSize != image.OriginalHeader.PageSize) return false;
  // A header that reads whole must be that of the same container; a torn
  // one is what the journal is for.
  TSFSFileHeader current{};
  if (file.GetSize() >= kSFSFileHeaderSize) {
    file.Seek(0, 0);
    file.ReadBuffer(&current, kSFSFileHeaderSize);
    const bool whole = std::memcmp(current.Magic, kSFSMagic, sizeof kSFSMagic) == 0 &&
                       current.HeaderChecksum == HeaderChecksumOf(current);
    if (whole && !SameContainer(current, image.OriginalHeader)) return false;
  }
  return true;
}

void TPageFileManager::WriteRaw(TSFSHugeFile& file, int64_t position, const void* data, int32_t count) {
  file.Seek(position, 0);
  file.WriteBuffer(data, count);
}

void TPageFileManager::RecoverJournal(TSFSHugeFile& file) {
  const std::string path = JournalName();
  if (!platform::Files().Exists(path)) return;
  TJournalImage image;
  if (JournalIsHot(file, image)) {
    const int64_t pageSize = image.PageSize;
    if (!TPageJournal::ForEachPage(path, image, [&](int32_t pageNo, const uint8_t* bytes) {
          WriteRaw(file, pageNo * pageSize, bytes, image.PageSize);
        })) {
      throw EReadError("TPageFileManager.Create - can not read the journal, file name = " + Quoted(FileName));
    }
    WriteRaw(file, 0, &image.OriginalHeader, kSFSFileHeaderSize);
    file.SetSize(image.OriginalSize);
    if (!file.Flush()) throw EWriteError("TPageFileManager.Create - can not flush the container.");
  }
  // Replayed again should the removal be lost: the journal holds the old
  // bytes, so a second replay writes the same.
  platform::Files().Remove(path);
}

void TPageFileManager::RecoverForReading() {
  TJournalImage image;
  if (!platform::Files().Exists(JournalName())) return;
  if (!JournalIsHot(*File, image)) {
    // Incomplete or foreign: no writer can be at work while this reader
    // holds the container, so it is removed (when the folder allows).
    platform::Files().Remove(JournalName());
    return;
  }
  File.reset();
  {
    TSFSHugeFile writable(FileName, false, true, false, -1);
    bool busy = false;
    if (!OpenWaiting(writable, busy)) {
      throw Exception("TPageFileManager.Create - can not roll back an unfinished change, file name = " +
                      Quoted(FileName));
    }
    RecoverJournal(writable);
  }
  File = std::make_unique<TSFSHugeFile>(FileName, true, Exclusive, false, -1);
  bool busy = false;
  if (!OpenWaiting(*File, busy)) {
    File.reset();
    if (busy) throw Exception("TPageFileManager.Create - file is in use, file name = " + Quoted(FileName));
    throw Exception("File " + FileNamePart(FileName) + " has corrupted header.");
  }
}

void TPageFileManager::BeginAction() {
  ActionHeader = StoredHeader;
  ActionSize = File ? File->GetSize() : 0;
  ActionPageCount = StoredHeader.PageCount;
  ActionWrote = false;
  ActionPages.Clear();
  FreshCopies.clear();
  FreshCopyBytes = 0;
  Journal.reset();
}

bool TPageFileManager::PrepareChange() {
  if (RollbackUnfinished) return false;
  if (!Journaling) return true;
  ActionWrote = true;
  if (Journal) return true;
  TJournalImage image;
  image.PageSize = ActionHeader.PageSize;
  image.OriginalSize = ActionSize;
  image.OriginalHeader = ActionHeader;
  image.Name = FileNamePart(FileName);
  Journal = TPageJournal::Start(JournalName(), image);
  return Journal != nullptr;
}

uint8_t& TPageFileManager::TActionPageStates::operator[](int32_t PageNo) {
  const auto page = static_cast<uint32_t>(PageNo);
  std::unique_ptr<uint8_t[]>& chunk = Chunks[static_cast<int32_t>(page / kChunkPages)];
  if (!chunk) chunk = std::make_unique<uint8_t[]>(kChunkPages);  // zeroed
  return chunk[page % kChunkPages];
}

void TPageFileManager::MarkFresh(int32_t PageNo) {
  if (!Journaling || PageNo < 1 || PageNo >= ActionPageCount) return;
  uint8_t& state = ActionPages[PageNo];
  if (state == 0) state = kPageFresh;
}

bool TPageFileManager::ProtectPage(int32_t PageNo) {
  if (!PrepareChange()) return false;
  if (!Journaling || PageNo >= ActionPageCount) return true;  // a page the action added
  uint8_t& state = ActionPages[PageNo];
  if (state == kPageJournaled || state == kPageFreshDone) return true;
  if (state == kPageFresh && FreshCopyBytes + Header.PageSize > kRollbackCopyLimit) {
    state = kPageFreshDone;
    return true;
  }
  // The page's bytes as the action found them (zeros past the end). A read
  // that comes up short fails the change: the journal would keep zeros for
  // the page, and a rollback would write them over it.
  std::vector<uint8_t> old(static_cast<size_t>(Header.PageSize), 0);
  const int64_t position = static_cast<int64_t>(PageNo) * Header.PageSize;
  try {
    const int64_t size = File->GetSize();
    if (position < size) {
      const auto stored = static_cast<int32_t>(std::min<int64_t>(Header.PageSize, size - position));
      File->Seek(position, 0);
      if (File->Read(old.data(), stored) != stored) return false;
    }
  } catch (const Exception&) {
    return false;
  }
  if (state == kPageFresh) {
    FreshCopyBytes += Header.PageSize;
    FreshCopies.emplace_back(PageNo, std::move(old));
    state = kPageFreshDone;
    return true;
  }
  if (!Journal->AddPage(PageNo, old.data())) return false;
  state = kPageJournaled;
  return true;
}

void TPageFileManager::Publish() {
  if (!File->Flush()) throw EWriteError("TPageFileManager.Commit - can not flush the container.");
  // An older container of that name is replaced, as creating always did; one
  // that another process holds stays, and the name is then taken.
  if (platform::Files().Exists(FileName)) {
    TSFSHugeFile old(FileName, false, true, false, File->GetPartSize());
    old.DeleteAllPartFiles();
  }
  // A journal left beside the old name belongs to nothing now.
  platform::Files().Remove(JournalName());
  if (!File->RenameFirstPart(FileName)) {
    throw EFCreateError("Cannot create file " + Quoted(FileName) + ". " +
                        platform::ErrorText(platform::LastErrorCode()));
  }
  CreatedName.clear();
  Journaling = !ReadOnly && !InMemory;
}

void TPageFileManager::Commit() {
  if (ReadOnly || File == nullptr) return;
  if (RollbackUnfinished) throw EWriteError("TPageFileManager.Commit - the action could not be rolled back.");
  // A header changed in memory only is part of the action.
  TSFSFileHeader probe = FHeader;
  probe.HeaderChecksum = HeaderChecksumOf(probe);
  if (std::memcmp(&probe, &StoredHeader, sizeof probe) != 0) SaveHeader();
  if (!CreatedName.empty()) {
    Publish();
    BeginAction();
    return;
  }
  if (!ActionWrote) return;
  if (!File->Flush()) throw EWriteError("TPageFileManager.Commit - can not flush the container.");
  if (Journal && !Journal->Discard()) throw EWriteError("TPageFileManager.Commit - can not end the journal.");
  BeginAction();
}

void TPageFileManager::Rollback() {
  if (ReadOnly || File == nullptr) return;
  if (!CreatedName.empty()) {
    // Never published: the new file goes.
    const int64_t partSize = File->GetPartSize();
    File.reset();
    TSFSHugeFile made(CreatedName, false, true, false, partSize);
    made.DeleteAllPartFiles();
    CreatedName.clear();
    return;
  }
  FHeader = StoredHeader;
  if (!ActionWrote) {
    FHeader = ActionHeader;
    BeginAction();
    return;
  }
  // Until the old state is whole again and on disk.
  RollbackUnfinished = true;
  for (const auto& [pageNo, bytes] : FreshCopies) {
    WriteRaw(*File, static_cast<int64_t>(pageNo) * ActionHeader.PageSize, bytes.data(),
             static_cast<int32_t>(bytes.size()));
  }
  if (Journal) {
    TJournalImage image;
    const std::string path = JournalName();
    const int64_t pageSize = ActionHeader.PageSize;
    if (!TPageJournal::LoadHeader(path, image) ||
        !TPageJournal::ForEachPage(path, image, [&](int32_t pageNo, const uint8_t* bytes) {
          WriteRaw(*File, pageNo * pageSize, bytes, image.PageSize);
        })) {
      throw EReadError("TPageFileManager.Rollback - can not read the journal.");
    }
  }
  WriteRaw(*File, 0, &ActionHeader, kSFSFileHeaderSize);
  File->SetSize(ActionSize);
  if (!File->Flush()) throw EWriteError("TPageFileManager.Rollback - can not flush the container.");
  if (Journal && !Journal->Discard())
    throw EWriteError("TPageFileManager.Rollback - can not end the journal.");
  FHeader = StoredHeader = ActionHeader;
  RollbackUnfinished = false;
  BeginAction();
}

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
