#pragma once

// Viewsheds (24): what can be seen from one or more observers, laid over the
// scene. Each observer keeps a depth map of the scene drawn from its own
// position (a view frustum for a directional viewshed, a top-down height map
// for a dome); a full-screen pass per observer colours every pixel of the
// main view by its distance from the observer and marks the hidden ones.
// The same shading renders a top-down picture of one viewshed on request
// (the composite's viewshed tile query).

#include "Filters/PostFilter.h"
#include "Render/ViewshedData.h"

#include "Foundation/Camera.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace Tarv {
class IProjection;
}

namespace Render {
namespace OGL20 {

class ViewShedFilter : public PostFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit ViewShedFilter(IPrepFilter* prep);
    ~ViewShedFilter() override;
    bool isEnabled() override { return enabled; }
    int32_t getInputKind(int32_t) override { return FilterInputKind::Scene; }
    std::string getName() override { return "ViewshedFilter"; }
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    void render(uint32_t colorTexture, MainDepthRecord* depth, uint32_t target, uint32_t* flags) override;
    bool queryViewshed(int32_t compositeId, int32_t width, int32_t height, int32_t viewshedId,
                       const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture,
                       Mat44<double>& view, Mat44<double>& projection, double bounds[6]) override;

    // A colour texture, a depth texture and their frame buffer; in packed-depth
    // mode the colour texture holds the depth and a render buffer the test depth.
    struct DepthTarget {
        uint32_t color = 0, depth = 0, frameBuffer = 0;
    };
    struct Observer {
        Viewshed::ViewshedRecord* record = nullptr;
        int32_t id = -1;  // the record's id, kept so that no query reads a record that may be gone
        Foundation::Camera camera;
        float corners[8][3] = {};
        double position[3] = {0, 0, 0}, direction[3] = {0, 0, 0}, up[3] = {0, 0, 1};
        DepthTarget target;
        bool created = false;
        bool fresh = false;    // its depth map has never been drawn
        bool pending = false;  // its depth map is drawn at the next render
    };

    // The colour of a distance by the record's interpolation mode, as the
    // shading programs compute it (for tests and the tile reference).
    static void bandColor(const Viewshed::ViewshedRecord& record, double distance, float out[4]);
    // Places a camera above centre, looking down along up, covering the
    // extent s: the observer camera of a dome and the camera of a tile query.
    static void placeAbove(Foundation::Camera& camera, const Foundation::Camera& from, const double centre[3],
                           const double up[3], int32_t width, int32_t height, double extent, bool orthographic,
                           bool geocentric);

    bool enabled = false, geocentric = false, packedDepth = false, intelFrameBuffers = false, prepared = false,
         compiled = false;
    int32_t tileSize = 2048;
    Tarv::IProjection* projection = nullptr;
    std::vector<std::unique_ptr<Observer>> observers;
    std::unordered_map<const Viewshed::ViewshedRecord*, Observer*> byRecord;
    std::vector<Viewshed::ViewshedRecord*> active;
    Mat44<double> viewProjection, viewMatrix, inverseViewProjection;
    DepthTarget mainDepth, tileDepth;
    uint32_t resultTexture = 0, resultFrameBuffer = 0;
    int32_t viewshedProgram = 0, domeProgram = 0, outlineProgram = 0, copyProgram = 0;
    uint32_t outlineVertices = 0, outlineIndices = 0;
    int32_t mainWidth = 0, mainHeight = 0;
    bool mainPending = false;
    RenderList pendingList;
    Foundation::Camera pendingCamera;

private:
    void createDepthTarget(DepthTarget& target, int32_t width, int32_t height);
    void destroyDepthTarget(DepthTarget& target);
    uint32_t sampledDepth(const DepthTarget& target) const { return packedDepth ? target.color : target.depth; }
    void prepare(int32_t width, int32_t height);
    void compilePrograms();
    void placeObserver(Observer& observer, const Foundation::Camera& main);
    void depthPass(const Foundation::Camera& camera, const RenderList& depthList);
    void drawPendingMaps();
    void shade(const Observer& observer, uint32_t mainDepthTexture, const Mat44<double>& view,
               const Mat44<double>& inverseViewProjection, const Mat44<double>& viewProjection, bool invertY);
    void drawOutlines();
};

} // namespace OGL20
} // namespace Render
