// Commands of the "Features" layer that read features: queries by id,
// measurements and boxes, picking through the selection pass, and the
// selection and highlight sets.
#include <json/value.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

#include "Compositing/Composite.h"
#include "Features/FeatureLayer.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/kTerraInternal.h"
#include "context/IContext.h"

namespace Features {

namespace {

const char* const kQueryOwner = "FeatureLayer";
const char* const kQueryThreadRule =
    "The command must be called from the same thread that called Tarv::kTerra::initialize initially and has a "
    "current OpenGL rendering context.";

// Set while a synchronous pick renders (one per process).
std::atomic<bool> gFeaturePickBusy{false};

bool featureApiThread(Json::Value& result)
{
    if (Tarv::isApiThread())
        return true;
    Tarv::reportError(result, Tarv::LogError, "%s", kQueryThreadRule);
    return false;
}

Json::Value& appendTo(Json::Value& result, const Json::Value& value)
{
    if (!result.isNull() && !result.isArray()) {
        Json::Value previous = result;
        result = Json::Value(Json::arrayValue);
        result.append(previous);
    }
    return result.append(value);
}

Tarv::IProjection* namedProjection(const std::string& name)
{
    return name.empty() ? nullptr : Convertion::getProjection(name, false);
}

Json::Value boxReply(const std::vector<std::array<double, 3>>& positions)
{
    double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX}, hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
    for (const auto& p : positions)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
    Json::Value box(Json::objectValue);
    Json::Value mn(Json::arrayValue), mx(Json::arrayValue);
    for (int a = 0; a < 3; ++a) {
        mn.append(lo[a]);
        mx.append(hi[a]);
    }
    box["min"] = mn;
    box["max"] = mx;
    return box;
}

} // namespace

bool readFeatureId(const Json::Value& params, Json::Value& result, std::string& id);

void FeatureLayer::forAllData(const std::function<void(FeatureData&)>& visit)
{
    // Data still loading on a worker are not read: only active data count.
    forEachData(visit);
}

// ---------------------------------------------------------------- queries ---

