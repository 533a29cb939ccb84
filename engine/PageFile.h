// The page file: the lowest layer of the storage engine.
//
// TPageFileManager sees the container file (a TSFSHugeFile, which it creates
// and owns) as an array of pages of one fixed size. Page 0 holds the 256-byte
// container header TSFSFileHeader; every other page starts with a 32-byte
// TSFSPageHeader followed by PageDataSize() data bytes. The manager creates or
// opens a container, validates and saves its header, reads and writes single
// pages with a checksum over the stored bytes and optional encryption, grows
// the file by whole pages, and keeps the container key that encrypts pages of
// a container created with a password.
//
// Page n lies at byte n * PageSize of the logical file (64-bit product).
// Low-level I/O failures of ReadPage/WritePage are results: false with a
// negative code in LastError (-7 .. -13). Everything else that goes wrong
// raises Exception with a fixed message.
//
// Actions. Every change of a writable container belongs to an action, which
// runs from the open (or the last Commit or Rollback) to the next Commit or
// Rollback, and which the next open finds either whole or not at all:
//  - before the first change, a rollback journal ("<storage>-journal",
//    engine/Journal.h) is made with the header and the logical size of the
//    file as they were; before a page that was in use when the action began
//    is first overwritten, its old bytes are appended to the journal and the
//    journal is flushed; pages that were free then (MarkFresh) and pages
//    added since need no entry;
//  - Commit flushes the container, then empties and removes the journal;
//  - Rollback, and every open that finds a complete journal, writes the old
//    pages and header back and cuts the file to its old size.
// A new container is built under a temporary name beside its own and takes
// its name at the first Commit, so it appears whole or not at all.
//
// Isolation. A container opened for writing holds its volume parts without
// sharing for as long as it is open; one opened for reading shares them with
// other readers only. An open that meets the other kind waits up to
// kContainerWaitMs for it to go away, trying again every kContainerRetryMs.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypto/ZUZPassword.h"

class TSFSHugeFile;
class TCipher_Rijndael;
class TPageJournal;
struct TJournalImage;

static_assert(std::endian::native == std::endian::little, "headers are stored as laid out in memory");

// Size of the container header at offset 0.
constexpr int32_t kSFSFileHeaderSize = 256;
// Size of the header at the start of every page of the extent area.
constexpr int32_t kSFSPageHeaderSize = 32;
// Smallest page: a page header plus one 512-byte directory item.
constexpr int32_t kMinPageSize = 544;
// Largest page size a stored header may name; larger values are refused on
// open (they would make the page arithmetic and the page buffers unsafe).
constexpr int32_t kMaxPageSize = 1024 * 1024;
// How long an open waits for a container that another process holds in a
// way that excludes it, and the pause between two tries.
constexpr uint32_t kContainerWaitMs = 5000;
constexpr uint32_t kContainerRetryMs = 20;
// Reused free pages whose old bytes an action keeps in memory, so that a
// rollback gives back the file byte for byte (beyond this the free pages keep
// whatever the action wrote into them; they are free again all the same).
// Small enough that an action over a storage with much free space stays
// within a few blocks' worth of memory.
constexpr int64_t kRollbackCopyLimit = int64_t{8} << 20;
// "ZKSFSSGN", the first eight bytes of the container header.
constexpr char kSFSMagic[8] = {'Z', 'K', 'S', 'F', 'S', 'S', 'G', 'N'};
// Version written at creation: the single-precision value 2.11.
constexpr float kSFSVersion = 2.11f;
static_assert(std::bit_cast<uint32_t>(kSFSVersion) == 0x40070A3Du);

// Page types (TSFSPageHeader::PageType). Written for the reader's
// information; ReadPage does not test them.
constexpr uint8_t kPageTypeDirectory = 1;
constexpr uint8_t kPageTypeGAM = 2;
constexpr uint8_t kPageTypeSGAM = 3;
constexpr uint8_t kPageTypePFS = 4;
constexpr uint8_t kPageTypeFileMap = 5;
constexpr uint8_t kPageTypeFileData = 6;

// Encryption types (TSFSPageHeader::EncryptionType, TSFSFileHeader::Encrypted).
constexpr uint8_t kEncryptionNone = 0;
constexpr uint8_t kEncryptionRijndael = 1;

