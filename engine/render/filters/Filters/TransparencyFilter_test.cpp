// Depth peeling with lit layers through a real OpenGL render context on
// Mesa's software rasteriser: with shadow mapping and its shadows on, the
// light and shadow passes run over each layer's own surfaces before the layer
// is drawn.
#include "Filters/TransparencyFilter.h"

#include "Filters/MainPasses.h"
#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "Shaders/DefaultShader.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <memory>
#include <vector>

namespace {

Render::CameraFacts peelViewportCamera(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = 32;
    return f;
}

// What a light or shadow pass saw when its extra pass ran.
struct ExtraPassSeen {
    uint32_t depthTexture, previousPeel, normals;
};

std::vector<ExtraPassSeen>& seenBy(int which)
{
    static std::vector<ExtraPassSeen> seen[2];
    return seen[which];
}

template <int Which>
class RecordingLightingPass : public Render::IFullscreenFilter {
public:
    static std::shared_ptr<Render::IFullscreenFilter> create(Render::IPrepFilter*)
    {
        return std::make_shared<RecordingLightingPass>();
    }
    std::string getName() override { return Which == 0 ? "LightFilter" : "ShadowFilter"; }
    void update(const Foundation::Camera&, const Render::RenderOptions&, const Render::RenderList&,
                const Render::ClearInfo&) override
    {
    }
    void render(uint32_t, Render::MainDepthRecord*, uint32_t, uint32_t*) override {}
    void renderExtraPass(Render::MainDepthRecord* depth, const Foundation::Camera&, const Render::RenderList&) override
    {
        Render::IContext* context = Render::IContext::current();
        seenBy(Which).push_back({depth ? depth->depthTexture : 0u, context ? context->peelDepthTexture : 0u,
                                 context ? context->sceneNormalTexture : 0u});
    }
};

class TransparencyFilterTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(peelViewportCamera);
        using namespace Render;
        ContextTables::registerShader("Render::OGL20::DefaultShader", &OGL20::DefaultShader::create);
        ContextTables::registerPrepFilter("Render::OGL20::PrepFilter", &OGL20::PrepFilter::create);
        ContextTables::registerFilter("Render::OGL20::TransparencyFilter", &OGL20::TransparencyFilter::create);
        ContextTables::registerFilter("Render::OGL20::LightFilter", &RecordingLightingPass<0>::create);
        ContextTables::registerFilter("Render::OGL20::ShadowFilter", &RecordingLightingPass<1>::create);
        context = std::make_unique<OGL20::Context>(ContextTextOptions());
        ASSERT_TRUE(context->initialize(ContextParameters()));
        context->setSize(32, 32);
        seenBy(0).clear();
        seenBy(1).clear();
    }

    // One frame of the peel pass with the options' shadow switches.
    void peel(bool shadowMapping, bool shadows)
    {
        auto filter = std::dynamic_pointer_cast<Render::OGL20::TransparencyFilter>(
            context->getFullscreenFilter(Render::Transparency));
        ASSERT_TRUE(filter);
        Render::RenderOptions options;
        options.numDepthPeelPasses = 2;
        options.shadowMapping = shadowMapping;
        options.shadowMappingShadows = shadows;
        filter->update(Foundation::Camera(), options, Render::RenderList(), Render::ClearInfo());
        ASSERT_TRUE(filter->isEnabled());
        Render::MainDepthRecord opaque;
        uint32_t flags = 1;
        filter->render(0, &opaque, 0, &flags);
        ASSERT_EQ(filter->layers.size(), 2u);
        layerDepth = {filter->layers[0].depthTexture, filter->layers[1].depthTexture};
        lightingDepth = filter->lightingDepth;
        lightingColor = filter->lightingColor;
    }

    std::unique_ptr<Render::OGL20::Context> context;
    std::vector<uint32_t> layerDepth;
    uint32_t lightingDepth = 0, lightingColor = 0;
};

TEST_F(TransparencyFilterTest, LitLayersRunTheLightAndShadowPassesBeforeEachLayer)
{
    peel(true, true);
    ASSERT_NE(lightingDepth, 0u);
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "light" : "shadow");
        const std::vector<ExtraPassSeen>& seen = seenBy(which);
        ASSERT_EQ(seen.size(), 2u) << "once per layer";
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].depthTexture, lightingDepth) << "the layer's own surfaces";
            EXPECT_EQ(seen[i].normals, lightingColor) << "and their normals";
            // Before layer i is drawn the previous peel is layer i - 1.
            EXPECT_EQ(seen[i].previousPeel, i == 0 ? 0u : layerDepth[i - 1]);
        }
    }
    EXPECT_EQ(context->sceneNormalTexture, 0u) << "the scene's normals are given back";
    EXPECT_EQ(context->peelDepthTexture, 0u);
}

TEST_F(TransparencyFilterTest, LayersStayUnlitUnlessShadowMappingAndItsShadowsAreOn)
{
    const bool cases[3][2] = {{false, false}, {true, false}, {false, true}};
    for (const auto& c : cases) {
        peel(c[0], c[1]);
        EXPECT_TRUE(seenBy(0).empty()) << c[0] << c[1];
        EXPECT_TRUE(seenBy(1).empty()) << c[0] << c[1];
    }
}

} // namespace
