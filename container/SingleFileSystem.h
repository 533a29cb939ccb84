// The container object: opens or creates one container file, checks its
// password, builds the engine managers over the page file and offers a small
// handle-based file interface (open, read, write, seek, resize, delete,
// search) over the stored files. Streams over one stored file
// (TSFSUserFileStream) are built on the handle interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/DirItem.h"
#include "engine/DirTable.h"
#include "engine/IntegrityCheck.h"
#include "platform/Stream.h"

class TPageFileManager;
class TDIRManager;
class TFreeSpaceManager;
class TUserFilePageMapManager;
class TSortedPtrArray;

// Own passwords of stored files for CheckIntegrity, by stored path (names
// joined by "\" or "/", letter case ignored).
using TFilePasswords = std::map<std::string, std::string>;

// Mode word that asks for a new container or stored file.
constexpr uint16_t kModeCreate = 0xFFFF;

// One open stored file: the directory item, the byte position, the mode the
// handle was opened with and the key of the file's own password (empty when
// the file has none).
struct TUserFileHandle {
  int32_t ItemIndex = -1;
  int64_t Position = 0;
  int32_t Mode = 0;
  std::string FileKey;
};

class TSingleFileSystem {
 public:
  using TNoSpaceEvent = std::function<void(TSingleFileSystem& Sender)>;
  using TPasswordEvent = std::function<void(TSingleFileSystem& Sender, const std::string& FileName,
                                            std::string& Password, bool& Cancel)>;

  // Opens (Mode != 0xFFFF) or creates (Mode == 0xFFFF) the container. When
  // opening, a wrong password raises "TSingleFileSystem.Create - invalid
  // password specified, file name = " and the quoted name before any manager
  // is built; DefaultCompression is stored only when creating, and a new
  // container appears under its name only once it is whole. Errors of the
  // page file and the managers propagate; whatever was built is released,
  // and a container file the failed creation had begun is removed.
  //
  // A container opened for writing (Mode 1 or 2, or created) runs one
  // action at a time (TPageFileManager): Commit keeps what it changed,
  // Rollback undoes it; destruction commits. While it is open no other
  // process can open the container; one opened for reading shares it with
  // readers only. Opening waits up to kContainerWaitMs for the other kind.
  TSingleFileSystem(const std::string& FileName, uint16_t Mode, const std::string& Password,
                    const std::string& Question, const std::string& Answer, uint8_t DefaultCompression);
  // Frees the open handle records, commits (or, when that fails, rolls
  // back) the current action, frees the managers.
  ~TSingleFileSystem();
  TSingleFileSystem(const TSingleFileSystem&) = delete;
  TSingleFileSystem& operator=(const TSingleFileSystem&) = delete;

  // True when the container is protected by a password. An unprotected
  // container accepts any password. Raises what opening the page file raises.
  static bool CheckPassword(const std::string& FileName, const std::string& Password);
  // Whether the container FileName is protected by a password, read from its
  // header without a password check (so without the check's delay). Raises
  // what opening the page file raises.
  static bool IsProtected(const std::string& FileName);

  // Progress of a long operation on the whole container: units done of
  // Total.
  using TWorkProgress = std::function<void(int64_t Done, int64_t Total)>;

  // Rewrites the password record of the protected container FileName for
  // NewPassword around the same data key, so no page changes: only the
  // container header is written, which takes the same short time whatever
  // the container holds. The question and answer of the old record are not
  // carried over. Returns false, changing nothing, when OldPassword does not
  // open the container. Raises "TSingleFileSystem.ChangePassword - the
  // container has no password." for an unprotected container,
  // "TSingleFileSystem.ChangePassword - the new password is empty." and the
  // password-length error for a NewPassword over 32 bytes before anything
  // is written, what opening the page file raises, and what its commit
  // raises when the new record cannot be made durable (the next open then
  // rolls it back).
  static bool ChangePassword(const std::string& FileName, const std::string& OldPassword,
                             const std::string& NewPassword);

  // With a Password: protects the open, unprotected container under a new
  // data key. With an empty Password: removes the protection of the open,
  // protected container. Either way every directory page and every data page
  // of the stored files without a password of their own is written again,
  // encrypted with the new key or plain; stored files with their own password
  // keep their pages, and the free-space and page-map pages are never
  // encrypted. Progress counts the pages. Raises
  // "TSingleFileSystem.SetContainerPassword - " followed by "the container is
  // read only.", "the container is protected already.", "the container has
  // no password." or "can not rewrite page, pageNo = N" (a page that cannot
  // be read or written), and the password-length error. It is an action of
  // its own (what the current action changed is committed first): after a
  // failure part-way the container is rolled back to what it was, byte for
  // byte (or, when the rollback fails too, by the next open).
  void SetContainerPassword(const std::string& Password, const TWorkProgress& Progress);

