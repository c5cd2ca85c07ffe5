#pragma once

#include "RenderCore/IDevice.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tarv {
namespace RenderCore {
namespace OGL20 {

// Inserts stage and capability definitions into every source the device
// compiles; installed by the OpenGL render context.
class ShaderPreprocessor {
public:
    virtual ~ShaderPreprocessor() = default;
    // stage 0 vertex, 1 fragment; true when the text was changed.
    virtual bool preprocess(int stage, std::string& source, ShaderSourceKind kind) = 0;
};

// The driver facts initialisation branches on. The default asks the current
// OpenGL context; tests substitute older drivers.
class DriverInfo {
public:
    virtual ~DriverInfo() = default;
    // GL_VENDOR, GL_RENDERER, GL_VERSION or GL_EXTENSIONS; empty for null.
    virtual std::string getString(unsigned name);
    // What the loader reports for "OpenGL major.minor" (GLEW_VERSION_x_y).
    virtual bool versionAtLeast(int major, int minor);
    // GL_MAJOR_VERSION, GL_MINOR_VERSION and GL_CONTEXT_PROFILE_MASK.
    virtual void contextVersion(int& major, int& minor, int& profileMask);
    virtual bool hasExtension(const char* name);
    virtual bool hasGenerateMipmap();
    // Compiles the probe as a fragment shader and deletes it.
    virtual bool compileProbe(int version, const std::string& source);
};

// The OpenGL 2.1+ device: buffers, textures and frame buffers, initialisation
// and shaders, state commit and drawing.
class Device final : public IDevice {
public:
    explicit Device(std::unique_ptr<DriverInfo> driver = nullptr);
    ~Device() override;

    // Initialisation, capabilities and shaders.
    bool initialize() override;
    bool hasWorkaround(int kind) override;
    std::string getDescription() override;
    int32_t createShaderProgram(const char* vertexSource, uint32_t vertexLength, ShaderSourceKind vertexKind,
                                const char* fragmentSource, uint32_t fragmentLength, ShaderSourceKind fragmentKind,
                                const char* name) override;
    void destroyShader(int32_t id) override;
    void useShader(int32_t id, uint32_t stageMask) override;
    int32_t getUniformLocation(int32_t shader, const char* name) override;
    int32_t getSamplerLocation(int32_t shader, const char* name) override;
    void setUniform(int32_t location, UniformType type, const void* data, int32_t count) override;
    void setSampler(int32_t location, int32_t unit) override;
    void overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind kind) override;
    int32_t createGroupShader(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                              uint32_t fragmentLength, ShaderSourceKind kind, const char* name) override;
    int32_t registerGroupSampler(int32_t group, const char* name) override;
    int32_t registerGroupUniform(int32_t group, const char* name) override;
    void setShaderVariant(int variant) override { variant_ = variant; }
    int getShaderVariant() const override { return variant_; }
    int pushShaderVariant(int variant) override;
    int popShaderVariant() override;
    void deleteShaderGroup(int32_t id);

