#include "Panorama/SphericalPano.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Panorama/PanoUtils.h"
#include "Tarv/JsonReaders.h"

namespace Pano {

namespace {

const char* const kSphericalOwner = "SphericalPano";
constexpr double kSphericalDegrees = 0.017453292519943295;

void sphericalExpand(double box[6], const double p[3])
{
    for (int a = 0; a < 3; ++a) {
        box[a] = std::min(box[a], p[a]);
        box[a + 3] = std::max(box[a + 3], p[a]);
    }
}

void sphericalEmptyBox(double box[6])
{
    for (int a = 0; a < 3; ++a) {
        box[a] = std::numeric_limits<double>::max();
        box[a + 3] = -std::numeric_limits<double>::max();
    }
}

} // namespace

std::string sphericalImageName(const std::string& tilePath, const std::string& url)
{
    if (tilePath.empty())
        return url;
    const size_t dot = url.rfind('.');
    const std::string stem = dot == std::string::npos ? url : url.substr(0, dot);
    return Tarv::Utils::replaceAll(tilePath, "%IMAGENAME", stem.c_str());
}

// --- service ---------------------------------------------------------------

SphericalTileService::SphericalTileService(const PanoRootSet& roots, int32_t base, int32_t owner)
    : PanoTileService(roots, base, owner)
{
    eagerLevel = 4;
}

void SphericalTileService::configure(const SphericalPanoConfig& config, const double matrix[16])
{
    config_ = config;
    if (config_.tileWidth < 0)
        config_.tileWidth = config_.bitmapWidth;
    if (config_.tileHeight < 0)
        config_.tileHeight = config_.bitmapHeight;
    setMatrix(matrix);
    buildLevels();
    loaded = true;
}

void SphericalTileService::buildLevels()
{
    levels_.assign(1, 1);
    const double tw = config_.tileWidth, th = config_.tileHeight;
    if (!(tw > 0) || !(th > 0) || !std::isfinite(config_.bitmapWidth) || !std::isfinite(config_.bitmapHeight))
        return;
    // Thirty levels reach any bitmap a 32-bit tile index can address.
    for (int64_t factor = 1; levels_.size() < 30 && (config_.bitmapWidth / (tw * factor) > 1 ||
                                                     config_.bitmapHeight / (th * factor) > 1);) {
        factor *= 2;
        levels_.push_back(static_cast<int32_t>(factor));
    }
}

void SphericalTileService::spherePoint(double phi, double theta, double out[3]) const
{
    const float sp = std::sin(static_cast<float>(phi)), cp = std::cos(static_cast<float>(phi));
    const float st = std::sin(static_cast<float>(theta)), ct = std::cos(static_cast<float>(theta));
    const double r = config_.sphereRadius;
    const double local[3] = {-r * st * sp, -r * st * cp, -r * ct};
    for (int i = 0; i < 3; ++i)
        out[i] = matrix_[i] * local[0] + matrix_[4 + i] * local[1] + matrix_[8 + i] * local[2] + matrix_[12 + i];
}

void SphericalTileService::tileRange(int32_t x, int32_t y, int32_t level, double angles[4], double texture[4]) const
{
    const int32_t maximum = maxLevel();
    const int32_t shift = maximum - std::max(0, std::min(level, maximum));
    const double tw = static_cast<double>(static_cast<int64_t>(config_.tileWidth) << shift);
    const double th = static_cast<double>(static_cast<int64_t>(config_.tileHeight) << shift);
    const double W = config_.bitmapWidth, H = config_.bitmapHeight;
    const double x0 = x * tw;
    double x1 = x0 + tw;
    double y0 = H - (y + 1) * th;
    const double y1 = y0 + th;
    texture[0] = texture[1] = 0;
    texture[2] = texture[3] = 1;
    if (x1 > W) {
        texture[2] = 1 - (x1 - W) / (x1 - x0) - 0.5 / config_.tileWidth;
        x1 = W;
    }
    if (y0 < 0) {
        texture[3] = y0 / (y1 - y0) + 1 - 0.5 / config_.tileHeight;
        y0 = 0;
    }
    const double wMin = config_.widthMin * kSphericalDegrees, wMax = config_.widthMax * kSphericalDegrees;
    const double hMin = config_.heightMin * kSphericalDegrees, hMax = config_.heightMax * kSphericalDegrees;
    angles[0] = wMin + x0 * (wMax - wMin) / W;
    angles[2] = wMin + x1 * (wMax - wMin) / W;
    angles[1] = hMin + y0 * (hMax - hMin) / H;
    angles[3] = hMin + y1 * (hMax - hMin) / H;
}

void SphericalTileService::tileBox(const double angles[4], int32_t level, double box[6]) const
{
    sphericalEmptyBox(box);
    const int n = level <= 2 ? std::max(1, 8 / (level + 1)) : 1;
    for (int i = 0; i <= n; ++i)
        for (int j = 0; j <= n; ++j) {
            double p[3];
            spherePoint(angles[0] + (angles[2] - angles[0]) * j / n, angles[1] + (angles[3] - angles[1]) * i / n, p);
            sphericalExpand(box, p);
        }
}

void SphericalTileService::fillTileInfo(const PanoTileRequest& request, PanoTileInfo& info) const
{
    double angles[4], texture[4];
    tileRange(request.x, request.y, request.level, angles, texture);
    std::copy(matrix_, matrix_ + 16, info.matrix);
    info.hasMatrix = true;
    tileUrl(request, info.url);
    const double phi0 = angles[0], theta0 = angles[1], phi1 = angles[2], theta1 = angles[3];
    const int32_t rows = std::max(2, static_cast<int32_t>((theta1 - theta0) * 14));
    const int32_t columns = std::max(2, static_cast<int32_t>((phi1 - phi0) * 14));
    info.vertices.clear();
    info.indices.clear();
    sphericalEmptyBox(info.bounds);
    // Tile boxes are kept in the service's frame; the tile's matrix places them.
    const double r = config_.sphereRadius;
    for (int32_t i = 0; i <= rows; ++i)
        for (int32_t j = 0; j <= columns; ++j) {
            const double theta = theta0 + (theta1 - theta0) * i / rows, phi = phi0 + (phi1 - phi0) * j / columns;
            const float sp = std::sin(static_cast<float>(phi)), cp = std::cos(static_cast<float>(phi));
            const float st = std::sin(static_cast<float>(theta)), ct = std::cos(static_cast<float>(theta));
            const double p[3] = {-r * st * sp, -r * st * cp, -r * ct};
            info.vertices.push_back(static_cast<float>(static_cast<double>(j) / columns * texture[2]));
            info.vertices.push_back(static_cast<float>(texture[3] * (1 - static_cast<double>(i) / rows)));
            for (double c : p)
                info.vertices.push_back(static_cast<float>(c));
            sphericalExpand(info.bounds, p);
        }
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < columns; ++j) {
            const uint16_t a = static_cast<uint16_t>(j + i * (columns + 1));
            const uint16_t b = static_cast<uint16_t>(j + (i + 1) * (columns + 1));
            info.indices.insert(info.indices.end(), {a, static_cast<uint16_t>(a + 1), b, b,
                                                     static_cast<uint16_t>(a + 1), static_cast<uint16_t>(b + 1)});
        }
}

