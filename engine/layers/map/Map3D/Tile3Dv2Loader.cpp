#include "Map3D/Tile3Dv2Loader.h"

#include <zlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "Foundation/Geodesy.h"
#include "Map/RayTests.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/Types.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace Map3D {

namespace {

const char* const kTileV2Source = "Map3D::Tile3Dv2Loader";

bool tileV2ReadFailed(const char* field)
{
    Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Failed to read in stream, cannot read %s.\n", field);
    return false;
}

template <class T>
bool readTileV2Value(TileBodyReader& in, T& value, const char* field)
{
    uint8_t raw[sizeof(T)];
    if (!in.read(raw, sizeof(T)))
        return tileV2ReadFailed(field);
    std::memcpy(&value, raw, sizeof(T));  // the files are little-endian, as is every host we build for
    return true;
}

// Reads n bytes into a vector that grows with what actually arrives, so a
// lying count cannot make us allocate more than the body holds.
bool readTileV2Bytes(TileBodyReader& in, std::vector<uint8_t>& out, uint64_t n)
{
    out.clear();
    if (n == 0 || n > in.remaining())
        return false;
    while (n > 0) {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(n, 1u << 16));
        const size_t at = out.size();
        out.resize(at + take);
        if (!in.read(out.data() + at, take))
            return false;
        n -= take;
    }
    return true;
}

// Truncation towards zero that stays defined for any float: NaN gives 0,
// values beyond the int range stop at its ends.
int32_t tileV2Trunc(double v)
{
    if (!(v == v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

bool isTileV2PowerOfTwo(int32_t v)
{
    return v >= 0 && (v & (v - 1)) == 0;
}

// Web Mercator metres of an earth-centred point, with its geodetic height.
void tileV2ToMercator(const double p[3], double& x, double& y, double& h)
{
    double g[3];
    Foundation::Geodesy::ecefToGeodetic(p, g);
    const double lon = std::clamp(g[0], -180.0, 180.0);
    const double lat = std::clamp(g[1], -85.05112878, 85.05112878);
    x = lon * 111319.49079327358;
    y = std::log(std::tan(lat * 0.008726646259971648 + 0.7853981633974483)) * 57.29577951308232 *
        111319.49079327358;
    h = g[2];
}

void sortTileV2ByY(double* pts[3])
{
    // Three compare-and-swap steps: 1-2, 0-1, 1-2; swap only on strictly greater.
    auto cas = [&](int a, int b) {
        if (pts[a][1] > pts[b][1])
            std::swap(pts[a], pts[b]);
    };
    cas(1, 2);
    cas(0, 1);
    cas(1, 2);
}

} // namespace

// ------------------------------------------------------------- body reader

struct TileBodyReader::Inflater {
    z_stream z{};
};

TileBodyReader::TileBodyReader(const uint8_t* compressed, size_t length, uint64_t uncompressedSize)
    : z_(new Inflater), total_(uncompressedSize)
{
    z_->z.next_in = const_cast<Bytef*>(compressed);
    z_->z.avail_in = static_cast<uInt>(std::min<size_t>(length, 0xFFFFFFFFu));
    live_ = inflateInit(&z_->z) == Z_OK;
    broken_ = !live_;
    if (live_)
        fill();
}

TileBodyReader::~TileBodyReader()
{
    close();
    delete z_;
}

void TileBodyReader::close()
{
    if (live_) {
        inflateEnd(&z_->z);
        live_ = false;
    }
}

bool TileBodyReader::fill()
{
    windowPos_ = 0;
    windowFill_ = 0;
    if (!live_)
        return false;
    z_stream& z = z_->z;
    z.next_out = window_;
    z.avail_out = sizeof window_;
    while (z.avail_out > 0) {
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            ended_ = true;
            break;
        }
        if (rc != Z_OK || (z.avail_in == 0 && z.avail_out > 0)) {
            broken_ = true;
            break;
        }
    }
    windowFill_ = sizeof window_ - z.avail_out;
    produced_ += windowFill_;
    if (ended_ || broken_)
        close();
    // More bytes than announced is as much a lie as fewer.
    if (produced_ > total_)
        broken_ = true;
    return windowFill_ > 0;
}

bool TileBodyReader::read(void* buffer, size_t n)
{
    if (n == 0 || n > remaining())
        return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < n) {
        if (windowPos_ == windowFill_ && !fill())
            break;
        const size_t take = std::min(n - done, windowFill_ - windowPos_);
        std::memcpy(out + done, window_ + windowPos_, take);
        windowPos_ += take;
        done += take;
    }
    handedOut_ += done;
    return done == n;
}

bool TileBodyReader::finish()
{
    // Whatever was not parsed must still inflate cleanly to the announced end.
    while (!ended_ && !broken_ && fill()) {
    }
    return ended_ && !broken_ && produced_ == total_;
}

// ----------------------------------------------------------------- helpers

void TileStagingData::clear()
{
    materials.clear();
    vertexBuffers.clear();
    vertexStrides.clear();
    indexBuffers.clear();
    subMeshBuffers.clear();
    subMeshes.clear();
    bufferInfos.clear();
    heightMap.clear(false);
}

uint16_t requantize16(uint16_t value, float oldMin, float oldMax, float newMin, float newMax)
{
    const float w = oldMin + (oldMax - oldMin) * static_cast<float>(value) * (1.0f / 65535.0f);
    const float r = std::trunc((w - newMin) / (newMax - newMin) * 65535.0f + 0.5f);
    if (!(r > 0.0f))
        return 0;
    return r >= 65535.0f ? 65535 : static_cast<uint16_t>(r);
}