    // Buffers, textures and frame buffers.
    uint32_t createVertexBuffer(uint32_t size, const void* data, bool dynamic) override;
    uint32_t createIndexBuffer(uint32_t size, const void* data, bool dynamic) override;
    void updateBuffer(uint32_t id, uint32_t offset, uint32_t size, const void* data) override;
    void destroyBuffer(uint32_t id) override;
    uint32_t createTexture(TextureTarget target, int32_t width, int32_t height, TextureFormat format, uint32_t flags,
                           uint16_t samplerMode) override;
    uint32_t createTexture3D(TextureTarget target, int32_t width, int32_t height, int32_t depth, TextureFormat format,
                             uint32_t flags) override;
    void uploadTexture(uint32_t id, int32_t level, const void* data) override;
    void resizeTexture(uint32_t id, int32_t width, int32_t height) override;
    void updateTextureRegion(uint32_t id, int32_t level, int32_t x, int32_t y, int32_t width, int32_t height,
                             const void* data) override;
    void setTextureNativeHandle(uint32_t id, uint64_t handle) override;
    void generateMipmaps(uint32_t id) override;
    void destroyTexture(uint32_t id) override;
    uint64_t getTextureNativeHandle(uint32_t id) override;
    int32_t getTextureWidth(uint32_t id) override;
    int32_t getTextureHeight(uint32_t id) override;
    TextureFormat getTextureFormat(uint32_t id) override;
    uint32_t createFrameBuffer(uint32_t colorTexture, uint32_t depthTexture, uint32_t flags) override;
    void setFrameBufferCubeFace(uint32_t id, int face) override;
    void resizeFrameBuffer(uint32_t id, int32_t width, int32_t height, bool keepBinding) override;
    void destroyFrameBuffer(uint32_t id) override;
    void bindFrameBuffer(uint32_t id, int32_t a, int32_t b) override;
    void bindReadFrameBuffer(uint32_t id) override;
    uint32_t getFrameBufferFlags(uint32_t id) override;
    void setFrameBufferFlags(uint32_t id, uint32_t flags) override;
    uint32_t getFrameBufferCount() override { return static_cast<uint32_t>(frameBuffers_.size()); }
    int32_t getFrameBufferWidth(uint32_t id) override;
    int32_t getFrameBufferHeight(uint32_t id) override;
    uint32_t getFrameBufferDepthTexture(uint32_t id) override;
    uint32_t getFrameBufferColorTexture(uint32_t id) override;
    uint32_t findFrameBuffer(uint64_t handle) override;
    void blitFBODepth(uint32_t source, uint32_t destination) override;
    void blitFBOColor(uint32_t source, uint32_t destination, int sx0, int sy0, int sx1, int sy1, int dx0, int dy0,
                      int dx1, int dy1) override;

    // State commit and drawing.
    uint32_t createOcclusionQuery() override;
    void destroyOcclusionQuery(uint32_t id) override;
    void beginOcclusionQuery(uint32_t id) override;
    void endOcclusionQuery() override;
    void beginConditionalRender(uint32_t id) override;
    void endConditionalRender() override;
    int32_t occlusionQueryResult(uint32_t id, bool wait) override;
    bool commitState(uint32_t mask) override;
    bool takesConstantInputs() const override { return true; }
    void resetBindings() override;
    void resetFrameState() override;
    void invalidateStateCache() override;
    void drawArrays(PrimitiveType primitive, int32_t first, int32_t end) override;
    void drawIndexed(PrimitiveType primitive, int32_t first, int32_t count) override;
    void drawArraysInstanced(PrimitiveType primitive, int32_t first, int32_t end, int32_t instances) override;
    void drawIndexedInstanced(PrimitiveType primitive, int32_t first, int32_t count, int32_t unusedA, int32_t unusedB,
                              int32_t instances) override;
    void drawRun(const RunSetup& setup, const RunDraw* draws, size_t count) override;
    void clear(uint32_t flags, const float* color, float depth, int32_t stencil, int32_t x, int32_t y, int32_t width,
               int32_t height) override;
    void getViewport(int32_t& x, int32_t& y, int32_t& width, int32_t& height) override;
    void setViewport(int32_t x, int32_t y, int32_t width, int32_t height) override;
    void setScissor(int32_t x, int32_t y, int32_t width, int32_t height) override;
    bool readPixelsRGBA8(int x, int y, int width, int height, void* destination) override;
    bool readPixelsRGBA16(int x, int y, int width, int height, void* destination) override;
    bool readPixelsRGBA32F(int x, int y, int width, int height, void* destination) override;
    void setStereoEye(StereoEye eye, bool quadBuffered) override;
    void resetStereo(bool quadBuffered) override;
    void saveAttributeDivisors(uint8_t out[16]);
    void restoreAttributeDivisors(const uint8_t divisors[16]);

