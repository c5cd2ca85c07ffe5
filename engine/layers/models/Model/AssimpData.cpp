#include "Model/AssimpData.h"

#include "Model/ModelUtils.h"

#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

namespace Model {

void fanTriangulate(const uint32_t* indices, uint32_t count, std::vector<uint32_t>& out)
{
    for (uint32_t k = 1; k + 1 < count; ++k) {
        out.push_back(indices[0]);
        out.push_back(indices[k]);
        out.push_back(indices[k + 1]);
    }
}

void triangulateMeshFaces(const aiMesh& mesh, std::vector<uint32_t>& out)
{
    std::vector<uint32_t> cut;
    std::vector<float> corners;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
        const aiFace& face = mesh.mFaces[f];
        const bool known = std::all_of(face.mIndices, face.mIndices + face.mNumIndices,
                                       [&mesh](uint32_t i) { return i < mesh.mNumVertices; });
        // A corner past the vertices is left to the malformed-mesh check.
        if (face.mNumIndices <= 3 || !known) {
            fanTriangulate(face.mIndices, face.mNumIndices, out);
            continue;
        }
        corners.resize(size_t(face.mNumIndices) * 3);
        for (unsigned k = 0; k < face.mNumIndices; ++k) {
            const aiVector3D& v = mesh.mVertices[face.mIndices[k]];
            corners[k * 3] = v.x;
            corners[k * 3 + 1] = v.y;
            corners[k * 3 + 2] = v.z;
        }
        cut.clear();
        triangulateFace(corners.data(), face.mNumIndices, cut);
        for (uint32_t corner : cut)
            out.push_back(face.mIndices[corner]);
    }
}

std::shared_ptr<AssimpData> AssimpData::create(const std::string&)
{
    return std::make_shared<AssimpData>();
}

AssimpData::AssimpData()
{
    kind = Imported;
}

AssimpData::~AssimpData() = default;

namespace {

bool assimpPositionsFinite(const aiMesh& mesh)
{
    for (unsigned v = 0; v < mesh.mNumVertices; ++v) {
        const aiVector3D& p = mesh.mVertices[v];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
            return false;
    }
    return true;
}

// Why the mesh cannot be drawn, empty when it can; its triangles in *indices.
std::string assimpMeshFault(const aiMesh& mesh, std::vector<uint32_t>* indices)
{
    indices->clear();
    triangulateMeshFaces(mesh, *indices);
    const uint32_t largest = indices->empty() ? 0 : *std::max_element(indices->begin(), indices->end());
    if (largest >= mesh.mNumVertices)
        return "refers to vertices it does not have";
    if (indices->empty())
        return "has no faces of three corners or more (points or lines only)";
    // A binary STL holds any float, and an ASCII one may write a number
    // past the float range: such a corner has no place to be drawn at, and
    // the box of its model would not be a number.
    if (!mesh.mVertices || !assimpPositionsFinite(mesh))
        return "has positions that are not finite numbers";
    return std::string();
}

// The meshes the node tree draws, each once.
void assimpReachedMeshes(const aiScene& scene, const aiNode* node, std::set<unsigned>* out, int depth)
{
    if (!node || depth > 1024)
        return;
    for (unsigned i = 0; i < node->mNumMeshes; ++i)
        if (node->mMeshes[i] < scene.mNumMeshes && scene.mMeshes[node->mMeshes[i]])
            out->insert(node->mMeshes[i]);
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        assimpReachedMeshes(scene, node->mChildren[c], out, depth + 1);
}

// An ASCII STL ends with its "endsolid" line; one that stops before it was
// cut short (a copy or download that did not finish), and the library draws
// the facets before the cut as if they were the whole model. A binary file
// may start with "solid" too: its size is then that of its facet count.
bool assimpAsciiStlCutShort(const uint8_t* data, size_t size)
{
    size_t start = 0;
    while (start < size && std::isspace(data[start]))
        ++start;
    if (size - start < 5 || std::memcmp(data + start, "solid", 5) != 0)
        return false;
    if (size >= 84) {
        const uint32_t facets = uint32_t(data[80]) | uint32_t(data[81]) << 8 | uint32_t(data[82]) << 16 |
                                uint32_t(data[83]) << 24;
        if (84 + uint64_t(facets) * 50 == size)
            return false;
    }
    static const char kEnd[] = "endsolid";
    const uint8_t* end = data + size;
    return std::search(data + start, end, kEnd, kEnd + sizeof kEnd - 1) == end;
}

} // namespace

