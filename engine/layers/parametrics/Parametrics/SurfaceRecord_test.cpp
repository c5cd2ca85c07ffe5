#include "Parametrics/SurfaceRecord.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Parametrics/TessTestSupport.h"

namespace {

using ParametricsTest::parseJson;

std::vector<uint8_t> blobOf(const std::string& json)
{
    Parametrics::SurfaceRecordWriter w;
    w.readJson(parseJson(json));
    return w.toBlob();
}

Parametrics::HeaderEntry entryOf(const std::vector<uint8_t>& blob, size_t i)
{
    Parametrics::HeaderEntry e;
    std::memcpy(&e, blob.data() + 24 * i, 24);
    return e;
}

TEST(SurfaceRecordWriter, HeaderEntriesAndDataOffsets)
{
    EXPECT_TRUE(blobOf("[]").empty());

    const auto pipe = blobOf(R"([{"pipe": 1, "renderId": 7, "id": 7, "radius": 1}])");
    ASSERT_EQ(pipe.size(), 24u + 52u);
    EXPECT_EQ(entryOf(pipe, 0).type(), 16u);
    EXPECT_EQ(entryOf(pipe, 0).renderId(), 7u);
    EXPECT_EQ(entryOf(pipe, 0).subtreeEnd, 24u);
    EXPECT_EQ(entryOf(pipe, 0).dataOffset, 24u);
    // Without an integral "id" the render id is not taken.
    EXPECT_EQ(entryOf(blobOf(R"([{"pipe": 1, "renderId": 7}])"), 0).renderId(), 0u);
    // Only the low 48 bits of a render id are kept.
    EXPECT_EQ(entryOf(blobOf(R"([{"pipe": 1, "renderId": 1407374883553285, "id": 1}])"), 0).renderId(),
              1407374883553285ull & 0xFFFFFFFFFFFFull);

    // A plane with two loops: the plane's subtree ends after the last curve,
    // each loop's at the next loop.
    const auto plane = blobOf(R"([{"plane": 1, "boundaries": [
        {"boundary": {"complex": [{"line": 1, "start": [0,0,0], "end": [1,0,0]}, {"line": 1}]}},
        {"boundary": {"complex": [{"line": 1}]}}]}])");
    const uint32_t types[] = {2, 13, 8, 3, 3, 13, 8, 3};
    ASSERT_EQ(entryOf(plane, 0).dataOffset, 8u * 24);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(entryOf(plane, i).type(), types[i]) << i;
    EXPECT_EQ(entryOf(plane, 0).subtreeEnd, 8u * 24);
    EXPECT_EQ(entryOf(plane, 1).subtreeEnd, 5u * 24);
    EXPECT_EQ(entryOf(plane, 5).subtreeEnd, 8u * 24);
}

TEST(SurfaceRecordWriter, FieldEncodings)
{
    EXPECT_EQ(entryOf(blobOf(R"([{"cone": 1, "flags": 65536, "boundaries": []}])"), 0).type(), 5u);
    EXPECT_EQ(entryOf(blobOf(R"([{"cone": 1, "flags": 1, "boundaries": []}])"), 0).type(), 24u);

    const auto rational = blobOf(R"([{"bspcurve": 1, "rational": true, "order": 2, "poles": [[0,0,0,1],[1,0,0,1]],
                                      "knots": [0,0,1,1]}])");
    EXPECT_EQ(rational.size(), 24u + 16 + 2 * 16 + 4 * 4);
    const auto plain = blobOf(R"([{"bspcurve": 1, "order": 2, "poles": [[0,0,0],[1,0,0]], "knots": [0,0,1,1]}])");
    EXPECT_EQ(plain.size(), 24u + 16 + 2 * 12 + 4 * 4);

    float m[16];
    auto matrix = [&](const std::string& values) {
        const auto b = blobOf(R"([{"instance": 1, "templateId": 3, "instanceMatrix": )" + values + "}]");
        std::memcpy(m, b.data() + 24, 64);
    };
    matrix("[1,2,3]");
    EXPECT_EQ(m[2], 3.0f);
    EXPECT_EQ(m[5], 1.0f);
    EXPECT_EQ(m[15], 1.0f);
    matrix("[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19]");
    EXPECT_EQ(m[15], 15.0f);

    // A vector of two elements reads as (0, 0, 1).
    const auto line = blobOf(R"([{"line": 1, "start": [5, 6], "end": [1, 2, 3]}])");
    float p[6];
    std::memcpy(p, line.data() + 24, 24);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[2], 1.0f);
    EXPECT_EQ(p[5], 3.0f);
}

TEST(SurfaceRecordWriter, BadJsonIsRefused)
{
    struct Case {
        const char* json;
        bool ok;
    } cases[] = {
        {R"([{"pipe": 1, "radius": "wide"}])", false},    // a string where a number belongs
        {R"([5])", false},                                  // no element object
        {R"([{"mystery": 1}, {"pipe": 1}])", true},         // skipped with a message
        {R"([{"plane": 1}])", true},                        // no boundaries: nothing written
        {R"([{"bspsurface": 1, "polyCountU": 4, "polyCountV": 4, "knotCountU": 8, "knotCountV": 8,
              "orderU": 4, "orderV": 4, "poles": [[0,0,0]], "uKnots": [0], "vKnots": [0]}])", false},
        {R"([{"polymesh": 1, "vertices": [[0,0,0]], "indices": [0, 0, 5]}])", false},
        {R"([{"pipe": 1, "radius": 1e39}])", false},        // not a finite float
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> blob;
        std::string error;
        EXPECT_EQ(Parametrics::blobFromJson(parseJson(c.json), blob, error), c.ok) << c.json << " " << error;
        if (!c.ok)
            EXPECT_FALSE(error.empty());
    }
}

TEST(SurfaceBlobCheck, RejectsBrokenTables)
{
    auto blob = blobOf(R"([{"plane": 1, "boundaries": [{"boundary": {"complex": [{"line": 1}]}}]}])");
    Parametrics::SurfaceBlob view;
    std::string error;
    ASSERT_TRUE(Parametrics::checkSurfaceBlob(blob, view, error)) << error;

    auto broken = blob;
    broken[24 * 1] = 17;  // an undefined type code
    EXPECT_FALSE(Parametrics::checkSurfaceBlob(broken, view, error));
    broken = blob;
    const uint64_t far = 24 * 50;
    std::memcpy(broken.data() + 24 * 1 + 8, &far, 8);  // a loop whose subtree leaves its plane
    EXPECT_FALSE(Parametrics::checkSurfaceBlob(broken, view, error));
    broken = blob;
    broken.resize(broken.size() - 4);  // the line's data cut short
    EXPECT_FALSE(Parametrics::checkSurfaceBlob(broken, view, error));
}

} // namespace
