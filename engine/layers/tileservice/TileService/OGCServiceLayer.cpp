#include "TileService/OGCServiceLayer.h"

#include <json/value.h>

#include "Compositing/Composite.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Handler.h"
#include "Tarv/JsonReaders.h"

namespace OGC {

namespace {

void ogcCancelLoad(const std::shared_ptr<Resource::Handler>& handler)
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (manager && handler)
        manager->cancel(handler);
}

} // namespace

std::vector<std::string> splitLayerList(const std::string& text)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return pieces;
}

OGCServiceLayer::OGCServiceLayer(int32_t id) : Map2D::IMap2DTileService(id) {}

OGCServiceLayer::~OGCServiceLayer()
{
    ogcCancelLoad(capabilitiesLoader);
    ogcCancelLoad(capabilities);
}

void OGCServiceLayer::update(const Tarv::LayerUpdateArgs&)
{
    finishCapabilitiesLoad();
}

void OGCServiceLayer::release()
{
    ogcCancelLoad(capabilitiesLoader);
    ogcCancelLoad(capabilities);
    Map2D::IMap2DTileService::release();
}

bool OGCServiceLayer::beginCapabilitiesRequest(const Json::Value& params, Json::Value& result, const char* owner,
                                               const char* command, const char* service, std::string& address)
{
    if (!configure(params, result))
        return false;
    if (!json_String(result, params, owner, command, "url", address) || address.empty())
        return false;
    appendQuerySeparator(address);
    address += std::string("service=") + service + "&";
    return true;
}

void OGCServiceLayer::startCapabilitiesLoad(const std::shared_ptr<Resource::Handler>& parser,
                                            const std::string& address, const std::string& capabilitiesUrl)
{
    serverUrls[0] = std::vector<std::string>{address};
    ogcCancelLoad(capabilitiesLoader);
    capabilitiesLoader = parser;
    Resource::Request request;
    request.url = capabilitiesUrl;
    request.flags |= Resource::Request::NoShare;
    request.options.userName = userName;
    request.options.password = password;
    request.options.ignoreCertificateErrors = hasFlag(IgnorePeerVerification);
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (manager)
        manager->load(parser, mComposite ? mComposite->getId() : -1, request);
    requestUpdate();
}

void OGCServiceLayer::finishCapabilitiesLoad()
{
    if (!capabilitiesLoader)
        return;
    const int32_t state = capabilitiesLoader->getState();
    if (state != Resource::Handler::Active && state != Resource::Handler::Failed)
        return;
    const bool success = state == Resource::Handler::Active;
    if (success) {
        // The tiles of an earlier document go; the first load has none.
        const bool replacing = capabilities != nullptr;
        forgetCapabilityRecords();
        capabilities = capabilitiesLoader;
        capabilitiesLoader.reset();
        mapTypeOrder.clear();
        const int32_t n = capabilityLayerCount();
        for (int32_t i = 0; i < n; ++i) {
            mapTypeOrder.emplace_back(i, 0);
            if (CapabilityLayerState* layer = layerState(i); layer && replacing)
                layer->reloadState = DropTiles;
        }
        currentLayerIndex = 0;
        setFlag(OrderChanged, true);
        markCompositeDirty();
    } else {
        capabilitiesLoader.reset();
    }
    if (mComposite) {
        Json::Value event(Json::objectValue);
        event["action"] = capabilitiesAction();
        event["id"] = mId;
        event["success"] = success;
        mComposite->sendCallback(event);
    }
}

int32_t OGCServiceLayer::mapTypeCount() const
{
    if (!capabilities || capabilities->getState() != Resource::Handler::Active)
        return 0;
    return capabilityLayerCount();
}

int32_t OGCServiceLayer::layerIndexOfMapType(int32_t i) const
{
    if (i < 0 || static_cast<size_t>(i) >= mapTypeOrder.size())
        return -1;
    return mapTypeOrder[static_cast<size_t>(i)].first;
}

int32_t OGCServiceLayer::assignMapTypeIndex(int32_t counter)
{
    mapTypeBase = counter;
    return counter + 10000;
}

int32_t OGCServiceLayer::reloadState() const
{
    const CapabilityLayerState* layer = currentLayerState();
    return layer ? layer->reloadState : 0;
}

void OGCServiceLayer::setReloadState(int32_t value)
{
    if (CapabilityLayerState* layer = currentLayerState())
        layer->reloadState = value;
}

void OGCServiceLayer::setDrawOrder(int32_t index)
{
    if (CapabilityLayerState* layer = currentLayerState())
        layer->drawOrder = index;
}

void OGCServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

} // namespace OGC
