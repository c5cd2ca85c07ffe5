#pragma once

// The model of an object group: a model file (any format the Assimp importer
// reads: OBJ, glTF/GLB, PLY, ...) loaded through the resource manager,
// converted on a worker thread and put on the device when activated. Its
// mesh is lit (texture coordinates, normals, positions) and can be hit by rays.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"

namespace MapObject {

// The loaded mesh: batches of the model, and its triangles for ray picks.
class ObjectMesh : public Render::RenderableMesh {
public:
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) override;

    std::vector<float> triangles;  // x, y, z per vertex, three vertices per triangle (model units)
};

class ObjectMeshLoader : public Resource::Handler {
public:
    ObjectMeshLoader();
    ~ObjectMeshLoader() override;

    // Starts the load (the manager shares no pending job of the same address);
    // the handler the manager serves the address with, null without a manager.
    static std::shared_ptr<Resource::Handler> request(const std::shared_ptr<ObjectMeshLoader>& loader,
                                                      int32_t compositeId, const std::string& url);

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool releaseOnRenderThread() override { return true; }
    int64_t memoryBytes() override;

    // Converts model bytes (the file name's extension as a hint); false when
    // nothing drawable is in them. Used by process; tests call it directly.
    bool convert(const uint8_t* data, size_t size, const std::string& hint);

    ObjectMesh mesh;
    double box[6] = {0, 0, 0, 0, 0, 0};  // model units
    bool applied = false;
    std::string url;

private:
    struct Part {
        std::vector<uint8_t> vertices;  // 28 bytes: u, v (16-bit), normal, position
        std::vector<uint32_t> indices;
        float color[4] = {0.8f, 0.8f, 0.8f, 1};
    };
    std::vector<Part> parts_;
};

} // namespace MapObject
