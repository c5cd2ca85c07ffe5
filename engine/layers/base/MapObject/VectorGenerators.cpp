#include "MapObject/VectorGenerators.h"

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LayerBase/Rotation.h"
#include "MapObject/VectorEntity.h"
#include "MapObject/VectorLayer.h"
#include "Render/ContextTypes.h"
#include "Resource/Texture.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace MapObject {

using Tarv::RenderCore::IDevice;

namespace {

// Render kinds of the default mesh shader: u, v, x, y, z floats, and the
// compact form with 16-bit u, v.
constexpr int32_t kTexturedKind = 0;
constexpr int32_t kLineKind = 1;

IDevice* currentDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

// The per-vertex pick ids: the element id's low 24 bits, then the layer's selection index.
uint32_t createIdStream(IDevice* device, size_t vertices, int64_t id, int32_t selectionIndex)
{
    const uint8_t pick[4] = {static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>((id >> 8) & 0xFF),
                             static_cast<uint8_t>((id >> 16) & 0xFF),
                             static_cast<uint8_t>(selectionIndex < 0 ? 0 : selectionIndex)};
    std::vector<uint8_t> bytes(vertices * 4);
    for (size_t v = 0; v < vertices; ++v)
        std::memcpy(&bytes[v * 4], pick, 4);
    return device->createVertexBuffer(static_cast<uint32_t>(bytes.size()), bytes.data(), false);
}

void setBlendedMaterial(Render::MeshBatch& batch, const Animation::Vector4f& color, bool depthTest, bool depthWrite)
{
    Render::MeshMaterial& m = batch.material;
    m.cullMode = 2;
    m.depthFunc = 5;
    m.blendMode = 1;
    m.depthWrite = depthWrite;
    m.depthTest = depthTest;
    std::copy(color.v, color.v + 4, m.color);
}

void setBatchBounds(Render::MeshBatch& batch, const double bounds[6], const Vec3& origin)
{
    for (int a = 0; a < 3; ++a) {
        const double o = a == 0 ? origin.x : a == 1 ? origin.y : origin.z;
        batch.boundsMin[a] = static_cast<float>(bounds[a] - o);
        batch.boundsMax[a] = static_cast<float>(bounds[3 + a] - o);
    }
}

std::shared_ptr<VectorMesh> newMesh(VectorEntity& entity, int32_t compositeId, int32_t kind)
{
    auto mesh = std::make_shared<VectorMesh>();
    mesh->renderableType = kind;
    mesh->entityId = static_cast<int32_t>(entity.id);
    mesh->origin = entity.origin;
    std::copy(entity.bounds, entity.bounds + 6, mesh->bounds);
    mesh->setModelMatrix(Render::Mat44<double>());
    mesh->editModelMatrix().m[12] = entity.origin.x;
    mesh->editModelMatrix().m[13] = entity.origin.y;
    mesh->editModelMatrix().m[14] = entity.origin.z;
    entity.mesh = Render::MeshResource::create(compositeId, mesh);
    return mesh;
}

int32_t selectionIndexOf(VectorLayer* layer)
{
    return layer ? layer->mSelectionIndex : 0;
}

} // namespace

// ------------------------------------------------------------------ mesh ---

VectorMesh::VectorMesh() : MeshResourceData(false)
{
    // Blended batches would fade the ids of a pick: the twin draws those.
    renderReasonMask &= ~static_cast<uint32_t>(Render::RenderReason::SELECTION);
    pickMesh.renderReasonMask = Render::RenderReason::SELECTION;
}

void VectorMesh::finishPickMesh()
{
    pickMesh.renderableType = renderableType;
    pickMesh.batches = batches;
    for (Render::MeshBatch& b : pickMesh.batches)
        b.material.blendMode = 0;
    std::copy(bounds, bounds + 6, pickMesh.bounds);
}

