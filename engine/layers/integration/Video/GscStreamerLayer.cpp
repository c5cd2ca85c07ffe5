#include "Video/GscStreamerLayer.h"

#include <json/value.h>

#include "Compositing/Composite.h"
#include "Render/MeshResource.h"
#include "Render/RenderList.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "ResourceJobs/Request.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Geutebrueck {

namespace {

const char* const kStreamOwner = "GscStreamerLayer";

struct QuadVertex {
    float u, v;
    float x, y, z;
};

} // namespace

GscStreamerLayer::GscStreamerLayer(int32_t id) : IBaseLayer(id)
{
    quad.renderableType = 0;
}

GscStreamerLayer::~GscStreamerLayer() = default;

Tarv::IBaseLayer* GscStreamerLayer::create(int32_t id)
{
    return new GscStreamerLayer(id);
}

bool GscStreamerLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<GscStreamerLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void GscStreamerLayer::registerCommands()
{
    commands_["configure"] = &GscStreamerLayer::cmdConfigure;
    commands_["setCameraNumber"] = &GscStreamerLayer::cmdSetCameraNumber;
    commands_["ptzPanTilt"] = &GscStreamerLayer::cmdPanTilt;
    commands_["ptzZoom"] = &GscStreamerLayer::cmdZoom;
    commands_["ptzFocus"] = &GscStreamerLayer::cmdFocus;
    commands_["ptzGoToHome"] = &GscStreamerLayer::cmdGoToHome;
    commands_["ptzSetHome"] = &GscStreamerLayer::cmdSetHome;
    commands_["ptzGoToPreset"] = &GscStreamerLayer::cmdGoToPreset;
    commands_["ptzSetPreset"] = &GscStreamerLayer::cmdSetPreset;
    mUpdateInterval = refreshInterval;
    mLastUpdate = refreshInterval;
}

bool GscStreamerLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    const std::string previousUrl = url;
    json_String_Opt(result, params, kStreamOwner, c, "url", url);
    if (url.empty()) {
        Tarv::reportError(result, Tarv::LogError, "GscStreamerLayer.configure : invalid URL");
        return false;
    }
    if (const Json::Value* interval = Tarv::findMember(params, "refresh-interval"))
        if (!interval->isNull())
            Tarv::printMessage(Tarv::LogInfo, nullptr,
                               "The GscStreamerLayer command configure option 'refresh-interval' is deprecated. Please "
                               "instead use the Composite command 'setLayerUpdateRate'.");
    json_Int_Opt(result, params, kStreamOwner, c, "refresh-interval", refreshInterval);
    if (refreshInterval < 0)
        refreshInterval = 0;
    mUpdateInterval = refreshInterval;
    mLastUpdate = refreshInterval;
    json_Int_Opt(result, params, kStreamOwner, c, "image-width", imageWidth);
    json_Int_Opt(result, params, kStreamOwner, c, "image-height", imageHeight);
    json_Int_Opt(result, params, kStreamOwner, c, "image-quality", imageQuality);
    json_Float_Opt(result, params, kStreamOwner, c, "alpha", alpha);
    json_String_Opt(result, params, kStreamOwner, c, "image-folder", imageFolder);
    if (!imageFolder.empty() && imageFolder.back() != '/')
        imageFolder += '/';
    json_String_Opt(result, params, kStreamOwner, c, "image-filename", imageFileName);
    json_String_Opt(result, params, kStreamOwner, c, "image-params", imageParameters);
    const std::string previousPath = framePath;
    if (!imageParameters.empty())
        framePath = "/" + imageFolder + imageFileName + imageParameters;
    else
        framePath = "/" + imageFolder + imageFileName + "?width=" + std::to_string(imageWidth) +
                    "&height=" + std::to_string(imageHeight) + "&quality=" + std::to_string(imageQuality);
    if (url != previousUrl || framePath != previousPath || !frameTexture) {
        const int32_t owner = mComposite ? mComposite->getId() : -1;
        frameTexture = std::make_shared<Render::TextureResource>(owner, frameAddress(), 0, Render::TextureOption::NoCache);
    }
    return true;
}

void GscStreamerLayer::sendCommand(const std::string& pathAndQuery)
{
    auto command = std::make_shared<GeutebrueckCommand::TheCommand>();
    Resource::Request request;
    request.url = url + pathAndQuery;
    request.flags = static_cast<uint8_t>((request.flags & ~Resource::Request::StoreInCache) | Resource::Request::NoShare);
    const int32_t owner = mComposite ? mComposite->getId() : -1;
    command->ownerId.store(owner);
    if (Resource::ManagerLink* link = Resource::managerLink())
        link->load(command, owner, request);
    // Fire and forget: the manager keeps the job until it is sent; the
    // command is not cancelled when this call returns.
}

