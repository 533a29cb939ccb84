#include "tool/Commands.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iomanip>
#include <memory>
#include <sstream>

#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/EngineUtils.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "files/ZUZFileCtrl.h"
#include "platform/Exception.h"
#include "platform/FileStream.h"
#include "platform/Files.h"
#include "platform/Terminal.h"
#include "tool/Format.h"

namespace vvstore {
namespace {

// The file-name part of a disk path: the text after the last "\", "/" or ":"
// (as the put action names stored files).
std::string FileNamePart(const std::string& path) {
  const size_t at = path.find_last_of("\\/:");
  return at == std::string::npos ? path : path.substr(at + 1);
}

bool HasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// A stored path with "\" separators and no leading separator.
std::string StoredPath(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  while (!path.empty() && path.front() == '\\') path.erase(0, 1);
  return path;
}

// Standard output as a stream that only appends, for whole-file copies: they
// ask for the position and seek back to where they began when done. A seek
// only moves the position the stream reports; writing is refused anywhere
// but at the end of what was written.
class OutputStream : public TStream {
 public:
  explicit OutputStream(std::ostream& out) : out_(out) {}
  using TStream::Seek;
  using TStream::SetSize;
  void SetSize(int64_t) override { throw EStreamError("standard output cannot change its size"); }
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0 || position_ != written_) return 0;
    out_.write(static_cast<const char*>(buffer), count);
    if (!out_) return 0;
    written_ += count;
    position_ = written_;
    return count;
  }
  int64_t Seek(int64_t offset, uint16_t origin) override {
    const int64_t target = origin == 0 ? offset : (origin == 1 ? position_ + offset : written_ + offset);
    if (target >= 0 && target <= written_) position_ = target;
    return position_;
  }

 private:
  std::ostream& out_;
  int64_t position_ = 0;
  int64_t written_ = 0;
};

// Feeds a stored-file stream's progress events (percent of one file) into
// the progress line as bytes of the whole task.
void WatchProgress(TSFSAdvancedFileStream& stream, ProgressLine& progress, int64_t before, int64_t size) {
  if (!progress.Enabled()) return;
  stream.OnProgress = [&progress, before, size](TStream&, double percent) {
    progress.Update(before + static_cast<int64_t>(static_cast<double>(size) * percent / 100.0));
  };
}

// Runs a command body; an error it does not handle itself ends the command
// with a message.
template <class Body>
int Guarded(Session& s, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    s.Fail("out of memory");
  } catch (const std::exception& e) {
    s.Fail(Session::Reason(e));
  }
  s.Progress().Clear();
  return s.Status();
}

// ---------------------------------------------------------------------------
// ls

struct Row {
  std::string Name;
  bool Folder = false;
  bool OwnPassword = false;
  bool Known = false;  // logical size and method could be read
  int64_t Logical = 0;
  int64_t Stored = 0;
  uint8_t Method = 0;
  uint64_t Written = 0;
};

void ReadRow(Session& s, TSingleFileSystem& fs, const std::string& path, Row& row) {
  const int32_t n = fs.Directory().FindPath(path);
  if (n < 0) return;
  const TDIRItem item = fs.Directory().ReadItem(n);
  row.Stored = item.Size;
  row.OwnPassword = item.HasPassword != 0;
  row.Written = item.LastWriteTime;
  if (row.Folder) return;
  try {
    TSFSFileStream stream(&fs, path, kOpenRead, s.Options().FilePassword.value_or(""), "", "", 0);
    row.Method = stream.Stream().Method();
    row.Logical = stream.GetSize();
    row.Known = true;
  } catch (const std::exception& e) {
    // A file with its own password shows "?" without that password; any
    // other file that cannot be opened is damaged.
    if (!row.OwnPassword) s.Fail(row.Name + ": cannot read: " + Session::Reason(e));
  }
}

