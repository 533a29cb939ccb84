// Model fuzzer of the container: the input drives a sequence of container
// operations on the memory file system, behind the fault-injecting file
// system, against a model of the stored files' expected contents.
//
// Input: a header byte (bit 0: the container has a password; the rest, the
// default compression method), then operations of a few bytes each:
//
//   create     a stored file (name, own password or none, method, content),
//              replacing one of that name
//   write      bytes at an offset of an existing stored file
//   read       bytes at an offset, compared with the model
//   resize     an existing stored file
//   delete     a stored file (present or not)
//   reopen     close the container and open it again
//   fault      the next operation meets a failing write, read or size
//              change of the file system (the nth call, once or from then on)
//
// Names are few and compare without regard to case, as stored names do.
// Every operation that changes something is an action, as the storage
// actions make it: it ends with the container's Commit, and when it fails,
// with its Rollback. Without an injected fault every operation must succeed
// and keep the model. An operation that met a fault and failed leaves the
// container as the last commit left it: the model goes back to that state
// (only a fault during the commit itself may have kept the action, so then
// the file it changed is uncertain: old or new content, until it is created
// again or deleted). A rollback that fails too leaves its journal, and the
// next open must finish it. After a fault the container is closed and opened
// again (that must work); after every reopen all certain files are read back
// whole and compared, the directory must list exactly the certain files plus
// any uncertain ones, and CheckIntegrity, given the stored files' own
// passwords, must be clean: no problem and no leaked page.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "platform/FaultFileSystem.h"
#include "platform/Random.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kPath = "/fuzz/model.sfs";
const char kContainerPassword[] = "container pw";
const char kFilePassword[] = "file pw";
constexpr uint32_t kMaxContent = 1 << 15;

const char* const kNames[] = {"a.txt", "b.bin", "data.txt", "DATA.TXT", "name with spaces.log", "z"};

std::string Key(const std::string& name) {
  std::string key = name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  const bool compressible = (seed & 1) != 0;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    b[i] = compressible ? static_cast<uint8_t>("stored text, "[i % 13]) : static_cast<uint8_t>(x >> 24);
  }
  return b;
}

struct Entry {
  std::string name;      // as created
  std::string password;  // the file's own, or empty
  Bytes content;
  bool certain = true;
};

class Model {
 public:
  Model(platform::FaultFileSystem& faults, bool protect, uint8_t method)
      : faults_(faults), password_(protect ? kContainerPassword : "") {
    container_ = std::make_unique<TSingleFileSystem>(kPath, kModeCreate, password_, "", "", method);
    Prepare();
  }

  void Run(fuzz::Reader& in) {
    for (int step = 0; step < 40 && !in.Empty(); ++step) {
      const uint8_t kind = in.Byte() % 7;
      if (kind == 6) {
        Arm(in);
        continue;
      }
      const int64_t before = faults_.Injected();
      std::string touched;
      bool failed = false;
      bool committing = false;
      try {
        switch (kind) {
          case 0:
            touched = Create(in);
            break;
          case 1:
            touched = Write(in);
            break;
          case 2:
            Read(in);
            break;
          case 3:
            touched = Resize(in);
            break;
          case 4:
            touched = Delete(in);
            break;
          case 5:
            Reopen();
            break;
        }
        if (kind != 2 && kind != 5) {
          committing = true;
          container_->Commit();
        }
      } catch (const std::exception& e) {
        failed = true;
        if (faults_.Injected() == before)
          std::fprintf(stderr, "model: operation %d failed: %s\n", kind, e.what());
      }
      if (failed && container_) {
        // Still under the armed fault: a rollback may fail too.
        try {
          container_->Rollback();
        } catch (const std::exception&) {
        }
      }
      faults_.Disarm();
      const bool injected = faults_.Injected() != before;
      // Without a fault nothing may fail.
      FUZZ_CHECK(injected || !failed);
      if (failed) {
        files_ = committed_;
        if (committing && !touched.empty()) Uncertain(touched);
      }
      committed_ = files_;
      // As after an action that met a disk error: the container is closed
      // and must open again.
      if (injected) ReopenOrFail();
    }
    // A fault armed by the last bytes meets nothing.
    faults_.Disarm();
    ReopenOrFail();
  }

