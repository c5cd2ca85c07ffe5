#include "Cfd/GLObject.h"

#include "Foundation/Mat44.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace CFD {

void SceneOwner::cameraViewMatrix(double matrix[16]) const
{
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(matrix, identity, sizeof identity);
}

void AnimationClock::advance()
{
    if (frozen)
        return;
    value = period == 0.0 ? 0.0 : std::fmod(value + step, period);
}

CGLObject::CGLObject(const char* objectTag, SceneOwner* sceneOwner) : owner(sceneOwner), tag(objectTag) {}

CGLObject::~CGLObject()
{
    batches.reset();
}

void CGLObject::ReadData(ByteCursor& body, int32_t encoding, int32_t version)
{
    textEncoding = encoding;
    formatVersion = version;
    if (version < 2) {
        readFixedHeader(body);
        readFixed(body);
        finishRead(false);
    } else {
        ReadData2(body);
    }
}

void CGLObject::ReadData2(ByteCursor& body)
{
    const uint64_t a = body.size();
    const uint32_t h = readObjectHeader(body);
    ImportBramletViewerClass::ItemList items;
    registerItems(items);
    if (a > h)
        items.readItems(body, a - h);
    finishRead(true);
}

void CGLObject::readFixedHeader(ByteCursor& cursor)
{
    gid = cursor.get<int32_t>();
    cursor.read(matrix, sizeof matrix);
    scale = cursor.get<float>();
    alpha = cursor.get<float>();
    const uint32_t flags = cursor.get<uint32_t>();
    screenSpace = (flags & 1u) ? 1 : 0;
    textured = (flags & 4u) ? 1 : 0;
    mode = (flags & 2u) ? 1 : (flags & 4u) ? 2 : 0;
}

uint32_t CGLObject::readObjectHeader(ByteCursor& cursor)
{
    if (cursor.get<int32_t>() != 0)
        return 4;
    const uint32_t h = cursor.get<uint32_t>();
    ObjectHeader header;
    ImportBramletViewerClass::ItemList items;
    items.addItem(1, &header.gid, 4, 1);
    items.addItem(2, &header.secondId, 4, 1);
    items.addItem(3, header.matrix, 8, 16);
    items.addItem(4, &header.scale, 4, 1);
    items.addItem(5, &header.alpha, 4, 1);
    items.addItem(6, &header.screenSpace, 1, 1);
    items.addItem(7, &header.mode, 4, 1);
    items.addItem(8, &header.textured, 1, 1);
    // The header block is read from a cursor of its own, so a block that
    // claims more than the body holds cannot move the body's cursor astray.
    ByteCursor block = cursor.take(h);
    items.readItems(block, h);
    applyHeader(header);
    return h + 8;
}

void CGLObject::applyHeader(const ObjectHeader& header)
{
    gid = header.gid;
    secondId = header.secondId;
    std::memcpy(matrix, header.matrix, sizeof matrix);
    scale = header.scale;
    alpha = header.alpha;
    screenSpace = header.screenSpace ? 1 : 0;
    textured = header.textured ? 1 : 0;
    mode = (header.mode == 1 || header.mode == 2) ? header.mode : 0;
}

void CGLObject::resetBounds()
{
    for (int i = 0; i < 3; ++i) {
        bounds[2 * i] = kEmpty;
        bounds[2 * i + 1] = -kEmpty;
    }
}

void CGLObject::growBounds(float x, float y, float z)
{
    const float p[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        if (p[i] < bounds[2 * i])
            bounds[2 * i] = p[i];
        if (p[i] > bounds[2 * i + 1])
            bounds[2 * i + 1] = p[i];
    }
}

bool invertMatrix(const double m[16], double result[16])
{
    Tarv::vmath::Mat44<double> a, inverse;
    std::copy(m, m + 16, a.m);
    if (!a.getInverse(inverse))
        return false;
    std::copy(inverse.m, inverse.m + 16, result);
    return true;
}

bool cameraViewMatrix(const double camera[9], double result[16])
{
    double d[3] = {camera[0] - camera[3], camera[1] - camera[4], camera[2] - camera[5]};
    const double e = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (e > 0)
        for (double& c : d)
            c /= e;
    double up[3] = {camera[6], camera[7], camera[8]};
    const double upLength = std::sqrt(up[0] * up[0] + up[1] * up[1] + up[2] * up[2]);
    if (upLength != 0)
        for (double& c : up)
            c /= upLength;
    const double s[3] = {up[1] * d[2] - up[2] * d[1], up[2] * d[0] - up[0] * d[2], up[0] * d[1] - up[1] * d[0]};
    const double u[3] = {d[1] * s[2] - d[2] * s[1], d[2] * s[0] - d[0] * s[2], d[0] * s[1] - d[1] * s[0]};
    const double m[16] = {e * s[0], e * s[1], e * s[2], 0, e * u[0], e * u[1], e * u[2], 0,
                          e * d[0], e * d[1], e * d[2], 0, camera[3], camera[4], camera[5], 1};
    return invertMatrix(m, result);
}

} // namespace CFD