void PrintLong(Console& io, const std::vector<Row>& rows) {
  std::ostream& out = io.Out;
  out << std::setw(12) << "Length" << ' ' << std::setw(12) << "Stored"
      << "  " << std::left << std::setw(12) << "Method" << std::right << std::setw(6) << "Saved"
      << "  " << std::left << std::setw(19) << "Modified"
      << "  " << std::setw(3) << "Pw" << std::right << " Name\n";
  int64_t logical = 0, stored = 0, knownStored = 0;
  int files = 0, folders = 0, unknown = 0;
  for (const Row& r : rows) {
    const std::string name = (r.Folder ? "[DIR]" : "") + r.Name;
    std::string length = "-", method = "-", saved = "-";
    if (!r.Folder) {
      ++files;
      stored += r.Stored;
      if (r.Known) {
        length = std::to_string(r.Logical);
        method = MethodName(r.Method);
        saved = SavingText(r.Logical, r.Stored);
        logical += r.Logical;
        knownStored += r.Stored;
      } else {
        length = method = saved = "?";
        ++unknown;
      }
    } else {
      ++folders;
    }
    out << std::setw(12) << length << ' ' << std::setw(12)
        << (r.Folder ? std::string("-") : std::to_string(r.Stored)) << "  " << std::left << std::setw(12)
        << method << std::right << std::setw(6) << saved << "  " << std::left << std::setw(19)
        << LocalTimeText(r.Written) << "  " << std::setw(3) << (r.OwnPassword ? "yes" : "-") << std::right
        << ' ' << name << '\n';
  }
  out << std::setw(12) << "------------" << ' ' << std::setw(12) << "------------"
      << "  " << std::setw(12) << "" << std::setw(6) << "------"
      << "\n";
  std::ostringstream what;
  what << files << (files == 1 ? " file" : " files");
  if (folders > 0) what << ", " << folders << (folders == 1 ? " folder" : " folders");
  if (unknown > 0) what << " (" << unknown << " not readable without a password)";
  out << std::setw(12) << logical << ' ' << std::setw(12) << stored << "  " << std::setw(12) << ""
      << std::setw(6) << SavingText(logical, knownStored) << "  " << what.str() << '\n';
}

// ---------------------------------------------------------------------------
// x

// Creates `folder` and the folders above it that are missing.
bool MakeFolders(const std::string& folder) {
  platform::IFileSystem& files = platform::Files();
  if (folder.empty() || files.IsDirectory(folder)) return true;
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/' || folder[at] == '\\') {
      const std::string prefix = folder.substr(0, at);
      if (prefix.empty() || prefix.back() == ':' || files.IsDirectory(prefix)) continue;
      if (!files.MakeDirectory(prefix)) return false;
    }
  }
  return files.IsDirectory(folder);
}

std::string JoinDisk(const std::string& folder, const std::vector<std::string>& parts, size_t count) {
  std::string path = folder;
  for (size_t i = 0; i < count; ++i) {
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    path += parts[i];
  }
  return path;
}

// Writes the stored file `path` to `target` through a temporary file that
// replaces the target only once complete and flushed (TReplacingFileStream);
// on failure the target is as it was and no temporary file remains.
void ExtractFile(Session& s, TSingleFileSystem& fs, const StoredEntry& entry, const std::string& target,
                 int64_t before, int64_t size) {
  TSFSFileStream stream(&fs, "\\" + entry.Path, kOpenRead, s.Options().FilePassword.value_or(""), "", "", 0);
  TReplacingFileStream file(target);
  WatchProgress(stream.Stream(), s.Progress(), before, size);
  stream.Stream().SaveToStream(file);
  file.Commit();
}

// ---------------------------------------------------------------------------
// passwd

