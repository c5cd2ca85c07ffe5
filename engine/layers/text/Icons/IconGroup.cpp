#include "Icons/IconGroup.h"
#include "Icons/IconLimits.h"
#include "LayerBase/BillboardMesh.h"

#include "LayerBase/HeightSampling.h"

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "Compositing/Composite.h"
#include "Foundation/AABB3.h"
#include "Icons/IconLayer.h"
#include "Icons/IconText.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Text/Font.h"
#include "context/IContext.h"

namespace MapObject {

namespace {

constexpr const char* kClass = "IconGroup";
constexpr double kLargest = std::numeric_limits<double>::max();
constexpr double kLowest = -std::numeric_limits<double>::max();
constexpr double kEpsilon = 2.220446049250313e-16;
constexpr double kMoveEpsilon = 1.1920928955078125e-07;

int64_t steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double distance(const IconGroup::Vec3& a, const IconGroup::Vec3& b)
{
    return (a - b).length();
}


Render::Matrix16f stateTransform(int i, int n, float w, float h)
{
    // translation (i * w / n, 0, 0) x scale (w / n, h, 1)
    Render::Matrix16f m = Render::identity16f();
    m[0] = w / static_cast<float>(n);
    m[5] = h;
    m[12] = static_cast<float>(i) * w / static_cast<float>(n);
    return m;
}

Render::Mat44<double> multiply(const Render::Mat44<double>& a, const Render::Mat44<double>& b)
{
    Render::Mat44<double> r;
    Render::Mat44<double>::multiplyInto(a, b, r);
    return r;
}

Render::Mat44<double> translation(const IconGroup::Vec3& p)
{
    Render::Mat44<double> m;
    m.m[12] = p.x;
    m.m[13] = p.y;
    m.m[14] = p.z;
    return m;
}

Render::Mat44<double> scaling(double x, double y, double z)
{
    Render::Mat44<double> m;
    m.m[0] = x;
    m.m[5] = y;
    m.m[10] = z;
    return m;
}

Render::Mat44<double> rotationZ(double a)
{
    Render::Mat44<double> m;
    m.m[0] = std::cos(a);
    m.m[1] = std::sin(a);
    m.m[4] = -std::sin(a);
    m.m[5] = std::cos(a);
    return m;
}

IconGroup::Vec3 transformPoint(const Render::Mat44<double>& m, const IconGroup::Vec3& p)
{
    return {m.m[0] * p.x + m.m[4] * p.y + m.m[8] * p.z + m.m[12],
            m.m[1] * p.x + m.m[5] * p.y + m.m[9] * p.z + m.m[13],
            m.m[2] * p.x + m.m[6] * p.y + m.m[10] * p.z + m.m[14]};
}

bool readNumber(const Json::Value& params, const char* key, double& out)
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || !v->isNumeric())
        return false;
    out = v->asDouble();
    return true;
}

} // namespace

// ------------------------------------------------------------------ records ---

IconGroup::TileKey IconGroup::TileKey::make(int32_t x, int32_t y, int32_t level)
{
    TileKey key;
    key.x = x;
    key.y = y;
    key.level = level;
    key.code = ((static_cast<uint64_t>(static_cast<uint32_t>(y) & 0x0FFFFFFFu) |
                 (static_cast<uint64_t>(static_cast<uint32_t>(level)) << 28))
                << 28) |
               (static_cast<uint64_t>(static_cast<uint32_t>(x)) & 0x0FFFFFFFu);
    key.extra = 0;
    return key;
}

std::function<int64_t()>& IconGroup::clock()
{
    static std::function<int64_t()> source = steadyMilliseconds;
    return source;
}

IconGroup::IconGroup(int32_t ownerId_, int32_t groupValue_, IconLayer* layer_)
    : groupValue(groupValue_), ownerId(ownerId_), layer(layer_)
{
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = kLargest;
        boundsMax[i] = kLowest;
    }
    lastFrameTime = clock()();
}

IconGroup::~IconGroup()
{
    releaseGPUResources();
}

// ------------------------------------------------------------ configuration ---

int32_t IconGroup::parseAlignment(const std::string& text)
{
    return Render::MeshUtils::parseBillboardAlignment(text);
}

std::string IconGroup::alignmentToString(int32_t bits)
{
    std::string text;
    Render::MeshUtils::billboardAlignmentToString(bits, text);
    return text;
}