bool FeatureLayer::getObjects(const Json::Value& params, Json::Value& result)
{
    std::string target;
    bool returnPoints = true, returnMetadata = false;
    json_String_Opt(result, params, kQueryOwner, "getObjects", "target-projection", target);
    json_Bool_Opt(result, params, kQueryOwner, "getObjects", "return-points", returnPoints);
    json_Bool_Opt(result, params, kQueryOwner, "getObjects", "return-metadata", returnMetadata);
    std::set<std::string> ids;
    if (const Json::Value* objects = Tarv::findMember(params, "objects"); objects && objects->isArray())
        for (const Json::Value& v : *objects) {
            // Ids are texts or whole numbers from 0 up; anything else names no object.
            if (v.isString())
                ids.insert(v.asString());
            else if (v.isUInt64())
                ids.insert(std::to_string(v.asUInt64()));
        }
    if (ids.empty()) {
        Tarv::reportError(result, Tarv::LogError, "getObjects, an array of object idents must be provided");
        return false;
    }
    Tarv::IProjection* projection = namedProjection(target);
    Json::Value out(Json::arrayValue);
    forAllData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures) {
            if (!(f.flags & FeatureFlags::Root) || f.stringIDBufferIndex <= 0)
                continue;
            const std::string id = data.stringId(f);
            if (!ids.count(id))
                continue;
            Json::Value d(Json::objectValue);
            d["id"] = id;
            switch (f.type) {
            case Point:
                d["type"] = "circles";
                break;
            case Line:
                d["type"] = "lines";
                d["closed"] = (f.flags & FeatureFlags::Closed) != 0;
                break;
            case Arc: {
                d["type"] = "arc";
                const double l = std::sqrt(f.arcNormal[0] * f.arcNormal[0] + f.arcNormal[1] * f.arcNormal[1] +
                                           f.arcNormal[2] * f.arcNormal[2]);
                if (l > 0) {
                    d["arc-normal"]["x"] = f.arcNormal[0];
                    d["arc-normal"]["y"] = f.arcNormal[1];
                    d["arc-normal"]["z"] = f.arcNormal[2];
                }
                if (f.radius > 0)
                    d["radius"] = f.radius;
                break;
            }
            case Text: {
                d["type"] = "text";
                const std::string text = data.text(f);
                if (!text.empty())
                    d["text"] = text;
                const uint8_t a = f.textAlignment;
                if (a & TextAlignment::AlignRight)
                    d["text-anchor-horizontal"] = "left";
                else if (a & TextAlignment::AlignHCentre)
                    d["text-anchor-horizontal"] = "centre";
                else if (a & TextAlignment::AlignLeft)
                    d["text-anchor-horizontal"] = "right";
                if (a & TextAlignment::AlignBottom)
                    d["text-anchor-vertical"] = "top";
                else if (a & TextAlignment::AlignBaseline)
                    d["text-anchor-vertical"] = "baseline";
                else if (a & TextAlignment::AlignVCentre)
                    d["text-anchor-vertical"] = "centre";
                else if (a & TextAlignment::AlignTop)
                    d["text-anchor-vertical"] = "bottom";
                break;
            }
            case Polygon:
                d["type"] = "poly";
                break;
            default:
                break;
            }
            if (!target.empty())
                d["projection"] = target;
            else if (data.mProjection)
                d["projection"] = data.mProjection->name;
            if (!data.mName.empty() && data.mName != "default")
                d["group"] = data.mName;
            if ((f.type == Point || f.type == Text) && f.rotation != 0)
                d["rotation"] = f.rotation;
            Json::Value meta(Json::objectValue);
            const std::string styleKey = mStyleTable.getStyleName(f.styleIndex);
            if (!styleKey.empty() && f.styleIndex != 0)
                meta["style"] = styleKey;
            if (returnMetadata)
                for (int32_t i = 0; i < f.nMetadata; ++i) {
                    const size_t k = static_cast<size_t>(f.firstMetadata + i);
                    if (k >= data.mMetaKeys.size())
                        break;
                    meta[data.mMetaStr.c_str() + data.mMetaKeys[k]] = data.mMetaStr.c_str() + data.mMetaValues[k];
                }
            if (meta.size() > 0)
                d["metadata"] = meta;
            if (!returnPoints) {
                out.append(d);
                continue;
            }
            std::vector<const Feature*> described;
            if (f.type == Collection) {
                for (int32_t c = 0; c < f.nChildren; ++c)
                    if (const Feature* ch = data.child(f, c))
                        described.push_back(ch);
            } else {
                described.push_back(&f);
            }
            for (const Feature* g : described) {
                Json::Value copy = d;
                Json::Value rings(Json::arrayValue), holes(Json::arrayValue);
                data.writeFeaturePoints(rings, *g, projection, false, true, true);
                data.writeFeaturePoints(holes, *g, projection, true, false, true);
                if (!rings.empty())
                    copy["points"] = rings[0];
                if (!holes.empty())
                    copy["holes"] = holes;
                out.append(copy);
            }
        }
    });
    Tarv::resultMember(result, "objects") = out;
    return true;
}

bool FeatureLayer::getObjectPoints(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "getObjectPoints, id must be defined for this function");
        return false;
    }
    std::string target;
    json_String_Opt(result, params, kQueryOwner, "getObjectPoints", "target-projection", target);
    Tarv::IProjection* projection = namedProjection(target);
    forAllData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures)
            if (data.matches(f, id) && !(f.flags & FeatureFlags::Hidden)) {
                Json::Value rings(Json::arrayValue);
                data.writeFeaturePoints(rings, f, projection, false, false, false);
                for (const Json::Value& ring : rings)
                    appendTo(result, ring);
            }
    });
    return true;
}

bool FeatureLayer::getFeatureData(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    bool found = false;
    forAllData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures) {
            if (found || !data.matches(f, id))
                continue;
            found = true;
            for (int32_t i = 0; i < f.nMetadata; ++i) {
                const size_t k = static_cast<size_t>(f.firstMetadata + i);
                if (k >= data.mMetaKeys.size())
                    break;
                Json::Value pair(Json::objectValue);
                pair[data.mMetaStr.c_str() + data.mMetaKeys[k]] = data.mMetaStr.c_str() + data.mMetaValues[k];
                appendTo(result, pair);
            }
        }
    });
    return found;
}

