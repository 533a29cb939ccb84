// Shared helpers of the plug-in tests: a host-memory allocator that accounts
// for every block, a guarded parameter array, code page conversion and a fixture
// that puts the host slots and the action table back after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/HostMemory.h"
#include "platform/Service.h"
#include "platform/testing/TestSupport.h"
#include "plugin/Dispatch.h"
#include "plugin/HostSlots.h"

namespace vvtest {

// Host memory that records every allocation and free, refuses to free a
// block it did not hand out, and can be told to fail the Nth allocation.
class CountingMemory : public platform::IHostMemory {
 public:
  ~CountingMemory() override {
    for (void* block : live) std::free(block);
  }
  void* Alloc(size_t size) override {
    ++allocs;
    if (failAt != 0 && allocs == failAt) return nullptr;
    void* block = std::malloc(size);
    live.insert(block);
    events.push_back("alloc " + std::to_string(size));
    return block;
  }
  void Free(void* block) override {
    if (block == nullptr) return;
    ++frees;
    if (live.erase(block) == 0) {
      ADD_FAILURE() << "freed a block this allocator did not hand out";
      return;
    }
    events.push_back("free " + std::string(static_cast<char*>(block)));
    std::free(block);
  }
  // A block holding `text`, as the host would have left it in a slot.
  char* Make(const std::string& text) {
    char* block = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(block, text.c_str(), text.size() + 1);
    live.insert(block);
    return block;
  }
  bool IsLive(const void* block) const { return live.count(const_cast<void*>(block)) != 0; }

  std::set<void*> live;
  std::vector<std::string> events;
  int allocs = 0;
  int frees = 0;
  int failAt = 0;  // 1-based allocation number that returns null; 0 never
};

// An array of `count` string pointers that ends exactly where an
// inaccessible page begins: reading one slot past the end faults.
class GuardedArray {
 public:
  explicit GuardedArray(size_t count) : memory_(count * sizeof(char*)), count_(count) {
    for (size_t i = 0; i < count_; ++i) slots()[i] = nullptr;
  }

  const char** slots() { return static_cast<const char**>(memory_.Data()); }

 private:
  platform::test::GuardedMemory memory_;
  size_t count_;
};

// Converts UTF-8 text to code page 1251 with the system's converter.
inline std::string Utf8To1251(const std::string& utf8) {
  const std::string out = platform::test::SystemUtf8ToCp1251(utf8);
  if (out.empty() && !utf8.empty()) ADD_FAILURE() << "the system cannot convert to code page 1251";
  return out;
}

// Saves the host slots and the action table override, and restores them.
class PlugInFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    savedHost_ = Host();
    Host() = HostSlots{};
    savedProcs_ = SetActionProcs(nullptr);
  }
  void TearDown() override {
    Host() = savedHost_;
    SetActionProcs(savedProcs_);
  }

 private:
  HostSlots savedHost_;
  const ActionProcs* savedProcs_ = nullptr;
};

}  // namespace vvtest
