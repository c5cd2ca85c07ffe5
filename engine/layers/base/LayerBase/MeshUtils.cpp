#include "LayerBase/MeshUtils.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Render {
namespace MeshUtils {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kBig = 3.4028234663852886e38;

void apply(const Matrix m, const double p[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
}

void apply3(const Matrix m, const double p[3], double out[3])
{
    for (int r = 0; r < 3; ++r)
        out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2];
}

void normalise(double v[3])
{
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0)
        for (int a = 0; a < 3; ++a)
            v[a] /= len;
}

void push(Geometry& g, int16_t u, int16_t v, const double n[3], const double p[3])
{
    uint8_t bytes[28];
    std::memcpy(bytes, &u, 2);
    std::memcpy(bytes + 2, &v, 2);
    size_t at = 4;
    if (g.normals) {
        const float f[3] = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
        std::memcpy(bytes + at, f, 12);
        at += 12;
    }
    const float f[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    std::memcpy(bytes + at, f, 12);
    g.vertices.insert(g.vertices.end(), bytes, bytes + at + 12);
}

// Texture coordinate 1 or 0 stored as 32767 or -32768.
int16_t alternating(int column)
{
    return column % 2 == 0 ? int16_t{32767} : int16_t{-32768};
}

void tri(Geometry& g, int a, int b, int c)
{
    g.indices.push_back(static_cast<uint16_t>(a));
    g.indices.push_back(static_cast<uint16_t>(b));
    g.indices.push_back(static_cast<uint16_t>(c));
}

void grid(Geometry& g, int rows, int columns)
{
    for (int s = 0; s < rows; ++s)
        for (int k = 0; k < columns; ++k) {
            const int a = (columns + 1) * s + k, c = (columns + 1) * (s + 1) + k;
            tri(g, a, a + 1, c);
            tri(g, c, a + 1, c + 1);
        }
}

void widen(double bounds[6], const double p[3])
{
    for (int a = 0; a < 3; ++a) {
        bounds[a] = std::min(bounds[a], p[a]);
        bounds[3 + a] = std::max(bounds[3 + a], p[a]);
    }
}

} // namespace

void Geometry::position(uint32_t i, double out[3]) const
{
    float f[3];
    std::memcpy(f, &vertices[i * stride() + (normals ? 16 : 4)], 12);
    for (int a = 0; a < 3; ++a)
        out[a] = f[a];
}

void Geometry::normal(uint32_t i, double out[3]) const
{
    float f[3] = {0, 0, 0};
    if (normals)
        std::memcpy(f, &vertices[i * stride() + 4], 12);
    for (int a = 0; a < 3; ++a)
        out[a] = f[a];
}

void Geometry::texCoord(uint32_t i, int16_t out[2]) const
{
    std::memcpy(out, &vertices[i * stride()], 4);
}

Geometry coneGeometry(int n, double L, const Matrix m, bool normals)
{
    Geometry g;
    g.normals = normals;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j <= n; ++j) {
            const float theta = static_cast<float>(2 * kPi * j / n);
            const double local[3] = {(1 - i) * std::sin(theta), (1 - i) * std::cos(theta), i * L};
            const double nl[3] = {L * std::sin(theta), L * std::cos(theta), 1 / L};
            double p[3], nn[3];
            apply(m, local, p);
            apply3(m, nl, nn);
            normalise(nn);
            push(g, alternating(j), alternating(j), nn, p);
        }
    for (int k = 0; k < n; ++k)
        tri(g, k + 1, k, n + 1 + k);
    return g;
}

Geometry cylinderGeometry(int n, double L, const Matrix m, bool normals)
{
    Geometry g;
    g.normals = normals;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j <= n; ++j) {
            const float theta = static_cast<float>(2 * kPi * j / n);
            const double local[3] = {std::sin(theta), std::cos(theta), i * L};
            double p[3], nn[3];
            apply(m, local, p);
            apply3(m, local, nn);
            normalise(nn);
            push(g, alternating(j), alternating(j), nn, p);
        }
    for (int l = 0; l <= n; ++l) {
        tri(g, l + 1, l, l + n + 1);
        tri(g, l, l + n, l + n + 1);
    }
    return g;
}