// ---------------------------------------------------------- measurements ---

bool FeatureLayer::getObjectArea(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    double sum = 0;
    for (auto* group : {&mStaticBlobs, &mDynamicGroups})
        for (const std::shared_ptr<FeatureData>& data : *group) {
            if (data->getState() != Resource::Handler::Active)
                continue;
            for (size_t i = 0; i < data->mFeatures.size(); ++i)
                if (data->matches(data->mFeatures[i], id))
                    sum += data->computeFeatureArea(data->mFeatures[i]);
        }
    Json::Value reply(Json::objectValue);
    reply["area"] = sum;
    appendTo(result, reply);
    return true;
}

bool FeatureLayer::getObjectLength(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    bool haveZ = true;
    json_Bool_Opt(result, params, kQueryOwner, "getObjectLength", "have-z", haveZ);
    double sum = 0;
    for (auto* group : {&mStaticBlobs, &mDynamicGroups})
        for (const std::shared_ptr<FeatureData>& data : *group) {
            if (data->getState() != Resource::Handler::Active)
                continue;
            for (const Feature& f : data->mFeatures)
                if (data->matches(f, id))
                    sum += data->computeFeatureLength(f, haveZ);
        }
    Json::Value reply(Json::objectValue);
    reply["length"] = sum;
    appendTo(result, reply);
    return true;
}

bool FeatureLayer::getObjectSegmentLengths(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    bool haveZ = true;
    json_Bool_Opt(result, params, kQueryOwner, "getObjectSegmentLengths", "have-z", haveZ);
    for (const std::shared_ptr<FeatureData>& data : mDynamicGroups)
        for (const Feature& f : data->mFeatures)
            if (data->matches(f, id)) {
                Json::Value lengths(Json::arrayValue);
                data->appendSegmentLengths(lengths, f, haveZ);
                for (const Json::Value& l : lengths)
                    appendTo(result, l);
            }
    return true;
}

bool FeatureLayer::getObjectPointsBoundingBox(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "getObjectPoints, id must be defined for this function");
        return false;
    }
    std::string target;
    json_String_Opt(result, params, kQueryOwner, "getObjectPointsBoundingBox", "target-projection", target);
    Tarv::IProjection* projection = namedProjection(target);
    std::vector<std::array<double, 3>> positions;
    forAllData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures)
            if (data.matches(f, id) && !(f.flags & FeatureFlags::Hidden))
                data.collectFeaturePositions(positions, f, projection);
    });
    Tarv::resultMember(result, "aabb") = boxReply(positions);
    return true;
}

bool FeatureLayer::getBoundingBox(const Json::Value& params, Json::Value& result)
{
    std::string target;
    json_String_Opt(result, params, kQueryOwner, "getBoundingBox", "target-projection", target);
    Tarv::IProjection* projection = namedProjection(target);
    std::vector<std::array<double, 3>> positions;
    forAllData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures)
            if (!(f.flags & FeatureFlags::Hidden) && f.type != Discarded && f.stringIDBufferIndex != 0 &&
                (f.flags & FeatureFlags::Root))
                data.collectFeaturePositions(positions, f, projection);
    });
    Tarv::resultMember(result, "aabb") = boxReply(positions);
    return true;
}

// ---------------------------------------------------------------- picking ---

bool FeatureLayer::queuePick(const Render::PickRequest& request)
{
    if (Render::IContext* context = Compositing::Composite::currentContext())
        if (mComposite)
            context->requestPick(mComposite->getId(), request);
    requestUpdate();
    if (mComposite)
        mComposite->markDirty();
    return true;
}

