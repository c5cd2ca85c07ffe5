#include "Cfd/GLObjectSurfaces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace CFD {

namespace {

constexpr float kQuantum = 1.5259022e-05f;
constexpr double kPi = 3.14159265358979323846;

void decodeSurfaceVertex(const float origin[3], const float extent[3], uint16_t x, uint16_t y, uint16_t z,
                         uint16_t polar, uint16_t azimuth, bool doubleTrig, Vec3f& position, Vec3f& normal)
{
    position.x = origin[0] + extent[0] * kQuantum * x;
    position.y = origin[1] + extent[1] * kQuantum * y;
    position.z = origin[2] + extent[2] * kQuantum * z;
    if (doubleTrig) {
        const double theta = polar * (kPi / 65535.0);
        const double phi = 2.0 * azimuth * kPi / 65535.0 - kPi;
        normal.x = static_cast<float>(std::cos(phi) * std::sin(theta));
        normal.y = static_cast<float>(std::sin(phi) * std::sin(theta));
        normal.z = static_cast<float>(std::cos(theta));
    } else {
        const float theta = polar * 4.7937632e-05f;
        const float phi = 2.0f * azimuth * static_cast<float>(kPi) / 65535.0f - static_cast<float>(kPi);
        normal.x = std::cos(phi) * std::sin(theta);
        normal.y = std::sin(phi) * std::sin(theta);
        normal.z = std::cos(theta);
    }
}

float surfaceColorComponent(uint8_t byte)
{
    return std::max(byte * kByteToUnit, 0.1f);
}

void setColor(float target[4], float r, float g, float b, float a)
{
    target[0] = r;
    target[1] = g;
    target[2] = b;
    target[3] = a;
}

} // namespace

// ------------------------------------------------------------------ TEX ---

void CGLObjectTEX::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &width, 4, 1);
    items.addItem(501, &projectionType, 4, 1);
    items.addItem(502, uvScale, 4, 2);
    items.addItem(503, extraVectorA, 4, 3);
    items.addItem(504, extraVectorB, 4, 3);
    items.addItem(505, extraValueA, 4, 1);
    items.addItem(506, extraValueB, 4, 1);
    items.addItem(507, projectionDirection, 4, 3);
    items.addItem(508, &projectionSize, 4, 1);
    items.addItem(509, extraVectorC, 4, 3);
    items.addItem(510, extraValueC, 4, 1);
    items.addItem(511, extraValueD, 4, 1);
    items.addItem(512, &projectionAngle, 4, 1);
    for (int i = 0; i < 5; ++i)
        items.addItem(513 + i, extraPairs[i], 4, 2);
    items.addItem(518, uvOffset, 4, 2);
    items.addItem(520, &animationType, 4, 1);
    items.addItem(521, &animationPeriod, 4, 1);
    items.addItem(522, animationDirection, 4, 3);
    items.addItem(523, &textureIndex, 4, 1);
    items.addVector<uint8_t>(519, pixels);
}

void CGLObjectTEX::readFixed(ByteCursor& c)
{
    using ImportBramletViewerClass::readBytes;
    readBytes(&width, 4, c);
    readBytes(&projectionType, 4, c);
    readBytes(uvScale, 8, c);
    readBytes(extraVectorA, 12, c);
    readBytes(extraVectorB, 12, c);
    readBytes(extraValueA, 4, c);
    readBytes(extraValueB, 4, c);
    readBytes(projectionDirection, 12, c);
    readBytes(&projectionSize, 4, c);
    readBytes(extraVectorC, 12, c);
    readBytes(extraValueC, 4, c);
    readBytes(extraValueD, 4, c);
    readBytes(&projectionAngle, 4, c);
    readBytes(extraPairs, sizeof extraPairs, c);
    readBytes(uvOffset, 8, c);
    // The pixel count comes from the file: only a square that the body
    // holds is taken.
    const uint64_t edge = width > 0 ? static_cast<uint64_t>(width) : 0;
    if (edge && c.fits(edge * edge, 4)) {
        pixels.resize(static_cast<size_t>(edge * edge * 4));
        c.read(pixels.data(), pixels.size());
    } else if (edge) {
        c.fail();
    }
}