void VectorMesh::addPickTriangles(const uint8_t* vertices, size_t stride, size_t offset, const uint16_t* indices,
                                  size_t count)
{
    pickTriangles.reserve(pickTriangles.size() + count * 3);
    for (size_t i = 0; i < count; ++i) {
        float xyz[3];
        std::memcpy(xyz, vertices + indices[i] * stride + offset, sizeof xyz);
        pickTriangles.insert(pickTriangles.end(), xyz, xyz + 3);
    }
}

int64_t VectorMesh::pickNearest(const double origin[3], const double direction[3], double& best, double hit[3])
{
    const Render::Mat44<double>& m = modelMatrix();
    auto place = [&m](const float* p, double out[3]) {
        for (int r = 0; r < 3; ++r)
            out[r] = m.m[r] * p[0] + m.m[4 + r] * p[1] + m.m[8 + r] * p[2] + m.m[12 + r];
    };
    auto cross = [](const double a[3], const double b[3], double out[3]) {
        out[0] = a[1] * b[2] - a[2] * b[1];
        out[1] = a[2] * b[0] - a[0] * b[2];
        out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    bool found = false;
    for (size_t t = 0; t + 9 <= pickTriangles.size(); t += 9) {
        double a[3], b[3], c[3];
        place(&pickTriangles[t], a);
        place(&pickTriangles[t + 3], b);
        place(&pickTriangles[t + 6], c);
        // Moeller-Trumbore, both faces.
        const double e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        double p[3];
        cross(direction, e2, p);
        const double det = dot(e1, p);
        if (std::fabs(det) < 1e-12)
            continue;
        const double s[3] = {origin[0] - a[0], origin[1] - a[1], origin[2] - a[2]};
        const double u = dot(s, p) / det;
        if (u < 0 || u > 1)
            continue;
        double q[3];
        cross(s, e1, q);
        const double v = dot(direction, q) / det;
        if (v < 0 || u + v > 1)
            continue;
        const double distance = dot(e2, q) / det;
        if (distance <= 0 || distance >= best)
            continue;
        best = distance;
        for (int k = 0; k < 3; ++k)
            hit[k] = origin[k] + direction[k] * distance;
        found = true;
    }
    return found ? entityId : -1;
}

// One 8-bit channel, read by the water shader as alpha.
constexpr int32_t kFootprintFormat = Tarv::PixelFormat::Alpha8;

void VectorEntityGeneratorPoly::makeFootprint(Tarv::Bitmap& bitmap, const std::vector<float>& positions,
                                              const std::vector<uint16_t>& indices)
{
    constexpr int kSize = 256;
    bitmap.allocate(kSize, kSize, kFootprintFormat, 0);
    const size_t vertices = positions.size() / 3;
    if (vertices == 0)
        return;
    float lo[2] = {positions[0], positions[1]}, hi[2] = {positions[0], positions[1]};
    for (size_t v = 0; v < vertices; ++v)
        for (int a = 0; a < 2; ++a) {
            lo[a] = std::min(lo[a], positions[v * 3 + a]);
            hi[a] = std::max(hi[a], positions[v * 3 + a]);
        }
    // A flat extent has no area to fill (and would divide by zero).
    if (!(hi[0] > lo[0]) || !(hi[1] > lo[1]))
        return;
    auto pixelOf = [&](size_t v, int a) {
        return static_cast<double>(static_cast<int>((positions[v * 3 + a] - lo[a]) * kSize / (hi[a] - lo[a])));
    };
    uint8_t* pixels = bitmap.pixels.data();
    for (size_t t = 0; t + 3 <= indices.size(); t += 3) {
        const size_t corner[3] = {indices[t], indices[t + 1], indices[t + 2]};
        if (corner[0] >= vertices || corner[1] >= vertices || corner[2] >= vertices)
            continue;
        const double x[3] = {pixelOf(corner[0], 0), pixelOf(corner[1], 0), pixelOf(corner[2], 0)};
        const double y[3] = {pixelOf(corner[0], 1), pixelOf(corner[1], 1), pixelOf(corner[2], 1)};
        const int rowFirst = std::max(0, static_cast<int>(std::min({y[0], y[1], y[2]})));
        const int rowLast = std::min(kSize - 1, static_cast<int>(std::max({y[0], y[1], y[2]})));
        for (int row = rowFirst; row <= rowLast; ++row) {
            // The span of the triangle on this row: where its edges cross it.
            double left = 1e300, right = -1e300;
            for (int e = 0; e < 3; ++e) {
                const double x0 = x[e], y0 = y[e], x1 = x[(e + 1) % 3], y1 = y[(e + 1) % 3];
                if ((row < std::min(y0, y1)) || (row > std::max(y0, y1)))
                    continue;
                const double cross = y0 == y1 ? x0 : x0 + (row - y0) * (x1 - x0) / (y1 - y0);
                left = std::min({left, cross, y0 == y1 ? x1 : cross});
                right = std::max({right, cross, y0 == y1 ? x1 : cross});
            }
            if (left > right)
                continue;
            const int first = std::max(0, static_cast<int>(left));
            const int last = std::min(kSize - 1, static_cast<int>(right));
            for (int column = first; column <= last; ++column)
                pixels[row * kSize + column] = 255;
        }
    }
    bitmap.gaussianBlur(2.5);
}

// ------------------------------------------------------------------ base ---

IVectorEntityGenerator::IVectorEntityGenerator(int32_t compositeId, int32_t width, int32_t height,
                                               const std::vector<uint8_t>& pixels)
{
    if (IDevice* device = currentDevice()) {
        using namespace Tarv::RenderCore;
        texture_ = device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::RGBA8,
                                         TextureFlags::Linear, 0);
        if (texture_)
            device->uploadTexture(texture_, 0, pixels.data());
    }
    Render::RenderableMesh holder;
    Render::MeshBatch batch;
    batch.diffuseTexture = texture_;
    holder.batches.push_back(batch);
    keeper_ = Render::MeshResource::create(compositeId, holder, true);
}

