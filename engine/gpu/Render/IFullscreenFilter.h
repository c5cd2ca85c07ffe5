#pragma once

#include "Render/ContextTypes.h"
#include "Render/IShader.h"
#include "Render/RenderList.h"
#include "Render/RenderMath.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Viewshed {
struct ViewshedRecord;
}

namespace Render {

struct RenderOptions;

// A depth texture with the projection it was drawn with: the main-depth
// record a pass receives, and the prep filter's depth information.
struct DepthInfo {
    uint32_t depthTexture = 0;
    Mat44<double> projection;
};
using MainDepthRecord = DepthInfo;

// One pass of a frame. The render context keeps 39 of them, indexed by
// FullscreenFilterType; its filter stack and the filter-graph render nodes
// drive them.
class IFullscreenFilter {
public:
    virtual ~IFullscreenFilter() = default;
    virtual bool isEnabled() { return true; }
    // later: the OR of the kinds of the enabled passes that run after this one.
    virtual int32_t getInputKind(int32_t later) { return 0; }
    virtual std::string getName() = 0;
    // The pass may change the depth record and the stack flags it is handed.
    virtual void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) = 0;
    virtual void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                        const ClearInfo& clear) = 0;
    virtual bool requestSelection(int32_t compositeId, const SelectionRequest& request) { return false; }
    virtual bool getSelectionResult(int32_t compositeId, PickResult& result, bool& pending, bool& returnDistance,
                                    bool requesterFlag) { return false; }
    virtual void clearSelectionResult(int32_t compositeId) {}
    virtual bool requestColorAt(int32_t x, int32_t y) { return false; }
    virtual void getColorAt(std::vector<float>& colors) {}
    virtual bool requestDepthRead(int32_t compositeId, int32_t x, int32_t y, bool perLayer, bool requesterKind)
    {
        return false;
    }
    virtual bool getDepthReadResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthSample>& hits,
                                    bool requesterKind) { return false; }
    // The record, when given, names the viewshed among those of the same id
    // (ids are counted per layer); it is only compared.
    virtual bool queryViewshed(int32_t compositeId, int32_t width, int32_t height, int32_t viewshedId,
                               const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture,
                               Mat44<double>& view, Mat44<double>& projection, double bounds[6])
    {
        return false;
    }
    virtual void onRenderOptionsSet() {}
    virtual void afterStack() {}
    virtual void renderExtraPass(MainDepthRecord* depth, const Foundation::Camera& camera, const RenderList& list) {}
};

// The prep filter (table entry 18): owns the full-screen triangle and the
// scene depth the other passes read.
class IPrepFilter : public IFullscreenFilter {
public:
    // Draws the scene depth once per composite frame and publishes it.
    virtual void renderDepth(const Foundation::Camera& camera, const RenderList& list) = 0;
    virtual void bindTarget(uint32_t frameBuffer) = 0;
    virtual void setFullscreenPassState() = 0;
    virtual void setFrontFaceVolumeState() {}
    virtual void setBackFaceVolumeState() {}
    virtual DepthInfo getDepthInfo() = 0;
    virtual uint32_t getDepthFrameBuffer() = 0;
    virtual bool usesPackedDepth() = 0;

    uint32_t quadBuffer = 0;    // (0,0,0), (0,2,0), (2,0,0)
    uint32_t quadLayout = 0;    // "vertPos", three floats
    uint32_t depthTexture = 0;  // the scene depth texture, 0 = none
    // The prepass also draws the scene normals (the context's sceneNormalTexture).
    bool normalsWanted = false;
};

} // namespace Render