void CGLObjectTEX::finishRead(bool)
{
    if (projectionType != 2)
        return;
    double d[3] = {projectionDirection[0], projectionDirection[1], projectionDirection[2]};
    if (d[0] == 0 && d[1] == 0 && d[2] == 0)
        d[2] = 1;
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (double& c : d)
        c /= length;
    // s = up x direction with up = (0, 0, 1).
    double s[3] = {-d[1], d[0], 0};
    const double sLength = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    if (sLength < 1e-12) {
        s[0] = 0;
        s[1] = d[2] > 0 ? -1 : 1;
    } else {
        s[0] /= sLength;
        s[1] /= sLength;
    }
    const double t[3] = {d[1] * s[2] - d[2] * s[1], d[2] * s[0] - d[0] * s[2], d[0] * s[1] - d[1] * s[0]};
    for (int i = 0; i < 3; ++i) {
        projectionAxes[0][i] = s[i];
        projectionAxes[1][i] = t[i];
    }
}

bool CGLObjectTEX::projectUV(float x, float y, float z, float& u, float& v) const
{
    if (projectionType != 2)
        return false;
    const float k = scale > 0 ? 10.0f / scale : 1.0f;
    const float a = projectionAngle * 0.017453292f;
    const float w = 1.0f / projectionSize;
    float pu = static_cast<float>(x * projectionAxes[0][0] + y * projectionAxes[0][1] + z * projectionAxes[0][2]);
    float pv = static_cast<float>(x * projectionAxes[1][0] + y * projectionAxes[1][1] + z * projectionAxes[1][2]);
    pu = pu * k * w;
    pv = pv * k * w;
    u = (pu * std::cos(a) - pv * std::sin(a)) * uvScale[0] + uvOffset[0];
    v = (pu * std::sin(a) + pv * std::cos(a)) * uvScale[1] + uvOffset[1];
    return true;
}

// -------------------------------------------------------- polygon shared ---

void PolygonObject::readFixedPolygons(ByteCursor& c, uint32_t vertexTotal)
{
    const int32_t count = c.get<int32_t>();
    if (count <= 0 || !c.fits(static_cast<uint64_t>(count), 1)) {
        if (count > 0)
            c.fail();
        return;
    }
    std::vector<uint8_t> sizes(static_cast<size_t>(count));
    c.read(sizes.data(), sizes.size());
    polygonSizes.assign(sizes.begin(), sizes.end());
    uint64_t total = 0;
    for (uint8_t s : sizes)
        total += s;
    const bool wide = vertexTotal >= 65536;
    if (!c.fits(total, wide ? 4 : 2)) {
        c.fail();
        return;
    }
    indices.resize(static_cast<size_t>(total));
    for (int32_t& index : indices)
        index = wide ? c.get<int32_t>() : static_cast<int32_t>(c.get<uint16_t>());
}

void PolygonObject::computeBounds()
{
    resetBounds();
    for (const Vec3f& p : positions)
        growBounds(p.x, p.y, p.z);
}

bool PolygonObject::buildIndexLists()
{
    if (indices.empty())
        return false;
    const bool faces = (flags & 0x1Eu) != 0;
    const bool outlines = (flags & 0xC0u) != 0;
    std::vector<int32_t> triangles, pairs;
    const int64_t limit = static_cast<int64_t>(positions.size());
    auto inside = [limit](int32_t i) { return i >= 0 && i < limit; };
    size_t next = 0;
    for (int32_t n : polygonSizes) {
        // Polygons past the end of the index list are outside the format.
        if (n < 0 || static_cast<size_t>(n) > indices.size() - next)
            break;
        const int32_t* p = indices.data() + next;
        next += static_cast<size_t>(n);
        if (faces)
            for (int32_t j = 0; j + 2 < n; ++j)
                if (inside(p[0]) && inside(p[j + 1]) && inside(p[j + 2]))
                    triangles.insert(triangles.end(), {p[0], p[j + 1], p[j + 2]});
        if (outlines)
            for (int32_t j = 0; j < n; ++j)
                if (inside(p[j]) && inside(p[(j + 1) % n]))
                    pairs.insert(pairs.end(), {p[j], p[(j + 1) % n]});
    }
    std::vector<int32_t>().swap(polygonSizes);
    std::vector<int32_t>().swap(indices);
    if (triangles.empty() && pairs.empty())
        return false;
    batches.indexSet.triangles.style = Render::CFDStyle();
    batches.indexSet.outlines.style = Render::CFDStyle();
    batches.indexSet.triangles.indices = std::move(triangles);
    batches.indexSet.outlines.indices = std::move(pairs);
    return true;
}

