#include "OSGB/OSGBLoader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "Map/RayTests.h"
#include "Projection/IProjection.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace OSGB {

namespace {

const char* const kOsgbSource = "OSGB::OSGBLoader";
// Nesting deeper than this is not a scene a writer makes; it ends the read.
constexpr int kOsgbMaxDepth = 64;

template <class T>
T osgbValue(memstream& in)
{
    T value{};
    in.read(&value, sizeof value);
    return value;
}

bool osgbFlag(memstream& in)
{
    return osgbValue<uint8_t>(in) != 0;
}

uint32_t osgbU32(memstream& in)
{
    return osgbValue<uint32_t>(in);
}

void emptyBox(double lo[3], double hi[3])
{
    for (int i = 0; i < 3; ++i) {
        lo[i] = DBL_MAX;
        hi[i] = -DBL_MAX;
    }
}

} // namespace

bool memstream::read(void* out, size_t n)
{
    if (failed || n > size_ - pos_) {
        failed = true;
        pos_ = size_;
        return false;
    }
    if (n)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
}

uint32_t crc32Of(const std::string& text)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : text) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

OSGBLoader::OSGBLoader(const Map2D::TileRequest& r, Tarv::IProjection* source, Tarv::IProjection* target)
    : Resource::Handler(100), request(r), sourceProjection(source), targetProjection(target)
{
    priority = 1.0f;
    Map::scaleMatrix(textureMatrix, 1.0f / 65535.0f, 1.0f / 65535.0f, 0.0f);
    textureMatrix.translate(32768, 32768, 0);
    renderableType = 1;
}

OSGBLoader::~OSGBLoader() = default;

bool OSGBLoader::isReady() const
{
    return const_cast<OSGBLoader*>(this)->getState() == Active;
}

// ------------------------------------------------------------------ values

bool OSGBLoader::readString(memstream& in, std::string& out)
{
    out.clear();
    const int32_t n = osgbValue<int32_t>(in);
    if (n < 0) {
        Tarv::printMessage(Tarv::LogError, kOsgbSource, "readString() error, negative string size read.");
        return false;
    }
    if (size_t(n) > in.remaining()) {
        in.failed = true;
        return false;
    }
    out.resize(size_t(n));
    return in.read(out.data(), out.size());
}

void OSGBLoader::readMark(memstream& in)
{
    if (brackets)
        osgbValue<int32_t>(in);
}

bool OSGBLoader::readHeader(memstream& in)
{
    const uint32_t low = osgbU32(in), high = osgbU32(in);
    if (low != kMagicLow || high != kMagicHigh) {
        Tarv::printMessage(Tarv::LogError, kOsgbSource, "not same endian");
        return false;
    }
    osgbU32(in);  // content type
    fileVersion = osgbU32(in);
    if (fileVersion != 91)
        Tarv::printMessage(Tarv::LogWarning, kOsgbSource, "OSGBLoader: untested file version %d",
                           static_cast<int>(fileVersion));
    const uint32_t attributes = osgbU32(in);
    brackets = (attributes & 4) != 0;
    std::string compressor;
    readString(in, compressor);
    if (compressor != "0") {
        Tarv::printMessage(Tarv::LogError, kOsgbSource, "OSGB: compression not supported");
        return false;
    }
    return !in.failed;
}

// ------------------------------------------------------------------ nodes

void OSGBLoader::readNodeHeader(memstream& in)
{
    readMark(in);
    osgbU32(in);
    std::string name;
    readString(in, name);
    osgbU32(in);
    for (int i = 0; i < 7; ++i)
        osgbFlag(in);
    osgbU32(in);
    osgbFlag(in);
}

bool OSGBLoader::readChildren(memstream& in, int depth)
{
    if (!osgbFlag(in))
        return true;
    const uint32_t count = osgbU32(in);
    readMark(in);
    // Every object takes at least its class name's length word.
    if (count > in.remaining() / 4) {
        in.failed = true;
        return false;
    }
    for (uint32_t i = 0; i < count && !in.failed; ++i)
        readObject(in, depth + 1);
    closeMark();
    return !in.failed;
}

