#include "PointCloud/RenderActions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Tarv/EngineLog.h"
#include "Utils/ClassicNumbers.h"

namespace KVTR {

namespace {

// In the "C" locale: the shader's numbers keep their full stop also in a
// host that runs with a decimal comma ("1,500000" does not compile).
std::string actionFormat(const char* format, double value)
{
    const Tarv::Utils::ClassicNumbers fullStop;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* knotComponent(int32_t k)
{
    static const char* const kComponents[4] = {"x", "y", "z", "w"};
    return kComponents[k % 4];
}

const std::string& nameOr(const NameList& list, int32_t id, const std::string& fallback)
{
    const std::string* found = findName(list, id);
    return found ? *found : fallback;
}

const FloatVariable* lastFloat(const std::vector<FloatVariable>& floats, int32_t id)
{
    const FloatVariable* found = nullptr;
    for (const FloatVariable& f : floats)
        if (f.id == id)
            found = &f;
    return found;
}

} // namespace

const std::string* findName(const NameList& list, int32_t id)
{
    const std::string* found = nullptr;
    for (const auto& entry : list)
        if (entry.first == id)
            found = &entry.second;
    return found;
}

std::string PositionFloat::generateCode(const NameList& a, const NameList&, const NameList&, const NameList&,
                                        const NameList&) const
{
    const std::string* x = findName(a, 0);
    const std::string* y = findName(a, 1);
    const std::string* z = findName(a, 2);
    if (!x || !y || !z)
        return "// could not generate position code\n";
    return "\tpos = vec3(" + *x + "," + *y + "," + *z + ");\n";
}

std::string PositionU16::generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                                      const NameList&) const
{
    const std::string* x = findName(a, 0);
    const std::string* y = findName(a, 1);
    const std::string* z = findName(a, 2);
    if (!x || !y || !z)
        return "// could not generate position code\n";
    const std::string* sx = findName(f, scale[0]);
    const std::string* sy = findName(f, scale[1]);
    const std::string* sz = findName(f, scale[2]);
    if (!sx || !sy || !sz)
        return "// could not generate position code 2\n";
    return "\tpos = vec3(" + *x + "*" + *sx + "," + *y + "*" + *sy + "," + *z + "*" + *sz + ");\n";
}

StandardColor::StandardColor(int32_t tag, const int32_t attributes[4], const int32_t scales[4],
                             const int32_t biases[4], const float defaults[4], const float scaleValues[4],
                             const float biasValues[4])
    : RenderAction(tag)
{
    for (int c = 0; c < 4; ++c) {
        attribute[c] = attributes[c];
        scaleVariable[c] = scales[c];
        biasVariable[c] = biases[c];
        defaultText[c] = actionFormat("%e", defaults[c]);
        scaleText[c] = actionFormat("%e", scaleValues[c]);
        biasText[c] = actionFormat("%e", biasValues[c]);
    }
}

std::string StandardColor::generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                                        const NameList&) const
{
    static const char* const kPos[3] = {"pos.x", "pos.y", "pos.z"};
    std::string channel[4];
    for (int c = 0; c < 4; ++c) {
        std::string value = defaultText[c];
        if (const std::string* name = findName(a, attribute[c]))
            value = *name;
        if (attribute[c] >= 0 && attribute[c] <= 2)
            value = kPos[attribute[c]];
        const std::string& s = nameOr(f, scaleVariable[c], scaleText[c]);
        const std::string& b = nameOr(f, biasVariable[c], biasText[c]);
        channel[c] = attribute[c] != -1 ? value + "*" + s + "+" + b : value;
    }
    return "\t colour = vec4(" + channel[0] + "," + channel[1] + "," + channel[2] + "," + channel[3] + ");\n";
}

RGBAColor::RGBAColor(int32_t tag, int32_t attribute, int32_t scaleVariable, int32_t biasVariable, float scale,
                     float bias)
    : RenderAction(tag), attribute(attribute), scaleVariable(scaleVariable), biasVariable(biasVariable),
      scaleText(actionFormat("%f", scale)), biasText(actionFormat("%f", bias))
{
}

