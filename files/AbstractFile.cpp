// The file abstraction and its two implementations: the disk file over the
// platform's file services and the memory file over a byte vector.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "files/ZUZFileCtrl.h"
#include "platform/Exception.h"
#include "platform/Files.h"

// ---------------------------------------------------------------------------
// TSFSAbstractFile

TSFSAbstractFile::TSFSAbstractFile(const std::string& fileName, bool readOnly, bool exclusive)
    : FileName(fileName), Exclusive(exclusive), ReadOnly(readOnly) {}

void TSFSAbstractFile::SetExclusive(bool value) { Exclusive = value; }
// Origin 0 counts from the start, 1 from the current position and 2 from the end, as the memory
// file's Seek shows; on a closed disk file every Seek returns -1.
void TSFSAbstractFile::SetPosition(int64_t value) { Seek(value, 0); }
int64_t TSFSAbstractFile::GetPosition() { return Seek(0, 1); }
void TSFSAbstractFile::SetReadOnly(bool value) { ReadOnly = value; }

// The size is the position that Seek(0, 2) lands on; the caller's position is put back afterwards,
// so GetSize does not move the file.
int64_t TSFSAbstractFile::GetSize() {
  const int64_t position = Seek(0, 1);
  const int64_t size = Seek(0, 2);
  Seek(position, 0);
  return size;
}

// A zero count never calls Read; any short result, including the -1 of a closed file, throws, so
// callers never see a partial read.
void TSFSAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count)
    throw EReadError("TSFSAbstractFile.ReadBuffer - Stream read error");
}

void TSFSAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError("TSFSAbstractFile.WriteBuffer - Stream write error");
}

// Open(false) opens the existing file with the current ReadOnly and Exclusive flags, and the saved
// position is restored, so content and place survive the change of access.
void TSFSAbstractFile::Reopen() {
  const int64_t position = GetPosition();
  Close();
  Open(false);
  SetPosition(position);
}

// A zero count means the whole source from its start; any other count copies from the source's
// current position. A negative count is returned without copying. A read or write failure throws
// partway, leaving the bytes already written.
int64_t TSFSAbstractFile::CopyFrom(TSFSAbstractFile& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return count;
  // The buffer is no larger than the data: a count of 10 gives one 10-byte buffer and one pass.
  const int32_t bufferSize = count > kCopyBufferSize ? kCopyBufferSize : static_cast<int32_t>(count);
  std::vector<uint8_t> buffer(static_cast<size_t>(bufferSize));
  int64_t remaining = count;
  while (remaining > 0) {
    const int32_t n = remaining < bufferSize ? static_cast<int32_t>(remaining) : bufferSize;
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    remaining -= n;
  }
  return count;
}

// ---------------------------------------------------------------------------
// TSFSDiskFile

TSFSDiskFile::TSFSDiskFile(const std::string& fileName, bool readOnly, bool exclusive)
    : TSFSAbstractFile(fileName, readOnly, exclusive) {}

TSFSDiskFile::~TSFSDiskFile() { Close(); }

// A closed file stays closed: only an open file is reopened with the new
// access or sharing.
void TSFSDiskFile::SetExclusive(bool value) {
  // An unchanged flag returns early, so an open file is not reopened for nothing.
  if (value == Exclusive) return;
  Exclusive = value;
  if (HasHandle()) Reopen();
}

void TSFSDiskFile::SetReadOnly(bool value) {
  if (value == ReadOnly) return;
  ReadOnly = value;
  if (HasHandle()) Reopen();
}

void TSFSDiskFile::SetSize(int64_t value) {
  if (!HasHandle()) {
    platform::SetLastErrorCode(platform::kErrorInvalidHandle);
  } else if (value < 0) {
    platform::SetLastErrorCode(platform::kErrorNegativeSeek);
  } else if (Seek(value, 0) == value && Handle->SetEndOfFile()) {
    return;
  }
  // A failed seek must not cut the file at some other position.
  const uint32_t code = platform::LastErrorCode();
  throw EOSError(code, platform::ErrorText(code));
}

void TSFSDiskFile::Close() {
  if (Handle) {
    // Pending data is flushed before the handle goes; the flush result is ignored.
    Flush();
    Handle.reset();
  }
}

// A closed file counts as flushed.
bool TSFSDiskFile::Flush() { return !Handle || Handle->Flush(); }