bool OSGBLoader::readObject(memstream& in, int depth)
{
    if (depth > kOsgbMaxDepth) {
        in.failed = true;
        return false;
    }
    std::string name;
    readString(in, name);
    if (in.failed)
        return false;
    if (name == "osg::PagedLOD")
        return readPagedLOD(in, depth) && !in.failed;
    if (name == "osg::Group") {
        readNodeHeader(in);
        readChildren(in, depth);
        return !in.failed;
    }
    if (name == "osg::Geometry") {
        readMark(in);
        osgbU32(in);
        geometries.emplace_back();
        const bool ok = readGeometry(in, geometries.back());
        if (!ok)
            geometries.pop_back();
        closeMark();
        return ok && !in.failed;
    }
    if (name == "osg::Geode") {
        readNodeHeader(in);
        readChildren(in, depth);
        return !in.failed;
    }
    if (name == "osg::PositionAttitudeTransform") {
        readNodeHeader(in);
        readChildren(in, depth);
        osgbU32(in);
        double position[3];
        if (in.read(position, sizeof position))
            std::copy(position, position + 3, origin);
        double ignored[10];
        in.read(ignored, sizeof ignored);
        return !in.failed;
    }
    Tarv::printMessage(Tarv::LogWarning, kOsgbSource, "OSGB: unsupported class: %s", name.c_str());
    return false;
}

bool OSGBLoader::readPagedLOD(memstream& in, int depth)
{
    readNodeHeader(in);
    PagedChild child;
    emptyBox(child.boxMin, child.boxMax);
    child.request = request;
    child.request.lod = request.lod + 1;
    osgbU32(in);  // centre mode
    if (osgbFlag(in)) {
        double c[4] = {0, 0, 0, 0};
        in.read(c, sizeof c);
        for (int i = 0; i < 3; ++i) {
            child.boxMin[i] = c[i] - c[3];
            child.boxMax[i] = c[i] + c[3];
        }
    }
    osgbU32(in);  // range mode
    if (osgbFlag(in)) {
        const uint32_t n = osgbU32(in);
        readMark(in);
        if (uint64_t(n) * 8 > in.remaining()) {
            in.failed = true;
            return false;
        }
        std::vector<float> ranges(size_t(n) * 2);
        in.read(ranges.data(), ranges.size() * 4);
        closeMark();
    }
    if (osgbFlag(in))
        osgbFlag(in);  // database path: the subset stores none
    osgbU32(in);
    osgbFlag(in);
    if (osgbFlag(in)) {
        const uint32_t n = osgbU32(in);
        readMark(in);
        if (n > in.remaining() / 4) {
            in.failed = true;
            return false;
        }
        for (uint32_t i = 0; i < n && !in.failed; ++i) {
            std::string file;
            readString(in, file);
            if (!file.empty()) {
                child.fileName = file;
                const uint32_t h = crc32Of(file);
                child.request.x = static_cast<int32_t>(h & 0xFFFFu);
                child.request.y = static_cast<int32_t>(h >> 16);
            }
        }
        closeMark();
        const uint32_t m = osgbU32(in);
        readMark(in);
        if (uint64_t(m) * 8 > in.remaining()) {
            in.failed = true;
            return false;
        }
        std::vector<float> priorities(size_t(m) * 2);
        in.read(priorities.data(), priorities.size() * 4);
        closeMark();
        child.request.setKey();
        if (!in.failed)
            children.push_back(child);
    }
    readChildren(in, depth);
    return true;
}

// --------------------------------------------------------------- geometry

bool OSGBLoader::readPrimitiveSet(memstream& in, ParsedGeometry& geometry)
{
    auto readIndices = [&]() {
        const uint32_t n = osgbU32(in);
        if (uint64_t(n) * 4 > in.remaining()) {
            in.failed = true;
            return false;
        }
        std::vector<uint32_t> wide(n);
        if (!in.read(wide.data(), size_t(n) * 4))
            return false;
        geometry.indices.assign(wide.begin(), wide.end());  // low 16 bits of each
        return true;
    };
    if (fileVersion <= 112) {
        const uint32_t type = osgbU32(in);
        osgbU32(in);  // mode
        if (type == 54)
            return readIndices();
        return !in.failed;
    }
    std::string name;
    readString(in, name);
    if (name != "osg::DrawElementsUInt")
        return false;
    readMark(in);
    osgbU32(in);
    std::string ignored;
    readString(in, ignored);
    osgbU32(in);
    osgbFlag(in);
    osgbU32(in);
    osgbU32(in);
    const bool ok = readIndices();
    closeMark();
    return ok && !in.failed;
}