IVectorEntityGenerator::~IVectorEntityGenerator()
{
    // The keeper frees the texture when it is released on the render thread;
    // with a context current now, free it at once.
    if (keeper_ && keeper_->data && Render::IContext::current())
        keeper_->data->releaseBuffers(true);
}

// ------------------------------------------------------------------ lines ---

namespace {

std::vector<uint8_t> linePixels()
{
    std::vector<uint8_t> p(16 * 16 * 4, 255);
    for (int row = 0; row < 16; ++row) {
        const uint8_t alpha = (row == 0 || row == 15) ? 0 : (row == 1 || row == 14) ? 224 : 255;
        for (int col = 0; col < 16; ++col)
            p[(row * 16 + col) * 4 + 3] = alpha;
    }
    return p;
}

struct Ribbon {
    std::vector<uint8_t> vertices;
    std::vector<uint16_t> indices;
    uint32_t count() const { return static_cast<uint32_t>(vertices.size() / 16); }
    void add(const Vec3& p, int16_t u, int16_t v)
    {
        const float xyz[3] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        uint8_t bytes[16];
        std::memcpy(bytes, &u, 2);
        std::memcpy(bytes + 2, &v, 2);
        std::memcpy(bytes + 4, xyz, 12);
        vertices.insert(vertices.end(), bytes, bytes + 16);
    }
};

} // namespace

VectorEntityGeneratorLine::VectorEntityGeneratorLine(int32_t compositeId)
    : IVectorEntityGenerator(compositeId, 16, 16, linePixels())
{
}

