// The container object: construction and destruction in strict order, and
// the handle-based file operations over the directory, the page maps and the
// page file.
#include "container/SingleFileSystem.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include "crypto/ZUZPassword.h"
#include "engine/Directory.h"
#include "engine/EngineContainers.h"
#include "engine/EngineUtils.h"
#include "engine/ErrorCodes.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"

namespace {

constexpr int32_t kPageSize = 4096;
constexpr int32_t kExtentPageCount = 8;
constexpr int64_t kPartSize = -1;

// Takes back ownership of a record kept in the handle table.
void FreeRecord(void* p) { std::unique_ptr<TUserFileHandle> owned(static_cast<TUserFileHandle*>(p)); }

const std::string kEmptyKey;

}  // namespace

std::string SFSQuoted(const std::string& Text) {
  std::string out = "\"";
  for (char c : Text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool TSingleFileSystem::CheckPassword(const std::string& FileName, const std::string& Password) {
  TPageFileManager probe(FileName, 0, Password, "", "", false, kPageSize, kExtentPageCount, kPartSize);
  if (probe.Header.Encrypted != 0) {
    std::string key;
    if (!VerifyPassword(probe.Header.PasswordRecord, Password, key)) return false;
  }
  return true;
}

bool TSingleFileSystem::IsProtected(const std::string& FileName) {
  // An empty password skips the key derivation and its delay.
  TPageFileManager probe(FileName, 0, "", "", "", false, kPageSize, kExtentPageCount, kPartSize);
  return probe.Header.Encrypted != 0;
}

bool TSingleFileSystem::ChangePassword(const std::string& FileName, const std::string& OldPassword,
                                       const std::string& NewPassword) {
  if (NewPassword.empty()) throw Exception("TSingleFileSystem.ChangePassword - the new password is empty.");
  // Read-write, exclusive: nobody else may have the container open meanwhile.
  TPageFileManager file(FileName, 0x12, OldPassword, "", "", false, kPageSize, kExtentPageCount, kPartSize);
  if (file.Header.Encrypted == 0)
    throw Exception("TSingleFileSystem.ChangePassword - the container has no password.");
  if (!file.PasswordAccepted) return false;
  TSFSPasswordRecord record;
  MakePasswordRecordForKey(record, file.ContainerKey, NewPassword, "", "");
  THeaderChange change(file);
  change->PasswordRecord = record;
  change.Commit();
  // Reported only once it is on disk: a commit that fails raises (the next
  // open rolls the change back).
  file.Commit();
  return true;
}

TSingleFileSystem::TSingleFileSystem(const std::string& FileName, uint16_t Mode, const std::string& Password,
                                     const std::string& Question, const std::string& Answer,
                                     uint8_t DefaultCompression) {
  try {
    // The page file checks the password as it opens (once: the check costs
    // its time on purpose); a wrong one is refused before any manager is
    // built.
    PFM = std::make_unique<TPageFileManager>(FileName, Mode, Password, Question, Answer, false, kPageSize,
                                             kExtentPageCount, kPartSize);
    if (Mode != kModeCreate && PFM->Header.Encrypted != 0 && !PFM->PasswordAccepted) {
      throw Exception("TSingleFileSystem.Create - invalid password specified, file name = " +
                      SFSQuoted(FileName));
    }
    if (Mode == kModeCreate) {
      SetDefaultCompression(DefaultCompression);
      // The new container appears under its name now, whole.
      PFM->Commit();
    }
    BuildManagers();
    Handles = std::make_unique<TSortedPtrArray>(0, 16, 1024);
  } catch (...) {
    // Nothing of a failed creation or open stays: a new file is removed.
    try {
      if (PFM) PFM->Rollback();
    } catch (...) {
    }
    ReleaseAll();
    throw;
  }
}

TSingleFileSystem::~TSingleFileSystem() {
  if (Handles) {
    for (int32_t i = 0; i < Handles->ItemCount(); ++i) FreeRecord(Handles->Pointer(i));
    Handles->SetSize(0);
  }
  // Closing keeps what was changed; when that cannot be made durable the
  // action is undone (or, failing that too, left to the next open).
  try {
    Commit();
  } catch (...) {
    try {
      Rollback();
    } catch (...) {
    }
  }
  ReleaseAll();
}

void TSingleFileSystem::BuildManagers() {
  FSM = std::make_unique<TFreeSpaceManager>(*PFM);
  FSM->DeferFrees = true;
  DIR = std::make_unique<TDIRManager>(*PFM, *FSM);
  UFM = std::make_unique<TUserFilePageMapManager>(*PFM, *FSM);
}

void TSingleFileSystem::ReleaseAll() {
  UFM.reset();
  DIR.reset();
  FSM.reset();
  PFM.reset();
  Handles.reset();
}

void TSingleFileSystem::Commit() {
  if (!PFM) return;
  if (FSM) FSM->ReleaseDeferred();
  PFM->Commit();
  if (FSM) FSM->NewAction();
}

void TSingleFileSystem::Rollback() {
  if (!PFM) return;
  // Every handle goes: its item may not exist any more.
  if (Handles) {
    for (int32_t i = 0; i < Handles->ItemCount(); ++i) FreeRecord(Handles->Pointer(i));
    Handles->SetSize(0);
  }
  UFM.reset();
  DIR.reset();
  FSM.reset();
  PFM->Rollback();
  BuildManagers();
}

void TSingleFileSystem::RunAsOwnAction(const std::function<void()>& body) {
  Commit();
  try {
    body();
    Commit();
  } catch (...) {
    try {
      Rollback();
    } catch (...) {
      // The journal stays; the next open rolls the action back.
    }
    throw;
  }
}

void TSingleFileSystem::SetContainerPassword(const std::string& Password, const TWorkProgress& Progress) {
  const std::string where = "TSingleFileSystem.SetContainerPassword - ";
  if (PFM->ReadOnly) throw Exception(where + "the container is read only.");
  const bool protect = !Password.empty();
  if (protect && IsEncrypted()) throw Exception(where + "the container is protected already.");
  if (!protect && !IsEncrypted()) throw Exception(where + "the container has no password.");
  // All of it or nothing: a failure part-way puts every page back.
  RunAsOwnAction([&] { RewriteForPassword(Password, Progress); });
}

void TSingleFileSystem::RewriteForPassword(const std::string& Password, const TWorkProgress& Progress) {
  const std::string where = "TSingleFileSystem.SetContainerPassword - ";
  const bool protect = !Password.empty();

  // The data pages to rewrite: those of every live stored file without a
  // password of its own.
  std::vector<int32_t> pages;
  const TDIRArray& table = DIR->Table();
  for (int32_t n = 0; n < table.ItemCount(); ++n) {
    const TDIRItem item = table.ReadItem(n);
    if (item.Deleted != 0 || item.HasPassword != 0 || item.FirstMapPageNo < 0 || item.Size <= 0) continue;
    TUserFilePageMapManager::PageList mapPages, dataPages;
    UFM->GetMaps(item, mapPages, dataPages);
    const int32_t count = std::min(dataPages->ItemCount(), UFM->PagesForSize(item.Size));
    for (int32_t i = 0; i < count; ++i) pages.push_back((*dataPages)[i]);
  }
  const int64_t total = static_cast<int64_t>(pages.size()) + DIR->DirPages().ItemCount();
  int64_t done = 0;
  if (Progress) Progress(done, total);

  const uint8_t type = protect ? kEncryptionRijndael : kEncryptionNone;
  auto rewriteData = [&] {
    TSFSPage page;
    PFM->InitPage(page);
    for (int32_t pageNo : pages) {
      // Read with the key the page was written with (none for a plain page),
      // written with the new one.
      const bool read = PFM->ReadPage(page, pageNo, -1, PFM->ContainerKey, false);
      page.Header.EncryptionType = type;
      if (!read || !PFM->WritePage(page, pageNo, -1, PFM->ContainerKey)) {
        throw Exception(where + "can not rewrite page, pageNo = " + std::to_string(pageNo));
      }
      if (Progress) Progress(++done, total);
    }
  };
  auto rewriteDirectory = [&] {
    DIR->RewritePages(type);
    done += DIR->DirPages().ItemCount();
    if (Progress) Progress(done, total);
  };

  if (protect) {
    // The header first: from then on new pages are written encrypted, and
    // the old plain ones still read by their own page headers.
    TSFSPasswordRecord record;
    MakePasswordRecord(record, Password, "", "");
    std::string key;
    VerifyPassword(record, Password, key);
    THeaderChange change(*PFM);
    change->PasswordRecord = record;
    change->Encrypted = kEncryptionRijndael;
    change.Commit();
    PFM->ContainerKey = key;
    PFM->Flush();
    rewriteDirectory();
    rewriteData();
  } else {
    // The pages first, while the key is still known.
    rewriteData();
    rewriteDirectory();
    PFM->Flush();
    THeaderChange change(*PFM);
    std::memset(&change->PasswordRecord, 0, sizeof change->PasswordRecord);
    change->Encrypted = kEncryptionNone;
    change.Commit();
    PFM->ContainerKey.clear();
  }
  PFM->Flush();
}

// Who owns each page of the container, and the pages of every live stored
// file.
struct TSingleFileSystem::TPageOwners {
  enum : uint8_t { kUnowned, kHeader, kBitmap, kDirectory, kOwnedByFile };
  struct FileMaps {
    int32_t Item;
    std::vector<int32_t> Maps, Data;
  };
  std::vector<uint8_t> Owner;   // by page number
  std::vector<int32_t> ItemOf;  // by page number: the item owning a file's page
  std::vector<FileMaps> Files;
};

void TSingleFileSystem::CollectOwners(const std::string& Where, TPageOwners& Owners) {
  const TSFSFileHeader& h = PFM->Header;
  const int32_t first = h.FirstExtentPage;
  const int32_t end = std::min<int32_t>(h.PageCount, first + FSM->FExtentCount * FSM->E);
  const size_t pages = static_cast<size_t>(std::max(h.PageCount, 1));
  Owners.Owner.assign(pages, TPageOwners::kUnowned);
  Owners.ItemOf.assign(pages, -1);
  Owners.Owner[0] = TPageOwners::kHeader;
  for (int32_t pageNo = first; pageNo < end; ++pageNo) {
    if (FSM->IsBitmapPage(pageNo)) Owners.Owner[static_cast<size_t>(pageNo)] = TPageOwners::kBitmap;
  }
  const TDIRArray& table = DIR->Table();
  auto itemText = [&](int32_t n) {
    return "item " + std::to_string(n) + " " + SFSQuoted(ItemFileName(table.ReadItem(n)));
  };
  // Records the owner of a page: the directory (item -1) or a stored file.
  auto own = [&](int32_t pageNo, uint8_t kind, int32_t item) {
    const std::string whose = item >= 0 ? itemText(item) : std::string("the directory");
    if (pageNo < first || pageNo >= end) {
      throw Exception(Where + whose + " names page " + std::to_string(pageNo) + ", outside the file.");
    }
    uint8_t& o = Owners.Owner[static_cast<size_t>(pageNo)];
    if (o != TPageOwners::kUnowned) {
      static const char* const kWhat[] = {"", "the header", "the free-space maps", "the directory"};
      const std::string other =
          o == TPageOwners::kOwnedByFile ? itemText(Owners.ItemOf[static_cast<size_t>(pageNo)]) : kWhat[o];
      throw Exception(Where + "page " + std::to_string(pageNo) + " is owned twice: by " + other + " and by " +
                      whose + ".");
    }
    o = kind;
    Owners.ItemOf[static_cast<size_t>(pageNo)] = item;
  };
  for (int32_t i = 0; i < DIR->DirPages().ItemCount(); ++i)
    own(DIR->DirPages()[i], TPageOwners::kDirectory, -1);
  for (int32_t n = 0; n < table.ItemCount(); ++n) {
    const TDIRItem item = table.ReadItem(n);
    if (item.Deleted != 0 || item.FirstMapPageNo < 0) continue;
    TUserFilePageMapManager::PageList maps, data;
    try {
      UFM->GetMaps(item, maps, data);
    } catch (const Exception& e) {
      throw Exception(Where + "the page map of " + itemText(n) + " cannot be read: " + e.Message);
    }
    TPageOwners::FileMaps f{n, std::vector<int32_t>(maps->Data(), maps->Data() + maps->ItemCount()), {}};
    const int32_t count = std::min(data->ItemCount(), UFM->PagesForSize(item.Size));
    f.Data.assign(data->Data(), data->Data() + count);
    for (int32_t p : f.Maps) own(p, TPageOwners::kOwnedByFile, n);
    for (int32_t p : f.Data) own(p, TPageOwners::kOwnedByFile, n);
    Owners.Files.push_back(std::move(f));
  }
}

TSingleFileSystem::TCompactResult TSingleFileSystem::Compact(const TWorkProgress& Progress) {
  const std::string where = "TSingleFileSystem.Compact - ";
  if (PFM->ReadOnly) throw Exception(where + "the container is read only.");
  if (Handles->ItemCount() > 0) throw Exception(where + "a stored file is open.");
  // All of it or nothing: a failure part-way puts every page back.
  TCompactResult result;
  RunAsOwnAction([&] { result = CompactPages(Progress); });
  return result;
}

TSingleFileSystem::TCompactResult TSingleFileSystem::CompactPages(const TWorkProgress& Progress) {
  const std::string where = "TSingleFileSystem.Compact - ";
  // The pages moved out of the way are freed at once, so that the extents
  // behind the last page in use can be given up in this action; the journal
  // keeps whatever the moves overwrite.
  FSM->ReleaseDeferred();
  struct DeferAgain {
    TFreeSpaceManager& fsm;
    bool was;
    ~DeferAgain() { fsm.DeferFrees = was; }
  } deferAgain{*FSM, FSM->DeferFrees};
  FSM->DeferFrees = false;
  const TSFSFileHeader& h = PFM->Header;
  TCompactResult result;
  result.OldPageCount = h.PageCount;
  const int32_t first = h.FirstExtentPage;

  TPageOwners owners;
  CollectOwners(where, owners);
  const std::vector<uint8_t>& owner = owners.Owner;
  std::vector<TPageOwners::FileMaps>& files = owners.Files;

  // The plan: the highest owned page goes to the lowest free page, while
  // that lies below it.
  std::vector<int32_t> freePages;
  for (int32_t p = 0; p < FSM->FExtentCount * FSM->E; ++p) {
    if (FSM->PFSBit(p) && owner[static_cast<size_t>(p + first)] == TPageOwners::kUnowned)
      freePages.push_back(p + first);
  }
  std::map<int32_t, int32_t> moveTo;
  size_t nextFree = 0;
  for (int32_t pageNo = h.PageCount - 1; pageNo >= first && nextFree < freePages.size(); --pageNo) {
    if (owner[static_cast<size_t>(pageNo)] == TPageOwners::kUnowned) continue;
    if (freePages[nextFree] >= pageNo) break;
    moveTo[pageNo] = freePages[nextFree++];
  }
  const int64_t total = static_cast<int64_t>(moveTo.size());
  int64_t done = 0;
  if (Progress) Progress(done, total);
  auto movedTo = [&](int32_t pageNo) {
    auto it = moveTo.find(pageNo);
    return it == moveTo.end() ? pageNo : it->second;
  };

  if (!moveTo.empty()) {
    // The new places are marked in use before anything is written there.
    TIntegerArray targets(0, 64, 4096), sources(0, 64, 4096);
    for (const auto& [from, to] : moveTo) {
      sources.Add(from);
      targets.Add(to);
    }
    FSM->TakePages(targets);

    // Each file: data pages copied, then its map written from its last page
    // to its first (a moved map page at its new place), then its item
    // pointed at a moved first map page.
    for (TPageOwners::FileMaps& f : files) {
      bool changed = false;
      for (int32_t& p : f.Data) {
        const int32_t to = movedTo(p);
        if (to == p) continue;
        if (!PFM->CopyPage(p, to))
          throw Exception(where + "can not move page, pageNo = " + std::to_string(p));
        p = to;
        changed = true;
        if (Progress) Progress(++done, total);
      }
      const int32_t oldFirstMap = f.Maps[0];
      for (int32_t& p : f.Maps) {
        const int32_t to = movedTo(p);
        if (to == p) continue;
        p = to;
        changed = true;
        if (Progress) Progress(++done, total);
      }
      if (!changed) continue;
      TIntegerArray data(0, 64, 4096), maps(0, 16, 1024);
      for (int32_t p : f.Data) data.Add(p);
      for (int32_t p : f.Maps) maps.Add(p);
      for (int32_t m = maps.ItemCount() - 1; m >= 0; --m) {
        if (!UFM->WriteMapPages(m, 1, data, maps)) {
          throw Exception(where + "can not move page, pageNo = " + std::to_string(maps[m]));
        }
      }
      if (f.Maps[0] != oldFirstMap) {
        TDIRItem item = DIR->ReadItem(f.Item);
        item.FirstMapPageNo = f.Maps[0];
        DIR->WriteItem(f.Item, item);
      }
    }
    UFM->ClearCaches();

    std::vector<std::pair<int32_t, int32_t>> dirMoves;
    for (int32_t i = 0; i < DIR->DirPages().ItemCount(); ++i) {
      const int32_t p = DIR->DirPages()[i];
      if (movedTo(p) != p) dirMoves.emplace_back(p, movedTo(p));
    }
    DIR->MovePages(dirMoves);
    done += static_cast<int64_t>(dirMoves.size());
    if (Progress) Progress(done, total);

    // Nothing refers to the old places any more.
    PFM->Flush();
    FSM->FreePages(sources);
  }

  // Cut after the last page in use, at an extent boundary.
  int32_t last = 0;
  for (int32_t p = FSM->FExtentCount * FSM->E - 1; p >= 0; --p) {
    if (!FSM->PFSBit(p)) {
      last = p + first;
      break;
    }
  }
  const int32_t extents = last < first ? 1 : (last - first) / FSM->E + 1;
  if (extents < FSM->FExtentCount) {
    PFM->Flush();
    FSM->Truncate(extents);
  }
  PFM->Flush();
  result.PagesMoved = static_cast<int32_t>(total);
  result.NewPageCount = h.PageCount;
  return result;
}

TSingleFileSystem::TRepairResult TSingleFileSystem::RebuildFreeSpace() {
  const std::string where = "TSingleFileSystem.RebuildFreeSpace - ";
  if (PFM->ReadOnly) throw Exception(where + "the container is read only.");
  if (Handles->ItemCount() > 0) throw Exception(where + "a stored file is open.");
  // An action of its own, after the current one has committed (and so
  // freed what it released): all of it or nothing.
  TRepairResult result;
  RunAsOwnAction([&] {
    TPageOwners owners;
    CollectOwners(where, owners);
    const int32_t first = PFM->Header.FirstExtentPage;
    std::vector<bool> inUse(static_cast<size_t>(FSM->FExtentCount) * static_cast<size_t>(FSM->E), false);
    for (size_t p = 0; p < inUse.size(); ++p) {
      const size_t pageNo = p + static_cast<size_t>(first);
      inUse[p] = pageNo < owners.Owner.size() && owners.Owner[pageNo] != TPageOwners::kUnowned;
    }
    const TFreeSpaceManager::TRebuildResult rebuilt = FSM->Rebuild(inUse);
    result.PagesFreed = rebuilt.PagesFreed;
    result.PagesTaken = rebuilt.PagesTaken;
    result.ExtentBitsChanged = rebuilt.ExtentBitsChanged;
  });
  return result;
}

std::vector<int32_t> TSingleFileSystem::LeakedPages() {
  TPageOwners owners;
  CollectOwners("TSingleFileSystem.LeakedPages - ", owners);
  const int32_t first = PFM->Header.FirstExtentPage;
  // Pages the action in progress has freed are released at its commit.
  std::vector<int32_t> pending = FSM->DeferredPages();
  std::sort(pending.begin(), pending.end());
  std::vector<int32_t> leaked;
  for (int32_t p = 0; p < FSM->FExtentCount * FSM->E; ++p) {
    const size_t pageNo = static_cast<size_t>(p + first);
    if (!FSM->PFSBit(p) && pageNo < owners.Owner.size() && owners.Owner[pageNo] == TPageOwners::kUnowned &&
        !std::binary_search(pending.begin(), pending.end(), p + first))
      leaked.push_back(p + first);
  }
  return leaked;
}

bool TSingleFileSystem::IsEncrypted() const { return PFM->Header.Encrypted != 0; }

uint8_t TSingleFileSystem::GetDefaultCompression() const { return PFM->Header.DefaultCompression; }

void TSingleFileSystem::SetDefaultCompression(uint8_t Method) {
  THeaderChange change(*PFM);
  change->DefaultCompression = Method;
  change.Commit();  // writes nothing when read only
}

void TSingleFileSystem::NoSpace() {
  if (OnNoSpace) OnNoSpace(*this);
}

TUserFileHandle* TSingleFileSystem::FindHandle(int32_t Handle) const {
  return static_cast<TUserFileHandle*>(Handles->Find(Handle));
}

const std::string& TSingleFileSystem::PageKey(const TUserFileHandle& H, uint8_t HasPassword) const {
  if (HasPassword != 0) return H.FileKey;
  if (IsEncrypted()) return PFM->ContainerKey;
  return kEmptyKey;
}

bool TSingleFileSystem::FileExists(const std::string& FileName) { return DIR->FindPath(FileName) >= 0; }

int32_t TSingleFileSystem::FileCreate(const std::string& FileName, const std::string& Password,
                                      const std::string& Question, const std::string& Answer) {
  // Refused before anything is replaced: a name that would be cut, or that
  // could not be found or listed again.
  if (!ValidNewItemPath(FileName)) {
    ErrorCode = kErrBadPath;
    return kErrBadPath;
  }
  if (FileExists(FileName) && !DeleteFile(FileName)) return kErrFileInUse;
  const int32_t n = DIR->CreateItem(FileName, Password, Question, Answer);
  if (n < 0) {
    ErrorCode = DIR->LastError;
    if (ErrorCode == kErrNoSpace) NoSpace();
  }
  return n;
}

void TSingleFileSystem::RequestPassword(const std::string& FileName, std::string& Password, bool& Cancel) {
  if (OnPassword) {
    OnPassword(*this, FileName, Password, Cancel);
    return;
  }
  std::string value = Password;
  Cancel = !platform::Dialogs().InputQuery("Password for " + SFSQuoted(FileName), "Enter password: ", value);
  if (!Cancel) Password = value;
}

int32_t TSingleFileSystem::FileOpen(const std::string& FileName, uint16_t Mode, const std::string& Password,
                                    const std::string& Question, const std::string& Answer) {
  std::string password = Password;
  if (Mode == kModeCreate) {
    // An invalid name is not opened either: an item of that name, left by an
    // older writer, must not stand in for the new file.
    if (FileCreate(FileName, password, Question, Answer) == kErrBadPath) return kErrBadPath;
  } else if (FileExists(FileName) && !DIR->CheckItemPassword(FileName, password)) {
    bool passed = false;
    bool cancel = false;
    do {
      RequestPassword(FileName, password, cancel);
      passed = DIR->CheckItemPassword(FileName, password);
    } while (!passed && !cancel);
    if (!passed) return kErrNotFound;
  }
  std::string key;
  const int32_t n = DIR->OpenItem(FileName, password, key);
  if (n < 0) return n;
  auto record = std::make_unique<TUserFileHandle>();
  record->ItemIndex = n;
  record->Position = 0;
  record->FileKey = key;
  record->Mode = Mode;
  const int32_t handle = Handles->NextKey();
  Handles->Add(handle, record.get());
  record.release();
  return handle;
}

void TSingleFileSystem::FileClose(int32_t Handle) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return;
  DIR->ReleaseItem(h->ItemIndex);
  Handles->Delete(Handle);
  FreeRecord(h);
}

int32_t TSingleFileSystem::FileRead(int32_t Handle, void* Buffer, int32_t Count) {
  ErrorCode = 0;
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  // FileSeek may set any position; before the start there is nothing to read.
  if (h->Position < 0) return 0;
  TDIRItem item = DIR->ReadItem(h->ItemIndex);
  const int64_t size = item.Size;
  const int64_t n = (Count < size - h->Position) ? static_cast<int64_t>(Count) : size - h->Position;
  if (n <= 0) return 0;

  TIntegerArray pages(0, 16, 1024);
  UFM->GetPageList(item, false, h->Position, n, pages);
  if (pages.ItemCount() == 0) throw Exception("TSingleFileSystem.FileRead - no pages were found by UFM.");

  const std::string& key = PageKey(*h, item.HasPassword);
  const int32_t dataSize = PFM->PageDataSize();
  TSFSPage page;
  PFM->InitPage(page);
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t done = 0;
  for (int32_t i = 0; i < pages.ItemCount() && done < n; ++i) {
    const int32_t offset = (i == 0) ? static_cast<int32_t>(h->Position % dataSize) : 0;
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(dataSize - offset, n - done));
    if (!PFM->ReadPage(page, pages[i], dataSize, key, false)) {
      ErrorCode = PFM->LastError;
      break;
    }
    std::memcpy(out + done, page.pData + offset, static_cast<size_t>(chunk));
    done += chunk;
  }
  PFM->DonePage(page);
  h->Position += done;
  return static_cast<int32_t>(done);
}

