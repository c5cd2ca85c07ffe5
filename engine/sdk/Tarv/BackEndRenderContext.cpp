#include "Tarv/BackEndRenderContext.h"

#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Tarv/kTerra.h"
#include "d3d11/Context.h"
#include "opengl/Context.h"

namespace Tarv {

namespace {

Render::ContextTextOptions toRenderTextOptions(const ContextTextOptions& options)
{
    Render::ContextTextOptions text;
    text.legacy = options.legacy;
    text.sluggpu = options.slugGpu;
    text.slugcpu = options.slugCpu;
    text.atlasSize = options.atlasSize;
    text.atlasPadding = options.atlasPadding;
    text.atlasPixelsPerEm = options.atlasPixelsPerEm;
    return text;
}

} // namespace

std::unique_ptr<RenderContextLink> createOpenGLRenderContext(const ContextTextOptions& textOptions)
{
    return std::make_unique<BackEndRenderContext>(
        std::make_unique<Render::OGL20::Context>(toRenderTextOptions(textOptions)));
}

std::unique_ptr<RenderContextLink> createDirect3D11RenderContext(const ContextTextOptions& textOptions)
{
    return std::make_unique<BackEndRenderContext>(
        std::make_unique<Render::DirectX11::Context>(toRenderTextOptions(textOptions)));
}

BackEndRenderContext::BackEndRenderContext(std::unique_ptr<Render::IContext> context) : context_(std::move(context))
{
}

BackEndRenderContext::~BackEndRenderContext()
{
    // A context the entry never released still gives its device objects back.
    if (!released_)
        releaseDeviceResources();
}

bool BackEndRenderContext::initialize(const kTerra::ContextParameters& params)
{
    Render::ContextParameters parameters;
    parameters.type = params.rendererType;
    for (int i = 0; i < 8; ++i)
        parameters.host[i] = params.hostValues[i];
    if (!context_->initialize(parameters)) {
        // Nothing was made that needs giving back.
        released_ = true;
        return false;
    }
    graphs_ = std::make_unique<ManagerGraphRunner>(*context_);
    return true;
}

void BackEndRenderContext::activate()
{
    context_->activate();
}

void BackEndRenderContext::beginFrame()
{
    context_->beginFrame();
}

void BackEndRenderContext::endFrame()
{
    context_->endFrame();
}

int BackEndRenderContext::getWidth() const
{
    return context_->getWidth();
}

int BackEndRenderContext::getHeight() const
{
    return context_->getHeight();
}

void BackEndRenderContext::setSize(int width, int height)
{
    context_->setSize(width, height);
}

void BackEndRenderContext::prepareFrame(int x, int y, int width, int height, const Render::RenderOptions& options)
{
    context_->renderOptions = options;
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->setViewport(x, y, width, height);
}

void BackEndRenderContext::bindDefaultFrameBuffer()
{
    if (Tarv::RenderCore::IRenderer* renderer = context_->getRenderer())
        renderer->bindDefaultFrameBuffer();
}

void BackEndRenderContext::releaseDeviceResources()
{
    if (released_)
        return;
    released_ = true;
    graphs_.reset();
    context_->releaseDeviceResources();
}

uint32_t BackEndRenderContext::deviceFlags() const
{
    Tarv::RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDeviceFlags() : 0;
}

void BackEndRenderContext::setDeviceFlags(uint32_t flags)
{
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->setDeviceFlags(flags);
}

void BackEndRenderContext::deviceEndFrame()
{
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->endFrame();
}

std::string BackEndRenderContext::deviceDescription() const
{
    Tarv::RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDescription() : std::string();
}

Render::IContext* BackEndRenderContext::renderContext()
{
    return released_ ? nullptr : context_.get();
}

} // namespace Tarv
