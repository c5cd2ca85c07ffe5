#pragma once

// The base of every model resource and the small handlers a glTF model loads
// its parts with. A model is a resource handler: the resource manager hands it
// the bytes of its URL on a decompression thread and activates it on the
// render thread, where it builds its device buffers and mesh renderables.

#include "Model/GltfLoader.h"
#include "Model/ModelUtils.h"

#include "Image/Bitmap.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ModelShader.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarv {
class IProjection;
}

namespace Model {

// The block of shading settings the batches of one model layer point to.
using ShadingRecord = Render::ModelShadingSettings;

// What every glTF-family draw batch points to (through its material's style
// pointer): the shader's per-batch data plus the model's own bookkeeping.
struct GltfBatchInfo : Render::ModelBatchData {
    // variantKey holds the batch's flag bits.
    int32_t materialIndex = -1;
    int32_t modelId = 0;
    int32_t meshIndex = 0;
    bool clipPlanesOn = false;
    int32_t textureIndices[6] = {-1, -1, -1, -1, -1, -1};
};

// The mesh renderable of glTF-family models: keeps, per batch, where its CPU
// geometry lies so rays can be tested against it.
class GltfRenderableMesh : public Render::RenderableMesh {
public:
    struct BatchGeometry {
        Box box = emptyBox();
        int32_t indexType = 0;  // 5121, 5123, 5125; 0 without indices
        const uint8_t* indices = nullptr;
        uint32_t count = 0;
        const uint8_t* positions = nullptr;
        uint32_t positionStride = 12;
        const uint8_t* texCoords = nullptr;
        uint32_t texCoordStride = 8;
        uint32_t vertexCount = 0;  // positions readable at the stride
        int32_t cullMode = 0;
    };

    using Render::RenderableMesh::intersectRay;
    // Nearest hit of the line through origin along direction (both sides of
    // the origin count). The hit point is in world coordinates, the normal in
    // mesh coordinates.
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3],
                      double uv[2], int32_t& batchIndex) const;

    // The model owns the device buffers (shared between its meshes); a mesh
    // only forgets its batches.
    void releaseGPUResources() override { batches.clear(); }

    std::vector<BatchGeometry> batchGeometry;
};

class ModelData : public Resource::Handler, public std::enable_shared_from_this<ModelData> {
public:
    enum Kind : int32_t { Base = 0, Gltf = 1, Obj = 2, Engine = 3, Imported = 4 };

    ModelData();
    ~ModelData() override;

    bool releaseOnRenderThread() override { return true; }

    void setZUp(bool on);
    void setPerBatchTextures(bool on) { perBatchTextures = on; }

    // True once, the first time it is asked after the model was activated.
    virtual bool takeLoadedNotification();
    // World boxes of the meshes from their local boxes and matrices.
    virtual void updateBounds();
    virtual void update() {}
    virtual void setAnimationTime(int index, double seconds) { currentAnimation = index; }
    virtual void selectAnimation(int index) { currentAnimation = index; }
    virtual void playAnimation(int index, bool play, bool loop) {}
    virtual bool advanceAnimation(int64_t nowMilliseconds) { return false; }
    virtual bool applyAnimation(double seconds) { return false; }
    virtual void describeAsset(Json::Value& object) { object["type"] = "none"; }
    virtual void buildMeshes() {}
    virtual void releaseSourceData() {}
    virtual void releaseResources();
    virtual uint64_t memoryUsage() { return 0; }
    virtual uint64_t geometryMemoryUsage() { return 0; }
    virtual uint64_t textureMemoryUsage() { return 0; }
    virtual std::vector<Material> getMaterials() { return {}; }
    virtual void updateMaterial(int index, Material material) {}
    virtual std::vector<uint64_t> getTextures() { return {}; }
    virtual int32_t animationCount() const { return 0; }
    // Moves every position from the source into the target projection after
    // the transform; the model is then placed by pure translations.
    virtual void reproject(Tarv::IProjection* source, Tarv::IProjection* target, const Mat4d& transform) {}

