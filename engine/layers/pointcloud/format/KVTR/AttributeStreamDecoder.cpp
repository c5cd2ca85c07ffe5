#include "KVTR/AttributeStreamDecoder.h"

#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "KVTR/Attributes.h"
#include "KVTR/ByteReader.h"
#include "KVTR/Morton.h"

namespace KVTR {

namespace {

template <class T>
inline void storeAttribute(uint8_t* p, T value)
{
    std::memcpy(p, &value, sizeof(T));
}

// The low width bytes of v, little-endian.
inline void storeLow(uint8_t* p, uint64_t v, uint32_t width)
{
    for (uint32_t b = 0; b < width; ++b)
        p[b] = static_cast<uint8_t>(v >> (8 * b));
}

inline uint64_t widthMask(uint32_t width)
{
    return width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
}

inline int64_t signExtend(uint64_t v, uint32_t width)
{
    if (width >= 8)
        return static_cast<int64_t>(v);
    const uint32_t shift = 64 - 8 * width;
    return static_cast<int64_t>(v << shift) >> shift;
}

// The integer part of a colour or scalar family: is this type an integer of
// 1, 2 or 4 bytes (signed and unsigned alike)?
inline bool isSmallInteger(uint8_t t)
{
    return t == AttributeType::U8 || t == AttributeType::I8 || t == AttributeType::U16 || t == AttributeType::I16 ||
           t == AttributeType::U32 || t == AttributeType::I32;
}

// The per-point bodies of the rebuild loops are inlined into the loops.
#if defined(__clang__) || defined(__GNUC__)
#define KVTR_INLINE_BODY __attribute__((always_inline))
#else
#define KVTR_INLINE_BODY
#endif

// The coded value of a point from W planes of `step` bytes each, the
// first byte at p (least significant plane first).
template <uint32_t W>
inline uint64_t gatherPlanes(const uint8_t* p, size_t step)
{
    uint64_t v = 0;
    for (uint32_t k = 0; k < W; ++k)
        v |= uint64_t(p[k * step]) << (8 * k);
    return v;
}

template <uint32_t W>
inline void storeLowBytes(uint8_t* p, uint64_t v)
{
    for (uint32_t b = 0; b < W; ++b)
        p[b] = static_cast<uint8_t>(v >> (8 * b));
}

// Calls f(i, stored position of point i) for i = 0 .. n-1 in order: the
// planes hold points pair-swapped (an odd last point at its own place).
template <class F>
inline void forEachStoredPoint(uint64_t n, F&& f)
{
    const uint64_t pairs = n & ~uint64_t(1);
    for (uint64_t i = 0; i < pairs; i += 2) {
        f(i, i + 1);
        f(i + 1, i);
    }
    if (n & 1)
        f(n - 1, n - 1);
}

// Calls f with the width as a compile-time constant (1, 2, 4 or 8 bytes).
template <class F>
inline void withPlaneWidth(uint32_t width, F&& f)
{
    switch (width) {
    case 1: f(std::integral_constant<uint32_t, 1>()); break;
    case 2: f(std::integral_constant<uint32_t, 2>()); break;
    case 4: f(std::integral_constant<uint32_t, 4>()); break;
    default: f(std::integral_constant<uint32_t, 8>()); break;
    }
}

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define KVTR_HAVE_PEXT 1
// The same with the bit-extract instruction of processors that have it.
__attribute__((target("bmi2"))) void mortonDecode96Pext(uint64_t low, uint64_t high, uint64_t out[3])
{
    out[0] = _pext_u64(low, 0x9249249249249249ull) | (_pext_u64(high, 0x24924924ull) << 22);
    out[1] = _pext_u64(low, 0x2492492492492492ull) | (_pext_u64(high, 0x49249249ull) << 21);
    out[2] = _pext_u64(low, 0x4924924924924924ull) | (_pext_u64(high, 0x92492492ull) << 21);
}

// Processors of the AMD families before 0x19 (and their Hygon kin) run the
// bit-extract instruction in microcode, many times slower than the shifts
// and masks it replaces: there the portable de-interleave stays.
std::atomic<bool> gKvtrProcessorExtensions{true};

bool processorHasPext()
{
    if (!gKvtrProcessorExtensions.load(std::memory_order_relaxed))
        return false;
    static const bool has = [] {
        if (!__builtin_cpu_supports("bmi2"))
            return false;
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(0, &a, &b, &c, &d))
            return false;
        char vendor[13] = {};
        std::memcpy(vendor, &b, 4);
        std::memcpy(vendor + 4, &d, 4);
        std::memcpy(vendor + 8, &c, 4);
        if (std::strcmp(vendor, "AuthenticAMD") != 0 && std::strcmp(vendor, "HygonGenuine") != 0)
            return true;
        if (!__get_cpuid(1, &a, &b, &c, &d))
            return false;
        const unsigned base = (a >> 8) & 0xF, extended = (a >> 20) & 0xFF;
        return (base == 0xF ? base + extended : base) >= 0x19;
    }();
    return has;
}
#endif

} // namespace

