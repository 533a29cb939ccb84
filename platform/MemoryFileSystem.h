// An in-memory file system for tests of every layer.
//
// Files live in a map from path to content; "\" reads as "/", and every
// folder is taken to exist when a file is opened in it (IsDirectory knows
// only the folders made with MakeDirectory and those that hold a file). Sharing follows the rules of the
// operating system's file services: an open without sharing fails while anyone holds the file, a sharing open
// fails while a holder without sharing has it (kErrorSharingViolation), and a refused open never truncates.
// Removing a file that is open keeps its content for the open handles (as unlink does).
//
// Contents are kept in chunks shared between copies, so keeping the durable
// state of a file, or a whole image of the disk, costs little.
//
// Power loss. Each file keeps the content its last Flush made durable, and
// the file system keeps, in issue order, every write and size change that no
// Flush has covered yet. CaptureDisk() takes both at the moment of a power
// cut; RestoreDisk() then builds the disk as it could be found after the cut:
// the durable contents with any chosen subset of the pending changes, in any
// chosen order, the last one possibly torn. Creating, removing and renaming
// a file are durable at once. DropUnflushed() is the simplest cut: no pending
// change survives.
//
// Not thread-safe; handles must not outlive the file system.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace platform {

// Bytes kept in fixed-size chunks that copies share until one of them
// writes (copy on write). Chunks past the end read as zeros.
class ChunkedBytes {
 public:
  static constexpr int64_t kChunkSize = 64 * 1024;

  int64_t Size() const { return size_; }
  // Grows with zeros or cuts.
  void Resize(int64_t size);
  // Copies min(count, Size() - position) bytes; returns the count copied.
  int64_t Read(int64_t position, void* out, int64_t count) const;
  // Writes `count` bytes at `position`, growing the content with zeros up to
  // the position first.
  void Write(int64_t position, const void* in, int64_t count);
  std::string ToString() const;

 private:
  using Chunk = std::vector<uint8_t>;
  // The chunk for writing: an own copy when it is shared.
  Chunk& Writable(size_t index);

  std::vector<std::shared_ptr<Chunk>> chunks_;  // null: all zeros
  int64_t size_ = 0;
};

class MemoryFileSystem : public IFileSystem {
 public:
  MemoryFileSystem() = default;
  MemoryFileSystem(const MemoryFileSystem&) = delete;
  MemoryFileSystem& operator=(const MemoryFileSystem&) = delete;

  std::unique_ptr<IFile> Open(const std::string& path, FileAccess access, FileShare share,
                              FileDisposition disposition) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  // Moves the file's node to the new name (open handles keep it), replacing
  // a file of that name.
  bool Rename(const std::string& from, const std::string& to) override;
  // Notes the folder; fails only where a file of that name exists.
  bool MakeDirectory(const std::string& path) override;
  // A folder made with MakeDirectory, or one that holds a file.
  bool IsDirectory(const std::string& path) override;
  // Moves the file's node to the new name like Rename, but only when no file
  // of that name exists (kErrorFileExists otherwise).
  bool RenameNoReplace(const std::string& from, const std::string& to) override;

  // The content of `path`, or nothing when there is no such file.
  std::optional<std::string> Contents(const std::string& path) const;
  // Creates or replaces `path` with `data` (durable at once).
  void SetContents(const std::string& path, const std::string& data);
  // All file paths, sorted.
  std::vector<std::string> Names() const;
  // Total bytes all files may hold; a write or size change beyond it fails
  // with kErrorDiskFull. Unlimited by default.
  void SetCapacity(int64_t bytes) { capacity_ = bytes; }
  // Every file goes back to the content of its last Flush (empty when it was
  // never flushed), as after a power loss that kept no unflushed change.
  void DropUnflushed();

  // A write (Size < 0) or a size change (Bytes empty, Size >= 0) that was
  // issued but not yet made durable by a Flush of its file.
  struct PendingChange {
    std::string Path;
    int64_t Offset = 0;
    std::vector<uint8_t> Bytes;
    int64_t Size = -1;
    bool IsWrite() const { return Size < 0; }
  };
  // The disk at one moment: each file's durable content, and the pending
  // changes, oldest first.
  struct DiskImage {
    std::map<std::string, ChunkedBytes> Durable;
    std::vector<PendingChange> Pending;
  };
  // One pending change that survives a power cut: its index in
  // DiskImage::Pending and, for a write, how many of its first bytes reached
  // the disk (-1: all of them).
  struct Survivor {
    size_t Index = 0;
    int64_t Bytes = -1;
  };
  // Whether the changes issued since each file's last flush are kept, for
  // CaptureDisk (on at first). A long run that never captures the disk (a
  // fuzzer writing without flushes) turns it off to keep its memory bounded;
  // turning it off forgets what was kept.
  void KeepUnflushedChanges(bool keep);
  DiskImage CaptureDisk() const;
  // Replaces every file by the image: the durable contents, then the
  // surviving changes applied in the order given. Open handles keep their
  // old content (they belong to a process that died with the power).
  void RestoreDisk(const DiskImage& image, const std::vector<Survivor>& survivors);

  // Bytes held by all files (used for the capacity check).
  int64_t UsedBytes() const;
  int64_t Capacity() const { return capacity_; }

  struct Node {
    ChunkedBytes data;
    ChunkedBytes durable;
    int sharedHolders = 0;
    int exclusiveHolders = 0;
  };
  // Used by the open files: a change of `node` issued now, and a Flush of it.
  void RecordWrite(const std::shared_ptr<Node>& node, int64_t offset, const void* bytes, int64_t count);
  void RecordSize(const std::shared_ptr<Node>& node, int64_t size);
  void RecordFlush(const std::shared_ptr<Node>& node);

 private:
  struct Change {
    std::weak_ptr<Node> node;
    PendingChange change;
  };

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::set<std::string> folders_;
  std::vector<Change> pending_;
  bool keepPending_ = true;
  int64_t capacity_ = INT64_MAX;
};

}  // namespace platform
