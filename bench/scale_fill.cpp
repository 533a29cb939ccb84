// Fills a new storage with many small stored files, as that many puts would
// (plain program for the scaling benchmark, not a test):
//
//   scale_fill STORAGE COUNT [PASSWORD]
//
// Creates STORAGE with compression (method 2, as the actions' flag "1") and
// stores COUNT files "file00000.txt", "file00001.txt", ... of about 200 bytes
// each through the block stream, one after the other, so the directory and
// the data pages are laid out as the put action lays them out.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "platform/Stream.h"

namespace {

// A short text held in memory.
class TextStream : public TStream {
 public:
  explicit TextStream(std::string text) : text_(std::move(text)) {}
  using TStream::Seek;
  using TStream::SetSize;
  void SetSize(int64_t) override {}
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t n =
        std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(text_.size()) - at_));
    std::copy(text_.data() + at_, text_.data() + at_ + n, static_cast<char*>(buffer));
    at_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    at_ = origin == 0 ? offset : origin == 1 ? at_ + offset : static_cast<int64_t>(text_.size()) + offset;
    return at_;
  }

 private:
  std::string text_;
  int64_t at_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scale_fill STORAGE COUNT [PASSWORD]\n");
    return 2;
  }
  const std::string path = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string password = argc > 3 ? argv[3] : "";
  try {
    { TSingleFileSystem create(path, kModeCreate, password, "", "", 2); }
    TSingleFileSystem storage(path, 2, password, "", "", 0);
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "file%05d.txt", i);
      std::string text;
      for (int line = 0; line < 8; ++line)
        text += "entry " + std::to_string(i) + " line " + std::to_string(line) + " of the stored text\r\n";
      TSFSFileStream stream(&storage, name, kModeCreate, "", "", "", 0);
      TextStream source(text);
      stream.Stream().LoadFromStream(source);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scale_fill: %s\n", e.what());
    return 1;
  }
  return 0;
}
