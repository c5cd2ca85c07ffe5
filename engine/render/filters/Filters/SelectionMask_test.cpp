#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "Filters/SelectionMask.h"

namespace {

using Render::OGL20::SelectionMask;

std::set<std::pair<int, int>> markedCells(const SelectionMask& m, int w, int h)
{
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (m.marked(x, y))
                out.insert({x, y});
    return out;
}

TEST(SelectionMask, SegmentsTrianglesAndPointsMarkTheirCells)
{
    SelectionMask m;
    m.init(8, 8, {0, 0});
    m.drawSegments({{0, 0}, {3, 1}, {5, 5}});  // the odd last point is ignored
    EXPECT_EQ(markedCells(m, 8, 8), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 1}}));

    // A triangle fills the rows from its lowest corner up to, not including,
    // the row of its highest.
    m.init(8, 8, {0, 0});
    m.fillTriangles({{0, 0}, {4, 0}, {0, 4}, {1, 1}});
    std::set<std::pair<int, int>> expected;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x <= 4 - y; ++x)
            expected.insert({x, y});
    EXPECT_EQ(markedCells(m, 8, 8), expected);
    // Three corners on one row fill nothing.
    m.init(8, 8, {0, 0});
    m.fillTriangles({{0, 2}, {4, 2}, {6, 2}});
    EXPECT_TRUE(markedCells(m, 8, 8).empty());

    // Points are truncated toward zero relative to the origin; a point left
    // of the origin is dropped, not wrapped to the previous row.
    m.init(4, 4, {10, 20});
    m.markPoints({{12.9f, 21.5f}, {8.0f, 22.0f}, {14.0f, 20.0f}});
    EXPECT_EQ(markedCells(m, 4, 4), (std::set<std::pair<int, int>>{{2, 1}}));
}

TEST(SelectionMask, ShapesReachingBeyondTheMaskMarkOnlyItsCells)
{
    SelectionMask m;
    m.init(4, 4, {0, 0});
    m.drawSegments({{-100, 2}, {100, 2}});
    m.fillTriangles({{-1e9f, -1e9f}, {1e9f, -1e9f}, {0, 1e9f}});
    const auto cells = markedCells(m, 4, 4);
    EXPECT_EQ(cells.size(), 16u) << "the huge triangle covers the mask";
    EXPECT_EQ(m.cells().size(), 16u);
    // A steep segment is walked along its rows.
    m.init(4, 4, {0, 0});
    m.drawSegments({{1, 0}, {2, 3}});
    EXPECT_EQ(markedCells(m, 4, 4).size(), 4u);
}

} // namespace
