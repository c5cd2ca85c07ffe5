// Commands of the "Features" layer that create and change features, load
// data and configure the feature server.
#include <json/value.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <string>

#include "Compositing/Composite.h"
#include "Features/FeatureLayer.h"
#include "Features/FeatureTiles.h"
#include "Projection/IProjection.h"
#include "Resource/DataRequest.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace Features {

namespace {

const char* const kEditOwner = "FeatureLayer";

// Text alignment keywords of addObject: where the text lies against its point.
int32_t addObjectAlignment(const std::string& word)
{
    static const std::pair<const char*, int32_t> kWords[] = {
        {"TOPLEFT", 36},           {"TOPCENTRE", 33},           {"TOPRIGHT", 34},         {"LEFT", 12},
        {"CENTRE", 9},             {"RIGHT", 10},               {"BOTTOMLEFT", 20},       {"BOTTOMCENTRE", 17},
        {"BOTTOMRIGHT", 18},       {"ANCHOR_TOPLEFT", 18},      {"ANCHOR_TOPCENTRE", 17}, {"ANCHOR_TOPRIGHT", 20},
        {"ANCHOR_LEFT", 10},       {"ANCHOR_CENTRE", 9},        {"ANCHOR_RIGHT", 12},     {"ANCHOR_BOTTOMLEFT", 34},
        {"ANCHOR_BOTTOMCENTRE", 33}, {"ANCHOR_BOTTOMRIGHT", 36},
    };
    for (const auto& w : kWords)
        if (word == w.first)
            return w.second;
    return -1;
}

// Anchor keywords of setObjectParameters (they name the anchor point).
int32_t anchorAlignment(const std::string& word)
{
    static const std::pair<const char*, int32_t> kWords[] = {
        {"TOPLEFT", 18}, {"TOPCENTRE", 17},  {"TOPRIGHT", 20},     {"LEFT", 10},          {"CENTRE", 9},
        {"RIGHT", 12},   {"BOTTOMLEFT", 34}, {"BOTTOMCENTRE", 33}, {"BOTTOMRIGHT", 36},
    };
    for (const auto& w : kWords)
        if (word == w.first)
            return w.second;
    return 0;
}

std::string lowerText(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

int32_t horizontalAnchorBit(const std::string& word)
{
    if (word == "left")
        return 0x02;
    if (word == "centre")
        return 0x01;
    if (word == "right")
        return 0x04;
    return 0;
}

int32_t verticalAnchorBit(const std::string& word)
{
    if (word == "top")
        return 0x10;
    if (word == "centre")
        return 0x08;
    if (word == "bottom")
        return 0x20;
    if (word == "baseline")
        return 0x40;
    return 0;
}

Feature newFeatureRecord()
{
    Feature f;
    f.firstPoint = -1;
    f.textBufferIndex = -1;
    f.stringIDBufferIndex = -1;
    f.layer = 255;
    f.textAlignment = 9;
    f.styleIndex = 0xFFFF;
    f.firstIcon = -1;
    return f;
}

void appendMetaPair(FeatureData& data, Feature& f, const std::string& key, const std::string& value)
{
    data.mMetaKeys.push_back(static_cast<int32_t>(data.mMetaStr.size()));
    data.mMetaStr += key;
    data.mMetaStr.push_back('\0');
    data.mMetaValues.push_back(static_cast<int32_t>(data.mMetaStr.size()));
    data.mMetaStr += value;
    data.mMetaStr.push_back('\0');
    ++f.nMetadata;
}

void appendTextTo(FeatureData& data, Feature& f, const std::string& text)
{
    if (text.empty())
        return;
    if (!data.mTextStr.empty())
        data.mTextStr.push_back('\0');
    f.textBufferIndex = static_cast<int32_t>(data.mTextStr.size());
    data.mTextStr += text;
}

void storeEntries(FeatureData& data, Feature& target, const std::vector<std::array<double, 3>>& entries,
                  bool oriented)
{
    if (entries.empty())
        return;
    target.firstPoint = static_cast<int32_t>(data.mPoints.size());
    target.nPoints = static_cast<int32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        data.mPoints.push_back(entries[i]);
        data.mNodeFlags.push_back(0);
        if (!oriented || i % 2 == 0)
            for (int a = 0; a < 3; ++a) {
                data.mBoundsMin[a] = std::min(data.mBoundsMin[a], entries[i][a]);
                data.mBoundsMax[a] = std::max(data.mBoundsMax[a], entries[i][a]);
            }
    }
}

void splitIds(const std::string& text, std::set<std::string>& out)
{
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!piece.empty())
            out.insert(piece);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
}


// A feature being added to a dynamic group: its record (looked up by
// position, as adding its ring may move the records) and what the group held
// before, so that a refused feature leaves nothing behind.
struct AddedFeatureDraft {
    FeatureData& data;
    const size_t at;
    const size_t childListCount;
    const size_t pointCount;
    const size_t metaCount;

    explicit AddedFeatureDraft(FeatureData& d)
        : data(d), at(d.mFeatures.size()), childListCount(d.mChildLists.size()), pointCount(d.mPoints.size()),
          metaCount(d.mMetaKeys.size())
    {
    }

    Feature& record() { return data.mFeatures[at]; }

    void takeBack()
    {
        data.mFeatures.resize(at);
        data.mChildLists.resize(childListCount);
        data.mPoints.resize(pointCount);
        data.mNodeFlags.resize(pointCount);
        data.mMetaKeys.resize(metaCount);
        data.mMetaValues.resize(metaCount);
    }

    void start(const std::string& id)
    {
        data.mFeatures.push_back(newFeatureRecord());
        record().index = static_cast<int32_t>(at);
        record().flags = FeatureFlags::Root;
        if (!id.empty()) {
            record().stringIDBufferIndex = static_cast<int32_t>(data.mStringIDStr.size());
            data.mStringIDStr += id;
            data.mStringIDStr.push_back('\0');
        }
    }

    // False when "type" is missing.
    bool readAttributes(const Json::Value& params, Json::Value& result, bool& closed, std::string& name,
                        std::string& type)
    {
        const char* cmd = "addFeature";
        json_Bool_Opt(result, params, kEditOwner, cmd, "closed", closed);
        json_String_Opt(result, params, kEditOwner, cmd, "name", name);
        if (!json_String(result, params, kEditOwner, cmd, "type", type))
            return false;
        json_Float_Opt(result, params, kEditOwner, cmd, "rotation", record().rotation);
        json_Float_Opt(result, params, kEditOwner, cmd, "radius", record().radius);
        if (const Json::Value* n = Tarv::findMember(params, "arc-normal"); n && n->isObject()) {
            const Json::Value* nx = Tarv::findMember(*n, "x");
            const Json::Value* ny = Tarv::findMember(*n, "y");
            const Json::Value* nz = Tarv::findMember(*n, "z");
            if (nx && ny && nz && nx->isNumeric() && ny->isNumeric() && nz->isNumeric()) {
                record().arcNormal[0] = nx->asFloat();
                record().arcNormal[1] = ny->asFloat();
                record().arcNormal[2] = nz->asFloat();
            }
        }
        return true;
    }

