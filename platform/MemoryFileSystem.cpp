// In-memory file system for tests; see MemoryFileSystem.h.
#include "platform/MemoryFileSystem.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace platform {

// ---------------------------------------------------------------------------
// ChunkedBytes

ChunkedBytes::Chunk& ChunkedBytes::Writable(size_t index) {
  std::shared_ptr<Chunk>& chunk = chunks_[index];
  // A null chunk reads as zeros, so the first write into it needs a real zero-filled chunk of the
  // full kChunkSize; the writer then fills only its own piece.
  if (!chunk) {
    chunk = std::make_shared<Chunk>(static_cast<size_t>(kChunkSize), 0);
  } else if (chunk.use_count() > 1) {
    // Another ChunkedBytes, such as a node's durable copy or a captured disk image, still points
    // at this chunk. Copying it first keeps their bytes as they were.
    chunk = std::make_shared<Chunk>(*chunk);
  }
  return *chunk;
}

void ChunkedBytes::Resize(int64_t size) {
  if (size < size_) {
    // The cut-off bytes of the last kept chunk must read as zeros again
    // should the content grow later.
    const int64_t inChunk = size % kChunkSize;
    // Example with kChunkSize 65536: cutting to 70000 gives inChunk 4464 and keep 2, and bytes
    // 4464 onward of chunk 1 are zeroed. Cutting to 65536 or to 0 gives inChunk 0, so chunks_[keep
    // - 1] is never touched.
    const size_t keep = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
    chunks_.resize(keep);
    // A null last chunk already reads as zeros. Writable unshares a shared chunk before the fill,
    // so copies keep their tail bytes.
    if (inChunk != 0 && chunks_[keep - 1]) {
      Chunk& last = Writable(keep - 1);
      std::fill(last.begin() + inChunk, last.end(), 0);
    }
  } else {
    // Growing only appends null chunks, so no memory is allocated and the new range reads as
    // zeros.
    chunks_.resize(static_cast<size_t>((size + kChunkSize - 1) / kChunkSize));
  }
  size_ = size;
}

int64_t ChunkedBytes::Read(int64_t position, void* out, int64_t count) const {
  // Reading at or past the end, or asking for nothing, copies nothing and returns 0.
  if (position >= size_ || count <= 0) return 0;
  const int64_t n = std::min(count, size_ - position);
  auto* p = static_cast<uint8_t*>(out);
  for (int64_t done = 0; done < n;) {
    const int64_t at = position + done;
    // The range is split at chunk borders. Example: position 65530 and count 10 copy 6 bytes from
    // chunk 0 at offset 65530, then 4 bytes from chunk 1 at offset 0.
    const size_t index = static_cast<size_t>(at / kChunkSize);
    const int64_t offset = at % kChunkSize;
    const int64_t piece = std::min(n - done, kChunkSize - offset);
    const std::shared_ptr<Chunk>& chunk = chunks_[index];
    if (chunk)
      std::memcpy(p + done, chunk->data() + offset, static_cast<size_t>(piece));
    else
      std::memset(p + done, 0, static_cast<size_t>(piece));
    done += piece;
  }
  return n;
}

void ChunkedBytes::Write(int64_t position, const void* in, int64_t count) {
  if (count <= 0) return;
  // The content is resized before copying, so chunks_ has an entry for every index the loop
  // touches. A position past the end leaves a zero-filled gap.
  if (position + count > size_) Resize(position + count);
  const auto* p = static_cast<const uint8_t*>(in);
  for (int64_t done = 0; done < count;) {
    const int64_t at = position + done;
    const size_t index = static_cast<size_t>(at / kChunkSize);
    const int64_t offset = at % kChunkSize;
    const int64_t piece = std::min(count - done, kChunkSize - offset);
    std::memcpy(Writable(index).data() + offset, p + done, static_cast<size_t>(piece));
    done += piece;
  }
}

std::string ChunkedBytes::ToString() const {
  std::string out(static_cast<size_t>(size_), '\0');
  Read(0, out.data(), size_);
  return out;
}

// ---------------------------------------------------------------------------
// Files