void rasterizeCoverageTriangle(uint8_t* raster, int width, int height, int x0, int y0, int x1, int y1, int x2,
                               int y2)
{
    const double sl = double(x2 - x0) / double(y2 - y0 + 1);
    const double sa = double(x1 - x0) / double(y1 - y0 + 1);
    const double sb = double(x2 - x1) / double(y2 - y1 + 1);
    double xl = x0, xs = x0 + sa;
    for (int i = std::max(y0, 0); i <= std::min(y2, height - 1); ++i) {
        uint8_t* row = raster + static_cast<size_t>(i) * width;
        const int a = static_cast<int>(std::max(xl, 0.0));
        const int b = static_cast<int>(xs >= width ? width - 1 : xs);
        for (int j = std::max(a, 0); j <= b && j < width; ++j)
            row[j] = 255;
        const int c = static_cast<int>(xl >= width ? width - 1 : xl);
        const int d = static_cast<int>(std::max(xs, 0.0));
        for (int j = std::min(c, width - 1); j >= d && j >= 0; --j)
            row[j] = 255;
        xl += sl;
        xs += i < y1 ? sa : sb;
    }
}

void rasterizeHeightSpans(float* cells, int width, int height, int x0, int y0, float h0, int x1, int y1, float h1,
                          int x2, int y2, float h2)
{
    float r = 1.0f / float(y2 - y0 + 1);
    const float dxl = float(x2 - x0) * r, dhl = (h2 - h0) * r;
    r = 1.0f / float(y1 - y0 + 1);
    const float dxa = float(x1 - x0) * r, dha = (h1 - h0) * r;
    r = 1.0f / float(y2 - y1 + 1);
    const float dxb = float(x2 - x1) * r, dhb = (h2 - h1) * r;
    float xl = float(x0), hl = h0, xs = float(x0) + dxa, hs = h0 + dha;
    for (int i = std::max(y0, 0); i <= std::min(y2, height - 1); ++i) {
        float left = xl, hLeft = hl, right = xs, hRight = hs;
        if (xl > xs) {
            left = xs;
            hLeft = hs;
            right = xl;
            hRight = hl;
        }
        const float dh = (hRight - hLeft) / std::max(right - left, 1.0f);
        float h = hLeft;
        // The span never reaches beyond the row, whatever its ends say.
        for (int j = static_cast<int>(std::max(left, -1.0f)); float(j) <= right && j < width; ++j, h += dh) {
            float& cell = cells[static_cast<size_t>(i) * width + j];
            if (j >= 0 && h > cell)
                cell = h;
        }
        xl += dxl;
        hl += dhl;
        if (i < y1) {
            xs += dxa;
            hs += dha;
        } else {
            xs += dxb;
            hs += dhb;
        }
    }
}

void rasterizeHeightTriangle(float* cells, int n, const double p0[3], const double p1[3], const double p2[3])
{
    double a[3] = {n * p0[0], n * p0[1], p0[2]}, b[3] = {n * p1[0], n * p1[1], p1[2]},
           c[3] = {n * p2[0], n * p2[1], p2[2]};
    double* pts[3] = {a, b, c};
    sortTileV2ByY(pts);
    rasterizeHeightSpans(cells, n, n, int(pts[0][0]), int(pts[0][1]), float(pts[0][2]), int(pts[1][0]),
                         int(pts[1][1]), float(pts[1][2]), int(pts[2][0]), int(pts[2][1]), float(pts[2][2]));
}

// ------------------------------------------------------------------ loader

Tile3Dv2Loader::Tile3Dv2Loader(const Map2D::TileRequest& r, bool generatePlaceholderTextures, bool generateHeightMap,
                               double coverage, bool flipY)
    : Resource::Handler(100), request(r), placeholderTextures(generatePlaceholderTextures),
      wantHeightMap(generateHeightMap), minimumCoverage(coverage), coverageTest(coverage > 0), invertY(flipY)
{
    renderableType = 1;
    if (Render::IContext* context = Render::IContext::current())
        if (Tarv::RenderCore::IDevice* device = context->getDevice())
            anySizeTextures = (device->getCaps() & Tarv::RenderCore::DeviceCaps::NonPowerOfTwo) != 0;
}

Tile3Dv2Loader::~Tile3Dv2Loader() = default;

bool Tile3Dv2Loader::isReady() const
{
    return const_cast<Tile3Dv2Loader*>(this)->getState() == Active;
}

int32_t Tile3Dv2Loader::process(Resource::Job& job)
{
    const Utils::MemoryStream& data = job.data;
    const int32_t parsed = parse(data.data(), data.size(), job.request.url);
    if (!parsed && !refusedTexture.empty())
        job.setInvalid(refusedTexture);
    return parsed;
}