void PolygonObject::applyStyleRules(Render::CFDStyle& style, int32_t selector) const
{
    const bool a = (flags & 0x2u) != 0;
    const bool b = (flags & 0x4u) != 0;
    if (!a && !b && selector == 0)
        return;
    if (flags & 0x80000u) {
        style.blendMode = 2;
        style.cullMode = 2;
        return;
    }
    const bool bit3 = (flags & 0x8u) != 0, bit4 = (flags & 0x10u) != 0, bit10 = (flags & 0x400u) != 0;
    if (a && b) {
        if (bit3 && bit4) {
            style.blendMode = 1;
            style.cullMode = 2;
        } else if (bit4 && bit10) {
            style.blendMode = 2;
            style.cullMode = 1;
        } else {
            style.cullMode = 2;
            style.blendMode = 0;
        }
        return;
    }
    const bool bit6 = (flags & 0x40u) != 0, bit7 = (flags & 0x80u) != 0;
    if (bit6 && bit7) {
        style.outlineCullMode = 2;
        style.outlineBlendMode = 0;
        return;
    }
    if (bit6) {
        style.outlineCullMode = 0;
        style.outlineBlendMode = 2;
    } else if (bit7) {
        style.outlineCullMode = 1;
        style.outlineBlendMode = 2;
    }
    if (a) {
        style.blendMode = 0;
        style.cullMode = 1;
    }
    if (b) {
        style.cullMode = 0;
        style.blendMode = (flags & 0x314u) == 0x314u ? 6 : 0;
    }
}

void PolygonObject::scrollTexture(const CGLObjectTEX* found)
{
    if (found->animationType != 1) {
        scrollOffset[0] = scrollOffset[1] = 0;
        return;
    }
    const float* d = found->animationDirection;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length == 0)
        return;
    scrolling = 1;
    float s = static_cast<float>(length * clock.value);
    const float period = found->animationPeriod;
    // A zero period cannot wrap: the offset then grows with the clock.
    if (period > 0 && s > period) {
        s = s - std::trunc(s / period) * period;
        scrollOffset[0] = s * d[0] / length;
        scrollOffset[1] = s * d[1] / length;
    } else {
        scrollOffset[0] = static_cast<float>(d[0] * clock.value);
        scrollOffset[1] = static_cast<float>(d[1] * clock.value);
    }
}

void PolygonObject::applyTextureScroll()
{
    if (!scrolling)
        return;
    for (int i = 0; i < 2; ++i) {
        if (scrollOffset[i] == 0)
            continue;
        textureOffset[i] = scrollOffset[i];
        if (std::fabs(scrollOffset[i]) >= texturePeriod)
            textureOffset[i] -= texturePeriod;
    }
}

void PolygonObject::resetAnimation()
{
    scrollOffset[0] = scrollOffset[1] = 0;
    textureOffset[0] = textureOffset[1] = 0;
}

void PolygonObject::clear()
{
    std::vector<int32_t>().swap(polygonSizes);
    std::vector<Vec3f>().swap(positions);
    std::vector<Vec3f>().swap(normals);
    std::vector<int32_t>().swap(indices);
    std::vector<UVCoordinate>().swap(uvs);
    vertexCount = 0;
}

// ----------------------------------------------------------------- POLY ---

void CGLObjectPOLY::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &flags, 4, 1);
    items.addItem(501, color, 4, 1);
    items.addItem(502, origin, 4, 3);
    items.addItem(503, extent, 4, 3);
    items.addVector<PolyCoordinates>(504, stored_);
    items.addVector<int32_t, uint8_t>(505, polygonSizes);
    items.addVector<int32_t, uint16_t>(506, indices);
    items.addVector<int32_t, uint32_t>(507, indices);
    items.addVector<UVCoordinate>(508, uvs);
    items.addItem(509, &textureSelector, 4, 1);
}

