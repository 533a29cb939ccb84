// Free-space management of the extent area.
//
// The pages from FirstExtentPage on are grouped into extents of E =
// ExtentPageCount consecutive pages; extent j is the pages FirstExtentPage +
// j*E .. FirstExtentPage + j*E + E - 1, and page n has relative index p =
// n - FirstExtentPage. Three bit maps, stored in pages of the extent area
// itself, keep the state:
//   PFS  one bit per page,   1 = the page is free;
//   GAM  one bit per extent, 1 = every page of the extent is free;
//   SGAM one bit per extent, 1 = a mixed (shared) extent that the search may
//        still take free pages from.
// Bit b of a map is bit (b mod 8) of byte (b div 8); in memory each map is the
// concatenation of the bit bytes of all its pages, so bit numbers run across
// page boundaries.
//
// Placement: PFS page i is page 1 + i*PFSExtentsPerPage*E (the first page of
// extent i*PFSExtentsPerPage); GAM page i is page 2 + i*GAMExtentsPerPage*E and
// its SGAM page the page after it. One GAM page covers a whole number of PFS
// pages, so the first extent of a GAM range holds PFS, GAM and SGAM page in its
// first three pages. Bit-map pages are never encrypted and carry exactly
// PFSBytesPerPage / GAMBytesPerPage data bytes.
//
// Requests name whether they want whole extents for themselves (Uniform) or
// may share mixed extents. Every change to the maps is written at the end of
// the GetPages or FreePages call that made it; the page counts in the
// container header are saved by TPageFileManager::AddPages.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/PageFile.h"

class TIntegerArray;

// Bit-map geometry for page data size D and extent size E (integer divisions):
//   PFSBytesPerPage   = (8D - (8D mod E)) div 8
//   PFSExtentsPerPage = PFSBytesPerPage * 8 div E
//   GAMBytesPerPage   = (8D - (8D mod PFSExtentsPerPage)) div 8
//   GAMExtentsPerPage = GAMBytesPerPage * 8
// With 4096-byte pages (D = 4064) and E = 8: 4064, 4064, 4064, 32512.
struct TFreeSpaceGeometry {
  int32_t PFSBytesPerPage = 0;
  int32_t PFSExtentsPerPage = 0;
  int32_t GAMBytesPerPage = 0;
  int32_t GAMExtentsPerPage = 0;

  // REQUIRES: D >= 1 and 1 <= E <= 8*D (otherwise the values are 0).
  static TFreeSpaceGeometry Compute(int32_t D, int32_t E);
  // Whether the bit maps can be placed as described above for extents of E
  // pages: E >= 3 (a GAM range opens with three bit-map pages), a PFS page
  // holds exactly PFSExtentsPerPage*E page bits (PFSBytesPerPage*8 of them),
  // and a GAM page covers a whole number of PFS pages. Always true for
  // E = 8.
  bool Usable(int32_t E) const;
  // Page number of PFS page i, GAM page i and SGAM page i (FirstExtentPage 1),
  // in 64 bits so that a caller can test whether it fits a page number.
  int64_t PFSPageNo(int32_t E, int32_t i) const;
  int64_t GAMPageNo(int32_t E, int32_t i) const;
  int64_t SGAMPageNo(int32_t E, int32_t i) const { return GAMPageNo(E, i) + 1; }
};

class TFreeSpaceManager {
 public:
  // Computes the geometry, checks the header's bit-map page counts against the
  // extents of the file, loads all bit-map pages and counts the GAM and SGAM
  // bits. Raises
  //   "TFreeSpaceManager.Create - PFSPageCount * FPageSize < FExtentCount!"
  //   "TFreeSpaceManager.Create - GAMPageCount * FPageSize < FExtentCount!"
  // when the maps cover too few extents, and
  //   "TFreeSpaceManager.Create - PFSPageCount does not fit the file!"
  //   "TFreeSpaceManager.Create - GAMPageCount does not fit the file!"
  // when a count is negative or names bit-map pages beyond the extents of the
  // file, and "TFreeSpaceManager.Create - extent page count does not suit the
  // page size." when TFreeSpaceGeometry::Usable is false; the load errors of
  // LoadPFS/LoadGAM pass through. PageFile must outlive this object.
  explicit TFreeSpaceManager(TPageFileManager& PageFile);
  // Frees the lists and buffers; writes nothing.
  ~TFreeSpaceManager();
  TFreeSpaceManager(const TFreeSpaceManager&) = delete;
  TFreeSpaceManager& operator=(const TFreeSpaceManager&) = delete;

