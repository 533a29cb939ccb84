// The structural check of a container, as it is stored.
//
// TEngineIntegrityCheck reads the container through its page file only (the
// header at offset 0 and pages with ReadPage) and never writes. It verifies
//   - the header: magic, checksum, geometry, counts against the file's
//     length, and (for an open container) that the working image in memory
//     matches the stored one;
//   - the free-space maps: every PFS, GAM and SGAM page where its number says
//     and readable, and for every extent the rules the allocator keeps
//     (a GAM bit is set exactly when all its pages are free, a free extent is
//     not mixed, a mixed extent still has its last page free);
//   - the directory chain and its counts, and every item (name, parent,
//     password record, reserved bytes, size against its map);
//   - every stored file's page map (chain, page count for its size) and the
//     header and checksum of each of its data pages;
//   - that every page in use has exactly one owner (header, bit-map pages,
//     directory pages, map and data pages of live items) and is marked in
//     use; pages marked in use that nobody owns are leaked.
// What the stored files hold (the block chains of compressed files) is
// checked one layer up, by the container, from the page lists gathered here.
//
// Damage never raises: every finding is a line of English text in the
// report. Memory and time stay proportional to the container file's length,
// whatever its header claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/DirItem.h"

class TPageFileManager;
struct TSFSPageHeader;

// The result of an integrity check.
struct TIntegrityReport {
  // One line per problem, naming the page, item or stored file concerned.
  std::vector<std::string> Problems;
  // Pages marked in use that belong to nothing, ascending.
  std::vector<int32_t> LeakedPages;
  // What could not be checked and why (not problems: e.g. the content of a
  // stored file with a password of its own that was not given).
  std::vector<std::string> Notes;
  // Problems beyond the listed ones (the list is bounded; see Add).
  int64_t UnlistedProblems = 0;

  // No problem and no leaked page.
  bool Clean() const { return Problems.empty() && UnlistedProblems == 0 && LeakedPages.empty(); }
  // Appends a problem; beyond kMaxListedProblems only counts it.
  void Add(std::string Problem);
  // The whole report as text, one line per problem, then the leaked pages
  // (as ranges) and the notes; "no problems found" when clean.
  std::string Text() const;

  static constexpr size_t kMaxListedProblems = 1000;
};

// One live stored file whose page map could be read whole.
struct TCheckedFile {
  int32_t ItemNo = -1;
  TDIRItem Item{};
  // Data pages in file order, PagesForSize(Item.Size) of them.
  std::vector<int32_t> DataPages;
  // Every data page has a sound header and checksum.
  bool DataPagesSound = false;
};

class TEngineIntegrityCheck {
 public:
  // PageFile must outlive this object; it is only read (its LastError is
  // restored after every read).
  explicit TEngineIntegrityCheck(TPageFileManager& PageFile);

  // Runs the whole check and appends its findings to Report.
  void Run(TIntegrityReport& Report);

  // Stored files (paths as ItemPath gives them, letter case ignored) whose
  // data pages are only claimed, not read: their maps and the ownership of
  // every page are checked, their data page headers, checksums and content
  // are not (a note says so). For quick checks of storages with large files.
  std::vector<std::string> DataUnread;

  // Called before every page the check reads: the pages read so far and the
  // container's page count (at most the pages the file holds). A page is
  // read once, unless it has two owners; Done never exceeds Total.
  std::function<void(int64_t Done, int64_t Total)> Progress;

  // After Run: the live stored files whose maps were read whole.
  const std::vector<TCheckedFile>& Files() const { return files_; }
  // After Run: the path of item n (names from the root joined by "\"), at
  // most MaxDepth names deep ("...\" stands for the rest).
  std::string ItemPath(int32_t n, size_t MaxDepth = SIZE_MAX) const;
  // After Run: "item <n> "<path>"", for texts.
  std::string ItemName(int32_t n) const;

 private:
  enum class OwnerKind : uint8_t { None, Header, PFS, GAM, SGAM, Directory, Map, Data };
  struct Owner {
    OwnerKind Kind = OwnerKind::None;
    int32_t Index = 0;  // bit-map, directory, map or data page number within its owner
    int32_t Item = -1;  // item number for map and data pages
  };

  bool CheckHeader();
  void CompareWorkingHeader();
  void CheckBitmaps();
  void CheckExtents();
  void CheckDirectory();
  void CheckItems();
  void CheckFile(int32_t n);
  void CheckUse();

  // Reads page PageNo (DataSize bytes, decrypting with Key unless
  // SkipDecrypt) into buffer; false with a problem naming What.
  bool Read(int32_t PageNo, int32_t DataSize, const std::string& Key, bool SkipDecrypt,
            std::vector<uint8_t>& buffer, TSFSPageHeader& header, const std::string& What);
  // Checks the header fields every page of a kind must carry.
  void CheckPageHeader(const TSFSPageHeader& header, uint8_t PageType, int EncryptionType,
                       const std::string& What);
  // Records o as the owner of page p; false (with a problem) when p lies
  // outside the extent area or already has an owner.
  bool Claim(int32_t p, const Owner& o);
  std::string Describe(const Owner& o) const;
  void Problem(std::string text);

  TPageFileManager& page_file_;
  TIntegrityReport* report_ = nullptr;
  int64_t pages_read_ = 0;

  // Stored header and the values derived from it.
  std::vector<uint8_t> header_bytes_;
  int32_t page_size_ = 0;
  int32_t data_size_ = 0;
  int32_t extent_pages_ = 0;
  int32_t extent_count_ = 0;
  // Pages that can be looked at: the header's page count, cut to the file.
  int32_t page_limit_ = 0;
  int32_t pfs_bytes_ = 0, pfs_extents_ = 0, gam_bytes_ = 0, gam_extents_ = 0;

  // Bit maps as stored, and which of their pages could be read.
  std::vector<uint8_t> pfs_, gam_, sgam_;
  std::vector<bool> pfs_read_, gam_read_;

  std::vector<Owner> owners_;
  std::vector<TDIRItem> items_;
  std::vector<bool> item_read_;
  std::vector<TCheckedFile> files_;
};
