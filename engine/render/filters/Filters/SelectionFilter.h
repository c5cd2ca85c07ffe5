#pragma once

// Element picking: on the next frame of a composite that asked, the
// selectable scene is drawn into an id buffer (render reason SELECTION) and
// the ids under the requested point, rectangle or geometry are read back with
// the distance of each pixel from the camera.

#include "Filters/MainPasses.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Render {
namespace OGL20 {

class SelectionFilter : public FilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit SelectionFilter(IPrepFilter* prep) : FilterBase(prep) {}
    ~SelectionFilter() override;

    bool isEnabled() override { return false; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "SelectionFilter"; }
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    bool requestSelection(int32_t compositeId, const SelectionRequest& request) override;
    bool getSelectionResult(int32_t compositeId, PickResult& result, bool& pending, bool& returnDistance,
                            bool requesterFlag) override;
    void clearSelectionResult(int32_t compositeId) override;

    // The 64-bit pick id of a first-pass pixel (selection index in the top
    // byte, the element's low 24 bits) and, with two passes, its second one.
    static uint64_t pickId(uint32_t first, const uint32_t* second);

    // Asks the engine for another frame of a composite (a throttled request
    // waits for it); installed by the engine.
    using RedrawRequest = void (*)(int32_t compositeId);
    static void setRedrawRequest(RedrawRequest request);

private:
    struct Request {
        bool pending = false;
        SelectionRequest request;
    };
    struct Result {
        bool ready = false;
        SelectionRequest request;
        std::vector<PickResult::Hit> hits;
    };
    struct Range {
        float low, high;
    };
    void drawAndCollect(const Foundation::Camera& camera, const RenderList& list, int32_t x, int32_t y, int32_t w,
                        int32_t h, const SelectionRequest& request, bool twoPasses,
                        std::map<uint64_t, Range>& hits);
    bool buildMask(const SelectionRequest& request, int32_t x, int32_t y, int32_t w, int32_t h,
                   std::vector<uint8_t>& mask);

    std::map<int32_t, Request> requests_;
    std::map<int32_t, Result> results_;
    uint32_t frameBuffer_ = 0, colorTexture_ = 0, depthTexture_ = 0;
};

} // namespace OGL20
} // namespace Render
