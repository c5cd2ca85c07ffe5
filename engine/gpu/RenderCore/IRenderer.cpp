#include "RenderCore/IRenderer.h"

#include "RenderCore/IDevice.h"

namespace Tarv {
namespace RenderCore {

IRenderer::IRenderer(IDevice* device) : device_(device) {}

IRenderer::~IRenderer()
{
    flushDeletions();
}

void IRenderer::setWireframeOverride(bool enabled, bool value)
{
    wireframeOverrideEnabled_ = enabled;
    wireframeOverrideValue_ = value;
}

void IRenderer::bindDefaultFrameBuffer()
{
    device_->setFrameBuffer(0, 5, 5);
}

void IRenderer::setColorWrite(bool on)
{
    setColorMask(on, on, on, on);
}

bool IRenderer::getDefaultState(RenderSwitch state) const
{
    switch (state) {
    case RenderSwitch::CullFace:
    case RenderSwitch::DepthTest:
    case RenderSwitch::DepthWrite: return true;
    case RenderSwitch::Wireframe: return wireframeOverrideEnabled_ ? wireframeOverrideValue_ : false;
    default: return false;
    }
}

void IRenderer::resetStates()
{
    device_->resetFrameState();
    setCullMode(CullMode::Front);
    setState(RenderSwitch::DepthTest, true);
    setState(RenderSwitch::DepthWrite, true);
    setState(RenderSwitch::CullFace, false);
    setState(RenderSwitch::StencilTest, false);
    setBlendFunc(BlendFactor::One, BlendFactor::OneMinusSrcAlpha);
    setState(RenderSwitch::Blend, false);
    setColorMask(true, true, true, true);
    setDepthFuncAndWrite(CompareFunc::LessEqual, true);
}

void IRenderer::beginFrame()
{
    if (nesting_ == 0) {
        device_->beginFrame();
        flushDeletions();
    }
    ++nesting_;
}

void IRenderer::endFrame()
{
    const int32_t was = nesting_--;
    if (was == 1)
        device_->endFrame();
}

void IRenderer::queueBufferDeletion(uint32_t id)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    bufferQueue_.push_back(id);
}

void IRenderer::queueTextureDeletion(uint32_t id)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    textureQueue_.push_back(id);
}

void IRenderer::queueShaderDeletion(int32_t id)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    shaderQueue_.push_back(id);
}

void IRenderer::queueFrameBufferDeletion(uint32_t id)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    frameBufferQueue_.push_back(id);
}

void IRenderer::flushDeletions()
{
    std::vector<int32_t> shaders;
    std::vector<uint32_t> buffers, textures, frameBuffers;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        shaders.swap(shaderQueue_);
        buffers.swap(bufferQueue_);
        textures.swap(textureQueue_);
        frameBuffers.swap(frameBufferQueue_);
    }
    for (int32_t id : shaders)
        device_->destroyShader(id);
    for (uint32_t id : buffers)
        device_->destroyBuffer(id);
    for (uint32_t id : textures)
        device_->destroyTexture(id);
    for (uint32_t id : frameBuffers)
        device_->destroyFrameBuffer(id);
}

void IRenderer::invalidateDeviceState()
{
    device_->invalidateStateCache();
}

} // namespace RenderCore
} // namespace Tarv