bool VectorEntityGeneratorLine::build(int32_t compositeId, const Foundation::Camera&, VectorEntity& entity,
                                      const Vec3& up, VectorLayer* layer, double distance)
{
    const std::vector<Vec3>& pts = entity.localPoints;
    if (pts.size() < 2)
        return false;
    IDevice* device = currentDevice();
    std::shared_ptr<VectorMesh> mesh = newMesh(entity, compositeId, kLineKind);
    const double s = entity.fixedScale ? 1.0 : distance;
    const int32_t selection = selectionIndexOf(layer);

    auto flush = [&](Ribbon& r, const Animation::Vector4f& color) {
        if (r.indices.empty() || !device)
            return;
        Render::MeshBatch batch;
        batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<uint32_t>(r.vertices.size()),
                                                            r.vertices.data(), false);
        batch.vertexBuffers[1] = createIdStream(device, r.count(), entity.id, selection);
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(r.indices.size() * 2), r.indices.data(),
                                                      false);
        batch.firstVertex = 0;
        batch.vertexEnd = r.count();
        batch.firstIndex = 0;
        batch.count = static_cast<uint32_t>(r.indices.size());
        batch.diffuseTexture = texture_;
        batch.textureMatrix = Render::identity16f();
        batch.textureMatrix[0] = 0.5f;
        batch.textureMatrix[5] = 0.5f;
        batch.textureMatrix[10] = 0.0f;
        setBlendedMaterial(batch, color, entity.depthTest, false);
        setBatchBounds(batch, entity.bounds, entity.origin);
        mesh->batches.push_back(batch);
        mesh->addPickTriangles(r.vertices.data(), 16, 4, r.indices.data(), r.indices.size());
    };

    auto addRibbon = [&](const Animation::Vector4f& color, double halfWidth) {
        const size_t n = pts.size();
        const size_t segments = entity.closed ? n : n - 1;
        Ribbon r;
        r.vertices.reserve(segments * 64);
        r.indices.reserve(segments * 6);
        bool firstOfBatch = true;
        for (size_t i = 0; i < segments; ++i) {
            const Vec3& P = pts[i];
            const Vec3& N = pts[(i + 1) % n];
            int cap = 0;
            if (!entity.closed) {
                if (i == segments - 1)
                    cap = 2;
                else if (i == 0)
                    cap = 1;
            }
            Vec3 side = (P - N).cross(up);
            const double len = side.length();
            side = len > 0 ? side * (halfWidth / len) : Vec3{};
            for (int attempt = 0; attempt < 2; ++attempt) {
                const uint16_t a = static_cast<uint16_t>(r.count());
                const int16_t u0 = cap == 1 ? 0 : 1;
                const int16_t u1 = cap == 2 ? 2 : 1;
                r.add(P + side, u0, 0);
                r.add(P - side, u0, 2);
                r.add(N + side, u1, 0);
                r.add(N - side, u1, 2);
                if (!firstOfBatch) {
                    const uint16_t joint[6] = {static_cast<uint16_t>(a - 2), static_cast<uint16_t>(a - 1), a,
                                               a, static_cast<uint16_t>(a - 1), static_cast<uint16_t>(a + 1)};
                    r.indices.insert(r.indices.end(), joint, joint + 6);
                }
                const uint16_t quad[6] = {a, static_cast<uint16_t>(a + 1), static_cast<uint16_t>(a + 2),
                                          static_cast<uint16_t>(a + 2), static_cast<uint16_t>(a + 1),
                                          static_cast<uint16_t>(a + 3)};
                r.indices.insert(r.indices.end(), quad, quad + 6);
                firstOfBatch = false;
                if (r.count() <= kBatchVertices || attempt == 1)
                    break;
                // Full: flush and write this segment again as the first of a new batch.
                flush(r, color);
                r.vertices.clear();
                r.indices.clear();
                firstOfBatch = true;
            }
        }
        flush(r, color);
    };

    if (entity.outerSize > entity.innerSize)
        addRibbon(entity.outerColor, entity.outerSize * s * 0.5);
    addRibbon(entity.innerColor, entity.innerSize * s * 0.5);
    mesh->finishPickMesh();
    return true;
}

