#include "MapObject/ObjectBinaryBlob.h"

#include <cstring>

#include "LayerBase/InflateStream.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Utils/Inflate.h"

namespace MapObject {

namespace {

const char* const kSource = "MapObject::ObjectBinaryBlob::process()";

bool fail(const char* field)
{
    Tarv::printMessage(Tarv::LogWarning, kSource, "Failed to read in stream, cannot read %s.\n", field);
    return false;
}

// Typed reads over the body. A field fails only when no byte at all remains;
// one that straddles the end keeps what there was (zeros for the rest).
class Body {
public:
    explicit Body(Utils::InflateStream& s) : s_(s) {}

    template <class T>
    bool get(T& out, const char* field)
    {
        uint8_t bytes[sizeof(T)] = {};
        if (s_.read(bytes, sizeof(T)) == 0)
            return fail(field);
        std::memcpy(&out, bytes, sizeof(T));
        return true;
    }
    // A string of length bytes; length must fit what the body can still hold.
    bool string(std::string& out, int32_t length, const char* field)
    {
        if (length <= 0)
            return true;
        if (static_cast<uint64_t>(length) > s_.remaining())
            return fail(field);
        out.resize(static_cast<size_t>(length));
        if (s_.read(&out[0], out.size()) == 0)
            return fail(field);
        return true;
    }
    // Whether count entries of at least entryBytes each can still be in the body.
    bool fits(int64_t count, uint64_t entryBytes) const
    {
        return count >= 0 && static_cast<uint64_t>(count) <= s_.remaining() / entryBytes;
    }
    void skip(int32_t size)
    {
        if (size > 0)
            s_.skip(static_cast<size_t>(size));
    }

private:
    Utils::InflateStream& s_;
};

// Where the compressed body starts and what it may inflate to.
struct ObjectBlobFrame {
    size_t bodyAt = 0;
    size_t compressed = 0;
    uint64_t uncompressed = 0;
};

// The file header: magic, version (0 the legacy layout), inflated and
// compressed body sizes. legacyVersion is set as soon as the version is
// read, also when a later field fails.
bool readObjectBlobFrame(const uint8_t* data, size_t size, bool& legacyVersion, ObjectBlobFrame& frame)
{
    size_t at = 0;
    auto header = [&](void* out, const char* field) {
        if (size - at < 4)
            return fail(field);
        std::memcpy(out, data + at, 4);
        at += 4;
        return true;
    };
    char magic[4];
    if (!header(magic, "magic"))
        return false;
    if (std::memcmp(magic, "tvBL", 4) != 0)
        return false;
    uint32_t version = 0;
    if (!header(&version, "&version"))
        return false;
    if (version >= 2)
        return false;
    legacyVersion = version == 0;
    int32_t uncompressedSize = 0, compressedSize = 0;
    if (!header(&uncompressedSize, "&uncompressedSize") || !header(&compressedSize, "&compressedSize"))
        return false;
    // A negative size, or one no zlib stream of the bytes present could reach, is refused.
    const size_t available = size - at;
    const size_t compressed = compressedSize < 0 ? 0 : std::min(available, static_cast<size_t>(compressedSize));
    if (uncompressedSize < 0 || compressedSize < 0)
        return fail("&uncompressedSize");
    if (!Utils::plausibleInflatedSize(static_cast<uint64_t>(uncompressedSize), compressed))
        return fail("&uncompressedSize");
    frame.bodyAt = at;
    frame.compressed = compressed;
    frame.uncompressed = static_cast<uint64_t>(uncompressedSize);
    return true;
}

// Point blocks: type 1 plain, 4 with a type name and rotation, 7 with a
// height and an altitude mode.
bool readObjectPointBlock(Body& body, int32_t type, ObjectBinaryBlob& blob)
{
    int32_t count = 0;
    if (!body.get(count, "&pointCount"))
        return false;
    const int32_t limit = type == 4 ? 99999 : 999999;
    if (count < 1 || count > limit)
        return true;  // no entries; the next block follows the count
    // type 1: 24 bytes, type 4: at least 28, type 7: 33 (32 with force-clamp).
    if (!body.fits(count, type == 1 ? 24 : 28))
        return fail("&pointCount");
    blob.points.assign(static_cast<size_t>(count), ObjectBlobPoint{});
    for (ObjectBlobPoint& p : blob.points) {
        if (!body.get(p.id, "&p->id") || !body.get(p.groupId, "&p->groupId"))
            return false;
        if (type == 4) {
            int32_t length = 0;
            if (!body.get(length, "&size") || !body.string(p.type, length, "&(p->type[0])") ||
                !body.get(p.rotation, "&p->rotation"))
                return false;
        }
        if (!body.get(p.longitude, "&p->longitude") || !body.get(p.latitude, "&p->latitude"))
            return false;
        if (p.groupId == -1)
            p.groupId = blob.defaultGroupId;
        if (type == 7) {
            if (!body.get(p.height, "&p->height"))
                return false;
            // With force-clamp the mode byte is not consumed (the mode is 1 regardless).
            if (blob.forceClampToGround)
                p.altitudeMode = 1;
            else if (!body.get(p.altitudeMode, "&p->altitudeMode"))
                return false;
        } else {
            p.height = blob.defaultHeight;
            p.altitudeMode = 1;
        }
    }
    return true;
}

bool readObjectGroupBlock(Body& body, ObjectBinaryBlob& blob)
{
    int32_t count = 0;
    if (!body.get(count, "&groupCount"))
        return false;
    if (count <= 0)
        return true;
    if (!body.fits(count, 37))
        return fail("&groupCount");
    blob.groups.assign(static_cast<size_t>(count), ObjectBlobGroup{});
    for (ObjectBlobGroup& g : blob.groups) {
        int32_t length = 0, lod = 0;
        if (!body.get(g.id, "&group->id") || !body.get(length, "&size"))
            return false;
        if (length < 1)
            return fail("&(group->name[0])");
        if (!body.string(g.name, length, "&(group->name[0])") || !body.get(lod, "&lod"))
            return false;
        for (double& v : g.box) {
            float f = 0;
            if (!body.get(f, "&v"))
                return false;
            v = f;
        }
        if (blob.legacyVersion) {
            const double minY = g.box[1];
            g.box[1] = -g.box[4];
            g.box[4] = -minY;
        }
    }
    return true;
}

bool readObjectLineBlock(Body& body, ObjectBinaryBlob& blob)
{
    int32_t count = 0;
    if (!body.get(count, "&lineCount"))
        return false;
    if (count <= 0)
        return true;
    if (!body.fits(count, 16))
        return fail("&lineCount");
    blob.lines.assign(static_cast<size_t>(count), ObjectBlobLine{});
    for (ObjectBlobLine& line : blob.lines) {
        int32_t length = 0, pointsCount = 0;
        if (!body.get(line.id, "&line->id") || !body.get(length, "&len") ||
            !body.string(line.name, length, "&(line->name[0])") || !body.get(length, "&len") ||
            !body.string(line.type, length, "&(line->type[0])") || !body.get(pointsCount, "&pointsCount"))
            return false;
        if (!body.fits(pointsCount, 16))
            return fail("&pointsCount");
        line.groupId = blob.defaultGroupId;
        line.points.assign(static_cast<size_t>(pointsCount), ObjectBlobPoint{});
        for (ObjectBlobPoint& p : line.points) {
            if (!body.get(p.longitude, "&point->longitude") || !body.get(p.latitude, "&point->latitude"))
                return false;
            p.height = blob.defaultHeight;
            p.altitudeMode = 1;
            p.groupId = blob.defaultGroupId;
        }
    }
    return true;
}

// Polygon blocks: type 5 outlines, 6 with their triangles.
bool readObjectPolygonBlock(Body& body, int32_t type, ObjectBinaryBlob& blob)
{
    int32_t count = 0;
    if (!body.get(count, "&polyCount"))
        return false;
    if (count <= 0)
        return true;
    if (!body.fits(count, 16))
        return fail("&polyCount");
    blob.polygons.assign(static_cast<size_t>(count), ObjectBlobPolygon{});
    for (ObjectBlobPolygon& poly : blob.polygons) {
        int32_t length = 0, pointsCount = 0;
        if (!body.get(poly.id, "&poly->id") || !body.get(length, "&len") ||
            !body.string(poly.name, length, "&(poly->name[0])") || !body.get(length, "&len") ||
            !body.string(poly.type, length, "&(poly->type[0])") || !body.get(pointsCount, "&pointsCount"))
            return false;
        if (!body.fits(pointsCount, 16))
            return fail("&pointsCount");
        poly.groupId = blob.defaultGroupId;
        poly.points.assign(static_cast<size_t>(pointsCount), {0.0, 0.0});
        for (auto& p : poly.points)
            if (!body.get(p.first, "&point->longitude") || !body.get(p.second, "&point->latitude"))
                return false;
        if (type == 6) {
            int32_t triCount = 0;
            if (!body.get(triCount, "&triCount"))
                return false;
            if (!body.fits(triCount, 2))
                return fail("&triCount");
            poly.indices.assign(static_cast<size_t>(triCount), 0);
            for (uint16_t& i : poly.indices)
                if (!body.get(i, "&(poly->indices[0])"))
                    return false;
        }
    }
    return true;
}

} // namespace

ObjectBinaryBlob::ObjectBinaryBlob() : Resource::Handler(100) {}

std::shared_ptr<ObjectBinaryBlob> ObjectBinaryBlob::createAndRequest(const std::string& address, int32_t compositeId,
                                                                     const std::string& base,
                                                                     const std::string& postfix, int32_t groupId,
                                                                     double height, double clip, bool forceClamp)
{
    auto blob = std::make_shared<ObjectBinaryBlob>();
    blob->baseUrl = base;
    blob->urlPostfix = postfix;
    blob->defaultGroupId = groupId;
    blob->defaultHeight = height;
    blob->clipDistance = clip;
    blob->forceClampToGround = forceClamp;
    Resource::Request request;
    request.url = address;
    request.flags = static_cast<uint8_t>(request.flags & ~Resource::Request::StoreInCache);
    if (const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance())
        manager->load(blob, compositeId, request);
    return blob;
}

int32_t ObjectBinaryBlob::process(Resource::Job& job)
{
    return parse(job.data.data(), static_cast<size_t>(job.data.size())) ? Done : NextSource;
}

bool ObjectBinaryBlob::parse(const uint8_t* data, size_t size)
{
    if (!data)
        size = 0;
    ObjectBlobFrame frame;
    if (!readObjectBlobFrame(data, size, legacyVersion, frame))
        return false;
    Utils::InflateStream stream(data + frame.bodyAt, frame.compressed, frame.uncompressed);
    Body body(stream);
    for (;;) {
        int32_t type = 0, blockSize = 0;
        if (!body.get(type, "&type") || !body.get(blockSize, "&size"))
            return false;
        bool read = true;
        switch (type) {
        case 0:
            body.skip(blockSize);
            return true;
        case 1:
        case 4:
        case 7:
            read = readObjectPointBlock(body, type, *this);
            break;
        case 2:
            read = readObjectGroupBlock(body, *this);
            break;
        case 3:
            read = readObjectLineBlock(body, *this);
            break;
        case 5:
        case 6:
            read = readObjectPolygonBlock(body, type, *this);
            break;
        default:
            body.skip(blockSize);
            break;
        }
        if (!read)
            return false;
    }
}

} // namespace MapObject
