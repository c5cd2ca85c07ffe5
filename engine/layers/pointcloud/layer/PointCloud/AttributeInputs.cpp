#include "PointCloud/AttributeInputs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "KVTR/StreamTypes.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace KVTR {

namespace {

const char* const kInputsOwner = "KVTR";
const char* const kInputsCommand = "setKVTRAttributes";

bool inputsFail(const char* message)
{
    Tarv::printMessage(Tarv::LogError, nullptr, "%s", message);
    return false;
}

uint8_t formatSlot(const std::string& format)
{
    static const char* const kNames[16] = {"rgba",         "luminance",    "component",     "component1",
                                           "component2",   "component3",   "component4",    "alpha",
                                           "mask",         "onhold",       "unused",        "input-file-id",
                                           "file-point-id", "correction-x", "correction-y", "correction-z"};
    for (uint8_t i = 0; i < 16; ++i)
        if (format == kNames[i])
            return i;
    return AttributeInputFormat::None;
}

// The render code of a colour, mask or onhold input of the given type; 255 none.
uint8_t colourCode(uint8_t type)
{
    using namespace AttributeType;
    switch (type) {
    case U8: return 0;
    case U16: return 1;
    case I8: return 4;
    case I16: return 5;
    case U32:
    case U64:
    case I32:
    case I64:
    case F32:
    case F64: return 8;
    case 12: return 23;
    default: return 255;
    }
}

uint8_t identificationCode(uint8_t type)
{
    switch (type) {
    case AttributeType::U8: return 0;
    case AttributeType::U16: return 12;
    case AttributeType::U32: return 17;
    default: return 255;
    }
}

// The id of the render attribute for (source, code); anyCode reuses an entry
// of that source whatever its code.
int32_t renderAttributeId(RenderAttributeList& list, int32_t source, uint8_t code, bool anyCode)
{
    for (const RenderAttribute& r : list)
        if (r.sourceIndex == source && (anyCode || r.code == code))
            return r.id;
    bool sourceUsed = false;
    int32_t largest = 0;
    for (const RenderAttribute& r : list) {
        sourceUsed = sourceUsed || r.sourceIndex == source;
        largest = std::max(largest, r.id);
    }
    RenderAttribute entry;
    entry.id = sourceUsed ? largest + 2000 : source;
    entry.sourceIndex = source;
    entry.code = code;
    list.push_back(entry);
    return entry.id;
}

struct ChannelResult {
    int32_t location = -1, scaleId = -1, biasId = -1;
    float scale = 1, bias = 0;
};

void addScaleAndBias(const AttributeInput& in, Render::PointCloudShaderVariables& vars, NodeActionList& nodeActions,
                     ChannelResult& r)
{
    r.scale = in.scale;
    r.bias = in.bias;
    if (in.index <= 2 || in.normalization != 2) {
        FloatVariable s;
        s.id = vars.nextFreeId();
        s.value = in.scale;
        s.kind = in.index <= 2 ? 1 : in.normalization;
        vars.floats.push_back(s);
        r.scaleId = s.id;
    }
    if (in.normalization == 2)
        return;
    FloatVariable b;
    b.id = vars.nextFreeId();
    b.value = in.bias;
    b.kind = in.normalization;
    vars.floats.push_back(b);
    r.biasId = b.id;
    if (in.index <= 2)
        nodeActions.push_back(std::make_shared<TranslateBias>(r.scaleId, r.biasId, in.index));
}

bool addColorComponent(const AttributeInput& in, RenderAttributeList& list, Render::PointCloudShaderVariables& vars,
                       NodeActionList& nodeActions, ChannelResult& r)
{
    const uint8_t code = colourCode(in.type);
    if (code == 255)
        return inputsFail("addColorComponent: type format of input attribute cannot be displayed as color.");
    r.location = renderAttributeId(list, int32_t(in.index), code, false);
    addScaleAndBias(in, vars, nodeActions, r);
    return true;
}

void sortRenderAttributes(RenderAttributeList& list)
{
    std::stable_sort(list.begin(), list.end(), renderAttributeLess);
}

// The size class of a render element: its size, except that the exact 16-,
// 32- and 64-bit integer codes count as made of 1- and 2-byte components.
uint32_t renderSizeClass(uint8_t code)
{
    if (code == RenderElementType::U16Exact || code == RenderElementType::U32Exact)
        return 1;
    if (code == RenderElementType::U64Exact)
        return 2;
    return renderAttributeSize(code);
}

} // namespace

