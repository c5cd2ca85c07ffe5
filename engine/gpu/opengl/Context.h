#pragma once

#include "context/IContext.h"
#include "opengl/Device.h"

#include <deque>
#include <memory>
#include <string>

namespace Tarv {
namespace RenderCore {
namespace OGL20 {
class Renderer;
}
} // namespace RenderCore
} // namespace Tarv

namespace Render {
namespace OGL20 {

// Inserts the stage and capability definitions into every source the OpenGL
// device compiles, at the pragma the engine's texts or the device's preamble
// carry.
class Preprocessor final : public Tarv::RenderCore::OGL20::ShaderPreprocessor {
public:
    explicit Preprocessor(uint64_t deviceCaps);
    bool preprocess(int stage, std::string& source, Tarv::RenderCore::ShaderSourceKind kind) override;
    const std::string& defines() const { return defines_; }

private:
    std::string defines_;
};

// The host's OpenGL state around engine drawing.
struct GLStateSnapshot {
    uint8_t colorMask[4] = {1, 1, 1, 1};
    int32_t stencilWriteMask = 0;
    uint8_t cullFace = 0;
    int32_t cullFaceMode = 0;
    uint8_t blend = 0;
    uint8_t stencilTest = 0;
    int32_t stencilFunc = 0, stencilRef = 0, stencilValueMask = 0;
    int32_t stencilFail = 0, stencilDepthFail = 0, stencilDepthPass = 0;
    int32_t depthFunc = 0, depthWriteMask = 0;
    uint8_t depthTest = 0;
    uint8_t scissorTest = 0;
    uint8_t divisors[16] = {};
};

// The render context of the OpenGL back end: renders every composite into the
// frame buffer the host has bound or names, saves and restores the host's
// state when asked to, and keeps a CPU copy of the depth for position queries.
class Context : public IContext {
public:
    explicit Context(const ContextTextOptions& options,
                     std::unique_ptr<Tarv::RenderCore::OGL20::DriverInfo> driver = nullptr);
    ~Context() override;

    bool updateHostTarget(const ContextParameters& parameters) override;
    void createShaders() override;
    void releaseHook() override {}
    void createFullscreenFilters() override;
    void preReleaseHook() override {}
    bool initializeDevice(const ContextParameters& parameters) override;
    void releaseBackEnd() override;
    bool renderViewshedTile(int32_t compositeId, int32_t width, int32_t height, int32_t viewshedId,
                            const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture, Mat44<double>& first, Mat44<double>& second,
                            double bounds[6], void* pixels) override;
    void applyRenderState(const RenderState& state, bool flag) override;
    void saveHostState() override;
    void restoreHostState() override;
    void updateDepthReadback(const Foundation::Camera& camera) override;
    void beginComposite(const Foundation::Camera& camera, const RenderOptions& options) override;
    void endComposite(const Foundation::Camera& camera) override;

    Tarv::RenderCore::OGL20::Device* glDevice() const { return glDevice_; }
    Preprocessor* preprocessor() const { return preprocessor_.get(); }
    int32_t hostFrameBufferName() const { return hostFrameBufferName_; }
    size_t savedStates() const { return stateStack_.size(); }

private:
    // The base owns device and renderer; these are typed views of them.
    Tarv::RenderCore::OGL20::Device* glDevice_ = nullptr;
    Tarv::RenderCore::OGL20::Renderer* glRenderer_ = nullptr;
    std::unique_ptr<Preprocessor> preprocessor_;
    int32_t hostFrameBufferName_ = 0;
    int32_t outputFrameBufferName_ = -1;
    std::deque<GLStateSnapshot> stateStack_;
    // The block applyRenderState last put into OpenGL, and the renderer's
    // change count just after; a block asked for again while both stand
    // changes nothing and is not sent again.
    RenderState appliedState_;
    uint64_t appliedChanges_ = 0;
    bool appliedKnown_ = false;
};

} // namespace OGL20
} // namespace Render