int32_t Tile3Dv2Loader::parse(const uint8_t* bytes, uint64_t size, const std::string& source)
{
    struct Header {
        uint16_t type, version, year;
        uint8_t month, day, hour, minute, second;
        uint32_t uncompressedSize, compressedSize;
    } h{};
    refusedTexture.clear();
    if (!bytes || size < 4) {
        tileV2ReadFailed(size < 2 ? "&type" : "&version");
        return 0;
    }
    std::memcpy(&h.type, bytes, 2);
    std::memcpy(&h.version, bytes + 2, 2);
    if (h.type != kFileType || (h.version != kVersion16 && h.version != kVersion32)) {
        Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Invalid tile file type or version for v2.");
        return 0;
    }
    if (h.version == kVersion32) {
        indexCount32 = true;
        invertY = false;
    }
    struct Field {
        size_t at, size;
        const char* name;
    };
    static const Field kFields[] = {{4, 2, "&year"},    {6, 1, "&month"},  {7, 1, "&day"},
                                    {8, 1, "&hour"},    {9, 1, "&minute"}, {10, 1, "&second"},
                                    {11, 4, "&uncompressedSize"},          {15, 4, "&compressedSize"}};
    for (const Field& f : kFields)
        if (size < f.at + f.size) {
            tileV2ReadFailed(f.name);
            return 0;
        }
    std::memcpy(&h.uncompressedSize, bytes + 11, 4);
    std::memcpy(&h.compressedSize, bytes + 15, 4);
    if (h.compressedSize > size - 19) {
        Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "compressed size is too big.");
        return 0;
    }
    if (h.uncompressedSize > uint64_t(h.compressedSize) * kMaxInflateRatio + 64) {
        Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "uncompressed size %u cannot come from %u bytes.",
                           h.uncompressedSize, h.compressedSize);
        return 0;
    }

    TileBodyReader in(bytes + 19, h.compressedSize, h.uncompressedSize);
    uint16_t objectCount = 0;
    if (!readTileV2Value(in, objectCount, "&objectCount"))
        return 0;
    for (uint32_t i = 0; i < objectCount; ++i)
        if (!readObject(in)) {
            Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Failed to read tile, object parsing failed.\n");
            if (!refusedTexture.empty())
                Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Tile %s: %s", source.c_str(),
                                   refusedTexture.c_str());
            return 0;
        }
    if (!in.finish()) {
        Tarv::printMessage(Tarv::LogWarning, kTileV2Source,
                           "Failed to read tile, the compressed body is damaged or does not match its sizes.");
        return 0;
    }
    in.close();
    if (staging.subMeshes.empty())
        return 0;
    if (!sanityCheck(source))
        return 0;
    if (coverageTest) {
        const double c = computeCoverage();
        if (!(c >= minimumCoverage)) {
            Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Rejecting tile due to low coverage. Coverage = %f",
                               c);
            return 0;
        }
    }
    if (wantHeightMap && request.lod >= 1 && !lastType3 && !lastType4 && !lastType5to8) {
        generateHeightMap();
        return 1;
    }
    if (compact && staging.subMeshes.size() > 1) {
        mergeCompactSubMeshes();
        for (size_t i = 0; i < staging.subMeshes.size(); ++i) {
            staging.subMeshes[i].indexBuffer = static_cast<uint32_t>(i);
            staging.subMeshes[i].vertexBuffers[0] = static_cast<uint32_t>(i);
            staging.subMeshBuffers[i] = static_cast<uint16_t>(i);
        }
    }
    return 1;
}

bool Tile3Dv2Loader::readObject(TileBodyReader& in)
{
    uint32_t length = 0;
    uint16_t category = 0, type = 0;
    if (!readTileV2Value(in, length, "&length") || !readTileV2Value(in, category, "&category") ||
        !readTileV2Value(in, type, "&type"))
        return false;
    if (category != 0 || type != 0)
        return false;
    uint8_t n = 0;
    std::vector<uint8_t> text;
    if (!readTileV2Value(in, n, "&descriptionLength"))
        return false;
    if (!readTileV2Bytes(in, text, n))
        return tileV2ReadFailed("&mDescription[0]");
    description.assign(text.begin(), text.end());
    if (!readTileV2Value(in, n, "&copyrightLength"))
        return false;
    if (!readTileV2Bytes(in, text, n))
        return tileV2ReadFailed("&mCopyright[0]");
    copyright.assign(text.begin(), text.end());
    uint8_t revision = 0;
    if (!readTileV2Value(in, revision, "&revision"))
        return false;
    float val[6];
    for (float& v : val)
        if (!readTileV2Value(in, v, "&val"))
            return false;
    for (int i = 0; i < 3; ++i) {
        offset[i] = val[i];
        scale[i] = val[3 + i];
    }
    return readMaterials(in) && readVertexBuffers(in) && readSubMeshes(in);
}

bool Tile3Dv2Loader::readMaterials(TileBodyReader& in)
{
    for (;;) {
        uint8_t kind = 0;
        if (!readTileV2Value(in, kind, "&type"))
            return false;
        if (kind == 0)
            return true;
        if (kind == 1 || kind == 10) {
            uint32_t size = 0;
            if (!readTileV2Value(in, size, "&size"))
                return false;
            if (size == 0)
                continue;
            std::vector<uint8_t> encoded;
            if (!readTileV2Bytes(in, encoded, size))
                return tileV2ReadFailed("&(data[0])");
            TileMaterial m;
            m.hasTexture = 1;
            m.blended = kind == 10 ? 1 : 0;
            if (!m.image.decode(encoded.data(), size) || m.image.width <= 0 || m.image.height <= 0) {
                const std::string& reason = Tarv::Bitmap::lastDecodeError();
                refusedTexture = "texture " + std::to_string(staging.materials.size()) + " could not be decoded" +
                                 (reason.empty() ? std::string() : ": " + reason);
                return false;
            }
            if (!(isTileV2PowerOfTwo(m.image.width) && isTileV2PowerOfTwo(m.image.height)) && !anySizeTextures &&
                !m.image.convertToPowerOfTwo())
                return false;
            staging.materials.push_back(std::move(m));
        } else if (kind == 3) {
            float c[4];
            static const char* const kNames[4] = {"&color.x", "&color.y", "&color.z", "&color.w"};
            for (int i = 0; i < 4; ++i)
                if (!readTileV2Value(in, c[i], kNames[i]))
                    return false;
            TileMaterial m;
            if (!placeholderTextures) {
                std::copy(c, c + 4, m.color);
                m.blended = c[3] < 1.0f ? 1 : 0;
            } else {
                Tarv::printMessage(Tarv::LogWarning, kTileV2Source,
                                   "Performance warning: generating placeholder texture");
                // Each channel saturates to a byte: a colour outside 0..1 must
                // not spill into its neighbours in the pixel word.
                auto channel = [](float v) { return static_cast<uint32_t>(std::clamp(tileV2Trunc(v), 0, 255)); };
                const uint32_t a = channel(c[3] * 255.0f);
                m.hasTexture = 1;
                m.blended = a < 255 ? 1 : 0;
                m.image.allocate(16, 16, Tarv::RGBA8, 0);
                auto word = [&](float f) {
                    return channel(c[0] * f) | channel(c[1] * f) << 8 | channel(c[2] * f) << 16 | a << 24;
                };
                const uint32_t border = word(220.0f), inner = word(255.0f);
                for (int y = 0; y < 16; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const uint32_t w = (x == 0 || y == 0 || x == 15 || y == 15) ? border : inner;
                        uint8_t* px = m.image.pixels.data() + (y * 16 + x) * 4;
                        for (int b = 0; b < 4; ++b)
                            px[b] = static_cast<uint8_t>(w >> (8 * b));
                    }
            }
            staging.materials.push_back(std::move(m));
        } else {
            return false;
        }
    }
}