    void setShaderPreprocessor(ShaderPreprocessor* preprocessor) { preprocessor_ = preprocessor; }
    ShaderPreprocessor* getShaderPreprocessor() const { return preprocessor_; }
    int getMajorVersion() const { return major_; }
    int getMinorVersion() const { return minor_; }
    int getProfile() const { return profile_; }
    int getLowestGlsl() const { return lowestGlsl_; }
    int getHighestGlsl() const { return highestGlsl_; }
    bool hasExtensionName(const std::string& name) const { return extensions_.count(name) != 0; }
    bool pointSpritesOn() const { return pointSprites_; }
    uint32_t getCurrentProgramName() const;

    static int textureUnitCount();
    int getTextureUnitCount() const override { return textureUnitCount(); }
    // How often this process has compiled the GLSL version probe; contexts of
    // a driver already probed reuse its answer.
    static int glslProbeRuns();
    static int uniformVectorBudget();
    // How many OpenGL programs this device has compiled and linked, and how
    // many are alive. Program ids with the same prepared sources share one
    // OpenGL program, so these grow with the distinct sources, not the ids.
    int compiledPrograms() const { return compiledPrograms_; }
    // OpenGL buffers the device holds small static buffers in.
    int livePools() const
    {
        return static_cast<int>(std::count_if(pools_.begin(), pools_.end(), [](const Pool& p) { return p.name != 0; }));
    }
    int livePrograms() const;

private:
    // A buffer id: its own OpenGL buffer, or a range of a pool's.
    struct Buffer {
        unsigned target = 0;
        unsigned name = 0;
        uint32_t size = 0;
        uint32_t offset = 0;  // where its bytes start in the OpenGL buffer
        uint32_t pool = 0;    // index + 1 into pools_, 0 for its own buffer
        bool valid = false;
    };
    // One OpenGL buffer holding many small static buffers of one target at
    // aligned offsets, so consecutive draws from it keep their bindings.
    struct Pool {
        struct Range {
            uint32_t offset = 0, size = 0;
        };
        unsigned target = 0;
        unsigned name = 0;  // 0: the slot is free
        uint32_t live = 0;  // buffers placed in it
        std::vector<Range> free;  // by offset, never touching
    };
    // The attribute pointers as last set: what a draw may keep when the next
    // one reads the same OpenGL buffers with the same layout, whole vertices
    // further on (the shift passed as its first or base vertex).
    struct PointerBinding {
        unsigned name = 0;
        unsigned glType = 0;
        uint32_t stride = 0;
        uint32_t offset = 0;
        int8_t location = -1;
        uint8_t count = 0;
        uint8_t normalised = 0;
        uint8_t divisor = 0;
    };
    struct BoundPointers {
        bool known = false;
        int count = 0;
        uint32_t enabled = 0, constants = 0;
        PointerBinding bindings[kMaxVertexElements];
        // The draw the pointers were set for, when every element reads one
        // stream per vertex (`stream` -1 otherwise): a later draw of the
        // same program and declaration whose stream lies in the same buffer
        // at whole vertices further on only starts at another vertex.
        int32_t program = 0;
        uint32_t declaration = 0;
        uint64_t programsDestroyed = 0;
        int stream = -1;
        uint32_t base = 0;  // the stream's buffer offset plus its own offset
        // ceil(2^64 / stride) for a stride above 1: whole vertices between
        // two offsets by multiplication, where a division would stall
        // every draw of a run.
        uint64_t strideInverse = 0;
    };
    struct Texture {
        unsigned names[2] = {0, 0};
        int nameCount = 0;
        int internalFormat = 0;
        TextureTarget target = TextureTarget::Texture2D;
        TextureFormat format = TextureFormat::Invalid;
        int32_t width = 0, height = 0, depth = 1;
        uint64_t byteSize = 0;
        int32_t samplerFlags = 0;
        int32_t uploadCounter = 0;
        uint32_t flags = 0;
        uint16_t samplerMode = 0;
        uint8_t state = 0;  // 1 valid, 2 storage allocated outside the upload path
    };
    struct FrameBuffer {
        unsigned name = 0;
        uint32_t colorTexture = 0;
        uint32_t depthTexture = 0;
        unsigned colorRenderbuffer = 0;
        unsigned depthRenderbuffer = 0;
        int32_t width = 0, height = 0;
        uint32_t flags = 0;
        bool live = false;
    };
    // How a program reads a declaration, resolved once: per element fed
    // from a buffer, its attribute location and OpenGL format.
    struct AttributeRecord {
        struct Binding {
            unsigned glType = 0;
            uint32_t offset = 0;
            int8_t location = -1;
            int8_t stream = 0;
            uint8_t count = 0;
            uint8_t normalised = 0;
            uint8_t divisor = 0;
        };
        bool computed = false;
        bool valid = false;
        bool streamsValid = true;  // every bound element names a stream 0..15
        int bindingCount = 0;
        uint32_t enabled = 0;    // attribute bits of the bindings
        uint32_t constants = 0;  // attribute bits of inputs without a buffer
        Binding bindings[kMaxVertexElements];
    };
    // A uniform value set through a program id, as uploaded: 4-byte
    // components, count elements from location on.
    struct UniformValue {
        int32_t location = -1;
        UniformType type = UniformType::Float;
        int32_t count = 0;
        std::vector<uint8_t> bytes;
    };
    static constexpr int kUniformSlots = 32;
    struct Program {
        unsigned name = 0;
        bool live = false;
        uint32_t shared = 0;  // index + 1 into sharedPrograms_
        std::vector<AttributeRecord> attributes;
        // The values this id set, oldest first; put back into the OpenGL
        // program when this id uses it after another id did.
        std::vector<UniformValue> uniforms;
        // While no two values overlap: the index in uniforms of the value at
        // each of the first locations (-1: none), so setting it again is a
        // copy.
        bool disjoint = true;
        int16_t slots[kUniformSlots];
        Program() { std::fill(std::begin(slots), std::end(slots), int16_t(-1)); }
    };
    // One linked OpenGL program and the ids using it. Uniform values belong
    // to the OpenGL program, so each id keeps its own and the program holds
    // those of its owner: the id that last used or set it. While one id
    // alone has ever used the program, the program's own values are that
    // id's and nothing is kept: the values are taken from the program when a
    // second id comes.
    struct SharedProgram {
        unsigned name = 0;
        int users = 0;
        int32_t owner = 0;
        bool keepsValues = false;  // a second id came: values are kept per id from then on
        std::string key;
        // Every location some user set, with the value it had before (what an
        // id that never set it expects).
        std::vector<UniformValue> defaults;
        // Every uniform the device can set, element by element, as linked:
        // what the values found when a second id comes are told apart by.
        std::vector<UniformValue> linked;
    };
    struct GroupShader {
        std::string vertexSource, fragmentSource;
        std::vector<int32_t> programs;
        int32_t uniformCount = 0;
        // Per program (variant), the OpenGL location of each registered
        // uniform, by its group index.
        std::vector<std::vector<int32_t>> locations;
    };
    // The program of the group and variant in use and the location table
    // setUniform resolves group indices with; taken again once either
    // changes or any group is made, deleted or registers a uniform.
    struct GroupLocations {
        int32_t group = 0;
        int variant = -1;
        uint32_t generation = 0;
        int32_t program = 0;
        const int32_t* locations = nullptr;
        size_t count = 0;
    };
    struct ExtraVariant {
        std::string desktop;
        ShaderSourceKind desktopKind = ShaderSourceKind::Legacy;
        std::string es;
        ShaderSourceKind esKind = ShaderSourceKind::GLSL_VERBATIM;
        std::string override_;
        ShaderSourceKind overrideKind = ShaderSourceKind::Legacy;
    };

