// The in-memory directory table: item slots, the name and parent indexes,
// path resolution and directory searches.
#include "engine/DirTable.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/EngineUtils.h"
#include "engine/ErrorCodes.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "text/ZUZStrFunc.h"

namespace {

// A comparison result no comparison yields: "no comparison yet".
constexpr int32_t kNoCompare = 20000000;

// Attribute bits that take part in searches.
constexpr int32_t kSearchAttrMask = 0x1E;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A zero-terminated copy of an item name, bounded by the 260-byte field. Most
// names are terminated inside the field and are used in place; one that
// fills the whole field is copied so that nothing reads past it.
class BoundedName {
 public:
  explicit BoundedName(const TDIRItem& item) {
    const void* zero = std::memchr(item.FileName, 0, kDirItemFileNameSize);
    if (zero != nullptr) {
      str_ = item.FileName;
    } else {
      std::memcpy(copy_, item.FileName, kDirItemFileNameSize);
      copy_[kDirItemFileNameSize] = 0;
      str_ = copy_;
    }
  }
  const char* c_str() const { return str_; }

 private:
  const char* str_;
  char copy_[kDirItemFileNameSize + 1];
};

// The name in double quotes with inner double quotes doubled.
std::string QuotedName(const std::string& name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

TSFSFileTime ToSFSFileTime(uint64_t value) {
  return TSFSFileTime{static_cast<uint32_t>(value & 0xFFFFFFFFu), static_cast<uint32_t>(value >> 32)};
}

uint64_t FromSFSFileTime(const TSFSFileTime& value) {
  return (static_cast<uint64_t>(value.HighDateTime) << 32) | value.LowDateTime;
}

std::string ItemFileName(const TDIRItem& item) {
  const void* zero = std::memchr(item.FileName, 0, kDirItemFileNameSize);
  size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - item.FileName)
                                  : static_cast<size_t>(kDirItemFileNameSize);
  return std::string(item.FileName, length);
}

TDIRArray::TDIRArray(int32_t maxGrowStep, int32_t growStep)
    : grow_step_(growStep), max_grow_step_(maxGrowStep), name_index_(0, 10, 100), parent_index_(0, 10, 100) {
  SetSize(0);
}

void TDIRArray::SetSize(int32_t n) {
  if (n == 0) {
    searches_.clear();
    search_count_ = 0;
    item_count_ = 0;
    indexed_count_ = 0;
    capacity_ = 0;
    items_.clear();
    items_.shrink_to_fit();
    name_index_.SetSize(0);
    parent_index_.SetSize(0);
    return;
  }
  if (capacity_ < n) {
    grow_step_ = std::min(2 * grow_step_, max_grow_step_);
    capacity_ = std::max(n, capacity_ + grow_step_);
    items_.resize(static_cast<size_t>(capacity_), TDIRItem{});
    item_count_ = n;
    return;
  }
  if (n < item_count_) {
    throw Exception("TDIRArray.SetSize - newSize < itemCount error.  newSize = " + std::to_string(n) +
                    " itemCount = " + std::to_string(item_count_));
  }
  item_count_ = n;
}

void TDIRArray::AddItem(const TDIRItem& item) {
  SetSize(item_count_ + 1);
  const int32_t n = item_count_ - 1;
  items_[static_cast<size_t>(n)] = item;
  if (item.Deleted == 0) {
    name_index_.Insert(FindPos(item, true, true), n);
    parent_index_.Insert(FindPos(item, false, true), n);
    ++indexed_count_;
  }
}

void TDIRArray::UpdateItem(int32_t n, const TDIRItem& item) {
  if (n < 0 || n >= item_count_) {
    throw Exception("TDIRArray.UpdateItem - invalid itemNo = " + std::to_string(n));
  }
  const TDIRItem old = items_[static_cast<size_t>(n)];
  items_[static_cast<size_t>(n)] = item;
  const bool oldDeleted = old.Deleted != 0;
  const bool newDeleted = item.Deleted != 0;
  if (oldDeleted && newDeleted) return;

  int32_t oldNamePos = -1;
  int32_t oldParentPos = -1;
  if (!oldDeleted) {
    // The search starts at the first entry of old's run; a position of -1
    // (no equal key) is searched from the front, and an index that ends first
    // is reported.
    oldNamePos = std::max(FindPos(old, true, false, true), 0);
    while (oldNamePos < indexed_count_ && name_index_[oldNamePos] != n) ++oldNamePos;
    if (oldNamePos >= indexed_count_) {
      throw Exception("TDIRArray.UpdateItem - old name position not found. Position = " + std::to_string(n) +
                      ", ItemCount = " + std::to_string(item_count_) +
                      ", FileName = " + QuotedName(ItemFileName(old)));
    }
    oldParentPos = std::max(FindPos(old, false, false, true), 0);
    while (oldParentPos < indexed_count_ && parent_index_[oldParentPos] != n) ++oldParentPos;
    if (oldParentPos >= indexed_count_) {
      throw Exception(
          "TDIRArray.UpdateItem - old parentID position not found. Position = " + std::to_string(n) +
          ", ItemCount = " + std::to_string(item_count_) + ", ParentID = " + std::to_string(old.ParentID));
    }
  }

  int32_t newNamePos = -1;
  int32_t newParentPos = -1;
  if (!newDeleted) {
    newNamePos = FindPos(item, true, true);
    newParentPos = FindPos(item, false, true);
  }

  if (oldDeleted) {
    name_index_.Insert(newNamePos, n);
    parent_index_.Insert(newParentPos, n);
    ++indexed_count_;
  } else if (newDeleted) {
    name_index_.Delete(oldNamePos);
    parent_index_.Delete(oldParentPos);
    --indexed_count_;
  } else {
    if (newNamePos != oldNamePos && newNamePos != oldNamePos + 1) name_index_.Move(oldNamePos, newNamePos);
    if (newParentPos != oldParentPos && newParentPos != oldParentPos + 1) {
      parent_index_.Move(oldParentPos, newParentPos);
    }
  }
}

TDIRItem TDIRArray::ReadItem(int32_t n) const {
  if (n < 0 || n >= item_count_) {
    throw Exception("TDIRArray.ReadItem - invalid itemNo = " + std::to_string(n));
  }
  return items_[static_cast<size_t>(n)];
}

int32_t TDIRArray::Compare(const TDIRItem& key, bool byName, int32_t m) const {
  const TIntegerArray& index = byName ? name_index_ : parent_index_;
  const TDIRItem& item = items_[static_cast<size_t>(index[m])];
  if (byName) {
    const int32_t r = -CompareNames(BoundedName(item).c_str(), BoundedName(key).c_str());
    return r > 0 ? 1 : (r < 0 ? -1 : 0);
  }
  if (item.ParentID == key.ParentID) return 0;
  return item.ParentID < key.ParentID ? 1 : -1;
}

namespace {

// The probe of FindPos over an index of c entries; compare(m) compares the
// key with the entry at position m (-1, 0 or 1; 1: the key belongs to its
// right). It starts in the middle with a step of a quarter of the index,
// halving the step (never below 1) at every probe. Once the step is 1 it
// counts the changes of direction; after two of them each probe is checked
// against its neighbour to settle the position between a key that belongs to
// the right and one that belongs to the left.
template <class Cmp>
int32_t ProbeIndex(int32_t c, bool forInsert, bool firstOfRun, const Cmp& compare) {
  int32_t mid = c / 2;
  int32_t step = c / 2;
  int32_t result = 0;
  if (c <= 0) return forInsert ? 0 : -1;

  int32_t flips = 0;
  int32_t cmp = kNoCompare;
  for (;;) {
    step /= 2;
    if (step < 1) step = 1;
    const int32_t prev = cmp;
    cmp = compare(mid);
    if (cmp < 0) {
      mid -= step;
    } else if (cmp > 0) {
      mid += step;
    } else {
      result = mid;
      break;
    }

    if (mid < 0 && step == 1) {
      result = 0;
      break;
    }
    if (mid > c - 1 && step == 1) {
      result = c;
      break;
    }
    if (mid > c - 1) mid = c - 1;
    if (mid < 0) mid = 0;

    if (step == 1 && flips > 1) {
      cmp = compare(mid);
      if (cmp < 0 && prev > 0) result = mid;
      if (cmp > 0 && prev < 0) result = mid + 1;
      if (cmp == prev) continue;
      break;
    }
    if (cmp != prev && step == 1 && prev != kNoCompare) ++flips;
  }

  if (result >= c && !forInsert) result = -1;
  if (result < 0) result = forInsert ? 0 : -1;
  if (!forInsert && result >= 0) {
    mid = result;
    cmp = compare(mid);
    if (cmp != 0) result = -1;
  }

  if (firstOfRun && !forInsert && result > 0 && cmp == 0) {
    for (;;) {
      --result;
      cmp = compare(result);
      if (cmp != 0) {
        ++result;
        break;
      }
      if (result == 0) break;
    }
  }
  return result;
}

// Counts over positions 0 .. n-1: prefix sums and the k-th counted position,
// each in O(log n).
class TFenwick {
 public:
  explicit TFenwick(int32_t n) : n_(n), tree_(static_cast<size_t>(n) + 1, 0) {
    top_ = 1;
    while (top_ * 2 <= n_) top_ *= 2;
  }
  void Add(int32_t i, int32_t value) {
    for (++i; i <= n_; i += i & -i) tree_[static_cast<size_t>(i)] += value;
  }
  // The sum over positions 0 .. i-1.
  int32_t Prefix(int32_t i) const {
    int32_t sum = 0;
    for (; i > 0; i -= i & -i) sum += tree_[static_cast<size_t>(i)];
    return sum;
  }
  // The position holding the (k+1)-th count from the left. REQUIRES: k <
  // the total, counts of 0 or 1.
  int32_t Find(int32_t k) const {
    int32_t pos = 0;
    for (int32_t step = top_; step > 0; step /= 2) {
      if (pos + step <= n_ && tree_[static_cast<size_t>(pos + step)] <= k) {
        pos += step;
        k -= tree_[static_cast<size_t>(pos)];
      }
    }
    return pos;
  }