namespace {

// Only backslashes are turned into slashes; nothing else is normalised, so "a//b" and "a/b" name
// different files.
std::string Normal(const std::string& path) {
  std::string out = path;
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// One open handle on a node. The constructor and destructor keep the node's holder counts, which
// Open checks for sharing. The shared_ptr keeps a removed or replaced file's content alive while
// the handle exists.
class MemoryFile final : public IFile {
 public:
  MemoryFile(MemoryFileSystem& fs, std::shared_ptr<MemoryFileSystem::Node> node, FileAccess access,
             bool exclusive)
      : fs_(fs), node_(std::move(node)), access_(access), exclusive_(exclusive) {
    if (exclusive_)
      ++node_->exclusiveHolders;
    else
      ++node_->sharedHolders;
  }
  ~MemoryFile() override {
    if (exclusive_)
      --node_->exclusiveHolders;
    else
      --node_->sharedHolders;
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int32_t Read(void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    if (access_ == FileAccess::Write) return Fail(kErrorAccessDenied);
    // A read at or past the end returns 0 and leaves the position unchanged.
    const int64_t n = node_->data.Read(position_, buffer, count);
    position_ += n;
    return static_cast<int32_t>(n);
  }

  int32_t Write(const void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    if (access_ == FileAccess::Read) return Fail(kErrorAccessDenied);
    if (count == 0) return 0;
    // When the position lies past the end, the gap counts toward growth too. Example: with size
    // 10, position 20 and count 5, end is 25 and grow is 15.
    const int64_t end = position_ + count;
    const int64_t grow = end - node_->data.Size();
    if (grow > 0 && !Fits(grow)) return Fail(kErrorDiskFull);
    try {
      node_->data.Write(position_, buffer, count);
      // Each successful write is recorded as a pending change until a Flush of this node.
      fs_.RecordWrite(node_, position_, buffer, count);
    } catch (const std::bad_alloc&) {
      return Fail(kErrorDiskFull);
    }
    // The position moves only after the write succeeded; every failure path leaves it where it
    // was.
    position_ = end;
    return count;
  }

  int64_t Seek(int64_t offset, int origin) override {
    // Origin 0 is the start, 1 the current position and 2 the end. Seeking past the end is
    // allowed; a later Write fills the gap with zeros.
    int64_t base;
    switch (origin) {
      case 0:
        base = 0;
        break;
      case 1:
        base = position_;
        break;
      case 2:
        base = node_->data.Size();
        break;
      default:
        return Fail(kErrorInvalidParameter);
    }
    // This compares instead of adding, so a negative result is caught before it is stored.
    // Example: base 10 with offset -11 fails, while offset -10 gives 0.
    if (offset < 0 && base < -offset) return Fail(kErrorNegativeSeek);
    position_ = base + offset;
    return position_;
  }

  bool SetEndOfFile() override {
    if (access_ == FileAccess::Read) return Refuse(kErrorAccessDenied);
    const int64_t grow = position_ - node_->data.Size();
    if (grow > 0 && !Fits(grow)) return Refuse(kErrorDiskFull);
    try {
      // The file is cut or zero-extended to the current position and recorded as a pending size
      // change.
      node_->data.Resize(position_);
      fs_.RecordSize(node_, position_);
    } catch (const std::bad_alloc&) {
      return Refuse(kErrorDiskFull);
    }
    return true;
  }

  bool Flush() override {
    // Copying a ChunkedBytes shares its chunks, so this costs little. The durable copy must be
    // taken before RecordFlush forgets the node's pending changes.
    node_->durable = node_->data;
    fs_.RecordFlush(node_);
    return true;
  }

 private:
  static int32_t Fail(uint32_t code) {
    SetLastErrorCode(code);
    return -1;
  }
  static bool Refuse(uint32_t code) {
    SetLastErrorCode(code);
    return false;
  }
  // This is written as a subtraction so that the default capacity INT64_MAX cannot overflow.
  // UsedBytes counts only files still in the map.
  bool Fits(int64_t grow) const { return fs_.UsedBytes() <= fs_.Capacity() - grow; }

  MemoryFileSystem& fs_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
  FileAccess access_;
  bool exclusive_;
  int64_t position_ = 0;
};

}  // namespace

std::unique_ptr<IFile> MemoryFileSystem::Open(const std::string& path, FileAccess access, FileShare share,
                                              FileDisposition disposition) {
  const std::string name = Normal(path);
  // An empty path fails with kErrorPathNotFound. A name ending in "/" names a folder, so it fails
  // with kErrorAccessDenied.
  if (name.empty() || name.back() == '/') {
    SetLastErrorCode(name.empty() ? kErrorPathNotFound : kErrorAccessDenied);
    return nullptr;
  }
  auto it = files_.find(name);
  const bool exists = it != files_.end();
  if (!exists && disposition == FileDisposition::OpenExisting) {
    SetLastErrorCode(kErrorFileNotFound);
    return nullptr;
  }
  if (exists && disposition == FileDisposition::CreateNew) {
    SetLastErrorCode(kErrorFileExists);
    return nullptr;
  }
  const bool exclusive = share == FileShare::None;
  if (exists) {
    const Node& node = *it->second;
    // A holder without sharing blocks every open. An open without sharing is also blocked by any
    // sharing holder.
    if (node.exclusiveHolders > 0 || (exclusive && node.sharedHolders > 0)) {
      SetLastErrorCode(kErrorSharingViolation);
      return nullptr;
    }
  }
  std::shared_ptr<Node> node;
  if (exists) {
    node = it->second;
    // CreateAlways truncates only here, after the sharing check, so a refused open never
    // truncates. The cut is recorded as a pending size change.
    if (disposition == FileDisposition::CreateAlways && node->data.Size() != 0) {
      node->data.Resize(0);
      RecordSize(node, 0);
    }
  } else {
    // A new file starts with empty data and empty durable content. It is in files_ at once, so
    // CaptureDisk sees it even before any Flush.
    node = std::make_shared<Node>();
    files_[name] = node;
  }
  return std::make_unique<MemoryFile>(*this, std::move(node), access, exclusive);
}

// Only files count; folders are not seen by Exists.
bool MemoryFileSystem::Exists(const std::string& path) { return files_.count(Normal(path)) != 0; }

bool MemoryFileSystem::Remove(const std::string& path) {
  // Open handles still hold the node. Pending changes keep only a weak_ptr, so CaptureDisk and
  // RecordFlush skip or drop them.
  if (files_.erase(Normal(path)) == 0) {
    SetLastErrorCode(kErrorFileNotFound);
    return false;
  }
  return true;
}

bool MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
  const std::string source = Normal(from);
  const std::string target = Normal(to);
  auto it = files_.find(source);
  if (it == files_.end()) {
    SetLastErrorCode(kErrorFileNotFound);
    return false;
  }
  // An existing folder, whether made with MakeDirectory or one that holds files, cannot be the
  // target.
  if (IsDirectory(target)) {
    SetLastErrorCode(kErrorAccessDenied);
    return false;
  }
  if (source == target) return true;
  std::shared_ptr<Node> node = it->second;
  // Assigning to files_[target] drops any file of that name from the map. Its open handles keep
  // their node.
  files_.erase(it);
  files_[target] = std::move(node);
  return true;
}

bool MemoryFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // The target is checked before Rename runs, so a missing source with an existing target reports
  // kErrorFileExists.
  if (files_.count(Normal(to)) != 0) {
    SetLastErrorCode(kErrorFileExists);
    return false;
  }
  return Rename(from, to);
}