// Larger elements first, so that each element of the interleaved record
// starts at a multiple of its component size (a float never at offset 13);
// floats first among the 4-byte ones, and the position (ids 0, 1, 2) first
// of the floats.
bool renderAttributeLess(const RenderAttribute& a, const RenderAttribute& b)
{
    if (a.code != b.code) {
        const uint32_t ca = renderSizeClass(a.code), cb = renderSizeClass(b.code);
        if (ca != cb)
            return ca > cb;
        if ((a.code == AttributeType::F32) != (b.code == AttributeType::F32))
            return a.code == AttributeType::F32;
        return a.code < b.code;
    }
    return uint32_t(a.id) < uint32_t(b.id);
}

bool renderAttributeListsCompatible(const RenderAttributeList& next, const RenderAttributeList& current)
{
    auto holds = [](const RenderAttributeList& list, const RenderAttribute& r) {
        for (const RenderAttribute& e : list)
            if (e.id == r.id && e.sourceIndex == r.sourceIndex && e.code == r.code)
                return true;
        return false;
    };
    for (const RenderAttribute& r : next)
        if (!holds(current, r))
            return false;
    for (const RenderAttribute& r : current)
        if (r.code >= RenderElementType::CorrectionX && r.code <= RenderElementType::CorrectionZ && !holds(next, r))
            return false;
    return true;
}

uint32_t renderAttributeSize(uint8_t code)
{
    switch (code) {
    case 0:
    case 4: return 1;
    case 1:
    case 5:
    case 12: return 2;
    case 8:
    case 17: return 4;
    case 18: return 8;
    default: return 0;
    }
}

float defaultAttributeScale(uint8_t type)
{
    using namespace AttributeType;
    switch (type) {
    case U8:
    case I8: return 1.0f / 255.0f;
    case U16:
    case I16: return 1.0f / 65535.0f;
    case U32:
    case I32: return std::ldexp(1.0f, -32);
    case U64:
    case I64: return std::ldexp(1.0f, -64);
    default: return 1.0f;
    }
}

float defaultAttributeBias(uint8_t type)
{
    using namespace AttributeType;
    return (type == I8 || type == I16 || type == I32 || type == I64) ? 0.5f : 0.0f;
}

uint32_t packColorTableEntry(float r, float g, float b, float a)
{
    auto byte = [](float v) {
        v = std::min(v, 1.0f);
        v = std::max(v, 0.0f);
        return uint32_t(v * 255.99f);
    };
    return byte(a) << 24 | byte(b) << 16 | byte(g) << 8 | byte(r);
}

std::vector<float> maskKnotsFromTable(const std::vector<uint8_t>& bytes)
{
    std::vector<float> knots;
    uint8_t previous = 0;
    const size_t n = bytes.size();
    for (size_t i = 0; i < n; ++i)
        if (bytes[i] != previous) {
            knots.push_back(float(i) / float(n));
            previous = bytes[i];
        }
    if (knots.empty())
        knots.push_back(1.0f);
    return knots;
}

bool parseAttributeArray(const Json::Value& array, Json::Value& reply, AttributeSpecList& out)
{
    out.clear();
    if (!array.isArray())
        return inputsFail("parseAttributeArray: json is not an array");
    for (const Json::Value& e : array) {
        if (!e.isObject() || !e.isMember("role") || !e.isMember("name") || !e.isMember("type"))
            return inputsFail("parseAttributeArray: missing specification for attribute in json");
        std::string role, name, type;
        if (!json_String(reply, e, kInputsOwner, "parseAttributeArray", "role", role) ||
            !json_String(reply, e, kInputsOwner, "parseAttributeArray", "name", name) ||
            !json_String(reply, e, kInputsOwner, "parseAttributeArray", "type", type))
            return false;
        AttributeSpec spec;
        if (!parseRoleName(role, spec.role) || !parseTypeName(type, spec.type))
            return inputsFail("parseAttributeArray: could not parse role or type!");
        spec.name = name;
        out.push_back(spec);
    }
    return true;
}

