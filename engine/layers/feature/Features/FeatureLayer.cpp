#include "Features/FeatureLayer.h"

#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Geodesy.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/Manager.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"
#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Image/Bitmap.h"
#include "RenderCore/IDevice.h"
#include "Text/BitmapText.h"
#include "context/IContext.h"
#include "Render/RenderableMesh.h"
#include "Shaders/FeatureHorizon.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"

namespace Features {

namespace {

const char* const kLayerOwner = "FeatureLayer";
constexpr uint32_t kOverlayMask = (Tarv::IRender::Renderable::kDefaultReasons & ~0x803u) | 0x10u;

std::string compactJson(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

bool parseStyleText(const std::string& text, Json::Value& out)
{
    if (text.empty())
        return false;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &out, &errors) && !out.isNull();
    } catch (const std::exception&) {
        return false;
    }
}

// The array of a command that also takes the bare array (an older syntax).
const Json::Value* memberArray(const Json::Value& params, const char* member, const char* command,
                               const char* things)
{
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, kLayerOwner,
                           "The Feature layer command syntax '%s: [ .. ]' is deprecated ( but still working ) as of "
                           "2020.03. Please put the %s in the new member array called '%s' instead.",
                           command, things, member);
        return &params;
    }
    if (params.isObject() && params[member].isArray())
        return &params[member];
    return nullptr;
}

void setPassMask(Tarv::IRender::Renderable& r, int pass)
{
    r.renderReasonMask = pass == 0 ? Tarv::IRender::Renderable::kDefaultReasons : kOverlayMask;
}

} // namespace

FeatureLayer::FeatureLayer(int32_t id) : IBaseLayer(id), mDefaultStyle(builtInDefaultStyle())
{
    for (int a = 0; a < 3; ++a) {
        mMaxExtent[a] = mProjectedMaxExtent[a] = -DBL_MAX;
        mMaxExtent[3 + a] = mProjectedMaxExtent[3 + a] = DBL_MAX;
    }
}

FeatureLayer::~FeatureLayer()
{
    release();
}

Tarv::IBaseLayer* FeatureLayer::create(int32_t id)
{
    return new FeatureLayer(id);
}

Json::Value FeatureLayer::builtInDefaultStyle()
{
    Json::Value s(Json::objectValue);
    s["inner-size"] = 3;
    Json::Value inner(Json::arrayValue);
    for (double v : {0.45, 0.45, 0.45, 1.0})
        inner.append(v);
    s["inner-color"] = inner;
    s["outer-size"] = 2;
    Json::Value outer(Json::arrayValue);
    for (double v : {0.0, 0.0, 0.0, 1.0})
        outer.append(v);
    s["outer-color"] = outer;
    s["snap-to-ground"] = true;
    s["height-offset"] = 1;
    s["zoom-scale"] = true;
    s["min-zoom-scale"] = 1;
    s["max-zoom-scale"] = 4;
    return s;
}

int32_t FeatureLayer::compositeId() const
{
    return mComposite ? mComposite->getId() : -1;
}

int32_t FeatureLayer::contextId() const
{
    return mComposite ? mComposite->getContextId() : -1;
}

void FeatureLayer::registerCommands()
{
    mFeatureCommands = {
        {"configure", &FeatureLayer::configure},
        {"stylesModified", &FeatureLayer::stylesModified},
        {"stylesInvalidated", &FeatureLayer::stylesInvalidated},
        {"setDefaultStyle", &FeatureLayer::setDefaultStyle},
        {"getFontMetrics", &FeatureLayer::getFontMetrics},
        {"setStyle", &FeatureLayer::setStyle},
        {"getStyleIds", &FeatureLayer::getStyleIds},
        {"getStyles", &FeatureLayer::getStyles},
        {"addBlob", &FeatureLayer::addBlob},
        {"configureServer", &FeatureLayer::configureServer},
        {"addServerFilter", &FeatureLayer::addServerFilter},
        {"addObject", &FeatureLayer::addObject},
        {"addObjects", &FeatureLayer::addObjects},
        {"getObjects", &FeatureLayer::getObjects},
        {"removeObject", &FeatureLayer::removeObject},
        {"clearPoints", &FeatureLayer::clearPoints},
        {"addPoints", &FeatureLayer::addPoints},
        {"movePoint", &FeatureLayer::movePoint},
        {"movePoints", &FeatureLayer::movePoints},
        {"addMetaData", &FeatureLayer::addMetaData},
        {"setGroupParameters", &FeatureLayer::setGroupParameters},
        {"getObjectArea", &FeatureLayer::getObjectArea},
        {"getObjectLength", &FeatureLayer::getObjectLength},
        {"getObjectPoints", &FeatureLayer::getObjectPoints},
        {"getObjectSegmentLengths", &FeatureLayer::getObjectSegmentLengths},
        {"setObjectParameters", &FeatureLayer::setObjectParameters},
        {"getFeaturesAtScreenPosition", &FeatureLayer::getFeaturesAtScreenPosition},
        {"getPositionForScreenCoordinate", &FeatureLayer::getPositionForScreenCoordinate},
        {"getFeaturesIntersectingLine", &FeatureLayer::getFeaturesIntersectingLine},
        {"getFeaturesIntersectingBBox", &FeatureLayer::getFeaturesIntersectingBBox},
        {"getFeaturesIntersectingScreenGeometry", &FeatureLayer::getFeaturesIntersectingScreenGeometry},
        {"clearSelection", &FeatureLayer::clearSelection},
        {"addToSelection", &FeatureLayer::addToSelection},
        {"setSelectionSet", &FeatureLayer::setSelectionSet},
        {"getSelectionSet", &FeatureLayer::getSelectionSet},
        {"removeFromSelectionSet", &FeatureLayer::removeFromSelectionSet},
        {"clearHighlight", &FeatureLayer::clearHighlight},
        {"addToHighlight", &FeatureLayer::addToHighlight},
        {"setHighlightSet", &FeatureLayer::setHighlightSet},
        {"getHighlightSet", &FeatureLayer::getHighlightSet},
        {"removeFromHighlightSet", &FeatureLayer::removeFromHighlightSet},
        {"getFeatureIds", &FeatureLayer::getFeatureIds},
        {"getFeatureData", &FeatureLayer::getFeatureData},
        {"requestDataLoad", &FeatureLayer::requestDataLoad},
        {"getObjectPointsBoundingBox", &FeatureLayer::getObjectPointsBoundingBox},
        {"getBoundingBox", &FeatureLayer::getBoundingBox},
        {"getBlobUserData", &FeatureLayer::getBlobUserData},
        {"dynamicFeatureMemoryHousekeeping", &FeatureLayer::dynamicFeatureMemoryHousekeeping},
        {"clearAllDynamicFeatures", &FeatureLayer::clearAllDynamicFeatures},
    };
    for (auto* s : {&mPointState[1][0], &mPointState[1][1]})
        s->renderReasonMask = kOverlayMask;
    for (auto* s : {&mArcState[1][0], &mArcState[1][1]})
        s->renderReasonMask = kOverlayMask;
    for (auto* s : {&mLineState[1][0], &mLineState[1][1]})
        s->renderReasonMask = kOverlayMask;
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) {
            if (h == 0) {
                mPointState[h][k].renderReasonMask = Tarv::IRender::Renderable::kDefaultReasons;
                mArcState[h][k].renderReasonMask = Tarv::IRender::Renderable::kDefaultReasons;
                mLineState[h][k].renderReasonMask = Tarv::IRender::Renderable::kDefaultReasons;
            }
        }
    for (Render::FeatureRenderState* state : {&mFLPush[1], &mFLPop[1], &mFlatPush[1], &mFlatPop[1], &mClearStencil[1],
                                              &mTileSkirtsPush[1], &mTileSkirtsPop[1]})
        state->makeOverlayCopy();
    const float flat = mComposite && mComposite->isGeocentric() ? 0.0f : 1.0f;
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) {
            mArcState[h][k].state.isFlat = flat;
            mLineState[h][k].state.isFlat = flat;
        }
    applySelectionColors();
}

