#include "PointCloud/Loaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Foundation/Clock.h"
#include "KVTR/NodeDecoding.h"
#include "KVTR/StreamTypes.h"
#include "PointCloud/DecompressionLayout.h"
#include "PointCloud/MasterTree.h"
#include "PointCloud/NodeKey.h"
#include "PointCloud/ShaderGenerator.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace KVTR {

namespace {

// The point file format whose signature the bytes open with, or null.
const char* kvtrPointFileFormatOf(const uint8_t* bytes, uint64_t length)
{
    const auto opensWith = [&](const char* signature) {
        const size_t n = std::strlen(signature);
        return length >= n && std::memcmp(bytes, signature, n) == 0;
    };
    if (opensWith("LASF"))
        return "a LAS or LAZ file (they open with \"LASF\")";
    if (opensWith("ply\n") || opensWith("ply\r\n"))
        return "a PLY file (they open with \"ply\")";
    if (opensWith("ASTM-E57"))
        return "an E57 file (they open with \"ASTM-E57\")";
    if (opensWith("# .PCD"))
        return "a PCD file (they open with \"# .PCD\")";
    return nullptr;
}

// Narrow integers (8 and 16 bits, little-endian) shown as floats: each
// point's value at `from` in the source records becomes a float at `at` in
// the render records.
void narrowIntegersToFloats(uint8_t type, const uint8_t* source, uint32_t sourceStride, uint32_t from,
                            uint8_t* render, uint32_t renderStride, uint32_t at, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* s = source + size_t(k) * sourceStride + from;
        float v = 0;
        switch (type) {
        case AttributeType::U8: v = float(*s); break;
        case AttributeType::I8: v = float(int8_t(*s)); break;
        case AttributeType::U16: v = float(uint16_t(s[0] | s[1] << 8)); break;
        case AttributeType::I16: v = float(int16_t(uint16_t(s[0] | s[1] << 8))); break;
        default: break;
        }
        std::memcpy(render + size_t(k) * renderStride + at, &v, 4);
    }
}

// Largest render buffer a node or point buffer may make (the device takes
// 31-bit sizes).
constexpr uint64_t kMaxRenderBytes = uint64_t(1) << 30;

uint32_t loaderElementSize(uint8_t type)
{
    return getElementSize(type);
}

// Byte offset of the render element fed by `source` (-1 when none) in a
// render layout.
int64_t loaderElementOffset(const RenderAttributeList& render, int32_t source)
{
    uint32_t offset = 0;
    for (const RenderAttribute& r : render) {
        if (r.sourceIndex == source)
            return offset;
        offset += renderAttributeSize(r.code);
    }
    return -1;
}

// Where the render elements of a node come from: records the decoders write
// straight into the render layout, and records of a side buffer holding
// stored values that are converted after decoding.
struct RenderDecodePlan {
    DecompressionAttributeList direct;
    DecompressionAttributeList side;
    uint32_t sideStride = 0;
    // Per render entry: offset of its stored value in the side buffer (-1
    // when the decoders wrote it in place or nothing feeds it) and the
    // value's type.
    std::vector<int32_t> sideOffset;
    std::vector<uint8_t> sideType;
    // Some element is a float the decoders convert to.
    bool converts = false;
};

// Whether the decoders fill the render element with exactly the bytes a
// copy of the stored value gives: the same type, or the exact 16-, 32- and
// 64-bit codes outside the colour group (its coded form takes no others).
// With `conversions`, also floats from F32, F64 and the 64-bit integers,
// which the decoders convert exactly as a conversion after decoding would,
// except in streams coded as triples (which refuse them).
bool decodedInPlace(const AttributeSpec& attribute, uint8_t code, bool conversions)
{
    using namespace AttributeType;
    const uint8_t type = attribute.type;
    if (type <= F64 && code == type)
        return true;
    if (code == F32)
        return conversions && (type == F64 || type == U64 || type == I64);
    const bool colour = attribute.role == AttributeRole::R || attribute.role == AttributeRole::G ||
                        attribute.role == AttributeRole::B;
    return !colour && ((code == RenderElementType::U16Exact && type == U16) ||
                       (code == RenderElementType::U32Exact && type == U32) ||
                       (code == RenderElementType::U64Exact && type == U64));
}

DecompressionAttribute loaderRecord(uint8_t type, uint32_t attribute, uint32_t offset)
{
    DecompressionAttribute r;
    r.renderType = type;
    r.attributeIndex = static_cast<uint8_t>(attribute);
    r.offset = static_cast<uint8_t>(offset);
    return r;
}

// Splits the render layout's records (`layout`, one per render element, the
// three coordinates as one) between the decoders and the side buffer. False
// when the layout does not follow the render list or a side value does not
// fit a record.
bool planRenderDecode(const AttributeSpecList& attributes, const RenderAttributeList& render,
                      const DecompressionAttributeList& layout, bool conversions, RenderDecodePlan& plan)
{
    const bool m96 = attributes[0].type == AttributeType::M96;
    plan.sideOffset.assign(render.size(), -1);
    plan.sideType.assign(render.size(), 0);
    // M192 integer positions (24 bytes) do not fit the 12 bytes of their
    // floats: they open the side buffer.
    if (!m96) {
        plan.side.push_back(loaderRecord(RenderElementType::PositionI64, 0, 0));
        plan.sideStride = 24;
    }
    size_t next = 0;
    for (size_t i = 0; i < render.size(); ++i) {
        const RenderAttribute& r = render[i];
        if (next >= layout.size())
            return false;
        const DecompressionAttribute& record = layout[next++];
        const bool position = i + 2 < render.size() && r.sourceIndex == 0 && render[i + 1].sourceIndex == 1 &&
                              render[i + 2].sourceIndex == 2;
        if (position) {
            i += 2;
            if (r.code == AttributeType::F32 && m96) {
                // Integer coordinates in the position's own 12 bytes, turned
                // into floats in place once their minimum is known.
                plan.direct.push_back(loaderRecord(RenderElementType::PositionI32, 0, record.offset));
            }
            continue;
        }
        const uint32_t size = renderAttributeSize(r.code);
        if (r.sourceIndex >= 3 && size_t(r.sourceIndex - 2) < attributes.size()) {
            const uint32_t attribute = uint32_t(r.sourceIndex - 2);
            const uint8_t type = attributes[attribute].type;
            const bool correction = r.code >= RenderElementType::CorrectionX && r.code <= RenderElementType::CorrectionZ;
            const uint32_t bytes = getElementSize(type);
            if (!correction && size > 0 && decodedInPlace(attributes[attribute], r.code, conversions)) {
                plan.converts = plan.converts || r.code != type;
                // Value records: the position's bits and scales do not apply.
                plan.direct.push_back(loaderRecord(record.renderType, record.attributeIndex, record.offset));
            } else if ((correction || size > 0) && bytes > 0) {
                if (plan.sideStride + bytes > 255)
                    return false;
                plan.sideOffset[i] = int32_t(plan.sideStride);
                plan.sideType[i] = type;
                plan.side.push_back(loaderRecord(type, attribute, plan.sideStride));
                plan.sideStride += bytes;
            }
        }
    }
    return next == layout.size();
}

