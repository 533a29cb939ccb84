// Fuzz target for container images, the input surface a storage file is.
//
// The input is a whole container file (volume header, container header,
// pages). Before opening it the harness recomputes the container header's
// checksum and the checksum of every page, so that mutations get past them
// and reach the parsers behind: directory items, bit maps, map chains, block
// stream headers, compressed blocks. Then it opens the image read-only, lists
// the root and each folder, reads every stored file it found, and opens it
// once more for writing to add, grow, cut and delete files. Errors are
// expected; crashes, hangs and sanitizer reports are what the fuzzer looks for.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "crypto/ZUZPassword.h"
#include "files/ZUZFileCtrl.h"
#include "platform/TestDoubles.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kVolumeHeader = kVolumeHeaderSize;
// The password the protected seed was made with; any password opens an
// unprotected container.
const char kPassword[] = "golden";
// Reading one stored file stops after this many bytes.
constexpr int64_t kReadLimit = 1 << 20;

void FixChecksums(std::vector<uint8_t>& image) {
  if (image.size() < kVolumeHeader + 256) return;
  uint8_t* header = image.data() + kVolumeHeader;
  const uint32_t sum = CalcChecksum(header + 12, 244, 0);
  std::memcpy(header + 8, &sum, 4);
  for (size_t at = kVolumeHeader + kPage; at + kPage <= image.size(); at += kPage) {
    uint8_t* page = image.data() + at;
    if (page[10] > 1) continue;                           // an unknown checksum kind stays as it is
    const int32_t dataSize = page[8] == 1 ? 3584 : 4064;  // directory pages hold 7 items
    const uint32_t pageSum = CalcChecksum(page + 32, dataSize, page[10]);
    std::memcpy(page + 4, &pageSum, 4);
  }
}

void ReadWhole(TSingleFileSystem& c, const std::string& name) {
  try {
    TSFSFileStream s(&c, name, 0, "", "", "", 0);
    const int64_t size = s.GetSize();
    std::vector<uint8_t> buffer(static_cast<size_t>(size < 0 ? 0 : (size < kReadLimit ? size : kReadLimit)));
    if (!buffer.empty()) s.ReadBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
  } catch (const std::exception&) {
  }
}

// Names under `mask`, folders marked by a trailing "\".
std::vector<std::string> List(TSingleFileSystem& c, const std::string& mask) {
  std::vector<std::string> names;
  try {
    TSFSSearchRec rec;
    if (c.FindFirst(mask, 63, rec) == 0) {
      do {
        names.push_back(rec.Name + ((rec.Attr & 0x10) != 0 ? "\\" : ""));
      } while (names.size() < 200 && c.FindNext(rec) == 0);
      c.FindClose(rec);
    }
  } catch (const std::exception&) {
  }
  return names;
}

// Listed folder names end with a backslash. A damaged directory may list
// an item with an empty name.
bool IsFolder(const std::string& name) { return !name.empty() && name.back() == '\\'; }

void Explore(const std::string& path) {
  try {
    TSingleFileSystem c(path, 0, kPassword, "", "", 0);
    for (const std::string& name : List(c, "*.*")) {
      if (!IsFolder(name)) {
        ReadWhole(c, name);
        continue;
      }
      for (const std::string& inner : List(c, name + "*.*"))
        if (!IsFolder(inner)) ReadWhole(c, name + inner);
    }
  } catch (const std::exception&) {
  }
}

void Change(const std::string& path) {
  try {
    TSingleFileSystem c(path, 2, kPassword, "", "", 0);
    const std::vector<std::string> names = List(c, "*.*");
    const std::vector<uint8_t> more(3000, 0x5A);
    for (size_t i = 0; i < names.size() && i < 3; ++i) {
      if (IsFolder(names[i])) continue;
      try {
        TSFSFileStream s(&c, names[i], 2, "", "", "", 0);
        s.Seek(static_cast<int64_t>(0), 2);
        s.WriteBuffer(more.data(), static_cast<int32_t>(more.size()));
        s.SetSize(static_cast<int64_t>(10));
      } catch (const std::exception&) {
      }
    }
    try {
      TSFSFileStream s(&c, "fuzz-new.bin", kModeCreate, "", "", "", 0);
      s.WriteBuffer(more.data(), static_cast<int32_t>(more.size()));
    } catch (const std::exception&) {
    }
    if (!names.empty()) c.DeleteFile(names.front());
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemoryPlatform<platform::FixedClock> inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);

  std::vector<uint8_t> image(data, data + size);
  FixChecksums(image);
  const std::string path = "/fuzz/store.sfs";
  inMemory.Memory.SetContents(path, std::string(image.begin(), image.end()));
  Explore(path);
  Change(path);
  Explore(path);
  return 0;
}