bool IconGroup::configure(const Json::Value& params, Json::Value& reply, bool hasLodService)
{
    const char* command = "configure";
    std::string newName;
    if (!json_String(reply, params, kClass, command, "name", newName))
        return false;
    name = newName;
    groupName = newName;

    json_String_Opt(reply, params, kClass, command, "simulation", simulation);
    if (!simulation.empty()) {
        simulationActive = true;
        fixedSize = false;
        use2DProjection = false;
    } else {
        simulationActive = false;
    }
    if (const Json::Value* v = Tarv::findMember(params, "scale-size"); v && !v->isNull()) {
        double s = scale[0];
        json_Real_Opt(reply, params, kClass, command, "scale-size", s);
        scale[0] = scale[1] = scale[2] = s;
    }
    json_Bool_Opt(reply, params, kClass, command, "fixed-size", fixedSize);
    if (!fixedSize)
        use2DProjection = false;
    json_Bool_Opt(reply, params, kClass, command, "visible", visible);

    std::string url = bitmap;
    json_String_Opt(reply, params, kClass, command, "bitmap", url);
    if (url != bitmap) {
        bitmap = url;
        bitmapTexture = std::make_unique<Render::TextureResource>(ownerId, bitmap, 17);
        meshesBuilt = false;
    }
    // Counts that size memory: one texture matrix per state, one record per
    // simulated particle.
    bool countsAccepted = json_Count_Opt(reply, params, kClass, command, "bitmap-state-count", bitmapStateCount, 0,
                                         kMaxIconStates);
    url = clusterBitmap;
    json_String_Opt(reply, params, kClass, command, "cluster-bitmap", url);
    if (url != clusterBitmap) {
        clusterBitmap = url;
        clusterBitmapTexture = std::make_unique<Render::TextureResource>(ownerId, clusterBitmap, 0);
        meshesBuilt = false;
    }
    countsAccepted = json_Count_Opt(reply, params, kClass, command, "cluster-bitmap-state-count",
                                    clusterBitmapStateCount, 0, kMaxIconStates) &&
                     countsAccepted;
    countsAccepted = json_Count_Opt(reply, params, kClass, command, "max-icons", maxIcons, 0, kMaxGroupIcons) &&
                     countsAccepted;

    std::string xAlign = alignmentToString(alignment), yAlign = xAlign;
    json_String_Opt(reply, params, kClass, command, "x-align", xAlign);
    json_String_Opt(reply, params, kClass, command, "y-align", yAlign);
    int32_t bits = parseAlignment(xAlign) | parseAlignment(yAlign);
    if (!(bits & (8 | 16 | 32 | 64)))
        bits |= 16;
    if (!(bits & (1 | 2 | 4)))
        bits |= 1;
    alignment = bits;

    json_Real_Opt(reply, params, kClass, command, "x-offset", xOffset);
    json_Real_Opt(reply, params, kClass, command, "y-offset", yOffset);
    json_Real_Opt(reply, params, kClass, command, "min-hit-test-width", hitTestLimits[0]);
    json_Real_Opt(reply, params, kClass, command, "min-hit-test-height", hitTestLimits[1]);
    json_Real_Opt(reply, params, kClass, command, "max-hit-test-width", hitTestLimits[2]);
    json_Real_Opt(reply, params, kClass, command, "max-hit-test-height", hitTestLimits[3]);
    json_Real_Opt(reply, params, kClass, command, "clip-distance", clipDistance);
    if (clipDistance < kEpsilon)
        Tarv::printMessage(Tarv::LogWarning, "MapObject::IconGroup::configure()",
                           "clip distance is very small, clipping has been disabled for this group");
    clipEnabled = clipDistance != kLargest && !(clipDistance < kEpsilon);
    if (hasLodService) {
        json_Int_Opt(reply, params, kClass, command, "split-level", splitLevel);
        json_Int_Opt(reply, params, kClass, command, "cluster-offset", clusterOffset);
    }
    std::copy(hitTestLimits, hitTestLimits + 4, hitTestLimitsCopy);
    json_Bool_Opt(reply, params, kClass, command, "follow-camera-rotation", followCameraRotation);
    json_Int_Opt(reply, params, kClass, command, "fade-in-time", fadeInTime);
    json_Bool_Opt(reply, params, kClass, command, "use-2d-projection", use2DProjection);
    json_Bool_Opt(reply, params, kClass, command, "depth-test", depthTest);
    if (depthTest)
        use2DProjection = false;
    use2DProjectionInEffect = use2DProjection;
    refreshNeeded = true;
    return countsAccepted;
}

void IconGroup::setFont(const std::shared_ptr<Foundation::Font>& newFont)
{
    font = newFont;
    fontAvailable = font != nullptr;
    if (meshesBuilt)
        textsToFont();
}

void IconGroup::textsToFont()
{
    if (!font || !font->isLoaded())
        return;
    for (auto& [id, icon] : icons)
        for (auto& text : icon.texts)
            if (text) {
                std::copy(quadBounds, quadBounds + 6, text->anchorBox);
                text->buildMesh(ownerId, *font);
            }
}

// ---------------------------------------------------------- icons from JSON ---

bool IconGroup::addIcons(const Json::Value& params, Json::Value& reply)
{
    return createOrUpdateIconsFromJson(params, reply, false);
}

bool IconGroup::updateIcons(const Json::Value& params, Json::Value& reply)
{
    return createOrUpdateIconsFromJson(params, reply, true);
}

bool IconGroup::createOrUpdateIconsFromJson(const Json::Value& params, Json::Value& reply, bool updateOnly)
{
    const char* command = "createOrUpdateIconsFromJson";
    int32_t id = -1;
    std::string iconName;
    json_Int_Opt(reply, params, kClass, command, "id", id);
    json_String_Opt(reply, params, kClass, command, "name", iconName);
    if (id == -1 && !iconName.empty()) {
        if (iconName == "no-name" || !nameIndex.count(iconName)) {
            Tarv::reportError(reply, Tarv::LogWarning,
                              "no icon with name %s found. When adding an icon you need to supply an id",
                              iconName.c_str());
            return false;
        }
        id = nameIndex[iconName];
    }
    if (id == -1) {
        for (auto& [key, icon] : icons)
            createOrUpdateIconFromJson(icon, true, true, params, reply);
        return true;
    }
    auto it = icons.find(id);
    const bool existed = it != icons.end();
    if (!existed) {
        if (updateOnly) {
            Tarv::reportError(reply, Tarv::LogWarning, "Trying to update icon that is not previously added");
            return false;
        }
        if (static_cast<int64_t>(icons.size()) >= maxIcons) {
            ++iconsRefusedWhenFull;
            return false;
        }
        IconItem fresh;
        fresh.iconId = id;
        fresh.id = id;
        fresh.name = iconName;
        it = icons.emplace(id, std::move(fresh)).first;
    }
    return createOrUpdateIconFromJson(it->second, existed, updateOnly, params, reply);
}

