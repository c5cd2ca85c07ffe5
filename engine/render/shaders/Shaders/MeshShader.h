#pragma once

// What every shader of mesh renderables shares: the per-batch operations, the
// test whether a mesh can be drawn and the drawing of a mesh batch by batch,
// or of an instanced group instance by instance.

#include "Render/ContextTypes.h"
#include "Render/IShader.h"
#include "Render/RenderableMesh.h"
#include "Render/StampedMatrix.h"
#include "RenderCore/IDevice.h"

#include <cstdint>
#include <typeinfo>
#include <vector>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

// One instance of an instanced group.
struct InstanceItem {
    uint32_t id = 0;     // picking identifier (Selectable word)
    uint32_t flags = 0;  // bit 0 selected, 1 highlighted, 2 hidden
    Mat44<double> transform;
    Matrix16f textureMatrix = identity16f();
    float opacity = 1.0f;
};

// A renderable of kind 12: up to four instance groups, each with the
// sub-mesh (getGroupMesh(g)) every instance of the group draws.
class IInstancedRenderable {
public:
    virtual ~IInstancedRenderable() = default;
    virtual const std::vector<InstanceItem>& groupItems(int group) const = 0;
};

class IRenderableMeshShader : public Tarv::IRender::IShader {
public:
    // Sets program, state and uniforms for one batch and draws it.
    virtual void drawBatch(uint32_t reason, RenderableMesh& mesh, const Mat44<double>& world,
                           const Mat44<double>& viewProjection, const MeshBatch& batch) = 0;
    virtual bool acceptsBatch(const MeshMaterial& material) = 0;
    virtual void bindInstanceBatch(uint32_t reason, int32_t vertexFormat, const MeshBatch& batch,
                                   const Mat44<double>& viewProjection, const Mat44<double>& subMeshTransform) = 0;
    virtual void drawInstance(const Mat44<double>& world, const Matrix16f& textureMatrix, float opacity,
                              const InstanceItem& item) = 0;
    virtual void endInstanceBatch() = 0;

    // Shared bodies: kind 12 asks its group 0 sub-mesh; kinds 8 and up are
    // refused; every batch must be accepted and there must be one.
    bool canRender(const Tarv::IRender::Renderable& renderable) override;
    void draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
              const Mat44<double>& viewProjection) override;

protected:
    IRenderableMeshShader();
    // viewProjection x world in floats for a draw of the mesh: the mesh's
    // placement, made again only when the world matrix or the
    // view-projection differs from what it was made of.
    const Matrix16f& placedProduct(RenderableMesh& mesh, const Mat44<double>& world,
                                   const Mat44<double>& viewProjection)
    {
        return placedProduct(mesh, world, viewProjection, viewProjectionStamp(viewProjection));
    }
    // The same with the view-projection's stamp asked before (once for a
    // run of meshes); inlined, as the draws of a run ask it one after the
    // other.
    __attribute__((always_inline)) const Matrix16f& placedProduct(RenderableMesh& mesh,
                                                                  const Mat44<double>& world,
                                                                  const Mat44<double>& viewProjection,
                                                                  uint64_t stamp)
    {
        RenderableMesh::Placement& placed = mesh.placement;
        if (__builtin_expect(placed.viewProjectionStamp != stamp || !sameMatrixBits(placed.world, world), 0))
            place(placed, world, viewProjection, stamp);
        return placed.product;
    }
    // The stamp of the view-projection a draw is given: the scene pass's
    // own (the context's, stamped where it is set) as it stands, any other
    // one compared with the one given before.
    uint64_t viewProjectionStamp(const Mat44<double>& viewProjection)
    {
        if (__builtin_expect(scenePass_ && &viewProjection == &scenePass_->matrix(), 1))
            return scenePass_->stamp();
        otherViewProjection_.set(viewProjection);
        return otherViewProjection_.stamp();
    }
    // The plain mesh whose batches a draw of the renderable goes through;
    // null for a group (drawn here, instance by instance) and for what is
    // no mesh.
    RenderableMesh* meshToDraw(uint32_t reason, Tarv::IRender::Renderable& renderable,
                               const Mat44<double>& viewProjection)
    {
        if (__builtin_expect(renderable.renderableType == 12, 0)) {
            drawGroup(reason, renderable, viewProjection);
            return nullptr;
        }
        // Most meshes are plain ones: their exact type is a pointer compare
        // where the cast would walk the class hierarchy.
        if (__builtin_expect(typeid(renderable) == typeid(RenderableMesh), 1))
            return static_cast<RenderableMesh*>(&renderable);
        return dynamic_cast<RenderableMesh*>(&renderable);
    }
    // The eye the device draws for, 0 without stereo.
    int drawnEye() const { return device ? static_cast<int>(device->getStereoEye()) : 0; }
    // Whether a pass of the reason draws the batch for the eye.
    static bool drawsBatch(uint32_t reason, int eye, const MeshBatch& batch)
    {
        if (batch.count == 0 || batch.visible == 0)
            return false;
        if (batch.pickMarker == 0 && (reason & (RenderReason::SELECTION | RenderReason::SELECTIONPASS2)))
            return false;
        if (__builtin_expect(eye > 0, 0)) {
            if ((batch.material.flags & MeshMaterial::FirstEyeOnly) && eye != 1)
                return false;
            if ((batch.material.flags & MeshMaterial::SecondEyeOnly) && eye != 2)
                return false;
        }
        return true;
    }
    // Gives every batch of the renderable's plain mesh that a pass of the
    // reason draws to drawOne(mesh, batch); a group is drawn instance by
    // instance instead.
    template <class DrawOne>
    void drawMeshBatches(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& viewProjection,
                         DrawOne&& drawOne)
    {
        RenderableMesh* mesh = meshToDraw(reason, renderable, viewProjection);
        if (!mesh)
            return;
        const int eye = drawnEye();
        // Read through a const reference: the mesh's revision word stands.
        const MeshBatches& batches = mesh->batches;
        for (const MeshBatch& batch : batches)
            if (drawsBatch(reason, eye, batch))
                drawOne(*mesh, batch);
    }
    // The device of the context that was current when the shader was made.
    Tarv::RenderCore::IDevice* device = nullptr;

private:
    void drawGroup(uint32_t reason, Tarv::IRender::Renderable& group, const Mat44<double>& viewProjection);
    // The out-of-line half of placedProduct.
    static void place(RenderableMesh::Placement& placed, const Mat44<double>& world,
                      const Mat44<double>& viewProjection, uint64_t stamp);

    // The view-projection of the scene passes of the context the shader was
    // made in; null without one.
    const StampedMatrix* scenePass_ = nullptr;
    StampedMatrix otherViewProjection_;
};

namespace OGL20 {
// Draws the instance groups of a kind-12 renderable batch by batch.
void drawInstancedRenderable(IRenderableMeshShader& shader, uint32_t reason, const Mat44<double>& viewProjection,
                             Tarv::IRender::Renderable& group);
} // namespace OGL20

// Column-major double matrix as the 16 floats of a mat4 uniform.
Matrix16f toFloats(const Mat44<double>& m);
// a x b in double, each element rounded to float once: toFloats(multiply(a, b))
// without the double product in between.
Matrix16f productToFloats(const Mat44<double>& a, const Mat44<double>& b);
// Sets a mat4 uniform from a double matrix; nothing for a location below 0
// (a uniform the program does not use).
void setMatrixUniform(Tarv::RenderCore::IDevice* device, int32_t location, const Mat44<double>& m);

} // namespace Render
