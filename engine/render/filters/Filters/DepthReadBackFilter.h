#pragma once

// What lies under a pixel: on the next frame of a composite that asked, the
// scene (or each layer on its own) is drawn depth-only into a target of this
// filter and the depth around the pixel is turned into the world position,
// the distance from the camera and the surface normal.

#include "Filters/MainPasses.h"

#include <cstdint>
#include <map>
#include <vector>

namespace Render {
namespace OGL20 {

class DepthReadBackFilter : public FilterBase {
public:
    static std::shared_ptr<IFullscreenFilter> create(IPrepFilter* prep);
    explicit DepthReadBackFilter(IPrepFilter* prep) : FilterBase(prep) {}
    ~DepthReadBackFilter() override;

    bool isEnabled() override { return false; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "DepthReadBackFilter"; }
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    void update(const Foundation::Camera& camera, const RenderOptions& options, const RenderList& list,
                const ClearInfo& clear) override;
    bool requestDepthRead(int32_t compositeId, int32_t x, int32_t y, bool perLayer, bool requesterKind) override;
    // Hands a ready result out once.
    bool getDepthReadResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthSample>& hits,
                            bool requesterKind) override;

private:
    struct Request {
        bool pending = false;
        bool perLayer = false;
        int32_t x = 0, y = 0;
        bool kind = false;
    };
    struct Result {
        bool ready = false;
        int32_t x = 0, y = 0;
        std::vector<DepthSample> hits;
    };
    bool prepareTarget(int32_t width, int32_t height);
    // Draws the list depth-only and reads the 2 x 2 block at the request;
    // appends a hit keyed `key` when the pixel has a depth.
    void readDepthAt(const Foundation::Camera& camera, const RenderList& list, const Request& request, int32_t key,
                     Result& result);

    std::map<int32_t, Request> requests_;
    std::map<int32_t, Result> results_;
    uint32_t frameBuffer_ = 0, colorTexture_ = 0, depthTexture_ = 0;
};

} // namespace OGL20
} // namespace Render