bool GscStreamerLayer::cmdSetCameraNumber(const Json::Value& params, Json::Value& result)
{
    int32_t number = 0;
    if (!json_Int(result, params, kStreamOwner, "setCameraNumber", "number", number))
        return false;
    sendCommand("/axis-cgi/videocontrol.cgi?action=goto&sourcename=" + std::to_string(number));
    return true;
}

bool GscStreamerLayer::cmdPanTilt(const Json::Value& params, Json::Value& result)
{
    int32_t pan = 0, tilt = 0;
    json_Int_Opt(result, params, kStreamOwner, "ptzPanTilt", "pan", pan);
    json_Int_Opt(result, params, kStreamOwner, "ptzPanTilt", "tilt", tilt);
    sendCommand("/axis-cgi/ptz.cgi?continuouspantiltmove=" + std::to_string(pan) + "," + std::to_string(tilt));
    return true;
}

bool GscStreamerLayer::cmdZoom(const Json::Value& params, Json::Value& result)
{
    int32_t value = 0;
    if (!json_Int(result, params, kStreamOwner, "ptzZoom", "value", value))
        return false;
    sendCommand("/axis-cgi/ptz.cgi?continuouszoommove=" + std::to_string(value));
    return true;
}

bool GscStreamerLayer::cmdFocus(const Json::Value& params, Json::Value& result)
{
    int32_t value = 0;
    if (!json_Int(result, params, kStreamOwner, "ptzFocus", "value", value))
        return false;
    // The second number (the iris) is not moved.
    sendCommand("/axis-cgi/ptz.cgi?continuousfocusmove=" + std::to_string(value) + ",0");
    return true;
}

bool GscStreamerLayer::cmdGoToHome(const Json::Value&, Json::Value&)
{
    sendCommand("/axis-cgi/ptz.cgi?move=home");
    return true;
}

bool GscStreamerLayer::cmdSetHome(const Json::Value&, Json::Value&)
{
    sendCommand("/axis-cgi/ptz.cgi?home=yes");
    return true;
}

bool GscStreamerLayer::cmdGoToPreset(const Json::Value& params, Json::Value& result)
{
    int32_t number = 0;
    if (!json_Int(result, params, kStreamOwner, "ptzGoToPreset", "number", number))
        return false;
    sendCommand("/axis-cgi/ptz.cgi?gotoserverpresetno=" + std::to_string(number));
    return true;
}

bool GscStreamerLayer::cmdSetPreset(const Json::Value& params, Json::Value& result)
{
    int32_t number = 0;
    if (!json_Int(result, params, kStreamOwner, "ptzSetPreset", "number", number))
        return false;
    sendCommand("/axis-cgi/ptz.cgi?setserverpresetno=" + std::to_string(number));
    return true;
}

void GscStreamerLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!frameTexture || !frameTexture->data)
        return;
    const int32_t state = frameTexture->data->getState();
    if (state == Resource::Handler::Failed || state == Resource::Handler::Active)
        frameTexture->request();  // the next picture from the same address
}

bool GscStreamerLayer::buildQuad()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return false;
    // Clip-space corners: the quad is placed with the inverse view-projection,
    // so it covers the view whatever the camera; v = 0 is the top row.
    const QuadVertex vertices[4] = {{0, 1, -1, -1, 0}, {1, 1, 1, -1, 0}, {0, 0, -1, 1, 0}, {1, 0, 1, 1, 0}};
    const uint16_t indices[6] = {0, 1, 2, 1, 3, 2};
    Render::MeshBatch batch;
    batch.vertexBuffers[0] = device->createVertexBuffer(sizeof vertices, vertices, false);
    batch.indexBuffer = device->createIndexBuffer(sizeof indices, indices, false);
    batch.streamStrides[0] = sizeof(QuadVertex);
    batch.vertexEnd = 4;
    batch.count = 6;
    batch.indexType = 1;
    batch.material.cullMode = 2;
    batch.material.depthTest = false;
    batch.material.depthWrite = false;
    quad.batches.assign(1, batch);
    quad.meshFlag = true;
    quad.stateFlags |= Tarv::IRender::Renderable::kReady;
    // The resource owns the buffers from here on and frees them with the layer.
    quadResource = Render::MeshResource::create(mComposite ? mComposite->getId() : -1, quad, false);
    quadBuilt = true;
    return true;
}

void GscStreamerLayer::render(const Tarv::LayerRenderArgs& args)
{
    const uint32_t texture = frameTexture && frameTexture->data ? frameTexture->data->textureId : 0;
    if (!quadBuilt && texture != 0)
        buildQuad();
    if (!quadBuilt || quad.batches.empty())
        return;
    Render::MeshBatch& batch = quad.batches[0];
    if (texture != 0)
        batch.diffuseTexture = texture;  // a refetch may bring a new device texture
    batch.material.blendMode = alpha < 0.9999999f ? 1 : 0;
    batch.material.color[3] = alpha;
    quad.setModelMatrix(args.camera.inverseViewProjection);
    args.renderList.add(&quad, mId, 1.0f, 0);
}

} // namespace Geutebrueck
