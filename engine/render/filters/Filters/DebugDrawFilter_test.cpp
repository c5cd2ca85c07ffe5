// The debug geometry queue and its pass: batching within the 16-bit index
// capacity, one-shot items drawn once, kept items every frame, lit colours,
// on Mesa's software rasteriser.
#include "Filters/DebugDrawFilter.h"
#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/ContextTables.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <GL/glew.h>

#include <array>
#include <cmath>

namespace {

using namespace Tarv::RenderCore;
using Render::DebugGeometry;
using Render::DebugGeometryVertex;
using Render::OGL20::DebugDrawFilter;

Render::CameraFacts debugViewportCamera(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = 32;
    return f;
}

DebugGeometryVertex debugVertex(float x, float y, const uint8_t colour[4], const double normal[3])
{
    DebugGeometryVertex v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = 0.0f;
    for (int i = 0; i < 4; ++i)
        v.colour[i] = colour[i];
    for (int i = 0; i < 3; ++i)
        v.normal[i] = static_cast<uint8_t>(std::lround((normal[i] + 1.0) / 2.0 * 255.0));
    return v;
}

// Two triangles over the left half of the view (identity camera: clip space).
DebugGeometry leftHalf(bool keep, const uint8_t colour[4], const double normal[3])
{
    DebugGeometry g;
    g.keep = keep;
    g.kind = DebugGeometry::Triangles;
    g.vertices = {debugVertex(-1, -1, colour, normal), debugVertex(0, -1, colour, normal),
                  debugVertex(0, 1, colour, normal), debugVertex(-1, 1, colour, normal)};
    g.indices = {0, 1, 2, 0, 2, 3};
    return g;
}

TEST(DebugGeometryQueue, BatchesShiftIndicesAndStayBelowTheIndexCapacity)
{
    std::deque<DebugGeometry> queue;
    DebugGeometry a, b, line;
    a.vertices.resize(3);
    a.indices = {0, 1, 2};
    b.vertices.resize(4);
    b.indices = {0, 2, 3};
    line.kind = DebugGeometry::Lines;
    line.vertices.resize(2);
    line.indices = {0, 1};
    queue = {a, line, b};
    DebugDrawFilter::Batch t = DebugDrawFilter::batchOf(queue, DebugGeometry::Triangles);
    EXPECT_EQ(t.vertices.size(), 7u);
    EXPECT_EQ(t.indices, (std::vector<uint16_t>{0, 1, 2, 3, 5, 6}));
    EXPECT_EQ(DebugDrawFilter::batchOf(queue, DebugGeometry::Lines).indices, (std::vector<uint16_t>{0, 1}));

    // 65535 vertices fill a batch; an item that would make it 65536 waits,
    // and so does one whose indices point outside its own vertices.
    DebugGeometry big, one, stray;
    big.vertices.resize(65535);
    big.indices = {0, 1, 65534};
    one.vertices.resize(1);
    one.indices = {0};
    stray.vertices.resize(2);
    stray.indices = {0, 2};
    queue = {big, one};
    t = DebugDrawFilter::batchOf(queue, DebugGeometry::Triangles);
    EXPECT_EQ(t.vertices.size(), 65535u);
    queue = {stray, one};
    t = DebugDrawFilter::batchOf(queue, DebugGeometry::Triangles);
    EXPECT_EQ(t.vertices.size(), 1u);

    queue = {a, b};
    queue[1].keep = true;
    EXPECT_TRUE(DebugDrawFilter::pruneOneShots(queue));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue[0].vertices.size(), 4u);
    EXPECT_FALSE(DebugDrawFilter::pruneOneShots(queue));
}

class DebugDrawFilterTest : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (IsSkipped())
            return;
        Render::setCameraReader(debugViewportCamera);
        Render::ContextTables::registerFilter("Render::OGL20::DebugDrawFilter", &DebugDrawFilter::create);
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        ASSERT_TRUE(context->initialize(Render::ContextParameters()));
        context->setSize(32, 32);
        device = context->getDevice();
        filter = context->getFullscreenFilter(Render::DebugDraw);
        Render::debugGeometryQueue.clear();
    }
    void TearDown() override
    {
        Render::debugGeometryQueue.clear();
        filter.reset();
        if (context)
            context->releaseDeviceResources();
        context.reset();
        Render::ContextTables::clearRegistrations();
        Render::setCameraReader(nullptr);
    }
    // Clears the view, runs the pass when it is enabled, reads one pixel of
    // the left half and one of the right half.
    std::array<int, 6> frame()
    {
        device->setFrameBuffer(0, 5, 5);
        device->setViewport(0, 0, 32, 32);
        context->getRenderer()->setColorMask(true, true, true, true);
        const float c[4] = {0, 0, 0, 1};
        device->clear(ClearFlags::Color | ClearFlags::Depth, c, 1.0f, 0, 0, 0, 0, 0);
        filter->update(camera, Render::RenderOptions(), Render::RenderList(), Render::ClearInfo());
        if (filter->isEnabled())
            filter->render(0, nullptr, 0, nullptr);
        glFinish();
        uint8_t l[4] = {}, r[4] = {};
        glReadPixels(8, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, l);
        glReadPixels(24, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, r);
        return {l[0], l[1], l[2], r[0], r[1], r[2]};
    }
    std::unique_ptr<Render::OGL20::Context> context;
    IDevice* device = nullptr;
    std::shared_ptr<Render::IFullscreenFilter> filter;
    Foundation::Camera camera;
};

TEST_F(DebugDrawFilterTest, OneShotItemsAreDrawnOnceKeptItemsEveryFrame)
{
    ASSERT_EQ(filter->getName(), "DebugGeometryFilter");
    EXPECT_FALSE(filter->isEnabled());
    const uint8_t colour[4] = {200, 100, 50, 255};
    const double s = 1.0 / std::sqrt(0.25 + 0.0625 + 1.0);
    const double towards[3] = {0.5 * s, 0.25 * s, 1.0 * s}, away[3] = {-0.5 * s, -0.25 * s, -1.0 * s};

    // Facing the light: (0.1 + 1) times the colour; facing away: 0.1 times.
    struct Case {
        const double* normal;
        std::array<int, 3> expected;
    };
    for (const Case& c : {Case{towards, {220, 110, 55}}, Case{away, {20, 10, 5}}}) {
        Render::debugGeometryQueue.push_back(leftHalf(false, colour, c.normal));
        const std::array<int, 6> drawn = frame();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(drawn[i], c.expected[i], 3) << i;
            EXPECT_EQ(drawn[3 + i], 0) << "right half, " << i;
        }
        EXPECT_TRUE(Render::debugGeometryQueue.empty());
        EXPECT_EQ(frame(), (std::array<int, 6>{0, 0, 0, 0, 0, 0})) << "the one-shot item is gone";
    }

    Render::debugGeometryQueue.push_back(leftHalf(true, colour, towards));
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(frame()[0], 220, 3) << "frame " << i;
    EXPECT_EQ(Render::debugGeometryQueue.size(), 1u);
}

} // namespace