void CGLObjectPOLY::readFixed(ByteCursor& c)
{
    flags = c.get<uint32_t>();
    c.read(color, 4);
    const int32_t n = c.get<int32_t>();
    c.read(origin, 12);
    c.read(extent, 12);
    if (n > 0 && c.fits(static_cast<uint64_t>(n), sizeof(PolyCoordinates))) {
        stored_.resize(static_cast<size_t>(n));
        c.read(stored_.data(), stored_.size() * sizeof(PolyCoordinates));
    } else if (n > 0) {
        c.fail();
        return;
    }
    readFixedPolygons(c, static_cast<uint32_t>(stored_.size()));
}

void CGLObjectPOLY::finishRead(bool tagged)
{
    vertexCount = static_cast<uint32_t>(stored_.size());
    positions.resize(vertexCount);
    normals.resize(vertexCount);
    for (size_t i = 0; i < stored_.size(); ++i) {
        const PolyCoordinates& s = stored_[i];
        decodeSurfaceVertex(origin, extent, s.x, s.y, s.z, s.polar, s.azimuth, !tagged, positions[i], normals[i]);
    }
    std::vector<PolyCoordinates>().swap(stored_);
    computeBounds();
}

CGLObjectTEX* CGLObjectPOLY::findTexture(const ObjectList& objects) const
{
    for (CGLObject* object : objects) {
        if (object->gid != gid || object->tag != "TEX ")
            continue;
        auto* candidate = static_cast<CGLObjectTEX*>(object);
        if (textureSelector == -1 || candidate->textureIndex == textureSelector)
            return candidate;
    }
    return nullptr;
}

bool CGLObjectPOLY::buildGeometry(const ObjectList& objects)
{
    if (vertexCount == 0 || !buildIndexLists())
        return false;
    if (!triangleFlags() && textureSelector == 0)
        return false;
    const bool water = (flags & 0x80000u) != 0;
    Render::CFDBatch batch;
    batch.type = water ? Render::CFDDrawType::PolyWater : Render::CFDDrawType::Poly;
    CGLObjectTEX* found = nullptr;
    if (textured) {
        found = findTexture(objects);
        if (!found) {
            std::printf("Warning!!! no matching texture with gid present, though it claims to have a texture.\n");
        } else if (!found->pixels.empty()) {
            batch.type = Render::CFDDrawType::PolyTextured;
            texturePeriod = found->animationPeriod;
        } else {
            found = nullptr;
        }
    }
    const float r = surfaceColorComponent(color[0]), g = surfaceColorComponent(color[1]),
                b = surfaceColorComponent(color[2]);
    setColor(batch.style.color, r, g, b, alpha);
    setColor(batch.style.color2, r, g, b, alpha);
    setColor(batch.style.specularColor, 1, 1, 1, alpha);
    applyStyleRules(batch.style, textureSelector);
    const size_t stride = (water ? 6 : 10) + (found ? 2 : 0);
    batch.vertices.reserve(stride * vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3f& p = positions[i];
        const Vec3f& n = normals[i];
        batch.vertices.insert(batch.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z});
        if (!water)
            batch.vertices.insert(batch.vertices.end(), {r, g, b, alpha});
        if (found) {
            float u = 0, v = 0;
            if (i < uvs.size()) {
                u = uvs[i].u;
                v = uvs[i].v;
            } else {
                found->projectUV(p.x, p.y, p.z, u, v);
            }
            batch.vertices.insert(batch.vertices.end(), {u, v});
        }
    }
    batch.screenSpace = screenSpace;
    std::memcpy(batch.screenMatrix, matrix, sizeof matrix);
    batch.id = -1;
    batches.main = std::move(batch);
    texture = found;
    return true;
}

void CGLObjectPOLY::stepAnimation(const ObjectList& objects)
{
    const CGLObjectTEX* found = findTexture(objects);
    if (!found)
        return;
    if (found->animationType != 1) {
        scrollOffset[0] = scrollOffset[1] = 0;
        return;
    }
    const float* d = found->animationDirection;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0)
        return;
    scrollTexture(found);
    clock.advance();
}

