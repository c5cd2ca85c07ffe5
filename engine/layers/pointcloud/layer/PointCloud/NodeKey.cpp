#include "PointCloud/NodeKey.h"

#include <cstring>
#include <limits>
#include <type_traits>

#include "KVTR/Attributes.h"

namespace KVTR {

namespace {

template <class T>
T nodeKeyRead(const uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

void nodeKeyStoreFloat(uint8_t* p, float v)
{
    std::memcpy(p, &v, 4);
}

// Spreads the low 21/32/64 bits: bit i of v to bit 3i of the result words.
void mortonSpread(uint64_t v, int axis, uint64_t out[3])
{
    for (int i = 0; i < 64; ++i)
        if ((v >> i) & 1) {
            const int bit = 3 * i + axis;
            out[bit / 64] |= uint64_t(1) << (bit % 64);
        }
}

template <class T>
bool extractIntegerPositions(uint32_t dOff, uint32_t dStride, uint32_t sStride, const double scale[3], uint32_t n,
                             const uint8_t* src, uint8_t* dst, double mn[3], double mx[3])
{
    using Wide = std::conditional_t<sizeof(T) < 4, std::conditional_t<std::is_signed<T>::value, int32_t, uint32_t>, T>;
    T lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<T>::max();
        hi[a] = std::numeric_limits<T>::lowest();
    }
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const T v = nodeKeyRead<T>(src + size_t(i) * sStride + a * sizeof(T));
            if (v < lo[a])
                lo[a] = v;
            if (v > hi[a])
                hi[a] = v;
        }
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const T v = nodeKeyRead<T>(src + size_t(i) * sStride + a * sizeof(T));
            // v >= lo: the difference always fits the unsigned type of the
            // width (a signed one overflows for spans beyond half the range).
            using Unsigned = std::make_unsigned_t<Wide>;
            const Unsigned d = static_cast<Unsigned>(static_cast<Unsigned>(static_cast<Wide>(v)) -
                                                     static_cast<Unsigned>(static_cast<Wide>(lo[a])));
            nodeKeyStoreFloat(dst + dOff + size_t(i) * dStride + 4 * a, static_cast<float>(double(d) * scale[a]));
        }
    for (int a = 0; a < 3; ++a) {
        mn[a] = double(lo[a]) * scale[a];
        mx[a] = double(hi[a]) * scale[a];
    }
    return true;
}

template <class T>
bool extractFloatPositions(uint32_t dOff, uint32_t dStride, uint32_t sStride, uint32_t n, const uint8_t* src,
                           uint8_t* dst, double mn[3], double mx[3])
{
    T lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<T>::max();
        hi[a] = -std::numeric_limits<T>::max();
    }
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const T v = nodeKeyRead<T>(src + size_t(i) * sStride + a * sizeof(T));
            if (v < lo[a])
                lo[a] = v;
            if (v > hi[a])
                hi[a] = v;
        }
    for (uint32_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            const T v = nodeKeyRead<T>(src + size_t(i) * sStride + a * sizeof(T));
            nodeKeyStoreFloat(dst + dOff + size_t(i) * dStride + 4 * a, static_cast<float>(v - lo[a]));
        }
    for (int a = 0; a < 3; ++a) {
        mn[a] = double(lo[a]);
        mx[a] = double(hi[a]);
    }
    return true;
}

bool extractMortonPositions(uint32_t dOff, uint32_t dStride, uint32_t sStride, const double scale[3], uint32_t n,
                            const uint8_t* src, uint8_t* dst, double mn[3], double mx[3])
{
    uint32_t lo[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, hi[3] = {0, 0, 0};
    auto decode = [&](uint32_t i, uint32_t c[3]) {
        const uint8_t* p = src + size_t(i) * sStride;
        mortonDecode3(nodeKeyRead<uint64_t>(p), nodeKeyRead<uint32_t>(p + 8), c[0], c[1], c[2]);
    };
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c[3];
        decode(i, c);
        for (int a = 0; a < 3; ++a) {
            lo[a] = c[a] < lo[a] ? c[a] : lo[a];
            hi[a] = c[a] > hi[a] ? c[a] : hi[a];
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c[3];
        decode(i, c);
        for (int a = 0; a < 3; ++a)
            nodeKeyStoreFloat(dst + dOff + size_t(i) * dStride + 4 * a,
                              static_cast<float>(double(c[a] - lo[a]) * scale[a]));
    }
    for (int a = 0; a < 3; ++a) {
        mn[a] = double(lo[a]) * scale[a];
        mx[a] = double(hi[a]) * scale[a];
    }
    return true;
}

template <class T>
void accumulateOf(double factor, uint32_t dOff, uint32_t dStride, uint32_t sOff, uint32_t sStride, uint32_t n,
                  const uint8_t* src, uint8_t* dst)
{
    for (uint32_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(nodeKeyRead<T>(src + sOff + size_t(i) * sStride));
        uint8_t* d = dst + dOff + size_t(i) * dStride;
        nodeKeyStoreFloat(d, nodeKeyRead<float>(d) + static_cast<float>(v * factor));
    }
}

template <class T>
void convertOf(uint32_t dOff, uint32_t dStride, uint32_t sOff, uint32_t sStride, uint32_t n, const uint8_t* src,
               uint8_t* dst)
{
    for (uint32_t i = 0; i < n; ++i)
        nodeKeyStoreFloat(dst + dOff + size_t(i) * dStride,
                          static_cast<float>(nodeKeyRead<T>(src + sOff + size_t(i) * sStride)));
}

} // namespace

