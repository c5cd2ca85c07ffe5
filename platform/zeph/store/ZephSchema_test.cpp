#include "store/ZephSchema.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "ZEPH_Codes.h"

namespace zeph {
namespace standin {
namespace {

// A pointer must not become a flag (a narrow string passed by mistake would).
static_assert(!std::is_convertible_v<const char*, Cell>, "a pointer converts to a cell");
static_assert(!std::is_convertible_v<const int*, Cell>, "a pointer converts to a cell");

TEST(ZephCell, EachKindKeepsItsValueTypeCodeAndEqualityThroughCopies) {
  struct CellKindCase {
    Cell cell;
    int type;
  };
  const CellKindCase cellKindCases[] = {
      {Cell(), ZEPH_TYPE_NONE},
      {Cell(7), ZEPH_TYPE_INT},
      {Cell(2.5), ZEPH_TYPE_DOUBLE},
      {Cell(1LL << 40), ZEPH_TYPE_INT64},
      {Cell(false), ZEPH_TYPE_FLAG},
      {Cell(L"view_01.pgm"), ZEPH_TYPE_WSTRING},
      {Cell(std::vector<int>{1, 2}), ZEPH_TYPE_INT_LIST},
      {Cell(std::vector<double>{0.5}), ZEPH_TYPE_DOUBLE_LIST},
      {Cell(std::vector<std::wstring>{L"a", L"b"}), ZEPH_TYPE_WSTRING_LIST},
      {Cell(std::vector<unsigned char>{0, 255}), ZEPH_TYPE_BLOB},
  };
  for (const CellKindCase& c : cellKindCases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(CellTypeOf(c.cell), c.type);
    Cell copy = c.cell;
    EXPECT_EQ(copy, c.cell);
    EXPECT_EQ(CellTypeOf(copy), c.type);
    Cell assigned = 3;
    assigned = copy;
    copy = Cell(); // the copy goes; what was assigned from it stays
    EXPECT_EQ(assigned, c.cell);
    EXPECT_TRUE(CellMatchesType(c.cell, c.type));
    EXPECT_TRUE(CellMatchesType(Cell(), c.type));
  }
  // Same kind, other value; other kind, "same" value.
  EXPECT_NE(Cell(L"a"), Cell(L"b"));
  EXPECT_NE(Cell(1), Cell(1LL));
  EXPECT_NE(Cell(1), Cell(true));
  EXPECT_THROW(Cell(1).Get<double>(), std::bad_variant_access);
  EXPECT_EQ(Cell(2.5).GetIf<int>(), nullptr);
}

// Rows copy a shared string: every copy sees the one value, which outlives
// the cell it came from, and threads copying and dropping the same rows keep
// the count right (the sanitizers see a miscount as a leak or a use after free).
TEST(ZephCell, CopiesShareOneValueAcrossRowsAndThreads) {
  Cell name = std::wstring(L"view_01.pgm");
  const std::wstring* shared = name.GetIf<std::wstring>();
  std::vector<Row> rows(2000, Row{name, 1.5, 7});
  name = 3;
  for (const Row& r : rows) ASSERT_EQ(r[0].GetIf<std::wstring>(), shared);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&rows] {
      for (int k = 0; k < 20; ++k) {
        std::vector<Row> copy = rows;
        copy.resize(copy.size() / 2);
      }
    });
  for (std::thread& t : threads) t.join();
  rows.resize(1);
  EXPECT_EQ(rows[0][0].Get<std::wstring>(), L"view_01.pgm");
  EXPECT_EQ(rows[0][0].Visit([](const auto& v) { return std::is_same_v<std::decay_t<decltype(v)>, std::wstring>; }),
            true);
}

} // namespace
} // namespace standin
} // namespace zeph
