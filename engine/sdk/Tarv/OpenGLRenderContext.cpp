#include "Tarv/OpenGLRenderContext.h"

#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Tarv/kTerra.h"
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

OpenGLRenderContext::OpenGLRenderContext(const ContextTextOptions& textOptions)
    : context_(std::make_unique<Render::OGL20::Context>(toRenderTextOptions(textOptions)))
{
}

OpenGLRenderContext::~OpenGLRenderContext()
{
    // A context the entry never released still gives its GL objects back.
    if (!released_)
        releaseDeviceResources();
}

std::unique_ptr<RenderContextLink> OpenGLRenderContext::create(const ContextTextOptions& textOptions)
{
    return std::make_unique<OpenGLRenderContext>(textOptions);
}

bool OpenGLRenderContext::initialize(const kTerra::ContextParameters& params)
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

void OpenGLRenderContext::activate()
{
    context_->activate();
}

void OpenGLRenderContext::beginFrame()
{
    context_->beginFrame();
}

void OpenGLRenderContext::endFrame()
{
    context_->endFrame();
}

int OpenGLRenderContext::getWidth() const
{
    return context_->getWidth();
}

int OpenGLRenderContext::getHeight() const
{
    return context_->getHeight();
}

void OpenGLRenderContext::setSize(int width, int height)
{
    context_->setSize(width, height);
}

void OpenGLRenderContext::prepareFrame(int x, int y, int width, int height, const Render::RenderOptions& options)
{
    context_->renderOptions = options;
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->setViewport(x, y, width, height);
}

void OpenGLRenderContext::finishPass(int, int, int, int) {}

void OpenGLRenderContext::bindDefaultFrameBuffer()
{
    if (Tarv::RenderCore::IRenderer* renderer = context_->getRenderer())
        renderer->bindDefaultFrameBuffer();
}

void OpenGLRenderContext::releaseDeviceResources()
{
    if (released_)
        return;
    released_ = true;
    graphs_.reset();
    context_->releaseDeviceResources();
}

FilterGraphRunner* OpenGLRenderContext::filterGraphs()
{
    return graphs_.get();
}

uint32_t OpenGLRenderContext::deviceFlags() const
{
    Tarv::RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDeviceFlags() : 0;
}

void OpenGLRenderContext::setDeviceFlags(uint32_t flags)
{
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->setDeviceFlags(flags);
}

void OpenGLRenderContext::deviceEndFrame()
{
    if (Tarv::RenderCore::IDevice* device = context_->getDevice())
        device->endFrame();
}

std::string OpenGLRenderContext::deviceDescription() const
{
    Tarv::RenderCore::IDevice* device = context_->getDevice();
    return device ? device->getDescription() : std::string();
}

Render::IContext* OpenGLRenderContext::renderContext()
{
    return released_ ? nullptr : context_.get();
}

} // namespace Tarv
