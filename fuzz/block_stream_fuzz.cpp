// Fuzz target for the block stream (container/AdvancedFileStream.h) over a
// stored file of arbitrary bytes: raw, or "ZKCS" with any header, block
// headers and blocks.
//
// Input: a length-prefixed operation script (see fuzz::Reader::Text), then
// the stored file's bytes. The harness stores those bytes unchanged as a
// stored file of a fresh container in the memory file system (through the
// raw stream, so they are exactly what a damaged or hostile storage holds),
// opens it through TSFSFileStream and runs the script: reads and writes at
// sought positions, resizes, whole-file saves and loads, and reopening.
//
// Damage must end in exceptions, never in a crash, a sanitizer report,
// unbounded memory or a hang. Beyond that the stream must stay a byte
// stream: once its whole content has been read, every later operation that
// succeeds keeps it equal to a model of the expected bytes (sizes, reads,
// saved files and the content after reopening); an operation that fails
// makes the model unknown until the content is read whole again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "platform/TestDoubles.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kContainer = "/fuzz/store.sfs";
const std::string kStored = "f";
const std::string kDisk = "/fuzz/disk.bin";
// Content up to this size is read whole; reads of larger streams stay small.
constexpr int64_t kWholeLimit = 4 << 20;
constexpr uint32_t kMaxTransfer = 1 << 16;

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 5));
  return b;
}

class Harness {
 public:
  explicit Harness(TSingleFileSystem& c) : c_(c) {}

  // Opens the stream; false when the stored file does not open.
  bool Open() {
    // Raw bytes that start like a block-stream header may be read in block
    // form once they are long enough or their method byte changed: the
    // format decides that, so the model no longer holds.
    if (stream_ && model_ && stream_->Stream().Method() == 0 && model_->size() >= 4 &&
        std::equal(model_->begin(), model_->begin() + 4, "ZKCS"))
      model_.reset();
    stream_.reset();
    try {
      stream_ = std::make_unique<TSFSFileStream>(&c_, kStored, 2, "", "", "", 0);
      return true;
    } catch (const std::exception&) {
      model_.reset();
      return false;
    }
  }

  // Reads the whole content when it is small enough; it becomes the model
  // (or is compared with it).
  void ReadWhole() {
    try {
      const int64_t size = stream_->GetSize();
      FUZZ_CHECK(size >= 0);
      if (size > kWholeLimit) {
        model_.reset();
        return;
      }
      Bytes all(static_cast<size_t>(size));
      stream_->SetPosition(0);
      if (size > 0) stream_->ReadBuffer(all.data(), static_cast<int32_t>(size));
      if (model_) FUZZ_CHECK(all == *model_);
      model_ = std::move(all);
    } catch (const std::exception&) {
      model_.reset();
    }
  }

  void Run(fuzz::Reader& ops) {
    for (int step = 0; step < 24 && !ops.Empty(); ++step) {
      const uint8_t kind = ops.Byte() % 7;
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
            if (!Open()) return;
            if (model_) ReadWhole();
            break;
          case 4:
            ReadWhole();
            break;
          case 5:
            Save();
            break;
          case 6:
            Load(ops);
            break;
        }
      } catch (const std::exception&) {
        model_.reset();
      }
      if (model_) FUZZ_CHECK(stream_->GetSize() == static_cast<int64_t>(model_->size()));
    }
  }

  void Finish() {
    if (!Open() || !model_) return;
    ReadWhole();
  }

 private:
  // Seeks from the start (offsets 0 to 65535), the current position or the
  // end (offsets -32768 to 32767); returns the new position.
  int64_t Where(fuzz::Reader& ops) {
    const uint8_t origin = ops.Byte() % 3;
    const uint16_t bits = ops.U16();
    const int64_t offset = origin == 0 ? bits : static_cast<int16_t>(bits);
    return stream_->Seek(offset, origin);
  }

  void ReadAt(fuzz::Reader& ops) {
    const int64_t at = Where(ops);
    const uint32_t n = ops.Upto(kMaxTransfer);
    Bytes got(n);
    const int32_t read = stream_->Read(got.data(), static_cast<int32_t>(n));
    FUZZ_CHECK(read >= 0 && static_cast<uint32_t>(read) <= n);
    if (!model_) return;
    const int64_t size = static_cast<int64_t>(model_->size());
    const int64_t want = at >= size ? 0 : std::min<int64_t>(n, size - at);
    FUZZ_CHECK(read == want);
    FUZZ_CHECK(std::equal(got.begin(), got.begin() + read, model_->begin() + (read > 0 ? at : 0)));
  }

  void WriteAt(fuzz::Reader& ops) {
    const int64_t at = Where(ops);
    const Bytes data = Pattern(ops.Upto(kMaxTransfer / 4), ops.Byte());
    const int32_t written = stream_->Write(data.data(), static_cast<int32_t>(data.size()));
    if (!model_) return;
    FUZZ_CHECK(written == static_cast<int32_t>(data.size()));
    // Nothing written changes nothing, also beyond the end.
    if (data.empty()) return;
    if (at + data.size() > model_->size()) model_->resize(static_cast<size_t>(at) + data.size(), 0);
    std::copy(data.begin(), data.end(), model_->begin() + at);
  }

  void Resize(fuzz::Reader& ops) {
    const int64_t size = stream_->GetSize();
    const int64_t delta = static_cast<int16_t>(ops.U16());
    const int64_t target = std::max<int64_t>(0, size + delta);
    stream_->SetSize(target);
    if (model_) model_->resize(static_cast<size_t>(target), 0);
  }

  void Save() {
    stream_->SaveToFile(kDisk);
    if (!model_) return;
    const std::optional<std::string> saved = Memory().Contents(kDisk);
    FUZZ_CHECK(saved && Bytes(saved->begin(), saved->end()) == *model_);
  }

  void Load(fuzz::Reader& ops) {
    const Bytes data = Pattern(ops.Upto(kMaxTransfer), ops.Byte());
    Memory().SetContents(kDisk, std::string(data.begin(), data.end()));
    stream_->LoadFromFile(kDisk);
    model_ = data;
  }

  static platform::MemoryFileSystem& Memory();

  TSingleFileSystem& c_;
  std::unique_ptr<TSFSFileStream> stream_;
  std::optional<Bytes> model_;
};

platform::MemoryPlatform<platform::FixedClock>* gPlatform = nullptr;
platform::MemoryFileSystem& Harness::Memory() { return gPlatform->Memory; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemoryPlatform<platform::FixedClock> inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);
  gPlatform = &inMemory;
  fuzz::Reader in(data, size);
  const std::string script = in.Text();
  const Bytes stored = in.Rest();
  fuzz::Reader ops(reinterpret_cast<const uint8_t*>(script.data()), script.size());

  try {
    TSingleFileSystem c(kContainer, kModeCreate, "", "", "", 0);
    {
      TSFSUserFileStream raw(&c, kStored, kModeCreate, "", "", "");
      if (!stored.empty()) raw.WriteBuffer(stored.data(), static_cast<int32_t>(stored.size()));
    }
    Harness h(c);
    if (h.Open()) {
      h.ReadWhole();
      h.Run(ops);
      h.Finish();
    }
  } catch (const std::exception&) {
    // Setting up the container in memory does not fail.
    FUZZ_CHECK(false);
  }
  gPlatform = nullptr;
  return 0;
}
