// The "Features" layer itself: its construction and command table, the
// selection colours of its states, its data in the composite's projection
// and on the terrain, the list of its feature ids, the per-frame update with
// its loading reports, and its release.
#include "Features/FeatureLayer.h"
#include "Features/FeatureLayerInternal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Compositing/Composite.h"
#include "Projection/IProjection.h"
#include "Resource/Manager.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Slug/Slug.h"
#include "Text/Font.h"
#include "context/IContext.h"

namespace Features {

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