bool IconGroup::createOrUpdateIconFromJson(IconItem& icon, bool existed, bool updateOnly, const Json::Value& params,
                                           Json::Value& reply)
{
    const char* command = "createOrUpdateIconFromJson";
    if (const Json::Value* data = Tarv::findMember(params, "data")) {
        if (data->isObject()) {
            Json::StreamWriterBuilder builder;
            icon.data = Json::writeString(builder, *data);
        } else if (data->isString()) {
            icon.data = data->asString();
        }
    }
    json_Int_Opt(reply, params, kClass, command, "z-index", icon.zIndex);
    bool sample = (icon.flags & SampleHeight) != 0;
    bool shown = (icon.flags & Visible) != 0;
    json_Bool_Opt(reply, params, kClass, command, "sample-height", sample);
    json_Bool_Opt(reply, params, kClass, command, "visible", shown);
    icon.flags = static_cast<uint8_t>((icon.flags & 32) | (sample ? SampleHeight : 0) | (shown ? Visible : 0));

    double height = 0;
    json_Real_Opt(reply, params, kClass, command, "z", height);
    json_Real_Opt(reply, params, kClass, command, "height", height);

    Vec3 target = icon.position;
    double x = 0, y = 0, lat = 0, lon = 0;
    if (readNumber(params, "x", x) && readNumber(params, "y", y)) {
        target = {x, y, height};
        double global[3];
        compositeToGlobal(target, global);
        icon.longitude = global[0];
        icon.latitude = global[1];
        icon.height = global[2];
    } else if (readNumber(params, "latitude", lat) && readNumber(params, "longitude", lon)) {
        icon.latitude = lat;
        icon.longitude = lon;
        icon.height = height;
        target = globalToComposite(lon, lat, height + icon.groundHeight);
    }
    icon.samplePriority = 0;
    if (!existed)
        icon.position = target;
    icon.alpha = 1.0f;
    icon.id = icon.iconId;
    json_Float_Opt(reply, params, kClass, command, "rotation", icon.rotation);
    if (const Json::Value* o = Tarv::findMember(params, "orientation"); o && o->isArray()) {
        Vec3 v{(*o)[0].isNumeric() ? (*o)[0].asDouble() : 0.0, (*o)[1].isNumeric() ? (*o)[1].asDouble() : 0.0,
               (*o)[2].isNumeric() ? (*o)[2].asDouble() : 0.0};
        const double len = v.length();
        icon.orientation = len != 0 ? v / len : v;
    }

    std::vector<std::shared_ptr<IconText>> touched;
    if (auto text = getOrCreateIconText(icon, params, reply))
        touched.push_back(text);
    if (const Json::Value* list = Tarv::findMember(params, "texts"); list && list->isArray())
        for (const Json::Value& element : *list)
            if (auto text = getOrCreateIconText(icon, element, reply))
                touched.push_back(text);
    for (auto& text : touched) {
        text->depthTest = depthTest;
        if (text->needsMesh() && meshesBuilt && font && font->isLoaded()) {
            std::copy(quadBounds, quadBounds + 6, text->anchorBox);
            text->buildMesh(ownerId, *font);
        }
    }

    int32_t time = 0;
    int32_t state = static_cast<int32_t>(icon.state);
    json_Int_Opt(reply, params, kClass, command, "time", time);
    json_Int_Opt(reply, params, kClass, command, "state", state);
    json_Bool_Opt(reply, params, kClass, command, "rotate-text", icon.rotateText);

    if (state != static_cast<int32_t>(icon.state)) {
        bool stateAnimation = false;
        json_Bool_Opt(reply, params, kClass, command, "state-animation", stateAnimation);
        cancelAnimations(Animation::State, icon.iconId);
        if (time > 0 && stateAnimation) {
            Animation a;
            a.kind = Animation::State;
            a.id = icon.iconId;
            a.duration = time;
            a.fromValue = icon.state;
            a.toValue = static_cast<float>(state);
            a.linear = true;
            animations.push_back(a);
            animationGroupState[Animation::State] = 1;
        } else {
            icon.state = static_cast<float>(state);
        }
    }
    if (distance(target, icon.position) > kMoveEpsilon) {
        bool linear = false;
        json_Bool_Opt(reply, params, kClass, command, "linear-animation", linear);
        cancelAnimations(Animation::Position, icon.iconId);
        if (time < 1) {
            icon.position = target;
        } else {
            Animation a;
            a.kind = Animation::Position;
            a.id = icon.iconId;
            a.duration = time;
            a.from = icon.position;
            a.to = target;
            a.linear = linear;
            animations.push_back(a);
            animationGroupState[Animation::Position] = 1;
        }
    }
    if (existed || updateOnly)
        updateIconCell(icon, time);
    else
        addIcon(icon);
    return true;
}

std::shared_ptr<IconText> IconGroup::getOrCreateIconText(IconItem& icon, const Json::Value& params, Json::Value& reply)
{
    int32_t textId = 0;
    json_Int_Opt(reply, params, kClass, "update", "text-id", textId);
    if (textId < 0 || textId > 8) {
        Tarv::reportError(reply, Tarv::LogError, "text-id is invalid, value should between 0 and 8.");
        return nullptr;
    }
    // A description without label keys leaves the label slots alone.
    static const char* const kTextKeys[] = {"text", "text-alignment", "text-size", "text-color", "text-r", "text-g",
                                            "text-b", "text-a", "text-shadow-color", "text-bg-color"};
    bool hasTextKey = false;
    for (const char* key : kTextKeys)
        hasTextKey = hasTextKey || Tarv::findMember(params, key) != nullptr;
    if (!icon.texts[textId] && !hasTextKey)
        return nullptr;
    if (!icon.texts[textId])
        icon.texts[textId] = std::make_shared<IconText>();
    icon.texts[textId]->update(params, reply);
    return icon.texts[textId];
}

void IconGroup::addIcon(IconItem& icon)
{
    iconsTouched = true;
    insertIconIntoCell(icon, true);
    highestZIndex = std::max(highestZIndex, icon.zIndex);
    nameIndex[icon.name] = icon.iconId;
    refreshNeeded = true;
}

void IconGroup::updateIconCell(IconItem& icon, int32_t time)
{
    iconsTouched = true;
    auto cell = clusterCells.find(icon.tileKey);
    if (cell == clusterCells.end())
        return;
    heightSampledIds.erase(icon.iconId);
    recomputeHighestZIndex();
    auto& ids = cell->second.ids;
    ids.erase(std::remove(ids.begin(), ids.end(), icon.iconId), ids.end());
    animating = time > 0;
    insertIconIntoCell(icon, false);
    refreshNeeded = true;
}

void IconGroup::releaseIcon(IconItem& icon)
{
    for (auto& text : icon.texts)
        if (text) {
            text->releaseGPUResources();
            text.reset();
        }
    cancelAnimations(Animation::State, icon.iconId);
    cancelAnimations(Animation::Position, icon.iconId);
    for (auto it = nameIndex.begin(); it != nameIndex.end();)
        it = it->first == icon.name ? nameIndex.erase(it) : std::next(it);
}

