#include "tORQ_ImageBuffer.h"

#include <cstdlib>
#include <cstring>

namespace {

bool validHeader(const tORQ_ImageBuffer& h, std::size_t size, std::size_t* total)
{
    if (h.iFormat < 1 || h.iFormat > 4 || h.iWidth <= 0 || h.iHeight <= 0 || h.iBytesPerRow <= 0)
        return false;
    const uint64_t rowBytes = uint64_t(h.iWidth) * uint64_t(h.iFormat);
    if (uint64_t(h.iBytesPerRow) < rowBytes)
        return false;
    const uint64_t needed = sizeof(tORQ_ImageBuffer) + uint64_t(h.iBytesPerRow) * uint64_t(h.iHeight);
    if (needed > size)
        return false;
    *total = std::size_t(needed);
    return true;
}

} // namespace

tORQ_ImageBuffer* gORQ_CopyImageBuffer(const void* data, std::size_t size)
{
    if (!data || size < sizeof(tORQ_ImageBuffer))
        return nullptr;
    tORQ_ImageBuffer header;
    std::memcpy(&header, data, sizeof header);
    std::size_t total = 0;
    if (!validHeader(header, size, &total))
        return nullptr;
    void* block = std::malloc(total);
    if (!block)
        return nullptr;
    std::memcpy(block, data, total);
    return static_cast<tORQ_ImageBuffer*>(block);
}

std::size_t gORQ_ImageBufferSize(const tORQ_ImageBuffer* image)
{
    if (!image)
        return 0;
    return sizeof(tORQ_ImageBuffer) + std::size_t(image->iBytesPerRow) * std::size_t(image->iHeight);
}
