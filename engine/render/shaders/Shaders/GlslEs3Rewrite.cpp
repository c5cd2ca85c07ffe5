#include "Shaders/GlslEs3Rewrite.h"

#include "RenderCore/IDevice.h"
#include "Shaders/ShaderSupport.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

const char* kEs3Block = "\nprecision highp float;\nout vec4 fragColor;\n#define textureCube texture\n#define "
                        "textureCubeLod textureLod\n#define gl_FragColor fragColor\n#define texture2D texture\n";

// Replaces the line break that ends the line of the first occurrence of
// marker by replacement (which starts and ends with a line break).
bool replaceLineEnd(std::string& text, const std::string& marker, const std::string& replacement)
{
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos)
        text += replacement;
    else
        text.replace(end, 1, replacement);
    return true;
}

} // namespace

void replaceAll(std::string& text, const std::string& word, const std::string& replacement)
{
    if (word.empty())
        return;
    size_t at = 0;
    while ((at = text.find(word, at)) != std::string::npos) {
        text.replace(at, word.size(), replacement);
        at += replacement.size();
    }
}

RewrittenPair rewriteForDevice(std::string vertex, std::string fragment, uint64_t caps)
{
    RewrittenPair out;
    const bool es3 = (caps & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
    if (es3 && fragment.find("gl_FragDepth") != std::string::npos) {
        replaceAll(vertex, "attribute", "in");
        replaceAll(vertex, "varying", "out");
        replaceAll(fragment, "varying", "in");
        vertex = "#version 300 es\n" + vertex;
        fragment = "#version 300 es\n" + fragment;
        if (fragment.find("GLES_COMPILE 1") != std::string::npos)
            replaceLineEnd(fragment, "GLES_COMPILE 1", kEs3Block);
        out.kind = 2;
    } else if (!(caps & DeviceCaps::FragmentDepth)) {
        // The rest of each writing line becomes a comment.
        size_t at = 0;
        while ((at = fragment.find("gl_FragDepth", at)) != std::string::npos) {
            fragment.replace(at, 1, "//");
            at += 13;
        }
    }
    out.vertex = std::move(vertex);
    out.fragment = std::move(fragment);
    return out;
}

int32_t compileRewrittenProgram(const std::string& vertex, const std::string& fragment, bool normalMapVariant)
{
    IContext* context = IContext::current();
    IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return 0;
    const RewrittenPair pair = rewriteForDevice(vertex, fragment, device->getCaps());
    const auto kind = static_cast<ShaderSourceKind>(pair.kind);
    if (normalMapVariant) {
        std::string copy = pair.fragment;
        // A text without a GLES_COMPILE line gets no define in its copy.
        replaceLineEnd(copy, "GLES_COMPILE", "\n#define NORMALMAPRENDER 1\n");
        device->overrideExtraFragmentShader(2, copy.c_str(), kind);
        return device->createGroupShader(pair.vertex.c_str(), 0, pair.fragment.c_str(), 0, kind, nullptr);
    }
    return device->createShaderGroupFromSource(pair.vertex.c_str(), 0, pair.fragment.c_str(), 0, kind, nullptr);
}

} // namespace OGL20
} // namespace Render