bool mortonByBitExtract()
{
#ifdef KVTR_HAVE_PEXT
    return processorHasPext();
#else
    return false;
#endif
}

void allowProcessorExtensions(bool allowed)
{
#if defined(KVTR_HAVE_PEXT)
    gKvtrProcessorExtensions.store(allowed, std::memory_order_relaxed);
#else
    (void)allowed;
#endif
}

bool processorExtensionsAllowed()
{
#if defined(KVTR_HAVE_PEXT)
    return gKvtrProcessorExtensions.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

uint32_t getRenderElementSize(uint32_t type)
{
    switch (type & 0xFF) {
    case 0: case 4: case 22: return 1;
    case 1: case 5: case 12: return 2;
    case 2: case 6: case 8: case 17: return 4;
    case 3: case 7: case 9: case 18: return 8;
    case 10: case 13: case 15: return 12;
    case 11: case 14: case 16: return 24;
    default: return 0;
    }
}

void mortonDecode3x64(const uint64_t code[3], uint64_t out[3])
{
    out[0] = out[1] = out[2] = 0;
    for (uint32_t w = 0; w < 3; ++w)
        for (uint32_t o = 0; o < 3; ++o) {
            const uint32_t g = 64 * w + o;   // code bit of the first bit taken
            const uint32_t c = g % 3;        // its coordinate
            const uint32_t k = g / 3;        // its bit in the coordinate
            out[c] |= compactEveryThird(code[w] >> o) << k;
        }
}

void mortonDecode3(const uint32_t code[3], uint32_t out[3])
{
    // 96 bits: two 64-bit words, the second holding code bits 64 to 95.
    const uint64_t low = uint64_t(code[0]) | uint64_t(code[1]) << 32, high = code[2];
    uint64_t c[3];
#ifdef KVTR_HAVE_PEXT
    if (processorHasPext())
        mortonDecode96Pext(low, high, c);
    else
#endif
        mortonDecode96(low, high, c);
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<uint32_t>(c[i]);
}

bool zstdDecompress(const void* source, size_t sourceSize, void* destination, size_t capacity)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    if (!context)
        return false;
    const size_t result = ZSTD_decompressDCtx(context, destination, capacity, source, sourceSize);
    ZSTD_freeDCtx(context);
    return !ZSTD_isError(result);
}

AttributeStreamDecoder::AttributeStreamDecoder(const AttributeSpecList& attributes, uint64_t pointCount)
    : attributes_(attributes), pointCount_(pointCount)
{
    context_ = ZSTD_createDCtx();
    if (!context_)
        std::fputs("failed to create zstd decompression context.\n", stderr);
    int r = -1, g = -1, b = -1;
    for (size_t i = 0; i < attributes.size(); ++i) {
        const AttributeSpec& a = attributes[i];
        const uint32_t size = getElementSize(a.type);
        if (size > planeCount_)
            planeCount_ = size;
        if (a.role == AttributeRole::R)
            r = int(i);
        else if (a.role == AttributeRole::G)
            g = int(i);
        else if (a.role == AttributeRole::B)
            b = int(i);
    }
    colourGroup_ = r >= 0 && g >= 0 && b >= 0 && attributes[r].type == attributes[g].type &&
                   attributes[r].type == attributes[b].type;
    if (colourGroup_ && 3 * getElementSize(attributes[r].type) > planeCount_)
        planeCount_ = 3 * getElementSize(attributes[r].type);
    // The planes are allocated on first use, once the first frame has shown
    // that the block really holds pointCount bytes per plane.
}