namespace {

void readPickFlags(Json::Value& result, const Json::Value& params, const char* command, bool distanceCamel,
                   Render::PickRequest& request)
{
    if (Tarv::findMember(params, "returnOccludedFeatures")) {
        Tarv::printMessage(Tarv::LogWarning, kQueryOwner,
                           "Deprecated use of camel case for parameter returnOccludedFeatures in feature layer "
                           "command %s. Use kebab case return-occluded-features instead.",
                           command);
        json_Bool_Opt(result, params, kQueryOwner, command, "returnOccludedFeatures", request.returnOccludedElements);
    }
    json_Bool_Opt(result, params, kQueryOwner, command, "return-occluded-features", request.returnOccludedElements);
    if (distanceCamel && Tarv::findMember(params, "returnDistance")) {
        Tarv::printMessage(Tarv::LogWarning, kQueryOwner,
                           "Deprecated use of camel case for parameter returnDistance in feature layer command %s. "
                           "Use kebab case return-distance instead.",
                           command);
        json_Bool_Opt(result, params, kQueryOwner, command, "returnDistance", request.returnDistance);
    }
    json_Bool_Opt(result, params, kQueryOwner, command, "return-distance", request.returnDistance);
}

int32_t truncatedPixel(double v)
{
    return std::isfinite(v) ? static_cast<int32_t>(std::max(-2.0e9, std::min(2.0e9, v))) : 0;
}

} // namespace

bool FeatureLayer::getFeaturesAtScreenPosition(const Json::Value& params, Json::Value& result)
{
    if (gFeaturePickBusy.load())
        return false;
    if (!featureApiThread(result))
        return false;
    const char* cmd = "getFeaturesAtScreenPosition";
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kQueryOwner, cmd, "x", x) || !json_Int(result, params, kQueryOwner, cmd, "y", y))
        return false;
    double radius = 0;
    json_Real_Opt(result, params, kQueryOwner, cmd, "radius", radius);
    Render::PickRequest request;
    request.x0 = truncatedPixel(x - radius);
    request.y0 = truncatedPixel(y - radius);
    request.x1 = truncatedPixel(x + radius);
    request.y1 = truncatedPixel(y + radius);
    bool asynchronous = false;
    json_Bool_Opt(result, params, kQueryOwner, cmd, "asynchronous", asynchronous);
    readPickFlags(result, params, cmd, true, request);
    if (asynchronous)
        return queuePick(request);
    if (!mComposite)
        return false;

    struct BusyGuard {
        BusyGuard() { gFeaturePickBusy = true; }
        ~BusyGuard() { gFeaturePickBusy = false; }
    } busy;
    Render::IContext* context = Compositing::Composite::currentContext();
    if (!context)
        return false;
    // Answered to this command, not as the composite's "elementClicked".
    request.requesterFlag = true;
    context->requestPick(mComposite->getId(), request);
    if (!featureApiThread(result))
        return false;
    const int32_t savedInterval = mComposite->renderOptions.selectionInterval;
    mComposite->renderOptions.selectionInterval = 0;
    const bool rendered = Tarv::kTerra::renderWithCallbacks(Tarv::getCurrentContextId(), mComposite->getId());
    mComposite->renderOptions.selectionInterval = savedInterval;
    if (!rendered)
        return false;
    Render::IContext* after = Compositing::Composite::currentContext();
    if (!after)
        return true;
    Render::PickResult picked;
    bool pending = false, withDistance = false;
    if (after->getPickResult(mComposite->getId(), picked, pending, withDistance, true)) {
        Json::Value records(Json::arrayValue);
        for (const Render::PickResult::Hit& hit : picked.hits) {
            if (hit.elementId == -1)
                continue;
            const uint64_t pickId = static_cast<uint64_t>(hit.elementId);
            const int32_t index = static_cast<int32_t>(pickId >> 56);
            Tarv::IBaseLayer* layer = nullptr;
            for (Tarv::IBaseLayer* candidate : mComposite->renderOrder)
                if (candidate->mSelectionIndex == index)
                    layer = candidate;
            if (!layer || !layer->isVisible())
                continue;
            Json::Value* record = nullptr;
            for (Json::Value& r : records)
                if (r["layer-id"].asInt() == layer->mId)
                    record = &r;
            if (!record) {
                Json::Value r(Json::objectValue);
                r["layer-id"] = layer->mId;
                r["hits"] = Json::Value(Json::arrayValue);
                record = &records.append(r);
            }
            if (layer->mType != "Features")
                continue;
            auto* features = static_cast<FeatureLayer*>(layer);
            const uint32_t numeric = (static_cast<uint32_t>(index) << 24) | static_cast<uint32_t>(pickId & 0xFFFFFFu);
            const std::string id = features->mIdRegistry.textOf(numeric);
            if (id.empty())
                continue;
            bool known = false;
            for (const Json::Value& h : (*record)["hits"])
                known = known || h["id"].asString() == id;
            if (known)
                continue;
            Json::Value h(Json::objectValue);
            h["id"] = id;
            if (withDistance) {
                h["min-distance"] = hit.minDistance;
                h["max-distance"] = hit.maxDistance;
            }
            (*record)["hits"].append(h);
        }
        Tarv::resultMember(result, "hit-records") = records;
        after->clearPickResult(mComposite->getId());
    }
    return true;
}