bool FeatureLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand(name, params, replies, mFeatureCommands, *this))
        return true;
    if (mFeatureCommands.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void FeatureLayer::applySelectionColors()
{
    // The first state of each kind draws the inner geometry and takes the
    // inner set; the second draws the outlines and takes the outer set.
    for (int h = 0; h < 2; ++h)
        for (int k = 0; k < 2; ++k) {
            const bool outer = k == 1;
            const float* select = outer ? mSelectionOuter : mSelectionInner;
            const float* highlight = outer ? mHighlightOuter : mHighlightInner;
            for (Render::FeatureState* s : {&mPointState[h][k].state, &mArcState[h][k].state, &mLineState[h][k].state}) {
                std::copy(select, select + 4, s->tint.selectColor);
                std::copy(highlight, highlight + 4, s->tint.highlightColor);
                s->tint.selectBlendFactor = outer ? mSelectionOuterBlend : mSelectionInnerBlend;
                s->tint.highlightBlendFactor = outer ? mHighlightOuterBlend : mHighlightInnerBlend;
            }
        }
    for (Render::BillboardPushState& push : mBillboardPush) {
        std::copy(mSelectionInner, mSelectionInner + 4, push.tint.selectColor);
        std::copy(mHighlightInner, mHighlightInner + 4, push.tint.highlightColor);
        push.tint.selectBlendFactor = mSelectionInnerBlend;
        push.tint.highlightBlendFactor = mHighlightInnerBlend;
    }
    for (int h = 0; h < 2; ++h)
        for (Render::TextPushState* push :
             {static_cast<Render::TextPushState*>(&mSlugPush[h]), static_cast<Render::TextPushState*>(&mAtlasPush[h])}) {
            std::copy(mSelectionInner, mSelectionInner + 4, push->selectColor);
            std::copy(mHighlightInner, mHighlightInner + 4, push->highlightColor);
            push->selectBlendFactor = mSelectionInnerBlend;
            push->highlightBlendFactor = mHighlightInnerBlend;
        }
}

void FeatureLayer::forEachData(const std::function<void(FeatureData&)>& visit)
{
    for (auto* group : {&mServerTiles, &mStaticBlobs, &mDynamicGroups})
        for (const std::shared_ptr<FeatureData>& data : *group)
            if (data->getState() == Resource::Handler::Active)
                visit(*data);
}

void FeatureLayer::onActivated(FeatureData& data)
{
    if (!mSelectedFeatures.empty())
        data.applyStateFlags(mSelectedFeatures, FeatureFlags::Selected, 0, 0, FeatureFlags::Selected);
    if (!mHighlightedFeatures.empty())
        data.applyStateFlags(mHighlightedFeatures, FeatureFlags::Highlighted, 0, 0, FeatureFlags::Highlighted);
}

void FeatureLayer::toComposite(const Tarv::IProjection* from, double point[3]) const
{
    if (!from || !mComposite || !mComposite->hasProjection() || from->name == "NONE" ||
        from == mComposite->projection)
        return;
    double p[3] = {point[0], point[1], point[2]};
    if (const_cast<Tarv::IProjection*>(from)->transform(mComposite->projection, p, true, 1, -1) &&
        std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) {
        std::copy(p, p + 3, point);
        return;
    }
    // The poles have no place in Web Mercator: latitudes beyond its square
    // are taken at its edge.
    constexpr double kMercatorEdge = 85.0511287798066;
    if (!from->geographic || std::fabs(point[1]) <= kMercatorEdge)
        return;
    double q[3] = {point[0], point[1] < 0 ? -kMercatorEdge : kMercatorEdge, point[2]};
    if (const_cast<Tarv::IProjection*>(from)->transform(mComposite->projection, q, true, 1, -1) &&
        std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]))
        std::copy(q, q + 3, point);
}

const Tarv::IProjection* FeatureLayer::compositeProjection() const
{
    return mComposite && mComposite->hasProjection() ? mComposite->projection : nullptr;
}

void FeatureLayer::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection*)
{
    // The data follow at their next draw (render thread); the extent now.
    computeProjectedMaxExtent();
    requestUpdate();
}

void FeatureLayer::computeProjectedMaxExtent()
{
    mExtentProjectedFor = compositeProjection();
    std::copy(mMaxExtent, mMaxExtent + 6, mProjectedMaxExtent);
    if (mMaxExtent[0] <= -DBL_MAX || mMaxExtent[1] <= -DBL_MAX || mMaxExtent[3] >= DBL_MAX ||
        mMaxExtent[4] >= DBL_MAX || !mComposite || !mComposite->hasProjection())
        return;
    for (int a = 0; a < 3; ++a) {
        mProjectedMaxExtent[a] = DBL_MAX;
        mProjectedMaxExtent[3 + a] = -DBL_MAX;
    }
    // A 9 x 9 grid of the box's points: a projected box is not spanned by
    // its corners alone.
    bool ok = true;
    for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 8; ++j) {
            double p[3] = {mMaxExtent[0] + (mMaxExtent[3] - mMaxExtent[0]) * i * 0.125,
                           mMaxExtent[1] + (mMaxExtent[4] - mMaxExtent[1]) * j * 0.125, 0};
            ok = mComposite->projection->fromGlobal(p, true, 1) && ok;
            for (int a = 0; a < 3; ++a) {
                ok = ok && std::isfinite(p[a]);
                mProjectedMaxExtent[a] = std::min(mProjectedMaxExtent[a], p[a]);
                mProjectedMaxExtent[3 + a] = std::max(mProjectedMaxExtent[3 + a], p[a]);
            }
        }
    if (!ok) {
        for (int a = 0; a < 3; ++a) {
            mProjectedMaxExtent[a] = -DBL_MAX;
            mProjectedMaxExtent[3 + a] = DBL_MAX;
        }
        Tarv::printMessage(Tarv::LogWarning, "Features::FeatureLayer::computeProjectedMaxExtent()",
                           "Failed to project feature layer maxExtent to %s", mComposite->projection->name.c_str());
    }
}

bool FeatureLayer::initialize()
{
    std::unique_lock<std::shared_mutex> hold(mTerrainLock);
    mTerrain = mComposite ? Map::findTerrainBelow(this, mComposite->layers) : nullptr;
    mPatternTextures.create();
    return true;
}

void FeatureLayer::geographicToComposite(const double in[3], double out[3]) const
{
    if (mComposite) {
        mComposite->globalToProjected(in, out);
        return;
    }
    std::copy(in, in + 3, out);
}

void FeatureLayer::onLayerRemoved(Tarv::IBaseLayer* layer)
{
    std::unique_lock<std::shared_mutex> hold(mTerrainLock);
    if (mTerrain && dynamic_cast<Map::ITerrainService*>(layer) == mTerrain)
        mTerrain = nullptr;
}

bool FeatureLayer::hasTerrain() const
{
    std::shared_lock<std::shared_mutex> hold(mTerrainLock);
    return mTerrain != nullptr;
}

bool FeatureLayer::drapeOnTerrain(int32_t x, int32_t y, int32_t lod, Tarv::IProjection* projection,
                                  double* records, int32_t count, bool anyTile, bool midpoints, double lift,
                                  bool skipNormals) const
{
    if ((!projection || projection->name == "NONE") && mComposite && mComposite->hasProjection())
        projection = mComposite->projection;
    if (!projection || !records || count <= 0)
        return false;
    std::shared_lock<std::shared_mutex> hold(mTerrainLock);
    if (!mTerrain)
        return false;
    // Over any tile the answer only says whether every point found a tile;
    // those that found none are mapped at their own height either way.
    if (!mTerrain->placePoints(x, y, lod, projection, records, count, anyTile, midpoints, lift, true, skipNormals) &&
        !anyTile)
        return false;
    for (int32_t i = 0; i < count; ++i)
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(records[9 * i + a]))
                return false;
    return true;
}

bool FeatureLayer::terrainCovers(Tarv::IProjection* projection, const double box[6]) const
{
    if ((!projection || projection->name == "NONE") && mComposite && mComposite->hasProjection())
        projection = mComposite->projection;
    std::shared_lock<std::shared_mutex> hold(mTerrainLock);
    if (mTerrain && mTerrainRevision == 0)
        return false;  // the terrain has drawn nothing yet (it may not know its height data yet either)
    return !mTerrain || !projection || mTerrain->covers(projection, box);
}

bool FeatureLayer::terrainTileReady(int32_t x, int32_t y, int32_t lod) const
{
    std::shared_lock<std::shared_mutex> hold(mTerrainLock);
    return !mTerrain || mTerrain->isTileReady(x, y, lod);
}

bool FeatureLayer::subdivideFactor(const Geometry::GridTile& tile, int32_t& cells) const
{
    if (!hasTerrain())
        return false;
    static const int32_t kCoarse[3] = {48, 36, 28};
    cells = tile.lod >= 0 && tile.lod < 3 ? kCoarse[tile.lod] : 16;
    return true;
}

void FeatureLayer::followTerrain()
{
    // Data waiting for height data are built again once it has come, and
    // meanwhile whenever the terrain draws other tiles: the coarser terrain
    // there is still closer than none.
    const int32_t revision =
        mComposite && mComposite->terrainSlot ? mComposite->terrainSlot->tileDrawListRevision() : 0;
    const bool redrawn = revision != mTerrainRevision.exchange(revision);
    bool changed = false;
    forEachData([&](FeatureData& data) {
        if (!data.mHeightPending || (!redrawn && !data.terrainArrived()))
            return;
        data.mHeightPending = false;
        data.mBaseNeedsRebuild = true;
        for (auto& entry : data.mRenderSets)
            entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
        changed = true;
    });
    if (changed) {
        requestUpdate();
        if (mComposite)
            mComposite->markDirty();
    }
}

