#include "Model/TarvData.h"

#include "Map3D/Tile3Dv2Loader.h"
#include "Model/ModelUtils.h"
#include "ResourceJobs/Handler.h"
#include "TileService/TileRequest.h"

namespace Model {

TarvData::TarvData(std::shared_ptr<Map3D::Tile3Dv2Loader> loader) : tileLoader(std::move(loader))
{
    kind = Engine;
    if (tileLoader)
        meshes.push_back(std::static_pointer_cast<Render::RenderableMesh>(tileLoader));
    up[0] = 0;
    up[1] = 0;
    up[2] = 1;
    loadedReported = false;
}

TarvData::~TarvData()
{
    if (tileLoader)
        if (Resource::ManagerLink* link = Resource::managerLink())
            link->cancel(tileLoader);
    meshes.clear();
}

std::shared_ptr<TarvData> TarvData::create()
{
    Map2D::TileRequest whole;
    const double half = 20037508.342789244;
    whole.box[0] = -half;
    whole.box[1] = -half;
    whole.box[2] = half;
    whole.box[3] = half;
    return std::make_shared<TarvData>(std::make_shared<Map3D::Tile3Dv2Loader>(whole, false, false, 0.0, false));
}

bool TarvData::takeLoadedNotification()
{
    if (loadedReported || !tileLoader || tileLoader->getState() != Resource::Handler::Active)
        return false;
    loadedReported = true;
    setState(Resource::Handler::Active);
    meshBounds.clear();
    for (const auto& mesh : meshes) {
        mesh->updateBounds();
        Box box;
        for (int k = 0; k < 6; ++k)
            box[static_cast<size_t>(k)] = mesh->bounds[k];
        meshBounds.push_back(box);
    }
    updateBounds();
    return true;
}

void TarvData::updateBounds()
{
    for (size_t i = 0; i < meshes.size() && i < meshBounds.size(); ++i) {
        Render::RenderableMesh* mesh = meshes[i].get();
        if (!mesh || mesh->batches.empty())
            continue;
        const Box world = transformBox(placementOf(*mesh), meshBounds[i]);
        for (int k = 0; k < 6; ++k)
            mesh->bounds[k] = world[static_cast<size_t>(k)];
    }
}

} // namespace Model
