// Power loss under every storage action. For N = 1, 2, ... the power is cut
// at the Nth change the action makes on disk (a write, a flush, a size
// change, a file created, removed or renamed); the disk is then rebuilt the
// way a real one can be found afterwards: what was flushed, plus any subset
// of the changes issued since, in any order, the last one possibly torn at
// a sector boundary. Each such disk is opened again and must hold a sound
// storage (every page in use owned once, nothing leaked, every file
// readable), every other stored file byte for byte, and the file under
// change either as it was or as the action left it. The loop ends at the
// first N the action no longer reaches: it then ran to its end, and its
// result is checked too.
//
// CI runs a sample of the subsets for every N; VV_POWER_LOSS_FULL=1 tries
// every single surviving change alone as well, and VV_POWER_LOSS_SEED picks
// other random subsets.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "StorageCheck.h"
#include "TestSupport.h"
#include "container/SingleFileSystem.h"
#include "engine/FreeSpace.h"
#include "engine/testing/FreeSpaceTestSupport.h"
#include "platform/FaultFileSystem.h"
#include "platform/HostMemory.h"
#include "platform/MemoryFileSystem.h"
#include "platform/TestDoubles.h"
#include "plugin/Dispatch.h"
#include "plugin/TextLines.h"

namespace {

using platform::MemoryFileSystem;
using Survivors = std::vector<MemoryFileSystem::Survivor>;

std::map<std::string, std::string> vars;

void VV_CALL SetVar(const char* name, const char* value) { vars[name] = value != nullptr ? value : ""; }

void VV_CALL GetVar(const char* name, char** slot) {
  const auto it = vars.find(name);
  if (it == vars.end()) return;
  char* block = static_cast<char*>(platform::HostMemory().Alloc(it->second.size() + 1));
  std::memcpy(block, it->second.c_str(), it->second.size() + 1);
  *slot = block;
}

std::string Pattern(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  std::mt19937 rng(seed);
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Prose(size_t n, int from) {
  std::string s;
  for (int i = from; s.size() < n; ++i) s += "entry " + std::to_string(i) + " of a text that compresses\r\n";
  s.resize(n);
  return s;
}

bool EnvSet(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

const std::string kStore = "/pl/store.vvs";

class PowerLoss : public vvtest::PlugInFixture {
 protected:
  void SetUp() override {
    PlugInFixture::SetUp();
    vars.clear();
    nbRegisterPlugIn(nullptr, nullptr, GetVar, SetVar);
    const char* seed = std::getenv("VV_POWER_LOSS_SEED");
    rng_.seed(seed != nullptr ? static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)) : 20240302u);
    full_ = EnvSet("VV_POWER_LOSS_FULL");
  }

  bool Exec(int id, const std::vector<std::string>& params) {
    std::vector<const char*> ptrs;
    for (const std::string& p : params) ptrs.push_back(p.c_str());
    return nbExecAction(id, ptrs.data()) != 0;
  }
  std::string Code() const {
    const auto it = vars.find("[veVazevidError]");
    return it == vars.end() ? "" : it->second;
  }
  // Puts `content` as stored file `name` (from a disk file of that name).
  bool Put(const std::string& name, const std::string& content, const std::string& pw,
           const std::string& flag) {
    const std::string disk = "/pl/src" + std::to_string(sources_++) + "/" + name;
    memory_.SetContents(disk, content);
    return Exec(1, {kStore, disk, pw, flag});
  }
  bool Save(const std::string& name, const std::string& text, const std::string& pw) {
    vars["[veVazevidVar]"] = text;
    return Exec(7, {kStore, name, pw, "0"});
  }

  // The disk rebuilt for each subset of the changes that were pending when
  // the power went.
  std::vector<Survivors> Subsets(const MemoryFileSystem::DiskImage& cut) {
    const size_t n = cut.Pending.size();
    std::vector<Survivors> out;
    auto whole = [](size_t i) { return MemoryFileSystem::Survivor{i, -1}; };
    out.push_back({});  // nothing reached the disk
    if (n == 0) return out;
    Survivors all;
    for (size_t i = 0; i < n; ++i) all.push_back(whole(i));
    out.push_back(all);  // everything did, in order
    Survivors reversed(all.rbegin(), all.rend());
    out.push_back(reversed);  // everything, the last first
    // Each change alone: all of them by hand or when few, else a sample.
    std::vector<size_t> alone;
    for (size_t i = 0; i < n; ++i) alone.push_back(i);
    if (!full_ && n > 6) {
      std::shuffle(alone.begin(), alone.end(), rng_);
      alone.resize(6);
    }
    for (size_t i : alone) out.push_back({whole(i)});
    // Random halves in random order.
    for (int k = 0; k < 2; ++k) {
      Survivors half;
      for (size_t i = 0; i < n; ++i)
        if (rng_() % 2 == 0) half.push_back(whole(i));
      std::shuffle(half.begin(), half.end(), rng_);
      out.push_back(half);
    }
    // Everything, the last write torn at a sector boundary.
    for (size_t i = n; i-- > 0;) {
      const MemoryFileSystem::PendingChange& c = cut.Pending[i];
      if (!c.IsWrite()) continue;
      const int64_t firstBoundary = (c.Offset / 512 + 1) * 512 - c.Offset;
      const auto length = static_cast<int64_t>(c.Bytes.size());
      if (firstBoundary >= length) break;
      const int64_t sectors = (length - firstBoundary - 1) / 512;
      Survivors torn(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(i));
      torn.push_back({i, firstBoundary + 512 * static_cast<int64_t>(rng_() % (sectors + 1))});
      out.push_back(torn);
      break;
    }
    return out;
  }

  struct Expect {
    std::string password;
    // Stored files the action must leave byte for byte.
    std::map<std::string, std::string> kept;
    // The file under change, as it was and as the action leaves it
    // (nullopt: absent).
    std::string name;
    std::optional<std::string> before;
    std::optional<std::string> after;
    // Checked for pages only (too big to read at every cut).
    std::set<std::string> unread;
    // The action creates the storage; it must be there (a reported success).
    bool creates = false;
    bool mustExist = false;
    // An action that changes the storage's password: the storage opens with
    // the old one (the state before) or with this one (after).
    std::optional<std::string> passwordAfter;
    // Pages leaked before the action (one that frees them): the state before
    // still has exactly these.
    std::vector<int32_t> leakedBefore;
  };

  // A storage state checked with the password it takes now.
  vvtest::StorageState CheckWithEitherPassword(const Expect& e) {
    vvtest::StorageState state = vvtest::CheckStorage(kStore, e.password, true, e.unread);
    if (!state.Opened && e.passwordAfter)
      state = vvtest::CheckStorage(kStore, *e.passwordAfter, true, e.unread);
    return state;
  }

  // What a disk found after a cut must hold.
  void ExpectSound(const Expect& e, const std::string& when) {
    if (e.creates && !memory_.Exists(kStore)) {
      EXPECT_FALSE(e.mustExist) << when << ": the storage is gone";
      // Not there at all is the state before; creating it again works.
      EXPECT_TRUE(Exec(4, {kStore, e.password, "1"})) << when << " " << Code();
      memory_.Remove(kStore);
      return;
    }
    const vvtest::StorageState state = CheckWithEitherPassword(e);
    std::string problems;
    for (const std::string& p : state.Problems) problems += "\n  " + p;
    EXPECT_TRUE(state.Problems.empty()) << when << problems;
    EXPECT_TRUE(state.Leaked.empty() || state.Leaked == e.leakedBefore)
        << when << ": " << state.Leaked.size() << " pages leaked, the first "
        << (state.Leaked.empty() ? 0 : state.Leaked[0]);
    EXPECT_FALSE(memory_.Exists(kStore + "-journal")) << when;
    for (const auto& [name, content] : e.kept) {
      const auto it = state.Files.find(name);
      EXPECT_TRUE(it != state.Files.end() && it->second == content) << when << ": " << name << " changed";
    }
    if (e.name.empty()) return;
    const auto it = state.Files.find(e.name);
    if (it == state.Files.end()) {
      EXPECT_TRUE(!e.before || !e.after) << when << ": " << e.name << " is gone";
    } else {
      EXPECT_TRUE(it->second == e.before || it->second == e.after)
          << when << ": " << e.name << " is neither old nor new (" << it->second.size() << " bytes)";
    }
  }

  // Runs `action` from the disk `start` once per cut, checks every disk a
  // cut can leave, and finally the action's own result.
  void CutEverywhere(const Expect& e, const std::function<bool()>& action) {
    const MemoryFileSystem::DiskImage start = memory_.CaptureDisk();
    int64_t cuts = 0;
    int64_t disks = 0;
    for (int64_t n = 1;; ++n) {
      memory_.RestoreDisk(start, {});
      faults_.CutPowerAt(n);
      const bool ok = action();
      if (!faults_.PowerIsOff()) {
        faults_.CancelPowerCut();
        EXPECT_TRUE(ok) << "the action on its own: " << Code();
        Expect done = e;
        done.leakedBefore.clear();
        if (e.passwordAfter) {
          done.password = *e.passwordAfter;
          done.passwordAfter.reset();
        }
        ExpectSound(done, "after the action");
        break;
      }
      ++cuts;
      // A cut after the action committed (while it closes the files) must
      // find the new state only: its success was reported.
      Expect expect = e;
      if (ok) {
        expect.before = e.after;
        expect.mustExist = e.creates;
        expect.leakedBefore.clear();
        if (e.passwordAfter) {
          expect.password = *e.passwordAfter;
          expect.passwordAfter.reset();
        }
      }
      const MemoryFileSystem::DiskImage cut = faults_.DiskAtCut();
      faults_.Restart();
      const std::vector<Survivors> subsets = Subsets(cut);
      disks += static_cast<int64_t>(subsets.size());
      for (size_t k = 0; k < subsets.size(); ++k) {
        memory_.RestoreDisk(cut, subsets[k]);
        const std::string when = "cut " + std::to_string(n) + (ok ? " (after success)" : "") + " of " +
                                 std::to_string(cut.Pending.size()) + " pending, subset " + std::to_string(k);
        // Every other disk is first opened by a writer (an action that
        // changes nothing), the rest by a reader only.
        if (k % 2 == 1 && memory_.Exists(kStore)) {
          const bool opened =
              Exec(8, {kStore, "no such file", expect.password, "0"}) ||
              (expect.passwordAfter && Exec(8, {kStore, "no such file", *expect.passwordAfter, "0"}));
          EXPECT_TRUE(opened) << when << " " << Code();
        }
        ExpectSound(expect, when);
      }
    }
    EXPECT_GT(cuts, 5);
    // How much was tried, for the record.
    std::printf("[ power loss ] %lld cuts, %lld disks checked\n", static_cast<long long>(cuts),
                static_cast<long long>(disks));
  }

  // A storage with three stored files besides the one the action changes.
  Expect Base(const std::string& flag, const std::string& pw) {
    Expect e;
    e.password = pw;
    EXPECT_TRUE(Exec(4, {kStore, pw, flag}));
    e.kept["keep.txt"] = Prose(3000, 0);
    EXPECT_TRUE(Put("keep.txt", e.kept["keep.txt"], pw, flag));
    e.kept["other.bin"] = Pattern(9000, 1);
    EXPECT_TRUE(Put("other.bin", e.kept["other.bin"], pw, flag));
    EXPECT_TRUE(Save("notes.txt", "first\nsecond", pw));
    e.kept["notes.txt"] = "first\r\nsecond\r\n";
    return e;
  }

  MemoryFileSystem memory_;
  platform::FaultFileSystem faults_{memory_};
  platform::ScopedService<platform::IFileSystem> useFaults_{platform::SetFiles, faults_};
  platform::FastTickClock clock_;
  platform::ScopedService<platform::IClock> useClock_{platform::SetClock, clock_};
  platform::UnlimitedVolumes volumes_;
  platform::ScopedService<platform::IVolumes> useVolumes_{platform::SetVolumes, volumes_};
  std::mt19937 rng_;
  bool full_ = false;
  int sources_ = 0;
};

struct Kind {
  const char* flag;
  const char* password;
};
const Kind kKinds[] = {{"0", ""}, {"1", ""}, {"0", "pw"}, {"1", "pw"}};

std::string Trace(const Kind& k) {
  return std::string(k.flag[0] == '1' ? "compressed" : "raw") +
         (k.password[0] != 0 ? ", protected" : ", plain");
}

TEST_F(PowerLoss, PutOfANewFile) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(Trace(k));
    memory_.RestoreDisk({}, {});
    Expect e = Base(k.flag, k.password);
    e.name = "doc.bin";
    e.after = Prose(12000, 100) + Pattern(9000, 2);
    memory_.SetContents("/pl/new/doc.bin", *e.after);
    CutEverywhere(e, [&] { return Exec(1, {kStore, "/pl/new/doc.bin", k.password, k.flag}); });
  }
}

