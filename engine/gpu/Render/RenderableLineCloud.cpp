#include "Render/RenderableLineCloud.h"

#include "RenderCore/IDevice.h"
#include "context/IContext.h"

namespace Render {

void RenderableLineCloud::render(uint32_t reason, const Mat44<double>& viewProjection,
                                 const Foundation::Camera& camera, uint32_t callerReason)
{
    IContext* context = IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (device) {
        const Tarv::RenderCore::StereoEye eye = device->getStereoEye();
        if (eye != Tarv::RenderCore::StereoEye::None) {
            if ((options.flags & LineCloudOptions::LeftEye) && eye != Tarv::RenderCore::StereoEye::Left)
                return;
            if ((options.flags & LineCloudOptions::RightEye) && eye != Tarv::RenderCore::StereoEye::Right)
                return;
        }
    }
    Renderable::render(reason, viewProjection, camera, callerReason);
}

} // namespace Render