// ----------------------------------------------------------------- POL2 ---

void CGLObjectPOL2::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, &flags, 4, 1);
    items.addItem(501, color, 4, 1);
    items.addItem(502, origin, 4, 3);
    items.addItem(503, extent, 4, 3);
    items.addItem(508, &waveSigned, 4, 1);
    items.addItem(509, &wavePingPong, 4, 1);
    items.addItem(510, &waveSmooth, 4, 1);
    items.addItem(511, &waveSteps, 4, 1);
    items.addVector<Pol2Coordinates>(504, stored_);
    items.addArrayItem(ImportBramletViewerClass::CArrayItem<int32_t, uint8_t>(505, &polygonSizes));
    items.addVector<int32_t, uint16_t>(506, indices);
    items.addVector<int32_t, int32_t>(507, indices);
    items.addVector<UVCoordinate>(512, uvs);
}

void CGLObjectPOL2::readFixed(ByteCursor& c)
{
    flags = c.get<uint32_t>();
    c.read(color, 4);
    const int32_t n = c.get<int32_t>();
    waveSigned = c.get<int32_t>();
    wavePingPong = c.get<int32_t>();
    waveSmooth = c.get<int32_t>();
    waveSteps = c.get<int32_t>();
    c.read(origin, 12);
    c.read(extent, 12);
    if (n > 0 && !c.fits(static_cast<uint64_t>(n), 22)) {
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
        s.unused = 0;
    }
    readFixedPolygons(c, static_cast<uint32_t>(stored_.size()));
}

void CGLObjectPOL2::finishRead(bool)
{
    vertexCount = static_cast<uint32_t>(stored_.size());
    positions.resize(vertexCount);
    normals.resize(vertexCount);
    animationDiffs.resize(vertexCount);
    for (size_t i = 0; i < stored_.size(); ++i) {
        const Pol2Coordinates& s = stored_[i];
        decodeSurfaceVertex(origin, extent, s.x, s.y, s.z, s.polar, s.azimuth, true, positions[i], normals[i]);
        animationDiffs[i] = {s.displacement[0], s.displacement[1], s.displacement[2]};
    }
    std::vector<Pol2Coordinates>().swap(stored_);
    if (screenSpace)
        resetBounds();
    else
        computeBounds();
}

CGLObjectTEX* CGLObjectPOL2::findTexture(const ObjectList& objects) const
{
    for (CGLObject* object : objects)
        if (object->gid == gid && object->tag == "TEX ")
            return static_cast<CGLObjectTEX*>(object);
    return nullptr;
}

bool CGLObjectPOL2::buildGeometry(const ObjectList& objects)
{
    if (vertexCount == 0 || !buildIndexLists())
        return false;
    Render::CFDBatch batch;
    batch.type = textured ? Render::CFDDrawType::Poly2Textured
                          : ((flags & 0x80000u) ? Render::CFDDrawType::Poly2Water : Render::CFDDrawType::Poly2);
    const float r = surfaceColorComponent(color[0]), g = surfaceColorComponent(color[1]),
                b = surfaceColorComponent(color[2]);
    setColor(batch.style.color, r, g, b, alpha);
    setColor(batch.style.color2, r, g, b, alpha);
    setColor(batch.style.specularColor, 1, 1, 1, alpha);
    applyStyleRules(batch.style, 0);
    const size_t stride = textured ? 15 : 13;
    batch.vertices.reserve(stride * vertexCount);
    for (uint32_t i = 0; i < vertexCount; ++i) {
        const Vec3f& p = positions[i];
        const Vec3f& n = normals[i];
        const Vec3f& d = animationDiffs[i];
        batch.vertices.insert(batch.vertices.end(), {p.x, p.y, p.z, n.x, n.y, n.z, d.x, d.y, d.z, r, g, b, alpha});
        if (textured) {
            const bool stored = i < uvs.size();
            batch.vertices.insert(batch.vertices.end(), {stored ? uvs[i].u : 0.0f, stored ? uvs[i].v : 0.0f});
        }
    }
    batch.screenSpace = screenSpace;
    std::memcpy(batch.screenMatrix, matrix, sizeof matrix);
    batches.main = std::move(batch);
    if (!textured)
        return true;
    CGLObjectTEX* found = findTexture(objects);
    if (!found) {
        std::printf("Warning!!! CGLObjectPOL2 no matching texture with gid present, though it claims to have a "
                    "texture.\n");
        return true;
    }
    if (found->pixels.empty()) {
        batches.main.type = Render::CFDDrawType::Poly2;
        return true;
    }
    texturePeriod = found->animationPeriod;
    if (uvs.empty()) {
        for (uint32_t i = 0; i < vertexCount; ++i) {
            float u = 0, v = 0;
            found->projectUV(positions[i].x, positions[i].y, positions[i].z, u, v);
            batches.main.vertices[i * stride + 13] = u;
            batches.main.vertices[i * stride + 14] = v;
        }
    }
    texture = found;
    return true;
}

