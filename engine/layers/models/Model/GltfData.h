#pragma once

// The model resource of glTF 1.0 and 2.0 files (".gltf" text, ".glb" binary).
// The load step parses the document, walks the default scene into one
// instance per node and starts the loads of external buffers and images; the
// activation on the render thread builds device buffers and one mesh
// renderable per node; images become textures as they arrive.

#include "Model/ModelData.h"

#include <memory>
#include <string>
#include <vector>

namespace Model {

class GltfData : public ModelData {
public:
    struct AttributeView {
        bool hasBounds = false;
        double max[3] = {0, 0, 0};
        double min[3] = {0, 0, 0};
        uint32_t count = 0;
        uint32_t offset = 0;
        uint32_t accessorOffset = 0;
        uint32_t stride = 0;
        uint32_t byteLength = 0;
        uint32_t buffer = 0;
        uint32_t components = 0;
        uint32_t bufferView = 0;
        uint32_t componentType = 0;
        uint32_t elementSize = 0;
        // The values as floats, tightly packed (stride = components * 4);
        // when not empty they stand in for the buffer bytes.
        std::vector<float> cpuData;
        int32_t accessor = -1;
        bool normalized = false;
        // The values are read into cpuData once the buffers are there: the
        // accessor has no buffer view, has sparse values, or holds integers
        // the shader reads as floats.
        bool onCpu = false;
    };
    struct PrimitiveRecord {
        uint32_t flags = 0;
        int32_t materialIndex = -1;
        bool alphaTest = false;
        float alphaCutoff = 1.0f;
        int32_t cullMode = 0;
        int32_t blended = 0;
        float metallic = 1.0f, roughness = 1.0f;
        float emissive[3] = {0, 0, 0};
        float baseColor[4] = {1, 1, 1, 1};
        int16_t textureIndex[6] = {-1, -1, -1, -1, -1, -1};
        int16_t texCoord[6] = {0, 0, 0, 0, 0, 0};
        AttributeView indices;
        AttributeView attributes[17];
        int32_t mesh = -1;  // the glTF mesh and primitive it came from (messages)
        int32_t primitive = -1;
    };
    struct NodeInstance {
        std::vector<PrimitiveRecord> primitives;
        Mat4d worldMatrix = identity4d();
        std::vector<float> morphWeights;
    };
    struct TextureRef {
        uint16_t options = 0;
        uint16_t filters = 0;
        uint16_t image = 0;
        uint16_t device = 0;
        // Its image could not be loaded or decoded: never bound.
        bool lost = false;
    };

    // ".gltf" or ".glb" (case-sensitive); anything else is refused with a
    // message and an empty pointer.
    static std::shared_ptr<GltfData> create(const std::string& url);
    explicit GltfData(bool binary);
    ~GltfData() override;

    int32_t process(Resource::Job& job) override;
    // The load step over the file's bytes; url gives the folder of relative
    // URIs. Without a job (tests) external parts are not fetched.
    bool process(const uint8_t* data, uint64_t size, const std::string& url, Resource::Job* job);
    // The same over a file the model may keep: a binary file's buffer then
    // refers to its body there instead of a copy (and a reprojection moves
    // the positions there in place).
    bool process(const std::shared_ptr<std::vector<uint8_t>>& file, const std::string& url,
                 Resource::Job* job);
    // With external buffers the primitives are checked once they arrived:
    // a model left with nothing to draw fails like one with embedded data.
    bool partsUsable(std::string* why) override;
    bool activate() override;
    bool deactivate() override;

    void update() override;
    void buildMeshes() override;
    void releaseSourceData() override;
    void releaseResources() override;
    uint64_t memoryUsage() override { return geometryMemoryUsage() + textureMemoryUsage(); }
    uint64_t geometryMemoryUsage() override;
    uint64_t textureMemoryUsage() override;
    void describeAsset(Json::Value& object) override;
    std::vector<Material> getMaterials() override;
    void updateMaterial(int index, Material material) override;
    std::vector<uint64_t> getTextures() override;
    void reproject(Tarv::IProjection* source, Tarv::IProjection* target, const Mat4d& transform) override;

    void selectAnimation(int index) override;
    void setAnimationTime(int index, double seconds) override;
    void playAnimation(int index, bool play, bool loop) override;
    bool advanceAnimation(int64_t nowMilliseconds) override;
    bool applyAnimation(double seconds) override;
    int32_t animationCount() const override;

