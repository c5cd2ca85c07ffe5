// One frame of a 1,000,000-point cloud: the nodes of a generated tree decoded
// by the point loader, drawn through the engine's render path (render list ->
// filter stack -> point-cloud shader with the program the layer's shader
// generator writes for RGB colours) against the same vertex buffers drawn by
// raw OpenGL calls with an equivalent program. Mesa's software rasteriser
// through EGL.
#include "Foundation/Camera.h"
#include "KVTR/TreeHierarchy.h"
#include "PointCloud/AttributeInputs.h"
#include "PointCloud/Loaders.h"
#include "PointCloud/MasterTree.h"
#include "PointCloud/ShaderGenerator.h"
#include "PointCloudTest/CloudWriter.h"
#include "Render/CameraFacts.h"
#include "RenderCore/IDevice.h"
#include "RenderNodes/RenderClasses.h"
#include "gl/GLTestContext.h"
#include "opengl/Context.h"

#include "FramePixels.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int kSize = 512;

// The engine's camera reader: the camera's own matrices.
Render::CameraFacts pcFacts(const Foundation::Camera& camera)
{
    Render::CameraFacts f;
    f.view = camera.view;
    f.projection = camera.projection;
    f.orthographic = camera.isOrthographic();
    f.viewport[2] = f.viewport[3] = kSize;
    return f;
}

std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct CloudScene {
    OrqTesting::GLTestContext gl{kSize, kSize};
    std::unique_ptr<Render::OGL20::Context> context;
    std::shared_ptr<KVTR::Tree> tree;
    Render::PointCloudShaderConfig config;
    KVTR::PointCloudProgram program;
    std::vector<std::shared_ptr<KVTR::PointLoader>> nodes;
    std::vector<std::vector<uint8_t>> nodePoints;   // the uploaded bytes, for the raw path
    Render::RenderList list;
    Foundation::Camera camera;
    uint64_t points = 0;
    bool ok = false;

    CloudScene()
    {
        if (!gl.isValid())
            return;
        Render::setCameraReader(pcFacts);
        Render::registerRenderClasses();
        context = std::make_unique<Render::OGL20::Context>(Render::ContextTextOptions());
        if (!context->initialize(Render::ContextParameters()))
            return;
        context->setSize(kSize, kSize);

        PointCloudTest::CloudSpec spec;
        spec.pointCount = 1000000;
        spec.nodeSize = 65536;
        spec.maxLevel = 12;
        const fs::path folder = fs::temp_directory_path() / ("bench-pointcloud-" + std::to_string(getpid()));
        PointCloudTest::WrittenCloud written;
        std::string error;
        if (!PointCloudTest::writeCloud(folder, spec, written, error))
            return;
        tree = std::make_shared<KVTR::Tree>();
        const std::vector<uint8_t> treeBytes = readAll(folder / "tree.kvtr");
        if (!KVTR::parseTreeFile(treeBytes.data(), treeBytes.size(), *tree))
            return;

        // The layer's default shading of an RGB cloud, with float positions.
        KVTR::AttributeInputSet inputs;
        KVTR::defaultAttributeInputs(tree->attributes, inputs, config.attributes, config.variables,
                                     config.renderActions, config.nodeActions);
        config.options.fadingDisabled = 1;
        KVTR::usePositionFloat(config.attributes, config.variables, config.renderActions);
        config.options.draw.pointMode = 0;
        if (!program.generate(config))
            return;
        program.state.pointSize = 1.0f;

        for (const auto& n : written.nodes) {
            if (n.points == 0)
                continue;
            const std::vector<uint8_t> bytes = readAll(folder / n.path.substr(1));
            auto loader = std::make_shared<KVTR::PointLoader>(tree, config, uint8_t(n.level), 0, 1.0f);
            if (!loader->load(bytes.data(), bytes.size()))
                return;
            nodePoints.push_back(loader->points);
            if (!loader->activate())
                return;
            loader->renderable.state = &program.state;
            loader->renderable.fadeFactor = 2.0f;
            points += loader->renderable.pointCount;
            list.add(&loader->renderable, 1, 1.0f, 0);
            nodes.push_back(loader);
        }
        fs::remove_all(folder);
        const double extent = double(1u << spec.maxLevel) * spec.scale;
        camera.setViewport(0, 0, kSize, kSize);
        camera.setOrthographic(-extent / 2, extent / 2, -extent / 2, extent / 2, 1, 100);
        camera.lookAt({extent / 2, extent / 2, 20}, {extent / 2, extent / 2, 0}, {0, 1, 0});
        camera.update();
        ok = points == spec.pointCount;
    }
};

void engineFrame(CloudScene& s)
{
    Render::IContext& c = *s.context;
    const float color[4] = {0.25f, 0.25f, 0.25f, 1.0f};
    c.setClearRequest(1 | 2, color, 1.0f, 0, 0, kSize, kSize);
    c.beginComposite(s.camera, c.renderOptions);
    c.renderFilterStack(s.camera, s.list);
    c.endComposite(s.camera);
    glFinish();
}

