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
    auto stage = [&log](GLenum type, const std::string& text) -> GLuint {
        GLuint s = glCreateShader(type);
        const char* p = text.c_str();
        glShaderSource(s, 1, &p, nullptr);
        glCompileShader(s);
        GLint ok = 0;
        glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char buffer[4096] = {};
            glGetShaderInfoLog(s, sizeof(buffer), nullptr, buffer);
            log += buffer;
            glDeleteShader(s);
            return 0;
        }
        return s;
    };
    GLuint v = stage(GL_VERTEX_SHADER, vs), f = stage(GL_FRAGMENT_SHADER, fs);
    if (!v || !f)
        return false;
    GLuint p = glCreateProgram();
    glAttachShader(p, v);
    glAttachShader(p, f);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetProgramInfoLog(p, sizeof(buffer), nullptr, buffer);
        log += buffer;
    }
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteProgram(p);
    return ok != 0;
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
            ASSERT_TRUE(ShaderConverter::downgradeGlsl(vertex, "", fragment, "", kind, 330, vs, fs));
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