AttributeStreamDecoder::~AttributeStreamDecoder()
{
    if (context_)
        ZSTD_freeDCtx(context_);
}

inline uint64_t AttributeStreamDecoder::codedValue(uint32_t firstPlane, uint32_t width, uint64_t position)
{
    const uint8_t* p = planes_.get() + size_t(firstPlane) * pointCount_ + position;
    const size_t step = pointCount_;
    uint64_t v = 0;
    for (uint32_t k = 0; k < width; ++k, p += step)
        v |= uint64_t(*p) << (8 * k);
    return v;
}

bool AttributeStreamDecoder::ensurePlanes()
{
    if (planes_ || planeCount_ == 0 || pointCount_ == 0)
        return true;
    if (pointCount_ > kMaxBlockPoints)
        return false;
    planes_.reset(new (std::nothrow) uint8_t[size_t(planeCount_) * pointCount_]);
    return planes_ != nullptr;
}

bool AttributeStreamDecoder::decompressPlanes(const uint8_t* stream, const uint8_t* end, uint64_t capacity, uint32_t n)
{
    if (!context_ || n > planeCount_ || capacity > pointCount_)
        return false;
    ByteReader in(stream, end);
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t c = in.get<uint64_t>();
        if (!in.ok() || c > in.left())
            return false;
        const uint8_t* frame = in.position();
        const unsigned long long declared = ZSTD_getFrameContentSize(frame, c);
        if (declared == ZSTD_CONTENTSIZE_ERROR || (declared != ZSTD_CONTENTSIZE_UNKNOWN && declared != capacity))
            return false;
        if (!ensurePlanes())
            return false;
        const size_t got = ZSTD_decompressDCtx(context_, capacity ? plane(i) : nullptr, capacity, frame, c);
        if (ZSTD_isError(got) || got != capacity)
            return false;
        in.skip(c);
    }
    return true;
}


bool AttributeStreamDecoder::scalarPairSupported(uint8_t renderType, uint8_t stored)
{
    using namespace AttributeType;
    switch (renderType) {
    case U8: case I8: case I16: case I32: case I64: case F64: case M96: case M192:
        return stored == renderType;
    case U16: case RenderElementType::U16Exact: return stored == U16;
    case U32: case RenderElementType::U32Exact: return stored == U32;
    case U64: case RenderElementType::U64Exact: return stored == U64;
    case F32: return stored == U32 || stored == I32 || stored == U64 || stored == I64 || stored == F32 || stored == F64;
    case RenderElementType::PositionI32: return stored == M96;
    case RenderElementType::PositionI64: return stored == M192;
    case RenderElementType::PositionF32:
    case RenderElementType::PositionF64: return stored == M96 || stored == M192;
    case RenderElementType::CorrectionX:
    case RenderElementType::CorrectionY:
    case RenderElementType::CorrectionZ: return stored <= F64;
    default: return false;
    }
}

bool AttributeStreamDecoder::colourPairSupported(uint8_t renderType, uint8_t stored)
{
    auto ok = [](uint8_t t) { return isSmallInteger(t) || t == AttributeType::F32 || t == AttributeType::F64; };
    return ok(renderType) && ok(stored);
}