// The container header, 256 bytes at offset 0, little-endian.
struct TSFSFileHeader {
  char Magic[8];                      // 0: "ZKSFSSGN"
  uint32_t HeaderChecksum;            // 8: XOR of the 61 words at 12..255
  float Version;                      // 12: 2.11 (0x40070A3D); never tested on open
  int32_t PageSize;                   // 16: bytes per page
  int32_t ExtentPageCount;            // 20: pages per extent
  int32_t FirstExtentPage;            // 24: first page of the extent area (1)
  int32_t GAMPageCount;               // 28: GAM pages (each with its SGAM page)
  int32_t PFSPageCount;               // 32: PFS pages
  int32_t DirPageCount;               // 36: directory pages
  int32_t DirFirstPage;               // 40: first directory page
  int32_t DirItemCount;               // 44: directory items
  int32_t PageCount;                  // 48: pages in the file, page 0 included
  TSFSPasswordRecord PasswordRecord;  // 52: all zero without a password
  uint8_t Encrypted;                  // 224: 1 when created with a password
  uint8_t DefaultCompression;         // 225: method number for new stored files
  uint8_t Reserved[30];               // 226: zero
};
static_assert(sizeof(TSFSFileHeader) == kSFSFileHeaderSize);
static_assert(offsetof(TSFSFileHeader, HeaderChecksum) == 8);
static_assert(offsetof(TSFSFileHeader, Version) == 12);
static_assert(offsetof(TSFSFileHeader, PageSize) == 16);
static_assert(offsetof(TSFSFileHeader, ExtentPageCount) == 20);
static_assert(offsetof(TSFSFileHeader, FirstExtentPage) == 24);
static_assert(offsetof(TSFSFileHeader, GAMPageCount) == 28);
static_assert(offsetof(TSFSFileHeader, PFSPageCount) == 32);
static_assert(offsetof(TSFSFileHeader, DirPageCount) == 36);
static_assert(offsetof(TSFSFileHeader, DirFirstPage) == 40);
static_assert(offsetof(TSFSFileHeader, DirItemCount) == 44);
static_assert(offsetof(TSFSFileHeader, PageCount) == 48);
static_assert(offsetof(TSFSFileHeader, PasswordRecord) == 52);
static_assert(offsetof(TSFSFileHeader, Encrypted) == 224);
static_assert(offsetof(TSFSFileHeader, DefaultCompression) == 225);
static_assert(offsetof(TSFSFileHeader, Reserved) == 226);

// The header at the start of every page of the extent area, 32 bytes.
struct TSFSPageHeader {
  int32_t NextPage = -1;       // 0: next page of the same chain, -1 at the end
  uint32_t Checksum = 0;       // 4: checksum of the data bytes as stored
  uint8_t PageType = 0;        // 8: kPageType...
  uint8_t EncryptionType = 0;  // 9: 0 none, 1 Rijndael; other values refused
  uint8_t ChecksumKind = 0;    // 10: 0 XOR of 32-bit words, 1 CRC-16
  uint8_t Reserved[21] = {};   // 11: not interpreted
};
static_assert(sizeof(TSFSPageHeader) == kSFSPageHeaderSize);
static_assert(offsetof(TSFSPageHeader, Checksum) == 4);
static_assert(offsetof(TSFSPageHeader, PageType) == 8);
static_assert(offsetof(TSFSPageHeader, EncryptionType) == 9);
static_assert(offsetof(TSFSPageHeader, ChecksumKind) == 10);
static_assert(offsetof(TSFSPageHeader, Reserved) == 11);

// The in-memory page record that ReadPage and WritePage take: the page header
// and pData, the caller's data buffer. pData may point at any buffer of the
// caller; InitPage makes the record own a zero-filled buffer of PageDataSize
// bytes (kept in OwnedData, released by DonePage or with the record).
struct TSFSPage {
  TSFSPageHeader Header;
  uint8_t* pData = nullptr;
  std::unique_ptr<uint8_t[]> OwnedData;
};

class THeaderChange;