  // What Compact did: pages moved, and the page count before and after.
  struct TCompactResult {
    int32_t PagesMoved = 0;
    int32_t OldPageCount = 0;
    int32_t NewPageCount = 0;
  };
  // Moves the pages in use from the end of the open container into free
  // pages nearer its start (data, page-map and directory pages; the
  // free-space pages stay where they lie), updating the page maps, the
  // directory items and the directory chain, then cuts the container and its
  // volume parts after the last page in use, at an extent boundary. Every
  // stored file reads the same afterwards. Pages marked in use that nothing
  // owns (leaked pages) stay in place. It is an action of its own (what the
  // current action changed is committed first): after a failure part-way
  // the container is rolled back to what it was, byte for byte (or, when the
  // rollback fails too, by the next open). Progress counts the page moves.
  // Raises "TSingleFileSystem.Compact - " followed by "the container is read
  // only.", "a stored file is open.", "page owned twice, pageNo = N" or "can
  // not move page, pageNo = N", and what the engine raises (a page map that
  // cannot be read).
  TCompactResult Compact(const TWorkProgress& Progress);

  // What RebuildFreeSpace changed: pages marked in use that nothing owned
  // (leaked) and now free, pages owned but marked free and now in use, and
  // extents whose GAM or SGAM bit was wrong.
  struct TRepairResult {
    int32_t PagesFreed = 0;
    int32_t PagesTaken = 0;
    int32_t ExtentBitsChanged = 0;
  };
  // Rebuilds the free-space maps of the open container from the pages
  // actually owned (the header, the bit-map pages, the directory chain and
  // every live stored file's map and data pages): a page is free exactly
  // when nothing owns it. Refuses, raising before anything is written, when
  // it finds damage that cannot be mended without guessing: "TSingleFileSystem.
  // RebuildFreeSpace - " followed by "the container is read only.", "a
  // stored file is open.", or what CollectOwners finds (a page owned twice,
  // a page outside the file, a page map that cannot be read). It is an
  // action of its own (what the current action changed is committed first),
  // rolled back whole when it fails part-way.
  TRepairResult RebuildFreeSpace();
  // The pages that the free-space maps mark in use but nothing owns (see
  // RebuildFreeSpace), ascending. Reads only; raises
  // "TSingleFileSystem.LeakedPages - " followed by what CollectOwners finds.
  std::vector<int32_t> LeakedPages();

  // Ends the current action keeping its changes: frees the pages released
  // during it, then TPageFileManager::Commit. Errors propagate (then call
  // Rollback). Nothing happens for a read-only container.
  void Commit();
  // Ends the current action undoing its changes (TPageFileManager::Rollback):
  // the container file is again byte for byte what it was when the action
  // began. Every open handle is dropped (streams over them fail from then
  // on) and the managers are loaded again. Errors propagate; the journal then
  // stays for the next open.
  void Rollback();

  bool IsEncrypted() const;
  uint8_t GetDefaultCompression() const;
  // Stores the method number in the header and writes it (unless read only).
  void SetDefaultCompression(uint8_t Method);

  bool FileExists(const std::string& FileName);
  // Item number of the new stored file, -2 (ErrorCode too) for a name that
  // ValidNewItemPath refuses (nothing is replaced then), -16 when an old file
  // of that name is open, or the directory's negative code.
  int32_t FileCreate(const std::string& FileName, const std::string& Password, const std::string& Question,
                     const std::string& Answer);
  // Handle number (0 or more) or a negative code; in create mode -2 for a
  // name that FileCreate refuses.
  int32_t FileOpen(const std::string& FileName, uint16_t Mode, const std::string& Password,
                   const std::string& Question, const std::string& Answer);
  // Unknown handles are ignored.
  void FileClose(int32_t Handle);
  // Bytes read; fewer than Count at the end or when a page failed (ErrorCode).
  int32_t FileRead(int32_t Handle, void* Buffer, int32_t Count);
  // Bytes written; fewer than Count when a page failed (ErrorCode).
  int32_t FileWrite(int32_t Handle, const void* Buffer, int32_t Count);
  // New position, 0 for an unknown handle.
  int64_t FileSeek(int32_t Handle, int32_t Origin, int64_t Offset);
  // New size, -6 for an unknown handle, or the page maps' negative code.
  int64_t FileSetSize(int32_t Handle, int64_t NewSize);
  // False when there is no such file or it is open.
  bool DeleteFile(const std::string& FileName);

  int32_t FindFirst(const std::string& Path, int32_t Attr, TSFSSearchRec& F);
  int32_t FindNext(TSFSSearchRec& F);
  void FindClose(TSFSSearchRec& F);