int32_t AssimpData::process(Resource::Job& job)
{
    // A text file saved as UTF-16 (a Windows shell's redirection writes it)
    // is neither ASCII nor binary STL: the library only says it cannot tell
    // which of the two it is.
    const uint8_t* bytes = job.data.data();
    if (bytes && job.data.size() >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        job.setInvalid("it is UTF-16 text, and STL and IFC files are read as ASCII or UTF-8 text (or binary STL)");
        return Resource::Refused;
    }
    const bool ok = import(job.data.data(), job.data.size(), job.request.url) && !job.isCancelled();
    if (!ok)
        return Resource::Handler::NextSource;
    // Announcing a model none of whose meshes can be drawn as loaded would
    // give the owner nothing to see or place.
    std::set<unsigned> reached;
    if (scene_->mRootNode)
        assimpReachedMeshes(*scene_, scene_->mRootNode, &reached, 0);
    std::string first;
    std::vector<uint32_t> indices;
    for (unsigned m : reached) {
        const std::string fault = assimpMeshFault(*scene_->mMeshes[m], &indices);
        if (fault.empty())
            return Resource::Handler::Done;
        if (first.empty())
            first = "mesh " + std::to_string(m) + " " + fault;
    }
    job.setInvalid(reached.empty() ? std::string("it has no mesh to draw")
                                   : "it has no mesh to draw (" + first +
                                         (reached.size() > 1 ? ", and no other mesh can be drawn either)" : ")"));
    return Resource::Refused;
}

bool AssimpData::import(const uint8_t* data, size_t size, const std::string& url)
{
    importer_ = std::make_unique<Assimp::Importer>();
    url_ = url;
    // The library picks its reader by the hint's extension.
    const size_t dot = url.find_last_of('.');
    std::string hint = dot == std::string::npos ? std::string() : url.substr(dot + 1);
    for (char& c : hint)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    scene_ = data && size ? importer_->ReadFileFromMemory(data, size, 0, hint.c_str()) : nullptr;
    if (!scene_) {
        loadError = "Assimp failed to load url '" + url + "':\n" + importer_->GetErrorString();
        Tarv::printMessage(Tarv::LogError, "Assimp", "Assimp failed to load url '%s':\n%s", url.c_str(),
                           importer_->GetErrorString());
        return false;
    }
    if (hint == "stl" && assimpAsciiStlCutShort(data, size))
        Tarv::printMessage(Tarv::LogWarning, "Assimp",
                           "%s: the ASCII STL file ends before its endsolid line (cut short?); only the facets "
                           "before the cut are drawn",
                           url.c_str());
    return true;
}

bool AssimpData::activate()
{
    meshes.clear();
    meshBounds.clear();
    if (scene_ && scene_->mRootNode)
        visit(scene_->mRootNode, identity4d());
    updateBounds();
    return true;
}

