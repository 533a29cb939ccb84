// The check of a storage for the plug-in tests: the container's own
// integrity check (TSingleFileSystem::CheckIntegrity: header, free-space
// maps, every page in use owned exactly once, directory, page maps, data
// pages, block chains), and every stored file read back whole. It opens the
// storage read-only through the container, like any reader.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "container/FileStream.h"
#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/IntegrityCheck.h"

namespace vvtest {

struct StorageState {
  // Problems found; empty for a sound storage.
  std::vector<std::string> Problems;
  // Pages marked in use that nothing owns.
  std::vector<int32_t> Leaked;
  // Content of every live stored file by name (only when asked for).
  std::map<std::string, std::string> Files;
  bool Opened = false;
};

// Checks the storage at `path`. With `readFiles`, every stored file is also
// read whole through a stream and its content kept in Files, except those
// named in `skip` (only listed there; the check reads their maps, not their
// data pages).
inline StorageState CheckStorage(const std::string& path, const std::string& password, bool readFiles,
                                 const std::set<std::string>& skip = {}) {
  StorageState state;
  std::unique_ptr<TSingleFileSystem> c;
  try {
    c = std::make_unique<TSingleFileSystem>(path, 0, password, "", "", 0);
  } catch (const std::exception& e) {
    state.Problems.push_back(std::string("does not open: ") + e.what());
    return state;
  } catch (...) {
    state.Problems.push_back("does not open");
    return state;
  }
  state.Opened = true;
  // Files not to be read here are not read by the check either: their maps
  // and pages are checked for ownership only.
  const TIntegrityReport report = c->CheckIntegrity({}, std::vector<std::string>(skip.begin(), skip.end()));
  state.Problems = report.Problems;
  if (report.UnlistedProblems > 0)
    state.Problems.push_back(std::to_string(report.UnlistedProblems) + " more problems");
  state.Leaked = report.LeakedPages;
  std::vector<std::string> names;
  TDIRManager& dir = c->Directory();
  for (int32_t n = 0; n < dir.ItemCount(); ++n) {
    const TDIRItem item = dir.ReadItem(n);
    if (item.Deleted == 0) names.push_back(ItemFileName(item));
  }
  if (readFiles) {
    for (const std::string& name : names) {
      if (skip.count(name) != 0) continue;
      try {
        TSFSFileStream s(c.get(), name, 0, "", "", "", 0);
        std::string bytes(static_cast<size_t>(s.GetSize()), '\0');
        s.SetPosition(0);
        if (!bytes.empty()) s.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        state.Files[name] = std::move(bytes);
      } catch (const std::exception& e) {
        state.Problems.push_back(name + " does not read: " + e.what());
      }
    }
  }
  return state;
}

}  // namespace vvtest
