// The render layout of decoded points: the records a render attribute list
// makes, the element bytes, the stride's padding and the trailer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PointCloud/DecompressionLayout.h"
#include "Tarv/EngineLogCapture.h"

namespace {

using namespace KVTR;

// {source index, code} entries, numbered as ids in order.
RenderAttributeList layoutList(const std::vector<std::pair<int32_t, uint8_t>>& entries)
{
    RenderAttributeList list;
    for (const auto& e : entries)
        list.push_back({int32_t(list.size()), e.first, e.second});
    return list;
}

// Twelve entries of a reduced M96 position.
std::vector<std::pair<int32_t, uint8_t>> reducedPosition()
{
    std::vector<std::pair<int32_t, uint8_t>> e;
    for (int32_t s = 1000; s <= 1011; ++s)
        e.push_back({s, 22});
    return e;
}

TEST(DecompressionLayout, RecordsSizesPaddingAndTrailer)
{
    struct Record {
        uint8_t type, attribute, offset;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, uint8_t>> entries;
        uint8_t bits;
        std::vector<Record> records;
        uint32_t elementBytes, padding, trailer;
    };
    std::vector<Case> cases = {
        {"float position and one float", {{0, 8}, {1, 8}, {2, 8}, {4, 8}}, 9, {{15, 0, 0}, {8, 2, 12}}, 16, 0, 0},
        {"position, colour bytes: 15 bytes, padded to 16",
         {{0, 8}, {1, 8}, {2, 8}, {3, 0}, {4, 0}, {5, 0}},
         9,
         {{15, 0, 0}, {0, 1, 12}, {0, 2, 13}, {0, 3, 14}},
         15, 1, 0},
        {"13 bytes with a 4-byte element: padding 3", {{0, 8}, {1, 8}, {2, 8}, {3, 0}}, 9, {{15, 0, 0}, {0, 1, 12}},
         13, 3, 0},
        {"corrections add into the position and move nothing",
         {{0, 8}, {1, 8}, {2, 8}, {3, 19}, {4, 20}, {5, 21}, {6, 1}},
         9,
         {{15, 0, 0}, {19, 1, 0}, {20, 2, 4}, {21, 3, 8}, {1, 4, 12}},
         14, 2, 0},
        {"coordinates before reprojection keep their index", {{0, 8}, {1, 8}, {2, 8}, {253, 8}, {255, 8}}, 9,
         {{15, 0, 0}, {8, 253, 12}, {8, 255, 16}}, 20, 0, 0},
        {"exact codes", {{0, 8}, {1, 8}, {2, 8}, {7, 18}, {8, 17}, {9, 12}}, 9,
         {{15, 0, 0}, {18, 5, 12}, {17, 6, 20}, {12, 7, 24}}, 26, 2, 0},
    };
    // A reduced M96 position of b-bit coordinates keeps 12 - ceil(3b/8)
    // bytes; alone with bytes it pads nothing, and the buffer ends with one
    // more stride.
    for (const auto& reduced : {std::pair<uint8_t, uint32_t>{8, 9}, {1, 11}, {0, 12}}) {
        auto entries = reducedPosition();
        entries.push_back({3, 0});
        cases.push_back({"reduced M96", entries, reduced.first, {{22, 0, 0}, {0, 1, uint8_t(reduced.second)}},
                         reduced.second + 1, 0, reduced.second + 1});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " bits " + std::to_string(c.bits));
        DecompressionAttributeList list;
        determineDecompressionAttributes(layoutList(c.entries), 0.5, 0.25, 2.0, c.bits, list);
        ASSERT_EQ(list.size(), c.records.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list[i].renderType, c.records[i].type) << i;
            EXPECT_EQ(list[i].attributeIndex, c.records[i].attribute) << i;
            EXPECT_EQ(list[i].offset, c.records[i].offset) << i;
            // Position and corrections carry the caller's values; the rest
            // those of the record before.
            EXPECT_EQ(list[i].coordinateBits, c.bits) << i;
            EXPECT_EQ(list[i].scale[0], 0.5) << i;
            EXPECT_EQ(list[i].scale[2], 2.0) << i;
        }
        EXPECT_EQ(decompressionElementBytes(list), c.elementBytes);
        EXPECT_EQ(decompressionStridePadding(list), c.padding);
        EXPECT_EQ(decompressionTrailerBytes(list), c.trailer);
    }
}

TEST(DecompressionLayout, BeforeAnyPositionAndOtherPositionCodes)
{
    // Entries before a position keep the defaults; only bytes: no padding.
    DecompressionAttributeList list;
    determineDecompressionAttributes(layoutList({{3, 0}, {4, 0}, {5, 0}, {6, 4}, {7, 0}}), 0.5, 0.5, 0.5, 9, list);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].coordinateBits, 255);
    EXPECT_EQ(list[0].scale[1], 1.0);
    EXPECT_EQ(decompressionElementBytes(list), 5u);
    EXPECT_EQ(decompressionStridePadding(list), 0u);
    EXPECT_EQ(decompressionStridePadding({}), 0u);

    // A 16-bit position is not laid out as floats: said at error level.
    SdkTesting::EngineLogLines log;
    list.clear();
    determineDecompressionAttributes(layoutList({{0, 1}, {1, 1}, {2, 1}, {3, 0}}), 1, 1, 1, 9, list);
    EXPECT_TRUE(log.has("determineDecompressionAttributes: error: incompatible position type: we should never get "
                        "here."))
        << log.all();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_NE(list[0].renderType, RenderElementType::PositionF32);
}

} // namespace
