#include "Tarv/Array.h"

#include <cstring>

#include "Tarv/EngineLog.h"

namespace Tarv {

namespace {

constexpr uint8_t kMagic[4] = {'t', 'v', 'A', 'r'};
constexpr uint64_t kLargestElementBytes = 0xFFFFFFECull;  // elements + header must fit 32 bits

struct LayoutRow {
    int32_t pairs;
    int32_t type[2];
    int32_t count[2];
};

// Element types 0..10.
constexpr LayoutRow kLayouts[] = {
    {2, {7, 1}, {1, 3}}, {2, {1, 1}, {2, 3}}, {2, {3, 1}, {1, 3}}, {2, {5, 1}, {1, 3}},
    {2, {1, 1}, {1, 3}}, {1, {7, 0}, {1, 0}}, {1, {5, 0}, {1, 0}}, {1, {3, 0}, {1, 0}},
    {1, {5, 0}, {1, 0}}, {1, {7, 0}, {1, 0}}, {1, {1, 0}, {1, 0}},
};
constexpr uint32_t kLayoutCount = sizeof kLayouts / sizeof kLayouts[0];

void putU32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* in)
{
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

} // namespace

uint32_t Array::getComponentSize(int32_t componentType)
{
    switch (componentType) {
    case 2:
    case 3: return 1;
    case 4:
    case 5: return 2;
    case 1:
    case 6:
    case 7: return 4;
    case 0:
    case 8:
    case 9: return 8;
    default: return 0;
    }
}

uint32_t Array::getElementSize(uint32_t elementType)
{
    if (elementType >= kLayoutCount)
        return 0;
    const LayoutRow& row = kLayouts[elementType];
    uint32_t size = 0;
    for (int32_t i = 0; i < row.pairs; ++i)
        size += getComponentSize(row.type[i]) * static_cast<uint32_t>(row.count[i]);
    return size;
}

bool Array::getLayout(uint32_t elementType, ElementLayout& out)
{
    out = ElementLayout();
    if (elementType >= kLayoutCount)
        return false;
    const LayoutRow& row = kLayouts[elementType];
    for (int32_t i = 0; i < row.pairs; ++i)
        out.components[i] = {row.type[i], row.count[i]};
    out.componentCount = row.pairs;
    return true;
}

uint32_t Array::getBufferSize(uint32_t elementType, uint32_t count)
{
    const uint64_t elementBytes = uint64_t(count) * getElementSize(elementType);
    if (elementBytes < kLargestElementBytes)
        return static_cast<uint32_t>(elementBytes + kHeaderSize);
    printMessage(LogError, "Tarv::Array::getBufferSize()", "Tarv::Array buffer is larger than supported for unsigned integer");
    return 0;
}

void Array::writeHeader(Header& out, uint32_t elementType, uint32_t count, int32_t userValue)
{
    std::memcpy(out.bytes, kMagic, sizeof kMagic);
    putU32(out.bytes + 4, getBufferSize(elementType, count));
    putU32(out.bytes + 8, elementType);
    putU32(out.bytes + 12, count);
    putU32(out.bytes + 16, static_cast<uint32_t>(userValue));
}

bool Array::read(Array& out, const void* buffer, uint64_t size)
{
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (!bytes || size < kHeaderSize || std::memcmp(bytes, kMagic, sizeof kMagic) != 0)
        return false;
    const uint32_t type = getU32(bytes + 8);
    const uint32_t count = getU32(bytes + 12);
    const uint64_t elementBytes = uint64_t(count) * getElementSize(type);
    if (size - kHeaderSize < elementBytes)
        return false;
    out.elementType = type;
    out.elementCount = count;
    out.userValue = static_cast<int32_t>(getU32(bytes + 16));
    out.elements.assign(bytes + kHeaderSize, bytes + kHeaderSize + elementBytes);
    return true;
}

} // namespace Tarv