bool Tile3Dv2Loader::readVertexBuffers(TileBodyReader& in)
{
    const double big = DBL_MAX;
    bounds[0] = bounds[1] = bounds[2] = big;
    bounds[3] = bounds[4] = bounds[5] = -big;
    for (;;) {
        uint8_t type = 0;
        if (!readTileV2Value(in, type, "&type"))
            return false;
        if (type == 0)
            break;
        if (type == 2 || type > 8)
            continue;
        float v[6], t[4] = {0, 0, 0, 0};
        uint8_t raw[24];
        if (!in.read(raw, 24))
            return tileV2ReadFailed("vminmax");
        std::memcpy(v, raw, 24);
        const bool hasTex = type == 1 || type == 4 || type == 6;
        if (hasTex) {
            if (!in.read(raw, 16))
                return tileV2ReadFailed("tminmax");
            std::memcpy(t, raw, 16);
        }
        uint16_t nverts = 0;
        if (!readTileV2Value(in, nverts, "&nverts"))
            return false;
        if (nverts == 0)
            return false;
        static const size_t kMemoryStride[9] = {0, 16, 0, 16, 20, 28, 28, 28, 14};
        static const size_t kFileStride[9] = {0, 10, 0, 10, 20, 16, 16, 12, 14};
        if (uint64_t(nverts) * kFileStride[type] > in.remaining())
            return tileV2ReadFailed(type == 4 ? "&*ptrFloat++" : "&value");
        const size_t stride = kMemoryStride[type];
        staging.vertexBuffers.emplace_back(size_t(nverts) * stride, 0);
        staging.vertexStrides.push_back(static_cast<uint8_t>(stride));
        staging.bufferInfos.emplace_back();
        lastType3 = type == 3;
        lastType4 = type == 4;
        lastType5to8 = type >= 5;
        if (type == 8)
            compact = true;
        std::vector<uint8_t>& buffer = staging.vertexBuffers.back();
        const bool flip = invertY && type != 4 && type != 8;
        auto position = [&](uint8_t* out, const uint16_t q[3]) {
            float p[3];
            for (int c = 0; c < 3; ++c) {
                const float lo = v[2 * c], hi = v[2 * c + 1];
                p[c] = lo + (hi - lo) * static_cast<float>(q[c]) * (1.0f / 65535.0f);
            }
            if (flip)
                p[1] = -p[1];
            std::memcpy(out, p, 12);
        };
        auto normal = [&](uint8_t* out, const uint16_t q[3]) {
            float n[3];
            for (int c = 0; c < 3; ++c)
                n[c] = static_cast<float>(q[c]) * (1.0f / 65535.0f) * 2.0f - 1.0f;
            std::memcpy(out, n, 12);
        };
        auto texture = [&](uint8_t* out, const uint16_t q[2]) {
            for (int c = 0; c < 2; ++c) {
                const int16_t s = static_cast<int16_t>(static_cast<int32_t>(q[c]) - 32768);
                std::memcpy(out + 2 * c, &s, 2);
            }
        };
        for (uint32_t i = 0; i < nverts; ++i) {
            uint8_t* out = buffer.data() + size_t(i) * stride;
            uint8_t file[20];
            if (!in.read(file, kFileStride[type]))
                return tileV2ReadFailed(type == 4 ? "&*ptrFloat++" : "&value");
            uint16_t q[8];
            switch (type) {
            case 1:
                std::memcpy(q, file, 10);
                texture(out, q);
                position(out + 4, q + 2);
                break;
            case 3:
                std::memcpy(out, file, 4);
                std::memcpy(q, file + 4, 6);
                position(out + 4, q);
                break;
            case 4: {
                float f[5];
                std::memcpy(f, file, 20);
                f[1] = 1.0f - f[1];
                std::memcpy(out, f, 20);
                break;
            }
            case 5:
                std::memcpy(out, file, 4);
                std::memcpy(q, file + 4, 12);
                normal(out + 4, q);
                position(out + 16, q + 3);
                break;
            case 6:
                std::memcpy(q, file, 16);
                texture(out, q);
                normal(out + 4, q + 2);
                position(out + 16, q + 5);
                break;
            case 7:
                std::memcpy(q, file, 12);
                normal(out + 4, q);
                position(out + 16, q + 3);
                break;
            case 8:
                std::memcpy(out, file, 14);
                break;
            default:
                return false;
            }
        }
        TileBufferInfo& info = staging.bufferInfos.back();
        if (type == 1 || type == 6) {
            Tarv::vmath::Mat44<float>& m = info.textureMatrix;
            m.translate(0, 1, 0);
            Map::scaleMatrix(m, 1.0f, -1.0f, 0.0f);
            m.translate(t[0], t[2], 0);
            Map::scaleMatrix(m, (t[1] - t[0]) / 65535.0f, (t[3] - t[2]) / 65535.0f, 0.0f);
            m.translate(32768, 32768, 0);
        }
        for (int c = 0; c < 3; ++c) {
            info.min[c] = v[2 * c];
            info.max[c] = v[2 * c + 1];
        }
        if (invertY) {
            info.min[1] = -static_cast<double>(v[3]);
            info.max[1] = -static_cast<double>(v[2]);
        }
        for (int c = 0; c < 3; ++c)
            for (double corner : {info.min[c], info.max[c]}) {
                const double w = corner * scale[c] + offset[c];
                bounds[c] = std::min(bounds[c], w);
                bounds[c + 3] = std::max(bounds[c + 3], w);
            }
    }
    setModelMatrix(Render::Mat44<double>());
    editModelMatrix().translate(offset[0], offset[1], offset[2]);
    Map::scaleMatrix(editModelMatrix(), scale[0], scale[1], scale[2]);
    for (int c = 0; c < 3; ++c)
        inverseScale[c] = 1.0 / scale[c];
    return true;
}

