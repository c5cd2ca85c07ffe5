#pragma once

// Decoding of one node file: the "APRN" chunk with its data-node header and
// data block, handed by the block's first byte to the byte-plane or the
// arithmetic decoder, into an interleaved point layout the caller describes.

#include <cstdint>
#include <vector>

#include "KVTR/Headers.h"
#include "KVTR/StreamTypes.h"

namespace KVTR {

// Builds the decompression list for a node: the position (attribute 0, a
// Morton type) in the render type of the position format (6 I32 -> 13,
// 7 I64 -> 14, 8 F32 -> 15, 9 F64 -> 16, 10 M96 -> 10, 11 M192 -> 11), then
// every further attribute in its own data type. Records are appended; the
// stride is the sum of the element sizes.
bool configureDecompressionAttributes(uint8_t positionFormat, double scaleX, double scaleY, double scaleZ,
                                      uint8_t coordinateBits, const AttributeSpecList& attributes,
                                      DecompressionAttributeList& out, uint32_t& stride);

// The attribute list of a decoded node as the point query reports it.
bool buildOutputAttributes(uint8_t positionType, const AttributeSpecList& attributes, AttributeSpecList& out,
                           uint32_t& stride);

// Decodes a data block by its kind byte; available bounds the block.
bool decodeNodeBlock(const DecompressionAttributeList& list, uint32_t stride, const DataNodeHeader& header,
                     const uint8_t* block, uint64_t available, uint8_t* output);

// Reads a node file for rendering into a new buffer of stride x point count
// bytes with `leading` and `trailer` spare bytes around the points (the
// points start behind the leading bytes). No message; false leaves the
// buffer empty.
bool loadNodeData(const DecompressionAttributeList& list, uint32_t stride, const uint8_t* data, uint64_t size,
                  std::vector<uint8_t>& buffer, DataNodeHeader& header, uint32_t leading, uint32_t trailer);

struct NodeDecompressSettings {
    uint8_t positionFormat = 8;
    uint32_t pointStride = 0;
};

// Decodes a node file held in memory into output (outputSize bytes, at least
// stride x point count) for the point query; reports every refusal through
// reportError.
bool decompressNodeData(uint8_t* output, uint64_t outputSize, const NodeDecompressSettings& settings,
                        const uint8_t* data, uint64_t size);

} // namespace KVTR