 private:
  int32_t n_;
  int32_t top_;
  std::vector<int32_t> tree_;
};

// The order an index takes when the entries `entries` are inserted one after
// the other, each at the position ProbeIndex gives for insert, where
// group[k] is entry k's key rank (equal keys share a rank, ranks ascend with
// the keys). The probe sees only how the key compares with each position, so
// with lo entries of smaller keys and hi - lo of equal ones among the c
// inserted, the comparison at m is 1 below lo, 0 up to hi and -1 beyond:
// the insert position follows from (c, lo, hi) alone. Each entry's place
// within its run then follows from the places its run's later entries took
// (filled from the last insert back to the first). O(n log n). False when a
// probe would land outside its run (the index would not stay sorted); the
// caller then inserts one by one.
//
// A key with no equal entry yet (lo = hi) is not probed: the probe puts it at
// lo, between the smaller and the larger keys (the tests check this for
// every position in indexes of up to 600 entries and for sampled positions
// in larger ones). So keys that are all distinct, as names mostly are, need
// no simulation at all.
bool SimulateInserts(const std::vector<int32_t>& entries, const std::vector<int32_t>& group, int32_t groups,
                     std::vector<int32_t>& order) {
  const int32_t count = static_cast<int32_t>(entries.size());
  std::vector<int32_t> runSize(static_cast<size_t>(groups), 0);
  std::vector<int32_t> place(static_cast<size_t>(count), 0);  // position within the run when inserted
  if (groups == count) {
    std::fill(runSize.begin(), runSize.end(), 1);
  } else {
    TFenwick below(groups);
    for (int32_t k = 0; k < count; ++k) {
      const int32_t g = group[static_cast<size_t>(k)];
      const int32_t run = runSize[static_cast<size_t>(g)];
      if (run > 0) {
        const int32_t lo = below.Prefix(g);
        const int32_t hi = lo + run;
        const int32_t p =
            ProbeIndex(k, true, false, [lo, hi](int32_t m) { return m < lo ? 1 : (m >= hi ? -1 : 0); });
        if (p < lo || p > hi) return false;
        place[static_cast<size_t>(k)] = p - lo;
      }
      ++runSize[static_cast<size_t>(g)];
      below.Add(g, 1);
    }
  }
  // Runs in key order; within a run, entries in insertion order (a counting
  // sort into one array: no allocation per run, most runs hold one entry).
  std::vector<int32_t> runStart(static_cast<size_t>(groups) + 1, 0);
  for (int32_t g = 0; g < groups; ++g)
    runStart[static_cast<size_t>(g) + 1] = runStart[static_cast<size_t>(g)] + runSize[static_cast<size_t>(g)];
  std::vector<int32_t> byRun(static_cast<size_t>(count));
  std::vector<int32_t> filled(runStart.begin(), runStart.end() - 1);
  for (int32_t k = 0; k < count; ++k)
    byRun[static_cast<size_t>(filled[static_cast<size_t>(group[static_cast<size_t>(k)])]++)] = k;
  order.assign(static_cast<size_t>(count), 0);
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t start = runStart[static_cast<size_t>(g)];
    const int32_t size = runSize[static_cast<size_t>(g)];
    if (size == 1) {  // its place is 0
      order[static_cast<size_t>(start)] = entries[static_cast<size_t>(byRun[static_cast<size_t>(start)])];
      continue;
    }
    TFenwick free(size);
    for (int32_t i = 0; i < size; ++i) free.Add(i, 1);
    for (int32_t i = size - 1; i >= 0; --i) {
      const int32_t k = byRun[static_cast<size_t>(start + i)];
      const int32_t slot = free.Find(place[static_cast<size_t>(k)]);
      free.Add(slot, -1);
      order[static_cast<size_t>(start + slot)] = entries[static_cast<size_t>(k)];
    }
  }
  return true;
}

}  // namespace