// The new password: --new-password, VVSTORE_NEW_PASSWORD, or asked twice at
// the terminal. Nothing (after a message) when none can be had.
std::optional<std::string> NewPassword(Session& s, const PasswdArgs& args) {
  std::optional<std::string> password = args.NewPassword;
  if (!password) password = s.Io().GetEnv("VVSTORE_NEW_PASSWORD");
  if (!password) {
    std::string first, second;
    platform::ITerminal& terminal = platform::Terminal();
    if (!terminal.ReadSecret("New password for " + s.Storage() + ": ", first)) {
      s.Fail("no new password: give it with --new-password, in VVSTORE_NEW_PASSWORD or at the prompt");
      return std::nullopt;
    }
    if (!terminal.ReadSecret("The new password again: ", second) || first != second) {
      s.Fail("the two new passwords differ; nothing changed");
      return std::nullopt;
    }
    password = first;
  }
  if (password->empty()) {
    s.Fail("the new password is empty (use --remove to take the password away)");
    return std::nullopt;
  }
  if (password->size() > 32) {
    s.Fail("the new password is longer than 32 bytes");
    return std::nullopt;
  }
  return password;
}

// Page counts of a whole-container operation as bytes on the progress line.
TSingleFileSystem::TWorkProgress PageProgress(Session& s, TSingleFileSystem& fs) {
  const int64_t pageSize = fs.PageFile().Header.PageSize;
  return [&s, pageSize](int64_t done, int64_t total) {
    if (done == 0) s.Progress().Begin(total * pageSize);
    s.Progress().Update(done * pageSize);
  };
}

// ---------------------------------------------------------------------------
// check and repair

// The integrity check's progress (bytes of the pages read) on the progress
// line; the total grows when the check turns to the stored files' blocks.
TSingleFileSystem::TWorkProgress CheckProgress(Session& s) {
  auto started = std::make_shared<bool>(false);
  return [&s, started](int64_t done, int64_t total) {
    if (!*started) {
      s.Progress().SetLabel("check");
      s.Progress().Begin(total);
      *started = true;
    } else {
      s.Progress().SetTotal(total);
    }
    s.Progress().Update(done);
  };
}

constexpr char kPasswordRefused[] = "the password does not open the container";

