// The frame cost of the shadow and ambient occlusion passes at 1920 x 1080
// on Mesa's software rasteriser, against the plain frame (clear and scene
// draw). The scene: 100 vertex-coloured quads at three depths over a floor,
// seen in perspective; each benchmark switches its pass on through the
// render options and draws whole frames through the context's filter stack.
// The counter "x-plain-frame" is the frame time over the plain frame's.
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

constexpr int kEffectWidth = 1920, kEffectHeight = 1080;
constexpr int kEffectQuads = 100;

Render::CameraFacts effectCameraFacts(const Foundation::Camera& camera)
{
    Render::CameraFacts f;
    f.view = camera.view;
    f.projection = camera.projection;
    f.orthographic = camera.isOrthographic();
    f.viewport[2] = kEffectWidth;
    f.viewport[3] = kEffectHeight;
    return f;
}

struct EffectVertex {
    uint8_t rgba[4];
    float xyz[3];
};

struct EffectScene {
    OrqTesting::GLTestContext gl{kEffectWidth, kEffectHeight};
    std::unique_ptr<Render::OGL20::Context> context;
    std::vector<Render::RenderableMesh> meshes;
    Render::RenderList list;
    Foundation::Camera camera;
    bool ok = false;

    EffectScene()
    {
        if (!gl.isValid())
            return;
        Render::setCameraReader(effectCameraFacts);
        Render::registerRenderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        if (!context->initialize(Render::ContextParameters()))
            return;
        context->setSize(kEffectWidth, kEffectHeight);
        camera.aspect = double(kEffectWidth) / kEffectHeight;
        camera.setViewport(0, 0, kEffectWidth, kEffectHeight);
        camera.lookAt({0.0, -1.5, 2.5}, {0.0, 0.0, 0.0}, {0.0, 0.0, 1.0});
        camera.setPerspective(60.0, 0.1, 100.0);
        camera.update();
        meshes.resize(kEffectQuads + 1);
        auto add = [&](Render::RenderableMesh& m, const std::vector<EffectVertex>& v, double x, double y) {
            Render::MeshBatch b;
            b.vertexBuffers[0] = context->getDevice()->createVertexBuffer(
                static_cast<uint32_t>(v.size() * sizeof(EffectVertex)), v.data(), false);
            b.count = static_cast<uint32_t>(v.size());
            b.material.cullMode = 2;
            m.renderableType = 2;
            m.batches = {b};
            m.editModelMatrix().m[12] = x;
            m.editModelMatrix().m[13] = y;
            m.stateFlags |= Tarv::IRender::Renderable::kReady;
            list.add(&m, 1, 0.0f, 0);
        };
        for (int i = 0; i < kEffectQuads; ++i) {
            const uint8_t r = static_cast<uint8_t>(40 + i * 37), g = static_cast<uint8_t>(i * 91);
            const float z = 0.1f + 0.2f * static_cast<float>(i % 3);
            const float s = 0.15f;
            add(meshes[static_cast<size_t>(i)],
                {{{r, g, 200, 255}, {0, 0, z}}, {{r, g, 200, 255}, {s, 0, z}}, {{r, g, 200, 255}, {s, s, z}},
                 {{r, g, 200, 255}, {0, 0, z}}, {{r, g, 200, 255}, {s, s, z}}, {{r, g, 200, 255}, {0, s, z}}},
                -0.95 + (i % 10) * 0.19, -0.95 + (i / 10) * 0.19);
        }
        const float f = 3.0f;
        add(meshes.back(),
            {{{200, 200, 200, 255}, {-f, -f, 0}}, {{200, 200, 200, 255}, {f, -f, 0}},
             {{200, 200, 200, 255}, {f, f, 0}}, {{200, 200, 200, 255}, {-f, -f, 0}},
             {{200, 200, 200, 255}, {f, f, 0}}, {{200, 200, 200, 255}, {-f, f, 0}}},
            0.0, 0.0);
        ok = true;
    }

    void frame(const Render::RenderOptions& options)
    {
        Render::IContext& c = *context;
        const float color[4] = {0.2f, 0.3f, 0.6f, 1.0f};
        c.setClearRequest(1 | 2, color, 1.0f, 0, 0, kEffectWidth, kEffectHeight);
        c.renderOptions = options;
        c.beginComposite(camera, c.renderOptions);
        c.renderFilterStack(camera, list);
        c.endComposite(camera);
        glFinish();
    }
};

EffectScene& effectScene()
{
    static EffectScene s;
    return s;
}

double plainEffectFrameSeconds()
{
    static const double seconds = [] {
        EffectScene& s = effectScene();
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

void runEffect(benchmark::State& state, const std::function<void(Render::RenderOptions&)>& turnOn)
{
    EffectScene& s = effectScene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    Render::RenderOptions options;
    turnOn(options);
    s.frame(options);  // programs, cascades and targets are made on the first frame
    const double plain = plainEffectFrameSeconds();
    for (auto _ : state)
        s.frame(options);
    if (plain > 0 && state.iterations() > 0) {
        const auto start = std::chrono::steady_clock::now();
        s.frame(options);
        state.counters["x-plain-frame"] =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / plain;
    }
}

void BM_PlainFrame(benchmark::State& state)
{
    runEffect(state, [](Render::RenderOptions&) {});
}
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMillisecond);

void BM_AmbientOcclusion(benchmark::State& state)
{
    runEffect(state, [](Render::RenderOptions& o) {
        o.ambientOcclusion = true;
        o.ambientOcclusionSize = 0.1f;
    });
}
BENCHMARK(BM_AmbientOcclusion)->Unit(benchmark::kMillisecond);

// Four 2048 x 2048 cascades drawn every frame, the mask and the composition.
void BM_Shadows(benchmark::State& state)
{
    runEffect(state, [](Render::RenderOptions& o) {
        o.shadowMapping = true;
        o.shadowMappingSize = 2.0f;
        o.shadowMappingDirection = {0.3f, 0.5f, 1.0f, 0.0f};
    });
}
BENCHMARK(BM_Shadows)->Unit(benchmark::kMillisecond);

// Sun light without cast shadows: the composition alone.
void BM_SunLightOnly(benchmark::State& state)
{
    runEffect(state, [](Render::RenderOptions& o) {
        o.shadowMapping = true;
        o.shadowMappingShadows = false;
    });
}
BENCHMARK(BM_SunLightOnly)->Unit(benchmark::kMillisecond);

} // namespace
