#include "Cfd/GLObjectLines.h"

#include <cmath>
#include <cstring>

namespace CFD {

namespace {

constexpr double kLinePi = 3.14159265358979323846;

// The pseudo-random phases of animated dashes: the C library's reference
// generator, reseeded with 0 at every build, so that every build (on any
// thread) gives every segment the same phase without touching rand()'s
// process-wide state.
class DashPhases {
public:
    int next()
    {
        state_ = state_ * 1103515245u + 12345u;
        return static_cast<int>((state_ / 65536u) % 32768u);
    }

private:
    uint32_t state_ = 0;
};

Vec3f lineCross(const Vec3f& a, const Vec3f& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

LineObject::LineObject(const char* objectTag, SceneOwner* sceneOwner, bool displaced)
    : CGLObject(objectTag, sceneOwner), displaced_(displaced)
{
}

void LineObject::clear()
{
    std::vector<Vec3f>().swap(positions);
    std::vector<Vec3f>().swap(directions);
    std::vector<Vec3f>().swap(displacements);
    std::vector<int32_t>().swap(primitiveSizes);
    std::vector<int32_t>().swap(indices);
    batches.reset();
}

void LineObject::decodePoint(size_t i, uint16_t x, uint16_t y, uint16_t z, uint16_t theta, uint16_t phi)
{
    const double q = 1.5259021896696422e-05;
    positions[i] = {static_cast<float>(x * q * pointScale[0] + pointOffset[0]),
                    static_cast<float>(y * q * pointScale[1] + pointOffset[1]),
                    static_cast<float>(z * q * pointScale[2] + pointOffset[2])};
    const double t = theta * 4.793763109162727e-05;
    const double p = phi / 65535.0 * 2 * kLinePi - kLinePi;
    directions[i] = {static_cast<float>(std::sin(t) * std::cos(p)), static_cast<float>(std::sin(t) * std::sin(p)),
                     static_cast<float>(std::cos(t))};
}

void LineObject::readFixedTopology(ByteCursor& c)
{
    const int32_t m = c.get<int32_t>();
    if (m <= 0 || !c.fits(static_cast<uint64_t>(m), 1)) {
        if (m > 0)
            c.fail();
        return;
    }
    std::vector<uint8_t> sizes(static_cast<size_t>(m));
    c.read(sizes.data(), sizes.size());
    primitiveSizes.assign(sizes.begin(), sizes.end());
    uint64_t total = 0;
    for (uint8_t s : sizes)
        total += s;
    const bool wide = positions.size() >= 65536;
    if (!c.fits(total, wide ? 4 : 2)) {
        c.fail();
        return;
    }
    indices.resize(static_cast<size_t>(total));
    for (int32_t& index : indices)
        index = wide ? c.get<int32_t>() : static_cast<int32_t>(c.get<uint16_t>());
}

void LineObject::registerLineItems(ImportBramletViewerClass::ItemList& items)
{
    using ImportBramletViewerClass::CArrayItem;
    items.addItem(500, &flags, 4, 1);
    items.addItem(501, &lineType, 4, 1);
    items.addItem(502, &headWidth, 4, 1);
    items.addItem(503, &headLength, 4, 1);
    items.addItem(504, &lineWidth, 4, 1);
    items.addItem(505, &color, 4, 1);
    items.addItem(506, pointOffset, 4, 3);
    items.addItem(507, pointScale, 4, 3);
    items.addArrayItem(CArrayItem<int32_t, uint8_t>(509, &primitiveSizes));
    items.addArrayItem(CArrayItem<int32_t, uint16_t>(510, &taggedIndices_));
    items.addArrayItem(CArrayItem<int32_t, int32_t>(511, &taggedIndices_));
}

void LineObject::takeTaggedIndices()
{
    indices = std::move(taggedIndices_);
    taggedIndices_.clear();
}

void LineObject::buildArrowMesh(float width, float headW, float headL, std::vector<float>& out)
{
    Vec3f N[10], A[10], B[10], C[10];
    const float r1 = 0.1f * width;
    const float h = 1.0f - 0.6f * headL;
    const float r2 = 0.2f * headW * headL;
    for (int k = 0; k < 10; ++k) {
        const float a = static_cast<float>(k * 0.1 * 2 * kLinePi);
        const float c = std::cos(a), s = std::sin(a);
        N[k] = {c, s, 0};
        A[k] = {r1 * c, r1 * s, 0};
        B[k] = {r1 * c, r1 * s, h};
        C[k] = {r2 * c, r2 * s, h};
    }
    const Vec3f tip{0, 0, 1}, down{0, 0, -1};
    auto put = [&out](const Vec3f& p, const Vec3f& n) { out.insert(out.end(), {p.x, p.y, p.z, n.x, n.y, n.z}); };
    for (int k = 0; k < 10; ++k) {
        const int j = (k + 1) % 10;
        put(A[k], N[k]), put(A[j], N[j]), put(B[j], N[j]);
        put(A[k], N[k]), put(B[j], N[j]), put(B[k], N[k]);
    }
    for (int k = 0; k < 10; ++k) {
        const int j = (k + 1) % 10;
        put(C[k], N[k]), put(C[j], N[j]), put(tip, N[k]);
    }
    for (int k = 1; k <= 8; ++k)
        put(A[0], down), put(A[k], down), put(A[k + 1], down);
    for (int k = 1; k <= 8; ++k)
        put(C[0], down), put(C[k], down), put(C[k + 1], down);
}

void LineObject::buildLines()
{
    using namespace Render::CFDDrawType;
    const float r = (color & 0xFF) * kByteToUnit, g = ((color >> 8) & 0xFF) * kByteToUnit,
                b = ((color >> 16) & 0xFF) * kByteToUnit;
    const bool applyType = (flags & 0x10000u) != 0;
    const float zOffset = screenSpace ? 0.001f : 0.0f;
    Render::CFDBatch main, second;
    if (screenSpace) {
        main.screenSpace = 1;
        std::memcpy(main.screenMatrix, matrix, sizeof matrix);
    }
    const int32_t kind = applyType ? lineType : 0;
    switch (kind) {
    case 0: main.type = displaced_ ? Lines2Type0 : LinesType0; break;
    case 1: main.type = displaced_ ? Lines2Type1 : LinesType1; break;
    case 2: main.type = displaced_ ? Lines2Type2 : LinesType2; break;
    case 3: main.type = displaced_ ? Lines2Type3 : LinesType3; break;
    case 4: main.type = displaced_ ? Lines2Type4 : LinesType4; break;
    default: main.type = displaced_ ? Lines2Type0 : LinesType0; break;
    }
    if (kind != 4) {
        main.style.color[0] = r;
        main.style.color[1] = g;
        main.style.color[2] = b;
        main.style.color[3] = 1.0f;
    }
    main.style.lineWidth = lineWidth;
    const Vec3f U = displaced_ ? Vec3f{0.57735026f, 0.57735026f, 0.57735026f}
                               : Vec3f{-0.70619065f, 0.13804606f, 0.6944336f};
    const float m = displacementFactor();
    const size_t segments = primitiveSizes.size();
    if (kind == 3)
        buildArrowMesh(lineWidth, headWidth, headLength, main.vertices);

    auto point = [&](int32_t index, Vec3f& out) {
        if (index < 0 || static_cast<size_t>(index) >= positions.size())
            return false;
        out = positions[static_cast<size_t>(index)];
        if (displaced_ && static_cast<size_t>(index) < displacements.size()) {
            const Vec3f& d = displacements[static_cast<size_t>(index)];
            out = {out.x + m * d.x, out.y + m * d.y, out.z + m * d.z};
        }
        return true;
    };
    auto line = [&](const Vec3f& p, const Vec3f& q) {
        main.vertices.insert(main.vertices.end(), {p.x, p.y, p.z + zOffset, q.x, q.y, q.z + zOffset});
    };

    DashPhases phases;
    for (size_t i = 0; i < segments; ++i) {
        const int phase = phases.next();
        Vec3f P, Q;
        // Segments whose indices name no point are outside the format.
        if (2 * i + 1 >= indices.size() || !point(indices[2 * i], P) || !point(indices[2 * i + 1], Q))
            continue;
        if (kind < 0 || kind > 4)
            continue;
        if (kind == 0) {
            line(P, Q);
            continue;
        }
        if (kind == 1 || kind == 2) {
            line(P, Q);
            const Vec3f diff{P.x - Q.x, P.y - Q.y, P.z - Q.z};
            const float H = std::sqrt(diff.x * diff.x + diff.y * diff.y + diff.z * diff.z);
            if (H == 0)
                continue;
            const Vec3f d{diff.x / H, diff.y / H, diff.z / H};
            const Vec3f S = lineCross(d, U);
            const float X = 0.2f * headWidth, Y = 0.3f * headLength;
            const Vec3f wPlus{Q.x + (d.x + X * S.x) * H * Y, Q.y + (d.y + X * S.y) * H * Y,
                              Q.z + (d.z + X * S.z) * H * Y};
            const Vec3f wMinus{Q.x + (d.x - X * S.x) * H * Y, Q.y + (d.y - X * S.y) * H * Y,
                               Q.z + (d.z - X * S.z) * H * Y};
            if (kind == 1) {
                line(Q, wPlus);
                line(Q, wMinus);
            } else {
                second.vertices.insert(second.vertices.end(), {Q.x, Q.y, Q.z, wPlus.x, wPlus.y, wPlus.z, wMinus.x,
                                                               wMinus.y, wMinus.z});
            }
            continue;
        }
        if (kind == 3) {
            const double dx = Q.x - P.x, dy = Q.y - P.y, dz = Q.z - P.z;
            const double L = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (L == 0)
                continue;
            const double a = dx / L, bb = dy / L, c = dz / L, s = std::sqrt(a * a + bb * bb);
            double col0[3], col1[3];
            if (s > 0) {
                col0[0] = -bb / s, col0[1] = a / s, col0[2] = 0;
                col1[0] = -a * c / s, col1[1] = -bb * c / s, col1[2] = s;
            } else {
                // Along the z axis: any frame whose third axis is the segment.
                col0[0] = 1, col0[1] = 0, col0[2] = 0;
                col1[0] = 0, col1[1] = c, col1[2] = 0;
            }
            const float mat[16] = {
                static_cast<float>(L * col0[0]), static_cast<float>(L * col0[1]), static_cast<float>(L * col0[2]), 0,
                static_cast<float>(L * col1[0]), static_cast<float>(L * col1[1]), static_cast<float>(L * col1[2]), 0,
                static_cast<float>(L * a), static_cast<float>(L * bb), static_cast<float>(L * c), 0,
                P.x, P.y, P.z, 1};
            main.instanceMatrices.insert(main.instanceMatrices.end(), mat, mat + 16);
            continue;
        }
        // Animated dash.
        const float t = std::fmod(static_cast<float>(clock.value) + static_cast<float>(phase), 12.0f) * 0.18181819f - 1;
        const float a = t >= 0 ? 1 - t : t + 1;
        const Vec3f d{Q.x - P.x, Q.y - P.y, Q.z - P.z};
        const float t0 = t - 0.2f, t1 = t + 0.2f;
        main.vertices.insert(main.vertices.end(), {P.x + t0 * d.x, P.y + t0 * d.y, P.z + t0 * d.z + zOffset, r, g, b, a,
                                                   P.x + t1 * d.x, P.y + t1 * d.y, P.z + t1 * d.z + zOffset, r, g, b,
                                                   a});
    }
    if (kind == 3 && main.instanceMatrices.empty())
        main.vertices.clear();
    if (main.hasVertices())
        batches.main = std::move(main);
    if (second.hasVertices())
        batches.second = std::move(second);
}

// ----------------------------------------------------------------- LINE ---

void CGLObjectLINE::registerItems(ImportBramletViewerClass::ItemList& items)
{
    registerLineItems(items);
    items.addVector<PolyCoordinates>(508, stored_);
}

void CGLObjectLINE::readFixed(ByteCursor& c)
{
    flags = c.get<uint32_t>();
    lineType = c.get<int32_t>();
    headWidth = c.get<float>();
    headLength = c.get<float>();
    lineWidth = c.get<float>();
    color = c.get<uint32_t>();
    const int32_t n = c.get<int32_t>();
    c.read(pointOffset, 12);
    c.read(pointScale, 12);
    if (n > 0 && !c.fits(static_cast<uint64_t>(n), sizeof(PolyCoordinates))) {
        c.fail();
        return;
    }
    stored_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    c.read(stored_.data(), stored_.size() * sizeof(PolyCoordinates));
    positions.resize(stored_.size());
    readFixedTopology(c);
}

void CGLObjectLINE::finishRead(bool tagged)
{
    positions.resize(stored_.size());
    directions.resize(stored_.size());
    for (size_t i = 0; i < stored_.size(); ++i)
        decodePoint(i, stored_[i].x, stored_[i].y, stored_[i].z, stored_[i].polar, stored_[i].azimuth);
    std::vector<PolyCoordinates>().swap(stored_);
    if (tagged)
        takeTaggedIndices();
}

// ----------------------------------------------------------------- LIN2 ---

float CGLObjectLIN2::displacementFactor() const
{
    const int64_t p = periodFrames > 0 ? periodFrames : 1;
    int64_t c = frameCounter % p;
    if (pingPong && ((frameCounter / p) % 2) != 0)
        c = p - c;
    double x = static_cast<double>(c) / static_cast<double>(p);
    if (smooth)
        x = 0.5 - 0.5 * std::cos(kLinePi * x);
    if (symmetric)
        x = 2 * x - 1;
    return static_cast<float>(x);
}

void CGLObjectLIN2::registerItems(ImportBramletViewerClass::ItemList& items)
{
    registerLineItems(items);
    items.addVector<Pol2Coordinates>(508, stored_);
    items.addItem(512, &symmetric, 4, 1);
    items.addItem(513, &pingPong, 4, 1);
    items.addItem(514, &smooth, 4, 1);
    items.addItem(515, &periodFrames, 4, 1);
}

void CGLObjectLIN2::readFixed(ByteCursor& c)
{
    flags = c.get<uint32_t>();
    lineType = c.get<int32_t>();
    headWidth = c.get<float>();
    headLength = c.get<float>();
    lineWidth = c.get<float>();
    color = c.get<uint32_t>();
    const int32_t n = c.get<int32_t>();
    symmetric = c.get<int32_t>();
    pingPong = c.get<int32_t>();
    smooth = c.get<int32_t>();
    periodFrames = c.get<int32_t>();
    c.read(pointOffset, 12);
    c.read(pointScale, 12);
    if (n > 0 && !c.fits(static_cast<uint64_t>(n), 20)) {
        c.fail();
        return;
    }
    stored_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (Pol2Coordinates& s : stored_) {
        s.x = c.get<uint16_t>();
        s.y = c.get<uint16_t>();
        s.z = c.get<uint16_t>();
        c.read(s.displacement, 12);
        s.polar = c.get<uint16_t>();
        s.azimuth = c.get<uint16_t>();
    }
    positions.resize(stored_.size());
    readFixedTopology(c);
}

void CGLObjectLIN2::finishRead(bool tagged)
{
    positions.resize(stored_.size());
    directions.resize(stored_.size());
    displacements.resize(stored_.size());
    for (size_t i = 0; i < stored_.size(); ++i) {
        const Pol2Coordinates& s = stored_[i];
        decodePoint(i, s.x, s.y, s.z, s.polar, s.azimuth);
        displacements[i] = {s.displacement[0], s.displacement[1], s.displacement[2]};
    }
    std::vector<Pol2Coordinates>().swap(stored_);
    if (tagged)
        takeTaggedIndices();
}

} // namespace CFD