// Whether a finding of the integrity check is mended by rebuilding the
// free-space maps from the pages actually owned: the marks of an extent, or
// a page in use marked free.
bool MendedByRebuild(const std::string& problem) {
  static const char* const kExtentFindings[] = {
      ": marked wholly free in the GAM, but some of its pages are in use",
      ": all its pages are free, but the GAM does not mark it free",
      ": marked both free (GAM) and mixed (SGAM)",
      ": marked mixed (SGAM), but its last page is in use",
  };
  auto endsWith = [&](const std::string& tail) {
    return problem.size() >= tail.size() &&
           problem.compare(problem.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (problem.rfind("extent ", 0) == 0)
    return std::any_of(std::begin(kExtentFindings), std::end(kExtentFindings), endsWith);
  return problem.rfind("page ", 0) == 0 && endsWith(") is marked free");
}

// --file-password for every stored file that has a password of its own.
TFilePasswords FilePasswordsFor(Session& s, TSingleFileSystem& fs) {
  TFilePasswords passwords;
  if (!s.Options().FilePassword) return passwords;
  for (const StoredEntry& e : s.Walk(fs)) {
    if (e.Item >= 0 && fs.Directory().ReadItem(e.Item).HasPassword != 0)
      passwords[e.Path] = *s.Options().FilePassword;
  }
  return passwords;
}

// "N things" with the right number.
std::string Count(int64_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Leaked pages as ranges: "7 9-12".
std::string PageRanges(const std::vector<int32_t>& pages) {
  std::string out;
  for (size_t i = 0; i < pages.size();) {
    size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    out += (out.empty() ? "" : " ") + std::to_string(pages[i]);
    if (j > i) out += "-" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

int64_t ProblemCount(const TIntegrityReport& r) {
  return static_cast<int64_t>(r.Problems.size()) + r.UnlistedProblems;
}

}  // namespace

int ListCommand(Console& console, const CommonOptions& options, const ListArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenRead, false);
  if (!fs) return 1;
  return Guarded(s, [&] {
    std::string mask = StoredPath(args.Mask);
    if (mask.empty() || mask.back() == '\\') {
      mask += "*.*";
    } else if (!HasWildcard(mask)) {
      // A folder named without a mask lists what it holds.
      const int32_t n = fs->Directory().FindPath("\\" + mask);
      if (n < 0) {
        s.Fail("no stored file \"" + args.Mask + "\"");
        return;
      }
      if ((fs->Directory().ReadItem(n).Attributes & kFolderAttribute) != 0) mask += "\\*.*";
    }
    std::string folder, last;
    const std::string prefix = SplitPath("\\" + mask, folder, last) ? folder + "\\" : "\\";

    std::vector<Row> rows;
    TSFSSearchRec rec;
    const int32_t found = fs->FindFirst("\\" + mask, 63, rec);
    if (found == 0) {
      do {
        Row row;
        row.Name = rec.Name;
        row.Folder = (rec.Attr & kFolderAttribute) != 0;
        rows.push_back(row);
      } while (fs->FindNext(rec) == 0);
    }
    fs->FindClose(rec);
    if (found == -2) {
      s.Fail("no stored folder \"" + folder + "\"");
      return;
    }
    if (!args.Long) {
      for (const Row& r : rows) console.Out << (r.Folder ? "[DIR]" : "") << r.Name << '\n';
      return;
    }
    for (Row& r : rows) ReadRow(s, *fs, prefix + r.Name, r);
    PrintLong(console, rows);
  });
}

int CatCommand(Console& console, const CommonOptions& options, const CatArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenRead);
  if (!fs) return 1;
  return Guarded(s, [&] {
    const std::string path = "\\" + StoredPath(args.Name);
    const int32_t n = fs->Directory().FindPath(path);
    if (n < 0) {
      s.Fail("no stored file \"" + args.Name + "\"");
      return;
    }
    const TDIRItem item = fs->Directory().ReadItem(n);
    if ((item.Attributes & kFolderAttribute) != 0) {
      s.Fail("\"" + args.Name + "\" is a folder");
      return;
    }
    std::unique_ptr<TSFSFileStream> stream;
    try {
      stream = std::make_unique<TSFSFileStream>(fs.get(), path, kOpenRead, options.FilePassword.value_or(""),
                                                "", "", 0);
    } catch (const std::exception& e) {
      s.Fail(item.HasPassword != 0 ? "wrong or missing password for the stored file \"" + args.Name + "\""
                                   : "\"" + args.Name + "\": cannot read: " + Session::Reason(e));
      return;
    }
    platform::Terminal().SetBinaryOutput();
    OutputStream out(console.Out);
    const int64_t size = stream->GetSize();
    s.Progress().SetLabel(args.Name);
    s.Progress().Begin(size);
    WatchProgress(stream->Stream(), s.Progress(), 0, size);
    try {
      stream->Stream().SaveToStream(out);
    } catch (const std::exception& e) {
      s.Fail("\"" + args.Name + "\": cannot read: " + Session::Reason(e));
      return;
    }
    console.Out.flush();
    if (!console.Out) s.Fail("cannot write to standard output");
  });
}

int ExtractCommand(Console& console, const CommonOptions& options, const ExtractArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenRead);
  if (!fs) return 1;
  return Guarded(s, [&] {
    const std::vector<StoredEntry> entries = s.Walk(*fs);
    std::vector<bool> chosen(entries.size(), args.Patterns.empty());
    for (const std::string& given : args.Patterns) {
      const std::string pattern = StoredPath(given);
      bool any = false;
      for (size_t i = 0; i < entries.size(); ++i) {
        if (!MatchMask(entries[i].Path.c_str(), pattern.c_str(), true)) continue;
        any = true;
        chosen[i] = true;
        // A folder brings everything below it.
        const std::string below = entries[i].Path + "\\";
        for (size_t j = i + 1; j < entries.size(); ++j) {
          if (entries[j].Parts.size() > entries[i].Parts.size() &&
              MatchMask(entries[j].Path.substr(0, below.size()).c_str(), below.c_str(), true)) {
            chosen[j] = true;
          }
        }
      }
      if (!any) s.Fail("no stored file matches \"" + given + "\"");
    }

    int64_t total = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (chosen[i] && !entries[i].Folder && entries[i].Item >= 0)
        total += fs->Directory().ReadItem(entries[i].Item).Size;
    }
    if (!MakeFolders(args.Folder)) {
      s.Fail("cannot create the folder " + args.Folder + ": " +
             platform::ErrorText(platform::LastErrorCode()));
      return;
    }
    s.Progress().Begin(total);
    int64_t done = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (!chosen[i]) continue;
      const StoredEntry& e = entries[i];
      if (!std::all_of(e.Parts.begin(), e.Parts.end(), SafeComponent)) {
        s.Fail("refusing to extract \"" + e.Path + "\": the name would leave " + args.Folder);
        continue;
      }
      const std::string target = JoinDisk(args.Folder, e.Parts, e.Parts.size());
      if (e.Folder) {
        if (!MakeFolders(target)) s.Fail("cannot create the folder " + target);
        continue;
      }
      if (!MakeFolders(JoinDisk(args.Folder, e.Parts, e.Parts.size() - 1))) {
        s.Fail("cannot create the folder for " + target);
        continue;
      }
      const TDIRItem item = fs->Directory().ReadItem(e.Item);
      s.Progress().SetLabel(e.Path);
      try {
        ExtractFile(s, *fs, e, target, done, item.Size);
      } catch (const std::exception& ex) {
        s.Fail("\"" + e.Path + "\": " +
               (item.HasPassword != 0 ? std::string("wrong or missing password for this stored file")
                                      : "cannot extract: " + Session::Reason(ex)));
      }
      done += item.Size;
      s.Progress().Update(done);
    }
  });
}

