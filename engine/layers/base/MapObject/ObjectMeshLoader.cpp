#include "MapObject/ObjectMeshLoader.h"

#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/Request.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace MapObject {

namespace {

// Lit vertices of the default mesh shader.
constexpr int32_t kLitKind = 4;
constexpr size_t kStride = 28;
// Vertices of one batch: 16-bit indices.
constexpr size_t kMaxBatchVertices = 65535;

std::string extensionOf(const std::string& url)
{
    std::string path = url.substr(0, url.find('?'));
    const size_t dot = path.rfind('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return "obj";
    return path.substr(dot + 1);
}

} // namespace

bool ObjectMesh::intersectRay(const double o[3], const double d[3], double hit[3], double normal[3])
{
    double best = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i + 9 <= triangles.size(); i += 9) {
        const float* p = &triangles[i];
        const double e1[3] = {p[3] - p[0], p[4] - p[1], p[5] - p[2]};
        const double e2[3] = {p[6] - p[0], p[7] - p[1], p[8] - p[2]};
        const double q[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
        const double det = e1[0] * q[0] + e1[1] * q[1] + e1[2] * q[2];
        if (std::fabs(det) < 1e-12)
            continue;
        const double s[3] = {o[0] - p[0], o[1] - p[1], o[2] - p[2]};
        const double u = (s[0] * q[0] + s[1] * q[1] + s[2] * q[2]) / det;
        if (u < 0 || u > 1)
            continue;
        const double r[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
        const double v = (d[0] * r[0] + d[1] * r[1] + d[2] * r[2]) / det;
        if (v < 0 || u + v > 1)
            continue;
        const double t = (e2[0] * r[0] + e2[1] * r[1] + e2[2] * r[2]) / det;
        if (t < 0 || t >= best)
            continue;
        best = t;
        normal[0] = e1[1] * e2[2] - e1[2] * e2[1];
        normal[1] = e1[2] * e2[0] - e1[0] * e2[2];
        normal[2] = e1[0] * e2[1] - e1[1] * e2[0];
    }
    if (!(best < std::numeric_limits<double>::infinity()))
        return false;
    for (int a = 0; a < 3; ++a)
        hit[a] = o[a] + d[a] * best;
    return true;
}

ObjectMeshLoader::ObjectMeshLoader() : Resource::Handler(100) {}

ObjectMeshLoader::~ObjectMeshLoader() = default;

std::shared_ptr<Resource::Handler> ObjectMeshLoader::request(const std::shared_ptr<ObjectMeshLoader>& loader,
                                                             int32_t compositeId, const std::string& address)
{
    loader->url = address;
    loader->applied = false;
    Resource::Request r;
    r.url = address;
    r.flags = static_cast<uint8_t>(r.flags | Resource::Request::NoShare);
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        return manager->loadWithHandler(loader, compositeId, r);
    return nullptr;
}

int32_t ObjectMeshLoader::process(Resource::Job& job)
{
    return convert(job.data.data(), static_cast<size_t>(job.data.size()), extensionOf(url)) ? Done : NextSource;
}

bool ObjectMeshLoader::convert(const uint8_t* data, size_t size, const std::string& hint)
{
    parts_.clear();
    mesh.triangles.clear();
    if (!data || size == 0)
        return false;
    Assimp::Importer importer;
    const aiScene* scene = importer.ReadFileFromMemory(
        data, size, aiProcess_Triangulate | aiProcess_GenNormals | aiProcess_PreTransformVertices |
                        aiProcess_JoinIdenticalVertices | aiProcess_SplitLargeMeshes,
        hint.c_str());
    if (!scene || !scene->mRootNode || (scene->mFlags & AI_SCENE_FLAGS_INCOMPLETE)) {
        Tarv::printMessage(Tarv::LogWarning, "MapObject::ObjectMeshLoader::process()", "Cannot read the model %s: %s",
                           url.c_str(), importer.GetErrorString());
        return false;
    }
    double lo[3] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                    std::numeric_limits<double>::max()};
    double hi[3] = {-lo[0], -lo[1], -lo[2]};
    for (unsigned m = 0; m < scene->mNumMeshes; ++m) {
        const aiMesh* in = scene->mMeshes[m];
        if (!in->HasFaces() || in->mNumVertices == 0 || in->mNumVertices > kMaxBatchVertices)
            continue;
        Part part;
        if (in->mMaterialIndex < scene->mNumMaterials) {
            aiColor4D c;
            if (scene->mMaterials[in->mMaterialIndex]->Get(AI_MATKEY_COLOR_DIFFUSE, c) == AI_SUCCESS) {
                part.color[0] = c.r;
                part.color[1] = c.g;
                part.color[2] = c.b;
                part.color[3] = c.a;
            }
        }
        part.vertices.resize(in->mNumVertices * kStride);
        for (unsigned v = 0; v < in->mNumVertices; ++v) {
            uint8_t* out = &part.vertices[v * kStride];
            int16_t uv[2] = {0, 0};
            if (in->HasTextureCoords(0)) {
                uv[0] = static_cast<int16_t>(std::lround(in->mTextureCoords[0][v].x * 65535.0 - 32768.0));
                uv[1] = static_cast<int16_t>(std::lround(in->mTextureCoords[0][v].y * 65535.0 - 32768.0));
            }
            const float n[3] = {in->HasNormals() ? in->mNormals[v].x : 0.f, in->HasNormals() ? in->mNormals[v].y : 0.f,
                                in->HasNormals() ? in->mNormals[v].z : 1.f};
            const float p[3] = {in->mVertices[v].x, in->mVertices[v].y, in->mVertices[v].z};
            std::memcpy(out, uv, 4);
            std::memcpy(out + 4, n, 12);
            std::memcpy(out + 16, p, 12);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], static_cast<double>(p[a]));
                hi[a] = std::max(hi[a], static_cast<double>(p[a]));
            }
        }
        for (unsigned f = 0; f < in->mNumFaces; ++f) {
            const aiFace& face = in->mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            for (int k = 0; k < 3; ++k) {
                const unsigned i = face.mIndices[k];
                part.indices.push_back(i);
                mesh.triangles.push_back(in->mVertices[i].x);
                mesh.triangles.push_back(in->mVertices[i].y);
                mesh.triangles.push_back(in->mVertices[i].z);
            }
        }
        if (!part.indices.empty())
            parts_.push_back(std::move(part));
    }
    if (parts_.empty())
        return false;
    for (int a = 0; a < 3; ++a) {
        box[a] = lo[a];
        box[3 + a] = hi[a];
    }
    std::copy(box, box + 6, mesh.bounds);
    return true;
}

