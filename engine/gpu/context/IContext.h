#pragma once

#include "Render/ContextTypes.h"
#include "Render/IFullscreenFilter.h"
#include "Render/IShader.h"
#include "Render/RenderMath.h"
#include "Render/RenderList.h"
#include "Render/RenderOptions.h"
#include "Render/StampedMatrix.h"
#include "Render/TextureAtlas.h"
#include "RenderCore/Types.h"
#include "shaderconverter/ShaderCache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Tarv {
namespace RenderCore {
class IDevice;
class IRenderer;
} // namespace RenderCore
} // namespace Tarv

namespace Render {

struct MeshMaterial;

// What the filter-graph layer keeps per context: its manager with the render
// node factories. The layer above installs the factory; the context owns the
// result and destroys its graphs when it releases its device resources.
class FilterGraphSupport {
public:
    virtual ~FilterGraphSupport() = default;
    virtual void destroyAllGraphs() = 0;
};
using FilterGraphFactory = std::unique_ptr<FilterGraphSupport> (*)();

// One per-frame counter sample (id, value); the engine core installs a sink
// that forwards them to the performance logger.
using CounterSink = void (*)(int32_t counterId, int32_t value);

// The render context of one engine context: its device and renderer, shader
// cache, shader list and fullscreen-filter table, the filter stack with its
// intermediate targets, and the read-back services.
class IContext {
public:
    IContext();
    virtual ~IContext();
    IContext(const IContext&) = delete;
    IContext& operator=(const IContext&) = delete;

    // Makes this the calling thread's current render context.
    virtual void activate() { setCurrent(this); }
    virtual bool updateHostTarget(const ContextParameters& parameters) { return true; }
    virtual void releaseDeviceResources();
    virtual void createShaders() = 0;
    virtual void releaseHook() = 0;
    virtual void createFullscreenFilters();
    virtual void preReleaseHook() = 0;
    virtual bool initializeDevice(const ContextParameters& parameters) = 0;
    virtual void releaseBackEnd() = 0;
    virtual void setClearRequest(int32_t flags, const float* color, float depth, int32_t x, int32_t y, int32_t width,
                                 int32_t height);
    virtual bool renderViewshedTile(int32_t compositeId, int32_t width, int32_t height, int32_t viewshedId,
                                    const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture, Mat44<double>& first,
                                    Mat44<double>& second, double bounds[6], void* pixels);
    virtual bool supportsDepthQuery() { return true; }
    virtual bool takeShaderInitFailure();
    virtual void applyRenderState(const RenderState& state, bool flag) = 0;
    virtual void saveHostState() = 0;
    virtual void restoreHostState() = 0;
    virtual void setSize(int32_t width, int32_t height);
    virtual int32_t getWidth();
    virtual int32_t getHeight();
    virtual bool intersectSegmentWithDepth(int32_t compositeId, const double start[3], const double direction[3],
                                           double length, double hit[3], int32_t& column, int32_t& row);
    virtual void updateDepthReadback(const Foundation::Camera& camera);
    virtual void beginComposite(const Foundation::Camera& camera, const RenderOptions& options) = 0;
    virtual void endComposite(const Foundation::Camera& camera);
    virtual void renderFilterStack(const Foundation::Camera& camera, const RenderList& list);
    virtual void renderShaderPass(const Foundation::Camera& camera, const RenderList& list, uint32_t reason);
    virtual bool isBoxCulled(const Mat44<double>& matrix, const float boxMin[3], const float boxMax[3], bool sizeTest);

