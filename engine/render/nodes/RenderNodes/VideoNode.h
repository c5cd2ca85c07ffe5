#pragma once

// "video-feed": hands the host's video textures and their texture matrix to
// the context's video background pass, which draws them into the node's
// target before the scene (with the occluder depth written into the depth).

#include "RenderNodes/EffectNode.h"
#include "RenderNodes/ImageEffectNodes.h"

namespace Render {
namespace FilterGraph {

class VideoFilter : public Tarv::FilterGraph::ColorPassThroughFilter {
public:
    bool needsDepthTarget() override { return true; }
    // The picture does not depend on the input image.
    bool overwritesTarget() override { return true; }
    ValueInterface* getValue(const std::string& name) override;
    bool evaluateActive(bool& active) override;
    void render() override;
    // A back end without a video pass keeps the node inactive; decided on
    // the first call.
    bool isUnsupported() override;

    Value<bool> filterStackSimulation{false};
    Value<bool> simulation{false};
    Value<bool> videoFilterTest{false};
    Value<int> occluderDepthTexture{0};
    Value<int> chromaTexture{0};
    Value<int> lumaTexture{0};
    Value<int> androidTexture{0};
    Value<bool> legacyOpenGLTextures{true};
    Value<Mat44<double>> videoTextureMatrix;
    int unsupported = -1;
};

ORQ_NODE_FACTORY(VideoFilter)

} // namespace FilterGraph
} // namespace Render
