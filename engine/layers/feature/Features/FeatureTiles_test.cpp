// Tile arithmetic, the request forms of feature servers and the tile cache.
#include <gtest/gtest.h>

#include "Features/FeatureTiles.h"
#include "Utils/CommaLocale.h"

namespace T = Features::Tiles;

TEST(FeatureTiles, KeysAndTilesOfPoints)
{
    EXPECT_EQ(Features::TileRecord::packKey(2200, 1343, 12), (12ull << 56) | (1343ull << 28) | 2200ull);
    const Features::TileRecord r = T::tileOfPoint(13.4, 52.5);
    EXPECT_EQ(r.lod, 12);
    EXPECT_EQ(r.x, 2200);
    EXPECT_EQ(r.y, 1343);
    EXPECT_LE(r.west, 13.4);
    EXPECT_GE(r.east, 13.4);
    EXPECT_LE(r.south, 52.5);
    EXPECT_GE(r.north, 52.5);
    const Features::TileRecord edge = T::tileOfPoint(180, 0);
    EXPECT_EQ(edge.x, 4096) << "one past the last column";
    EXPECT_LE(edge.east, 180.0 + 1e-9) << "bounds stay in the mercator square";
    double box[4];
    T::mercatorBounds(0, 0, 0, box);
    EXPECT_DOUBLE_EQ(box[0], -T::kHalfWorld);
    EXPECT_DOUBLE_EQ(box[3], T::kHalfWorld);
}

TEST(FeatureTiles, RequestForms)
{
    std::map<int32_t, std::vector<std::string>> filters = {{10, {"roads", "rails"}}};
    EXPECT_EQ(T::filtersFor(filters, 9), nullptr);
    ASSERT_NE(T::filtersFor(filters, 14), nullptr);
    const double box[4] = {1, 2, 3, 4.5};
    EXPECT_EQ(T::tarvTileUrl("http://h", box, T::filtersFor(filters, 12)),
              "http://h/get?bbox=1.00000000000000000000,2.00000000000000000000,3.00000000000000000000,"
              "4.50000000000000000000&compress=true&nv=4&wv=2&filters=roads,rails");
    EXPECT_EQ(T::templateTileUrl("http://t/%d/%d/%d.json", 12, 2200, 1343), "http://t/12/2200/1343.json");
    // Host templates never reach printf: other conversions or counts are refused.
    for (const char* bad : {"http://t/%s/%d/%d", "http://t/%d/%d", "http://t/%d/%d/%d/%d", "%n%d%d%d", "%d%d%d%"})
        EXPECT_EQ(T::templateTileUrl(bad, 1, 2, 3), "") << bad;
    EXPECT_EQ(T::templateTileUrl("a%%b/%d/%d/%d", 1, 2, 3), "a%b/1/2/3");
    const double mn[2] = {1, 2}, mx[2] = {3, 4};
    EXPECT_EQ(T::wfsBody("<q>%BBMINX %BBMINY %BBMAXX %BBMAXY</q>%TYPENAMEQUERIES", "<t>%TYPENAME</t>", mn, mx,
                         T::filtersFor(filters, 10)),
              "<q>1.000000000 2.000000000 3.000000000 4.000000000</q><t>roads</t><t>rails</t>");
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// boxes of the requests keep their full stop.
TEST(FeatureTiles, RequestBoxesKeepTheirFullStopUnderACommaLocale)
{
    const double box[4] = {1.5, -2.25, 3, 4.5};
    const double mn[2] = {0.5, 1}, mx[2] = {2, 3.25};
    std::string url, body;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        url = T::tarvTileUrl("http://h", box, nullptr);
        body = T::wfsBody("<q>%BBMINX %BBMINY %BBMAXX %BBMAXY</q>", "", mn, mx, nullptr);
    }
    EXPECT_EQ(url, "http://h/get?bbox=1.50000000000000000000,-2.25000000000000000000,3.00000000000000000000,"
                   "4.50000000000000000000&compress=true&nv=4&wv=2");
    EXPECT_EQ(body, "<q>0.500000000 1.000000000 2.000000000 3.250000000</q>");
}
