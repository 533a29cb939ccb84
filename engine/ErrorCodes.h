// The engine's negative result codes, in one place.
//
// Low-level failures inside the engine and the container are results, not
// exceptions: the page file leaves one of the page codes in LastError, the
// directory and the page maps leave kErrNoSpace in theirs, and the
// container's file operations return these codes or copy them into
// ErrorCode. The values are part of the interface (callers and stored
// scripts may compare them), so they never change; -14 and -15 are unused.
#pragma once

#include <cstdint>

// No such stored file, or opening it was refused (open denied, its own
// password not given).
constexpr int32_t kErrNotFound = -1;
// A malformed path, or a path whose start cannot be resolved.
constexpr int32_t kErrBadPath = -2;
// A component of the path does not exist.
constexpr int32_t kErrPathNotFound = -3;
// FindNext on a search slot that is not in use.
constexpr int32_t kErrSearchNotOpen = -4;
// The search found nothing (more).
constexpr int32_t kErrSearchEnded = -5;
// No open stored file has this handle.
constexpr int32_t kErrHandleNotOpen = -6;

// Page codes of TPageFileManager::ReadPage and WritePage (LastError).
// ReadPage: fewer than 32 header bytes read (also a page number outside the
// file).
constexpr int32_t kErrPageHeaderRead = -7;
// WritePage: fewer than 32 header bytes written (also page number 0 or less).
constexpr int32_t kErrPageHeaderWrite = -8;
// ReadPage: fewer data bytes read than asked.
constexpr int32_t kErrPageDataRead = -9;
// WritePage: fewer data bytes written than asked.
constexpr int32_t kErrPageDataWrite = -10;
// ReadPage: the checksum of the stored bytes does not match the page header.
constexpr int32_t kErrPageChecksum = -11;
// ReadPage: decryption failed, or an encryption type other than 0 and 1.
constexpr int32_t kErrPageDecrypt = -12;
// WritePage: encryption failed; nothing was written.
constexpr int32_t kErrPageEncrypt = -13;

// The stored file is open and cannot be replaced or deleted.
constexpr int32_t kErrFileInUse = -16;
// No page could be allocated (the container file cannot grow, or a size
// needs more pages than a page number counts).
constexpr int32_t kErrNoSpace = -17;