bool MemoryFileSystem::MakeDirectory(const std::string& path) {
  std::string name = Normal(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  // Trailing slashes are stripped down to a lone "/". Making an existing folder again succeeds,
  // because the set ignores duplicates.
  if (name.empty() || files_.count(name) != 0) {
    SetLastErrorCode(name.empty() ? kErrorPathNotFound : kErrorFileExists);
    return false;
  }
  folders_.insert(name);
  return true;
}

bool MemoryFileSystem::IsDirectory(const std::string& path) {
  std::string name = Normal(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (name.empty() || files_.count(name) != 0) return false;
  if (folders_.count(name) != 0) return true;
  const std::string prefix = name + "/";
  // Names are sorted, so the first key at or after "a/" starts with "a/" exactly when some file
  // lies under "a". This covers nested files: "a/b/c" makes both "a" and "a/b" folders.
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

std::optional<std::string> MemoryFileSystem::Contents(const std::string& path) const {
  auto it = files_.find(Normal(path));
  if (it == files_.end()) return std::nullopt;
  // This returns the current content, flushed or not.
  return it->second->data.ToString();
}

void MemoryFileSystem::SetContents(const std::string& path, const std::string& data) {
  // A fresh node replaces any old one, and handles open on the old node keep it. Durable equals
  // data, so nothing is pending.
  auto node = std::make_shared<Node>();
  node->data.Write(0, data.data(), static_cast<int64_t>(data.size()));
  node->durable = node->data;
  files_[Normal(path)] = std::move(node);
}

std::vector<std::string> MemoryFileSystem::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : files_) names.push_back(entry.first);
  return names;
}

void MemoryFileSystem::DropUnflushed() {
  // Open handles share these nodes, so they see the rolled-back content too.
  for (auto& entry : files_) entry.second->data = entry.second->durable;
  pending_.clear();
}

int64_t MemoryFileSystem::UsedBytes() const {
  int64_t used = 0;
  for (const auto& entry : files_) used += entry.second->data.Size();
  return used;
}

void MemoryFileSystem::KeepUnflushedChanges(bool keep) {
  keepPending_ = keep;
  if (!keep) pending_.clear();
}

void MemoryFileSystem::RecordWrite(const std::shared_ptr<Node>& node, int64_t offset, const void* bytes,
                                   int64_t count) {
  if (!keepPending_) return;
  Change c;
  c.node = node;
  c.change.Offset = offset;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // The bytes are copied, and Size stays -1 to mark a write. The path is resolved only at capture,
  // so a later rename is followed.
  c.change.Bytes.assign(p, p + count);
  pending_.push_back(std::move(c));
}

void MemoryFileSystem::RecordSize(const std::shared_ptr<Node>& node, int64_t size) {
  if (!keepPending_) return;
  Change c;
  c.node = node;
  c.change.Size = size;
  pending_.push_back(std::move(c));
}

void MemoryFileSystem::RecordFlush(const std::shared_ptr<Node>& node) {
  // The file's changes are durable now; so are those of removed files,
  // which no image will ever show.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [&](const Change& c) {
                                  const std::shared_ptr<Node> owner = c.node.lock();
                                  return owner == nullptr || owner == node;
                                }),
                 pending_.end());
}

