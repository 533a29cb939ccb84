// Fuzz target for password records: VerifyPassword over arbitrary records,
// and opening containers whose own or stored file's record is arbitrary.
//
// Input: a scenario byte, the 172 bytes of a record, a flag byte and a
// length-prefixed password (fuzz::Reader::Text).
//
// Scenario 0: VerifyPassword alone. An empty password gives false and leaves
// the key alone; any other gives the 33-byte key string (the decrypted key
// bytes and a zero byte) and answers true exactly when the CRC-16 of those
// key bytes is the record's KeyChecksum.
//
// Scenario 1: a protected container whose header carries the record (and the
// flag byte as its Encrypted byte), checksums repaired, is opened read-only
// and then for writing with the password; a wrong key yields garbage
// directory pages, which must be refused or read without harm.
//
// Scenario 2: an unprotected container holding a stored file with its own
// password; the record (and the flag byte as HasPassword) replace the
// item's, and the file is opened with the password, asking no one else for
// one, read and written.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "crypto/ZUZPassword.h"
#include "files/ZUZFileCtrl.h"
#include "fuzz/FuzzSupport.h"
#include "platform/Random.h"
#include "platform/Service.h"
#include "platform/TestDoubles.h"

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHeader = kVolumeHeaderSize;  // the container header follows the volume header
constexpr size_t kRecordInHeader = 52;
constexpr size_t kEncryptedInHeader = 224;
constexpr size_t kRecordInItem = 48;
constexpr size_t kHasPasswordInItem = 222;
const std::string kPath = "/fuzz/store.sfs";
const char kOwnName[] = "own.txt";

using Platform = platform::MemoryPlatform<platform::FixedClock>;

uint32_t Get32(const std::string& image, size_t at) {
  uint32_t v;
  std::memcpy(&v, image.data() + at, 4);
  return v;
}

void RepairHeader(std::string& image) {
  const uint32_t sum = CalcChecksum(image.data() + kHeader + 12, 244, 0);
  std::memcpy(image.data() + kHeader + 8, &sum, 4);
}

void RepairPage(std::string& image, size_t page) {
  uint8_t* p = reinterpret_cast<uint8_t*>(image.data()) + kHeader + page * kPage;
  const int32_t dataSize = p[8] == 1 ? 3584 : 4064;
  const uint32_t sum = CalcChecksum(p + 32, dataSize, p[10]);
  std::memcpy(p + 4, &sum, 4);
}

// A container made once in a memory file system of its own, with the same
// key bytes in every run; its bytes.
std::string MakeImage(bool protect) {
  Platform made;
  platform::CountingRandom sameKeys;
  platform::ScopedService<platform::IRandom> useSameKeys(platform::SetRandom, sameKeys);
  {
    TSingleFileSystem c(kPath, kModeCreate, protect ? "secret" : "", "", "", 2);
    const std::string text = "Shopping list for Saturday\r\nBread, cheese and two kinds of apples\r\n";
    TSFSFileStream plain(&c, "a.txt", kModeCreate, "", "", "", 0);
    plain.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    if (!protect) {
      TSFSFileStream own(&c, kOwnName, kModeCreate, "filepw", "", "", 0);
      own.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }
  }
  return *made.Memory.Contents(kPath);
}

void ReadAll(TSingleFileSystem& c, const std::string& name, const std::string& password) {
  try {
    TSFSFileStream s(&c, name, 0, password, "", "", 0);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(s.GetSize(), 1 << 20)));
    if (!buffer.empty()) s.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
  } catch (const std::exception&) {
  }
}

void Explore(uint16_t mode, const std::string& password) {
  try {
    TSingleFileSystem c(kPath, mode, password, "", "", 0);
    c.OnPassword = [](TSingleFileSystem&, const std::string&, std::string&, bool& cancel) { cancel = true; };
    TSFSSearchRec rec;
    std::vector<std::string> names;
    if (c.FindFirst("*.*", 63, rec) == 0) {
      do names.push_back(rec.Name);
      while (names.size() < 50 && c.FindNext(rec) == 0);
      c.FindClose(rec);
    }
    for (const std::string& name : names) ReadAll(c, name, password);
    if (mode != 0) {
      TSFSFileStream s(&c, kOwnName, 2, password, "", "", 0);
      s.Seek(static_cast<int64_t>(0), 2);
      s.WriteBuffer("more", 4);
    }
  } catch (const std::exception&) {
  }
}

void Verify(const TSFSPasswordRecord& record, const std::string& password) {
  std::string key = "unchanged";
  const bool ok = VerifyPassword(record, password, key);
  if (password.empty()) {
    FUZZ_CHECK(!ok && key == "unchanged");
    return;
  }
  FUZZ_CHECK(key.size() == 33 && key[32] == '\0');
  FUZZ_CHECK(ok == (CalcChecksum(key.data(), 32, ckCRC16) == record.KeyChecksum));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string protectedImage = MakeImage(true);
  static const std::string plainImage = MakeImage(false);

  fuzz::Reader in(data, size);
  const uint8_t scenario = in.Byte() % 3;
  std::vector<uint8_t> recordBytes = in.Bytes(sizeof(TSFSPasswordRecord));
  recordBytes.resize(sizeof(TSFSPasswordRecord), 0);
  const uint8_t flag = in.Byte();
  const std::string password = in.Text();

  Platform inMemory;
  // Nothing captures the disk here: changes since a flush are not kept.
  inMemory.Memory.KeepUnflushedChanges(false);
  if (scenario == 0) {
    TSFSPasswordRecord record;
    std::memcpy(&record, recordBytes.data(), sizeof record);
    Verify(record, password);
    return 0;
  }

  std::string image = scenario == 1 ? protectedImage : plainImage;
  if (scenario == 1) {
    std::memcpy(image.data() + kHeader + kRecordInHeader, recordBytes.data(), recordBytes.size());
    image[kHeader + kEncryptedInHeader] = static_cast<char>(flag);
    RepairHeader(image);
  } else {
    // The own file is the second item of the first directory page.
    const size_t dirPage = Get32(image, kHeader + 40);
    const size_t item = kHeader + dirPage * kPage + 32 + 512;
    FUZZ_CHECK(std::string(image.data() + item + 224) == kOwnName);
    std::memcpy(image.data() + item + kRecordInItem, recordBytes.data(), recordBytes.size());
    image[item + kHasPasswordInItem] = static_cast<char>(flag);
    RepairPage(image, dirPage);
  }
  inMemory.Memory.SetContents(kPath, image);
  Explore(0, password);
  Explore(2, password);
  return 0;
}