bool Tile3Dv2Loader::readSubMeshes(TileBodyReader& in)
{
    for (;;) {
        uint8_t kind = 0;
        if (!readTileV2Value(in, kind, "&type"))
            return false;
        if (kind == 0)
            return true;
        if (kind != 1 && kind != 2)
            return false;
        Render::MeshBatch batch;
        uint32_t vb = 0, material = 0;
        if (kind == 1) {
            uint8_t a = 0, b = 0;
            if (!readTileV2Value(in, a, "&b") || !readTileV2Value(in, b, "&b"))
                return false;
            vb = a;
            material = b;
            if (compact)
                batch.material.shaderType = Render::ShaderTypeName::parametricMeshCompressed;
        } else {
            uint16_t a = 0, b = 0;
            if (!readTileV2Value(in, a, "&b") || !readTileV2Value(in, b, "&b"))
                return false;
            vb = a;
            material = b;
        }
        if (vb >= staging.vertexBuffers.size())
            return false;
        if (!staging.materials.empty() && material >= staging.materials.size())
            material = static_cast<uint32_t>(staging.materials.size() - 1);
        uint32_t count = 0;
        if (indexCount32) {
            if (!readTileV2Value(in, count, "&indicesCount"))
                return false;
        } else {
            uint16_t c16 = 0;
            if (!readTileV2Value(in, c16, "&indicesCount16"))
                return false;
            count = c16;
        }
        if (count == 0)
            return false;
        if (uint64_t(count) * 2 > in.remaining())
            return tileV2ReadFailed("&(indexBuffer[0])");
        std::vector<uint16_t> indices(count);
        if (!in.read(indices.data(), size_t(count) * 2))
            return tileV2ReadFailed("&(indexBuffer[0])");
        const auto range = std::minmax_element(indices.begin(), indices.end());
        batch.indexBuffer = static_cast<uint32_t>(staging.indexBuffers.size());
        batch.vertexBuffers[0] = vb;
        batch.firstVertex = *range.first;
        batch.vertexEnd = *range.second;
        batch.count = count;
        batch.diffuseTexture = material;
        staging.indexBuffers.push_back(std::move(indices));
        staging.subMeshBuffers.push_back(static_cast<uint16_t>(vb));
        staging.subMeshes.push_back(batch);
    }
}

bool Tile3Dv2Loader::sanityCheck(const std::string& source)
{
    for (const Render::MeshBatch& b : staging.subMeshes) {
        bool ok = b.indexBuffer < staging.indexBuffers.size() && b.vertexBuffers[0] < staging.vertexBuffers.size() &&
                  (staging.materials.empty() || b.diffuseTexture < staging.materials.size());
        if (ok) {
            const uint32_t vb = b.vertexBuffers[0];
            ok = !staging.vertexBuffers[vb].empty() && !staging.indexBuffers[b.indexBuffer].empty();
            // Every index must name a vertex of its buffer: the device, the
            // queries and the height map all read through them.
            if (ok && vb < staging.vertexStrides.size() && staging.vertexStrides[vb] > 0)
                ok = b.vertexEnd < staging.vertexBuffers[vb].size() / staging.vertexStrides[vb];
        }
        if (!ok) {
            Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "Sanity check failed on tile %s", source.c_str());
            return false;
        }
    }
    return true;
}

