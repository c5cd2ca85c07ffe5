#include "Zat/cZat_FeatureLayer.h"

#include <json/writer.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>

#include "VelmarView/View_Data.h"

namespace zatm {

namespace {

Json::Value featureColor(const float c[4])
{
    Json::Value v(Json::objectValue);
    v["r"] = double(c[0]);
    v["g"] = double(c[1]);
    v["b"] = double(c[2]);
    v["a"] = double(c[3]);
    return v;
}

Json::Value featureArgb(uint32_t argb, bool singlePrecision)
{
    Json::Value v(Json::objectValue);
    const uint32_t parts[4] = {(argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, (argb >> 24) & 0xFF};
    const char* keys[4] = {"r", "g", "b", "a"};
    for (int i = 0; i < 4; ++i)
        v[keys[i]] = singlePrecision ? double(float(parts[i]) / 255.0f) : double(parts[i]) / 255.0;
    return v;
}

velmar_view::cView_DataEvent* featureEvent(velmar_view::cView_Event* event)
{
    return dynamic_cast<velmar_view::cView_DataEvent*>(event);
}

// Commands of thousands of objects are written straight as JSON text, the
// way the JSON writer writes the same values: reals in their shortest form
// that reads back as the same number (with ".0" when it would read as an
// integer), NaN as null and the infinities as out-of-range exponents.
void featureAppendReal(std::string& out, double v)
{
    if (std::isnan(v)) {
        out += "null";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-1e+9999" : "1e+9999";
        return;
    }
    char digits[32];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
    if (std::find_if(digits, r.ptr, [](char c) { return c == '.' || c == 'e'; }) == r.ptr)
        out += ".0";
}

template <typename T>
void featureAppendInteger(std::string& out, T v)
{
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

// The start of a command object of this layer, up to its own members.
std::string featureCommandHead(const char* name, int32_t compositeId, int32_t layerId)
{
    std::string head = "{\"command\":\"";
    head += name;
    head += "\",\"composite\":";
    featureAppendInteger(head, compositeId);
    head += ",\"layer\":";
    featureAppendInteger(head, layerId);
    return head;
}

// The members the execute wrapper adds to every command object, and its end.
void featureCommandTail(std::string& out)
{
    out += ",\"execute-on-hidden\":true,\"stop-at-first-success\":false}";
}

} // namespace

cZat_FeatureLayer::cZat_FeatureLayer(int32_t contextId, int32_t compositeId, int32_t layerId, bool useCustomStyle)
    : cZat_LayerBase(contextId, compositeId, layerId), useCustomStyle_(useCustomStyle)
{
}

cZat_FeatureLayer::~cZat_FeatureLayer() = default;

bool cZat_FeatureLayer::Create(const velmar_view::sView_Properties* p, cZat_LayerBase* parent)
{
    cZat_LayerBase::Create(p, parent);
    styleTexts_.clear();
    if (p) {
        Json::Value& s = defaultStyle_;
        s = Json::Value(Json::objectValue);
        s["text-point-size"] = p->textSize;
        s["text-y-offset"] = double(p->textSize);
        s["font"] = sZat_Settings::FontFolder() + p->fontFile;
        const float clear[4] = {0, 0, 0, 0};
        s["text-shadow-color"] = featureColor(clear);
        s["text-background-color"] = featureColor(clear);
        s["text-color"] = featureColor(p->textColor);
        s["enable-shadow"] = false;
        s["lighting-fx"] = false;
        s["depth-write"] = p->depth;
        s["depth-test"] = p->depth;
        for (const char* key :
             {"zoom-scale-rasters", "zoom-scale-point", "zoom-scale-line", "zoom-scale-poly", "zoom-scale", "billboard"})
            s[key] = true;
        s["point-inner-size"] = double(p->pointInnerSize);
        s["point-outer-size"] = double(p->pointOuterSize);
        pointInnerSize_ = p->pointInnerSize;
        pointOuterSize_ = p->pointOuterSize;
        s["line-outer-size"] = double(p->lineWidth);
        s["poly-outer-size"] = double(p->lineWidth);
        s["inner-color"] = featureColor(p->innerColor);
        s["poly-inner-color"] = featureColor(p->innerColor);
        for (const char* key : {"outer-color", "line-outer-color", "line-inner-color", "poly-outer-color"})
            s[key] = featureColor(p->outerColor);
    }
    Json::Value both(Json::arrayValue);
    Json::Value create = command("createLayer");
    create["type"] = "Features";
    both.append(create);
    Json::Value configure = command("configure");
    configure["default-style"] = defaultStyle_;
    configure["use-custom-style"] = useCustomStyle_;
    both.append(configure);
    send(both);
    Json::Value visible = command("setLayerVisible");
    visible["visible"] = p ? p->visible : true;
    const bool ok = send(visible);
    if (parent && parent->ImageHeight() != 0)
        imageHeight_ = parent->ImageHeight();
    return ok;
}

bool cZat_FeatureLayer::ApplyProperties(const velmar_view::sView_Properties* p)
{
    if (!p)
        return false;
    Json::Value c = command("setDefaultStyle");
    // The engine takes the sent style as the whole default style: what this
    // update does not change (colours, font, sizes) is sent as it stands.
    const bool kept = defaultStyle_.isObject();
    if (kept)
        for (const std::string& key : defaultStyle_.getMemberNames())
            c[key] = defaultStyle_[key];
    c["enable-shadow"] = false;
    c["lighting-fx"] = false;
    c["depth-write"] = p->depth;
    c["depth-test"] = p->depth;
    for (const char* key :
         {"zoom-scale-rasters", "zoom-scale-point", "zoom-scale-line", "zoom-scale-poly", "zoom-scale", "billboard"})
        c[key] = true;
    std::set<int32_t> done;
    for (int32_t id : p->changedIds) {
        if (!done.insert(id).second)
            continue;
        switch (id) {
        case 0:
            c["text-point-size"] = p->textSize;
            c["text-y-offset"] = double(p->textSize);
            // The elements of a layer of its own styles draw from this
            // default too (labels laid out anew for another image or zoom).
            if (kept) {
                defaultStyle_["text-point-size"] = p->textSize;
                defaultStyle_["text-y-offset"] = double(p->textSize);
                styleTexts_.clear();
            }
            break;
        case 1:
            c["font"] = sZat_Settings::FontFolder() + p->fontFile;
            break;
        case 2:
            c["point-inner-size"] = double(p->pointInnerSize);
            c["point-outer-size"] = double(p->pointOuterSize);
            if (defaultStyle_.isObject()) {
                defaultStyle_["point-inner-size"] = double(p->pointInnerSize);
                defaultStyle_["point-outer-size"] = double(p->pointOuterSize);
                styleTexts_.clear();
            }
            break;
        case 6:
            c["text-color"] = featureColor(p->textColor);
            break;
        case 3:
            c["inner-color"] = featureColor(p->innerColor);
            break;
        case 4:
            c["outer-color"] = featureColor(p->outerColor);
            break;
        default:
            break;
        }
    }
    if (p->Changed(7)) {
        c["line-outer-size"] = c["line-inner-size"] = c["poly-outer-size"] = double(p->lineWidth);
        if (kept)
            defaultStyle_["line-outer-size"] = defaultStyle_["poly-outer-size"] = double(p->lineWidth);
    } else if (!kept) {
        c["line-outer-size"] = 1.5;
        c["line-inner-size"] = 0.0;
        c["poly-outer-size"] = 1.5;
    }
    if (useCustomStyle_) {
        // The engine's default style is what its style 0 falls back to:
        // sent too, or a changed text size would never reach the elements
        // without a colour of their own.
        if (p->Changed(0)) {
            send(c);
        }
        Json::Value invalidated = command("stylesInvalidated");
        invalidated["styles"] = Json::Value(Json::arrayValue);
        for (uint64_t i = 0; i < featureCount_; ++i)
            invalidated["styles"].append(Json::UInt64(i));
        send(invalidated);
        Json::Value modified = command("stylesModified");
        modified["styles"] = Json::Value(Json::arrayValue);
        if (p->Changed(0))
            modified["styles"].append(0);
        for (const auto& entry : elementColors_)
            if (entry.first != 0 || !p->Changed(0))
                modified["styles"].append(entry.first);
        send(modified);
        return true;
    }
    return send(c);
}

int32_t cZat_FeatureLayer::HandleEvent(velmar_view::cView_Event* event)
{
    velmar_view::cView_DataEvent* data = featureEvent(event);
    if (!data)
        return eZat_Updated;
    switch (data->GetDataKind()) {
    case velmar_view::eView_Points:
        return ReplacePoints(event);
    case velmar_view::eView_Ellipses:
        return ReplaceEllipses(event);
    case 0:
        // An empty list has no kind: it replaces the features by none. An
        // update that only restyles carries its properties and no list.
        if (!data->data && !event->properties) {
            featureCount_ = 0;
            return Clear();
        }
        return eZat_Updated;
    default:
        return eZat_Updated;
    }
}

Json::Value cZat_FeatureLayer::point(float x, float y, float z) const
{
    if (imageHeight_ != 0) {
        x = x + 0.5f;
        y = float(imageHeight_) - y - 0.5f;
    }
    Json::Value p(Json::objectValue);
    p["x"] = double(x);
    p["y"] = double(y);
    p["z"] = double(z);
    return p;
}

int32_t cZat_FeatureLayer::points(velmar_view::cView_Event* event, bool replace)
{
    const int32_t done = replace ? eZat_Updated : eZat_Added;
    elementColors_.clear();
    colorStyleIds_.clear();
    styleTexts_.clear();
    if (replace) {
        Json::Value clear = command("clearAllDynamicFeatures");
        send(clear);
    }
    const int32_t labelMode = event->properties ? event->properties->labelMode : 0;
    velmar_view::cView_DataEvent* data = featureEvent(event);
    auto* pts = data ? dynamic_cast<velmar_view::cView_VertexData*>(data->data) : nullptr;
    if (!pts)
        return done;
    featureCount_ = pts->size;
    const uint64_t n = pts->size;
    // Lists that do not cover every point are refused before anything is sent.
    if (n == 0 || !pts->coordinates || pts->elementIds.size() < n ||
        (!pts->colorIndices.empty() && pts->colorIndices.size() != n))
        return done;
    colorTable_ = Json::Value(Json::arrayValue);
    for (uint32_t argb : pts->colorTable)
        colorTable_.append(featureArgb(argb, replace));
    const bool circles = pointInnerSize_ > 0 || pointOuterSize_ > 0;
    const bool labels = labelMode != 0 && pts->labels.size() == n;
    // One "addObjects" command with a circle and a label object per point;
    // the objects carry only their own members (the command, composite and
    // layer are the enclosing command's), which keeps the text the engine
    // reads a third smaller.
    const char* const objectHead = "{\"id\":";
    const char* const objectEnd = "]}";
    std::string text = featureCommandHead("addObjects", compositeId_, layerId_);
    text.reserve(text.size() + size_t(n) * ((circles ? 1 : 0) + (labels ? 1 : 0)) * 200);
    text += ",\"objects\":[";
    bool any = false;
    std::string pt;
    for (uint64_t i = 0; i < n; ++i) {
        const float* c = pts->coordinates + 3 * i;
        float x = c[0], y = c[1];
        if (imageHeight_ != 0) {
            x = x + 0.5f;
            y = float(imageHeight_) - y - 0.5f;
        }
        pt = "[{\"x\":";
        featureAppendReal(pt, double(x));
        pt += ",\"y\":";
        featureAppendReal(pt, double(y));
        pt += ",\"z\":";
        featureAppendReal(pt, double(c[2]));
        pt += '}';
        if (circles) {
            text += any ? "," : "";
            any = true;
            text += objectHead;
            featureAppendInteger(text, pts->elementIds[i]);
            text += ",\"name\":\"point\",\"type\":\"circles\",\"points\":";
            text += pt;
            text += objectEnd;
            if (!pts->colorIndices.empty()) {
                const int32_t element = int32_t(pts->elementIds[i]);
                const int32_t index = pts->colorIndices[i];
                const int32_t colour = index >= 0 && Json::ArrayIndex(index) < colorTable_.size() ? index : -1;
                // Style id 0 is the engine's own default and 16 bits is all
                // it keeps: the sharing element's id lies in between.
                if (elementColors_.emplace(element, colour).second && element > 0 && element < 0xFFFF)
                    colorStyleIds_.emplace(colour, element);
            }
        }
        if (labels && pts->labels[i] != 0) {
            text += any ? "," : "";
            any = true;
            text += objectHead;
            featureAppendInteger(text, pts->elementIds[i]);
            // Centred on the point the text offset lifts it to, as the
            // views lay their labels out: the engine's default stands the
            // text's bitmap on that point, half a line and its padding
            // higher.
            text += ",\"name\":\"name\",\"type\":\"text\",\"text-anchor-vertical\":\"centre\",\"text\":\"";
            featureAppendInteger(text, pts->labels[i]);
            text += "\",\"points\":";
            text += pt;
            text += objectEnd;
        }
    }
    if (any) {
        text += ']';
    } else {
        text.resize(text.size() - 1);
        text += "null";
    }
    featureCommandTail(text);
    sendText(text);
    if (replace && circles) {
        text = featureCommandHead("stylesInvalidated", compositeId_, layerId_) + ",\"styles\":[";
        for (uint64_t i = 0; i < featureCount_; ++i) {
            text += i ? "," : "";
            featureAppendInteger(text, i);
        }
        text += ']';
        featureCommandTail(text);
        sendText(text);
        text = featureCommandHead("stylesModified", compositeId_, layerId_) + ",\"styles\":[";
        for (uint64_t i = 0; i < n; ++i) {
            text += i ? "," : "";
            featureAppendInteger(text, pts->elementIds[i]);
        }
        text += ']';
        featureCommandTail(text);
        sendText(text);
    }
    return done;
}

int32_t cZat_FeatureLayer::AddPoints(velmar_view::cView_Event* event)
{
    return points(event, false);
}

int32_t cZat_FeatureLayer::ReplacePoints(velmar_view::cView_Event* event)
{
    return points(event, true);
}

int32_t cZat_FeatureLayer::AddLinesWithProperties(velmar_view::cView_Event* event)
{
    velmar_view::cView_DataEvent* data = featureEvent(event);
    if (!data)
        return eZat_Added;
    if (event->properties)
        ApplyProperties(event->properties.get());
    if (auto* line = dynamic_cast<velmar_view::cView_LineData*>(data->data))
        return AddLine(*line, 0);
    if (data->list.empty())
        return eZat_Added;
    return AddLineList(event, 0);
}

void cZat_FeatureLayer::AddLinesPlain(velmar_view::cView_Event* event, int32_t id)
{
    if (featureEvent(event))
        AddLineList(event, id);
}

int32_t cZat_FeatureLayer::AddLineList(velmar_view::cView_Event* event, int32_t id)
{
    velmar_view::cView_DataEvent* data = featureEvent(event);
    // Without a properties record nothing asks to replace.
    const bool replace = event->properties && event->properties->replace;
    if (replace) {
        Json::Value clear = command("clearAllDynamicFeatures");
        send(clear);
    }
    if (auto* line = dynamic_cast<velmar_view::cView_LineData*>(data->data))
        return AddLine(*line, id);
    if (data->list.empty())
        return eZat_Updated;
    featureCount_ = replace ? data->list.size() : featureCount_ + data->list.size();
    Json::Value objects(Json::arrayValue);
    for (size_t i = 0; i < data->list.size(); ++i)
        if (auto* line = dynamic_cast<velmar_view::cView_LineData*>(data->list[i]))
            MakeLineObject(*line, int32_t(i), objects);
    if (!objects.empty()) {
        Json::Value add = command("addObjects");
        add["objects"] = objects;
        send(add);
    }
    return eZat_Updated;
}

int32_t cZat_FeatureLayer::AddLine(const velmar_view::cView_LineData& l, int32_t id)
{
    if (l.start[0] == l.end[0] && l.start[1] == l.end[1] && l.start[2] == l.end[2])
        return 0;
    Json::Value o = command("addObject");
    o["id"] = id;
    o["name"] = "point";
    o["type"] = "lines";
    o["points"].append(point(l.start[0], l.start[1], l.start[2]));
    o["points"].append(point(l.end[0], l.end[1], l.end[2]));
    return send(o) ? 1 : 0;
}

int32_t cZat_FeatureLayer::MakeLineObject(const velmar_view::cView_LineData& l, int32_t index, Json::Value& objects)
{
    if (l.start[0] == l.end[0] && l.start[1] == l.end[1] && l.start[2] == l.end[2])
        return 0;
    Json::Value o(Json::objectValue);
    o["id"] = index;
    o["name"] = "point";
    o["type"] = "lines";
    o["points"].append(point(l.start[0], l.start[1], l.start[2]));
    o["points"].append(point(l.end[0], l.end[1], l.end[2]));
    o["elementids"].append(l.elementId);
    o["elementids"].append(l.elementId);
    objects.append(o);
    return 1;
}

Json::Value cZat_FeatureLayer::ellipseObject(const velmar_view::cView_EllipseData& e, int32_t id,
                                             float rotation) const
{
    Json::Value o(Json::objectValue);
    o["id"] = id;
    o["name"] = "point";
    o["type"] = "poly";
    o["closed"] = true;
    float cx = e.cx, cy = e.cy;
    if (imageHeight_ != 0) {
        cx += 0.5f;
        cy = float(imageHeight_) - cy - 0.5f;
    }
    const float cr = std::cos(rotation), sr = std::sin(rotation);
    // A step that is not a positive number would never reach the end.
    const float step = (e.step > 0.0f && std::isfinite(e.step)) ? e.step : 6.282f;
    float t = 0;
    do {
        Json::Value p(Json::objectValue);
        p["x"] = double(cr * e.a * std::cos(t) + cx - sr * e.b * std::sin(t));
        p["y"] = double(cy - sr * e.a * std::cos(t) - cr * e.b * std::sin(t));
        p["z"] = 10;
        o["points"].append(p);
        o["elementids"].append(e.elementId);
        t += step;
    } while (t <= 6.282f);
    return o;
}

int32_t cZat_FeatureLayer::AddEllipse(const velmar_view::cView_EllipseData& e, int32_t id)
{
    Json::Value o = ellipseObject(e, id, e.rotation);
    Json::Value base = command("addObject");
    for (const auto& key : o.getMemberNames())
        base[key] = o[key];
    return send(base) ? 1 : 0;
}

int32_t cZat_FeatureLayer::MakeEllipseObject(const velmar_view::cView_EllipseData& e, int32_t index,
                                             Json::Value& objects)
{
    objects.append(ellipseObject(e, index, -e.rotation));
    return 1;
}

int32_t cZat_FeatureLayer::ellipses(velmar_view::cView_Event* event, bool replace)
{
    velmar_view::cView_DataEvent* data = featureEvent(event);
    if (!data)
        return eZat_Added;
    if (replace) {
        Json::Value clear = command("clearAllDynamicFeatures");
        send(clear);
    }
    if (auto* e = dynamic_cast<velmar_view::cView_EllipseData*>(data->data)) {
        const int32_t r = AddEllipse(*e, 0);
        featureCount_ = r == 1 ? 1 : 0;
        return r;
    }
    featureCount_ = data->list.size();
    Json::Value objects(Json::arrayValue);
    for (size_t i = 0; i < data->list.size(); ++i)
        if (auto* e = dynamic_cast<velmar_view::cView_EllipseData*>(data->list[i]))
            MakeEllipseObject(*e, int32_t(i), objects);
    if (objects.empty())
        return replace ? eZat_Updated : eZat_Added;
    Json::Value add = command("addObjects");
    add["objects"] = objects;
    const bool ok = send(add);
    return replace ? eZat_Updated : (ok ? eZat_Updated : eZat_Added);
}

int32_t cZat_FeatureLayer::AddEllipses(velmar_view::cView_Event* event)
{
    return ellipses(event, false);
}

int32_t cZat_FeatureLayer::ReplaceEllipses(velmar_view::cView_Event* event)
{
    return ellipses(event, true);
}

int32_t cZat_FeatureLayer::AddCuboid(const velmar_view::cView_CuboidData& cb, int32_t id)
{
    const float* m = cb.placement;
    const float x0 = cb.minCorner[0], y0 = cb.minCorner[1], z0 = cb.minCorner[2];
    const float x1 = cb.maxCorner[0], y1 = cb.maxCorner[1], z1 = cb.maxCorner[2];
    const float faces[6][4][3] = {
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}},
        {{x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}},
        {{x1, y0, z0}, {x1, y1, z0}, {x1, y1, z1}, {x1, y0, z1}},
        {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},
        {{x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}},
        {{x0, y1, z0}, {x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}},
    };
    for (const auto& face : faces) {
        Json::Value o = command("addObject");
        o["id"] = id;
        o["name"] = "sel_cuboid";
        o["type"] = "poly";
        o["closed"] = true;
        for (const auto& c : face) {
            Json::Value p(Json::objectValue);
            p["x"] = double(m[0] * c[0] + m[4] * c[1] + m[8] * c[2] + m[12]);
            p["y"] = double(m[1] * c[0] + m[5] * c[1] + m[9] * c[2] + m[13]);
            p["z"] = double(m[2] * c[0] + m[6] * c[1] + m[10] * c[2] + m[14]);
            o["points"].append(p);
            o["elementids"].append(cb.elementId);
        }
        send(o);
    }
    return eZat_Updated;
}

int32_t cZat_FeatureLayer::AddCuboids(velmar_view::cView_Event* event, int32_t id)
{
    velmar_view::cView_DataEvent* data = featureEvent(event);
    if (!data)
        return eZat_Added;
    if (auto* cb = dynamic_cast<velmar_view::cView_CuboidData*>(data->data))
        return AddCuboid(*cb, id);
    if (data->list.empty())
        return eZat_Added;
    featureCount_ = data->list.size();
    int32_t result = eZat_Updated;
    for (velmar_view::cView_Data* d : data->list)
        if (auto* cb = dynamic_cast<velmar_view::cView_CuboidData*>(d)) {
            result = AddCuboid(*cb, id);
            if (result != eZat_Updated)
                break;
        }
    return result;
}

int32_t cZat_FeatureLayer::Clear()
{
    Json::Value clear = command("clearAllDynamicFeatures");
    send(clear);
    return eZat_Updated;
}

int32_t cZat_FeatureLayer::StyleIdOf(int32_t featureId) const
{
    const auto it = elementColors_.find(featureId);
    if (it == elementColors_.end())
        return 0;
    const auto shared = colorStyleIds_.find(it->second);
    return shared == colorStyleIds_.end() ? featureId : shared->second;
}

std::string cZat_FeatureLayer::GetStyle(int32_t styleId)
{
    // The engine asks once for every style id, which is an element id: the
    // text of each colour (and of the default style) is written once.
    auto it = elementColors_.find(styleId);
    const int32_t key = it == elementColors_.end() ? -2 : it->second;
    auto cached = styleTexts_.find(key);
    if (cached != styleTexts_.end())
        return cached->second;
    Json::StreamWriterBuilder writer;
    if (key == -2)
        return styleTexts_[key] = Json::writeString(writer, defaultStyle_);
    // A colour index outside the table gives null colours.
    const Json::Value color = key >= 0 ? colorTable_[Json::ArrayIndex(key)] : Json::Value();
    Json::Value style = defaultStyle_;
    for (const char* k : {"inner-color", "poly-inner-color", "outer-color", "line-outer-color", "line-inner-color",
                          "point-outer-color", "point-inner-color", "poly-outer-color"})
        style[k] = color;
    return styleTexts_[key] = Json::writeString(writer, style);
}

} // namespace zatm