  // Empties Pages and allocates Count pages into it, in the order taken: the
  // extent of NearPage first (whatever its GAM/SGAM bits say), then free (and,
  // unless Uniform, mixed) extents in increasing order, each from its lowest
  // free page up, then new extents appended at the end of the file. A Uniform
  // request never enters a mixed extent in the search. Returns false only when
  // the file cannot be grown. A request that fails (false or an exception)
  // leaves the bits, lists, counters and the header's page counts as they
  // were. A NearPage below FirstExtentPage names no near extent.
  bool GetPages(int32_t Count, int32_t NearPage, bool Uniform, TIntegerArray& Pages);
  // Marks the listed pages free (while DeferFrees is set: remembers them for
  // ReleaseDeferred). Page numbers outside FirstExtentPage ..
  // PageCount-1 and the bit-map pages themselves are ignored. An extent whose
  // pages are then all free becomes a free extent (GAM 1, SGAM 0). When
  // writing the maps raises, the bits are taken back.
  void FreePages(TIntegerArray& Pages);
  // Marks the pages that FreePages remembered free (see FreePages). Raises
  // as FreePages; the pages are then still remembered.
  void ReleaseDeferred();
  // The pages FreePages remembered and ReleaseDeferred has not freed yet.
  const std::vector<int32_t>& DeferredPages() const { return FDeferred; }
  // A new action of the page file begins: remembers which pages are free
  // now, so that a page handed out later is known to hold nothing the
  // action must be able to restore (TPageFileManager::MarkFresh).
  void NewAction();

  // While set, FreePages only remembers the pages, and ReleaseDeferred frees
  // them: pages freed during an action are not handed out again before it
  // commits, so new content never lands on the pages of what it replaces.
  bool DeferFrees = false;

  // Marks the listed free pages as used, as a request that shares extents
  // would take them: a wholly free extent becomes a mixed one, an extent
  // whose last page is taken leaves the search (GAM and SGAM 0). Writes the
  // changed bit-map pages. Raises "TFreeSpaceManager.TakePages - page is not
  // free, pageNo = N" (nothing changed) for a page that is not a free page
  // of the extent area.
  void TakePages(const TIntegerArray& Pages);
  // Counts of what Rebuild changed.
  struct TRebuildResult {
    int32_t PagesFreed = 0;         // marked in use, now free
    int32_t PagesTaken = 0;         // marked free, now in use
    int32_t ExtentBitsChanged = 0;  // extents whose GAM or SGAM bit changed
  };
  // Sets every bit from the pages in use: InUse[p] for the page p +
  // FirstExtentPage of each existing extent (the bit-map pages count as in
  // use whatever it says). A page is free exactly when it is not in use; an
  // extent is free (GAM 1, SGAM 0) exactly when all its pages are. Any other
  // extent is not free (GAM 0) and stays mixed (SGAM 1) only while its last
  // page is free; one that the GAM called free becomes mixed when its last
  // page is free, as a shared request leaves it. Recounts the counters and
  // writes every bit-map page whose bits changed; when a write raises, the
  // bits and counters in memory are taken back.
  // REQUIRES: InUse holds FExtentCount * E entries.
  TRebuildResult Rebuild(const std::vector<bool>& InUse);
  // Drops the extents from ExtentCount on, which must all be free apart from
  // bit-map pages: the bit-map pages that cover no remaining extent are given
  // up (PFSPageCount and GAMPageCount shrink), and the bits of the dropped
  // extents inside the remaining bit-map pages read as an extent that does
  // not exist yet (all pages free, GAM 1, SGAM 0), so that a later growth
  // finds them as it expects. Writes the changed bit-map pages, then cuts the
  // page file to FirstExtentPage + ExtentCount * E pages (the header with the
  // new counts first, then the file).
  // Raises "TFreeSpaceManager.Truncate - invalid extent count N" for a count
  // below 1 or above FExtentCount, and "TFreeSpaceManager.Truncate - page in
  // use, pageNo = N" when a page to be dropped is in use (nothing changed).
  void Truncate(int32_t ExtentCount);
  // Bit-map page input and output. LoadPFS/LoadGAM read all pages named by the
  // header counts ("TFreeSpaceManager.LoadPFS - can not load page, pageNo = N",
  // "TFreeSpaceManager.LoadGAM - can not load page, pageNo = N", "... can not
  // load SGAM page, pageNo = N"). SavePFS/SaveGAM write the pages whose entry in
  // Changed is 1; Changed has one entry per PFS (GAM) page, otherwise they raise
  // "TFreeSpaceManager.SavePFS - pages.ItemCount <> PFSPageMap.ItemCount!" /
  // "TFreeSpaceManager.SaveGAM - pages.ItemCount <> GAMPageMap.ItemCount!";
  // a failed write raises "... can not save page, pageNo = N" (SaveGAM also
  // "... can not save SGAM page, pageNo = N").
  void LoadPFS();
  void LoadGAM();
  void SavePFS(TIntegerArray& Changed);
  void SaveGAM(TIntegerArray& Changed);

