#include "Viewshed/ViewshedLayer.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Compositing/Composite.h"
#include "Foundation/Clock.h"
#include "LayerBase/Animation.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Viewshed {

namespace {

const char* const kViewshedOwner = "ViewshedLayer";
const char* const kReader = "readViewshedAttributes";

// Moves N components of one field from a start to an end value.
template <class T, int N>
class FieldInterpolator : public Animation::IInterpolator {
public:
    FieldInterpolator(int32_t owner, const T* start, const T* end, T* target) : IInterpolator(owner), target_(target)
    {
        std::copy(start, start + N, start_);
        std::copy(end, end + N, end_);
        std::copy(start_, start_ + N, target_);
    }
    void apply(double t) override
    {
        for (int i = 0; i < N; ++i)
            target_[i] = static_cast<T>((1.0 - t) * start_[i] + t * end_[i]);
    }
    bool drives(const void* variable) const override { return variable == target_; }

private:
    T start_[N];
    T end_[N];
    T* target_;
};

double* components(Vec3d& v)
{
    return &v.x;
}
const double* components(const Vec3d& v)
{
    return &v.x;
}

// "from"/"to"/"up": x, y, z, or longitude, latitude, altitude in their place.
void readPoint(Json::Value& result, const Json::Value& params, const char* key, Vec3d& out)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || !v->isObject())
        return;
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "x", out.x);
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "y", out.y);
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "z", out.z);
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "longitude", out.x);
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "latitude", out.y);
    json_Real_Opt(result, *v, kViewshedOwner, kReader, "altitude", out.z);
}

bool readName(Json::Value& result, const Json::Value& params, const char* key, int32_t& out,
              int32_t (*parse)(const std::string&))
{
    if (!Tarv::findMember(params, key))
        return true;
    std::string text;
    if (!json_String(result, params, kViewshedOwner, kReader, key, text))
        return false;
    out = parse(text);
    return true;
}

Json::Value xyz(const Vec3d& v)
{
    Json::Value out(Json::objectValue);
    out["x"] = v.x;
    out["y"] = v.y;
    out["z"] = v.z;
    return out;
}

Json::Value xyzw(const float c[4])
{
    Json::Value out(Json::objectValue);
    out["x"] = static_cast<double>(c[0]);
    out["y"] = static_cast<double>(c[1]);
    out["z"] = static_cast<double>(c[2]);
    out["w"] = static_cast<double>(c[3]);
    return out;
}

bool sameColor(const float a[4], const float b[4])
{
    return std::equal(a, a + 4, b);
}

} // namespace

ViewshedEntry::ViewshedEntry() : animationGroup(Animation::Group::create()) {}

// ---------------------------------------------------------------------------
// Names

int32_t ViewshedLayer::parseAnalysisType(const std::string& text)
{
    return text == "dome" ? Dome : text == "directional" ? Directional : Undefined;
}

int32_t ViewshedLayer::parseBlending(const std::string&)
{
    return BlendingDefault;
}

int32_t ViewshedLayer::parseInterpolation(const std::string& text)
{
    return text == "linear" ? Linear : text == "cubic" ? Cubic : Floor;
}

int32_t ViewshedLayer::parsePathFunction(const std::string& text)
{
    return text == "min" ? PathMin : text == "max" ? PathMax : text == "average" ? PathAverage : PathNone;
}

const char* ViewshedLayer::analysisTypeName(int32_t value)
{
    return value == Directional ? "directional" : value == Dome ? "dome" : "undefined";
}

const char* ViewshedLayer::blendingName(int32_t value)
{
    return value == BlendingDefault ? "default" : "undefined";
}

const char* ViewshedLayer::interpolationName(int32_t value)
{
    return value == Floor ? "floor" : value == Linear ? "linear" : value == Cubic ? "cubic" : "undefined";
}

// ---------------------------------------------------------------------------
// Layer

