#pragma once

// Wavefront OBJ models and their MTL material libraries, read by our own
// reader: one mesh per group, one batch per material, corners shared where
// their (texture coordinate, normal, position) references agree.

#include "Model/ModelData.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Render {
class TextureResource;
}

namespace Model {

class ObjData : public ModelData {
public:
    struct Material {
        float ambient[4] = {1, 1, 1, 1};
        float diffuse[4] = {1, 1, 1, 1};
        std::shared_ptr<Render::TextureResource> diffuseTexture;
        std::shared_ptr<Render::TextureResource> bumpTexture;
    };
    struct SubMesh {
        std::vector<int32_t> positionRefs, normalRefs, texCoordRefs;
        std::vector<uint32_t> indices;
        std::vector<float> vertexPositions, vertexNormals, vertexTexCoords;
        bool hasTexCoords = false;
    };
    struct Group {
        std::string name;
        std::vector<float> positions, normals, texCoords;
        std::map<std::string, SubMesh> subMeshes;
    };

    static std::shared_ptr<ObjData> create(const std::string& url);
    ObjData();
    ~ObjData() override;

    int32_t process(Resource::Job& job) override;
    // Reads OBJ or MTL text; url names the file (its folder resolves the
    // libraries and textures it names). Without a job nothing is fetched.
    bool read(const char* text, size_t size, const std::string& url, Resource::Job* job);
    bool activate() override;
    void update() override;
    void describeAsset(Json::Value& object) override { object["type"] = "obj"; }

    std::map<std::string, std::shared_ptr<Material>> materials;
    std::vector<std::shared_ptr<Group>> groups;
    std::deque<std::shared_ptr<ObjData>> pendingMaterialLoads;
    // Faces dropped because a reference named no entry (reported once).
    size_t skippedFaces = 0;
    // Point ("p") and line ("l") statements, which are not drawn.
    size_t pointAndLineStatements = 0;
    // A library named by "mtllib": it has no faces of its own to draw.
    bool materialLibrary = false;
    // The file read, or for a library the file asked for: what messages
    // about a missing library name.
    std::string fileUrl;
    // Whether any group holds a face.
    bool hasFaces() const;

private:
    // One "f" statement (its words t) into the sub-mesh of `material` in
    // `group`, its corners looked up in `lists` (the file's first group,
    // which holds every position, normal and texture coordinate).
    void readFace(const std::vector<std::string>& t, const Group& lists, Group& group, const std::string& material,
                  std::vector<float>& corners, std::vector<uint32_t>& triangles);
    // Asks the resource manager for the material library `file` (relative
    // to the model), loaded beside the model.
    void requestMaterialLibrary(const std::string& file);
    void buildVertices(SubMesh& sub);
    void mergeMaterials();
    void bindMaterials();
    std::shared_ptr<Render::TextureResource> loadTexture(const std::string& name, Resource::Job* job);

    struct BatchMaterial {
        size_t mesh;
        size_t batch;
        std::string material;
    };
    std::vector<BatchMaterial> batchMaterials_;
    size_t boundTextures_ = 0;
};

} // namespace Model
