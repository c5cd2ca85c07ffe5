#pragma once

#include "RenderCore/IDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ID3D11Device;
struct ID3D11DeviceContext;
struct ID3D11RenderTargetView;
struct ID3D11DepthStencilView;
struct ID3D11Buffer;
struct ID3D11Resource;
struct ID3D11ShaderResourceView;
struct ID3D11SamplerState;
struct ID3D11BlendState;
struct ID3D11DepthStencilState;
struct ID3D11RasterizerState;
struct ID3D11InputLayout;
struct ID3D11VertexShader;
struct ID3D11PixelShader;
struct ID3D11ComputeShader;
struct ID3D11GeometryShader;
struct ID3D11HullShader;
struct ID3D11DomainShader;

namespace Tarv {
namespace RenderCore {

namespace Common {
// Makes the pixel shader of a group-shader variant for a program.
class IShaderGroupHandler {
public:
    virtual ~IShaderGroupHandler() = default;
    virtual bool generatePixelShader(IDevice* device, int32_t programId, int32_t variantIndex, ShaderSourceKind& kind,
                                     std::string& source) = 0;
};
} // namespace Common

namespace DirectX {
// Group shaders on Direct3D: one program per registered fragment variant
// beside the base program, switched together by the shader variant.
class ShaderGroupHandler final : public Common::IShaderGroupHandler {
public:
    struct Variant {
        std::string source;
        ShaderSourceKind kind = ShaderSourceKind::Hlsl;
    };
    struct LocationMap {
        std::string name;
        std::vector<int32_t> locations;  // one per member
    };
    struct Group {
        std::vector<LocationMap> maps;
        std::vector<int32_t> members;  // base program, then one per variant
    };

    ShaderGroupHandler();
    bool generatePixelShader(IDevice* device, int32_t programId, int32_t variantIndex, ShaderSourceKind& kind,
                             std::string& source) override;

    int32_t currentVariant = 0;
    int32_t savedVariant = 0;
    std::vector<Variant> variants;
    std::vector<std::unique_ptr<Variant>> overrides;
    std::vector<Group> groups;
};

// The pass-through structures that join a vertex shader's outputs to the
// line and point expansion programs.
std::string passThroughStructures(const ShaderReflection& vertexReflection);
// "struct InputStruct" of a generated pixel shader.
std::string inputStructure(const ShaderReflection& vertexReflection);
} // namespace DirectX

namespace DirectX11 {

// The Direct3D 11 device: borrows the host's device, immediate context and
// targets, and keeps every GPU object of the engine in id tables. Pending
// state goes to the context in commitState, only where dirty; render states
// are immutable objects made once per key.
class Device final : public IDevice {
public:
    Device();
    ~Device() override;

    // Stores the four host objects (borrowed, never released), initialises and
    // takes the host's viewport.
    bool attachHost(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11RenderTargetView* target,
                    ID3D11DepthStencilView* depthTarget);
    // New host targets; the default frame buffer takes them at the next resetFrameState.
    bool setHostTargets(ID3D11RenderTargetView* target, ID3D11DepthStencilView* depthTarget);

