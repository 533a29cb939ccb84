// The Windows volume queries behind the part-size probe: GetVersionExA,
// GetVolumeInformationA and GetDiskFreeSpaceExA, asked at the root the
// caller derived from the file name.
//
// The part-size table knows the systems up to NT 5.2. Every later NT system
// (which GetVersionExA reports as 6.x or 10.0, depending on the program's
// manifest) is reported as 5.2, the table's newest row, so the probe
// classifies it as a current system instead of refusing it.
#include <windows.h>

#include "platform/Volumes.h"

namespace platform {
namespace {

class Win32Volumes final : public IVolumes {
 public:
  OsVersionRecord VersionRecord() override {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (!::GetVersionExA(&info)) return OsVersionRecord{VER_PLATFORM_WIN32_NT, 5, 2};
    OsVersionRecord record{info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion};
    if (record.PlatformId == VER_PLATFORM_WIN32_NT &&
        (record.Major > 5 || (record.Major == 5 && record.Minor > 2))) {
      record.Major = 5;
      record.Minor = 2;
    }
    return record;
  }

  bool FileSystemName(const std::string& root, const std::string& /*fileName*/, std::string& name) override {
    char buffer[MAX_PATH + 1] = {};
    if (!::GetVolumeInformationA(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, buffer, sizeof buffer))
      return false;
    name = buffer;
    return true;
  }

  bool FreeBytesAvailable(const std::string& root, const std::string& /*fileName*/, int64_t& bytes) override {
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExA(root.c_str(), &available, nullptr, nullptr)) return false;
    bytes = static_cast<int64_t>(available.QuadPart);
    return true;
  }
};

}  // namespace

IVolumes& OsVolumes() {
  static Win32Volumes volumes;
  return volumes;
}

}  // namespace platform
