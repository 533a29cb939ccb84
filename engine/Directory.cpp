// The directory manager: directory pages, item creation and opening, open
// counts and the hand-over of lookups and searches to the table.
#include "engine/Directory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crypto/ZUZPassword.h"
#include "engine/EngineUtils.h"
#include "engine/ErrorCodes.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "platform/Exception.h"

namespace {

// Byte size of one directory slot; the items-per-page count, page offsets and the bytes written
// per page all derive from it.
constexpr int32_t kItemSize = static_cast<int32_t>(sizeof(TDIRItem));

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Copies the item's raw PasswordRecord bytes into a typed record; the static_assert keeps both
// sizes equal, so the memcpy fills the record exactly and reads nothing past the item's field.
TSFSPasswordRecord ItemPasswordRecord(const TDIRItem& item) {
  TSFSPasswordRecord record;
  static_assert(sizeof(record) == sizeof(item.PasswordRecord));
  std::memcpy(&record, item.PasswordRecord, sizeof(record));
  return record;
}

// The header a new directory page is written with.
TSFSPageHeader NewDirectoryPageHeader(uint8_t encryption) {
  // NextPage -1 marks the end of the chain, since a new directory page is always appended as the
  // last one.
  TSFSPageHeader header;
  header.NextPage = -1;
  header.PageType = kPageTypeDirectory;
  header.EncryptionType = encryption;
  header.ChecksumKind = 0;
  return header;
}

}  // namespace

// The initializers rely on declaration order: items_per_page_ is declared before page_bytes_ and
// table_, which read it. The max with 1 keeps one slot per page even when the data area is smaller
// than an item; for a data area of 4000 bytes and 512-byte items it gives 7 slots and 3584 page
// bytes.
TDIRManager::TDIRManager(TPageFileManager& pageFile, TFreeSpaceManager& freeSpace)
    : free_space_(freeSpace),
      dir_pages_(0, 10, 100),
      items_per_page_(std::max(pageFile.PageDataSize() / kItemSize, 1)),
      page_bytes_(items_per_page_ * kItemSize),
      page_file_(pageFile),
      table_(std::make_unique<TDIRArray>(10 * items_per_page_, items_per_page_)),
      open_counts_(0, 10, 100) {
  // A failing load throws out of the constructor, so no manager exists with a half-read directory.
  Load();
}