ViewshedLayer::ViewshedLayer(int32_t id) : IBaseLayer(id) {}

ViewshedLayer::~ViewshedLayer()
{
    release();
    for (auto& entry : pathKeyframes)
        Animation::Manager::instance().stopGroup(entry.second.animationGroup);
}

Tarv::IBaseLayer* ViewshedLayer::create(int32_t id)
{
    return new ViewshedLayer(id);
}

bool ViewshedLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<ViewshedLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void ViewshedLayer::registerCommands()
{
    commands_["createViewshed"] = &ViewshedLayer::cmdCreateViewshed;
    commands_["createPathViewshed"] = &ViewshedLayer::cmdCreatePathViewshed;
    commands_["getViewshed"] = &ViewshedLayer::cmdGetViewshed;
    commands_["getViewsheds"] = &ViewshedLayer::cmdGetViewsheds;
    commands_["updateViewshed"] = &ViewshedLayer::cmdUpdateViewshed;
    commands_["destroyViewshed"] = &ViewshedLayer::cmdDestroyViewshed;
    commands_["queryViewshedTile"] = &ViewshedLayer::cmdQueryViewshedTile;
}

void ViewshedLayer::release()
{
    // Running animations are bound to the records' fields: stop them first.
    for (auto& entry : viewsheds)
        Animation::Manager::instance().stopGroup(entry.second.animationGroup);
    // The records go with the layer: their identities go to the pass as
    // switched off, so that it releases what it holds for them; the other
    // layers' viewsheds stay.
    if (mComposite) {
        Render::ViewshedFrame& frame = mComposite->viewshedFrame;
        for (const ViewshedRecord* r : switchedOff)
            frame.forget(r);
        for (const auto& entry : viewsheds)
            frame.forget(&entry.second.record);
    }
    viewsheds.clear();
    viewsheds.rehash(8);
    switchedOff.clear();
}

void ViewshedLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!mComposite)
        return;
    std::vector<ViewshedRecord*> enabled;
    if (mVisible) {
        for (auto& item : viewsheds) {
            ViewshedEntry& entry = item.second;
            if (!entry.record.enabled)
                continue;
            enabled.push_back(&entry.record);
            Animation::Group& group = *entry.animationGroup;
            if (group.state & 2) {
                entry.record.changed = true;
                sendViewshedUpdated(entry, true);
                entry.record.changeMask = 0;
            } else if (group.running != 0) {
                entry.record.changed = true;
                sendViewshedUpdated(entry, true);
            } else if (group.state == 1) {
                entry.record.changed = true;
                sendViewshedUpdated(entry, false);
            }
            group.state = 0;
            group.running = 0;
        }
    }
    // Hidden or not, the pass must learn which records were switched off.
    mComposite->viewshedFrame.handOver(mId, enabled, switchedOff);
    switchedOff.clear();
}

void ViewshedLayer::sendViewshedUpdated(ViewshedEntry& entry, bool force)
{
    ViewshedRecord& r = entry.record;
    if (!force) {
        const int64_t now = Foundation::Clock::nowMilliseconds();
        if (now < r.lastEventTime + eventInterval)
            return;
        r.lastEventTime = now;
    }
    if (r.changeMask == 0 || !mComposite)
        return;
    eventViewshed_["id"] = r.id;
    const uint32_t m = r.changeMask;
    if (m & PositionBit)
        eventViewshed_["pos"] = xyz(r.pos);
    if (m & TargetBit)
        eventViewshed_["dir"] = xyz(r.dir);
    if (m & UpBit)
        eventViewshed_["up"] = xyz(r.up);
    for (int i = 0; i < 4; ++i)
        if (m & (ViewDistanceBit << i))
            eventViewshed_["viewDistance"][i] = r.viewDistance[i];
    for (int i = 0; i < 4; ++i)
        if (m & (ColorBit << i))
            eventViewshed_["color" + std::to_string(i)] = xyzw(r.color[i]);
    for (int i = 0; i < 4; ++i)
        if (m & (LineOfSightColorBit << i))
            eventViewshed_["lineOfSightColor" + std::to_string(i)] = xyzw(r.lineOfSightColor[i]);
    if (m & FovBit)
        eventViewshed_["fov"] = r.fov;
    if (m & AspectBit)
        eventViewshed_["aspect"] = r.aspect;
    if (m & NearPlaneBit)
        eventViewshed_["nearPlane"] = r.nearPlane;
    if (m & LineOfSightBit)
        eventViewshed_["lineOfSight"] = r.lineOfSight;
    if (m & DomeThreatAnalysisBit)
        eventViewshed_["domeThreatAnalysis"] = r.domeThreatAnalysis;
    Json::Value event(Json::objectValue);
    event["action"] = "viewshedUpdated";
    event["options"]["layer-id"] = mId;
    event["options"]["viewshed"] = eventViewshed_;
    mComposite->sendCallback(event);
}