void IconGroup::removeIcon(int32_t id)
{
    auto it = icons.find(id);
    if (it == icons.end())
        return;
    auto cell = clusterCells.find(it->second.tileKey);
    if (cell != clusterCells.end()) {
        auto& ids = cell->second.ids;
        ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    heightSampledIds.erase(id);
    releaseIcon(it->second);
    icons.erase(it);
    refreshNeeded = true;
}

void IconGroup::clear()
{
    for (int k = 0; k < 3; ++k)
        stopAnimations(static_cast<Animation::Kind>(k));
    for (auto& [id, icon] : icons)
        for (auto& text : icon.texts)
            if (text)
                text->releaseGPUResources();
    icons.clear();
    clusterCells.clear();
    clusters.clear();
    heightSampledIds.clear();
    for (auto& list : drawLists)
        list.clear();
    nameIndex.clear();
    releaseIdBuffers();
    animating = false;
    refreshNeeded = true;
}

void IconGroup::markIconsNotUpdated(bool value)
{
    for (auto& [key, cell] : clusterCells)
        cell.touched = value;
    for (auto& [id, icon] : icons)
        icon.flags = value ? (icon.flags | Touched) : (icon.flags & ~Touched);
    iconsTouched = value;
}

void IconGroup::removeNotUpdatedIcons()
{
    if (!iconsTouched) {
        clear();
        return;
    }
    for (auto cell = clusterCells.begin(); cell != clusterCells.end();) {
        std::vector<int32_t> kept;
        for (int32_t id : cell->second.ids) {
            auto it = icons.find(id);
            if (it == icons.end())
                continue;
            if (cell->second.touched && (it->second.flags & Touched)) {
                kept.push_back(id);
                continue;
            }
            heightSampledIds.erase(id);
            releaseIcon(it->second);
            icons.erase(it);
        }
        cell->second.ids = kept;
        cell = cell->second.touched ? std::next(cell) : clusterCells.erase(cell);
        recomputeHighestZIndex();
    }
    refreshNeeded = true;
}

void IconGroup::recomputeHighestZIndex()
{
    int32_t highest = -10000;
    for (const auto& [id, icon] : icons)
        highest = std::max(highest, icon.zIndex);
    highestZIndex = highest;
}

bool IconGroup::findIconIdByName(const std::string& iconName, int32_t& id) const
{
    if (iconName == "no-name")
        return false;
    auto it = nameIndex.find(iconName);
    if (it == nameIndex.end())
        return false;
    id = it->second;
    return true;
}

void IconGroup::copyIcons(std::map<int32_t, IconItem>& out) const
{
    if (&out != &icons)
        out = icons;
}

bool IconGroup::getIcon(int32_t id, IconItem& out) const
{
    auto it = icons.find(id);
    if (it == icons.end())
        return false;
    out = it->second;
    return true;
}

// --------------------------------------------------------------- clustering ---

void IconGroup::insertIconIntoCell(IconItem& icon, bool isNew)
{
    const int32_t level = splitLevel;
    const float n = std::pow(2.0f, static_cast<float>(level));
    // Cells are Web Mercator tiles. At the poles and past them Mercator has
    // no value (in float already at 90 degrees): such latitudes count as next
    // to the pole, and every position gives a cell index an int holds.
    constexpr double kNearPole = 89.9999;
    const double latitude = std::isfinite(icon.latitude) ? std::clamp(icon.latitude, -kNearPole, kNearPole) : 0.0;
    auto cellIndex = [](double v) {
        return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -1073741824.0, 1073741824.0)) : 0;
    };
    const int32_t x = cellIndex((icon.longitude * 0.002777777777777778 + 0.5) * n);
    const float phi = static_cast<float>(latitude * 0.017453292519943295);
    const double merc = std::log(static_cast<double>(std::tan(phi) + 1.0f / std::cos(phi)));
    const int32_t y = cellIndex((1.0 - merc * 0.3183098861837907) * n * 0.5);
    const TileKey key = TileKey::make(x, y, level);
    ClusterCell& cell = clusterCells[key];
    if (cell.ids.empty())
        cell.mean = icon.position;
    else
        cell.mean = cell.mean + (icon.position - cell.mean) / static_cast<double>(cell.ids.size() + 1);
    cell.boxMin = {std::min(cell.boxMin.x, icon.position.x), std::min(cell.boxMin.y, icon.position.y),
                   std::min(cell.boxMin.z, icon.position.z)};
    cell.boxMax = {std::max(cell.boxMax.x, icon.position.x), std::max(cell.boxMax.y, icon.position.y),
                   std::max(cell.boxMax.z, icon.position.z)};
    cell.ids.push_back(icon.iconId);
    cell.touched = true;
    icon.tileKey = key;
    icon.flags |= Touched;
    if (isNew)
        icon.flags |= FadeInPending;
}

bool IconGroup::mergeCellIntoCluster(int32_t level, const TileKey& key, const ClusterCell& cell)
{
    if (key.level < level)
        return false;
    const int32_t s = (key.level - level) & 31;
    const TileKey ancestor = TileKey::make(key.x >> s, key.y >> s, level);
    if (cell.ids.empty())
        return false;
    auto it = clusters.find(ancestor);
    if (it == clusters.end()) {
        clusters[ancestor] = Cluster{cell.mean, cell.ids.front(), static_cast<int32_t>(cell.ids.size())};
    } else {
        Cluster& c = it->second;
        const double m = static_cast<double>(c.count) / static_cast<double>(cell.ids.size() + c.count);
        c.position = cell.mean * (1.0 - m) + c.position * m;
        c.count += static_cast<int32_t>(cell.ids.size());
    }
    return true;
}

void IconGroup::updateClusters(const Foundation::Camera& camera, int32_t level)
{
    if (level != lastLevel) {
        heightSampledIds.clear();
        lastLevel = level;
    }
    const int32_t effective = level + clusterOffset;
    const bool clustering = splitLevel > effective;
    const bool recluster = (clustering && effective != clusterLevel) || clustering != clusteringActive;
    const bool culling = !clustering && splitLevel > 0;
    if (clipEnabled || culling) {
        if (distance(camera.eye, cameraReference) > 15.0) {
            refreshNeeded = true;
            cameraReference = camera.eye;
        }
    }
    if (!recluster && !refreshNeeded) {
        clusteringActive = clustering;
        return;
    }
    clusterLevel = effective;
    refreshNeeded = true;
    clusters.clear();
    const double quadSize = std::max(quadBounds[3] - quadBounds[0], quadBounds[4] - quadBounds[1]);
    for (auto& [key, cell] : clusterCells) {
        if (culling) {
            const Vec3 centre = (cell.boxMin + cell.boxMax) * 0.5;
            double s = scale[0];
            if (fixedSize)
                s *= distance(camera.eye, centre);
            const double margin = quadSize * s + 15.0;
            const Vec3 grow{margin, margin, margin};
            cell.visible = camera.frustum.intersectsBox(Foundation::AABB3<double>(cell.boxMin - grow, cell.boxMax + grow));
        } else {
            cell.visible = true;
        }
        if (cell.visible)
            cell.expanded = !(clustering && mergeCellIntoCluster(effective, key, cell));
    }
    for (auto it = clusters.begin(); it != clusters.end();) {
        if (it->second.count < 2) {
            auto icon = icons.find(it->second.firstId);
            if (icon != icons.end()) {
                auto cell = clusterCells.find(icon->second.tileKey);
                if (cell != clusterCells.end())
                    cell->second.expanded = true;
            }
            it = clusters.erase(it);
        } else {
            ++it;
        }
    }
    clusteringActive = clustering;
}

