#pragma once

// The mesh renderable and its draw batches: how every mesh of the engine
// (layers, tiles, text, models) reaches the mesh shaders.

#include "Render/IShader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Render {

// The engine's interned shader-type names. A material names the shader that
// draws it by pointing at one of these; shaders compare the pointer.
namespace ShaderTypeName {
extern const char* const model;
extern const char* const occluder;
extern const char* const lightTexture;   // "light+texture"
extern const char* const lightCubemap;   // "light+cubemap"
extern const char* const water;
extern const char* const map2d;
extern const char* const point;
extern const char* const feature;
extern const char* const featureLine;
extern const char* const billboard;
extern const char* const textSlug;
extern const char* const textAtlas;
extern const char* const highDynamicRange;
extern const char* const parametricMesh;
extern const char* const parametricMeshCompressed;
extern const char* const parametricMeshSelected;
extern const char* const tileOverlay;
// The interned pointer of a name given as text (a host's command); null for
// a name the engine does not know.
const char* intern(const char* name);
} // namespace ShaderTypeName

using Matrix16f = std::array<float, 16>;
Matrix16f identity16f();

// The object a batch belongs to (id -1: none).
struct MeshObjectReference {
    int32_t id = -1;
};

// How a batch is rasterised and which shader draws it. Codes as the render
// context applies them: cull 0 back, 1 front, 2 none; compare 0 off, 1 never,
// 2 equal, 3 not equal, 4 less, 5 less-or-equal, 6 greater, 7 greater-or-equal;
// stencil operations 0 keep to 5 invert; blend 0 off, 1 alpha, 2 additive...
struct MeshMaterial {
    int32_t cullMode = 1;
    int32_t depthFunc = 5;
    int32_t stencilFunc = 0;
    int32_t stencilFail = 0;
    int32_t stencilDepthFail = 0;
    int32_t stencilPass = 0;
    int32_t blendMode = 0;
    bool stencilWrite = false;
    bool stencilTest = false;
    bool depthWrite = true;
    bool stateSwitch = true;
    bool alphaTest = false;
    bool depthTest = true;
    float color[4] = {1, 1, 1, 1};
    int32_t stencilReference = 0;
    // 8 erase alpha, 16 alpha texture, 32 first stereo eye only, 64 second eye only.
    uint32_t flags = 0;
    const char* shaderType = nullptr;  // one of ShaderTypeName, or null
    float factors[3] = {1, 1, 0.5f};
    float alphaCutoff = 0.5f;
    int32_t reserved = -1;
    const void* style = nullptr;   // not owned
    void* programCache = nullptr;  // not owned
    const MeshObjectReference* objectReference = nullptr;  // not owned

    enum Flags : uint32_t { EraseAlpha = 8, AlphaTexture = 16, FirstEyeOnly = 32, SecondEyeOnly = 64 };
};

// One draw call of a triangle list. A plain value: copies share the device
// handles and own nothing. The members a draw reads come first, in as few
// cache lines as they fit: counts, flags, textures, streams, the material and
// the texture matrix; the layers and the rest follow.
struct MeshBatch {
    static constexpr int kStreams = 16;
    static constexpr int kLayers = 16;

    uint32_t indexBuffer = 0;                // 0: drawn without indices
    uint32_t count = 0;                      // indices, or vertices from 0; 0: not drawn
    uint32_t firstIndex = 0;
    int32_t indexType = 1;                   // 1: 16-bit indices, else 32-bit
    uint32_t layerCount = 0;
    uint32_t diffuseTexture = 0;
    uint32_t secondTexture = 0;
    uint8_t projectTexture = 0;
    uint8_t pickMarker = 1;  // 0: left out of the pick passes
    uint8_t interleaved = 0;
    uint8_t visible = 1;
    uint32_t vertexBuffers[kStreams] = {};   // 0 the vertices; 1 per-vertex element ids (selection pass)
    MeshMaterial material;
    Matrix16f textureMatrix = identity16f();
    // Read by a draw only from here on when the batch has layers.
    uint32_t layerTextures[kLayers] = {};
    float layerOpacity[kLayers] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    Matrix16f layerTextureMatrix = identity16f();
    int32_t streamOffsets[kStreams] = {};
    int32_t streamStrides[kStreams] = {};
    uint32_t normalBuffer = 0;
    uint32_t firstVertex = 0;
    uint32_t vertexEnd = 0;
    int32_t reserved = -1;
    float boundsMin[3] = {0, 0, 0};
    float boundsMax[3] = {0, 0, 0};

    uint32_t vertexBuffer() const { return vertexBuffers[0]; }
    uint32_t secondVertexBuffer() const { return vertexBuffers[1]; }
};