bool FeatureLayer::describePickedElement(uint64_t hitId, Json::Value& entry) const
{
    const std::string name =
        mIdRegistry.textOf((static_cast<uint32_t>(mSelectionIndex) << 24) | static_cast<uint32_t>(hitId & 0xFFFFFFu));
    if (name.empty())
        return false;
    entry["id"] = name;
    return true;
}

bool FeatureLayer::handleInput(const Tarv::LayerInputEvent& event)
{
    constexpr int32_t kPointerMove = 12;
    if (!mAutoHighlight || event.kind != kPointerMove)
        return false;
    Json::Value pick(Json::objectValue);
    pick["x"] = truncatedPixel(event.x);
    pick["y"] = truncatedPixel(event.y);
    pick["asynchronous"] = false;
    Json::Value reply;
    getFeaturesAtScreenPosition(pick, reply);
    // The reply's member object may follow reports in an array.
    const Json::Value* records = nullptr;
    if (reply.isObject())
        records = &reply["hit-records"];
    else if (reply.isArray())
        for (const Json::Value& element : reply)
            if (element.isObject() && element.isMember("hit-records"))
                records = &element["hit-records"];
    Json::Value highlight(Json::objectValue);
    highlight["features"] = Json::Value(Json::arrayValue);
    if (records && records->isArray() && !records->empty())
        highlight["features"] = (*records)[0]["hits"];
    Json::Value ignored;
    setHighlightSet(highlight, ignored);
    if (mComposite)
        mComposite->markDirty();
    return false;
}

bool FeatureLayer::getPositionForScreenCoordinate(const Json::Value& params, Json::Value& result)
{
    if (!featureApiThread(result))
        return false;
    Render::IContext* context = Compositing::Composite::currentContext();
    if (!context || !context->supportsDepthQuery()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Depth query is not supported. The filter stack must be present for the depth query to "
                          "function.");
        return false;
    }
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kQueryOwner, "getPositionForScreenCoordinate", "x", x) ||
        !json_Int(result, params, kQueryOwner, "getPositionForScreenCoordinate", "y", y))
        return false;
    if (!mComposite || !context->requestDepthAt(mComposite->getId(), x, y, true, true))
        return false;
    if (!Tarv::kTerra::renderWithCallbacks(Tarv::getCurrentContextId(), mComposite->getId()))
        return false;
    Render::IContext* after = Compositing::Composite::currentContext();
    std::vector<Render::DepthSample> samples;
    int32_t rx = x, ry = y;
    if (!after || !after->getDepthResult(mComposite->getId(), rx, ry, samples, true) || samples.empty())
        return false;
    const Render::DepthSample& s = samples.front();
    double global[3];
    mComposite->projectedToGlobal(s.position, global);
    Json::Value answer(Json::objectValue);
    answer["longitude"] = global[0];
    answer["latitude"] = global[1];
    answer["height"] = std::isfinite(global[2]) && global[2] > 0 ? global[2] : 0.0;
    answer["distance"] = s.distance;
    answer["x"] = s.position[0];
    answer["y"] = s.position[1];
    answer["z"] = s.position[2];
    answer["nx"] = s.normal[0];
    answer["ny"] = s.normal[1];
    answer["nz"] = s.normal[2];
    appendTo(result, answer);
    return true;
}