int AddCommand(Console& console, const CommonOptions& options, const AddArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange);
  if (!fs) return 1;
  return Guarded(s, [&] {
    const uint8_t method = args.Method.value_or(fs->GetDefaultCompression());
    // Sizes first, for the progress line's total.
    std::vector<int64_t> sizes(args.Files.size(), -1);
    int64_t total = 0;
    for (size_t i = 0; i < args.Files.size(); ++i) {
      try {
        TFileStream source(args.Files[i], TFileStream::OpenMode::OpenReadDenyWrite);
        sizes[i] = source.GetSize();
        total += sizes[i];
      } catch (const std::exception& e) {
        s.Fail(Session::Reason(e));
      }
    }
    s.Progress().Begin(total);
    int64_t done = 0;
    for (size_t i = 0; i < args.Files.size(); ++i) {
      if (sizes[i] < 0) continue;
      const std::string& file = args.Files[i];
      const std::string name = FileNamePart(file);
      s.Progress().SetLabel(name);
      const int32_t existing = fs->Directory().FindPath("\\" + name);
      if (name.empty()) {
        s.Fail(file + ": no file name to store it under");
        continue;
      }
      if (existing >= 0 && (fs->Directory().ReadItem(existing).Attributes & kFolderAttribute) != 0) {
        s.Fail(file + ": the storage holds a folder \"" + name + "\"");
        continue;
      }
      try {
        TFileStream source(file, TFileStream::OpenMode::OpenReadDenyWrite);
        if (method == 0) {
          // A stored file without compression is read back as compressed when
          // its bytes start like a compressed one.
          char magic[4] = {};
          if (source.GetSize() >= 128 && source.Read(magic, 4) == 4 && std::memcmp(magic, "ZKCS", 4) == 0) {
            s.Fail(
                file +
                ": cannot be stored uncompressed (its content starts with \"ZKCS\"); use -m with a method");
            continue;
          }
          source.SetPosition(0);
        }
        if (method == 0 && fs->GetDefaultCompression() != 0) {
          // The block stream takes the storage's default for method 0, so an
          // uncompressed file is written through the raw stream.
          TSFSUserFileStream raw(fs.get(), "\\" + name, kModeCreate, "", "", "");
          std::vector<uint8_t> buffer(1 << 20);
          int64_t copied = 0;
          for (;;) {
            const int32_t n = source.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
            if (n <= 0) break;
            raw.WriteBuffer(buffer.data(), n);
            copied += n;
            s.Progress().Update(done + copied);
          }
          if (copied != sizes[i]) throw Exception("Stream read error");
        } else {
          TSFSFileStream stream(fs.get(), "\\" + name, kModeCreate, "", "", "", method);
          WatchProgress(stream.Stream(), s.Progress(), done, sizes[i]);
          stream.Stream().LoadFromStream(source);
        }
        // Each file is an action of its own: stored whole, or not at all.
        fs->Commit();
      } catch (const std::exception& e) {
        s.Fail(file + ": cannot store: " + Session::Reason(e));
        // The storage goes back to what it was before this file (a rollback
        // that fails too ends the run; the next open rolls back then).
        fs->Rollback();
      }
      done += sizes[i];
      s.Progress().Update(done);
    }
  });
}