 private:
  void ReopenOrFail() {
    try {
      Reopen();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "model: the container does not open again: %s\n", e.what());
      FUZZ_CHECK(false);
    }
  }

  void Prepare() {
    container_->OnPassword = [](TSingleFileSystem&, const std::string&, std::string&, bool& cancel) {
      cancel = true;
    };
  }

  std::string Name(fuzz::Reader& in) { return kNames[in.Byte() % (sizeof(kNames) / sizeof(kNames[0]))]; }

  void Arm(fuzz::Reader& in) {
    static constexpr platform::FaultOp kOps[3] = {platform::FaultOp::Write, platform::FaultOp::Read,
                                                  platform::FaultOp::SetEndOfFile};
    const uint8_t b = in.Byte();
    faults_.FailNth(kOps[(b & 3) % 3], in.Byte() % 24 + 1, (b & 4) != 0);
  }

  Entry* Find(const std::string& name) {
    const auto it = files_.find(Key(name));
    return it == files_.end() ? nullptr : &it->second;
  }

  void Uncertain(const std::string& name) {
    Entry* e = Find(name);
    if (e != nullptr) {
      e->certain = false;
    } else {
      files_[Key(name)] = Entry{name, "", {}, false};
    }
  }

  std::unique_ptr<TSFSFileStream> OpenStream(const Entry& e, uint16_t mode) {
    return std::make_unique<TSFSFileStream>(container_.get(), e.name, mode, e.password, "", "", 0);
  }

  std::string Create(fuzz::Reader& in) {
    const std::string name = Name(in);
    const uint8_t flags = in.Byte();
    const Bytes content = Pattern(in.Upto(kMaxContent), in.Byte());
    const std::string password = (flags & 1) != 0 ? kFilePassword : "";
    const uint8_t method = (flags >> 1) % 10;  // 0: the container's default
    // The replaced file is gone from the model before anything can fail.
    Uncertain(name);
    {
      TSFSFileStream s(container_.get(), name, kModeCreate, password, "", "", method);
      if (!content.empty()) s.WriteBuffer(content.data(), static_cast<int32_t>(content.size()));
    }
    files_.erase(Key(name));
    files_[Key(name)] = Entry{name, password, content, true};
    return name;
  }

  std::string Write(fuzz::Reader& in) {
    Entry* e = Find(Name(in));
    const int64_t at = in.Upto(kMaxContent);
    const Bytes data = Pattern(in.Upto(kMaxContent / 4), in.Byte());
    if (e == nullptr || !e->certain || data.empty()) return {};
    const std::string name = e->name;
    std::unique_ptr<TSFSFileStream> s = OpenStream(*e, 2);
    e->certain = false;
    s->Seek(at, 0);
    s->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    s.reset();
    if (static_cast<size_t>(at) + data.size() > e->content.size()) e->content.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), e->content.begin() + at);
    e->certain = true;
    return name;
  }

  void Read(fuzz::Reader& in) {
    Entry* e = Find(Name(in));
    const int64_t at = in.Upto(kMaxContent);
    const uint32_t n = in.Upto(kMaxContent);
    if (e == nullptr || !e->certain) return;
    const int64_t before = faults_.Injected();
    std::unique_ptr<TSFSFileStream> s = OpenStream(*e, 0);
    s->Seek(at, 0);
    Bytes got(n);
    const int32_t read = s->Read(got.data(), static_cast<int32_t>(n));
    // A read that met an injected fault may come up short (or raise);
    // anything it returned is still the truth.
    const int64_t size = static_cast<int64_t>(e->content.size());
    const int64_t want = at >= size ? 0 : std::min<int64_t>(n, size - at);
    if (faults_.Injected() == before) {
      FUZZ_CHECK(s->GetSize() == size);
      FUZZ_CHECK(read == want);
    }
    FUZZ_CHECK(read <= want);
    FUZZ_CHECK(std::equal(got.begin(), got.begin() + read, e->content.begin() + (read > 0 ? at : 0)));
  }

  std::string Resize(fuzz::Reader& in) {
    Entry* e = Find(Name(in));
    const uint32_t size = in.Upto(kMaxContent);
    if (e == nullptr || !e->certain) return {};
    const std::string name = e->name;
    std::unique_ptr<TSFSFileStream> s = OpenStream(*e, 2);
    e->certain = false;
    s->SetSize(static_cast<int64_t>(size));
    s.reset();
    e->content.resize(size, 0);
    e->certain = true;
    return name;
  }

  std::string Delete(fuzz::Reader& in) {
    const std::string name = Name(in);
    Entry* e = Find(name);
    const bool present = e != nullptr && e->certain;
    if (e != nullptr) e->certain = false;
    const bool deleted = container_->DeleteFile(name);
    if (e == nullptr || present) FUZZ_CHECK(deleted == present);
    files_.erase(Key(name));
    return name;
  }

  // Closes the container (when open), opens it again and compares it with
  // the model.
  void Reopen() {
    container_.reset();
    container_ = std::make_unique<TSingleFileSystem>(kPath, 2, password_, "", "", 0);
    Prepare();

    std::set<std::string> listed;
    TSFSSearchRec rec;
    if (container_->FindFirst("*.*", 63, rec) == 0) {
      do {
        FUZZ_CHECK(listed.insert(Key(rec.Name)).second);
      } while (listed.size() <= 2 * files_.size() + 2 && container_->FindNext(rec) == 0);
      container_->FindClose(rec);
    }
    for (const auto& [key, e] : files_) {
      if (!e.certain) {
        ReadIfPossible(e);
        continue;
      }
      FUZZ_CHECK(listed.count(key) == 1);
      FUZZ_CHECK(container_->FileExists(e.name));
      std::unique_ptr<TSFSFileStream> s = OpenStream(e, 0);
      FUZZ_CHECK(s->GetSize() == static_cast<int64_t>(e.content.size()));
      Bytes all(e.content.size());
      if (!all.empty()) s->ReadBuffer(all.data(), static_cast<int32_t>(all.size()));
      FUZZ_CHECK(all == e.content);
    }
    for (const std::string& key : listed) FUZZ_CHECK(files_.count(key) == 1);
    CheckIntegrity();
  }

  void CheckIntegrity() {
    TFilePasswords passwords;
    for (const auto& [key, e] : files_)
      if (!e.password.empty()) passwords[e.name] = e.password;
    const int64_t before = faults_.Injected();
    const TIntegrityReport report = container_->CheckIntegrity(passwords);
    // A check that met an injected read fault tells nothing; the reopen
    // after the operation checks again.
    if (faults_.Injected() != before) return;
    if (!report.Clean()) std::fprintf(stderr, "model: %s\n", report.Text().c_str());
    FUZZ_CHECK(report.Clean());
  }

  void ReadIfPossible(const Entry& e) {
    try {
      std::unique_ptr<TSFSFileStream> s = OpenStream(e, 0);
      Bytes all(static_cast<size_t>(std::min<int64_t>(s->GetSize(), 4 * kMaxContent)));
      if (!all.empty()) s->Read(all.data(), static_cast<int32_t>(all.size()));
    } catch (const std::exception&) {
    }
  }

  platform::FaultFileSystem& faults_;
  const std::string password_;
  std::unique_ptr<TSingleFileSystem> container_;
  // The stored files as the last commit left them.
  std::map<std::string, Entry> committed_;
  std::map<std::string, Entry> files_;  // by lower-case name
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::MemoryPlatform<platform::FixedClock> inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);
  platform::FaultFileSystem faults(inMemory.Memory);
  platform::ScopedService<platform::IFileSystem> useFaults(platform::SetFiles, faults);
  platform::CountingRandom sameKeys;
  platform::ScopedService<platform::IRandom> useSameKeys(platform::SetRandom, sameKeys);

  fuzz::Reader in(data, size);
  const uint8_t header = in.Byte();
  Model model(faults, (header & 1) != 0, static_cast<uint8_t>((header >> 1) % 10));
  model.Run(in);
  return 0;
}
