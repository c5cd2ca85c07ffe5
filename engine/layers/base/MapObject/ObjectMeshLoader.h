#pragma once

// The mesh of one level of detail of an object group: a resource handler that
// reads the level's model file (the engine's binary tile format) and is at the
// same time the mesh the group draws. The library that reads those files
// registers the maker of such loaders here when it is loaded; the group knows
// only this face of them.

#include <cstdint>
#include <memory>

#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"

namespace MapObject {

class ObjectMeshLoader {
public:
    virtual ~ObjectMeshLoader() = default;

    virtual Resource::Handler& handler() = 0;
    virtual Render::RenderableMesh& mesh() = 0;
    // The loaded mesh's box in the frame its batches are drawn in (the mesh's
    // own transform applied): min x, y, z, max x, y, z.
    virtual void meshBox(double box[6]) const = 0;
    // Set while the owning group has taken the mesh over.
    virtual bool applied() const = 0;
    virtual void setApplied(bool applied) = 0;
};

// Makes the loader of one level; bounds are the square (min x, min y, max x,
// max y) the model files are placed in.
using ObjectMeshLoaderMaker = std::shared_ptr<ObjectMeshLoader> (*)(const double bounds[4]);

// Registers the maker (at library load); null takes it back.
void setObjectMeshLoaderMaker(ObjectMeshLoaderMaker maker);
// A new loader, or null (with an error in the engine log) while no maker is registered.
std::shared_ptr<ObjectMeshLoader> makeObjectMeshLoader(const double bounds[4]);
// The loader's handler as a handle that shares the loader's ownership.
std::shared_ptr<Resource::Handler> handlerOf(const std::shared_ptr<ObjectMeshLoader>& loader);

} // namespace MapObject