class TPageFileManager {
 public:
  // Creates (Mode 0xFFFF) or opens a container. Otherwise the open is
  // read-only when (Mode & 3) == 0 and exclusive when (Mode & 0x10) != 0;
  // creating is always exclusive. PartSize goes to TSFSHugeFile (-1: chosen by
  // the volume) when creating; opening takes the stored one. Question and
  // Answer matter only when creating with a password.
  // Raises, in this order of checks:
  //   "TPageFileManager.Create - page size should be >= 544bytes ."
  //   "TPageFileManager.Create - extent page count should be >= 1 Page."
  //   (open) "File '<FileName>' not found"
  //   (open) "TPageFileManager.Create - file is in use, file name = "
  //          and the quoted name, when the wait for another process ends
  //   (open) "File <name without directory> has corrupted header."
  //   (open) "TPageFileManager.Create - can not roll back an unfinished
  //          change, file name = " and the quoted name, when a reader finds
  //          a complete journal and the container cannot be written
  //   (open) the LoadHeader message;
  // the password-length errors of MakePasswordRecord and the file layer's
  // errors pass through. With a password, ContainerKey is derived through
  // VerifyPassword (PasswordAccepted tells the outcome); a wrong password
  // silently gives a wrong key. Opening rolls back a complete journal first.
  // Creating builds the container under a temporary name (FileName +
  // "-new", or with a number appended when that exists) until Commit.
  TPageFileManager(const std::string& FileName, uint16_t Mode, const std::string& Password,
                   const std::string& Question, const std::string& Answer, bool InMemory, int32_t PageSize,
                   int32_t ExtentPageCount, int64_t PartSize);
  // Commits what the current action changed (errors are swallowed: the
  // journal then stays, and the next open rolls the action back), then frees
  // the file, which closes it.
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // CheckHeader(0) and a check that the stored geometry is usable (PageSize in
  // 544 .. 1 MiB, ExtentPageCount >= 1, PageCount >= 1, FirstExtentPage 1).
  // Raises "TSingleFileSystem.LoadHeader - Invalid ZUZ file, header is
  // corrupted." when either fails.
  void LoadHeader();
  // Reads 256 bytes at Position into the working header (a short read raises
  // the file layer's read error); true when the magic and HeaderChecksum match.
  bool CheckHeader(int64_t Position);
  // Recomputes HeaderChecksum and writes the header at offset 0. Does nothing
  // when ReadOnly.
  void SaveHeader();
  // PageSize - 32.
  int32_t PageDataSize() const;

  // Reads page PageNo into Page: its 32-byte header, then (DataSize > 0)
  // DataSize bytes into Page.pData, checks the checksum stored in the page
  // header and, unless SkipDecrypt, decrypts with Key. DataSize < 0 means
  // PageDataSize(); an empty Key means ContainerKey. DataSize 0 reads only the
  // header. Returns false with LastError -7 (short header), -9 (short data),
  // -11 (checksum mismatch) or -12 (decryption failed or unknown type).
  // Raises "TPageFileManager.ReadPage - pData is nil." when data is wanted but
  // Page.pData is null.
  bool ReadPage(TSFSPage& Page, int32_t PageNo, int32_t DataSize, const std::string& Key, bool SkipDecrypt);
  // Reads up to Count consecutive pages from PageNo with a single read of the
  // file into Run, which is resized to Count * PageSize bytes; page i lies at
  // i * PageSize: its 32-byte header, then its data. Returns how many of the
  // pages the file holds whole (header and DataSize data bytes), 0 when the
  // read fails; they are not checked yet (CheckPage). DataSize < 0 means
  // PageDataSize(). For loading chains of pages that mostly lie in order.
  int32_t ReadPages(int32_t PageNo, int32_t Count, int32_t DataSize, std::vector<uint8_t>& Run);
  // What ReadPage does once a page is read: checks the checksum of DataSize
  // bytes at Data against Header and, unless SkipDecrypt, decrypts them in
  // place with Key (empty: ContainerKey). False with LastError -11 or -12.
  bool CheckPage(const TSFSPageHeader& Header, uint8_t* Data, int32_t DataSize, const std::string& Key,
                 bool SkipDecrypt);
  // Encrypts Page.pData in place with Key by Page.Header.EncryptionType (the
  // caller's buffer then holds the stored bytes), sets Page.Header.Checksum
  // over the stored bytes, then writes the header and the data in one write
  // to the file, so a failed write leaves the page as it was. With a null
  // pData or DataSize 0 only the header (with the caller's Checksum) is
  // written. DataSize and Key resolve as for ReadPage. Returns false with
  // LastError -13 (encryption failed; nothing written), -8 (short header) or
  // -10 (short data). An EncryptionType other than 0 and 1 raises the
  // EncodeBuffer message.
  bool WritePage(TSFSPage& Page, int32_t PageNo, int32_t DataSize, const std::string& Key);

  // Encrypt / decrypt Size bytes in place with the TCipher_Rijndael of Key,
  // started from its start value as a fresh cipher would be. Type 0 does
  // nothing; errors of the cipher (an empty key) give false. An unknown type
  // raises "TPageFileManager.EncodeBuffer - Unknown encryption type" in
  // EncodeBuffer and gives false in DecodeBuffer.
  bool EncodeBuffer(void* Buffer, int32_t Size, const std::string& Key, uint8_t EncryptionType);
  bool DecodeBuffer(void* Buffer, int32_t Size, const std::string& Key, uint8_t EncryptionType);