bool nodeKeyLess(const NodeKey& a, const NodeKey& b)
{
    if (a.subTree != b.subTree)
        return uint32_t(a.subTree) < uint32_t(b.subTree);
    if (a.level != b.level)
        return a.level < b.level;
    for (int w = 2; w >= 0; --w)
        if (a.morton[w] != b.morton[w])
            return a.morton[w] < b.morton[w];
    return false;
}

bool nodeKeyEqual(const NodeKey& a, const NodeKey& b)
{
    return a.subTree == b.subTree && a.level == b.level && a.morton[0] == b.morton[0] &&
           a.morton[1] == b.morton[1] && a.morton[2] == b.morton[2];
}

void mortonEncode192(uint64_t x, uint64_t y, uint64_t z, uint64_t out[3])
{
    out[0] = out[1] = out[2] = 0;
    mortonSpread(x, 0, out);
    mortonSpread(y, 1, out);
    mortonSpread(z, 2, out);
}

void mortonDecode3(uint64_t w01, uint32_t w2, uint32_t& x, uint32_t& y, uint32_t& z)
{
    uint32_t c[3] = {0, 0, 0};
    for (int bit = 0; bit < 96; ++bit) {
        const uint64_t set = bit < 64 ? (w01 >> bit) & 1 : (w2 >> (bit - 64)) & 1;
        if (set)
            c[bit % 3] |= 1u << (bit / 3);
    }
    x = c[0];
    y = c[1];
    z = c[2];
}

NodeKey makeNodeKey(int32_t subTree, uint64_t x, uint64_t y, uint64_t z, uint8_t level)
{
    NodeKey key;
    mortonEncode192(x, y, z, key.morton);
    key.subTree = subTree;
    key.level = level;
    return key;
}

NodeKey parentKey(const NodeKey& key)
{
    if (key.level >= 63)
        return key;
    NodeKey parent = key;
    const unsigned bits = 3u * (unsigned(key.level) + 1u);
    for (unsigned w = 0; w < 3; ++w) {
        const unsigned lo = w * 64;
        if (bits >= lo + 64)
            parent.morton[w] = 0;
        else if (bits > lo)
            parent.morton[w] &= ~((uint64_t(1) << (bits - lo)) - 1);
    }
    parent.level = uint8_t(key.level + 1);
    return parent;
}

bool extractPositionOfType(uint8_t type, uint32_t dOff, uint32_t dStride, uint32_t sStride, const double scale[3],
                           uint32_t n, const uint8_t* src, uint8_t* dst, double mn[3], double mx[3])
{
    if (n == 0)
        return false;
    using namespace AttributeType;
    switch (type) {
    case U8: return extractIntegerPositions<uint8_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case U16: return extractIntegerPositions<uint16_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case U32: return extractIntegerPositions<uint32_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case U64: return extractIntegerPositions<uint64_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case I8: return extractIntegerPositions<int8_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case I16: return extractIntegerPositions<int16_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case I32: return extractIntegerPositions<int32_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case I64: return extractIntegerPositions<int64_t>(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    case F32: return extractFloatPositions<float>(dOff, dStride, sStride, n, src, dst, mn, mx);
    case F64: return extractFloatPositions<double>(dOff, dStride, sStride, n, src, dst, mn, mx);
    case M96:
    case M192: return extractMortonPositions(dOff, dStride, sStride, scale, n, src, dst, mn, mx);
    default: return false;
    }
}

void accumulateCorrection(uint8_t type, double factor, uint32_t dOff, uint32_t dStride, uint32_t sOff,
                          uint32_t sStride, uint32_t n, const uint8_t* src, uint8_t* dst)
{
    using namespace AttributeType;
    switch (type) {
    case U8: accumulateOf<uint8_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case U16: accumulateOf<uint16_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case U32: accumulateOf<uint32_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case U64: accumulateOf<uint64_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case I8: accumulateOf<int8_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case I16: accumulateOf<int16_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case I32: accumulateOf<int32_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case I64: accumulateOf<int64_t>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case F32: accumulateOf<float>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    case F64: accumulateOf<double>(factor, dOff, dStride, sOff, sStride, n, src, dst); break;
    default: break;
    }
}

bool convertAttributeToFloat(uint8_t type, uint32_t dOff, uint32_t dStride, uint32_t sOff, uint32_t sStride,
                             uint32_t n, const uint8_t* src, uint8_t* dst)
{
    using namespace AttributeType;
    switch (type) {
    case U32: convertOf<uint32_t>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    case U64: convertOf<uint64_t>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    case I32: convertOf<int32_t>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    case I64: convertOf<int64_t>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    case F32: convertOf<float>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    case F64: convertOf<double>(dOff, dStride, sOff, sStride, n, src, dst); return true;
    default: return false;
    }
}

} // namespace KVTR
