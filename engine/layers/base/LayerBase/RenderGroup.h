#pragma once

// Groups of similar items (objects of an object layer, icons) drawn as one
// renderable: four item lists, one per level of detail, drawn instance by
// instance with the level's mesh, and picked by ray. The object group adds
// its identity, owner and the ground clamping of single items.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Compositing/RayPickable.h"
#include "Foundation/Vector3.h"
#include "Render/RenderableMesh.h"
#include "Shaders/MeshShader.h"

namespace Tarv {
class IBaseLayer;
}
namespace Compositing {
class HeightSamplingRegistry;
}

namespace Foundation {

// The point where a ray from origin along direction enters the box (min x,
// y, z, max x, y, z); the origin itself when inside. False on a miss.
bool rayHitPoint(const double origin[3], const double direction[3], const double box[6], double hit[3]);
// 0 inside the box, else the distance from the point to it.
double distanceToBox(const double point[3], const double box[6]);

} // namespace Foundation

namespace MapObject {

// What the draw lists hold of one item.
struct ObjectItem {
    int32_t id = 0;
    double position[3] = {0, 0, 0};
    double box[6] = {0, 0, 0, 0, 0, 0};  // world box
    Render::Mat44<double> matrix;         // world matrix, translation in 12..14
    float alpha = 1;
    float rotation = 0;                   // degrees
};

} // namespace MapObject

namespace Render {

class RenderGroup : public Tarv::IRender::Renderable, public IInstancedRenderable, public Compositing::IRayPickable {
public:
    static constexpr int32_t kKind = 12;
    RenderGroup();
    ~RenderGroup() override = default;

    // The mesh drawn for a level, or null.
    virtual RenderableMesh* getMesh(int level) = 0;
    virtual bool isClusterItem(int32_t) { return false; }
    virtual bool collectClusterItems(int32_t, std::vector<int64_t>&) { return false; }

    Tarv::IRender::Renderable* getGroupMesh(int level) override { return getMesh(level); }
    const std::vector<InstanceItem>& groupItems(int level) const override { return instances[level & 3]; }

    // Id of the nearest item the ray hits (boxes, refined with the meshes
    // when refinePicks is set), or -1. best is in-out.
    int64_t pickRay(const double origin[3], const double direction[3], double& best, double hit[3], double normal[3]);
    // The composite's click selection: pickRay without the normal; the
    // report lists the item's cluster members, else every item the ray met.
    int64_t pickNearest(const double origin[3], const double direction[3], double& best, double hit[3]) override;
    std::string pickGroupName() const override { return name; }
    std::vector<int64_t> pickReportIds(int64_t elementId) override;
    // A ray from 10000 units above the point, straight down.
    int64_t pickFromAbove(const double point[3], const double up[3], double& best, double hit[3]);
    // Copies the item lists into the instance lists the shaders draw.
    void refreshInstances();

    std::array<std::vector<MapObject::ObjectItem>, 4> items;
    bool refinePicks = true;
    std::string name;
    std::vector<int64_t> hitList;
    int32_t reserved = -1;
    std::array<std::vector<InstanceItem>, 4> instances;
};

} // namespace Render