// ---------------------------------------------------------------- circles ---

namespace {

std::vector<uint8_t> whitePixels()
{
    return std::vector<uint8_t>(4 * 4 * 4, 255);
}

} // namespace

VectorEntityGeneratorCircle::VectorEntityGeneratorCircle(int32_t compositeId)
    : IVectorEntityGenerator(compositeId, 4, 4, whitePixels())
{
}

void VectorEntityGeneratorCircle::makeRing(const Vec3& c, const Vec3& axis, double r1, double r2, int n,
                                           std::vector<float>& vertices, std::vector<uint16_t>& indices)
{
    // p must be across the axis: y unless the axis lies along y (either way).
    Vec3 u{0, 1, 0};
    if (axis.cross(u).length() < 1.1920928955078125e-7 * axis.length())
        u = {0, 0, 1};
    Vec3 p = axis.cross(u);
    if (p.length() != 0)
        p = p.normalized();
    const double step = 2 * 3.141592653589793 / n;
    auto push = [&](const Vec3& v, float tu, float tv) {
        const float f[5] = {tu, tv, static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z)};
        vertices.insert(vertices.end(), f, f + 5);
    };
    for (int i = 0; i < n; ++i) {
        const auto q0 = Foundation::Quaternion<double>::fromAxisAngle(axis, i * step);
        const auto q1 = Foundation::Quaternion<double>::fromAxisAngle(axis, (i + 1) * step);
        const uint16_t b = static_cast<uint16_t>(vertices.size() / 5);
        push(c + q0.rotate(p * r1), 0, 0);
        push(c + q0.rotate(p * r2), 0, 1);
        push(c + q1.rotate(p * r2), 1, 1);
        push(c + q1.rotate(p * r1), 1, 0);
        const uint16_t tri[6] = {b, static_cast<uint16_t>(b + 1), static_cast<uint16_t>(b + 2),
                                 static_cast<uint16_t>(b + 2), b, static_cast<uint16_t>(b + 3)};
        indices.insert(indices.end(), tri, tri + 6);
    }
}

bool VectorEntityGeneratorCircle::build(int32_t compositeId, const Foundation::Camera&, VectorEntity& entity,
                                        const Vec3& up, VectorLayer* layer, double)
{
    // Each centre takes 400 vertices with its ring: beyond this the 16-bit indices wrap.
    constexpr size_t kMaxCentres = 163;
    // Every disc lies within its centre plus or minus the larger size.
    const double m = std::max(entity.innerSize, entity.outerSize);
    Vec3 lo = entity.localPoints.empty() ? Vec3{} : entity.localPoints.front(), hi = lo;
    for (const Vec3& c : entity.localPoints) {
        lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
        hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
    }
    entity.bounds[0] = entity.origin.x + lo.x - m;
    entity.bounds[1] = entity.origin.y + lo.y - m;
    entity.bounds[2] = entity.origin.z + lo.z - m;
    entity.bounds[3] = entity.origin.x + hi.x + m;
    entity.bounds[4] = entity.origin.y + hi.y + m;
    entity.bounds[5] = entity.origin.z + hi.z + m;
    std::shared_ptr<VectorMesh> mesh = newMesh(entity, compositeId, kTexturedKind);
    std::vector<float> discV, ringV;
    std::vector<uint16_t> discI, ringI;
    discV.reserve(1000);
    ringV.reserve(1000);
    discI.reserve(300);
    ringI.reserve(300);
    const bool ring = entity.outerSize > entity.innerSize;
    size_t centres = 0;
    for (const Vec3& c : entity.localPoints) {
        if (++centres > kMaxCentres) {
            Tarv::printMessage(Tarv::LogWarning, "MapObject::VectorEntityGeneratorCircle::build()",
                               "Circles entity %lld has more than %zu points; the rest are not drawn.",
                               static_cast<long long>(entity.id), kMaxCentres);
            break;
        }
        if (ring)
            makeRing(c, up, entity.innerSize, entity.outerSize, 50, ringV, ringI);
        makeRing(c, up, 0, entity.innerSize, 50, discV, discI);
    }
    IDevice* device = currentDevice();
    const int32_t selection = selectionIndexOf(layer);
    auto addBatch = [&](const std::vector<float>& v, const std::vector<uint16_t>& i,
                        const Animation::Vector4f& color) {
        Render::MeshBatch batch;
        batch.count = static_cast<uint32_t>(i.size());
        batch.vertexEnd = static_cast<uint32_t>(v.size() / 5);
        setBlendedMaterial(batch, color, entity.depthTest, false);
        batch.diffuseTexture = texture_;
        setBatchBounds(batch, entity.bounds, entity.origin);
        if (device && !v.empty()) {
            batch.vertexBuffers[0] = device->createVertexBuffer(static_cast<uint32_t>(v.size() * 4), v.data(), false);
            batch.vertexBuffers[1] = createIdStream(device, v.size() / 5, entity.id, selection);
            batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(i.size() * 2), i.data(), false);
        }
        mesh->batches.push_back(batch);
        mesh->addPickTriangles(reinterpret_cast<const uint8_t*>(v.data()), 20, 8, i.data(), i.size());
    };
    if (ring)
        addBatch(ringV, ringI, entity.outerColor);
    addBatch(discV, discI, entity.innerColor);
    std::copy(entity.bounds, entity.bounds + 6, mesh->bounds);
    mesh->finishPickMesh();
    return true;
}

