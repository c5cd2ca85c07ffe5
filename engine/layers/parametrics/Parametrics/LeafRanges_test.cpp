#include "Parametrics/LeafRanges.h"

#include <gtest/gtest.h>

namespace {

using Parametrics::addMeshDrawRange;
using Parametrics::addSelectionLineRange;
using Render::ParametricDrawRange;

ParametricDrawRange lrtRange(int32_t material, uint32_t first, uint32_t end)
{
    ParametricDrawRange r;
    r.materialId = material;
    r.first = first;
    r.end = end;
    return r;
}

std::string lrtText(const std::vector<ParametricDrawRange>& list)
{
    std::string s;
    for (const ParametricDrawRange& r : list)
        s += "[" + std::to_string(r.first) + "," + std::to_string(r.end) + ")m" + std::to_string(r.materialId) + " ";
    return s;
}

TEST(LeafRanges, RangesStaySortedAndMergeOnlyWithEqualNeighbours)
{
    struct Case {
        const char* what;
        std::vector<ParametricDrawRange> added;
        const char* expected;
    } cases[] = {
        {"touching, equal: one range", {lrtRange(-1, 0, 10), lrtRange(-1, 10, 20)}, "[0,20)m-1 "},
        {"touching, different: two", {lrtRange(-1, 0, 10), lrtRange(3, 10, 20)}, "[0,10)m-1 [10,20)m3 "},
        {"before a range of other attributes",
         {lrtRange(3, 20, 30), lrtRange(-1, 10, 20)},
         "[10,20)m-1 [20,30)m3 "},
        {"before an equal range: it grows", {lrtRange(3, 20, 30), lrtRange(3, 10, 20)}, "[10,30)m3 "},
        {"covered: nothing changes", {lrtRange(-1, 0, 30), lrtRange(-1, 10, 20)}, "[0,30)m-1 "},
        {"filling a gap joins both neighbours",
         {lrtRange(2, 0, 10), lrtRange(2, 20, 30), lrtRange(2, 10, 20)},
         "[0,30)m2 "},
        {"out of order: sorted by first", {lrtRange(1, 40, 50), lrtRange(1, 0, 10)}, "[0,10)m1 [40,50)m1 "},
    };
    for (const Case& c : cases) {
        std::vector<ParametricDrawRange> list;
        for (const ParametricDrawRange& r : c.added)
            addMeshDrawRange(list, r);
        EXPECT_EQ(lrtText(list), c.expected) << c.what;
    }
    // The opacity override is an attribute too.
    std::vector<ParametricDrawRange> list = {lrtRange(-1, 0, 10)};
    ParametricDrawRange seeThrough = lrtRange(-1, 10, 20);
    seeThrough.opacity = 0.5f;
    addMeshDrawRange(list, seeThrough);
    EXPECT_EQ(list.size(), 2u);
}

TEST(LeafRanges, SelectionLinesMergeByStateAndWidth)
{
    std::vector<Render::ParametricSelectionLineRange> lines;
    addSelectionLineRange(lines, {0, 1, 0, 4});
    addSelectionLineRange(lines, {0, 1, 4, 8});
    addSelectionLineRange(lines, {0, 2, 8, 12});
    addSelectionLineRange(lines, {1, 2, 12, 16});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].end, 8u);
    EXPECT_EQ(lines[1].width, 2);
    EXPECT_EQ(lines[2].state, 1);
}

TEST(LeafRanges, SelectionStatesAndPulse)
{
    EXPECT_EQ(Parametrics::selectionStateOf(true, true), 2);
    EXPECT_EQ(Parametrics::selectionStateOf(true, false), 1);
    EXPECT_EQ(Parametrics::selectionStateOf(false, true), 0);
    EXPECT_EQ(Parametrics::selectionStateOf(false, false), -1);
    const float a[4] = {1, 0, 0, -1}, b[4] = {0, 0, 1, -1};
    // Phase 0: sin 0 = 0, halfway between a and b.
    const Render::ParametricColour half = Parametrics::pulseColour(a, b, 1, 1000);
    EXPECT_NEAR(half[0], 0.5f, 1e-5);
    EXPECT_NEAR(half[2], 0.5f, 1e-5);
    EXPECT_EQ(half[3], -1);
    // A quarter period (250 ms at rate 1): all b.
    EXPECT_NEAR(Parametrics::pulseColour(a, b, 1, 250)[2], 1.0f, 1e-4);
    // Equal colours do not pulse; a huge time does not overflow.
    EXPECT_EQ(Parametrics::pulseColour(a, a, 1e30f, 123456789)[0], 1.0f);
}

} // namespace