void AttributeStreamDecoder::rebuildScalar(uint8_t stored, uint8_t outType, uint64_t n, uint8_t* out,
                                           uint32_t stride)
{
    using namespace AttributeType;
    const uint32_t width = getElementSize(stored);
    if (stored == M96 || stored == M192) {
        const uint32_t words = stored == M96 ? 2 : 3;   // 64-bit words holding the sum
        uint64_t sum[3] = {0, 0, 0};
        for (uint64_t i = 0; i < n; ++i, out += stride) {
            const uint64_t pos = storedPosition(i, n);
            uint64_t delta[3] = {codedValue(0, 8, pos), 0, 0};
            delta[1] = stored == M96 ? codedValue(8, 4, pos) : codedValue(8, 8, pos);
            if (stored == M192)
                delta[2] = codedValue(16, 8, pos);
            uint64_t carry = 0;
            for (uint32_t w = 0; w < words; ++w) {
                const uint64_t a = sum[w] + delta[w];
                const uint64_t c1 = a < sum[w];
                sum[w] = a + carry;
                carry = c1 | (sum[w] < a);
            }
            if (stored == M96)
                sum[1] &= 0xFFFFFFFFull;
            storeLow(out, sum[0], 8);
            storeLow(out + 8, sum[1], width - 8 > 8 ? 8 : width - 8);
            if (stored == M192)
                storeLow(out + 16, sum[2], 8);
        }
        return;
    }
    const uint8_t* planes = planes_.get();
    const size_t step = pointCount_;
    // The running sum of the deltas, then the element: the stored bytes, or
    // for F32 elements the value converted. Width and conversion are fixed
    // per attribute, so each loop is specialised for them.
    auto run = [&](auto widthTag, auto convert) {
        constexpr uint32_t W = decltype(widthTag)::value;
        const uint64_t mask = widthMask(W);
        uint64_t sum = 0;
        forEachStoredPoint(n, [&](uint64_t i, uint64_t pos) KVTR_INLINE_BODY {
            sum = (sum + gatherPlanes<W>(planes + pos, step)) & mask;
            convert(out + i * stride, sum);
        });
    };
    if (outType != F32) {
        withPlaneWidth(width, [&](auto w) {
            run(w, [](uint8_t* p, uint64_t v) { storeLowBytes<decltype(w)::value>(p, v); });
        });
        return;
    }
    auto asFloat = [&](auto w, auto toFloat) {
        run(w, [toFloat](uint8_t* p, uint64_t v) { storeAttribute(p, toFloat(v)); });
    };
    using W4 = std::integral_constant<uint32_t, 4>;
    using W8 = std::integral_constant<uint32_t, 8>;
    switch (stored) {
    case U32: asFloat(W4(), [](uint64_t v) { return static_cast<float>(static_cast<uint32_t>(v)); }); break;
    case I32:
        asFloat(W4(), [](uint64_t v) { return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(v))); });
        break;
    case U64: asFloat(W8(), [](uint64_t v) { return static_cast<float>(v); }); break;
    case I64: asFloat(W8(), [](uint64_t v) { return static_cast<float>(static_cast<int64_t>(v)); }); break;
    case F32: asFloat(W4(), [](uint64_t v) { return attributeBitsToF32(v); }); break;
    case F64: asFloat(W8(), [](uint64_t v) { return static_cast<float>(attributeBitsToF64(v)); }); break;
    default:
        withPlaneWidth(width, [&](auto w) { asFloat(w, [](uint64_t) { return 0.0f; }); });
        break;
    }
}