std::string RGBAColor::generateCode(const NameList& a, const NameList& f, const NameList&, const NameList&,
                                    const NameList&) const
{
    // A copy: the fallback is a temporary that ends with this statement.
    const std::string A = nameOr(a, attribute, "vec4(0.,0.,0.,0.)");
    const std::string& S = nameOr(f, scaleVariable, scaleText);
    const std::string& B = nameOr(f, biasVariable, biasText);
    std::string out = "\tcolour = vec4(";
    const char* parts[4] = {".x*", ".y*", ".z*", ".w*"};
    for (int c = 0; c < 4; ++c)
        out += A + parts[c] + S + "+" + B + (c < 3 ? "," : "");
    return out + ");\n";
}

MaskAction::MaskAction(int32_t tag, int32_t attribute, int32_t scaleVariable, int32_t biasVariable,
                       int32_t knotArray, int32_t knotCount, float scale, float bias)
    : RenderAction(tag), attribute(attribute), scaleVariable(scaleVariable), biasVariable(biasVariable),
      knotArray(knotArray), knotCount(knotCount), scaleText(actionFormat("%f", scale)),
      biasText(actionFormat("%f", bias))
{
}

std::string MaskAction::generateCode(const NameList& a, const NameList& f, const NameList&, const NameList& arrays,
                                     const NameList&) const
{
    const std::string* A = findName(a, attribute);
    if (!A)
        return std::string();
    const std::string& S = nameOr(f, scaleVariable, scaleText);
    const std::string& B = nameOr(f, biasVariable, biasText);
    std::string out = "\ttmp = " + *A + "*" + S + "+ " + B + ";\n";
    out += "\n         if(tmp< 0. || 1. < tmp) {\n\t       gl_PointSize = 0.; \n               gl_Position = "
           "vec4(2.,0.,0.,1.);\n           \t   return;\n\t }\n";
    if (knotCount != 0) {
        const std::string* K = findName(arrays, knotArray);
        if (!K) {
            Tarv::printMessage(Tarv::LogError, nullptr, "binary search code not generated, uniform not found.");
            return out;
        }
        generateMaskTest("tmp", *K, "index" + std::to_string(tag), knotCount, out);
    }
    return out;
}

void generateBinarySearch(const std::string& value, const std::string& knots, const std::string& index,
                          int32_t start, int32_t count, std::string& out, int level)
{
    const std::string I(size_t(std::max(level, 0)), '\t');
    char line[512];
    if (count <= 1) {
        std::snprintf(line, sizeof line, "%s %s = %d;\n", I.c_str(), index.c_str(), start + 1);
        out += line;
    } else if (count == 2) {
        std::snprintf(line, sizeof line, "%s if( %s < %s[%d].%s){\n", I.c_str(), value.c_str(), knots.c_str(),
                      (start + 1) / 4, knotComponent(start + 1));
        out += line;
        std::snprintf(line, sizeof line, "%s \t %s = %d;\n", I.c_str(), index.c_str(), start + 1);
        out += line;
        out += I + " } else {\n";
        std::snprintf(line, sizeof line, "%s \t %s = %d;\n", I.c_str(), index.c_str(), start + 2);
        out += line;
        out += I + " }\n";
    } else {
        const int32_t h = count / 2, m = start + h;
        std::snprintf(line, sizeof line, "%s if( %s < %s[%d].%s ){\n", I.c_str(), value.c_str(), knots.c_str(), m / 4,
                      knotComponent(m));
        out += line;
        generateBinarySearch(value, knots, index, start, h, out, level + 1);
        out += I + " } else {\n";
        generateBinarySearch(value, knots, index, m, h + count % 2, out, level + 1);
        out += I + " }\n";
    }
}

void generateMaskTest(const std::string& value, const std::string& knots, const std::string& index, int32_t n,
                      std::string& out)
{
    if (n <= 0)
        return;
    out += "\t int " + index + " = 0;\n";
    out += "\t if( " + value + " >= " + knots + "[0].x ){\n ";
    generateBinarySearch(value, knots, index, 0, n, out, 2);
    out += "\t }\n";
    out += "\t if( ( " + index + " - ( " + index + "/2)*2 ) == 0){\n";
    out += "\t\t gl_PointSize = 0.;\n\t\t gl_Position = vec4(2.,0.,0.,1.);\n\t\t return;\n\t }\n";
}

std::string ShaderShuffleAction::generateFunctions(const NameList&, const NameList&, const NameList&,
                                                   const NameList&, const NameList&) const
{
    return "float shader_shuffle(vec2 co){\n"
           "\t return fract(sin(dot(co.xy ,vec2(12.9898,78.233))) * 43758.5453);\n"
           "}\n";
}

