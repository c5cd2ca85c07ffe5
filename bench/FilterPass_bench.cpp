// The frame cost of each post-processing pass at 1920 x 1080 on Mesa's
// software rasteriser, against the plain frame (clear and scene draw, the
// image passed straight through). The scene is 100 vertex-coloured quads at
// three depths; each benchmark switches one pass on through the render
// options and draws whole frames through the context's filter stack. The
// counter "x-pass-through" is the frame time over the plain frame's.
#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderNodes/RenderClasses.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kQuads = 100;

Render::CameraFacts facts(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = kWidth;
    f.viewport[3] = kHeight;
    return f;
}

struct Vertex {
    uint8_t rgba[4];
    float xyz[3];
};

struct Scene {
    OrqTesting::GLTestContext gl{kWidth, kHeight};
    std::unique_ptr<Render::OGL20::Context> context;
    std::vector<Render::RenderableMesh> meshes;
    Render::RenderList list;
    Foundation::Camera camera;
    bool ok = false;

    Scene()
    {
        if (!gl.isValid())
            return;
        Render::setCameraReader(facts);
        Render::registerRenderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        if (!context->initialize(Render::ContextParameters()))
            return;
        context->setSize(kWidth, kHeight);
        meshes.resize(kQuads);
        for (int i = 0; i < kQuads; ++i) {
            const uint8_t r = static_cast<uint8_t>(40 + i * 37), g = static_cast<uint8_t>(i * 91);
            const float z = -0.5f + 0.4f * static_cast<float>(i % 3);
            const float s = 0.15f;
            const Vertex v[6] = {{{r, g, 200, 255}, {0, 0, z}}, {{r, g, 200, 255}, {s, 0, z}},
                                 {{r, g, 200, 255}, {s, s, z}}, {{r, g, 200, 255}, {0, 0, z}},
                                 {{r, g, 200, 255}, {s, s, z}}, {{r, g, 200, 255}, {0, s, z}}};
            Render::MeshBatch b;
            b.vertexBuffers[0] = context->getDevice()->createVertexBuffer(sizeof v, v, false);
            b.count = 6;
            b.material.cullMode = 2;
            Render::RenderableMesh& m = meshes[static_cast<size_t>(i)];
            m.renderableType = 2;
            m.batches = {b};
            m.editModelMatrix().m[12] = -0.95 + (i % 10) * 0.19;
            m.editModelMatrix().m[13] = -0.95 + (i / 10) * 0.19;
            m.stateFlags |= Tarv::IRender::Renderable::kReady;
            list.add(&m, 1, 0.0f, 0);
        }
        ok = true;
    }

    void frame(const Render::RenderOptions& options)
    {
        Render::IContext& c = *context;
        const float color[4] = {0.2f, 0.3f, 0.6f, 1.0f};
        c.setClearRequest(1 | 2, color, 1.0f, 0, 0, kWidth, kHeight);
        c.renderOptions = options;
        c.beginComposite(camera, c.renderOptions);
        c.renderFilterStack(camera, list);
        c.endComposite(camera);
        glFinish();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

// Seconds per plain frame, measured once.
double plainFrameSeconds()
{
    static const double seconds = [] {
        Scene& s = scene();
        const Render::RenderOptions plain;
        s.frame(plain);
        const auto start = std::chrono::steady_clock::now();
        constexpr int kFrames = 5;
        for (int i = 0; i < kFrames; ++i)
            s.frame(plain);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
    }();
    return seconds;
}

void runPass(benchmark::State& state, const std::function<void(Render::RenderOptions&)>& turnOn)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Render::RenderOptions options;
    turnOn(options);
    s.frame(options);  // programs and targets are made on the first frame
    const double plain = plainFrameSeconds();
    for (auto _ : state)
        s.frame(options);
    if (plain > 0 && state.iterations() > 0) {
        s.frame(options);
        const auto start = std::chrono::steady_clock::now();
        s.frame(options);
        const double one = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["x-pass-through"] = one / plain;
    }
}

// Variadic: a body may hold braced lists with commas.
#define PASS(name, ...)                                                                                          \
    void BM_##name(benchmark::State& state) { runPass(state, [](Render::RenderOptions& o) { __VA_ARGS__; }); }   \
    BENCHMARK(BM_##name)->Unit(benchmark::kMillisecond)

PASS(PassThrough, (void)o);
PASS(Bloom, o.bloomFilter = true);
PASS(Blur, o.blurFilter = true; o.controlValue = 1.0f);
PASS(DepthOfField, o.depthOfFieldFilter = true);
PASS(GodRays, o.godrayFilter = true);
PASS(Dithering, o.dithering = true);
PASS(ColourTransform, o.colorTransform = true; o.colorTable = {{1, 1, 1, 1}, {0, 0, 0, 1}}; o.colorTableRevision = 0);
PASS(HeatMap, o.heatmapTransform = true; o.colorTable = {{0, 0, 1, 1}, {1, 0, 0, 1}}; o.colorTableRevision = 0);
PASS(MendGap, o.mendGapFilter = true);
PASS(EdgeEnhance, o.edgeEnhance = true);
PASS(Fxaa, o.antiAliasing = true; o.antiAliasingQuality = 0);
PASS(Supersampling, o.antiAliasing = true; o.antiAliasingQuality = 1);
PASS(TemporalAntiAliasing, o.temporalFsaaFilter = true);
PASS(Hdr, o.hdrFilter = true; o.hdrAutoUpdate = false);
PASS(Silhouette, o.silhouetteDetect = true);
PASS(SelectionGlow, o.blurSelection = true);

} // namespace