void TDIRManager::Load() {
  const TSFSFileHeader& header = page_file_.Header;
  const int32_t pageCount = header.DirPageCount;
  const int32_t itemCount = header.DirItemCount;

  // The header is trusted only as far as the file can hold it: every item
  // needs a slot in the chain, and every page of the chain must lie in the
  // extent area.
  if (pageCount < 0 || itemCount < 0 ||
      static_cast<int64_t>(itemCount) > static_cast<int64_t>(pageCount) * items_per_page_ ||
      pageCount > header.PageCount) {
    throw Exception("TDIRManager.Load - invalid directory size, DirItemCount = " + std::to_string(itemCount) +
                    ", DirPageCount = " + std::to_string(pageCount));
  }

  // The chain is read in runs: pages that follow each other in the file come
  // in one read, checked and decrypted where they lie, and their items go to
  // the table in one step. A read asks for as many pages as the last run of
  // the chain held in all (a directory grown by the same steps has runs of
  // the same length), twice that when the chain goes on in order past the
  // read, so a scattered chain costs few extra bytes.
  constexpr int32_t kFirstRun = 8;
  constexpr int32_t kMaxRun = 256;
  table_->SetSize(0);
  open_counts_.SetSize(0);
  // The returned pointer stays valid through the loop because nothing below changes the table
  // until IndexSlots.
  TDIRItem* slots = table_->AppendSlots(itemCount);
  // A failure part-way leaves an empty table, never items without indexes.
  struct EmptyOnFailure {
    TDIRArray& table;
    bool loaded = false;
    ~EmptyOnFailure() {
      if (!loaded) table.SetSize(0);
    }
  } guard{*table_};
  std::vector<uint8_t> run;
  // Pages are added as they are visited, so dir_pages_[i] is the i-th page of the chain, the page
  // that holds slots i*ItemsPerPage onwards.
  dir_pages_.SetSize(0);
  const int32_t pageSize = header.PageSize;
  int32_t pageNo = header.DirFirstPage;
  int32_t runLength = kFirstRun;
  int32_t chainRun = 0;  // pages of the chain in order so far, across reads
  for (int32_t i = 0; i < pageCount;) {
    // The end marker -1, met before pageCount pages, fails the first test as long as
    // FirstExtentPage is not negative, so a short chain stops here.
    if (pageNo < header.FirstExtentPage || pageNo >= header.PageCount) {
      throw Exception("TDIRManager.Load - invalid page No in directory chain, pageNo = " +
                      std::to_string(pageNo));
    }
    // Never asks past the chain's page count, the file's end or the planned run: with 20 chain
    // pages, i = 16 and runLength 8, want is 4.
    const int32_t want = std::min({pageCount - i, header.PageCount - pageNo, runLength});
    const int32_t got = page_file_.ReadPages(pageNo, want, page_bytes_, run);
    if (got == 0) throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
    int32_t used = 0;
    bool goesOn = false;  // the chain runs on in order past this read
    for (;;) {
      // Pages lie PageSize bytes apart in `run`, each starting with its header and followed by its
      // data area.
      uint8_t* at = run.data() + static_cast<size_t>(used) * static_cast<size_t>(pageSize);
      TSFSPageHeader pageHeader;
      // Copied out rather than cast, so the header is read from a properly aligned object.
      std::memcpy(&pageHeader, at, sizeof pageHeader);
      uint8_t* data = at + kSFSPageHeaderSize;
      dir_pages_.Add(pageNo);
      if (!page_file_.CheckPage(pageHeader, data, page_bytes_, page_file_.ContainerKey, false)) {
        throw Exception("TDIRManager.Load - can not load page, pageNo = " + std::to_string(pageNo));
      }
      // Pages past the last item copy nothing: with 7 per page and 20 items, page 2 copies 6 items
      // and page 3 gets -1 and is skipped. The size check above keeps firstItem + onPage within
      // the slots.
      const int32_t firstItem = i * items_per_page_;
      const int32_t onPage = std::min(items_per_page_, itemCount - firstItem);
      if (onPage > 0) std::memcpy(slots + firstItem, data, static_cast<size_t>(onPage) * kItemSize);
      ++used;
      ++i;
      ++chainRun;
      const int32_t next = pageHeader.NextPage;
      const bool inOrder = next == pageNo + 1;
      pageNo = next;
      // goesOn means the whole read was consumed and its last page links to the very next page, so
      // the next read can start right there.
      if (i == pageCount || !inOrder || used == got) {
        goesOn = inOrder && used == got;
        break;
      }
    }
    // After an in-order read of 8 the next asks for 16; if the chain then breaks after 3 more
    // pages, chainRun (11) becomes the next length and restarts from 0.
    runLength = std::clamp(goesOn ? 2 * used : chainRun, 1, kMaxRun);
    if (!goesOn) chainRun = 0;
  }

  // Two entries of the chain naming one page would make two slot ranges
  // share it.
  std::vector<int32_t> sorted(dir_pages_.Data(), dir_pages_.Data() + dir_pages_.ItemCount());
  std::sort(sorted.begin(), sorted.end());
  // After sorting, any repeated page number sits next to its twin.
  auto repeated = std::adjacent_find(sorted.begin(), sorted.end());
  if (repeated != sorted.end()) {
    throw Exception("TDIRManager.Load - page No repeated in directory chain, pageNo = " +
                    std::to_string(*repeated));
  }

  // Builds both indexes over all loaded slots at once, then disarms the guard and gives every item
  // an open count of 0.
  table_->IndexSlots(0);
  guard.loaded = true;
  for (int32_t n = 0; n < itemCount; ++n) open_counts_.Add(0);
}

void TDIRManager::FillPageBuffer(int32_t pageIndex, std::vector<uint8_t>& buffer) const {
  // The buffer starts zeroed, so slots past the last item are written as zeros and every page
  // carries its full page_bytes_.
  buffer.assign(static_cast<size_t>(page_bytes_), 0);
  const int32_t first = pageIndex * items_per_page_;
  for (int32_t k = 0; k < items_per_page_; ++k) {
    const int32_t n = first + k;
    if (n >= table_->ItemCount()) break;
    const TDIRItem item = table_->ReadItem(n);
    std::memcpy(buffer.data() + static_cast<size_t>(k) * kItemSize, &item, kItemSize);
  }
}

