// A structural check of a storage for the plug-in tests: every page in use
// is owned exactly once (bit-map pages, directory pages, the map and data
// pages of every stored file), every owned page is marked in use, no page
// in use is left without an owner, and every stored file reads back whole.
// It opens the storage read-only through the container, like any reader.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "container/SingleFileSystem.h"
#include "engine/Directory.h"
#include "engine/EngineContainers.h"
#include "engine/FreeSpace.h"
#include "engine/PageFile.h"
#include "engine/PageMaps.h"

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
// named in `skip` (only listed there; their pages are checked all the same).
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
  TPageFileManager& pf = c->PageFile();
  TFreeSpaceManager& fsm = c->FreeSpace();
  TDIRManager& dir = c->Directory();
  TUserFilePageMapManager& maps = c->PageMaps();
  const TSFSFileHeader& h = pf.Header;

  // The owner of every page, as an index into `owners` (-1: none).
  std::vector<std::string> owners;
  std::vector<int32_t> owner(static_cast<size_t>(std::max(h.PageCount, 1)), -1);
  auto own = [&](int32_t page, int32_t who) {
    if (page < h.FirstExtentPage || page >= h.PageCount) {
      state.Problems.push_back(owners[static_cast<size_t>(who)] + " names page " + std::to_string(page) +
                               " outside the file");
      return;
    }
    int32_t& slot = owner[static_cast<size_t>(page)];
    if (slot >= 0) {
      state.Problems.push_back("page " + std::to_string(page) + " owned by " +
                               owners[static_cast<size_t>(slot)] + " and " +
                               owners[static_cast<size_t>(who)]);
      return;
    }
    slot = who;
  };
  auto named = [&](const std::string& who) {
    owners.push_back(who);
    return static_cast<int32_t>(owners.size() - 1);
  };
  const TIntegerArray& pfs = fsm.GetPFSPageMap();
  const int32_t pfsOwner = named("PFS");
  for (int32_t i = 0; i < pfs.ItemCount(); ++i) own(pfs[i], pfsOwner);
  const TIntegerArray& gam = fsm.GetGAMPageMap();
  const int32_t gamOwner = named("GAM");
  const int32_t sgamOwner = named("SGAM");
  for (int32_t i = 0; i < gam.ItemCount(); ++i) {
    own(gam[i], gamOwner);
    own(gam[i] + 1, sgamOwner);
  }
  const TIntegerArray& dirPages = dir.DirPages();
  const int32_t dirOwner = named("directory");
  for (int32_t i = 0; i < dirPages.ItemCount(); ++i) own(dirPages[i], dirOwner);
  std::vector<std::string> names;
  for (int32_t n = 0; n < dir.ItemCount(); ++n) {
    const TDIRItem item = dir.ReadItem(n);
    if (item.Deleted != 0) continue;
    const std::string name = ItemFileName(item);
    names.push_back(name);
    if (item.FirstMapPageNo == -1) continue;
    try {
      TUserFilePageMapManager::PageList mapPages;
      TUserFilePageMapManager::PageList dataPages;
      maps.GetMaps(item, mapPages, dataPages);
      const int32_t mapOwner = named(name + " (map)");
      const int32_t dataOwner = named(name);
      for (int32_t i = 0; i < mapPages->ItemCount(); ++i) own((*mapPages)[i], mapOwner);
      for (int32_t i = 0; i < dataPages->ItemCount(); ++i) own((*dataPages)[i], dataOwner);
      if (dataPages->ItemCount() != maps.PagesForSize(item.Size))
        state.Problems.push_back(name + ": " + std::to_string(dataPages->ItemCount()) + " pages for size " +
                                 std::to_string(item.Size));
    } catch (const std::exception& e) {
      state.Problems.push_back(name + ": " + e.what());
    }
  }
  const int64_t extentPages = static_cast<int64_t>(fsm.FExtentCount) * fsm.E;
  if (h.FirstExtentPage + extentPages != h.PageCount)
    state.Problems.push_back("page count " + std::to_string(h.PageCount) + " is not whole extents");
  for (int32_t p = 0; p < extentPages; ++p) {
    const int32_t page = p + h.FirstExtentPage;
    const bool used = !fsm.PFSBit(p);
    const int32_t who = page < static_cast<int32_t>(owner.size()) ? owner[static_cast<size_t>(page)] : -1;
    const bool owned = who >= 0;
    if (owned && !used)
      state.Problems.push_back("page " + std::to_string(page) + " of " + owners[static_cast<size_t>(who)] +
                               " is free");
    if (used && !owned) state.Leaked.push_back(page);
  }
  for (int32_t j = 0; j < fsm.FExtentCount; ++j) {
    bool allFree = true;
    for (int32_t p = j * fsm.E; p < (j + 1) * fsm.E; ++p) allFree = allFree && fsm.PFSBit(p);
    if (fsm.GAMBit(j) && !allFree) state.Problems.push_back("extent " + std::to_string(j) + " free but used");
    if (fsm.GAMBit(j) && fsm.SGAMBit(j))
      state.Problems.push_back("extent " + std::to_string(j) + " free and mixed");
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