    // kind stays -1 for an unknown type; false when a text feature has no "text".
    bool readKind(const Json::Value& params, Json::Value& result, const std::string& type, int32_t& kind)
    {
        if (type == "lines") {
            kind = Line;
            record().flags |= FeatureFlags::Polyline;
        } else if (type == "poly") {
            kind = Polygon;
        } else if (type == "circles" || type == "points") {
            kind = Point;
        } else if (type == "arc") {
            kind = Arc;
        } else if (type == "text") {
            kind = Text;
            std::string text;
            if (!json_String(result, params, kEditOwner, "addFeature", "text", text))
                return false;
            appendTextTo(data, record(), text);
        }
        return true;
    }

    void readAlignment(const Json::Value& params, Json::Value& result)
    {
        const char* cmd = "addFeature";
        std::string alignment;
        json_String_Opt(result, params, kEditOwner, cmd, "alignment", alignment);
        if (!alignment.empty()) {
            const int32_t bits = addObjectAlignment(alignment);
            if (bits > 0)
                record().textAlignment = static_cast<uint8_t>(bits);
            return;
        }
        std::string h, v;
        json_String_Opt(result, params, kEditOwner, cmd, "text-anchor-horizontal", h);
        json_String_Opt(result, params, kEditOwner, cmd, "text-anchor-vertical", v);
        h = lowerText(h);
        v = lowerText(v);
        int32_t bits = 0;
        if (h.empty()) {
            bits = 0x01;
        } else {
            bits = horizontalAnchorBit(h);
            if (!bits)
                Tarv::printMessage(Tarv::LogError, kEditOwner,
                                   "Invalid value passed to \"text-anchor-horizontal\": \"%s\"", h.c_str());
        }
        if (v.empty()) {
            bits |= 0x40;
        } else {
            bits |= verticalAnchorBit(v);
            if (!bits)
                Tarv::printMessage(Tarv::LogError, kEditOwner,
                                   "Invalid value passed to \"text-anchor-vertical\": \"%s\"", v.c_str());
        }
        if (bits)
            record().textAlignment = static_cast<uint8_t>(bits);
    }

    // The fixed pairs, then the given "metadata" by key.
    void addMetadata(const Json::Value& params, const std::string& id, const std::string& name, int32_t kind)
    {
        record().firstMetadata = static_cast<int32_t>(data.mMetaKeys.size());
        appendMetaPair(data, record(), "id", id);
        appendMetaPair(data, record(), "name", name);
        appendMetaPair(data, record(), "type", "dynamic");
        record().type = static_cast<uint8_t>(kind);
        if (const Json::Value* meta = Tarv::findMember(params, "metadata"); meta && meta->isObject()) {
            std::vector<std::string> keys = meta->getMemberNames();
            std::sort(keys.begin(), keys.end());
            for (const std::string& key : keys) {
                const Json::Value& v = (*meta)[key];
                char text[64];
                if (v.isString()) {
                    appendMetaPair(data, record(), key, v.asString());
                } else if (v.isBool()) {
                    appendMetaPair(data, record(), key, v.asBool() ? "1" : "0");
                } else if (v.isNumeric()) {
                    const double d = v.asDouble();
                    if (d == std::floor(d) && d >= -2147483648.0 && d <= 2147483647.0) {
                        std::snprintf(text, sizeof text, "%d", static_cast<int>(d));
                    } else {
                        // "%f" with a full stop also in a host that runs with
                        // a decimal comma: styles read the value back.
                        const auto written = std::to_chars(text, text + sizeof text - 1,
                                                           static_cast<double>(static_cast<float>(d)),
                                                           std::chars_format::fixed, 6);
                        *written.ptr = '\0';
                    }
                    appendMetaPair(data, record(), key, text);
                }
            }
        }
    }

    // A polygon's points go to its outer ring, a child record; returns the ring's position.
    size_t addRing()
    {
        record().nChildren = 1;
        record().childlistIndex = static_cast<int32_t>(data.mChildLists.size());
        data.mChildLists.push_back(static_cast<int32_t>(data.mFeatures.size()));
        Feature ring = newFeatureRecord();
        ring.index = static_cast<int32_t>(data.mFeatures.size());
        ring.type = Line;
        ring.flags = FeatureFlags::Closed;
        ring.stringIDBufferIndex = record().stringIDBufferIndex;
        const size_t target = data.mFeatures.size();
        data.mFeatures.push_back(ring);
        return target;
    }

    // False (reported) for an arc of radius 0 or a chord longer than its diameter.
    bool checkArc(const std::vector<std::array<double, 3>>& entries, Json::Value& result)
    {
        if (record().radius == 0) {
            Tarv::reportError(result, Tarv::LogError, "Invalid ARC: ARC radius can not be 0.");
            return false;
        }
        const float limit = 2.0f * std::fabs(record().radius);
        for (size_t i = 0; i + 1 < entries.size(); i += 2) {
            const double dx = entries[i + 1][0] - entries[i][0], dy = entries[i + 1][1] - entries[i][1],
                         dz = entries[i + 1][2] - entries[i][2];
            const float d = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
            if (d > limit) {
                Tarv::reportError(result, Tarv::LogError,
                                  "Invalid ARC: The distance between the start and end points must be less than or "
                                  "equal to twice the magnitude of the radius.");
                return false;
            }
            if (d == 0)
                Tarv::reportError(result, Tarv::LogError, "Invalid ARC: ARC can not be defined by the same point twice.");
        }
        return true;
    }
};
} // namespace

// ------------------------------------------------------------- readers ---

bool readFeatureId(const Json::Value& params, Json::Value& result, std::string& id)
{
    const Json::Value* v = params.isObject() ? Tarv::findMember(params, "id") : nullptr;
    if (v && v->isString()) {
        id = v->asString();
        return true;
    }
    if (v && v->isNumeric() && !v->isBool()) {
        const double d = v->asDouble();
        if (v->isUInt64())
            id = std::to_string(v->asUInt64());
        else if (std::isfinite(d) && d >= 0 && d < 18446744073709551616.0)
            id = std::to_string(static_cast<uint64_t>(d));
        else
            id = "0";  // negative or out of range: what the unsigned conversion can give
        return true;
    }
    Tarv::reportError(result, Tarv::LogError, "id is invalid, value should be a string or an integer.");
    return false;
}

