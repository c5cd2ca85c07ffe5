#pragma once

// The render layout of decoded points: which element of the interleaved
// render record each decoded value goes to, the record's size, its padding
// and the spare bytes a node buffer needs behind its last point.

#include <cstdint>

#include "KVTR/StreamTypes.h"
#include "PointCloud/ShaderConfig.h"

namespace KVTR {

// Appends one decompression record per element of the render attribute list,
// in list order: the three float coordinates (source indices 0, 1, 2) as one
// float position of attribute 0, the twelve entries of a reduced M96
// position (source indices 1000 to 1011) as one element, the coordinates
// before reprojection (253 to 255) as they are, corrections (codes 19 to 21)
// onto the position's x, y or z float, every other entry from attribute
// source index - 2. Position records carry the coordinate bits and the
// scales, corrections the scales; the others those of the record before.
void determineDecompressionAttributes(const RenderAttributeList& render, double scaleX, double scaleY, double scaleZ,
                                      uint8_t coordinateBits, DecompressionAttributeList& out);

// Bytes of one record's element: the render element size, except a reduced
// M96 position, which keeps 12 - ceil(3b / 8) bytes of its b-bit coordinates.
uint32_t decompressionRecordBytes(const DecompressionAttribute& record);
// The sum of the element sizes (corrections take none).
uint32_t decompressionElementBytes(const DecompressionAttributeList& list);
// Bytes that make the stride (element bytes + padding) a multiple of the
// largest element size, a reduced M96 position counting as 1, at most 4.
uint32_t decompressionStridePadding(const DecompressionAttributeList& list);
// One padded stride when the list holds a reduced M96 position (its decoder
// writes whole 12-byte words past the last point), else 0.
uint32_t decompressionTrailerBytes(const DecompressionAttributeList& list);

} // namespace KVTR