bool FeatureLayer::getFeaturesIntersectingLine(const Json::Value&, Json::Value& result)
{
    Tarv::reportError(result, Tarv::LogError, "Function 'getFeaturesIntersectingLine' not implemented.");
    return false;
}

bool FeatureLayer::getFeaturesIntersectingBBox(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "getFeaturesIntersectingBBox";
    for (const char* key : {"x0", "y0", "x1", "y1"})
        if (!Tarv::findMember(params, key)) {
            Tarv::printMessage(Tarv::LogWarning, "Features::FeatureLayer::getFeaturesIntersectingBBox()",
                               "A rectangle zone defined by real coordinates x0/y0/x1/y1 is required to perform "
                               "feature selection.");
            break;
        }
    if (!featureApiThread(result))
        return false;
    double c[4] = {0, 0, 0, 0};
    json_Real_Opt(result, params, kQueryOwner, cmd, "x0", c[0]);
    json_Real_Opt(result, params, kQueryOwner, cmd, "y0", c[1]);
    json_Real_Opt(result, params, kQueryOwner, cmd, "x1", c[2]);
    json_Real_Opt(result, params, kQueryOwner, cmd, "y1", c[3]);
    Render::PickRequest request;
    request.x0 = truncatedPixel(c[0]);
    request.y0 = truncatedPixel(c[1]);
    request.x1 = truncatedPixel(c[2]);
    request.y1 = truncatedPixel(c[3]);
    readPickFlags(result, params, cmd, true, request);
    if (request.x1 < request.x0)
        std::swap(request.x0, request.x1);
    if (request.y1 < request.y0)
        std::swap(request.y0, request.y1);
    return queuePick(request);
}

bool FeatureLayer::getFeaturesIntersectingScreenGeometry(const Json::Value& params, Json::Value& result)
{
    if (!featureApiThread(result))
        return false;
    Render::PickRequest request;
    if (const Json::Value* indices = Tarv::findMember(params, "indices"); indices && indices->isArray())
        for (const Json::Value& index : *indices)
            if (index.isIntegral() && index.isInt())
                request.indices.push_back(index.asInt());
    if (request.indices.empty()) {
        Tarv::reportError(result, Tarv::LogError, "There must be an array of integer called 'indices'.");
        return false;
    }
    if (const Json::Value* vertices = Tarv::findMember(params, "vertices"); vertices && vertices->isArray())
        for (const Json::Value& vertex : *vertices) {
            const Json::Value* vx = Tarv::findMember(vertex, "x");
            const Json::Value* vy = Tarv::findMember(vertex, "y");
            if (vx && vy && vx->isNumeric() && vy->isNumeric())
                request.vertices.push_back({vx->asFloat(), vy->asFloat()});
        }
    if (request.vertices.empty()) {
        Tarv::reportError(result, Tarv::LogError,
                          "There must be an array, called 'vertices',of objects with x and y float elements.");
        return false;
    }
    readPickFlags(result, params, "getFeaturesIntersectingScreenGeometry", false, request);
    return queuePick(request);
}

// ------------------------------------------------- selection, highlight ---

void FeatureLayer::applyStateToAll(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear,
                                   uint16_t outSet, uint16_t outClear, bool skipPendingUpload)
{
    for (auto* group : {&mServerTiles, &mStaticBlobs, &mDynamicGroups})
        for (const std::shared_ptr<FeatureData>& data : *group) {
            if (data->getState() != Resource::Handler::Active)
                continue;
            if (skipPendingUpload) {
                bool pending = false;
                for (const auto& entry : data->mRenderSets)
                    pending = pending || (entry.second.flags & FeatureRenderSet::NeedsUpload);
                if (pending)
                    continue;
            }
            data->applyStateFlags(names, inSet, inClear, outSet, outClear);
        }
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
}

void FeatureLayer::updateSelectionFlags(const std::set<std::string>& names, uint16_t inSet, uint16_t inClear,
                                        uint16_t outSet, uint16_t outClear)
{
    forEachData([&](FeatureData& data) { data.applyStateFlags(names, inSet, inClear, outSet, outClear); });
}

void FeatureLayer::uploadKeepingLabelTexts()
{
    forEachData([this](FeatureData& data) {
        data.keepLabelTexts(mPickRetiredTexts);
        data.upload();
    });
}