int RemoveCommand(Console& console, const CommonOptions& options, const RemoveArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange);
  if (!fs) return 1;
  return Guarded(s, [&] {
    for (const std::string& given : args.Names) {
      const std::string path = "\\" + StoredPath(given);
      const int32_t n = fs->Directory().FindPath(path);
      if (n < 0) {
        s.Fail("no stored file \"" + given + "\"");
        continue;
      }
      if ((fs->Directory().ReadItem(n).Attributes & kFolderAttribute) != 0) {
        TSFSSearchRec rec;
        const bool empty = fs->FindFirst(path + "\\*.*", 63, rec) != 0;
        fs->FindClose(rec);
        if (!empty) {
          s.Fail("\"" + given + "\" is a folder that is not empty");
          continue;
        }
      }
      try {
        if (fs->DeleteFile(path)) {
          fs->Commit();
        } else {
          s.Fail("cannot delete \"" + given + "\"");
          fs->Rollback();
        }
      } catch (const std::exception& e) {
        s.Fail("cannot delete \"" + given + "\": " + Session::Reason(e));
        fs->Rollback();
      }
    }
  });
}

int InfoCommand(Console& console, const CommonOptions& options, const InfoArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenRead);
  if (!fs) return 1;
  return Guarded(s, [&] {
    std::ostream& out = console.Out;
    TPageFileManager& file = fs->PageFile();
    TSFSHugeFile& parts = file.HugeFile();
    const TSFSFileHeader& h = file.Header;
    out << "storage: " << args.Storage << '\n';
    out << "volume parts: " << parts.PartCount() << ", part size " << parts.GetPartSize() << " bytes";
    if (parts.GetHeaderOffset() != 0)
      out << ", " << parts.GetHeaderOffset() << " bytes in front of the first";
    out << '\n';
    for (int32_t i = 0; i < parts.PartCount(); ++i) {
      out << "  part " << i << ": " << parts.Part(i).FileName << ", " << parts.Part(i).GetSize()
          << " bytes\n";
    }
    out << "logical size: " << parts.GetSize() << " bytes\n";
    out << "header: version " << std::setprecision(3) << h.Version << ", page size " << h.PageSize
        << ", pages per extent " << h.ExtentPageCount << ", first extent page " << h.FirstExtentPage << '\n';
    const TFreeSpaceManager& space = fs->FreeSpace();
    int64_t free = 0;
    const int32_t usable = space.FExtentCount * space.E;
    for (int32_t p = 0; p < usable; ++p) free += space.PFSBit(p) ? 1 : 0;
    out << "pages: " << h.PageCount << " (" << HumanBytes(static_cast<int64_t>(h.PageCount) * h.PageSize)
        << "), extents " << space.FExtentCount << " (" << space.FreeExtentCount << " free, "
        << space.MixedExtentCount << " mixed)\n";
    out << "free pages: " << free << '\n';
    std::string leaked = "unknown";
    try {
      leaked =
          std::to_string(fs->LeakedPages().size()) + " (in use, owned by nothing; vvstore repair frees them)";
    } catch (const Exception& e) {
      s.Fail("cannot tell which pages are in use: " + e.Message.substr(e.Message.find(" - ") + 3));
    }
    out << "leaked pages: " << leaked << '\n';
    out << "bit-map pages: " << h.PFSPageCount << " PFS, " << h.GAMPageCount << " GAM, " << h.GAMPageCount
        << " SGAM\n";
    out << "directory: " << h.DirPageCount << " pages from page " << h.DirFirstPage << ", " << h.DirItemCount
        << " items\n";
    out << "encrypted: " << (h.Encrypted != 0 ? "yes" : "no") << '\n';
    out << "default method: " << static_cast<int>(h.DefaultCompression) << " ("
        << MethodName(h.DefaultCompression) << ")\n";
    int files = 0, folders = 0, deleted = 0, protectedFiles = 0;
    const TDIRArray& table = fs->Directory().Table();
    for (int32_t n = 0; n < table.ItemCount(); ++n) {
      const TDIRItem item = table.ReadItem(n);
      if (item.Deleted != 0) {
        ++deleted;
      } else if ((item.Attributes & kFolderAttribute) != 0) {
        ++folders;
      } else {
        ++files;
        if (item.HasPassword != 0) ++protectedFiles;
      }
    }
    out << "items: " << files << " files (" << protectedFiles << " with their own password), " << folders
        << " folders, " << deleted << " deleted slots\n";
  });
}

