// One frame of 10,000 vertex-coloured meshes: through the engine's render path
// (render list -> filter stack with the clear and main-draw passes -> default
// shader -> device) against the same vertex data drawn by raw OpenGL calls
// with an equivalent program, in two call patterns: a buffer bound with its
// pointers per mesh, and the engine's own (one pooled buffer, pointers set
// once). Runs on Mesa's software rasteriser through EGL.
// Both sides are timed warm (programs linked, buffers made and one frame
// drawn before the clock starts) in the same state, and the raw frame must
// equal the engine's pixel for pixel.
// BM_MeshFramePairedWithRawGL draws the engine's frame and a raw side's in
// turn, in one process: a machine shared with other work moves both alike.
// Reported (CPU time of the process, so a rasteriser's own threads count):
//   engine_ms, raw_ms     medians of the frames
//   engine_to_raw         median of the pairs' ratios
#include "Foundation/Camera.h"
#include "Render/CameraFacts.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderNodes/RenderClasses.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include "FramePixels.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

namespace {

using namespace Tarv::RenderCore;

constexpr int kMeshes = 10000;
constexpr int kSize = 256;

Render::CameraFacts facts(const Foundation::Camera&)
{
    Render::CameraFacts f;
    f.viewport[2] = f.viewport[3] = kSize;
    return f;
}

struct Vertex {
    uint8_t rgba[4];
    float xyz[3];
};

// The meshes' vertices as the engine stores them.
void meshVertices(int i, Vertex v[3])
{
    const uint8_t r = static_cast<uint8_t>(i * 37), g = static_cast<uint8_t>(i * 91);
    v[0] = {{r, g, 128, 255}, {0, 0, 0}};
    v[1] = {{r, g, 128, 255}, {0.02f, 0, 0}};
    v[2] = {{r, g, 128, 255}, {0, 0.02f, 0}};
}

struct Scene {
    OrqTesting::GLTestContext gl{kSize, kSize};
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
        context->setSize(kSize, kSize);
        meshes.resize(kMeshes);
        for (int i = 0; i < kMeshes; ++i) {
            Vertex v[3];
            meshVertices(i, v);
            Render::MeshBatch b;
            b.vertexBuffers[0] = context->getDevice()->createVertexBuffer(sizeof v, v, false);
            b.count = 3;
            b.material.cullMode = 2;
            Render::RenderableMesh& m = meshes[static_cast<size_t>(i)];
            m.renderableType = 2;
            m.batches = {b};
            m.editModelMatrix().m[12] = -0.99 + (i % 100) * 0.0198;
            m.editModelMatrix().m[13] = -0.99 + (i / 100) * 0.0198;
            m.stateFlags |= Tarv::IRender::Renderable::kReady;
            list.add(&m, 1, 0.0f, 0);
        }
        ok = true;
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

[[gnu::noinline]] void meshEngineFrame(Scene& s)
{
    Render::IContext& c = *s.context;
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    c.setClearRequest(1 | 2, color, 1.0f, 0, 0, kSize, kSize);
    c.beginComposite(s.camera, c.renderOptions);
    c.renderFilterStack(s.camera, s.list);
    c.endComposite(s.camera);
    glFinish();
}

// The engine's picture of the meshes, the reference the raw path must match;
// its first frame also links the programs and has the driver compile them.
const std::vector<uint8_t>& meshEnginePixels()
{
    static std::vector<uint8_t> pixels;
    Scene& s = scene();
    if (pixels.empty() && s.ok) {
        meshEngineFrame(s);
        pixels = BenchFrames::framePixels(kSize);
    }
    return pixels;
}

void BM_MeshesThroughRenderPath(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    meshEnginePixels();
    for (auto _ : state)
        meshEngineFrame(s);
    state.counters["drawn_pixels"] = BenchFrames::drawnPixels(BenchFrames::framePixels(kSize), 64, 128);
    state.SetItemsProcessed(state.iterations() * kMeshes);
}
BENCHMARK(BM_MeshesThroughRenderPath)->Unit(benchmark::kMillisecond);

const char* kVs = "#version 120\nattribute vec3 vertPos;\nattribute vec4 color0;\nuniform mat4 viewProjMat;\n"
                  "varying vec4 v_color;\nvoid main() { v_color = color0; gl_Position = viewProjMat * vec4(vertPos, "
                  "1.0); }\n";
const char* kFs = "#version 120\nvarying vec4 v_color;\nvoid main() { gl_FragColor = v_color; }\n";

// A raw OpenGL side: its program (equivalent to the engine's), the matrices
// as the engine hands them to its shader, and the engine's state for these
// meshes: no face culling (their material says none), no blending, depth
// test less-or-equal with writes; as in the engine's frame, the clear
// writes every channel and the draws keep the alpha it wrote (the main
// pass's colour mask).
struct RawMeshSide {
    GLuint program = 0;
    GLint position = -1, colour = -1, matrix = -1;
    std::vector<std::array<float, 16>> matrices;