int32_t TDIRArray::FindPos(const TDIRItem& key, bool byName, bool forInsert, bool firstOfRun) const {
  return ProbeIndex(indexed_count_, forInsert, firstOfRun,
                    [&](int32_t m) { return Compare(key, byName, m); });
}

void TDIRArray::AddItems(const TDIRItem* items, int32_t count) {
  if (count <= 0) return;
  const int32_t first = item_count_;
  TDIRItem* slots = AppendSlots(count);
  std::copy(items, items + count, slots);
  IndexSlots(first);
}

TDIRItem* TDIRArray::AppendSlots(int32_t count) {
  const int32_t first = item_count_;
  if (count <= 0) return items_.data() + first;
  // Storage as count calls of SetSize(ItemCount + 1) leave it.
  for (int32_t n = first + 1; n <= first + count; ++n) {
    if (capacity_ < n) {
      grow_step_ = std::min(2 * grow_step_, max_grow_step_);
      capacity_ = std::max(n, capacity_ + grow_step_);
    }
  }
  items_.resize(static_cast<size_t>(capacity_), TDIRItem{});
  item_count_ = first + count;
  return items_.data() + first;
}

void TDIRArray::IndexSlots(int32_t first) {
  if (first >= item_count_) return;
  if (indexed_count_ != 0 || !NameCollationIsTotal()) {
    // One by one, as AddItem indexes: the probes look only at indexed
    // entries, so the slots filled after them do not matter.
    for (int32_t n = first; n < item_count_; ++n) {
      const TDIRItem& item = items_[static_cast<size_t>(n)];
      if (item.Deleted != 0) continue;
      name_index_.Insert(FindPos(item, true, true), n);
      parent_index_.Insert(FindPos(item, false, true), n);
      ++indexed_count_;
    }
    return;
  }

  std::vector<int32_t> live;  // slot numbers of the items that are indexed, in slot order
  for (int32_t n = first; n < item_count_; ++n) {
    if (items_[static_cast<size_t>(n)].Deleted == 0) live.push_back(n);
  }
  const int32_t m = static_cast<int32_t>(live.size());

  // Key ranks: sort by key, equal keys share a rank.
  auto ranks = [&](auto less, auto equal, std::vector<int32_t>& group) {
    std::vector<int32_t> sorted(static_cast<size_t>(m));
    for (int32_t k = 0; k < m; ++k) sorted[static_cast<size_t>(k)] = k;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    group.assign(static_cast<size_t>(m), 0);
    int32_t g = -1;
    for (int32_t i = 0; i < m; ++i) {
      if (i == 0 || !equal(sorted[static_cast<size_t>(i) - 1], sorted[static_cast<size_t>(i)])) ++g;
      group[static_cast<size_t>(sorted[static_cast<size_t>(i)])] = g;
    }
    return g + 1;
  };
  // Names are ranked by their sort keys where the collation has them (one
  // key per name instead of a collation per comparison), else by CompareNames.
  std::vector<std::string> names(static_cast<size_t>(m));
  std::vector<std::string> keys(static_cast<size_t>(m));
  bool keyed = true;
  for (int32_t k = 0; k < m; ++k) {
    names[static_cast<size_t>(k)] = ItemFileName(items_[static_cast<size_t>(live[static_cast<size_t>(k)])]);
    keyed = keyed && NameSortKey(names[static_cast<size_t>(k)].c_str(), keys[static_cast<size_t>(k)]);
  }
  std::vector<int32_t> nameGroup;
  int32_t nameGroups = 0;
  if (keyed) {
    nameGroups = ranks(
        [&](int32_t a, int32_t b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; },
        [&](int32_t a, int32_t b) { return keys[static_cast<size_t>(a)] == keys[static_cast<size_t>(b)]; },
        nameGroup);
  } else {
    nameGroups = ranks(
        [&](int32_t a, int32_t b) {
          return CompareNames(names[static_cast<size_t>(a)].c_str(), names[static_cast<size_t>(b)].c_str()) <
                 0;
        },
        [&](int32_t a, int32_t b) {
          return CompareNames(names[static_cast<size_t>(a)].c_str(), names[static_cast<size_t>(b)].c_str()) ==
                 0;
        },
        nameGroup);
  }
  auto parentOf = [&](int32_t k) {
    return items_[static_cast<size_t>(live[static_cast<size_t>(k)])].ParentID;
  };
  std::vector<int32_t> parentGroup;
  const int32_t parentGroups =
      ranks([&](int32_t a, int32_t b) { return parentOf(a) < parentOf(b); },
            [&](int32_t a, int32_t b) { return parentOf(a) == parentOf(b); }, parentGroup);

  std::vector<int32_t> nameOrder;
  std::vector<int32_t> parentOrder;
  if (!SimulateInserts(live, nameGroup, nameGroups, nameOrder) ||
      !SimulateInserts(live, parentGroup, parentGroups, parentOrder)) {
    // Not reached for a sorted index; keep the exact behaviour anyway.
    for (int32_t n : live) {
      name_index_.Insert(FindPos(items_[static_cast<size_t>(n)], true, true), n);
      parent_index_.Insert(FindPos(items_[static_cast<size_t>(n)], false, true), n);
      ++indexed_count_;
    }
    return;
  }
  for (int32_t n : nameOrder) name_index_.Add(n);
  for (int32_t n : parentOrder) parent_index_.Add(n);
  indexed_count_ = m;
}