TEST_F(PowerLoss, PutThatReplacesAFile) {
  struct Sizes {
    size_t before;
    size_t after;
  };
  for (const Sizes sizes : {Sizes{6000, 30000}, Sizes{30000, 5000}}) {
    for (const Kind& k : kKinds) {
      SCOPED_TRACE(Trace(k) + ", " + std::to_string(sizes.before) + " -> " + std::to_string(sizes.after));
      memory_.RestoreDisk({}, {});
      Expect e = Base(k.flag, k.password);
      e.name = "doc.bin";
      e.before = Pattern(sizes.before, 3);
      EXPECT_TRUE(Put("doc.bin", *e.before, k.password, k.flag));
      e.after = Prose(sizes.after / 2, 7) + Pattern(sizes.after - sizes.after / 2, 4);
      memory_.SetContents("/pl/new/doc.bin", *e.after);
      CutEverywhere(e, [&] { return Exec(1, {kStore, "/pl/new/doc.bin", k.password, k.flag}); });
    }
  }
}

TEST_F(PowerLoss, DeleteAndSave) {
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(Trace(k) + ", delete");
    memory_.RestoreDisk({}, {});
    Expect e = Base(k.flag, k.password);
    e.name = "doc.bin";
    e.before = Pattern(20000, 5);
    EXPECT_TRUE(Put("doc.bin", *e.before, k.password, k.flag));
    CutEverywhere(e, [&] { return Exec(8, {kStore, "doc.bin", k.password, "0"}); });
  }
  for (const Kind& k : kKinds) {
    SCOPED_TRACE(Trace(k) + ", save");
    memory_.RestoreDisk({}, {});
    Expect e = Base(k.flag, k.password);
    e.kept.erase("notes.txt");
    e.name = "notes.txt";
    e.before = "first\r\nsecond\r\n";
    const std::string text = Prose(9000, 50);
    e.after = JoinTextLines(SplitTextLines(text));
    CutEverywhere(e, [&] {
      vars["[veVazevidVar]"] = text;
      return Exec(7, {kStore, "notes.txt", k.password, "0"});
    });
  }
}

