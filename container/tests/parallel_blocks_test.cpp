// Whole-content copies with blocks coded on worker threads: the stored bytes,
// the content read back, the progress events and every failure (a block that
// cannot be coded, a worker out of memory, a damaged block, a source or
// destination that fails part-way) come out exactly as when one thread codes
// the blocks one after the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ContainerTestSupport.h"
#include "compress/ZUZCompress.h"
#include "container/BlockWorkers.h"
#include "container/SingleFileSystem.h"
#include "platform/Exception.h"

namespace {

using container_test::Bytes;
using container_test::Random;

// A byte stream in memory that can fail: a Read or Write that would touch
// byte FailAt or beyond moves only the bytes before it.
class MemoryStream : public TStream {
 public:
  explicit MemoryStream(Bytes data = {}) : Data(std::move(data)) {}
  using TStream::Seek;
  using TStream::SetSize;
  void SetSize(int64_t size) override { Data.resize(static_cast<size_t>(size)); }
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t end = std::min<int64_t>({Position + count, static_cast<int64_t>(Data.size()), FailAt});
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(end - Position, 0));
    if (n > 0) std::memcpy(buffer, Data.data() + Position, static_cast<size_t>(n));
    Position += n;
    return n;
  }
  int32_t Write(const void* buffer, int32_t count) override {
    const int64_t end = std::min<int64_t>(Position + count, FailAt);
    const int32_t n = static_cast<int32_t>(std::max<int64_t>(end - Position, 0));
    if (Position + n > static_cast<int64_t>(Data.size())) Data.resize(static_cast<size_t>(Position + n));
    if (n > 0) std::memcpy(Data.data() + Position, buffer, static_cast<size_t>(n));
    Position += n;
    return n;
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    if (origin == 0) Position = offset;
    if (origin == 1) Position += offset;
    if (origin == 2) Position = static_cast<int64_t>(Data.size()) + offset;
    return Position;
  }

  Bytes Data;
  int64_t Position = 0;
  int64_t FailAt = INT64_MAX;
};

// Blocks of text and random bytes, each block starting with its number, so
// that a coder can pick out a block by its first bytes.
Bytes Content(int32_t blockSize, int32_t blocks, int32_t tail) {
  static const char* const kWords[] = {"page ", "block ", "stream ", "header\r\n", "volume ", "cipher "};
  Bytes data;
  for (int32_t b = 0; b < blocks + (tail > 0 ? 1 : 0); ++b) {
    const size_t n = b < blocks ? static_cast<size_t>(blockSize) : static_cast<size_t>(tail);
    Bytes part = b % 3 == 1 ? Random(n, static_cast<uint32_t>(b)) : container_test::WordText(n, b, kWords);
    const std::string mark = "#" + std::to_string(b) + "#";
    std::copy(mark.begin(), mark.begin() + static_cast<long>(std::min(mark.size(), n)), part.begin());
    data.insert(data.end(), part.begin(), part.end());
  }
  return data;
}

// The block number a raw block starts with, or -1.
int BlockMark(const uint8_t* raw, int32_t length) {
  if (length < 3 || raw[0] != '#') return -1;
  int value = 0;
  for (int32_t i = 1; i < length && i < 8; ++i) {
    if (raw[i] == '#') return value;
    value = value * 10 + (raw[i] - '0');
  }
  return -1;
}

