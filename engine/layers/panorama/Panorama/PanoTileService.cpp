#include "Panorama/PanoTileService.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "Foundation/Camera.h"
#include "Resource/Manager.h"
#include "ResourceJobs/ImageDecodeFailure.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace Pano {

namespace {

constexpr double kPanoDegrees = 0.017453292519943295;

void panoLoadAt(const std::shared_ptr<Resource::Handler>& handler, int32_t owner, const std::string& url)
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (!manager || !handler)
        return;
    Resource::Request request;
    request.url = url;
    manager->load(handler, owner, request);
}

void panoCancelLoad(const std::shared_ptr<Resource::Handler>& handler)
{
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    if (manager && handler)
        manager->cancel(handler);
}

// Distance from a point to a box (0 inside).
double distanceToBox(const double p[3], const double bounds[6])
{
    double sum = 0;
    for (int a = 0; a < 3; ++a) {
        const double d = std::max({bounds[a] - p[a], 0.0, p[a] - bounds[a + 3]});
        sum += d * d;
    }
    return std::sqrt(sum);
}

bool boxVisible(const Foundation::Camera& view, const double bounds[6], const double offset[3])
{
    const Foundation::AABB3<double> box(
        Foundation::Vector3<double>(bounds[0] + offset[0], bounds[1] + offset[1], bounds[2] + offset[2]),
        Foundation::Vector3<double>(bounds[3] + offset[0], bounds[4] + offset[1], bounds[5] + offset[2]));
    return view.frustum.intersectsBox(box);
}

} // namespace

void loadPanoResource(const std::shared_ptr<Resource::Handler>& handler, int32_t owner, const std::string& url)
{
    panoLoadAt(handler, owner, url);
}

void cancelPanoResource(const std::shared_ptr<Resource::Handler>& handler)
{
    panoCancelLoad(handler);
}

bool isAbsoluteAddress(const std::string& address)
{
    return address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
}

uint64_t panoTileKey(int32_t x, int32_t y, int32_t level)
{
    return (static_cast<uint64_t>(static_cast<int64_t>(level)) << 56) |
           (static_cast<uint64_t>(static_cast<uint32_t>(y) & 0x0FFFFFFFu) << 28) |
           (static_cast<uint64_t>(static_cast<uint32_t>(x) & 0x0FFFFFFFu));
}

// --- depth buffer ----------------------------------------------------------

PanoDepthBuffer::PanoDepthBuffer(double nearValue, double farValue, double heading)
    : Handler(100), near(nearValue), far(farValue), headingOffset(heading)
{
}

int32_t PanoDepthBuffer::process(Resource::Job& job)
{
    Tarv::Bitmap image;
    if (job.data.size() == 0 || job.data.size() > 0xFFFFFFFFu)
        return NextSource;
    if (!image.decode(job.data.data(), static_cast<uint32_t>(job.data.size())) || image.width <= 0 ||
        image.height <= 0) {
        Resource::explainUndecodedImage(job);
        return NextSource;
    }
    depth = std::move(image);
    return Done;
}

bool PanoDepthBuffer::deactivate()
{
    depth.clear(false);
    return true;
}

int64_t PanoDepthBuffer::memoryBytes()
{
    return static_cast<int64_t>(depth.pixels.size()) + 200;
}

double PanoDepthBuffer::depthAt(double yaw, double pitch)
{
    if (getState() != Active || depth.width <= 0 || depth.height <= 0 || depth.pixels.empty())
        return 0;
    if (!std::isfinite(yaw) || !std::isfinite(pitch))
        return 0;
    if (pitch > 180) {
        pitch = std::fmod(pitch, 180.0);
        if (pitch == 0)
            pitch = 180;
    }
    yaw = std::fmod(yaw - headingOffset, 360.0);
    if (yaw < 0)
        yaw += 360;
    const int32_t width = depth.width, height = depth.height;
    int64_t column = static_cast<int64_t>(width * yaw / 360);
    int64_t row = static_cast<int64_t>((180 - pitch) * height / 180);
    column = ((column % width) + width) % width;
    row = ((row % height) + height) % height;
    const int32_t bytesPerPixel = std::max(1, depth.bitsPerPixel / 8);
    const size_t index = (static_cast<size_t>(row) * width + static_cast<size_t>(column)) * bytesPerPixel;
    if (index >= depth.pixels.size())
        return 0;
    const double s = depth.pixels[index];
    return 2 * far * near / (near + far - s * 255 * (far - near) / 65535);
}

// --- base service ----------------------------------------------------------

PanoTileService::PanoTileService(const PanoRootSet& roots, int32_t base, int32_t owner)
    : rootSet(roots), baseLevel(base), compositeId(owner)
{
}

PanoTileService::~PanoTileService()
{
    panoCancelLoad(depth);
}