bool IconGroup::isClustered(int32_t id) const
{
    if (!clusteringActive)
        return false;
    auto icon = icons.find(id);
    if (icon == icons.end())
        return false;
    auto cell = clusterCells.find(icon->second.tileKey);
    return cell != clusterCells.end() && !cell->second.expanded;
}

bool IconGroup::getClusterChildren(int32_t id, std::vector<int64_t>& out) const
{
    if (!clusteringActive)
        return false;
    for (const auto& [key, cluster] : clusters) {
        if (cluster.firstId != id)
            continue;
        if (cluster.count == 1)
            return !out.empty();
        for (const auto& [cellKey, cell] : clusterCells) {
            if (cellKey.extra != key.extra || cellKey.level <= key.level)
                continue;
            const int32_t s = (cellKey.level - key.level) & 31;
            if ((cellKey.x >> s) == key.x && (cellKey.y >> s) == key.y)
                for (int32_t child : cell.ids)
                    out.push_back(child);
        }
        break;
    }
    return !out.empty();
}

bool IconGroup::getIconPosition(int32_t id, Vec3& out) const
{
    if (clusteringActive)
        for (const auto& [key, cluster] : clusters)
            if (cluster.firstId == id && cluster.count != 1) {
                out = cluster.position;
                return true;
            }
    auto icon = icons.find(id);
    if (icon == icons.end())
        return false;
    out = icon->second.position;
    return true;
}

bool IconGroup::getPickInfo(int32_t id, Json::Value& out) const
{
    if (clusteringActive)
        for (const auto& [key, cluster] : clusters) {
            if (cluster.firstId != id || cluster.count == 1)
                continue;
            double global[3];
            compositeToGlobal(cluster.position, global);
            out["cluster"] = true;
            out["level"] = clusterLevel;
            out["group"] = name;
            out["id"] = id;
            out["data"] = "";
            out["longitude"] = global[0];
            out["latitude"] = global[1];
            out["height"] = global[2];
            Json::Value children(Json::arrayValue);
            std::vector<int64_t> ids;
            getClusterChildren(id, ids);
            for (int64_t child : ids)
                children.append(static_cast<Json::Int64>(child));
            out["children"] = children;
            return true;
        }
    auto it = icons.find(id);
    if (it == icons.end())
        return false;
    const IconItem& icon = it->second;
    out["longitude"] = icon.longitude;
    out["latitude"] = icon.latitude;
    out["height"] = icon.height + icon.groundHeight;
    out["ground-height"] = icon.groundHeight;
    if (heightSampledIds.count(icon.iconId))
        out["sampled-height"] = icon.sampledHeight;
    out["cluster"] = false;
    out["data"] = icon.data;
    out["id"] = icon.iconId;
    out["name"] = icon.name;
    out["group"] = name;
    out["state"] = static_cast<int32_t>(icon.state);
    return true;
}

// --------------------------------------------------------------- animations ---

void IconGroup::cancelAnimations(Animation::Kind kind, int32_t id)
{
    animations.erase(std::remove_if(animations.begin(), animations.end(),
                                    [&](const Animation& a) { return a.kind == kind && a.id == id; }),
                     animations.end());
}

void IconGroup::stopAnimations(Animation::Kind kind)
{
    animations.erase(std::remove_if(animations.begin(), animations.end(),
                                    [&](const Animation& a) { return a.kind == kind; }),
                     animations.end());
    animationGroupState[kind] = 0;
}

void IconGroup::stepAnimations()
{
    const int64_t now = clock()();
    bool running[3] = {false, false, false};
    for (auto it = animations.begin(); it != animations.end();) {
        Animation& a = *it;
        if (a.start < 0)
            a.start = now;
        const double progress =
            a.duration > 0 ? std::min(1.0, static_cast<double>(now - a.start) / static_cast<double>(a.duration)) : 1.0;
        // Sine easing: slow start and end.
        const double t = a.linear ? progress : 0.5 - 0.5 * std::cos(progress * 3.141592653589793);
        if (a.kind == Animation::Fade) {
            if (a.id >= 0 && static_cast<size_t>(a.id) < drawLists[0].size())
                drawLists[0][a.id].alpha = static_cast<float>(a.fromValue + (a.toValue - a.fromValue) * t);
        } else {
            auto icon = icons.find(a.id);
            if (icon != icons.end()) {
                if (a.kind == Animation::Position) {
                    icon->second.position = a.from + (a.to - a.from) * t;
                    // The draw list holds copies: follow the icon there too.
                    for (DrawItem& item : drawLists[0])
                        if (item.id == a.id)
                            item.position = icon->second.position;
                } else {
                    icon->second.state = static_cast<float>(a.fromValue + (a.toValue - a.fromValue) * t);
                }
            }
        }
        if (progress >= 1.0) {
            animationGroupState[a.kind] = 2;
            it = animations.erase(it);
        } else {
            running[a.kind] = true;
            ++it;
        }
    }
    for (int k = 0; k < 3; ++k)
        if (running[k])
            animationGroupState[k] = 1;
    if (!animations.empty() && layer && layer->mComposite)
        layer->requestUpdate();
}

// ---------------------------------------------------------------- per frame ---

bool IconGroup::isReady() const
{
    return !bitmapTexture || (bitmapTexture->data && bitmapTexture->data->textureId != 0);
}

Render::RenderableMesh* IconGroup::getMesh(int32_t index)
{
    if (index < 0 || static_cast<size_t>(index) >= meshEntries_.size())
        return nullptr;
    return meshEntries_[index].mesh.get();
}

