#include "Shaders/MeshShader.h"

#include "Render/CameraFacts.h"
#include "Render/ContextTypes.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

#include <typeinfo>

namespace Render {

IRenderableMeshShader::IRenderableMeshShader()
{
    if (IContext* context = IContext::current()) {
        device = context->getDevice();
        scenePass_ = &context->viewProjection;
    }
}

void IRenderableMeshShader::place(RenderableMesh::Placement& placed, const Mat44<double>& world,
                                  const Mat44<double>& viewProjection, uint64_t stamp)
{
    placed.product = productToFloats(viewProjection, world);
    placed.world = world;
    placed.viewProjectionStamp = stamp;
}

bool IRenderableMeshShader::canRender(const Tarv::IRender::Renderable& renderable)
{
    const Tarv::IRender::Renderable* r = &renderable;
    if (r->renderableType == 12)
        r = const_cast<Tarv::IRender::Renderable*>(r)->getGroupMesh(0);
    if (!r || r->renderableType >= 8)
        return false;
    const auto* mesh = dynamic_cast<const RenderableMesh*>(r);
    if (!mesh || mesh->batches.empty())
        return false;
    for (const MeshBatch& batch : mesh->batches)
        if (!acceptsBatch(batch.material))
            return false;
    return true;
}

void IRenderableMeshShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                                 const Mat44<double>& viewProjection)
{
    drawMeshBatches(reason, renderable, viewProjection, [&](RenderableMesh& mesh, const MeshBatch& batch) {
        drawBatch(reason, mesh, world, viewProjection, batch);
    });
}

void IRenderableMeshShader::drawGroup(uint32_t reason, Tarv::IRender::Renderable& group,
                                      const Mat44<double>& viewProjection)
{
    Tarv::IRender::Renderable* sub = group.getGroupMesh(0);
    if (!sub)
        return;
    const int32_t t = sub->renderableType;
    if (t != 0 && t != 1 && t != 2 && t != 4)
        return;
    OGL20::drawInstancedRenderable(*this, reason, viewProjection, group);
}

namespace OGL20 {

void drawInstancedRenderable(IRenderableMeshShader& shader, uint32_t reason, const Mat44<double>& viewProjection,
                             Tarv::IRender::Renderable& group)
{
    const auto* instanced = dynamic_cast<const IInstancedRenderable*>(&group);
    if (!instanced)
        return;
    for (int g = 0; g < 4; ++g) {
        const std::vector<InstanceItem>& items = instanced->groupItems(g);
        if (items.empty())
            continue;
        auto* sub = dynamic_cast<RenderableMesh*>(group.getGroupMesh(g));
        if (!sub)
            continue;
        for (const MeshBatch& batch : sub->batches) {
            shader.bindInstanceBatch(reason, sub->renderableType, batch, viewProjection, sub->modelMatrix());
            for (const InstanceItem& item : items)
                if (batch.visible)
                    shader.drawInstance(multiply(item.transform, sub->modelMatrix()), item.textureMatrix, item.opacity,
                                        item);
            shader.endInstanceBatch();
        }
    }
}

} // namespace OGL20

Matrix16f toFloats(const Mat44<double>& m)
{
    Matrix16f f;
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(m.m[i]);
    return f;
}

Matrix16f productToFloats(const Mat44<double>& a, const Mat44<double>& b)
{
    // The sums in the order of the double product, so the floats are the
    // same as rounding that product.
    Matrix16f f;
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            double sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[k * 4 + r] * b.m[c * 4 + k];
            f[static_cast<size_t>(c * 4 + r)] = static_cast<float>(sum);
        }
    return f;
}

void setMatrixUniform(Tarv::RenderCore::IDevice* device, int32_t location, const Mat44<double>& m)
{
    if (location < 0)
        return;
    const Matrix16f f = toFloats(m);
    device->setUniform(location, Tarv::RenderCore::UniformType::Mat4, f.data(), 1);
}

} // namespace Render