bool TDIRManager::AddItem(const TDIRItem& item) { return StoreItem(item) >= 0; }

int32_t TDIRManager::StoreItem(const TDIRItem& item) {
  // Every slot that is not indexed is deleted: with none, nothing to reuse.
  if (table_->IndexedCount() < table_->ItemCount()) {
    // Takes the lowest deleted slot; WriteItem updates the indexes and the page, and the header
    // stays as is because DirItemCount already counts deleted slots.
    for (int32_t n = 0; n < table_->ItemCount(); ++n) {
      if (table_->ReadItem(n).Deleted != 0) {
        WriteItem(n, item);
        return n;
      }
    }
  }

  // The header's directory fields are put back when no page can be had for
  // the item; once the table holds it, they stay in step with the table.
  THeaderChange header(page_file_);
  TSFSPage page;
  page.Header = NewDirectoryPageHeader(header->Encrypted);

  // Every page is full: 2 pages of 7 hold 14 items, so the 15th needs a third page. The 64-bit
  // product cannot overflow.
  if (static_cast<int64_t>(header->DirPageCount) * items_per_page_ == header->DirItemCount) {
    const bool first = header->DirPageCount == 0;
    // The first page is sought near the start of the extent area, later ones near the chain's
    // current last page.
    const int32_t nearPage = first ? header->FirstExtentPage : dir_pages_[dir_pages_.ItemCount() - 1];
    const bool uniform = !first && header->DirPageCount > 8;
    TIntegerArray pages(1, 1, 1);
    if (!free_space_.GetPages(1, nearPage, uniform, pages)) {
      LastError = kErrNoSpace;
      // Returning before Keep lets the header change be put back, so nothing is changed and
      // AddItem reports false.
      return kErrNotFound;
    }
    const int32_t newPage = pages[0];
    if (first) {
      header->DirFirstPage = newPage;
    } else {
      const int32_t lastPage = dir_pages_[dir_pages_.ItemCount() - 1];
      // The old last page is rewritten with only its NextPage changed to point at the new page.
      if (!page_file_.ReadPage(page, lastPage, 0, page_file_.ContainerKey, false)) {
        throw Exception("TDIRManager.AddItem - can not load last page, pageNo = " + std::to_string(lastPage));
      }
      page.Header.NextPage = newPage;
      if (!page_file_.WritePage(page, lastPage, 0, page_file_.ContainerKey)) {
        throw Exception("TDIRManager.AddItem - can not save last page, pageNo = " + std::to_string(lastPage));
      }
    }
    dir_pages_.Add(newPage);
    ++header->DirPageCount;
  }

  // From Keep on, the header counts stay with the table even if a page write below throws.
  ++header->DirItemCount;
  table_->AddItem(item);
  open_counts_.Add(0);
  header.Keep();

  // No deleted slot was reused, so the new item takes the last slot of the table.
  const int32_t n = header->DirItemCount - 1;
  const int32_t pageIndex = n / items_per_page_;
  const int32_t pageNo = dir_pages_[pageIndex];
  // A page already holding earlier items keeps its own header; a fresh page needs a new one, since
  // `page` may still hold the old last page's header with NextPage set to the new page.
  if (n % items_per_page_ != 0) {
    if (!page_file_.ReadPage(page, pageNo, 0, page_file_.ContainerKey, false)) {
      throw Exception("TDIRManager.AddItem - can not load  page, pageNo = " + std::to_string(pageNo));
    }
  } else {
    page.Header = NewDirectoryPageHeader(header->Encrypted);
  }

  // scratch must outlive WritePage, because page.pData points into it.
  std::vector<uint8_t> scratch;
  FillPageBuffer(pageIndex, scratch);
  page.pData = scratch.data();
  if (!page_file_.WritePage(page, pageNo, page_bytes_, page_file_.ContainerKey)) {
    throw Exception("TDIRManager.AddItem - can not save page, pageNo = " + std::to_string(pageNo));
  }
  header.Commit();
  return n;
}

