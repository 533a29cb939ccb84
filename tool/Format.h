// Texts the storage tool shows people: compression method names, byte counts,
// stored times in local time, and the safety test for names written to disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vvstore {

// The name of a compression method number: "stored", "deflate-fast",
// "deflate", "deflate-max", "ppmd", "ppmd-max", "ppmd-fast", "bzip2-fast",
// "bzip2", "bzip2-max" for 0..9, "method-N" beyond.
std::string MethodName(uint8_t method);
// A method given by number (0..9) or by one of the names above (also
// "ppmd"/"bzip2" and their settings, any letter case); nothing otherwise.
std::optional<uint8_t> ParseMethod(const std::string& text);

// A byte count for people: "512 B", "12.3 KiB", "4.0 MiB", "1.21 GiB".
std::string HumanBytes(int64_t bytes);
// Seconds as "0:07", "12:34" or "3:02:01".
std::string Duration(int64_t seconds);
// A stored FILETIME (UTC) as local "YYYY-MM-DD HH:MM:SS", through the
// platform clock's time-zone rules; "-" when it cannot be converted.
std::string LocalTimeText(uint64_t utcFileTime);
// How much smaller the stored form is, as "63%" (negative when it grew);
// "-" for an empty file.
std::string SavingText(int64_t logical, int64_t stored);

// Whether a stored item name may become one component of a path on disk:
// not empty, not "." or "..", no "/", "\" or ":", no byte below 0x20.
bool SafeComponent(const std::string& name);

}  // namespace vvstore
