// 10,000 small draws with a texture and a vertex stream rebound before each:
// through the OpenGL device's state commit against the same calls made on
// OpenGL directly. Runs on Mesa's software rasteriser through EGL.
#include "RenderCore/Types.h"
#include "gl/GLTestContext.h"
#include "opengl/Device.h"

#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace Tarv::RenderCore;

constexpr int kDraws = 10000;

const char* kVs = "attribute vec2 vertPos;\nvarying vec2 uv;\n"
                  "void main() { uv = vertPos; gl_Position = vec4(vertPos * 0.01, 0.0, 1.0); }\n";
const char* kFs = "uniform sampler2D tex;\nvarying vec2 uv;\nvoid main() { gl_FragColor = texture2D(tex, uv); }\n";

struct Scene {
    OrqTesting::GLTestContext gl{16, 16};
    std::unique_ptr<OGL20::Device> device;
    int32_t program = 0;
    uint32_t declaration = 0, buffers[2] = {}, textures[2] = {};

    Scene()
    {
        device = std::make_unique<OGL20::Device>();
        if (!gl.isValid() || !device->initialize())
            return;
        program = device->createShaderProgram(kVs, 0, ShaderSourceKind::Legacy, kFs, 0, ShaderSourceKind::Legacy,
                                              nullptr);
        VertexElement e;
        e.name = "vertPos";
        e.count = 2;
        declaration = device->createVertexDeclaration(1, &e);
        const float tri[] = {0, 0, 1, 0, 0, 1};
        const uint8_t texel[4] = {255, 255, 255, 255};
        for (int i = 0; i < 2; ++i) {
            buffers[i] = device->createVertexBuffer(sizeof(tri), tri, false);
            textures[i] = device->createTexture(TextureTarget::Texture2D, 1, 1, TextureFormat::RGBA8, 0, 0);
            device->uploadTexture(textures[i], 0, texel);
        }
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_DeviceCommitAndDraw(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.program) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    OGL20::Device& d = *s.device;
    d.useShader(s.program, 255);
    d.setVertexDeclaration(s.declaration);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            d.setVertexStream(0, s.buffers[i & 1], 0, 8);
            d.setTexture(0, s.textures[i & 1]);
            d.drawArrays(PrimitiveType::Triangles, 0, 3);
        }
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_DeviceCommitAndDraw)->Unit(benchmark::kMillisecond);

void BM_RawGLDraw(benchmark::State& state)
{
    Scene& s = scene();
    if (!s.program) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    OGL20::Device& d = *s.device;
    d.useShader(s.program, 255);
    const GLuint glProgram = d.getCurrentProgramName();
    const GLint location = glGetAttribLocation(glProgram, "vertPos");
    const GLuint names[2] = {static_cast<GLuint>(d.getTextureNativeHandle(s.textures[0])),
                             static_cast<GLuint>(d.getTextureNativeHandle(s.textures[1]))};
    GLuint vbos[2];
    glGenBuffers(2, vbos);
    const float tri[] = {0, 0, 1, 0, 0, 1};
    for (GLuint vbo : vbos) {
        glBindBuffer(GL_ARRAY_BUFFER, vbo);
        glBufferData(GL_ARRAY_BUFFER, sizeof(tri), tri, GL_STATIC_DRAW);
    }
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    glActiveTexture(GL_TEXTURE0);
    for (auto _ : state) {
        for (int i = 0; i < kDraws; ++i) {
            glBindBuffer(GL_ARRAY_BUFFER, vbos[i & 1]);
            glVertexAttribPointer(static_cast<GLuint>(location), 2, GL_FLOAT, GL_FALSE, 8, nullptr);
            glBindTexture(GL_TEXTURE_2D, names[i & 1]);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glFinish();
    }
    glDeleteBuffers(2, vbos);
    d.invalidateStateCache();
    state.SetItemsProcessed(state.iterations() * kDraws);
}
BENCHMARK(BM_RawGLDraw)->Unit(benchmark::kMillisecond);

} // namespace