int32_t TDIRArray::FindChild(const char* name, size_t length, int32_t parent) const {
  TDIRItem key{};
  std::memcpy(key.FileName, name, std::min(length, static_cast<size_t>(kMaxItemNameLength)));
  int32_t j = FindPos(key, true, false, true);
  if (j == -1) return kErrBadPath;
  while (j < indexed_count_ && items_[static_cast<size_t>(name_index_[j])].ParentID != parent) ++j;
  if (j >= indexed_count_) return kErrPathNotFound;
  const TDIRItem& found = items_[static_cast<size_t>(name_index_[j])];
  if (CompareNames(BoundedName(found).c_str(), key.FileName) != 0) return kErrPathNotFound;
  return name_index_[j];
}

int32_t TDIRArray::FindPath(const char* path, int32_t start) const {
  if (path == nullptr || start < -1 || start >= item_count_) return kErrBadPath;
  if (IsSeparator(path[0]) && path[1] == 0) return -1;

  int32_t current = start;
  size_t pos = 0;
  for (;;) {
    if (path[pos] == 0) return current;
    size_t end = pos;
    while (path[end] != 0 && !IsSeparator(path[end])) ++end;
    const size_t length = end - pos;

    if (length == 0) {
      if (pos != 0) return kErrBadPath;
      current = -1;
    } else if (length == 2 && path[pos] == '.' && path[pos + 1] == '.') {
      // A ParentID outside the table (a damaged item) ends the walk rather
      // than being used as a slot number.
      if (current >= item_count_ || current < -1) return kErrPathNotFound;
      if (current != -1) current = items_[static_cast<size_t>(current)].ParentID;
    } else {
      // A long name is cut as it would have been stored: never inside a
      // UTF-8 character. Writers that cut at byte 259 whatever it held left
      // names that only the plain cut finds, so that one is tried too.
      const size_t cut = ItemNameLength(path + pos, length);
      int32_t found = FindChild(path + pos, cut, current);
      if (found < 0 && length > kMaxItemNameLength && cut != kMaxItemNameLength) {
        const int32_t plain = FindChild(path + pos, kMaxItemNameLength, current);
        if (plain >= 0) found = plain;
      }
      if (found < 0) return found;
      current = found;
    }

    pos = end;
    if (path[pos] != 0) ++pos;  // past the separator
  }
}