bool retrievePoints(const Json::Value* value, Json::Value& result, std::vector<std::array<double, 3>>& out,
                    bool normalsAllowed, bool& oriented)
{
    out.clear();
    oriented = false;
    if (!value || value->isNull())
        return false;
    if (!value->isArray()) {
        Tarv::reportError(result, Tarv::LogError, "'points' must be an array.");
        return false;
    }
    bool plain = false;
    for (const Json::Value& element : *value) {
        const Json::Value* x = Tarv::findMember(element, "x");
        const Json::Value* y = Tarv::findMember(element, "y");
        if (!x || x->isNull() || !y || y->isNull())
            continue;
        std::array<double, 3> p = {0, 0, 0};
        if (!json_Real(result, element, kEditOwner, "retrievePoints", "x", p[0]) ||
            !json_Real(result, element, kEditOwner, "retrievePoints", "y", p[1]))
            return false;
        json_Real_Opt(result, element, kEditOwner, "retrievePoints", "z", p[2]);
        const bool hasNormal = normalsAllowed && Tarv::findMember(element, "nx") && Tarv::findMember(element, "ny") &&
                               Tarv::findMember(element, "nz");
        // A list is all plain or all oriented; the point that mixes them is not taken.
        if ((hasNormal && plain) || (!hasNormal && oriented)) {
            Tarv::reportError(result, Tarv::LogError,
                              "All the points of the feature must be non-oriented or oriented, can't be mixed");
            return false;
        }
        std::array<double, 3> n = {0, 0, 0};
        if (hasNormal && (!json_Real(result, element, kEditOwner, "retrievePoints", "nx", n[0]) ||
                          !json_Real(result, element, kEditOwner, "retrievePoints", "ny", n[1]) ||
                          !json_Real(result, element, kEditOwner, "retrievePoints", "nz", n[2])))
            return false;
        out.push_back(p);
        if (hasNormal) {
            out.push_back(n);
            oriented = true;
        } else {
            plain = true;
        }
    }
    return true;
}

// ------------------------------------------------------ dynamic groups ---

bool FeatureLayer::lookupTileKeyFromJson(const Json::Value& params, TileRecord& tile,
                                         Tarv::IProjection*& projection) const
{
    std::string name;
    if (const Json::Value* p = Tarv::findMember(params, "projection"); p && p->isString() && !p->asString().empty())
        name = p->asString();
    else
        name = mComposite && mComposite->hasProjection() ? "EPSG:4326" : "NONE";
    projection = Convertion::getProjection(name, true);
    tile = TileRecord();
    tile.lod = 6;
    const Json::Value* points = Tarv::findMember(params, "points");
    if (!points) {
        Tarv::printMessage(Tarv::LogInfo, kEditOwner, "No 'points' node.");
        return false;
    }
    if (!points->isArray()) {
        Tarv::printMessage(Tarv::LogInfo, kEditOwner, "'points' must be an array.");
        return false;
    }
    for (const Json::Value& element : *points) {
        const Json::Value* x = Tarv::findMember(element, "x");
        const Json::Value* y = Tarv::findMember(element, "y");
        if (!x || !y || !x->isNumeric() || !y->isNumeric())
            continue;
        const Json::Value* z = Tarv::findMember(element, "z");
        double p[3] = {x->asDouble(), y->asDouble(), z && z->isNumeric() ? z->asDouble() : 0.0};
        if (projection && projection->name != "NONE") {
            projection->toGlobal(p, true, 1);
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
                return false;
            tile = Tiles::tileOfPoint(p[0], p[1]);
        } else {
            tile.x = tile.y = tile.lod = 0;
            tile.west = tile.south = -std::numeric_limits<double>::max();
            tile.east = tile.north = std::numeric_limits<double>::max();
            tile.key = 0;
        }
        return true;
    }
    return true;
}

std::shared_ptr<FeatureData> FeatureLayer::getDynamicGroup(const std::string& name, int32_t key, const TileRecord& tile,
                                                           Tarv::IProjection* projection)
{
    if (!projection)
        projection = Convertion::getProjection("EPSG:4326", true);
    for (const std::shared_ptr<FeatureData>& group : mDynamicGroups)
        if (group->mTile.x == tile.x && group->mTile.y == tile.y && group->mTile.lod == tile.lod &&
            group->mProjection == projection && (group->mName == name || group->mId == key))
            return group;
    auto group = std::make_shared<FeatureData>();
    group->mAddress = "dynamic_feature_group_" + std::to_string(tile.x) + "_" + std::to_string(tile.y) + "_" +
                      std::to_string(tile.lod);
    group->mSourceKind = FeatureData::DynamicGroup;
    group->mTile = tile;
    group->mName = name;
    group->mId = key;
    group->mOwner = this;
    group->mProjection = projection;
    mDynamicGroups.push_back(group);
    // Dynamic groups hold no bytes to load: they are complete and active at once.
    group->setComplete();
    group->setState(Resource::Handler::Activating);
    group->activate();
    group->setState(Resource::Handler::Active);
    return group;
}

// ------------------------------------------------------------- addObject ---

bool FeatureLayer::addFeature(const Json::Value& params, Json::Value& result, std::shared_ptr<FeatureData>& group)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "addObject: id not defined");
        return false;
    }
    TileRecord tile;
    Tarv::IProjection* projection = nullptr;
    lookupTileKeyFromJson(params, tile, projection);
    std::string groupName = "default";
    if (const Json::Value* g = Tarv::findMember(params, "group"); g && !g->isNull())
        groupName = g->isString() ? g->asString() : g->toStyledString();
    group = getDynamicGroup(groupName, 0, tile, projection);
    FeatureData& data = *group;

    AddedFeatureDraft draft(data);
    draft.start(id);
    bool closed = false;
    std::string name, type;
    int32_t kind = -1;
    if (!draft.readAttributes(params, result, closed, name, type) || !draft.readKind(params, result, type, kind)) {
        draft.takeBack();
        return false;
    }
    draft.readAlignment(params, result);
    if (kind < 0) {
        Tarv::reportError(result, Tarv::LogError, "'type' is invalid.");
        draft.takeBack();
        return false;
    }
    draft.addMetadata(params, id, name, kind);
    if (closed)
        draft.record().flags |= FeatureFlags::Closed;
    const size_t target = kind == Polygon ? draft.addRing() : draft.at;
    std::vector<std::array<double, 3>> entries;
    bool oriented = false;
    retrievePoints(Tarv::findMember(params, "points"), result, entries, true, oriented);
    if (kind == Arc && !draft.checkArc(entries, result)) {
        draft.takeBack();
        return false;
    }
    storeEntries(data, data.mFeatures[target], entries, oriented);
    if (oriented) {
        data.mFeatures[target].flags |= FeatureFlags::NormalPairs;
        if (kind == Polygon)
            draft.record().flags |= FeatureFlags::NormalPairs;
    }
    if (kind == Polygon) {
        if (const Json::Value* holes = Tarv::findMember(params, "holes"); holes && !holes->isNull()) {
            if (holes->isArray())
                for (const Json::Value& hole : *holes)
                    addHole(data, data.mFeatures[draft.at], hole, result);
            else
                addHole(data, data.mFeatures[draft.at], *holes, result);
        }
    }
    data.prepareFeature(data.mFeatures[draft.at]);
    return true;
}