double CGLObjectPOL2::wave() const
{
    const int64_t n = std::max<int32_t>(waveSteps, 1);
    const int64_t c = static_cast<int64_t>(clock.value);
    int64_t r = c % n;
    if (wavePingPong && ((c / n) % 2) != 0)
        r = n - r;
    double d = static_cast<double>(r) / static_cast<double>(n);
    if (waveSmooth)
        d = 0.5 - 0.5 * std::cos(d * kPi);
    if (waveSigned)
        d = 2 * d - 1;
    return d;
}

void CGLObjectPOL2::stepAnimation(const ObjectList& objects)
{
    if (const CGLObjectTEX* found = findTexture(objects))
        scrollTexture(found);
    waveValue = wave();
    clock.advance();
}

void CGLObjectPOL2::applyAnimation(const ObjectList&)
{
    applyTextureScroll();
    if (waveValue != 0)
        animationValue = waveValue;
}

void CGLObjectPOL2::resetAnimation()
{
    PolygonObject::resetAnimation();
    waveValue = 0;
    animationValue = 0;
}

void CGLObjectPOL2::clear()
{
    std::vector<int32_t>().swap(polygonSizes);
    batches.reset();
}

// ------------------------------------------------------------------ FAN ---

void CGLObjectFAN::registerItems(ImportBramletViewerClass::ItemList& items)
{
    items.addItem(500, stepRotation, 4, 9);
    items.addItem(501, velocity, 4, 3);
    items.addVector<int32_t>(502, fanSizes);
    items.addVector<uint32_t>(503, fanColors);
    items.addVector<Vec3f>(504, points);
}

void CGLObjectFAN::readFixed(ByteCursor& c)
{
    c.read(stepRotation, sizeof stepRotation);
    c.read(velocity, sizeof velocity);
    const int32_t fans = c.get<int32_t>();
    const int32_t total = c.get<int32_t>();
    // Each fan needs at least its count and colour; each point 12 bytes.
    if (fans < 0 || total < 0 || !c.fits(static_cast<uint64_t>(fans), 8) ||
        !c.fits(static_cast<uint64_t>(total), 12)) {
        c.fail();
        return;
    }
    points.clear();
    points.reserve(static_cast<size_t>(total));
    fanSizes.resize(static_cast<size_t>(fans));
    fanColors.resize(static_cast<size_t>(fans));
    for (int32_t f = 0; f < fans && !c.failed(); ++f) {
        const int32_t n = c.get<int32_t>();
        fanColors[static_cast<size_t>(f)] = c.get<uint32_t>();
        if (n < 0 || !c.fits(static_cast<uint64_t>(n), 12)) {
            c.fail();
            break;
        }
        fanSizes[static_cast<size_t>(f)] = n;
        for (int32_t i = 0; i < n; ++i)
            points.push_back(c.get<Vec3f>());
    }
}