    bool initialize() override;
    bool hasWorkaround(int kind) override;
    uint32_t createVertexBuffer(uint32_t size, const void* data, bool dynamic) override;
    uint32_t createIndexBuffer(uint32_t size, const void* data, bool dynamic) override;
    void updateBuffer(uint32_t id, uint32_t offset, uint32_t size, const void* data) override;
    void destroyBuffer(uint32_t id) override;
    bool readPixelsRGBA8(int x, int y, int width, int height, void* destination) override;
    bool readPixelsRGBA16(int x, int y, int width, int height, void* destination) override;
    uint32_t createTexture(TextureTarget target, int32_t width, int32_t height, TextureFormat format, uint32_t flags,
                           uint16_t samplerMode) override;
    void uploadTexture(uint32_t id, int32_t level, const void* data) override;
    void resizeTexture(uint32_t id, int32_t width, int32_t height) override;
    void updateTextureRegion(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                             const void* data) override;
    void destroyTexture(uint32_t id) override;
    void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) override;
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    uint32_t createFrameBuffer(uint32_t colorTexture, uint32_t depthTexture, uint32_t flags) override;
    void resizeFrameBuffer(uint32_t id, int32_t width, int32_t height, bool keepBinding) override;
    void destroyFrameBuffer(uint32_t id) override;
    uint32_t getFrameBufferFlags(uint32_t id) override;
    void setFrameBufferFlags(uint32_t id, uint32_t flags) override;
    uint32_t getFrameBufferCount() override;
    uint32_t createTexture3D(TextureTarget target, int32_t width, int32_t height, int32_t depth, TextureFormat format,
                             uint32_t flags) override;
    int32_t getFrameBufferWidth(uint32_t id) override;
    int32_t getFrameBufferHeight(uint32_t id) override;
    uint32_t getFrameBufferDepthTexture(uint32_t id) override;
    uint32_t getFrameBufferColorTexture(uint32_t id) override;
    void blitFBODepth(uint32_t source, uint32_t destination) override;
    int32_t getTextureWidth(uint32_t id) override;
    int32_t getTextureHeight(uint32_t id) override;
    TextureFormat getTextureFormat(uint32_t id) override;
    void clear(uint32_t flags, const float* color, float depth, int32_t stencil, int32_t x, int32_t y, int32_t width,
               int32_t height) override;
    void drawArrays(PrimitiveType primitive, int32_t first, int32_t end) override;
    void drawIndexed(PrimitiveType primitive, int32_t first, int32_t count) override;
    void drawArraysInstanced(PrimitiveType primitive, int32_t first, int32_t end, int32_t instances) override;
    void drawIndexedInstanced(PrimitiveType primitive, int32_t first, int32_t count, int32_t unusedA, int32_t unusedB,
                              int32_t instances) override;
    // Occlusion queries of the stand-in: every query answers "visible", so a
    // conditional draw always runs.
    uint32_t createOcclusionQuery() override { return ++occlusionQueries_; }
    int32_t occlusionQueryResult(uint32_t id, bool) override { return id != 0 && id <= occlusionQueries_ ? 1 : -1; }
    bool commitState(uint32_t mask) override;
    void resetBindings() override {}
    uint32_t createNativeShader(ShaderStage stage, const char* source, uint32_t length, const char* entry,
                                uint32_t flags) override;
    int32_t createShaderProgram(const char* vertexSource, uint32_t vertexLength, ShaderSourceKind vertexKind,
                                const char* fragmentSource, uint32_t fragmentLength, ShaderSourceKind fragmentKind,
                                const char* name) override;
    void destroyShader(int32_t id) override;
    void useShader(int32_t id, uint32_t stageMask) override;
    int32_t getUniformLocation(int32_t shader, const char* name) override;
    int32_t getSamplerLocation(int32_t shader, const char* name) override;
    void setUniform(int32_t location, UniformType type, const void* data, int32_t count) override;
    void setSampler(int32_t location, int32_t unit) override;
    void resetFrameState() override;
    void invalidateStateCache() override;
    void bindFrameBuffer(uint32_t id, int32_t a, int32_t b) override;
    void overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind kind) override;
    int32_t createGroupShader(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                              uint32_t fragmentLength, ShaderSourceKind kind, const char* name) override;
    int32_t registerGroupSampler(int32_t, const char*) override { return 0; }
    int32_t registerGroupUniform(int32_t, const char*) override { return -1; }
    void setShaderVariant(int variant) override { groups_.currentVariant = variant; }
    int getShaderVariant() const override { return groups_.currentVariant; }
    int pushShaderVariant(int variant) override;
    int popShaderVariant() override;
    uint32_t createVertexDeclaration(int32_t count, const VertexElement* elements) override;
    uint32_t createUniformBuffer(uint32_t size) override;
    void updateUniformBuffer(uint32_t id, const void* data) override;
    const ShaderReflection& getShaderReflection(int32_t shader, ShaderStage stage) override;

    // Render-state objects, made once per key (the renderer edits the keys).
    void applyBlendState(uint64_t key);
    void applyDepthStencilState(uint64_t key, uint32_t stencilReference);
    void applyRasterizerState(uint64_t key);
    uint64_t blendKey() const { return blendKey_; }
    uint64_t depthStencilKey() const { return depthStencilKey_; }
    uint64_t rasterizerKey() const { return rasterizerKey_; }
    uint32_t stencilReference() const { return stencilReference_; }
    void setLineWidth(float width) { lineWidth_ = width; }

    // Compiles one stage of a program from HLSL or bytecode, through the cache.
    bool compileStage(int32_t program, ShaderStage stage, const char* source, uint32_t length, const char* entry,
                      uint32_t flags);
    // Wide lines and point sprites: true when the expansion shaders are bound.
    bool tryWideLines();
    bool tryPointSprites();

