// Disk-file stream over the platform file services.
#include "platform/FileStream.h"

#include "platform/Files.h"

namespace {

// Reads the last recorded error on this thread, so each throw builds it directly after the call
// that failed.
std::string Reason() { return platform::ErrorText(platform::LastErrorCode()); }

}  // namespace

TFileStream::TFileStream(const std::string& Path, OpenMode Mode) : FileName(Path) {
  if (Mode == OpenMode::Create) {
    FFile = platform::Files().Open(Path, platform::FileAccess::ReadWrite, platform::FileShare::None,
                                   platform::FileDisposition::CreateAlways);
    if (!FFile) throw EFCreateError("Cannot create file \"" + Path + "\". " + Reason());
  } else {
    FFile = platform::Files().Open(Path, platform::FileAccess::Read, platform::FileShare::Read,
                                   platform::FileDisposition::OpenExisting);
    if (!FFile) throw EFOpenError("Cannot open file \"" + Path + "\". " + Reason());
  }
}

TFileStream::~TFileStream() = default;

void TFileStream::SetSize(int64_t NewSize) {
  // On success, the file pointer is left at NewSize.
  if (NewSize < 0 || FFile->Seek(NewSize, 0) != NewSize || !FFile->SetEndOfFile())
    throw EStreamError("Cannot set the size of file \"" + FileName + "\". " + Reason());
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t n = FFile->Read(Buffer, Count);
  // A failure (-1) is reported as 0 bytes, so callers cannot tell it from the end of the file.
  return n < 0 ? 0 : n;
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  const int32_t n = FFile->Write(Buffer, Count);
  return n < 0 ? 0 : n;
}

int64_t TFileStream::Seek(int64_t Offset, uint16_t Origin) { return FFile->Seek(Offset, Origin); }

bool TFileStream::Flush() { return FFile->Flush(); }

// ---------------------------------------------------------------------------
// TReplacingFileStream

namespace {

// Whether the target can be replaced: absent, or open for writing without
// sharing (as creating it in place would need).
bool Replaceable(const std::string& path) {
  if (!platform::Files().Exists(path)) return true;
  // A probe only: the handle is a temporary, closed at the end of the statement. When the probe
  // fails, the recorded error becomes the reason in the message.
  return platform::Files().Open(path, platform::FileAccess::Write, platform::FileShare::None,
                                platform::FileDisposition::OpenExisting) != nullptr;
}

// Bytes between two requests to start writing out a replacing file.
constexpr int64_t kWritebackStep = 4 << 20;

}  // namespace

TReplacingFileStream::TReplacingFileStream(const std::string& Path) : FileName(Path) {
  if (!Replaceable(Path)) throw EFCreateError("Cannot create file \"" + Path + "\". " + Reason());
  // A new name: an existing file, whoever's it is, is never taken over.
  for (int i = 0; i < 100 && !FFile; ++i) {
    FTemporary = Path + ".part" + (i == 0 ? std::string() : std::to_string(i));
    FFile = platform::Files().Open(FTemporary, platform::FileAccess::ReadWrite, platform::FileShare::None,
                                   platform::FileDisposition::CreateNew);
    if (!FFile && platform::LastErrorCode() != platform::kErrorFileExists) break;
  }
  if (!FFile) throw EFCreateError("Cannot create file \"" + Path + "\". " + Reason());
}

TReplacingFileStream::~TReplacingFileStream() {
  if (FCommitted) return;
  // The handle is closed before the remove, because the temporary file is held without sharing.
  FFile.reset();
  platform::Files().Remove(FTemporary);
}

void TReplacingFileStream::Commit() {
  auto fail = [&] { throw EFCreateError("Cannot create file \"" + FileName + "\". " + Reason()); };
  if (!FFile || !FFile->Flush()) fail();
  FFile.reset();
  // The target is probed again because it may have become read-only or been opened since
  // construction. On failure, FCommitted stays false and the destructor removes the temporary
  // file.
  if (!Replaceable(FileName) || !platform::Files().Rename(FTemporary, FileName)) fail();
  FCommitted = true;
}

void TReplacingFileStream::SetSize(int64_t NewSize) {
  if (!FFile || NewSize < 0 || FFile->Seek(NewSize, 0) != NewSize || !FFile->SetEndOfFile())
    throw EStreamError("Cannot set the size of file \"" + FileName + "\". " + Reason());
}

int32_t TReplacingFileStream::Read(void* Buffer, int32_t Count) {
  if (!FFile || Count <= 0) return 0;
  const int32_t n = FFile->Read(Buffer, Count);
  return n < 0 ? 0 : n;
}

int32_t TReplacingFileStream::Write(const void* Buffer, int32_t Count) {
  if (!FFile || Count <= 0) return 0;
  const int32_t n = FFile->Write(Buffer, Count);
  // A failed or empty write adds nothing to the bytes awaiting a hint.
  if (n <= 0) return 0;
  // Commit flushes the whole file before the rename; what is handed to the
  // device on the way costs that flush nothing.
  FUnhinted += n;
  // kWritebackStep is 4 MiB (4194304 bytes), so with 1 MiB writes the hint is sent after every
  // fourth write and the count starts again.
  if (FUnhinted >= kWritebackStep) {
    FFile->StartWriteback();
    FUnhinted = 0;
  }
  return n;
}

int64_t TReplacingFileStream::Seek(int64_t Offset, uint16_t Origin) {
  // After Commit, FFile is null, so seeking returns -1 and Read and Write return 0.
  return FFile ? FFile->Seek(Offset, Origin) : -1;
}
