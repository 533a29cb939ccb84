// Small containers kept in container/tests/golden/ pin the stored format.
// The same steps under a fixed clock, fixed key bytes and a fixed volume
// must build the same bytes, and the kept files must open and read back.
// After an intended change of the format, VV_WRITE_GOLDEN=1 writes the files
// anew (then check the difference by hand before committing them).
//
// Deflate is left out of the byte comparison: its output may differ between
// zlib versions. Raw, PPMd and bzip2 blocks are stable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

namespace fs = std::filesystem;
using container_test::Bytes;

const char* const kWords[] = {"north ", "south ", "east\r\n", "west ", "river ", "hill\r\n", "stone "};

struct StoredFile {
  std::string name;
  std::string password;  // its own, on top of the container's
  uint8_t method;
  Bytes content;
};

struct Golden {
  std::string file;
  std::string password;
  std::vector<StoredFile> files;
  // Made and then deleted, so the image holds a deleted item and freed pages.
  std::vector<StoredFile> deleted;
};

std::vector<Golden> Goldens() {
  return {
      {"plain.sfs",
       "",
       {{"notes.txt", "", 0, container_test::WordText(5000, 1, kWords)},
        {"ppmd.txt", "", 3, container_test::WordText(20000, 2, kWords)},
        {"bzip2.txt", "", 8, container_test::WordText(12000, 3, kWords)},
        {"sub\\inner.bin", "", 0, container_test::Random(100, 4)}},
       {{"gone.bin", "", 0, container_test::Random(9000, 5)}}},
      {"protected.sfs",
       "golden",
       {{"secret.txt", "", 0, container_test::WordText(9000, 6, kWords)},
        {"ppmd.txt", "", 4, container_test::WordText(3000, 7, kWords)},
        {"own.txt", "mine", 0, container_test::WordText(100, 8, kWords)}},
       {}},
  };
}

class GoldenContainer : public ::testing::Test {
 protected:
  static fs::path GoldenDir() { return fs::path(VV_TEST_SOURCE_DIR) / "golden"; }
  static std::string MemoryPath(const Golden& g) { return "/golden/" + g.file; }

  // Builds `g` in the memory file system and returns its bytes.
  Bytes Build(const Golden& g) {
    const std::string path = MemoryPath(g);
    {
      TSingleFileSystem c(path, kModeCreate, g.password, "", "", 0);
      const int32_t folder = c.Directory().CreateItem("sub", "", "", "");
      TDIRItem item = c.Directory().ReadItem(folder);
      item.Attributes = 0x10;
      c.Directory().WriteItem(folder, item);
      for (const auto* list : {&g.deleted, &g.files}) {
        for (const StoredFile& f : *list) {
          TSFSFileStream s(&c, f.name, kModeCreate, f.password, "", "", f.method);
          s.WriteBuffer(f.content.data(), static_cast<int32_t>(f.content.size()));
        }
      }
      for (const StoredFile& f : g.deleted) EXPECT_TRUE(c.DeleteFile(f.name));
    }
    const std::string bytes = memory_.Contents(path).value_or("");
    return Bytes(bytes.begin(), bytes.end());
  }

  platform::MemoryPlatform<platform::FixedClock> platform_;
  platform::MemoryFileSystem& memory_ = platform_.Memory;
  platform::CountingRandom random_;
  platform::ScopedService<platform::IRandom> useRandom_{platform::SetRandom, random_};
};

TEST_F(GoldenContainer, TheSameStepsBuildTheKeptBytes) {
  const bool write = std::getenv("VV_WRITE_GOLDEN") != nullptr;
  for (const Golden& g : Goldens()) {
    SCOPED_TRACE(g.file);
    const Bytes built = Build(g);
    const fs::path kept = GoldenDir() / g.file;
    if (write) {
      fs::create_directories(GoldenDir());
      std::ofstream(kept, std::ios::binary)
          .write(reinterpret_cast<const char*>(built.data()), static_cast<std::streamsize>(built.size()));
      continue;
    }
    std::ifstream in(kept, std::ios::binary);
    ASSERT_TRUE(in) << "missing " << kept;
    const Bytes expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(built.size(), expected.size());
    size_t first = 0;
    while (first < built.size() && built[first] == expected[first]) ++first;
    EXPECT_EQ(first, built.size()) << "first differing byte at offset " << first;
  }
}

TEST_F(GoldenContainer, TheKeptFilesOpenAndReadBack) {
  for (const Golden& g : Goldens()) {
    SCOPED_TRACE(g.file);
    std::ifstream in(GoldenDir() / g.file, std::ios::binary);
    ASSERT_TRUE(in);
    memory_.SetContents(MemoryPath(g), std::string((std::istreambuf_iterator<char>(in)), {}));
    TSingleFileSystem c(MemoryPath(g), 0, g.password, "", "", 0);
    EXPECT_EQ(c.IsEncrypted(), !g.password.empty());
    for (const StoredFile& f : g.files) {
      SCOPED_TRACE(f.name);
      c.OnPassword = [&](TSingleFileSystem&, const std::string&, std::string& password, bool& cancel) {
        password = f.password;
        cancel = false;
      };
      TSFSFileStream s(&c, f.name, 0, "", "", "", 0);
      Bytes back(static_cast<size_t>(s.GetSize()));
      if (!back.empty()) s.ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
      EXPECT_TRUE(back == f.content);
      EXPECT_EQ(s.Stream().Method(), f.method);
    }
    for (const StoredFile& f : g.deleted) EXPECT_FALSE(c.FileExists(f.name));

    // The kept files check clean, the stored files with their own password
    // down to their blocks when it is given.
    TFilePasswords own;
    for (const StoredFile& f : g.files) {
      if (!f.password.empty()) own[f.name] = f.password;
    }
    const TIntegrityReport report = TSingleFileSystem::CheckIntegrity(MemoryPath(g), g.password, own);
    EXPECT_TRUE(report.Clean()) << report.Text();
    EXPECT_TRUE(report.Notes.empty()) << report.Text();
  }
}

}  // namespace