    explicit RawMeshSide(Scene& s)
    {
        program = glCreateProgram();
        glAttachShader(program, BenchFrames::compileStage(GL_VERTEX_SHADER, kVs));
        glAttachShader(program, BenchFrames::compileStage(GL_FRAGMENT_SHADER, kFs));
        glLinkProgram(program);
        position = glGetAttribLocation(program, "vertPos");
        colour = glGetAttribLocation(program, "color0");
        matrix = glGetUniformLocation(program, "viewProjMat");
        matrices.resize(kMeshes);
        for (int i = 0; i < kMeshes; ++i) {
            const Render::Mat44<double>& model = s.meshes[static_cast<size_t>(i)].modelMatrix();
            for (int k = 0; k < 16; ++k)
                matrices[static_cast<size_t>(i)][static_cast<size_t>(k)] = static_cast<float>(model.m[k]);
        }
        bind(s);
    }
    // Takes the OpenGL state over from the engine.
    void bind(Scene& s) const
    {
        Render::IContext& c = *s.context;
        c.getDevice()->setFrameBuffer(0, 5, 5);
        c.getDevice()->invalidateStateCache();
        glUseProgram(program);
        glEnableVertexAttribArray(static_cast<GLuint>(position));
        glEnableVertexAttribArray(static_cast<GLuint>(colour));
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_TRUE);
    }
    void clear() const
    {
        glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    }
    void pointers(uintptr_t offset) const
    {
        glVertexAttribPointer(static_cast<GLuint>(colour), 4, GL_UNSIGNED_BYTE, GL_TRUE, 16,
                              reinterpret_cast<const void*>(offset));
        glVertexAttribPointer(static_cast<GLuint>(position), 3, GL_FLOAT, GL_FALSE, 16,
                              reinterpret_cast<const void*>(offset + 4));
    }
    template <typename Frame>
    void run(benchmark::State& state, const Frame& frame)
    {
        BenchFrames::timeRawFrame(state, frame, meshEnginePixels(), kSize, 64, 128);
        state.SetItemsProcessed(state.iterations() * kMeshes);
    }
    // Hands the OpenGL state back to the engine.
    void release(Scene& s) const
    {
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        s.context->getDevice()->invalidateStateCache();
    }
    void finish(Scene& s) const
    {
        release(s);
        glDeleteProgram(program);
    }
};

// The raw sides' frames, each a function of its own so that a profiler can
// take one frame of a side alone, as it can the engine's (callgrind:
// --toggle-collect and --dump-after with the frame function's name).
[[gnu::noinline]] void sameBuffersRawFrame(const RawMeshSide& raw, const std::vector<GLuint>& vbos)
{
    raw.clear();
    for (size_t i = 0; i < vbos.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, vbos[i]);
        raw.pointers(0);
        glUniformMatrix4fv(raw.matrix, 1, GL_FALSE, raw.matrices[i].data());
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    glFinish();
}

[[gnu::noinline]] void pooledBuffersRawFrame(const RawMeshSide& raw)
{
    raw.clear();
    for (int i = 0; i < kMeshes; ++i) {
        glUniformMatrix4fv(raw.matrix, 1, GL_FALSE, raw.matrices[static_cast<size_t>(i)].data());
        glDrawArrays(GL_TRIANGLES, 3 * i, 3);
    }
    glFinish();
}

// One buffer per mesh, bound with its attribute pointers for each draw.
struct SameBuffers {
    std::vector<GLuint> vbos = std::vector<GLuint>(kMeshes);
    SameBuffers()
    {
        glGenBuffers(kMeshes, vbos.data());
        for (int i = 0; i < kMeshes; ++i) {
            Vertex v[3];
            meshVertices(i, v);
            glBindBuffer(GL_ARRAY_BUFFER, vbos[static_cast<size_t>(i)]);
            glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
        }
    }
    ~SameBuffers() { glDeleteBuffers(kMeshes, vbos.data()); }
    void bind(const RawMeshSide&) const {}
    void frame(const RawMeshSide& raw) const { sameBuffersRawFrame(raw, vbos); }
};

// The engine's own call pattern: the meshes' vertices side by side in one
// buffer (as the engine pools small static buffers), the attribute pointers
// set once, and each draw only its matrix and the vertex it starts at.
struct PooledBuffers {
    GLuint pool = 0;
    PooledBuffers()
    {
        std::vector<Vertex> vertices(size_t(3) * kMeshes);
        for (int i = 0; i < kMeshes; ++i)
            meshVertices(i, &vertices[size_t(3) * size_t(i)]);
        glGenBuffers(1, &pool);
        glBindBuffer(GL_ARRAY_BUFFER, pool);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(),
                     GL_STATIC_DRAW);
    }
    ~PooledBuffers() { glDeleteBuffers(1, &pool); }
    void bind(const RawMeshSide& raw) const
    {
        glBindBuffer(GL_ARRAY_BUFFER, pool);
        raw.pointers(0);
    }
    void frame(const RawMeshSide& raw) const { pooledBuffersRawFrame(raw); }
};

