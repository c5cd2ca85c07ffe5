#include "Panorama/Placeholder.h"

#include "LayerBase/MeshUtils.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "context/IContext.h"

namespace Pano {

Placeholder::Placeholder(const std::string& url) : Handler(0), address(url)
{
    renderableType = 1;  // compact textured: the sphere builder's layout
}

int32_t Placeholder::process(Resource::Job& job)
{
    Tarv::Bitmap decoded;
    if (job.data.size() == 0 || job.data.size() > 0xFFFFFFFFu)
        return NextSource;
    if (!decoded.decode(job.data.data(), static_cast<uint32_t>(job.data.size())) || decoded.width == 0 ||
        decoded.height == 0) {
        Resource::explainUndecodedImage(job);
        return NextSource;
    }
    if (decoded.channels == 1 && decoded.bitsPerPixel == 8)
        decoded.expandGrayToRGB();
    image = std::move(decoded);
    return Done;
}

bool Placeholder::activate()
{
    Render::IContext* context = Render::IContext::current();
    if (!context || image.width == 0 || image.height == 0)
        return false;
    releaseBuffers(true);
    Render::MeshBatch batch;
    Render::MeshUtils::buildUnitSphereMesh(batch, 24, 12, false);
    batch.diffuseTexture = context->createTexture2D(image.format, image.bitsPerPixel, image.width, image.height,
                                                    image.pixels.data(), 12, 0);
    batch.material.cullMode = 2;
    batch.material.depthTest = false;
    batch.material.depthWrite = false;
    batch.visible = 1;
    batches.assign(1, batch);
    setModelMatrix(Render::Mat44<double>());
    image.clear(false);
    ready = true;
    stateFlags |= kReady;
    return true;
}

bool Placeholder::deactivate()
{
    releaseBuffers(true);
    image.clear(false);
    stateFlags &= ~kReady;
    ready = false;
    return true;
}

void Placeholder::setPosition(const double point[3])
{
    Render::Mat44<double> m;
    m[0] = m[5] = m[10] = scale;
    m[12] = point[0];
    m[13] = point[1];
    m[14] = point[2];
    setModelMatrix(m);
    for (int a = 0; a < 3; ++a) {
        bounds[a] = point[a] - scale;
        bounds[a + 3] = point[a] + scale;
    }
}

} // namespace Pano