void FeatureLayer::upVector(const double point[3], double up[3]) const
{
    up[0] = up[1] = 0;
    up[2] = 1;
    if (mComposite && mComposite->isGeocentric()) {
        const double l = std::sqrt(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
        if (l > 0)
            for (int a = 0; a < 3; ++a)
                up[a] = point[a] / l;
    }
}

// ---------------------------------------------------------------- styles ---

uint16_t FeatureLayer::resolveStyle(const std::string& className, const std::string& featureName,
                                    const char* metadata, int32_t count, const int32_t* keyOffsets,
                                    const int32_t* valueOffsets)
{
    const int32_t id = mStyleTable.resolveStyleId(className, compositeId(), mId, featureName, metadata, count,
                                                  keyOffsets, valueOffsets);
    return static_cast<uint16_t>(id < 0 ? 0 : id);
}

std::shared_ptr<Style> FeatureLayer::styleFor(uint16_t styleId)
{
    std::lock_guard<std::mutex> hold(mStyleLock);
    auto it = mStyles.find(styleId);
    if (it != mStyles.end())
        return it->second;
    auto style = std::make_shared<Style>();
    Json::Value json;
    if (styleId == 0 || !parseStyleText(mStyleTable.getStyleJson(styleId), json))
        json = mDefaultStyle;
    style->fromJson(json, contextId(), mUseWidthAsRadius, styleId);
    mStyles.emplace(styleId, style);
    return style;
}

bool FeatureLayer::setStyle(const Json::Value& params, Json::Value& result)
{
    Json::Value ids(Json::arrayValue);
    Json::Value reports;
    auto registerOne = [&](const Json::Value& element, bool single) {
        if (!element.isObject() || !element["key"].isString())
            return;
        const std::string key = element["key"].asString();
        const int32_t id = mStyleTable.registerStyle(key, compactJson(element)).first;
        ids.append(id);
        // The style's values are read when features use it; read once here
        // too, so that the reply says which values were not taken.
        Style().fromJson(element, contextId(), mUseWidthAsRadius, id, &reports);
        if (single) {
            result[key] = id;
        } else {
            Json::Value entry;
            entry[key] = id;
            result.append(entry);
        }
    };
    if (const Json::Value* list = memberArray(params, "styles", "setStyle", "feature styles")) {
        for (const Json::Value& element : *list)
            registerOne(element, false);
    } else {
        registerOne(params, true);
    }
    for (const Json::Value& report : reports)
        if (report.isObject())
            for (const std::string& member : report.getMemberNames())
                Tarv::appendReport(result, member == "warning" ? Tarv::LogWarning : Tarv::LogError,
                                   report[member].asString());
    Json::Value styles(Json::objectValue), ignored;
    styles["styles"] = ids;
    stylesModified(styles, ignored);
    stylesInvalidated(styles, ignored);
    return true;
}

bool FeatureLayer::stylesModified(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = memberArray(params, "styles", "stylesModified", "feature styles");
    if (!list) {
        Tarv::printMessage(Tarv::LogError, kLayerOwner,
                           "The Feature layer command 'stylesModified' require a 'styles' array with ids.");
        return false;
    }
    std::set<uint16_t> changed;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        for (const Json::Value& v : *list) {
            if (!v.isIntegral())
                continue;
            const uint16_t id = static_cast<uint16_t>(v.asInt());
            const auto it = mStyles.find(id);
            if (it == mStyles.end())
                continue;
            Json::Value json;
            if (!parseStyleText(mStyleTable.getStyleJson(id), json))
                json = mDefaultStyle;
            it->second->fromJson(json, contextId(), mUseWidthAsRadius, id);
            changed.insert(id);
        }
    }
    forEachData([&](FeatureData& data) {
        for (auto& entry : data.mRenderSets)
            if (changed.count(entry.first))
                entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// Features choose their style again: everything is bound anew on the render
// thread at the next frame.
bool FeatureLayer::stylesInvalidated(const Json::Value& params, Json::Value&)
{
    const Json::Value* list = memberArray(params, "styles", "stylesInvalidated", "feature styles");
    if (!list) {
        Tarv::printMessage(Tarv::LogError, kLayerOwner,
                           "The Feature layer command 'stylesInvalidated' require a 'styles' array with ids.");
        return false;
    }
    forEachData([&](FeatureData& data) {
        data.prepareRootFeatures(nullptr);
        for (auto& entry : data.mRenderSets)
            entry.second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    mForceLoadingReport = true;
    if (mComposite)
        mComposite->markDirty();
    return true;
}

bool FeatureLayer::setDefaultStyle(const Json::Value& params, Json::Value&)
{
    mDefaultStyle = params;
    if (mUseCustomStyle)
        return true;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        auto& style = mStyles[0];
        if (!style)
            style = std::make_shared<Style>();
        style->fromJson(mDefaultStyle, contextId(), mUseWidthAsRadius, 0);
    }
    forEachData([](FeatureData& data) {
        const auto it = data.mRenderSets.find(0);
        if (it != data.mRenderSets.end())
            it->second.flags |= FeatureRenderSet::NeedsRebuild | FeatureRenderSet::NeedsUpload;
    });
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    return true;
}

bool FeatureLayer::getStyleIds(const Json::Value&, Json::Value& result)
{
    Json::Value keys(Json::arrayValue);
    for (int32_t id = 1;; ++id) {
        const std::string name = mStyleTable.getStyleName(id);
        if (name.empty())
            break;
        keys.append(name);
    }
    std::vector<std::string> sorted;
    for (const Json::Value& k : keys)
        sorted.push_back(k.asString());
    std::sort(sorted.begin(), sorted.end());
    Json::Value out(Json::arrayValue);
    for (const std::string& k : sorted)
        out.append(k);
    result["styles"] = out;
    return true;
}

bool FeatureLayer::getStyles(const Json::Value& params, Json::Value& result)
{
    Json::Value out(Json::arrayValue);
    const Json::Value* keys = params.isObject() ? Tarv::findMember(params, "styles") : nullptr;
    if (keys && keys->isArray())
        for (const Json::Value& k : *keys) {
            Json::Value parsed;
            const std::string key = k.isString() ? k.asString() : compactJson(k);
            if (parseStyleText(mStyleTable.getStyleJsonByName(key), parsed))
                out.append(parsed);
        }
    result["styles"] = out;
    return true;
}

// ----------------------------------------------------------- configure ---

bool FeatureLayer::configure(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-stb-text", mDevShowText[0]);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-slug-text", mDevShowText[1]);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "dev-show-slug-fallback-text", mDevShowText[2]);
    if (mComposite)
        mComposite->markDirty();
    requestUpdate();
    if (const Json::Value* old = Tarv::findMember(params, "use-line-width-for-diameter")) {
        if (old->isBool() && old->asBool())
            Tarv::printMessage(Tarv::LogWarning, kLayerOwner,
                               "Feature Layer configure parameter use-line-width-for-diameter has been renamed "
                               "use-width-as-radius. This describes the actual effect more accurately. The old name is "
                               "deprecated.");
        json_Bool_Opt(result, params, kLayerOwner, cmd, "use-line-width-for-diameter", mUseWidthAsRadius);
    }
    json_Bool_Opt(result, params, kLayerOwner, cmd, "use-width-as-radius", mUseWidthAsRadius);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "use-custom-style", mUseCustomStyle);
    mStyleTable.setHostMode(mUseCustomStyle);
    if (params.isObject() && params.isMember("default-style") && !params["default-style"].isNull())
        mDefaultStyle = params["default-style"];
    json_Bool_Opt(result, params, kLayerOwner, cmd, "height-sample-dynamic-features", mHeightSampleDynamic);
    if (params.isObject() && !params["styles"].isNull() && params.isMember("styles"))
        setStyle(params["styles"].isArray() ? params["styles"] : params["styles"], result);
    if (params.isObject() && params.isMember("static-blobs") && !params["static-blobs"].isNull()) {
        const Json::Value& blobs = params["static-blobs"];
        auto one = [&](const Json::Value& b) {
            if (b.isString()) {
                createBlobData(b.asString());
            } else {
                addBlob(b, result);
            }
        };
        if (blobs.isArray())
            for (const Json::Value& b : blobs)
                one(b);
        else
            one(blobs);
    }
    if (params.isObject() && params.isMember("vector-server") && !params["vector-server"].isNull())
        configureServer(params["vector-server"], result);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "clear-depth", mClearDepth);
    json_Bool_Opt(result, params, kLayerOwner, cmd, "auto-highlight", mAutoHighlight);
    json_UInt_Opt(result, params, kLayerOwner, cmd, "max-font-uploads", mMaxFontUploads);
    mSelectionShowPoints = false;
    json_Bool_Opt(result, params, kLayerOwner, cmd, "selection-show-points", mSelectionShowPoints);
    const std::array<float, 4> baseColor = {mTerrainBaseColor[0], mTerrainBaseColor[1], mTerrainBaseColor[2],
                                            mTerrainBaseColor[3]};
    json_Color(result, params, kLayerOwner, cmd, "terrain-base-color", mTerrainBaseColor);
    if (!std::equal(baseColor.begin(), baseColor.end(), mTerrainBaseColor)) {
        forEachData([](FeatureData& data) { data.mBaseNeedsRebuild = true; });
        if (mComposite)
            mComposite->markDirty();
    }
    json_Color(result, params, kLayerOwner, cmd, "selection-inner-color", mSelectionInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-inner-blend-factor", mSelectionInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "highlight-inner-color", mHighlightInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-inner-blend-factor", mHighlightInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "selection-outer-color", mSelectionOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-outer-blend-factor", mSelectionOuterBlend);
    // Kept for hosts that set them; the feature shaders take one selection look.
    json_Float_Opt(result, params, kLayerOwner, cmd, "selection-scale-factor", mSelectionScale);
    json_Color(result, params, kLayerOwner, cmd, "point-selection-inner-color", mPointSelectionInner);
    json_Float_Opt(result, params, kLayerOwner, cmd, "point-selection-inner-blend-factor", mPointSelectionInnerBlend);
    json_Color(result, params, kLayerOwner, cmd, "point-selection-outer-color", mPointSelectionOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "point-selection-outer-blend-factor", mPointSelectionOuterBlend);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-scale-factor", mHighlightScale);
    json_Color(result, params, kLayerOwner, cmd, "highlight-outer-color", mHighlightOuter);
    json_Float_Opt(result, params, kLayerOwner, cmd, "highlight-outer-blend-factor", mHighlightOuterBlend);
    if (params.isObject() && params["maxExtent"].isArray()) {
        const Json::Value& e = params["maxExtent"];
        bool numbers = e.size() == 4;
        for (Json::ArrayIndex i = 0; numbers && i < 4; ++i)
            numbers = e[i].isNumeric();
        if (numbers) {
            mMaxExtent[0] = e[0].asDouble();
            mMaxExtent[1] = e[1].asDouble();
            mMaxExtent[3] = e[2].asDouble();
            mMaxExtent[4] = e[3].asDouble();
            mMaxExtent[2] = static_cast<double>(-0.01f);
            mMaxExtent[5] = static_cast<double>(0.01f);
            // Corners given in another projection become geographic.
            std::string extentProjection;
            json_String_Opt(result, params, kLayerOwner, cmd, "maxExtent-projection", extentProjection);
            Tarv::IProjection* from = nullptr;
            if (!extentProjection.empty())
                from = Convertion::getProjection(extentProjection, false);
            else if (mServerProjection && !mServerProjection->geographic && mServerProjection->name != "NONE")
                from = mServerProjection;
            if (from && from->name != "NONE") {
                double lo[3] = {mMaxExtent[0], mMaxExtent[1], 0}, hi[3] = {mMaxExtent[3], mMaxExtent[4], 0};
                if (from->toGlobal(lo, true, 1) && from->toGlobal(hi, true, 1) && std::isfinite(lo[0]) &&
                    std::isfinite(lo[1]) && std::isfinite(hi[0]) && std::isfinite(hi[1])) {
                    mMaxExtent[0] = lo[0];
                    mMaxExtent[1] = lo[1];
                    mMaxExtent[3] = hi[0];
                    mMaxExtent[4] = hi[1];
                }
            }
            computeProjectedMaxExtent();
        }
    }
    applySelectionColors();
    return true;
}

// ---------------------------------------------------------------- blobs ---

bool FeatureLayer::readDataProjection(const Json::Value& params, Json::Value& result, const char* command,
                                      Tarv::IProjection** projection, bool* named)
{
    Tarv::IProjection* found = nullptr;
    if (const Json::Value* p = Tarv::findMember(params, "projection"); p && p->isString() && !p->asString().empty()) {
        found = Convertion::getProjection(p->asString(), false);
        if (!found) {
            Tarv::reportError(result, Tarv::LogError,
                              "Feature layer '%s': unknown projection \"%s\"; the data were not added",
                              command, p->asString().c_str());
            return false;
        }
    }
    if (named)
        *named = found != nullptr;
    *projection = found ? found : Convertion::getProjection("EPSG:4326", true);
    return true;
}

std::shared_ptr<FeatureData> FeatureLayer::createBlobData(
    const std::string& address, const std::function<void(FeatureData&, Resource::Request&)>& setup)
{
    auto data = std::make_shared<FeatureData>();
    Resource::Request request;
    request.flags = static_cast<uint8_t>(request.flags & ~Resource::Request::StoreInCache);
    if (address.empty())
        request.flags |= FeatureData::kNoDataFlag;
    else
        request.url = address;
    data->mOwner = this;
    data->mSourceKind = FeatureData::Blob;
    data->mTile.lod = 12;
    data->mAddress = address;
    // Ids the engine assigns are the layer's: a second file's first
    // feature must not answer for the first file's.
    if (mBlobsCreated > 0)
        data->mIdScope = "f" + std::to_string(mBlobsCreated);
    ++mBlobsCreated;
    // Data in longitude and latitude unless told otherwise.
    data->mProjection = Convertion::getProjection("EPSG:4326", true);
    // The members are set before a worker may read them.
    if (setup)
        setup(*data, request);
    mStaticBlobs.push_back(data);
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        manager->load(data, compositeId(), request);
    return data;
}

bool FeatureLayer::addBlob(const Json::Value& params, Json::Value& result)
{
    std::string address;
    if (!json_String(result, params, kLayerOwner, "addBlob", "address", address))
        return false;
    std::string nameKey = "name";
    bool caseInsensitive = true;
    std::string name;
    int32_t id = -1;
    json_String_Opt(result, params, kLayerOwner, "addBlob", "name-key", nameKey);
    json_Bool_Opt(result, params, kLayerOwner, "addBlob", "case-insensitive-key", caseInsensitive);
    json_String_Opt(result, params, kLayerOwner, "addBlob", "name", name);
    json_Int_Opt(result, params, kLayerOwner, "addBlob", "id", id);
    bool projectionNamed = false;
    Tarv::IProjection* projection = nullptr;
    if (!readDataProjection(params, result, "addBlob", &projection, &projectionNamed))
        return false;
    bool heightSampling = false;
    int32_t heightLod = 8;
    if (const Json::Value* lod = Tarv::findMember(params, "height-sample-lod"); lod && !lod->isNull()) {
        heightSampling = true;
        json_Int_Opt(result, params, kLayerOwner, "addBlob", "height-sample-lod", heightLod);
    }
    createBlobData(address, [&](FeatureData& data, Resource::Request&) {
        data.mProjection = projection;
        data.mProjectionGiven = projectionNamed;
        data.mNameKey = nameKey;
        data.mCaseInsensitiveKey = caseInsensitive;
        if (!name.empty())
            data.mName = name;
        data.mId = id;
        data.mHeightSampling = heightSampling;
        data.mHeightSampleLod = heightLod;
    });
    if (mComposite)
        mComposite->markDirty();
    return true;
}

// ------------------------------------------------- selection, highlight ---

void FeatureLayer::readFeatureIdList(const Json::Value& value, std::set<std::string>& out)
{
    if (value.isNull())
        return;
    if (value.isArray()) {
        for (const Json::Value& v : value)
            readFeatureIdList(v, out);
        return;
    }
    if (value.isString()) {
        out.insert(value.asString());
        return;
    }
    if (value.isIntegral()) {
        out.insert(std::to_string(value.asUInt64()));
        return;
    }
    if (!value.isObject())
        return;
    if (value["id"].isString())
        out.insert(value["id"].asString());
    else if (value["id"].isIntegral())
        out.insert(std::to_string(value["id"].asUInt64()));
    else if (value["id-sequence"].isString()) {
        const std::string text = value["id-sequence"].asString();
        size_t start = 0;
        while (start <= text.size()) {
            const size_t comma = text.find(',', start);
            const std::string piece =
                text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!piece.empty())
                out.insert(piece);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    } else if (value["features"].isArray() || value["features"].isString())
        readFeatureIdList(value["features"], out);
}

bool FeatureLayer::getFeatureIds(const Json::Value&, Json::Value& result)
{
    // One flat list sorted once: no tree node per id, and the array is
    // sized up front and handed over without a copy.
    std::vector<std::string> ids;
    size_t total = 0;
    forEachData([&](FeatureData& data) { total += data.mFeatures.size(); });
    ids.reserve(total);
    forEachData([&](FeatureData& data) {
        for (const Feature& f : data.mFeatures)
            if (f.stringIDBufferIndex > 0 && f.type != Discarded)
                ids.push_back(data.stringId(f));
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    Json::Value out(Json::arrayValue);
    out.resize(static_cast<Json::ArrayIndex>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        out[static_cast<Json::ArrayIndex>(i)] = Json::Value(ids[i]);
    Tarv::resultMember(result, "features") = std::move(out);
    return true;
}

// ---------------------------------------------------------- font metrics ---

bool FeatureLayer::getFontMetrics(const Json::Value& params, Json::Value& result)
{
    std::string font;
    if (!json_String(result, params, kLayerOwner, "getFontMetrics", "font", font))
        return false;
    int32_t pointSize = 10;
    float bitmapScale = 1.0f;
    json_Int_Opt(result, params, kLayerOwner, "getFontMetrics", "text-point-size", pointSize);
    json_Float_Opt(result, params, kLayerOwner, "getFontMetrics", "bitmap-scale", bitmapScale);
    Slug::ConversionSettings settings;
    Slug::readConversionSettings(params, settings, &result);
    // One report for each text method the render context has on.
    const Render::IContext* context = Render::IContext::current();
    const Render::ContextTextOptions options = context ? context->textOptions : Render::ContextTextOptions();
    if (options.legacy)
        requestFontMetrics(font, compositeId(), pointSize, bitmapScale);
    if (options.sluggpu || options.slugcpu)
        requestCurveFontMetrics(font, compositeId(), settings);
    requestUpdate();
    return true;
}

void FeatureLayer::requestCurveFontMetrics(const std::string& fontName, int32_t ownerId,
                                           const Slug::ConversionSettings& settings)
{
    auto font = std::make_shared<Slug::Slug>();
    font->priority = 1000000.0f;
    font->conversion = settings;
    font->setMethod(Slug::TextMethod::Legacy);  // only the metrics are kept
    if (auto& manager = Resource::Manager::instance()) {
        Resource::Request request;
        request.url = fontName;
        // Its own job: the conversion settings are this request's.
        request.flags |= Resource::Request::NoShare;
        if (auto loaded = std::dynamic_pointer_cast<Slug::Slug>(manager->loadWithHandler(font, ownerId, request)))
            font = loaded;
    } else {
        font->failed = true;
    }
    PendingFontMetric pending;
    pending.fontName = fontName;
    pending.contextId = ownerId;
    pending.curveFont = std::move(font);
    mPendingFontMetrics.push_back(std::move(pending));
}

void FeatureLayer::requestFontMetrics(const std::string& fontName, int32_t ownerId, int32_t pointSize,
                                      float bitmapScale)
{
    Foundation::FontPtr font;
    const std::shared_ptr<Foundation::FontCache>& cache = Foundation::FontCache::instance();
    if (cache && cache->isEnabled())
        font = cache->find(fontName, ownerId);
    if (!font) {
        if (const std::shared_ptr<Foundation::FontManager>& manager = Foundation::FontManager::instance()) {
            font = manager->getFont(fontName, ownerId);
        } else {
            auto fresh = std::make_shared<Foundation::Font>();
            fresh->priority = 1000000.0f;
            Resource::Request request;
            request.url = fontName;
            font = Foundation::requestFont(fresh, ownerId, request);
        }
    }
    PendingFontMetric pending;
    pending.fontName = fontName;
    pending.contextId = ownerId;
    pending.pointSize = pointSize;
    pending.bitmapScale = bitmapScale;
    pending.font = font;
    mPendingFontMetrics.push_back(std::move(pending));
}

// ---------------------------------------------------------------- update ---

bool FeatureLayer::allLoaded() const
{
    for (auto* group : {&mServerTiles, &mStaticBlobs, &mDynamicGroups})
        for (const std::shared_ptr<FeatureData>& data : *group) {
            const int32_t state = data->getState();
            // A load that failed is over: it is not reported as loading forever.
            if (state == Resource::Handler::Failed)
                continue;
            if (state != Resource::Handler::Active || !data->isComplete())
                return false;
        }
    return true;
}

void FeatureLayer::sendLayerCallback(const char* action, const char* state)
{
    if (!mComposite)
        return;
    Json::Value v;
    v["action"] = action;
    v[state]["name"] = mName;
    v[state]["id"] = mId;
    mComposite->sendCallback(v);
}

bool FeatureLayer::updateStyleIcons(bool& fontsReady)
{
    bool ready = true;
    fontsReady = true;
    std::lock_guard<std::mutex> hold(mStyleLock);
    for (auto& entry : mStyles) {
        Style& style = *entry.second;
        if (!style.fontUrl.empty()) {
            // A font that cannot be loaded is reported once per style and
            // does not keep the layer loading.
            const std::shared_ptr<Foundation::Font> font = labelFont(style.fontUrl);
            int32_t state = font ? font->loadState.load() : Foundation::Font::LoadFailed;
            if (state == Foundation::Font::NotLoaded && font->getState() == Resource::Handler::Failed)
                state = Foundation::Font::LoadFailed;
            if (state == Foundation::Font::NotLoaded) {
                fontsReady = false;
            } else if (state == Foundation::Font::LoadFailed &&
                       mReportedUnsupportedFonts.insert({style.fontUrl, entry.first}).second && mComposite) {
                Json::Value v;
                v["action"] = "unsupportedFont";
                v["styleid"] = entry.first;
                v["font"] = style.fontUrl;
                v["layerid"] = mId;
                mComposite->sendCallback(v);
            }
        }
        updateFillImage(style);
        if (style.polyTextureLoading())
            ready = false;
        if (style.iconUrl.empty()) {
            style.icon.reset();
            continue;
        }
        if (!style.icon || !style.icon->matches(style))
            style.icon = std::make_shared<FeatureIcon>(style, compositeId());
        // An image that cannot be loaded does not keep the layer loading.
        if (!style.icon->update() && !style.icon->failed())
            ready = false;
    }
    return ready;
}

// A fill that names an image ("poly-texture" that is no built-in pattern)
// draws with it once it is in; a new address requests it again.
void FeatureLayer::updateFillImage(Style& style)
{
    if (style.polyPatternIndex != -2 || style.polyTextureUrl.empty()) {
        style.polyTexture.reset();
        style.polyTextureRequested.clear();
        return;
    }
    if (style.polyTexture && style.polyTextureRequested == style.polyTextureUrl)
        return;
    style.polyTexture = std::make_shared<Render::TextureResource>(
        compositeId(), style.polyTextureUrl, Render::TextureOption::Repeat | Render::TextureOption::Mipmaps);
    style.polyTextureRequested = style.polyTextureUrl;
}

void FeatureLayer::update(const Tarv::LayerUpdateArgs& args)
{
    selectTiles(args.camera);
    followTerrain();
    const bool dataLoaded = allLoaded();
    // Once its data are in, the layer joins the composite's tile selection
    // (configureServer joins at once while the composite draws no tiles).
    if (dataLoaded && mServerConfigured && mVisible && !mTileClientOf)
        registerTileClient();
    bool fontsReady = true;
    const bool iconsReady = updateStyleIcons(fontsReady);
    const bool loaded = dataLoaded && iconsReady && fontsReady;
    bool inProgress = !loaded;
    if (mForceLoadingReport) {
        mForceLoadingReport = false;
        inProgress = true;
    }
    if (!inProgress) {
        if (mLoadingState != 2) {
            sendLayerCallback("loadingInformation", "loadingComplete");
            mLoadingState = 2;
        }
    } else if (mLoadingState != 1) {
        sendLayerCallback("loadingInformation", "loadingInProgress");
        mLoadingState = 1;
    }
    // Data and fonts on their way ask for a frame themselves as they come
    // in (the resource manager marks their owner dirty at each step of a
    // load), so waiting for them draws no frames in between.
    if (!iconsReady)
        requestUpdate();

    sendFontMetrics();
}

// Each pending report goes out once its font has loaded or failed.
void FeatureLayer::sendFontMetrics()
{
    for (auto it = mPendingFontMetrics.begin(); it != mPendingFontMetrics.end();) {
        bool loaded = false, failed = false;
        float ascender = 0, descender = 0, capHeight = 0;
        std::string name;
        if (const std::shared_ptr<Slug::Slug>& curve = it->curveFont) {
            const int32_t state = curve->getState();
            failed = curve->failed || state == Resource::Handler::Failed;
            loaded = !failed && state == Resource::Handler::Active;
            if (loaded)
                curve->getMetrics(ascender, descender, capHeight, name);
        } else {
            const std::shared_ptr<Foundation::Font>& font = it->font;
            int32_t state = font ? font->loadState.load() : Foundation::Font::LoadFailed;
            if (state == Foundation::Font::NotLoaded && font->getState() == Resource::Handler::Failed)
                state = Foundation::Font::LoadFailed;  // no source had the file
            failed = state == Foundation::Font::LoadFailed;
            loaded = state == Foundation::Font::Loaded;
            if (loaded) {
                font->setMetricsSize(it->pointSize, it->bitmapScale);
                font->getMetrics(ascender, descender, capHeight, name);
            }
        }
        if (!loaded && !failed) {
            ++it;
            continue;
        }
        Json::Value v;
        v["action"] = "fontMetric";
        v["layer-id"] = mId;
        v["composite-id"] = compositeId();
        if (loaded) {
            v["font"] = name;
            v["ascender"] = ascender;
            v["descender"] = descender;
            v["capHeight"] = capHeight;
        } else {
            v["font"] = it->fontName;
            v["error"] = "unsupportedFont";
        }
        if (mComposite)
            mComposite->sendCallback(v);
        it = mPendingFontMetrics.erase(it);
    }
    if (!mPendingFontMetrics.empty())
        requestUpdate();
}

// ---------------------------------------------------------------- render ---

bool FeatureLayer::serverTileOnTerrainInView(const Foundation::Camera& camera, const FeatureData& data) const
{
    double box[6];
    {
        std::shared_lock<std::shared_mutex> hold(mTerrainLock);
        if (!mTerrain || !mTerrain->getTileBounds(data.mTile.x, data.mTile.y, data.mTile.lod, box))
            return true;
    }
    for (double v : box)
        if (!std::isfinite(v))
            return true;
    return camera.frustum.intersectsBox({{box[0], box[1], box[2]}, {box[3], box[4], box[5]}});
}

// The render list of one frame and the layer's ways of adding to it.
struct FeatureLayer::FrameList {
    FeatureLayer& layer;
    Render::RenderList& list;

    void addState(Tarv::IRender::Renderable& r) { list.add(&r, layer.mId, 0.0f, 0); }
    void addEach(size_t styleIndex, int pass, Tarv::IRender::Renderable& (*pick)(FeatureRenderSet&))
    {
        for (FeatureRenderSet* set : layer.mFrameSets[styleIndex]) {
            Tarv::IRender::Renderable& r = pick(*set);
            if (!r.isReady())
                continue;
            setPassMask(r, pass);
            list.add(&r, layer.mId, 1.0f, static_cast<int32_t>(r.renderReasonMask));
        }
    }
    void addLayerState(Render::FeatureRenderState& state)
    {
        list.add(&state, layer.mId, 0.0f, static_cast<int32_t>(state.renderReasonMask));
    }
};

void FeatureLayer::render(const Tarv::LayerRenderArgs& args)
{
    // A layer initialised without a context makes its patterns now, before
    // any data uploads and asks for them.
    mPatternTextures.create();
    // The last frame's render list is done with the texts a pick replaced.
    mPickRetiredTexts.clear();
    selectVisibleData(args);
    sortFrameStyles();
    uploadVisibleData();
    gatherFrameSets();

    FrameList out{*this, args.renderList};
    // The skirts of the data's base geometry come first.
    for (FeatureData* data : mFrameData)
        if (data->mBaseSkirts.isReady()) {
            data->mBaseSkirts.flatWorld = mComposite && mComposite->isGeocentric() ? 0.0f : 1.0f;
            out.list.add(&data->mBaseSkirts, mId, 1.0f, static_cast<int32_t>(data->mBaseSkirts.renderReasonMask));
        }
    prepareFrameLabels();
    for (int h = 0; h < 2; ++h)
        addFramePass(out, h);
}

// Visible data: everything activated, unless the max extent (in the
// composite's projection) is out of view.
void FeatureLayer::selectVisibleData(const Tarv::LayerRenderArgs& args)
{
    bool extentInView = true;
    if (compositeProjection() != mExtentProjectedFor)
        computeProjectedMaxExtent();
    const double* extent = mProjectedMaxExtent;
    if (extent[0] > -DBL_MAX && extent[3] < DBL_MAX)
        extentInView =
            args.camera.frustum.intersectsBox({{extent[0], extent[1], extent[2]}, {extent[3], extent[4], extent[5]}});
    Render::OGL20::FeatureHorizon::ofEye(args.camera, mComposite && mComposite->isGeocentric(), mFrameHorizon);
    std::vector<FeatureData*>& visible = mFrameData;
    visible.clear();
    bool allHidden = true;
    if (extentInView)
        for (auto* group : {&mServerTiles, &mStaticBlobs, &mDynamicGroups})
            for (const std::shared_ptr<FeatureData>& data : *group) {
                // A server tile on a terrain is in view when the terrain's
                // box of its tile is.
                if (group == &mServerTiles && !serverTileOnTerrainInView(args.camera, *data))
                    continue;
                allHidden = false;
                if (data->getState() == Resource::Handler::Active)
                    visible.push_back(data.get());
            }
    if (allHidden != mReportedHidden) {
        sendLayerCallback("visibilityInformation", allHidden ? "hidden" : "visible");
        mReportedHidden = allHidden;
    }
}

void FeatureLayer::sortFrameStyles()
{
    std::vector<std::pair<uint16_t, std::shared_ptr<Style>>>& styles = mFrameStyles;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        styles.assign(mStyles.begin(), mStyles.end());
    }
    std::stable_sort(styles.begin(), styles.end(),
                     [](const auto& a, const auto& b) { return a.second->priority > b.second->priority; });
}

// Fills and walls show the layer's selection and highlight colours.
void FeatureLayer::uploadVisibleData()
{
    for (FeatureData* data : mFrameData) {
        // Built for another projection than the composite's now: built again.
        data->followProjection();
        data->upload();
        for (auto& entry : data->mRenderSets)
            for (Render::RenderablePolygons& p : entry.second.polygons) {
                std::copy(mSelectionInner, mSelectionInner + 4, p.selectColor);
                std::copy(mHighlightInner, mHighlightInner + 4, p.highlightColor);
                p.selectBlendFactor = mSelectionInnerBlend;
                p.highlightBlendFactor = mHighlightInnerBlend;
            }
    }
}

// The render sets of each style, in one walk over the data.
void FeatureLayer::gatherFrameSets()
{
    const std::vector<std::pair<uint16_t, std::shared_ptr<Style>>>& styles = mFrameStyles;
    if (mFrameSets.size() < styles.size())
        mFrameSets.resize(styles.size());
    for (std::vector<FeatureRenderSet*>& sets : mFrameSets)
        sets.clear();
    std::fill(mFrameStyleSlot.begin(), mFrameStyleSlot.end(), -1);
    for (size_t i = 0; i < styles.size(); ++i) {
        if (styles[i].first >= mFrameStyleSlot.size())
            mFrameStyleSlot.resize(size_t(styles[i].first) + 1, -1);
        mFrameStyleSlot[styles[i].first] = static_cast<int32_t>(i);
    }
    for (FeatureData* data : mFrameData)
        for (auto& entry : data->mRenderSets)
            if (entry.first < mFrameStyleSlot.size() && mFrameStyleSlot[entry.first] >= 0)
                mFrameSets[size_t(mFrameStyleSlot[entry.first])].push_back(&entry.second);
}

// Label texts are made here, on the render thread, once their fonts are
// in. Only labels held back by the upload budget ask for a further
// frame; a font still loading asks for its frame when it arrives.
void FeatureLayer::prepareFrameLabels()
{
    const LabelEngines engines = labelEngines();
    uint32_t budget = mMaxFontUploads;
    bool heldBack = false;
    for (FeatureData* data : mFrameData)
        for (auto& entry : data->mRenderSets) {
            heldBack |= !prepareLabels(entry.first, entry.second, engines, budget);
            data->refreshFillImage(entry.second);
        }
    if (heldBack)
        requestUpdate();
}

// One pass (0 lit styles, 1 the others): the flat geometry of each style,
// then the solid walls and roofs, icons and labels.
void FeatureLayer::addFramePass(FrameList& out, int h)
{
    const std::vector<std::pair<uint16_t, std::shared_ptr<Style>>>& styles = mFrameStyles;
    out.addLayerState(mClearStencil[h]);
    out.addLayerState(mFLPush[h]);
    out.addLayerState(mFlatPush[h]);
    for (size_t i = 0; i < styles.size(); ++i) {
        const bool lit = (styles[i].second->flags & StyleFlags::LightingFx) != 0;
        if (lit != (h == 0))
            continue;
        addFlatStyle(out, i, h);
    }
    // The outline meshes of the base geometry, in the normal passes.
    if (h == 0)
        for (FeatureData* data : mFrameData)
            if (data->mOutlineMesh.isReady())
                out.list.add(&data->mOutlineMesh, mId, 1.0f, static_cast<int32_t>(data->mOutlineMesh.renderReasonMask));
    out.addLayerState(mFlatPop[h]);
    // Walls and roofs are solid: drawn with depth, outside the
    // first-fragment-wins span of the flat geometry.
    for (size_t i = 0; i < styles.size(); ++i) {
        const bool lit = (styles[i].second->flags & StyleFlags::LightingFx) != 0;
        if (lit != (h == 0))
            continue;
        out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polygons[0]; });
    }
    drawIcons(h, out.list);
    drawLabelTexts(1, h, out.list);
    drawLabelTexts(2, h, out.list);
    out.addLayerState(mFLPop[h]);
}

// Between the flat-geometry states the first fragment of a pixel
// wins (stencil): inner points over outer points over lines over
// outlines over filled areas, and styles of higher priority first.
void FeatureLayer::addFlatStyle(FrameList& out, size_t i, int h)
{
    Style& style = *mFrameStyles[i].second;
    const float flat = mComposite && mComposite->isGeocentric() ? 0.0f : 1.0f;
    out.addState(mPointState[h][0]);
    out.addState(style.pointInner[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.points[0]; });
    out.addState(mPointState[h][1]);
    out.addState(style.pointOuter[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.points[1]; });
    for (int k = 0; k < 2; ++k) {
        mLineState[h][k].state.isFlat = flat;
        mArcState[h][k].state.isFlat = flat;
    }
    out.addState(mArcState[h][0]);
    out.addState(style.arcInner[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.arcs[0]; });
    out.addState(mArcState[h][1]);
    out.addState(style.arcOuter[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.arcs[1]; });
    if (style.lineInnerSize > 0) {
        out.addState(mLineState[h][0]);
        out.addState(style.lineInner[h]);
        out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polylines[0]; });
    }
    out.addState(mLineState[h][1]);
    if (style.lineInnerSize < style.lineOuterSize) {
        out.addState(style.lineOuter[h]);
        out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polylines[1]; });
    }
    out.addState(style.polygonOutline[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polylines[2]; });
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polygons[1]; });
    out.addLayerState(mTileSkirtsPush[h]);
    out.addEach(i, h, [](FeatureRenderSet& s) -> Tarv::IRender::Renderable& { return s.polygons[2]; });
    out.addLayerState(mTileSkirtsPop[h]);
}

