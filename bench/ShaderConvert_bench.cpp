// A shader pair converted to HLSL from scratch against the same pair served
// from the converter's cache (keys hashed, two lookups).
#include "shaderconverter/ShaderConverter.h"

#include <benchmark/benchmark.h>

#include <map>

namespace {

using namespace Tarv::RenderCore::ShaderConverter;

const char* kVertex = "attribute vec3 vertPos;\nattribute vec2 texCoord;\nattribute vec3 normal;\n"
                      "uniform mat4 viewProjMat;\nuniform mat4 worldMat;\n"
                      "varying vec2 uv;\nvarying vec3 n;\n"
                      "void main() { uv = texCoord; n = mat3(worldMat) * normal;\n"
                      "  gl_Position = viewProjMat * worldMat * vec4(vertPos, 1.0); }\n";
const char* kFragment = "uniform sampler2D tex;\nuniform vec4 tint;\nuniform vec3 lightDir;\n"
                        "varying vec2 uv;\nvarying vec3 n;\n"
                        "void main() { float l = max(dot(normalize(n), lightDir), 0.2);\n"
                        "  gl_FragColor = texture2D(tex, uv) * tint * l; }\n";

class MemoryCache final : public Cache {
public:
    bool lookup(const std::string& key, std::vector<uint8_t>& out) override
    {
        auto it = entries.find(key);
        if (it == entries.end())
            return false;
        out = it->second;
        return true;
    }
    void store(const std::string& key, const std::vector<uint8_t>& bytes) override { entries[key] = bytes; }
    std::map<std::string, std::vector<uint8_t>> entries;
};

void BM_ConvertPairCold(benchmark::State& state)
{
    initialize();
    std::string vs, fs;
    for (auto _ : state) {
        LocationMap inputs;
        benchmark::DoNotOptimize(compileToSpirv(inputs, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    }
}
BENCHMARK(BM_ConvertPairCold)->Unit(benchmark::kMillisecond);

void BM_ConvertPairFromCache(benchmark::State& state)
{
    initialize();
    MemoryCache cache;
    Cache* slot = &cache;
    std::string vs, fs;
    convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs);  // warm
    for (auto _ : state)
        benchmark::DoNotOptimize(convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs));
}
BENCHMARK(BM_ConvertPairFromCache)->Unit(benchmark::kMicrosecond);

} // namespace