TDIRItem TDIRManager::ReadItem(int32_t n) const { return table_->ReadItem(n); }

void TDIRManager::WriteItem(int32_t n, const TDIRItem& item) {
  // UpdateItem throws on an invalid n before any page is touched.
  table_->UpdateItem(n, item);
  if (item.Deleted != 0) open_counts_[n] = 0;

  // With 7 slots per page, item 16 lies on chain page 2 as its slot 2.
  const int32_t pageIndex = n / items_per_page_;
  const int32_t pageNo = dir_pages_[pageIndex];
  TSFSPage page;
  if (!page_file_.ReadPage(page, pageNo, 0, page_file_.ContainerKey, false)) {
    throw Exception("TDIRManager.WriteItem - can not load  page, pageNo = " + std::to_string(pageNo));
  }
  std::vector<uint8_t> scratch;
  // The whole page is rebuilt from the table, so each of its slots is written, not only slot n.
  FillPageBuffer(pageIndex, scratch);
  page.pData = scratch.data();
  if (!page_file_.WritePage(page, pageNo, page_bytes_, page_file_.ContainerKey)) {
    throw Exception("TDIRManager.WriteItem - can not save page, pageNo = " + std::to_string(pageNo));
  }
}

void TDIRManager::RewritePages(uint8_t encryptionType) {
  std::vector<uint8_t> scratch;
  for (int32_t i = 0; i < dir_pages_.ItemCount(); ++i) {
    const int32_t pageNo = dir_pages_[i];
    TSFSPage page;
    if (!page_file_.ReadPage(page, pageNo, 0, page_file_.ContainerKey, false)) {
      throw Exception("TDIRManager.RewritePages - can not load page, pageNo = " + std::to_string(pageNo));
    }
    // The page header is read back so NextPage and the other fields are kept; only EncryptionType
    // changes.
    page.Header.EncryptionType = encryptionType;
    FillPageBuffer(i, scratch);
    page.pData = scratch.data();
    if (!page_file_.WritePage(page, pageNo, page_bytes_, page_file_.ContainerKey)) {
      throw Exception("TDIRManager.RewritePages - can not save page, pageNo = " + std::to_string(pageNo));
    }
  }
}

void TDIRManager::MovePages(const std::vector<std::pair<int32_t, int32_t>>& moves) {
  if (moves.empty()) return;
  // pages holds the old chain and moved the new page number at the same chain position.
  std::vector<int32_t> pages(dir_pages_.Data(), dir_pages_.Data() + dir_pages_.ItemCount());
  std::vector<int32_t> moved = pages;
  for (const auto& [from, to] : moves) {
    auto at = std::find(pages.begin(), pages.end(), from);
    if (at == pages.end()) {
      throw Exception("TDIRManager.MovePages - page is not in the directory chain, pageNo = " +
                      std::to_string(from));
    }
    moved[static_cast<size_t>(at - pages.begin())] = to;
    // All copies are made before any NextPage changes, so the old chain stays readable until the
    // relinking.
    if (!page_file_.CopyPage(from, to)) {
      throw Exception("TDIRManager.MovePages - can not move page, pageNo = " + std::to_string(from));
    }
  }
  // Relink from the end: a page whose successor moved, at its new place.
  for (size_t i = pages.size(); i-- > 0;) {
    // Successor's new number, or -1 for the chain's last page.
    const int32_t next = i + 1 < moved.size() ? moved[i + 1] : -1;
    // For a chain 10, 11, 12 with 11 moved to 40, only page 10 is relinked, to 40; the copy at 40
    // already points to 12.
    const bool nextMoved = i + 1 < pages.size() && moved[i + 1] != pages[i + 1];
    if (!nextMoved) continue;
    TSFSPage page;
    if (!page_file_.ReadPage(page, moved[i], 0, page_file_.ContainerKey, false)) {
      throw Exception("TDIRManager.MovePages - can not relink page, pageNo = " + std::to_string(moved[i]));
    }
    page.Header.NextPage = next;
    if (!page_file_.WritePage(page, moved[i], 0, page_file_.ContainerKey)) {
      throw Exception("TDIRManager.MovePages - can not relink page, pageNo = " + std::to_string(moved[i]));
    }
  }
  // A moved first page is reached only through the header's DirFirstPage.
  if (moved[0] != pages[0]) {
    THeaderChange change(page_file_);
    change->DirFirstPage = moved[0];
    change.Commit();
  }
  // The in-memory chain is updated only after every page write has succeeded.
  for (size_t i = 0; i < moved.size(); ++i) dir_pages_[static_cast<int32_t>(i)] = moved[i];
}

