// Creating and destroying an engine context on Mesa's software rasteriser
// (device initialisation, renderer, default filters), against the part of it
// that asks the driver which GLSL versions it compiles: one fragment shader
// per version, compiled straight on OpenGL. Mesa skips compiling sources its
// disk shader cache has seen; MESA_SHADER_CACHE_DISABLE=true shows the cost
// of a cold cache (a fresh machine, a CI runner).
#include <GL/glew.h>
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Tarv/EngineLog.h"
#include "Tarv/kTerra.h"
#include "gl/GLTestContext.h"

namespace {

void silentLog(int, const char*) {}

struct ContextBenchEngine {
    OrqTesting::GLTestContext gl{64, 64};
    bool ready = false;

    ContextBenchEngine()
    {
        Tarv::setLogCallback(silentLog);
        ready = gl.isValid() && gl.makeCurrent() && Tarv::kTerra::initialize("{}");
    }
    ~ContextBenchEngine()
    {
        if (ready)
            Tarv::kTerra::destroy();
        Tarv::setLogCallback(nullptr);
    }
};

ContextBenchEngine& contextBenchEngine()
{
    static ContextBenchEngine e;
    return e;
}

void BM_CreateContext(benchmark::State& state)
{
    ContextBenchEngine& e = contextBenchEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) {
        const int context = Tarv::kTerra::createContext(Tarv::kTerra::ContextParameters{}, nullptr);
        if (context == -1) {
            state.SkipWithError("createContext failed");
            return;
        }
        Tarv::kTerra::destroyContext(context);
    }
}
BENCHMARK(BM_CreateContext)->Unit(benchmark::kMillisecond);

// The twelve probe shaders, version 120 to 460, compiled and deleted.
void BM_GlslProbeShaders(benchmark::State& state)
{
    ContextBenchEngine& e = contextBenchEngine();
    if (!e.ready) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    static const int kVersions[] = {120, 130, 140, 150, 330, 400, 410, 420, 430, 440, 450, 460};
    std::string sources[12];
    for (int i = 0; i < 12; ++i) {
        const int v = kVersions[i];
        sources[i] = "#version " + std::to_string(v) +
                     (v <= 140   ? "\n void main(){gl_FragColor = vec4(0.0);}"
                      : v == 150 ? "\n out vec4 FragColor; void main(){FragColor = vec4(0.0);}"
                                 : "\n layout(location = 0) out vec4 FragColor; void main(){FragColor = vec4(0.0);}");
    }
    for (auto _ : state) {
        int compiled = 0;
        for (const std::string& source : sources) {
            const GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
            const char* text = source.c_str();
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            GLint ok = 0;
            glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
            glDeleteShader(shader);
            compiled += ok != 0;
        }
        benchmark::DoNotOptimize(compiled);
    }
}
BENCHMARK(BM_GlslProbeShaders)->Unit(benchmark::kMillisecond);

} // namespace