std::string PanoTileService::rootFor(const PanoTileRequest& request) const
{
    if (isAbsoluteAddress(rootSet.base))
        return rootSet.base;
    if (!rootSet.roots.empty())
        return rootSet.roots[request.key % rootSet.roots.size()];
    return rootSet.base;
}

bool PanoTileService::readDefinition(const std::string& text, PanoDefinition& definition)
{
    std::string message;
    if (!parseDefinition(text, definition, message)) {
        Tarv::printMessage(Tarv::LogError, "Pano::PanoTileService::loadDefinition()", "%s", message.c_str());
        failed = true;
        return false;
    }
    zone = definition.zone;
    eastings = definition.eastings;
    northings = definition.northings;
    elevation = definition.elevation;
    lat = definition.lat;
    lon = definition.lon;
    yaw = definition.yaw;
    pitch = definition.pitch;
    roll = definition.roll;
    imageHeading = definition.imageHeading;
    far = definition.far;
    near = definition.near;
    position[0] = eastings;
    position[1] = northings;
    position[2] = elevation;
    return true;
}

bool PanoTileService::loadDefinition(const std::string& text, bool withDepth)
{
    PanoDefinition definition;
    if (!readDefinition(text, definition))
        return false;
    if (withDepth) {
        panoCancelLoad(depth);
        depth = std::make_shared<PanoDepthBuffer>(near, far, imageHeading - 180.0);
        PanoTileRequest first;
        panoLoadAt(depth, compositeId, rootFor(first) + "zdata.jpg");
    }
    loaded = true;
    return true;
}

double PanoTileService::depthAlong(double yawDegrees, double pitchDegrees) const
{
    if (!depth || depth->getState() != Resource::Handler::Active)
        return -1;
    return depth->depthAt(yawDegrees, pitchDegrees);
}

// --- definition loader -----------------------------------------------------

SphericalPanoXMLData::SphericalPanoXMLData(MTransTileService* service) : Handler(100), service_(service) {}

void SphericalPanoXMLData::detach()
{
    std::lock_guard<std::mutex> guard(serviceLock_);
    service_ = nullptr;
}

int32_t SphericalPanoXMLData::process(Resource::Job& job)
{
    std::string text;
    const uint8_t* bytes = job.data.data();
    const size_t size = static_cast<size_t>(job.data.size());
    if (isZmlAddress(job.request.url)) {
        std::string message;
        if (!unwrapZml(bytes, size, text, message)) {
            Tarv::printMessage(Tarv::LogWarning, "Pano::SphericalPanoXMLData::process()", "%s: %s",
                               job.request.url.c_str(), message.c_str());
            return NextSource;
        }
    } else if (bytes) {
        text.assign(reinterpret_cast<const char*>(bytes), size);
    }
    std::lock_guard<std::mutex> guard(serviceLock_);
    return service_ && service_->loadDefinition(text, true) ? Done : NextSource;
}

// --- MTrans service --------------------------------------------------------

MTransTileService::MTransTileService(const PanoRootSet& roots, int32_t base, int32_t owner)
    : PanoTileService(roots, base, owner)
{
    if (!isAbsoluteAddress(rootSet.base))
        for (std::string& root : rootSet.roots)
            root += rootSet.base;
    eagerLevel = 4;
}

MTransTileService::~MTransTileService()
{
    if (definitionLoader_) {
        panoCancelLoad(definitionLoader_);
        definitionLoader_->detach();
    }
}

void MTransTileService::loadConfig(const std::string& address)
{
    if (definitionLoader_) {
        panoCancelLoad(definitionLoader_);
        definitionLoader_->detach();
    }
    definitionLoader_ = std::make_shared<SphericalPanoXMLData>(this);
    panoLoadAt(definitionLoader_, compositeId, address);
}

void buildSphericalPatch(double startx, double starty, double width, double height, double u, double v,
                         PanoTileInfo& info)
{
    const int32_t n = std::max(2, static_cast<int32_t>(u * 12)), m = std::max(2, static_cast<int32_t>(v * 12));
    info.vertices.clear();
    info.indices.clear();
    info.vertices.reserve(static_cast<size_t>((n + 1) * (m + 1) * 5));
    for (int a = 0; a < 3; ++a) {
        info.bounds[a] = std::numeric_limits<double>::max();
        info.bounds[a + 3] = -std::numeric_limits<double>::max();
    }
    for (int32_t i = 0; i <= m; ++i)
        for (int32_t j = 0; j <= n; ++j) {
            const float theta = static_cast<float>((starty + height * i / m) * kPanoDegrees);
            const float phi = static_cast<float>((startx + width * j / n) * kPanoDegrees);
            const float p[3] = {-200.0f * std::sin(phi) * std::sin(theta), -200.0f * std::cos(phi) * std::sin(theta),
                                -200.0f * std::cos(theta)};
            info.vertices.push_back(static_cast<float>(u * j / n));
            info.vertices.push_back(static_cast<float>(1 - v * i / m));
            for (int a = 0; a < 3; ++a) {
                info.vertices.push_back(p[a]);
                info.bounds[a] = std::min(info.bounds[a], static_cast<double>(p[a]));
                info.bounds[a + 3] = std::max(info.bounds[a + 3], static_cast<double>(p[a]));
            }
        }
    for (int32_t i = 0; i < m; ++i)
        for (int32_t j = 0; j < n; ++j) {
            const uint16_t o = static_cast<uint16_t>(i * (n + 1) + j), o2 = static_cast<uint16_t>((i + 1) * (n + 1) + j);
            info.indices.insert(info.indices.end(),
                                {o, static_cast<uint16_t>(o + 1), o2, o2, static_cast<uint16_t>(o + 1),
                                 static_cast<uint16_t>(o2 + 1)});
        }
}

