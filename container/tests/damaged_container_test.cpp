// Containers damaged on disk, in memory: single bytes flipped anywhere, and
// crafted damage that keeps every checksum valid (page, header) so that it
// reaches the parsers behind them. A damaged container may refuse to open or
// fail on the damaged file, but it must never hand back wrong bytes without
// an error, crash, or read out of bounds (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "crypto/ZUZPassword.h"
#include "engine/Directory.h"
#include "files/ZUZFileCtrl.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

using container_test::Bytes;
using container_test::Random;

constexpr int64_t kPage = 4096;
constexpr int64_t kVolumeHeader = kVolumeHeaderSize;
constexpr int32_t kDirectoryPageData = 3584;
constexpr int32_t kPageData = 4064;
// Reading a damaged file stops after this many bytes: a forged size may claim
// far more than the container holds.
constexpr int64_t kReadLimit = 4 << 20;

// Rounds of the damage tests and the seed of their choices; the environment
// variables VV_DAMAGE_ROUNDS and VV_DAMAGE_SEED set others for a longer
// search by hand.
int EnvOr(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}
const int kRounds = EnvOr("VV_DAMAGE_ROUNDS", 250);
const uint32_t kSeed = static_cast<uint32_t>(EnvOr("VV_DAMAGE_SEED", 0));

const char* const kWords[] = {"alpha ", "beta ", "gamma\r\n", "delta ", "epsilon ", "zeta\r\n"};

// What a damaged container gave back.
struct Outcome {
  bool opened = false;
  // Per stored file: its content, or nothing when reading it raised.
  std::map<std::string, std::optional<Bytes>> files;
  std::vector<std::string> listed;
};

class DamagedContainer : public ::testing::Test {
 protected:
  // The container path in the memory file system.
  const std::string path_ = "/damaged/store.sfs";

  // Builds the image of a container holding stored files of every kind of
  // method (raw, deflate, PPMd, bzip2), one folder and a file in it.
  Bytes BuildImage(const std::string& password) {
    {
      TSingleFileSystem c(path_, kModeCreate, password, "", "", 0);
      const struct {
        const char* name;
        uint8_t method;
        Bytes content;
      } files[] = {
          {"raw.bin", 0, Random(9000, 1)},
          {"deflate.txt", 2, container_test::WordText(70000, 2, kWords)},
          {"ppmd.txt", 3, container_test::WordText(20000, 3, kWords)},
          {"bzip2.bin", 7, container_test::WordText(30000, 4, kWords)},
          {"empty.txt", 0, {}},
      };
      for (const auto& f : files) {
        TSFSFileStream s(&c, f.name, kModeCreate, "", "", "", f.method);
        if (!f.content.empty()) s.WriteBuffer(f.content.data(), static_cast<int32_t>(f.content.size()));
        expected_[f.name] = f.content;
      }
      const int32_t folder = c.Directory().CreateItem("sub", "", "", "");
      TDIRItem item = c.Directory().ReadItem(folder);
      item.Attributes = 0x10;
      c.Directory().WriteItem(folder, item);
      TSFSFileStream inner(&c, "sub\\inner.txt", kModeCreate, "", "", "", 0);
      const Bytes text = container_test::WordText(5000, 5, kWords);
      inner.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
      expected_["sub\\inner.txt"] = text;
    }
    const std::string all = memory_.Contents(path_).value();
    return Bytes(all.begin(), all.end());
  }

  // Opens the image read-only, lists the root and the folder, and reads
  // every stored file; nothing it raises escapes.
  Outcome Explore(const Bytes& image, const std::string& password) {
    memory_.SetContents(path_, std::string(image.begin(), image.end()));
    Outcome out;
    std::unique_ptr<TSingleFileSystem> c;
    try {
      c = std::make_unique<TSingleFileSystem>(path_, 0, password, "", "", 0);
    } catch (const std::exception&) {
      return out;
    }
    out.opened = true;
    for (const char* mask : {"*.*", "sub\\*.*"}) {
      try {
        TSFSSearchRec rec;
        if (c->FindFirst(mask, 63, rec) == 0) {
          do {
            out.listed.push_back(rec.Name);
          } while (c->FindNext(rec) == 0 && out.listed.size() < 1000);
          c->FindClose(rec);
        }
      } catch (const std::exception&) {
      }
    }
    for (const auto& [name, content] : expected_) {
      try {
        // A short read means a page failed: ReadBuffer raises for it.
        TSFSFileStream s(c.get(), name, 0, "", "", "", 0);
        Bytes got(static_cast<size_t>(std::clamp<int64_t>(s.GetSize(), 0, kReadLimit)));
        if (!got.empty()) s.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
        out.files[name] = std::move(got);
      } catch (const std::exception&) {
        out.files[name] = std::nullopt;
      }
    }
    return out;
  }

  // Opens the image for writing and changes it: a new file, a grown and a
  // cut file, a deletion. Only checks that nothing escapes or breaks.
  void Change(const Bytes& image, const std::string& password) {
    memory_.SetContents(path_, std::string(image.begin(), image.end()));
    try {
      TSingleFileSystem c(path_, 2, password, "", "", 0);
      const Bytes more = Random(5000, 6);
      for (const char* name : {"new.bin", "raw.bin", "deflate.txt"}) {
        try {
          TSFSFileStream s(&c, name, std::string(name) == "new.bin" ? kModeCreate : 2, "", "", "", 0);
          s.Seek(static_cast<int64_t>(0), 2);
          s.WriteBuffer(more.data(), static_cast<int32_t>(more.size()));
          s.SetSize(static_cast<int64_t>(100));
        } catch (const std::exception&) {
        }
      }
      c.DeleteFile("bzip2.bin");
    } catch (const std::exception&) {
    }
  }

