// Fuzz target for the multi-volume file (TSFSHugeFile in files/ZUZFileCtrl.h)
// opened over a folder of arbitrary part files.
//
// Input: a flags byte (bit 0: parts held in memory), the number of part
// files (1 to 8), a length-prefixed operation script, then the part files
// one after the other, each length-prefixed (fuzz::Reader::Text). The parts
// are put into the memory file system as store.sfs, store.sfs1, store.sfs2
// ..., the names a chain gets when it is written, but any header may name
// any file. The harness opens the chain and runs the script: reads and
// writes at sought positions, growing and cutting, flushing, and closing and
// opening again.
//
// Damage must end in a failed open, short counts or exceptions, never in a
// crash, a sanitizer report or a hang. When the chain that opened is well
// formed (every part but the last exactly PartSize bytes, the last one at
// most that), the file must also behave as one byte file: every read, the
// size and the content after reopening match a model of the expected bytes;
// an operation that fails makes the model unknown.
//
// A volume holds a container, and a disk chain finds the header of part 0
// again only in front of one: the search for it (foreign bytes may stand
// before it) takes the first volume magic followed by the container
// signature. So the model survives closing and opening a disk chain only
// while the logical bytes begin with that signature, and a chain that
// opened with it keeps it: no write or cut of the harness reaches into it,
// as no writer of a container does. Without it, reopening may find another
// header (or none) and the model becomes unknown.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/ZUZFileCtrl.h"
#include "fuzz/FuzzSupport.h"
#include "platform/TestDoubles.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kFirst = "/vol/store.sfs";
constexpr int64_t kWholeLimit = 1 << 20;
constexpr uint32_t kMaxTransfer = 1 << 14;
constexpr int64_t kSignatureSize = sizeof kContainerSignature;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 13 + i * 5 + (i >> 7));
  return b;
}

class Harness {
 public:
  explicit Harness(bool inMemory) : inMemory_(inMemory) {}

  bool Open() {
    try {
      if (!file_) file_ = std::make_unique<TSFSHugeFile>(kFirst, false, false, inMemory_, -1);
      if (!file_->Open(false, true)) {
        file_.reset();
        model_.reset();
        return false;
      }
    } catch (const std::exception&) {
      file_.reset();
      model_.reset();
      return false;
    }
    FUZZ_CHECK(file_->GetIsOpen() && file_->GetSize() >= 0 && file_->PartCount() >= 1);
    return true;
  }

  // Closes and opens the chain again; false when it does not open.
  bool Reopen() {
    // A memory chain keeps its parts; a disk chain searches its header again.
    if (!inMemory_ && model_ && !Signed(*model_)) model_.reset();
    file_->Close();
    return Open();
  }

  // Whether the chain begins with a container signature; from then on the
  // harness leaves it in place.
  void NoteSignature() {
    keepSignature_ = model_ && Signed(*model_);
  }

  // Whether the open chain is one a writer leaves behind.
  bool WellFormed() const {
    const int64_t partSize = file_->GetPartSize();
    const int32_t n = file_->PartCount();
    for (int32_t i = 0; i < n; ++i) {
      const int64_t bytes = file_->Part(i).GetSize();
      if (bytes > partSize || (i + 1 < n && bytes != partSize)) return false;
      if (bytes < kVolumeHeaderSize + (i == 0 ? file_->GetHeaderOffset() : 0)) return false;
    }
    return true;
  }

  void ReadWhole() {
    try {
      const int64_t size = file_->GetSize();
      if (size > kWholeLimit || !WellFormed()) {
        model_.reset();
        return;
      }
      Bytes all(static_cast<size_t>(size));
      file_->SetPosition(0);
      file_->ReadBuffer(all.data(), static_cast<int32_t>(size));
      if (model_) FUZZ_CHECK(all == *model_);
      model_ = std::move(all);
    } catch (const std::exception&) {
      model_.reset();
    }
  }

