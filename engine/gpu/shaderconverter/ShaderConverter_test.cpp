#include "shaderconverter/ShaderConverter.h"

#include "RenderCore/Types.h"
#include "gl/GLTestContext.h"

#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>

namespace {

using namespace Tarv::RenderCore;
using namespace Tarv::RenderCore::ShaderConverter;

std::vector<std::string> gMessages;
void sink(const char* f, ...)
{
    va_list a;
    va_start(a, f);
    char b[8192];
    std::vsnprintf(b, sizeof(b), f, a);
    va_end(a);
    gMessages.push_back(b);
}

// Engine-style GLSL: no version line, attributes, varyings, gl_FragColor.
const char* kVertex = "attribute vec3 vertPos;\n"
                      "attribute vec2 texCoord;\n"
                      "uniform mat4 viewProjMat;\n"
                      "varying vec2 uv;\n"
                      "void main() { uv = texCoord; gl_Position = viewProjMat * vec4(vertPos, 1.0); }\n";
const char* kFragment = "uniform sampler2D tex;\n"
                        "uniform vec4 tint;\n"
                        "varying vec2 uv;\n"
                        "void main() { gl_FragColor = texture2D(tex, uv) * tint; }\n";

bool compileAndLink(const std::string& vs, const std::string& fs, std::string& log)
{
    const GLuint p = OrqTesting::buildProgram(vs, fs, log);
    if (p)
        glDeleteProgram(p);
    return p != 0;
}

class Converter : public OrqTesting::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        gMessages.clear();
        setLogCallbacks(sink, sink, sink);
    }
    void TearDown() override { setLogCallbacks(nullptr, nullptr, nullptr); }
};

TEST_F(Converter, EngineGlslBecomesGlsl330And450ThatLinkOnTheDriver)
{
    for (int version : {330, 450}) {
        std::string vs, fs;
        ASSERT_TRUE(downgradeGlsl(kVertex, "", kFragment, "", 0, version, vs, fs)) << version;
        EXPECT_EQ(vs.rfind("#version " + std::to_string(version), 0), 0u) << vs;
        std::string log;
        EXPECT_TRUE(compileAndLink(vs, fs, log)) << version << "\n" << log << "\n" << vs << "\n" << fs;
    }
}

TEST_F(Converter, VerbatimSourcesKeepTheirVersionCheck)
{
    // A version-120 fragment shader gets the output and texture definitions.
    const std::string vs120 = "#version 120\nattribute vec3 p; void main(){ gl_Position = vec4(p, 1.0); }\n";
    const std::string fs120 = "#version 120\nuniform sampler2D t; void main(){ gl_FragColor = texture2D(t, "
                              "vec2(0.5)); }\n";
    std::string vs, fs;
    ASSERT_TRUE(downgradeGlsl(vs120, "", fs120, "", kGlslVerbatim, 330, vs, fs));
    std::string log;
    EXPECT_TRUE(compileAndLink(vs, fs, log)) << log;

    // A source written for 450 cannot go down to 330.
    const std::string vs450 = "#version 450\nlayout(location=0) in vec3 p; void main(){ gl_Position = vec4(p, 1.0); }";
    const std::string fs450 = "#version 450\nlayout(location=0) out vec4 c; void main(){ c = vec4(1.0); }";
    EXPECT_FALSE(downgradeGlsl(vs450, "", fs450, "", kGlslVerbatim, 330, vs, fs));
    ASSERT_FALSE(gMessages.empty());
    EXPECT_EQ(gMessages.back(), "Can't convert GLSL version 450 down to 330.");

    // An ES profile line is replaced whole, so such sources convert.
    const std::string vsEs = "#version 300 es\nin vec3 p; void main(){ gl_Position = vec4(p, 1.0); }";
    const std::string fsEs = "#version 300 es\nprecision mediump float; out vec4 c; void main(){ c = vec4(1.0); }";
    EXPECT_TRUE(downgradeGlsl(vsEs, "", fsEs, "", kGlslVerbatim, 450, vs, fs));
    EXPECT_TRUE(compileAndLink(vs, fs, log)) << log;
}