// Positions become floats relative to their minimum (minimum and maximum out,
// times the scale), then the side buffer's values go into their render
// elements, in render list order: a correction needs the position before it.
// Morton coordinates as stored carry a bias of half their range (2^31 for
// M96, 2^63 for M192). The byte-plane decoder of variant "d" takes it off;
// variant "c" and the arithmetic-coded block hand the coordinates on as
// they are, so that they are taken off here, before the node is measured.
void removeMortonBias(uint8_t position, uint32_t count, uint8_t* coordinates, uint32_t stride)
{
    for (uint32_t k = 0; k < count; ++k) {
        uint8_t* p = coordinates + size_t(k) * stride;
        for (int a = 0; a < 3; ++a) {
            if (position == AttributeType::M96) {
                uint32_t v;
                std::memcpy(&v, p + 4 * a, 4);
                v ^= 0x80000000u;
                std::memcpy(p + 4 * a, &v, 4);
            } else {
                uint64_t v;
                std::memcpy(&v, p + 8 * a, 8);
                v ^= 0x8000000000000000ull;
                std::memcpy(p + 8 * a, &v, 8);
            }
        }
    }
}

// M96 positions still carrying the bias, as floats relative to their
// minimum in place: the floats and bounds of taking the bias off and
// extracting them as I32, in one pass fewer. Flipping the top bit maps the
// unsigned order of the biased coordinates onto the signed order of the
// unbiased ones and leaves their differences as they are. With SSE2 a
// point's three coordinates go side by side, read as 16 bytes (the next
// point's follow) for every point but the last.
bool biasedPositionsToFloats(uint32_t count, uint8_t* coordinates, uint32_t stride, const double scale[3],
                             double minimum[3], double maximum[3])
{
    if (count == 0)
        return false;
    uint32_t lo[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, hi[3] = {0, 0, 0};
    uint32_t k = 0;
#if defined(__SSE2__)
    const __m128i bias = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
    {
        __m128i low = _mm_set1_epi32(std::numeric_limits<int32_t>::max());
        __m128i high = _mm_set1_epi32(std::numeric_limits<int32_t>::min());
        for (; k + 1 < count; ++k) {
            const __m128i v = _mm_xor_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(coordinates + size_t(k) * stride)), bias);
            const __m128i below = _mm_cmplt_epi32(v, low), above = _mm_cmpgt_epi32(v, high);
            low = _mm_or_si128(_mm_and_si128(below, v), _mm_andnot_si128(below, low));
            high = _mm_or_si128(_mm_and_si128(above, v), _mm_andnot_si128(above, high));
        }
        uint32_t l[4], h[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l), _mm_xor_si128(low, bias));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_xor_si128(high, bias));
        if (k > 0)
            for (int a = 0; a < 3; ++a) {
                lo[a] = l[a];
                hi[a] = h[a];
            }
    }
#endif
    for (; k < count; ++k) {
        uint32_t v[3];
        std::memcpy(v, coordinates + size_t(k) * stride, 12);
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], v[a]);
            hi[a] = std::max(hi[a], v[a]);
        }
    }
    k = 0;
#if defined(__SSE2__)
    {
        // Differences below 2^32 as doubles: as signed after flipping the
        // top bit, plus 2^31 (exact).
        const __m128i origin = _mm_setr_epi32(int32_t(lo[0]), int32_t(lo[1]), int32_t(lo[2]), 0);
        const __m128d half = _mm_set1_pd(2147483648.0);
        const __m128d scaleXY = _mm_setr_pd(scale[0], scale[1]), scaleZ = _mm_setr_pd(scale[2], 0.0);
        for (; k + 1 < count; ++k) {
            uint8_t* p = coordinates + size_t(k) * stride;
            const __m128i d =
                _mm_xor_si128(_mm_sub_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), origin), bias);
            const __m128d xy = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(d), half), scaleXY);
            const __m128d z = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(d, 0xEE)), half), scaleZ);
            const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(xy), _mm_cvtpd_ps(z));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_castps_si128(f));
            const float fz = _mm_cvtss_f32(_mm_movehl_ps(f, f));
            std::memcpy(p + 8, &fz, 4);
        }
    }
#endif
    for (; k < count; ++k) {
        uint8_t* p = coordinates + size_t(k) * stride;
        uint32_t v[3];
        std::memcpy(v, p, 12);
        float f[3];
        for (int a = 0; a < 3; ++a)
            f[a] = static_cast<float>(double(v[a] - lo[a]) * scale[a]);
        std::memcpy(p, f, 12);
    }
    for (int a = 0; a < 3; ++a) {
        minimum[a] = double(int32_t(lo[a] ^ 0x80000000u)) * scale[a];
        maximum[a] = double(int32_t(hi[a] ^ 0x80000000u)) * scale[a];
    }
    return true;
}