template <class F>
void Tile3Dv2Loader::forEachTriangle(F&& visit) const
{
    for (const Render::MeshBatch& b : staging.subMeshes) {
        if (b.indexBuffer >= staging.indexBuffers.size() || b.vertexBuffers[0] >= staging.vertexBuffers.size())
            continue;
        const std::vector<uint16_t>& idx = staging.indexBuffers[b.indexBuffer];
        const std::vector<uint8_t>& vb = staging.vertexBuffers[b.vertexBuffers[0]];
        const size_t vertices = vb.size() / 16;
        for (size_t i = 0; i + 2 < idx.size(); i += 3) {
            double p[3][3];
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                if (idx[i + k] >= vertices) {
                    inside = false;
                    break;
                }
                float f[3];
                std::memcpy(f, vb.data() + size_t(idx[i + k]) * 16 + 4, 12);
                for (int c = 0; c < 3; ++c)
                    p[k][c] = double(f[c]) * scale[c] + offset[c];
            }
            if (inside)
                visit(p);
        }
    }
}

double Tile3Dv2Loader::computeCoverage() const
{
    uint8_t raster[32 * 32] = {};
    const double* box = request.box;
    if (!(box[2] > box[0] && box[3] > box[1]))
        return 0.0;
    const double sx = 1.0 / (box[2] - box[0]), sy = 1.0 / (box[3] - box[1]);
    forEachTriangle([&](double p[3][3]) {
        double uv[3][2];
        for (int k = 0; k < 3; ++k) {
            double x, y, h;
            tileV2ToMercator(p[k], x, y, h);
            if (!std::isfinite(x) || !std::isfinite(y))
                return;
            uv[k][0] = (std::clamp(x, box[0], box[2]) - box[0]) * sx * 32;
            uv[k][1] = (std::clamp(y, box[1], box[3]) - box[1]) * sy * 32;
        }
        double* pts[3] = {uv[0], uv[1], uv[2]};
        sortTileV2ByY(pts);
        rasterizeCoverageTriangle(raster, 32, 32, int(pts[0][0]), int(pts[0][1]), int(pts[1][0]), int(pts[1][1]),
                                  int(pts[2][0]), int(pts[2][1]));
    });
    int covered = 0;
    for (uint8_t v : raster)
        covered += v != 0;
    return covered / 1024.0;
}

bool Tile3Dv2Loader::generateHeightMap()
{
    staging.heightMap.allocate(128, 128, Tarv::Float32, 0);
    for (const Render::MeshBatch& b : staging.subMeshes)
        if (b.indexBuffer >= staging.indexBuffers.size() || b.vertexBuffers[0] >= staging.vertexBuffers.size()) {
            Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "heightmap generation failed, invalid tile.");
            return false;
        }
    float* cells = reinterpret_cast<float*>(staging.heightMap.pixels.data());
    const double* box = request.box;
    if (!(box[2] > box[0] && box[3] > box[1]))
        return false;
    const double sx = 1.0 / (box[2] - box[0]), sy = 1.0 / (box[3] - box[1]);
    forEachTriangle([&](double p[3][3]) {
        double q[3][3];
        for (int k = 0; k < 3; ++k) {
            double x, y, h;
            tileV2ToMercator(p[k], x, y, h);
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(h))
                return;
            q[k][0] = (std::clamp(x, box[0], box[2]) - box[0]) * sx;
            q[k][1] = (std::clamp(y, box[1], box[3]) - box[1]) * sy;
            q[k][2] = h;
        }
        rasterizeHeightTriangle(cells, 128, q[0], q[1], q[2]);
    });
    double sum = 0;
    for (int i = 0; i < 128 * 128; ++i)
        sum += cells[i];
    meanHeight = sum * (1.0 / 16384.0);
    return true;
}

void Tile3Dv2Loader::mergeCompactSubMeshes()
{
    TileStagingData& s = staging;
    size_t k = 0;
    while (s.subMeshes.size() > 1 && k < s.subMeshes.size() - 1) {
        const size_t j = k + 1;
        const uint16_t bk = s.subMeshBuffers[k], bj = s.subMeshBuffers[j];
        if (bk == bj || bk >= s.vertexBuffers.size() || bj >= s.vertexBuffers.size() ||
            s.vertexBuffers[bk].size() + s.vertexBuffers[bj].size() >= 0xA0000) {
            k = j;
            continue;
        }
        TileBufferInfo& ik = s.bufferInfos[k];
        const TileBufferInfo& ij = s.bufferInfos[j];
        float umin[3], umax[3];
        for (int c = 0; c < 3; ++c) {
            umin[c] = std::min(float(ik.min[c]), float(ij.min[c]));
            umax[c] = std::max(float(ik.max[c]), float(ij.max[c]));
        }
        auto requantise = [&](uint8_t* vertex, const TileBufferInfo& from) {
            for (int c = 0; c < 3; ++c) {
                uint16_t q;
                std::memcpy(&q, vertex + 8 + 2 * c, 2);
                q = requantize16(q, float(from.min[c]), float(from.max[c]), umin[c], umax[c]);
                std::memcpy(vertex + 8 + 2 * c, &q, 2);
            }
        };
        std::vector<uint8_t>& vk = s.vertexBuffers[bk];
        for (size_t at = 0; at + 14 <= vk.size(); at += 14)
            requantise(vk.data() + at, ik);
        const uint32_t n = static_cast<uint32_t>(vk.size() / 14);
        const size_t start = vk.size();
        vk.insert(vk.end(), s.vertexBuffers[bj].begin(), s.vertexBuffers[bj].end());
        for (size_t at = start; at + 14 <= vk.size(); at += 14)
            requantise(vk.data() + at, ij);
        const uint32_t ibk = s.subMeshes[k].indexBuffer, ibj = s.subMeshes[j].indexBuffer;
        for (uint16_t index : s.indexBuffers[ibj])
            s.indexBuffers[ibk].push_back(static_cast<uint16_t>(index + n));
        s.subMeshes[k].vertexEnd = s.subMeshes[j].vertexEnd + n;
        s.subMeshes[k].count += s.subMeshes[j].count;
        for (int c = 0; c < 3; ++c) {
            ik.min[c] = umin[c];
            ik.max[c] = umax[c];
        }
        s.subMeshBuffers[k] = static_cast<uint16_t>(k);
        s.vertexBuffers.erase(s.vertexBuffers.begin() + bj);
        if (bj < s.vertexStrides.size())
            s.vertexStrides.erase(s.vertexStrides.begin() + bj);
        s.indexBuffers.erase(s.indexBuffers.begin() + ibj);
        s.subMeshes.erase(s.subMeshes.begin() + j);
        s.subMeshBuffers.erase(s.subMeshBuffers.begin() + j);
        s.bufferInfos.erase(s.bufferInfos.begin() + j);
        for (size_t m = j; m < s.subMeshBuffers.size(); ++m)
            --s.subMeshBuffers[m];
        for (size_t m = j; m < s.subMeshes.size(); ++m)
            if (s.subMeshes[m].indexBuffer > ibj)
                --s.subMeshes[m].indexBuffer;
    }
}

