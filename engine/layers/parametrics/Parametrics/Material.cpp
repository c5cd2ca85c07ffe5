#include "Parametrics/Material.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Resource/Texture.h"
#include "Tarv/JsonReaders.h"

namespace Parametrics {

namespace {

Json::Value matArray(const float* v, int count)
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < count; ++i)
        a.append(double(v[i]));
    return a;
}

float matLength3(const float* c)
{
    return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
}

// A nested object of the material JSON, or null when absent or no object.
const Json::Value* matNested(const Json::Value& object, const char* key)
{
    const Json::Value* v = Tarv::findMember(object, key);
    return (v && v->isObject()) ? v : nullptr;
}

void matFilter(const Json::Value& object, const char* key, TextureFilter& out)
{
    const Json::Value* v = Tarv::findMember(object, key);
    if (!v || !v->isString())
        return;
    const std::string s = v->asString();
    if (s == "Nearest")
        out = TextureFilter::Nearest;
    else if (s == "Linear")
        out = TextureFilter::Linear;
}

void matWrap(const Json::Value& v, WrapMode& out)
{
    if (!v.isString())
        return;
    const std::string s = v.asString();
    if (s == "None")
        out = WrapMode::None;
    else if (s == "Repeat")
        out = WrapMode::Repeat;
    else if (s == "Clamp")
        out = WrapMode::Clamp;
    else if (s == "Mirror")
        out = WrapMode::Mirror;
}

const char* matWrapName(WrapMode mode)
{
    switch (mode) {
    case WrapMode::None:
        return "None";
    case WrapMode::Clamp:
        return "Clamp";
    case WrapMode::Mirror:
        return "Mirror";
    default:
        return "Repeat";
    }
}

} // namespace

Material materialFromLegacy(const LegacyMaterialParameters& legacy)
{
    Material m;
    std::copy(legacy.diffuse, legacy.diffuse + 3, m.baseColor);
    m.transparency = legacy.transmit;
    std::copy(legacy.specular, legacy.specular + 3, m.specularColor);
    m.reflection = legacy.exponent;
    m.finish = legacy.factor;
    std::copy(legacy.diffuse, legacy.diffuse + 3, m.pbrColor);
    m.metalness = std::fabs(matLength3(legacy.specular) - matLength3(legacy.diffuse)) > 0.5f ? 1.0f : 0.0f;
    m.roughness = std::max(std::min(1 - 2 * legacy.factor, 1.0f), 0.3f);
    std::copy(legacy.wireframe, legacy.wireframe + 3, m.lineColor);
    m.lineWidth = legacy.lineWidth;
    m.legacyDiffuseAlpha = legacy.diffuse[3];
    m.legacySpecularAlpha = legacy.specular[3];
    std::copy(legacy.baseSpecular, legacy.baseSpecular + 4, m.legacyBaseSpecular);
    std::copy(legacy.ambient, legacy.ambient + 4, m.legacyAmbient);
    m.legacyTransparency = legacy.transparency;
    m.legacyWireframeAlpha = legacy.wireframe[3];
    return m;
}

LegacyMaterialParameters legacyFromMaterial(const Material& m)
{
    LegacyMaterialParameters l;
    std::copy(m.baseColor, m.baseColor + 3, l.diffuse);
    l.diffuse[3] = m.legacyDiffuseAlpha;
    std::copy(m.specularColor, m.specularColor + 3, l.specular);
    l.specular[3] = m.legacySpecularAlpha;
    std::copy(m.legacyBaseSpecular, m.legacyBaseSpecular + 4, l.baseSpecular);
    std::copy(m.legacyAmbient, m.legacyAmbient + 4, l.ambient);
    std::copy(m.lineColor, m.lineColor + 3, l.wireframe);
    l.wireframe[3] = m.legacyWireframeAlpha;
    l.transparency = m.legacyTransparency;
    l.exponent = m.reflection;
    l.factor = m.finish;
    l.transmit = m.transparency;
    l.lineWidth = m.lineWidth;
    return l;
}

LegacyMaterialParameters readLegacyMaterialKeys(Json::Value& result, const Json::Value& params, const char* owner,
                                                const char* command)
{
    LegacyMaterialParameters l;
    const float diffuse[4] = {1, 0.2f, 0.8f, 1}, specular[4] = {1, 1, 1, 1}, ambient[4] = {0.5f, 0.5f, 0.5f, 1},
                dim[4] = {0.125f, 0.125f, 0.125f, 1};
    std::copy(diffuse, diffuse + 4, l.diffuse);
    std::copy(specular, specular + 4, l.specular);
    std::copy(ambient, ambient + 4, l.ambient);
    std::copy(dim, dim + 4, l.baseSpecular);
    std::copy(dim, dim + 4, l.wireframe);
    l.transparency = 1;
    l.exponent = 0.125f;
    l.factor = 0.125f;
    l.transmit = 0;
    json_Float4_Opt(result, params, owner, command, "diffuse", l.diffuse);
    json_Float4_Opt(result, params, owner, command, "specular", l.specular);
    json_Float4_Opt(result, params, owner, command, "ambient", l.ambient);
    json_Float4_Opt(result, params, owner, command, "baseSpecular", l.baseSpecular);
    json_Float4_Opt(result, params, owner, command, "wireframe", l.wireframe);
    json_Float_Opt(result, params, owner, command, "transparency", l.transparency);
    json_Float_Opt(result, params, owner, command, "exponent", l.exponent);
    json_Float_Opt(result, params, owner, command, "factor", l.factor);
    json_Float_Opt(result, params, owner, command, "transmit", l.transmit);
    return l;
}