// A fresh value for a mesh's revision word: one never handed out before, so
// that a mesh made anew where another lay has a word the other never had.
uint64_t nextMeshRevision();

// The batches of a mesh, a vector of them, and the revision word of what a
// draw of the mesh reads: renewed by every access that may change a batch
// (any that is not const), by a copy or a move, and by the mesh's matrix
// setters, so that what a shader kept of an earlier draw of the mesh is
// known to stand while the word does. Read through a const reference where
// nothing changes, so that the word stands.
class MeshBatches {
public:
    using value_type = MeshBatch;
    using iterator = std::vector<MeshBatch>::iterator;
    using const_iterator = std::vector<MeshBatch>::const_iterator;

    MeshBatches() = default;
    MeshBatches(std::initializer_list<MeshBatch> batches) : batches_(batches) {}
    MeshBatches(const MeshBatches& other) : batches_(other.batches_) {}
    MeshBatches(MeshBatches&& other) noexcept : batches_(std::move(other.batches_)) { other.renew(); }
    MeshBatches& operator=(const MeshBatches& other)
    {
        batches_ = other.batches_;
        renew();
        return *this;
    }
    MeshBatches& operator=(MeshBatches&& other) noexcept
    {
        batches_ = std::move(other.batches_);
        renew();
        other.renew();
        return *this;
    }
    MeshBatches& operator=(std::initializer_list<MeshBatch> batches)
    {
        batches_ = batches;
        renew();
        return *this;
    }
    MeshBatches& operator=(std::vector<MeshBatch> batches)
    {
        batches_ = std::move(batches);
        renew();
        return *this;
    }

    uint64_t revision() const { return revision_; }
    // Marks a change of what a draw of the mesh reads made elsewhere.
    void renew() { revision_ = nextMeshRevision(); }

    size_t size() const { return batches_.size(); }
    bool empty() const { return batches_.empty(); }
    const MeshBatch* data() const { return batches_.data(); }
    const_iterator begin() const { return batches_.begin(); }
    const_iterator end() const { return batches_.end(); }
    const MeshBatch& operator[](size_t i) const { return batches_[i]; }
    const MeshBatch& front() const { return batches_.front(); }
    const MeshBatch& back() const { return batches_.back(); }
    const std::vector<MeshBatch>& all() const { return batches_; }
    operator const std::vector<MeshBatch>&() const { return batches_; }

    // The vector to change, the word renewed.
    std::vector<MeshBatch>& edit()
    {
        renew();
        return batches_;
    }
    MeshBatch* data() { return edit().data(); }
    iterator begin() { return edit().begin(); }
    iterator end() { return edit().end(); }
    MeshBatch& operator[](size_t i) { return edit()[i]; }
    MeshBatch& front() { return edit().front(); }
    MeshBatch& back() { return edit().back(); }
    void push_back(const MeshBatch& b) { edit().push_back(b); }
    template <class... Args>
    MeshBatch& emplace_back(Args&&... args)
    {
        return edit().emplace_back(std::forward<Args>(args)...);
    }
    void clear() { edit().clear(); }
    void resize(size_t n) { edit().resize(n); }
    void reserve(size_t n) { edit().reserve(n); }
    template <class... Args>
    void assign(Args&&... args)
    {
        edit().assign(std::forward<Args>(args)...);
    }

private:
    std::vector<MeshBatch> batches_;
    uint64_t revision_ = nextMeshRevision();
};

// A renderable made of batches, placed by outer (parent) x model transform.
// Aligned to a cache line: what a run's draw reads of a mesh whose record
// stands (the base's members and the revision word, its first 112 bytes)
// is then two lines, the two a scene pass asks for ahead, not three.
class alignas(64) RenderableMesh : public Tarv::IRender::Renderable {
public:
    RenderableMesh() = default;
    ~RenderableMesh() override = default;