bool ViewshedLayer::readViewshedAttributes(const Json::Value& params, Json::Value& result, ViewshedRecord& r)
{
    const ViewshedRecord before = r;
    readPoint(result, params, "from", r.pos);
    if (const Json::Value* d = Tarv::findMember(params, "viewDistance"))
        if (d->isArray())
            for (Json::ArrayIndex i = 0; i < d->size() && i < 4; ++i)
                if ((*d)[i].isNumeric())
                    r.viewDistance[i] = static_cast<double>((*d)[i].asFloat());
    json_Bool_Opt(result, params, kViewshedOwner, kReader, "enabled", r.enabled);
    for (int i = 0; i < 4; ++i) {
        const std::string key = "color" + std::to_string(i);
        if (Tarv::findMember(params, key.c_str()))
            json_Color(result, params, kViewshedOwner, kReader, key.c_str(), r.color[i]);
    }
    if (!readName(result, params, "type", r.type, parseAnalysisType) ||
        !readName(result, params, "blending", r.blending, parseBlending) ||
        !readName(result, params, "colorInterpolation", r.colorInterpolation, parseInterpolation))
        return false;
    if (r.type == Directional) {
        readPoint(result, params, "to", r.dir);
        readPoint(result, params, "up", r.up);
        json_Real_Opt(result, params, kViewshedOwner, kReader, "fov", r.fov);
        json_Real_Opt(result, params, kViewshedOwner, kReader, "aspect", r.aspect);
        json_Real_Opt(result, params, kViewshedOwner, kReader, "nearPlane", r.nearPlane);
    } else if (r.type == Dome) {
        json_Real_Opt(result, params, kViewshedOwner, kReader, "domeThreatAnalysis", r.domeThreatAnalysis);
        json_Real_Opt(result, params, kViewshedOwner, kReader, "lineOfSight", r.lineOfSight);
        for (int i = 0; i < 4; ++i) {
            const std::string key = "lineOfSightColor" + std::to_string(i);
            if (Tarv::findMember(params, key.c_str()))
                json_Color(result, params, kViewshedOwner, kReader, key.c_str(), r.lineOfSightColor[i]);
        }
        if (!readName(result, params, "lineOfSightColorInterpolation", r.lineOfSightColorInterpolation,
                      parseInterpolation))
            return false;
    } else {
        Tarv::printMessage(Tarv::LogWarning, "Viewshed::ViewshedLayer::readViewshedAttributes()",
                           "The value for the parameter \"type\" has to be either \"directional\" or \"dome\".");
        return false;
    }
    // Switching a viewshed off lets the pass release what it holds for it.
    if (before.enabled && !r.enabled)
        switchedOff.push_back(&r);
    r.changed = true;
    return true;
}

// ---------------------------------------------------------------------------
// Commands

