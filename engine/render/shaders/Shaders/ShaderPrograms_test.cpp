// Every program of every shader class: compiled and linked on Mesa with its
// variants through the OpenGL device, converted down to GLSL 3.30 (what the
// device does on drivers without GLSL 1.20) and linked again, and converted
// to HLSL and MSL through the shader converter.
#include "Shaders/ShaderTestSupport.h"

#include "shaderconverter/ShaderConverter.h"

namespace {

using namespace ShaderTesting;
using namespace Tarv::RenderCore;

bool compileAndLink(const std::string& vs, const std::string& fs, std::string& log)
{
    const GLuint p = OrqTesting::buildProgram(vs, fs, log);
    if (p)
        glDeleteProgram(p);
    return p != 0;
}

// The text as the device hands it to the converter: bare texts get the
// device's version line and preamble marker.
std::string asDeviceText(const std::string& text, int kind)
{
    return kind == 0 ? "#version 120\n#pragma rendercore_preamble_marker\n" + text : text;
}

class ShaderPrograms : public ShaderTest {};

TEST_F(ShaderPrograms, EveryClassInitialisesOnMesaWithoutWarnings)
{
    for (const Render::ShaderClass& c : Render::shaderClasses()) {
        warnings().clear();
        context->activate();
        auto shader = Render::ContextTables::createShader(c.className);
        ASSERT_TRUE(shader) << c.className;
        EXPECT_TRUE(shader->initialize()) << c.className;
        EXPECT_TRUE(warnings().empty()) << c.className << ": " << (warnings().empty() ? "" : warnings().front());
        EXPECT_FALSE(shader->supports(0)) << c.className;
    }
}

TEST_F(ShaderPrograms, EveryProgramConvertsToGlsl330HlslAndMsl)
{
    int programs = 0;
    for (const Render::ShaderClass& c : Render::shaderClasses()) {
        if (!c.programSources)
            continue;
        for (const Render::OGL20::ProgramSource& p : c.programSources()) {
            ++programs;
            SCOPED_TRACE(p.shader + " / " + p.program);
            const int kind = p.kind == 0 ? ShaderConverter::kGlslVerbatim : p.kind;
            const std::string vertex = asDeviceText(p.vertex, p.kind), fragment = asDeviceText(p.fragment, p.kind);
            std::string vs, fs, log;
            ASSERT_TRUE(ShaderConverter::downgradeGlsl(vertex, "", fragment, "", kind, 330, vs, fs))
                << (warnings().empty() ? "" : warnings().back());
            EXPECT_TRUE(compileAndLink(vs, fs, log)) << log << "\n" << vs << "\n" << fs;
            for (int target : {ShaderConverter::TargetHlsl, ShaderConverter::TargetMsl}) {
                ShaderConverter::LocationMap inputs;
                vs.clear();
                fs.clear();
                EXPECT_TRUE(ShaderConverter::compileToSpirv(inputs, p.vertex, p.fragment, p.kind, target, vs, fs))
                    << "target " << target << (warnings().empty() ? "" : "\n" + warnings().back());
                EXPECT_FALSE(vs.empty() || fs.empty()) << "target " << target;
            }
        }
    }
    EXPECT_GT(programs, 0);
}

} // namespace

#include "Shaders/GlslEs3Rewrite.h"
#include "Shaders/ImpostorShader.h"

namespace {

using namespace Tarv::RenderCore;

// The impostor's present pair as an ES device gets it (no desktop version
// line, GLES_COMPILE 1), rewritten and parsed by glslang in its ES profile.
TEST(GlslEs3Rewrite, DepthWritingPairsBecomeGlslEs300)
{
    for (const Render::OGL20::ProgramSource& p : Render::OGL20::ImpostorShader::programSources()) {
        SCOPED_TRACE(p.program);
        std::string vertex = p.vertex, fragment = p.fragment;
        for (std::string* t : {&vertex, &fragment}) {
            Render::OGL20::replaceAll(*t, "#version 120\n", "");
            Render::OGL20::replaceAll(*t, "GLES_COMPILE 0", "GLES_COMPILE 1");
        }
        const auto es = Render::OGL20::rewriteForDevice(vertex, fragment, DeviceCaps::GlslEs1 | DeviceCaps::FragmentDepth);
        const bool writesDepth = fragment.find("gl_FragDepth") != std::string::npos;
        if (!writesDepth) {
            EXPECT_EQ(es.kind, 1);  // left as it was
            EXPECT_EQ(es.fragment, fragment);
            continue;
        }
        EXPECT_EQ(es.kind, 2);
        EXPECT_EQ(es.vertex.rfind("#version 300 es\n", 0), 0u);
        EXPECT_EQ(es.vertex.find("attribute"), std::string::npos);
        EXPECT_NE(es.fragment.find("out vec4 fragColor;"), std::string::npos);
        std::string out;
        EXPECT_TRUE(ShaderConverter::convertPair(0, es.vertex, ShaderConverter::kGlslVerbatim, ShaderConverter::TargetGlsl, out));
        EXPECT_TRUE(ShaderConverter::convertPair(1, es.fragment, ShaderConverter::kGlslVerbatim, ShaderConverter::TargetGlsl, out));
    }
    // Without fragment-depth writes the writing lines become comments.
    const auto plain = Render::OGL20::rewriteForDevice("void main(){}", "void main() {\n  gl_FragDepth = 0.5;\n}\n", 0);
    EXPECT_EQ(plain.fragment, "void main() {\n  //l_FragDepth = 0.5;\n}\n");
    EXPECT_EQ(plain.kind, 1);
}

} // namespace
