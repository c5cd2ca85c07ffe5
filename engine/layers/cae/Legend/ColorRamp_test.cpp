#include "Legend/ColorRamp.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ColorRamps, SegmentsShareTheEntries)
{
    struct Case {
        size_t stops;
        std::vector<int> sizes;
    } cases[] = {{2, {512}}, {3, {256, 256}}, {4, {170, 171, 171}}, {5, {128, 128, 128, 128}},
                 {6, {102, 103, 103, 102, 102}}};
    for (const Case& c : cases)
        EXPECT_EQ(Render::rampSegmentSizes(c.stops), c.sizes) << c.stops;
    const std::vector<int> many = Render::rampSegmentSizes(600);
    EXPECT_EQ(many[0], 0);
    EXPECT_EQ(many[1], 1);
}

uint8_t rampByte(const std::vector<uint32_t>& ramp, size_t entry, int byte)
{
    uint8_t b[4];
    std::memcpy(b, &ramp[entry], 4);
    return b[byte];
}

TEST(ColorRamps, CaeRampIsBlueGreenRedAlphaFromTheFirstStop)
{
    // One stop or none: the default scheme, whose first stop is blue.
    for (size_t n : {0u, 1u}) {
        const std::vector<uint32_t> ramp = Render::buildColorRamp(std::vector<Render::RampStop>(n, {9, 9, 9, 9}));
        EXPECT_EQ(rampByte(ramp, 0, 0), 255);
        EXPECT_EQ(rampByte(ramp, 0, 2), 0);
        EXPECT_EQ(rampByte(ramp, 511, 2), 255);  // near red at the end
    }
    const std::vector<uint32_t> two = Render::buildColorRamp({{200, 0, 0, 255}, {0, 0, 100, 255}});
    EXPECT_EQ(rampByte(two, 0, 2), 200);
    EXPECT_EQ(rampByte(two, 256, 0), 50);
    EXPECT_EQ(rampByte(two, 256, 2), 100);
}

TEST(ColorRamps, LegendRampRunsBackwards)
{
    const std::vector<uint8_t> tex = Render::buildLegendRamp(Render::defaultColorStops());
    EXPECT_EQ(std::vector<uint8_t>(tex.begin() + 511 * 4, tex.end()), (std::vector<uint8_t>{0, 0, 255, 255}));
    EXPECT_EQ(std::vector<uint8_t>(tex.begin(), tex.begin() + 4), (std::vector<uint8_t>{255, 1, 0, 255}));
}

} // namespace
