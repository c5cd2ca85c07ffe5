#pragma once

// Writes CFD scene files for the tests: the header, chunk framing and both
// body forms (fixed fields, and tagged items with an optional header block).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace CfdTest {

class Bytes {
public:
    template <typename T>
    Bytes& put(const T& value)
    {
        const auto* p = reinterpret_cast<const uint8_t*>(&value);
        data.insert(data.end(), p, p + sizeof(T));
        return *this;
    }
    template <typename T>
    Bytes& putAll(const std::vector<T>& values)
    {
        for (const T& v : values)
            put(v);
        return *this;
    }
    Bytes& text(const std::string& s)
    {
        data.insert(data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& append(const Bytes& other)
    {
        data.insert(data.end(), other.data.begin(), other.data.end());
        return *this;
    }
    std::vector<uint8_t> data;
};

// A tagged body: header block (marker 0, byte count, items) or marker 1,
// then the items.
class Tagged {
public:
    template <typename T>
    Tagged& item(int32_t id, const std::vector<T>& values)
    {
        Bytes b;
        b.putAll(values);
        return raw(id, b);
    }
    template <typename T>
    Tagged& value(int32_t id, const T& v)
    {
        Bytes b;
        b.put(v);
        return raw(id, b);
    }
    Tagged& raw(int32_t id, const Bytes& b)
    {
        items.put(id).put(static_cast<uint32_t>(b.data.size())).append(b);
        return *this;
    }
    template <typename T>
    Tagged& headerValue(int32_t id, const T& v)
    {
        header.put(id).put(static_cast<uint32_t>(sizeof(T))).put(v);
        hasHeader = true;
        return *this;
    }
    Bytes body() const
    {
        Bytes b;
        if (hasHeader)
            b.put(int32_t(0)).put(static_cast<uint32_t>(header.data.size())).append(header);
        else
            b.put(int32_t(1));
        return b.append(items);
    }

    Bytes items;
    Bytes header;
    bool hasHeader = false;
};

// The fixed-form object header: gid, matrix, scale, alpha, flags.
inline Bytes fixedHeader(int32_t gid, uint32_t flags = 0, float alpha = 1.0f)
{
    Bytes b;
    b.put(gid);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (double v : identity)
        b.put(v);
    return b.put(1.0f).put(alpha).put(flags);
}

class SceneWriter {
public:
    // A format-2 (or later) file: "CVFF", version, date, then the ENCD chunk.
    SceneWriter& cvff(int32_t version, int32_t date, int32_t encoding = 0)
    {
        file.text("CVFF").put(version).put(date);
        file.text("ENCD").put(uint32_t(12)).put(int32_t(500)).put(int32_t(0)).put(encoding);
        return *this;
    }
    SceneWriter& chunk(const char* tag, const Bytes& body)
    {
        file.data.insert(file.data.end(), tag, tag + 4);
        file.put(static_cast<uint32_t>(body.data.size())).append(body);
        return *this;
    }
    SceneWriter& chunk(const char* tag, const Tagged& body) { return chunk(tag, body.body()); }
    // A cycle header: tag, size word, third word; its chunks follow.
    SceneWriter& cycle(int32_t value)
    {
        file.text("CYC ").put(uint32_t(0)).put(value);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return file.data; }

    Bytes file;
};

// Quantised surface vertex (x, y, z, polar, azimuth).
struct QVertex {
    uint16_t x, y, z, polar, azimuth;
};

} // namespace CfdTest
