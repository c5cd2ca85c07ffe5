#include "Foundation/Tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

using namespace Foundation::Tables;

std::vector<std::string> groups(const std::regex& re, const std::string& text)
{
    std::smatch m;
    std::vector<std::string> out;
    if (!std::regex_search(text, m, re))
        return out;
    for (size_t i = 0; i < m.size(); ++i)
        out.push_back(m[i].str());
    return out;
}

TEST(Tables, Strings)
{
    EXPECT_EQ(pathSeparator, "/");
    ASSERT_EQ(base64Alphabet.size(), 64u);
    EXPECT_EQ(std::set<char>(base64Alphabet.begin(), base64Alphabet.end()).size(), 64u);
    EXPECT_EQ(base64Alphabet[0], 'A');
    EXPECT_EQ(base64Alphabet[26], 'a');
    EXPECT_EQ(base64Alphabet[52], '0');
    EXPECT_EQ(base64Alphabet[63], '/');
    EXPECT_EQ(lazyDeletedFeatureId, "lazy-deleted-feature-859fb02e-a154-4b66-af9f-4b6cab03a61d");
    EXPECT_EQ(filterColorArrayUniform, "filterColorArray");
    EXPECT_EQ(filterTranslationArrayUniform, "filterTranslationArray");
}

TEST(Tables, ShaderKinds)
{
    EXPECT_STREQ(shaderKindNames[0], "model");
    EXPECT_STREQ(shaderKindNames[2], "light+texture");
    EXPECT_STREQ(shaderKindNames[15], "tile_overlay");
    EXPECT_EQ(shaderKindNames[16], nullptr);
    for (int i = 0; i < kShaderKindCount - 1; ++i)
        EXPECT_STRNE(shaderKindNames[i], parametricMeshCompressedName);
}

TEST(Tables, GeoJsonTypes)
{
    EXPECT_EQ(geoJsonTypes.size(), 9u);
    EXPECT_EQ(geoJsonTypeCode("Point"), 1);
    EXPECT_EQ(geoJsonTypeCode("MultiPolygon"), 6);
    EXPECT_EQ(geoJsonTypeCode("FeatureCollection"), 9);
    EXPECT_EQ(geoJsonTypeCode("multipolygon"), 0);
    EXPECT_EQ(geoJsonTypeCode(""), 0);
}

TEST(Tables, ExtensionPrelude)
{
    EXPECT_EQ(glslExtensionPrelude.size(), 332u);
    EXPECT_EQ(glslExtensionPrelude.substr(0, 83),
              "#ifdef GL_OES_standard_derivatives\n#extension GL_OES_standard_derivatives : enable\n");
    EXPECT_EQ(glslExtensionPrelude.back(), '\n');
    size_t lines = 0;
    for (char c : glslExtensionPrelude)
        lines += c == '\n';
    EXPECT_EQ(lines, 12u);
}

TEST(Tables, ShaderPatterns)
{
    struct Case {
        const std::regex& (*re)();
        const char* text;
        std::vector<std::string> expect;  // groups from 1; empty: no match
    } cases[] = {
        {versionPattern, "#version 300 es", {"300", ""}},
        {versionPattern, "#version 120", {"120", ""}},
        {attributePattern, "attribute vec3 position;", {"vec3", "position"}},
        {attributePattern, "attribute mat4 m;", {}},
        {varyingPattern, "varying mat3 normalMatrix;", {"mat3", "normalMatrix"}},
        {inputPattern, "flat in ivec2 cell;", {"flat", "ivec2", "cell"}},
        {inputPattern, "in mat4 world;", {"", "mat4", "world"}},
        {inputPattern, "\tin vec2 uv;", {"", "vec2", "uv"}},
        {outputPattern, "smooth out vec4 colour;", {"smooth", "vec4", "colour"}},
        {outputPattern, "out mat4 m;", {}},
        {samplerTypePattern, "sampler2DShadow", {"sampler2DShadow", "sampler2D", "Shadow"}},
        {samplerTypePattern, "usamplerCube", {"usamplerCube", "usamplerCube", ""}},
        {samplerUniformPattern, "uniform highp sampler2DShadow shadowMap;",
         {" highp", "sampler2D", "Shadow", "shadowMap"}},
        {samplerUniformPattern, "uniform isampler3D volume;", {"", "isampler3D", "", "volume"}},
        {uniformPattern, "uniform vec4 planes[6];", {"vec4", "planes", "[6]"}},
        {uniformPattern, "uniform mat4 mvp;", {"mat4", "mvp", ""}},
        {valueTypePattern, "uchar4", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> g = groups(c.re(), c.text);
        if (c.expect.empty() && c.re != valueTypePattern) {
            EXPECT_TRUE(g.empty()) << c.text;
            continue;
        }
        ASSERT_FALSE(g.empty()) << c.text;
        EXPECT_EQ(std::vector<std::string>(g.begin() + 1, g.end()), c.expect) << c.text;
    }
    std::smatch m;
    std::string s = "uchar4";
    ASSERT_TRUE(std::regex_match(s, m, valueTypePattern()));
    EXPECT_EQ(m.size(), 1u);
}

} // namespace
