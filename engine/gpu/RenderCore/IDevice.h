#pragma once

#include "RenderCore/Types.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Tarv {
namespace RenderCore {

namespace ShaderConverter {
class Cache;
}

// The abstract GPU device of one render context. Objects are small integer
// ids (1-based table indices, 0 = none; group shaders have bit 31 set). The
// setters only write the bound-state block; commitState sends the dirty part
// to the graphics API before every draw.
class IDevice {
public:
    struct Statistics {
        uint32_t drawCalls = 0;
        uint32_t indexedDrawCalls = 0;
        uint32_t triangles = 0;
        uint64_t bufferBytes = 0;
        uint64_t textureBytes = 0;
    };

    struct StreamBinding {
        uint32_t buffer = 0;
        uint32_t offset = 0;
        uint32_t stride = 0;
    };
    struct TextureBinding {
        uint32_t texture = 0;
        int32_t samplerOverride = -1;
    };
    // A run of alike draws: one program, vertex layout, textures, render
    // state and per-batch uniforms, bound before the run by the draw that
    // started it. What each draw of it sets anew: its buffers, the
    // placement matrix (and the texture matrix where the program has one)
    // and its range.
    struct RunSetup {
        PrimitiveType primitive = PrimitiveType::Triangles;
        uint32_t stride = 0;                // of stream 0
        int32_t matrixLocation = -1;        // of the placement, a mat4
        int32_t textureMatrixLocation = -1; // of the texture matrix; -1 none
    };
    struct RunDraw {
        uint32_t vertexBuffer = 0;  // stream 0, from its start
        uint32_t indexBuffer = 0;   // 0: drawn as arrays
        bool sixteenBitIndices = false;
        int32_t first = 0;  // first index (indexed) or vertex
        int32_t count = 0;
        const float* matrix = nullptr;
        const float* textureMatrix = nullptr;  // read when the setup names a location
    };

    IDevice();
    virtual ~IDevice();
    IDevice(const IDevice&) = delete;
    IDevice& operator=(const IDevice&) = delete;

    virtual bool initialize() { return true; }
    virtual void beginFrame() {}
    virtual void endFrame() {}
    virtual bool hasWorkaround(int kind) { return false; }

    virtual uint32_t createVertexBuffer(uint32_t size, const void* data, bool dynamic) = 0;
    virtual uint32_t createIndexBuffer(uint32_t size, const void* data, bool dynamic) = 0;
    virtual void updateBuffer(uint32_t id, uint32_t offset, uint32_t size, const void* data) = 0;
    virtual void destroyBuffer(uint32_t id) = 0;
    // Asks the processor for the device's record of a buffer a draw will
    // bind soon (a scene pass calls it a few entries ahead); no effect on
    // any state, nothing for an unknown id.
    void prefetchBuffer(uint32_t id) const
    {
        if (id - 1u < bufferRecordCount_)
            __builtin_prefetch(bufferRecords_ + size_t(id - 1u) * bufferRecordBytes_);
    }
    virtual bool readPixelsRGBA8(int x, int y, int width, int height, void* destination) { return false; }
    virtual bool readPixelsRGBA16(int x, int y, int width, int height, void* destination) { return false; }
    virtual bool readPixelsRGBA32F(int x, int y, int width, int height, void* destination) { return false; }

    virtual uint32_t createTexture(TextureTarget target, int32_t width, int32_t height, TextureFormat format,
                                   uint32_t flags, uint16_t samplerMode) = 0;
    virtual void uploadTexture(uint32_t id, int32_t level, const void* data) = 0;
    virtual void resizeTexture(uint32_t id, int32_t width, int32_t height) {}
    virtual void updateTextureRegion(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                                     const void* data) {}
    virtual void setTextureNativeHandle(uint32_t id, uint64_t handle) {}
    virtual void generateMipmaps(uint32_t id) {}
    virtual void destroyTexture(uint32_t id) = 0;

