// Writes and reads a fixed set of storages, so that the Linux and the
// Windows build can be checked against each other:
//
//   storage_set write FOLDER   makes the storages in FOLDER (it must exist)
//   storage_set check FOLDER   opens every storage there, reads every stored
//                              file and compares it with what was written;
//                              prints one line per stored file
//
// The storages are built under a fixed clock, fixed key bytes and a fixed
// volume, so the same program built for another system must write the very
// same bytes: raw, deflate, PPMd and bzip2 stored files, with and without a
// container password and a file's own password, a chain of several volume
// parts, and a storage behind leading bytes (a prefix). Exit status 0 when
// everything matched, 1 otherwise, 2 for a usage error.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "crypto/ZUZPassword.h"
#include "platform/Clock.h"
#include "platform/Random.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"
#include "platform/Volumes.h"

namespace {

constexpr uint16_t kCreate = 0xFFFF;
constexpr uint16_t kReadWrite = 2;

using Bytes = std::string;

// Text-like bytes: words and line ends, the same on every system.
Bytes Text(size_t size, uint32_t seed) {
  static const char* const kWords[] = {"storage ", "part ", "volume\r\n", "header ", "page ", "block\n"};
  Bytes out;
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x = x * 1103515245u + 12345u;
    out += kWords[(x >> 16) % 6];
  }
  out.resize(size);
  return out;
}

// Bytes of no pattern (a fixed linear congruential sequence).
Bytes Noise(size_t size, uint32_t seed) {
  Bytes out(size, '\0');
  uint32_t x = seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

struct StoredFile {
  std::string name;
  std::string password;  // the file's own, on top of the storage's
  uint8_t method;        // 0: the storage's default method
  Bytes content;
};

struct Storage {
  std::string file;
  std::string password;
  uint8_t defaultMethod;
  int64_t partSize;  // 0: one unlimited part
  size_t prefix;     // bytes in front of the storage
  std::vector<StoredFile> files;
};

std::vector<Storage> Storages() {
  const Bytes big = Text(1600 * 1024, 1);  // more than one 1.5 MiB block
  std::vector<Storage> set;
  const struct {
    const char* name;
    uint8_t method;
  } methods[] = {{"raw", 0}, {"deflate", 2}, {"ppmd", 4}, {"bzip2", 8}};
  uint32_t seed = 10;
  for (const auto& m : methods) {
    for (const char* password : {"", "pass word"}) {
      Storage s{std::string(m.name) + (*password ? "-protected" : "") + ".vv", password, m.method, 0, 0, {}};
      s.files = {{"empty.txt", "", m.method, ""},
                 {"one.bin", "", m.method, Noise(1, seed++)},
                 {"page.txt", "", m.method, Text(4096, seed++)},
                 {"noise.bin", "", m.method, Noise(70000, seed++)},
                 {"big.txt", "", m.method, big},
                 {"own.txt", "own secret", m.method, Text(5000, seed++)}};
      set.push_back(s);
    }
  }
  Storage parts{"parts.vv", "", 2, 20000, 0, {}};
  parts.files = {{"a.bin", "", 0, Noise(50000, 77)},
                 {"b.txt", "", 2, Text(90000, 78)},
                 {"c.bin", "", 8, Noise(30000, 79)}};
  set.push_back(parts);
  Storage partsProtected{"parts-protected.vv", "chain", 4, 15000, 0, parts.files};
  set.push_back(partsProtected);
  Storage prefixed{"prefixed.vv", "", 2, 0, 3000, {}};
  prefixed.files = {{"inside.txt", "", 2, Text(20000, 90)}, {"more.bin", "", 8, Noise(9000, 91)}};
  set.push_back(prefixed);
  return set;
}

// A volume that allows parts of a given size (a UDF volume with that much
// free space), or one unlimited part.
class FixedVolumes : public platform::UnlimitedVolumes {
 public:
  int64_t PartSize = 0;
  bool FileSystemName(const std::string& root, const std::string& file, std::string& name) override {
    if (PartSize == 0) return UnlimitedVolumes::FileSystemName(root, file, name);
    name = "FS_UDF";
    return true;
  }
  bool FreeBytesAvailable(const std::string& root, const std::string& file, int64_t& bytes) override {
    if (PartSize == 0) return UnlimitedVolumes::FreeBytesAvailable(root, file, bytes);
    bytes = PartSize;
    return true;
  }
};

// The storage password is passed to each stored file with one of its own
// through the password event.
void UseOwnPassword(TSingleFileSystem& c, const StoredFile& f) {
  c.OnPassword = [&f](TSingleFileSystem&, const std::string&, std::string& password, bool& cancel) {
    password = f.password;
    cancel = false;
  };
}

void WriteFiles(TSingleFileSystem& c, const std::vector<StoredFile>& files) {
  for (const StoredFile& f : files) {
    UseOwnPassword(c, f);
    TSFSFileStream s(&c, f.name, kCreate, f.password, "", "", f.method);
    if (!f.content.empty()) s.WriteBuffer(f.content.data(), static_cast<int32_t>(f.content.size()));
  }
}

Bytes ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& folder) {
  platform::FixedClock clock;
  platform::CountingRandom random;
  FixedVolumes volumes;
  platform::ScopedService<platform::IClock> useClock(platform::SetClock, clock);
  platform::ScopedService<platform::IRandom> useRandom(platform::SetRandom, random);
  platform::ScopedService<platform::IVolumes> useVolumes(platform::SetVolumes, volumes);
  for (const Storage& s : Storages()) {
    volumes.PartSize = s.partSize;
    const std::string path = folder + "/" + s.file;
    if (s.prefix == 0) {
      TSingleFileSystem c(path, kCreate, s.password, "", "", s.defaultMethod);
      WriteFiles(c, s.files);
      continue;
    }
    // Behind a prefix: the first file is stored before the prefix is put in
    // front, the others through the storage found behind it.
    {
      TSingleFileSystem c(path, kCreate, s.password, "", "", s.defaultMethod);
      WriteFiles(c, {s.files.front()});
    }
    const Bytes image = ReadWhole(path);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << Noise(s.prefix, 5) << image;
    TSingleFileSystem c(path, kReadWrite, s.password, "", "", 0);
    WriteFiles(c, std::vector<StoredFile>(s.files.begin() + 1, s.files.end()));
  }
}