bool TSFSDiskFile::Open(bool create) {
  // The old handle is dropped without a flush, unlike in Close.
  Handle.reset();
  Handle = platform::Files().Open(
      FileName, ReadOnly ? platform::FileAccess::Read : platform::FileAccess::ReadWrite,
      Exclusive ? platform::FileShare::None : platform::FileShare::ReadWrite,
      create ? platform::FileDisposition::CreateAlways : platform::FileDisposition::OpenExisting);
  // A refused open leaves the file closed and reports false instead of throwing.
  return Handle != nullptr;
}

int32_t TSFSDiskFile::Read(void* buffer, int32_t count) {
  if (!Handle) {
    platform::SetLastErrorCode(platform::kErrorInvalidHandle);
    return -1;
  }
  return Handle->Read(buffer, count);
}

int64_t TSFSDiskFile::Seek(int64_t offset, uint16_t origin) {
  if (!Handle) {
    platform::SetLastErrorCode(platform::kErrorInvalidHandle);
    return -1;
  }
  return Handle->Seek(offset, origin);
}

int32_t TSFSDiskFile::Write(const void* buffer, int32_t count) {
  if (!Handle) {
    platform::SetLastErrorCode(platform::kErrorInvalidHandle);
    return -1;
  }
  // A zero-byte write truncates the file at the current position instead of doing nothing.
  if (count == 0) {
    Handle->SetEndOfFile();
    return 0;
  }
  return Handle->Write(buffer, count);
}

// ---------------------------------------------------------------------------
// TSFSMemoryFile

TSFSMemoryFile::TSFSMemoryFile(const std::string& fileName, bool readOnly, bool exclusive)
    : TSFSAbstractFile(fileName, readOnly, exclusive) {}

TSFSMemoryFile::~TSFSMemoryFile() { Close(); }

void TSFSMemoryFile::SetSize(int64_t value) {
  if (!Stream) throw Exception("TSFSMemoryFile.SetSize - File is not open.");
  if (value < 0 || value > kMaxMemoryFileSize) throw Exception("Out of memory");
  // Growing pads with zero bytes. The position is clamped to the new size: position 100 with new
  // size 40 becomes 40.
  Stream->resize(static_cast<size_t>(value));
  if (StreamPosition > value) StreamPosition = value;
}

void TSFSMemoryFile::Close() {
  // All content is discarded; a memory file keeps nothing after Close.
  Stream.reset();
  StreamPosition = 0;
}

bool TSFSMemoryFile::Flush() { return true; }

bool TSFSMemoryFile::Open(bool create) {
  if (!create) throw Exception("TSFSMemoryFile.Open - File cannot be open, only creation is available.");
  try {
    // Each Open(true) starts from an empty vector, and an allocation failure returns false.
    Stream = std::make_unique<std::vector<uint8_t>>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  StreamPosition = 0;
  return true;
}

int32_t TSFSMemoryFile::Read(void* buffer, int32_t count) {
  if (!Stream) return -1;
  const int64_t size = static_cast<int64_t>(Stream->size());
  // Reading at or past the end, or from a negative position, returns 0 instead of failing.
  if (count <= 0 || StreamPosition < 0 || StreamPosition >= size) return 0;
  // With size 10, position 7 and count 5, three bytes are copied and the position becomes 10.
  const int64_t n = std::min<int64_t>(count, size - StreamPosition);
  std::memcpy(buffer, Stream->data() + StreamPosition, static_cast<size_t>(n));
  StreamPosition += n;
  return static_cast<int32_t>(n);
}

// Positions are kept whole: a position beyond the largest content is not
// wrapped to a small one (a write there fails instead of landing elsewhere).
int64_t TSFSMemoryFile::Seek(int64_t offset, uint16_t origin) {
  if (!Stream) return -1;
  switch (origin) {
    case 0:
      StreamPosition = offset;
      break;
    case 1:
      StreamPosition += offset;
      break;
    case 2:
      StreamPosition = static_cast<int64_t>(Stream->size()) + offset;
      break;
    // An unknown origin leaves the position as it was and just reports it.
    default:
      break;
  }
  return StreamPosition;
}

int32_t TSFSMemoryFile::Write(const void* buffer, int32_t count) {
  if (!Stream) return -1;
  if (count <= 0 || StreamPosition < 0) return 0;
  const int64_t end = StreamPosition + count;
  // Returning 0 here makes WriteBuffer throw instead of growing past the limit.
  if (end > kMaxMemoryFileSize) return 0;
  // Writing past the end grows the vector and zero-fills the gap: size 4, position 10, count 2
  // resizes to 12 with bytes 4 to 9 zero.
  if (end > static_cast<int64_t>(Stream->size())) {
    try {
      Stream->resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  std::memcpy(Stream->data() + StreamPosition, buffer, static_cast<size_t>(count));
  StreamPosition = end;
  return count;
}
