#pragma once

// Decoder of the zstd byte-plane point blocks (kinds 'c' and 'd'): every
// attribute's stream is a run of zstd frames, one plane of one byte per point
// each; the planes hold deltas that are summed back into attribute values and
// written into the caller's interleaved point layout.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KVTR/Attributes.h"
#include "KVTR/StreamTypes.h"

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace KVTR {

// One whole zstd frame into at most capacity bytes; true when zstd reports no
// error. A temporary context per call.
bool zstdDecompress(const void* source, size_t sourceSize, void* destination, size_t capacity);

class AttributeStreamDecoder {
public:
    AttributeStreamDecoder(const AttributeSpecList& attributes, uint64_t pointCount);
    ~AttributeStreamDecoder();
    AttributeStreamDecoder(const AttributeStreamDecoder&) = delete;
    AttributeStreamDecoder& operator=(const AttributeStreamDecoder&) = delete;

    // Decodes one block of blockSize bytes (its first byte the kind) into
    // output, pointCount x stride bytes. False on a wrong kind, a zstd error,
    // a stream or plane beyond the block, or a record the decoder cannot
    // serve; the output may then hold part of the points.
    bool decode(const DecompressionAttributeList& list, uint32_t stride, const uint8_t* block, uint64_t blockSize,
                uint64_t pointCount, uint8_t* output, bool variantC);

    // Fills planes 0..n-1 from the plane records at stream (bounded by end).
    bool decompressPlanes(const uint8_t* stream, const uint8_t* end, uint64_t capacity, uint32_t n);

    bool hasColourGroup() const { return colourGroup_; }
    uint32_t planeCount() const { return planeCount_; }
    uint8_t* plane(uint32_t i) { return planes_.get() + size_t(i) * pointCount_; }

    // The rebuild operations: planes into output elements.
    void rebuildScalar(uint8_t stored, uint8_t outType, uint64_t n, uint8_t* out, uint32_t stride);
    void rebuildColour(uint8_t stored, uint8_t outType, int component, uint64_t n, uint8_t* out, uint32_t stride);
    void rebuildPosition(uint8_t stored, uint8_t outType, bool variantC, const DecompressionAttribute& record,
                         uint64_t n, uint8_t* out, uint32_t stride);
    void addCorrection(uint8_t stored, double factor, uint64_t n, uint8_t* out, uint32_t stride);

    // The pairs the two rebuild tables accept.
    static bool scalarPairSupported(uint8_t renderType, uint8_t stored);
    static bool colourPairSupported(uint8_t renderType, uint8_t stored);

private:
    bool ensurePlanes();
    bool rebuildRecord(const DecompressionAttribute& record, uint8_t stored, uint64_t n, uint8_t* output,
                       uint32_t stride, bool variantC);
    inline uint64_t codedValue(uint32_t firstPlane, uint32_t width, uint64_t position);

    const AttributeSpecList& attributes_;
    uint64_t pointCount_;
    ZSTD_DCtx* context_ = nullptr;
    bool colourGroup_ = false;
    uint32_t planeCount_ = 0;
    std::unique_ptr<uint8_t[]> planes_;
};

} // namespace KVTR