int32_t TDIRManager::FindPath(const std::string& path) const { return table_->FindPath(path, current_dir_); }

int32_t TDIRManager::CreateItem(const std::string& path, const std::string& password,
                                const std::string& question, const std::string& answer) {
  if (path.empty() || path == "\\" || path == "/") return kErrNotFound;

  TDIRItem item;
  ClearItem(item);
  std::string dirPart;
  std::string name;
  int32_t parent;
  // With a directory part it is resolved from CurrentDir; otherwise the whole path is the name in
  // CurrentDir.
  if (SplitPath(path, dirPart, name)) {
    parent = table_->FindPath(dirPart, current_dir_);
  } else {
    parent = current_dir_;
    name = path;
  }
  SetItemName(name, item);
  // Only -2 and -3 are refused; -1, the root, is a valid parent.
  if (parent == kErrBadPath || parent == kErrPathNotFound) return kErrNotFound;

  item.ParentID = parent;
  if (!password.empty()) {
    item.HasPassword = 1;
    TSFSPasswordRecord record{};
    MakePasswordRecord(record, password, question, answer);
    std::memcpy(item.PasswordRecord, &record, sizeof(record));
  }
  // No map page and size 0, so the item starts empty.
  item.FirstMapPageNo = -1;
  item.Size = 0;
  // One reading of the clock stamps creation, write and access times alike.
  platform::FileTimeValue now = 0;
  GetCurrentFileTime(now);
  item.CreationTime = now;
  item.LastWriteTime = now;
  item.LastAccessTime = now;
  item.Attributes = 0;
  item.OpenDenied = 0;
  return StoreItem(item);
}

int32_t TDIRManager::OpenItem(const std::string& path, const std::string& password, std::string& key) {
  const int32_t n = FindPath(path);
  // The root, -1, counts as not found, so it cannot be opened.
  if (n < 0) return kErrNotFound;
  TDIRItem item = table_->ReadItem(n);
  if (item.OpenDenied != 0) return kErrNotFound;

  // The count rises before the password is checked; VerifyPassword's result is not used, so a
  // wrong password still opens and only yields a wrong key.
  ++open_counts_[n];
  key.clear();
  if (item.HasPassword != 0) VerifyPassword(ItemPasswordRecord(item), password, key);

  if (!page_file_.ReadOnly) {
    platform::FileTimeValue now = 0;
    GetCurrentFileTime(now);
    item.LastAccessTime = now;
    WriteItem(n, item);
  }
  return n;
}

void TDIRManager::ReleaseItem(int32_t n) {
  // An n outside the counts is ignored.
  if (n >= 0 && n < open_counts_.ItemCount()) --open_counts_[n];
}

int32_t TDIRManager::GetOpenCount(int32_t n) const {
  if (n < 0 || n >= open_counts_.ItemCount()) return -1;
  return open_counts_[n];
}

bool TDIRManager::CheckItemPassword(const std::string& path, const std::string& password) {
  const int32_t n = FindPath(path);
  // Also refuses the root, -1, which has no item.
  if (n < 0 || n >= table_->ItemCount()) return false;
  const TDIRItem item = table_->ReadItem(n);
  if (item.HasPassword == 0) return true;
  std::string key;
  return VerifyPassword(ItemPasswordRecord(item), password, key);
}

int32_t TDIRManager::FindFirst(const std::string& path, int32_t attributes, TSFSSearchRec& rec) {
  // A leading separator starts at the root, -1; the table then resolves the rest of the path from
  // there.
  const int32_t start = (!path.empty() && IsSeparator(path[0])) ? -1 : current_dir_;
  return table_->FindFirst(path, attributes, start, rec);
}

int32_t TDIRManager::FindNext(TSFSSearchRec& rec) { return table_->FindNext(rec); }

void TDIRManager::FindClose(TSFSSearchRec& rec) { table_->FindClose(rec); }