    template <class T>
    static uint32_t allocate(std::vector<T>& table, std::vector<uint32_t>& freeList, const T& entry);
    Buffer* buffer(uint32_t id, const char* operation);
    Texture* texture(uint32_t id, const char* operation);
    // False, with a logged error and GL_INVALID_VALUE pending, for a size
    // beyond the device's largest target.
    bool fitsDevice(const char* operation, int32_t width, int32_t height);
    FrameBuffer* frameBuffer(uint32_t id, const char* operation);
    Program* program(int32_t id)
    {
        if (id <= 0 || static_cast<size_t>(id) > programs_.size() || !programs_[id - 1].live)
            return nullptr;
        return &programs_[id - 1];
    }
    GroupShader* group(int32_t id);
    // Brings groupLocations_ to the group in use and its variant, when stale.
    void resolveGroupLocations();
    // The OpenGL location setUniform sets for a location as shaders give it
    // (a group's uniform index while a group is in use); -1 for none.
    int32_t glUniformLocation(int32_t location)
    {
        if (location == -1 || lastShader_ >= 0)
            return location;
        const GroupLocations& c = groupLocations_;
        if (c.group != lastShader_ || c.variant != variant_ || c.generation != groupGeneration_)
            resolveGroupLocations();
        if (location < 0 || static_cast<size_t>(location) >= groupLocations_.count)
            return -1;
        return groupLocations_.locations[location];
    }

