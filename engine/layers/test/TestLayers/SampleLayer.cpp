#include "TestLayers/SampleLayer.h"

#include <json/value.h>

#include <cstring>

#include "Compositing/Composite.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace Sample {

namespace {

Tarv::RenderCore::IDevice* sampleLayerDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

} // namespace

SampleData::~SampleData() = default;

bool SampleData::read(const uint8_t* bytes, size_t length)
{
    if (length < 4) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Failed to read in stream, cannot read &nVerts.\n");
        return false;
    }
    uint32_t count = 0;
    std::memcpy(&count, bytes, 4);
    // The count comes from the file: the vertices must be there before any
    // storage is sized by it.
    if (static_cast<uint64_t>(count) * kVertexBytes > length - 4) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Failed to read in stream, cannot read &mCPUSideLineData[i].\n");
        return false;
    }
    lineVertices.assign(bytes + 4, bytes + 4 + static_cast<size_t>(count) * kVertexBytes);
    return true;
}

int32_t SampleData::process(Resource::Job& job)
{
    const std::vector<uint8_t>& bytes = job.data.bytes();
    if (!read(bytes.data(), bytes.size())) {
        lineVertices.clear();
        return NextSource;
    }
    return Done;
}

bool SampleData::activate()
{
    Tarv::RenderCore::IDevice* device = sampleLayerDevice();
    if (!device)
        return false;
    const uint32_t count = static_cast<uint32_t>(lineVertices.size() / kVertexBytes);
    if (count > 0)
        lines.vertexBuffer =
            static_cast<int32_t>(device->createVertexBuffer(static_cast<uint32_t>(lineVertices.size()),
                                                            lineVertices.data(), false));
    lines.vertexCount = static_cast<int32_t>(count);
    lines.stateFlags |= Tarv::IRender::Renderable::kReady;
    std::vector<uint8_t>().swap(lineVertices);
    return true;
}

bool SampleData::deactivate()
{
    Tarv::RenderCore::IDevice* device = sampleLayerDevice();
    if (device && lines.vertexBuffer > 0)
        device->destroyBuffer(static_cast<uint32_t>(lines.vertexBuffer));
    lines.vertexBuffer = -1;
    lines.vertexCount = 0;
    lines.stateFlags &= ~Tarv::IRender::Renderable::kReady;
    return true;
}

SampleLayer::~SampleLayer() = default;

bool SampleLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (dispatchCommand<SampleLayer>(name, params, replies, commands_, *this))
        return true;
    if (commands_.count(name))
        return false;
    return IBaseLayer::executeCommand(name, params, replies);
}

void SampleLayer::registerCommands()
{
    commands_["configure"] = &SampleLayer::configure;
    std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance();
    if (!manager)
        return;
    Resource::Request request;
    request.url = kAddress;
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    auto handler = manager->loadWithHandler(std::make_shared<SampleData>(), owner, request);
    sampleData_ = std::static_pointer_cast<SampleData>(handler);
}

bool SampleLayer::configure(const Json::Value&, Json::Value&)
{
    return true;
}

void SampleLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (sampleData_ && sampleData_->lines.isReady())
        args.renderList.add(&sampleData_->lines, mId, 1.0f, 0);
}

void SampleLayer::release()
{
    if (!sampleData_)
        return;
    if (std::shared_ptr<Resource::Manager> manager = Resource::Manager::instance())
        manager->cancel(sampleData_);
}

} // namespace Sample
