// The structural check of a stored container: header, free-space maps,
// directory, page maps and the ownership of every page.
#include "engine/IntegrityCheck.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "crypto/ZUZPassword.h"
#include "engine/DirTable.h"
#include "engine/EngineUtils.h"
#include "engine/ErrorCodes.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "files/ZUZFileCtrl.h"
#include "text/ZUZStrFunc.h"

namespace {

// The stored size of one directory item; a directory page holds data_size_ / kItemSize items, and
// slot s starts at byte s * kItemSize.
constexpr int32_t kItemSize = static_cast<int32_t>(sizeof(TDIRItem));
// Folders named in a problem's text; deeper paths are shortened.
constexpr size_t kNameDepth = 32;

// Decimal text of a signed number, used for every number in a problem's text.
std::string Num(int64_t v) { return std::to_string(v); }

// A name as it can be printed: control bytes become "\xNN".
std::string Printable(const std::string& name) {
  // Only bytes below 0x20 and the byte 0x7F are escaped, each as a backslash, 'x' and two
  // upper-case hex digits; for example a tab (0x09) becomes "\x09". Bytes from 0x80 up pass
  // unchanged because the loop reads them as unsigned char.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// True when all n bytes at p are zero; an empty range (n = 0) counts as all zero.
bool AllZero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

// Reads a 4-byte integer through memcpy, so the bytes need no alignment; the byte order is the
// host's.
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

// ---------------------------------------------------------------------------
// TIntegrityReport

void TIntegrityReport::Add(std::string Problem) {
  // Only the first kMaxListedProblems problems keep their text; any further one is only counted in
  // UnlistedProblems, which Text reports as a single line.
  if (Problems.size() < kMaxListedProblems) {
    Problems.push_back(std::move(Problem));
  } else {
    ++UnlistedProblems;
  }
}

// The report reads in this order: listed problems, the count of unlisted ones, the leaked pages,
// then notes. "no problems found" goes in front only when Clean() holds, so notes still follow it.
std::string TIntegrityReport::Text() const {
  std::string out;
  for (const std::string& p : Problems) out += p + "\n";
  if (UnlistedProblems > 0) out += "... and " + Num(UnlistedProblems) + " more problems\n";
  if (!LeakedPages.empty()) {
    out += Num(static_cast<int64_t>(LeakedPages.size())) + " leaked page" +
           (LeakedPages.size() == 1 ? "" : "s") + " (in use, owned by nothing):";
    // Consecutive page numbers are folded into ranges. For example, {5, 6, 7, 10} prints as " 5-7
    // 10". This relies on the list being in ascending order, which is the order CheckUse appends
    // pages in.
    for (size_t i = 0; i < LeakedPages.size();) {
      size_t j = i;
      while (j + 1 < LeakedPages.size() && LeakedPages[j + 1] == LeakedPages[j] + 1) ++j;
      out += ' ';
      out += Num(LeakedPages[i]);
      if (j > i) {
        out += '-';
        out += Num(LeakedPages[j]);
      }
      i = j + 1;
    }
    out += "\n";
  }
  for (const std::string& n : Notes) out += "note: " + n + "\n";
  // The prefix is added last, so notes are still printed after it.
  if (Clean()) out = "no problems found\n" + out;
  return out;
}

// ---------------------------------------------------------------------------
// TEngineIntegrityCheck

TEngineIntegrityCheck::TEngineIntegrityCheck(TPageFileManager& PageFile) : page_file_(PageFile) {}

void TEngineIntegrityCheck::Problem(std::string text) { report_->Add(std::move(text)); }

// All per-run state is reset first, so one object can run again. The steps depend on their order:
// CheckHeader sets the geometry and owners_; CheckBitmaps fills the maps that CheckExtents and
// CheckUse read; CheckDirectory fills items_ for CheckItems; CheckItems claims map and data pages.
// CheckUse must come last, because it compares every claim with the PFS bits.
void TEngineIntegrityCheck::Run(TIntegrityReport& Report) {
  report_ = &Report;
  header_bytes_.clear();
  owners_.clear();
  items_.clear();
  item_read_.clear();
  files_.clear();
  pages_read_ = 0;
  // Every ReadPage call made during the check overwrites LastError, so the caller's value is put
  // back at the end.
  const int32_t savedError = page_file_.LastError;
  try {
    if (CheckHeader()) {
      CompareWorkingHeader();
      CheckBitmaps();
      CheckExtents();
      CheckDirectory();
      CheckItems();
      CheckUse();
    } else {
      // Even when the header is unusable, the working image is still compared, as long as the 256
      // header bytes could be read.
      CompareWorkingHeader();
    }
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so it has to be caught before the general handler to
    // get its own message.
    Problem("the check ran out of memory");
  } catch (const std::exception& e) {
    // Reads are guarded one by one; this is the last line of defence.
    Problem(std::string("the check stopped: ") + e.what());
  }
  page_file_.LastError = savedError;
  report_ = nullptr;
}

// Problems with the magic, page size, first extent page, page count or extent page count make the
// header unusable and return false, which stops the structural checks. Every other finding is
// reported and the check goes on.
bool TEngineIntegrityCheck::CheckHeader() {
  TSFSHugeFile& file = page_file_.HugeFile();
  const int64_t fileSize = file.GetSize();
  if (fileSize < kSFSFileHeaderSize) {
    Problem("header: the container file holds " + Num(fileSize) + " bytes, fewer than its 256-byte header");
    return false;
  }
  // The raw bytes are kept: CheckBitmaps, CheckDirectory and CheckFile read fields from them
  // later, and CompareWorkingHeader uses their size to tell whether the read succeeded.
  header_bytes_.assign(kSFSFileHeaderSize, 0);
  file.Seek(0, 0);
  if (file.Read(header_bytes_.data(), kSFSFileHeaderSize) != kSFSFileHeaderSize) {
    Problem("header: cannot be read");
    return false;
  }
  TSFSFileHeader h;
  std::memcpy(&h, header_bytes_.data(), sizeof h);

  bool usable = true;
  if (std::memcmp(h.Magic, kSFSMagic, sizeof kSFSMagic) != 0) {
    Problem("header: the magic is not \"ZKSFSSGN\"");
    usable = false;
  }
  // The checksum covers the header from byte 12 to its end, with seed 0. A mismatch is reported
  // but does not make the header unusable.
  const uint32_t checksum = CalcChecksum(header_bytes_.data() + 12, kSFSFileHeaderSize - 12, 0);
  if (checksum != h.HeaderChecksum) {
    Problem("header: checksum " + Num(h.HeaderChecksum) + " stored, " + Num(checksum) + " computed");
  }
  if (h.PageSize < kMinPageSize || h.PageSize > kMaxPageSize) {
    Problem("header: page size " + Num(h.PageSize) + " is outside 544 .. 1048576");
    usable = false;
  }
  if (h.FirstExtentPage != 1) {
    Problem("header: first extent page is " + Num(h.FirstExtentPage) + ", not 1");
    usable = false;
  }
  if (h.PageCount < 1) {
    Problem("header: page count " + Num(h.PageCount) + " is below 1");
    usable = false;
  }
  // g stays all zero unless Compute runs; it is only used on the path where usable is still true.
  TFreeSpaceGeometry g;
  if (h.ExtentPageCount < 1) {
    Problem("header: extent page count " + Num(h.ExtentPageCount) + " is below 1");
    usable = false;
  } else if (usable) {
    g = TFreeSpaceGeometry::Compute(h.PageSize - kSFSPageHeaderSize, h.ExtentPageCount);
    if (!g.Usable(h.ExtentPageCount)) {
      Problem("header: extent page count " + Num(h.ExtentPageCount) + " does not suit page size " +
              Num(h.PageSize));
      usable = false;
    }
  }
  // These findings do not stop the check; they are reported and the header stays usable.
  if (h.Encrypted > 1) Problem("header: encryption type " + Num(h.Encrypted) + " is neither 0 nor 1");
  if (h.Encrypted == 0 && !AllZero(&h.PasswordRecord, sizeof h.PasswordRecord))
    Problem("header: a password record in a container without a password");
  if (h.DefaultCompression > 9)
    Problem("header: default compression " + Num(h.DefaultCompression) + " is not a method number");
  if (!AllZero(h.Reserved, sizeof h.Reserved)) Problem("header: reserved bytes 226 .. 255 are not zero");
  if (h.GAMPageCount < 0) Problem("header: GAM page count " + Num(h.GAMPageCount) + " is negative");
  if (h.PFSPageCount < 0) Problem("header: PFS page count " + Num(h.PFSPageCount) + " is negative");
  if (h.DirPageCount < 0) Problem("header: directory page count " + Num(h.DirPageCount) + " is negative");
  if (h.DirItemCount < 0) Problem("header: directory item count " + Num(h.DirItemCount) + " is negative");
  if (!usable) return false;

  page_size_ = h.PageSize;
  data_size_ = h.PageSize - kSFSPageHeaderSize;
  extent_pages_ = h.ExtentPageCount;
  pfs_bytes_ = g.PFSBytesPerPage;
  pfs_extents_ = g.PFSExtentsPerPage;
  gam_bytes_ = g.GAMBytesPerPage;
  gam_extents_ = g.GAMExtentsPerPage;
  // The header page is not part of any extent. For example, with E = 8, a PageCount of 17 gives 2
  // extents, while 20 also gives 2 extents plus a problem for the 3 pages left over.
  extent_count_ = (h.PageCount - 1) / extent_pages_;
  if ((h.PageCount - 1) % extent_pages_ != 0)
    Problem("header: page count " + Num(h.PageCount) + " is not the header page plus whole extents of " +
            Num(extent_pages_) + " pages");

  // The file: exactly the header's pages; a container without extents may
  // still be just its 256-byte header.
  const int64_t expected = static_cast<int64_t>(h.PageCount) * page_size_;
  // A container with no extents may be anything from the bare 256-byte header up to one full page;
  // only bytes beyond one page are reported.
  if (h.PageCount == 1) {
    if (fileSize > page_size_)
      Problem("file: " + Num(fileSize - page_size_) + " bytes after the last page (page count 1)");
  } else if (fileSize < expected) {
    Problem("file: " + Num(fileSize) + " bytes, but its " + Num(h.PageCount) + " pages need " +
            Num(expected));
  } else if (fileSize > expected) {
    Problem("file: " + Num(fileSize - expected) + " bytes after the last page (page " + Num(h.PageCount - 1) +
            ")");
  }
  // This rounds up, so a partly present last page still counts. For example, with a 4096-byte
  // page, a 10000-byte file holds 3 pages.
  const int64_t pagesInFile = (fileSize + page_size_ - 1) / page_size_;
  page_limit_ = static_cast<int32_t>(std::min<int64_t>(h.PageCount, pagesInFile));
  // Only extents the file holds are looked at, whatever the header claims.
  extent_count_ = std::min(extent_count_, (page_limit_ - 1) / extent_pages_);
  // There is one owner per page, and at least one entry, so that owners_[0] exists for the header
  // page; Claim never gives out page 0.
  owners_.assign(static_cast<size_t>(std::max(page_limit_, 1)), Owner{});
  owners_[0] = Owner{OwnerKind::Header, 0, -1};
  return true;
}

// The in-memory header and the stored header are compared field by field, and each difference is
// listed as "name memory / stored".
void TEngineIntegrityCheck::CompareWorkingHeader() {
  if (header_bytes_.size() != kSFSFileHeaderSize) return;
  TSFSFileHeader stored;
  std::memcpy(&stored, header_bytes_.data(), sizeof stored);
  const TSFSFileHeader& w = page_file_.Header;
  std::string differ;
  // The first difference is added without a leading comma, and each later one is appended after ",
  // ".
  auto field = [&](const char* name, int64_t mem, int64_t disk) {
    if (mem != disk)
      differ += std::string(differ.empty() ? "" : ", ") + name + " " + Num(mem) + " / " + Num(disk);
  };
  field("PageSize", w.PageSize, stored.PageSize);
  field("ExtentPageCount", w.ExtentPageCount, stored.ExtentPageCount);
  field("FirstExtentPage", w.FirstExtentPage, stored.FirstExtentPage);
  field("GAMPageCount", w.GAMPageCount, stored.GAMPageCount);
  field("PFSPageCount", w.PFSPageCount, stored.PFSPageCount);
  field("DirPageCount", w.DirPageCount, stored.DirPageCount);
  field("DirFirstPage", w.DirFirstPage, stored.DirFirstPage);
  field("DirItemCount", w.DirItemCount, stored.DirItemCount);
  field("PageCount", w.PageCount, stored.PageCount);
  field("Encrypted", w.Encrypted, stored.Encrypted);
  field("DefaultCompression", w.DefaultCompression, stored.DefaultCompression);
  if (std::memcmp(&w.PasswordRecord, &stored.PasswordRecord, sizeof stored.PasswordRecord) != 0)
    differ += std::string(differ.empty() ? "" : ", ") + "PasswordRecord";
  if (!differ.empty())
    Problem("header: the working image differs from the stored header (memory / stored): " + differ);
}

// The buffer is zero-filled to DataSize before reading, so a failed read leaves zeros behind.
// Progress counts calls rather than distinct pages, so it is capped at page_limit_. Exceptions
// from ReadPage become a problem, and the page header is copied out even when the read fails.
bool TEngineIntegrityCheck::Read(int32_t PageNo, int32_t DataSize, const std::string& Key, bool SkipDecrypt,
                                 std::vector<uint8_t>& buffer, TSFSPageHeader& header,
                                 const std::string& What) {
  buffer.assign(static_cast<size_t>(DataSize), 0);
  TSFSPage page;
  page.pData = buffer.data();
  bool ok = false;
  std::string why;
  if (Progress) {
    ++pages_read_;
    Progress(std::min<int64_t>(pages_read_, page_limit_), page_limit_);
  }
  try {
    ok = page_file_.ReadPage(page, PageNo, DataSize, Key, SkipDecrypt);
    if (!ok) {
      switch (page_file_.LastError) {
        case kErrPageHeaderRead:
        case kErrPageDataRead:
          why = "cannot be read (the file ends)";
          break;
        case kErrPageChecksum:
          why = "checksum mismatch";
          break;
        case kErrPageDecrypt:
          // After a failed decryption, the page header that was read still names its encryption
          // type.
          why = "cannot be decrypted (encryption type " + Num(page.Header.EncryptionType) + ")";
          break;
        default:
          why = "cannot be read (code " + Num(page_file_.LastError) + ")";
      }
    }
  } catch (const std::exception& e) {
    why = std::string("cannot be read: ") + e.what();
  }
  header = page.Header;
  if (!ok) Problem("page " + Num(PageNo) + " (" + What + "): " + why);
  return ok;
}

// Passing an EncryptionType of -1 skips the encryption comparison; CheckFile uses this for data
// pages, which may carry either of two types.
void TEngineIntegrityCheck::CheckPageHeader(const TSFSPageHeader& header, uint8_t PageType,
                                            int EncryptionType, const std::string& What) {
  if (header.PageType != PageType)
    Problem(What + ": page type " + Num(header.PageType) + ", expected " + Num(PageType));
  if (EncryptionType >= 0 && header.EncryptionType != EncryptionType)
    Problem(What + ": encryption type " + Num(header.EncryptionType) + ", expected " + Num(EncryptionType));
  if (header.ChecksumKind > 1) Problem(What + ": unknown checksum kind " + Num(header.ChecksumKind));
}

// The first claim of a page wins. A page outside 1 .. page_limit_ - 1, or one that is already
// owned, is reported and gets false back, and callers then skip reading it, so no page is read
// twice as two different owners.
bool TEngineIntegrityCheck::Claim(int32_t p, const Owner& o) {
  if (p < 1 || p >= page_limit_) {
    Problem(Describe(o) + " is page " + Num(p) + ", outside the container's pages 1 .. " +
            Num(page_limit_ - 1));
    return false;
  }
  Owner& current = owners_[static_cast<size_t>(p)];
  if (current.Kind != OwnerKind::None) {
    Problem("page " + Num(p) + " is used twice: as " + Describe(current) + " and as " + Describe(o));
    return false;
  }
  current = o;
  return true;
}

std::string TEngineIntegrityCheck::Describe(const Owner& o) const {
  switch (o.Kind) {
    case OwnerKind::None:
      return "nothing";
    case OwnerKind::Header:
      return "the header page";
    case OwnerKind::PFS:
      return "PFS page " + Num(o.Index);
    case OwnerKind::GAM:
      return "GAM page " + Num(o.Index);
    case OwnerKind::SGAM:
      return "SGAM page " + Num(o.Index);
    case OwnerKind::Directory:
      return "directory page " + Num(o.Index);
    case OwnerKind::Map:
      return "map page " + Num(o.Index) + " of " + ItemName(o.Item);
    case OwnerKind::Data:
      return "data page " + Num(o.Index) + " of " + ItemName(o.Item);
  }
  return "?";
}

std::string TEngineIntegrityCheck::ItemName(int32_t n) const {
  return "item " + Num(n) + " \"" + Printable(ItemPath(n, kNameDepth)) + "\"";
}

// Walks ParentID upward, putting names in front and joining them with a backslash. For example,
// item 5 "b" whose parent is item 2 "a" (parent -1) gives "a\b". A parent loop or a deep path ends
// at MaxDepth with a "...\" prefix; a parent that is neither -1 nor an item adds "?\".
std::string TEngineIntegrityCheck::ItemPath(int32_t n, size_t MaxDepth) const {
  std::string path;
  int32_t current = n;
  size_t depth = 0;
  while (current >= 0 && current < static_cast<int32_t>(items_.size())) {
    if (depth++ == MaxDepth) return "...\\" + path;  // deep, or a loop of parents
    const TDIRItem& item = items_[static_cast<size_t>(current)];
    const std::string name = ItemFileName(item);
    path = path.empty() ? name : name + "\\" + path;
    current = item.ParentID;
  }
  if (current != -1) return "?\\" + path;  // a parent that is not an item
  return path;
}

// The page counts the existing extents need are rounded up. For example, 5000 extents with
// pfs_extents_ 4064 need 2 PFS pages. The header's counts are only compared against these numbers,
// not used for reading.
void TEngineIntegrityCheck::CheckBitmaps() {
  const TSFSFileHeader& h = *reinterpret_cast<const TSFSFileHeader*>(header_bytes_.data());
  const TFreeSpaceGeometry g{pfs_bytes_, pfs_extents_, gam_bytes_, gam_extents_};
  const int64_t needPFS = (static_cast<int64_t>(extent_count_) + pfs_extents_ - 1) / pfs_extents_;
  const int64_t needGAM = (static_cast<int64_t>(extent_count_) + gam_extents_ - 1) / gam_extents_;
  if (h.PFSPageCount != needPFS)
    Problem("header: PFS page count " + Num(h.PFSPageCount) + ", but " + Num(extent_count_) +
            " extents need " + Num(needPFS));
  if (h.GAMPageCount != needGAM)
    Problem("header: GAM page count " + Num(h.GAMPageCount) + ", but " + Num(extent_count_) +
            " extents need " + Num(needGAM));

  // The maps are read as far as the extents reach; pages the counts name
  // beyond that were reported above.
  const int32_t pfsPages = static_cast<int32_t>(needPFS);
  const int32_t gamPages = static_cast<int32_t>(needGAM);
  pfs_.assign(static_cast<size_t>(pfsPages) * pfs_bytes_, 0);
  gam_.assign(static_cast<size_t>(gamPages) * gam_bytes_, 0);
  sgam_.assign(gam_.size(), 0);
  pfs_read_.assign(static_cast<size_t>(pfsPages), false);
  gam_read_.assign(static_cast<size_t>(gamPages), false);
  std::vector<uint8_t> buffer;
  TSFSPageHeader header;
  for (int32_t i = 0; i < pfsPages; ++i) {
    const int32_t p = static_cast<int32_t>(g.PFSPageNo(extent_pages_, i));
    const Owner o{OwnerKind::PFS, i, -1};
    const std::string what = Describe(o);
    // A page beyond the header's count, or one that cannot be claimed, stays unread; its pfs_read_
    // entry stays false, so CheckExtents and CheckUse skip the extents it covers.
    if (i >= h.PFSPageCount || !Claim(p, o)) continue;
    if (!Read(p, pfs_bytes_, std::string(), true, buffer, header, what)) continue;
    CheckPageHeader(header, kPageTypePFS, kEncryptionNone, "page " + Num(p) + " (" + what + ")");
    std::memcpy(pfs_.data() + static_cast<size_t>(i) * pfs_bytes_, buffer.data(), buffer.size());
    // Bits from an encrypted bit-map page are not bit values, so only an unencrypted page marks
    // its range as known.
    pfs_read_[static_cast<size_t>(i)] = header.EncryptionType == kEncryptionNone;
  }
  for (int32_t i = 0; i < gamPages; ++i) {
    const int32_t p = static_cast<int32_t>(g.GAMPageNo(extent_pages_, i));
    const Owner og{OwnerKind::GAM, i, -1};
    const Owner os{OwnerKind::SGAM, i, -1};
    // A GAM page and its SGAM page (the page after it) are claimed together; the range they cover
    // is known only when both are claimed, read and unencrypted.
    if (i >= h.GAMPageCount) continue;
    const bool haveGAM = Claim(p, og);
    const bool haveSGAM = Claim(p + 1, os);
    bool ok = haveGAM && haveSGAM;
    if (haveGAM && Read(p, gam_bytes_, std::string(), true, buffer, header, Describe(og))) {
      CheckPageHeader(header, kPageTypeGAM, kEncryptionNone, "page " + Num(p) + " (" + Describe(og) + ")");
      std::memcpy(gam_.data() + static_cast<size_t>(i) * gam_bytes_, buffer.data(), buffer.size());
      ok = ok && header.EncryptionType == kEncryptionNone;
    } else {
      ok = false;
    }
    if (haveSGAM && Read(p + 1, gam_bytes_, std::string(), true, buffer, header, Describe(os))) {
      CheckPageHeader(header, kPageTypeSGAM, kEncryptionNone,
                      "page " + Num(p + 1) + " (" + Describe(os) + ")");
      std::memcpy(sgam_.data() + static_cast<size_t>(i) * gam_bytes_, buffer.data(), buffer.size());
      ok = ok && header.EncryptionType == kEncryptionNone;
    } else {
      ok = false;
    }
    gam_read_[static_cast<size_t>(i)] = ok;
  }
}

// Checks only extents whose PFS, GAM and SGAM pages were all read. The GAM bit must be set exactly
// when every page of the extent is free, an extent may not be both free and mixed, and a mixed
// extent must still have its last page free.
void TEngineIntegrityCheck::CheckExtents() {
  const int32_t E = extent_pages_;
  for (int32_t j = 0; j < extent_count_; ++j) {
    const bool pfsKnown = pfs_read_[static_cast<size_t>(j / pfs_extents_)];
    const bool gamKnown = gam_read_[static_cast<size_t>(j / gam_extents_)];
    if (!pfsKnown || !gamKnown) continue;
    const int64_t firstPage = 1 + static_cast<int64_t>(j) * E;
    const std::string where =
        "extent " + Num(j) + " (pages " + Num(firstPage) + " .. " + Num(firstPage + E - 1) + ")";
    bool allFree = true;
    // allFree is the AND of the extent's E page bits; bit b is bit (b mod 8) of byte (b div 8),
    // and bits run across PFS page boundaries.
    for (int32_t k = 0; k < E; ++k) allFree = allFree && GetBit(pfs_.data(), j * E + k);
    const bool lastFree = GetBit(pfs_.data(), j * E + E - 1);
    const bool gamBit = GetBit(gam_.data(), j);
    const bool sgamBit = GetBit(sgam_.data(), j);
    if (gamBit && !allFree)
      Problem(where + ": marked wholly free in the GAM, but some of its pages are in use");
    if (!gamBit && allFree) Problem(where + ": all its pages are free, but the GAM does not mark it free");
    if (gamBit && sgamBit) Problem(where + ": marked both free (GAM) and mixed (SGAM)");
    if (sgamBit && !lastFree) Problem(where + ": marked mixed (SGAM), but its last page is in use");
  }
}

// perPage is at least 1, so a page too small for even one item still divides. For example, with 10
// items per page, 25 items need 3 directory pages. A negative DirPageCount was already reported by
// CheckHeader.
void TEngineIntegrityCheck::CheckDirectory() {
  const TSFSFileHeader& h = *reinterpret_cast<const TSFSFileHeader*>(header_bytes_.data());
  const int32_t perPage = std::max(data_size_ / kItemSize, 1);
  const int64_t needPages = (static_cast<int64_t>(std::max(h.DirItemCount, 0)) + perPage - 1) / perPage;
  if (h.DirPageCount >= 0 && h.DirPageCount != needPages)
    Problem("header: " + Num(h.DirPageCount) + " directory pages for " + Num(h.DirItemCount) + " items (" +
            Num(perPage) + " per page) instead of " + Num(needPages));
  if (h.DirPageCount == 0 && h.DirFirstPage != 0)
    Problem("header: no directory pages, but the first directory page is " + Num(h.DirFirstPage));

  // Items are taken from the pages that can be read, at most as many as the
  // chain has slots.
  const int32_t pages = std::max(h.DirPageCount, 0);
  // No more items are taken than the chain's slots can hold, whatever DirItemCount says.
  const int64_t itemCount =
      std::min<int64_t>(std::max(h.DirItemCount, 0), static_cast<int64_t>(pages) * perPage);
  items_.clear();
  item_read_.clear();
  std::vector<uint8_t> buffer;
  TSFSPageHeader header;
  int32_t p = h.DirFirstPage;
  // The chain starts at DirFirstPage and follows each page header's NextPage; every page is
  // claimed before it is read, so a chain that loops back ends at the second claim.
  for (int32_t k = 0; k < pages; ++k) {
    const Owner o{OwnerKind::Directory, k, -1};
    if (!Claim(p, o)) {
      Problem("directory: the chain breaks off at directory page " + Num(k) + " of " + Num(pages));
      break;
    }
    const std::string what = Describe(o);
    // Unlike the bit-map and map pages, directory pages are read with SkipDecrypt false, and their
    // encryption type must equal the header's Encrypted value.
    const bool ok = Read(p, perPage * kItemSize, std::string(), false, buffer, header, what);
    if (ok) CheckPageHeader(header, kPageTypeDirectory, h.Encrypted, "page " + Num(p) + " (" + what + ")");
    // An unreadable page still adds zeroed placeholder items with item_read_ false, so an item's
    // index keeps matching its slot position in the chain.
    for (int32_t s = 0; s < perPage && static_cast<int64_t>(items_.size()) < itemCount; ++s) {
      TDIRItem item{};
      if (ok) std::memcpy(&item, buffer.data() + static_cast<size_t>(s) * kItemSize, kItemSize);
      items_.push_back(item);
      item_read_.push_back(ok);
    }
    // Slots after the last item are written as zeros.
    if (ok && static_cast<int64_t>(k + 1) * perPage > itemCount) {
      const int64_t used = itemCount - static_cast<int64_t>(k) * perPage;
      if (used >= 0 &&
          !AllZero(buffer.data() + used * kItemSize, static_cast<size_t>(perPage - used) * kItemSize))
        Problem("page " + Num(p) + " (" + what + "): slots after the last item are not empty");
    }
    // A page that failed to read gives no NextPage to follow, so the walk stops, unless this was
    // the last page anyway.
    if (!ok && k + 1 < pages) {
      Problem("directory: the chain cannot be followed past directory page " + Num(k) + " of " + Num(pages));
      break;
    }
    p = header.NextPage;
  }
}

void TEngineIntegrityCheck::CheckItems() {
  const int32_t count = static_cast<int32_t>(items_.size());
  auto live = [&](int32_t n) {
    return item_read_[static_cast<size_t>(n)] && items_[static_cast<size_t>(n)].Deleted == 0;
  };

  // Which items reach the root through their parents: 0 not yet known, 1 on
  // the walk in progress, 2 reaches the root (or a parent reported on its
  // own), 3 runs into a loop. Each item is walked once.
  std::vector<uint8_t> reach(static_cast<size_t>(count), 0);
  std::vector<int32_t> walk;
  for (int32_t n = 0; n < count; ++n) {
    walk.clear();
    int32_t current = n;
    uint8_t result = 2;
    while (current >= 0 && current < count) {
      const uint8_t state = reach[static_cast<size_t>(current)];
      if (state == 1) {
        result = 3;
        break;
      }
      // Meeting an item whose result is already known copies that result, so each item is walked
      // only once in total.
      if (state != 0) {
        result = state;
        break;
      }
      reach[static_cast<size_t>(current)] = 1;
      walk.push_back(current);
      current = items_[static_cast<size_t>(current)].ParentID;
    }
    for (int32_t w : walk) reach[static_cast<size_t>(w)] = result;
  }

  // The items again, as the directory indexes them, to ask whether each
  // live item is found under its own name.
  TDIRArray table(64, 64);
  for (int32_t n = 0; n < count; ++n) {
    TDIRItem item = items_[static_cast<size_t>(n)];
    if (!item_read_[static_cast<size_t>(n)]) item.Deleted = 1;
    table.AddItem(item);
  }

  for (int32_t n = 0; n < count; ++n) {
    if (!item_read_[static_cast<size_t>(n)]) continue;
    const TDIRItem& item = items_[static_cast<size_t>(n)];
    if (item.Deleted != 0) {
      // A deleted item must have given up its page map.
      if (item.FirstMapPageNo != -1)
        Problem(ItemName(n) + ": deleted, but still names map page " + Num(item.FirstMapPageNo));
      continue;
    }
    bool nameUsable = false;
    // The name must contain a NUL within its field before it can be read as text.
    if (std::memchr(item.FileName, 0, sizeof item.FileName) == nullptr) {
      Problem(ItemName(n) + ": the name is not terminated within 260 bytes");
    } else {
      const std::string leaf(item.FileName);
      if (leaf.empty()) {
        Problem(ItemName(n) + ": the name is empty");
      } else if (leaf.find_first_of("\\/") != std::string::npos) {
        Problem(ItemName(n) + ": the name holds a path separator");
      } else if (leaf == "..") {
        Problem(ItemName(n) + ": the name \"..\" cannot be looked up");
      } else {
        nameUsable = true;
      }
    }
    const int32_t parent = item.ParentID;
    bool parentUsable = false;
    if (parent < -1 || parent >= count) {
      Problem(ItemName(n) + ": parent " + Num(parent) + " is not an item");
    } else if (parent == n) {
      Problem(ItemName(n) + ": is its own parent");
    } else if (parent >= 0 && !live(parent)) {
      if (item_read_[static_cast<size_t>(parent)])
        Problem(ItemName(n) + ": parent " + Num(parent) + " is deleted");
    } else if (reach[static_cast<size_t>(n)] == 3) {
      Problem(ItemName(n) + ": its parents form a loop");
    } else {
      parentUsable = true;
    }
    if (nameUsable && parentUsable) {
      // A lookup that returns anything other than n (another item or an error code) means the item
      // cannot be reached under its own name.
      const int32_t found = table.FindPath(std::string(item.FileName), parent);
      if (found != n)
        Problem(ItemName(n) + ": cannot be found by its name (the lookup gives " +
                (found >= 0 ? ItemName(found) : "code " + Num(found)) + ")");
    }
    if (item.HasPassword > 1) Problem(ItemName(n) + ": HasPassword is " + Num(item.HasPassword));
    if (item.HasPassword == 0 && !AllZero(item.PasswordRecord, sizeof item.PasswordRecord))
      Problem(ItemName(n) + ": a password record without HasPassword");
    if (!AllZero(item.Reserved1, sizeof item.Reserved1) || item.Reserved2 != 0 ||
        !AllZero(item.Reserved3, sizeof item.Reserved3))
      Problem(ItemName(n) + ": reserved bytes are not zero");
    // CheckFile runs for every live item that was read, even one whose name or parent failed the
    // checks above.
    CheckFile(n);
  }
}

// Walks the item's map chain, claiming and reading each map page, then claims and reads each data
// page listed in it. Every file is recorded in files_ unless its size is negative or too large, or
// its map is incomplete.
void TEngineIntegrityCheck::CheckFile(int32_t n) {
  const TDIRItem& item = items_[static_cast<size_t>(n)];
  const std::string name = ItemName(n);
  const int64_t size = item.Size;
  if (size < 0) {
    Problem(name + ": negative size " + Num(size));
    return;
  }
  // Size rounded up to whole pages. For example, 10000 bytes with data_size_ 4064 need 3 data
  // pages.
  const int64_t pages = size / data_size_ + (size % data_size_ != 0 ? 1 : 0);
  if (pages > std::numeric_limits<int32_t>::max()) {
    Problem(name + ": size " + Num(size) + " needs more pages than a page number counts");
    return;
  }
  if (item.FirstMapPageNo == -1) {
    if (size != 0) Problem(name + ": size " + Num(size) + " but no page map");
    // A file without a map is recorded as sound, with no data pages.
    files_.push_back(TCheckedFile{n, item, {}, true});
    return;
  }

  // A file cut to 0 bytes gives up its map; one still held is lost space.
  if (size == 0) Problem(name + ": 0 bytes, but still holds map page " + Num(item.FirstMapPageNo));
  // Here E counts 4-byte page numbers per map page. For example, data_size_ 4064 gives 1016
  // numbers per page, so 3000 data pages need 3 map pages.
  const int32_t E = data_size_ / 4;
  const int32_t n_data = static_cast<int32_t>(pages);
  // A 0-byte file that still holds a map has its one map page claimed, so that page is not
  // reported as leaked.
  const int32_t mapPages = n_data == 0 ? 1 : n_data / E + (n_data % E != 0 ? 1 : 0);
  std::vector<int32_t> data;
  // The reservation is capped at page_limit_, so a huge size from a damaged item cannot force a
  // huge allocation.
  data.reserve(static_cast<size_t>(std::min<int64_t>(n_data, page_limit_)));
  std::vector<uint8_t> buffer;
  TSFSPageHeader header;
  int32_t p = item.FirstMapPageNo;
  bool mapWhole = true;
  for (int32_t m = 0; m < mapPages; ++m) {
    const Owner o{OwnerKind::Map, m, n};
    if (!Claim(p, o)) {
      mapWhole = false;
      break;
    }
    const std::string what = Describe(o);
    if (!Read(p, data_size_, std::string(), true, buffer, header, what)) {
      mapWhole = false;
      break;
    }
    CheckPageHeader(header, kPageTypeFileMap, kEncryptionNone, "page " + Num(p) + " (" + what + ")");
    for (int32_t k = 0; k < E && static_cast<int32_t>(data.size()) < n_data; ++k)
      data.push_back(GetI32(buffer.data() + static_cast<size_t>(k) * 4));
    if (m + 1 < mapPages && header.NextPage == -1) {
      Problem(name + ": the map chain ends after " + Num(m + 1) + " of " + Num(mapPages) + " map pages");
      mapWhole = false;
      break;
    }
    // The check for the chain going on is skipped when there are no data pages, which is the
    // 0-byte case reported above.
    if (m + 1 == mapPages && n_data > 0 && header.NextPage != -1)
      Problem(name + ": the map chain goes on after its last map page " + Num(p) + " (to page " +
              Num(header.NextPage) + ")");
    p = header.NextPage;
  }
  // With an incomplete map, no data pages are claimed and the file is not recorded; its data pages
  // then show up as leaked in CheckUse.
  if (!mapWhole) return;

  // A file whose path matches an entry of DataUnread (compared with CompareNames) still has its
  // data pages claimed, so ownership stays complete, but they are not read, and the file is
  // recorded with its last flag false.
  if (!DataUnread.empty()) {
    const std::string path = ItemPath(n);
    const bool unread = std::any_of(DataUnread.begin(), DataUnread.end(),
                                    [&](const std::string& u) { return CompareNames(u, path) == 0; });
    if (unread) {
      for (int32_t i = 0; i < n_data; ++i) Claim(data[static_cast<size_t>(i)], Owner{OwnerKind::Data, i, n});
      report_->Notes.push_back(name + ": its data pages were not read, as asked");
      files_.push_back(TCheckedFile{n, item, std::move(data), false});
      return;
    }
  }
  // Data pages should carry the item's own HasPassword value, or else header byte 224; pages
  // carrying type 0 are also accepted below.
  const int expectedEncryption = item.HasPassword != 0 ? item.HasPassword : header_bytes_[224];
  bool sound = true;
  for (int32_t i = 0; i < n_data; ++i) {
    const Owner o{OwnerKind::Data, i, n};
    if (!Claim(data[static_cast<size_t>(i)], o)) {
      sound = false;
      continue;
    }
    const std::string what = Describe(o);
    if (!Read(data[static_cast<size_t>(i)], data_size_, std::string(), true, buffer, header, what)) {
      sound = false;
      continue;
    }
    // Pages added by a resize are zero-filled without encryption; both
    // forms read back.
    const std::string at = "page " + Num(data[static_cast<size_t>(i)]) + " (" + what + ")";
    // Passing -1 skips the type comparison here; the next lines accept either the expected
    // encryption type or none.
    CheckPageHeader(header, kPageTypeFileData, -1, at);
    if (header.EncryptionType != kEncryptionNone && header.EncryptionType != expectedEncryption) {
      Problem(at + ": encryption type " + Num(header.EncryptionType) + ", expected " +
              Num(expectedEncryption) + " or 0");
      sound = false;
    }
  }
  files_.push_back(TCheckedFile{n, item, std::move(data), sound});
}

// Compares each page's PFS bit with its owner. A page that is in use but owned by nothing is
// leaked, and these pages are appended in ascending order; a page that is owned but marked free is
// a problem. Extents whose PFS page was not read are skipped.
void TEngineIntegrityCheck::CheckUse() {
  const int32_t E = extent_pages_;
  for (int32_t p = 1; p < page_limit_; ++p) {
    const int32_t rel = p - 1;
    const int32_t j = rel / E;
    // j grows with p, so once it passes the last checked extent, no later page can be in one.
    if (j >= extent_count_) break;
    if (!pfs_read_[static_cast<size_t>(j / pfs_extents_)]) continue;
    const bool free = GetBit(pfs_.data(), rel);
    const Owner& o = owners_[static_cast<size_t>(p)];
    if (!free && o.Kind == OwnerKind::None) report_->LeakedPages.push_back(p);
    if (free && o.Kind != OwnerKind::None)
      Problem("page " + Num(p) + " (" + Describe(o) + ") is marked free");
  }
}