// Icons lie between the billboard push and pop states, each style's after
// its billboard style state, the styles of lower priority first. Pass 0
// takes the styles with "lighting-fx-rasters", pass 1 (overlay) the others.
void FeatureLayer::drawIcons(int pass, Render::RenderList& list)
{
    list.add(&mBillboardPush[pass], mId, 0.0f, 0);
    for (size_t i = mFrameStyles.size(); i-- > 0;) {
        Style& style = *mFrameStyles[i].second;
        list.add(&style.billboardState[pass], mId, 0.0f, 0);
        const bool lit = (style.flags & StyleFlags::LightingFxRasters) != 0;
        if (lit != (pass == 0))
            continue;
        std::shared_ptr<FeatureIcon> icon;
        {
            std::lock_guard<std::mutex> hold(mStyleLock);
            icon = style.icon;
        }
        if (icon && icon->isReady())
            for (FeatureRenderSet* set : mFrameSets[i]) {
                if (set->icons.empty())
                    continue;
                FeatureIconGroup& group = set->iconGroup;
                group.bind(icon, set->icons, mFrameHorizon);
                if (!group.isReady())
                    continue;
                setPassMask(group, pass);
                list.add(&group, mId, 1.0f, static_cast<int32_t>(group.renderReasonMask));
            }
        // Bitmap labels share the icons' shader and bracket.
        addLabelMeshes(0, mFrameSets[i], pass, list);
    }
    list.add(&mBillboardPop[pass], mId, 0.0f, 0);
}