bool finishRenderDecode(const RenderDecodePlan& plan, uint8_t position, bool biased, uint8_t* side, uint32_t count,
                        const double scale[3], const RenderAttributeList& render, uint32_t renderStride,
                        uint8_t* points, double minimum[3], double maximum[3])
{
    uint32_t offset = 0;
    bool positionsWritten = false;
    for (size_t i = 0; i < render.size(); ++i) {
        const RenderAttribute& r = render[i];
        const uint32_t size = renderAttributeSize(r.code);
        const uint32_t at = offset;
        offset += size;
        if (r.sourceIndex >= 0 && r.sourceIndex <= 2) {
            if (r.sourceIndex == 0 && r.code == AttributeType::F32) {
                bool ok;
                if (position == AttributeType::M96 && biased) {
                    ok = biasedPositionsToFloats(count, points + at, renderStride, scale, minimum, maximum);
                } else if (position == AttributeType::M96) {
                    ok = extractPositionOfType(AttributeType::I32, at, renderStride, renderStride, scale, count,
                                               points + at, points, minimum, maximum);
                } else {
                    if (biased)
                        removeMortonBias(position, count, side, plan.sideStride);
                    ok = extractPositionOfType(AttributeType::I64, at, renderStride, plan.sideStride, scale, count,
                                               side, points, minimum, maximum);
                }
                if (!ok)
                    return false;
                positionsWritten = true;
            }
            continue;
        }
        if (plan.sideOffset[i] < 0)
            continue;
        const uint8_t type = plan.sideType[i];
        const uint32_t from = uint32_t(plan.sideOffset[i]);
        const uint32_t stride = plan.sideStride;
        if (r.code >= RenderElementType::CorrectionX && r.code <= RenderElementType::CorrectionZ) {
            if (!positionsWritten)
                return false;
            const int axis = r.code - RenderElementType::CorrectionX;
            const double factor = (type == AttributeType::F32 || type == AttributeType::F64) ? 1.0 : scale[axis];
            // Positions are the first floats of the layout.
            accumulateCorrection(type, factor, uint32_t(4 * axis), renderStride, from, stride, count, side, points);
        } else if (r.code == AttributeType::F32) {
            if (!convertAttributeToFloat(type, at, renderStride, from, stride, count, side, points)) {
                narrowIntegersToFloats(type, side, stride, from, points, renderStride, at, count);
            }
        } else {
            const uint32_t copy = std::min(size, loaderElementSize(type));
            for (uint32_t k = 0; k < count; ++k)
                std::memcpy(points + size_t(k) * renderStride + at, side + size_t(k) * stride + from, copy);
        }
    }
    return positionsWritten;
}

// The node cell's minimum corner in the decoded coordinates (Morton bias
// off): stored as it is up to version 11, biased by the position type from
// version 12 on (M96: the low 32 bits, bias 2^31; M192: bias 2^63).
bool nodeCellCorner(const DataNodeHeader& header, int64_t corner[3])
{
    if (header.attributes.empty() || !isMortonType(header.attributes[0].type))
        return false;
    const bool m96 = header.attributes[0].type == AttributeType::M96;
    const bool biased = header.version >= 12;
    const uint64_t cell[3] = {header.cellX, header.cellY, header.cellZ};
    for (int a = 0; a < 3; ++a) {
        if (m96) {
            const uint32_t low = uint32_t(cell[a]);
            corner[a] = int64_t(int32_t(biased ? low ^ 0x80000000u : low));
        } else {
            corner[a] = int64_t(biased ? cell[a] ^ 0x8000000000000000ull : cell[a]);
        }
    }
    return true;
}


// Raw Morton codes decoded to unbiased integer coordinates, each point's
// other attributes after them; returns the coordinates' type.
uint8_t pbDecodeMortonPoints(const uint8_t* bytes, uint64_t length, uint32_t pointBytes, uint8_t codeType,
                             std::vector<uint8_t>& converted)
{
    const uint32_t count = uint32_t(length / pointBytes);
    const bool m96 = codeType == AttributeType::M96;
    const uint32_t codeBytes = getElementSize(codeType), coordBytes = m96 ? 12 : 24;
    const uint32_t rest = pointBytes - codeBytes;
    converted.resize(size_t(count) * (coordBytes + rest));
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* s = bytes + size_t(i) * pointBytes;
        uint8_t* d = converted.data() + size_t(i) * (coordBytes + rest);
        uint64_t code[3] = {0, 0, 0}, xyz[3];
        std::memcpy(code, s, codeBytes);
        if (m96) {
            const uint32_t c32[3] = {uint32_t(code[0]), uint32_t(code[0] >> 32), uint32_t(code[1])};
            uint32_t o[3];
            KVTR::mortonDecode3(c32, o);
            for (int a = 0; a < 3; ++a) {
                const int32_t v = int32_t(o[a] ^ 0x80000000u);
                std::memcpy(d + 4 * a, &v, 4);
            }
        } else {
            mortonDecode3x64(code, xyz);
            for (int a = 0; a < 3; ++a) {
                const int64_t v = int64_t(xyz[a] ^ 0x8000000000000000ull);
                std::memcpy(d + 8 * a, &v, 8);
            }
        }
        std::memcpy(d + coordBytes, s + codeBytes, rest);
    }
    return m96 ? AttributeType::I32 : AttributeType::I64;
}

} // namespace