// --------------------------------------------------------------- polygons ---

bool PolygonTriangulation::Less::operator()(const Vec3& a, const Vec3& b) const
{
    constexpr double eps = 2.220446049250313e-16;
    if (a.x < b.x - eps)
        return true;
    if (b.x < a.x - eps)
        return false;
    if (a.y < b.y - eps)
        return true;
    if (b.y < a.y - eps)
        return false;
    return a.z < b.z - eps;
}

void PolygonTriangulation::emit(const Vec3& a, const Vec3& b, const Vec3& c)
{
    for (const Vec3* v : {&a, &b, &c}) {
        auto it = table.find(*v);
        if (it == table.end()) {
            if (vertices.size() >= 65536) {
                overflow = true;
                error = 1;
                return;
            }
            it = table.emplace(*v, static_cast<uint16_t>(vertices.size())).first;
            vertices.push_back(*v);
        }
        indices.push_back(it->second);
    }
}

namespace {

void GLAPIENTRY onBegin(GLenum type, void* data)
{
    auto* s = static_cast<PolygonTriangulation*>(data);
    s->primitive = static_cast<int32_t>(type);
    s->heldCount = 0;
    s->stripParity = 0;
}

void GLAPIENTRY onVertex(void* vertex, void* data)
{
    auto* s = static_cast<PolygonTriangulation*>(data);
    const double* p = static_cast<const double*>(vertex);
    const Vec3 v{p[0], p[1], p[2]};
    if (s->heldCount < 2) {
        s->held[s->heldCount++] = v;
        return;
    }
    switch (s->primitive) {
    case GL_TRIANGLES:
        s->emit(s->held[0], s->held[1], v);
        s->heldCount = 0;
        break;
    case GL_TRIANGLE_STRIP:
        if (s->stripParity == 0)
            s->emit(s->held[0], s->held[1], v);
        else
            s->emit(s->held[0], v, s->held[1]);
        s->held[0] = s->held[1];
        s->held[1] = v;
        s->stripParity ^= 1;
        break;
    case GL_TRIANGLE_FAN:
        s->emit(s->held[0], s->held[1], v);
        s->held[1] = v;
        break;
    default:
        break;
    }
}

void GLAPIENTRY onCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data)
{
    auto* s = static_cast<PolygonTriangulation*>(data);
    s->combined.emplace_back(new double[3]{coords[0], coords[1], coords[2]});
    *out = s->combined.back().get();
}

