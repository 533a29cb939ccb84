// Loading many items at once (TDIRArray::AddItems) gives the table exactly
// what adding them one by one gives: the same slots and storage and the same
// order of equal keys in both indexes, which is the order searches list.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "engine/DirTable.h"
#include "engine/EngineUtils.h"
#include "platform/Locale.h"
#include "text/ZUZStrFunc.h"

namespace {

using engine_test::Values;

TDIRItem MakeItem(const std::string& name, int32_t parent, bool deleted) {
  TDIRItem item;
  ClearItem(item);
  SetItemName(name, item);
  item.ParentID = parent;
  item.FirstMapPageNo = -1;
  item.Deleted = deleted ? 1 : 0;
  return item;
}

// Items with few distinct names (differing in case too, which compares
// equal) and few parents, so that equal keys meet often; some deleted.
std::vector<TDIRItem> RandomItems(std::mt19937& rng, int32_t count, int32_t names, int32_t parents) {
  std::vector<TDIRItem> items;
  for (int32_t i = 0; i < count; ++i) {
    std::string name = "file" + std::to_string(rng() % static_cast<uint32_t>(names)) + ".txt";
    if (rng() % 3 == 0) name[0] = 'F';
    const int32_t parent = static_cast<int32_t>(rng() % static_cast<uint32_t>(parents + 1)) - 1;
    items.push_back(MakeItem(name, parent, rng() % 7 == 0));
  }
  return items;
}

void ExpectSameTable(const TDIRArray& bulk, const TDIRArray& oneByOne) {
  ASSERT_EQ(bulk.ItemCount(), oneByOne.ItemCount());
  EXPECT_EQ(bulk.IndexedCount(), oneByOne.IndexedCount());
  EXPECT_EQ(bulk.Capacity(), oneByOne.Capacity());
  EXPECT_EQ(bulk.GrowStep(), oneByOne.GrowStep());
  EXPECT_EQ(Values(bulk.NameIndex()), Values(oneByOne.NameIndex()));
  EXPECT_EQ(Values(bulk.ParentIndex()), Values(oneByOne.ParentIndex()));
  for (int32_t n = 0; n < bulk.ItemCount(); ++n) {
    const TDIRItem a = bulk.ReadItem(n);
    const TDIRItem b = oneByOne.ReadItem(n);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "slot " << n;
  }
}

// The bulk build rests on this: in a sorted index, the insert position of a
// key lies between the entries of smaller and of larger keys, for every size
// and every run of equal keys.
TEST(DirTableBulk, InsertProbeLandsInsideTheRunOfEqualKeys) {
  for (int32_t c = 0; c <= 40; ++c) {
    for (int32_t lo = 0; lo <= c; ++lo) {
      for (int32_t hi = lo; hi <= c; ++hi) {
        TDIRArray table(700, 7);
        for (int32_t m = 0; m < c; ++m) table.AddItem(MakeItem("x", m < lo ? 1 : (m < hi ? 5 : 9), false));
        const int32_t p = table.FindPos(MakeItem("k", 5, false), false, true);
        ASSERT_GE(p, lo) << "c " << c << " lo " << lo << " hi " << hi;
        ASSERT_LE(p, hi) << "c " << c << " lo " << lo << " hi " << hi;
      }
    }
  }
}

// A key that no entry equals is inserted between the smaller and the larger
// keys, in indexes of every size up to 600 and in a few large ones; the
// bulk build places such keys without probing.
TEST(DirTableBulk, AKeyWithoutEqualEntriesIsInsertedBetweenSmallerAndLarger) {
  auto check = [](int32_t c, const std::vector<int32_t>& positions) {
    std::vector<TDIRItem> items;
    for (int32_t m = 0; m < c; ++m) items.push_back(MakeItem("x", 2 * m, false));
    TDIRArray table(700, 7);
    table.AddItems(items.data(), c);
    for (int32_t lo : positions) {
      ASSERT_EQ(table.FindPos(MakeItem("k", 2 * lo - 1, false), false, true), lo) << "c " << c << " lo " << lo;
    }
  };
  for (int32_t c = 0; c <= 600; ++c) {
    std::vector<int32_t> all;
    for (int32_t lo = 0; lo <= c; ++lo) all.push_back(lo);
    check(c, all);
  }
  std::mt19937 rng(53);
  for (int32_t c : {4095, 4096, 4097, 65535, 65536, 100001}) {
    std::vector<int32_t> some = {0, 1, c / 2, c - 1, c};
    for (int i = 0; i < 2000; ++i) some.push_back(static_cast<int32_t>(rng() % static_cast<uint32_t>(c + 1)));
    check(c, some);
  }
}

TEST(DirTableBulk, SameTableAsAddingOneByOne) {
  ASSERT_TRUE(NameCollationIsTotal()) << "the bulk build is not in use with these collation tables";
  std::mt19937 rng(41);
  struct Shape {
    int32_t count, names, parents;
  } shapes[] = {{0, 1, 1},     {1, 1, 1},    {2, 1, 1},   {7, 3, 1},       {50, 5, 1},
                {200, 400, 0}, {300, 20, 6}, {500, 2, 3}, {999, 1000, 40}, {3000, 50, 4}};
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.count);
    const std::vector<TDIRItem> items = RandomItems(rng, shape.count, shape.names, shape.parents);
    TDIRArray bulk(70, 7);
    bulk.AddItems(items.data(), static_cast<int32_t>(items.size()));
    TDIRArray oneByOne(70, 7);
    for (const TDIRItem& item : items) oneByOne.AddItem(item);
    ExpectSameTable(bulk, oneByOne);
    // And the tables keep behaving alike.
    for (int32_t n = 0; n < oneByOne.ItemCount(); n += 3) {
      TDIRItem item = oneByOne.ReadItem(n);
      item.Deleted = item.Deleted != 0 ? 0 : 1;
      bulk.UpdateItem(n, item);
      oneByOne.UpdateItem(n, item);
    }
    ExpectSameTable(bulk, oneByOne);
  }
}

