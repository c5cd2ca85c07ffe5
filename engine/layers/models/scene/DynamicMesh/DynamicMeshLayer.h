#pragma once

// "DynamicMesh": one mesh that the host hands over at run time and may change
// piece by piece: coloured or textured triangles, edges drawn as lines and
// points drawn as points, all on one vertex set. The mesh comes inline with
// "setMesh" or as named binary arrays ("requestMeshLoad") that the host
// serves; up to sixteen textures colour the textured triangles, per-vertex
// element ids make it pickable, and one render-options record shapes the
// points and lines.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Foundation/Mat44.h"
#include "Render/RenderableLineCloud.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Tarv/Array.h"
#include "Tarv/IBaseLayer.h"

namespace Render {
class TextureResource;
}

namespace DynamicMesh {

// Red in the lowest byte, alpha in the highest; each component limited to
// [0, 1] (NaN counts as 1), times 255.99, truncated.
uint32_t packColor(const float color[4]);

struct TextureRecord {
    std::string name;
    std::string url;
    bool projected = false;
    double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::shared_ptr<Render::TextureResource> texture;
    uint32_t flags = 0;  // 0x40 mip-maps, 0x8 repeat, 0x2 no filtering, 0x1 pad
};

// Receives one array: checks the bytes on a resource thread.
class ArrayLoader : public Resource::Handler {
public:
    ArrayLoader() : Resource::Handler(100) {}
    int32_t process(Resource::Job& job) override;
    int64_t memoryBytes() override { return static_cast<int64_t>(array.elements.size()); }
    // Parses a buffer; false for one without the magic, shorter than its
    // header or its elements, or without element bytes.
    static bool parse(const uint8_t* bytes, size_t size, Tarv::Array& out);

    Tarv::Array array;  // type 11 until parsed
};

// The shared holder of one loader: the last reference cancels its job.
class ArrayData {
public:
    explicit ArrayData(std::shared_ptr<ArrayLoader> loader) : loader(std::move(loader)) {}
    ~ArrayData();
    bool done() const;
    bool failed() const;
    bool finished() const { return done() || failed(); }

    std::shared_ptr<ArrayLoader> loader;
};

class DynamicMeshLayer : public Tarv::IBaseLayer {
public:
    using Handler = bool (DynamicMeshLayer::*)(const Json::Value& params, Json::Value& result);
    using Matrix = Tarv::vmath::Mat44<double>;

    explicit DynamicMeshLayer(int32_t id);
    ~DynamicMeshLayer() override;
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    void render(const Tarv::LayerRenderArgs& args) override;
    void release() override;

    // --- the mesh ---
    void setBox(const double box[6]);
    void setMeshData(const std::vector<float>& vertices, const std::vector<float>& texcoords,
                     const std::vector<uint32_t>& colors, const std::vector<uint16_t>& triangleTextureIds,
                     const std::vector<uint32_t>& triangleIndices, const std::vector<uint32_t>& edgeIndices,
                     const std::vector<uint32_t>& pointIndices, std::vector<TextureRecord> newTextures,
                     std::map<std::string, int32_t> newTextureIndex, const std::vector<uint32_t>& elementIds);
    void updateVertexRange(uint32_t offset, const std::vector<float>& vertices, const std::vector<float>& texcoords,
                           const std::vector<uint32_t>* elementIds);
    void loadTexture(const TextureRecord& record);
    void setTransform(const Matrix& matrix);
    void updateBoundingBox();
    void releaseBuffers();
    // The address of an array request without a url.
    std::string arrayAddress(const std::string& name) const;
    void requestArrayLoad(const std::string& name, const std::string& url, bool isUpdate);
    bool applyArray(const std::string& name, const ArrayData& data);
    bool updateArray(const std::string& name, const ArrayData& data);
    bool outOfView(const Foundation::Camera& camera) const;

    bool continuousRendering = false;
    bool overlayRendering = false;
    int32_t sourceId = -1;
    uint32_t vertexCount = 0;
    std::vector<uint32_t> vertexColors;
    bool writeDepth = true;
    bool blend = false;
    int32_t cullMode = 2;
    Render::LineCloudOptions options;
    bool texturedMode = false;
    bool coloredTrianglesMode = false;
    uint32_t coloredVertexBuffer = 0;
    uint32_t texturedVertexBuffer = 0;
    uint32_t elementIdBuffer = 0;
    uint32_t alphaBuffer = 0;
    Render::RenderableMesh mesh;
    Render::RenderableLineCloud edges;
    Render::RenderableLineCloud points;
    std::vector<TextureRecord> textures;
    std::map<std::string, int32_t> textureIndex;
    std::map<int32_t, std::shared_ptr<Render::TextureResource>> pendingTextures;
    std::shared_ptr<Render::TextureResource> colorTableTexture;
    double localBox[6];
    double worldBox[6];
    bool cullByBox = false;
    Matrix transform;

    std::map<std::string, std::shared_ptr<ArrayData>> pendingLoads;
    std::map<std::string, std::shared_ptr<ArrayData>> pendingUpdates;
    std::shared_ptr<ArrayData> triangleTextureIds;
    bool loading = false;
    bool resetBuffersPending = false;

private:
    bool cmdConfigure(const Json::Value& params, Json::Value& result);
    bool cmdSetMesh(const Json::Value& params, Json::Value& result);
    bool cmdModifyVertexRange(const Json::Value& params, Json::Value& result);
    bool cmdRequestTextureLoad(const Json::Value& params, Json::Value& result);
    bool cmdRequestMeshLoad(const Json::Value& params, Json::Value& result);
    bool cmdRequestMeshUpdate(const Json::Value& params, Json::Value& result);
    bool cmdSetRenderOptions(const Json::Value& params, Json::Value& result);
    bool cmdSetMatrix(const Json::Value& params, Json::Value& result);

    bool readTexture(const Json::Value& node, Json::Value& result, TextureRecord& out);
    bool readTextures(const Json::Value& params, Json::Value& result, std::vector<TextureRecord>& out,
                      std::map<std::string, int32_t>& index);
    void readEye(const Json::Value& params, Json::Value& result, const char* command);
    void readDeprecatedSize(const Json::Value& params, Json::Value& result, const char* command, const char* key,
                            float& out, bool warn);
    bool readArrays(const Json::Value& params, Json::Value& result, const char* command, bool isUpdate);
    void applyMaterialState(Render::MeshBatch& batch) const;
    void buildTexturedBatches(const std::vector<uint32_t>& indices, const std::vector<uint32_t>* textureIds);
    void buildColoredBatch(const std::vector<uint32_t>& indices);
    void refreshTextureBatches();
    void uploadColorTable();
    void connectBuffers();
    void syncLineClouds();
    bool applyPendingArrays(std::string& appliedName);

    std::map<std::string, Handler> commands_;
};

} // namespace DynamicMesh