bool IconGroup::update(const Foundation::Camera& camera, int32_t level, int32_t fixedLevel)
{
    stepAnimations();
    for (int k : {static_cast<int>(Animation::State), static_cast<int>(Animation::Position)}) {
        if (animationGroupState[k] & 1) {
            animating = true;
            refreshNeeded = true;
        } else if (k == Animation::Position && (animationGroupState[k] & 2)) {
            animating = false;
            refreshNeeded = true;
        } else if (animationGroupState[k] & 2) {
            refreshNeeded = true;
        }
        animationGroupState[k] = 0;
    }
    auto hasDevice = [](const std::unique_ptr<Render::TextureResource>& t) {
        return t && t->data && t->data->textureId != 0;
    };
    if (bitmapTexture && (!hasDevice(bitmapTexture) || (!clusterBitmap.empty() && !hasDevice(clusterBitmapTexture))))
        return false;
    if (!meshesBuilt) {
        rebuildMeshes();
        meshesBuilt = true;
        const int64_t now = clock()();
        if (now != lastFrameTime) {
            frameDelta = now - lastFrameTime;
            lastFrameTime = now;
        }
    }
    if (simulationActive) {
        updateSimulation(camera);
        return false;
    }
    updateClusters(camera, level);
    if (!refreshNeeded)
        return false;
    refreshNeeded = false;

    stopAnimations(Animation::Fade);
    for (auto& list : drawLists)
        list.clear();
    for (int i = 0; i < 3; ++i) {
        boundsMin[i] = kLargest;
        boundsMax[i] = kLowest;
    }
    auto extend = [&](const Vec3& p) {
        const double v[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            boundsMin[i] = std::min(boundsMin[i], v[i]);
            boundsMax[i] = std::max(boundsMax[i], v[i]);
        }
    };
    // Heights are sampled only where the composite has a height service; at
    // or below the fixed level one icon per refresh, so many new icons do
    // not stall a frame.
    Compositing::HeightSamplingRegistry* heights =
        layer && layer->mComposite ? &Compositing::HeightSamplingRegistry::of(*layer->mComposite) : nullptr;
    if (heights && !heights->hasServices())
        heights = nullptr;
    int32_t samples = 0;
    for (auto& [key, cell] : clusterCells) {
        if (!cell.visible || !cell.expanded)
            continue;
        for (int32_t id : cell.ids) {
            auto it = icons.find(id);
            if (it == icons.end())
                continue;
            IconItem& icon = it->second;
            if (clipEnabled) {
                if (distance(camera.eye, icon.position) > clipDistance)
                    icon.flags |= Clipped;
                else
                    icon.flags &= ~Clipped;
            }
            if (!(icon.flags & Visible) || (icon.flags & Clipped))
                continue;
            if (fadeInTime > 0 && (icon.flags & FadeInPending)) {
                icon.alpha = 0.0f;
                icon.flags &= ~FadeInPending;
            } else {
                icon.alpha = 1.0f;
            }
            if (heights && (icon.flags & SampleHeight) && !heightSampledIds.count(id)) {
                if (samples == 0 || (level > fixedLevel && icon.sampledHeight == 0)) {
                    if (sampleItemHeight(icon))
                        heightSampledIds.insert(id);
                    else
                        refreshNeeded = true;
                    ++samples;
                } else {
                    refreshNeeded = true;  // its turn comes in a later frame
                }
            }
            if (!stateTransforms.empty()) {
                const int32_t n = std::max(1, bitmapStateCount);
                int32_t s = static_cast<int32_t>(icon.state) % n;
                if (s < 0)
                    s += n;  // below 0: counted from the end of the strip
                icon.textureTransform = stateTransforms[std::min<size_t>(s, stateTransforms.size() - 1)];
            }
            extend(icon.position);
            drawLists[0].push_back(static_cast<const DrawItem&>(icon));
        }
    }
    if (clusterMeshBuilt)
        for (const auto& [key, cluster] : clusters) {
            DrawItem item;
            item.id = cluster.firstId;
            item.position = cluster.position;
            drawLists[1].push_back(item);
            extend(cluster.position);
        }
    if (fadeInTime > 0)
        for (size_t i = 0; i < drawLists[0].size(); ++i)
            if (drawLists[0][i].alpha < 0.9999999f) {
                Animation a;
                a.kind = Animation::Fade;
                a.id = static_cast<int32_t>(i);
                a.duration = fadeInTime;
                a.fromValue = drawLists[0][i].alpha;
                a.toValue = 1.0f;
                a.linear = false;
                animations.push_back(a);
            }
    return false;
}

bool IconGroup::buildQuad(const Render::TextureResource& texture, int32_t stateCount,
                          std::vector<Render::Matrix16f>& transforms, MeshEntry& entry)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    const Render::TextureResourceData* data = texture.data.get();
    if (!device || !data || data->textureId == 0)
        return false;
    const int32_t n = std::max(1, stateCount);
    const bool padded = data->padToPowerOfTwo && data->image.width > 0 && data->image.height > 0;
    const int32_t imageWidth = data->expectedWidth > 0 ? data->expectedWidth : data->image.width;
    const int32_t imageHeight = data->expectedHeight > 0 ? data->expectedHeight : data->image.height;
    const float w = padded ? static_cast<float>(imageWidth) / static_cast<float>(data->image.width) : 1.0f;
    const float h = padded ? static_cast<float>(imageHeight) / static_cast<float>(data->image.height) : 1.0f;
    transforms.clear();
    if (n > 1)
        for (int i = 0; i < n; ++i)
            transforms.push_back(stateTransform(i, n, w, h));
    // One state cell wide; with cell transforms they pick the cell out of
    // the (padded) texture, otherwise the quad's window covers the image.
    const double width = static_cast<double>(imageWidth) / n, height = imageHeight;

    auto mesh = std::make_unique<Render::RenderableMesh>();
    Render::MeshBatch batch;
    batch.material.cullMode = 2;
    batch.material.depthFunc = 5;
    batch.material.blendMode = 1;
    batch.material.depthWrite = depthTest;
    batch.material.alphaTest = depthTest;
    batch.material.depthTest = depthTest;
    double corners[6];
    if (!Render::MeshUtils::buildBillboardBatch(texture, batch, alignment, xOffset, yOffset, 1.0 / n, 1.0, nullptr,
                                                nullptr, false, corners, !transforms.empty()))
        return false;
    const double x0 = corners[0], y0 = corners[1];
    mesh->batches.push_back(batch);
    mesh->renderableType = 0;
    mesh->stateFlags |= Tarv::IRender::Renderable::kReady;

    // Bounds: each extent widened to the minimum and narrowed to the maximum
    // hit-test size around the same anchor.
    auto limit = [](double lo, double hi, double minimum, double maximum, bool startAnchored, bool endAnchored,
                    double& outLo, double& outHi) {
        const double size = std::min(std::max(hi - lo, minimum), maximum);
        if (startAnchored) {
            outLo = lo;
            outHi = lo + size;
        } else if (endAnchored) {
            outHi = hi;
            outLo = hi - size;
        } else {
            const double c = (lo + hi) * 0.5;
            outLo = c - size * 0.5;
            outHi = c + size * 0.5;
        }
    };
    limit(x0, x0 + width, hitTestLimitsCopy[0], hitTestLimitsCopy[2], (alignment & 2) != 0, (alignment & 4) != 0,
          entry.box[0], entry.box[3]);
    limit(y0, y0 + height, hitTestLimitsCopy[1], hitTestLimitsCopy[3], (alignment & 32) != 0,
          !(alignment & (8 | 32)), entry.box[1], entry.box[4]);
    entry.box[2] = entry.box[5] = 0;
    entry.mesh = std::move(mesh);
    return true;
}