void FeatureLayer::addHole(FeatureData& data, Feature& container, const Json::Value& hole, Json::Value& result)
{
    if (container.childlistIndex + container.nChildren != static_cast<int32_t>(data.mChildLists.size())) {
        Tarv::printMessage(Tarv::LogError, kEditOwner,
                           "failed to create feature hole, most likely addHole function is being called in the "
                           "context of an unexpected feature hierarchy.");
        return;
    }
    ++container.nChildren;
    data.mChildLists.push_back(static_cast<int32_t>(data.mFeatures.size()));
    Feature ring = newFeatureRecord();
    ring.index = static_cast<int32_t>(data.mFeatures.size());
    ring.type = Line;
    ring.flags = FeatureFlags::Closed | FeatureFlags::Hole;
    ring.stringIDBufferIndex = container.stringIDBufferIndex;
    data.mFeatures.push_back(ring);  // container may move from here on
    std::vector<std::array<double, 3>> entries;
    bool oriented = false;
    retrievePoints(&hole, result, entries, false, oriented);
    storeEntries(data, data.mFeatures.back(), entries, false);
}

bool FeatureLayer::addObject(const Json::Value& params, Json::Value& result)
{
    std::lock_guard<std::mutex> hold(mEditLock);
    std::shared_ptr<FeatureData> group;
    if (!addFeature(params, result, group))
        return false;
    group->rebuildGeometry(nullptr);
    requestStyleFonts();
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::addObjects(const Json::Value& params, Json::Value& result)
{
    std::lock_guard<std::mutex> hold(mEditLock);
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                           "The Feature layer command syntax 'addObjects: [ .. ]' is deprecated ( but still working ) "
                           "as of 2020.03. Please put the objects in the new member array called 'objects' instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "objects");
        if (!list) {
            Tarv::printMessage(Tarv::LogError, kEditOwner,
                               "The Feature layer command 'addObjects' must have a member array called 'objects'");
            return false;
        }
    }
    std::vector<std::shared_ptr<FeatureData>> groups;
    if (list->isArray())
        for (const Json::Value& element : *list) {
            std::shared_ptr<FeatureData> group;
            if (!addFeature(element, result, group)) {
                Tarv::reportError(result, Tarv::LogError,
                                  "addObjects tried to add an invalid feature and aborted. Not all your features "
                                  "were added.");
                requestUpdate();
                return false;
            }
            if (std::find(groups.begin(), groups.end(), group) == groups.end()) {
                // Most lists go to one group: room for the rest of them
                // (a point and three metadata pairs each) at once.
                // Growth stays geometric: many small lists cost no more.
                if (groups.empty()) {
                    const size_t more = list->size() - 1;
                    auto room = [](auto& v, size_t extra) {
                        const size_t need = v.size() + extra;
                        if (need > v.capacity())
                            v.reserve(std::max(need, 2 * v.capacity()));
                    };
                    room(group->mFeatures, more);
                    room(group->mPoints, more);
                    room(group->mNodeFlags, more);
                    room(group->mMetaKeys, 3 * more);
                    room(group->mMetaValues, 3 * more);
                }
                groups.push_back(group);
            }
        }
    for (const std::shared_ptr<FeatureData>& group : groups)
        group->rebuildGeometry(nullptr);
    requestStyleFonts();
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

// ------------------------------------------------------ editing commands ---

bool FeatureLayer::findGroupForMovedFeature(const Feature& f, FeatureData& data, std::shared_ptr<FeatureData>& target)
{
    if (data.mName != "default")
        return false;
    if (f.type == Polygon) {
        for (int32_t c = 0; c < f.nChildren; ++c)
            if (const Feature* ring = data.child(f, c))
                if (findGroupForMovedFeature(*ring, data, target))
                    return true;
        return false;
    }
    if (f.nPoints <= 0 || f.firstPoint < 0 || static_cast<size_t>(f.firstPoint) >= data.mPoints.size())
        return false;
    double p[3] = {data.mPoints[static_cast<size_t>(f.firstPoint)][0], data.mPoints[static_cast<size_t>(f.firstPoint)][1],
                   data.mPoints[static_cast<size_t>(f.firstPoint)][2]};
    if (!data.mProjection || data.mProjection->name == "NONE")
        return false;  // groups of composites without projection cover everything
    data.mProjection->toGlobal(p, true, 1);
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
        return false;
    const TileRecord tile = Tiles::tileOfPoint(p[0], p[1]);
    if (tile.x == data.mTile.x && tile.y == data.mTile.y && tile.lod == data.mTile.lod)
        return false;
    target = getDynamicGroup("default", 0, tile, data.mProjection);
    return target.get() != &data;
}

bool FeatureLayer::addPoints(const Json::Value& params, Json::Value& result)
{
    std::lock_guard<std::mutex> hold(mEditLock);
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    std::vector<std::array<double, 3>> positions, withNormals;
    bool orientedPositions = false, oriented = false;
    const Json::Value* points = Tarv::findMember(params, "points");
    const bool first = retrievePoints(points, result, positions, false, orientedPositions);
    const bool second = first && retrievePoints(points, result, withNormals, true, oriented);
    if (!first || !second || positions.empty()) {
        Tarv::reportError(result, Tarv::LogError, "must have an array 'points' of vector3.");
        return false;
    }
    // Copy of the list: a move can add a group.
    const std::vector<std::shared_ptr<FeatureData>> groups = mDynamicGroups;
    for (const std::shared_ptr<FeatureData>& group : groups) {
        FeatureData& data = *group;
        for (size_t i = 0; i < data.mFeatures.size(); ++i) {
            if (!data.matches(data.mFeatures[i], id))
                continue;
            Feature& f = data.mFeatures[i];
            const bool takeNormals = (f.flags & FeatureFlags::NormalPairs) || f.nPoints == 0;
            if (takeNormals && oriented) {
                f.flags |= FeatureFlags::NormalPairs;
                if (f.type == Polygon)
                    for (int32_t c = 0; c < f.nChildren; ++c)
                        if (Feature* ch = data.child(f, c))
                            ch->flags |= FeatureFlags::NormalPairs;
            }
            data.appendFeaturePoints(data.mFeatures[i], takeNormals ? withNormals : positions);
            std::shared_ptr<FeatureData> target;
            if (findGroupForMovedFeature(data.mFeatures[i], data, target)) {
                const Feature source = data.mFeatures[i];
                target->mFeatures.push_back(Feature());
                FeatureData::copyFeature(source, data, target->mFeatures.back(), *target);
                const size_t moved = target->mFeatures.size() - 1;
                for (int32_t c = 0; c < source.nChildren; ++c)
                    if (const Feature* ch = data.child(source, c)) {
                        const Feature childCopy = *ch;
                        target->mFeatures.push_back(Feature());
                        FeatureData::copyFeature(childCopy, data, target->mFeatures.back(), *target);
                    }
                data.releaseDynamicFeature(data.mFeatures[i]);
                data.markRenderSet(data.mFeatures[i].styleIndex);
                data.mFeatures[i].prepareState = 0;
                data.prepareFeature(data.mFeatures[i]);
                target->prepareFeature(target->mFeatures[moved]);
                target->rebuildGeometry(nullptr);
            } else {
                data.prepareFeature(data.mFeatures[i]);
            }
            data.rebuildGeometry(nullptr);
            if (mComposite)
                mComposite->markDirty();
            requestUpdate();
            return true;
        }
    }
    return false;
}

bool FeatureLayer::clearPoints(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    bool anyCleared = false;
    for (const std::shared_ptr<FeatureData>& group : mDynamicGroups) {
        FeatureData& data = *group;
        bool cleared = false;
        for (Feature& f : data.mFeatures) {
            if (!data.matches(f, id))
                continue;
            std::function<void(Feature&)> clear = [&](Feature& g) {
                g.nPoints = 0;
                g.firstPoint = -1;
                g.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
                for (int32_t c = 0; c < g.nChildren; ++c)
                    if (Feature* ch = data.child(g, c))
                        clear(*ch);
            };
            clear(f);
            data.markRenderSet(f.styleIndex);
            f.prepareState = 0;
            data.prepareFeature(f);
            cleared = true;
        }
        if (cleared)
            data.rebuildGeometry(nullptr);
        anyCleared = anyCleared || cleared;
    }
    // The command answers true also for an id no feature carries.
    if (!anyCleared)
        Tarv::reportError(result, Tarv::LogWarning,
                          "clearPoints: no dynamic feature has the id '%s'; no points were cleared.", id.c_str());
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::movePointOnce(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    auto number = [&](const char* key) {
        const Json::Value* v = Tarv::findMember(params, key);
        return v && v->isNumeric() ? v->asDouble() : 0.0;
    };
    const std::array<double, 3> position = {number("x"), number("y"), number("z")};
    std::array<double, 3> normal = {0, 0, 0};
    const Json::Value* nx = Tarv::findMember(params, "nx");
    const Json::Value* ny = Tarv::findMember(params, "ny");
    const Json::Value* nz = Tarv::findMember(params, "nz");
    if (nx && ny && nz && nx->isNumeric() && ny->isNumeric() && nz->isNumeric())
        normal = {nx->asDouble(), ny->asDouble(), nz->asDouble()};
    int32_t index = 0;
    if (const Json::Value* v = Tarv::findMember(params, "point-index"); v && v->isNumeric())
        index = v->asInt();
    std::function<bool(FeatureData&, Feature&)> move = [&](FeatureData& data, Feature& f) -> bool {
        if (f.type == Polygon) {
            if (f.nChildren == 0) {
                Tarv::printMessage(Tarv::LogError, kEditOwner, "Boundary polygon have no children.");
                return false;
            }
            if (f.nChildren > 1)
                Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                                   "Boundary polygon have more than one child. Adding the point to the first child.");
            Feature* ring = data.child(f, 0);
            if (!ring || !move(data, *ring))
                return false;
            f.prepareState = 0;
            f.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
            data.markRenderSet(f.styleIndex);
            return true;
        }
        const bool pairs = (f.flags & FeatureFlags::NormalPairs) != 0;
        const int64_t at = pairs ? 2 * static_cast<int64_t>(index) : index;
        if (at < 0 || at >= f.nPoints || f.firstPoint < 0 ||
            static_cast<size_t>(f.firstPoint + at) >= data.mPoints.size()) {
            Tarv::printMessage(Tarv::LogError, kEditOwner, "moveFeaturePoint: pointIndex >= feature->nPoints");
            return false;
        }
        const size_t k = static_cast<size_t>(f.firstPoint + at);
        data.mPoints[k] = position;
        if (pairs && (normal[0] != 0 || normal[1] != 0 || normal[2] != 0) && k + 1 < data.mPoints.size())
            data.mPoints[k + 1] = normal;
        f.flags &= static_cast<uint16_t>(~FeatureFlags::CentreValid);
        f.prepareState = 0;
        data.markRenderSet(f.styleIndex);
        return true;
    };
    bool found = false;
    forAllData([&](FeatureData& data) {
        for (size_t i = 0; i < data.mFeatures.size(); ++i)
            if (data.matches(data.mFeatures[i], id) && !(data.mFeatures[i].flags & FeatureFlags::Hidden)) {
                found = true;
                move(data, data.mFeatures[i]);
            }
    });
    if (!found)
        Tarv::reportError(result, Tarv::LogWarning,
                          "movePoint: no visible feature has the id '%s'; no point was moved.", id.c_str());
    return true;
}

bool FeatureLayer::movePoint(const Json::Value& params, Json::Value& result)
{
    if (!movePointOnce(params, result))
        return false;
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::movePoints(const Json::Value& params, Json::Value& result)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                           "The Feature layer command syntax 'movePoints: [ .. ]' is deprecated ( but still working ) "
                           "as of 2020.03. Please put the feature points in the new member array called 'points' "
                           "instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "points");
        if (!list) {
            Tarv::printMessage(Tarv::LogError, kEditOwner,
                               "The Feature layer command 'movePoints' require a 'points' array.");
            return false;
        }
    }
    if (list->isArray())
        for (const Json::Value& element : *list)
            if (!movePointOnce(element, result))
                return false;
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::removeObject(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::isApiThread()) {
        Tarv::reportError(result, Tarv::LogError,
                          "The command must be called from the same thread that called Tarv::kTerra::initialize "
                          "initially and has a current OpenGL rendering context.");
        return false;
    }
    if (params.isArray())
        Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                           "The Feature layer command syntax 'removeObject: [ .. ]' is deprecated ( but still working ) "
                           "as of 2020.03. Please put the feature ids in the new member array called 'features' "
                           "instead.");
    std::set<std::string> ids;
    readFeatureIdList(params, ids);
    std::set<std::string> removed;
    forAllData([&](FeatureData& data) {
        bool released = false;
        for (Feature& f : data.mFeatures) {
            if (!(f.flags & FeatureFlags::Root) || f.stringIDBufferIndex <= 0 || !ids.count(data.stringId(f)))
                continue;
            const std::string id = data.stringId(f);
            removed.insert(id);
            if (f.pickId != 0)
                mIdRegistry.release(id);
            f.pickId = 0;
            data.releaseDynamicFeature(f);
            data.markRenderSet(f.styleIndex);
            released = true;
        }
        if (released && data.getState() == Resource::Handler::Active)
            data.rebuildGeometry(nullptr);
    });
    // The command answers true whatever it found; the reply names the ids
    // that removed nothing.
    if (ids.empty())
        Tarv::reportError(result, Tarv::LogWarning, "removeObject: no feature id was given; nothing was removed.");
    for (const std::string& id : ids)
        if (!removed.count(id))
            Tarv::reportError(result, Tarv::LogWarning,
                              "removeObject: no feature has the id '%s'; nothing was removed for it.", id.c_str());
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::addMetaData(const Json::Value& params, Json::Value& result)
{
    std::string id;
    if (!readFeatureId(params, result, id)) {
        Tarv::reportError(result, Tarv::LogError, "id must be defined for this function");
        return false;
    }
    std::string texts[3];
    const char* const keys[3] = {"key", "value", "type"};
    const char* const missing[3] = {"'key' must be defined for this function", "'value' must be defined for this function",
                                    "'type' must be defined for this function"};
    for (int i = 0; i < 3; ++i) {
        const Json::Value* v = Tarv::findMember(params, keys[i]);
        if (!v || v->isNull()) {
            Tarv::reportError(result, Tarv::LogError, "%s", missing[i]);
            return false;
        }
        if (v->isString())
            texts[i] = v->asString();
        else if (v->isBool())
            texts[i] = v->asBool() ? "true" : "false";
        else if (v->isIntegral())
            texts[i] = v->isInt64() ? std::to_string(v->asInt64()) : std::to_string(v->asUInt64());
        else if (v->isNumeric())
            texts[i] = Json::Value(v->asDouble()).asString();
        else {
            Tarv::reportError(result, Tarv::LogError, "%s", missing[i]);
            return false;
        }
    }
    if (texts[2] != "Integer" && texts[2] != "Real" && texts[2] != "String" && texts[2] != "Date") {
        Tarv::reportError(result, Tarv::LogError, "'type' string does not define a valid Tarv::MetaType");
        return false;
    }
    bool anyChanged = false;
    forAllData([&](FeatureData& data) {
        bool changed = false;
        for (Feature& f : data.mFeatures) {
            if (!data.matches(f, id))
                continue;
            std::vector<std::pair<std::string, std::string>> pairs;
            for (int32_t i = 0; i < f.nMetadata; ++i) {
                const size_t k = static_cast<size_t>(f.firstMetadata + i);
                if (k >= data.mMetaKeys.size())
                    break;
                const std::string key = data.mMetaStr.c_str() + data.mMetaKeys[k];
                if (key != texts[0])
                    pairs.emplace_back(key, data.mMetaStr.c_str() + data.mMetaValues[k]);
            }
            pairs.emplace_back(texts[0], texts[1]);
            f.firstMetadata = static_cast<int32_t>(data.mMetaKeys.size());
            f.nMetadata = 0;
            for (const auto& pair : pairs)
                appendMetaPair(data, f, pair.first, pair.second);
            const uint16_t oldStyle = f.styleIndex;
            f.prepareState = 0;
            f.styleIndex = 0xFFFF;
            data.bindStyle(f);
            data.prepareFeature(f);
            data.markRenderSet(oldStyle);
            data.markRenderSet(f.styleIndex);
            changed = true;
        }
        if (changed)
            data.rebuildGeometry(nullptr);
        anyChanged = anyChanged || changed;
    });
    if (!anyChanged)
        Tarv::reportError(result, Tarv::LogWarning,
                          "addMetaData: no feature has the id '%s'; the pair was not added.", id.c_str());
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

// ------------------------------------------- visibility, group parameters ---

bool FeatureLayer::setObjectParameters(const Json::Value& params, Json::Value& result)
{
    if (!Tarv::isApiThread()) {
        Tarv::reportError(result, Tarv::LogError,
                          "The command must be called from the same thread that called Tarv::kTerra::initialize "
                          "initially and has a current OpenGL rendering context.");
        return false;
    }
    if (params.isArray())
        Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                           "The Feature layer command syntax 'setObjectParameters: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the visible features in the new member array called "
                           "'visibility' instead.");
    std::set<std::string> show, hide;
    bool ok = true;
    const Json::Value* visibility = params.isArray() ? &params : Tarv::findMember(params, "visibility");
    if (visibility) {
        if (!visibility->isArray()) {
            Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                               "The Feature layer command 'setObjectParameters' member 'visibles' must be an array.");
            return false;
        }
        for (const Json::Value& element : *visibility) {
            std::string id;
            if (!readFeatureId(element, result, id))
                return false;
            const Json::Value* visible = Tarv::findMember(element, "visible");
            if (!visible || !visible->isBool()) {
                Tarv::reportError(result, Tarv::LogError,
                                  "Invalid 'visible' format. Excpected: '\"visible\" : true/false'");
                ok = false;
                continue;
            }
            (visible->asBool() ? show : hide).insert(id);
        }
    } else if (params.isObject()) {
        if (const Json::Value* visible = Tarv::findMember(params, "visible")) {
            std::string id;
            if (readFeatureId(params, result, id)) {
                const bool on = visible->isBool() ? visible->asBool()
                                                  : (visible->isNumeric() ? visible->asDouble() != 0 : false);
                (on ? show : hide).insert(id);
            }
        }
        if (const Json::Value* v = Tarv::findMember(params, "disable"); v && v->isString())
            splitIds(v->asString(), hide);
        if (const Json::Value* v = Tarv::findMember(params, "enable"); v && v->isString())
            splitIds(v->asString(), show);
    }
    if (!show.empty() || !hide.empty())
        forEachData([&](FeatureData& data) {
            data.applyStateFlags(show, 0, FeatureFlags::Hidden, 0, 0);
            data.applyStateFlags(hide, FeatureFlags::Hidden, 0, 0, 0);
        });

    const Json::Value* labelId = params.isObject() ? Tarv::findMember(params, "id") : nullptr;
    if (labelId && !labelId->isNull()) {
        std::string id;
        if (readFeatureId(params, result, id)) {
            int32_t bits = 0;
            if (const Json::Value* a = Tarv::findMember(params, "alignment"); a && a->isString())
                bits = anchorAlignment(a->asString());
            if (const Json::Value* h = Tarv::findMember(params, "text-anchor-horizontal"); h && h->isString()) {
                bits |= horizontalAnchorBit(lowerText(h->asString()));
                if (!bits)
                    Tarv::printMessage(Tarv::LogError, kEditOwner,
                                       "Invalid value passed to \"text-anchor-horizontal\": \"%s\"",
                                       h->asString().c_str());
            }
            if (const Json::Value* v = Tarv::findMember(params, "text-anchor-vertical"); v && v->isString()) {
                bits |= verticalAnchorBit(lowerText(v->asString()));
                if (!bits)
                    Tarv::printMessage(Tarv::LogError, kEditOwner,
                                       "Invalid value passed to \"text-anchor-vertical\": \"%s\"",
                                       v->asString().c_str());
            }
            bool hasCentre = false;
            double centre[3] = {0, 0, 0};
            if (const Json::Value* c = Tarv::findMember(params, "centroid"); c && c->isObject()) {
                const Json::Value* x = Tarv::findMember(*c, "x");
                const Json::Value* y = Tarv::findMember(*c, "y");
                if (x && !x->isNull() && y && !y->isNull()) {
                    if (!json_Real(result, *c, kEditOwner, "setObjectParameters", "x", centre[0]) ||
                        !json_Real(result, *c, kEditOwner, "setObjectParameters", "y", centre[1]))
                        return false;
                    json_Real_Opt(result, *c, kEditOwner, "setObjectParameters", "z", centre[2]);
                    hasCentre = true;
                } else {
                    Tarv::printMessage(Tarv::LogError, kEditOwner,
                                       "Error while setting centroid: both \"x\" and \"y\" must be provided. \"z\" is "
                                       "optional.");
                }
            }
            std::string text;
            if (const Json::Value* t = Tarv::findMember(params, "text"); t && t->isString())
                text = t->asString();
            bool hasRotation = false;
            float rotation = 0;
            if (const Json::Value* r = Tarv::findMember(params, "rotation"); r && r->isNumeric()) {
                hasRotation = true;
                rotation = static_cast<float>(r->asDouble() * 0.017453292519943295);
            }
            if (bits || hasCentre || !text.empty() || hasRotation)
                forAllData([&](FeatureData& data) {
                    bool marked = false;
                    for (Feature& f : data.mFeatures) {
                        if (!data.matches(f, id))
                            continue;
                        if (bits & 0x07)
                            f.textAlignment = static_cast<uint8_t>((f.textAlignment & ~0x07) | (bits & 0x07));
                        if (bits & 0x78)
                            f.textAlignment = static_cast<uint8_t>((f.textAlignment & ~0x78) | (bits & 0x78));
                        if (hasCentre) {
                            std::copy(centre, centre + 3, f.centre);
                            f.flags |= FeatureFlags::CentreValid;
                        }
                        if (!text.empty())
                            appendTextTo(data, f, text);
                        if (hasRotation)
                            f.rotation = rotation;
                        f.firstIcon = -1;
                        f.prepareState = 0;
                        data.prepareFeature(f);
                        if (f.styleIndex != 0xFFFF) {
                            data.markRenderSet(f.styleIndex);
                            marked = true;
                        }
                    }
                    if (marked)
                        data.rebuildGeometry(nullptr);
                });
        }
    }
    if (mComposite)
        mComposite->markDirty();
    return ok;
}

