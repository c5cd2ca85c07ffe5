#include "Panorama/Cyclomedia.h"

#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "Compositing/Composite.h"
#include "Foundation/Geodesy.h"
#include "Panorama/CycloramaXML.h"
#include "Panorama/PanoUtils.h"
#include "Render/RenderList.h"
#include "Resource/Manager.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/kTerra.h"

namespace Pano {

namespace {

const char* const kCyclomediaOwner = "Cyclomedia";
constexpr double kCyclomediaRadians = 0.017453292519943295;

// The east, north and up axes at a longitude and latitude (degrees).
void cyclomediaFrame(double longitude, double latitude, double east[3], double north[3], double up[3])
{
    const double sl = std::sin(longitude * kCyclomediaRadians), cl = std::cos(longitude * kCyclomediaRadians);
    const double sp = std::sin(latitude * kCyclomediaRadians), cp = std::cos(latitude * kCyclomediaRadians);
    east[0] = -sl;
    east[1] = cl;
    east[2] = 0;
    north[0] = -sp * cl;
    north[1] = -sp * sl;
    north[2] = cp;
    up[0] = cp * cl;
    up[1] = cp * sl;
    up[2] = sp;
}

// Earth-centred coordinates of a position, its angles clamped to the globe.
void cyclomediaEcef(const double geodetic[3], double out[3])
{
    const double clamped[3] = {std::max(-180.0, std::min(180.0, geodetic[0])),
                               std::max(-90.0, std::min(90.0, geodetic[1])), geodetic[2]};
    Foundation::Geodesy::geodeticToEcef(clamped, out);
}

std::string cyclomediaNumber(double value)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(16);
    stream << value;
    return stream.str();
}

} // namespace

std::string cyclomediaUrlPart(const std::string& id)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : id) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string cyclomediaSearchBox(double longitude, double latitude, double height, double d)
{
    double east[3], north[3], up[3], centre[3];
    cyclomediaFrame(longitude, latitude, east, north, up);
    const double position[3] = {longitude, latitude, height};
    cyclomediaEcef(position, centre);
    double a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = centre[i] - d * east[i] - d * north[i] + height * up[i];
        b[i] = centre[i] + d * east[i] + d * north[i] + height * up[i];
    }
    double ga[3], gb[3];
    Foundation::Geodesy::ecefToGeodetic(a, ga);
    Foundation::Geodesy::ecefToGeodetic(b, gb);
    return cyclomediaNumber(ga[0]) + "," + cyclomediaNumber(ga[1]) + "," + cyclomediaNumber(gb[0]) + "," +
           cyclomediaNumber(gb[1]);
}

void cyclomediaEastNorthUp(const double image[3], const double recording[3], double out[3])
{
    double east[3], north[3], up[3], origin[3], point[3];
    cyclomediaFrame(image[0], image[1], east, north, up);
    cyclomediaEcef(image, origin);
    cyclomediaEcef(recording, point);
    const double v[3] = {point[0] - origin[0], point[1] - origin[1], point[2] - origin[2]};
    out[0] = v[0] * east[0] + v[1] * east[1] + v[2] * east[2];
    out[1] = v[0] * north[0] + v[1] * north[1] + v[2] * north[2];
    out[2] = v[0] * up[0] + v[1] * up[1] + v[2] * up[2];
}

// --- layer -------------------------------------------------------------------

Cyclomedia::Cyclomedia() : PanoLayer(kLayerId) {}

Cyclomedia::~Cyclomedia()
{
    dropRequests();
}

Tarv::IBaseLayer* Cyclomedia::create(int32_t)
{
    return new Cyclomedia();
}

bool Cyclomedia::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<Cyclomedia>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void Cyclomedia::registerCommands()
{
    ownCommands_["configure"] = &Cyclomedia::configure;
    PanoLayer::registerCommands();
}

void Cyclomedia::sendCommand(Json::Value command)
{
    if (!mComposite)
        return;
    command["composite"] = mComposite->getId();
    command["layer"] = -1;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string reply;
    Tarv::kTerra::execute(mComposite->getContextId(), Json::writeString(builder, command), reply);
}

void Cyclomedia::loadRequest(const std::shared_ptr<Resource::Handler>& handler, const std::string& url)
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (!manager || !handler)
        return;
    Resource::Request request;
    request.url = url;
    request.options.userName = username;
    request.options.password = password;
    request.options.ignoreCertificateErrors = ignorePeerVerification;
    // The answers are never kept in the cache.
    request.flags = static_cast<uint8_t>(request.flags & ~Resource::Request::StoreInCache);
    manager->load(handler, compositeId(), request);
}