    virtual void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) = 0;
    virtual void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void setScissor(int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual void setStereoEye(StereoEye eye, bool quadBuffered) {}
    StereoEye getStereoEye() const { return stereoEye_; }
    virtual void resetStereo(bool quadBuffered) {}
    virtual uint64_t getTextureNativeHandle(uint32_t id) { return 0; }

    virtual uint32_t createFrameBuffer(uint32_t colorTexture, uint32_t depthTexture, uint32_t flags) = 0;
    virtual void setFrameBufferCubeFace(uint32_t id, int face) {}
    virtual void resizeFrameBuffer(uint32_t id, int32_t width, int32_t height, bool keepBinding) = 0;
    virtual void destroyFrameBuffer(uint32_t id) = 0;
    virtual uint32_t getFrameBuffer() const { return currentFrameBuffer_; }
    virtual void bindReadFrameBuffer(uint32_t id) {}
    virtual uint32_t getFrameBufferFlags(uint32_t id) { return 0; }
    virtual void setFrameBufferFlags(uint32_t id, uint32_t flags) {}
    virtual uint32_t getFrameBufferCount() { return 0; }
    virtual uint32_t createTexture3D(TextureTarget target, int32_t width, int32_t height, int32_t depth,
                                     TextureFormat format, uint32_t flags) { return 0; }
    virtual int32_t getFrameBufferWidth(uint32_t id) { return 0; }
    virtual int32_t getFrameBufferHeight(uint32_t id) { return 0; }
    virtual uint32_t getFrameBufferDepthTexture(uint32_t id) { return 0; }
    virtual uint32_t getFrameBufferColorTexture(uint32_t id) { return 0; }
    virtual uint32_t findFrameBuffer(uint64_t handle) { return 0; }
    virtual void blitFBODepth(uint32_t source, uint32_t destination) {}
    virtual void blitFBOColor(uint32_t source, uint32_t destination, int sx0, int sy0, int sx1, int sy1, int dx0,
                              int dy0, int dx1, int dy1) {}
    virtual int32_t getTextureWidth(uint32_t id) { return 0; }
    virtual int32_t getTextureHeight(uint32_t id) { return 0; }
    virtual TextureFormat getTextureFormat(uint32_t id) { return TextureFormat::Invalid; }

    virtual void clear(uint32_t flags, const float* color, float depth, int32_t stencil, int32_t x, int32_t y,
                       int32_t width, int32_t height) = 0;
    virtual void drawArrays(PrimitiveType primitive, int32_t first, int32_t end) = 0;
    virtual void drawIndexed(PrimitiveType primitive, int32_t first, int32_t count) = 0;
    virtual void drawArraysInstanced(PrimitiveType primitive, int32_t first, int32_t end, int32_t instances);
    virtual void drawIndexedInstanced(PrimitiveType primitive, int32_t first, int32_t count, int32_t unusedA,
                                      int32_t unusedB, int32_t instances);
    // Draws a run: for each draw, its index buffer and stream 0, its
    // matrices and its range, as setIndexBuffer, setVertexStream, setUniform
    // and drawIndexed or drawArrays one after the other would. A device may
    // do it in one loop of its own: the draws of a run are most of a scene
    // pass's calls.
    virtual void drawRun(const RunSetup& setup, const RunDraw* draws, size_t count);
    // Occlusion queries: a query records whether any sample drawn between
    // its begin and end passed the depth test; a conditional draw (between
    // beginConditionalRender and endConditionalRender) runs only when the
    // query's samples passed, without waiting for a result the device does
    // not have yet. Ids are 1-based, 0 = none (a device without queries).
    // The result is 1 when samples passed, 0 when none did, and -1 when it
    // is not known (not ready without `wait`, or no such query).
    virtual uint32_t createOcclusionQuery() { return 0; }
    virtual void destroyOcclusionQuery(uint32_t id) {}
    virtual void beginOcclusionQuery(uint32_t id) {}
    virtual void endOcclusionQuery() {}
    virtual void beginConditionalRender(uint32_t id) {}
    virtual void endConditionalRender() {}
    virtual int32_t occlusionQueryResult(uint32_t id, bool wait) { return -1; }
    virtual bool commitState(uint32_t mask) = 0;
    virtual void resetBindings() = 0;

    virtual uint32_t createNativeShader(ShaderStage stage, const char* source, uint32_t length, const char* entry,
                                        uint32_t flags) { return 0; }
    virtual int32_t createShaderProgram(const char* vertexSource, uint32_t vertexLength, ShaderSourceKind vertexKind,
                                        const char* fragmentSource, uint32_t fragmentLength,
                                        ShaderSourceKind fragmentKind, const char* name) { return 0; }
    virtual void destroyShader(int32_t id) {}
    virtual void useShader(int32_t id, uint32_t stageMask) {}
    virtual int32_t getUniformLocation(int32_t shader, const char* name) { return 0; }
    virtual int32_t getSamplerLocation(int32_t shader, const char* name) { return 0; }
    virtual void setUniform(int32_t location, UniformType type, const void* data, int32_t count) {}
    virtual void setSampler(int32_t location, int32_t unit) {}
    virtual std::string getDescription() { return "kTerra::Device\n"; }
    virtual void setDeviceFlags(uint32_t flags) { deviceFlags_ = flags; }
    virtual uint32_t getDeviceFlags() const { return deviceFlags_; }
    virtual void resetFrameState() {}
    virtual void invalidateStateCache() {}
    virtual void bindFrameBuffer(uint32_t id, int32_t a, int32_t b) = 0;
    virtual void overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind kind) {}
    virtual int32_t createGroupShader(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                                      uint32_t fragmentLength, ShaderSourceKind kind, const char* name) { return 0; }
    virtual int32_t registerGroupSampler(int32_t group, const char* name) { return 0; }
    virtual int32_t registerGroupUniform(int32_t group, const char* name) { return -1; }
    virtual void setShaderVariant(int variant) {}
    virtual int getShaderVariant() const { return 0; }
    virtual int pushShaderVariant(int variant) { return 0; }
    virtual int popShaderVariant() { return 0; }
    virtual uint32_t createVertexDeclaration(int32_t count, const VertexElement* elements);
    // Whether declarations may hold elements of kConstantInputStream.
    virtual bool takesConstantInputs() const { return false; }
    virtual bool captureGraphicsFrame() { return false; }
    // Texture image units a fragment program can sample.
    virtual int getTextureUnitCount() const { return kMaxTextureUnits; }
    virtual bool takePendingFlag();
    virtual uint32_t createUniformBuffer(uint32_t size) { return 0; }
    virtual void updateUniformBuffer(uint32_t id, const void* data) {}
    virtual const ShaderReflection& getShaderReflection(int32_t shader, ShaderStage stage);

