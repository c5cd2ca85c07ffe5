#include "Legend/LegendParameters.h"

#include "Tarv/JsonReaders.h"

namespace CAE {

namespace {

constexpr const char* kLegendOwner = "LegendLayer";
constexpr const char* kLegendUpdate = "update";

bool legendPresent(const Json::Value& params, const char* key)
{
    const Json::Value* v = Tarv::findMember(params, key);
    return v && !v->isNull();
}

// A string among names (index = value); anything else gives 0.
void legendReadName(const Json::Value& params, const char* key, std::initializer_list<const char*> names,
                    Optional<int32_t>& out)
{
    if (!legendPresent(params, key))
        return;
    out.set = true;
    out.value = 0;
    const Json::Value& v = *Tarv::findMember(params, key);
    if (!v.isString())
        return;
    int32_t i = 0;
    for (const char* n : names) {
        if (v.asString() == n) {
            out.value = i;
            return;
        }
        ++i;
    }
}

void legendReadFloat(Json::Value& result, const Json::Value& params, const char* key, Optional<float>& out)
{
    if (!legendPresent(params, key))
        return;
    out.set = true;
    json_Float_Opt(result, params, kLegendOwner, kLegendUpdate, key, out.value);
}

void legendReadColor(Json::Value& result, const Json::Value& params, const char* key, Optional<Color4>& out,
                     const float* start)
{
    if (!legendPresent(params, key))
        return;
    out.set = true;
    // Components the value does not give keep the label's start value.
    for (int i = 0; i < 4; ++i)
        out.value.v[i] = start[i];
    json_Float4_Opt(result, params, kLegendOwner, kLegendUpdate, key, out.value.v);
}

void legendReadPair(Json::Value& result, const Json::Value& params, const char* key, bool& set, float (&out)[2])
{
    if (!legendPresent(params, key))
        return;
    set = true;
    const Json::Value& v = *Tarv::findMember(params, key);
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < 2 && i < v.size(); ++i)
            if (v[i].isNumeric())
                out[i] = v[i].asFloat();
    } else if (v.isObject()) {
        json_Float_Opt(result, v, kLegendOwner, kLegendUpdate, "x", out[0]);
        json_Float_Opt(result, v, kLegendOwner, kLegendUpdate, "y", out[1]);
    }
}

bool legendReadLabel(Json::Value& result, const Json::Value& v, LegendLabelParameters& l)
{
    if (!json_Int(result, v, kLegendOwner, kLegendUpdate, "id", l.id))
        return false;
    if (legendPresent(v, "text")) {
        l.text.set = true;
        json_String_Opt(result, v, kLegendOwner, kLegendUpdate, "text", l.text.value);
    }
    legendReadFloat(result, v, "text-point-size", l.pointSize);
    const float white[4] = {1, 1, 1, 1}, black[4] = {0, 0, 0, 1}, clear[4] = {0, 0, 0, 0};
    legendReadColor(result, v, "text-color", l.textColor, white);
    if (legendPresent(v, "anchor") && (*Tarv::findMember(v, "anchor")).isObject()) {
        l.anchorSet = true;
        const Json::Value& a = *Tarv::findMember(v, "anchor");
        json_Float_Opt(result, a, kLegendOwner, kLegendUpdate, "x", l.anchor[0]);
        json_Float_Opt(result, a, kLegendOwner, kLegendUpdate, "y", l.anchor[1]);
    }
    legendReadName(v, "horizontal-alignment", {"None", "Center", "Left", "Right"}, l.horizontalAlignment);
    legendReadName(v, "vertical-alignment", {"None", "Center", "Top", "Bottom", "Baseline"}, l.verticalAlignment);
    legendReadFloat(result, v, "mesh-scale", l.meshScale);
    legendReadName(v, "render-space", {"ScreenSpace", "WorldSpace"}, l.renderSpace);
    if (legendPresent(v, "visible")) {
        l.visible.set = true;
        json_Bool_Opt(result, v, kLegendOwner, kLegendUpdate, "visible", l.visible.value);
    }
    legendReadColor(result, v, "shadow-color", l.shadowColor, black);
    legendReadPair(result, v, "shadow-offset", l.shadowOffsetSet, l.shadowOffset);
    legendReadPair(result, v, "shadow-oversize", l.shadowOversizeSet, l.shadowOversize);
    legendReadColor(result, v, "text-background-color", l.backgroundColor, clear);
    legendReadFloat(result, v, "rotation", l.rotation);
    return true;
}

} // namespace