    // Non-virtual operations.
    // The context owns both from here on, and makes its text atlas on them.
    void attachDevice(const ContextTextOptions& textOptions, std::unique_ptr<Tarv::RenderCore::IDevice> device,
                      std::unique_ptr<Tarv::RenderCore::IRenderer> renderer);
    bool initialize(const ContextParameters& parameters);
    void beginFrame();
    void endFrame();
    int32_t selectShader(Tarv::IRender::Renderable& renderable, int32_t reason, const Foundation::Camera& camera);
    // Makes the programs of the shader at index (once per context, as its
    // first draw would) and begins its frame; state and style records call
    // it before they reach their shader, which may not have drawn yet.
    void prepareShader(size_t index, int32_t reason, const Foundation::Camera& camera);
    void setFrameBuffer(uint32_t frameBuffer);
    // The scene pass as shaders and nodes call it (reason 0 runs as NORMAL).
    void renderRenderList(const Foundation::Camera& camera, const RenderList& list, uint32_t reason)
    {
        renderShaderPass(camera, list, reason);
    }
    // The device's run-state owner when the renderable's draw follows its
    // last draw with nothing in between that could change its state (a
    // plain mesh that shader draws); null otherwise.
    Tarv::IRender::IShader* stateRunShader(const Tarv::IRender::Renderable& renderable) const;
    // The render-state part of a batch material.
    void applyMaterialState(const MeshMaterial& material, int32_t flag);
    int32_t getRenderWidth() { return getWidth(); }
    int32_t getRenderHeight() { return getHeight(); }
    void buildDepthPackVariant(const char* source, int32_t kind)
    {
        createDepthPackVariant(source, static_cast<Tarv::RenderCore::ShaderSourceKind>(kind));
    }
    void buildNormalMapVariant(const char* source, int32_t kind)
    {
        createNormalMapVariant(source, static_cast<Tarv::RenderCore::ShaderSourceKind>(kind));
    }
    // The normal-buffer variant of a program whose pixels are not to be lit:
    // every colour output writes (1, 1, 1, 1).
    void buildUnlitNormalMapVariant(const char* source, int32_t kind)
    {
        createWhiteVariant(source, static_cast<Tarv::RenderCore::ShaderSourceKind>(kind));
    }
    // The text atlas of the context: null before a device is attached and
    // after the device resources were released.
    TextureAtlas* textAtlas() const { return textAtlas_.get(); }
    // Frees the atlas pages nobody holds (at most every half second).
    void purgeTextAtlas(int64_t nowMilliseconds);

    // The render context of the calling thread, which renderables, shaders
    // and nodes draw through; the engine sets it when it makes a context current.
    static IContext* current();
    static void setCurrent(IContext* context);
    static Tarv::RenderCore::TextureFormat toDeviceTextureFormat(int32_t pixelFormat, int32_t bitsPerPixel);
    uint32_t createTexture2D(int32_t pixelFormat, int32_t bitsPerPixel, int32_t width, int32_t height,
                             const void* pixels, int32_t flags, uint16_t samplerMode);
    void resetRenderState();
    std::shared_ptr<IFullscreenFilter> getFullscreenFilter(int32_t type);

    // Filter stack, intermediate targets and main depth.
    uint32_t getIntermediateTarget(int32_t pair, int32_t variant);
    uint32_t getSpareTarget();
    uint32_t getAlternateTarget();
    void prepareMainDepth(uint32_t target, const Foundation::Camera& camera, const RenderList& list);

    // Read-back services, routed to their passes.
    bool requestPick(int32_t compositeId, const PickRequest& request);
    bool getPickResult(int32_t compositeId, PickResult& result, bool& pending, bool& returnDistance,
                       bool requesterFlag);
    void clearPickResult(int32_t compositeId);
    bool requestDepthAt(int32_t compositeId, int32_t x, int32_t y, bool readFlag, bool kind);
    bool getDepthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthSample>& samples, bool kind);
    bool requestColorAt(int32_t compositeId, int32_t x, int32_t y);
    void getColorAtResult(int32_t compositeId, std::vector<float>& color);

    // Fragment shader variants, registered as extra fragment shaders 1 and 2.
    void createDepthPackVariant(const char* source, Tarv::RenderCore::ShaderSourceKind kind);
    void createNormalMapVariant(const char* source, Tarv::RenderCore::ShaderSourceKind kind);
    void createWhiteVariant(const char* source, Tarv::RenderCore::ShaderSourceKind kind);

    static void setFilterGraphFactory(FilterGraphFactory factory);
    static void setCounterSink(CounterSink sink);

    Tarv::RenderCore::IDevice* getDevice() const { return device.get(); }
    Tarv::RenderCore::IRenderer* getRenderer() const { return renderer.get(); }
    FilterGraphSupport* getFilterGraphManager() const { return filterGraphManager.get(); }
    std::vector<std::shared_ptr<IFullscreenFilter>>& filterTable() { return filters; }
    std::vector<std::shared_ptr<Tarv::IRender::IShader>>& shaderList() { return shaders; }