bool Cyclomedia::configure(const Json::Value& params, Json::Value& result)
{
    const char* c = "configure";
    linkSize = 0.5;
    useTallTiles = true;
    tileSize = 256;
    lodDepth = 4;
    if (!json_String(result, params, kCyclomediaOwner, c, "wfs-get-image-info", imageInfoUrl) ||
        !json_String(result, params, kCyclomediaOwner, c, "wfs-get-recordings", recordingsUrl) ||
        !json_Real(result, params, kCyclomediaOwner, c, "navigationdist", navigationDistance) ||
        !json_String(result, params, kCyclomediaOwner, c, "username", username) ||
        !json_String(result, params, kCyclomediaOwner, c, "password", password))
        return false;
    json_Bool_Opt(result, params, kCyclomediaOwner, c, "ignore-peer-verification", ignorePeerVerification);
    std::string cycloramaTexture, aquaramaTexture;
    if (!json_String(result, params, kCyclomediaOwner, c, "cyclorama-link-texture", cycloramaTexture))
        return false;
    json_String_Opt(result, params, kCyclomediaOwner, c, "aquarama-link-texture", aquaramaTexture);
    json_Real_Opt(result, params, kCyclomediaOwner, c, "linksize", linkSize);
    json_Bool_Opt(result, params, kCyclomediaOwner, c, "usetalltiles", useTallTiles);
    json_Int_Opt(result, params, kCyclomediaOwner, c, "tilesize", tileSize);
    json_Int_Opt(result, params, kCyclomediaOwner, c, "lod-depth", lodDepth);
    // Sizes that would make a tile tree too large to build, or a search box
    // and discs of no size at all, are refused.
    const char* bad = nullptr;
    if (!std::isfinite(navigationDistance) || navigationDistance < 0) {
        bad = "navigationdist";
        navigationDistance = 0;
    } else if (!std::isfinite(linkSize) || linkSize < 0) {
        bad = "linksize";
        linkSize = 0.5;
    } else if (tileSize < 1 || tileSize > kMaxTileSize) {
        bad = "tilesize";
        tileSize = 256;
    } else if (lodDepth > kMaxLodDepth) {
        bad = "lod-depth";
        lodDepth = 4;
    }
    if (bad) {
        Tarv::reportError(result, Tarv::LogError,
                          "The parameter '%s' in the %s command %s is out of range (navigationdist and linksize: "
                          "finite and not negative, tilesize: 1 to %d, lod-depth: at most %d).",
                          bad, c, kCyclomediaOwner, kMaxTileSize, kMaxLodDepth);
        return false;
    }

    cycloramaLinkTexture = std::make_shared<CyclomediaLinkTexture>();
    loadRequest(cycloramaLinkTexture, cycloramaTexture);
    if (!aquaramaTexture.empty()) {
        aquaramaLinkTexture = std::make_shared<CyclomediaLinkTexture>();
        loadRequest(aquaramaLinkTexture, aquaramaTexture);
    } else {
        aquaramaLinkTexture = cycloramaLinkTexture;
    }
    PanoLayer::cmdConfigure(params, result);
    return true;
}

void Cyclomedia::setImage(const std::string& url, double yaw, double pitch, double zoom, const double[3],
                          bool animate, const std::string&, bool)
{
    if (url == currentUrl)
        return;
    requestedImageId = url;
    requestedYaw = yaw;
    requestedPitch = pitch;
    requestedZoom = zoom;
    requestedAnimate = animate;
    const std::string address = Tarv::Utils::replaceAllStrings(imageInfoUrl, "%FID", cyclomediaUrlPart(url));
    if (imageInfo) {
        imageInfo->detach();
        cancelPanoResource(imageInfo);
    }
    imageInfo = std::make_shared<CyclomediaImageInfo>(this);
    loadRequest(imageInfo, address);
}

void Cyclomedia::onImageInfo(CyclomediaImageInfo* info)
{
    // Only the answer to the latest request counts.
    if (!info || info != imageInfo.get())
        return;
    shown = info->position;
    Json::Value zone(Json::objectValue);
    zone["command"] = "setUtmZone";
    zone["zone"] = shown.zone;
    sendCommand(zone);
    Json::Value offset(Json::objectValue);
    offset["command"] = "setRotationOffset";
    offset["yaw"] = 180.0;
    sendCommand(offset);

    const std::string box = cyclomediaSearchBox(shown.longitude, shown.latitude, shown.height, navigationDistance);
    const std::string address = Tarv::Utils::replaceAllStrings(recordingsUrl, "%BBOX", box);
    if (recordingsRequest) {
        recordingsRequest->detach();
        cancelPanoResource(recordingsRequest);
    }
    recordingsRequest = std::make_shared<CyclomediaNavigation>(this, requestedImageId);
    loadRequest(recordingsRequest, address);

    const double position[3] = {shown.easting, shown.northing, shown.height};
    showImage(requestedImageId, requestedYaw, requestedPitch, requestedZoom, position, requestedAnimate, "", false);
}

void Cyclomedia::onRecordings(CyclomediaNavigation* answer)
{
    // A late answer for an image no longer asked for leaves the discs alone.
    if (answer && answer == recordingsRequest.get())
        rebuildLinks();
}

