#include "Tarv/Direct3D11RenderContext.h"

#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Tarv/kTerra.h"
#include "d3d11/Context.h"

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

Direct3D11RenderContext::Direct3D11RenderContext(const ContextTextOptions& textOptions)
    : context_(std::make_unique<Render::DirectX11::Context>(toRenderTextOptions(textOptions)))
{
}

Direct3D11RenderContext::~Direct3D11RenderContext()
{
    if (!released_)
        releaseDeviceResources();
}

std::unique_ptr<RenderContextLink> Direct3D11RenderContext::create(const ContextTextOptions& textOptions)
{
    return std::make_unique<Direct3D11RenderContext>(textOptions);
}

bool Direct3D11RenderContext::initialize(const kTerra::ContextParameters& params)
{
    Render::ContextParameters parameters;
    parameters.type = params.rendererType;
    for (int i = 0; i < 8; ++i)
        parameters.host[i] = params.hostValues[i];
    if (!context_->initialize(parameters)) {
        released_ = true;
        return false;
    }
    graphs_ = std::make_unique<ManagerGraphRunner>(*context_);
    return true;
}

void Direct3D11RenderContext::activate()
{
    context_->activate();
}

void Direct3D11RenderContext::beginFrame()
{
    context_->beginFrame();
}

void Direct3D11RenderContext::endFrame()
{
    context_->endFrame();
}

int Direct3D11RenderContext::getWidth() const
{
    return context_->getWidth();
}

int Direct3D11RenderContext::getHeight() const
{
    return context_->getHeight();
}

void Direct3D11RenderContext::setSize(int width, int height)
{
    context_->setSize(width, height);
}

void Direct3D11RenderContext::prepareFrame(int x, int y, int width, int height, const Render::RenderOptions& options)
{
    context_->renderOptions = options;
    if (RenderCore::IDevice* device = context_->getDevice())
        device->setViewport(x, y, width, height);
}

void Direct3D11RenderContext::bindDefaultFrameBuffer()
{
    if (RenderCore::IRenderer* renderer = context_->getRenderer())
        renderer->bindDefaultFrameBuffer();
}

void Direct3D11RenderContext::releaseDeviceResources()
{
    if (released_)
        return;
    released_ = true;
    graphs_.reset();
    context_->releaseDeviceResources();
}

uint32_t Direct3D11RenderContext::deviceFlags() const
{
    RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDeviceFlags() : 0;
}

void Direct3D11RenderContext::setDeviceFlags(uint32_t flags)
{
    if (RenderCore::IDevice* device = context_->getDevice())
        device->setDeviceFlags(flags);
}

void Direct3D11RenderContext::deviceEndFrame()
{
    if (RenderCore::IDevice* device = context_->getDevice())
        device->endFrame();
}

std::string Direct3D11RenderContext::deviceDescription() const
{
    RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDescription() : std::string();
}

Render::IContext* Direct3D11RenderContext::renderContext()
{
    return released_ ? nullptr : context_.get();
}

} // namespace Tarv