void SphericalTileService::getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t)
{
    const auto key = std::make_pair(request.key, request.side);
    const auto it = cache_.find(key);
    if (it != cache_.end()) {
        info = it->second.info;
        return;
    }
    fillTileInfo(request, info);
    if (request.level <= eagerLevel)
        cache_[key].info = info;
}

void SphericalTileService::setMatrix(const double matrix[16])
{
    std::copy(matrix, matrix + 16, matrix_);
    centre_[0] = matrix_[12];
    centre_[1] = matrix_[13];
    centre_[2] = matrix_[14];
    for (int a = 0; a < 3; ++a) {
        sphereBox_[a] = centre_[a] - config_.sphereRadius;
        sphereBox_[a + 3] = centre_[a] + config_.sphereRadius;
    }
    for (auto& entry : cache_)
        std::copy(matrix_, matrix_ + 16, entry.second.info.matrix);
}

void SphericalTileService::tileUrl(const PanoTileRequest& request, std::string& url) const
{
    url = rootSet.base + rootSet.suffix;
    if (!isAbsoluteAddress(rootSet.base) && !rootSet.roots.empty())
        url = rootFor(request) + url;
    url = Tarv::Utils::replaceAll(url, "%l", std::to_string(request.level).c_str());
    url = Tarv::Utils::replaceAll(url, "%x", std::to_string(request.x).c_str());
    url = Tarv::Utils::replaceAll(url, "%y", std::to_string(request.y).c_str());
}

