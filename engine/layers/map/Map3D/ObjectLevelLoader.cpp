#include "Map3D/ObjectLevelLoader.h"

#include <algorithm>

namespace Map3D {

namespace {

Map2D::TileRequest objectLevelRequest(const double bounds[4])
{
    Map2D::TileRequest request;
    std::copy(bounds, bounds + 4, request.box);
    return request;
}

} // namespace

ObjectLevelLoader::ObjectLevelLoader(const double bounds[4])
    : Tile3Dv2Loader(objectLevelRequest(bounds), false, false, 0, true)
{
}

std::shared_ptr<MapObject::ObjectMeshLoader> ObjectLevelLoader::make(const double bounds[4])
{
    return std::make_shared<ObjectLevelLoader>(bounds);
}

void ObjectLevelLoader::meshBox(double box[6]) const
{
    std::copy(bounds, bounds + 6, box);
}

} // namespace Map3D