bool configureShaderAttributes(const Json::Value& params, Json::Value& reply, AttributeInputSet& working,
                               Render::PointCloudColorConfig& colour, bool& attributesRead, bool& shaderChanged,
                               bool& attributesOrTableGiven)
{
    attributesRead = shaderChanged = attributesOrTableGiven = false;
    for (auto& list : working)
        list.clear();
    const bool isObject = params.isObject();
    if (isObject && params.isMember("attributes")) {
        attributesOrTableGiven = true;
        const Json::Value& array = params["attributes"];
        if (!array.isArray())
            return inputsFail("PointCloudLayer::configureShader : did not find an array.");
        attributesRead = true;
        for (const Json::Value& e : array) {
            AttributeInput in;
            const char* notGiven = "configureKVTRShader : index, role, or name not given or attribute not available.";
            if (e.isObject() && e.isMember("index")) {
                int32_t index = -1;
                if (!json_Int(reply, e, kInputsOwner, kInputsCommand, "index", index) || index < 0)
                    return inputsFail(notGiven);
                in.index = uint32_t(index);
                in.hasIndex = true;
            } else if (e.isObject() && e.isMember("role")) {
                std::string role;
                if (!json_String(reply, e, kInputsOwner, kInputsCommand, "role", role) ||
                    !parseRoleName(role, in.role))
                    return inputsFail(notGiven);
                in.hasRole = true;
            } else if (e.isObject() && e.isMember("name")) {
                if (!json_String(reply, e, kInputsOwner, kInputsCommand, "name", in.name))
                    return false;
                in.hasName = true;
            } else {
                return inputsFail(notGiven);
            }
            std::string format;
            json_String_Opt(reply, e, kInputsOwner, kInputsCommand, "format", format);
            const uint8_t slot = formatSlot(format);
            const bool hasMin = e.isMember("min"), hasMax = e.isMember("max");
            if (hasMin && !json_Float(reply, e, kInputsOwner, kInputsCommand, "min", in.min))
                return false;
            if (hasMax && !json_Float(reply, e, kInputsOwner, kInputsCommand, "max", in.max))
                return false;
            in.hasMin = hasMin;
            in.hasMax = hasMax;
            if (!hasMin && !hasMax) {
                if (e.isMember("scale")) {
                    json_Float_Opt(reply, e, kInputsOwner, kInputsCommand, "scale", in.scale);
                    in.hasScale = true;
                }
                if (e.isMember("bias")) {
                    json_Float_Opt(reply, e, kInputsOwner, kInputsCommand, "bias", in.bias);
                    in.hasBias = true;
                }
            }
            if (e.isMember("mask-knots")) {
                const Json::Value& k = e["mask-knots"];
                std::vector<float> knots(k.isArray() ? k.size() : 0, 0.0f);
                if (!knots.empty())
                    json_FloatBuffer_Opt(reply, e, kInputsOwner, kInputsCommand, "mask-knots", knots.data(),
                                         knots.size());
                std::stable_sort(knots.begin(), knots.end());
                in.maskKnots = knots;
            } else if (e.isMember("mask-table")) {
                const Json::Value& t = e["mask-table"];
                std::vector<float> table(t.isArray() ? t.size() : 0, 1.0f);
                if (!table.empty()) {
                    json_FloatBuffer_Opt(reply, e, kInputsOwner, kInputsCommand, "mask-table", table.data(),
                                         table.size());
                    std::vector<uint8_t> bytes;
                    for (float v : table)
                        bytes.push_back(uint8_t(std::floor(std::min(std::max(v, 0.0f), 1.0f) * 255.0f)));
                    in.maskKnots = maskKnotsFromTable(bytes);
                }
            }
            working[slot].push_back(in);
        }
    }

    uint32_t flags = 0;
    if (isObject && params.isMember("color-table")) {
        attributesOrTableGiven = true;
        std::vector<JsonFloat4> groups;
        json_Float4Array_Opt(reply, params, kInputsOwner, kInputsCommand, "color-table", groups);
        colour.hasColorTable = true;
        colour.colorTable.clear();
        for (const JsonFloat4& g : groups)
            colour.colorTable.push_back(packColorTableEntry(g.v[0], g.v[1], g.v[2], g.v[3]));
        const size_t n = groups.size();
        if (n > 0) {
            for (int i = 0; i < 4; ++i) {
                colour.colorTableScale[i] = float(n - 1) / float(n);
                colour.colorTableOffset[i] = 0.5f / float(n);
            }
            flags = 8;
        }
        colour.tableChanged = true;
        bool interpolation = true, blending = false;
        json_Bool_Opt(reply, params, kInputsOwner, kInputsCommand, "color-table-interpolation", interpolation);
        json_Bool_Opt(reply, params, kInputsOwner, kInputsCommand, "color-table-blending", blending);
        colour.colorTableInterpolation = interpolation ? 1 : 0;
        if (blending)
            flags |= 0x200;
    }
    if (isObject && params.isMember("color-matrix")) {
        json_FloatArray_Opt(reply, params, kInputsOwner, kInputsCommand, "color-matrix", colour.colorMatrix, 16);
        flags |= 4;
    }
    struct BitKey {
        const char* key;
        uint32_t bit;
    };
    for (const BitKey& k : {BitKey{"ndvi", 2}, BitKey{"nrg", 1}, BitKey{"scale-alpha", 0x20}, BitKey{"splat", 0x80}}) {
        bool on = (colour.colorFlags & k.bit) != 0;
        json_Bool_Opt(reply, params, kInputsOwner, kInputsCommand, k.key, on);
        if (on)
            flags |= k.bit;
    }
    json_Float_Opt(reply, params, kInputsOwner, kInputsCommand, "contrast", colour.contrast);
    json_Float_Opt(reply, params, kInputsOwner, kInputsCommand, "brightness", colour.brightness);
    if (colour.contrast != 1.0f || colour.brightness != 0.0f)
        flags |= 0x40;
    bool deferred = (colour.colorFlags & 0x400) == 0;
    json_Bool_Opt(reply, params, kInputsOwner, kInputsCommand, "deferred-lighting", deferred);
    if (!deferred)
        flags |= 0x400;
    if (flags != colour.colorFlags) {
        shaderChanged = true;
        colour.colorFlags = flags;
    }
    return true;
}