    // Non-virtual operations.
    void setFrameBuffer(uint32_t id, int32_t a = 5, int32_t b = 5);
    int32_t createShaderGroupFromSource(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                                        uint32_t fragmentLength, ShaderSourceKind kind, const char* name);
    void setShaderCache(ShaderConverter::Cache* cache);
    ShaderConverter::Cache* const* shaderCacheSlot() const { return shaderCacheSlot_; }
    void trimFrameBuffers();
    // The setters every draw calls are defined below the class, where the
    // shaders' draw loops can inline them.
    inline void setVertexStream(int stream, uint32_t buffer, uint32_t offset, uint32_t stride);
    inline void setVertexDeclaration(uint32_t declaration);
    inline void setIndexBuffer(uint32_t buffer, bool sixteenBit);
    inline void setTexture(int unit, uint32_t texture, int32_t samplerOverride = -1);

    uint64_t getCaps() const { return caps_; }
    int32_t getFeatureLevel() const { return featureLevel_; }
    const std::string& getLastError() const { return lastError_; }
    const Statistics& getStatistics() const { return stats_; }
    int32_t getPixelScale() const { return pixelScale_; }
    void setPixelScale(int32_t scale) { pixelScale_ = scale; }
    bool inScenePass() const { return inScenePass_; }
    void setInScenePass(bool on) { inScenePass_ = on; }
    // The shader whose state (program, vertex layout, textures, uniforms of
    // the batch and render state) the device still holds from its last draw
    // in a scene pass, so that alike batches drawn next by it bind only their
    // buffers; null once anything else may have changed the state. The scene
    // pass clears it before whatever it does not know to be that shader's
    // next draw; a shader sets it only after a draw that bound it all.
    const void* runStateOwner() const { return runStateOwner_; }
    void setRunStateOwner(const void* owner) { runStateOwner_ = owner; }
    void setPendingFlag() { pendingFlag_ = true; }
    // Pending error code: the first failure of a device call since the code
    // was last read, 0 when none. Reading it clears it.
    int32_t takePendingError()
    {
        const int32_t code = pendingError_;
        pendingError_ = 0;
        return code;
    }
    void setPendingError(int32_t code)
    {
        if (pendingError_ == 0)
            pendingError_ = code;
    }
    // Set when a depth clear happened while a scene pass drew a render list
    // (a layer cleared the depth part-way); reading it resets it.
    bool takeDepthClearedFlag()
    {
        const bool was = depthClearedFlag_;
        depthClearedFlag_ = false;
        return was;
    }
    uint32_t getDeclarationCount() const { return declarationCount_; }
    // The longest side of a texture, frame buffer or viewport this device can
    // make (the smallest of the graphics API's limits); 0 while unknown.
    int32_t getMaxTargetSide() const { return maxTargetSide_; }
    // The smallest such side of the devices the process has initialised, 0
    // before the first: what sizes are checked against with no device at hand.
    static int32_t processMaxTargetSide();

protected:
    // Records the device's limit and folds it into the process-wide one.
    void setMaxTargetSide(int32_t side);
    // Where a device keeps its records of buffers by id (id 1 first), for
    // prefetchBuffer; to be set again whenever the table moves or grows.
    void setBufferRecords(const void* first, size_t count, size_t bytesEach)
    {
        bufferRecords_ = static_cast<const char*>(first);
        bufferRecordCount_ = count;
        bufferRecordBytes_ = bytesEach;
    }

