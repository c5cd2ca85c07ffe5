#include "Foundation/Tables.h"

namespace Foundation {
namespace Tables {

const std::string pathSeparator = "/";
const std::string base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

const char* const shaderKindNames[kShaderKindCount] = {
    "model", "occluder", "light+texture", "light+cubemap", "water", "map2d",
    "point", "feature", "feature_line", "billboard", "text_slug", "text_atlas",
    "highdynamicrange", "parametric_mesh", "parametric_mesh_selected", "tile_overlay",
    nullptr,
};
const char* const parametricMeshCompressedName = "parametric_mesh_compressed";

const std::string lazyDeletedFeatureId = "lazy-deleted-feature-859fb02e-a154-4b66-af9f-4b6cab03a61d";

const std::map<std::string, int> geoJsonTypes = {
    {"Point", 1}, {"MultiPoint", 2}, {"LineString", 3}, {"MultiLineString", 4},
    {"Polygon", 5}, {"MultiPolygon", 6}, {"GeometryCollection", 7}, {"Feature", 8},
    {"FeatureCollection", 9},
};

int geoJsonTypeCode(const std::string& name)
{
    auto it = geoJsonTypes.find(name);
    return it == geoJsonTypes.end() ? 0 : it->second;
}

const std::string filterColorArrayUniform = "filterColorArray";
const std::string insideGeometricVolumeFilterUniform = "insideGeometricVolumeFilter";
const std::string insideFilterInstanceUniform = "insideFilterInstance";
const std::string invObjViewProjMatUniform = "invObjViewProjMat";
const std::string filterPlaneArrayUniform = "filterPlaneArray";
const std::string filterTranslationArrayUniform = "filterTranslationArray";

const std::string glslExtensionPrelude =
    "#ifdef GL_OES_standard_derivatives\n"
    "#extension GL_OES_standard_derivatives : enable\n"
    "#endif\n"
    "#ifdef GL_EXT_frag_depth\n"
    "#extension GL_EXT_frag_depth : enable\n"
    "#endif\n"
    "#ifdef GL_OES_EGL_image_external\n"
    "#extension GL_OES_EGL_image_external : enable\n"
    "#endif\n"
    "#ifdef GL_ARB_shader_texture_lod\n"
    "#extension GL_ARB_shader_texture_lod : enable\n"
    "#endif\n";

const std::regex& versionPattern()
{
    static const std::regex r(R"(#version\s*([0-9]+)\s*(d*))", std::regex::ECMAScript);
    return r;
}
const std::regex& attributePattern()
{
    static const std::regex r(
        R"(attribute\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4)\s*([a-zA-Z_][a-zA-Z0-9_]*))",
        std::regex::ECMAScript);
    return r;
}
const std::regex& varyingPattern()
{
    static const std::regex r(R"(varying\s*(float|vec2|vec3|vec4|mat3|mat4)\s*([a-zA-Z_][a-zA-Z0-9_]*))",
        std::regex::ECMAScript);
    return r;
}
// The bracket holds a blank and a tab.
const std::regex& inputPattern()
{
    static const std::regex r(
        "(flat|noperspective|smooth)*[ \t]*in\\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4|mat3|mat4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)",
        std::regex::ECMAScript);
    return r;
}
const std::regex& outputPattern()
{
    static const std::regex r(
        "(flat|noperspective|smooth)*[ \t]*out\\s*(float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4)\\s*([a-zA-Z_][a-zA-Z0-9_]*)",
        std::regex::ECMAScript);
    return r;
}
const std::regex& samplerTypePattern()
{
    static const std::regex r(R"((((?:isampler|usampler|sampler)(?:1D|2D|3D|Cube))(Shadow)?))",
        std::regex::ECMAScript);
    return r;
}
const std::regex& samplerUniformPattern()
{
    static const std::regex r(
        R"(uniform( highp)?\s*((?:isampler|usampler|sampler)(?:1D|2D|3D|Cube))(Shadow)?\s*([a-zA-Z_][a-zA-Z0-9_]*))",
        std::regex::ECMAScript);
    return r;
}
const std::regex& uniformPattern()
{
    static const std::regex r(R"(uniform\s*([a-zA-Z_][a-zA-Z0-9_]*)\s+([a-zA-Z_][a-zA-Z0-9_]*)(\[.+\])*;)",
        std::regex::ECMAScript);
    return r;
}
const std::regex& valueTypePattern()
{
    static const std::regex r(
        R"((?:float|vec2|vec3|vec4|int|ivec2|ivec3|ivec4|uint|uvec2|uvec3|uvec4|mat3|mat4|bool|uchar|uchar4))",
        std::regex::ECMAScript);
    return r;
}

} // namespace Tables
} // namespace Foundation