  // Grows the file to PageCount + Count pages, then PageCount += Count and
  // SaveHeader. False (header unchanged) when the file layer fails or the new
  // size does not read back.
  bool AddPages(int32_t Count);
  // Copies page From whole, header and stored bytes as they lie in the file,
  // to page To: a page's stored bytes do not depend on where it lies, so the
  // copy reads back like the original. False with LastError -7/-9 when From
  // cannot be read whole (or lies outside the file) and -8/-10 when To cannot
  // be written (page 0 is never written). To's old bytes reach the journal
  // first, as for WritePage.
  bool CopyPage(int32_t From, int32_t To);
  // Cuts the container to its first NewPageCount pages: PageCount and the
  // header are saved first, then the file is cut (volume parts beyond the
  // new end are deleted). Pages cut off that the action found in the file
  // go to the journal first, so that a rollback brings them back. Raises "TPageFileManager.CutPages - invalid
  // page count N" for a count below 1 or above PageCount, EWriteError "TPageFileManager.CutPages - can not
  // write the journal." (nothing cut), and what the file layer raises.
  void CutPages(int32_t NewPageCount);
  // Flushes every volume part; false when one of them fails.
  bool Flush();

  // Ends the current action keeping its changes: saves a header changed in
  // memory only, flushes the container, gives a new container its name, and
  // empties and removes the journal; the next action begins. Raises
  // EWriteError "TPageFileManager.Commit - can not flush the container." or
  // "... can not end the journal." (the journal then stays, and Rollback or
  // the next open undoes the action), or, for a new container whose name is
  // taken by a file that cannot be replaced, EFCreateError. After a Rollback
  // that failed part-way it raises EWriteError "TPageFileManager.Commit - the
  // action could not be rolled back." and keeps the journal. Nothing happens
  // for a read-only page file.
  void Commit();
  // Ends the current action undoing its changes: writes back the old pages
  // (from the journal, and the reused free pages from the copies kept in
  // memory) and the old header, cuts the file to its old size (deleting
  // volume parts added since), flushes, removes the journal and reloads the
  // header; the next action begins. A new container never committed is
  // deleted instead, and the page file is closed (only destruction may
  // follow). Write errors propagate; the journal then stays hot for the next
  // open.
  void Rollback();
  // Whether the current action has changed the file.
  bool Changed() const { return ActionWrote; }
  // Page PageNo was free when the action began and has been handed out
  // again: overwriting it needs no journal entry. (Its old bytes are kept in
  // memory, up to kRollbackCopyLimit in all, for an exact Rollback.)
  void MarkFresh(int32_t PageNo);
  // The path of the rollback journal.
  std::string JournalName() const;
  // Pages the current action has recorded in the journal.
  int32_t JournaledPages() const;

  // NextPage -1, EncryptionType and ChecksumKind 0, and pData a new
  // zero-filled buffer of PageDataSize() bytes owned by Page. PageType is left
  // for the caller.
  void InitPage(TSFSPage& Page);
  // Releases the buffer InitPage made; pData becomes null.
  void DonePage(TSFSPage& Page);

  // The logical container file (for inspection).
  TSFSHugeFile& HugeFile() { return *File; }

 private:
  friend class THeaderChange;

  // Per-page state of the current action (0: not touched yet).
  enum : uint8_t { kPageJournaled = 1, kPageFresh = 2, kPageFreshDone = 3 };
  // The states of the pages the action touched: a byte per page, in chunks
  // of 4096 pages made on first use. A small action costs a chunk or two; one
  // that touches a million pages costs 256 KiB (a hash-map entry per page
  // cost some 60 bytes).
  class TActionPageStates {
   public:
    uint8_t& operator[](int32_t PageNo);
    void Clear() { Chunks.clear(); }

   private:
    static constexpr int32_t kChunkPages = 4096;
    std::unordered_map<int32_t, std::unique_ptr<uint8_t[]>> Chunks;
  };

  // Whether the stored geometry can be used for page arithmetic.
  bool HeaderGeometryUsable() const;
  // The keyed cipher of a non-empty key string, made on first use and kept:
  // every buffer starts from the start value (ResetChain), so one cipher per
  // key string gives the bytes of a fresh one, without hashing the key and
  // expanding it again for every page.
  TCipher_Rijndael& CipherFor(const std::string& Key);