  // A stored file read back must be its content or an error, never other
  // bytes; files that were read without error are counted.
  int CheckNeverWrong(const Outcome& out) {
    int whole = 0;
    for (const auto& [name, got] : out.files) {
      if (!got) continue;
      EXPECT_TRUE(*got == expected_.at(name)) << name << " read back other bytes without an error";
      ++whole;
    }
    return whole;
  }

  // The data size of the page stored at `page`, by its type.
  static int32_t PageDataSize(const Bytes& image, int64_t page) {
    const size_t at = static_cast<size_t>(kVolumeHeader + page * kPage);
    return image[at + 8] == 1 ? kDirectoryPageData : kPageData;
  }
  // Recomputes the checksum of page `page` (or of the container header for
  // page 0) after its bytes were changed.
  static void FixChecksum(Bytes& image, int64_t page) {
    const size_t at = static_cast<size_t>(kVolumeHeader + page * kPage);
    if (page == 0) {
      const uint32_t sum = CalcChecksum(image.data() + at + 12, 244, 0);
      std::memcpy(image.data() + at + 8, &sum, 4);
      return;
    }
    const uint32_t sum = CalcChecksum(image.data() + at + 32, PageDataSize(image, page), image[at + 10]);
    std::memcpy(image.data() + at + 4, &sum, 4);
  }

  platform::MemoryPlatform<platform::FastTickClock> platform_;
  platform::MemoryFileSystem& memory_ = platform_.Memory;
  std::map<std::string, Bytes> expected_;
};

TEST_F(DamagedContainer, TheUndamagedImageReadsBackWhole) {
  for (const std::string password : {"", "pw"}) {
    const Bytes image = BuildImage(password);
    const Outcome out = Explore(image, password);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(CheckNeverWrong(out), static_cast<int>(expected_.size()));
    EXPECT_EQ(out.listed.size(), 7u);  // six at the root with the folder, one inside
  }
}

// Any one byte flipped, anywhere in the image: checksums catch it, so each
// file reads whole or fails.
TEST_F(DamagedContainer, AFlippedByteIsNeverReadBackAsData) {
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    const Bytes image = BuildImage(password);
    std::mt19937 rng(kSeed + 11);
    int refused = 0, partly = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
      const size_t at = rng() % image.size();
      SCOPED_TRACE(at);
      Bytes damaged = image;
      damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      const Outcome out = Explore(damaged, password);
      if (!out.opened) {
        ++refused;
        continue;
      }
      if (CheckNeverWrong(out) < static_cast<int>(expected_.size())) ++partly;
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(partly, 0);
  }
}

// Damage with valid checksums: 32-bit fields of the headers, page headers
// and page data set to edge values, runs of bytes replaced, the image cut
// short or extended. Whatever opens is read and changed.
TEST_F(DamagedContainer, CraftedDamageBehindValidChecksumsIsHandled) {
  const int32_t edges[] = {0, 1, -1, 2, 7, 127, 128, 4064, 4096, 0x7FFFFFFF, INT32_MIN, 0x10000, 1536 * 1024};
  for (const std::string password : {"", "pw"}) {
    SCOPED_TRACE("password '" + password + "'");
    const Bytes image = BuildImage(password);
    const int64_t pages = (static_cast<int64_t>(image.size()) - kVolumeHeader) / kPage;
    std::mt19937 rng(kSeed + (password.empty() ? 21 : 22));
    int opened = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      Bytes damaged = image;
      const int64_t page = static_cast<int64_t>(rng() % static_cast<uint32_t>(pages));
      const size_t base = static_cast<size_t>(kVolumeHeader + page * kPage);
      switch (rng() % 5) {
        case 0:    // a 32-bit field of the page header or, for page 0, the container header
        case 1: {  // one in the page's data: directory items, maps, block headers
          const bool header = rng() % 5 == 0 || page == 0;
          const size_t span =
              header ? (page == 0 ? 256 : 32) : static_cast<size_t>(PageDataSize(image, page));
          const size_t at = base + (header ? 0 : 32) + 4 * (rng() % (span / 4));
          const int32_t value =
              rng() % 4 == 0 ? static_cast<int32_t>(rng()) : edges[rng() % std::size(edges)];
          std::memcpy(damaged.data() + at, &value, 4);
          break;
        }
        case 2: {  // a run of random bytes in the page's data
          const size_t length = 1 + rng() % 64;
          const size_t at = base + 32 + rng() % (kPageData - length);
          for (size_t i = 0; i < length; ++i) damaged[at + i] = static_cast<uint8_t>(rng());
          break;
        }
        case 3:  // one byte of the page header: type, encryption, checksum kind
          damaged[base + 8 + rng() % 3] = static_cast<uint8_t>(rng() % 8);
          break;
        case 4:  // cut short or extended
          damaged.resize(static_cast<size_t>(kVolumeHeader) + rng() % (image.size() + kPage));
          break;
      }
      if (damaged.size() >= base + kPage) FixChecksum(damaged, page);
      const Outcome out = Explore(damaged, password);
      (out.opened ? opened : refused) += 1;
      Change(damaged, password);
    }
    EXPECT_GT(opened, 25);
    EXPECT_GT(refused, 0);
  }
}

}  // namespace