bool setIndicesAndScaleAndBiasForAttributes(AttributeInputSet& set, const AttributeSpecList& spec,
                                            const std::vector<float>& scales, const std::vector<float>& biases)
{
    bool morton = false;
    for (const AttributeSpec& s : spec)
        morton = morton || isMortonType(s.type);
    if (morton) {
        if (spec.empty() || !isMortonType(spec[0].type))
            return inputsFail("setIndicesAndScaleAndBiasForAttributes: Morton integer not on first position of "
                              "attribute specification!");
    } else {
        if (spec.size() < 3)
            return inputsFail("setIndicesAndScaleAndBiasForAttributes: attribute specification incorrect for X,Y,Z!");
        if (spec[0].role != AttributeRole::X || spec[1].role != AttributeRole::Y || spec[2].role != AttributeRole::Z)
            return inputsFail("setIndicesAndScaleAndBiasForAttributes: X,Y,Z not on first three positions of "
                              "attribute specification!");
    }
    const size_t count = morton ? spec.size() + 2 : spec.size();
    auto typeAt = [&](uint32_t index) -> uint8_t {
        if (morton)
            return index < 3 ? 12 : spec[index - 2].type;
        return spec[index].type;
    };
    for (auto& list : set)
        for (AttributeInput& in : list) {
            if (in.hasIndex) {
                if (in.index >= 253 && in.index <= 255)
                    in.index -= 253;
                if (in.index >= count)
                    return inputsFail("Attribute index not found");
            } else if (in.hasRole) {
                bool found = false;
                if (morton && (in.role == AttributeRole::X || in.role == AttributeRole::Y ||
                               in.role == AttributeRole::Z)) {
                    in.index = uint32_t(in.role - AttributeRole::X);
                    found = true;
                } else {
                    for (size_t i = morton ? 1 : 0; i < spec.size() && !found; ++i)
                        if (spec[i].role == in.role) {
                            in.index = uint32_t(morton ? i + 2 : i);
                            found = true;
                        }
                }
                if (!found)
                    return inputsFail("Attribute role not found");
            } else if (in.hasName) {
                bool found = false;
                if (morton && (in.name == "X" || in.name == "Y" || in.name == "Z")) {
                    in.index = uint32_t(in.name[0] - 'X');
                    found = true;
                } else {
                    for (size_t i = morton ? 1 : 0; i < spec.size() && !found; ++i)
                        if (spec[i].name == in.name) {
                            in.index = uint32_t(morton ? i + 2 : i);
                            found = true;
                        }
                }
                if (!found)
                    return inputsFail("Attribute name not found.");
            } else {
                return inputsFail("nothing for attribute specified.");
            }
            in.hasIndex = true;
            in.type = typeAt(in.index);
            const float S = in.index < scales.size() ? scales[in.index] : defaultAttributeScale(in.type);
            const float B = in.index < biases.size() ? biases[in.index] : defaultAttributeBias(in.type);
            in.normalization = in.index >= 3 ? 1 : 0;
            if (in.hasMin && in.hasMax) {
                in.scale = 1.0f / (in.max - in.min);
                in.bias = -in.min * in.scale;
            } else if (in.hasMin) {
                const float top = (1.0f - B) / S;
                in.scale = 1.0f / (top - in.min);
                in.bias = -in.min * in.scale;
            } else if (in.hasMax) {
                const float bottom = -B / S;
                in.scale = 1.0f / (in.max - bottom);
                in.bias = -bottom * in.scale;
            } else if (in.hasScale) {
                in.bias = in.hasBias ? in.bias : B;
            } else if (in.hasBias) {
                in.scale = S;
            } else {
                in.scale = S;
                in.bias = B;
                if (in.index >= 3)
                    in.normalization = 2;
            }
            in.hasScale = in.hasBias = true;
        }
    return true;
}