  // Key strings and their ciphers; a handful at most (the container key and
  // the keys of stored files with a password of their own).
  std::vector<std::pair<std::string, std::unique_ptr<TCipher_Rijndael>>> Ciphers;
  // Opens `file` (an existing container), waiting while another process
  // holds it in a way that excludes this open; `busy` tells that the wait
  // ran out.
  static bool OpenWaiting(TSFSHugeFile& file, bool& busy);
  // Whether the journal at JournalName() is complete and belongs to the
  // container in `file` (name, geometry, password record and size agree).
  bool JournalIsHot(TSFSHugeFile& file, TJournalImage& image) const;
  // Rolls a complete journal back into `file` (open for writing) and removes
  // it; an incomplete or foreign journal is only removed.
  void RecoverJournal(TSFSHugeFile& file);
  // A reader's open: a complete journal is rolled back through a second,
  // writable open of the container, then the container is opened again.
  void RecoverForReading();
  // Writes `count` bytes at logical offset `position`, bypassing the journal.
  static void WriteRaw(TSFSHugeFile& file, int64_t position, const void* data, int32_t count);
  // The next action begins with the file as it is now.
  void BeginAction();
  // Before the first change of an action: the journal exists and is on disk.
  bool PrepareChange();
  // Before page PageNo is overwritten: its old bytes are in the journal (or
  // kept in memory, for a page that was free) when the action needs them.
  bool ProtectPage(int32_t PageNo);
  // A new container takes its name.
  void Publish();

  std::unique_ptr<TSFSHugeFile> File;
  // Header and data of the page WritePage is writing, kept between calls.
  std::vector<uint8_t> PageImage;
  // The working image of the container header; this object is its only
  // owner. Other managers read it through Header and change it through a
  // THeaderChange.
  TSFSFileHeader FHeader{};
  // The header as last read from or written to the file.
  TSFSFileHeader StoredHeader{};

  // The current action: the header, logical size and page count of the file
  // when it began, whether it has written, the state of the pages it
  // touched, the old bytes of reused free pages, and its journal.
  bool Journaling = false;  // writable disk file: actions are journaled
  TSFSFileHeader ActionHeader{};
  int64_t ActionSize = 0;
  int32_t ActionPageCount = 0;
  bool ActionWrote = false;
  // A rollback began and did not finish: the file is neither the old state
  // nor the new one. Nothing may be written or committed any more (least of
  // all by the destructor's commit); the journal stays for the next open.
  bool RollbackUnfinished = false;
  TActionPageStates ActionPages;
  std::vector<std::pair<int32_t, std::vector<uint8_t>>> FreshCopies;
  int64_t FreshCopyBytes = 0;
  std::unique_ptr<TPageJournal> Journal;
  // A new container's temporary name until it is published; empty otherwise.
  std::string CreatedName;

 public:
  // Path given to the constructor.
  std::string FileName;
  // Volume parts live in memory.
  bool InMemory = false;
  // The working image of the container header, for reading. Fields reach the
  // file only through SaveHeader.
  const TSFSFileHeader& Header = FHeader;
  // Opened for reading only: nothing is ever written to the header.
  bool ReadOnly = false;
  // Opened without sharing.
  bool Exclusive = false;
  // Key string of the container; empty without a password.
  std::string ContainerKey;
  // Whether the password given to the constructor opened the password record
  // of a protected container (false for an unprotected one).
  bool PasswordAccepted = false;
  // Code of the last ReadPage or WritePage failure, 0 after a success.
  int32_t LastError = 0;
};

// A scoped change of the container header's working image. The fields are
// changed through the scope (`change->PageCount += 8`); the change then
// either commits or is undone:
//   Commit()  keeps it and saves the header (TPageFileManager::SaveHeader,
//             whose write errors propagate);
//   Keep()    keeps it in memory only, for a change that an enclosing scope
//             or a later SaveHeader writes;
//   neither   (an early return or an exception) puts the working image back
//             as it was when the scope began; nothing is written.
// Scopes nest: an inner scope that commits writes the whole working image,
// the outer scope's pending fields included; an outer scope that is then
// undone restores the image it began with. The page file must outlive the
// scope.
class THeaderChange {
 public:
  explicit THeaderChange(TPageFileManager& PageFile);
  ~THeaderChange();
  THeaderChange(const THeaderChange&) = delete;
  THeaderChange& operator=(const THeaderChange&) = delete;

  TSFSFileHeader& operator*() const { return FPageFile.FHeader; }
  TSFSFileHeader* operator->() const { return &FPageFile.FHeader; }

  // Keeps the change and writes the header (nothing is written when the page
  // file is read-only). When the write raises, the change is undone unless
  // Keep() was called before.
  void Commit();
  // Keeps the change without writing it; a later Commit() still writes.
  void Keep();

 private:
  TPageFileManager& FPageFile;
  TSFSFileHeader FBefore;
  bool FDone = false;
};