bool ObjectMeshLoader::activate()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    mesh.releaseBuffers(false);
    mesh.renderableType = kLitKind;
    for (const Part& part : parts_) {
        Render::MeshBatch batch;
        std::vector<uint16_t> indices(part.indices.begin(), part.indices.end());
        batch.vertexBuffers[0] =
            device->createVertexBuffer(static_cast<uint32_t>(part.vertices.size()), part.vertices.data(), false);
        batch.indexBuffer =
            device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data(), false);
        batch.count = static_cast<uint32_t>(indices.size());
        batch.vertexEnd = static_cast<uint32_t>(part.vertices.size() / kStride);
        std::copy(part.color, part.color + 4, batch.material.color);
        batch.textureMatrix = Render::identity16f();
        batch.textureMatrix[0] = batch.textureMatrix[5] = 1.0f / 65535.0f;
        batch.textureMatrix[10] = 0;
        batch.textureMatrix[12] = batch.textureMatrix[13] = 32768.0f / 65535.0f;
        for (int a = 0; a < 3; ++a) {
            batch.boundsMin[a] = static_cast<float>(box[a]);
            batch.boundsMax[a] = static_cast<float>(box[3 + a]);
        }
        mesh.batches.push_back(batch);
    }
    mesh.stateFlags |= Tarv::IRender::Renderable::kReady;
    return true;
}

bool ObjectMeshLoader::deactivate()
{
    if (Render::IContext::current())
        mesh.releaseBuffers(true);
    mesh.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    return true;
}

int64_t ObjectMeshLoader::memoryBytes()
{
    int64_t bytes = static_cast<int64_t>(sizeof(*this) + mesh.triangles.size() * sizeof(float));
    for (const Part& p : parts_)
        bytes += static_cast<int64_t>(p.vertices.size() + p.indices.size() * 4);
    return bytes;
}

} // namespace MapObject