const char* rawPositionRefusal(const AttributeSpecList& attributes)
{
    using namespace AttributeType;
    if (attributes.empty())
        return "extractPosition : missing attribute specification.";
    if (isMortonType(attributes[0].type))
        return nullptr;
    if (attributes.size() < 3)
        return "extractPosition : missing three coordinates: cannot extract buffer.";
    if (attributes[0].role != AttributeRole::X || attributes[1].role != AttributeRole::Y ||
        attributes[2].role != AttributeRole::Z)
        return "extractPosition : the first three coordinates are not of role X,Y and Z, respectively: cannot "
               "extract buffer.";
    if (attributes[0].type != attributes[1].type || attributes[1].type != attributes[2].type)
        return "extractPosition : different types for the three coordinates: cannot extract buffer.";
    if (attributes[0].type > F64)
        return "extractPosition : coordinate type not supported.";
    return nullptr;
}

void fillSourceCoordinates(const RenderAttributeList& render, uint32_t renderStride, uint32_t count, uint8_t* points,
                           const double origin[3])
{
    const int64_t position = loaderElementOffset(render, 0);
    if (position < 0 || !points)
        return;
    uint32_t offset = 0;
    for (const RenderAttribute& r : render) {
        const uint32_t size = renderAttributeSize(r.code);
        if (r.sourceIndex >= 253 && r.sourceIndex <= 255 && size >= 4) {
            const int axis = r.sourceIndex - 253;
            for (uint32_t i = 0; i < count; ++i) {
                uint8_t* point = points + size_t(i) * renderStride;
                float f;
                std::memcpy(&f, point + position + 4 * axis, 4);
                const float v = float(origin[axis] + double(f));
                std::memcpy(point + offset, &v, 4);
            }
        }
        offset += size;
    }
}

bool rebaseToCellCorner(const DataNodeHeader& header, const double scale[3], const double placement[3],
                        const double extent[3], const RenderAttributeList& render, uint32_t renderStride,
                        uint32_t count, uint8_t* points, double origin[3])
{
    int64_t corner[3];
    const int64_t position = loaderElementOffset(render, 0);
    if (!points || position < 0 || header.level > 64 || !nodeCellCorner(header, corner))
        return false;
    double cornerWorld[3], shift[3];
    for (int a = 0; a < 3; ++a) {
        cornerWorld[a] = double(corner[a]) * scale[a] + placement[a];
        // The shift is taken between the two world origins, so that the
        // points stay where they were, whatever the rounding of a far corner
        // (64-bit cells) or its scale.
        shift[a] = origin[a] - cornerWorld[a];
        // A cell that does not hold the points (a header written wrongly)
        // would cost them the precision of their distance to it.
        const double cell = std::ldexp(std::fabs(scale[a]), int(header.level));
        if (!std::isfinite(shift[a]) || std::fabs(shift[a]) > 2 * cell || std::fabs(shift[a] + extent[a]) > 2 * cell)
            return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* p = points + size_t(i) * renderStride + position;
        float f[3];
        std::memcpy(f, p, 12);
        for (int a = 0; a < 3; ++a)
            f[a] = float(double(f[a]) + shift[a]);
        std::memcpy(p, f, 12);
    }
    std::copy(cornerWorld, cornerWorld + 3, origin);
    return true;
}

bool reprojectNodePoints(Tarv::IProjection* target, Tarv::IProjection* source, const Tarv::vmath::Mat44<double>& matrix,
                         const RenderAttributeList& render, uint32_t renderStride, uint32_t count, uint8_t* points,
                         double origin[3], double extent[3])
{
    const int64_t position = loaderElementOffset(render, 0);
    if (!target || !source || position < 0 || !points || count == 0 || count > uint32_t(INT32_MAX))
        return false;
    std::vector<double> xyz(size_t(count) * 3);
    for (uint32_t i = 0; i < count; ++i) {
        float f[3];
        std::memcpy(f, points + size_t(i) * renderStride + position, 12);
        const double in[4] = {origin[0] + double(f[0]), origin[1] + double(f[1]), origin[2] + double(f[2]), 1.0};
        double out[4];
        matrix.transform(in, out);
        std::copy(out, out + 3, &xyz[size_t(i) * 3]);
    }
    if (!source->transform(target, xyz.data(), true, int32_t(count), -1))
        return false;
    double mn[3], mx[3];
    for (int a = 0; a < 3; ++a) {
        mn[a] = std::numeric_limits<double>::max();
        mx[a] = -std::numeric_limits<double>::max();
    }
    for (size_t i = 0; i < xyz.size(); i += 3)
        for (int a = 0; a < 3; ++a) {
            if (!std::isfinite(xyz[i + size_t(a)]))
                return false;
            mn[a] = std::min(mn[a], xyz[i + size_t(a)]);
            mx[a] = std::max(mx[a], xyz[i + size_t(a)]);
        }
    // Floats relative to the new minimum keep the precision of the node's own
    // size, wherever the node lies.
    for (uint32_t i = 0; i < count; ++i) {
        const float f[3] = {float(xyz[size_t(i) * 3] - mn[0]), float(xyz[size_t(i) * 3 + 1] - mn[1]),
                            float(xyz[size_t(i) * 3 + 2] - mn[2])};
        std::memcpy(points + size_t(i) * renderStride + position, f, 12);
    }
    for (int a = 0; a < 3; ++a) {
        origin[a] = mn[a];
        extent[a] = mx[a] - mn[a];
    }
    return true;
}