bool normalizeAttributeInputs(AttributeInputSet& set)
{
    using namespace AttributeInputFormat;
    for (const AttributeInput& in : set[None])
        set[Component].push_back(in);
    if (!set[Alpha].empty()) {
        set[Component4].push_back(set[Alpha].front());
        set[Alpha].erase(set[Alpha].begin());
    }
    uint8_t p = Component1;
    for (const AttributeInput& in : set[Component]) {
        while (p <= Component4 && !set[p].empty())
            ++p;
        if (p > Component4)
            return false;
        set[p].push_back(in);
        ++p;
    }
    set[Component].clear();
    set[None].clear();
    auto n = [&](uint8_t slot) { return set[slot].size(); };
    if (n(RGBA) > 1 || n(Luminance) > 1 || n(Component1) > 1 || n(Component2) > 1 || n(Component3) > 1 ||
        n(Component4) + n(Alpha) > 1)
        return false;
    if (n(Luminance) == 1 && (n(RGBA) || n(Component1) || n(Component2) || n(Component3)))
        return false;
    if (n(RGBA) == 1 && (n(Luminance) || n(Component1) || n(Component2) || n(Component3) || n(Component4) || n(Alpha)))
        return false;
    if (n(CorrectionX) > 1 || n(CorrectionY) > 1 || n(CorrectionZ) > 1)
        return false;
    // A lone rgba input is accepted: the colour action below draws it.
    set[Unused].clear();
    return true;
}