bool Tile3Dv2Loader::activate()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!batches.empty())
        releaseBuffers(releaseTextures);
    vertexBufferIds.assign(staging.vertexBuffers.size(), 0);
    indexBufferIds.assign(staging.indexBuffers.size(), 0);
    textureIds.assign(staging.materials.size(), 0);
    if (compact) {
        positionOffset = 2;
    } else if (lastType3) {
        renderableType = 2;
        positionOffset = 1;
    } else if (lastType4) {
        renderableType = 0;
        positionOffset = 2;
    } else if (lastType5to8) {
        renderableType = 4;
        positionOffset = 4;
    } else {
        renderableType = 1;
        positionOffset = 1;
    }
    if (device) {
        for (size_t i = 0; i < staging.vertexBuffers.size(); ++i)
            vertexBufferIds[i] = device->createVertexBuffer(static_cast<int32_t>(staging.vertexBuffers[i].size()),
                                                            staging.vertexBuffers[i].data(), false);
        for (size_t i = 0; i < staging.indexBuffers.size(); ++i)
            indexBufferIds[i] = device->createIndexBuffer(static_cast<int32_t>(staging.indexBuffers[i].size() * 2),
                                                          staging.indexBuffers[i].data(), false);
    }
    for (size_t i = 0; i < staging.materials.size(); ++i) {
        const TileMaterial& m = staging.materials[i];
        if (m.hasTexture && context)
            textureIds[i] = context->createTexture2D(m.image.format, m.image.bitsPerPixel, m.image.width,
                                                     m.image.height, m.image.pixels.data(), 14, 0);
    }
    batches.clear();
    batches.reserve(staging.subMeshes.size());
    for (size_t i = 0; i < staging.subMeshes.size(); ++i) {
        Render::MeshBatch b = staging.subMeshes[i];
        const uint32_t vb = b.vertexBuffers[0], ib = b.indexBuffer;
        const TileBufferInfo& info = staging.bufferInfos[std::min<size_t>(vb, staging.bufferInfos.size() - 1)];
        if (!staging.materials.empty()) {
            const TileMaterial& m = staging.materials[std::min<size_t>(b.diffuseTexture, staging.materials.size() - 1)];
            if (m.blended)
                b.material.blendMode = 1;
            if (m.hasTexture) {
                b.material.alphaTest = m.image.channels == 4 && !m.blended;
                b.diffuseTexture = textureIds[&m - staging.materials.data()];
            } else {
                b.material.alphaTest = false;
                std::copy(m.color, m.color + 4, b.material.color);
                b.diffuseTexture = 0;
            }
        } else {
            b.material.alphaTest = false;
            b.diffuseTexture = 0;
        }
        for (int c = 0; c < 3; ++c) {
            b.boundsMin[c] = static_cast<float>(info.min[c]);
            b.boundsMax[c] = static_cast<float>(info.max[c]);
        }
        std::copy(info.textureMatrix.m, info.textureMatrix.m + 16, b.textureMatrix.begin());
        b.layerTextureMatrix = b.textureMatrix;
        b.vertexBuffers[0] = vb < vertexBufferIds.size() ? vertexBufferIds[vb] : 0;
        b.indexBuffer = ib < indexBufferIds.size() ? indexBufferIds[ib] : 0;
        b.firstIndex = 0;
        b.material.cullMode = 2;
        batches.push_back(b);
    }
    live.vertexBuffers.swap(staging.vertexBuffers);
    live.indexBuffers.swap(staging.indexBuffers);
    live.subMeshBuffers.swap(staging.subMeshBuffers);
    live.boxes.clear();
    for (const TileBufferInfo& info : staging.bufferInfos)
        live.boxes.push_back({info.min[0], info.min[1], info.min[2], info.max[0], info.max[1], info.max[2]});
    heightMap.swap(staging.heightMap);
    staging.clear();
    return true;
}

void Tile3Dv2Loader::reset()
{
    staging.clear();
    batches.clear();
    vertexBufferIds.clear();
    indexBufferIds.clear();
    textureIds.clear();
    heightMap.clear(false);
}

bool Tile3Dv2Loader::deactivate()
{
    if (getState() == Active)
        releaseBuffers(releaseTextures);
    staging.clear();
    vertexBufferIds.clear();
    indexBufferIds.clear();
    textureIds.clear();
    heightMap.clear(false);
    return true;
}

