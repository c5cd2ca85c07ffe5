#include "RenderNodes/VideoNode.h"

#include "context/IContext.h"

namespace Render {
namespace FilterGraph {

using Tarv::FilterGraph::FilterGraphNodeCapabilities;

ValueInterface* VideoFilter::getValue(const std::string& name)
{
    return findValue(name, {{"filter-stack-simulation", &filterStackSimulation},
                            {"filter-stack-simulation-video-filter", &simulation},
                            {"video-filter-test", &videoFilterTest},
                            {"occluder-depth-texture", &occluderDepthTexture},
                            {"chroma-texture", &chromaTexture},
                            {"luma-texture", &lumaTexture},
                            {"android-texture", &androidTexture},
                            {"legacy-opengl-textures", &legacyOpenGLTextures},
                            {"video-texture-matrix", &videoTextureMatrix}});
}

bool VideoFilter::isUnsupported()
{
    if (unsupported != -1)
        return unsupported == 1;
    IContext* context = IContext::current();
    if (!context)
        return false;
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(Video);
    unsupported = (!filter || filter->getName() == "DisabledFilter") ? 1 : 0;
    return unsupported == 1;
}

bool VideoFilter::evaluateActive(bool& active)
{
    return followSimulation(filterStackSimulation.get(), simulation.get(), active);
}

void VideoFilter::render()
{
    IContext* context = IContext::current();
    if (!context)
        return;
    const bool copy = writesToNewTarget();
    if (copy)
        ColorPassThroughFilter::render();
    if (renderServices)
        beginFullscreenPass(copy, false);
    std::shared_ptr<IFullscreenFilter> filter = context->getFullscreenFilter(Video);
    if (!filter)
        return;
    RenderOptions o;
    o.videoFilterTest = videoFilterTest.get();
    o.occluderDepthTexture = occluderDepthTexture.get();
    o.chromaTexture = chromaTexture.get();
    o.lumaTexture = lumaTexture.get();
    o.androidTexture = androidTexture.get();
    o.legacyOpenGLTextures = legacyOpenGLTextures.get();
    o.videoTextureMatrix = videoTextureMatrix.get();
    // The composite's camera is not used.
    const Foundation::Camera camera;
    filter->update(camera, o, RenderList(), context->clearRequest);
    MainDepthRecord record;
    uint32_t flags = copy ? 1u : 0u;
    reportToDebugger({}, nullptr, static_cast<int>(outputFrameBuffer));
    filter->render(0, &record, outputFrameBuffer, &flags);
}

void VideoFilterFactory::getCapabilities(FilterGraphNodeCapabilities& out, bool withHelpText)
{
    out.boolParameters = {"filter-stack-simulation", "video-filter-test", "legacy-opengl-textures"};
    out.intParameters = {"occluder-depth-texture", "chroma-texture", "luma-texture", "android-texture"};
    out.mat44DoubleParameters = {"video-texture-matrix"};
    if (!withHelpText)
        return;
    out.helpText = "Injects video color and/or depth prior to scene render.";
    out.roles = {"FullscreenFX"};
    out.defaultNotZero = {{"legacy-opengl-textures", "true"}};
    out.maxNotOne = {{"occluder-depth-texture", ""}, {"chroma-texture", ""}, {"luma-texture", ""}, {"android-texture", ""}};
    out.parameterHelpTexts = {
        {"occluder-depth-texture", "Depth-texture for occlusion."},
        {"chroma-texture", "Chroma texture received from iOS/ARKit camera."},
        {"luma-texture", "Luma part of the camera image received from iOS/ARKit camera."},
        {"android-texture", "Camera image received from Android camera."},
        {"video-texture-matrix", "Texture transformation matrix based on the device orientation."},
        {"legacy-opengl-textures", "When set true: Texture IDs are specified with native OpenGL IDs."},
        {"video-filter-test",
         "This is set true by test system when testing the insertion mechanics (when video textures are not "
         "available)."}};
}

} // namespace FilterGraph
} // namespace Render
