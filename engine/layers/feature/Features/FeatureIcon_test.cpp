// Feature icons share the texture of an icon the engine preloads ("preloadIcons")
// instead of loading the same image again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Features/FeatureIcon.h"
#include "Features/Style.h"
#include "Image/Bitmap.h"
#include "Resource/FileSystem.h"
#include "Resource/Texture.h"
#include "Tarv/EngineCore.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

class FeatureIconGLTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        OrqTesting::GLTest::SetUp();
        if (IsSkipped())
            return;
        std::string pattern = (std::filesystem::temp_directory_path() / "orq_feature_icons_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        Tarv::kTerra::destroy();
        if (!folder.empty())
            Utils::removeDirectoryTree(folder);
    }
    std::string folder;
};

TEST_F(FeatureIconGLTest, AnIconTheEnginePreloadsIsSharedNotLoadedAgain)
{
    Tarv::Bitmap image;
    image.allocate(4, 4, Tarv::RGBA8, 0xC0);
    std::vector<uint8_t> png;
    ASSERT_TRUE(image.encodePNG(png));
    for (const char* name : {"/pin.png", "/other.png"})
        std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
    ASSERT_TRUE(Tarv::kTerra::initialize("{\"diskSources\": [\"" + folder + "\"], \"preloadIcons\": [\"pin.png\"]}"));
    const int context = Tarv::kTerra::createContext({}, nullptr);
    ASSERT_NE(context, -1);
    std::string reply;
    ASSERT_TRUE(Tarv::kTerra::execute(context, "{\"command\": \"createComposite\", \"composite\": 3}", reply));
    const auto preloaded = Tarv::EngineCore::preloadedIcon("pin.png");
    ASSERT_NE(preloaded, nullptr);
    EXPECT_EQ(Tarv::EngineCore::preloadedIcon("other.png"), nullptr);

    Features::Style style;
    style.iconUrl = "pin.png";
    {
        const Features::FeatureIcon shared(style, 3);
        EXPECT_EQ(shared.texture(), preloaded.get());
        style.iconUrl = "other.png";
        const Features::FeatureIcon own(style, 3);
        ASSERT_NE(own.texture(), nullptr);
        EXPECT_NE(own.texture(), preloaded.get());
    }
    // The icon's end leaves the engine's texture alone.
    EXPECT_EQ(Tarv::EngineCore::preloadedIcon("pin.png"), preloaded);
    EXPECT_NE(preloaded->data, nullptr);
    Tarv::kTerra::execute(context, "{\"command\": \"destroyComposite\", \"composite\": 3}", reply);
    Tarv::kTerra::destroyContext(context);
}

} // namespace

// The group leaves out the icons anchored beyond the horizon plane it is
// given, whatever their frame, and draws them all again without one.
TEST(FeatureIconGroup, IconsBeyondTheHorizonPlaneAreLeftOut)
{
    std::vector<Features::FeatureIconRecord> records(3);
    const double anchors[3][3] = {{7e6, 0, 0}, {-7e6, 0, 0}, {0, 7e6, 1e6}};
    const double forward[3] = {0, 1, 0}, up[3] = {0, 0, 1};
    for (size_t i = 0; i < records.size(); ++i) {
        records[i].item.id = uint32_t(i + 1);
        records[i].item.transform = i == 2 ? Features::featureAnchorFrame(anchors[i], forward, up, 0.5)
                                           : Features::featureBillboardFrame(anchors[i], 0.5);
    }
    // Seen from far out on +x: the horizon plane x = a^2 / eye.
    const double horizon[4] = {1, 0, 0, -6378137.0 * 6378137.0 / 40e6};
    Features::FeatureIconGroup group;
    group.bind(nullptr, records, horizon);
    ASSERT_EQ(group.groupItems(0).size(), 1u);
    EXPECT_EQ(group.groupItems(0)[0].id, 1u);
    group.bind(nullptr, records);
    EXPECT_EQ(group.groupItems(0).size(), 3u);
}
