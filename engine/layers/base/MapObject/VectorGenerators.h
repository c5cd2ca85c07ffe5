#pragma once

// The mesh generators of the vector layer, one per entity type: lines become
// flat ribbons with soft edges across the local up direction, circles flat
// discs with an optional ring, polygons a triangulation of the outline and
// its holes (GLU tessellator). Each build gives the entity a new mesh
// resource. Generators need a current render context.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Compositing/RayPickable.h"
#include "Foundation/Vector3.h"
#include "Render/MeshResource.h"

namespace Foundation {
class Camera;
}

namespace Tarv {
class Bitmap;
}

namespace MapObject {

class VectorEntity;
class VectorLayer;
using Vec3 = Foundation::Vector3<double>;

class IVectorEntityGenerator {
public:
    virtual ~IVectorEntityGenerator();
    virtual int32_t type() const = 0;
    // compositeId owns the new mesh resource; true when a mesh was made.
    virtual bool build(int32_t compositeId, const Foundation::Camera& camera, VectorEntity& entity, const Vec3& up,
                       VectorLayer* layer, double distance) = 0;

    uint32_t texture() const { return texture_; }

protected:
    // Creates the generator's texture (width x height RGBA8 pixels) and the
    // keeper resource that frees it with the generator.
    IVectorEntityGenerator(int32_t compositeId, int32_t width, int32_t height, const std::vector<uint8_t>& pixels);
    uint32_t texture_ = 0;
    std::shared_ptr<Render::MeshResource> keeper_;
};

// The mesh of one entity; the element id of every vertex lets picks name it.
class VectorMesh : public Render::MeshResourceData, public Compositing::IRayPickable {
public:
    VectorMesh();
    // Keeps the corners of count indexed triangles for click selection;
    // vertices has stride bytes per vertex with x, y, z floats at offset.
    void addPickTriangles(const uint8_t* vertices, size_t stride, size_t offset, const uint16_t* indices,
                          size_t count);
    // The click selection: the nearest triangle under the model matrix.
    int64_t pickNearest(const double origin[3], const double direction[3], double& best, double hit[3]) override;
    std::string pickGroupName() const override { return groupName; }
    std::vector<int64_t> pickReportIds(int64_t) override { return {entityId}; }
    // Fills the pick twin from the batches: same buffers, blending off, so
    // that the selection pass writes whole element ids.
    void finishPickMesh();

    int32_t entityId = 0;
    Vec3 origin;
    // Drawn only for element picks; shares (never frees) the buffers of this mesh.
    Render::RenderableMesh pickMesh;
    // Triangle corners (x, y, z in mesh coordinates) for click selection.
    std::vector<float> pickTriangles;
    std::string groupName;
};
using MeshLine = VectorMesh;
using MeshCircle = VectorMesh;
using MeshPoly = VectorMesh;

class VectorEntityGeneratorLine : public IVectorEntityGenerator {
public:
    explicit VectorEntityGeneratorLine(int32_t compositeId);
    int32_t type() const override { return 1; }
    bool build(int32_t compositeId, const Foundation::Camera& camera, VectorEntity& entity, const Vec3& up,
               VectorLayer* layer, double distance) override;
    // Vertices per batch before a ribbon starts a new one.
    static constexpr uint32_t kBatchVertices = 12000;
};

class VectorEntityGeneratorCircle : public IVectorEntityGenerator {
public:
    explicit VectorEntityGeneratorCircle(int32_t compositeId);
    int32_t type() const override { return 2; }
    bool build(int32_t compositeId, const Foundation::Camera& camera, VectorEntity& entity, const Vec3& up,
               VectorLayer* layer, double distance) override;
    // A ring from r1 to r2 about axis at centre: u, v, x, y, z floats per vertex.
    static void makeRing(const Vec3& centre, const Vec3& axis, double r1, double r2, int n, std::vector<float>& vertices,
                         std::vector<uint16_t>& indices);
};

// The state the tessellator callbacks fill: triangles over a table of
// distinct vertices.
struct PolygonTriangulation {
    struct Less {
        bool operator()(const Vec3& a, const Vec3& b) const;
    };
    int32_t primitive = 0;
    Vec3 held[2];
    int32_t heldCount = 0;
    uint8_t stripParity = 0;
    uint8_t error = 0;
    std::map<Vec3, uint16_t, Less> table;
    std::vector<Vec3> vertices;   // in index order
    std::vector<uint16_t> indices;
    std::vector<std::unique_ptr<double[]>> combined;  // alive until the triangulation ends
    bool overflow = false;  // more vertices than 16-bit indices address

    void emit(const Vec3& a, const Vec3& b, const Vec3& c);
};

class VectorEntityGeneratorPoly : public IVectorEntityGenerator {
public:
    explicit VectorEntityGeneratorPoly(int32_t compositeId);
    int32_t type() const override { return 3; }
    bool build(int32_t compositeId, const Foundation::Camera& camera, VectorEntity& entity, const Vec3& up,
               VectorLayer* layer, double distance) override;
    // Outline in order, holes reversed, odd winding (a hole is empty whichever
    // way it winds); true without GLU error.
    static bool triangulate(PolygonTriangulation& state, const std::vector<Vec3>& outline,
                            const std::vector<std::vector<Vec3>>& holes, const Vec3& normal);
    // The 256 x 256 one-channel mask of the triangles (positions x, y, z per
    // vertex): 255 inside, blurred with sigma 2.5.
    static void makeFootprint(Tarv::Bitmap& bitmap, const std::vector<float>& positions,
                              const std::vector<uint16_t>& indices);
    // The mesh vertices (u, v, x, y, z floats): the texture coordinates span
    // the extent of source (raw points, degrees), the positions are local.
    static std::vector<float> meshVertices(const std::vector<Vec3>& source, const std::vector<Vec3>& local);
};

} // namespace MapObject