bool TSingleFileSystem::ClearTail(const TUserFileHandle& H, TDIRItem& Item) {
  const int32_t dataSize = PFM->PageDataSize();
  const int64_t size = Item.Size;
  if (size <= 0 || size % dataSize == 0 || Item.FirstMapPageNo == -1) return true;
  TIntegerArray pages(0, 16, 1024);
  UFM->GetPageList(Item, false, size - 1, 1, pages);
  if (pages.ItemCount() == 0) return true;
  const std::string& key = PageKey(H, Item.HasPassword);
  TSFSPage page;
  PFM->InitPage(page);
  bool ok = PFM->ReadPage(page, pages[0], dataSize, key, false);
  if (ok) {
    const int32_t offset = static_cast<int32_t>(size % dataSize);
    std::memset(page.pData + offset, 0, static_cast<size_t>(dataSize - offset));
    page.Header.PageType = kPageTypeFileData;
    page.Header.EncryptionType = Item.HasPassword != 0 ? Item.HasPassword : PFM->Header.Encrypted;
    page.Header.ChecksumKind = 0;
    ok = PFM->WritePage(page, pages[0], dataSize, key);
  }
  PFM->DonePage(page);
  if (!ok) ErrorCode = PFM->LastError;
  return ok;
}

int32_t TSingleFileSystem::FileWrite(int32_t Handle, const void* Buffer, int32_t Count) {
  ErrorCode = 0;
  if (Count <= 0) return 0;
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  // FileSeek may set any position; nothing is written before the start of
  // the file or where position + count would overflow.
  if (h->Position < 0 || h->Position > std::numeric_limits<int64_t>::max() - Count) return 0;
  TDIRItem item = DIR->ReadItem(h->ItemIndex);
  // Bytes past the end of a file cut inside a page must read back as zeros
  // once a write beyond the end takes them into the file again.
  if (h->Position > item.Size && !ClearTail(*h, item)) return 0;
  TIntegerArray pages(0, 16, 1024);
  if (!UFM->GetPageList(item, true, h->Position, Count, pages)) {
    if (UFM->LastError == kErrNoSpace) NoSpace();
    ErrorCode = UFM->LastError;
    return 0;
  }
  if (pages.ItemCount() == 0) return 0;

  const std::string& key = PageKey(*h, item.HasPassword);
  const uint8_t encryption = item.HasPassword != 0 ? item.HasPassword : PFM->Header.Encrypted;
  const int32_t dataSize = PFM->PageDataSize();
  TSFSPage page;
  PFM->InitPage(page);
  const auto* in = static_cast<const uint8_t*>(Buffer);
  int64_t done = 0;
  for (int32_t i = 0; i < pages.ItemCount() && done < Count; ++i) {
    const int32_t offset = (i == 0) ? static_cast<int32_t>(h->Position % dataSize) : 0;
    const int32_t chunk = static_cast<int32_t>(std::min<int64_t>(dataSize - offset, Count - done));
    if (offset > 0 || chunk < dataSize) {
      if (!PFM->ReadPage(page, pages[i], dataSize, key, false)) {
        ErrorCode = PFM->LastError;
        break;
      }
    }
    std::memcpy(page.pData + offset, in + done, static_cast<size_t>(chunk));
    page.Header.PageType = kPageTypeFileData;
    page.Header.EncryptionType = encryption;
    page.Header.ChecksumKind = 0;
    if (!PFM->WritePage(page, pages[i], dataSize, key)) {
      ErrorCode = PFM->LastError;
      break;
    }
    done += chunk;
  }
  PFM->DonePage(page);
  h->Position += done;
  if (h->Position > item.Size || item.Size == 0) item.Size = h->Position;
  platform::FileTimeValue now = 0;
  GetCurrentFileTime(now);
  item.LastWriteTime = now;
  DIR->WriteItem(h->ItemIndex, item);
  return static_cast<int32_t>(done);
}