template <typename Write>
void CGLObjectFAN::transformFans(Write write) const
{
    const float* R = currentRotation;
    const float* T = travel;
    const float move[3] = {T[0] * velocity[0] + T[1] * velocity[1] + T[2] * velocity[2],
                           T[3] * velocity[0] + T[4] * velocity[1] + T[5] * velocity[2],
                           T[6] * velocity[0] + T[7] * velocity[1] + T[8] * velocity[2]};
    auto transform = [R, &move](const Vec3f& p) {
        return Vec3f{R[0] * p.x + R[1] * p.y + R[2] * p.z + move[0], R[3] * p.x + R[4] * p.y + R[5] * p.z + move[1],
                     R[6] * p.x + R[7] * p.y + R[8] * p.z + move[2]};
    };
    size_t first = 0;
    for (size_t f = 0; f < fanSizes.size(); ++f) {
        const int32_t n = fanSizes[f];
        // Fans past the stored points are outside the format.
        if (n < 0 || static_cast<size_t>(n) > points.size() - first)
            break;
        Vec3f normal{0, 0, 0};
        if (n >= 3) {
            const Vec3f a = transform(points[first]), b = transform(points[first + 1]),
                        c = transform(points[first + 2]);
            const float u[3] = {c.x - b.x, c.y - b.y, c.z - b.z};
            const float v[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
            normal = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const float length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
            if (length != 0)
                normal = {normal.x / length, normal.y / length, normal.z / length};
        }
        for (int32_t i = 0; i < n; ++i)
            write(f, first, n, first + static_cast<size_t>(i), transform(points[first + static_cast<size_t>(i)]),
                  normal);
        first += static_cast<size_t>(n);
    }
}

bool CGLObjectFAN::buildGeometry(const ObjectList&)
{
    if (points.empty())
        return false;
    Render::CFDBatch batch;
    batch.screenSpace = screenSpace;
    std::memcpy(batch.screenMatrix, matrix, sizeof matrix);
    batch.type = Render::CFDDrawType::Fan;
    std::vector<int32_t> triangles;
    transformFans([&](size_t f, size_t first, int32_t n, size_t index, const Vec3f& p, const Vec3f& normal) {
        const uint32_t colour = fanColors.size() > f ? fanColors[f] : 0;
        batch.vertices.insert(batch.vertices.end(),
                              {p.x, p.y, p.z, normal.x, normal.y, normal.z, (colour & 0xFF) * kByteToUnit,
                               ((colour >> 8) & 0xFF) * kByteToUnit, ((colour >> 16) & 0xFF) * kByteToUnit, 1.0f});
        if (index == first)
            for (int32_t j = 1; j + 1 < n; ++j)
                triangles.insert(triangles.end(), {static_cast<int32_t>(first), static_cast<int32_t>(first) + j,
                                                   static_cast<int32_t>(first) + j + 1});
    });
    if (triangles.empty() || batch.vertices.empty())
        return false;
    batches.indexSet.reset();
    batches.indexSet.triangles.indices = std::move(triangles);
    batches.main = std::move(batch);
    return true;
}

void CGLObjectFAN::stepAnimation(const ObjectList&)
{
    for (int i = 0; i < 9; ++i)
        travel[i] += currentRotation[i];
    float product[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            product[r * 3 + c] = stepRotation[r * 3] * currentRotation[c] +
                                 stepRotation[r * 3 + 1] * currentRotation[3 + c] +
                                 stepRotation[r * 3 + 2] * currentRotation[6 + c];
    std::memcpy(currentRotation, product, sizeof product);
    clock.advance();
}

void CGLObjectFAN::applyAnimation(const ObjectList&)
{
    std::vector<float>& v = batches.main.vertices;
    if (v.empty())
        return;
    transformFans([&v](size_t, size_t, int32_t, size_t index, const Vec3f& p, const Vec3f& normal) {
        if ((index + 1) * 10 > v.size())
            return;
        float* out = v.data() + index * 10;
        out[0] = p.x;
        out[1] = p.y;
        out[2] = p.z;
        out[3] = normal.x;
        out[4] = normal.y;
        out[5] = normal.z;
    });
}

void CGLObjectFAN::clear()
{
    std::vector<Vec3f>().swap(points);
    std::vector<int32_t>().swap(fanSizes);
    std::vector<uint32_t>().swap(fanColors);
    batches.reset();
}

} // namespace CFD