int PasswdCommand(Console& console, const CommonOptions& options, const PasswdArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  if (args.Remove) {
    if (!s.Protected()) {
      s.Fail("the storage has no password to remove");
      return 1;
    }
    std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange);
    if (!fs) return 1;
    return Guarded(s, [&] { fs->SetContainerPassword("", PageProgress(s, *fs)); });
  }
  if (s.Protected()) {
    const std::optional<std::string> old = s.Password();
    if (!old) return 1;
    const std::optional<std::string> fresh = NewPassword(s, args);
    if (!fresh) return 1;
    return Guarded(s, [&] {
      if (!TSingleFileSystem::ChangePassword(args.Storage, *old, *fresh)) s.Fail("wrong password");
    });
  }
  const std::optional<std::string> fresh = NewPassword(s, args);
  if (!fresh) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange);
  if (!fs) return 1;
  return Guarded(s, [&] { fs->SetContainerPassword(*fresh, PageProgress(s, *fs)); });
}

int CompactCommand(Console& console, const CommonOptions& options, const CompactArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange);
  if (!fs) return 1;
  return Guarded(s, [&] {
    const int64_t pageSize = fs->PageFile().Header.PageSize;
    const TSingleFileSystem::TCompactResult r = fs->Compact(PageProgress(s, *fs));
    s.Progress().Clear();
    console.Out << args.Storage << ": " << HumanBytes(r.OldPageCount * pageSize) << " -> "
                << HumanBytes(r.NewPageCount * pageSize) << ", " << r.PagesMoved
                << (r.PagesMoved == 1 ? " page" : " pages") << " moved\n";
  });
}

int CheckCommand(Console& console, const CommonOptions& options, const CheckArgs& args) {
  Session s(console, options, args.Storage);
  if (!platform::Files().Exists(args.Storage)) {
    s.Fail(platform::Files().IsDirectory(args.Storage) ? "is a folder, not a storage file"
                                                       : "no such storage file");
    return 1;
  }
  // A header too damaged to tell whether there is a password is checked
  // (and reported) all the same.
  bool readable = true;
  try {
    TSingleFileSystem::IsProtected(args.Storage);
  } catch (const std::exception&) {
    readable = false;
  }
  std::string password;
  if (readable) {
    if (!s.Probe()) return 1;
    const std::optional<std::string> given = s.Password();
    if (!given) return 1;
    password = *given;
  }
  return Guarded(s, [&] {
    TFilePasswords filePasswords;
    if (options.FilePassword && readable) {
      try {
        TSingleFileSystem fs(args.Storage, kOpenRead, password, "", "", 0);
        filePasswords = FilePasswordsFor(s, fs);
      } catch (const std::exception&) {
        // The check below says what keeps the storage from opening.
      }
    }
    const TIntegrityReport r =
        TSingleFileSystem::CheckIntegrity(args.Storage, password, filePasswords, CheckProgress(s));
    s.Progress().Clear();
    if (s.Protected() && r.Problems.size() == 1 && r.Problems[0] == kPasswordRefused) {
      s.Fail("wrong password");
      return;
    }
    std::ostream& out = console.Out;
    for (const std::string& p : r.Problems) out << p << '\n';
    if (r.UnlistedProblems > 0)
      out << "... and " << Count(r.UnlistedProblems, "more problem", "more problems") << '\n';
    out << "leaked pages: " << r.LeakedPages.size();
    if (!r.LeakedPages.empty()) out << " (in use, owned by nothing): " << PageRanges(r.LeakedPages);
    out << '\n';
    for (const std::string& n : r.Notes) out << "note: " << n << '\n';
    const int64_t problems = ProblemCount(r);
    if (r.Clean()) {
      out << args.Storage << ": no problems found\n";
      return;
    }
    out << args.Storage << ": " << Count(problems, "problem", "problems") << ", "
        << Count(static_cast<int64_t>(r.LeakedPages.size()), "leaked page", "leaked pages") << '\n';
    s.Fail("the check found " + Count(problems, "problem", "problems") + " and " +
           Count(static_cast<int64_t>(r.LeakedPages.size()), "leaked page", "leaked pages"));
  });
}

