// Fault-injecting file system wrapper; see FaultFileSystem.h.
#include "platform/FaultFileSystem.h"

#include "platform/MemoryFileSystem.h"

namespace platform {
namespace {

// Wraps one file opened through the wrapper and remembers the wrapper's generation at open time;
// once Crash or a power cut bumps the generation, every call on this file fails as if the process
// had died.
class FaultFile final : public IFile {
 public:
  FaultFile(FaultFileSystem& fs, std::unique_ptr<IFile> inner)
      : fs_(fs), inner_(std::move(inner)), generation_(fs.Generation()) {}

  int32_t Read(void* buffer, int32_t count) override {
    // Reads pass through the fault rules but never count as changes, so a power cut can never land
    // on a read; after a cut, a read fails only because the file is dead.
    if (Dead() || fs_.ShouldFail(FaultOp::Read)) return -1;
    return inner_->Read(buffer, count);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    // ShouldFail runs before PowerFails, and the || stops at the first true, so a write failed by
    // a rule is not counted as a change and cannot trigger a pending cut.
    if (Dead() || fs_.ShouldFail(FaultOp::Write) || fs_.PowerFails()) return -1;
    return inner_->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, int origin) override {
    // Seeks are neither counted for rules nor counted as changes; only a dead file refuses them.
    if (Dead()) return -1;
    return inner_->Seek(offset, origin);
  }
  bool SetEndOfFile() override {
    if (Dead() || fs_.ShouldFail(FaultOp::SetEndOfFile) || fs_.PowerFails()) return false;
    return inner_->SetEndOfFile();
  }
  bool Flush() override {
    if (Dead() || fs_.ShouldFail(FaultOp::Flush) || fs_.PowerFails()) return false;
    return inner_->Flush();
  }
  void StartWriteback() override {
    // The writeback hint is only passed on while the file is alive; on a dead file it is dropped,
    // but Dead() still records kErrorNotReady.
    if (!Dead()) inner_->StartWriteback();
  }

 private:
  // Besides answering, records kErrorNotReady, so the caller of any failed call on a dead file
  // sees that code.
  bool Dead() const {
    if (generation_ == fs_.Generation()) return false;
    SetLastErrorCode(kErrorNotReady);
    return true;
  }

  FaultFileSystem& fs_;
  std::unique_ptr<IFile> inner_;
  uint64_t generation_;
};

// Flush and SetEndOfFile fall to the default, so both report kErrorWriteFault just as Write does.
uint32_t DefaultError(FaultOp op) {
  switch (op) {
    case FaultOp::Open:
      return kErrorAccessDenied;
    case FaultOp::Read:
      return kErrorReadFault;
    default:
      return kErrorWriteFault;
  }
}

}  // namespace

std::unique_ptr<IFile> FaultFileSystem::Open(const std::string& path, FileAccess access, FileShare share,
                                             FileDisposition disposition) {
  if (ShouldFail(FaultOp::Open)) return nullptr;
  // Opening an existing file changes nothing on disk, so it only checks whether the power is off
  // and is never counted; every other disposition may create or empty a file, so it counts as a
  // change and can be the call a cut hits.
  if (disposition == FileDisposition::OpenExisting ? powerOff_ : PowerFails()) {
    SetLastErrorCode(kErrorNotReady);
    return nullptr;
  }
  auto inner = inner_.Open(path, access, share, disposition);
  if (!inner) return nullptr;
  return std::make_unique<FaultFile>(*this, std::move(inner));
}

bool FaultFileSystem::Remove(const std::string& path) {
  if (PowerFails()) return false;
  return inner_.Remove(path);
}

bool FaultFileSystem::Rename(const std::string& from, const std::string& to) {
  if (PowerFails()) return false;
  return inner_.Rename(from, to);
}

bool FaultFileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  if (PowerFails()) return false;
  return inner_.RenameNoReplace(from, to);
}

// With changes_ at 10 and nth 3, cutAt_ is 13, so the third change from now is cut; nth 0 never
// fires, because changes_ is already past cutAt_ at the next change.
void FaultFileSystem::CutPowerAt(int64_t nth) { cutAt_ = changes_ + nth; }

bool FaultFileSystem::PowerFails() {
  // While the power is off, nothing is counted, so Changes() stops at the change that was cut.
  if (powerOff_) {
    SetLastErrorCode(kErrorNotReady);
    return true;
  }
  ++changes_;
  if (cutAt_ == 0 || changes_ != cutAt_) return false;
  cutAt_ = 0;
  // The callback runs before powerOff_ is set and before the disk is captured, so a test that ends
  // the process there leaves the wrapper as it was just before the cut.
  if (OnPowerCut) OnPowerCut();
  powerOff_ = true;
  ++generation_;  // every file opened so far is dead
  // Only a MemoryFileSystem can be captured; over any other file system, DiskAtCut keeps its
  // earlier value.
  if (auto* memory = dynamic_cast<MemoryFileSystem*>(&inner_)) diskAtCut_ = memory->CaptureDisk();
  SetLastErrorCode(kErrorNotReady);
  return true;
}

void FaultFileSystem::FailNth(FaultOp op, int64_t nth, bool persistent, uint32_t error) {
  Rule& rule = rules_[Index(op)];
  rule.armed = true;
  // Counting starts at the calls made so far: after 7 writes, nth 2 fails the 9th write.
  rule.start = calls_[Index(op)];
  rule.nth = nth;
  rule.persistent = persistent;
  rule.error = error != 0 ? error : DefaultError(op);
}

void FaultFileSystem::Disarm() {
  for (Rule& rule : rules_) rule.armed = false;
}

void FaultFileSystem::Crash(bool dropUnflushed) {
  // Crash kills the open files but leaves the power on, so new opens work at once.
  ++generation_;
  if (dropUnflushed)
    if (auto* memory = dynamic_cast<MemoryFileSystem*>(&inner_)) memory->DropUnflushed();
}

bool FaultFileSystem::ShouldFail(FaultOp op) {
  // The call is counted even when no rule is armed, so Calls() keeps running through Disarm.
  const int64_t call = ++calls_[Index(op)];
  const Rule& rule = rules_[Index(op)];
  if (!rule.armed) return false;
  const int64_t k = call - rule.start;
  // With start 7 and this call the 9th, k is 2; a one-off rule fails only k == nth, so nth 0 never
  // fires unless the rule is persistent.
  if (k == rule.nth || (rule.persistent && k > rule.nth)) {
    ++injected_;
    SetLastErrorCode(rule.error);
    return true;
  }
  return false;
}

}  // namespace platform
