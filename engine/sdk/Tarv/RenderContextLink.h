#pragma once

// What the engine entry needs of a render back end: one render context per
// engine context with its filter-graph manager. The back ends register a
// factory per renderer type; the entry never includes their headers.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Render {
struct RenderOptions;
class IContext;
}

namespace Tarv {

namespace FilterGraph {
class FilterGraphManager;
}

namespace kTerra {
struct ContextParameters;
}

// The text part of the configuration a render context is made with.
struct ContextTextOptions {
    bool legacy = false;
    bool slugGpu = true;
    bool slugCpu = false;
    int32_t atlasSize = 1024;
    int32_t atlasPadding = 16;
    int32_t atlasPixelsPerEm = 256;
    bool useFontCache = false;
    bool useShaderCache = false;
    int32_t bitmapScaleMode = 0;
};

// A context's filter-graph manager as rendering drives it.
class FilterGraphRunner {
public:
    virtual ~FilterGraphRunner() = default;

    virtual bool hasGraphs() const = 0;
    virtual void getGraphIds(std::set<int>& ids) const = 0;
    // Runs the graph for a frame at the time in seconds; true when another
    // frame is needed (an animation still running).
    virtual bool renderGraph(int graphId, double seconds) = 0;
    // On-demand render of one graph.
    virtual void renderGraphOnce(int graphId) = 0;
    virtual void destroyAllGraphs() = 0;
    // The manager behind the runner, which the filter-graph commands act on;
    // null when the context has none (those commands then fail).
    virtual FilterGraph::FilterGraphManager* manager() { return nullptr; }

    // Filter-stack simulation: each composite draws through a graph of its own id.
    bool filterStackSimulation = false;
};

// Device flag bits the entry sets.
enum DeviceFlags : uint32_t { DeviceSaveRestoreState = 4, DeviceOnDemandRender = 8 };

// One back end's render context.
class RenderContextLink {
public:
    virtual ~RenderContextLink() = default;

    virtual bool initialize(const kTerra::ContextParameters& params) = 0;
    // Makes the device current on the calling thread.
    virtual void activate() = 0;
    virtual void beginFrame() = 0;
    virtual void endFrame() = 0;
    // 0 when unknown.
    virtual int getWidth() const = 0;
    virtual int getHeight() const = 0;
    virtual void setSize(int width, int height) = 0;
    // Frame preparation with the viewport and a fresh (default) record.
    virtual void prepareFrame(int x, int y, int width, int height, const Render::RenderOptions& options) = 0;
    virtual void finishPass(int x, int y, int width, int height) = 0;
    virtual void bindDefaultFrameBuffer() = 0;
    virtual void releaseDeviceResources() = 0;
    // The composite rendered last, -1 when none.
    virtual int lastRenderedComposite() const = 0;
    virtual FilterGraphRunner* filterGraphs() = 0;
    virtual uint32_t deviceFlags() const = 0;
    virtual void setDeviceFlags(uint32_t flags) = 0;
    virtual void deviceEndFrame() = 0;
    virtual std::string deviceDescription() const { return {}; }
    // The back end's render context that composites draw through; null for
    // a link without one (the composites then skip drawing and read-backs).
    virtual Render::IContext* renderContext() { return nullptr; }
    // The composite a filter graph made ready last in this context.
    virtual void setLastRenderedComposite(int) {}

    // The entry's own state per context: set while a render call runs, and the
    // composites asked for meanwhile (oldest first).
    bool rendering = false;
    std::vector<int32_t> pendingRenders;
};

using RendererFactory = std::unique_ptr<RenderContextLink> (*)(const ContextTextOptions& textOptions);

// 0 OpenGL, 1 Direct3D 11. A null factory removes the type.
void setRendererFactory(int rendererType, RendererFactory factory);
RendererFactory getRendererFactory(int rendererType);

} // namespace Tarv