// Curve (1) or atlas (2) label texts of the styles of one pass, between
// their shader's push and pop, each style's text style before its meshes.
void FeatureLayer::drawLabelTexts(int engine, int pass, Render::RenderList& list)
{
    bool any = false;
    for (size_t i = 0; i < mFrameStyles.size() && !any; ++i) {
        const bool lit = (mFrameStyles[i].second->flags & StyleFlags::LightingFxRasters) != 0;
        if (lit != (pass == 0))
            continue;
        for (const FeatureRenderSet* set : mFrameSets[i]) {
            for (const LabelRecord& label : set->labels)
                if (engine == 1 ? label.slugText != nullptr : label.atlasText != nullptr) {
                    any = true;
                    break;
                }
            if (any)
                break;
        }
    }
    if (!any)
        return;
    Render::TextRenderState* push = engine == 1 ? static_cast<Render::TextRenderState*>(&mSlugPush[pass])
                                                : static_cast<Render::TextRenderState*>(&mAtlasPush[pass]);
    Render::TextRenderState* pop = engine == 1 ? static_cast<Render::TextRenderState*>(&mSlugPop[pass])
                                               : static_cast<Render::TextRenderState*>(&mAtlasPop[pass]);
    list.add(push, mId, 0.0f, 0);
    for (size_t i = mFrameStyles.size(); i-- > 0;) {
        Style& style = *mFrameStyles[i].second;
        const bool lit = (style.flags & StyleFlags::LightingFxRasters) != 0;
        if (lit != (pass == 0))
            continue;
        if (engine == 1)
            list.add(&style.slugTextState[pass], mId, 0.0f, 0);
        else
            list.add(&style.atlasTextState[pass], mId, 0.0f, 0);
        addLabelMeshes(engine, mFrameSets[i], pass, list);
    }
    list.add(pop, mId, 0.0f, 0);
}