// Delays coding by the block number so that later blocks finish first.
void StaggerByBlock(int block) {
  if (block >= 0 && block % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

class ParallelBlocksTest : public container_test::OpenContainerTest {
 protected:
  ParallelBlocksTest() : OpenContainerTest("vv_parallel_") {}

  std::unique_ptr<TSFSAdvancedFileStream> Create(const std::string& name, uint8_t method, int32_t workers) {
    auto s = std::make_unique<TSFSAdvancedFileStream>(c_.get(), name, kModeCreate, "", "", "", method);
    s->BlockWorkers = workers;
    return s;
  }
  std::unique_ptr<TSFSAdvancedFileStream> Open(const std::string& name, int32_t workers) {
    auto s = std::make_unique<TSFSAdvancedFileStream>(c_.get(), name, 0, "", "", "", 0);
    s->BlockWorkers = workers;
    return s;
  }
  // Flips one byte in the middle of block i's stored bytes.
  void DamageBlock(const std::string& name, int32_t i) {
    int64_t offset = 0;
    uint32_t storedSize = 0;
    {
      auto s = Open(name, 1);
      offset = s->Headers().Offset(i);
      storedSize = s->Headers().Header(i).StoredSize;
    }
    TSFSUserFileStream raw(c_.get(), name, 2, "", "", "");
    const int64_t at = offset + 16 + storedSize / 2;
    raw.SetPosition(at);
    uint8_t b = 0;
    raw.ReadBuffer(&b, 1);
    b ^= 0x40;
    raw.SetPosition(at);
    raw.WriteBuffer(&b, 1);
  }
};

TEST(BlockWorkers, RunEveryTaskAndPassOnItsException) {
  TBlockWorkers workers(3);
  EXPECT_EQ(workers.Threads(), 3);
  std::atomic<int> sum{0};
  std::vector<std::future<void>> done;
  for (int i = 1; i <= 50; ++i) done.push_back(workers.Submit([&sum, i] { sum += i; }));
  auto failing = workers.Submit([] { throw Exception("task failed"); });
  for (auto& d : done) d.get();
  EXPECT_EQ(sum.load(), 50 * 51 / 2);
  EXPECT_EQ(container_test::ExceptionText([&] { failing.get(); }), "task failed");
  EXPECT_GE(DefaultBlockWorkerCount(), 1);
}

// For every method: the stored bytes written with one thread and with four
// (blocks finishing out of order) are the same, and the four-thread copy
// reads back what was written.
TEST_F(ParallelBlocksTest, SameStoredBytesForEveryMethod) {
  for (uint8_t method = 1; method <= 9; ++method) {
    SCOPED_TRACE(static_cast<int>(method));
    Make(2);
    const int32_t B = BlockSizeForMethod(method);
    // Two blocks, the first delayed: the second finishes first.
    const Bytes data = Content(B, 1, 1000);
    for (int32_t workers : {1, 4}) {
      auto s = Create("w" + std::to_string(workers), method, workers);
      s->Coder.Compress = [](const uint8_t* raw, int32_t length, std::vector<uint8_t>& out, uint8_t m,
                             int32_t& stored) {
        StaggerByBlock(BlockMark(raw, length));
        return CompressBuffer(raw, length, out, m, stored);
      };
      MemoryStream source(data);
      s->LoadFromStream(source);
      EXPECT_EQ(s->Headers().Count(), 2);
      EXPECT_EQ(s->GetSize(), static_cast<int64_t>(data.size()));
    }
    ASSERT_EQ(Stored("w4"), Stored("w1"));
    auto s = Open("w1", 4);
    MemoryStream target;
    s->SaveToStream(target);
    EXPECT_TRUE(target.Data == data);
  }
}

TEST_F(ParallelBlocksTest, ProgressEventsAreTheSame) {
  Make(2);
  const int32_t B = BlockSizeForMethod(1);
  const Bytes data = Content(B, 4, 1000);
  std::vector<double> events[2];
  for (int32_t k = 0; k < 2; ++k) {
    auto s = Create("p" + std::to_string(k), 1, k == 0 ? 1 : 3);
    s->OnProgress = [&events, k](TStream&, double percent) { events[k].push_back(percent); };
    MemoryStream source(data);
    s->LoadFromStream(source);
    MemoryStream target;
    s->SaveToStream(target);
    EXPECT_TRUE(target.Data == data);
  }
  EXPECT_EQ(events[1], events[0]);
  EXPECT_EQ(events[0].size(), 2u * (5 + 2));  // start, one per chunk, the end twice
}

// A block that cannot be compressed, or whose worker runs out of memory,
// fails the copy at that block's turn: the same error as with one thread, the
// blocks before it stored and nothing after it.
TEST_F(ParallelBlocksTest, BlockThatFailsToCompressFailsTheCopyInOrder) {
  const int32_t B = BlockSizeForMethod(2);
  const Bytes data = Content(B, 5, 777);
  for (bool outOfMemory : {false, true}) {
    SCOPED_TRACE(outOfMemory ? "out of memory" : "codec error");
    Make(2);
    std::string errors[2];
    for (int32_t k = 0; k < 2; ++k) {
      auto s = Create("f" + std::to_string(k), 2, k == 0 ? 1 : 4);
      s->Coder.Compress = [outOfMemory](const uint8_t* raw, int32_t length, std::vector<uint8_t>& out,
                                        uint8_t m, int32_t& stored) {
        const int block = BlockMark(raw, length);
        StaggerByBlock(block);
        if (block == 2) {
          if (outOfMemory) throw std::bad_alloc();
          stored = 0;
          return false;
        }
        return CompressBuffer(raw, length, out, m, stored);
      };
      MemoryStream source(data);
      try {
        s->LoadFromStream(source);
        errors[k] = "no error";
      } catch (const Exception& e) {
        errors[k] = e.Message;
      } catch (const std::bad_alloc&) {
        errors[k] = "bad_alloc";
      }
    }
    EXPECT_EQ(errors[0], outOfMemory
                             ? "bad_alloc"
                             : "TSFSAdvancedFileStream.PrepareBufferForWriting - compression error in "
                               "PrepareBuffer.");
    EXPECT_EQ(errors[1], errors[0]);
    ASSERT_EQ(Stored("f1"), Stored("f0"));
    auto s = Open("f1", 1);
    EXPECT_EQ(s->Headers().Count(), 2);
    MemoryStream target;
    s->SaveToStream(target);
    EXPECT_TRUE(target.Data == Bytes(data.begin(), data.begin() + 2 * B));
  }
}

// A damaged block fails the extraction at its turn with the same message as
// with one thread, the destination holding exactly the blocks before it; the
// blocks are read again once (the retry) on either path.
TEST_F(ParallelBlocksTest, DamagedBlockFailsTheExtractionInOrder) {
  Make(2);
  const int32_t B = BlockSizeForMethod(2);
  const Bytes data = Content(B, 5, 4321);
  {
    auto s = Create("f", 2, 1);
    MemoryStream source(data);
    s->LoadFromStream(source);
  }
  DamageBlock("f", 3);
  std::string errors[2];
  Bytes written[2];
  for (int32_t k = 0; k < 2; ++k) {
    auto s = Open("f", k == 0 ? 1 : 4);
    MemoryStream target;
    try {
      s->SaveToStream(target);
      errors[k] = "no error";
    } catch (const Exception& e) {
      errors[k] = e.Message;
    }
    written[k] = target.Data;
  }
  EXPECT_NE(errors[0], "no error");
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_TRUE(written[0] == Bytes(data.begin(), data.begin() + 3 * B));
  EXPECT_TRUE(written[1] == written[0]);
}

// A block that fails to decode once is read again at its turn and the copy
// completes, as the one-thread copy retries a chunk once.
TEST_F(ParallelBlocksTest, BlockThatFailsOnceIsReadAgain) {
  Make(2);
  const int32_t B = BlockSizeForMethod(1);
  const Bytes data = Content(B, 6, 99);
  {
    auto s = Create("f", 1, 1);
    MemoryStream source(data);
    s->LoadFromStream(source);
  }
  for (int32_t workers : {1, 4}) {
    auto s = Open("f", workers);
    std::mutex mutex;
    std::map<int, int> attempts;
    s->Coder.Decompress = [&](const uint8_t* stored, int32_t length, std::vector<uint8_t>& out, uint8_t m,
                              int32_t& raw) {
      const bool ok = DecompressBuffer(stored, length, out, m, raw);
      const int block = ok ? BlockMark(out.data(), raw) : -1;
      std::lock_guard<std::mutex> lock(mutex);
      if (block == 4 && attempts[block]++ == 0) {
        raw = 0;
        out.clear();
        return false;
      }
      return ok;
    };
    MemoryStream target;
    s->SaveToStream(target);
    EXPECT_TRUE(target.Data == data) << workers << " workers";
    EXPECT_EQ(attempts[4], 2) << workers << " workers";
  }
}

// A source that fails part-way fails the copy after the chunks read before
// the failure are stored; a destination that fails part-way holds the
// blocks before the failing one. Both as with one thread.
TEST_F(ParallelBlocksTest, SourceOrDestinationFailingPartWay) {
  Make(2);
  const int32_t B = BlockSizeForMethod(2);
  const Bytes data = Content(B, 5, 10);
  std::string errors[2];
  for (int32_t k = 0; k < 2; ++k) {
    auto s = Create("f" + std::to_string(k), 2, k == 0 ? 1 : 4);
    MemoryStream source(data);
    source.FailAt = 3 * static_cast<int64_t>(B) + 100;
    errors[k] = container_test::ExceptionText([&] { s->LoadFromStream(source); });
  }
  EXPECT_EQ(errors[0], "Stream read error");
  EXPECT_EQ(errors[1], errors[0]);
  ASSERT_EQ(Stored("f1"), Stored("f0"));
  EXPECT_EQ(Open("f1", 1)->Headers().Count(), 3);

  {
    auto s = Create("whole", 2, 1);
    MemoryStream source(data);
    s->LoadFromStream(source);
  }
  Bytes written[2];
  for (int32_t k = 0; k < 2; ++k) {
    auto s = Open("whole", k == 0 ? 1 : 4);
    MemoryStream target;
    target.FailAt = 2 * static_cast<int64_t>(B) + 5;
    errors[k] = container_test::ExceptionText([&] { s->SaveToStream(target); });
    written[k] = target.Data;
  }
  EXPECT_EQ(errors[0], "Stream write error");
  EXPECT_EQ(errors[1], errors[0]);
  EXPECT_TRUE(written[0] == Bytes(data.begin(), data.begin() + 2 * B + 5));
  EXPECT_TRUE(written[1] == written[0]);
}

}  // namespace
