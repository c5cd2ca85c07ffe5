#include "Model/ModelData.h"

#include "RenderCore/IDevice.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "context/IContext.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace Model {

// ------------------------------------------------------------ ModelData ---

ModelData::ModelData() : Resource::Handler(100) {}

ModelData::~ModelData()
{
    releaseMeshes();
}

void ModelData::releaseMeshes()
{
    for (auto& mesh : meshes)
        if (mesh)
            mesh->releaseBuffers(false);
    meshes.clear();
    batchInfos_.clear();
}

void ModelData::releaseResources()
{
    releaseMeshes();
}

void ModelData::setZUp(bool on)
{
    zUp = on;
    up[0] = 0;
    up[1] = on ? 0 : 1;
    up[2] = on ? 1 : 0;
}

bool ModelData::takeLoadedNotification()
{
    if (loadedReported || getState() != Resource::Handler::Active)
        return false;
    loadedReported = true;
    return true;
}

Mat4d ModelData::placementOf(const Render::RenderableMesh& mesh)
{
    Mat4d m;
    for (int i = 0; i < 16; ++i)
        m[i] = mesh.parentMatrix().m[i];
    return m;
}

void ModelData::setPlacement(Render::RenderableMesh& mesh, const Mat4d& m)
{
    for (int i = 0; i < 16; ++i)
        mesh.editParentMatrix().m[i] = m[i];
}

Mat4d ModelData::modelMatrixOf(const Render::RenderableMesh& mesh)
{
    Mat4d m;
    for (int i = 0; i < 16; ++i)
        m[i] = mesh.modelMatrix().m[i];
    return m;
}

Box ModelData::worldBoxOf(const Render::RenderableMesh& mesh)
{
    Box b;
    for (int i = 0; i < 6; ++i)
        b[i] = mesh.bounds[i];
    return b;
}

void ModelData::updateBounds()
{
    for (size_t i = 0; i < meshes.size() && i < meshBounds.size(); ++i) {
        Render::RenderableMesh* mesh = meshes[i].get();
        if (!mesh || mesh->batches.empty())
            continue;
        const Box world = transformBox(multiply(placementOf(*mesh), modelMatrixOf(*mesh)), meshBounds[i]);
        for (int k = 0; k < 6; ++k)
            mesh->bounds[k] = world[k];
    }
}

bool ModelData::appendSimpleBatch(Render::RenderableMesh& mesh, const std::vector<float>& positions,
                                  const std::vector<float>& normals, const std::vector<float>* texCoords,
                                  const std::vector<uint32_t>& indices, const float color[4], uint32_t flags,
                                  int32_t meshIndex, const ShadingRecord* settings, Box& box)
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || indices.empty() || positions.empty())
        return false;
    Render::MeshBatch batch;
    batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(indices.size() * 4), indices.data(), false);
    batch.indexType = 2;
    batch.count = static_cast<uint32_t>(indices.size());
    batch.vertexEnd = static_cast<uint32_t>(positions.size() / 3);
    batch.vertexBuffers[0] =
        device->createVertexBuffer(static_cast<uint32_t>(positions.size() * 4), positions.data(), false);
    batch.streamStrides[0] = 12;
    batch.vertexBuffers[1] = device->createVertexBuffer(static_cast<uint32_t>(normals.size() * 4), normals.data(), false);
    batch.streamStrides[1] = 12;
    if (texCoords && !texCoords->empty()) {
        batch.vertexBuffers[2] =
            device->createVertexBuffer(static_cast<uint32_t>(texCoords->size() * 4), texCoords->data(), false);
        batch.streamStrides[2] = 8;
    }
    auto info = std::make_unique<GltfBatchInfo>();
    info->variantKey = flags;
    info->metallic = 0.1f;
    info->roughness = 0.7f;
    info->modelId = static_cast<int32_t>(modelId);
    info->meshIndex = meshIndex;
    info->settings = settings;
    batch.material.shaderType = Render::ShaderTypeName::model;
    batch.material.style = info.get();
    batch.material.cullMode = 2;
    batch.material.depthWrite = writeDepth;
    batch.material.depthTest = true;
    std::copy(color, color + 4, batch.material.color);
    Box own = emptyBox();
    for (size_t i = 0; i + 2 < positions.size(); i += 3) {
        const double p[3] = {positions[i], positions[i + 1], positions[i + 2]};
        growBox(own, p);
    }
    for (int k = 0; k < 3; ++k) {
        batch.boundsMin[k] = static_cast<float>(own[static_cast<size_t>(k)]);
        batch.boundsMax[k] = static_cast<float>(own[static_cast<size_t>(k) + 3]);
    }
    const double lo[3] = {own[0], own[1], own[2]}, hi[3] = {own[3], own[4], own[5]};
    growBox(box, lo);
    growBox(box, hi);
    mesh.batches.push_back(batch);
    batchInfos_.push_back(std::move(info));
    return true;
}

// ------------------------------------------------- GltfRenderableMesh ---