void GLAPIENTRY onError(GLenum, void* data)
{
    static_cast<PolygonTriangulation*>(data)->error = 1;
}

} // namespace

bool VectorEntityGeneratorPoly::triangulate(PolygonTriangulation& state, const std::vector<Vec3>& outline,
                                            const std::vector<std::vector<Vec3>>& holes, const Vec3& normal)
{
    using Callback = void(GLAPIENTRY*)();
    state.error = 0;
    GLUtesselator* tess = gluNewTess();
    if (!tess)
        return false;
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<Callback>(&onBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(&onVertex));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(&onError));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(&onCombine));
    // Odd: a hole is empty whichever way it winds.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_ODD);
    gluTessNormal(tess, normal.x, normal.y, normal.z);
    // GLU keeps pointers to the coordinates until the polygon ends.
    std::vector<std::vector<double>> keep;
    keep.reserve(1 + holes.size());
    auto contour = [&](const std::vector<Vec3>& points, bool reversed) {
        keep.emplace_back();
        std::vector<double>& c = keep.back();
        c.reserve(points.size() * 3);
        for (size_t i = 0; i < points.size(); ++i) {
            const Vec3& p = points[reversed ? points.size() - 1 - i : i];
            c.push_back(p.x);
            c.push_back(p.y);
            c.push_back(p.z);
        }
        gluTessBeginContour(tess);
        for (size_t i = 0; i < points.size(); ++i)
            gluTessVertex(tess, &c[i * 3], &c[i * 3]);
        gluTessEndContour(tess);
    };
    gluTessBeginPolygon(tess, &state);
    contour(outline, false);
    for (const std::vector<Vec3>& hole : holes)
        contour(hole, true);
    gluTessEndPolygon(tess);
    gluDeleteTess(tess);
    return state.error == 0;
}

VectorEntityGeneratorPoly::VectorEntityGeneratorPoly(int32_t compositeId)
    : IVectorEntityGenerator(compositeId, 4, 4, whitePixels())
{
}