    const VertexDeclaration* declaration(uint32_t id) const
    {
        if (id == 0 || id > declarations_.size())
            return nullptr;
        return &declarations_[id - 1];
    }
    // The refusals of the setters, out of the draw path.
    static void refuseStream(int stream);
    static void refuseTextureUnit(int unit);

    StereoEye stereoEye_ = StereoEye::None;
    ShaderConverter::Cache** shaderCacheSlot_ = nullptr;
    Statistics stats_;
    uint32_t* drawCallCounter_ = &stats_.drawCalls;
    uint32_t* indexedDrawCounter_ = &stats_.indexedDrawCalls;
    uint32_t* triangleCounter_ = &stats_.triangles;
    uint64_t* bufferBytesCounter_ = &stats_.bufferBytes;
    uint64_t* textureBytesCounter_ = &stats_.textureBytes;
    uint32_t deviceFlags_ = DeviceFlags::SaveRestoreHostState;
    int32_t pixelScale_ = 1;
    bool inScenePass_ = false;
    const void* runStateOwner_ = nullptr;
    bool pendingFlag_ = false;
    int32_t pendingError_ = 0;
    bool depthClearedFlag_ = false;
    std::vector<VertexDeclaration> declarations_;
    uint32_t streamMask_ = 0;
    StreamBinding streams_[kMaxStreams];
    uint32_t changedUnits_ = 0;
    TextureBinding units_[kMaxTextureUnits];
    uint32_t lastCommittedDeclaration_ = 0;
    uint32_t currentDeclaration_ = 0;
    uint32_t currentIndexBuffer_ = 0;
    uint32_t indexWidth_ = 1;
    uint32_t enabledAttributes_ = 0;
    uint32_t dirty_ = 0;
    uint32_t declarationCount_ = 0;
    uint32_t boundUnits_ = 0;
    std::string lastError_;
    int32_t featureLevel_ = 0;
    uint64_t caps_ = DeviceCaps::DepthStencilTextures;
    uint32_t currentFrameBuffer_ = 0;
    int32_t maxTargetSide_ = 0;
    const char* bufferRecords_ = nullptr;
    size_t bufferRecordCount_ = 0;
    size_t bufferRecordBytes_ = 0;
};

void IDevice::setVertexStream(int stream, uint32_t buffer, uint32_t offset, uint32_t stride)
{
    if (stream < 0 || stream >= kMaxStreams) {
        refuseStream(stream);
        return;
    }
    streams_[stream] = {buffer, offset, stride};
    streamMask_ |= 1u << stream;
    dirty_ |= DirtyFlags::VertexLayout;
}

void IDevice::setVertexDeclaration(uint32_t declarationId)
{
    currentDeclaration_ = declarationId;
    dirty_ |= DirtyFlags::VertexLayout;
}

void IDevice::setIndexBuffer(uint32_t buffer, bool sixteenBit)
{
    currentIndexBuffer_ = buffer;
    indexWidth_ = sixteenBit ? 1 : 2;
    dirty_ |= DirtyFlags::IndexBuffer;
}

void IDevice::setTexture(int unit, uint32_t texture, int32_t samplerOverride)
{
    if (unit < 0 || unit >= kMaxTextureUnits) {
        refuseTextureUnit(unit);
        return;
    }
    units_[unit] = {texture, samplerOverride};
    changedUnits_ |= 1u << unit;
    dirty_ |= DirtyFlags::Textures;
}

} // namespace RenderCore
} // namespace Tarv