std::string Cyclomedia::buildCycloramaXml() const
{
    const CycloramaXML document(lodDepth, tileSize, useTallTiles, shown.zone, 2, 200, shown.easting, shown.northing,
                                shown.longitude, shown.latitude, shown.height);
    return document.toString();
}

void Cyclomedia::showImage(const std::string& imageId, double yaw, double pitch, double zoom,
                           const double position[3], bool animate, const std::string& suffix, bool json)
{
    if (imageId == currentUrl)
        return;
    PanoRootSet roots = imageRoots;
    roots.suffix = suffix;
    // The cutter addresses may name the image ("%FID"); each image then has tiles of its own.
    for (std::string& root : roots.roots)
        root = Tarv::Utils::replaceAllStrings(root, "%FID", cyclomediaUrlPart(imageId));
    auto makeService = [&]() {
        auto service = std::make_shared<MTransTileService>(roots, 0, compositeId());
        service->loadDefinition(buildCycloramaXml(), false);
        return service;
    };
    if (animate && current) {
        if (next)
            return;
        next = std::make_shared<Pano>(makeService(), compositeId(), position, 500);
        currentUrl = imageId;
        loadedNoticePending = true;
        fromJson = json;
        current->freeze();
        targetYaw = yaw;
        targetPitch = pitch;
        std::copy(position, position + 3, targetPosition);
        return;
    }
    next.reset();
    transitionRunning = false;
    current.reset();
    current = std::make_shared<Pano>(makeService(), compositeId(), position, 500);
    currentUrl = imageId;
    loadedNoticePending = true;
    fromJson = json;
    Json::Value move(Json::objectValue);
    move["command"] = "setPosition";
    move["x"] = position[0];
    move["y"] = position[1];
    move["z"] = position[2];
    if (yaw > -360)
        move["yaw"] = yaw;
    if (pitch > -90)
        move["pitch"] = pitch;
    move["zoom"] = zoom;
    sendCommand(move);
}

void Cyclomedia::rebuildLinks()
{
    links.clear();
    if (!recordingsRequest || recordingsRequest->recordings.empty())
        return;
    const double image[3] = {shown.longitude, shown.latitude, shown.height};
    const double origin[3] = {shown.easting, shown.northing, shown.height};
    for (const std::shared_ptr<CyclomediaRecording>& r : recordingsRequest->recordings) {
        const double where[3] = {r->longitude, r->latitude, r->height};
        double enu[3];
        cyclomediaEastNorthUp(image, where, enu);
        const std::shared_ptr<CyclomediaLinkTexture>& texture =
            r->productType == "aquarama" ? aquaramaLinkTexture : cycloramaLinkTexture;
        const double distance = std::sqrt(enu[0] * enu[0] + enu[1] * enu[1] + enu[2] * enu[2]);
        if (distance <= navigationDistance)
            links.push_back(std::make_shared<CyclomediaLink>(static_cast<float>(linkSize), texture, enu, origin,
                                                             r->imageId));
    }
    if (mComposite)
        mComposite->markDirty();
}

void Cyclomedia::render(const Tarv::LayerRenderArgs& args)
{
    PanoLayer::render(args);
    if (next)
        return;
    for (const std::shared_ptr<CyclomediaLink>& link : links)
        if (link->prepare())
            args.renderList.add(link.get(), mId, -1000.0f, 0);
}

bool Cyclomedia::handleInput(const Tarv::LayerInputEvent& event)
{
    if (event.kind == 1) {
        // A click: the composite picks the element under it next frame and
        // hands a disc back as an element hit.
        if (mComposite) {
            mComposite->selectionX = event.x;
            mComposite->selectionY = event.y;
            mComposite->requestFlags |= Compositing::Composite::SelectionPending;
        }
        return false;
    }
    if (event.kind != Tarv::LayerInputEvent::ObjectHit)
        return false;
    // Copies: a setImage may come back into this layer.
    std::vector<std::string> targets;
    for (const std::shared_ptr<CyclomediaLink>& link : links)
        if (link->isPrepared() && static_cast<int32_t>(link->pickId()) == event.elementId)
            targets.push_back(link->imageId());
    for (const std::string& id : targets) {
        Json::Value command(Json::objectValue);
        command["command"] = "setImage";
        command["url"] = id;
        sendCommand(command);
    }
    return false;
}

void Cyclomedia::dropRequests()
{
    if (imageInfo) {
        imageInfo->detach();
        cancelPanoResource(imageInfo);
        // A load step still running finishes before the layer goes on.
        std::lock_guard<Threading::CriticalSection> wait(imageInfo->stateLock);
    }
    if (recordingsRequest) {
        recordingsRequest->detach();
        cancelPanoResource(recordingsRequest);
    }
    if (aquaramaLinkTexture == cycloramaLinkTexture)
        aquaramaLinkTexture.reset();
    cancelPanoResource(cycloramaLinkTexture);
    cancelPanoResource(aquaramaLinkTexture);
}

void Cyclomedia::release()
{
    PanoLayer::release();
    dropRequests();
    links.clear();
}

} // namespace Pano
