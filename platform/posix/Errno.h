// errno values as the Windows error numbers that LastErrorCode() reports.
// Only the POSIX implementations of the platform services use it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The Windows error number for an errno value (the one place where errno is
// translated). With `path`, ENOENT becomes kErrorPathNotFound when the folder
// that would hold the path is missing, as Windows tells the two apart.
uint32_t ErrorFromErrno(int err, const std::string* path = nullptr);

}  // namespace platform
