#pragma once

// Writes the files of a small streamed model for the tests: chunked tree
// files (one leaf, material chunks) and version-5 leaf data files.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Parametrics/ModelStream.h"

namespace ParametricsTest {

inline void tfPut32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        out.push_back(uint8_t(v >> (8 * k)));
}

inline void tfPutF(std::vector<uint8_t>& out, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    tfPut32(out, v);
}

// The container header; chunks follow.
inline std::vector<uint8_t> tfContainer()
{
    std::vector<uint8_t> out;
    tfPut32(out, Parametrics::kChunkMagic);
    tfPut32(out, 0);
    tfPut32(out, Parametrics::chunkTag('F', 'H', 'D', 'R'));
    tfPut32(out, 8);
    tfPut32(out, 0);
    tfPut32(out, 7);
    return out;
}

inline void tfChunk(std::vector<uint8_t>& out, uint32_t tag, const std::vector<uint8_t>& payload)
{
    tfPut32(out, tag);
    tfPut32(out, uint32_t(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
}

inline void tfTextChunk(std::vector<uint8_t>& out, uint32_t tag, const std::string& text)
{
    tfChunk(out, tag, std::vector<uint8_t>(text.begin(), text.end()));
}

// A node stream of one leaf (position 0, value 1) with the box
// (min x, y, z, max x, y, z).
inline std::vector<uint8_t> tfSingleLeaf(const float box[6])
{
    std::vector<uint8_t> n;
    tfPut32(n, 0x80000000u | 0x3F);
    for (float v : {box[0], -box[3], box[1], -box[4], box[2], -box[5]})
        tfPutF(n, v);
    tfPut32(n, 0);
    tfPut32(n, 0);
    tfPutF(n, 1.0f);
    return n;
}

// One legacy material record: diffuse colour, transmit and texture name.
inline void tfLegacyRecord(std::vector<uint8_t>& out, const float diffuse[4], float transmit,
                           const std::u16string& textureName)
{
    for (int k = 0; k < 4; ++k)
        tfPutF(out, diffuse[k]);
    for (int colour = 0; colour < 4; ++colour)
        for (int k = 0; k < 4; ++k)
            tfPutF(out, 1);
    for (float v : {0.5f, 0.25f, 0.125f, transmit, 2.0f})
        tfPutF(out, v);
    tfPut32(out, 0);
    tfPut32(out, 0);
    tfPut32(out, uint32_t(textureName.size()));
    for (char16_t c : textureName) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
}

// A surface blob of the record writer as a version-5 data file.
inline std::vector<uint8_t> tfDataFile(const std::vector<uint8_t>& blob)
{
    uint64_t first;
    std::memcpy(&first, blob.data() + 16, 8);
    const size_t table = size_t(first), count = table / 24;
    std::vector<uint8_t> file = {'t', 'v', 'P', 'R', 5, 0, 0, 0};
    const uint64_t dataStart = 8 + 24 * (count + 1);
    for (size_t k = 0; k < count; ++k) {
        uint64_t w[3];
        std::memcpy(w, blob.data() + 24 * k, 24);
        const uint64_t e[3] = {w[0], 8 + 24 * (w[1] / 24), w[2] - table + dataStart};
        const uint8_t* p = reinterpret_cast<const uint8_t*>(e);
        file.insert(file.end(), p, p + 24);
    }
    file.insert(file.end(), 24, 0);
    file.insert(file.end(), blob.begin() + long(table), blob.end());
    return file;
}

} // namespace ParametricsTest