bool FeatureLayer::hideSelectionElements(const std::vector<uint64_t>& elementIds)
{
    std::set<std::string> fresh;
    for (uint64_t id : elementIds) {
        const std::string name = mIdRegistry.textOf((static_cast<uint32_t>(mSelectionIndex) << 24) |
                                                    static_cast<uint32_t>(id & 0xFFFFFFu));
        if (!name.empty() && mPickHidden.insert(name).second)
            fresh.insert(name);
    }
    if (fresh.empty())
        return false;
    updateSelectionFlags(fresh, FeatureFlags::Hidden, 0, 0, 0);
    // The pick draws again within this frame: the geometry without the
    // hidden features must be on the device before it does.
    uploadKeepingLabelTexts();
    return true;
}

void FeatureLayer::restoreSelectionElements()
{
    if (mPickHidden.empty())
        return;
    updateSelectionFlags(mPickHidden, 0, FeatureFlags::Hidden, 0, 0);
    mPickHidden.clear();
    uploadKeepingLabelTexts();
    if (mComposite)
        mComposite->markDirty();
}

// mode: 0 clear, 1 add, 2 set, 3 remove
bool FeatureLayer::changeSet(const Json::Value& params, Json::Value& result, std::set<std::string>& set,
                             const char* command, int mode, uint16_t flag)
{
    if (!featureApiThread(result))
        return false;
    const bool selection = flag == FeatureFlags::Selected;
    if (mode != 0 && (params.isArray() || (selection && (mode == 1 || mode == 2) && params.isString())))
        Tarv::printMessage(Tarv::LogWarning, kQueryOwner,
                           "The Feature layer command syntax '%s: [ .. ]' is deprecated ( but still working ) as of "
                           "2020.03. Please put the feature ids in the new member array called 'features' instead.",
                           command);
    std::set<std::string> ids;
    if (mode != 0)
        readFeatureIdList(params, ids);
    switch (mode) {
    case 0:
        set.clear();
        applyStateToAll(set, 0, 0, 0, flag, selection);
        return true;
    case 1:
        set.insert(ids.begin(), ids.end());
        break;
    case 2:
        set = ids;
        break;
    default:
        for (const std::string& id : ids)
            set.erase(id);
        break;
    }
    // Adding to the selection never clears; every other change clears the features outside the set.
    const bool keepOthers = selection && mode == 1;
    applyStateToAll(set, flag, 0, 0, keepOthers ? 0 : flag, false);
    return true;
}

bool FeatureLayer::clearSelection(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mSelectedFeatures, "clearSelection", 0, FeatureFlags::Selected);
}
bool FeatureLayer::addToSelection(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mSelectedFeatures, "addToSelection", 1, FeatureFlags::Selected);
}
bool FeatureLayer::setSelectionSet(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mSelectedFeatures, "setSelectionSet", 2, FeatureFlags::Selected);
}
bool FeatureLayer::removeFromSelectionSet(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mSelectedFeatures, "removeFromSelectionSet", 3, FeatureFlags::Selected);
}
bool FeatureLayer::clearHighlight(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mHighlightedFeatures, "clearHighlight", 0, FeatureFlags::Highlighted);
}
bool FeatureLayer::addToHighlight(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mHighlightedFeatures, "addToHighlight", 1, FeatureFlags::Highlighted);
}
bool FeatureLayer::setHighlightSet(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mHighlightedFeatures, "setHighlightSet", 2, FeatureFlags::Highlighted);
}
bool FeatureLayer::removeFromHighlightSet(const Json::Value& p, Json::Value& r)
{
    return changeSet(p, r, mHighlightedFeatures, "removeFromHighlightSet", 3, FeatureFlags::Highlighted);
}

bool FeatureLayer::getSelectionSet(const Json::Value&, Json::Value& result)
{
    for (const std::string& id : mSelectedFeatures)
        appendTo(result, id);
    return true;
}

bool FeatureLayer::getHighlightSet(const Json::Value&, Json::Value& result)
{
    for (const std::string& id : mHighlightedFeatures)
        appendTo(result, id);
    return true;
}

} // namespace Features