  void Run(fuzz::Reader& ops) {
    for (int step = 0; step < 24 && !ops.Empty(); ++step) {
      const uint8_t kind = ops.Byte() % 6;
      try {
        switch (kind) {
          case 0:
            ReadAt(ops);
            break;
          case 1:
            WriteAt(ops);
            break;
          case 2:
            Resize(ops);
            break;
          case 3:
            file_->Flush();
            break;
          case 4:
            if (!Reopen()) return;
            if (model_) ReadWhole();
            break;
          case 5:
            ReadWhole();
            break;
        }
      } catch (const std::exception&) {
        model_.reset();
      }
      if (model_) FUZZ_CHECK(file_->GetSize() == static_cast<int64_t>(model_->size()));
    }
  }

  void Finish() {
    if (!model_) return;
    if (Reopen()) ReadWhole();
  }

 private:
  static bool Signed(const Bytes& bytes) {
    return bytes.size() >= kSignatureSize && std::memcmp(bytes.data(), kContainerSignature, kSignatureSize) == 0;
  }

  int64_t Where(fuzz::Reader& ops) {
    const uint8_t origin = ops.Byte() % 3;
    const uint16_t bits = ops.U16();
    const int64_t offset = origin == 0 ? bits : static_cast<int16_t>(bits);
    return file_->Seek(offset, origin);
  }

  void ReadAt(fuzz::Reader& ops) {
    const int64_t at = Where(ops);
    const uint32_t n = ops.Upto(kMaxTransfer);
    Bytes got(n);
    const int32_t read = file_->Read(got.data(), static_cast<int32_t>(n));
    FUZZ_CHECK(read >= 0 && static_cast<uint32_t>(read) <= n);
    if (!model_) return;
    const int64_t size = static_cast<int64_t>(model_->size());
    FUZZ_CHECK(read == (at >= size ? 0 : std::min<int64_t>(n, size - at)));
    FUZZ_CHECK(std::equal(got.begin(), got.begin() + read, model_->begin() + (read > 0 ? at : 0)));
  }

  void WriteAt(fuzz::Reader& ops) {
    int64_t at = Where(ops);
    Bytes data = Pattern(ops.Upto(kMaxTransfer), ops.Byte());
    if (keepSignature_ && at < kSignatureSize) {
      // The part that would overwrite the signature is left out.
      const size_t skip = static_cast<size_t>(std::min<int64_t>(kSignatureSize - at, static_cast<int64_t>(data.size())));
      data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(skip));
      at = file_->Seek(at + static_cast<int64_t>(skip), 0);
    }
    const int32_t written = file_->Write(data.data(), static_cast<int32_t>(data.size()));
    FUZZ_CHECK(written >= 0 && static_cast<size_t>(written) <= data.size());
    if (!model_) return;
    FUZZ_CHECK(written == static_cast<int32_t>(data.size()));
    // Nothing written changes nothing, also beyond the end.
    if (data.empty()) return;
    if (at + data.size() > model_->size()) model_->resize(static_cast<size_t>(at) + data.size(), 0);
    std::copy(data.begin(), data.end(), model_->begin() + at);
  }

  void Resize(fuzz::Reader& ops) {
    const int64_t size = file_->GetSize();
    const int64_t target = std::max<int64_t>(keepSignature_ ? kSignatureSize : 0, size + static_cast<int16_t>(ops.U16()));
    file_->SetSize(target);
    FUZZ_CHECK(file_->GetSize() == target);
    if (model_) model_->resize(static_cast<size_t>(target), 0);
  }

  bool inMemory_;
  bool keepSignature_ = false;
  std::unique_ptr<TSFSHugeFile> file_;
  std::optional<Bytes> model_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemoryPlatform<platform::FixedClock> inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);
  fuzz::Reader in(data, size);
  const uint8_t flags = in.Byte();
  const int parts = in.Byte() % 8 + 1;
  const std::string script = in.Text();
  for (int i = 0; i < parts; ++i)
    inMemory.Memory.SetContents(kFirst + (i == 0 ? "" : std::to_string(i)), in.Text());
  fuzz::Reader ops(reinterpret_cast<const uint8_t*>(script.data()), script.size());

  Harness h((flags & 1) != 0);
  if (h.Open()) {
    h.ReadWhole();
    h.NoteSignature();
    h.Run(ops);
    h.Finish();
  }
  return 0;
}