bool OSGBLoader::readVertexArray(memstream& in, std::vector<float>& xyz)
{
    xyz.clear();
    auto readFloats = [&](uint32_t n) {
        if (uint64_t(n) * 12 > in.remaining()) {
            in.failed = true;
            return false;
        }
        xyz.resize(size_t(n) * 3);
        return in.read(xyz.data(), xyz.size() * 4);
    };
    if (fileVersion <= 112) {
        bool ok = true;
        if (osgbFlag(in)) {
            osgbU32(in);
            const uint32_t type = osgbU32(in);
            const uint32_t n = osgbU32(in);
            if (type != 16) {
                Tarv::printMessage(Tarv::LogError, kOsgbSource, "OSGB Unsupported vertex type: %d",
                                   static_cast<int>(type));
                return false;
            }
            ok = readFloats(n);
        }
        osgbFlag(in);
        osgbU32(in);
        osgbU32(in);
        return ok && !in.failed;
    }
    std::string name;
    readString(in, name);
    readMark(in);
    osgbU32(in);
    readString(in, name);
    osgbU32(in);
    osgbFlag(in);
    osgbU32(in);
    osgbFlag(in);
    osgbFlag(in);
    const bool ok = readFloats(osgbU32(in));
    closeMark();
    return ok && !in.failed;
}

bool OSGBLoader::readGeometry(memstream& in, ParsedGeometry& geometry)
{
    std::string name;
    readString(in, name);
    osgbU32(in);
    osgbFlag(in);
    if (osgbFlag(in)) {
        std::string cls;
        readString(in, cls);
        if (cls == "osg::StateSet") {
            readMark(in);
            geometry.stateSet = osgbU32(in);
            const auto found = stateSets.find(geometry.stateSet);
            if (found == stateSets.end())
                readStateSet(in, stateSets[geometry.stateSet]);
            closeMark();
        }
    }
    for (int i = 0; i < 10; ++i)
        osgbFlag(in);
    const uint32_t sets = osgbU32(in);
    if (sets > in.remaining() / 8) {
        in.failed = true;
        return false;
    }
    for (uint32_t i = 0; i < sets && !in.failed; ++i)
        readPrimitiveSet(in, geometry);
    std::vector<float> xyz;
    const bool hasVertices = osgbFlag(in);
    const bool vertices = hasVertices && readVertexArray(in, xyz);
    for (int i = 0; i < 4; ++i)
        osgbFlag(in);
    std::vector<float> st;
    auto readCoordinates = [&](uint32_t c) {
        if (uint64_t(c) * 8 > in.remaining()) {
            in.failed = true;
            return;
        }
        st.resize(size_t(c) * 2);
        in.read(st.data(), st.size() * 4);
    };
    uint32_t coordinateCount = 0;
    bool coordinatesGiven = false;
    if (fileVersion > 112) {
        const uint32_t arrays = osgbU32(in);
        if (arrays > in.remaining() / 4) {
            in.failed = true;
            return false;
        }
        for (uint32_t a = 0; a < arrays && !in.failed; ++a) {
            std::string cls;
            readString(in, cls);
            readMark(in);
            osgbU32(in);
            readString(in, cls);
            osgbU32(in);
            osgbFlag(in);
            osgbU32(in);
            osgbFlag(in);
            osgbFlag(in);
            coordinateCount = osgbU32(in);
            readCoordinates(coordinateCount);
            coordinatesGiven = true;
            closeMark();
        }
        osgbU32(in);
    } else {
        if (osgbFlag(in)) {
            if (osgbU32(in) != 0 && osgbFlag(in)) {
                osgbU32(in);
                const uint32_t type = osgbU32(in);
                coordinateCount = osgbU32(in);
                coordinatesGiven = true;
                if (type == 15)
                    readCoordinates(coordinateCount);
            }
            osgbFlag(in);
            osgbU32(in);
            osgbU32(in);
        }
        osgbFlag(in);
        osgbFlag(in);
    }
    if (in.failed || !vertices)
        return false;
    const size_t n = xyz.size() / 3;
    if (coordinatesGiven && coordinateCount != n)
        Tarv::printMessage(Tarv::LogError, kOsgbSource,
                           "OSGB unequal texCoord and vertexCoord array size is not supported");
    geometry.vertices.assign(n * 16, 0);
    for (size_t i = 0; i < n; ++i) {
        uint8_t* out = geometry.vertices.data() + 16 * i;
        int16_t uv[2] = {0, 0};
        if (2 * i + 1 < st.size()) {
            const float s = st[2 * i], t = st[2 * i + 1];
            auto pack = [](float f) {
                const float w = f * 65535.0f - 32768.0f;
                if (!(w == w))
                    return int16_t(0);
                const double clamped = std::clamp(double(w), -2147483648.0, 2147483647.0);
                return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(clamped)));
            };
            uv[0] = pack(s);
            uv[1] = pack(1.0f - t);
        }
        std::memcpy(out, uv, 4);
        std::memcpy(out + 4, &xyz[3 * i], 12);
        for (int c = 0; c < 3; ++c) {
            bounds[c] = std::min(bounds[c], double(xyz[3 * i + c]));
            bounds[c + 3] = std::max(bounds[c + 3], double(xyz[3 * i + c]));
        }
    }
    return true;
}