Geometry boxGeometry(const Matrix m, bool normals)
{
    static const double faces[6][3] = {{0, 0, 1}, {0, 1, 0}, {0, 0, -1}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    static const double corners[6][4][3] = {
        {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}},       {{-1, 1, 1}, {1, 1, 1}, {1, 1, -1}, {-1, 1, -1}},
        {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1}},   {{-1, -1, -1}, {1, -1, -1}, {1, -1, 1}, {-1, -1, 1}},
        {{1, -1, -1}, {1, 1, -1}, {1, 1, 1}, {1, -1, 1}},       {{-1, 1, -1}, {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1}}};
    static const int16_t uv[4][2] = {{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}};
    Geometry g;
    g.normals = normals;
    for (int f = 0; f < 6; ++f) {
        double nn[3];
        apply3(m, faces[f], nn);
        normalise(nn);
        for (int c = 0; c < 4; ++c) {
            double p[3];
            apply(m, corners[f][c], p);
            push(g, uv[c][0], uv[c][1], nn, p);
        }
        const int o = 4 * f;
        tri(g, o, o + 3, o + 2);
        tri(g, o + 2, o + 1, o);
    }
    return g;
}

Geometry quadGeometry(const Matrix m, bool normals)
{
    static const double corners[4][3] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    static const int16_t uv[4][2] = {{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}};
    Geometry g;
    g.normals = normals;
    const double up[3] = {0, 0, 1};
    double nn[3];
    apply3(m, up, nn);
    normalise(nn);
    for (int c = 0; c < 4; ++c) {
        double p[3];
        apply(m, corners[c], p);
        push(g, uv[c][0], uv[c][1], nn, p);
    }
    tri(g, 0, 3, 2);
    tri(g, 2, 1, 0);
    return g;
}

namespace {

Geometry sphere(int n, int stacks, const double* m, bool normals)
{
    Geometry g;
    g.normals = normals;
    for (int s = 0; s <= stacks; ++s)
        for (int k = 0; k <= n; ++k) {
            const float beta = static_cast<float>(kPi * s / stacks);
            const float alpha = static_cast<float>(2 * kPi * k / n);
            const double w[3] = {std::sin(beta) * std::sin(alpha), std::sin(beta) * std::cos(alpha), std::cos(beta)};
            double p[3] = {w[0], w[1], w[2]};
            if (m)
                apply(m, w, p);
            push(g, s % 2 ? int16_t{32767} : int16_t{-32768}, (1 - k % 2) ? int16_t{32767} : int16_t{-32768}, w, p);
        }
    grid(g, stacks, n);
    return g;
}

} // namespace

Geometry sphereGeometry(int slices, int stacks, const Matrix m, bool normals)
{
    return sphere(slices, stacks, m, normals);
}

Geometry unitSphereGeometry(int slices, int stacks, bool normals)
{
    return sphere(slices, stacks, nullptr, normals);
}

Geometry torusGeometry(int n, int rings, double a, double b, const Matrix m, bool normals)
{
    Geometry g;
    g.normals = normals;
    const double R = (a + b) / 2, t = b - a;
    for (int i = 0; i <= rings; ++i) {
        const double theta = 2 * kPi * i / rings;
        const double c = std::cos(theta), s = std::sin(theta);
        for (int j = 0; j <= n; ++j) {
            const double phi = 2 * kPi * j / n;
            const double local[3] = {t * std::sin(phi), 0, t * std::cos(phi)};
            // F's 3x3 is the rotation about z; F's translation is R along the rotated x axis.
            const double o[3] = {c * local[0] - s * local[1], s * local[0] + c * local[1], local[2]};
            const double centre[3] = {c * R, s * R, 0};
            const double q[3] = {centre[0] + o[0], centre[1] + o[1], centre[2] + o[2]};
            double p[3], nn[3];
            apply(m, q, p);
            apply3(m, o, nn);
            normalise(nn);
            push(g, alternating(j), alternating(j), nn, p);
        }
    }
    grid(g, rings, n);
    return g;
}

Geometry sectorGeometry(double r, const Matrix m, double start, double end, uint16_t n, bool normals,
                        double bounds[6])
{
    Geometry g;
    g.normals = normals;
    for (int a = 0; a < 3; ++a) {
        bounds[a] = kBig;
        bounds[3 + a] = -kBig;
    }
    // The rim needs two points (the step divides by n - 1): fewer give nothing.
    if (n < 2)
        return g;
    const double zAxis[3] = {0, 0, 1};
    double nn[3];
    apply(m, zAxis, nn);  // the point (0, 0, 1), translation included
    normalise(nn);
    const double centre[3] = {0, 0, 0};
    double p[3];
    apply(m, centre, p);
    push(g, 0, 0, nn, p);
    widen(bounds, p);
    for (int k = 0; k < n; ++k) {
        const double angle = start + k * (end - start) / (n - 1);
        const double rim[3] = {r * std::cos(angle), r * std::sin(angle), 0};
        apply(m, rim, p);
        push(g, 0, 0, nn, p);
        widen(bounds, p);
    }
    for (int k = 1; k <= n - 1; ++k)
        tri(g, 0, k, k + 1);
    return g;
}