int Check(const std::string& folder) {
  platform::FastTickClock clock;
  platform::ScopedService<platform::IClock> useClock(platform::SetClock, clock);
  int bad = 0;
  for (const Storage& s : Storages()) {
    const std::string path = folder + "/" + s.file;
    try {
      TSingleFileSystem c(path, 0, s.password, "", "", 0);
      for (const StoredFile& f : s.files) {
        UseOwnPassword(c, f);
        TSFSFileStream stream(&c, f.name, 0, "", "", "", 0);
        Bytes back(static_cast<size_t>(stream.GetSize()), '\0');
        if (!back.empty()) stream.ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
        const bool same = back == f.content;
        const unsigned crc = CalcChecksum(back.data(), static_cast<int32_t>(back.size()), 1);
        std::printf("%s %s method=%u size=%zu crc16=%04X %s\n", s.file.c_str(), f.name.c_str(),
                    static_cast<unsigned>(stream.Stream().Method()), back.size(), crc,
                    same ? "same" : "DIFFERENT");
        // Method 0 at creation stands for the storage's default method.
        const uint8_t method = f.method != 0 ? f.method : s.defaultMethod;
        if (!same || stream.Stream().Method() != method) ++bad;
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", s.file.c_str(), e.what());
      ++bad;
    }
  }
  return bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: storage_set write|check FOLDER\n");
    return 2;
  }
  const std::string mode = argv[1];
  try {
    if (mode == "write") {
      Write(argv[2]);
      return 0;
    }
    if (mode == "check") return Check(argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "storage_set: %s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: storage_set write|check FOLDER\n");
  return 2;
}