// --------------------------------------------------------------- state sets

void OSGBLoader::readMaterialColor(memstream& in, float colour[4])
{
    if (!osgbFlag(in)) {
        std::fill(colour, colour + 4, 1.0f);
        return;
    }
    osgbFlag(in);
    float front[4] = {0, 0, 0, 0}, back[4];
    in.read(front, sizeof front);
    in.read(back, sizeof back);
    std::copy(front, front + 4, colour);
}

void OSGBLoader::readMaterial(memstream& in, float colour[4])
{
    readMark(in);
    osgbU32(in);
    std::string name;
    readString(in, name);
    osgbU32(in);
    for (int i = 0; i < 3; ++i)
        osgbFlag(in);
    osgbU32(in);
    float unused[4];
    readMaterialColor(in, unused);  // ambient
    readMaterialColor(in, colour);  // diffuse
    readMaterialColor(in, unused);  // specular
    readMaterialColor(in, unused);  // emission
    if (osgbFlag(in)) {
        osgbFlag(in);
        float shininess[2];
        in.read(shininess, sizeof shininess);
    }
    closeMark();
}

void OSGBLoader::readAttributeList(memstream& in, float colour[4])
{
    const uint32_t n = osgbU32(in);
    if (n == 0)
        return;
    if (n > in.remaining() / 4) {
        in.failed = true;
        return;
    }
    readMark(in);
    for (uint32_t i = 0; i < n && !in.failed; ++i) {
        std::string cls;
        readString(in, cls);
        if (cls == "osg::Material")
            readMaterial(in, colour);
        osgbU32(in);
    }
    closeMark();
}