    uint32_t defaultFrameBuffer() const { return defaultFrameBuffer_; }
    // The Direct3D objects behind ids (null for none), for read-back and interop.
    ID3D11Buffer* nativeBuffer(uint32_t id);
    ID3D11Resource* nativeTexture(uint32_t id);
    // The uniform-buffer id behind constant buffer `index` of a program's stage, 0 when none.
    uint32_t constantBufferId(int32_t program, ShaderStage stage, size_t index);
    bool viewportArrayIndexFromAnyShader() const { return vpAndRtArrayIndex_; }
    ID3D11DeviceContext* hostContext() const { return context_; }

    struct Program;
    struct TextureObject;
    struct BufferObject;
    struct FrameBufferObject;

private:
    template <class T>
    struct Table {
        std::vector<T> records;
        std::vector<uint32_t> freeIds;
        uint32_t add(T&& record);
        void free(uint32_t id);
        // The record of a live id, else null.
        T* get(uint32_t id);
        std::vector<uint32_t> live() const;
    };

    void syncHostViewport();
    // The record of a live id, else null; a stale or foreign id other than 0
    // leaves E_INVALIDARG as the pending error.
    TextureObject* liveTexture(uint32_t id);
    FrameBufferObject* liveFrameBuffer(uint32_t id);
    // True for a successful result; a failed one becomes the pending error.
    bool succeeded(int32_t result);
    bool createBufferObject(BufferObject& b, const void* data);
    uint32_t makeBuffer(int32_t kind, uint32_t size, const void* data, bool dynamic);
    void buildSampler(TextureObject& t);
    bool createTextureResource(TextureObject& t, int32_t width, int32_t height, uint32_t mipLevels, bool generateMips,
                               bool forFrameBuffer);
    void releaseTexture(TextureObject& t);
    void unbindPixelResources();
    Program* program(int32_t id);
    int32_t resolveGroup(int32_t id, bool& isGroup);
    void buildUniformTable(Program& p);
    void reflectStage(Program& p, int stage);
    ID3D11InputLayout* inputLayoutFor(uint32_t declaration, int32_t programId);
    void setTopology(PrimitiveType primitive);
    void commitTextures();
    void commitConstantBuffers();
    bool ensureExpansion(Program& p, int mode);

    // Host objects (borrowed).
    ID3D11Device* device_ = nullptr;
    ID3D11DeviceContext* context_ = nullptr;
    ID3D11RenderTargetView* hostTarget_ = nullptr;
    ID3D11DepthStencilView* hostDepthTarget_ = nullptr;

    DirectX::ShaderGroupHandler groups_;
    int32_t requestedProgram_ = 0;
    int32_t boundProgram_ = 0;
    uint32_t boundStages_ = 0;
    ID3D11ShaderResourceView* boundViews_[80] = {};
    ID3D11SamplerState* boundSamplers_[80] = {};
    bool workarounds_[6] = {};
    bool ieeeStrictNext_ = false;

    Table<BufferObject> buffers_;
    Table<TextureObject> textures_;
    Table<Program> programs_;
    Table<FrameBufferObject> frameBuffers_;
    std::vector<std::map<int32_t, ID3D11InputLayout*>> inputLayouts_;
    uint32_t defaultFrameBuffer_ = 0;
    int32_t clearProgram_ = 0;
    int32_t clearDepthLocation_ = -1, clearColorLocation_ = -1;
    uint32_t clearDeclaration_ = 0;

    float frameWidth_ = 0, frameHeight_ = 0, halfWidth_ = 0, halfHeight_ = 0;
    float lineWidth_ = 1.0f;
    Device* lineBufferOwner_ = nullptr;
    uint32_t lineBuffer_ = 0;

    int32_t viewport_[4] = {0, 0, 1, 1};
    int32_t scissor_[4] = {0, 0, 1, 1};

    std::map<uint64_t, ID3D11BlendState*> blendStates_;
    std::map<uint64_t, ID3D11DepthStencilState*> depthStencilStates_;
    std::map<uint64_t, ID3D11RasterizerState*> rasterizerStates_;
    uint64_t blendKey_ = 0, depthStencilKey_ = 0, rasterizerKey_ = 0;
    ID3D11BlendState* blendState_ = nullptr;
    ID3D11DepthStencilState* depthStencilState_ = nullptr;
    ID3D11RasterizerState* rasterizerState_ = nullptr;
    uint32_t stencilReference_ = 0;
    bool vpAndRtArrayIndex_ = false;

    uint32_t layoutDeclaration_ = 0;
    int32_t layoutProgram_ = -1;
    uint32_t occlusionQueries_ = 0;
};

} // namespace DirectX11
} // namespace RenderCore
} // namespace Tarv
