#pragma once

// Test-side writer of binary tile v2 files: the tests build tiles record by
// record (including broken ones) and wrap the body in the header and zlib.
// Not part of the library.

#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Map3DTest {

class TileV2Body {
public:
    std::vector<uint8_t> bytes;

    TileV2Body& u8(uint32_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    TileV2Body& u16(uint32_t v) { return raw(static_cast<uint16_t>(v)); }
    TileV2Body& u32(uint32_t v) { return raw(v); }
    TileV2Body& f32(float v) { return raw(v); }
    TileV2Body& data(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    template <class T>
    TileV2Body& raw(T v)
    {
        return data(&v, sizeof v);
    }

    // An object header: length (ignored by readers), category 0, type 0, the
    // two strings, revision, offset and scale.
    TileV2Body& object(const double offset[3], const double scale[3], const std::string& description = "tile",
                       const std::string& copyright = "test")
    {
        u32(0).u16(0).u16(0);
        u8(description.size()).data(description.data(), description.size());
        u8(copyright.size()).data(copyright.data(), copyright.size());
        u8(1);
        for (int i = 0; i < 3; ++i)
            f32(static_cast<float>(offset[i]));
        for (int i = 0; i < 3; ++i)
            f32(static_cast<float>(scale[i]));
        return *this;
    }
    TileV2Body& colour(float r, float g, float b, float a) { return u8(3).f32(r).f32(g).f32(b).f32(a); }
    TileV2Body& image(const std::vector<uint8_t>& encoded, bool blended = false)
    {
        u8(blended ? 10 : 1).u32(static_cast<uint32_t>(encoded.size()));
        return data(encoded.data(), encoded.size());
    }
    TileV2Body& end() { return u8(0); }

    // A type-1 vertex buffer from float positions (x, y, z per vertex) and
    // texture coordinates (u, v per vertex); the quantisation box is the
    // positions' own box (widened a little when flat).
    TileV2Body& type1(const std::vector<float>& xyz, const std::vector<float>& uv)
    {
        float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
        const size_t n = xyz.size() / 3;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < 3; ++c) {
                lo[c] = std::fmin(lo[c], xyz[3 * i + c]);
                hi[c] = std::fmax(hi[c], xyz[3 * i + c]);
            }
        for (int c = 0; c < 3; ++c)
            if (hi[c] <= lo[c])
                hi[c] = lo[c] + 1;
        u8(1);
        for (int c = 0; c < 3; ++c)
            f32(lo[c]).f32(hi[c]);
        f32(0).f32(1).f32(0).f32(1);
        u16(static_cast<uint32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            u16(quantise(uv[2 * i], 0, 1)).u16(quantise(uv[2 * i + 1], 0, 1));
            for (int c = 0; c < 3; ++c)
                u16(quantise(xyz[3 * i + c], lo[c], hi[c]));
        }
        return *this;
    }
    TileV2Body& subMesh(uint32_t vertexBuffer, uint32_t material, const std::vector<uint16_t>& indices,
                        bool counts32 = false, int kind = 1)
    {
        u8(kind);
        if (kind == 2)
            u16(vertexBuffer).u16(material);
        else
            u8(vertexBuffer).u8(material);
        if (counts32)
            u32(static_cast<uint32_t>(indices.size()));
        else
            u16(static_cast<uint32_t>(indices.size()));
        for (uint16_t i : indices)
            u16(i);
        return *this;
    }

    static uint16_t quantise(float v, float lo, float hi)
    {
        const double q = std::round((double(v) - lo) / (double(hi) - lo) * 65535.0);
        return static_cast<uint16_t>(q < 0 ? 0 : q > 65535 ? 65535 : q);
    }
};

// The whole file: header, then the zlib-compressed body. `declared` and
// `declaredCompressed` override the sizes written (to make lying files).
inline std::vector<uint8_t> tileV2File(const std::vector<uint8_t>& body, uint16_t version = 0x0100,
                                       int64_t declared = -1, int64_t declaredCompressed = -1)
{
    uLongf size = compressBound(static_cast<uLong>(body.size()));
    std::vector<uint8_t> z(size);
    compress2(z.data(), &size, body.data(), static_cast<uLong>(body.size()), 9);
    z.resize(size);
    std::vector<uint8_t> out;
    auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    const uint16_t type = 5893, year = 2026;
    const uint8_t date[5] = {12, 14, 18, 0, 0};
    const uint32_t u = static_cast<uint32_t>(declared >= 0 ? declared : int64_t(body.size()));
    const uint32_t c = static_cast<uint32_t>(declaredCompressed >= 0 ? declaredCompressed : int64_t(z.size()));
    put(&type, 2);
    put(&version, 2);
    put(&year, 2);
    put(date, 5);
    put(&u, 4);
    put(&c, 4);
    put(z.data(), z.size());
    return out;
}

} // namespace Map3DTest