FeatureLayer::LabelEngines FeatureLayer::labelEngines() const
{
    LabelEngines engines;
    const Render::IContext* context = Render::IContext::current();
    const Render::ContextTextOptions options = context ? context->textOptions : Render::ContextTextOptions();
    engines.legacy = options.legacy && mDevShowText[0];
    engines.curve = options.sluggpu && mDevShowText[1];
    engines.atlas = options.slugcpu && mDevShowText[2];
    return engines;
}

std::shared_ptr<Slug::Slug> FeatureLayer::labelCurveFont(const std::string& url)
{
    auto it = mLabelCurveFonts.find(url);
    if (it != mLabelCurveFonts.end())
        return it->second;
    auto font = std::make_shared<Slug::Slug>();
    font->priority = 1000000.0f;
    if (auto& manager = Resource::Manager::instance()) {
        Resource::Request request;
        request.url = url;
        // The bitmap font of the same address is loaded as well: not one job.
        request.flags |= Resource::Request::NoShare;
        if (auto loaded = std::dynamic_pointer_cast<Slug::Slug>(manager->loadWithHandler(font, compositeId(), request)))
            font = loaded;
    }
    mLabelCurveFonts[url] = font;
    return font;
}

void FeatureLayer::reportMissingGlyphs(const std::string& text, uint16_t styleId, const std::string& font)
{
    if (!mComposite)
        return;
    Json::Value v;
    v["action"] = "unsupportedUnicodeCodepoint";
    v["text"] = text;
    v["styleid"] = styleId;
    v["font"] = font;
    v["layerid"] = mId;
    mComposite->sendCallback(v);
}

