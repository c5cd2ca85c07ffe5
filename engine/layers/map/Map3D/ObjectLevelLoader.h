#pragma once

// The mesh of one level of detail of an object group of the "Objects" layer:
// a tile v2 loader made with the options the object groups use (no
// placeholder textures, no height map, no coverage test, y inverted), seen by
// the group through its mesh-loader face.

#include <memory>

#include "Map3D/Tile3Dv2Loader.h"
#include "MapObject/ObjectMeshLoader.h"

namespace Map3D {

class ObjectLevelLoader final : public Tile3Dv2Loader, public MapObject::ObjectMeshLoader {
public:
    // bounds: min x, min y, max x, max y of the square the files are placed in.
    explicit ObjectLevelLoader(const double bounds[4]);

    // The maker the object groups call; registered at library load.
    static std::shared_ptr<MapObject::ObjectMeshLoader> make(const double bounds[4]);

    Resource::Handler& handler() override { return *this; }
    Render::RenderableMesh& mesh() override { return *this; }
    void meshBox(double box[6]) const override;
    bool applied() const override { return ownerFlag != 0; }
    void setApplied(bool applied) override { ownerFlag = applied ? 1 : 0; }
};

} // namespace Map3D