int32_t SphericalTileService::targetLevel(const Foundation::Camera& view) const
{
    float c = static_cast<float>(view.getHorizontalFov() * config_.tileWidth / 360);
    int32_t level = 0;
    const int32_t width = static_cast<int32_t>(view.viewportWidth);
    while (level < maxLevel() && c < width) {
        ++level;
        c *= 2;
    }
    return level;
}

void SphericalTileService::collectTile(const Foundation::Camera& view, PanoTileRequest request, int32_t target,
                                       std::vector<PanoTileRequest>& requests)
{
    double texture[4];
    tileRange(request.x, request.y, request.level, request.box, texture);
    double box[6];
    const auto cached = cache_.find(std::make_pair(request.key, request.side));
    if (cached != cache_.end()) {
        // Cached boxes are local: place them with the service matrix.
        sphericalEmptyBox(box);
        for (int c = 0; c < 8; ++c) {
            const double* b = cached->second.info.bounds;
            const double local[3] = {b[(c & 1) ? 3 : 0], b[(c & 2) ? 4 : 1], b[(c & 4) ? 5 : 2]};
            double p[3];
            for (int i = 0; i < 3; ++i)
                p[i] = matrix_[i] * local[0] + matrix_[4 + i] * local[1] + matrix_[8 + i] * local[2] + matrix_[12 + i];
            sphericalExpand(box, p);
        }
    } else {
        tileBox(request.box, request.level, box);
    }
    const Foundation::AABB3<double> aabb(Foundation::Vector3<double>(box[0], box[1], box[2]),
                                         Foundation::Vector3<double>(box[3], box[4], box[5]));
    if (!view.frustum.intersectsBox(aabb))
        return;
    if (request.level == target) {
        const double t[3] = {view.target.x, view.target.y, view.target.z};
        double sum = 0;
        for (int a = 0; a < 3; ++a) {
            const double d = std::max({box[a] - t[a], 0.0, t[a] - box[a + 3]});
            sum += d * d;
        }
        request.priority = static_cast<float>(10000 / std::max(std::sqrt(sum), 1.0));
        requests.push_back(request);
        return;
    }
    if (request.level == 2) {
        request.priority = 10000;
        requests.push_back(request);
    }
    if (request.level >= maxLevel())
        return;
    const int32_t s = maxLevel() - (request.level + 1);
    const int64_t lastColumn =
        static_cast<int64_t>((config_.bitmapWidth - 0.5) / (config_.tileWidth * static_cast<double>(int64_t(1) << s)));
    const int64_t lastRow =
        static_cast<int64_t>((config_.bitmapHeight - 0.5) / (config_.tileHeight * static_cast<double>(int64_t(1) << s)));
    const int32_t childOffsets[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto& o : childOffsets) {
        PanoTileRequest child;
        child.x = request.x * 2 + o[0];
        child.y = request.y * 2 + o[1];
        child.level = request.level + 1;
        child.side = 0;
        child.key = panoTileKey(child.x, child.y, child.level);
        if (child.x <= lastColumn && child.y <= lastRow)
            collectTile(view, child, target, requests);
    }
}