void MTransTileService::buildTile(Tile& tile, DefinitionTile& source)
{
    tile.request.x = source.xindex;
    tile.request.y = source.yindex;
    tile.request.level = source.level;
    tile.request.side = source.side;
    tile.request.key = panoTileKey(source.xindex, source.yindex, source.level);
    tile.startx = imageHeading + source.startx - 180;
    for (DefinitionTile& child : source.children) {
        tile.children.push_back(std::make_unique<Tile>());
        buildTile(*tile.children.back(), child);
    }
    source.children.clear();
    tile.source = std::move(source);
}

void MTransTileService::parseTile(Tile& tile)
{
    if (tile.parsed)
        return;
    tile.info.url = rootFor(tile.request) + tile.source.bmfile + rootSet.suffix;
    buildSphericalPatch(tile.startx, tile.source.starty, tile.source.width, tile.source.height, tile.source.u,
                        tile.source.v, tile.info);
    tile.parsed = true;
    // The first of two tiles with one identity stays.
    registry_.emplace(std::make_pair(tile.request.key, tile.request.side), std::make_pair(tile.request, tile.info));
}

bool MTransTileService::loadDefinition(const std::string& text, bool withDepth)
{
    PanoDefinition definition;
    if (!readDefinition(text, definition))
        return false;
    for (int i = 0; i < 2; ++i) {
        roots_[i] = std::make_unique<Tile>();
        buildTile(*roots_[i], definition.roots[static_cast<size_t>(i)]);
    }
    // Levels down to the eager level are built now, in document order.
    for (auto& root : roots_)
        parseEager(*root);
    if (withDepth) {
        panoCancelLoad(depth);
        depth = std::make_shared<PanoDepthBuffer>(near, far, imageHeading - 180.0);
        PanoTileRequest first;
        panoLoadAt(depth, compositeId, rootFor(first) + "zdata.jpg");
    }
    loaded = true;
    return true;
}

void MTransTileService::parseEager(Tile& tile)
{
    if (tile.request.level > eagerLevel)
        return;
    parseTile(tile);
    for (auto& child : tile.children)
        parseEager(*child);
}

void MTransTileService::visit(Tile& tile, const Foundation::Camera& view, const double panoPosition[3],
                              std::vector<PanoTileRequest>& requests)
{
    parseTile(tile);
    if (tile.request.level == baseLevel) {
        PanoTileRequest request = tile.request;
        request.priority = 10000;
        requests.push_back(request);
    }
    if (!boxVisible(view, tile.info.bounds, panoPosition))
        return;
    const double angularWidth = tile.source.width != 0 ? std::fabs(tile.source.width) : 360.0;
    const double wanted = 2 * (tile.source.bmwidth * tile.source.u * view.getHorizontalFov() / angularWidth);
    if (!tile.children.empty() && view.viewportWidth > wanted) {
        for (auto& child : tile.children)
            visit(*child, view, panoPosition, requests);
    } else if (tile.request.level != baseLevel) {
        const double eye[3] = {view.eye.x - panoPosition[0], view.eye.y - panoPosition[1],
                               view.eye.z - panoPosition[2]};
        PanoTileRequest request = tile.request;
        request.priority = static_cast<float>(5000.0f / std::max(1.0f, static_cast<float>(distanceToBox(eye, tile.info.bounds))));
        requests.push_back(request);
    }
}

void MTransTileService::collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                                            std::vector<PanoTileRequest>& requests)
{
    if (!loaded)
        return;
    for (auto& root : roots_)
        if (root)
            visit(*root, view, panoPosition, requests);
}

void MTransTileService::getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t)
{
    if (!loaded)
        return;
    const auto it = registry_.find(std::make_pair(request.key, request.side));
    if (it != registry_.end())
        info = it->second.second;
}

} // namespace Pano