MemoryFileSystem::DiskImage MemoryFileSystem::CaptureDisk() const {
  DiskImage image;
  // Each pending change names its file by node. This map gives the path the node has at capture
  // time.
  std::map<const Node*, std::string> paths;
  for (const auto& [path, node] : files_) {
    // This shares chunks with the node, so later writes copy them instead of altering the image.
    image.Durable[path] = node->durable;
    paths[node.get()] = path;
  }
  for (const Change& c : pending_) {
    const std::shared_ptr<Node> node = c.node.lock();
    if (node == nullptr) continue;
    auto it = paths.find(node.get());
    if (it == paths.end()) continue;  // removed: gone whatever it held
    PendingChange change = c.change;
    change.Path = it->second;
    image.Pending.push_back(std::move(change));
  }
  return image;
}

void MemoryFileSystem::RestoreDisk(const DiskImage& image, const std::vector<Survivor>& survivors) {
  // Open handles keep the old nodes, which are no longer reachable by path.
  files_.clear();
  pending_.clear();
  for (const auto& [path, content] : image.Durable) {
    auto node = std::make_shared<Node>();
    node->data = content;
    files_[path] = std::move(node);
  }
  for (const Survivor& s : survivors) {
    // at() throws std::out_of_range for an index outside the image's pending list.
    const PendingChange& change = image.Pending.at(s.Index);
    auto it = files_.find(change.Path);
    if (it == files_.end()) continue;
    ChunkedBytes& data = it->second->data;
    if (change.IsWrite()) {
      // Example: for a 100-byte write, Bytes -1 applies all 100 bytes, Bytes 30 applies the first
      // 30, and 0 or any negative beyond -1 clamped to 0 applies nothing.
      const int64_t count = s.Bytes < 0
                                ? static_cast<int64_t>(change.Bytes.size())
                                : std::min<int64_t>(s.Bytes, static_cast<int64_t>(change.Bytes.size()));
      if (count > 0) data.Write(change.Offset, change.Bytes.data(), count);
    } else {
      data.Resize(change.Size);
    }
  }
  // After the cut, every surviving change is on the disk, so each restored file is durable as it
  // stands.
  for (auto& entry : files_) entry.second->durable = entry.second->data;
}

}  // namespace platform