bool OSGBLoader::readImage(memstream& in, ParsedStateSet& set)
{
    std::string text;
    if (fileVersion > 94)
        readString(in, text);
    osgbU32(in);
    readString(in, text);
    osgbU32(in);
    const uint32_t storage = osgbU32(in);
    bool ok = true;
    if (storage == 0) {
        uint32_t f[10];
        for (uint32_t& v : f)
            v = osgbU32(in);
        const uint32_t width = f[1], height = f[2], internal = f[4], type = f[6], bytes = f[9];
        if ((internal != 6407 && internal != 6408) || type != 5121) {
            Tarv::printMessage(Tarv::LogError, kOsgbSource,
                               "OSGB inline image format not supported dataType (%d) internal format (%d) ",
                               static_cast<int>(type), static_cast<int>(internal));
            return false;
        }
        if (bytes > in.remaining() || width == 0 || height == 0 || width > 16384 || height > 16384) {
            in.failed = true;
            return false;
        }
        set.image.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height),
                           internal == 6408 ? Tarv::RGBA8 : Tarv::RGB8, 0);
        if (set.image.pixels.size() == bytes) {
            in.read(set.image.pixels.data(), bytes);
        } else {
            // Rows that do not fill the bitmap's padded size: skipped, not read.
            std::vector<uint8_t> skipped(bytes);
            in.read(skipped.data(), bytes);
        }
        if (osgbU32(in) != 0) {
            Tarv::printMessage(Tarv::LogError, kOsgbSource, "OSGB Embedded mipmaps not supported");
            in.failed = true;  // the level offsets that follow are not read: the rest is out of step
            return false;
        }
    } else if (storage == 1) {
        const uint32_t n = osgbU32(in);
        if (n > in.remaining()) {
            in.failed = true;
            return false;
        }
        std::vector<uint8_t> encoded(n);
        in.read(encoded.data(), n);
        Tarv::Bitmap decoded;
        if (n && decoded.decode(encoded.data(), n)) {
            set.image = std::move(decoded);
        } else {
            // The tile is drawn without this texture: say which and why.
            const std::string& reason = Tarv::Bitmap::lastDecodeError();
            Tarv::printMessage(Tarv::LogWarning, kOsgbSource, "OSGB image of %s could not be decoded: %s",
                               source.empty() ? "the tile" : source.c_str(),
                               n == 0 ? "it has no bytes" : reason.empty() ? "no reason given" : reason.c_str());
            ok = false;
        }
    }
    readString(in, text);
    osgbU32(in);
    osgbFlag(in);
    return ok && !in.failed;
}

void OSGBLoader::readTexture2D(memstream& in, ParsedStateSet& set)
{
    readMark(in);
    osgbU32(in);
    std::string text;
    readString(in, text);
    osgbU32(in);
    for (int i = 0; i < 3; ++i)
        osgbFlag(in);
    for (int i = 0; i < 5; ++i)
        if (osgbFlag(in))
            osgbU32(in);
    osgbValue<float>(in);
    for (int i = 0; i < 4; ++i)
        osgbFlag(in);
    double border[4];
    in.read(border, sizeof border);
    osgbU32(in);
    osgbU32(in);
    for (int i = 0; i < 3; ++i)
        osgbFlag(in);
    osgbFlag(in);
    osgbU32(in);
    osgbU32(in);
    osgbValue<float>(in);
    if (fileVersion >= 95)
        osgbFlag(in);
    if (fileVersion >= 98 && osgbFlag(in))
        readString(in, text);
    if (osgbFlag(in))
        readImage(in, set);
    osgbU32(in);
    osgbU32(in);
    closeMark();
}

void OSGBLoader::readStateSet(memstream& in, ParsedStateSet& set)
{
    std::string text;
    readString(in, text);
    osgbU32(in);
    osgbFlag(in);
    osgbFlag(in);  // mode list: the subset has none
    if (osgbFlag(in))
        readAttributeList(in, set.colour);
    if (osgbFlag(in)) {
        const uint32_t units = osgbU32(in);
        readMark(in);
        if (units > in.remaining() / 4) {
            in.failed = true;
            return;
        }
        for (uint32_t u = 0; u < units && !in.failed; ++u) {
            const uint32_t n = osgbU32(in);
            if (n == 0)
                continue;
            if (uint64_t(n) * 8 > in.remaining()) {
                in.failed = true;
                return;
            }
            readMark(in);
            std::vector<uint32_t> pairs(size_t(n) * 2);
            in.read(pairs.data(), pairs.size() * 4);
            closeMark();
        }
        closeMark();
    }
    if (osgbFlag(in)) {
        const uint32_t units = osgbU32(in);
        readMark(in);
        if (units > in.remaining() / 4) {
            in.failed = true;
            return;
        }
        for (uint32_t u = 0; u < units && !in.failed; ++u) {
            const uint32_t n = osgbU32(in);
            if (n == 0)
                continue;
            if (n > in.remaining() / 4) {
                in.failed = true;
                return;
            }
            readMark(in);
            for (uint32_t i = 0; i < n && !in.failed; ++i) {
                std::string cls;
                readString(in, cls);
                if (cls == "osg::Texture2D")
                    readTexture2D(in, set);
                osgbU32(in);
            }
            closeMark();
        }
        closeMark();
    }
    osgbFlag(in);  // uniform list: the subset has none
    osgbU32(in);
    osgbU32(in);
    osgbU32(in);
    readString(in, text);
    osgbFlag(in);
    osgbFlag(in);
    osgbFlag(in);
}