Geometry tubeGeometry(int n, int f, const Matrix m, double start, double sweep, double c, double d, double e,
                      bool centred, double bounds[6])
{
    Geometry g;
    g.normals = true;
    for (int a = 0; a < 3; ++a) {
        bounds[a] = kBig;
        bounds[3 + a] = -kBig;
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < f; ++j) {
            const int a = j + i * (f + 1), cc = j + (i + 1) * (f + 1);
            tri(g, a, a + 1, cc);
            tri(g, cc, a + 1, cc + 1);
        }
    for (int i = 0; i <= n; ++i) {
        double angle = start + sweep * i / n;
        if (centred)
            angle -= sweep / 2;
        const double ca = std::cos(angle), sa = std::sin(angle);
        // R = M x rotation(angle about z) x translation(c, 0, 0)
        double R[16];
        const double rot[16] = {ca, sa, 0, 0, -sa, ca, 0, 0, 0, 0, 1, 0, ca * c, sa * c, 0, 1};
        for (int col = 0; col < 4; ++col)
            for (int row = 0; row < 4; ++row) {
                double s = 0;
                for (int k = 0; k < 4; ++k)
                    s += m[k * 4 + row] * rot[col * 4 + k];
                R[col * 4 + row] = s;
            }
        const double radius = d + (e - d) * i / n;
        for (int j = 0; j <= f; ++j) {
            const double phi = 2 * kPi * j / f;
            const double local[3] = {radius * std::sin(phi), 0, radius * std::cos(phi)};
            double o[3], nn[3];
            apply3(R, local, o);
            const double p[3] = {R[12] + o[0], R[13] + o[1], R[14] + o[2]};
            apply3(m, o, nn);
            normalise(nn);
            push(g, -32768, -32768, nn, p);
            widen(bounds, p);
        }
    }
    return g;
}

void fillBatch(MeshBatch& batch, const Geometry& g, Tarv::RenderCore::IDevice& device)
{
    batch.vertexBuffers[0] =
        device.createVertexBuffer(static_cast<uint32_t>(g.vertices.size()), g.vertices.data(), false);
    batch.indexBuffer = device.createIndexBuffer(static_cast<uint32_t>(g.indices.size() * 2), g.indices.data(), false);
    batch.streamStrides[0] = static_cast<int32_t>(g.stride());
    batch.firstVertex = 0;
    batch.vertexEnd = g.vertexCount();
    batch.firstIndex = 0;
    batch.count = static_cast<uint32_t>(g.indices.size());
    batch.diffuseTexture = 0;
    batch.material.reserved = 0;
    batch.material.stateSwitch = true;
    batch.material.alphaTest = false;
    batch.textureMatrix = identity16f();
    batch.textureMatrix[0] = batch.textureMatrix[5] = 1.0f / 65535.0f;
    batch.textureMatrix[10] = 0;
    batch.textureMatrix[12] = batch.textureMatrix[13] = 32768.0f / 65535.0f;
}

namespace {

void build(MeshBatch& batch, const Geometry& g, bool switchesOff)
{
    IContext* context = IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    fillBatch(batch, g, *device);
    if (switchesOff)
        batch.material.stateSwitch = false;
}

} // namespace

void buildConeMesh(MeshBatch& b, int n, double L, const Matrix m, bool normals)
{
    build(b, coneGeometry(n, L, m, normals), false);
}
void buildCylinderMesh(MeshBatch& b, int n, double L, const Matrix m, bool normals)
{
    build(b, cylinderGeometry(n, L, m, normals), false);
}
void buildBoxMesh(MeshBatch& b, const Matrix m, bool normals)
{
    build(b, boxGeometry(m, normals), false);
}
void buildQuadMesh(MeshBatch& b, const Matrix m, bool normals)
{
    build(b, quadGeometry(m, normals), false);
}
void buildSphereMesh(MeshBatch& b, int slices, int stacks, const Matrix m, bool normals)
{
    build(b, sphereGeometry(slices, stacks, m, normals), true);
}
void buildUnitSphereMesh(MeshBatch& b, int slices, int stacks, bool normals)
{
    build(b, unitSphereGeometry(slices, stacks, normals), true);
}
void buildTorusMesh(MeshBatch& b, int sides, int rings, double inner, double outer, const Matrix m, bool normals)
{
    build(b, torusGeometry(sides, rings, inner, outer, m, normals), false);
}

} // namespace MeshUtils
} // namespace Render