void AssimpData::visit(const aiNode* node, const Mat4d& parent)
{
    Mat4d local;
    const aiMatrix4x4& t = node->mTransformation;
    // The library's matrices are row-major for column vectors.
    const float rows[4][4] = {{t.a1, t.a2, t.a3, t.a4}, {t.b1, t.b2, t.b3, t.b4}, {t.c1, t.c2, t.c3, t.c4},
                              {t.d1, t.d2, t.d3, t.d4}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            local[static_cast<size_t>(c * 4 + r)] = rows[r][c];
    const Mat4d world = multiply(parent, local);
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        if (node->mMeshes[i] >= scene_->mNumMeshes)
            continue;
        const aiMesh* mesh = scene_->mMeshes[node->mMeshes[i]];
        float color[4] = {0, 0, 0, 0};
        if (mesh->mMaterialIndex < scene_->mNumMaterials) {
            aiColor4D diffuse;
            if (aiGetMaterialColor(scene_->mMaterials[mesh->mMaterialIndex], AI_MATKEY_COLOR_DIFFUSE, &diffuse) ==
                aiReturn_SUCCESS) {
                color[0] = diffuse.r;
                color[1] = diffuse.g;
                color[2] = diffuse.b;
                color[3] = diffuse.a;
            }
        }
        std::vector<uint32_t> indices;
        const std::string fault = assimpMeshFault(*mesh, &indices);
        const uint32_t largest = indices.empty() ? 0 : *std::max_element(indices.begin(), indices.end());
        if (largest >= mesh->mNumVertices) {
            Tarv::printMessage(Tarv::LogWarning, "Assimp", "Assimp malformed mesh with %d max index and only %d vertices",
                               static_cast<int>(largest), static_cast<int>(mesh->mNumVertices));
            Tarv::printMessage(Tarv::LogWarning, "Assimp",
                               "%s: mesh %u refers to vertices it does not have; it is skipped", url_.c_str(),
                               node->mMeshes[i]);
            continue;
        }
        if (indices.empty()) {
            Tarv::printMessage(Tarv::LogWarning, "Assimp", "Assimp mesh with %d faces produces 0 triangles",
                               static_cast<int>(mesh->mNumFaces));
            Tarv::printMessage(Tarv::LogWarning, "Assimp", "%s: mesh %u has no faces of three corners or more (points "
                               "or lines only); it is skipped", url_.c_str(), node->mMeshes[i]);
            continue;
        }
        if (!fault.empty()) {
            Tarv::printMessage(Tarv::LogWarning, "Assimp", "%s: mesh %u %s; it is skipped", url_.c_str(),
                               node->mMeshes[i], fault.c_str());
            continue;
        }
        const size_t n = mesh->mNumVertices;
        std::vector<float> positions(n * 3), normals(n * 3, 0.0f);
        for (size_t v = 0; v < n; ++v) {
            positions[v * 3] = mesh->mVertices[v].x;
            positions[v * 3 + 1] = mesh->mVertices[v].y;
            positions[v * 3 + 2] = mesh->mVertices[v].z;
        }
        // Normals the file leaves out, or writes as zero vectors (as several
        // STL exporters do), come from the faces.
        const auto zeroLength = [](const float* v) { return !(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 1e-12f); };
        bool zeroNormals = !mesh->mNormals;
        if (mesh->mNormals) {
            for (size_t v = 0; v < n; ++v) {
                const aiVector3D& nv = mesh->mNormals[v];
                normals[v * 3] = nv.x;
                normals[v * 3 + 1] = nv.y;
                normals[v * 3 + 2] = nv.z;
                zeroNormals = zeroNormals || zeroLength(&normals[v * 3]);
            }
        }
        if (zeroNormals) {
            std::vector<float> computed(n * 3, 0.0f);
            computeSmoothNormals(indices.data(), positions.data(), computed, static_cast<uint32_t>(indices.size() / 3),
                                 static_cast<uint32_t>(n), 3);
            for (size_t v = 0; v < n; ++v)
                if (zeroLength(&normals[v * 3]))  // all of them when the file has none
                    std::copy_n(&computed[v * 3], 3, &normals[v * 3]);
        }
        auto renderable = std::make_shared<Render::RenderableMesh>();
        for (int k = 0; k < 16; ++k)
            renderable->editModelMatrix().m[k] = world[static_cast<size_t>(k)];
        Box box = emptyBox();
        if (!appendSimpleBatch(*renderable, positions, normals, nullptr, indices, color, 0x1 | 0x2, 0, &ownShading_,
                               box))
            continue;
        for (int k = 0; k < 6; ++k)
            renderable->bounds[k] = box[static_cast<size_t>(k)];
        renderable->stateFlags |= Tarv::IRender::Renderable::kReady;
        meshes.push_back(renderable);
        meshBounds.push_back(box);
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        visit(node->mChildren[c], world);
}

} // namespace Model