    // Members that passes, shaders and nodes read and write directly.
    ContextParameters parameters;
    int32_t width = 0, height = 0;
    uint32_t lightAccumulationTexture = 0, lightFogTexture = 0, shadowTexture = 0;
    // Set by the shadow pass for the frame: the scene is lit by the deferred
    // sun pass, and its shadow mask is drawn. Surfaces that keep their own
    // lighting (their normals do not ask for deferred lighting) take the
    // light accumulation and the shadow mask while both are set.
    bool deferredLighting = false, deferredShadows = false;
    bool hasDeferredTargets() const { return deferredLighting && deferredShadows; }
    uint32_t prepDepthTexture = 0;
    uint32_t sceneNormalTexture = 0;
    uint32_t peelDepthTexture = 0;
    uint32_t opaqueDepthTexture = 0;
    float depthPeelBias = 0.0f;
    bool renderInProgress = false;
    std::vector<int32_t> pendingRenders;
    bool shaderInitFailed = false;
    // The view-projection of the scene pass being drawn (set only there).
    StampedMatrix viewProjection;
    uint32_t currentTarget = 0;
    uint32_t boundFrameBuffer = 0;
    bool targetRebound = false;
    bool defaultStateApplied = false;
    RenderState renderState;
    uint32_t depthPrepassTexture = 0;
    Mat44<double> depthPrepassProjection;
    ShaderCache shaderCache;
    bool forcedDepthPass = false;
    bool forcedDepthRequest = false;
    int32_t depthReadbackFrames = 0, depthReadbackComposite = 0;
    std::vector<float> depthReadback;
    int32_t depthReadbackWidth = 0, depthReadbackHeight = 0;
    Mat44<double> depthReadbackViewProjection;
    Mat44<double> depthReadbackView;
    ClearRequest clearRequest;
    ColorReadTransform colorReadTransform;
    uint32_t pointCloudDepthTexture = 0, pointCloudFrameBuffer = 0;
    RenderOptions renderOptions;
    uint64_t initialisedShaders = 0;
    IPrepFilter* prepFilter = nullptr;
    uint32_t mainFrameBuffer = 0;
    uint32_t intermediateFrameBuffers[8] = {};
    uint32_t intermediateColorTextures[4] = {};
    int32_t alternatePairBase = -1;
    int32_t sparePair = -1;
    bool mainDepthProgramIsEs3 = false;
    uint32_t mainDepthFrameBuffer = 0;
    bool mainDepthPrepared = false;
    int32_t mainDepthProgram = 0;
    std::vector<int32_t> filterInputKinds;
    ContextTextOptions textOptions;
    float pixelCoverageCullingSize = 0.0f;

protected:
    int32_t variantIndex() const;
    void notifyCompositeStart();

    std::unique_ptr<Tarv::RenderCore::IDevice> device;
    std::unique_ptr<Tarv::RenderCore::IRenderer> renderer;
    std::unique_ptr<TextureAtlas> textAtlas_;
    std::vector<std::shared_ptr<IFullscreenFilter>> filters;
    std::vector<std::shared_ptr<Tarv::IRender::IShader>> shaders;
    std::unique_ptr<FilterGraphSupport> filterGraphManager;

private:
    // The steps of renderFilterStack and what its walk over the filters
    // carries from one filter to the next.
    struct FilterStackWalk;
    int32_t collectFilterInputKinds(const Foundation::Camera& camera, const RenderList& list);
    bool prepareStackDepth(const Foundation::Camera& camera, const RenderList& list, int32_t later);
    uint32_t chooseFilterTarget(FilterStackWalk& walk, int32_t i, int32_t k);
    uint32_t switchFilterTarget(FilterStackWalk& walk, int32_t i, uint32_t target);
    void renderStackFilter(FilterStackWalk& walk, const Foundation::Camera& camera, const RenderList& list,
                           IFullscreenFilter& filter, uint32_t target);
};

// The do-nothing pass that stands wherever a back end has no filter of a kind.
namespace OGL20 {
class DisabledFilter : public IFullscreenFilter {
public:
    static std::shared_ptr<IFullscreenFilter> create();
    bool isEnabled() override { return false; }
    int32_t getInputKind(int32_t) override { return 0; }
    std::string getName() override { return "DisabledFilter"; }
    void render(uint32_t, MainDepthRecord*, uint32_t, uint32_t*) override {}
    void update(const Foundation::Camera&, const RenderOptions&, const RenderList&, const ClearInfo&) override {}
};
} // namespace OGL20

} // namespace Render
