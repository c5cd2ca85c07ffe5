// Element picking on Mesa's software rasteriser: a quad whose vertices carry
// a pick id is drawn into the id buffer and read back.
#include "Filters/SelectionFilter.h"

#include "Foundation/Camera.h"
#include "Foundation/Clock.h"
#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "Shaders/DefaultShader.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <cstdarg>

namespace {

using namespace Tarv::RenderCore;

Render::CameraFacts viewportCamera(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = 32;
    return f;
}

std::vector<std::string> gErrors;
void recordError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    gErrors.push_back(va_arg(args, const char*));
    va_end(args);
}

class SelectionFilterTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Foundation::Clock::initialize();
        Render::setCameraReader(viewportCamera);
        Render::ContextTables::registerShader("Render::OGL20::DefaultShader", &Render::OGL20::DefaultShader::create);
        Render::ContextTables::registerFilter("Render::OGL20::SelectionFilter",
                                              &Render::OGL20::SelectionFilter::create);
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(32, 32);
        IDevice* device = context->getDevice();
        // The left half of the view, id 0x123456 of the layer with selection index 3.
        struct V {
            uint8_t c[4];
            float p[3];
        } v[6] = {{{0, 0, 0, 255}, {-1, -1, 0}}, {{0, 0, 0, 255}, {0, -1, 0}}, {{0, 0, 0, 255}, {0, 1, 0}},
                  {{0, 0, 0, 255}, {-1, -1, 0}}, {{0, 0, 0, 255}, {0, 1, 0}},  {{0, 0, 0, 255}, {-1, 1, 0}}};
        const uint8_t id[4] = {0x56, 0x34, 0x12, 3};
        uint8_t ids[6][4];
        for (auto& entry : ids)
            std::copy(id, id + 4, entry);
        Render::MeshBatch b;
        b.vertexBuffers[0] = device->createVertexBuffer(sizeof v, v, false);
        b.vertexBuffers[1] = device->createVertexBuffer(sizeof ids, ids, false);
        b.count = 6;
        b.material.cullMode = 2;
        quad.renderableType = 2;
        quad.batches = {b};
        list = Render::RenderList{{&quad}};
        options.compositeId = 5;
        filter = context->getFullscreenFilter(Render::Selection);
    }
    void TearDown() override
    {
        filter.reset();  // the filter gives its targets back to the device
        if (context) {
            quad.releaseBuffers(false);
            context->releaseDeviceResources();
        }
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::setCameraReader(nullptr);
        Tarv::RenderCore::setLogCallbacks(nullptr, nullptr, nullptr);
    }
    // Request, one frame, result.
    bool pick(Render::PickRequest request, Render::PickResult& result)
    {
        EXPECT_TRUE(context->requestPick(5, request));
        filter->update(camera, options, list, Render::ClearInfo());
        bool pending = true, distance = false;
        const bool ready = context->getPickResult(5, result, pending, distance, false);
        EXPECT_FALSE(pending);
        return ready;
    }

    std::unique_ptr<Render::OGL20::Context> context;
    std::shared_ptr<Render::IFullscreenFilter> filter;
    Foundation::Camera camera;
    Render::RenderableMesh quad;
    Render::RenderList list;
    Render::RenderOptions options;
};

TEST_F(SelectionFilterTest, PointPicksGiveTheElementsPickIdOrNothing)
{
    ASSERT_EQ(filter->getName(), "SelectionFilter");
    Render::PickRequest onQuad;
    onQuad.x0 = onQuad.x1 = 8;
    onQuad.y0 = onQuad.y1 = 16;
    Render::PickResult result;
    ASSERT_TRUE(pick(onQuad, result));
    ASSERT_EQ(result.hits.size(), 1u);
    EXPECT_EQ(static_cast<uint64_t>(result.hits[0].elementId), (uint64_t(3) << 56) | 0x123456u);
    EXPECT_GE(result.hits[0].minDistance, 0.0f);

    Render::PickRequest sky = onQuad;
    sky.x0 = sky.x1 = 24;
    ASSERT_TRUE(pick(sky, result));
    EXPECT_TRUE(result.hits.empty());

    // A rectangle reaching past the view is cut at its edge and still hits.
    Render::PickRequest wide;
    wide.x0 = 10;
    wide.x1 = 500;
    wide.y0 = 0;
    wide.y1 = 31;
    ASSERT_TRUE(pick(wide, result));
    EXPECT_EQ(result.hits.size(), 1u);

    // Another requester kind does not take the result.
    Render::PickResult other;
    bool pending, distance;
    EXPECT_FALSE(context->getPickResult(5, other, pending, distance, true));
    context->clearPickResult(5);
    EXPECT_FALSE(context->getPickResult(5, other, pending, distance, false));
}

TEST_F(SelectionFilterTest, GeometryMasksTheRectangleAndMalformedGeometryIsRefused)
{
    Render::PickRequest line;
    line.vertices = {{4, 16}, {28, 16}};
    line.indices = {2, 0, 1};
    Render::PickResult result;
    ASSERT_TRUE(pick(line, result));
    EXPECT_EQ(result.hits.size(), 1u);

    gErrors.clear();
    Tarv::RenderCore::setLogCallbacks(nullptr, nullptr, recordError);
    Render::PickRequest broken = line;
    broken.indices = {3, 0, 1};
    ASSERT_TRUE(pick(broken, result));
    EXPECT_TRUE(result.hits.empty());
    ASSERT_EQ(gErrors.size(), 1u);
    EXPECT_EQ(gErrors[0], "Invalid geometry format: (i + num) >= numIndices");
}

TEST(SelectionPickIds, OneAndTwoPasses)
{
    const uint32_t first = 0x03123456u;
    EXPECT_EQ(Render::OGL20::SelectionFilter::pickId(first, nullptr), (uint64_t(3) << 56) | 0x123456u);
    const uint32_t second = 1;
    EXPECT_EQ(Render::OGL20::SelectionFilter::pickId(first, &second), (uint64_t(3) << 56) | (1u << 24) | 0x123456u);
}

} // namespace