// ------------------------------------------------------------------ loader

int32_t OSGBLoader::process(Resource::Job& job)
{
    Utils::MemoryStream& stream = job.data;
    source = job.request.url;
    const int64_t at = std::max<int64_t>(stream.tell(), 0);
    if (!stream.data() || uint64_t(at) >= stream.size())
        return 0;
    return parse(stream.data() + at, static_cast<size_t>(stream.size() - uint64_t(at)));
}

int32_t OSGBLoader::parse(const uint8_t* bytes, size_t size)
{
    if (!bytes)
        return 0;
    memstream in(bytes, size);
    emptyBox(bounds, bounds + 3);
    if (!readHeader(in) || !readObject(in) || in.failed)
        return 0;
    // Indices that name no vertex of their geometry are not drawn or tested.
    for (ParsedGeometry& g : geometries) {
        const size_t n = g.vertices.size() / 16;
        g.indices.erase(std::remove_if(g.indices.begin(), g.indices.end(), [n](uint16_t i) { return i >= n; }),
                        g.indices.end());
        g.indices.resize(g.indices.size() - g.indices.size() % 3);
    }
    for (PagedChild& c : children)
        for (int i = 0; i < 3; ++i) {
            c.boxMin[i] += origin[i];
            c.boxMax[i] += origin[i];
        }
    if (sourceProjection && targetProjection && sourceProjection != targetProjection)
        reproject();
    return 1;
}

