#pragma once

// The writing side of the point-cloud format, for tests and benchmarks only:
// byte builders for the chunks and headers, the zstd byte-plane block, and an
// arithmetic encoder that is the exact inverse of the engine's decoder.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KVTR/ArithmeticDecoder.h"
#include "KVTR/Attributes.h"
#include "KVTR/Headers.h"

namespace KVTRTest {

struct ByteWriter {
    std::vector<uint8_t> bytes;

    template <class T>
    ByteWriter& put(T value)
    {
        const size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
        return *this;
    }
    ByteWriter& raw(const void* data, size_t n)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + n);
        return *this;
    }
    ByteWriter& raw(const std::vector<uint8_t>& v) { return raw(v.data(), v.size()); }
    ByteWriter& text16(const std::string& s)
    {
        put<uint16_t>(static_cast<uint16_t>(s.size()));
        return raw(s.data(), s.size());
    }
    ByteWriter& attributes(const KVTR::AttributeSpecList& list);
    size_t size() const { return bytes.size(); }
};

// A chunk: tag, u64 size of the whole chunk, payload.
std::vector<uint8_t> chunk(uint32_t tag, const std::vector<uint8_t>& payload);

std::vector<uint8_t> zstdCompress(const void* data, size_t size, int level = 3);

// A point cloud as the encoders take it: per attribute the raw little-endian
// elements of every point (point count x element size bytes).
struct Cloud {
    KVTR::AttributeSpecList attributes;
    uint64_t pointCount = 0;
    std::vector<std::vector<uint8_t>> values;

    const uint8_t* element(size_t attribute, uint64_t point) const
    {
        return values[attribute].data() + point * KVTR::getElementSize(attributes[attribute].type);
    }
};

// A cloud with the given attributes and pseudo-random values: Morton positions
// of points in a cube of `extent` steps (sorted by code), colours and integers
// in their ranges, floats integer-valued (so float sums stay exact).
Cloud makeCloud(const KVTR::AttributeSpecList& attributes, uint64_t pointCount, uint32_t seed, uint32_t extent = 1000);

// Interleaves three coordinates into a Morton code (coordinate c bit k at code
// bit 3k + c); 32-bit coordinates give the low 96 bits.
void mortonEncode(const uint64_t xyz[3], uint64_t code[3]);

// A zstd byte-plane block (kind 'c' or 'd').
std::vector<uint8_t> encodePlaneBlock(const Cloud& cloud, bool variantC, int level = 3);

// An arithmetic-coded block (kind 26); streamCounts lists the attributes of
// each stream (1 or 3), the first being the position alone.
std::vector<uint8_t> encodeArithmeticBlock(const Cloud& cloud, const std::vector<uint32_t>& streamCounts);

class ArithmeticEncoder {
public:
    void encode(uint32_t symbol, KVTR::AdaptiveModel& model);
    std::vector<uint8_t> finish();

private:
    void propagateCarry();
    void renormalise();
    std::vector<uint8_t> out_;
    uint32_t base_ = 0;
    uint32_t length_ = 0xFFFFFFFFu;
};

struct NodeFileOptions {
    uint32_t version = KVTR::kCurrentVersion;
    uint32_t level = 0;
    uint64_t cell[3] = {0, 0, 0};
    double scale[3] = {0.01, 0.01, 0.01};
    double offset[3] = {0, 0, 0};
    uint64_t boundsMin[3] = {0, 0, 0};
    uint64_t boundsMax[3] = {0, 0, 0};
    // Overrides of the stored counts, to make lying files.
    int64_t pointCount = -1;
    int64_t dataSize = -1;
};

// A node file: one "APRN" chunk with the data-node header and the block.
std::vector<uint8_t> makeNodeFile(const Cloud& cloud, const std::vector<uint8_t>& block,
                                  const NodeFileOptions& options = NodeFileOptions());

} // namespace KVTRTest