int64_t Tile3Dv2Loader::memoryBytes()
{
    int64_t n = sizeof(*this) + description.capacity() + copyright.capacity();
    for (const auto* list : {&staging.vertexBuffers, &live.vertexBuffers})
        for (const auto& v : *list)
            n += static_cast<int64_t>(v.capacity());
    for (const auto* list : {&staging.indexBuffers, &live.indexBuffers})
        for (const auto& v : *list)
            n += static_cast<int64_t>(v.capacity() * 2);
    for (const TileMaterial& m : staging.materials)
        n += static_cast<int64_t>(sizeof(m) + m.image.pixels.capacity());
    n += static_cast<int64_t>(live.boxes.capacity() * 48 + (live.subMeshBuffers.capacity() + staging.subMeshBuffers.capacity()) * 2 +
                              staging.bufferInfos.capacity() * sizeof(TileBufferInfo) +
                              staging.subMeshes.capacity() * sizeof(Render::MeshBatch) +
                              (vertexBufferIds.capacity() + indexBufferIds.capacity() + textureIds.capacity()) * 4 +
                              heightMap.pixels.capacity() + staging.heightMap.pixels.capacity());
    return n;
}

void Tile3Dv2Loader::updateBounds()
{
    const double f = 3.4028234663852886e38;
    double b[6] = {f, f, f, -f, -f, -f};
    auto extend = [&](const double lo[3], const double hi[3]) {
        for (int c = 0; c < 3; ++c) {
            b[c] = std::min({b[c], lo[c], hi[c]});
            b[c + 3] = std::max({b[c + 3], lo[c], hi[c]});
        }
    };
    if (!staging.subMeshes.empty()) {
        for (uint16_t vb : staging.subMeshBuffers)
            if (vb < staging.bufferInfos.size())
                extend(staging.bufferInfos[vb].min, staging.bufferInfos[vb].max);
    } else if (!live.boxes.empty()) {
        for (const auto& box : live.boxes)
            extend(box.data(), box.data() + 3);
    } else {
        return;
    }
    bounds[0] = bounds[1] = bounds[2] = DBL_MAX;
    bounds[3] = bounds[4] = bounds[5] = -DBL_MAX;
    for (const double* corner : {b, b + 3}) {
        const double p[4] = {corner[0], corner[1], corner[2], 1.0};
        double w[4];
        modelMatrix().transform(p, w);
        for (int c = 0; c < 3; ++c) {
            bounds[c] = std::min(bounds[c], w[c]);
            bounds[c + 3] = std::max(bounds[c + 3], w[c]);
        }
    }
}

bool Tile3Dv2Loader::intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3])
{
    if (compact)
        return false;
    double d[3];
    for (int c = 0; c < 3; ++c)
        d[c] = direction[c] * inverseScale[c];
    const double len2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    if (len2 != 0 && !std::isnan(len2)) {
        const double len = std::sqrt(len2);
        for (double& v : d)
            v /= len;
    }
    Render::Mat44<double> inverse;
    if (!modelMatrix().getInverse(inverse))
        return false;
    const double o4[4] = {origin[0], origin[1], origin[2], 1.0};
    double o[4];
    inverse.transform(o4, o);
    double best = DBL_MAX;
    bool found = false;
    float bestPoint[3] = {0, 0, 0}, bestNormal[3] = {0, 0, 1};
    const float of[3] = {float(o[0]), float(o[1]), float(o[2])}, df[3] = {float(d[0]), float(d[1]), float(d[2])};
    const size_t p = static_cast<size_t>(positionOffset), stride = (p + 3) * 4;
    for (size_t i = 0; i < live.subMeshBuffers.size(); ++i) {
        const uint16_t b = live.subMeshBuffers[i];
        if (b >= live.boxes.size() || b >= live.vertexBuffers.size())
            continue;
        if (!Map::rayIntersectsBox(o, d, live.boxes[b].data()))
            continue;
        if (i >= live.indexBuffers.size()) {
            Tarv::printMessage(Tarv::LogWarning, kTileV2Source, "warning: mesh has more sub meshes than index buffers");
            break;
        }
        const std::vector<uint8_t>& vb = live.vertexBuffers[b];
        const size_t vertices = vb.size() / stride;
        const std::vector<uint16_t>& idx = live.indexBuffers[i];
        for (size_t t = 0; t + 2 < idx.size(); t += 3) {
            float corner[3][3];
            if (idx[t] >= vertices || idx[t + 1] >= vertices || idx[t + 2] >= vertices)
                continue;
            for (int k = 0; k < 3; ++k)
                std::memcpy(corner[k], vb.data() + size_t(idx[t + k]) * stride + p * 4, 12);
            float q[3], n[3];
            if (!Map::intersectRayTriangle(of, df, corner[0], corner[1], corner[2], q, n))
                continue;
            found = true;
            const float e[3] = {q[0] - of[0], q[1] - of[1], q[2] - of[2]};
            const float l2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
            const double distance = l2 == 0 ? 0.0 : double(std::sqrt(l2));
            if (distance < best) {
                best = distance;
                std::copy(q, q + 3, bestPoint);
                std::copy(n, n + 3, bestNormal);
            }
        }
    }
    if (!found)
        return false;
    const bool flip = !batches.empty() && (batches[0].material.cullMode == 1 || batches[0].material.cullMode == 2);
    const double local[4] = {bestPoint[0], bestPoint[1], bestPoint[2], 1.0};
    double world[4];
    modelMatrix().transform(local, world);
    for (int c = 0; c < 3; ++c) {
        hit[c] = world[c];
        normal[c] = flip ? -bestNormal[c] : bestNormal[c];
    }
    return true;
}

} // namespace Map3D
