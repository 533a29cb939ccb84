// Small stateless helpers shared by the directory, the free-space maps and the
// container: matching a name against a search mask, splitting a path into its
// directory part and last name, stamping the current time, filling and
// clearing a directory item, and addressing bits in a bit array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/DirItem.h"
#include "platform/Clock.h"

// Whether `name` matches `mask`. "*" matches any run of characters, except
// that a "*" followed by more mask never matches once the name has ended (so
// "a*c" does not match "a"; a final "*" does match), "?" any one character,
// and the whole mask "*.*" matches every name, with or without a dot. With
// `caseFold`, two characters whose codes are exactly 32 apart also match
// (Latin and single-byte Cyrillic letter case). A null string counts as empty.
bool MatchMask(const char* name, const char* mask, bool caseFold);

// Splits `path` at its last "/" or "\" that is not the final character.
// `dir` gets everything before the separator (empty for the root), `name`
// everything after it without one trailing separator. Returns false, leaving
// the outputs untouched, when the path is null or has no such separator.
bool SplitPath(const char* path, std::string& dir, std::string& name);
bool SplitPath(const std::string& path, std::string& dir, std::string& name);

// The current time as the directory stores it: local now, cut to the DOS
// two-second resolution, as a UTC FILETIME. Reads the time through
// platform::Clock().
void GetCurrentFileTime(platform::FileTimeValue& fileTime);

// How many of the first `length` bytes of `name` an item keeps: all of them
// up to 259; of a longer name 259, or fewer where byte 259 falls inside a
// well-formed UTF-8 character, so that a name is never cut inside one.
// Bytes that do not form UTF-8 there (a single-byte code page) are cut at
// 259.
size_t ItemNameLength(const char* name, size_t length);

// Copies the first ItemNameLength bytes of `name` into item.FileName,
// followed by a zero byte. The rest of the field is left as it was.
void SetItemName(const std::string& name, TDIRItem& item);

// Whether `path` may name a new stored file: an optional leading "\\" or "/"
// (the root), then names separated by "\\" or "/", each 1 to 259 bytes long,
// none of them "." or "..", and no byte below 0x20 anywhere. Anything else
// would be cut, collide with another name, or could not be looked up or
// listed again.
bool ValidNewItemPath(const std::string& path);

// Sets all 512 bytes of the item to zero.
void ClearItem(TDIRItem& item);

// Bit `index` of a bit array is bit (index mod 8), least significant first, of
// byte (index div 8). REQUIRES: index >= 0 and inside the array.
void SetBit(void* array, int32_t index, bool value);
bool GetBit(const void* array, int32_t index);
