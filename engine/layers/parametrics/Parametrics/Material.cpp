#include "Parametrics/Material.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>

#include "Tarv/JsonReaders.h"

namespace Parametrics {

namespace {

uint8_t mtByte(float v)
{
    if (!(v >= 0))
        return 0;
    return static_cast<uint8_t>(std::lround(std::min(v, 1.0f) * 255.0f));
}

Json::Value mtArray(const float v[4])
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 4; ++i)
        a.append(v[i]);
    return a;
}

} // namespace

Material materialFromLegacy(Json::Value& result, const Json::Value& params, const char* command)
{
    Material m;
    const float diffuse[4] = {1, 0.2f, 0.8f, 1}, specular[4] = {1, 1, 1, 1}, ambient[4] = {0.5f, 0.5f, 0.5f, 1},
                baseSpecular[4] = {0.125f, 0.125f, 0.125f, 1}, wire[4] = {0.125f, 0.125f, 0.125f, 1};
    std::copy(diffuse, diffuse + 4, m.diffuse);
    std::copy(specular, specular + 4, m.specular);
    std::copy(ambient, ambient + 4, m.ambient);
    std::copy(wire, wire + 4, m.edge);
    float base[4];
    std::copy(baseSpecular, baseSpecular + 4, base);
    const char* owner = "ParametricsLayer";
    json_Float4_Opt(result, params, owner, command, "diffuse", m.diffuse);
    json_Float4_Opt(result, params, owner, command, "specular", m.specular);
    json_Float4_Opt(result, params, owner, command, "ambient", m.ambient);
    json_Float4_Opt(result, params, owner, command, "baseSpecular", base);
    json_Float4_Opt(result, params, owner, command, "wireframe", m.edge);
    float factor = 0.125f;
    json_Float_Opt(result, params, owner, command, "transparency", m.legacyTransparency);
    json_Float_Opt(result, params, owner, command, "exponent", m.exponent);
    json_Float_Opt(result, params, owner, command, "factor", factor);
    json_Float_Opt(result, params, owner, command, "transmit", m.transparency);
    m.transparency = std::max(0.0f, std::min(1.0f, std::isfinite(m.transparency) ? m.transparency : 0.0f));
    // Derived physically based values: metallic when the specular and
    // diffuse colours differ much in strength; roughness from the finish.
    auto length3 = [](const float* c) { return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]); };
    m.metallic = std::fabs(length3(m.specular) - length3(m.diffuse)) > 0.5f ? 1.0f : 0.0f;
    m.roughness = std::max(std::min(1 - 2 * factor, 1.0f), 0.3f);
    m.finish = factor;
    std::copy(base, base + 4, m.baseSpecular);
    return m;
}

Json::Value materialToLegacyJson(const Material& m)
{
    Json::Value v(Json::objectValue);
    v["diffuse"] = mtArray(m.diffuse);
    v["specular"] = mtArray(m.specular);
    v["ambient"] = mtArray(m.ambient);
    v["wireframe"] = mtArray(m.edge);
    v["baseSpecular"] = mtArray(m.baseSpecular);
    v["exponent"] = m.exponent;
    v["factor"] = m.finish;
    v["transmit"] = m.transparency;
    v["transparency"] = m.legacyTransparency;
    return v;
}

std::vector<uint8_t> buildMaterialTable(const std::vector<Material>& materials)
{
    const size_t side = kMaterialTableSize;
    std::vector<uint8_t> texels(side * side * 4, 0);
    const size_t count = std::min(materials.size(), size_t(kMaxMaterials));
    for (size_t i = 0; i < count; ++i) {
        const Material& m = materials[i];
        const size_t column = i % side, group = i / side;
        auto put = [&](size_t row, float r, float g, float b, float a) {
            uint8_t* t = &texels[((group * 8 + row) * side + column) * 4];
            t[0] = mtByte(r), t[1] = mtByte(g), t[2] = mtByte(b), t[3] = mtByte(a);
        };
        put(0, m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]);
        put(1, m.specular[0], m.specular[1], m.specular[2], m.specular[3]);
        put(2, m.emissive[0], m.emissive[1], m.emissive[2], 1);
        put(3, m.diffuse[0], m.diffuse[1], m.diffuse[2], m.diffuse[3]);
        put(4, m.roughness, m.metallic, 0, 1);
        put(5, 0, 0, m.exponent, m.transparency);
        put(6, m.edge[0], m.edge[1], m.edge[2], m.edge[3]);
    }
    return texels;
}

} // namespace Parametrics