// The label texts of one render set being made: its style's fonts and
// colours, and the text record its bitmap labels share.
struct FeatureLayer::LabelWork {
    FeatureLayer& layer;
    const uint16_t styleId;
    const Style* style;
    const Render::TextParameters& draw;
    std::shared_ptr<Foundation::Font> bitmapFont;
    std::shared_ptr<Slug::Slug> curveFont;
    float colour[4];
    float background[4];
    std::unique_ptr<MapObject::Text> bitmapText;

    LabelWork(FeatureLayer& l, uint16_t id, const Style* s, const Render::TextParameters& d)
        : layer(l), styleId(id), style(s), draw(d),
          colour{s->textColor.r, s->textColor.g, s->textColor.b, s->textColor.a},
          background{s->textBackgroundColor.r, s->textBackgroundColor.g, s->textBackgroundColor.b,
                     s->textBackgroundColor.a}
    {
    }

    void findFonts(const LabelEngines& engines)
    {
        if (engines.legacy) {
            bitmapFont = layer.labelFont(style->fontUrl);
            // A font that failed draws no labels; one still loading is not
            // polled for: its arrival marks the composite dirty.
            if (bitmapFont && !bitmapFont->isLoaded())
                bitmapFont.reset();
        }
        if (engines.curve || engines.atlas) {
            curveFont = layer.labelCurveFont(style->fontUrl);
            if (curveFont && curveFont->getState() != Resource::Handler::Active)
                curveFont.reset();
            if (curveFont && !curveFont->hasFontData())
                curveFont.reset();
        }
    }

    // False when the budget holds the label back.
    bool prepare(LabelRecord& label, const LabelEngines& engines, uint32_t& budget)
    {
        if (label.failed)
            return true;
        const bool wantsBitmap = bitmapFont && !label.bitmapLabel;
        const bool wantsCurve = curveFont && engines.curve && !label.slugText;
        const bool wantsAtlas = curveFont && engines.atlas && !label.atlasText;
        const uint32_t needed = (wantsBitmap ? 1u : 0u) + (wantsCurve ? 1u : 0u) + (wantsAtlas ? 1u : 0u);
        if (needed == 0)
            return true;
        if (budget < needed)
            return false;
        budget -= needed;
        bool reported = false;
        if (wantsBitmap && !placeBitmap(label, reported))
            return true;
        if ((wantsCurve || wantsAtlas) && !reported && curveFont->hasMissingGlyph(label.text))
            layer.reportMissingGlyphs(label.text, styleId, style->fontUrl);
        if (wantsCurve) {
            auto mesh = std::make_shared<Slug::SlugMesh>();
            settle(*mesh, label);
            if (!mesh->build(layer.compositeId(), curveFont)) {
                label.failed = true;
                return true;
            }
            label.slugText = mesh;
        }
        if (wantsAtlas) {
            auto mesh = std::make_shared<Slug::AtlasTextMesh>();
            settle(*mesh, label);
            if (!mesh->build(layer.compositeId(), curveFont)) {
                label.failed = true;
                return true;
            }
            label.atlasText = mesh;
        }
        return true;
    }

    // One text record serves the set's labels: only the text and its
    // alignment differ from label to label.
    MapObject::Text* sharedText()
    {
        if (!bitmapText) {
            bitmapText = std::make_unique<MapObject::Text>(true);
            MapObject::Text* t = bitmapText.get();
            t->bitmapScale = style->bitmapScale > 0 ? style->bitmapScale : 1.0f;
            t->textSize = std::max(1, style->textPointSize);
            t->glyphFactor = style->textWidthFactor > 0 ? style->textWidthFactor : 1.0f;
            // Margins of the text bitmap in pixels, within reason.
            for (int k = 0; k < 4; ++k)
                t->glyphParameters[k] = std::min(256, std::max(0, style->textPadding[k]));
            t->verticalOffset = style->textYOffset;
            std::copy(colour, colour + 4, t->textColor);
            const float shadow[4] = {style->textShadowColor.r, style->textShadowColor.g, style->textShadowColor.b,
                                     style->textShadowColor.a};
            std::copy(shadow, shadow + 4, t->shadowColor);
            std::copy(background, background + 4, t->backgroundColor);
            std::copy(style->textShadowOversize, style->textShadowOversize + 2, t->shadowOversize);
            std::copy(style->textShadowOffset, style->textShadowOffset + 2, t->shadowOffset);
            t->drawParameters.size = style->meshScale;
            t->drawParameters.minZoomScale = t->drawParameters.maxZoomScale = 1.0f;
            t->drawParameters.castsShadow = draw.castsShadow;
        }
        return bitmapText.get();
    }