int64_t TSingleFileSystem::FileSeek(int32_t Handle, int32_t Origin, int64_t Offset) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return 0;
  switch (Origin) {
    case 0:
      h->Position = Offset;
      break;
    case 1:
      h->Position += Offset;
      break;
    case 2:
      h->Position = DIR->ReadItem(h->ItemIndex).Size + Offset;
      break;
    default:
      break;
  }
  return h->Position;
}

int64_t TSingleFileSystem::FileSetSize(int32_t Handle, int64_t NewSize) {
  TUserFileHandle* h = FindHandle(Handle);
  if (h == nullptr) return kErrHandleNotOpen;
  TDIRItem item = DIR->ReadItem(h->ItemIndex);
  // Growing takes the stale tail of a cut last page back into the file.
  if (NewSize > item.Size && !ClearTail(*h, item)) return ErrorCode;
  if (NewSize < item.Size) {
    // A shrink stores the item with its new size first and frees the pages
    // after: should freeing fail part-way, the item names no page that is
    // free, and the file reads with its new size. Only a cut to 0 loses the
    // map, so the item written here is already the final one.
    TDIRItem shrunk = item;
    shrunk.Size = NewSize;
    if (NewSize == 0) shrunk.FirstMapPageNo = -1;
    platform::FileTimeValue now = 0;
    GetCurrentFileTime(now);
    shrunk.LastWriteTime = now;
    DIR->WriteItem(h->ItemIndex, shrunk);
    UFM->SetFileSize(item, true, NewSize);
    h->Position = NewSize;
    return NewSize;
  }
  if (UFM->SetFileSize(item, true, NewSize)) {
    item.Size = NewSize;
    platform::FileTimeValue now = 0;
    GetCurrentFileTime(now);
    item.LastWriteTime = now;
    DIR->WriteItem(h->ItemIndex, item);
    h->Position = NewSize;
    return NewSize;
  }
  if (UFM->LastError == kErrNoSpace) NoSpace();
  ErrorCode = UFM->LastError;
  return static_cast<int64_t>(ErrorCode);
}

bool TSingleFileSystem::DeleteFile(const std::string& FileName) {
  const int32_t n = DIR->FindPath(FileName);
  if (n < 0 || DIR->GetOpenCount(n) > 0) return false;
  TDIRItem item = DIR->ReadItem(n);
  // The item is marked deleted before its pages are freed: should freeing
  // fail part-way, no item names a page that is free.
  TDIRItem deleted = item;
  deleted.Deleted = 1;
  platform::FileTimeValue now = 0;
  GetCurrentFileTime(now);
  deleted.LastWriteTime = now;
  deleted.LastAccessTime = now;
  deleted.Size = 0;
  deleted.FirstMapPageNo = -1;
  DIR->WriteItem(n, deleted);
  UFM->SetFileSize(item, false, 0);  // frees the pages the item had
  return true;
}

int32_t TSingleFileSystem::FindFirst(const std::string& Path, int32_t Attr, TSFSSearchRec& F) {
  return DIR->FindFirst(Path, Attr, F);
}

int32_t TSingleFileSystem::FindNext(TSFSSearchRec& F) { return DIR->FindNext(F); }

void TSingleFileSystem::FindClose(TSFSSearchRec& F) { DIR->FindClose(F); }
