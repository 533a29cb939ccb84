// errno values become the Windows error numbers callers see.
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/posix/Errno.h"

namespace platform {
namespace {

// Several errno values share a code: EACCES and EPERM both give access denied, and ENOSPC and
// EDQUOT both give disk full.
TEST(ErrorNumbers, ErrnoTable) {
  const std::vector<std::pair<int, uint32_t>> table = {
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EWOULDBLOCK, kErrorSharingViolation},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {EINVAL, kErrorInvalidParameter},
      {EEXIST, kErrorFileExists},
      {EBADF, kErrorInvalidHandle},
      {EMFILE, kErrorTooManyOpenFiles},
      {ENAMETOOLONG, kErrorFilenameExcedRange},
      {EROFS, kErrorWriteProtect},
      {EFBIG, kErrorFileTooLarge},
      {EIO, kErrorGenFailure},
  };
  // Streaming err prints the errno number, so a failure names the row that mismatched.
  for (const auto& [err, code] : table) EXPECT_EQ(ErrorFromErrno(err), code) << err;
}

}  // namespace
}  // namespace platform
