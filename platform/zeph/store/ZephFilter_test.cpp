// The filter and sort grammar, through the data-interface API on a
// reference point page.
#include <gtest/gtest.h>

#include "session/ZephTestSession.h"

namespace zeph_test {
namespace {

class FilterTest : public KernelTest {
protected:
  void SetUp() override {
    KernelTest::SetUp();
    std::wstring ref = NewItem(ZEPH_DI_REFERENCE_CATALOG, ZEPH_PAGE_REFERENCE_CATALOG, L"Ref");
    m_pts = Page(ref.c_str(), ZEPH_PAGE_REFERENCE_POINTS);
    // number, X (mm), name, state
    const struct { int number; double x; const wchar_t* name; int state; } rows[] = {
        {3, 10.0, L"Alpha", 1}, {1, 2000.0, L"beta", 0}, {4, 500.0, L"ALPHABET", 1},
        {2, -1.0, L"gamma \"q\"", 0}, {5, ZEPH_UNDEFINED_DOUBLE, L"", 1}};
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(m_pts, ZEPH_CMD_EDIT), ZEPH_OK);
    for (const auto& r : rows) {
      ASSERT_EQ(gZEPH_DataInterface_ExecCommand(m_pts, ZEPH_CMD_NEW), ZEPH_OK);
      ASSERT_EQ(SetInt(m_pts, 0, r.number), ZEPH_OK);
      ASSERT_EQ(SetDouble(m_pts, 1, r.x), ZEPH_OK);
      ASSERT_EQ(SetString(m_pts, 8, r.name), ZEPH_OK);
      ASSERT_EQ(SetInt(m_pts, 9, r.state), ZEPH_OK);
    }
    ASSERT_EQ(gZEPH_DataInterface_ExecCommand(m_pts, ZEPH_CMD_COMMIT), ZEPH_OK);
  }
  hZEPH_Interface m_pts = nullptr;
};

TEST_F(FilterTest, GrammarTable) {
  const struct {
    const wchar_t* text;
    int mode;
    int lengthUnit;
    std::vector<int> numbers; // point numbers in page order
  } cases[] = {
      {L"", 0, 1, {3, 1, 4, 2, 5}},
      {L"0=3", 0, 1, {3}},
      {L" 0 = 3 ", 0, 1, {3}},
      {L"0!=3", 0, 1, {1, 4, 2, 5}},
      {L"0>2 ids_and 0<5", 0, 1, {3, 4}},
      {L"0>=4", 0, 1, {4, 5}},
      {L"0<=1", 0, 1, {1}},
      {L"9=1 ids_and 0>3", 0, 1, {4, 5}},
      {L"0=1 ids_or 0=5", 0, 1, {1, 5}},
      {L"0=1 ids_or 9=1 ids_and 0<4", 0, 1, {3, 1}},
      {L"8:alpha", ZEPH_FILTER_FREETEXT, 1, {3, 4}},   // free text: contains, any case
      {L"8:\"Alpha\"", ZEPH_FILTER_EXACT, 1, {3}},    // exact string
      {L"8:alpha", ZEPH_FILTER_EXACT, 1, {}},
      {L"8=\"gamma \\\"q\\\"\"", 0, 1, {2}},           // escaped quotes
      {L"8:\"a ids_and b\"", 0, 1, {}},                // keyword inside quotes is text
      {L"8:gamma \"q", ZEPH_FILTER_FREETEXT, 1, {2}},  // free text is taken as typed
      {L"8:a ids_or 0=1", ZEPH_FILTER_FREETEXT, 1, {}},
      {L"0:4", ZEPH_FILTER_FREETEXT, 1, {4}},
      {L"1:0.5", ZEPH_FILTER_FREETEXT, ZEPH_LENGTH_M, {4}},
      {L"8>b", 0, 1, {1, 2}},
      {L"1>100", 0, 1, {1, 4}},                        // undefined never compares
      {L"1>1", 0, ZEPH_LENGTH_M, {1}},                 // the value is in the interface's unit
      {L"1<0", 0, 1, {2}},
      {L"1!=10", 0, 1, {1, 4, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "filter '" << std::string(c.text, c.text + wcslen(c.text)) << "' mode "
                                    << c.mode);
    ASSERT_EQ(gZEPH_Interface_SetUnits(m_pts, c.lengthUnit, ZEPH_ANGLE_RAD), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_SetFilter(m_pts, c.text, c.mode), ZEPH_OK);
    EXPECT_EQ(IntColumn(m_pts, 0), c.numbers);
  }
}

TEST_F(FilterTest, MalformedFiltersAreRefusedAndTheOldFilterStays) {
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(m_pts, L"9=1", 0), ZEPH_OK);
  const struct { const wchar_t* text; int mode; } bad[] = {
      {L"x=1", 0}, {L"=1", 0}, {L"99=1", 0}, {L"0=abc", 0}, {L"0~1", 0}, {L"0", 0},
      {L"8:\"open", 1}, {L"8:\"a\"b\"", 1}, {L"0:x", 0}, {L"12:a", 0}, {L"0=1 ids_and", 0}, {L"0=1 ids_and x", 0},
      {L"0=1", 5}, {L"1234567=1", 0}, {L"0=1e999", 0}, {L"0=nan", 0},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(testing::Message() << std::string(b.text, b.text + wcslen(b.text)));
    EXPECT_EQ(gZEPH_DataInterface_SetFilter(m_pts, b.text, b.mode), ZEPH_E_FILTER);
    EXPECT_EQ(IntColumn(m_pts, 0), (std::vector<int>{3, 4, 5}));
  }
}

TEST_F(FilterTest, SortOrdersTheFilteredRows) {
  const struct { int column; int order; const wchar_t* filter; std::vector<int> numbers; } cases[] = {
      {0, ZEPH_SORT_ASCENDING, L"", {1, 2, 3, 4, 5}},
      {0, ZEPH_SORT_DESCENDING, L"", {5, 4, 3, 2, 1}},
      {1, ZEPH_SORT_ASCENDING, L"", {2, 3, 4, 1, 5}},        // the undefined double sorts as the largest
      {8, ZEPH_SORT_ASCENDING, L"", {5, 4, 3, 1, 2}},        // "" < "ALPHABET" < "Alpha" < "beta" < "gamma"
      {9, ZEPH_SORT_DESCENDING, L"", {3, 4, 5, 1, 2}},       // stable within equal keys
      {0, ZEPH_SORT_DESCENDING, L"9=1", {5, 4, 3}},
      {-1, ZEPH_SORT_ASCENDING, L"", {3, 1, 4, 2, 5}},       // page order again
      {0, ZEPH_SORT_NONE, L"", {3, 1, 4, 2, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "column " << c.column << " order " << c.order);
    ASSERT_EQ(gZEPH_DataInterface_SetFilter(m_pts, c.filter, 0), ZEPH_OK);
    ASSERT_EQ(gZEPH_DataInterface_Sort(m_pts, c.column, c.order), ZEPH_OK);
    EXPECT_EQ(IntColumn(m_pts, 0), c.numbers);
  }
  EXPECT_EQ(gZEPH_DataInterface_Sort(m_pts, 10, ZEPH_SORT_ASCENDING), ZEPH_E_COLUMN);
  EXPECT_EQ(gZEPH_DataInterface_Sort(m_pts, 0, 3), ZEPH_E_ARGUMENT);
  hZEPH_Interface types = Page(ZEPH_PATH_GLOBALS, L"Globals_ValueTypes");
  EXPECT_EQ(gZEPH_DataInterface_Sort(types, 7, ZEPH_SORT_ASCENDING), ZEPH_E_TYPE);
  sZEPH_DataInfo info;
  ASSERT_EQ(gZEPH_DataInterface_GetDataInfo(types, 7, &info), ZEPH_OK);
  EXPECT_FALSE(info.bSortable);
}

TEST_F(FilterTest, SelectingAnotherPageDropsFilterAndSort) {
  ASSERT_EQ(gZEPH_DataInterface_SetFilter(m_pts, L"0=3", 0), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m_pts, ZEPH_PAGE_REFERENCE_POINTS), ZEPH_OK);
  EXPECT_EQ(Rows(m_pts), 1u); // the same page keeps it
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m_pts, ZEPH_PAGE_REFERENCE_DEFAULT), ZEPH_OK);
  ASSERT_EQ(gZEPH_DataInterface_SelectPage(m_pts, ZEPH_PAGE_REFERENCE_POINTS), ZEPH_OK);
  EXPECT_EQ(Rows(m_pts), 5u);
}

} // namespace
} // namespace zeph_test