    void bindArrayBuffer(unsigned name);
    void bindElementBuffer(unsigned name);
    unsigned takeTextureName();
    unsigned glTarget(const Texture& t) const;
    void applySampler(Texture& t);
    void formatFor(TextureFormat format, int& internalFormat, int& pixelFormat, int& pixelType) const;
    void markMipmapped(Texture& t);
    void attachColor(FrameBuffer& fb, Texture& t);
    void attachDepth(FrameBuffer& fb, Texture& t);
    void checkFrameBufferStatus();
    void queryLimits();
    unsigned compileStage(int stage, const std::string& text, bool report);
    unsigned buildProgram(std::string vertex, ShaderSourceKind vertexKind, std::string fragment,
                          ShaderSourceKind fragmentKind);
    bool linkProgram(unsigned program);
    void prepareSources(std::string& vertex, ShaderSourceKind vertexKind, std::string& fragment,
                        ShaderSourceKind fragmentKind);
    // Binds the OpenGL program of a program id (0: none) and gives it the
    // uniform values of that id.
    void bindProgram(int32_t id);
    void rememberUniform(int32_t location, UniformType type, const void* data, int32_t count);
    // The values of every uniform of a linked OpenGL program the device can
    // set, element by element.
    static std::vector<UniformValue> readUniformValues(unsigned name);
    // A second id takes the program of `shared`: the values its one user
    // set (those no longer as linked) become that user's kept values, and
    // their linked ones the defaults.
    void startKeepingValues(uint32_t sharedIndex);
    // A value at a location the program has no value of the same shape at
    // yet, or whose values overlap: kept out of line, so that setting a
    // known value again (a matrix each draw) stays a copy.
    [[gnu::noinline]] void rememberNewUniform(Program& p, int32_t location, UniformType type, const void* data,
                                              int32_t count, size_t size);
    bool bindVertexAttributes();
    bool keepPointers(const AttributeRecord& record, const PointerBinding* next);
    bool keepPointersOfSameDraw();
    bool commitDrawState();
    // drawRun's two ways of drawing: the stretch of draws from `first` on
    // that only read further on in the buffer the attribute pointers read
    // (returns where it stopped), and one draw of any other kind.
    size_t drawPointedStretch(const RunDraw* draws, size_t first, size_t count, uint32_t stride, int32_t matrixAt,
                              int32_t textureAt);
    void drawRunDraw(const RunSetup& setup, const RunDraw& d, int32_t matrixAt, int32_t textureAt);
    void rememberPointedDraw(const AttributeRecord& record, const PointerBinding* next);
    // The index pointer of a draw from `first` in the bound index buffer.
    const void* indexAddress(int32_t first) const;
    // A range of a pool of the target for a small static buffer: false when
    // the buffer gets its own OpenGL buffer.
    bool placeInPool(unsigned target, uint32_t size, Buffer& b);
    uint32_t createBuffer(unsigned target, uint32_t size, const void* data, bool dynamic);
    void releaseFromPool(const Buffer& b);
    // Forgets what refers to an OpenGL buffer about to be deleted.
    void forgetBufferName(unsigned name);
    void resolveAttributes(const Program& p, const VertexDeclaration& decl, AttributeRecord& record);
    int textureSlotForEye(const Texture& t) const;
    bool checkIndexRange(int32_t first, int32_t count);
    unsigned glMode(PrimitiveType primitive);