std::string ShaderShuffleAction::generateCode(const NameList&, const NameList& f, const NameList&, const NameList&,
                                              const NameList&) const
{
    const std::string* T = findName(f, threshold);
    if (!T)
        return "\t // could not generate shader shuffle code\n";
    return "\t // shader shuffle code\n\t {\n"
           "\t\t float random = shader_shuffle( vec2( pos.x*pos.y,pos.x*pos.z) );\n"
           "\t\t if( random > " +
           *T +
           " )\n\t\t {\n\t\t\t gl_PointSize = 0.;\n\t\t\t gl_Position = vec4(2.,0.,0.,1.);\n\t\t\t return;\n\t\t }\n\t }\n";
}

std::string FileIdentificationAction::generateCode(const NameList& a, const NameList&, const NameList&,
                                                   const NameList&, const NameList&) const
{
    const std::string* A = findName(a, attribute);
    std::string out = "\t //file id code\n\t colour.x = 0.0;\n\t colour.y = 0.0;\n\t colour.z = 0.0;\n\t colour.w = 0.0;\n";
    if (A) {
        if (code == 0)
            out += "\t colour.x = " + *A + "/255.0;\n";
        else if (code == 12)
            out += "\t colour.x = " + *A + ".x/255.0;\n\t colour.y = " + *A + ".y/255.0;\n";
        else if (code == 17)
            out += "\t colour.x = " + *A + ".x/255.0;\n\t colour.y = " + *A + ".y/255.0;\n\t colour.z = " + *A +
                   ".z/255.0;\n";
        else
            out += "\t /// type cannot be used to identify element.\n";
    }
    return out + "\t colour.w = " + actionFormat("%f", fileId) + "/255.0;\n";
}

std::string PointIdentificationAction::generateCode(const NameList& a, const NameList&, const NameList&,
                                                    const NameList&, const NameList&) const
{
    const std::string* A = findName(a, attribute);
    if (!A)
        return "// could not generate point identification code. \n";
    std::string out =
        "\t //point id code\n\t colour.x = 0.0;\n\t colour.y = 0.0;\n\t colour.z = 0.0;\n\t colour.w = 0.0;\n";
    if (code == 0)
        out += "\t colour.x = " + *A + "/255.0;\n";
    else if (code == 12)
        out += "\t colour.x = " + *A + ".x/255.0;\n\t colour.y = " + *A + ".y/255.0;\n";
    else if (code == 17)
        out += "\t colour.x = " + *A + ".x/255.0;\n\t colour.y = " + *A + ".y/255.0;\n\t colour.z = " + *A +
               ".z/255.0;\n\t colour.w = " + *A + ".w/255.0;\n";
    else
        out += "\t /// type cannot be used to identify element.\n";
    return out;
}

bool renderActionsEqual(const RenderAction& a, const RenderAction& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case RenderActionKind::PositionFloat: return true;
    case RenderActionKind::PositionU16: {
        const auto& x = static_cast<const PositionU16&>(a);
        const auto& y = static_cast<const PositionU16&>(b);
        return std::equal(x.scale, x.scale + 3, y.scale);
    }
    case RenderActionKind::StandardColor: {
        const auto& x = static_cast<const StandardColor&>(a);
        const auto& y = static_cast<const StandardColor&>(b);
        for (int c = 0; c < 4; ++c)
            if (x.attribute[c] != y.attribute[c] || x.scaleVariable[c] != y.scaleVariable[c] ||
                x.biasVariable[c] != y.biasVariable[c] || x.defaultText[c] != y.defaultText[c] ||
                x.scaleText[c] != y.scaleText[c] || x.biasText[c] != y.biasText[c])
                return false;
        return true;
    }
    case RenderActionKind::RGBAColor: {
        const auto& x = static_cast<const RGBAColor&>(a);
        const auto& y = static_cast<const RGBAColor&>(b);
        return x.attribute == y.attribute && x.scaleVariable == y.scaleVariable && x.biasVariable == y.biasVariable &&
               x.scaleText == y.scaleText && x.biasText == y.biasText;
    }
    case RenderActionKind::Mask: {
        const auto& x = static_cast<const MaskAction&>(a);
        const auto& y = static_cast<const MaskAction&>(b);
        return x.attribute == y.attribute && x.scaleVariable == y.scaleVariable && x.biasVariable == y.biasVariable &&
               x.knotArray == y.knotArray && x.knotCount == y.knotCount && x.scaleText == y.scaleText &&
               x.biasText == y.biasText;
    }
    case RenderActionKind::ShaderShuffle:
        return static_cast<const ShaderShuffleAction&>(a).threshold ==
               static_cast<const ShaderShuffleAction&>(b).threshold;
    case RenderActionKind::FileIdentification: {
        const auto& x = static_cast<const FileIdentificationAction&>(a);
        const auto& y = static_cast<const FileIdentificationAction&>(b);
        return x.attribute == y.attribute && x.fileId == y.fileId;
    }
    case RenderActionKind::PointIdentification:
        return static_cast<const PointIdentificationAction&>(a).attribute ==
               static_cast<const PointIdentificationAction&>(b).attribute;
    default: return false;
    }
}