int32_t TDIRArray::FindFirst(const std::string& path, int32_t attributes, int32_t start, TSFSSearchRec& rec) {
  rec.FindHandle = -1;

  size_t slot = 0;
  while (slot < searches_.size() && searches_[slot].List != nullptr) ++slot;
  if (slot == searches_.size()) {
    searches_.emplace_back();
    search_count_ = static_cast<int32_t>(searches_.size());
  }
  SearchSlot& search = searches_[slot];
  search.List = std::make_unique<TIntegerArray>(0, 10, 10);
  search.Cursor = 0;
  rec.FindHandle = static_cast<int32_t>(slot);
  rec.ExcludeAttr = ~attributes & kSearchAttrMask;

  std::string dirPart;
  std::string mask;
  if (!SplitPath(path, dirPart, mask)) {
    dirPart.clear();
    mask = path;
  }
  int32_t directory;
  if (dirPart.empty()) {
    directory = (!path.empty() && IsSeparator(path[0])) ? -1 : start;
  } else {
    directory = FindPath(dirPart, start);
  }
  if (directory == kErrBadPath || directory == kErrPathNotFound) return kErrBadPath;

  TDIRItem key{};
  key.ParentID = directory;
  int32_t j = FindPos(key, false, false, true);
  if (j == -1) return kErrSearchEnded;
  for (; j < indexed_count_; ++j) {
    const int32_t n = parent_index_[j];
    const TDIRItem& item = items_[static_cast<size_t>(n)];
    if (item.ParentID != directory) break;
    if ((item.Attributes & rec.ExcludeAttr) != 0) continue;
    if (MatchMask(BoundedName(item).c_str(), mask.c_str(), true)) search.List->Add(n);
  }
  if (search.List->ItemCount() == 0) return kErrSearchEnded;
  FillSearchRec((*search.List)[0], rec);
  return 0;
}