  // Checks the whole stored structure of the container and the content of
  // its stored files, and writes nothing: the header, the free-space maps,
  // the directory and its items, every page map and data page, the
  // ownership of every page (leaked pages are listed), and for each stored
  // file in block form its block chain with each block's checksum. Pages are
  // read from the file, so the report shows what the next open would see;
  // the header image in memory is compared with the stored one as well.
  // A stored file with a password of its own is checked through its pages
  // only, unless FilePasswords gives its password (a note says so). Pages
  // that the action in progress has freed stay in use until it commits and
  // are not counted as leaked. Never raises on damage; every finding is a
  // line of the report.
  // The data pages of the stored files named in DataUnread are not read
  // (TEngineIntegrityCheck::DataUnread). Progress, when given, counts the
  // bytes of the pages read: first those of the structure (of the
  // container's pages), then the data pages of the stored files whose blocks
  // are checked, which join the total once the structure has been read.
  TIntegrityReport CheckIntegrity(const TFilePasswords& FilePasswords = {},
                                  const std::vector<std::string>& DataUnread = {},
                                  const TWorkProgress& Progress = nullptr);
  // Opens FileName read-only with Password and checks it as above. A file
  // that cannot be opened, or a wrong password, is a problem of the report.
  // Needs only the header to be readable: a container whose maps or
  // directory are too damaged to open is still checked.
  static TIntegrityReport CheckIntegrity(const std::string& FileName, const std::string& Password,
                                         const TFilePasswords& FilePasswords = {},
                                         const TWorkProgress& Progress = nullptr);

  // Asks for a stored file's own password: OnPassword when assigned,
  // otherwise the platform's modal input box.
  void RequestPassword(const std::string& FileName, std::string& Password, bool& Cancel);

  TPageFileManager& PageFile() { return *PFM; }
  TDIRManager& Directory() { return *DIR; }
  TUserFilePageMapManager& PageMaps() { return *UFM; }
  TFreeSpaceManager& FreeSpace() { return *FSM; }

  TNoSpaceEvent OnNoSpace;
  TPasswordEvent OnPassword;
  int32_t ErrorCode = 0;

 private:
  struct TPageOwners;
  // Who owns each page: the header, the bit-map pages, the directory chain
  // and every live stored file's map and data pages. Raises Where followed
  // by "page N is owned twice: by ... and by ...", "... names page N,
  // outside the file." or "the page map of item N "name" cannot be read: ".
  void CollectOwners(const std::string& Where, TPageOwners& Owners);
  TUserFileHandle* FindHandle(int32_t Handle) const;
  // The free-space manager, directory and page maps over the page file.
  void BuildManagers();
  // Runs `body` as an action of its own: what the current action changed is
  // committed first; when `body` raises, everything it changed is rolled
  // back before the exception goes on, otherwise it is committed.
  void RunAsOwnAction(const std::function<void()>& body);
  // The work of SetContainerPassword and Compact, inside their action.
  void RewriteForPassword(const std::string& Password, const TWorkProgress& Progress);
  TCompactResult CompactPages(const TWorkProgress& Progress);
  void ReleaseAll();
  const std::string& PageKey(const TUserFileHandle& H, uint8_t HasPassword) const;
  void NoSpace();
  // Zeros the bytes after the end of the item in its last page when the file
  // ends inside that page. False (ErrorCode set) when the page failed.
  bool ClearTail(const TUserFileHandle& H, TDIRItem& Item);

  std::unique_ptr<TPageFileManager> PFM;
  std::unique_ptr<TDIRManager> DIR;
  std::unique_ptr<TFreeSpaceManager> FSM;
  std::unique_ptr<TUserFilePageMapManager> UFM;
  std::unique_ptr<TSortedPtrArray> Handles;
};

// Encloses Text in double quotes, doubling each double quote inside it.
std::string SFSQuoted(const std::string& Text);

// The raw byte stream over one stored file: every call becomes the matching
// handle operation of the container. Holds one handle; the container must
// outlive the stream.
class TSFSUserFileStream : public TStream {
 public:
  // Raises "TSFSUserFileStream.Create - Single file system = nil!" for a
  // null container and "TSFSUserFileStream.Create - unable to open file "
  // plus the quoted name when the open fails.
  TSFSUserFileStream(TSingleFileSystem* Container, const std::string& FileName, uint16_t Mode,
                     const std::string& Password, const std::string& Question, const std::string& Answer);
  ~TSFSUserFileStream() override;

  using TStream::Seek;
  using TStream::SetSize;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  const std::string FileName;
  int32_t Handle() const { return FHandle; }

 private:
  TSingleFileSystem& FContainer;
  int32_t FHandle = -1;
};

// The block stream and the file stream over one stored file.
#include "container/AdvancedFileStream.h"
#include "container/FileStream.h"