bool ViewshedLayer::cmdCreateViewshed(const Json::Value& params, Json::Value& result)
{
    ViewshedEntry entry;  // new records start disabled: nothing is switched off here
    if (!readViewshedAttributes(params, result, entry.record))
        return false;
    if (nextViewshedId > kLastViewshedId) {
        Tarv::reportError(result, Tarv::LogError,
                          "No viewshed id is left above the largest one used (%d) for a new viewshed. Ignoring "
                          "command.",
                          kLastViewshedId);
        return false;
    }
    const int32_t id = static_cast<int32_t>(nextViewshedId++);
    entry.record.id = id;
    viewsheds.emplace(id, std::move(entry));
    Tarv::resultMember(result, "id") = id;
    return true;
}

bool ViewshedLayer::cmdCreatePathViewshed(const Json::Value& params, Json::Value& result)
{
    const Json::Value* path = Tarv::findMember(params, "path");
    if (!path || !path->isArray()) {
        Tarv::printMessage(Tarv::LogError, "Viewshed::ViewshedLayer::createPathViewshed()",
                           "A series of viewsheds must be specified as an input within the property \"path\"");
        return false;
    }
    // Everything is read before any id is given: a path refused leaves no
    // keyframes behind and uses no id.
    ViewshedPath created;
    if (Tarv::findMember(params, "function")) {
        std::string function;
        if (!json_String(result, params, kViewshedOwner, "createPathViewshed", "function", function))
            return false;
        created.function = parsePathFunction(function);
    }
    std::vector<ViewshedEntry> keyframes;
    const size_t switchedBefore = switchedOff.size();
    for (const Json::Value& element : *path) {
        ViewshedEntry keyframe;
        Json::Value ignored;
        if (!element.isObject() || !readViewshedAttributes(element, ignored, keyframe.record)) {
            Json::StreamWriterBuilder writer;
            Tarv::printMessage(Tarv::LogError, "Viewshed::ViewshedLayer::createPathViewshed()",
                               "Error reading keyframe information in the current node:\n%s",
                               Json::writeString(writer, element).c_str());
            continue;
        }
        keyframes.push_back(std::move(keyframe));
    }
    // Keyframes are never switched on or off by themselves.
    switchedOff.resize(switchedBefore);
    if (nextViewshedId > kLastViewshedId) {
        Tarv::reportError(result, Tarv::LogError,
                          "No viewshed id is left above the largest one used (%d) for a new path viewshed. Ignoring "
                          "command.",
                          kLastViewshedId);
        return false;
    }
    if (nextKeyframeId + static_cast<int64_t>(keyframes.size()) - 1 > kLastViewshedId) {
        Tarv::reportError(result, Tarv::LogError,
                          "Too few viewshed keyframe ids are left up to the largest one (%d) for the %zu keyframes "
                          "of a new path viewshed. Ignoring command.",
                          kLastViewshedId, keyframes.size());
        return false;
    }
    const int32_t pathId = static_cast<int32_t>(nextViewshedId++);
    for (ViewshedEntry& keyframe : keyframes) {
        const int32_t id = static_cast<int32_t>(nextKeyframeId++);
        keyframe.record.id = id;
        pathKeyframes.emplace(id, std::move(keyframe));
        created.keyframes.push_back(id);
    }
    pathViewsheds[static_cast<uint32_t>(pathId)] = std::move(created);
    Tarv::resultMember(result, "id") = pathId;
    return true;
}

