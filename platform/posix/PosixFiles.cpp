// The file services on POSIX systems.
//
// Windows sharing is emulated with flock(2): an open without sharing takes an
// exclusive lock, any other open a shared lock, both without waiting. flock
// locks belong to the open file description, so two opens in one process
// conflict exactly as two processes do. A truncating open takes its lock
// before it cuts the file, so a refused open never destroys the holder's data.
// errno values become Windows error numbers in ErrorFromErrno only.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Files.h"
#include "platform/posix/Errno.h"

namespace platform {
namespace {

// "\" is a separator as well as "/".
std::string NativePath(const std::string& path) {
  std::string out = path;
  // For example, "dir\sub\a.txt" becomes "dir/sub/a.txt".
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Whether the folder that would hold `nativePath` exists.
bool ParentExists(const std::string& nativePath) {
  // A name with no slash lies in the current folder, which counts as existing; "/a" checks "/" and
  // "x/y/z" checks "x/y".
  const size_t slash = nativePath.find_last_of('/');
  if (slash == std::string::npos) return true;
  const std::string parent = slash == 0 ? std::string("/") : nativePath.substr(0, slash);
  struct stat st;
  // A file in place of the folder counts as missing.
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Owns the descriptor and closes it on destruction; copying is deleted so that two objects never
// close the same descriptor.
class PosixFile final : public IFile {
 public:
  PosixFile(int fd, FileAccess access) : fd_(fd), access_(access) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  int32_t Read(void* buffer, int32_t count) override {
    // A zero count with a null buffer is allowed; on error it returns -1 with the last error set,
    // and 0 means end of file.
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    if (access_ == FileAccess::Write) return Fail(kErrorAccessDenied);
    ssize_t got;
    // Reads interrupted by a signal are retried instead of reported.
    do got = ::read(fd_, buffer, static_cast<size_t>(count));
    while (got < 0 && errno == EINTR);
    if (got < 0) return Fail(ErrorFromErrno(errno));
    return static_cast<int32_t>(got);
  }

  int32_t Write(const void* buffer, int32_t count) override {
    if (count < 0 || (count > 0 && buffer == nullptr)) return Fail(kErrorInvalidParameter);
    if (access_ == FileAccess::Read) return Fail(kErrorAccessDenied);
    // A zero-length write returns without a system call.
    if (count == 0) return 0;
    ssize_t put;
    do put = ::write(fd_, buffer, static_cast<size_t>(count));
    while (put < 0 && errno == EINTR);
    if (put < 0) return Fail(ErrorFromErrno(errno));
    // May be less than `count`, as write(2) can store only part of the buffer.
    return static_cast<int32_t>(put);
  }

  int64_t Seek(int64_t offset, int origin) override {
    int whence;
    switch (origin) {
      case 0:
        whence = SEEK_SET;
        break;
      case 1:
        whence = SEEK_CUR;
        break;
      case 2:
        whence = SEEK_END;
        break;
      default:
        return Fail(kErrorInvalidParameter);
    }
    // Only an absolute seek to a non-negative offset needs no base to check against.
    if (origin != 0 || offset < 0) {
      // Moving before the start is refused as Windows refuses it (lseek would
      // say EINVAL, which reads as a bad parameter).
      off_t base = 0;
      if (origin == 1) {
        base = ::lseek(fd_, 0, SEEK_CUR);
        if (base < 0) return Fail(ErrorFromErrno(errno));
      } else if (origin == 2) {
        struct stat st;
        if (::fstat(fd_, &st) < 0) return Fail(ErrorFromErrno(errno));
        base = st.st_size;
      }
      // For example, at position 10 a seek of -20 from the current position fails with
      // kErrorNegativeSeek; any negative absolute offset fails, since its base is 0.
      if (offset < 0 && base < -offset) return Fail(kErrorNegativeSeek);
    }
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return Fail(ErrorFromErrno(errno));
    return static_cast<int64_t>(pos);
  }

  // ftruncate at the current position cuts the file there, or lengthens it when the position lies
  // past the end.
  bool SetEndOfFile() override {
    if (access_ == FileAccess::Read) return Refuse(kErrorAccessDenied);
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) return Refuse(ErrorFromErrno(errno));
    int rc;
    do rc = ::ftruncate(fd_, pos);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) return Refuse(ErrorFromErrno(errno));
    return true;
  }

  bool Flush() override {
    if (::fsync(fd_) < 0) return Refuse(ErrorFromErrno(errno));
    return true;
  }

  // On other systems this does nothing.
  void StartWriteback() override {
#if defined(__linux__)
    // The whole file, asynchronously: pages already on their way are left.
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
  }

 private:
  // Fail suits the methods that return counts or positions, and Refuse the ones that return bool;
  // both record the error number first.
  static int32_t Fail(uint32_t code) {
    SetLastErrorCode(code);
    return -1;
  }
  static bool Refuse(uint32_t code) {
    SetLastErrorCode(code);
    return false;
  }

  int fd_;
  FileAccess access_;
};

class PosixFileSystem final : public IFileSystem {
 public:
  std::unique_ptr<IFile> Open(const std::string& path, FileAccess access, FileShare share,
                              FileDisposition disposition) override {
    const std::string native = NativePath(path);
    // An embedded zero would cut the C path short and open a different file.
    if (native.empty() || native.find('\0') != std::string::npos) {
      SetLastErrorCode(kErrorPathNotFound);
      return nullptr;
    }
    // O_CLOEXEC keeps descriptors from being inherited by programs this process executes.
    int flags = O_CLOEXEC;
    switch (access) {
      case FileAccess::Read:
        flags |= O_RDONLY;
        break;
      case FileAccess::Write:
        flags |= O_WRONLY;
        break;
      case FileAccess::ReadWrite:
        flags |= O_RDWR;
        break;
      default:
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    // O_TRUNC is never passed; the cut is done below, after the lock is held.
    bool truncate = false;
    switch (disposition) {
      case FileDisposition::CreateAlways:
        flags |= O_CREAT;
        truncate = true;
        break;
      case FileDisposition::OpenExisting:
        break;
      case FileDisposition::CreateNew:
        // An existing file makes open fail with EEXIST, reported as kErrorFileExists.
        flags |= O_CREAT | O_EXCL;
        break;
      case FileDisposition::OpenAlways:
        flags |= O_CREAT;
        break;
      default:
        SetLastErrorCode(kErrorInvalidParameter);
        return nullptr;
    }
    int fd;
    // The 0666 mode is reduced by the process umask for a newly created file.
    do fd = ::open(native.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      // Passing the path lets ENOENT tell a missing file from a missing folder.
      SetLastErrorCode(ErrorFromErrno(errno, &native));
      return nullptr;
    }
    auto file = std::make_unique<PosixFile>(fd, access);  // closes fd on every path below
    struct stat st;
    if (::fstat(fd, &st) < 0) {
      SetLastErrorCode(ErrorFromErrno(errno));
      return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {  // Windows refuses to open a folder as a file
      SetLastErrorCode(kErrorAccessDenied);
      return nullptr;
    }
    // Because of LOCK_NB, a conflicting lock fails at once with EWOULDBLOCK, which becomes
    // kErrorSharingViolation.
    const int lock = (share == FileShare::None ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int rc;
    do rc = ::flock(fd, lock);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      SetLastErrorCode(ErrorFromErrno(errno));
      return nullptr;
    }
    // An empty file, including one just created, needs no cut.
    if (truncate && st.st_size != 0) {
      // The descriptor may be read-only; cut through a second one, which
      // does not touch the lock held by the first.
      int wfd = access == FileAccess::Read ? ::open(native.c_str(), O_WRONLY | O_CLOEXEC) : fd;
      if (wfd < 0) {
        SetLastErrorCode(ErrorFromErrno(errno, &native));
        return nullptr;
      }
      rc = ::ftruncate(wfd, 0);
      // errno is saved because close may change it before the error is reported.
      const int err = errno;
      if (wfd != fd) ::close(wfd);
      if (rc < 0) {
        SetLastErrorCode(ErrorFromErrno(err));
        return nullptr;
      }
    }
    return file;
  }

  // A folder does not count as an existing file; stat follows symbolic links.
  bool Exists(const std::string& path) override {
    struct stat st;
    const std::string native = NativePath(path);
    if (native.empty() || ::stat(native.c_str(), &st) != 0) return false;
    return !S_ISDIR(st.st_mode);
  }

  bool Remove(const std::string& path) override {
    const std::string native = NativePath(path);
    struct stat st;
    // lstat does not follow links, so a link to a folder is removed, while a real folder is
    // refused.
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastErrorCode(kErrorAccessDenied);
      return false;
    }
    if (::unlink(native.c_str()) != 0) {
      SetLastErrorCode(ErrorFromErrno(errno, &native));
      return false;
    }
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    struct stat st;
    // Replacing a folder is refused with access denied before rename is tried.
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      SetLastErrorCode(kErrorAccessDenied);
      return false;
    }
    if (::rename(source.c_str(), target.c_str()) != 0) {
      SetLastErrorCode(ErrorFromErrno(errno, &target));
      return false;
    }
    return true;
  }

  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    const std::string source = NativePath(from);
    const std::string target = NativePath(to);
    // RENAME_NOREPLACE makes the rename fail with EEXIST, and not replace the target, when the
    // target already exists.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL or ENOSYS mean the flag or the call is unsupported here, so the link-then-unlink path
    // is tried instead.
    if (errno != EINVAL && errno != ENOSYS) {
      SetLastErrorCode(ErrorFromErrno(errno, &target));
      return false;
    }
    // A file system without an atomic rename that keeps the target: a hard
    // link fails just as well when the target exists.
    if (::link(source.c_str(), target.c_str()) != 0) {
      SetLastErrorCode(ErrorFromErrno(errno, &target));
      return false;
    }
    ::unlink(source.c_str());
    return true;
  }

