// A byte stream over a disk file, opened through the platform file services
// (platform::Files()), so tests can run it over a memory file system.
//
// The stored-file streams copy whole files to and from disk with it: the
// put side opens the source for reading while others may read but not write
// it; the extract side writes through a TReplacingFileStream, which leaves
// the target untouched until the whole content is on disk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Exception.h"
#include "platform/Stream.h"

namespace platform {
class IFile;
}

// Raised when a disk file cannot be created or opened; the message names the
// file and the system's reason.
class EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

class TFileStream : public TStream {
 public:
  enum class OpenMode {
    Create,            // create or empty the file, read and write, no sharing
    OpenReadDenyWrite  // open an existing file for reading, others may only read
  };

  // Raises EFCreateError "Cannot create file \"path\". reason" or
  // EFOpenError "Cannot open file \"path\". reason".
  TFileStream(const std::string& Path, OpenMode Mode);
  ~TFileStream() override;

  using TStream::Seek;
  using TStream::SetSize;
  // Cuts or extends the file at NewSize; raises EStreamError on failure.
  void SetSize(int64_t NewSize) override;
  // Bytes moved; 0 on failure.
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // New position, or -1 when the system refuses the seek.
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  // Writes the file's buffers to the device; false on failure.
  bool Flush();

  const std::string FileName;

 private:
  std::unique_ptr<platform::IFile> FFile;
};

// A disk file that takes the place of `Path` only once it is complete. The
// content goes to a new temporary file beside the target (Path + ".part",
// or with a number appended when that name is taken); Commit() flushes and
// closes it and renames it over the target in one step. Destroyed without
// Commit(), it removes the temporary file, and the target stays as it was.
class TReplacingFileStream : public TStream {
 public:
  // Raises EFCreateError "Cannot create file \"Path\". reason" when the
  // target exists but cannot be replaced (it cannot be opened for writing
  // without sharing: read-only, or in use), or when no temporary file can
  // be made.
  explicit TReplacingFileStream(const std::string& Path);
  ~TReplacingFileStream() override;

  // Flushes, closes and renames the temporary file over the target. Raises
  // EFCreateError as above when any step fails (the temporary file is then
  // removed by the destructor). Reading and writing end with it.
  void Commit();

  using TStream::Seek;
  using TStream::SetSize;
  void SetSize(int64_t NewSize) override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  const std::string FileName;
  // The temporary file's path.
  const std::string& TemporaryName() const { return FTemporary; }

 private:
  std::string FTemporary;
  std::unique_ptr<platform::IFile> FFile;
  bool FCommitted = false;
  // Bytes written since the system was last asked to start writing them
  // out: the flush of Commit then waits only for the last of them.
  int64_t FUnhinted = 0;
};