bool buildRenderActions(const AttributeInputSet& set, RenderAttributeList& list,
                        Render::PointCloudShaderVariables& vars, RenderActionList& actions,
                        NodeActionList& nodeActions)
{
    using namespace AttributeInputFormat;
    vars.inputFileIdAttribute = vars.filePointIdAttribute = -1;
    const bool anyColour = !set[RGBA].empty() || !set[Luminance].empty() || !set[Component1].empty() ||
                           !set[Component2].empty() || !set[Component3].empty() || !set[Component4].empty();
    const float base = anyColour ? 0.0f : 1.0f;
    for (uint8_t slot : {CorrectionX, CorrectionY, CorrectionZ})
        if (!set[slot].empty()) {
            const uint8_t code = uint8_t(19 + (slot - CorrectionX));
            renderAttributeId(list, int32_t(set[slot][0].index), code, false);
        }
    if (!set[RGBA].empty()) {
        const AttributeInput& in = set[RGBA][0];
        const uint8_t code = in.type == AttributeType::U32 ? 17 : in.type == AttributeType::U64 ? 18 : 255;
        if (code == 255)
            return inputsFail("addRGBAColor: wrong attribute type for RGBA color display!");
        ChannelResult r;
        r.location = renderAttributeId(list, int32_t(in.index), code, false);
        addScaleAndBias(in, vars, nodeActions, r);
        actions.push_back(std::make_shared<RGBAColor>(0, r.location, r.scaleId, r.biasId, r.scale, r.bias));
    } else {
        ChannelResult ch[4];
        if (!set[Luminance].empty()) {
            ChannelResult r;
            if (!addColorComponent(set[Luminance][0], list, vars, nodeActions, r))
                return false;
            ch[0] = ch[1] = ch[2] = r;
        } else {
            for (int c = 0; c < 3; ++c)
                if (!set[Component1 + c].empty() &&
                    !addColorComponent(set[Component1 + c][0], list, vars, nodeActions, ch[c]))
                    return false;
        }
        if (!set[Component4].empty() && !addColorComponent(set[Component4][0], list, vars, nodeActions, ch[3]))
            return false;
        int32_t loc[4], sId[4], bId[4];
        float defaults[4] = {base, base, base, 1.0f}, sv[4], bv[4];
        for (int c = 0; c < 4; ++c) {
            loc[c] = ch[c].location;
            sId[c] = ch[c].scaleId;
            bId[c] = ch[c].biasId;
            sv[c] = ch[c].scale;
            bv[c] = ch[c].bias;
        }
        actions.push_back(std::make_shared<StandardColor>(0, loc, sId, bId, defaults, sv, bv));
    }
    int32_t counter = 1;
    for (const AttributeInput& in : set[Mask]) {
        ChannelResult r;
        if (!addColorComponent(in, list, vars, nodeActions, r))
            return false;
        int32_t arrayId = -1;
        if (!in.maskKnots.empty()) {
            ArrayVariable a;
            a.id = vars.nextFreeId();
            a.values = in.maskKnots;
            a.flag = true;
            vars.arrays.push_back(a);
            arrayId = a.id;
        }
        actions.push_back(std::make_shared<MaskAction>(counter++, r.location, r.scaleId, r.biasId, arrayId,
                                                       arrayId == -1 ? 0 : int32_t(in.maskKnots.size()), r.scale,
                                                       r.bias));
    }
    for (uint8_t slot : {InputFileId, FilePointId})
        if (!set[slot].empty()) {
            const AttributeInput& in = set[slot][0];
            const uint8_t code = identificationCode(in.type);
            if (code == 255)
                return inputsFail("addElementIdentification: wrong attribute type for element identification!");
            const int32_t id = renderAttributeId(list, int32_t(in.index), code, false);
            if (slot == InputFileId) {
                vars.inputFileIdAttribute = id;
                vars.inputFileIdCode = code;
            } else {
                vars.filePointIdAttribute = id;
                vars.filePointIdCode = code;
            }
        }
    for (uint8_t slot : {Unused, OnHold})
        for (const AttributeInput& in : set[slot]) {
            const uint8_t code = colourCode(in.type);
            if (code == 255)
                return inputsFail("addColorComponent: type format of input attribute cannot be displayed as color.");
            renderAttributeId(list, int32_t(in.index), code, true);
        }
    return true;
}

