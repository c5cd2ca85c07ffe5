// Shader text from outside through the preprocessor and the interface
// rewrites, as a stage goes through them before parsing.
#include "opengl/Context.h"
#include "shaderconverter/ShaderConverter.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace Tarv::RenderCore;
using namespace Tarv::RenderCore::ShaderConverter;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int selector = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    static Render::OGL20::Preprocessor preprocessor(DeviceCaps::DepthTextures | DeviceCaps::ShadowSamplers);
    preprocessor.preprocess(selector & 1, text, static_cast<ShaderSourceKind>((selector >> 1) % 3));

    int32_t version = 0;
    size_t at = 0, length = 0;
    if (findVersionDirective(text, version, at, length) && at + length > text.size())
        __builtin_trap();

    LocationMap inputs{{"preset", 0}}, outputs;
    if (!assignLegacyInputLocations(text, (selector & 8) ? Pattern::Attribute : Pattern::Varying, inputs))
        assignInterfaceLocations(text, Pattern::In, inputs, "in");
    assignVaryingOutputLocations(text, Pattern::Varying, outputs);
    assignSamplerBindings(text, Pattern::UniformSampler);
    gatherUniformBlocks((selector & 16) ? 4 : 0, text);
    if (outputs.empty())
        assignInterfaceLocations(text, Pattern::Out, outputs, "out");
    return 0;
}
