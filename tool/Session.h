// What every vvstore command shares: the options common to all commands,
// messages naming the storage, finding the password and opening the
// storage, the stored-file password prompt, walking the stored tree, and the
// progress line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/SingleFileSystem.h"
#include "tool/Progress.h"
#include "tool/Store.h"

namespace vvstore {

// Options every command takes.
struct CommonOptions {
  std::optional<std::string> Password;      // -p
  std::optional<std::string> FilePassword;  // --file-password
  bool Quiet = false;                       // -q
};

// Mode words of the container.
constexpr uint16_t kOpenRead = 0;
// Read and write, and nobody else may open the storage meanwhile.
constexpr uint16_t kOpenChange = 0x12;

// Folder bit of a directory item's attributes.
constexpr int32_t kFolderAttribute = 0x10;

// One stored item found by walking the tree.
struct StoredEntry {
  std::string Path;                // components joined by "\", no leading separator
  std::vector<std::string> Parts;  // the components
  int32_t Item = -1;               // directory item number
  bool Folder = false;
};

class Session {
 public:
  Session(Console& console, const CommonOptions& options, std::string storage);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Console& Io() { return console_; }
  const CommonOptions& Options() const { return options_; }
  const std::string& Storage() const { return storage_; }

  // "vvstore: STORAGE: text" on standard error; marks the run failed.
  void Fail(const std::string& text);
  bool Failed() const { return failed_; }
  // Exit status: 1 after a failure, else 0.
  int Status() const { return failed_ ? 1 : 0; }

  // Whether the storage file exists and can be read as a storage; prints
  // why not. Sets Protected().
  bool Probe();
  bool Protected() const { return protected_; }
  // The storage's password: -p, VVSTORE_PASSWORD, or asked at the terminal.
  // Nothing (and a message) when the storage is protected and no password
  // can be had. Only meaningful after Probe.
  std::optional<std::string> Password();

  // Opens the storage with `mode` (kOpenRead or kOpenChange) after Probe and
  // Password; null after printing why (wrong password, damaged, in use).
  // Stored files with their own password get --file-password and, when that
  // is missing or wrong, up to three prompts at a terminal (none with
  // `askFilePasswords` false).
  std::unique_ptr<TSingleFileSystem> Open(uint16_t mode, bool askFilePasswords = true);

  // Every stored item of the tree, each folder followed by its contents, in
  // the directory's search order.
  std::vector<StoredEntry> Walk(TSingleFileSystem& fs);

  // The progress line (enabled on a terminal without -q).
  ProgressLine& Progress() { return progress_; }

  // A readable text for an error caught from the engine.
  static std::string Reason(const std::exception& e);

 private:
  void WalkFolder(TSingleFileSystem& fs, const std::string& path, const std::vector<std::string>& parts,
                  std::vector<StoredEntry>& out, int depth);

  Console& console_;
  const CommonOptions& options_;
  std::string storage_;
  bool failed_ = false;
  bool protected_ = false;
  std::optional<std::string> password_;
  bool passwordAsked_ = false;
  int filePrompts_ = 0;
  ProgressLine progress_;
};

}  // namespace vvstore