bool FeatureLayer::setGroupParameters(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, kEditOwner,
                           "The Feature layer command syntax 'setGroupParameters: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the group parameters in the new member array called "
                           "'groups' instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "groups");
        if (!list)
            return true;
    }
    // Group parameters are accepted and change nothing.
    return (list->isArray() || list->isObject()) && list->size() > 0;
}

// --------------------------------------------------------- data loading ---

bool FeatureLayer::requestDataLoad(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "requestDataLoad";
    std::string url, name, nameKey = "name";
    int32_t id = 0, sourceId = -1, heightLod = 8;
    bool caseInsensitive = true, heightSampling = false;
    json_String_Opt(result, params, kEditOwner, cmd, "url", url);
    json_String_Opt(result, params, kEditOwner, cmd, "name", name);
    json_Int_Opt(result, params, kEditOwner, cmd, "id", id);
    json_Int_Opt(result, params, kEditOwner, cmd, "source-id", sourceId);
    if (const Json::Value* lod = Tarv::findMember(params, "height-sample-lod"); lod && !lod->isNull()) {
        heightSampling = true;
        json_Int_Opt(result, params, kEditOwner, cmd, "height-sample-lod", heightLod);
    }
    json_String_Opt(result, params, kEditOwner, cmd, "name-key", nameKey);
    json_Bool_Opt(result, params, kEditOwner, cmd, "case-insensitive-key", caseInsensitive);
    bool projectionNamed = false;
    Tarv::IProjection* projection = nullptr;
    if (!readDataProjection(params, result, cmd, &projection, &projectionNamed))
        return false;
    // Without an address the host's data source answers a request naming
    // the layer, name, id and source.
    const std::string address =
        url.empty() ? mName + "/" + name + "/" + std::to_string(id) + "/" + std::to_string(sourceId) : url;
    createBlobData(address, [&](FeatureData& data, Resource::Request& request) {
        request.flags |= Resource::Request::NoShare;
        if (url.empty()) {
            auto ask = std::make_shared<Tarv::DataRequest>(name);
            ask->ownerId = compositeId();
            ask->layerId = mId;
            ask->type = 3;
            ask->id = id;
            ask->sourceId = sourceId;
            request.userData = ask;
        }
        data.mTile.lod = 6;
        data.mName = name;
        data.mId = id;
        data.mProjection = projection;
        data.mProjectionGiven = projectionNamed;
        data.mNameKey = nameKey;
        data.mCaseInsensitiveKey = caseInsensitive;
        data.mHeightSampling = heightSampling;
        data.mHeightSampleLod = heightLod;
    });
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FeatureLayer::getBlobUserData(const Json::Value& params, Json::Value& result)
{
    std::string name;
    int32_t id = -1;
    json_String_Opt(result, params, kEditOwner, "getBlobUserData", "name", name);
    json_Int_Opt(result, params, kEditOwner, "getBlobUserData", "id", id);
    if (name.empty() && id == -1) {
        Tarv::reportError(result, Tarv::LogError, "getBlobUserData, blob id or name must be defined for this function");
        return false;
    }
    Json::Value out(Json::arrayValue);
    for (const std::shared_ptr<FeatureData>& data : mStaticBlobs)
        if (data->mName == name || data->mId == id) {
            Json::Value entry(Json::objectValue);
            entry["name"] = std::string(data->mName.c_str());
            entry["id"] = data->mId;
            entry["data"] = std::string(data->mUserData.c_str());
            out.append(entry);
        }
    Tarv::resultMember(result, "user data") = out;
    return true;
}

bool FeatureLayer::dynamicFeatureMemoryHousekeeping(const Json::Value&, Json::Value&)
{
    std::vector<std::shared_ptr<FeatureData>> emptied;
    for (const std::shared_ptr<FeatureData>& group : mDynamicGroups) {
        FeatureData old;
        std::swap(old.mFeatures, group->mFeatures);
        std::swap(old.mPoints, group->mPoints);
        std::swap(old.mNodeFlags, group->mNodeFlags);
        std::swap(old.mTextStr, group->mTextStr);
        std::swap(old.mChildLists, group->mChildLists);
        std::swap(old.mMetaStr, group->mMetaStr);
        std::swap(old.mMetaKeys, group->mMetaKeys);
        std::swap(old.mMetaValues, group->mMetaValues);
        std::swap(old.mStringIDStr, group->mStringIDStr);
        std::swap(old.mLayerNames, group->mLayerNames);
        group->mStringIDStr.assign(kLazyDeletedId, kLazyDeletedIdBytes);
        for (const Feature& f : old.mFeatures) {
            if (f.stringIDBufferIndex < 0)
                continue;
            if (f.stringIDBufferIndex == 0) {
                group->mRenderSets[f.styleIndex].flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
                continue;
            }
            if (!(f.flags & FeatureFlags::Root))
                continue;  // rings and holes come with their container
            group->mFeatures.push_back(newFeatureRecord());
            const size_t at = group->mFeatures.size() - 1;
            FeatureData::copyFeature(f, old, group->mFeatures[at], *group);
            for (int32_t c = 0; c < f.nChildren; ++c)
                if (const Feature* ch = old.child(f, c)) {
                    group->mFeatures.push_back(newFeatureRecord());
                    FeatureData::copyFeature(*ch, old, group->mFeatures.back(), *group);
                }
        }
        // The copies bind their style again; the features that went lose their pick ids.
        for (const Feature& f : old.mFeatures)
            if (f.stringIDBufferIndex > 0 && (f.flags & FeatureFlags::Root) && f.pickId != 0)
                mIdRegistry.release(old.stringId(f));
        old.mFeatures.clear();
        for (Feature& f : group->mFeatures)
            if (f.flags & FeatureFlags::Root)
                group->prepareFeature(f);
        if (group->mFeatures.empty())
            emptied.push_back(group);
        else
            group->rebuildGeometry(nullptr);
    }
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    for (const std::shared_ptr<FeatureData>& group : emptied) {
        if (manager)
            manager->cancel(group);
        group->releaseGpuResources();
        mDynamicGroups.erase(std::find(mDynamicGroups.begin(), mDynamicGroups.end(), group));
    }
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::clearAllDynamicFeatures(const Json::Value&, Json::Value&)
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    for (const std::shared_ptr<FeatureData>& group : mDynamicGroups) {
        if (manager)
            manager->cancel(group);
        group->releaseFeatureIds();
        group->releaseGpuResources();
        group->mOwner = nullptr;
    }
    mDynamicGroups.clear();
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

// ------------------------------------------------------ server settings ---

bool FeatureLayer::configureServer(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configureServer";
    // The server's projection first: a name no projection answers to leaves
    // the earlier configuration as it was.
    Tarv::IProjection* serverProjection = nullptr;
    if (const Json::Value* p = Tarv::findMember(params, "projection"); p && p->isString() && !p->asString().empty()) {
        serverProjection = Convertion::getProjection(p->asString(), false);
        if (!serverProjection) {
            Tarv::reportError(result, Tarv::LogError,
                              "Feature layer 'configureServer': unknown projection \"%s\"; the server settings "
                              "were not changed",
                              p->asString().c_str());
            return false;
        }
    }
    json_String_Opt(result, params, kEditOwner, cmd, "address", mServerAddress);
    json_String_Opt(result, params, kEditOwner, cmd, "name", mName);
    std::string queryType;
    if (!json_String(result, params, kEditOwner, cmd, "query-type", queryType))
        return false;
    json_Int_Opt(result, params, kEditOwner, cmd, "source-id", mSourceId);
    json_Int_Opt(result, params, kEditOwner, cmd, "min-lod", mMinLod);
    json_Int_Opt(result, params, kEditOwner, cmd, "max-lod", mMaxLod);
    json_Bool_Opt(result, params, kEditOwner, cmd, "patch-below-min-lod", mPatchBelowMinLod);
    static const std::pair<const char*, int32_t> kTypes[] = {{"wfs", 0}, {"Tarv", 1}, {"Virtual", 2}, {"osm", 3}};
    for (const auto& t : kTypes)
        if (queryType == t.first)
            mQueryType = t.second;
    json_String_Opt(result, params, kEditOwner, cmd, "name-key", mNameKey);
    json_Bool_Opt(result, params, kEditOwner, cmd, "case-insensitive-key", mCaseInsensitiveKey);
    mServerProjection = serverProjection ? serverProjection : Convertion::getProjection("EPSG:4326", true);
    if (const Json::Value* filters = Tarv::findMember(params, "filters"); filters && !filters->isNull()) {
        if (filters->isArray())
            for (const Json::Value& f : *filters)
                addServerFilter(f, result);
        else
            addServerFilter(*filters, result);
    }
    json_String_Opt(result, params, kEditOwner, cmd, "query-template", mQueryTemplate);
    json_String_Opt(result, params, kEditOwner, cmd, "typename-query-template", mTypenameQueryTemplate);
    // Tiles of an earlier configuration belong to another server.
    dropServerTiles();
    mServerConfigured = true;
    // With the new levels; at once when the composite draws no tiles yet,
    // else once the layer's data are in (update).
    std::vector<Map::Tile::TileKey> drawn;
    if (mComposite)
        mComposite->leafTiles(drawn);
    if (mTileClientOf || (mVisible && drawn.empty()))
        registerTileClient();
    requestUpdate();
    return true;
}

bool FeatureLayer::addServerFilter(const Json::Value& params, Json::Value& result)
{
    bool clear = true;
    int32_t lod = 0;
    json_Bool_Opt(result, params, kEditOwner, "addServerFilter", "clear", clear);
    if (!json_Int(result, params, kEditOwner, "addServerFilter", "lod", lod))
        return false;
    std::set<std::string>& entry = mServerFilters[lod];
    std::set<std::string> names;
    if (!clear)
        names = entry;
    auto textOf = [](const Json::Value& v) -> std::string {
        if (v.isString())
            return v.asString();
        if (v.isBool())
            return v.asBool() ? "true" : "false";
        if (v.isIntegral())
            return v.isInt64() ? std::to_string(v.asInt64()) : std::to_string(v.asUInt64());
        if (v.isNumeric())
            return Json::Value(v.asDouble()).asString();
        return std::string();
    };
    const Json::Value* types = Tarv::findMember(params, "data-types");
    if (types && types->isArray())
        for (const Json::Value& v : *types)
            names.insert(textOf(v));
    else
        names.insert(types ? textOf(*types) : std::string());
    entry = names;
    return true;
}

} // namespace Features
