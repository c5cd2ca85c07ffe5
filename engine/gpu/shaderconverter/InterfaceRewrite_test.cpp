#include "shaderconverter/ShaderConverter.h"

#include <gtest/gtest.h>

namespace {

using namespace Tarv::RenderCore::ShaderConverter;

TEST(InterfaceRewrite, AttributesGetLocationsInOrderOfAppearance)
{
    std::string s = "attribute vec3 vertPos;\nattribute vec4 color0;\nvoid main(){}";
    LocationMap map;
    EXPECT_TRUE(assignLegacyInputLocations(s, Pattern::Attribute, map));
    EXPECT_EQ(s, "layout(location = 0)in vec3 vertPos;\nlayout(location = 1)in vec4 color0;\nvoid main(){}");
    EXPECT_EQ(map, (LocationMap{{"vertPos", 0}, {"color0", 1}}));
    std::string none = "void main(){}";
    EXPECT_FALSE(assignLegacyInputLocations(none, Pattern::Attribute, map));
}

TEST(InterfaceRewrite, NewNameNeverTakesALocationTheCallerAlreadyHolds)
{
    // The caller's map holds location 1 under another name; a count-based
    // number would give the new name 1 as well.
    LocationMap map{{"normal", 1}};
    std::string s = "attribute vec3 position;\nattribute vec3 normal;";
    assignLegacyInputLocations(s, Pattern::Attribute, map);
    EXPECT_EQ(s, "layout(location = 2)in vec3 position;\nlayout(location = 1)in vec3 normal;");
}

TEST(InterfaceRewrite, VaryingsShareLocationsBetweenStages)
{
    LocationMap varyings;
    std::string vs = "varying vec2 uv;\nvarying vec4 tint;\nvarying float fade;";
    assignVaryingOutputLocations(vs, Pattern::Varying, varyings);
    EXPECT_EQ(vs, "layout(location=0) out vec2 uv;\nlayout(location=1) out vec4 tint;\nlayout(location=2) out float "
                  "fade;");
    std::string fs = "varying vec4 tint;\nvarying vec2 uv;\nvarying vec3 extra;";
    EXPECT_TRUE(assignLegacyInputLocations(fs, Pattern::Varying, varyings));
    EXPECT_EQ(fs, "layout(location = 1)in vec4 tint;\nlayout(location = 0)in vec2 uv;\nlayout(location = 3)in vec3 "
                  "extra;");
}

struct TextCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST(InterfaceRewrite, TableOfInterfaceAndSamplerRewrites)
{
    const TextCase cases[] = {
        {"modern in", "flat in ivec2 id;\nin vec3 n;", "layout(location=0) flat in ivec2 id;\nlayout(location=1) in vec3 n;"},
        {"in with layout gets a second one", "layout(location=4) in vec3 p;", "layout(location=4)layout(location=0) in vec3 p;"},
    };
    for (const TextCase& c : cases) {
        std::string s = c.in;
        LocationMap map;
        assignInterfaceLocations(s, Pattern::In, map, "in");
        EXPECT_EQ(s, c.out) << c.name;
    }
    const TextCase samplers[] = {
        {"plain", "uniform sampler2D tex;", "layout(binding=0) uniform  sampler2D tex;"},
        {"precision", "uniform highp sampler2DShadow sm;", "layout(binding=0) uniform  highp sampler2DShadow sm;"},
        {"restart per call, count within",
         "uniform samplerCube a; uniform isampler3D b;",
         "layout(binding=0) uniform  samplerCube a; layout(binding=1) uniform  isampler3D b;"},
    };
    for (const TextCase& c : samplers) {
        std::string s = c.in;
        assignSamplerBindings(s, Pattern::UniformSampler);
        EXPECT_EQ(s, c.out) << c.name;
    }
    std::string vs = "out vec2 uv;\nout float w;";
    LocationMap outs;
    assignInterfaceLocations(vs, Pattern::Out, outs, "out");
    EXPECT_EQ(vs, "layout(location=0) out vec2 uv;\nlayout(location=1) out float w;");
}

TEST(InterfaceRewrite, TableOfUniformBlockGathering)
{
    const TextCase cases[] = {
        {"basic uniforms gather into the default block at the first one's place",
         "uniform mat4 viewMat;\nuniform vec4 color[2];\nvoid main(){}",
         "layout(binding=16) uniform UniformBuffer_16 {\nmat4 viewMat;\nvec4 color[2];\n};\n\nvoid main(){}"},
        {"struct uniform gets a block of its own, before the default block",
         "uniform Light light;\nuniform float k;",
         "layout(binding=17) uniform UniformBuffer_17 {\nLight light;\n};\nlayout(binding=16) uniform "
         "UniformBuffer_16 {\nfloat k;\n};"},
        {"samplers stay loose", "uniform sampler2D t;\nuniform float k;",
         "uniform sampler2D t;\nlayout(binding=16) uniform UniformBuffer_16 {\nfloat k;\n};"},
        {"precision qualifier is not matched", "uniform highp float k;", "uniform highp float k;"},
        {"no uniforms: unchanged", "void main(){}", "void main(){}"},
    };
    for (const TextCase& c : cases) {
        std::string s = c.in;
        gatherUniformBlocks(0, s);
        EXPECT_EQ(s, c.out) << c.name;
    }
    std::string fs = "uniform float k;";
    gatherUniformBlocks(4, fs);
    EXPECT_EQ(fs, "layout(binding=17) uniform UniformBuffer_17 {\nfloat k;\n};");
}

TEST(InterfaceRewrite, VersionDirectiveTakesItsProfileWord)
{
    int32_t v = 0;
    size_t at = 0, len = 0;
    const std::string es = "#version 300 es\nprecision lowp float;";
    ASSERT_TRUE(findVersionDirective(es, v, at, len));
    EXPECT_EQ(v, 300);
    EXPECT_EQ(es.substr(at + len), "precision lowp float;");
    EXPECT_FALSE(findVersionDirective("void main(){}", v, at, len));
}

TEST(InterfaceRewrite, VeryLongBlankRunsAndLinesDoNotExhaustTheStack)
{
    // Half a million blanks after a keyword: the run shrinks to one line break.
    std::string s = "attribute" + std::string(500000, '\n') + "vec3 p;";
    LocationMap map;
    EXPECT_TRUE(assignLegacyInputLocations(s, Pattern::Attribute, map));
    EXPECT_EQ(s, "layout(location = 0)in vec3 p;");
    std::string v = "#version" + std::string(500000, ' ') + "330 es" + std::string(500000, ' ') + "x";
    int32_t version = 0;
    size_t at = 0, len = 0;
    ASSERT_TRUE(findVersionDirective(v, version, at, len));
    EXPECT_EQ(version, 330);
    EXPECT_EQ(v.substr(at + len), "x");
    // A uniform array suffix spanning a huge line is left as it is.
    const std::string longLine = "uniform vec4 c[" + std::string(500000, '1') + "];";
    std::string u = longLine;
    gatherUniformBlocks(0, u);
    EXPECT_EQ(u, longLine);
}

} // namespace
