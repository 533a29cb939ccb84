// The file-system names of the part-size table for Linux file systems. Only
// the POSIX volume queries use it.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The file-system name reported for a volume whose statfs type is `magic`
// and whose mount-table type is `mountType` (may be empty when unknown):
// vfat "FAT32", msdos "FAT", ISO 9660 "CDFS", UDF "FS_UDF", and "NTFS" for
// every other file system (they all hold files far beyond 4 GiB).
std::string FileSystemNameForType(uint64_t magic, const std::string& mountType);

}  // namespace platform