TEST_F(PowerLoss, CreateOfAStorage) {
  for (const Kind& k : {kKinds[1], kKinds[3]}) {
    SCOPED_TRACE(Trace(k));
    memory_.RestoreDisk({}, {});
    Expect e;
    e.password = k.password;
    e.creates = true;
    CutEverywhere(e, [&] { return Exec(4, {kStore, k.password, k.flag}); });
    // Made whole: it remembers to compress.
    TSingleFileSystem c(kStore, 0, k.password, "", "", 0);
    EXPECT_EQ(c.GetDefaultCompression(), 2);
  }
}

// A put that grows the storage past the range of its first free-space page
// (about 127 MiB), where a second PFS page is made.
TEST_F(PowerLoss, PutThatGrowsPastTheFirstFreeSpacePage) {
  for (const Kind& k : {kKinds[0], kKinds[3]}) {
    SCOPED_TRACE(Trace(k));
    memory_.RestoreDisk({}, {});
    Expect e = Base(k.flag, k.password);
    {
      // A large file of zeros fills the storage up to a few extents short of
      // the second range, with no free page left to take.
      TSingleFileSystem c(kStore, 2, k.password, "", "", 0);
      const int32_t h = c.FileOpen("filler.bin", 0xFFFF, "", "", "");
      ASSERT_GE(h, 0);
      ASSERT_EQ(c.FileSetSize(h, int64_t{32430} * 4064), int64_t{32430} * 4064);
      c.FileClose(h);
      // The put below needs more than 10 extents.
      ASSERT_EQ(c.FreeSpace().GetPFSPageMap().ItemCount(), 1);
      ASSERT_GT(c.FreeSpace().FExtentCount, 4064 - 10);
    }
    e.unread.insert("filler.bin");
    e.name = "doc.bin";
    e.after = Pattern(360000, 6);
    memory_.SetContents("/pl/new/doc.bin", *e.after);
    CutEverywhere(e, [&] { return Exec(1, {kStore, "/pl/new/doc.bin", k.password, k.flag}); });
    TSingleFileSystem c(kStore, 0, k.password, "", "", 0);
    EXPECT_EQ(c.FreeSpace().GetPFSPageMap().ItemCount(), 2);
  }
}