void AttributeStreamDecoder::rebuildColour(uint8_t stored, uint8_t outType, int component, uint64_t n, uint8_t* out,
                                           uint32_t stride)
{
    using namespace AttributeType;
    const uint32_t w = getElementSize(stored);
    const uint32_t ow = getRenderElementSize(outType);
    auto writeFloat = [&](uint8_t* p, double v, float vf, bool single) {
        if (outType == F32)
            storeAttribute(p, single ? vf : static_cast<float>(v));
        else if (outType == F64)
            storeAttribute(p, single ? static_cast<double>(vf) : v);
        else
            storeLow(p, static_cast<uint64_t>(truncateToInt64(single ? double(vf) : v)), ow);
    };
    if (stored == F32 || stored == F64) {
        const bool single = stored == F32;
        float gf = 0, bf = 0, rf = 0;
        double gd = 0, bd = 0, rd = 0;
        for (uint64_t i = 0; i < n; ++i, out += stride) {
            const uint64_t pos = storedPosition(i, n);
            const uint64_t dg = codedValue(0, w, pos), db = codedValue(w, w, pos), dr = codedValue(2 * w, w, pos);
            if (single) {
                gf = gf + attributeBitsToF32(dg);
                bf = gf + attributeBitsToF32(db);
                rf = gf + attributeBitsToF32(dr);
            } else {
                gd = gd + attributeBitsToF64(dg);
                bd = gd + attributeBitsToF64(db);
                rd = gd + attributeBitsToF64(dr);
            }
            const double values[3] = {rd, gd, bd};
            const float valuesF[3] = {rf, gf, bf};
            if (component < 0) {
                for (int c = 0; c < 3; ++c)
                    writeFloat(out + c * ow, values[c], valuesF[c], single);
            } else {
                writeFloat(out, values[component], valuesF[component], single);
            }
        }
        return;
    }
    const uint8_t* planes = planes_.get();
    const size_t step = pointCount_;
    // Green is a running sum; blue and red are stored against it. The loops
    // are specialised for the stored width and the element written.
    auto run = [&](auto widthTag, auto write) {
        constexpr uint32_t W = decltype(widthTag)::value;
        const uint64_t mask = widthMask(W);
        const uint8_t* greens = planes;
        const uint8_t* blues = planes + W * step;
        const uint8_t* reds = planes + 2 * W * step;
        uint64_t g = 0;
        forEachStoredPoint(n, [&](uint64_t i, uint64_t pos) KVTR_INLINE_BODY {
            g = (g + gatherPlanes<W>(greens + pos, step)) & mask;
            const uint64_t b = (g + gatherPlanes<W>(blues + pos, step)) & mask;
            const uint64_t r = (g + gatherPlanes<W>(reds + pos, step)) & mask;
            uint8_t* p = out + i * stride;
            if (component < 0) {
                write(p, r);
                write(p + ow, g);
                write(p + 2 * ow, b);
            } else {
                write(p, component == 0 ? r : component == 1 ? g : b);
            }
        });
    };
    withPlaneWidth(w, [&](auto width) {
        if (outType == F32)
            run(width, [](uint8_t* p, uint64_t v) { storeAttribute(p, static_cast<float>(v)); });
        else if (outType == F64)
            run(width, [](uint8_t* p, uint64_t v) { storeAttribute(p, static_cast<double>(v)); });
        else if (ow == 1)
            run(width, [](uint8_t* p, uint64_t v) { storeLowBytes<1>(p, v); });
        else if (ow == 2)
            run(width, [](uint8_t* p, uint64_t v) { storeLowBytes<2>(p, v); });
        else
            run(width, [ow](uint8_t* p, uint64_t v) { storeLow(p, v, ow); });
    });
}

