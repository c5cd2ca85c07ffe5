#include "Text/BitmapText.h"

#include <json/value.h>

#include <gtest/gtest.h>

#include "Render/ContextTypes.h"
#include "Tarv/EngineLog.h"
#include "Shaders/ShaderClasses.h"
#include "Text/GlyphCache.h"
#include "Text/TextTestSupport.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

namespace {

std::vector<std::string>& engineLines()
{
    static std::vector<std::string> lines;
    return lines;
}

void captureEngineLine(int, const char* text)
{
    engineLines().push_back(text);
}

int engineLinesContaining(const std::string& part)
{
    int n = 0;
    for (const std::string& line : engineLines())
        n += line.find(part) != std::string::npos;
    return n;
}

Json::Value parsed(std::initializer_list<std::pair<const char*, Json::Value>> members)
{
    Json::Value v(Json::objectValue);
    for (const auto& m : members)
        v[m.first] = m.second;
    return v;
}

TEST(BitmapText, UpdateCompletesTheAlignmentAndReadsColours)
{
    struct Case {
        const char* keywords;
        int32_t flags;
    } cases[] = {{"left", 2 | 16}, {"", 1 | 16}, {"vcenter right", 4 | 8}, {"bottom", 1 | 32}};
    for (const Case& c : cases) {
        MapObject::Text text(true);
        Json::Value reply;
        text.update(parsed({{"text-alignment", c.keywords}}), reply);
        EXPECT_EQ(text.alignment, c.flags) << c.keywords;
        EXPECT_TRUE(text.stateFlags & MapObject::Text::NeedsRebuild);
    }
    MapObject::Text text(true);
    Json::Value reply;
    Json::Value colour(Json::arrayValue);
    for (double v : {0.25, 0.5, 0.75, 1.0})
        colour.append(v);
    text.update(parsed({{"text", "Quay"}, {"text-color", colour}, {"text-bg-a", 0.5}, {"text-size", 30}}), reply);
    EXPECT_EQ(text.text, "Quay");
    EXPECT_EQ(text.alignment, 33) << "no alignment key keeps the current one";
    EXPECT_FLOAT_EQ(text.textColor[2], 0.75f);
    EXPECT_FLOAT_EQ(text.backgroundColor[3], 0.5f);
    EXPECT_EQ(text.textSize, 30);
    // A size of 0 is refused and reported; the last size stays.
    Json::Value bad;
    text.update(parsed({{"text-size", 0}}), bad);
    EXPECT_EQ(text.textSize, 30);
    EXPECT_FALSE(bad["errors"].empty());
}

class BitmapTextMesh : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::registerShaderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->activate();
        font = TextTest::loadFont(TextTest::dejaVu());
        ASSERT_TRUE(font->isLoaded());
        if (!Foundation::GlyphCache::global().isInitialized())
            Foundation::GlyphCache::global().initialize(1 << 20, 256);
    }
    void TearDown() override
    {
        if (context)
            context->releaseDeviceResources();
        context.reset();
        Render::ContextTables::clearRegistrations();
    }
    std::unique_ptr<Render::OGL20::Context> context;
    std::shared_ptr<Foundation::Font> font;
};

TEST_F(BitmapTextMesh, BatchesFollowTheBackgroundAndTheQuadSitsBesideTheBox)
{
    MapObject::Text text(true);
    text.text = "Harbour";
    text.alignment = 2 | 16;  // left, top
    const double box[6] = {0, 0, 0, 2, 1, 0};
    std::copy(box, box + 6, text.anchorBox);
    auto mesh = text.buildMesh(1, *font);
    ASSERT_TRUE(mesh);
    ASSERT_TRUE(text.isMeshReady());
    EXPECT_EQ(mesh->priority, 100000.0f);
    EXPECT_FALSE(text.stateFlags & (MapObject::Text::NeedsRebuild | MapObject::Text::NotActivated));
    // Shadow then text, both of the one texture and through the billboard shader.
    ASSERT_EQ(mesh->batches.size(), 2u);
    EXPECT_EQ(mesh->batches[0].firstIndex, 6u);
    EXPECT_EQ(mesh->batches[1].firstIndex, 0u);
    for (const Render::MeshBatch& b : mesh->batches) {
        EXPECT_EQ(b.material.shaderType, Render::ShaderTypeName::billboard);
        EXPECT_NE(b.diffuseTexture, 0u);
        EXPECT_TRUE(b.material.flags & Render::MeshMaterial::AlphaTexture);
        EXPECT_EQ(b.material.style, &mesh->parameters);
    }
    EXPECT_FLOAT_EQ(mesh->batches[0].material.color[3], 1.0f);  // shadow colour (0, 0, 0, 1)
    // Anchored at the box's right edge and top: spans rightwards and downwards.
    EXPECT_DOUBLE_EQ(mesh->bounds[0], 2.0);
    EXPECT_DOUBLE_EQ(mesh->bounds[4], 0.0);
    EXPECT_NEAR(mesh->bounds[3] - mesh->bounds[0], text.textWidth / 1.2, 1e-4);
    EXPECT_NEAR(mesh->bounds[4] - mesh->bounds[1], text.textHeight / 1.2, 1e-4);

    text.backgroundColor[3] = 0.5f;
    text.backgroundColor[0] = 1.0f;
    mesh = text.buildMesh(1, *font);
    ASSERT_TRUE(mesh);
    ASSERT_EQ(mesh->batches.size(), 3u);
    EXPECT_EQ(mesh->batches[0].diffuseTexture, 0u) << "background first, untextured";
    EXPECT_FALSE(mesh->batches[0].material.flags & Render::MeshMaterial::AlphaTexture);
    EXPECT_FLOAT_EQ(mesh->batches[0].material.color[0], 1.0f);
    EXPECT_EQ(mesh->batches[0].firstIndex, 0u);
}

TEST_F(BitmapTextMesh, PowerOfTwoPaddingEmptyTextAndLargeSizes)
{
    MapObject::Text padded(false);
    padded.text = "Pier 7";
    auto mesh = padded.buildMesh(1, *font);
    ASSERT_TRUE(mesh);
    auto isPower = [](int v) { return v > 0 && (v & (v - 1)) == 0; };
    EXPECT_TRUE(isPower(mesh->bitmapWidth) && isPower(mesh->bitmapHeight));
    EXPECT_LE(padded.textWidth, mesh->bitmapWidth);
    EXPECT_FALSE(isPower(padded.textWidth) && isPower(padded.textHeight)) << "the text's own size stays";

    MapObject::Text empty(true);
    EXPECT_FALSE(empty.buildMesh(1, *font));
    EXPECT_FALSE(empty.isMeshReady());

    // 10 points at 30 texels per point: warned once, still built.
    engineLines().clear();
    Tarv::setLogCallback(captureEngineLine);
    MapObject::Text large(true);
    large.text = "W";
    large.textSize = 10;
    large.bitmapScale = 30.0f;
    EXPECT_TRUE(large.buildMesh(1, *font));
    EXPECT_EQ(engineLinesContaining("The resulting text texture resolution will be very large"), 1);
    // Beyond the cap nothing is rasterised.
    large.bitmapScale = 200.0f;
    EXPECT_FALSE(large.buildMesh(1, *font));
    EXPECT_EQ(engineLinesContaining("is not drawn: its pixel size"), 1);
    Tarv::setLogCallback(nullptr);
}

} // namespace
