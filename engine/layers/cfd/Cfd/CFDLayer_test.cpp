// The CFD layer's command table without a scene: display switches, text
// scales, animation speed and the commands that refuse bad parameters.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <string>

#include "Cfd/CFDLayer.h"

namespace {

Json::Value cfdParams(const char* text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string s(text);
    reader->parse(s.data(), s.data() + s.size(), &v, &errors);
    return v;
}

struct CfdLayerTest : ::testing::Test {
    CfdLayerTest() : layer(3) { layer.registerCommands(); }
    bool run(const char* command, const char* params)
    {
        Json::Value replies;
        return layer.executeCommand(command, cfdParams(params), replies);
    }
    CFD::CFDLayer layer;
};

TEST_F(CfdLayerTest, DisplayTypesSwitchTheirBits)
{
    EXPECT_TRUE(run("setDisplayType", R"({"all": false, "poly": true})"));
    EXPECT_EQ(layer.displayMask(), 1ull << 15);
    EXPECT_TRUE(run("setDisplayType", R"({"lines": true})"));
    EXPECT_EQ(layer.displayMask(), (1ull << 15) | (1ull << 19));
    EXPECT_TRUE(run("setDisplayType", R"({"lines-type4": false, "poly2-screenspace": true})"));
    EXPECT_EQ(layer.displayMask(), (1ull << 15) | (1ull << 16));
    EXPECT_FALSE(run("setDisplayType", R"({"all": "yes"})"));
    EXPECT_TRUE(run("setDisplayType", R"({"all": true})"));
    EXPECT_EQ(layer.displayMask(), ~0ull);
}

TEST_F(CfdLayerTest, TextScalesAndRefusedParameters)
{
    EXPECT_TRUE(run("configure", R"({"text-scale": 3})"));
    EXPECT_EQ(layer.gdlcScale, 2.0f);  // the scales hold their defaults
    EXPECT_TRUE(run("setTextScale", R"({"scale": 3})"));
    EXPECT_EQ(layer.strScale, 3.0f);
    EXPECT_EQ(layer.pntScale, 3.0f);
    EXPECT_TRUE(run("setTextScale", R"({"scale": 5, "str-scale": 4})"));
    EXPECT_EQ(layer.strScale, 4.0f);
    EXPECT_EQ(layer.gdlcScale, 3.0f);

    EXPECT_FALSE(run("add", R"({"username": "x"})"));
    EXPECT_FALSE(run("setOffset", R"({"offset": 1})"));
    EXPECT_TRUE(run("setOffset", R"({"offset": 1, "all": true})"));
    EXPECT_TRUE(run("setMatrix", R"({"matrix": [1, 2, 3]})"));
    // Without a scene the light commands change nothing and succeed, with
    // a warning in the reply that says so.
    for (const char* command : {"addLight", "editLight", "removeLight", "incrementAnimationStep"}) {
        Json::Value replies;
        EXPECT_TRUE(layer.executeCommand(command, cfdParams(R"({"light-id": 1, "update-interval": 0})"), replies));
        EXPECT_NE(replies.toStyledString().find(std::string("CFDLayer: '") + command +
                                                "' did nothing: no scene is loaded yet."),
                  std::string::npos)
            << replies.toStyledString();
    }
}

} // namespace