bool toRenderLayout(uint8_t positionType, const AttributeSpecList& others, const uint8_t* decoded, uint32_t count,
                    const double scale[3], const RenderAttributeList& render, uint32_t renderStride,
                    std::vector<uint8_t>& out, double minimum[3], double maximum[3])
{
    if (count == 0 || renderStride == 0 || uint64_t(count) * renderStride > kMaxRenderBytes)
        return false;
    const uint32_t positionBytes = 3 * loaderElementSize(positionType);
    if (positionBytes == 0)
        return false;
    std::vector<uint32_t> sourceOffset(others.size());
    uint32_t decodedStride = positionBytes;
    for (size_t i = 0; i < others.size(); ++i) {
        sourceOffset[i] = decodedStride;
        decodedStride += loaderElementSize(others[i].type);
    }
    out.assign(size_t(count) * renderStride, 0);
    uint32_t offset = 0;
    bool positionsWritten = false;
    for (const RenderAttribute& r : render) {
        const uint32_t size = renderAttributeSize(r.code);
        if (r.sourceIndex >= 0 && r.sourceIndex <= 2) {
            if (r.sourceIndex == 0 && r.code == 8) {
                if (!extractPositionOfType(positionType, offset, renderStride, decodedStride, scale, count, decoded,
                                           out.data(), minimum, maximum))
                    return false;
                positionsWritten = true;
            }
            offset += size;
            continue;
        }
        const int32_t at = r.sourceIndex - 3;
        if (at < 0 || size_t(at) >= others.size()) {
            offset += size;
            continue;
        }
        const uint8_t type = others[size_t(at)].type;
        const uint32_t from = sourceOffset[size_t(at)];
        if (r.code >= 19 && r.code <= 21) {
            if (!positionsWritten)
                return false;
            const int axis = r.code - 19;
            const double factor = (type == AttributeType::F32 || type == AttributeType::F64) ? 1.0 : scale[axis];
            // Positions are the first floats of the layout.
            accumulateCorrection(type, factor, uint32_t(4 * axis), renderStride, from, decodedStride, count, decoded,
                                 out.data());
        } else if (r.code == 8) {
            if (type == AttributeType::F32) {
                for (uint32_t i = 0; i < count; ++i)
                    std::memcpy(out.data() + size_t(i) * renderStride + offset,
                                decoded + size_t(i) * decodedStride + from, 4);
            } else if (!convertAttributeToFloat(type, offset, renderStride, from, decodedStride, count, decoded,
                                                out.data())) {
                narrowIntegersToFloats(type, decoded, decodedStride, from, out.data(), renderStride, offset, count);
            }
        } else if (size > 0) {
            const uint32_t copy = std::min(size, loaderElementSize(type));
            for (uint32_t i = 0; i < count; ++i)
                std::memcpy(out.data() + size_t(i) * renderStride + offset, decoded + size_t(i) * decodedStride + from,
                            copy);
        }
        offset += size;
    }
    return positionsWritten;
}

NodeReadFailure decodeNodeForRender(const uint8_t* data, uint64_t size, const Tree& treeInfo,
                                    const RenderAttributeList& render, uint32_t renderStride, DataNodeHeader& header,
                                    std::vector<uint8_t>& points, double nodeOffset[3], double extent[3])
{
    if (!data || size == 0)
        return NodeReadFailure::Input;
    ChunkHeader chunk;
    const uint8_t* p = readChunkHeader(data, data + size, chunk);
    if (!p || chunk.tag != kTagNode)
        return NodeReadFailure::Chunk;
    if (chunk.size != size)
        return NodeReadFailure::Chunk;
    header = DataNodeHeader();
    const bool parsed = parseDataNodeHeader(p, data + size, header) != nullptr;
    if (header.version < 2)
        return NodeReadFailure::Version;
    if (!parsed)
        return NodeReadFailure::Chunk;
    if (header.attributes.empty())
        return NodeReadFailure::NoAttributes;
    // Cells of version 12 on and the bounds of every version are placed by
    // the Morton position type.
    const uint8_t position = header.attributes[0].type;
    if (!isMortonType(position))
        return header.version >= 12 ? NodeReadFailure::Pivot : NodeReadFailure::Bounds;
    if (header.pointCount == 0 || header.pointCount > kMaxBlockPoints || treeInfo.attributes.empty())
        return NodeReadFailure::Decode;
    // The node must carry the tree's attributes, in the same types.
    if (header.attributes.size() != treeInfo.attributes.size())
        return NodeReadFailure::Decode;
    for (size_t i = 0; i < header.attributes.size(); ++i)
        if (header.attributes[i].type != treeInfo.attributes[i].type)
            return NodeReadFailure::Decode;
    const uint32_t count = uint32_t(header.pointCount);
    if (renderStride == 0 || uint64_t(count) * renderStride > kMaxRenderBytes)
        return NodeReadFailure::Decode;
    // The decoders write every element they can straight into its place in
    // the render layout; the rest (integer positions of M192 nodes, narrow
    // integers shown as floats, corrections, narrowed copies) go to a side
    // buffer in their stored types and are converted from there. A block
    // that refuses to convert (a triple-coded stream) is decoded again with
    // the conversions on the side.
    const AttributeSpecList attributes = header.attributes;
    const uint8_t blockKind = header.dataOffset < size ? data[header.dataOffset] : 0;
    const bool biased = blockKind == kBlockArithmetic || blockKind == kBlockPlanesC;
    double mn[3], mx[3];
    // The render layout of the node's points (the stride is the caller's).
    DecompressionAttributeList layout;
    determineDecompressionAttributes(render, treeInfo.header.scale[0], treeInfo.header.scale[1],
                                     treeInfo.header.scale[2], uint8_t(header.level), layout);
    if (decompressionElementBytes(layout) > 255)
        return NodeReadFailure::Decode;
    for (const bool conversions : {true, false}) {
        RenderDecodePlan plan;
        if (!planRenderDecode(attributes, render, layout, conversions, plan))
            return NodeReadFailure::Decode;
        bool decoded;
        if (plan.direct.empty()) {
            try {
                points.assign(size_t(count) * renderStride, 0);
            } catch (const std::bad_alloc&) {
                return NodeReadFailure::Decode;
            }
            decoded = true;
        } else {
            decoded = loadNodeData(plan.direct, renderStride, data, size, points, header, 0, 0);
        }
        std::vector<uint8_t> side;
        DataNodeHeader sideHeader;
        decoded = decoded &&
                  (plan.side.empty() || loadNodeData(plan.side, plan.sideStride, data, size, side, sideHeader, 0, 0));
        if (decoded && finishRenderDecode(plan, position, biased, side.data(), count, treeInfo.header.scale, render,
                                          renderStride, points.data(), mn, mx))
            break;
        std::vector<uint8_t>().swap(points);
        if (!conversions || !plan.converts)
            return NodeReadFailure::Decode;
    }
    for (int a = 0; a < 3; ++a) {
        nodeOffset[a] = mn[a] + treeInfo.header.origin[a];
        extent[a] = mx[a] - mn[a];
    }
    return NodeReadFailure::None;
}