TEST(ShaderConverter, HlslAndMslOutputs)
{
    std::string vs, fs;
    LocationMap inputs;
    ASSERT_TRUE(compileToSpirv(inputs, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    EXPECT_NE(vs.find("uniform row_major float4x4"), std::string::npos) << vs;
    EXPECT_EQ(vs.find("uniform float4x4"), std::string::npos);
    EXPECT_NE(fs.find("Texture2D"), std::string::npos) << fs;
    EXPECT_EQ(inputs, (LocationMap{{"texCoord", 1}, {"vertPos", 0}}));
    EXPECT_NE(vs.find("vertPos"), std::string::npos);  // semantics from the location map

    ASSERT_TRUE(compileToSpirv(inputs, kVertex, kFragment, 0, TargetMsl, vs, fs));
    EXPECT_NE(vs.find("vertex main0_out main0("), std::string::npos) << vs;
    EXPECT_NE(fs.find("fragment main0_out main0("), std::string::npos) << fs;
    EXPECT_NE(vs.find("UniformBuffer_16"), std::string::npos);

    // Vulkan parses and links but emits nothing.
    std::string a = "untouched", b = "untouched";
    EXPECT_TRUE(compileToSpirv(inputs, kVertex, kFragment, 0, TargetVulkan, a, b));
    EXPECT_EQ(a, "untouched");
}

TEST(ShaderConverter, PointSizeAndCoordDefinitionsOnlyForHlsl)
{
    const char* vs = "attribute vec3 p; void main(){ gl_Position = vec4(p, 1.0); gl_PointSize = 4.0; }";
    const char* fs = "void main(){ gl_FragColor = vec4(gl_PointCoord, 0.0, 1.0); }";
    std::string v, f;
    LocationMap inputs;
    ASSERT_TRUE(compileToSpirv(inputs, vs, fs, 0, TargetHlsl, v, f));
    EXPECT_NE(f.find("Tarv_PointCoord"), std::string::npos) << f;
    ASSERT_TRUE(compileToSpirv(inputs, vs, fs, 0, TargetGlsl, v, f));
    EXPECT_EQ(f.find("Tarv_PointCoord"), std::string::npos) << f;
}

TEST(ShaderConverter, FailuresAreReportedNotThrown)
{
    gMessages.clear();
    setLogCallbacks(sink, sink, sink);
    std::string out;
    EXPECT_FALSE(convertPair(7, kVertex, 0, TargetGlsl, out));
    EXPECT_EQ(gMessages.back(), "Unsupported stage specified");
    EXPECT_FALSE(convertPair(0, "void main() { this is not glsl }", 0, TargetHlsl, out));
    EXPECT_NE(gMessages.back().find("ERROR"), std::string::npos);
    // A body that brings its own version line has two and does not parse.
    EXPECT_FALSE(convertPair(1, "#version 120\nvoid main(){ gl_FragColor = vec4(1.0); }", 0, TargetGlsl, out));
    EXPECT_TRUE(convertPair(3, "layout(points) in; layout(points, max_vertices=1) out; void main(){ EmitVertex(); }",
                            0, TargetGlsl, out));
    setLogCallbacks(nullptr, nullptr, nullptr);
}

class CountingCache final : public Cache {
public:
    bool lookup(const std::string& key, std::vector<uint8_t>& out) override
    {
        ++lookups;
        auto it = entries.find(key);
        if (it == entries.end())
            return false;
        out = it->second;
        return true;
    }
    void store(const std::string& key, const std::vector<uint8_t>& bytes) override
    {
        ++stores;
        entries[key] = bytes;
    }
    std::map<std::string, std::vector<uint8_t>> entries;
    int lookups = 0, stores = 0;
};

TEST(ShaderConverter, PairCacheMissesStoresThenHits)
{
    CountingCache cache;
    Cache* slot = nullptr;
    std::string vs, fs;
    // No cache attached: converts, nothing looked up or stored.
    ASSERT_TRUE(convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    slot = &cache;
    ASSERT_TRUE(convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    EXPECT_EQ(cache.lookups, 1);
    EXPECT_EQ(cache.stores, 2);
    const std::string firstVs = vs, firstFs = fs;

    vs.clear();
    fs.clear();
    ASSERT_TRUE(convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    EXPECT_EQ(cache.lookups, 3);
    EXPECT_EQ(cache.stores, 2);
    EXPECT_EQ(vs, firstVs);
    EXPECT_EQ(fs, firstFs);

    // Vertex text cached, fragment text missing: converted again, both stored.
    auto fragmentEntry = cache.entries.begin();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it)
        if (std::string(it->second.begin(), it->second.end()) == firstFs)
            fragmentEntry = it;
    cache.entries.erase(fragmentEntry);
    ASSERT_TRUE(convertPairCached(&slot, kVertex, kFragment, 0, TargetHlsl, vs, fs));
    EXPECT_EQ(cache.stores, 4);

    // A failing pair stores nothing.
    EXPECT_FALSE(convertPairCached(&slot, "broken(", kFragment, 0, TargetHlsl, vs, fs));
    EXPECT_EQ(cache.stores, 4);
}

TEST(ShaderConverter, CacheKeysAreStableStreamsOfTheirInputs)
{
    CacheKey a("Convert - vs", 2);
    a.update("abc");
    const std::string first = a.toString();
    EXPECT_EQ(a.toString(), first);
    a.updateInt(1);
    EXPECT_NE(a.toString(), first);
    CacheKey b("Convert - vs", 3);
    b.update("abc");
    EXPECT_NE(b.toString(), first);
    EXPECT_EQ(first.find_first_not_of("0123456789"), std::string::npos);
}

} // namespace
