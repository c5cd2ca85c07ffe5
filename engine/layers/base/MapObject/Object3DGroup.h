#pragma once

// One group of an object layer: many placements of one 3D model, each at its
// own geographic position with its own heading, scale and transparency. The
// group keeps its objects in a k-d tree, loads the model in up to four
// levels of detail and, each frame, picks the objects near the camera,
// clamps those standing on the ground onto the terrain, culls them and fills
// the per-level draw lists.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <json/value.h>

#include "LayerBase/KdTree.h"
#include "LayerBase/RenderGroup.h"
#include "MapObject/ObjectMeshLoader.h"

namespace Foundation {
class Camera;
}
namespace Compositing {
class Composite;
class HeightSamplingRegistry;
}

namespace MapObject {

class ObjectLayer;

struct Object3DRecord {
    ObjectItem item;
    double longitude = 0, latitude = 0;
    double height = 0;              // above the ground height, or the sampled ground when clamped
    double groundHeight = 0;        // 0: stands on the sampled ground
    double sampledGroundHeight = 0;
    int32_t sampleLod = -1;         // terrain level of the last sampling; -1 never sampled
    bool visible = true;
    double scale = 1;
    bool transformDirty = true;
    bool clampToGround = true;
};

// The common part of object and icon groups.
class ObjectGroup : public Render::RenderGroup {
public:
    ObjectGroup(int32_t compositeId, int32_t groupId, ObjectLayer* layer);
    void setHeightSampling(Compositing::HeightSamplingRegistry* registry) { heightSampling_ = registry; }
    // Puts a clamped record on the terrain; true when it moved.
    bool sampleGround(Object3DRecord& record);

    double clipDistance = std::numeric_limits<double>::max();
    bool clipping = false;
    bool recomputeTransforms = true;
    int32_t groupId;
    bool visible = true;
    int32_t itemLimit = 0;
    int32_t compositeId;

protected:
    Compositing::HeightSamplingRegistry* heightSampling_ = nullptr;
    ObjectLayer* layer_;
};

// Tests start the automatic object ids, shared by every group, near their end.
void setLastObjectIdForTest(int64_t id);

class Object3DGroup : public ObjectGroup {
public:
    Object3DGroup(int32_t compositeId, int32_t groupId, ObjectLayer* layer, int32_t cullMode);
    ~Object3DGroup() override;

    // --- configuration and meshes ---
    void configureFromBlob(const std::string& baseUrl, const std::string& postfix, const std::string& name,
                           const double box[6], double clip, bool visible);
    bool configure(const Json::Value& params, Json::Value& result);
    void loadLod(int32_t level);
    void loadData();
    void releaseLod(int32_t level);
    void trimMeshes();
    bool isReady() const override;
    Render::RenderableMesh* getMesh(int level) override;
    void releaseGPUResources() override;
    // The frame's work; true when it started a mesh load.
    bool update(const Foundation::Camera& camera, int32_t mapLevel, int32_t elevationLevel, double groundHeight);

    // --- objects ---
    bool addObject(double longitude, double latitude, double height, int32_t id, float rotation, double scale,
                   float alpha, double groundHeight);
    bool addObject(const Json::Value& object);
    bool addObjects(const Json::Value& objects);
    void removeObject(int32_t id);
    void clearObjects();
    bool setObjectParameters(int32_t id, const Json::Value& params);
    bool getObjectParameters(int32_t id, Json::Value& out) const;
    bool hasObject(int32_t id) const { return objectIds.count(id) != 0; }
    void invalidateGroundHeights(bool invalidate);
    void reproject();
    int32_t groupKind() const { return 1; }
    size_t objectCount() const { return objects.size(); }
    const Object3DRecord* record(int32_t id) const;

    // The pick meshes of the objects drawn this frame (element ids per vertex).
    void collectPickMeshes(std::vector<Render::RenderableMesh*>& out, int32_t selectionIndex);

    std::set<int32_t> objectIds;
    std::array<std::shared_ptr<ObjectMeshLoader>, 4> lodLoaders;
    std::map<int32_t, Object3DRecord> objects;
    std::array<std::string, 4> lodUrls;
    double modelBox[6] = {-1, -1, -1, 1, 1, 1};
    bool lodConfigured = true;
    Foundation::KdTree<Object3DRecord*> index;
    bool drawnThisFrame = false;
    bool loadStarted = false;
    int32_t cullMode;
    bool modelBoxPending = false;
    double modelScale[3] = {1, 1, 1};

private:
    void computeTransform(Object3DRecord& r);
    void place(Object3DRecord& r);
    void apply(ObjectMeshLoader& loader);
    void requestLevel(std::shared_ptr<ObjectMeshLoader>& loader, const std::string& url);
    void dropPickMeshes();

    struct PickMesh {
        const Render::RenderableMesh* source = nullptr;
        uint32_t idBuffer = 0;
        Render::RenderableMesh mesh;
    };
    std::map<int32_t, PickMesh> pickMeshes_;
    std::vector<std::pair<int32_t, int>> drawn_;  // object id, level
};

} // namespace MapObject