void readTextureJson(const Json::Value& object, TextureRecord& t, Json::Value& result, const char* owner,
                     const char* command)
{
    json_Bool_Opt(result, object, owner, command, "anisotropicFiltering", t.anisotropicFiltering);
    matFilter(object, "magFilter", t.magFilter);
    matFilter(object, "minFilter", t.minFilter);
    json_Bool_Opt(result, object, owner, command, "mipmapping", t.mipmapping);
    json_String_Opt(result, object, owner, command, "uri", t.uri);
    json_String_Opt(result, object, owner, command, "url", t.uri);
    const Json::Value* wrap = Tarv::findMember(object, "wrap");
    if (wrap && wrap->isArray() && !wrap->empty()) {
        matWrap((*wrap)[0u], t.wrapS);
        if (wrap->size() > 1)
            matWrap((*wrap)[1u], t.wrapT);
    }
}

void readMaterialJson(const Json::Value& object, Material& m, Json::Value& result, const char* owner,
                      const char* command)
{
    if (!object.isObject())
        return;
    json_String_Opt(result, object, owner, command, "name", m.name);
    json_FloatArray_Opt(result, object, owner, command, "baseColor", m.baseColor, 3);
    json_Float_Opt(result, object, owner, command, "transparency", m.transparency);
    json_FloatArray_Opt(result, object, owner, command, "emissiveColor", m.emissiveColor, 3);
    if (const Json::Value* texture = matNested(object, "baseColorTexture"))
        readTextureJson(*texture, m.baseColorTexture, result, owner, command);
    if (const Json::Value* basic = matNested(object, "basicMaterial")) {
        json_FloatArray_Opt(result, *basic, owner, command, "specularColor", m.specularColor, 3);
        json_Float_Opt(result, *basic, owner, command, "reflection", m.reflection);
        json_Float_Opt(result, *basic, owner, command, "finish", m.finish);
    }
    if (const Json::Value* pbr = matNested(object, "pbrMaterial")) {
        json_Float_Opt(result, *pbr, owner, command, "roughness", m.roughness);
        json_Float_Opt(result, *pbr, owner, command, "metalness", m.metalness);
        json_FloatArray_Opt(result, *pbr, owner, command, "color", m.pbrColor, 3);
    }
    if (const Json::Value* line = matNested(object, "lineMaterial")) {
        json_Float_Opt(result, *line, owner, command, "width", m.lineWidth);
        json_FloatArray_Opt(result, *line, owner, command, "color", m.lineColor, 3);
    }
}

Json::Value writeMaterialJson(const Material& m)
{
    Json::Value v(Json::objectValue);
    v["name"] = m.name;
    v["baseColor"] = matArray(m.baseColor, 3);
    v["transparency"] = double(m.transparency);
    v["emissiveColor"] = matArray(m.emissiveColor, 3);
    Json::Value& t = v["baseColorTexture"];
    const TextureRecord& r = m.baseColorTexture;
    t["anisotropicFiltering"] = r.anisotropicFiltering;
    t["magFilter"] = r.magFilter != TextureFilter::Nearest ? "Linear" : "Nearest";
    t["minFilter"] = r.minFilter != TextureFilter::Nearest ? "Linear" : "Nearest";
    t["mipmapping"] = r.mipmapping;
    t["url"] = r.uri;
    t["wrap"].append(matWrapName(r.wrapS));
    t["wrap"].append(matWrapName(r.wrapT));
    Json::Value& basic = v["basicMaterial"];
    basic["specularColor"] = matArray(m.specularColor, 3);
    basic["reflection"] = double(m.reflection);
    basic["finish"] = double(m.finish);
    Json::Value& pbr = v["pbrMaterial"];
    pbr["roughness"] = double(m.roughness);
    pbr["metalness"] = double(m.metalness);
    pbr["color"] = matArray(m.pbrColor, 3);
    Json::Value& line = v["lineMaterial"];
    line["width"] = double(m.lineWidth);
    line["color"] = matArray(m.lineColor, 3);
    return v;
}

} // namespace Parametrics