  // Whether page n (inside the extent area) holds one of the bit maps.
  bool IsBitmapPage(int32_t n) const;

  // State for inspection (bit numbers: pages relative to FirstExtentPage,
  // extents from 0). REQUIRES: the bit lies inside the loaded maps.
  bool PFSBit(int32_t p) const;
  bool GAMBit(int32_t j) const;
  bool SGAMBit(int32_t j) const;
  const TIntegerArray& GetPFSPageMap() const { return *PFSPageMap; }
  const TIntegerArray& GetGAMPageMap() const { return *GAMPageMap; }
  TFreeSpaceGeometry Geometry() const {
    return {PFSBytesPerPage, PFSExtentsPerPage, GAMBytesPerPage, GAMExtentsPerPage};
  }

 private:
  // One change of the manager's state that is kept or undone as a whole:
  // it records every bit-map byte changed through SetMapBit, the sizes of the
  // bit maps and page lists, the counters, and (through a THeaderChange) the
  // header's bit-map page counts. Left without Keep(), it puts them all back.
  // Changes nest; a kept inner change leaves the decision to the outer one.
  class TChange {
   public:
    explicit TChange(TFreeSpaceManager& Manager);
    ~TChange();
    TChange(const TChange&) = delete;
    TChange& operator=(const TChange&) = delete;
    THeaderChange& Header() { return FHeader; }
    void Keep();

    struct TUndo {
      std::vector<uint8_t>* Map;
      size_t Byte;
      uint8_t Old;
    };
    std::vector<TUndo> Undo;

   private:
    TFreeSpaceManager& FManager;
    THeaderChange FHeader;
    TChange* FOuter;
    size_t FPFSSize;
    size_t FGAMSize;
    int32_t FPFSPages;
    int32_t FGAMPages;
    int32_t FFreeExtentCount;
    int32_t FMixedExtentCount;
    int32_t FExtentCount;
    bool FKept = false;
  };

  // FreePages without deferring.
  void ReleasePages(TIntegerArray& Pages);
  // Tells the page file that page p of the extent area (counted from
  // FirstExtentPage) was free when the action began, if it was.
  void MarkFreshIfFreeAtStart(int32_t p);
  // Sets bit `Bit` of a bit map, recording the old byte for the change in
  // progress.
  void SetMapBit(std::vector<uint8_t>& Map, int32_t Bit, bool Value);
  // Takes free pages from extent j into Pages (see GetPages).
  void TakeFromExtent(int32_t j, int32_t Count, bool Uniform, TIntegerArray& Pages, TIntegerArray& PFSChanged,
                      TIntegerArray& GAMChanged);
  // Appends extents until Needed usable pages are gained (for a Uniform
  // request only extents without bit-map pages count) and returns how many.
  // Stops early, setting LimitReached, where another extent would carry page
  // numbers beyond the signed 32-bit range.
  int32_t AddExtents(int32_t Needed, bool Uniform, TIntegerArray& PFSChanged, TIntegerArray& GAMChanged,
                     THeaderChange& Header, bool& LimitReached);
  // The search loop of GetPages over extents j .. FExtentCount-1.
  void Search(int32_t& j, int32_t Count, bool Uniform, TIntegerArray& Pages, TIntegerArray& PFSChanged,
              TIntegerArray& GAMChanged);
  // Number of bits set among bits 0 .. count-1 of a map.
  static int32_t CountBits(const std::vector<uint8_t>& bits, int32_t count);

  TPageFileManager& PageFile;
  std::vector<uint8_t> PFSBits;   // PFSPageCount * PFSBytesPerPage bytes
  std::vector<uint8_t> GAMBits;   // GAMPageCount * GAMBytesPerPage bytes
  std::vector<uint8_t> SGAMBits;  // same size as GAMBits
  std::unique_ptr<TIntegerArray> PFSPageMap;
  std::unique_ptr<TIntegerArray> GAMPageMap;
  // The change in progress, if any.
  TChange* FChange = nullptr;
  // Pages FreePages remembered while DeferFrees was set.
  std::vector<int32_t> FDeferred;
  // The PFS bits as the current action found them.
  std::vector<uint8_t> FActionFree;

 public:
  // Geometry and counters; read-only for clients.
  int32_t D = 0;  // PageDataSize of the page file
  int32_t GAMBytesPerPage = 0;
  int32_t GAMExtentsPerPage = 0;
  int32_t PFSExtentsPerPage = 0;
  int32_t PFSBytesPerPage = 0;
  int32_t E = 0;                 // ExtentPageCount
  int32_t FreeExtentCount = 0;   // GAM bits set among the existing extents
  int32_t MixedExtentCount = 0;  // SGAM bits set among the existing extents
  int32_t FExtentCount = 0;      // existing extents
};
