#include "Parametrics/SurfaceRecord.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "Tarv/EngineLog.h"

namespace Parametrics {

namespace {

template <typename T>
T srLoad(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void srVec3(const Json::Value& v, float out[3])
{
    if (v.isArray() && v.size() > 2) {
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            out[i] = v[i].asFloat();
    } else {
        out[0] = 0, out[1] = 0, out[2] = 1;
    }
}

void srVec4(const Json::Value& v, float out[4])
{
    if (v.isArray() && v.size() > 3) {
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            out[i] = v[i].asFloat();
    } else {
        out[0] = 0, out[1] = 0, out[2] = 0, out[3] = 1;
    }
}

void srVec5(const Json::Value& v, float out[5])
{
    if (v.isArray() && v.size() > 4) {
        for (Json::ArrayIndex i = 0; i < 5; ++i)
            out[i] = v[i].asFloat();
    } else {
        const float d[5] = {0, 0, 1, 0, 0};
        std::copy(d, d + 5, out);
    }
}

void srMatrix(const Json::Value& v, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    if (!v.isArray())
        return;
    const Json::ArrayIndex n = std::min<Json::ArrayIndex>(v.size(), 16);
    for (Json::ArrayIndex i = 0; i < n; ++i)
        out[i] = v[i].asFloat();
}

uint32_t srCount(const Json::Value& v)
{
    return v.isArray() ? v.size() : 0;
}

// The bytes a record's data needs: its fixed part and the arrays its counts
// announce; -1 when the counts are unusable or the fixed part itself does not
// fit in `available`.
int64_t srNeededBytes(uint32_t type, const uint8_t* d, uint64_t available, std::string& why)
{
    const int32_t fixed = fixedDataSize(type);
    if (fixed < 0)
        return 0;
    if (available < static_cast<uint64_t>(fixed)) {
        why = "record data shorter than its fixed part";
        return -1;
    }
    switch (static_cast<SurfaceType>(type)) {
    case SurfaceType::LineString:
        return fixed + int64_t(srLoad<uint32_t>(d)) * 12;
    case SurfaceType::BSplineCurve:
    case SurfaceType::BSplineCurve2d: {
        const uint64_t poles = srLoad<uint32_t>(d), knots = srLoad<uint32_t>(d + 4);
        const bool rational = d[12] != 0;
        const uint32_t order = d[13];
        if (poles < 2 || (poles > 2 && (order < 1 || knots < poles + order)) || (poles == 2 && knots < order) ||
            order < 1) {
            why = "B-spline curve counts do not fit together";
            return -1;
        }
        return fixed + int64_t(poles * (rational ? 16 : 12) + knots * 4);
    }
    case SurfaceType::BSplineSurface: {
        const uint64_t pu = srLoad<uint32_t>(d + 4), pv = srLoad<uint32_t>(d + 8);
        const uint64_t ku = srLoad<uint32_t>(d + 12), kv = srLoad<uint32_t>(d + 16);
        const uint32_t ou = d[24], ov = d[25];
        const bool rational = d[27] != 0;
        if (pu < 2 || pv < 2 || ou < 1 || ov < 1 || ku < pu + ou || kv < pv + ov) {
            why = "B-spline surface counts do not fit together";
            return -1;
        }
        return fixed + int64_t(pu * pv * (rational ? 16 : 12) + (ku + kv) * 4);
    }
    case SurfaceType::PolyMesh:
    case SurfaceType::PolyMeshTextured: {
        const uint64_t indices = srLoad<uint32_t>(d + 4), vertices = srLoad<uint32_t>(d + 8);
        const uint64_t stride = type == uint32_t(SurfaceType::PolyMesh) ? 12 : 20;
        const int64_t need = fixed + int64_t(vertices * stride + indices * 4);
        if (static_cast<uint64_t>(need) > available)
            return need;
        const uint8_t* index = d + fixed + vertices * stride;
        for (uint64_t i = 0; i < indices; ++i)
            if (srLoad<uint32_t>(index + i * 4) >= vertices) {
                why = "mesh index beyond its vertices";
                return -1;
            }
        return need;
    }
    default:
        return fixed;
    }
}

// Every geometric value of a record (points, vectors, radii, angles, poles,
// knots, mesh vertices) must be a finite number: the triangulation and the
// surface evaluation have no answer for the others.
bool srFiniteFloats(uint32_t type, const uint8_t* d)
{
    uint64_t from = 0, to = 0;
    switch (static_cast<SurfaceType>(type)) {
    case SurfaceType::Plane: from = 4, to = 28; break;
    case SurfaceType::Line: from = 0, to = 24; break;
    case SurfaceType::Ellipse: from = 0, to = 48; break;
    case SurfaceType::Cone:
    case SurfaceType::FlaggedCone: from = 4, to = 52; break;
    case SurfaceType::LineString: from = 4, to = 4 + uint64_t(srLoad<uint32_t>(d)) * 12; break;
    case SurfaceType::Projection: from = 8, to = 20; break;
    case SurfaceType::Sweep: from = 4, to = 32; break;
    case SurfaceType::BSplineCurve:
    case SurfaceType::BSplineCurve2d:
        from = 16;
        to = 16 + uint64_t(srLoad<uint32_t>(d)) * (d[12] ? 16 : 12) + uint64_t(srLoad<uint32_t>(d + 4)) * 4;
        break;
    case SurfaceType::BSplineSurface:
        from = 28;
        to = 28 + uint64_t(srLoad<uint32_t>(d + 4)) * srLoad<uint32_t>(d + 8) * (d[27] ? 16 : 12) +
             (uint64_t(srLoad<uint32_t>(d + 12)) + srLoad<uint32_t>(d + 16)) * 4;
        break;
    case SurfaceType::Sphere: from = 4, to = 44; break;
    case SurfaceType::Torus:
    case SurfaceType::Pipe: from = 4, to = 48; break;
    case SurfaceType::Frustum: from = 4, to = 84; break;
    case SurfaceType::PolyMesh: from = 12, to = 12 + uint64_t(srLoad<uint32_t>(d + 8)) * 12; break;
    case SurfaceType::PolyMeshTextured: from = 12, to = 12 + uint64_t(srLoad<uint32_t>(d + 8)) * 20; break;
    case SurfaceType::Instance:
    case SurfaceType::GlobalInstance: from = 0, to = 64; break;
    default: return true;
    }
    for (uint64_t o = from; o + 4 <= to; o += 4)
        if (!std::isfinite(srLoad<float>(d + o)))
            return false;
    return true;
}

} // namespace

bool isDefinedSurfaceType(uint32_t code)
{
    return code >= 1 && code <= 28 && code != 17 && code != 23;
}

int32_t fixedDataSize(uint32_t type)
{
    switch (static_cast<SurfaceType>(type)) {
    case SurfaceType::Plane: return 28;
    case SurfaceType::Line: return 24;
    case SurfaceType::Ellipse: return 48;
    case SurfaceType::Cone:
    case SurfaceType::FlaggedCone: return 52;
    case SurfaceType::LineString: return 4;
    case SurfaceType::Complex:
    case SurfaceType::Boundary:
    case SurfaceType::Boundary2d:
    case SurfaceType::Template: return 0;
    case SurfaceType::Projection: return 20;
    case SurfaceType::Sweep: return 36;
    case SurfaceType::BSplineCurve:
    case SurfaceType::BSplineCurve2d: return 16;
    case SurfaceType::BSplineSurface: return 28;
    case SurfaceType::Sphere: return 48;
    case SurfaceType::Torus: return 52;
    case SurfaceType::Pipe: return 52;
    case SurfaceType::Frustum: return 88;
    case SurfaceType::Ruled: return 8;
    case SurfaceType::PolyMesh:
    case SurfaceType::PolyMeshTextured: return 12;
    case SurfaceType::Instance:
    case SurfaceType::GlobalInstance: return 72;
    case SurfaceType::Material: return 4;
    case SurfaceType::Object:
    default: return -1;
    }
}

HeaderEntry SurfaceBlob::entry(size_t index) const
{
    HeaderEntry e;
    std::memcpy(&e, base + index * kHeaderEntrySize, kHeaderEntrySize);
    return e;
}

bool checkSurfaceBlob(const uint8_t* bytes, size_t size, size_t headerBytes, SurfaceBlob& out, std::string& error)
{
    out = SurfaceBlob{};
    if (headerBytes % kHeaderEntrySize != 0 || headerBytes > size) {
        error = "header table does not fit the blob";
        return false;
    }
    SurfaceBlob blob{bytes, size, headerBytes};
    const size_t count = blob.entryCount();
    std::vector<uint64_t> ends;  // subtree ends of the open ancestors
    uint64_t lastData = headerBytes;
    for (size_t i = 0; i < count; ++i) {
        const HeaderEntry e = blob.entry(i);
        const uint64_t own = i * kHeaderEntrySize;
        while (!ends.empty() && ends.back() <= own)
            ends.pop_back();
        if (!isDefinedSurfaceType(e.type()) || ((e.word0 >> 8) & 0xFF) != 0) {
            error = "record " + std::to_string(i) + " has an undefined type";
            return false;
        }
        if (e.subtreeEnd <= own || e.subtreeEnd % kHeaderEntrySize != 0 || e.subtreeEnd > headerBytes ||
            (!ends.empty() && e.subtreeEnd > ends.back())) {
            error = "record " + std::to_string(i) + " has a subtree end outside its parent";
            return false;
        }
        if (e.dataOffset < lastData || e.dataOffset > size) {
            error = "record " + std::to_string(i) + " has its data out of order";
            return false;
        }
        // The record's data runs up to the next record's.
        uint64_t extentEnd = size;
        for (size_t j = i + 1; j < count; ++j) {
            const uint64_t next = blob.entry(j).dataOffset;
            extentEnd = std::min<uint64_t>(std::max<uint64_t>(next, e.dataOffset), size);
            break;
        }
        std::string why;
        const int64_t need = srNeededBytes(e.type(), bytes + e.dataOffset, extentEnd - e.dataOffset, why);
        if (need < 0 || static_cast<uint64_t>(need) > extentEnd - e.dataOffset) {
            error = "record " + std::to_string(i) + ": " + (why.empty() ? "arrays run past its data" : why);
            return false;
        }
        if (!srFiniteFloats(e.type(), bytes + e.dataOffset)) {
            error = "record " + std::to_string(i) + " holds a value that is not a finite number";
            return false;
        }
        lastData = e.dataOffset;
        ends.push_back(e.subtreeEnd);
    }
    out = blob;
    return true;
}

bool checkSurfaceBlob(const std::vector<uint8_t>& blob, SurfaceBlob& out, std::string& error)
{
    if (blob.empty()) {
        out = SurfaceBlob{};
        return true;
    }
    if (blob.size() < kHeaderEntrySize) {
        error = "blob shorter than one header entry";
        return false;
    }
    const uint64_t first = srLoad<uint64_t>(blob.data() + 16);
    if (first > blob.size()) {
        error = "header table does not fit the blob";
        return false;
    }
    return checkSurfaceBlob(blob.data(), blob.size(), static_cast<size_t>(first), out, error);
}

// ---------------------------------------------------------------------------
// Writer

uint8_t* SurfaceRecordWriter::grow(std::vector<uint8_t>& buffer, size_t& used, size_t bytes)
{
    if (used + bytes >= buffer.size())
        buffer.resize(std::max(buffer.size() * 2, used + bytes), 0);
    uint8_t* at = buffer.data() + used;
    used += bytes;
    return at;
}

void SurfaceRecordWriter::appendBytes(const void* bytes, size_t n)
{
    std::memcpy(grow(data_, dataLength_, n), bytes, n);
}

void SurfaceRecordWriter::appendU16(uint16_t v)
{
    appendBytes(&v, 2);
}

void SurfaceRecordWriter::beginRecord(uint32_t type, uint64_t renderId)
{
    Open o{(type & 0xFF) | (renderId << 16), headerLength_, dataLength_};
    stack_.push_back(o);
    const uint64_t words[3] = {o.word0, o.ownOffset, o.dataOffset};
    std::memcpy(grow(header_, headerLength_, kHeaderEntrySize), words, kHeaderEntrySize);
}

void SurfaceRecordWriter::endRecord()
{
    if (stack_.empty())
        return;
    const Open o = stack_.back();
    stack_.pop_back();
    const uint64_t words[3] = {o.word0, headerLength_, o.dataOffset};
    std::memcpy(header_.data() + o.ownOffset, words, kHeaderEntrySize);
}

void SurfaceRecordWriter::appendFloat(float v) { appendBytes(&v, 4); }
void SurfaceRecordWriter::appendUInt(uint32_t v) { appendBytes(&v, 4); }
void SurfaceRecordWriter::appendPoint(const float p[3]) { appendBytes(p, 12); }
void SurfaceRecordWriter::appendRationalPoint(const float p[4]) { appendBytes(p, 16); }
void SurfaceRecordWriter::appendTexturedVertex(const float p[5]) { appendBytes(p, 20); }

void SurfaceRecordWriter::writePlane(uint64_t renderId, const float normal[3], const float uvec[3])
{
    beginRecord(uint32_t(SurfaceType::Plane), renderId);
    appendUInt(materialKey);
    appendPoint(normal);
    appendPoint(uvec);
}

void SurfaceRecordWriter::writeCone(uint64_t renderId, const float center[3], const float normal[3],
                                    const float major[3], float ratio, float cosAngle, float sinAngle, uint32_t flags)
{
    const uint16_t low = static_cast<uint16_t>(flags & 0xFFFF);
    beginRecord(uint32_t(low ? SurfaceType::FlaggedCone : SurfaceType::Cone), renderId);
    appendU16(static_cast<uint16_t>(materialKey));
    appendU16(low);
    appendPoint(center);
    appendPoint(normal);
    appendPoint(major);
    appendFloat(ratio);
    appendFloat(cosAngle);
    appendFloat(sinAngle);
}

void SurfaceRecordWriter::writeProjection(uint64_t renderId, uint32_t flags, const float plane[3])
{
    beginRecord(uint32_t(SurfaceType::Projection), renderId);
    appendUInt(materialKey);
    appendUInt(flags);
    appendPoint(plane);
}

void SurfaceRecordWriter::writeSweep(uint64_t renderId, const float center[3], const float normal[3], float sweepAngle,
                                     uint32_t flags)
{
    beginRecord(uint32_t(SurfaceType::Sweep), renderId);
    appendUInt(materialKey);
    appendPoint(center);
    appendPoint(normal);
    appendFloat(sweepAngle);
    appendUInt(flags);
}

void SurfaceRecordWriter::writeBSplineSurface(uint64_t renderId, uint32_t polyCountU, uint32_t polyCountV,
                                              uint32_t knotCountU, uint32_t knotCountV, float length, uint8_t orderU,
                                              uint8_t orderV, bool orientation, bool rational)
{
    beginRecord(uint32_t(SurfaceType::BSplineSurface), renderId);
    appendUInt(materialKey);
    appendUInt(polyCountU);
    appendUInt(polyCountV);
    appendUInt(knotCountU);
    appendUInt(knotCountV);
    appendFloat(length);
    const uint8_t tail[4] = {orderU, orderV, uint8_t(orientation ? 1 : 0), uint8_t(rational ? 1 : 0)};
    appendBytes(tail, 4);
}

void SurfaceRecordWriter::writeSphere(uint64_t renderId, const float center[3], float radius, const float origin[3],
                                      const float pole[3], bool capped)
{
    beginRecord(uint32_t(SurfaceType::Sphere), renderId);
    appendUInt(materialKey);
    appendPoint(center);
    appendFloat(radius);
    appendPoint(origin);
    appendPoint(pole);
    appendUInt(capped ? 1 : 0);
}

void SurfaceRecordWriter::writeTorus(uint64_t renderId, const float center[3], const float normal[3],
                                     const float origin[3], float majorRadius, float minorRadius, bool capped)
{
    beginRecord(uint32_t(SurfaceType::Torus), renderId);
    appendUInt(materialKey);
    appendPoint(center);
    appendPoint(normal);
    appendPoint(origin);
    appendFloat(majorRadius);
    appendFloat(minorRadius);
    appendUInt(capped ? 1 : 0);
}

void SurfaceRecordWriter::writePipe(uint64_t renderId, const float start[3], const float origin[3],
                                    const float pole[3], float radius, float length, bool capped)
{
    beginRecord(uint32_t(SurfaceType::Pipe), renderId);
    appendUInt(materialKey);
    appendPoint(start);
    appendPoint(origin);
    appendPoint(pole);
    appendFloat(radius);
    appendFloat(length);
    appendUInt(capped ? 1 : 0);
}

void SurfaceRecordWriter::writeFrustum(uint64_t renderId, const float circleA[10], const float circleB[10],
                                       bool capped)
{
    beginRecord(uint32_t(SurfaceType::Frustum), renderId);
    appendUInt(materialKey);
    appendBytes(circleA, 40);
    appendBytes(circleB, 40);
    appendUInt(capped ? 1 : 0);
}

void SurfaceRecordWriter::writeRuled(uint64_t renderId, bool capped)
{
    beginRecord(uint32_t(SurfaceType::Ruled), renderId);
    appendUInt(materialKey);
    appendUInt(capped ? 1 : 0);
}

void SurfaceRecordWriter::writeMesh(uint64_t renderId, bool textured, uint32_t indexCount, uint32_t vertexCount)
{
    beginRecord(uint32_t(textured ? SurfaceType::PolyMeshTextured : SurfaceType::PolyMesh), renderId);
    appendUInt(materialKey);
    appendUInt(indexCount);
    appendUInt(vertexCount);
}

void SurfaceRecordWriter::writeLineString(uint64_t renderId, uint32_t pointCount)
{
    beginRecord(uint32_t(SurfaceType::LineString), renderId);
    appendUInt(pointCount);
}

void SurfaceRecordWriter::writeLine(uint64_t renderId, const float start[3], const float end[3])
{
    beginRecord(uint32_t(SurfaceType::Line), renderId);
    appendPoint(start);
    appendPoint(end);
}

void SurfaceRecordWriter::writeEllipse(uint64_t renderId, const float center[3], const float normal[3],
                                       const float major[3], float ratio, float startAngle, float endAngle)
{
    beginRecord(uint32_t(SurfaceType::Ellipse), renderId);
    appendPoint(center);
    appendPoint(normal);
    appendPoint(major);
    appendFloat(ratio);
    appendFloat(startAngle);
    appendFloat(endAngle);
}

void SurfaceRecordWriter::writeBSplineCurve(uint64_t renderId, bool parameterSpace, uint32_t poleCount,
                                            uint32_t knotCount, float length, bool rational, uint8_t order)
{
    beginRecord(uint32_t(parameterSpace ? SurfaceType::BSplineCurve2d : SurfaceType::BSplineCurve), renderId);
    appendUInt(poleCount);
    appendUInt(knotCount);
    appendFloat(length);
    const uint8_t tail[4] = {uint8_t(rational ? 1 : 0), order, 0, 0};
    appendBytes(tail, 4);
}

void SurfaceRecordWriter::writeInstance(uint64_t renderId, const float matrix[16], uint32_t templateId)
{
    beginRecord(uint32_t(SurfaceType::Instance), renderId);
    appendBytes(matrix, 64);
    appendUInt(templateId);
    appendUInt(materialKey);
}

void SurfaceRecordWriter::writeGlobalInstance(uint64_t renderId, const float matrix[16], uint32_t templateId)
{
    beginRecord(uint32_t(SurfaceType::GlobalInstance), renderId);
    appendBytes(matrix, 64);
    appendUInt(templateId);
    appendUInt(materialKey);
}

void SurfaceRecordWriter::writeMaterial(uint32_t materialId)
{
    beginRecord(uint32_t(SurfaceType::Material), 0);
    appendUInt(materialId);
}

void SurfaceRecordWriter::beginLoop(bool parameterSpace)
{
    beginRecord(uint32_t(parameterSpace ? SurfaceType::Boundary2d : SurfaceType::Boundary), 0);
}

void SurfaceRecordWriter::beginComplex()
{
    beginRecord(uint32_t(SurfaceType::Complex), 0);
}

void SurfaceRecordWriter::beginTemplate(uint64_t renderId)
{
    beginRecord(uint32_t(SurfaceType::Template), renderId);
}

void SurfaceRecordWriter::readJson(const Json::Value& elements)
{
    if (!elements.isArray() && !elements.isObject())
        return;
    uint64_t renderId = 0;
    for (Json::Value::const_iterator it = elements.begin(); it != elements.end(); ++it) {
        const Json::Value& p = *it;
        const Json::Value& rid = p["renderId"];
        const Json::Value& id = p["id"];
        if (!rid.isNull() && (id.isInt64() || id.isUInt64()))
            renderId = (rid.isUInt64() ? rid.asUInt64() : static_cast<uint64_t>(rid.asInt64())) & 0xFFFFFFFFFFFFull;
        readElement(p, renderId);
    }
}

// The kinds are tried in a fixed order: an element with several kind keys
// is read as the first of them.
void SurfaceRecordWriter::readElement(const Json::Value& p, uint64_t renderId)
{
    if (readBoundedSurface(p, renderId) || readClosedSurface(p, renderId) || readMeshOrInstance(p, renderId) ||
        readCurve(p, renderId))
        return;
    if (p.isMember("boundaries")) {
        readJson(p);
    } else if (p.isMember("boundary")) {
        beginLoop(false);
        readJson(p);
        endRecord();
    } else if (p.isMember("boundary2d")) {
        beginLoop(true);
        readJson(p);
        endRecord();
    } else {
        Tarv::printMessage(Tarv::LogInfo, nullptr, "Don't know this g-type. Skipping");
    }
}

// Surfaces cut by their boundaries; one without them is skipped.
bool SurfaceRecordWriter::readBoundedSurface(const Json::Value& p, uint64_t renderId)
{
    float a[3], b[3], c[3];
    // A projection carries its direction as "plane": it is never a plane.
    if (p.isMember("plane") && !p.isMember("projection")) {
        if (p["boundaries"].isNull())
            return true;
        srVec3(p["normal"], a);
        srVec3(p["uvec"], b);
        writePlane(renderId, a, b);
        readJson(p["boundaries"]);
        endRecord();
    } else if (p.isMember("cone")) {
        if (p["boundaries"].isNull())
            return true;
        srVec3(p["center"], a);
        srVec3(p["normal"], b);
        srVec3(p["major"], c);
        writeCone(renderId, a, b, c, p["ratio"].asFloat(), p["cosAngle"].asFloat(), p["sinAngle"].asFloat(),
                  p["flags"].asUInt());
        readJson(p["boundaries"]);
        endRecord();
    } else if (p.isMember("projection")) {
        if (p["boundary"].isNull())
            return true;
        srVec3(p["plane"], a);
        writeProjection(renderId, p["flags"].asUInt(), a);
        readJson(p["boundary"]);
        endRecord();
    } else if (p.isMember("sweep")) {
        if (p["boundary"].isNull())
            return true;
        srVec3(p["center"], a);
        srVec3(p["normal"], b);
        writeSweep(renderId, a, b, p["sweepAngle"].asFloat(), p["flags"].asUInt());
        readJson(p["boundary"]);
        endRecord();
    } else {
        return false;
    }
    return true;
}

bool SurfaceRecordWriter::readClosedSurface(const Json::Value& p, uint64_t renderId)
{
    float a[3], b[3], c[3];
    if (p.isMember("bspsurface")) {
        readBSplineSurface(p, renderId);
    } else if (p.isMember("sphere")) {
        srVec3(p["center"], a);
        srVec3(p["origin"], b);
        srVec3(p["pole"], c);
        writeSphere(renderId, a, p["radius"].asFloat(), b, c, p["capped"].asBool());
        if (p.isMember("boundaries"))
            readJson(p["boundaries"]);
        endRecord();
    } else if (p.isMember("torus")) {
        srVec3(p["center"], a);
        srVec3(p["origin"], b);
        srVec3(p["normal"], c);
        writeTorus(renderId, a, c, b, p["majorRadius"].asFloat(), p["minorRadius"].asFloat(),
                   p["capped"].asBool());
        if (p.isMember("boundaries"))
            readJson(p["boundaries"]);
        endRecord();
    } else if (p.isMember("pipe")) {
        srVec3(p["start"], a);
        srVec3(p["origin"], b);
        srVec3(p["pole"], c);
        writePipe(renderId, a, b, c, p["radius"].asFloat(), p["length"].asFloat(), p["capped"].asBool());
        endRecord();
    } else if (p.isMember("ruled")) {
        if (p["boundaries"].isNull())
            return true;
        writeRuled(renderId, p["capped"].asBool());
        readJson(p["boundaries"]);
        endRecord();
    } else {
        return false;
    }
    return true;
}

void SurfaceRecordWriter::readBSplineSurface(const Json::Value& p, uint64_t renderId)
{
    const bool rational = p["rational"].asBool();
    writeBSplineSurface(renderId, p["polyCountU"].asUInt(), p["polyCountV"].asUInt(), p["knotCountU"].asUInt(),
                        p["knotCountV"].asUInt(), p["length"].asFloat(),
                        static_cast<uint8_t>(p["orderU"].asInt() & 0xFF),
                        static_cast<uint8_t>(p["orderV"].asInt() & 0xFF), p["orientation"].asBool(), rational);
    appendPoles(p["poles"], rational);
    for (const char* key : {"uKnots", "vKnots"}) {
        const Json::Value& knots = p[key];
        for (Json::ArrayIndex i = 0; i < srCount(knots); ++i)
            appendFloat(knots[i].asFloat());
    }
    if (p.isMember("boundary2d"))
        readJson(p["boundary2d"]);
    endRecord();
}

void SurfaceRecordWriter::appendPoles(const Json::Value& poles, bool rational)
{
    for (Json::ArrayIndex i = 0; i < srCount(poles); ++i) {
        float q[4];
        if (rational) {
            srVec4(poles[i], q);
            appendRationalPoint(q);
        } else {
            srVec3(poles[i], q);
            appendPoint(q);
        }
    }
}

bool SurfaceRecordWriter::readMeshOrInstance(const Json::Value& p, uint64_t renderId)
{
    if (p.isMember("polymesh") || (p.isMember("polymeshtextured") && !p.isMember("template") &&
                                   !p.isMember("instance") && !p.isMember("globalinstance"))) {
        readMesh(p, renderId);
    } else if (p.isMember("template")) {
        beginTemplate(renderId);
        readJson(p["template"]);
        endRecord();
    } else if (p.isMember("instance") || p.isMember("globalinstance")) {
        float m[16];
        srMatrix(p["instanceMatrix"], m);
        if (p.isMember("instance"))
            writeInstance(renderId, m, p["templateId"].asUInt());
        else
            writeGlobalInstance(renderId, m, p["templateId"].asUInt());
        endRecord();
    } else {
        return false;
    }
    return true;
}

// A mesh without both of its arrays is skipped.
void SurfaceRecordWriter::readMesh(const Json::Value& p, uint64_t renderId)
{
    const bool textured = !p.isMember("polymesh");
    const Json::Value& vertices = p["vertices"];
    const Json::Value& indices = p["indices"];
    if (!vertices.isArray() || !indices.isArray())
        return;
    writeMesh(renderId, textured, indices.size(), vertices.size());
    for (Json::ArrayIndex i = 0; i < vertices.size(); ++i) {
        float q[5];
        if (textured) {
            srVec5(vertices[i], q);
            appendTexturedVertex(q);
        } else {
            srVec3(vertices[i], q);
            appendPoint(q);
        }
    }
    for (Json::ArrayIndex i = 0; i < indices.size(); ++i)
        appendUInt(indices[i].asUInt());
    endRecord();
}

bool SurfaceRecordWriter::readCurve(const Json::Value& p, uint64_t renderId)
{
    float a[3], b[3], c[3];
    if (p.isMember("linestring")) {
        const Json::Value& points = p["points"];
        writeLineString(renderId, srCount(points));
        for (Json::ArrayIndex i = 0; i < srCount(points); ++i) {
            srVec3(points[i], a);
            appendPoint(a);
        }
        endRecord();
    } else if (p.isMember("line")) {
        srVec3(p["start"], a);
        srVec3(p["end"], b);
        writeLine(renderId, a, b);
        endRecord();
    } else if (p.isMember("ellipse")) {
        srVec3(p["center"], a);
        srVec3(p["normal"], b);
        srVec3(p["major"], c);
        writeEllipse(renderId, a, b, c, p["ratio"].asFloat(), p["startAngle"].asFloat(), p["endAngle"].asFloat());
        endRecord();
    } else if (p.isMember("complex")) {
        beginComplex();
        readJson(p["complex"]);
        endRecord();
    } else if (p.isMember("bspcurve") || p.isMember("bspcurve2d")) {
        const bool parameterSpace = !p.isMember("bspcurve");
        const bool rational = p["rational"].asBool();
        const Json::Value& poles = p["poles"];
        const Json::Value& knots = p["knots"];
        writeBSplineCurve(renderId, parameterSpace, srCount(poles), srCount(knots), p["length"].asFloat(), rational,
                          static_cast<uint8_t>(p["order"].asInt() & 0xFF));
        appendPoles(poles, rational);
        for (Json::ArrayIndex i = 0; i < srCount(knots); ++i)
            appendFloat(knots[i].asFloat());
        endRecord();
    } else {
        return false;
    }
    return true;
}

std::vector<uint8_t> SurfaceRecordWriter::toBlob() const
{
    std::vector<uint8_t> blob;
    if (headerLength_ + dataLength_ <= 16)
        return blob;
    blob.resize(headerLength_ + dataLength_);
    std::memcpy(blob.data(), header_.data(), headerLength_);
    if (dataLength_)
        std::memcpy(blob.data() + headerLength_, data_.data(), dataLength_);
    for (size_t o = 0; o < headerLength_; o += kHeaderEntrySize) {
        uint64_t offset;
        std::memcpy(&offset, blob.data() + o + 16, 8);
        offset += headerLength_;
        std::memcpy(blob.data() + o + 16, &offset, 8);
    }
    return blob;
}

bool blobFromJson(const Json::Value& elements, std::vector<uint8_t>& blob, std::string& error)
{
    blob.clear();
    SurfaceRecordWriter writer;
    try {
        writer.readJson(elements);
    } catch (const std::exception& e) {
        error = std::string("surface description: ") + e.what();
        return false;
    }
    std::vector<uint8_t> made = writer.toBlob();
    SurfaceBlob checked;
    if (!checkSurfaceBlob(made, checked, error)) {
        error = "surface description: " + error;
        return false;
    }
    blob = std::move(made);
    return true;
}

} // namespace Parametrics