CloudScene& cloudScene()
{
    static CloudScene s;
    return s;
}

// The engine's picture of the cloud, the reference the raw path must match.
const std::vector<uint8_t>& enginePixels()
{
    static std::vector<uint8_t> pixels;
    CloudScene& s = cloudScene();
    if (pixels.empty() && s.ok) {
        engineFrame(s);
        pixels = BenchFrames::framePixels(kSize);
    }
    return pixels;
}

void BM_PointCloudThroughRenderPath(benchmark::State& state)
{
    CloudScene& s = cloudScene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context or cloud");
        return;
    }
    // The first frame links the programs and has the driver compile them for
    // this state; like the raw path's, that is not what a frame costs.
    enginePixels();
    for (auto _ : state)
        engineFrame(s);
    state.counters["drawn_pixels"] = BenchFrames::drawnPixels(BenchFrames::framePixels(kSize), 64, 64);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.points));
}
BENCHMARK(BM_PointCloudThroughRenderPath)->Unit(benchmark::kMillisecond);

const char* kPointVs = "#version 120\nattribute vec3 pos;\nattribute vec3 rgb;\nuniform mat4 objViewProjMat;\n"
                       "varying vec4 colour;\nvoid main() { colour = vec4(rgb / 255.0, 1.0);\n"
                       "gl_Position = objViewProjMat * vec4(pos, 1.0); gl_PointSize = 1.0; }\n";
const char* kPointFs = "#version 120\nvarying vec4 colour;\nvoid main() { gl_FragColor = colour; }\n";

void BM_SamePointBuffersThroughRawGL(benchmark::State& state)
{
    CloudScene& s = cloudScene();
    if (!s.ok) {
        state.SkipWithError("no OpenGL context or cloud");
        return;
    }
    const std::vector<uint8_t> reference = enginePixels();
    Render::IContext& c = *s.context;
    c.getDevice()->setFrameBuffer(0, 5, 5);
    c.getDevice()->invalidateStateCache();
    GLuint program = glCreateProgram();
    glAttachShader(program, BenchFrames::compileStage(GL_VERTEX_SHADER, kPointVs));
    glAttachShader(program, BenchFrames::compileStage(GL_FRAGMENT_SHADER, kPointFs));
    glLinkProgram(program);
    const GLint position = glGetAttribLocation(program, "pos");
    const GLint colour = glGetAttribLocation(program, "rgb");
    const GLint matrix = glGetUniformLocation(program, "objViewProjMat");
    // The same interleaved points, in buffers owned by this path.
    const uint32_t stride = s.program.state.stride;
    std::vector<GLuint> vbos(s.nodes.size());
    glGenBuffers(GLsizei(vbos.size()), vbos.data());
    for (size_t i = 0; i < s.nodes.size(); ++i) {
        glBindBuffer(GL_ARRAY_BUFFER, vbos[i]);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(s.nodePoints[i].size()), s.nodePoints[i].data(), GL_STATIC_DRAW);
    }
    glUseProgram(program);
    glEnableVertexAttribArray(GLuint(position));
    glEnableVertexAttribArray(GLuint(colour));
    glViewport(0, 0, kSize, kSize);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glEnable(GL_PROGRAM_POINT_SIZE);
    // Points rasterised as sprites, as the engine draws them in every profile
    // (a core profile has nothing else): the driver covers other pixels and
    // takes a slower path than for plain points.
    glEnable(GL_POINT_SPRITE);
    std::vector<std::array<float, 16>> matrices;
    for (const auto& node : s.nodes) {
        const Render::Mat44<double> m = s.camera.viewProjection * node->renderable.getWorldMatrix();
        std::array<float, 16> f;
        for (int k = 0; k < 16; ++k)
            f[size_t(k)] = float(m.m[k]);
        matrices.push_back(f);
    }
    auto frame = [&] {
        glClearColor(0.25f, 0.25f, 0.25f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        for (size_t i = 0; i < s.nodes.size(); ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, vbos[i]);
            glVertexAttribPointer(GLuint(position), 3, GL_FLOAT, GL_FALSE, GLsizei(stride), nullptr);
            glVertexAttribPointer(GLuint(colour), 3, GL_UNSIGNED_BYTE, GL_FALSE, GLsizei(stride),
                                  reinterpret_cast<const void*>(12));
            glUniformMatrix4fv(matrix, 1, GL_FALSE, matrices[i].data());
            glDrawArrays(GL_POINTS, 0, GLsizei(s.nodes[i]->renderable.pointCount));
        }
        glFinish();
    };
    BenchFrames::timeRawFrame(state, frame, reference, kSize, 64, 64);
    glDeleteBuffers(GLsizei(vbos.size()), vbos.data());
    glDeleteProgram(program);
    c.getDevice()->invalidateStateCache();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(s.points));
}
BENCHMARK(BM_SamePointBuffersThroughRawGL)->Unit(benchmark::kMillisecond);

} // namespace
