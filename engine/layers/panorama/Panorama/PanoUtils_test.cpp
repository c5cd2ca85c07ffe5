#include "Panorama/PanoUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Navigation/PanoAngles.h"

namespace {

constexpr double kPi = 3.141592653589793;

TEST(PanoUtils, ReplaceAll)
{
    struct Case {
        const char *source, *pattern, *replacement;
        size_t start;
        const char* expected;
    };
    const Case cases[] = {
        {"%x/%x", "%x", "7", 0, "7/7"},
        {"%x/%x", "%x", "7", 2, "%x/7"},
        {"%x/%x", "%x", "%x%x", 0, "%x%x/%x%x"},  // not expanded again
        {"abc", "", "z", 0, "abc"},                // an empty pattern changes nothing
        {"abc", "b", "", 0, "ac"},
        {"abc", "b", "z", 10, "abc"},
        {"%IMAGENAME.jpg", "%IMAGENAME", "pano_1", 0, "pano_1.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tarv::Utils::replaceAll(c.source, c.pattern, c.replacement, c.start), c.expected) << c.source;
        if (*c.pattern)
            EXPECT_EQ(Tarv::Utils::replaceAllStrings(c.source, c.pattern, c.replacement, c.start), c.expected);
    }
}

TEST(PanoUtils, XmlReadsAreExactAndLocaleFree)
{
    std::string text = "<root a=\"1\" ab=\"2.5\" n=\"x\"><zone>33</zone><zonex>9</zonex><f>1.25e2</f></root>";
    rapidxml::xml_document<char> document;
    std::string error;
    ASSERT_TRUE(Pano::parseXmlInPlace(document, &text[0], error)) << error;
    const Tarv::Utils::XmlNode* root = document.first_node();
    std::string s = "untouched";
    EXPECT_FALSE(Tarv::Utils::getXmlAttribute(root, "abc", s));
    EXPECT_EQ(s, "untouched");
    EXPECT_TRUE(Tarv::Utils::getXmlAttribute(root, nullptr, s));  // the first attribute
    EXPECT_EQ(s, "1");
    double d = 0;
    EXPECT_TRUE(Tarv::Utils::getXmlDoubleAttribute(root, "ab", d));
    EXPECT_EQ(d, 2.5);
    int32_t i = -1;
    EXPECT_TRUE(Tarv::Utils::getXmlIntAttribute(root, "n", i));
    EXPECT_EQ(i, 0);  // malformed reads as 0
    EXPECT_TRUE(Tarv::Utils::getXmlIntChild(root, "zone", i));
    EXPECT_EQ(i, 33);
    EXPECT_TRUE(Tarv::Utils::getXmlIntChild(root, nullptr, i));
    EXPECT_EQ(i, 33);
    float f = 0;
    EXPECT_TRUE(Tarv::Utils::getXmlFloatChild(root, "f", f));
    EXPECT_EQ(f, 125.0f);
    EXPECT_FALSE(Tarv::Utils::getXmlFloatChild(root, "zon", f));
    EXPECT_EQ(Tarv::Utils::parseInt("99999999999"), 2147483647);
    EXPECT_EQ(Tarv::Utils::formatNumber(59.123456789), "59.1235");
}

TEST(PanoUtils, XmlParseRefusesBadTexts)
{
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    for (const std::string& bad : {std::string("<a><b></a>"), std::string("no xml"), std::string(""), deep}) {
        std::string text = bad;
        rapidxml::xml_document<char> document;
        std::string error;
        EXPECT_FALSE(Pano::parseXmlInPlace(document, &text[0], error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

TEST(PanoUtils, GeoBoxAround)
{
    double latMin, latMax, lonMin, lonMax;
    Map3D::geoBoxAround(0, 10, 100, latMin, latMax, lonMin, lonMax);
    // On the equator R = a: 100 m is 100 / 6378137 rad.
    EXPECT_NEAR(latMax - latMin, 2 * 100 / 6378137.0 * 180 / kPi, 1e-12);
    EXPECT_NEAR(lonMax - 10, 100 / 6378137.0 * 180 / kPi, 1e-12);
    Map3D::geoBoxAround(89.99999, 179.9999, 1000, latMin, latMax, lonMin, lonMax);
    EXPECT_EQ(latMax, 90);
    EXPECT_EQ(lonMax, 180);
}

TEST(PanoUtils, DirectionToAngles)
{
    using V = Foundation::Vector3<double>;
    double yaw = 0, pitch = 0;
    const V up(0, 0, 1);
    Pano::directionToAngles(V(1, 0, 0), up, yaw, pitch);
    EXPECT_NEAR(pitch, kPi / 2, 1e-12);
    Pano::directionToAngles(V(0, 0, -1), up, yaw, pitch);
    EXPECT_NEAR(pitch, 0, 1e-12);
    Pano::directionToAngles(V(0, 0, 1), up, yaw, pitch);
    EXPECT_NEAR(pitch, kPi, 1e-12);
    // Four horizontal directions: yaws a quarter turn apart, in -pi..0 or 2 pi..3 pi.
    const V directions[] = {V(0, 1, 0), V(1, 0, 0), V(0, -1, 0), V(-1, 0, 0)};
    double previous = 0;
    for (int i = 0; i < 4; ++i) {
        Pano::directionToAngles(directions[i], up, yaw, pitch);
        EXPECT_TRUE((yaw >= -kPi - 1e-12 && yaw <= 1e-12) || (yaw >= 2 * kPi - 1e-12 && yaw <= 3 * kPi + 1e-12))
            << yaw;
        const double reduced = std::fmod(yaw + 4 * kPi, 2 * kPi);
        if (i > 0)
            EXPECT_NEAR(std::fmod(reduced - previous + 4 * kPi, 2 * kPi), kPi / 2, 1e-9) << i;
        previous = reduced;
    }
}

} // namespace