// The storage tool's operations on a whole storage, each one action: a cut
// anywhere leaves the storage as before or as after (the same contents;
// before a repair its leaked pages, before a password change the old
// password).
TEST_F(PowerLoss, CompactRepairAndPasswordChanges) {
  // Base storage plus a large file behind two deleted ones, so a compaction
  // moves pages and cuts the file.
  auto prepare = [&](const Kind& k) {
    memory_.RestoreDisk({}, {});
    Expect e = Base(k.flag, k.password);
    EXPECT_TRUE(Put("gone1.bin", Pattern(20000, 8), k.password, k.flag));
    e.kept["tail.bin"] = Prose(15000, 300) + Pattern(20000, 9);
    EXPECT_TRUE(Put("tail.bin", e.kept["tail.bin"], k.password, k.flag));
    EXPECT_TRUE(Exec(8, {kStore, "gone1.bin", k.password, "0"}));
    EXPECT_TRUE(Exec(8, {kStore, "other.bin", k.password, "0"}));
    e.kept.erase("other.bin");
    return e;
  };
  // Runs `op` on the storage opened for writing; false when it raises.
  auto run = [&](const std::string& password, const std::function<void(TSingleFileSystem&)>& op) {
    try {
      TSingleFileSystem c(kStore, 2, password, "", "", 0);
      op(c);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const Kind& k : {kKinds[1], kKinds[2]}) {
    {
      SCOPED_TRACE(Trace(k) + ", compact");
      Expect e = prepare(k);
      const size_t size = memory_.Contents(kStore)->size();
      CutEverywhere(e, [&] { return run(k.password, [](TSingleFileSystem& c) { c.Compact(nullptr); }); });
      EXPECT_LT(memory_.Contents(kStore)->size(), size);
    }
    {
      SCOPED_TRACE(Trace(k) + ", repair of leaked pages and a page in use marked free");
      Expect e = prepare(k);
      {
        TSingleFileSystem c(kStore, 2, k.password, "", "", 0);
        ASSERT_EQ(engine_testing::LeakFreePages(c.FreeSpace(), 3).size(), 3u);
        c.Commit();
      }
      e.leakedBefore = vvtest::CheckStorage(kStore, k.password, false).Leaked;
      ASSERT_EQ(e.leakedBefore.size(), 3u);
      CutEverywhere(e, [&] { return run(k.password, [](TSingleFileSystem& c) { c.RebuildFreeSpace(); }); });
    }
    if (k.password[0] == 0) {
      SCOPED_TRACE(Trace(k) + ", a password set");
      Expect e = prepare(k);
      e.passwordAfter = "new";
      CutEverywhere(
          e, [&] { return run("", [](TSingleFileSystem& c) { c.SetContainerPassword("new", nullptr); }); });
    } else {
      {
        SCOPED_TRACE(Trace(k) + ", the password removed");
        Expect e = prepare(k);
        e.passwordAfter = "";
        CutEverywhere(e, [&] {
          return run(k.password, [](TSingleFileSystem& c) { c.SetContainerPassword("", nullptr); });
        });
      }
      {
        SCOPED_TRACE(Trace(k) + ", the password changed");
        Expect e = prepare(k);
        e.passwordAfter = "changed";
        CutEverywhere(e, [&] {
          try {
            return TSingleFileSystem::ChangePassword(kStore, k.password, "changed");
          } catch (const std::exception&) {
            return false;
          }
        });
      }
    }
  }
}

}  // namespace