template <class Buffers>
void timeRawSide(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    RawMeshSide raw(s);
    {
        const Buffers buffers;
        buffers.bind(raw);
        raw.run(state, [&] { buffers.frame(raw); });
    }
    raw.finish(s);
}

void BM_SameBuffersThroughRawGL(benchmark::State& state)
{
    timeRawSide<SameBuffers>(state);
}
BENCHMARK(BM_SameBuffersThroughRawGL)->Unit(benchmark::kMillisecond);

void BM_PooledBuffersThroughRawGL(benchmark::State& state)
{
    timeRawSide<PooledBuffers>(state);
}
BENCHMARK(BM_PooledBuffersThroughRawGL)->Unit(benchmark::kMillisecond);

double processSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The engine's frame and the raw side's in turn, each pair one iteration;
// both pictures must be the engine's reference.
template <class Buffers>
void pairWithRawSide(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    const std::vector<uint8_t>& reference = meshEnginePixels();
    std::vector<double> engine, peer, ratios;
    bool same = true;
    {
        RawMeshSide raw(s);
        const Buffers buffers;
        buffers.bind(raw);
        buffers.frame(raw);
        same = BenchFrames::framePixels(kSize) == reference;
        for (auto _ : state) {
            raw.release(s);
            double t = processSeconds();
            meshEngineFrame(s);
            const double e = processSeconds() - t;
            raw.bind(s);
            buffers.bind(raw);
            t = processSeconds();
            buffers.frame(raw);
            const double r = processSeconds() - t;
            engine.push_back(e);
            peer.push_back(r);
            ratios.push_back(e / r);
            state.SetIterationTime(e + r);
        }
        same = same && BenchFrames::framePixels(kSize) == reference;
        raw.release(s);
        meshEngineFrame(s);
        same = same && BenchFrames::framePixels(kSize) == reference;
        raw.finish(s);
    }
    state.counters["engine_ms"] = 1e3 * median(engine);
    state.counters["raw_ms"] = 1e3 * median(peer);
    state.counters["engine_to_raw"] = median(ratios);
    if (!same)
        state.SkipWithError("the frames differ from the engine's reference");
}

// Arg 0: against the pooled raw side, 1: against the buffer-per-mesh one.
void BM_MeshFramePairedWithRawGL(benchmark::State& state)
{
    if (state.range(0) == 0)
        pairWithRawSide<PooledBuffers>(state);
    else
        pairWithRawSide<SameBuffers>(state);
}
BENCHMARK(BM_MeshFramePairedWithRawGL)->Arg(0)->Arg(1)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
