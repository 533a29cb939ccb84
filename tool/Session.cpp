/*
 * Holds the state each command shares: the storage path, the failure flag, the cached password and
 * a count of file-password prompts. Probe comes first and records whether the storage is
 * protected. Open then calls Password, which is resolved once and cached, builds the container and
 * turns its errors into short messages. Every message goes through Fail, which clears the progress
 * line before writing. Walk lists the whole tree depth-first, placing each folder's entry before
 * its contents.
 */
#include "tool/Session.h"

#include <exception>
#include <set>
#include <utility>

#include "engine/DirItem.h"
#include "engine/Directory.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Terminal.h"

namespace vvstore {
namespace {

// This is the prefix of the engine's message for a bad password; Open matches it to tell a wrong
// password from other open errors.
constexpr char kWrongPassword[] = "TSingleFileSystem.Create - invalid password specified";
// Deeper folder chains are not walked (a damaged directory cannot make the
// walk run away).
constexpr int kMaxDepth = 256;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool ProgressWanted(const CommonOptions& options) {
  // Decided once, at construction, for the whole session.
  return !options.Quiet && platform::Terminal().IsTerminal(platform::StdStream::Error);
}

}  // namespace

Session::Session(Console& console, const CommonOptions& options, std::string storage)
    : console_(console),
      options_(options),
      storage_(std::move(storage)),
      progress_(console.Err, ProgressWanted(options), platform::Terminal().Columns()) {}

void Session::Fail(const std::string& text) {
  progress_.Clear();
  console_.Err << "vvstore: " << storage_ << ": " << text << '\n';
  failed_ = true;
}

std::string Session::Reason(const std::exception& e) { return e.what(); }

bool Session::Probe() {
  // A folder also fails Exists here, and IsDirectory then picks the message, before the engine
  // ever tries to read the path.
  if (!platform::Files().Exists(storage_)) {
    Fail(platform::Files().IsDirectory(storage_) ? "is a folder, not a storage file"
                                                 : "no such storage file");
    return false;
  }
  try {
    protected_ = TSingleFileSystem::IsProtected(storage_);
  } catch (const std::exception& e) {
    Fail("cannot open the storage: " + Reason(e));
    return false;
  }
  return true;
}

std::optional<std::string> Session::Password() {
  // The result is cached even after a failure, so a second call neither prompts again nor repeats
  // the message.
  if (passwordAsked_) return password_;
  passwordAsked_ = true;
  if (options_.Password) {
    password_ = options_.Password;
  } else if (std::optional<std::string> env = console_.GetEnv("VVSTORE_PASSWORD")) {
    password_ = env;
  } else if (!protected_) {
    password_ = std::string();
  } else {
    std::string typed;
    if (platform::Terminal().ReadSecret("Password for " + storage_ + ": ", typed)) password_ = typed;
  }
  // An empty password is refused for a protected storage whatever its source, for example
  // VVSTORE_PASSWORD set but empty.
  if (protected_ && (!password_ || password_->empty())) {
    password_.reset();
    Fail("the storage is protected by a password: give it with -p, in VVSTORE_PASSWORD or at the prompt");
  }
  return password_;
}

std::unique_ptr<TSingleFileSystem> Session::Open(uint16_t mode, bool askFilePasswords) {
  const std::optional<std::string> password = Password();
  if (!password) return nullptr;
  std::unique_ptr<TSingleFileSystem> fs;
  try {
    fs = std::make_unique<TSingleFileSystem>(storage_, mode, *password, "", "", 0);
  } catch (const std::exception& e) {
    const std::string reason = Reason(e);
    if (StartsWith(reason, kWrongPassword)) {
      Fail("wrong password");
    } else if (mode != kOpenRead && platform::LastErrorCode() == platform::kErrorSharingViolation) {
      Fail("the storage is in use by another program");
    } else {
      Fail("cannot open the storage: " + reason);
    }
    return nullptr;
  }
  fs->OnPassword = [this, askFilePasswords](TSingleFileSystem&, const std::string& name, std::string& typed,
                                            bool& cancel) {
    // The callback starts out cancelled, so every early return declines the file. filePrompts_
    // counts over the whole session, which limits it to three prompts in total.
    cancel = true;
    if (!askFilePasswords || filePrompts_ >= 3) return;
    ++filePrompts_;
    // Clears the progress line so the prompt is not drawn over it.
    progress_.Clear();
    std::string answer;
    if (!platform::Terminal().ReadSecret("Password for stored file \"" + name + "\": ", answer)) return;
    typed = answer;
    cancel = false;
  };
  return fs;
}

std::vector<StoredEntry> Session::Walk(TSingleFileSystem& fs) {
  std::vector<StoredEntry> out;
  WalkFolder(fs, "", {}, out, 0);
  return out;
}

void Session::WalkFolder(TSingleFileSystem& fs, const std::string& path,
                         const std::vector<std::string>& parts, std::vector<StoredEntry>& out, int depth) {
  // The root is depth 0, so at most 257 levels are listed. A deeper subtree is skipped with a
  // message, and the run is marked failed.
  if (depth > kMaxDepth) {
    Fail("folders nested too deeply below \"" + path + "\"; not listed");
    return;
  }
  std::vector<StoredEntry> here;
  TSFSSearchRec rec;
  // The pattern is "\*.*" at the root and "\A\B\*.*" below folder A\B.
  if (fs.FindFirst("\\" + (path.empty() ? std::string() : path + "\\") + "*.*", 63, rec) == 0) {
    do {
      StoredEntry entry;
      entry.Parts = parts;
      entry.Parts.push_back(rec.Name);
      entry.Path = path.empty() ? rec.Name : path + "\\" + rec.Name;
      entry.Folder = (rec.Attr & kFolderAttribute) != 0;
      here.push_back(std::move(entry));
    } while (fs.FindNext(rec) == 0);
  }
  fs.FindClose(rec);
  // Recursion waits until this folder's search is closed, so only one search record is open at a
  // time. Item numbers are looked up by full path afterwards.
  for (StoredEntry& entry : here) {
    entry.Item = fs.Directory().FindPath("\\" + entry.Path);
    const bool folder = entry.Folder;
    // Copied before the entry is moved into out, because the move may empty it.
    const std::string childPath = entry.Path;
    const std::vector<std::string> childParts = entry.Parts;
    out.push_back(std::move(entry));
    if (folder) WalkFolder(fs, childPath, childParts, out, depth + 1);
  }
}

}  // namespace vvstore