bool renderActionListsEqual(const RenderActionList& a, const RenderActionList& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!a[i] || !b[i] || !renderActionsEqual(*a[i], *b[i]))
            return false;
    return true;
}

bool TranslateBias::apply(std::vector<FloatVariable>& floats, uint8_t, const double nodeOffset[3]) const
{
    if (component > 2)
        return false;
    const FloatVariable* s = lastFloat(floats, scale);
    if (!s)
        return false;
    FloatVariable* b = nullptr;
    for (FloatVariable& f : floats)
        if (f.id == bias)
            b = &f;
    if (!b)
        return false;
    b->value += static_cast<float>(double(s->value) * nodeOffset[component]);
    return true;
}

bool ShiftScalePositionU16::apply(std::vector<FloatVariable>& floats, uint8_t nodeBits, const double*) const
{
    const uint32_t e = nodeBits > 16 ? uint32_t(nodeBits - 16) % 32 : 0;
    FloatVariable* found[3] = {nullptr, nullptr, nullptr};
    for (FloatVariable& f : floats)
        for (int a = 0; a < 3; ++a)
            if (f.id == scale[a])
                found[a] = &f;
    if (!found[0] || !found[1] || !found[2])
        return false;
    for (FloatVariable* f : found)
        f->value *= std::ldexp(1.0f, int(e));
    return true;
}

} // namespace KVTR

namespace Render {

int32_t PointCloudShaderVariables::nextFreeId() const
{
    uint32_t largest = 0;
    bool any = false;
    auto see = [&](int32_t id) {
        if (!any || uint32_t(id) > largest)
            largest = uint32_t(id);
        any = true;
    };
    for (const auto& v : floats)
        see(v.id);
    for (const auto& v : ints)
        see(v.id);
    for (const auto& v : arrays)
        see(v.id);
    for (const auto& v : matrices)
        see(v.id);
    return any ? int32_t(largest + 1) : 1;
}

void PointCloudShaderVariables::sortById()
{
    auto less = [](const auto& a, const auto& b) { return a.kind != b.kind ? a.kind < b.kind : a.id < b.id; };
    std::stable_sort(floats.begin(), floats.end(), less);
    std::stable_sort(ints.begin(), ints.end(), less);
    std::stable_sort(arrays.begin(), arrays.end(), less);
    std::stable_sort(matrices.begin(), matrices.end(), less);
}

void PointCloudShaderVariables::enableShaderShuffle(KVTR::RenderActionList& actions, bool& changed)
{
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (*it && (*it)->kind() == KVTR::RenderActionKind::ShaderShuffle) {
            shuffleVariable = static_cast<const KVTR::ShaderShuffleAction&>(**it).threshold;
            return;
        }
    changed = true;
    int32_t largest = 0;
    for (const auto& f : floats)
        largest = std::max(largest, f.id);
    KVTR::FloatVariable v;
    v.id = floats.empty() ? 1 : largest + 1;
    v.value = 0.0f;
    v.kind = 0;
    floats.push_back(v);
    shuffleVariable = v.id;
    actions.push_back(std::make_shared<KVTR::ShaderShuffleAction>(v.id));
}

void PointCloudShaderVariables::disableShaderShuffle(KVTR::RenderActionList& actions, bool& changed)
{
    for (auto it = actions.rbegin(); it != actions.rend(); ++it)
        if (*it && (*it)->kind() == KVTR::RenderActionKind::ShaderShuffle) {
            changed = true;
            const int32_t id = static_cast<const KVTR::ShaderShuffleAction&>(**it).threshold;
            floats.erase(std::remove_if(floats.begin(), floats.end(), [id](const auto& f) { return f.id == id; }),
                         floats.end());
        }
}

} // namespace Render