int32_t TreeLoader::process(Resource::Job& job)
{
    return load(job.data.data(), job.data.size()) ? Resource::Handler::Done : Resource::Handler::NextSource;
}

bool TreeLoader::load(const uint8_t* data, uint64_t size)
{
    auto parsed = std::make_shared<Tree>();
    switch (readTreeFile(data, size, *parsed, true)) {
    case TreeFileResult::Failed:
        return false;
    case TreeFileResult::NoNodes:
        // A sound file without nodes: nothing for the layer, yet no failure.
        tree.reset();
        loaded = false;
        return true;
    case TreeFileResult::Read:
        break;
    }
    parsed->baseUrl = url;
    tree = std::move(parsed);
    loaded = true;
    return true;
}

bool TreeLoader::activate()
{
    if (activated)
        return true;
    if (!loaded) {
        if (tree)
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "tree loader : something went wrong while loading octree file: error. \n");
        return false;
    }
    activated = onActivate ? onActivate(*this) : true;
    return activated;
}

PointLoader::PointLoader(std::shared_ptr<const Tree> tree, const Render::PointCloudShaderConfig& config,
                         uint8_t level, uint32_t globalIndex, float loaderPriority)
    : Resource::Handler(100), tree(std::move(tree)), attributes(config.attributes)
{
    if (this->tree) {
        const double* scale = this->tree->header.scale;
        determineDecompressionAttributes(attributes, scale[0], scale[1], scale[2], level, layout);
    }
    stride = decompressionElementBytes(layout) + decompressionStridePadding(layout);
    priority = loaderPriority;
    preciseReprojection = config.options.preciseReprojection;
    sourceProjection = config.options.sourceProjection;
    targetProjection = config.options.targetProjection;
    reprojectionMatrix = config.options.reprojectionMatrix;
    renderable.level = level;
    renderable.nodeIndex = globalIndex;
}

int32_t PointLoader::process(Resource::Job& job)
{
    if (load(job.data.data(), job.data.size()))
        return Resource::Handler::Done;
    if (!refusal.empty())
        job.setInvalid(refusal);
    return Resource::Handler::NextSource;
}

bool PointLoader::load(const uint8_t* data, uint64_t size)
{
    refusal.clear();
    if (!tree)
        return false;
    const NodeReadFailure readFailure =
        decodeNodeForRender(data, size, *tree, attributes, stride, header, points, nodeOffset, extent);
    if (readFailure != NodeReadFailure::None) {
        const char* text = "readNode: could not decompress node.";
        refusal = "the node's points could not be decoded";
        switch (readFailure) {
        case NodeReadFailure::Input:
            text = "readNode: input data not valid.";
            refusal = "the node file is empty";
            break;
        case NodeReadFailure::NoAttributes:
            text = "readNode: attributes in header empty.";
            refusal = "the node header names no attributes";
            break;
        case NodeReadFailure::Pivot:
            text = "readNode: could not determine pivot.";
            refusal = "the node's pivot cannot be determined";
            break;
        case NodeReadFailure::Bounds:
            text = "readNode: could not determine bbox.";
            refusal = "the node's bounds cannot be determined";
            break;
        default: break;
        }
        Tarv::printMessage(Tarv::LogError, nullptr, "%s", text);
        points.clear();
        return false;
    }
    const uint32_t count = uint32_t(header.pointCount);
    if (preciseReprojection) {
        // The moved points have no cell: they stay relative to their minimum.
        fillSourceCoordinates(attributes, stride, count, points.data(), nodeOffset);
        if (!reprojectNodePoints(targetProjection, sourceProjection, reprojectionMatrix, attributes, stride, count,
                                 points.data(), nodeOffset, extent)) {
            refusal = "the node's points could not be reprojected";
            points.clear();
            return false;
        }
        std::copy(nodeOffset, nodeOffset + 3, boundsMin);
    } else {
        std::copy(nodeOffset, nodeOffset + 3, boundsMin);
        // A node whose cell does not hold its points keeps their minimum.
        rebaseToCellCorner(header, tree->header.scale, tree->header.origin, extent, attributes, stride, count,
                           points.data(), nodeOffset);
    }
    const double volume = std::max({extent[0], 1e-12}) * std::max({extent[1], 1e-12}) * std::max({extent[2], 1e-12});
    pointSpacing = float(std::cbrt(volume / double(std::max<uint64_t>(header.pointCount, 1))));
    return true;
}

bool PointLoader::activate()
{
    if (points.empty())
        return false;
    std::copy(nodeOffset, nodeOffset + 3, renderable.nodeOffset);
    renderable.pointSpacing = pointSpacing;
    if (!renderable.upload(points.data(), uint32_t(header.pointCount), stride))
        return false;
    renderable.fadeFactor = 0.0f;
    points.clear();
    points.shrink_to_fit();
    loadTime = Foundation::Clock::nowMilliseconds();
    if (onReady)
        onReady();
    return true;
}

bool PointLoader::deactivate()
{
    renderable.releaseGPUResources();
    return true;
}

void PointLoader::onError()
{
    if (Resource::ManagerLink* link = Resource::managerLink())
        if (std::shared_ptr<Resource::Job> job = link->findJob(this))
            failure = job->request.url + ": " + (job->failure.empty() ? std::string("not found") : job->failure);
    failed = true;
    Resource::Handler::onError();
}

PointBufferLoader::PointBufferLoader(const PointBufferDescription& description, const AttributeInputSet& inputs,
                                     const Render::PointCloudRenderOptions& options, bool configured)
    : Resource::Handler(100), description(description), inputs(inputs), configured(configured)
{
    priority = 1000.0f;
    config.options = options;
    preciseReprojection = options.preciseReprojection;
    targetProjection = options.targetProjection;
    sourceProjection = options.sourceProjection;
    reprojectionMatrix = options.reprojectionMatrix;
}