std::vector<float> VectorEntityGeneratorPoly::meshVertices(const std::vector<Vec3>& source,
                                                           const std::vector<Vec3>& local)
{
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    if (!source.empty()) {
        minX = maxX = source[0].x;
        minY = maxY = source[0].y;
        for (const Vec3& q : source) {
            minX = std::min(minX, q.x);
            maxX = std::max(maxX, q.x);
            minY = std::min(minY, q.y);
            maxY = std::max(maxY, q.y);
        }
    }
    // A polygon without extent on an axis has texture coordinate 0 there (no 0 / 0).
    const double spanX = maxX > minX ? maxX - minX : 1, spanY = maxY > minY ? maxY - minY : 1;
    std::vector<float> vertices;
    vertices.reserve(local.size() * 5);
    for (size_t i = 0; i < local.size(); ++i) {
        const Vec3& q = i < source.size() ? source[i] : Vec3{minX, minY, 0};
        const Vec3& p = local[i];
        const float f[5] = {static_cast<float>((q.x - minX) / spanX), static_cast<float>((q.y - minY) / spanY),
                            static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        vertices.insert(vertices.end(), f, f + 5);
    }
    return vertices;
}

bool VectorEntityGeneratorPoly::build(int32_t compositeId, const Foundation::Camera&, VectorEntity& entity,
                                      const Vec3&, VectorLayer* layer, double)
{
    if (entity.localPoints.size() < 3)
        return false;
    std::shared_ptr<VectorMesh> mesh = newMesh(entity, compositeId, kTexturedKind);
    if (entity.triangleIndices.empty() || entity.dynamic) {
        entity.triangleIndices.clear();
        std::vector<Vec3> outline = entity.rawPoints;
        if (entity.sampleHeight)
            for (size_t i = 0; i < outline.size() && i < entity.pointHeights.size(); ++i)
                outline[i].z = entity.pointHeights[i];
        std::vector<std::vector<Vec3>> holes(entity.holes.begin(), entity.holes.end());
        // Hole rings carry heights above the ground like the outline: on a
        // sampled polygon they stand on the ground too, or the surface would
        // dip under the terrain towards them.
        if (entity.sampleHeight && layer)
            for (std::vector<Vec3>& hole : holes)
                for (Vec3& p : hole) {
                    double ground = 0;
                    if (layer->groundHeightAt(p, ground))
                        p.z = ground + entity.heightOffset + p.z;
                }
        PolygonTriangulation state;
        if (triangulate(state, outline, holes, {0, 0, 1}) && !state.indices.empty()) {
            ++entity.pointsVersion;
            entity.rawCopy.clear();
            entity.worldPoints.clear();
            entity.pointIndex.clear();
            for (uint32_t i = 0; i < state.vertices.size(); ++i) {
                const Vec3& raw = state.vertices[i];
                entity.rawCopy.push_back(raw);
                double in[3] = {raw.x, raw.y, raw.z}, out[3];
                if (layer)
                    layer->globalToProjected(in, out);
                else
                    std::copy(in, in + 3, out);
                entity.worldPoints.push_back({out[0], out[1], out[2]});
                entity.pointIndex.insert(in, i);
            }
            entity.pointIndex.build();
            entity.updateLocalPoints();
            entity.triangleIndices = state.indices;
        } else if (state.error) {
            Tarv::printMessage(Tarv::LogWarning, nullptr, "Failed to triangulate poly.");
        }
    }
    const std::vector<Vec3>& source = entity.rawCopy.empty() ? entity.rawPoints : entity.rawCopy;
    if (entity.triangleIndices.empty())
        return false;
    // Indices past the local points would read outside the vertex buffer.
    for (uint16_t i : entity.triangleIndices)
        if (i >= entity.localPoints.size())
            return false;
    const std::vector<float> vertices = meshVertices(source, entity.localPoints);
    Render::MeshBatch batch;
    batch.count = static_cast<uint32_t>(entity.triangleIndices.size());
    batch.vertexEnd = static_cast<uint32_t>(vertices.size() / 5);
    setBlendedMaterial(batch, entity.innerColor, entity.depthTest, entity.depthTest);
    batch.diffuseTexture = texture_;
    setBatchBounds(batch, entity.bounds, entity.origin);
    if (IDevice* device = currentDevice()) {
        batch.vertexBuffers[0] =
            device->createVertexBuffer(static_cast<uint32_t>(vertices.size() * 4), vertices.data(), false);
        batch.vertexBuffers[1] = createIdStream(device, vertices.size() / 5, entity.id, selectionIndexOf(layer));
        batch.indexBuffer = device->createIndexBuffer(static_cast<uint32_t>(entity.triangleIndices.size() * 2),
                                                      entity.triangleIndices.data(), false);
    }
    mesh->batches.push_back(batch);
    mesh->addPickTriangles(reinterpret_cast<const uint8_t*>(vertices.data()), 20, 8, entity.triangleIndices.data(),
                           entity.triangleIndices.size());
    if (!entity.footprintTexture) {
        std::vector<float> flat;
        flat.reserve(source.size() * 3);
        for (const Vec3& q : source) {
            flat.push_back(static_cast<float>(q.x));
            flat.push_back(static_cast<float>(q.y));
            flat.push_back(0.0f);
        }
        Tarv::Bitmap mask;
        makeFootprint(mask, flat, entity.triangleIndices);
        entity.footprintTexture =
            std::make_shared<Render::TextureResource>(compositeId, mask, mask.width, mask.height, 16);
    }
    std::copy(entity.bounds, entity.bounds + 6, mesh->bounds);
    mesh->finishPickMesh();
    return true;
}

} // namespace MapObject