int32_t TDIRArray::FindNext(TSFSSearchRec& rec) {
  if (static_cast<uint32_t>(rec.FindHandle) >= static_cast<uint32_t>(search_count_)) return kErrSearchEnded;
  SearchSlot& search = searches_[static_cast<size_t>(rec.FindHandle)];
  if (search.List == nullptr) return kErrSearchNotOpen;
  if (search.Cursor >= search.List->ItemCount() - 1) return kErrSearchEnded;
  ++search.Cursor;
  FillSearchRec((*search.List)[search.Cursor], rec);
  return 0;
}

void TDIRArray::FindClose(TSFSSearchRec& rec) {
  if (static_cast<uint32_t>(rec.FindHandle) >= static_cast<uint32_t>(search_count_)) return;
  SearchSlot& search = searches_[static_cast<size_t>(rec.FindHandle)];
  search.List.reset();
  search.Cursor = 0;
}

void TDIRArray::FillSearchRec(int32_t n, TSFSSearchRec& rec) const {
  const TDIRItem& item = items_[static_cast<size_t>(n)];
  rec.Attr = item.Attributes;

  // A time the conversions refuse gives 0.
  platform::FileTimeValue local = 0;
  uint16_t dosDate = 0;
  uint16_t dosTime = 0;
  if (!platform::Clock().UtcToLocal(item.LastWriteTime, local) ||
      !platform::FileTimeToDos(local, dosDate, dosTime)) {
    dosDate = 0;
    dosTime = 0;
  }
  rec.Time = static_cast<int32_t>((static_cast<uint32_t>(dosDate) << 16) | dosTime);
  rec.Size = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(item.Size) & 0xFFFFFFFFu));
  rec.Name = ItemFileName(item);

  rec.FindData.FileAttributes = static_cast<uint32_t>(rec.Attr);
  rec.FindData.CreationTime = ToSFSFileTime(item.CreationTime);
  rec.FindData.LastAccessTime = ToSFSFileTime(item.LastAccessTime);
  rec.FindData.LastWriteTime = ToSFSFileTime(item.LastWriteTime);
  rec.FindData.FileSizeHigh = 0;
  rec.FindData.FileSizeLow = static_cast<uint32_t>(rec.Size);
  std::memcpy(rec.FindData.FileName, item.FileName, kDirItemFileNameSize);
}