    std::vector<double> pendingRtcCenter;
    std::shared_ptr<ModelLoader::GltfLoader> document;
    bool binary = false;
    // Texels of the row that batch ids index (one per batch); 0: the batch
    // id accessor's maximum + 1.
    uint32_t batchIdTexels = 0;
    std::vector<NodeInstance> nodeInstances;
    std::vector<TextureRef> textureRefs;
    std::vector<std::shared_ptr<BufferData>> buffers;
    std::vector<std::shared_ptr<ModelBitmap>> images;
    std::vector<int32_t> pendingImages;
    std::vector<uint32_t> deviceBuffers;

protected:
    // The load step once the document is read (read false: it was not).
    bool processDocument(bool read, const std::string& url, Resource::Job* job);
    void buildNodeInstances(bool zUp);
    void visitNodeTree(const Mat4d& start, int32_t top, std::vector<char>& onPath);
    // Places one node below its parent; false when the reference is skipped
    // (then its children are not visited).
    bool visitNode(const Mat4d& parent, int32_t index, std::vector<char>& onPath);
    void buildPrimitiveRecords(int32_t meshIndex, std::vector<PrimitiveRecord>& out);
    // The steps of one primitive's record; false when it is skipped.
    bool readPrimitiveAttributes(const ModelLoader::GltfLoader::Primitive& prim, int32_t meshIndex,
                                 PrimitiveRecord& r, uint32_t& refusedSets);
    bool readMorphTargets(const ModelLoader::GltfLoader::Primitive& prim, int32_t meshIndex, PrimitiveRecord& r);
    bool streamsCoverPositions(const PrimitiveRecord& r, int32_t meshIndex);
    bool readPrimitiveIndices(const ModelLoader::GltfLoader::Primitive& prim, int32_t meshIndex, PrimitiveRecord& r);
    void applyPrimitiveMaterial(const ModelLoader::GltfLoader::Primitive& prim, PrimitiveRecord& r,
                                uint32_t refusedSets);
    // Logs an attribute whose accessor type the model does not take.
    void refuseAttribute(const char* name, const AttributeView& view, int32_t mesh);
    bool makeView(int32_t accessorIndex, AttributeView& view, const char* what, int32_t mesh);
    void prepareVertexData();
    void buildTextureRefs();
    void createBufferLoads(Resource::Job* job);
    void createImageLoads(Resource::Job* job);
    // Drops primitives whose views run outside their buffers or whose
    // indices name vertices that do not exist; true when all buffers hold
    // their bytes (the check ran).
    bool validateRecords();
    // False when a float POSITION view holds a value that is not finite.
    bool positionsAreFinite(const AttributeView& pos) const;
    // Reads a view's accessor as glTF defines it (the buffer view's
    // elements, or zeros without one, then the sparse values) into cpuData
    // as floats; false with the reason when its data lie outside its buffers.
    bool resolveOnCpu(AttributeView& view, std::string& why) const;
    const uint8_t* viewBytes(const AttributeView& view) const;
    uint64_t bufferSize(uint32_t buffer) const;
    void bindTextures();
    // Marks the textures of an image that will never arrive, for
    // bindTextures to leave out.
    void loseImage(int32_t image);
    // The steps of buildMeshes: the buffer views' device buffers, then one
    // mesh per node with one batch per primitive.
    struct MeshUploads;
    void createViewDeviceBuffers(MeshUploads& uploads);
    std::shared_ptr<GltfRenderableMesh> buildNodeMesh(size_t node, MeshUploads& uploads);
    void addPrimitiveBatch(size_t node, PrimitiveRecord& r, MeshUploads& uploads, GltfRenderableMesh& mesh);
    std::unique_ptr<GltfBatchInfo> makeBatchInfo(size_t node, const PrimitiveRecord& r) const;
    void bindBatchIndices(const PrimitiveRecord& r, Render::MeshBatch& batch,
                          GltfRenderableMesh::BatchGeometry& geometry, MeshUploads& uploads) const;
    // Returns the normals as floats, for tangents computed from them.
    std::vector<float> bindNormalsAndTexCoords(PrimitiveRecord& r, Render::MeshBatch& batch,
                                               MeshUploads& uploads) const;
    void bindTangents(PrimitiveRecord& r, Render::MeshBatch& batch, const std::vector<float>& normalsForTangents,
                      const uint8_t* positions, MeshUploads& uploads) const;
    void bindMorphTargetsAndBatchIds(PrimitiveRecord& r, Render::MeshBatch& batch, MeshUploads& uploads) const;
    void setBatchMaterial(const PrimitiveRecord& r, Render::MeshBatch& batch, GltfBatchInfo& info) const;
    void reportError(const std::string& text);

    void updateNodeTree(int32_t top, const Mat4d& base, std::vector<char>& onPath);
    // Writes one node's world matrix; whether it changed (its children then
    // change too).
    bool updateNode(int32_t index, const Mat4d& parent, bool parentDirty, Mat4d& world);

    std::vector<uint32_t> viewDeviceBuffers_;
    std::string url_;  // of the file, for messages
    bool validated_ = false;
    // Primitives the drawn nodes' meshes declare, before any was skipped.
    size_t declaredPrimitives_ = 0;
    // True when the meshes declared primitives and every one was skipped.
    bool nothingLeftToDraw() const;
    // Logs once what the file uses that the model does not draw (vertex
    // colours, texture transforms, animations of accessors it does not play).
    void reportUnusedFeatures();
    // Reports a model with nothing left to draw; false for one.
    bool reportIfNothingToDraw();
};

} // namespace Model
