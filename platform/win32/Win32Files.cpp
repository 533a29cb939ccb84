// The file services on Windows: CreateFileA with the real access, sharing
// and disposition, ReadFile/WriteFile, SetFilePointerEx, SetEndOfFile,
// FlushFileBuffers, GetFileAttributesA, DeleteFileA, MoveFileExA and
// CreateDirectoryA. GetLastError()
// values are already the error numbers LastErrorCode() reports.
#include <windows.h>

#include "platform/Files.h"

namespace platform {
namespace {

// Stores the code with SetLastErrorCode and returns -1, the failure value of Read, Write and Seek
// (widened to int64_t there).
int32_t Fail(DWORD code) {
  SetLastErrorCode(code);
  return -1;
}

// The bool counterpart of Fail: stores the code and returns false.
bool Refuse(DWORD code) {
  SetLastErrorCode(code);
  return false;
}

// Owns one handle and closes it on destruction; copying is deleted so no two objects close the
// same handle. The access it was opened with lets Write, SetEndOfFile and Flush settle the
// read-only case without asking Windows.
class Win32File final : public IFile {
 public:
  Win32File(HANDLE handle, FileAccess access) : handle_(handle), access_(access) {}
  ~Win32File() override { ::CloseHandle(handle_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  // Returns the bytes read, fewer than count near the end and 0 at end of file. A negative count
  // is refused before the cast to DWORD, where it would become a huge size; count 0 with a null
  // buffer passes.
  int32_t Read(void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer, static_cast<DWORD>(count), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_HANDLE_EOF) return 0;
      return Fail(error);
    }
    return static_cast<int32_t>(got);
  }

  // A zero-byte write returns 0 without calling WriteFile, except on a read-only handle.
  int32_t Write(const void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    if (count == 0) {
      // WriteFile would succeed on a read-only handle; refuse as the other
      // systems do.
      return access_ == FileAccess::Read ? Fail(kErrorAccessDenied) : 0;
    }
    // Partial writes come back as the smaller count, not as an error.
    DWORD put = 0;
    if (!::WriteFile(handle_, buffer, static_cast<DWORD>(count), &put, nullptr))
      return Fail(::GetLastError());
    return static_cast<int32_t>(put);
  }

  // Origins 0, 1 and 2 mean start, current position and end; the result is the new position from
  // the start, so Seek(-10, 2) on a 100-byte file returns 90.
  int64_t Seek(int64_t offset, int origin) override {
    DWORD method;
    switch (origin) {
      case 0:
        method = FILE_BEGIN;
        break;
      case 1:
        method = FILE_CURRENT;
        break;
      case 2:
        method = FILE_END;
        break;
      default:
        return Fail(kErrorInvalidParameter);
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    // A move before the start of the file fails here and returns -1, with the position unchanged.
    if (!::SetFilePointerEx(handle_, distance, &position, method)) return Fail(::GetLastError());
    return position.QuadPart;
  }

  // The file is cut or extended at the current position, so Seek to the wanted size first.
  bool SetEndOfFile() override {
    // Refused without write access, whatever the size (Wine would let an
    // unchanged size pass).
    if (access_ == FileAccess::Read) return Refuse(kErrorAccessDenied);
    if (!::SetEndOfFile(handle_)) return Refuse(::GetLastError());
    return true;
  }

  bool Flush() override {
    // A handle without write access has nothing to flush (and Windows would
    // refuse the call).
    if (access_ == FileAccess::Read) return true;
    if (!::FlushFileBuffers(handle_)) return Refuse(::GetLastError());
    return true;
  }

 private:
  HANDLE handle_;
  FileAccess access_;
};

class Win32FileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IFile> Open(const std::string& path, FileAccess access, FileShare share,
                              FileDisposition disposition) override {
    // An embedded NUL would make c_str() name a shorter path and open a different file, so such a
    // path is reported as not found, like an empty one.
    if (path.empty() || path.find('\0') != std::string::npos) {
      SetLastErrorCode(kErrorPathNotFound);
      return nullptr;
    }
    DWORD desired;
    switch (access) {
      case FileAccess::Read:
        desired = GENERIC_READ;
        break;
      case FileAccess::Write:
        desired = GENERIC_WRITE;
        break;
      case FileAccess::ReadWrite:
        desired = GENERIC_READ | GENERIC_WRITE;
        break;
      default:
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    // Any other share value leaves 0, which shuts out every other open of the file while this
    // handle lives.
    DWORD shareMode = 0;
    if (share == FileShare::Read || share == FileShare::ReadWrite) shareMode |= FILE_SHARE_READ;
    if (share == FileShare::Write || share == FileShare::ReadWrite) shareMode |= FILE_SHARE_WRITE;
    DWORD how;
    switch (disposition) {
      case FileDisposition::CreateAlways:
        how = CREATE_ALWAYS;
        break;
      case FileDisposition::OpenExisting:
        how = OPEN_EXISTING;
        break;
      case FileDisposition::CreateNew:
        how = CREATE_NEW;
        break;
      case FileDisposition::OpenAlways:
        how = OPEN_ALWAYS;
        break;
      default:
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    // On failure the Windows error is stored and null returned; on success the requested access
    // travels with the handle.
    const HANDLE handle = ::CreateFileA(path.c_str(), desired, shareMode, nullptr, how,
                                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      SetLastErrorCode(::GetLastError());
      return nullptr;
    }
    return std::make_unique<Win32File>(handle, access);
  }

  // True only for something that is not a directory; an empty path gives false without setting an
  // error.
  bool Exists(const std::string& path) override {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }

  bool Remove(const std::string& path) override {
    if (path.empty()) return Refuse(kErrorPathNotFound);
    if (!::DeleteFileA(path.c_str())) return Refuse(::GetLastError());
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    if (from.empty() || to.empty()) return Refuse(kErrorPathNotFound);
    // Checked first so a directory as target always fails with access denied;
    // MOVEFILE_WRITE_THROUGH makes the call return only once the move is on disk.
    if (IsDirectory(to)) return Refuse(kErrorAccessDenied);
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return Refuse(::GetLastError());
    return true;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    if (from.empty() || to.empty()) return Refuse(kErrorPathNotFound);
    // Without MOVEFILE_REPLACE_EXISTING the move fails with
    // ERROR_ALREADY_EXISTS when `to` exists, and changes nothing.
    if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD error = ::GetLastError();
      // ERROR_ALREADY_EXISTS becomes kErrorFileExists; other errors pass through.
      return Refuse(error == ERROR_ALREADY_EXISTS ? static_cast<DWORD>(kErrorFileExists) : error);
    }
    return true;
  }

  // An existing directory counts as success; an existing file of that name still fails with
  // ERROR_ALREADY_EXISTS.
  bool MakeDirectory(const std::string& path) override {
    if (path.empty()) return Refuse(kErrorPathNotFound);
    if (::CreateDirectoryA(path.c_str(), nullptr)) return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_ALREADY_EXISTS && IsDirectory(path)) return true;
    return Refuse(error);
  }

  bool IsDirectory(const std::string& path) override {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
};

}  // namespace

// One instance, built on the first call and shared by all callers.
IFileSystem& OsFileSystem() {
  static Win32FileSystem fs;
  return fs;
}

}  // namespace platform