bool ViewshedLayer::cmdGetViewshed(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::findMember(params, "id")) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::getViewshed()",
                           "ViewshedLayer/getViewshed : the id of the viewshed needs to be specified in the command");
        return false;
    }
    int32_t id = 0;
    if (!json_Int(result, params, kViewshedOwner, "getViewshed", "id", id))
        return false;
    const auto it = viewsheds.find(id);
    if (it == viewsheds.end())
        return false;
    const ViewshedRecord& r = it->second.record;
    Json::Value out(Json::objectValue);
    out["id"] = r.id;
    out["enabled"] = r.enabled;
    out["fov"] = r.fov;
    out["aspect"] = r.aspect;
    out["nearPlane"] = r.nearPlane;
    out["lineOfSight"] = r.lineOfSight;
    out["domeThreatAnalysis"] = r.domeThreatAnalysis;
    out["type"] = analysisTypeName(r.type);
    out["blending"] = blendingName(r.blending);
    out["colorInterpolation"] = interpolationName(r.colorInterpolation);
    out["lineOfSightColorInterpolation"] = interpolationName(r.lineOfSightColorInterpolation);
    out["from"] = xyz(r.pos);
    out["to"] = xyz(r.dir);
    for (int i = 0; i < 4; ++i)
        out["viewDistance"][i] = r.viewDistance[i];
    for (int i = 0; i < 4; ++i) {
        out["color" + std::to_string(i)] = xyzw(r.color[i]);
        out["lineOfSightColor" + std::to_string(i)] = xyzw(r.lineOfSightColor[i]);
    }
    result = out;
    return true;
}

bool ViewshedLayer::cmdGetViewsheds(const Json::Value&, Json::Value& result)
{
    if (viewsheds.empty())
        return true;
    std::vector<int32_t> ids;
    for (const auto& entry : viewsheds)
        ids.push_back(entry.first);
    result = Json::Value(Json::arrayValue);
    for (int32_t id : ids)
        result.append(id);
    return true;
}

bool ViewshedLayer::cmdDestroyViewshed(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::findMember(params, "id")) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::destroyViewshed()",
                           "ViewshedLayer/destroyViewshed : the id of the viewshed needs to be specified in the command");
        return false;
    }
    int32_t id = 0;
    if (!json_Int(result, params, kViewshedOwner, "destroyViewshed", "id", id))
        return false;
    const auto it = viewsheds.find(id);
    if (it == viewsheds.end())
        return false;
    Animation::Manager::instance().stopGroup(it->second.animationGroup);
    // The identity goes to the pass, which releases what it holds for it,
    // even while the layer is hidden and not updated; the address is only
    // compared, never read, from here on.
    switchedOff.erase(std::remove(switchedOff.begin(), switchedOff.end(), &it->second.record), switchedOff.end());
    if (mComposite)
        mComposite->viewshedFrame.forget(&it->second.record);
    viewsheds.erase(it);
    return true;
}

void ViewshedLayer::animate(ViewshedEntry& live, const ViewshedRecord& target, int64_t durationMs)
{
    Animation::Manager& manager = Animation::Manager::instance();
    manager.stopGroup(live.animationGroup);
    ViewshedRecord& r = live.record;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    const auto add = [&](std::shared_ptr<Animation::IInterpolator> interpolator, uint32_t bit) {
        manager.add(durationMs, std::move(interpolator), live.animationGroup);
        r.changeMask |= bit;
    };
    const auto scalar = [&](double& field, double to, uint32_t bit) {
        if (field != to)
            add(std::make_shared<FieldInterpolator<double, 1>>(owner, &field, &to, &field), bit);
    };
    const auto vector = [&](Vec3d& field, const Vec3d& to, uint32_t bit) {
        if (field != to)
            add(std::make_shared<FieldInterpolator<double, 3>>(owner, components(field), components(to),
                                                               components(field)),
                bit);
    };
    const auto color = [&](float* field, const float* to, uint32_t bit) {
        if (!sameColor(field, to))
            add(std::make_shared<FieldInterpolator<float, 4>>(owner, field, to, field), bit);
    };
    scalar(r.aspect, target.aspect, AspectBit);
    scalar(r.nearPlane, target.nearPlane, NearPlaneBit);
    for (int i = 0; i < 4; ++i) {
        color(r.color[i], target.color[i], ColorBit << i);
        color(r.lineOfSightColor[i], target.lineOfSightColor[i], LineOfSightColorBit << i);
        scalar(r.viewDistance[i], target.viewDistance[i], ViewDistanceBit << i);
    }
    scalar(r.fov, target.fov, FovBit);
    vector(r.pos, target.pos, PositionBit);
    vector(r.dir, target.dir, TargetBit);
    vector(r.up, target.up, UpBit);
    scalar(r.lineOfSight, target.lineOfSight, LineOfSightBit);
    scalar(r.domeThreatAnalysis, target.domeThreatAnalysis, DomeThreatAnalysisBit);
    r.type = target.type;
    r.blending = target.blending;
    r.colorInterpolation = target.colorInterpolation;
    r.lineOfSightColorInterpolation = target.lineOfSightColorInterpolation;
    if (r.enabled && !target.enabled)
        switchedOff.push_back(&r);
    r.enabled = target.enabled;
    r.changed = true;
}

