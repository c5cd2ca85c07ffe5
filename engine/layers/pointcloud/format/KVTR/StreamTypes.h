#pragma once

// The decoded point layout: element types of the interleaved output and the
// records that tell a decoder which attribute goes where.

#include <cstdint>
#include <vector>

namespace KVTR {

namespace RenderElementType {
enum : uint8_t {
    // 0-11: the data types of the same code.
    U16Exact = 12,
    PositionI32 = 13,
    PositionI64 = 14,
    PositionF32 = 15,
    PositionF64 = 16,
    U32Exact = 17,
    U64Exact = 18,
    CorrectionX = 19,
    CorrectionY = 20,
    CorrectionZ = 21,
    Byte = 22,
};
}

// Block kinds: the first byte of a node's data block.
constexpr uint8_t kBlockArithmetic = 26;
constexpr uint8_t kBlockPlanesC = 99;
constexpr uint8_t kBlockPlanesD = 100;

// Bytes of one output element; only the low 8 bits of the code count.
uint32_t getRenderElementSize(uint32_t type);

struct DecompressionAttribute {
    uint8_t renderType = 0;
    uint8_t attributeIndex = 0;
    uint8_t offset = 0;
    // Significant bits per Morton coordinate; 255 when all bits count.
    uint8_t coordinateBits = 255;
    double scale[3] = {1.0, 1.0, 1.0};
};

using DecompressionAttributeList = std::vector<DecompressionAttribute>;

// Largest point count a node or voxel block may declare; a header beyond it is
// refused before anything is allocated for it.
constexpr uint64_t kMaxBlockPoints = uint64_t(1) << 24;

// The stored point order inside planes and streams: pairs swapped, an odd last
// point in its own place.
inline uint64_t storedPosition(uint64_t i, uint64_t n)
{
    return i < (n & ~uint64_t(1)) ? (i ^ 1) : i;
}

// 192-bit Morton de-interleave: three u64 words, least significant first;
// coordinate c bit k is code bit 3k + c.
void mortonDecode3x64(const uint64_t code[3], uint64_t out[3]);
// The same for a 96-bit code held in three 32-bit words.
void mortonDecode3(const uint32_t code[3], uint32_t out[3]);

// Whether the decoders may use the bit-manipulation instructions of the
// processor where it has them and runs them fast (on by default). Off, they
// run their portable code, which writes the same bytes.
void allowProcessorExtensions(bool allowed);
bool processorExtensionsAllowed();

} // namespace KVTR