namespace {

uint32_t readIndex(const uint8_t* indices, int32_t type, size_t i)
{
    switch (type) {
    case 5121: return indices[i];
    case 5123: {
        uint16_t v;
        std::memcpy(&v, indices + i * 2, 2);
        return v;
    }
    default: {
        uint32_t v;
        std::memcpy(&v, indices + i * 4, 4);
        return v;
    }
    }
}

void readVec(const uint8_t* base, uint32_t stride, uint32_t index, int n, double* out)
{
    float f[3] = {0, 0, 0};
    std::memcpy(f, base + static_cast<size_t>(index) * stride, sizeof(float) * static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        out[k] = f[k];
}

} // namespace

bool GltfRenderableMesh::intersectRay(const double origin[3], const double direction[3], double hit[3],
                                      double normal[3], double uv[2], int32_t& batchIndex) const
{
    const Mat4d w = multiply(ModelData::placementOf(*this), ModelData::modelMatrixOf(*this));
    Mat4d inv;
    if (!invert(w, inv))
        return false;
    double o[3], e[3];
    transformPoint(inv, origin, o);
    const double tip[3] = {origin[0] + direction[0], origin[1] + direction[1], origin[2] + direction[2]};
    transformPoint(inv, tip, e);
    double d[3] = {e[0] - o[0], e[1] - o[1], e[2] - o[2]};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (len != 0)
        for (double& c : d)
            c /= len;
    double best = std::numeric_limits<double>::max();
    bool found = false;
    for (size_t b = 0; b < batchGeometry.size(); ++b) {
        const BatchGeometry& g = batchGeometry[b];
        if (g.indexType == 0 || !g.indices || !g.positions)
            continue;
        // Slab test against the batch's box.
        double tmin = -std::numeric_limits<double>::infinity(), tmax = std::numeric_limits<double>::infinity();
        for (int k = 0; k < 3; ++k) {
            const double inv = 1.0 / d[k];
            double t0 = (g.box[k] - o[k]) * inv, t1 = (g.box[k + 3] - o[k]) * inv;
            if (t0 > t1)
                std::swap(t0, t1);
            if (!std::isnan(t0))
                tmin = std::max(tmin, t0);
            if (!std::isnan(t1))
                tmax = std::min(tmax, t1);
        }
        if (tmin > tmax)
            continue;
        const size_t triangles = g.count / 3;
        for (size_t t = 0; t < triangles; ++t) {
            const uint32_t i0 = readIndex(g.indices, g.indexType, t * 3);
            const uint32_t i1 = readIndex(g.indices, g.indexType, t * 3 + 1);
            const uint32_t i2 = readIndex(g.indices, g.indexType, t * 3 + 2);
            if (i0 >= g.vertexCount || i1 >= g.vertexCount || i2 >= g.vertexCount)
                continue;
            double p0[3], p1[3], p2[3];
            readVec(g.positions, g.positionStride, i0, 3, p0);
            readVec(g.positions, g.positionStride, i1, 3, p1);
            readVec(g.positions, g.positionStride, i2, 3, p2);
            const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const double pv[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
            const double det = e1[0] * pv[0] + e1[1] * pv[1] + e1[2] * pv[2];
            if (std::fabs(det) < 1e-6)
                continue;
            const double invDet = 1.0 / det;
            const double tv[3] = {o[0] - p0[0], o[1] - p0[1], o[2] - p0[2]};
            const double u = (tv[0] * pv[0] + tv[1] * pv[1] + tv[2] * pv[2]) * invDet;
            if (u < 0 || u > 1)
                continue;
            const double qv[3] = {tv[1] * e1[2] - tv[2] * e1[1], tv[2] * e1[0] - tv[0] * e1[2],
                                  tv[0] * e1[1] - tv[1] * e1[0]};
            const double v = (d[0] * qv[0] + d[1] * qv[1] + d[2] * qv[2]) * invDet;
            if (v < 0 || u + v > 1)
                continue;
            const double s = (e2[0] * qv[0] + e2[1] * qv[1] + e2[2] * qv[2]) * invDet;
            const double p[3] = {o[0] + d[0] * s, o[1] + d[1] * s, o[2] + d[2] * s};
            const double dist = std::sqrt((p[0] - o[0]) * (p[0] - o[0]) + (p[1] - o[1]) * (p[1] - o[1]) +
                                          (p[2] - o[2]) * (p[2] - o[2]));
            if (!(dist < best))
                continue;
            best = dist;
            found = true;
            transformPoint(w, p, hit);
            double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            for (int k = 0; k < 3; ++k)
                normal[k] = (nl != 0 ? n[k] / nl : n[k]) * (g.cullMode == 1 ? -1 : 1);
            if (g.texCoords) {
                double t0[2], t1[2], t2[2];
                readVec(g.texCoords, g.texCoordStride, i0, 2, t0);
                readVec(g.texCoords, g.texCoordStride, i1, 2, t1);
                readVec(g.texCoords, g.texCoordStride, i2, 2, t2);
                for (int k = 0; k < 2; ++k)
                    uv[k] = (1 - u - v) * t0[k] + u * t1[k] + v * t2[k];
            } else {
                uv[0] = uv[1] = 0;
            }
            batchIndex = static_cast<int32_t>(b);
        }
    }
    return found;
}

// ----------------------------------------------------- sub-load handlers ---

int32_t BufferData::process(Resource::Job& job)
{
    if (expectedLength < 0)
        return Resource::Handler::NextSource;
    std::vector<uint8_t> data(static_cast<size_t>(expectedLength));
    job.data.seek(0, 0);
    if (expectedLength > 0 && !job.data.read(data.data(), data.size()))
        return Resource::Handler::NextSource;
    bytes = std::move(data);
    return Resource::Handler::Done;
}

int32_t ModelBitmap::process(Resource::Job& job)
{
    job.data.seek(0, 0);
    if (decodeFromBuffer(job.data))
        return Resource::Handler::Done;
    Resource::explainUndecodedImage(job);
    return Resource::Handler::NextSource;
}

} // namespace Model