void IconGroup::rebuildMeshes()
{
    for (auto& entry : meshEntries_)
        if (entry.mesh)
            entry.mesh->releaseBuffers(false);
    meshEntries_.clear();
    clusterMeshBuilt = false;
    std::fill(quadBounds, quadBounds + 6, 0.0);
    if (bitmapTexture) {
        MeshEntry entry{};
        if (buildQuad(*bitmapTexture, bitmapStateCount, stateTransforms, entry)) {
            std::copy(entry.box, entry.box + 6, quadBounds);
            meshEntries_.push_back(std::move(entry));
            if (!clusterBitmap.empty() && clusterBitmapTexture) {
                MeshEntry cluster{};
                if (buildQuad(*clusterBitmapTexture, clusterBitmapStateCount, clusterStateTransforms, cluster)) {
                    meshEntries_.push_back(std::move(cluster));
                    clusterMeshBuilt = true;
                }
            }
        }
    }
    textsToFont();
}

uint32_t IconGroup::idBuffer(int32_t id)
{
    const int32_t selection = layer ? std::max(0, layer->mSelectionIndex) : 0;
    if (selection != idBufferLayer_) {
        releaseIdBuffers();
        idBufferLayer_ = selection;
    }
    auto it = idBuffers_.find(id);
    if (it != idBuffers_.end())
        return it->second;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return 0;
    // The id's low 24 bits and the layer's selection index, per vertex.
    const uint32_t value = static_cast<uint32_t>(id) & 0xFFFFFFu;
    const uint8_t pick[4] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>((value >> 8) & 0xFF),
                             static_cast<uint8_t>((value >> 16) & 0xFF), static_cast<uint8_t>(selection)};
    uint8_t stream[16];
    for (int v = 0; v < 4; ++v)
        std::memcpy(stream + 4 * v, pick, 4);
    const uint32_t buffer = device->createVertexBuffer(sizeof stream, stream, false);
    if (buffer)
        idBuffers_[id] = buffer;
    return buffer;
}

void IconGroup::releaseIdBuffers()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (device)
        for (const auto& [id, buffer] : idBuffers_)
            device->destroyBuffer(buffer);
    idBuffers_.clear();
}

Render::RenderableMesh* IconGroup::drawMesh(size_t index)
{
    while (drawMeshes_.size() <= index)
        drawMeshes_.push_back(std::make_unique<Render::RenderableMesh>());
    return drawMeshes_[index].get();
}

void IconGroup::placeItems(const Foundation::Camera& camera, Render::RenderList& list, int32_t value,
                           const Render::Mat44<double>& billboard)
{
    use2DProjectionInEffect = use2DProjection && !camera.isOrthographic();
    // The passes the list asks for: the screen-space overlay pass for icons
    // placed in screen space, none beyond the default otherwise.
    const int32_t overlayFlags =
        use2DProjectionInEffect ? static_cast<int32_t>(Render::RenderReason::SCREENSPACEOVERLAY) : 0;
    double d = scale[0];
    if (fixedSize && camera.isOrthographic())
        d = distance(camera.eye, camera.target) * scale[0];
    bool far = false;
    if (depthTest) {
        far = distance(camera.eye, camera.target) > 10000.0;
        for (auto& entry : meshEntries_)
            for (auto& batch : entry.mesh->batches)
                batch.material.depthTest = !far;
    }
    const double width = camera.viewportWidth > 0 ? camera.viewportWidth : 1.0;
    const double height = camera.viewportHeight > 0 ? camera.viewportHeight : 1.0;
    size_t used = 0;
    for (int li = 0; li < 4; ++li) {
        Render::RenderableMesh* source = getMesh(li);
        for (DrawItem& item : drawLists[li]) {
            const double a = static_cast<double>(item.rotation * 0.017453292f);
            Render::Mat44<double> m;
            double dItem = d;
            if (use2DProjectionInEffect) {
                Vec3 p = item.position;
                camera.project(p);
                if (p.z > 1 || !(p.z >= 0))
                    p.x = p.y = -10000;
                m = multiply(scaling(2.0 / width, 2.0 / height, 1), translation({p.x - width / 2, p.y - height / 2, 0}));
                if (a != 0)
                    m = multiply(m, rotationZ(a));
            } else {
                m = translation(item.position);
                const double len = item.orientation.length();
                if (len > 0) {
                    const Vec3 o = item.orientation;
                    const Vec3 r = distance(o, {0, 0, 1}) <= kMoveEpsilon ? Vec3{0, 1, 0} : Vec3{0, 0, 1};
                    const Vec3 x = o.cross(r).normalized();
                    Render::Mat44<double> b;
                    b.m[0] = x.x, b.m[1] = x.y, b.m[2] = x.z;
                    b.m[4] = o.x, b.m[5] = o.y, b.m[6] = o.z;
                    b.m[8] = r.x, b.m[9] = r.y, b.m[10] = r.z;
                    m = multiply(m, b);
                } else {
                    m = multiply(m, billboard);
                }
                if (a != 0)
                    m = multiply(m, rotationZ(a));
                if (fixedSize && !camera.isOrthographic())
                    dItem = distance(camera.eye, item.position) * scale[0];
            }
            m = multiply(m, scaling(dItem, dItem, dItem));
            item.modelMatrix = m;

            if (source && !source->batches.empty()) {
                const MeshEntry& entry = meshEntries_[li];
                Vec3 lo{kLargest, kLargest, kLargest}, hi{kLowest, kLowest, kLowest};
                for (int c = 0; c < 8; ++c) {
                    const Vec3 corner{entry.box[(c & 1) ? 3 : 0], entry.box[(c & 2) ? 4 : 1], entry.box[(c & 4) ? 5 : 2]};
                    const Vec3 p = transformPoint(m, corner);
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
                }
                item.screenBounds[0] = lo.x, item.screenBounds[1] = lo.y, item.screenBounds[2] = lo.z;
                item.screenBounds[3] = hi.x, item.screenBounds[4] = hi.y, item.screenBounds[5] = hi.z;

                // One drawn copy of the quad per record: shared buffers, own
                // placement, cell and opacity.
                Render::RenderableMesh* drawn = drawMesh(used++);
                drawn->batches = source->batches;
                const uint32_t ids = idBuffer(item.id);
                for (auto& batch : drawn->batches) {
                    batch.textureMatrix = item.textureTransform;
                    batch.material.color[3] = item.alpha;
                    batch.vertexBuffers[1] = ids;
                    batch.streamStrides[1] = 4;
                }
                drawn->setModelMatrix(m);
                drawn->renderableType = source->renderableType;
                drawn->stateFlags |= Tarv::IRender::Renderable::kReady;
                drawn->renderReasonMask = use2DProjectionInEffect ? Render::RenderReason::SCREENSPACEOVERLAY
                                                                  : Tarv::IRender::Renderable::kDefaultReasons;
                list.add(drawn, value, 1.0f, overlayFlags);
            }

            if (li != 0 || !fontAvailable)
                continue;
            auto icon = icons.find(item.id);
            if (icon == icons.end())
                continue;
            Render::Mat44<double> t = m;
            if (!icon->second.rotateText && a != 0)
                t = multiply(t, rotationZ(-a));
            for (auto& text : icon->second.texts) {
                if (!text || !text->prepare() || !text->isMeshReady())
                    continue;
                Render::RenderableMesh& mesh = text->mesh();
                for (auto& batch : mesh.batches) {
                    batch.material.shaderType = nullptr;
                    if (depthTest)
                        batch.material.depthTest = !far;
                }
                if (use2DProjectionInEffect)
                    mesh.renderReasonMask = Render::RenderReason::SCREENSPACEOVERLAY;
                mesh.setModelMatrix(t);
                list.add(&mesh, 0, 1.0f, overlayFlags);
            }
        }
    }
}

