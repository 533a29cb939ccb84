// For tests that damage the free-space maps on purpose.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/EngineContainers.h"
#include "engine/FreeSpace.h"

namespace engine_testing {

// Marks up to `count` free pages in use without giving them an owner, as
// leaked pages, and returns them (fewer when fewer are free). The last page
// of an extent is never taken: taking it would end a mixed extent's mark,
// which nothing could tell afterwards.
inline std::vector<int32_t> LeakFreePages(TFreeSpaceManager& free, int count) {
  TIntegerArray pages(0, 1, 16);
  std::vector<int32_t> taken;
  for (int32_t p = 0; p < free.FExtentCount * free.E && static_cast<int>(taken.size()) < count; ++p) {
    if (free.PFSBit(p) && p % free.E != free.E - 1) {
      pages.Add(p + 1);
      taken.push_back(p + 1);
    }
  }
  free.TakePages(pages);
  return taken;
}

}  // namespace engine_testing
