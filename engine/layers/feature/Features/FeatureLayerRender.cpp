// One frame of the "Features" layer: the data in view, their render sets by
// style, and the passes (lit, then overlay) in which flat geometry, walls,
// icons and label texts join the render list, each bracketed by its states.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Compositing/Composite.h"
#include "Features/FeatureLayer.h"
#include "Features/FeatureLayerInternal.h"
#include "Foundation/Camera.h"
#include "Shaders/FeatureHorizon.h"

namespace Features {

void setPassMask(Tarv::IRender::Renderable& r, int pass)
{
    r.renderReasonMask = pass == 0 ? Tarv::IRender::Renderable::kDefaultReasons : kOverlayMask;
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

} // namespace Features
