// The text layer's ids past the largest int: fonts and texts are refused
// (the kind named in the reply, or in the log for the manager's other
// users) rather than given ids that wrap round and may be in use.
#include "Tarv/EngineLogCapture.h"
#include "Text/TextLayer.h"
#include "Text/TextManager.h"

#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

Json::Value textLayerParams(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

TEST(TextLayerIds, FontsAndTextsAreRefusedOnceTheIdsAreUsedUp)
{
    ::Text::TextLayer layer(4);
    layer.manager()->setLastIdsForTest(2147483646, 2147483646);
    const auto run = [&](const char* name, const std::string& params, Json::Value* reply) {
        *reply = Json::Value(Json::arrayValue);
        return layer.executeCommand(name, textLayerParams(params), *reply);
    };
    Json::Value reply;
    ASSERT_TRUE(run("addFont", R"({"url": "a.ttf"})", &reply));
    EXPECT_EQ(reply[0]["font-id"].asInt(), 2147483647);
    ASSERT_TRUE(run("addFont", R"({"url": "a.ttf"})", &reply)) << "a known font keeps its id";
    EXPECT_EQ(reply[0]["font-id"].asInt(), 2147483647);
    EXPECT_FALSE(run("addFont", R"({"url": "b.ttf"})", &reply));
    EXPECT_NE(reply.toStyledString().find(
                  "addFont: No font id is left above the largest one used (2147483647) for the font b.ttf"),
              std::string::npos)
        << reply.toStyledString();
    EXPECT_EQ(layer.manager()->fontOf(-1), nullptr);

    const std::string text = R"({"font-id": 2147483647, "text": "x"})";
    ASSERT_TRUE(run("addText", text, &reply));
    EXPECT_EQ(reply[0]["text-id"].asInt(), 2147483647);
    EXPECT_FALSE(run("addText", text, &reply));
    EXPECT_NE(reply.toStyledString().find(
                  "addText: No text id is left above the largest one used (2147483647) for a new text"),
              std::string::npos)
        << reply.toStyledString();
    std::vector<Tarv::Utils::TextParameters> all;
    layer.manager()->getTexts(all);
    EXPECT_EQ(all.size(), 1u);
}

// The manager's other users (labels, legends) hear of it in the log.
TEST(TextLayerIds, TheManagerLogsARefusalWithoutAReply)
{
    SdkTesting::EngineLogLines log;
    Tarv::Utils::TextManager manager(-1, 0, true);
    manager.setLastIdsForTest(2147483647, 2147483647);
    EXPECT_EQ(manager.getFontId("c.ttf"), -1);
    Tarv::Utils::TextParameters p;
    int32_t id = 0;
    EXPECT_FALSE(manager.addText(p, id));
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(log.has("No font id is left above the largest one used (2147483647) for the font c.ttf")) << log.all();
    EXPECT_TRUE(log.has("No text id is left above the largest one used (2147483647) for a new text")) << log.all();
}

} // namespace