    // The label's bitmap in the layer's atlas; false (the label failed) when
    // it cannot be made. reported: its missing characters were reported.
    bool placeBitmap(LabelRecord& label, bool& reported)
    {
        MapObject::Text* text = sharedText();
        text->text = label.text;
        // The feature's alignment bits name the same sides as the text's;
        // a baseline label stands on its anchor.
        int32_t a = label.alignment & 0x3F;
        if ((label.alignment & TextAlignment::AlignBaseline) && !(a & 0x38))
            a |= 32;
        if (!(a & 7))
            a |= 1;
        if (!(a & 0x38))
            a |= 8;
        text->alignment = a;
        Foundation::GlyphCache::missingGlyph.store(false);
        // The bitmap goes into the layer's atlas; the set's label mesh
        // draws it with its quads and colours.
        Tarv::Bitmap bitmap;
        auto placed = std::make_shared<FeatureAtlasLabel>();
        // The atlas copies width x height coverage bytes from the bitmap.
        const bool built = text->rasterise(*bitmapFont, bitmap) &&
                           bitmap.pixels.size() >= size_t(bitmap.width) * size_t(bitmap.height) &&
                           FeatureLabelAtlas::place(layer.mLabelAtlas, bitmap.pixels.data(), bitmap.width,
                                                    bitmap.height, *placed);
        if (built) {
            double bounds[6];
            text->layoutQuads(bitmap.width, bitmap.height, placed->quads, bounds);
            std::copy(text->textColor, text->textColor + 4, placed->textColour);
            std::copy(text->shadowColor, text->shadowColor + 4, placed->shadowColour);
            std::copy(text->backgroundColor, text->backgroundColor + 4, placed->backgroundColour);
        }
        if (Foundation::GlyphCache::missingGlyph.exchange(false)) {
            layer.reportMissingGlyphs(label.text, styleId, style->fontUrl);
            reported = true;
        }
        if (!built) {
            label.failed = true;
            return false;
        }
        label.bitmapLabel = std::move(placed);
        return true;
    }

    void settle(Slug::TextMeshSettings& settings, const LabelRecord& label) const
    {
        settings.text = label.text;
        settings.fontSize = static_cast<float>(std::max(1, style->textPointSize));
        settings.layoutScale = style->textWidthFactor > 0 ? style->textWidthFactor : 1.0f;
        settings.offsetX = 0;
        settings.offsetY = style->textYOffset;
        settings.alignment = label.alignment;
        std::copy(colour, colour + 4, settings.color);
        std::copy(background, background + 4, settings.secondColor);
        if (style->flags & StyleFlags::Billboard)
            settings.flags |= 0x10;
    }
};

bool FeatureLayer::prepareLabels(uint16_t styleId, FeatureRenderSet& set, const LabelEngines& engines,
                                 uint32_t& budget)
{
    const Style* style = set.style.get();
    if (!style || set.labels.empty() || style->fontUrl.empty())
        return true;
    // Sizes in world units: text-point-size times mesh-scale, whatever the
    // distance (the zoom limits pin the shaders' distance factor to 1).
    Render::TextParameters& draw = set.labelDraw;
    draw.size = style->meshScale;
    draw.screenAligned = (style->flags & StyleFlags::Billboard) ? 1 : 0;
    draw.depthTest = (style->flags & StyleFlags::DepthTestRasters) ? 1 : 0;
    draw.depthWrite = (style->flags & StyleFlags::DepthWriteRasters) ? 1 : 0;
    draw.castsShadow = (style->flags & StyleFlags::EnableShadow) ? 1 : 0;
    draw.minZoomScale = draw.maxZoomScale = 1.0f;

    bool done = true;
    LabelWork work(*this, styleId, style, draw);
    work.findFonts(engines);
    for (LabelRecord& label : set.labels)
        if (!work.prepare(label, engines, budget))
            done = false;
    // Curve and atlas meshes become drawable once the manager activated them.
    for (LabelRecord& label : set.labels)
        for (Slug::TextMeshData* data :
             {static_cast<Slug::TextMeshData*>(label.slugText ? label.slugText->meshData.get() : nullptr),
              static_cast<Slug::TextMeshData*>(label.atlasText ? label.atlasText->meshData.get() : nullptr)})
            if (data && !data->isReady() && data->getState() != Resource::Handler::Failed)
                done = false;
    return done;
}

void FeatureLayer::addLabelMeshes(int engine, const std::vector<FeatureRenderSet*>& sets, int pass,
                                  Render::RenderList& list)
{
    Render::IContext* context = engine == 0 ? Render::IContext::current() : nullptr;
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (FeatureRenderSet* found : sets) {
        if (!found->style)
            continue;
        FeatureRenderSet& set = *found;
        const bool billboard = (set.style->flags & StyleFlags::Billboard) != 0;
        if (engine == 0) {
            // The bitmap labels of the set in one mesh, brought up to the
            // labels' places and states (nothing to do when they are unchanged).
            FeatureLabelBatch& batch = set.labelBatch;
            if (!device)
                continue;
            Render::BillboardParameters parameters;
            parameters.size = set.style->meshScale;
            parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
            parameters.castsShadow = set.labelDraw.castsShadow;
            if (!batch.update(set.labels, billboard, parameters, *device, mFrameHorizon))
                continue;
            setPassMask(batch, pass);
            list.add(&batch, mId, 1.0f, static_cast<int32_t>(batch.renderReasonMask));
            continue;
        }
        for (LabelRecord& label : set.labels) {
            Render::RenderableMesh* mesh = nullptr;
            Render::Selectable* selectable = nullptr;
            if (engine == 1 && label.slugText && label.slugText->meshData && label.slugText->meshData->isReady()) {
                mesh = label.slugText->meshData.get();
                selectable = label.slugText->meshData.get();
            } else if (engine == 2 && label.atlasText && label.atlasText->meshData &&
                       label.atlasText->meshData->isReady()) {
                mesh = label.atlasText->meshData.get();
                selectable = label.atlasText->meshData.get();
            }
            if (!mesh || Foundation::Geodesy::beyondHorizon(mFrameHorizon, label.position))
                continue;
            mesh->setModelMatrix(billboard ? featureBillboardFrame(label.position, label.rotation)
                                           : featureAnchorFrame(label.position, label.forward, label.up, label.rotation));
            selectable->selectableId = label.pickId;
            selectable->selectableFlags = label.selection;
            for (Render::MeshBatch& batch : mesh->batches)
                batch.material.style = &set.labelDraw;
            setPassMask(*mesh, pass);
            list.add(mesh, mId, 1.0f, static_cast<int32_t>(mesh->renderReasonMask));
        }
    }
}

std::shared_ptr<Foundation::Font> FeatureLayer::labelFont(const std::string& url)
{
    auto it = mLabelFonts.find(url);
    if (it != mLabelFonts.end())
        return it->second;
    Foundation::FontPtr font;
    if (const std::shared_ptr<Foundation::FontManager>& manager = Foundation::FontManager::instance()) {
        font = manager->getFont(url, compositeId());
    } else {
        auto fresh = std::make_shared<Foundation::Font>();
        fresh->priority = 1000000.0f;
        Resource::Request request;
        request.url = url;
        font = Foundation::requestFont(fresh, compositeId(), request);
    }
    mLabelFonts[url] = font;
    return font;
}

void FeatureLayer::requestStyleFonts()
{
    std::vector<std::string> urls;
    {
        std::lock_guard<std::mutex> hold(mStyleLock);
        for (const auto& entry : mStyles)
            if (!entry.second->fontUrl.empty())
                urls.push_back(entry.second->fontUrl);
    }
    for (const std::string& url : urls)
        labelFont(url);
}

void FeatureLayer::release()
{
    unregisterTileClient();
    dropServerTiles();
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    for (auto* group : {&mServerTiles, &mStaticBlobs, &mDynamicGroups}) {
        for (const std::shared_ptr<FeatureData>& data : *group) {
            if (manager)
                manager->cancel(data);
            {
                std::lock_guard<Threading::CriticalSection> hold(data->stateLock);
                data->releaseFeatureIds();
                data->mOwner = nullptr;
            }
            data->releaseGpuResources();
        }
        group->clear();
    }
    if (manager)
        for (auto& entry : mLabelCurveFonts)
            manager->cancel(entry.second);
    mLabelCurveFonts.clear();
    mPatternTextures.release();
    Render::IContext* context = Render::IContext::current();
    mLabelAtlas->releaseGpu(context ? context->getDevice() : nullptr);
}

} // namespace Features