void SphericalTileService::collectTileRequests(const Foundation::Camera& view, const double[3],
                                               std::vector<PanoTileRequest>& requests)
{
    if (!loaded)
        return;
    collectTile(view, PanoTileRequest(), targetLevel(view), requests);
}

// --- layer -----------------------------------------------------------------

SphericalPano::SphericalPano(int32_t id) : PanoLayer(id) {}

Tarv::IBaseLayer* SphericalPano::create(int32_t id)
{
    return new SphericalPano(id);
}

bool SphericalPano::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<SphericalPano>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void SphericalPano::registerCommands()
{
    PanoLayer::registerCommands();
    ownCommands_["configure"] = &SphericalPano::cmdSphericalConfigure;
    ownCommands_["setImage"] = &SphericalPano::cmdSphericalSetImage;
    ownCommands_["setMatrix"] = &SphericalPano::cmdSetMatrix;
}

bool SphericalPano::cmdSphericalConfigure(const Json::Value& params, Json::Value& result)
{
    const bool ok = cmdConfigure(params, result);
    const char* c = "configure";
    json_Real_Opt(result, params, kSphericalOwner, c, "tile-x", sphericalConfig.tileWidth);
    json_Real_Opt(result, params, kSphericalOwner, c, "tile-y", sphericalConfig.tileHeight);
    json_String_Opt(result, params, kSphericalOwner, c, "tile-path", sphericalConfig.tilePath);
    if (!json_Real(result, params, kSphericalOwner, c, "bitmap-x", sphericalConfig.bitmapWidth) ||
        !json_Real(result, params, kSphericalOwner, c, "bitmap-y", sphericalConfig.bitmapHeight))
        return false;
    double limits[2] = {sphericalConfig.widthMin, sphericalConfig.widthMax};
    json_RealArray_Opt(result, params, kSphericalOwner, c, "width-limits", limits, 2);
    sphericalConfig.widthMin = limits[0];
    sphericalConfig.widthMax = limits[1];
    limits[0] = sphericalConfig.heightMin;
    limits[1] = sphericalConfig.heightMax;
    json_RealArray_Opt(result, params, kSphericalOwner, c, "height-limits", limits, 2);
    sphericalConfig.heightMin = limits[0];
    sphericalConfig.heightMax = limits[1];
    json_Real_Opt(result, params, kSphericalOwner, c, "sphere-radius", sphericalConfig.sphereRadius);
    return ok;
}

bool SphericalPano::cmdSphericalSetImage(const Json::Value& params, Json::Value& result)
{
    return cmdSetImage(params, result);
}

bool SphericalPano::cmdSetMatrix(const Json::Value& params, Json::Value& result)
{
    json_RealArray_Opt(result, params, kSphericalOwner, "setMatrix", "matrix", matrix, 16);
    if (current)
        current->setMatrix(matrix);
    if (next)
        next->setMatrix(matrix);
    if (mComposite)
        mComposite->markDirty();
    return true;
}

std::shared_ptr<PanoTileService> SphericalPano::createTileService(const std::string& url, const std::string& suffix,
                                                                  double[3])
{
    imageRoots.suffix = suffix;
    imageRoots.base = sphericalImageName(sphericalConfig.tilePath, url);
    if (!navigationPath.empty())
        return nullptr;
    // A bitmap or tile size that is not a positive finite number has no tiles.
    if (!(sphericalConfig.bitmapWidth > 0) || !(sphericalConfig.bitmapHeight > 0) ||
        !std::isfinite(sphericalConfig.bitmapWidth) || !std::isfinite(sphericalConfig.bitmapHeight) ||
        sphericalConfig.tileWidth == 0 || sphericalConfig.tileHeight == 0 || !std::isfinite(sphericalConfig.tileWidth) ||
        !std::isfinite(sphericalConfig.tileHeight))
        return nullptr;
    auto service = std::make_shared<SphericalTileService>(imageRoots, 2, compositeId());
    service->configure(sphericalConfig, matrix);
    return service;
}

} // namespace Pano