void IconGroup::updateSimulation(const Foundation::Camera& camera)
{
    static std::mt19937 random(12345u);
    std::uniform_int_distribution<int> offset(-500, 499);
    auto around = [&]() {
        return camera.eye + Vec3{static_cast<double>(offset(random)), static_cast<double>(offset(random)),
                                 static_cast<double>(offset(random))};
    };
    while (static_cast<int64_t>(drawLists[0].size()) < maxIcons) {
        DrawItem particle;
        particle.position = around();
        drawLists[0].push_back(particle);
    }
    const int64_t now = clock()();
    if (now != lastFrameTime) {
        frameDelta = now - lastFrameTime;
        lastFrameTime = now;
    }
    const double dt = std::min(1.0, std::max(0.0001, static_cast<double>(frameDelta) * 0.001));
    const double s = simulation == "rain" ? 0.05 : 0.1;
    scale[0] = scale[1] = scale[2] = s;
    for (DrawItem& p : drawLists[0]) {
        if (distance(p.position, camera.eye) > 500)
            p.position = around();
        if (simulation == "rain") {
            p.position.z -= dt * 1500;
        } else {
            const double z = p.position.z - dt * 15;
            const double w = (std::fmod(p.position.x, 5.1) + std::fmod(p.position.y, 5.1)) * 0.1;
            p.position.x += std::sin(z * 0.1) * w;
            p.position.y += std::cos(z * 0.1) * w;
            p.position.z = z;
        }
    }
    if (layer)
        layer->requestUpdate();
}

void IconGroup::releaseGPUResources()
{
    for (int k = 0; k < 3; ++k)
        stopAnimations(static_cast<Animation::Kind>(k));
    clear();
    for (auto& entry : meshEntries_)
        if (entry.mesh && Render::IContext::current())
            entry.mesh->releaseBuffers(false);
    meshEntries_.clear();
    drawMeshes_.clear();
    releaseIdBuffers();
    meshesBuilt = false;
    clusterMeshBuilt = false;
}

void IconGroup::reloadTextures()
{
    if (!bitmap.empty())
        bitmapTexture = std::make_unique<Render::TextureResource>(ownerId, bitmap, 1);
    if (!clusterBitmap.empty())
        clusterBitmapTexture = std::make_unique<Render::TextureResource>(ownerId, clusterBitmap, 0);
    meshesBuilt = false;
}

// -------------------------------------------------------------- coordinates ---

bool IconGroup::sampleItemHeight(IconItem& icon)
{
    if (!layer || !layer->mComposite)
        return false;
    Compositing::HeightSamplingRegistry& registry = Compositing::HeightSamplingRegistry::of(*layer->mComposite);
    if (!registry.hasServices())
        return false;
    const Vec3 at = globalToComposite(icon.longitude, icon.latitude, icon.height + icon.groundHeight);
    const double point[3] = {at.x, at.y, at.z};
    double position[3] = {0, 0, 0}, normal[3] = {0, 0, 0};
    Services::HeightSampleResult hit;
    hit.position = position;
    hit.normal = normal;
    if (!registry.sampleHeight(point, hit, Services::IHeightSamplingService::Terrain |
                                               Services::IHeightSamplingService::Objects, true) ||
        hit.level <= icon.samplePriority)
        return false;
    double global[3];
    compositeToGlobal({position[0], position[1], position[2]}, global);
    icon.sampledHeight = global[2];
    Vec3 placed{position[0], position[1], position[2]};
    if (icon.height != 0) {
        // Raised along the local up: the radial direction on a globe.
        Vec3 up{0, 0, 1};
        if (layer->mComposite->isGeocentric() && placed.length() > 0)
            up = placed.normalized();
        placed = {placed.x + up.x * icon.height, placed.y + up.y * icon.height, placed.z + up.z * icon.height};
    }
    icon.position = placed;
    icon.samplePriority = hit.level;
    return true;
}

void IconGroup::compositeToGlobal(const Vec3& in, double out[3]) const
{
    const double v[3] = {in.x, in.y, in.z};
    if (layer && layer->mComposite) {
        layer->mComposite->projectedToGlobal(v, out);
        return;
    }
    std::copy(v, v + 3, out);
}

IconGroup::Vec3 IconGroup::globalToComposite(double lon, double lat, double height) const
{
    const double in[3] = {lon, lat, height};
    double out[3] = {lon, lat, height};
    if (layer && layer->mComposite)
        layer->mComposite->globalToProjected(in, out);
    return {out[0], out[1], out[2]};
}

} // namespace MapObject
