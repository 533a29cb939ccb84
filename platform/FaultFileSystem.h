// A fault-injecting wrapper around any file system, for tests of every layer.
//
// Counts the calls of each kind made through files it opened and fails the
// Nth one (counted from the moment the rule is armed), once or from then on,
// with a chosen Windows error number. Crash() simulates a power loss: every
// file opened before it fails from then on and, over a MemoryFileSystem, what
// was never flushed is dropped. Fault loops arm N = 1, 2, ... and stop at the
// first N for which Injected() stays 0.
//
// CutPowerAt(N) cuts the power at the Nth change from then on (a write, a
// flush, a size change, an open that creates or empties a file, a remove or
// a rename): that call is not made, the disk of the MemoryFileSystem inside
// is captured as it is at that moment (DiskAtCut), and every later call of
// the dying process fails (kErrorNotReady) until Restart(). A power-loss
// test then builds, from the captured disk, each state a real disk could be
// found in (MemoryFileSystem::RestoreDisk) and reopens it.
//
// The wrapper must outlive the files it opened. Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Files.h"
#include "platform/MemoryFileSystem.h"

namespace platform {

enum class FaultOp { Open, Read, Write, Flush, SetEndOfFile };
constexpr int kFaultOpCount = 5;

class FaultFileSystem : public IFileSystem {
 public:
  explicit FaultFileSystem(IFileSystem& inner) : inner_(inner) {}
  FaultFileSystem(const FaultFileSystem&) = delete;
  FaultFileSystem& operator=(const FaultFileSystem&) = delete;

  std::unique_ptr<IFile> Open(const std::string& path, FileAccess access, FileShare share,
                              FileDisposition disposition) override;
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool Remove(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool RenameNoReplace(const std::string& from, const std::string& to) override;
  bool MakeDirectory(const std::string& path) override { return inner_.MakeDirectory(path); }
  bool IsDirectory(const std::string& path) override { return inner_.IsDirectory(path); }

  // Fails the `nth` (1-based) call of `op` from now on; with `persistent`,
  // that call and every later one. `error` 0 picks a fitting default
  // (kErrorReadFault for reads, kErrorWriteFault for writes, flushes and size
  // changes, kErrorAccessDenied for opens). Replaces an earlier rule for op.
  void FailNth(FaultOp op, int64_t nth, bool persistent = false, uint32_t error = 0);
  // Removes every rule (counters keep running).
  void Disarm();
  // Calls of `op` since construction (failed ones included).
  int64_t Calls(FaultOp op) const { return calls_[Index(op)]; }
  // Failures injected since construction.
  int64_t Injected() const { return injected_; }
  // Power loss: files opened so far fail every call (kErrorNotReady); with
  // `dropUnflushed` and a MemoryFileSystem inside, unflushed data is lost.
  // Files opened afterwards work again (the "restarted" process).
  void Crash(bool dropUnflushed = true);

  // Power loss at the `nth` change counted from now (see above). REQUIRES:
  // the inner file system is a MemoryFileSystem.
  void CutPowerAt(int64_t nth);
  // No cut pending any more.
  void CancelPowerCut() { cutAt_ = 0; }
  bool PowerIsOff() const { return powerOff_; }
  // The disk as the cut found it.
  const MemoryFileSystem::DiskImage& DiskAtCut() const { return diskAtCut_; }
  // The power is back: opens, removes and renames work again; files opened
  // before the cut stay dead.
  void Restart() { powerOff_ = false; }
  // Changes counted since construction (the calls a cut can hit).
  int64_t Changes() const { return changes_; }
  // Called at the moment of a cut, before anything else happens (a test can
  // end the process there: a kill at a chosen point).
  std::function<void()> OnPowerCut;

  // Used by the wrapped files: counts a call of `op` and says whether it
  // must fail (then the error is already recorded).
  bool ShouldFail(FaultOp op);
  // Used by the wrapped files and this object: counts a change and says
  // whether it must not be made because the power is off (or goes off now).
  bool PowerFails();
  uint64_t Generation() const { return generation_; }

 private:
  struct Rule {
    bool armed = false;
    int64_t start = 0;  // Calls() when armed
    int64_t nth = 0;
    bool persistent = false;
    uint32_t error = 0;
  };
  static size_t Index(FaultOp op) { return static_cast<size_t>(op); }

  IFileSystem& inner_;
  std::array<int64_t, kFaultOpCount> calls_{};
  std::array<Rule, kFaultOpCount> rules_{};
  int64_t injected_ = 0;
  uint64_t generation_ = 0;  // bumped by Crash and by a power cut
  int64_t changes_ = 0;
  int64_t cutAt_ = 0;  // changes_ value at which the power fails; 0 none
  bool powerOff_ = false;
  MemoryFileSystem::DiskImage diskAtCut_;
};

// Drives a fault loop over `faults`: pass n fails the nth call of `op` made
// between Arm() and Disarm(), and the loop ends after the first pass in which
// nothing was injected (that pass ran clean):
//
//   FaultLoop loop(faults, FaultOp::Write);
//   while (loop.Next()) {
//     ...set-up that must not fail...
//     loop.Arm();
//     const bool ok = Operation();
//     if (!loop.Disarm()) { ...check the clean run...; continue; }
//     ...check what the failure left...
//   }
class FaultLoop {
 public:
  FaultLoop(FaultFileSystem& faults, FaultOp op) : faults_(faults), op_(op) {}

  // Starts the next pass; false once a pass has run clean.
  bool Next() {
    if (pass_ > 0 && !injected_) return false;
    ++pass_;
    injected_ = false;
    return true;
  }
  void Arm() {
    before_ = faults_.Injected();
    faults_.FailNth(op_, pass_);
  }
  // Ends the armed part of the pass; true when a failure was injected in it.
  bool Disarm() {
    faults_.Disarm();
    injected_ = faults_.Injected() != before_;
    if (injected_) ++failures_;
    return injected_;
  }
  // The pass number n (from 1).
  int64_t Pass() const { return pass_; }
  // Passes in which a failure was injected.
  int64_t Failures() const { return failures_; }

 private:
  FaultFileSystem& faults_;
  FaultOp op_;
  int64_t pass_ = 0;
  int64_t before_ = 0;
  bool injected_ = false;
  int64_t failures_ = 0;
};

}  // namespace platform
