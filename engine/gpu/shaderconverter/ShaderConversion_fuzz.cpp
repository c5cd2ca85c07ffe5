// Shader text reaches the converter from layers, filters and hosts' custom
// shaders: any text through glslang and SPIR-V to each target language. The
// first byte picks the route and the target, the second the source kind; a
// NUL byte ends the vertex stage and starts the fragment stage.
#include "RenderCore/Types.h"
#include "shaderconverter/ShaderConverter.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Tarv::RenderCore;
using namespace Tarv::RenderCore::ShaderConverter;

namespace {

void quiet(const char*, ...) {}

constexpr int32_t kTargets[4] = {TargetGlsl, TargetHlsl, TargetMsl, TargetVulkan};
constexpr int32_t kVersions[4] = {120, 330, 450, 300};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const bool ready = [] {
        setLogCallbacks(quiet, quiet, quiet);
        initialize();
        return true;
    }();
    (void)ready;
    const int route = data[0] & 3;
    const int32_t target = kTargets[(data[0] >> 2) & 3];
    const int32_t kind = data[1] & 1 ? kGlslVerbatim : 0;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const size_t split = text.find('\0');
    const std::string vertex = text.substr(0, split);
    const std::string fragment = split == std::string::npos ? std::string() : text.substr(split + 1);

    std::string vertexOut, fragmentOut;
    switch (route) {
    case 0: {
        LocationMap inputs;
        if (compileToSpirv(inputs, vertex, fragment, kind, target, vertexOut, fragmentOut) && target != TargetVulkan &&
            (vertexOut.empty() || fragmentOut.empty()))
            __builtin_trap();
        break;
    }
    case 1:
        convertPair((data[0] & 0x10) ? 4 : 0, vertex, kind, target, vertexOut);
        break;
    case 2:
        downgradeGlsl(vertex, std::string(), fragment, std::string(), kind, kVersions[(data[0] >> 4) & 3], vertexOut,
                      fragmentOut);
        break;
    default:
        downgradeGlsl((data[0] & 0x10) ? 4 : 0, vertex, std::string(), kind, kVersions[(data[0] >> 5) & 3],
                      vertexOut);
        break;
    }
    return 0;
}