bool ViewshedLayer::cmdUpdateViewshed(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::findMember(params, "id")) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::updateViewshed()",
                           "ViewshedLayer/updateViewshed : the id of the viewshed needs to be specified in the command");
        return false;
    }
    int32_t id = 0;
    if (!json_Int(result, params, kViewshedOwner, "updateViewshed", "id", id))
        return false;
    const auto it = viewsheds.find(id);
    if (it == viewsheds.end()) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::updateViewshed()",
                           "ViewshedLayer/updateViewshed : a viewshed with the specified id (%d) wasn't found", id);
        return false;
    }
    double duration = 0;
    json_Real_Opt(result, params, kViewshedOwner, "updateViewshed", "duration", duration);
    ViewshedEntry& live = it->second;
    ViewshedRecord copy = live.record;
    const size_t switchedBefore = switchedOff.size();
    if (!readViewshedAttributes(params, result, copy)) {
        switchedOff.resize(switchedBefore);
        return false;
    }
    // The copy is not the live record: its switch-off is the live one's.
    if (switchedOff.size() > switchedBefore)
        switchedOff.back() = &live.record;
    if (duration <= 0.1) {
        Animation::Manager::instance().stopGroup(live.animationGroup);
        live.record = copy;
        return true;
    }
    if (switchedOff.size() > switchedBefore)
        switchedOff.resize(switchedBefore);  // animate() notes it itself
    animate(live, copy, static_cast<int64_t>(duration * 1000));
    return true;
}

bool ViewshedLayer::cmdQueryViewshedTile(const Json::Value& params, Json::Value& result)
{
    int32_t id = -1, width = 256, height = 256;
    json_Int_Opt(result, params, kViewshedOwner, "queryViewshedTile", "viewshed-id", id);
    if (!viewsheds.count(id) && !pathViewsheds.count(static_cast<uint32_t>(id))) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::queryViewshedTile()",
                           "ViewshedLayer/queryViewshedTile : the viewshed-id of a valid viewshed needs to be "
                           "specified in the command");
        return false;
    }
    json_Int_Opt(result, params, kViewshedOwner, "queryViewshedTile", "width", width);
    json_Int_Opt(result, params, kViewshedOwner, "queryViewshedTile", "height", height);
    const auto valid = [](int32_t v) { return v % 32 == 0 && v >= 64 && v <= 2048; };
    if (!valid(width) || !valid(height)) {
        Tarv::printMessage(Tarv::LogInfo, "Viewshed::ViewshedLayer::queryViewshedTile()",
                           "ViewshedLayer/queryViewshedTile : the %s of the result texture needs to be multiple of 32 "
                           "and less than 2048 pixels",
                           valid(width) ? "height" : "width");
        return false;
    }
    if (mComposite) {
        // A path viewshed has no record of its own.
        const auto it = viewsheds.find(id);
        mComposite->requestViewshedQuery(width, height, id, mId, it != viewsheds.end() ? &it->second.record : nullptr);
    }
    return true;
}

} // namespace Viewshed
