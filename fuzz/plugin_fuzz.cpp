// Fuzz target for the plug-in's entry points as a host calls them: a fake
// host registers the plug-in and then calls nbExecAction and nbEditAction
// with arbitrary action ids and parameter arrays (null slots, texts from the
// input, useful paths and names, and long strings), on a memory file system
// that holds a plain and a protected storage, a disk file and an output
// folder. Dialogs are answered from the input (texts typed, the check box
// set, OK or Cancel). A step may also plant bytes from the input as the
// stored form of "hostile.txt" in the plain storage, as a damaged or hostile
// storage would hold them, for the actions that read stored files.
//
// Every call must come back with 0 or 1 and no exception; the plug-in reads
// no parameter slot beyond the registered count (the arrays are exactly that
// long, so a read past them is a sanitizer report), frees only what it
// replaces, and leaks nothing. An action that runs first empties
// "[veVazevidError]"; an unknown id calls back nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/SingleFileSystem.h"
#include "fuzz/FuzzSupport.h"
#include "platform/HostMemory.h"
#include "platform/Random.h"
#include "platform/ScriptedDialogs.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"
#include "plugin/veVazevidApi.h"

namespace {

// The fake host's state; the callbacks carry no context.
struct FakeHost {
  std::map<int, int> paramCounts;  // by action id, as registered
  std::map<std::string, std::string> variables;
  int callbacks = 0;
  bool errorCleared = false;
};
FakeHost* gHost = nullptr;

vvBool VV_CALL OnAddAction(int id, const char*, const char*, const unsigned char*, int lastKindIndex,
                           int paramCount) {
  FUZZ_CHECK(lastKindIndex == paramCount - 1);
  gHost->paramCounts[id] = paramCount;
  return 1;
}
void VV_CALL OnReserved() { FUZZ_CHECK(false); }
void VV_CALL OnGetVar(const char* name, char** slot) {
  ++gHost->callbacks;
  FUZZ_CHECK(*slot == nullptr);
  const auto it = gHost->variables.find(name);
  if (it == gHost->variables.end()) return;
  char* block = static_cast<char*>(platform::HostMemory().Alloc(it->second.size() + 1));
  std::memcpy(block, it->second.c_str(), it->second.size() + 1);
  *slot = block;
}
void VV_CALL OnSetVar(const char* name, const char* value) {
  ++gHost->callbacks;
  const std::string text = value == nullptr ? "" : value;
  if (gHost->callbacks == 1) FUZZ_CHECK(std::string(name) == "[veVazevidError]" && text.empty());
  if (std::string(name) == "[veVazevidError]" && text.empty()) gHost->errorCleared = true;
  gHost->variables[name] = text;
}

const char* const kWords[] = {
    "/s/store.vv",
    "/s/secret.vv",
    "/s/new.vv",
    "/s/data.txt",
    "/s/out",
    "/s/out/",
    "notes.txt",
    "data.txt",
    "pw",
    "1",
    "0",
    "-5",
    "$7FFFFFFF",
    "0x10",
    "2147483648",
    "C:\\dir\\data.txt",
    "dir/notes.txt",
    "\\",
    "",
    "missing.txt",
    "/s/missing.vv",
    "hostile.txt",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

// A parameter text: null, a word, a long run of one byte, or bytes from the input.
std::optional<std::string> Param(fuzz::Reader& in) {
  const uint8_t pick = in.Byte();
  if (pick < 16) return std::nullopt;
  if (pick < 16 + 3 * kWordCount) return std::string(kWords[(pick - 16) % kWordCount]);
  if (pick < 240) return in.Text();
  return std::string(static_cast<size_t>(in.U16()) * 2 + 1, static_cast<char>(in.Byte() | 1));
}

int ActionId(fuzz::Reader& in) {
  const uint8_t b = in.Byte();
  if (b < 200) return b % 10;  // mostly 0 to 9
  if (b < 250) return static_cast<int8_t>(in.Byte());
  return static_cast<int>(in.U32());
}

void Exec(fuzz::Reader& in) {
  const int id = ActionId(in);
  const auto it = gHost->paramCounts.find(id);
  const size_t count = it == gHost->paramCounts.end() ? in.Byte() % 6 : static_cast<size_t>(it->second);
  std::vector<std::optional<std::string>> texts;
  for (size_t i = 0; i < count; ++i) texts.push_back(Param(in));
  // Exactly `count` slots in a block of their own.
  std::unique_ptr<const char*[]> params(new const char*[count == 0 ? 1 : count]);
  for (size_t i = 0; i < count; ++i) params[i] = texts[i] ? texts[i]->c_str() : nullptr;
  if (in.Bool()) gHost->variables["[veVazevidVar]"] = in.Text();

  gHost->callbacks = 0;
  gHost->errorCleared = false;
  // Now and then a null array, which reads as all parameters empty.
  const vvBool result = nbExecAction(id, in.Byte() == 0xA5 ? nullptr : params.get());
  FUZZ_CHECK(result == 0 || result == 1);
  if (it == gHost->paramCounts.end()) {
    FUZZ_CHECK(result == 0 && gHost->callbacks == 0);
  } else {
    FUZZ_CHECK(gHost->errorCleared);
  }
}

void Edit(fuzz::Reader& in, platform::ScriptedDialogs& dialogs) {
  const int id = ActionId(in);
  const auto it = gHost->paramCounts.find(id);
  const size_t count = it == gHost->paramCounts.end() ? in.Byte() % 6 : static_cast<size_t>(it->second);
  std::unique_ptr<char*[]> slots(new char*[count == 0 ? 1 : count]);
  std::vector<char*> given(count, nullptr);
  for (size_t i = 0; i < count; ++i) {
    const std::optional<std::string> text = Param(in);
    if (text) {
      given[i] = static_cast<char*>(platform::HostMemory().Alloc(text->size() + 1));
      std::memcpy(given[i], text->c_str(), text->size() + 1);
    }
    slots[i] = given[i];
  }
  platform::ScriptedDialogs::Answer answer;
  for (int n = in.Byte() % 5; n > 0; --n)
    answer.Typed.push_back({"Edit" + std::to_string(in.Byte() % 5), in.Text()});
  if (in.Bool()) answer.Checks.push_back({"Compression", in.Bool()});
  answer.Ok = in.Bool();
  dialogs.Queue(answer);

  // Now and then a null array, which an edit refuses.
  const bool nullArray = in.Byte() == 0xA5;
  const vvBool result = nbEditAction(id, nullArray ? nullptr : slots.get());
  FUZZ_CHECK(result == 0 || result == 1);
  if (it == gHost->paramCounts.end() || nullArray) FUZZ_CHECK(result == 0);
  // Whatever the slots hold now belongs to the host.
  for (size_t i = 0; i < count; ++i) platform::HostMemory().Free(slots[i]);
}

// Stores `bytes` unchanged as the stored form of hostile.txt in the plain
// storage (raw, or a block-stream header and chain of any shape).
void Plant(const std::string& bytes) {
  TSingleFileSystem storage("/s/store.vv", 2, "", "", "", 0);
  TSFSUserFileStream raw(&storage, "hostile.txt", kModeCreate, "", "", "");
  if (!bytes.empty()) raw.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// Storage files made once through the plug-in itself, with fixed key bytes.
std::map<std::string, std::string> MakeFiles() {
  platform::MemoryPlatform<platform::FixedClock> made;
  platform::CountingRandom sameKeys;
  platform::ScopedService<platform::IRandom> useSameKeys(platform::SetRandom, sameKeys);
  made.Memory.SetContents("/s/data.txt", "Shopping list for Saturday\r\nBread, cheese\nCall the garage\r");
  const char* const create[] = {"/s/store.vv", "", "1"};
  const char* const createSecret[] = {"/s/secret.vv", "pw", "0"};
  const char* const put[] = {"/s/store.vv", "/s/data.txt", "", "1"};
  const char* const putSecret[] = {"/s/secret.vv", "/s/data.txt", "pw", "0"};
  const char* const save[] = {"/s/store.vv", "notes.txt", "", "1"};
  FUZZ_CHECK(nbExecAction(4, create) == 1 && nbExecAction(4, createSecret) == 1);
  FUZZ_CHECK(nbExecAction(1, put) == 1 && nbExecAction(1, putSecret) == 1);
  gHost->variables["[veVazevidVar]"] = "first line\r\nsecond line\nthird";
  FUZZ_CHECK(nbExecAction(7, save) == 1);
  std::map<std::string, std::string> files;
  for (const std::string& name : made.Memory.Names()) files[name] = *made.Memory.Contents(name);
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeHost host;
  gHost = &host;
  nbRegisterPlugIn(OnAddAction, OnReserved, OnGetVar, OnSetVar);
  FUZZ_CHECK(host.paramCounts.size() == 8);
  static const std::map<std::string, std::string> files = MakeFiles();
  host.variables.clear();

  platform::MemoryPlatform<platform::FixedClock> inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);
  platform::ScriptedDialogs dialogs;
  platform::ScopedService<platform::IDialogs> useDialogs(platform::SetDialogs, dialogs);
  for (const auto& [name, content] : files) inMemory.Memory.SetContents(name, content);

  // The plug-in's texts replace what the host's slots held.
  char* title = static_cast<char*>(platform::HostMemory().Alloc(4));
  std::memcpy(title, "old", 4);
  char* author = nullptr;
  nbInitPlugIn(nullptr, &title, &author, nullptr);
  FUZZ_CHECK(title != nullptr && author != nullptr);
  platform::HostMemory().Free(title);
  platform::HostMemory().Free(author);

  fuzz::Reader in(data, size);
  for (int call = 0; call < 6 && !in.Empty(); ++call) {
    const uint8_t kind = in.Byte() % 8;
    if (kind == 0 || kind == 4) {
      Edit(in, dialogs);
    } else if (kind == 7) {
      Plant(in.Text());
    } else {
      Exec(in);
    }
  }
  gHost = nullptr;
  return 0;
}