void AttributeStreamDecoder::rebuildPosition(uint8_t stored, uint8_t outType, bool variantC,
                                             const DecompressionAttribute& record, uint64_t n, uint8_t* out,
                                             uint32_t stride)
{
    if (n == 0)
        return;
    const bool m96 = stored == AttributeType::M96;
    const uint32_t W = m96 ? 32 : 64;
    const uint32_t bits = record.coordinateBits;
    const bool masked = bits < W;
    const uint64_t lowMask = masked ? (uint64_t(1) << bits) - 1 : ~uint64_t(0);
    const uint64_t wordMask = m96 ? 0xFFFFFFFFull : ~uint64_t(0);

    auto readDelta = [&](uint64_t pos, uint64_t d[3]) {
        d[0] = codedValue(0, 8, pos);
        d[1] = m96 ? codedValue(8, 4, pos) : codedValue(8, 8, pos);
        d[2] = m96 ? 0 : codedValue(16, 8, pos);
    };
    auto deinterleave = [&](const uint64_t code[3], uint64_t xyz[3]) {
        if (m96) {
            const uint32_t c32[3] = {static_cast<uint32_t>(code[0]), static_cast<uint32_t>(code[0] >> 32),
                                     static_cast<uint32_t>(code[1])};
            uint32_t o[3];
            mortonDecode3(c32, o);
            for (int a = 0; a < 3; ++a)
                xyz[a] = o[a];
        } else {
            mortonDecode3x64(code, xyz);
        }
    };

    bool referenceTop[3] = {false, false, false};
    if (!variantC && masked) {
        uint64_t first[3], xyz[3];
        readDelta(n >= 2 ? 1 : 0, first);
        deinterleave(first, xyz);
        for (int a = 0; a < 3; ++a)
            referenceTop[a] = (xyz[a] >> (W - 1)) & 1;
    }

    const uint8_t* planes = planes_.get();
    const size_t step = pointCount_;
    // The loop is specialised for the code width and the element written.
    auto run = [&](auto m96Tag, auto pextTag, auto write) {
        constexpr bool M96 = decltype(m96Tag)::value;
        constexpr bool Pext = decltype(pextTag)::value;
        constexpr uint32_t words = M96 ? 2 : 3;
        uint64_t sum[3] = {0, 0, 0};
        forEachStoredPoint(n, [&](uint64_t i, uint64_t pos) KVTR_INLINE_BODY {
            uint64_t delta[3];
            delta[0] = gatherPlanes<8>(planes + pos, step);
            if (M96) {
                delta[1] = gatherPlanes<4>(planes + 8 * step + pos, step);
                delta[2] = 0;
            } else {
                delta[1] = gatherPlanes<8>(planes + 8 * step + pos, step);
                delta[2] = gatherPlanes<8>(planes + 16 * step + pos, step);
            }
            uint64_t carry = 0;
            for (uint32_t w = 0; w < words; ++w) {
                const uint64_t a = sum[w] + delta[w];
                const uint64_t c1 = a < sum[w];
                sum[w] = a + carry;
                carry = c1 | (sum[w] < a);
            }
            uint64_t xyz[3];
            if (M96) {
                sum[1] &= 0xFFFFFFFFull;
#ifdef KVTR_HAVE_PEXT
                if (Pext)
                    mortonDecode96Pext(sum[0], sum[1], xyz);
                else
#endif
                    mortonDecode96(sum[0], sum[1], xyz);
            } else {
                mortonDecode3x64(sum, xyz);
            }
            int64_t signedResult[3];
            uint64_t unsignedResult[3];
            for (int a = 0; a < 3; ++a) {
                if (variantC) {
                    unsignedResult[a] = xyz[a] & lowMask & wordMask;
                    signedResult[a] = static_cast<int64_t>(unsignedResult[a]);
                    continue;
                }
                const uint64_t biased = (xyz[a] - (uint64_t(1) << (W - 1))) & wordMask;
                int64_t v = M96 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(biased)))
                                : static_cast<int64_t>(biased);
                if (masked)
                    v = referenceTop[a] ? static_cast<int64_t>(static_cast<uint64_t>(v) & lowMask)
                                        : static_cast<int64_t>(static_cast<uint64_t>(v) | ~lowMask);
                signedResult[a] = v;
                unsignedResult[a] = static_cast<uint64_t>(v);
            }
            write(out + i * stride, signedResult, unsignedResult);
        });
    };
    const double scale[3] = {record.scale[0], record.scale[1], record.scale[2]};
    auto withCode = [&](auto write) {
        if (!m96)
            run(std::false_type(), std::false_type(), write);
#ifdef KVTR_HAVE_PEXT
        else if (processorHasPext())
            run(std::true_type(), std::true_type(), write);
#endif
        else
            run(std::true_type(), std::false_type(), write);
    };
    switch (outType) {
    case RenderElementType::PositionI32:
        withCode([](uint8_t* p, const int64_t*, const uint64_t* u) {
            for (int a = 0; a < 3; ++a)
                storeAttribute(p + 4 * a, static_cast<uint32_t>(u[a]));
        });
        break;
    case RenderElementType::PositionI64:
        withCode([](uint8_t* p, const int64_t*, const uint64_t* u) {
            for (int a = 0; a < 3; ++a)
                storeAttribute(p + 8 * a, u[a]);
        });
        break;
    case RenderElementType::PositionF32:
        withCode([&](uint8_t* p, const int64_t* sv, const uint64_t* u) {
            for (int a = 0; a < 3; ++a) {
                const double base = variantC ? static_cast<double>(u[a]) : static_cast<double>(sv[a]);
                storeAttribute(p + 4 * a, static_cast<float>(base * scale[a]));
            }
        });
        break;
    case RenderElementType::PositionF64:
        withCode([&](uint8_t* p, const int64_t* sv, const uint64_t* u) {
            for (int a = 0; a < 3; ++a) {
                const double base = variantC ? static_cast<double>(u[a]) : static_cast<double>(sv[a]);
                storeAttribute(p + 8 * a, base * scale[a]);
            }
        });
        break;
    default:
        break;
    }
}

