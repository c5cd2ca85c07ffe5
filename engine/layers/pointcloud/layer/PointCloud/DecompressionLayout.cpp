#include "PointCloud/DecompressionLayout.h"

#include <algorithm>

#include "Tarv/EngineLog.h"

namespace KVTR {

namespace {

constexpr uint8_t kLayoutFloatCode = 8;
constexpr int32_t kLayoutReducedFirst = 1000;
constexpr int32_t kLayoutReducedLast = 1011;

DecompressionAttribute layoutRecord(uint8_t type, uint32_t attribute, uint32_t offset, uint8_t bits,
                                    const double scale[3])
{
    DecompressionAttribute r;
    r.renderType = type;
    r.attributeIndex = static_cast<uint8_t>(attribute);
    r.offset = static_cast<uint8_t>(offset);
    r.coordinateBits = bits;
    std::copy(scale, scale + 3, r.scale);
    return r;
}

bool layoutCorrection(uint8_t code)
{
    return code >= RenderElementType::CorrectionX && code <= RenderElementType::CorrectionZ;
}

} // namespace

uint32_t decompressionRecordBytes(const DecompressionAttribute& record)
{
    if (record.renderType != RenderElementType::Byte)
        return getRenderElementSize(record.renderType);
    const uint32_t kept = (3u * record.coordinateBits + 7u) / 8u;
    return kept >= 12 ? 0 : 12 - kept;
}

void determineDecompressionAttributes(const RenderAttributeList& render, double scaleX, double scaleY, double scaleZ,
                                      uint8_t coordinateBits, DecompressionAttributeList& out)
{
    const double given[3] = {scaleX, scaleY, scaleZ};
    // What a position record set last, and a correction's scales.
    uint8_t bits = 255;
    double scale[3] = {1.0, 1.0, 1.0};
    uint32_t offset = 0;
    size_t i = 0;
    while (i < render.size()) {
        const RenderAttribute& r = render[i];
        const size_t left = render.size() - i;
        if (left >= 3 && r.sourceIndex == 0 && render[i + 1].sourceIndex == 1 && render[i + 2].sourceIndex == 2) {
            bits = coordinateBits;
            std::copy(given, given + 3, scale);
            if (r.code == kLayoutFloatCode) {
                out.push_back(layoutRecord(RenderElementType::PositionF32, 0, offset, bits, scale));
                offset += 12;
            } else {
                // Positions are laid out as floats only; the record keeps
                // the entry's own code, three of its elements long.
                Tarv::printMessage(Tarv::LogError, nullptr,
                                   "determineDecompressionAttributes: error: incompatible position type: we should "
                                   "never get here.");
                out.push_back(layoutRecord(r.code, 0, offset, bits, scale));
                offset += 3 * getRenderElementSize(r.code);
            }
            i += 3;
            continue;
        }
        if (left >= 12 && r.sourceIndex == kLayoutReducedFirst && render[i + 11].sourceIndex == kLayoutReducedLast) {
            bits = coordinateBits;
            std::copy(given, given + 3, scale);
            out.push_back(layoutRecord(RenderElementType::Byte, 0, offset, bits, scale));
            offset += decompressionRecordBytes(out.back());
            i += 12;
            continue;
        }
        const int32_t s = r.sourceIndex;
        if (s >= 253 && s <= 255) {
            out.push_back(layoutRecord(r.code, uint32_t(s), offset, bits, scale));
            offset += getRenderElementSize(r.code);
        } else if (layoutCorrection(r.code)) {
            // Added into the position's x, y or z float: no element of its own.
            std::copy(given, given + 3, scale);
            const uint32_t axis = r.code - RenderElementType::CorrectionX;
            out.push_back(layoutRecord(r.code, uint32_t(s - 2), 4 * axis, bits, scale));
        } else {
            out.push_back(layoutRecord(r.code, uint32_t(s - 2), offset, bits, scale));
            offset += getRenderElementSize(r.code);
        }
        ++i;
    }
}

uint32_t decompressionElementBytes(const DecompressionAttributeList& list)
{
    uint32_t bytes = 0;
    for (const DecompressionAttribute& r : list)
        bytes += decompressionRecordBytes(r);
    return bytes;
}

uint32_t decompressionStridePadding(const DecompressionAttributeList& list)
{
    uint32_t alignment = 0;
    for (const DecompressionAttribute& r : list)
        alignment = std::max(alignment, r.renderType == RenderElementType::Byte ? 1u : getRenderElementSize(r.renderType));
    alignment = std::min(alignment, 4u);
    const uint32_t bytes = decompressionElementBytes(list);
    if (alignment == 0 || bytes % alignment == 0)
        return 0;
    return alignment - bytes % alignment;
}

uint32_t decompressionTrailerBytes(const DecompressionAttributeList& list)
{
    for (const DecompressionAttribute& r : list)
        if (r.renderType == RenderElementType::Byte)
            return decompressionElementBytes(list) + decompressionStridePadding(list);
    return 0;
}

} // namespace KVTR
