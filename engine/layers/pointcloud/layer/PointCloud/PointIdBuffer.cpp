#include "PointCloud/PointIdBuffer.h"

#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace KVTR {

namespace {

Tarv::RenderCore::IDevice* pointIdDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

} // namespace

std::vector<uint32_t> PointIdBuffer::values(uint32_t count, int32_t selectionIndex)
{
    std::vector<uint32_t> ids(count);
    const uint32_t high = uint32_t(selectionIndex) << 24;
    for (uint32_t i = 0; i < count; ++i)
        ids[i] = (i & 0xFFFFFFu) | high;
    return ids;
}

bool PointIdBuffer::reserve(uint32_t count, int32_t selectionIndex)
{
    if (count <= count_ && id_ != 0)
        return false;
    if (count == 0 || count > 0x1FFFFFFFu)
        return false;
    Tarv::RenderCore::IDevice* device = pointIdDevice();
    if (!device)
        return false;
    release();
    const std::vector<uint32_t> ids = values(count, selectionIndex);
    id_ = device->createVertexBuffer(count * 4u, ids.data(), false);
    count_ = id_ != 0 ? count : 0;
    return id_ != 0;
}

void PointIdBuffer::release()
{
    if (id_ != 0)
        if (Tarv::RenderCore::IDevice* device = pointIdDevice())
            device->destroyBuffer(id_);
    id_ = 0;
    count_ = 0;
}

} // namespace KVTR