void OSGBLoader::reproject()
{
    double o[3] = {origin[0], origin[1], origin[2]};
    if (!sourceProjection->transform(targetProjection, o, true, 1, -1))
        return;
    emptyBox(bounds, bounds + 3);
    for (ParsedGeometry& g : geometries)
        for (size_t at = 0; at + 16 <= g.vertices.size(); at += 16) {
            float f[3];
            std::memcpy(f, g.vertices.data() + at + 4, 12);
            double p[3] = {f[0] + origin[0], f[1] + origin[1], f[2] + origin[2]};
            sourceProjection->transform(targetProjection, p, true, 1, -1);
            for (int c = 0; c < 3; ++c) {
                f[c] = static_cast<float>(p[c] - o[c]);
                bounds[c] = std::min(bounds[c], double(f[c]));
                bounds[c + 3] = std::max(bounds[c + 3], double(f[c]));
            }
            std::memcpy(g.vertices.data() + at + 4, f, 12);
        }
    for (PagedChild& c : children) {
        if (c.boxMin[0] > c.boxMax[0])
            continue;
        double lo[3], hi[3];
        emptyBox(lo, hi);
        for (int k = 0; k < 8; ++k) {
            double p[3] = {(k & 1) ? c.boxMax[0] : c.boxMin[0], (k & 2) ? c.boxMax[1] : c.boxMin[1],
                           (k & 4) ? c.boxMax[2] : c.boxMin[2]};
            sourceProjection->transform(targetProjection, p, true, 1, -1);
            for (int i = 0; i < 3; ++i) {
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
        }
        std::copy(lo, lo + 3, c.boxMin);
        std::copy(hi, hi + 3, c.boxMax);
    }
    std::copy(o, o + 3, origin);
}

bool OSGBLoader::activate()
{
    if (!batches.empty())
        return true;
    if (geometries.empty())
        return false;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    std::map<uint32_t, uint32_t> textures;
    livePositions.clear();
    liveIndices.clear();
    for (const ParsedGeometry& g : geometries) {
        Render::MeshBatch batch;
        if (device) {
            batch.vertexBuffers[0] =
                device->createVertexBuffer(static_cast<int32_t>(g.vertices.size()), g.vertices.data(), false);
            batch.indexBuffer =
                device->createIndexBuffer(static_cast<int32_t>(g.indices.size() * 2), g.indices.data(), false);
        }
        batch.streamStrides[0] = 16;
        batch.interleaved = 1;
        batch.count = static_cast<uint32_t>(g.indices.size());
        batch.vertexEnd = g.vertices.empty() ? 0 : static_cast<uint32_t>(g.vertices.size() / 16 - 1);
        ParsedStateSet& set = stateSets[g.stateSet];
        if (!set.image.pixels.empty() && context) {
            auto it = textures.find(g.stateSet);
            if (it == textures.end())
                it = textures
                         .emplace(g.stateSet,
                                  context->createTexture2D(set.image.format, set.image.bitsPerPixel, set.image.width,
                                                           set.image.height, set.image.pixels.data(), 12, 0))
                         .first;
            batch.diffuseTexture = it->second;
        }
        std::copy(set.colour, set.colour + 4, batch.material.color);
        std::copy(textureMatrix.m, textureMatrix.m + 16, batch.textureMatrix.begin());
        batch.material.cullMode = 2;
        batches.push_back(batch);
        std::vector<float> positions(g.vertices.size() / 16 * 3);
        for (size_t i = 0; i < positions.size() / 3; ++i)
            std::memcpy(&positions[3 * i], g.vertices.data() + 16 * i + 4, 12);
        livePositions.push_back(std::move(positions));
        liveIndices.push_back(g.indices);
    }
    stateSets.clear();
    geometries.clear();
    renderableType = 1;
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(origin[0], origin[1], origin[2]);
    for (int c = 0; c < 3; ++c) {
        bounds[c] += origin[c];
        bounds[c + 3] += origin[c];
    }
    return true;
}

bool OSGBLoader::deactivate()
{
    if (getState() == Active)
        releaseBuffers(true);
    return true;
}

void OSGBLoader::reset()
{
    children.clear();
    geometries.clear();
    stateSets.clear();
}

bool OSGBLoader::intersectRay(const double originIn[3], const double direction[3], double hit[3], double normal[3])
{
    Render::Mat44<double> inverse;
    if (!modelMatrix().getInverse(inverse))
        return false;
    const double o4[4] = {originIn[0], originIn[1], originIn[2], 1.0};
    double local[4];
    inverse.transform(o4, local);
    const float o[3] = {float(local[0]), float(local[1]), float(local[2])};
    const float d[3] = {float(direction[0]), float(direction[1]), float(direction[2])};
    float best = -1, bestPoint[3] = {0, 0, 0}, bestNormal[3] = {0, 0, 1};
    auto test = [&](const float* positions, size_t count, const std::vector<uint16_t>& indices) {
        for (size_t t = 0; t + 2 < indices.size(); t += 3) {
            if (indices[t] >= count || indices[t + 1] >= count || indices[t + 2] >= count)
                continue;
            float q[3], n[3];
            if (!Map::intersectRayTriangle(o, d, positions + 3 * indices[t], positions + 3 * indices[t + 1],
                                           positions + 3 * indices[t + 2], q, n))
                continue;
            const float e[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
            const float distance = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
            if (best < 0 || distance < best) {
                best = distance;
                std::copy(q, q + 3, bestPoint);
                std::copy(n, n + 3, bestNormal);
            }
        }
    };
    for (const ParsedGeometry& g : geometries) {
        std::vector<float> positions(g.vertices.size() / 16 * 3);
        for (size_t i = 0; i < positions.size() / 3; ++i)
            std::memcpy(&positions[3 * i], g.vertices.data() + 16 * i + 4, 12);
        test(positions.data(), positions.size() / 3, g.indices);
    }
    for (size_t k = 0; k < livePositions.size() && k < liveIndices.size(); ++k)
        test(livePositions[k].data(), livePositions[k].size() / 3, liveIndices[k]);
    if (best < 0)
        return false;
    const double p[4] = {bestPoint[0], bestPoint[1], bestPoint[2], 1.0};
    double w[4];
    modelMatrix().transform(p, w);
    for (int c = 0; c < 3; ++c) {
        hit[c] = w[c];
        normal[c] = bestNormal[c];
    }
    return true;
}

} // namespace OSGB