LegendParameters LegendParameters::creationDefaults(int32_t id)
{
    LegendParameters p;
    p.id = id;
    p.viewportSet = true;
    p.positionSet = true;
    p.orientation = {Vertical, true};
    p.renderSpace = {ScreenSpace, true};
    p.anchor = {Left, true};
    p.min = {0.0f, true};
    p.max = {1.0f, true};
    p.minorTicks = {0, true};
    p.majorTicks = {0, true};
    p.visible = {false, true};
    return p;
}

bool readLegendParameters(const Json::Value& params, Json::Value& result, LegendParameters& out)
{
    LegendParameters p;
    if (!json_Int(result, params, kLegendOwner, kLegendUpdate, "legend-id", p.id))
        return false;
    if (legendPresent(params, "reference-viewport")) {
        p.viewportSet = true;
        const Json::Value& v = *Tarv::findMember(params, "reference-viewport");
        if (v.isObject()) {
            json_Float_Opt(result, v, kLegendOwner, kLegendUpdate, "width", p.viewport[0]);
            json_Float_Opt(result, v, kLegendOwner, kLegendUpdate, "height", p.viewport[1]);
        }
    }
    if (legendPresent(params, "reference-position")) {
        p.positionSet = true;
        const Json::Value& v = *Tarv::findMember(params, "reference-position");
        if (v.isObject()) {
            Optional<float>* members[4] = {&p.x, &p.y, &p.width, &p.height};
            const char* keys[4] = {"x", "y", "width", "height"};
            for (int i = 0; i < 4; ++i) {
                members[i]->set = legendPresent(v, keys[i]);
                json_Float_Opt(result, v, kLegendOwner, kLegendUpdate, keys[i], members[i]->value);
            }
        }
    }
    legendReadName(params, "orientation", {"Vertical", "Horizontal"}, p.orientation);
    legendReadName(params, "render-space", {"ScreenSpace", "WorldSpace"}, p.renderSpace);
    legendReadName(params, "anchor", {"Left", "Right", "Top", "Bottom"}, p.anchor);
    if (legendPresent(params, "font")) {
        p.font.set = true;
        json_String_Opt(result, params, kLegendOwner, kLegendUpdate, "font", p.font.value);
    }
    if (const Json::Value* colors = Tarv::findMember(params, "colors")) {
        p.colorsSet = true;
        if (colors->isArray())
            for (const Json::Value& c : *colors) {
                if (!c.isArray())
                    continue;
                uint32_t packed = 0;
                for (Json::ArrayIndex i = 0; i < 4; ++i) {
                    const int32_t byte = i < c.size() && c[i].isNumeric() ? static_cast<int32_t>(c[i].asInt64()) : 0;
                    packed |= uint32_t(uint8_t(byte)) << (8 * i);
                }
                p.colors.push_back(packed);
            }
    }
    if (legendPresent(params, "labels") && Tarv::findMember(params, "labels")->isArray()) {
        p.labelsSet = true;
        for (const Json::Value& l : *Tarv::findMember(params, "labels")) {
            if (l.isNull())
                continue;
            LegendLabelParameters label;
            if (!legendReadLabel(result, l, label))
                return false;
            p.labels.push_back(std::move(label));
        }
    }
    legendReadFloat(result, params, "min", p.min);
    legendReadFloat(result, params, "max", p.max);
    for (auto [key, field] : {std::pair<const char*, Optional<uint8_t>*>{"number-of-minor-ticks", &p.minorTicks},
                              {"number-of-major-ticks", &p.majorTicks}}) {
        if (!legendPresent(params, key))
            continue;
        int32_t v = 0;
        json_Int_Opt(result, params, kLegendOwner, kLegendUpdate, key, v);
        field->value = static_cast<uint8_t>(v);
        field->set = true;
    }
    if (legendPresent(params, "visible")) {
        p.visible.set = true;
        json_Bool_Opt(result, params, kLegendOwner, kLegendUpdate, "visible", p.visible.value);
    }
    out = std::move(p);
    return true;
}

} // namespace CAE