void AttributeStreamDecoder::addCorrection(uint8_t stored, double factor, uint64_t n, uint8_t* out, uint32_t stride)
{
    using namespace AttributeType;
    const uint32_t width = getElementSize(stored);
    const uint64_t mask = widthMask(width);
    const bool isSigned = stored >= I8 && stored <= I64;
    uint64_t sum = 0;
    const uint8_t* planes = planes_.get();
    const size_t step = pointCount_;
    uint8_t* const first = out;
    forEachStoredPoint(n, [&](uint64_t i, uint64_t pos) KVTR_INLINE_BODY {
        uint8_t* out = first + i * stride;
        withPlaneWidth(width, [&](auto w) { sum = (sum + gatherPlanes<decltype(w)::value>(planes + pos, step)) & mask; });
        double value;
        if (stored == F32)
            value = attributeBitsToF32(sum);
        else if (stored == F64)
            value = attributeBitsToF64(sum);
        else if (isSigned)
            value = static_cast<double>(signExtend(sum, width));
        else
            value = static_cast<double>(sum);
        float current;
        std::memcpy(&current, out, 4);
        current = current + static_cast<float>(value * factor);
        storeAttribute(out, current);
    });
}

bool AttributeStreamDecoder::rebuildRecord(const DecompressionAttribute& record, uint8_t stored, uint64_t n,
                                           uint8_t* output, uint32_t stride, bool variantC)
{
    using namespace RenderElementType;
    uint8_t* out = output + record.offset;
    switch (record.renderType) {
    case PositionI32:
    case PositionI64:
    case PositionF32:
    case PositionF64:
        rebuildPosition(stored, record.renderType, variantC, record, n, out, stride);
        return true;
    case CorrectionX:
    case CorrectionY:
    case CorrectionZ: {
        const bool isFloat = stored == AttributeType::F32 || stored == AttributeType::F64;
        const double factor = isFloat ? 1.0 : record.scale[record.renderType - CorrectionX];
        addCorrection(stored, factor, n, out, stride);
        return true;
    }
    default:
        rebuildScalar(stored, record.renderType, n, out, stride);
        return true;
    }
}