int RepairCommand(Console& console, const CommonOptions& options, const RepairArgs& args) {
  Session s(console, options, args.Storage);
  if (!s.Probe()) return 1;
  std::unique_ptr<TSingleFileSystem> fs = s.Open(kOpenChange, false);
  if (!fs) return 1;
  return Guarded(s, [&] {
    const TFilePasswords filePasswords = FilePasswordsFor(s, *fs);
    const TIntegrityReport before = fs->CheckIntegrity(filePasswords, {}, CheckProgress(s));
    s.Progress().Clear();
    if (before.Clean()) {
      console.Out << args.Storage << ": no problems found; nothing to repair\n";
      return;
    }
    // Anything but wrong marks in the free-space maps needs more than a
    // rebuild of the maps: nothing is changed then.
    std::vector<std::string> beyond;
    for (const std::string& p : before.Problems) {
      if (!MendedByRebuild(p)) beyond.push_back(p);
    }
    if (!beyond.empty() || before.UnlistedProblems > 0) {
      for (const std::string& p : beyond) console.Err << "vvstore: " << args.Storage << ": " << p << '\n';
      if (before.UnlistedProblems > 0)
        console.Err << "vvstore: " << args.Storage << ": ... and "
                    << Count(before.UnlistedProblems, "more problem", "more problems") << " not examined\n";
      s.Fail("cannot repair, nothing was changed: " +
             (beyond.empty() ? std::string("too many problems to examine")
                             : Count(static_cast<int64_t>(beyond.size()), "problem", "problems") +
                                   " above cannot be mended without guessing"));
      return;
    }
    TSingleFileSystem::TRepairResult r;
    try {
      r = fs->RebuildFreeSpace();
    } catch (const Exception& e) {
      std::string reason = e.Message;
      const size_t at = reason.find(" - ");
      if (at != std::string::npos) reason.erase(0, at + 3);
      s.Fail("cannot repair, nothing was changed: " + reason);
      return;
    }
    console.Out << args.Storage
                << ": free-space maps rebuilt: " << Count(r.PagesFreed, "leaked page", "leaked pages")
                << " freed, " << Count(r.PagesTaken, "page", "pages") << " in use marked again, "
                << Count(r.ExtentBitsChanged, "extent", "extents") << " marked anew\n";
    const TIntegrityReport after = fs->CheckIntegrity(filePasswords, {}, CheckProgress(s));
    s.Progress().Clear();
    if (!after.Clean()) {
      for (const std::string& p : after.Problems)
        console.Err << "vvstore: " << args.Storage << ": " << p << '\n';
      s.Fail("the check still finds " + Count(ProblemCount(after), "problem", "problems") + " and " +
             Count(static_cast<int64_t>(after.LeakedPages.size()), "leaked page", "leaked pages"));
    }
  });
}

}  // namespace vvstore