bool PointBufferLoader::configureShader(ShaderFailure* failure)
{
    auto fail = [failure](ShaderFailure why) {
        if (failure)
            *failure = why;
        return false;
    };
    if (failure)
        *failure = ShaderFailure::None;
    config.attributes.clear();
    config.variables.clear();
    config.renderActions.clear();
    config.nodeActions.clear();
    const AttributeSpecList& spec = description.attributes;
    if (spec.empty())
        return fail(ShaderFailure::Unresolved);
    double mn[3] = {0, 0, 0}, mx[3] = {1, 1, 1};
    std::vector<float> scales, biases;
    defaultScalesAndBiases(spec, mn, mx, scales, biases);
    if (configured) {
        AttributeInputSet set = inputs;
        if (!setIndicesAndScaleAndBiasForAttributes(set, spec, scales, biases))
            return fail(ShaderFailure::Unresolved);
        if (!normalizeAttributeInputs(set))
            return fail(ShaderFailure::Invalid);
        if (!prepareRenderActions(set, config.options, config.attributes, config.variables, config.renderActions,
                                  config.nodeActions)) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "KVTRPointBufferLayer: could not create render actions for buffer with id=%d and url=%s",
                               description.bufferId, description.url.c_str());
            return fail(ShaderFailure::Actions);
        }
    } else {
        AttributeInputSet set;
        defaultAttributeInputs(spec, set, config.attributes, config.variables, config.renderActions,
                               config.nodeActions);
        bool changed = false;
        config.options.finishShaderVariables(config.variables, config.renderActions, config.nodeActions, changed);
    }
    if (!usePositionFloat(config.attributes, config.variables, config.renderActions))
        return fail(ShaderFailure::Actions);
    return true;
}

int32_t PointBufferLoader::process(Resource::Job& job)
{
    if (load(job.data.data(), job.data.size()))
        return Resource::Handler::Done;
    // The host's error callback says why, not that the buffer was not found.
    if (!error.empty())
        job.setInvalid(error);
    return Resource::Handler::NextSource;
}

bool PointBufferLoader::refuse(const std::string& why)
{
    error = why;
    return false;
}

bool PointBufferLoader::load(const uint8_t* data, uint64_t size)
{
    error.clear();
    if (!data)
        return false;
    uint64_t start = description.dataOffset > 0 ? uint64_t(description.dataOffset) : 0;
    if (start > size)
        return refuse("the data offset " + std::to_string(start) + " lies beyond the " + std::to_string(size) +
                      " bytes read");
    uint64_t length = size - start;
    if (description.dataSize >= 0)
        length = std::min<uint64_t>(length, uint64_t(description.dataSize));
    const uint8_t* bytes = data + start;
    if (length == 0)
        return refuse("no bytes from the data offset on");
    const char* url = description.url.c_str();
    // Bytes that do not open with a node chunk are raw interleaved points,
    // whether or not the host said so with "raw-data".
    bool raw = description.rawData;
    ChunkHeader chunk;
    const uint8_t* p = raw ? nullptr : readChunkHeader(bytes, bytes + length, chunk);
    if (!raw && (!p || chunk.tag != kTagNode)) {
        // Files of other point formats read as raw points would be drawn as
        // noise; raw points are the host's to describe with "raw-data".
        if (const char* format = kvtrPointFileFormatOf(bytes, length))
            return refuse(std::string("its bytes are ") + format +
                          ", which this layer does not read; raw points are read as \"raw-data\" describes them");
        raw = true;
    }
    if (!raw && !readNodeAttributes(chunk, p, bytes + length, length, url))
        return false;
    if (!configureShaderForRead(raw, url))
        return false;
    const uint32_t stride = config.renderStride() + config.renderPadding();
    double mn[3], mx[3];
    DataNodeHeader node;
    if (raw) {
        if (!readRawPoints(bytes, length, stride, url, mn, mx))
            return false;
    } else if (!readNodePoints(bytes, length, stride, url, node, mn, mx)) {
        return false;
    }
    return placePoints(raw, node, mn, mx, stride);
}

bool PointBufferLoader::readNodeAttributes(const ChunkHeader& chunk, const uint8_t* p, const uint8_t* end,
                                           uint64_t length, const char* url)
{
    DataNodeHeader peek;
    if (chunk.size != length) {
        Tarv::printMessage(Tarv::LogError, nullptr, "readNode : input size : %d different than chunk.size : %d.",
                           int(length), int(chunk.size));
        return refuse("the node chunk is " + std::to_string(chunk.size) + " bytes long, the data " +
                      std::to_string(length));
    }
    const bool parsed = parseDataNodeHeader(p, end, peek) != nullptr;
    if (peek.version < 2) {
        Tarv::printMessage(Tarv::LogError, nullptr, "readNode : version number not correct : %d ; currentVersion : %d;",
                           int(peek.version), int(kCurrentVersion));
        return refuse("node version " + std::to_string(peek.version) + " is not read");
    }
    if (peek.version < 8)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "readNode : Format version too old to specify attributes : reduced functionality. "
                           "Format version = %d ; currentVersion = %d;",
                           int(peek.version), int(kCurrentVersion));
    if (!parsed) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "read node : something went wrong while decompressing the node with url=%s.", url);
        return refuse("the node header is broken");
    }
    if (peek.attributes.empty()) {
        Tarv::printMessage(Tarv::LogError, nullptr, "readNode : no attributes specified in header");
        return refuse("the node header names no attributes");
    }
    description.attributes = peek.attributes;
    return true;
}