bool AttributeStreamDecoder::decode(const DecompressionAttributeList& list, uint32_t stride, const uint8_t* block,
                                    uint64_t blockSize, uint64_t pointCount, uint8_t* output, bool variantC)
{
    if (list.empty() || !block || blockSize < 2 || pointCount != pointCount_)
        return false;
    const size_t attributeCount = attributes_.size();
    auto isColourRole = [](uint8_t role) {
        return role == AttributeRole::R || role == AttributeRole::G || role == AttributeRole::B;
    };
    // Colour scan: the last record of each colour wins.
    int colourRecord[3] = {-1, -1, -1};
    bool duplicateColours = false;
    for (size_t r = 0; r < list.size(); ++r) {
        const DecompressionAttribute& rec = list[r];
        if (rec.attributeIndex >= attributeCount || !isColourRole(attributes_[rec.attributeIndex].role))
            continue;
        const int c = attributes_[rec.attributeIndex].role - AttributeRole::R;
        if (colourRecord[c] >= 0)
            duplicateColours = true;
        colourRecord[c] = int(r);
    }
    const bool coloursRequested = colourRecord[0] >= 0 || colourRecord[1] >= 0 || colourRecord[2] >= 0;
    const bool allColours = colourRecord[0] >= 0 && colourRecord[1] >= 0 && colourRecord[2] >= 0;

    if (block[0] != (variantC ? kBlockPlanesC : kBlockPlanesD))
        return false;
    const uint8_t* end = block + blockSize;
    const uint32_t streamCount = block[1];
    if (2 + 8 * uint64_t(streamCount) > blockSize)
        return false;
    const uint8_t* base = block + 2 + 8 * size_t(streamCount);
    const uint64_t baseLeft = static_cast<uint64_t>(end - base);
    auto streamAt = [&](uint32_t j) -> const uint8_t* {
        if (j >= streamCount)
            return nullptr;
        const uint64_t offset = loadLE<uint64_t>(block + 2 + 8 * size_t(j));
        return offset <= baseLeft ? base + offset : nullptr;
    };

    // Every record's output element must lie inside the point.
    // (a correction reads and writes the F32 at its place).
    for (const DecompressionAttribute& rec : list) {
        if (rec.attributeIndex >= attributeCount)
            continue;
        const bool correction =
            rec.renderType >= RenderElementType::CorrectionX && rec.renderType <= RenderElementType::CorrectionZ;
        if (uint32_t(rec.offset) + (correction ? 4 : getRenderElementSize(rec.renderType)) > stride)
            return false;
    }

    uint32_t j = 0;
    for (size_t i = 0; i < attributeCount; ++i) {
        const AttributeSpec& attribute = attributes_[i];
        if (colourGroup_ && isColourRole(attribute.role))
            continue;
        for (const DecompressionAttribute& rec : list) {
            if (rec.attributeIndex != i)
                continue;
            if (!scalarPairSupported(rec.renderType, attribute.type))
                return false;
            const uint8_t* stream = streamAt(j);
            if (!stream || !decompressPlanes(stream, end, pointCount_, getElementSize(attribute.type)))
                return false;
            if (!rebuildRecord(rec, attribute.type, pointCount_, output, stride, variantC))
                return false;
        }
        ++j;
    }

    if (coloursRequested && colourGroup_) {
        const int typeRecord = colourRecord[0] >= 0 ? colourRecord[0] : colourRecord[1] >= 0 ? colourRecord[1]
                                                                                              : colourRecord[2];
        const uint8_t colourType = attributes_[list[typeRecord].attributeIndex].type;
        if (streamCount == 0)
            return false;
        const uint8_t* stream = streamAt(streamCount - 1);
        if (!isSmallInteger(colourType) && colourType != AttributeType::F32 && colourType != AttributeType::F64)
            return false;
        if (!stream || !decompressPlanes(stream, end, pointCount_, 3 * getElementSize(colourType)))
            return false;
        const DecompressionAttribute* r = allColours ? &list[colourRecord[0]] : nullptr;
        const DecompressionAttribute* g = allColours ? &list[colourRecord[1]] : nullptr;
        const DecompressionAttribute* b = allColours ? &list[colourRecord[2]] : nullptr;
        const uint32_t size = r ? getRenderElementSize(r->renderType) : 0;
        if (allColours && !duplicateColours && r->renderType == g->renderType && r->renderType == b->renderType &&
            g->offset == r->offset + size && b->offset == g->offset + size) {
            if (!colourPairSupported(r->renderType, colourType) || uint32_t(r->offset) + 3 * size > stride)
                return false;
            rebuildColour(colourType, r->renderType, -1, pointCount_, output + r->offset, stride);
        } else {
            for (const DecompressionAttribute& rec : list) {
                if (rec.attributeIndex >= attributeCount || !isColourRole(attributes_[rec.attributeIndex].role))
                    continue;
                if (!colourPairSupported(rec.renderType, colourType))
                    return false;
                rebuildColour(colourType, rec.renderType, attributes_[rec.attributeIndex].role - AttributeRole::R,
                              pointCount_, output + rec.offset, stride);
            }
        }
    }
    return true;
}

} // namespace KVTR