  // A folder that already exists counts as success; an existing file of that name fails with
  // kErrorFileExists.
  bool MakeDirectory(const std::string& path) override {
    const std::string native = NativePath(path);
    if (::mkdir(native.c_str(), 0777) == 0) return true;
    const int err = errno;
    // IsDirectory takes the original path and converts it again.
    if (err == EEXIST && IsDirectory(path)) return true;
    SetLastErrorCode(ErrorFromErrno(err, &native));
    return false;
  }

  bool IsDirectory(const std::string& path) override {
    struct stat st;
    const std::string native = NativePath(path);
    return !native.empty() && ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

}  // namespace

// Any errno not listed becomes kErrorGenFailure.
uint32_t ErrorFromErrno(int err, const std::string* path) {
  switch (err) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      // For example, a missing "/tmp/a.txt" gives kErrorFileNotFound, but "/missing/a.txt" gives
      // kErrorPathNotFound when "/missing" is absent.
      if (path != nullptr && !ParentExists(NativePath(*path))) return kErrorPathNotFound;
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return kErrorAccessDenied;
    case EROFS:
      return kErrorWriteProtect;
    case EBADF:
      return kErrorInvalidHandle;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    // EWOULDBLOCK comes from the non-blocking flock in Open, when another open already holds a
    // conflicting lock.
    case EWOULDBLOCK:
      return kErrorSharingViolation;
    case EEXIST:
      return kErrorFileExists;
    case EINVAL:
      return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EFBIG:
      return kErrorFileTooLarge;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ELOOP:
      return kErrorCantResolveFilename;
    case EBUSY:
    case ETXTBSY:
      return kErrorBusy;
    case ENXIO:
    case ENODEV:
      return kErrorNotReady;
    case EOPNOTSUPP:
      return kErrorNotSupported;
    case ESPIPE:
      return kErrorSeek;
    case EIO:
      return kErrorGenFailure;
    default:
      return kErrorGenFailure;
  }
}

// A single static instance serves every caller.
IFileSystem& OsFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace platform