bool PointBufferLoader::configureShaderForRead(bool raw, const char* url)
{
    ShaderFailure why = ShaderFailure::None;
    if (configureShader(&why))
        return true;
    const char* reader = raw ? "read raw buffer" : "read node";
    if (why == ShaderFailure::Unresolved) {
        Tarv::printMessage(Tarv::LogError, nullptr, "%s : could not set attributes correctly for url=%s", reader,
                           url);
        return refuse("the layer's attribute inputs do not match the buffer's attributes");
    }
    if (why == ShaderFailure::Invalid) {
        Tarv::printMessage(Tarv::LogError, nullptr, "%s : attribute specification invalid for url=%s", reader, url);
        return refuse("the attribute specification is not valid");
    }
    Tarv::printMessage(Tarv::LogError, nullptr, "read node : input attribute could not produce renderable attributes.");
    return refuse("the attributes give nothing to draw");
}

bool PointBufferLoader::readRawPoints(const uint8_t* bytes, uint64_t length, uint32_t stride, const char* url,
                                      double mn[3], double mx[3])
{
    const AttributeSpecList& spec = description.attributes;
    uint32_t pointBytes = 0;
    for (const AttributeSpec& a : spec)
        pointBytes += getElementSize(a.type);
    // What the extraction refuses fails the read as a whole, with the
    // extraction's own reason first.
    auto refused = [this, url](const std::string& why, bool position) {
        Tarv::printMessage(Tarv::LogError, nullptr, "%s", why.c_str());
        if (position)
            Tarv::printMessage(Tarv::LogError, nullptr, "extractRenderFormat: could not extract position.");
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "read raw buffer : something went wrong while decompressing the node with url=%s.", url);
        return refuse(why);
    };
    if (pointBytes > 0 && length / pointBytes == 0)
        return refused("extract render format: no points given", false);
    // A position the reader takes has a size, so the division is sound.
    if (const char* why = rawPositionRefusal(spec))
        return refused(why, true);
    if (length / pointBytes > kMaxBlockPoints)
        return refused("read raw buffer : " + std::to_string(length / pointBytes) + " points are more than the " +
                           std::to_string(kMaxBlockPoints) + " a buffer may hold",
                       false);
    uint8_t positionType;
    AttributeSpecList others;
    std::vector<uint8_t> converted;
    const uint8_t* source = bytes;
    if (isMortonType(spec[0].type)) {
        // Raw Morton codes: decode to unbiased integer coordinates first.
        positionType = pbDecodeMortonPoints(bytes, length, pointBytes, spec[0].type, converted);
        source = converted.data();
        others.assign(spec.begin() + 1, spec.end());
    } else {
        positionType = spec[0].type;
        others.assign(spec.begin() + 3, spec.end());
    }
    pointCount = uint32_t(length / pointBytes);
    if (!toRenderLayout(positionType, others, source, pointCount, description.scale, config.attributes, stride,
                        points, mn, mx)) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "read raw buffer : something went wrong while decompressing the node with url=%s.", url);
        points.clear();
        return refuse("the points could not be converted for drawing");
    }
    return true;
}

bool PointBufferLoader::readNodePoints(const uint8_t* bytes, uint64_t length, uint32_t stride, const char* url,
                                       DataNodeHeader& node, double mn[3], double mx[3])
{
    Tree info;
    info.attributes = description.attributes;
    for (int a = 0; a < 3; ++a) {
        info.header.scale[a] = description.scale[a];
        info.header.origin[a] = 0;
    }
    double extent[3];
    const NodeReadFailure failure =
        decodeNodeForRender(bytes, length, info, config.attributes, stride, node, points, mn, extent);
    if (failure == NodeReadFailure::Pivot || failure == NodeReadFailure::Bounds) {
        Tarv::printMessage(Tarv::LogError, nullptr, "%s",
                           failure == NodeReadFailure::Pivot ? "readNode: could not determine pivot."
                                                             : "readNode: could not determine bbox.");
        return refuse(failure == NodeReadFailure::Pivot ? "the node's pivot cannot be determined"
                                                        : "the node's bounds cannot be determined");
    }
    if (failure != NodeReadFailure::None) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "read node : something went wrong while decompressing the node with url=%s.", url);
        points.clear();
        return refuse("the node's points could not be decoded");
    }
    pointCount = uint32_t(node.pointCount);
    for (int a = 0; a < 3; ++a)
        mx[a] = mn[a] + extent[a];
    return true;
}

bool PointBufferLoader::placePoints(bool raw, const DataNodeHeader& node, const double mn[3], const double mx[3],
                                    uint32_t stride)
{
    for (int a = 0; a < 3; ++a)
        offset[a] = description.pivot[a] + mn[a];
    if (!raw && !preciseReprojection) {
        // Points of a node file are placed from its cell corner (a cell that
        // does not hold them keeps their minimum).
        const double extent[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
        rebaseToCellCorner(node, description.scale, description.pivot, extent, config.attributes, stride, pointCount,
                           points.data(), offset);
    }
    if (preciseReprojection) {
        // From the buffer's own projection (the layer's) into the composite's.
        double extent[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
        fillSourceCoordinates(config.attributes, stride, pointCount, points.data(), offset);
        if (!reprojectNodePoints(sourceProjection, targetProjection, reprojectionMatrix, config.attributes, stride,
                                 pointCount, points.data(), offset, extent)) {
            points.clear();
            return refuse("the points could not be reprojected");
        }
    }
    return true;
}

bool PointBufferLoader::activate()
{
    if (points.empty())
        return false;
    const uint32_t stride = config.renderStride() + config.renderPadding();
    std::copy(offset, offset + 3, renderable.nodeOffset);
    if (!renderable.upload(points.data(), pointCount, stride))
        return false;
    points.clear();
    points.shrink_to_fit();
    loadTime = Foundation::Clock::nowMilliseconds();
    if (onReady)
        onReady(*this);
    return true;
}

bool PointBufferLoader::deactivate()
{
    renderable.releaseGPUResources();
    return true;
}

void PointBufferLoader::onError()
{
    failed = true;
    Resource::Handler::onError();
}

} // namespace KVTR