    void releaseGPUResources() override { releaseBuffers(true); }
    Render::Mat44<double> getWorldMatrix() const override;
    // Ray test of the kinds that can be hit; a plain mesh is never hit.
    virtual bool intersectRay(const double origin[3], const double direction[3], double hit[3], double second[3])
    {
        return false;
    }
    virtual void updateBounds() {}
    void prefetchDrawData() const override;
    // Its body, inlined where the caller knows the mesh is a plain one (a
    // run of them asks it for each mesh ahead). Always inlined: a function
    // of prefetches alone the compiler takes for one without effects, and
    // a call of it for one it may leave out.
    __attribute__((always_inline)) inline void prefetchOwnDrawData() const;
    void prefetchDeviceData(const Tarv::RenderCore::IDevice& device) const override;
    // Has the shader draw this mesh, placed by its world matrix: without an
    // outer transform (most meshes) the model matrix as it stands, with no
    // copy of it. Inline: the scene pass draws most meshes through it.
    void drawWith(Tarv::IRender::IShader& shader, uint32_t reason, const Render::Mat44<double>& viewProjection)
    {
        if (parentIsIdentity())
            shader.draw(reason, *this, modelMatrix_, viewProjection);
        else
            drawWithParent(shader, reason, viewProjection);
    }
    // Mat44::isIdentity of the outer transform without a branch an element
    // (the same comparisons: -0 is 0, NaN is not).
    bool parentIsIdentity() const
    {
#ifdef __SSE2__
        const __m128d zero = _mm_setzero_pd(), oneFirst = _mm_set_pd(0.0, 1.0), oneSecond = _mm_set_pd(1.0, 0.0);
        const __m128d expected[8] = {oneFirst, zero, oneSecond, zero, zero, oneFirst, zero, oneSecond};
        const double* m = parentMatrix_.m;
        __m128d equal = _mm_cmpeq_pd(_mm_loadu_pd(m), expected[0]);
        for (int k = 1; k < 8; ++k)
            equal = _mm_and_pd(equal, _mm_cmpeq_pd(_mm_loadu_pd(m + 2 * k), expected[k]));
        return _mm_movemask_pd(equal) == 3;
#else
        return parentMatrix_.isIdentity();
#endif
    }

    // Destroys every distinct buffer of the batches once (and, with
    // textures, every distinct main and layer texture), in ascending id order,
    // through the current render context's device; empties the batches.
    void releaseBuffers(bool withTextures);

    // The word of what a draw of the mesh reads (MeshBatches): its batches
    // and its two matrices.
    uint64_t revision() const { return batches.revision(); }
    const Render::Mat44<double>& modelMatrix() const { return modelMatrix_; }
    const Render::Mat44<double>& parentMatrix() const { return parentMatrix_; }
    void setModelMatrix(const Render::Mat44<double>& m)
    {
        modelMatrix_ = m;
        batches.renew();
    }
    void setParentMatrix(const Render::Mat44<double>& m)
    {
        parentMatrix_ = m;
        batches.renew();
    }
    // The matrix to change in place, the word renewed: for the change at
    // hand, not a reference to keep.
    Render::Mat44<double>& editModelMatrix()
    {
        batches.renew();
        return modelMatrix_;
    }
    Render::Mat44<double>& editParentMatrix()
    {
        batches.renew();
        return parentMatrix_;
    }

    bool meshFlag = false;
    MeshBatches batches;

private:
    Render::Mat44<double> modelMatrix_;
    Render::Mat44<double> parentMatrix_;

public:
    // The placement the mesh shaders made for the mesh's last draw: the
    // world matrix and the view-projection (by its stamp, see
    // IRenderableMeshShader) it was made of, and their product in floats,
    // which a draw with the same two uploads again as it stands.
    struct Placement {
        uint64_t viewProjectionStamp = 0;  // 0: none made yet
        Render::Mat44<double> world;
        Matrix16f product{};
    };
    Placement placement;

private:
    // drawWith of a mesh with an outer transform.
    [[gnu::noinline]] void drawWithParent(Tarv::IRender::IShader& shader, uint32_t reason,
                                          const Render::Mat44<double>& viewProjection);
};

inline void RenderableMesh::prefetchOwnDrawData() const
{
    // The matrices (the caller asked for the first two lines), and of each
    // batch (mostly one) the leading members a draw reads: up to the end of
    // the material, and the texture matrix for every kind but the
    // vertex-coloured one, whose programs have none.
    const char* self = reinterpret_cast<const char*>(this);
    for (size_t at = 128; at < sizeof(RenderableMesh); at += 64)
        __builtin_prefetch(self + at);
    // The lines are named one by one: the first four hold all but the
    // texture matrix, which the fifth and the last byte's take in.
    constexpr size_t kUpToMatrix = offsetof(MeshBatch, textureMatrix);
    constexpr size_t kWithMatrix = kUpToMatrix + sizeof(Matrix16f);
    static_assert(kUpToMatrix > 192 && kUpToMatrix <= 256 && kWithMatrix <= 320, "prefetch the batch's lines anew");
    const bool matrix = renderableType != 2;
    const size_t end = matrix ? kWithMatrix : kUpToMatrix;
    for (const MeshBatch& b : batches) {
        const char* p = reinterpret_cast<const char*>(&b);
        __builtin_prefetch(p);
        __builtin_prefetch(p + 64);
        __builtin_prefetch(p + 128);
        __builtin_prefetch(p + 192);
        if (matrix)
            __builtin_prefetch(p + 256);
        __builtin_prefetch(p + end - 1);
    }
}

} // namespace Render
