#pragma once

// One view of the engine as the render passes see it: the composite's camera,
// viewport, render options and render list, and the steps a filter graph runs
// on it each frame. The engine's composites implement it; the passes find them
// by id through the finder the composite registry installs, so nothing here
// knows the engine's own composite class.

#include <cstdint>
#include <vector>

#include "Foundation/Camera.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"

namespace Tarv {

class IBaseLayer;
class IProjection;

class IComposite {
public:
    IComposite(int32_t compositeId, int32_t contextId) : contextId(contextId), id(compositeId) {}
    virtual ~IComposite() = default;
    IComposite(const IComposite&) = delete;
    IComposite& operator=(const IComposite&) = delete;

    // Direct path: updates the layers and draws the composite itself.
    virtual void render() = 0;
    virtual void update() = 0;
    virtual void release() {}
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual Render::RenderOptions& getRenderOptions() = 0;
    virtual const Render::RenderOptions& getRenderOptions() const = 0;

    // Filter-graph path, in frame order: the composite node updates the
    // composite and lets its layers fill the render list, then makes the
    // context ready for it (size, clear) and takes a copy of the list; after
    // the graph has drawn it, the pending read-backs are answered.
    virtual void updateAndRender() = 0;
    virtual void applyViewportAndClear(Render::RenderList& list) = 0;
    virtual void performPendingRequests() = 0;
    // Only the read-backs of the previous composite of a chain (screenshot,
    // viewshed, colour at a point).
    virtual void performColorAt() = 0;
    // Composite projection -> global (longitude, latitude, height); a copy
    // when the composite has no projection.
    virtual void projectedToGlobal(const double in[3], double out[3]) const = 0;
    virtual bool isGeocentric() const = 0;

    // Element picks: whether a layer needs the second id pass, and the
    // picking of occluded elements (hide the picked ones, true when any were
    // hidden; then show everything hidden so again).
    virtual bool selectionNeedsSecondPass() const { return false; }
    virtual bool hideSelectionHits(const std::vector<uint64_t>& pickIds) { return false; }
    virtual void restoreSelectionHits() {}

    int32_t getId() const { return id; }
    bool isVisible() const { return visible; }
    void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) const
    {
        x = viewportX;
        y = viewportY;
        width = viewportWidth;
        height = viewportHeight;
    }

    int32_t contextId;
    int32_t viewportWidth = 0, viewportHeight = 0, viewportX = 0, viewportY = 0;
    Foundation::Camera camera;
    // Drawing order (by priority) and creation order; the composite owns the layers.
    std::vector<IBaseLayer*> renderOrder;
    std::vector<IBaseLayer*> layers;
    bool orderDirty = false;
    int32_t id;
    bool visible = true;
    bool dirty = false;
    int64_t lastUpdateTime = 0;
    int64_t frameDelta = 0;
    IProjection* projection = nullptr;  // not owned
    bool needsEnvironmentTextures = false;
};

} // namespace Tarv

namespace Render {

// Answers the composite with an id, or null.
using CompositeFinder = Tarv::IComposite* (*)(int32_t compositeId);

inline CompositeFinder& compositeFinderSlot()
{
    static CompositeFinder finder = nullptr;
    return finder;
}

inline void setCompositeFinder(CompositeFinder finder)
{
    compositeFinderSlot() = finder;
}

inline Tarv::IComposite* findComposite(int32_t compositeId)
{
    CompositeFinder finder = compositeFinderSlot();
    return finder ? finder(compositeId) : nullptr;
}

} // namespace Render
