#pragma once

// Models read through the 3D model import library (STL, IFC): the library
// parses the bytes without any post-processing; the node tree becomes one
// mesh per library mesh, coloured by its material's diffuse colour.

#include "Model/ModelData.h"

#include <memory>
#include <string>
#include <vector>

namespace Assimp {
class Importer;
}
struct aiMesh;
struct aiNode;
struct aiScene;

namespace Model {

class AssimpData : public ModelData {
public:
    static std::shared_ptr<AssimpData> create(const std::string& url);
    AssimpData();
    ~AssimpData() override;

    int32_t process(Resource::Job& job) override;
    // Imports the bytes; the URL's ending tells the library the format.
    bool import(const uint8_t* data, size_t size, const std::string& url);
    bool activate() override;
    void describeAsset(Json::Value& object) override { object["type"] = "assimp"; }

    const aiScene* scene() const { return scene_; }

private:
    void visit(const aiNode* node, const Mat4d& parent);

    std::unique_ptr<Assimp::Importer> importer_;
    const aiScene* scene_ = nullptr;
    std::string url_;  // of the file imported, for the messages about its meshes
    ShadingRecord ownShading_;
};

// Triangles of polygon faces as a fan; points and lines give none.
void fanTriangulate(const uint32_t* indices, uint32_t count, std::vector<uint32_t>& out);
// Triangles of an imported mesh, which keeps the file's polygons: each face
// is cut as the OBJ reader cuts its own (triangulateFace), so a concave one
// stays inside its outline; points and lines give none.
void triangulateMeshFaces(const aiMesh& mesh, std::vector<uint32_t>& out);

} // namespace Model
