#include "KVTR/NodeDecoding.h"

#include <cstdio>
#include <new>

#include "KVTR/ArithmeticBlock.h"
#include "KVTR/AttributeStreamDecoder.h"
#include "KVTR/ErrorReport.h"

namespace KVTR {

namespace {

constexpr const char* kDecompressNode = "KVTR::decompressNodeData()";

bool hasCorrection(const DecompressionAttributeList& list)
{
    for (const DecompressionAttribute& r : list)
        if (r.renderType >= RenderElementType::CorrectionX && r.renderType <= RenderElementType::CorrectionZ)
            return true;
    return false;
}

} // namespace

bool configureDecompressionAttributes(uint8_t positionFormat, double scaleX, double scaleY, double scaleZ,
                                      uint8_t coordinateBits, const AttributeSpecList& attributes,
                                      DecompressionAttributeList& out, uint32_t& stride)
{
    if (attributes.empty() || !isMortonType(attributes[0].type) || attributes.size() > 256)
        return false;
    const uint8_t position = attributes[0].type;
    uint8_t renderType;
    switch (positionFormat) {
    case 6: renderType = RenderElementType::PositionI32; if (position != AttributeType::M96) return false; break;
    case 7: renderType = RenderElementType::PositionI64; if (position != AttributeType::M192) return false; break;
    case 8: renderType = RenderElementType::PositionF32; break;
    case 9: renderType = RenderElementType::PositionF64; break;
    case 10: renderType = AttributeType::M96; if (position != AttributeType::M96) return false; break;
    case 11: renderType = AttributeType::M192; if (position != AttributeType::M192) return false; break;
    default: return false;
    }
    DecompressionAttributeList records;
    uint32_t offset = 0;
    for (size_t i = 0; i < attributes.size(); ++i) {
        DecompressionAttribute r;
        r.renderType = i == 0 ? renderType : attributes[i].type;
        r.attributeIndex = static_cast<uint8_t>(i);
        // Offsets are one byte wide: a point layout beyond 255 bytes cannot be
        // described.
        if (offset > 255)
            return false;
        r.offset = static_cast<uint8_t>(offset);
        r.coordinateBits = coordinateBits;
        r.scale[0] = scaleX;
        r.scale[1] = scaleY;
        r.scale[2] = scaleZ;
        offset += getRenderElementSize(r.renderType);
        records.push_back(r);
    }
    out.insert(out.end(), records.begin(), records.end());
    stride = 0;
    for (const DecompressionAttribute& r : out)
        stride += getRenderElementSize(r.renderType);
    return true;
}

bool buildOutputAttributes(uint8_t positionType, const AttributeSpecList& attributes, AttributeSpecList& out,
                           uint32_t& stride)
{
    if (attributes.empty() || !isMortonType(attributes[0].type))
        return false;
    if (positionType >= 6 && positionType <= 9) {
        out.push_back({positionType, AttributeRole::X, "X"});
        out.push_back({positionType, AttributeRole::Y, "Y"});
        out.push_back({positionType, AttributeRole::Z, "Z"});
    } else if (positionType == 10 || positionType == 11) {
        out.push_back({positionType, AttributeRole::POSITION, "POSITION"});
    } else {
        std::fputs("generateAttributeFormat: undefined position type.\n", stderr);
        return false;
    }
    out.insert(out.end(), attributes.begin() + 1, attributes.end());
    stride = 0;
    for (const AttributeSpec& a : out)
        stride += getElementSize(a.type);
    return true;
}

bool decodeNodeBlock(const DecompressionAttributeList& list, uint32_t stride, const DataNodeHeader& header,
                     const uint8_t* block, uint64_t available, uint8_t* output)
{
    if (!block || available == 0)
        return false;
    if (header.pointCount > kMaxBlockPoints)
        return false;
    switch (block[0]) {
    case kBlockArithmetic:
        if (hasCorrection(list))
            return false;
        return decodeArithmeticBlock(list, stride, header, block, available, output);
    case kBlockPlanesC:
    case kBlockPlanesD: {
        AttributeStreamDecoder decoder(header.attributes, header.pointCount);
        const uint64_t blockSize = header.dataSize < available ? header.dataSize : available;
        return decoder.decode(list, stride, block, blockSize, header.pointCount, output, block[0] == kBlockPlanesC);
    }
    default:
        return false;
    }
}

bool loadNodeData(const DecompressionAttributeList& list, uint32_t stride, const uint8_t* data, uint64_t size,
                  std::vector<uint8_t>& buffer, DataNodeHeader& header, uint32_t leading, uint32_t trailer)
{
    buffer.clear();
    if (!data)
        return false;
    const uint8_t* end = data + size;
    ChunkHeader chunk;
    const uint8_t* p = readChunkHeader(data, end, chunk);
    if (!p || chunk.tag != kTagNode || chunk.size != size)
        return false;
    if (!parseDataNodeHeader(p, end, header) || header.version <= 1)
        return false;
    if (header.pointCount > kMaxBlockPoints || header.dataOffset >= size)
        return false;
    const uint64_t bytes = uint64_t(stride) * header.pointCount + leading + trailer;
    try {
        buffer.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        buffer.clear();
        return false;
    }
    if (!decodeNodeBlock(list, stride, header, data + header.dataOffset, size - header.dataOffset,
                         buffer.data() + leading)) {
        std::vector<uint8_t>().swap(buffer);
        return false;
    }
    return true;
}

bool decompressNodeData(uint8_t* output, uint64_t outputSize, const NodeDecompressSettings& settings,
                        const uint8_t* data, uint64_t size)
{
    if (!data || size < 12) {
        reportError(3, kErrorPrefix, kDecompressNode, "decompressNodeData : the file format of the node is not KVTR.");
        return false;
    }
    const uint8_t* end = data + size;
    ChunkHeader chunk;
    const uint8_t* p = readChunkHeader(data, end, chunk);
    if (chunk.tag != kTagNode) {
        reportError(3, kErrorPrefix, kDecompressNode, "decompressNodeData : the file format of the node is not KVTR.");
        return false;
    }
    if (size < chunk.size) {
        reportError(3, kErrorPrefix, kDecompressNode, "decompressNodeData : input size : %d smaller than data size : %d.",
                    int(size), int(chunk.size));
        return false;
    }
    DataNodeHeader header;
    const bool parsed = parseDataNodeHeader(p, end, header) != nullptr;
    if (header.version < 4) {
        reportError(3, kErrorPrefix, kDecompressNode,
                    "decompressNodeData : version number not correct : %d ; currentVersion : %d;", int(header.version),
                    int(kCurrentVersion));
        return false;
    }
    if (!parsed) {
        reportError(3, kErrorPrefix, kDecompressNode, "decompressNodeData : the node header is truncated.");
        return false;
    }
    DecompressionAttributeList list;
    uint32_t stride = 0;
    if (!configureDecompressionAttributes(settings.positionFormat, header.scale[0], header.scale[1], header.scale[2],
                                          static_cast<uint8_t>(header.level), header.attributes, list, stride)) {
        reportError(3, kErrorPrefix, kDecompressNode, "decompressNodeData : cannot configure attributes to decompress.\n");
        return false;
    }
    if (stride != settings.pointStride) {
        reportError(3, kErrorPrefix, kDecompressNode,
                    "decompressNodeData : pointStride=%d is incompatible with pointStride=%d needed.\n",
                    int(settings.pointStride), int(stride));
        return false;
    }
    const bool fits = header.pointCount <= kMaxBlockPoints && uint64_t(stride) * header.pointCount <= outputSize &&
                      header.dataOffset < size;
    if (!fits || !decodeNodeBlock(list, stride, header, data + header.dataOffset, size - header.dataOffset, output)) {
        reportError(3, kErrorPrefix, kDecompressNode,
                    "decompressNodeData : error could not decompress node: x=%d, y=%d, z=%d, lod=%d.",
                    int(header.cellX), int(header.cellY), int(header.cellZ), int(header.level));
        return false;
    }
    return true;
}

} // namespace KVTR