// Ten thousand files in one folder, as a big storage holds them: listed in
// the same order.
TEST(DirTableBulk, TenThousandChildrenOfTheRootListInTheSameOrder) {
  std::vector<TDIRItem> items;
  for (int32_t i = 0; i < 10000; ++i)
    items.push_back(MakeItem("file" + std::to_string(i) + ".bin", -1, false));
  TDIRArray bulk(70, 7);
  bulk.AddItems(items.data(), static_cast<int32_t>(items.size()));
  TDIRArray oneByOne(70, 7);
  for (const TDIRItem& item : items) oneByOne.AddItem(item);
  ExpectSameTable(bulk, oneByOne);
}

// A locale whose one-character strings sort in byte order (so the collation
// tables are in use), with the given locale identifier.
class ByteOrderLocale : public platform::ILocale {
 public:
  explicit ByteOrderLocale(uint32_t lcid) : lcid_(lcid) {}
  uint32_t UserDefaultLcid() override { return lcid_; }
  int CompareOneChar(uint8_t a, uint8_t b) override { return int{a} - int{b}; }
  uint8_t UpperOneChar(uint8_t c) override {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 0x20) : c;
  }
  int CompareIgnoreCase(const char* s1, const char* s2) override { return std::strcmp(s1, s2); }

 private:
  uint32_t lcid_;
};

// With collation tables: names ordered by their weights (built at once), and
// the Turkish tables, whose comparison is not a total order (one by one).
// Names with the control character that ends a Turkish comparison early.
TEST(DirTableBulk, SameTableUnderCollationTables) {
  struct Restore {
    ~Restore() { InitNameCollation(); }
  } restore;
  for (uint32_t lcid : {1033u, 1055u}) {
    SCOPED_TRACE(lcid);
    ByteOrderLocale locale(lcid);
    InitNameCollation(locale);
    ASSERT_TRUE(NameTablesValid());
    EXPECT_EQ(NameCollationIsTotal(), lcid != 1055u);
    std::mt19937 rng(47);
    std::vector<TDIRItem> items = RandomItems(rng, 800, 30, 3);
    for (size_t i = 0; i < items.size(); i += 5) items[i].FileName[1] = '\x1F';
    TDIRArray bulk(70, 7);
    bulk.AddItems(items.data(), static_cast<int32_t>(items.size()));
    TDIRArray oneByOne(70, 7);
    for (const TDIRItem& item : items) oneByOne.AddItem(item);
    ExpectSameTable(bulk, oneByOne);
  }
}

// Into a table that holds indexed items already, the items are added one by
// one: the same result.
TEST(DirTableBulk, AddingToAFilledTable) {
  std::mt19937 rng(43);
  const std::vector<TDIRItem> first = RandomItems(rng, 40, 10, 2);
  const std::vector<TDIRItem> second = RandomItems(rng, 60, 10, 2);
  TDIRArray bulk(70, 7);
  bulk.AddItems(first.data(), 40);
  bulk.AddItems(second.data(), 60);
  TDIRArray oneByOne(70, 7);
  for (const TDIRItem& item : first) oneByOne.AddItem(item);
  for (const TDIRItem& item : second) oneByOne.AddItem(item);
  ExpectSameTable(bulk, oneByOne);
}

}  // namespace