    std::unique_ptr<DriverInfo> driver_;
    ShaderPreprocessor* preprocessor_ = nullptr;
    int profile_ = 2, major_ = 0, minor_ = 0;
    bool probeFailed_ = false;
    int lowestGlsl_ = 0, highestGlsl_ = 0;
    std::string lastFragmentSource_, lastVertexSource_;
    uint8_t workarounds_[6] = {};
    unsigned namePool_[16] = {};
    int poolPosition_ = 16;
    std::vector<GroupShader> groups_;
    std::vector<ExtraVariant> variants_;
    int32_t lastShader_ = 0;
    int variant_ = 0;
    GroupLocations groupLocations_;
    uint32_t groupGeneration_ = 1;
    int pushedVariant_ = 0;  // per device, so two contexts never swap variants
    std::vector<Buffer> buffers_;
    std::vector<uint32_t> freeBuffers_;
    std::vector<Texture> textures_;
    std::vector<uint32_t> freeTextures_;
    std::vector<Program> programs_;
    std::vector<uint32_t> freePrograms_;
    std::vector<SharedProgram> sharedPrograms_;
    std::vector<uint32_t> freeSharedPrograms_;
    std::unordered_map<std::string, uint32_t> sharedByKey_;  // prepared sources -> sharedPrograms_ index
    int compiledPrograms_ = 0;
    std::vector<FrameBuffer> frameBuffers_;
    std::vector<uint32_t> freeFrameBuffers_;
    std::vector<unsigned> queries_;  // GL query names by id - 1; 0 = free
    uint32_t activeQuery_ = 0;
    bool conditionalActive_ = false;
    uint8_t divisorCache_[16] = {};
    int32_t currentProgram_ = 0;
    bool currentKeepsValues_ = false;  // the program of currentProgram_ keeps values per id
    long cachedElementBuffer_ = -1;
    long cachedArrayBuffer_ = -1;
    long cachedProgramName_ = -1;  // the program OpenGL uses, -1 when unknown
    uint32_t boundIndexBytes_ = 0;
    uint32_t boundIndexOffset_ = 0;  // byte offset of the bound index buffer in its OpenGL buffer
    std::vector<Pool> pools_;
    BoundPointers pointers_;
    // Programs destroyed so far: an id given out again may read a
    // declaration at other locations.
    uint64_t programsDestroyed_ = 0;
    int32_t vertexShift_ = 0;  // whole vertices the kept pointers lag behind the draw's data
    bool baseVertex_ = false;  // glDrawElementsBaseVertex and friends
    bool pointSprites_ = false;
    std::set<std::string> extensions_;
    unsigned vertexArray_ = 0;
};

template <class T>
inline uint32_t Device::allocate(std::vector<T>& table, std::vector<uint32_t>& freeList, const T& entry)
{
    if (!freeList.empty()) {
        const uint32_t index = freeList.back();
        freeList.pop_back();
        table[index] = entry;
        return index + 1;
    }
    table.push_back(entry);
    return static_cast<uint32_t>(table.size());
}

} // namespace OGL20
} // namespace RenderCore
} // namespace Tarv