bool usePositionFloat(RenderAttributeList& list, Render::PointCloudShaderVariables& vars, RenderActionList& actions)
{
    for (int32_t i = 0; i < 3; ++i) {
        auto it = std::find_if(list.begin(), list.end(), [i](const RenderAttribute& r) { return r.sourceIndex == i; });
        if (it != list.end())
            it->code = 8;
        else
            list.push_back({i, i, 8});
    }
    for (RenderAttribute& r : list)
        if (r.sourceIndex >= 253 && r.sourceIndex <= 255)
            r.code = 8;
    actions.insert(actions.begin(), std::make_shared<PositionFloat>(666));
    sortRenderAttributes(list);
    vars.sortById();
    return true;
}

bool prepareRenderActions(AttributeInputSet& set, const Render::PointCloudRenderOptions& options,
                          RenderAttributeList& list, Render::PointCloudShaderVariables& vars,
                          RenderActionList& actions, NodeActionList& nodeActions)
{
    if (options.preciseReprojection)
        for (auto& slot : set)
            for (AttributeInput& in : slot)
                if (in.index <= 2) {
                    in.index += 253;
                    in.type = AttributeType::F32;
                    if (in.normalization == 0)
                        in.normalization = 1;
                }
    if (!buildRenderActions(set, list, vars, actions, nodeActions))
        return false;
    bool changed = false;
    options.finishShaderVariables(vars, actions, nodeActions, changed);
    return true;
}

void defaultAttributeInputs(const AttributeSpecList& spec, AttributeInputSet& set, RenderAttributeList& list,
                            Render::PointCloudShaderVariables& vars, RenderActionList& actions,
                            NodeActionList& nodeActions)
{
    using namespace AttributeInputFormat;
    for (auto& slot : set)
        slot.clear();
    const bool morton = !spec.empty() && isMortonType(spec[0].type);
    auto input = [&](size_t i) {
        AttributeInput in;
        in.index = uint32_t(morton ? i + 2 : i);
        in.type = spec[i].type;
        in.normalization = 2;
        in.scale = defaultAttributeScale(in.type);
        in.bias = defaultAttributeBias(in.type);
        in.hasIndex = in.hasScale = in.hasBias = true;
        return in;
    };
    bool rgb[3] = {false, false, false};
    for (const AttributeSpec& s : spec)
        for (int c = 0; c < 3; ++c)
            rgb[c] = rgb[c] || s.role == AttributeRole::R + c;
    if (rgb[0] && rgb[1] && rgb[2]) {
        for (size_t i = 0; i < spec.size(); ++i)
            for (int c = 0; c < 3; ++c)
                if (spec[i].role == AttributeRole::R + c && set[Component1 + c].empty())
                    set[Component1 + c].push_back(input(i));
    } else {
        for (size_t i = 0; i < spec.size(); ++i)
            if (spec[i].role == AttributeRole::INTENSITY) {
                set[Luminance].push_back(input(i));
                break;
            }
    }
    if (!normalizeAttributeInputs(set) || !buildRenderActions(set, list, vars, actions, nodeActions)) {
        list.clear();
        vars.clear();
        actions.clear();
        nodeActions.clear();
    }
}

void defaultScalesAndBiases(const AttributeSpecList& spec, const double mn[3], const double mx[3],
                            std::vector<float>& scales, std::vector<float>& biases)
{
    scales.clear();
    biases.clear();
    for (int a = 0; a < 3; ++a) {
        const double extent = mx[a] - mn[a];
        scales.push_back(extent > 0 ? float(1.0 / extent) : 1.0f);
        biases.push_back(extent > 0 ? float(-mn[a] / extent) : 0.0f);
    }
    const bool morton = !spec.empty() && isMortonType(spec[0].type);
    for (size_t i = morton ? 1 : 3; i < spec.size(); ++i) {
        scales.push_back(defaultAttributeScale(spec[i].type));
        biases.push_back(defaultAttributeBias(spec[i].type));
    }
}

} // namespace KVTR
