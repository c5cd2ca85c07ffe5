#include "Cae/CaeRenderables.h"

#include "Cae/CaeCommands.h"
#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Render {

namespace {

// Buffers can only be deleted on a thread with a current context; elsewhere
// (a file dropped by a loader thread) they are left to the context's end.
void caeDestroyBuffer(int32_t& id)
{
    if (id > 0)
        if (IContext* context = IContext::current())
            if (Tarv::RenderCore::IDevice* device = context->getDevice())
                device->destroyBuffer(static_cast<uint32_t>(id));
    id = -1;
}

void caeSetFlag(uint32_t& options, uint32_t bit, const CAE::Optional<bool>& value)
{
    if (!value.set)
        return;
    if (value.value)
        options |= bit;
    else
        options &= ~bit;
}

void caeSetColor(float (&out)[4], const CAE::Optional<CAE::Color4>& value)
{
    if (value.set)
        for (int i = 0; i < 4; ++i)
            out[i] = value.value.v[i];
}

} // namespace

RenderableCAEPolys::~RenderableCAEPolys()
{
    releaseResources();
}

void RenderableCAEPolys::update(const CAE::DisplayOptions& o)
{
    using namespace CAEPolyOption;
    caeSetFlag(options, DrawMesh, o.draw_mesh);
    caeSetFlag(options, MeshWireframe, o.mesh_wireframe);
    caeSetFlag(options, MeshCulling, o.mesh_culling);
    caeSetFlag(options, MeshStaticColor, o.mesh_static_color);
    caeSetFlag(options, DrawCells, o.draw_cells);
    caeSetFlag(options, CellWireframe, o.cell_wireframe);
    caeSetFlag(options, CellCulling, o.cell_culling);
    caeSetFlag(options, CellStaticColor, o.cell_static_color);
    caeSetFlag(options, DrawPoints, o.draw_points);
    caeSetFlag(options, PointStaticColor, o.point_static_color);
    caeSetColor(meshColor, o.mesh_color);
    caeSetColor(cellColor, o.cell_color);
    caeSetColor(pointColor, o.point_color);
}

void RenderableCAEPolys::releaseResources()
{
    caeDestroyBuffer(vertexBuffer);
    caeDestroyBuffer(triangleIndexBuffer);
    caeDestroyBuffer(edgeIndexBuffer);
    const float keepMin = rangeMin, keepMax = rangeMax;
    const uint32_t keepFlags = stateFlags;
    static_cast<CAEPolysRecord&>(*this) = CAEPolysRecord();
    rangeMin = keepMin;
    rangeMax = keepMax;
    stateFlags = keepFlags;
}

RenderableCAEGrid::~RenderableCAEGrid()
{
    releaseResources();
}

void RenderableCAEGrid::releaseResources()
{
    caeDestroyBuffer(vertexBuffer);
    caeDestroyBuffer(lineIndexBuffer);
    const uint32_t keepFlags = stateFlags;
    static_cast<CAEGridRecord&>(*this) = CAEGridRecord();
    stateFlags = keepFlags;
}

} // namespace Render