    // Mesh matrices as the model layer reads and writes them.
    static Mat4d placementOf(const Render::RenderableMesh& mesh);
    static void setPlacement(Render::RenderableMesh& mesh, const Mat4d& m);
    static Mat4d modelMatrixOf(const Render::RenderableMesh& mesh);
    static Box worldBoxOf(const Render::RenderableMesh& mesh);

    int32_t kind = Base;
    int64_t modelId = 0;
    ShadingRecord* shadingRecord = nullptr;
    std::vector<std::shared_ptr<Render::RenderableMesh>> meshes;
    std::vector<Box> meshBounds;
    double up[3] = {0, 1, 0};
    bool loadedReported = false;
    std::vector<bool> meshFlags;
    bool animating = false;
    int32_t currentAnimation = 0;
    std::string basePath;
    bool writeColor = true;
    bool writeDepth = true;
    bool clipPlanesEnabled = false;
    bool visible = true;
    bool perBatchTextures = false;
    bool skipMeshBuild = false;
    bool zUp = false;
    bool translucent = false;
    // The reason the last load failed (also logged), for hosts and tests.
    std::string loadError;

    // One triangle batch of 32-bit indices with its own device buffers
    // (positions, normals and, when given, texture coordinates), drawn both
    // sides by the model shader. Grows box by the positions. False when the
    // device has no buffers for it.
    bool appendSimpleBatch(Render::RenderableMesh& mesh, const std::vector<float>& positions,
                           const std::vector<float>& normals, const std::vector<float>* texCoords,
                           const std::vector<uint32_t>& indices, const float color[4], uint32_t flags,
                           int32_t meshIndex, const ShadingRecord* settings, Box& box);

protected:
    // Releases the batch infos and device buffers of the meshes.
    void releaseMeshes();
    std::vector<std::unique_ptr<GltfBatchInfo>> batchInfos_;
};

// The bytes of a glTF buffer: its own, or a span of a file it keeps alive
// (the body of a binary glTF file, referred to where it lies). Either may be
// changed in place (a reprojection moves positions).
class BufferBytes {
public:
    BufferBytes() = default;
    BufferBytes(const BufferBytes&) = delete;
    BufferBytes& operator=(const BufferBytes&) = delete;

    BufferBytes& operator=(std::vector<uint8_t>&& own)
    {
        file_.reset();
        own_ = std::move(own);
        begin_ = own_.data();
        size_ = own_.size();
        return *this;
    }
    void share(std::shared_ptr<std::vector<uint8_t>> file, uint64_t offset, uint64_t length)
    {
        own_.clear();
        own_.shrink_to_fit();
        file_ = std::move(file);
        const bool inside = file_ && offset <= file_->size() && length <= file_->size() - offset;
        begin_ = inside ? file_->data() + offset : nullptr;
        size_ = inside ? static_cast<size_t>(length) : 0;
    }
    const uint8_t* data() const { return begin_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    std::vector<uint8_t> own_;
    std::shared_ptr<std::vector<uint8_t>> file_;
    const uint8_t* begin_ = nullptr;
    size_t size_ = 0;
};

// One glTF buffer loaded from its own file.
class BufferData : public Resource::Handler {
public:
    BufferData() : Resource::Handler(0) {}
    int32_t process(Resource::Job& job) override;
    int64_t memoryBytes() override { return static_cast<int64_t>(bytes.size()); }

    int32_t expectedLength = -1;
    BufferBytes bytes;
};

// The decoded pixels of one glTF image.
class ModelBitmap : public Resource::Handler, public Tarv::Bitmap {
public:
    ModelBitmap() : Resource::Handler(0) {}
    int32_t process(Resource::Job& job) override;
    int64_t memoryBytes() override { return static_cast<int64_t>(pixels.size()); }
};

} // namespace Model
