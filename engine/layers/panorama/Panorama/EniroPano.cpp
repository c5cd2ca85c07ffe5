#include "Panorama/EniroPano.h"

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "Compositing/Composite.h"
#include "Projection/IProjection.h"
#include "ResourceJobs/Job.h"

namespace Pano {

namespace {

constexpr double kEniroDegrees = 0.017453292519943295;

bool eniroGlobalOf(Tarv::IProjection* projection, const double position[3], double global[3])
{
    global[0] = position[0];
    global[1] = position[1];
    global[2] = position[2];
    return projection && projection->toGlobal(global, true, 1);
}

} // namespace

EniroCellKey eniroCellOf(double longitude, double latitude)
{
    const double column = std::trunc(longitude * 100 + 18000), row = std::trunc((90 - latitude) * 100);
    // Positions far outside the globe have no cell of their own.
    auto clampCell = [](double v) {
        return static_cast<int32_t>(std::isfinite(v) ? std::max(-1e9, std::min(1e9, v)) : 0);
    };
    return {clampCell(column), clampCell(row)};
}

std::string eniroCellAddress(const std::string& basePath, const EniroCellKey& cell)
{
    if (basePath.find(".json") != std::string::npos)
        return basePath;
    const std::string row = std::to_string(cell.second), column = std::to_string(cell.first);
    const std::string base = !basePath.empty() && basePath.back() == '/' ? basePath : basePath + "/";
    return base + row + "/" + column + "/" + row + "_" + column + ".json";
}

// --- cell handler ----------------------------------------------------------

EniroNavigationData::EniroNavigationData(EniroNavigation* navigation, EniroCellKey key)
    : Handler(100), cell(key), navigation_(navigation)
{
}

void EniroNavigationData::detach()
{
    std::lock_guard<std::mutex> guard(navigationLock_);
    navigation_ = nullptr;
}

int32_t EniroNavigationData::process(Resource::Job& job)
{
    std::string text;
    if (job.data.data()) {
        const char* bytes = reinterpret_cast<const char*>(job.data.data());
        const size_t size = static_cast<size_t>(job.data.size());
        text.assign(bytes, std::find(bytes, bytes + size, '\0'));
    }
    std::lock_guard<std::mutex> guard(navigationLock_);
    return navigation_ && navigation_->parseCell(text, cell) ? Done : NextSource;
}

// --- navigation ------------------------------------------------------------

EniroNavigation::EniroNavigation(const std::string& basePath, int32_t ownerId) : basePath_(basePath), ownerId_(ownerId)
{
}

EniroNavigation::~EniroNavigation()
{
    if (fetching_) {
        cancelPanoResource(fetching_);
        fetching_->detach();
    }
}

size_t EniroNavigation::cellCount()
{
    std::lock_guard<std::mutex> guard(cellsLock_);
    return cells_.size();
}

void EniroNavigation::requestCell(int32_t ownerId, const std::string& basePath, const double position[3],
                                  Tarv::IProjection* projection)
{
    if (!projection)
        return;
    double global[3];
    eniroGlobalOf(projection, position, global);
    const EniroCellKey cell = eniroCellOf(global[0], global[1]);
    {
        std::lock_guard<std::mutex> guard(cellsLock_);
        if (cells_.count(cell))
            return;
    }
    if (fetching_ && fetching_->cell == cell)
        return;
    projection_ = projection;
    if (fetching_) {
        cancelPanoResource(fetching_);
        fetching_->detach();
    }
    fetching_ = std::make_shared<EniroNavigationData>(this, cell);
    loadPanoResource(fetching_, ownerId, eniroCellAddress(basePath, cell));
}

bool EniroNavigation::parseCell(const std::string& text, const EniroCellKey& cell)
{
    Json::Value root;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        return false;
    std::vector<PanoNavigationRecord> records;
    const Json::Value* points = root.isObject() ? &root["points"] : nullptr;
    const bool hasPoints = points && points->isArray();
    if (hasPoints) {
        const std::string prefix = std::to_string(cell.second) + "/" + std::to_string(cell.first) + "/images/";
        for (const Json::Value& point : *points) {
            if (!point.isArray())
                continue;
            auto number = [&point](Json::ArrayIndex i) {
                return point.size() > i && point[i].isNumeric() ? point[i].asDouble() : 0.0;
            };
            PanoNavigationRecord r;
            r.url = prefix + (point.size() > 0 && point[0].isString() ? point[0].asString() : std::string());
            r.latitude = number(1);
            r.longitude = number(2);
            r.height = number(3);
            r.spare = number(4) * kEniroDegrees;
            double p[3] = {r.longitude, r.latitude, r.height};
            if (projection_)
                projection_->fromGlobal(p, true, 1);
            r.x = p[0];
            r.y = p[1];
            r.z = p[2];
            records.push_back(std::move(r));
        }
    }
    {
        std::lock_guard<std::mutex> guard(cellsLock_);
        std::vector<PanoNavigationRecord>& entry = cells_[cell];
        entry.insert(entry.end(), records.begin(), records.end());
    }
    if (hasPoints)
        loaded = true;
    return hasPoints;
}

bool EniroNavigation::findNearest(const double position[3], PanoNavigationRecord& out)
{
    if (!projection_)
        return false;
    double global[3];
    eniroGlobalOf(projection_, position, global);
    const EniroCellKey cell = eniroCellOf(global[0], global[1]);
    {
        std::lock_guard<std::mutex> guard(cellsLock_);
        const auto found = cells_.find(cell);
        if (found != cells_.end())
            return findNearestRecord(found->second, position, false, out);
    }
    requestCell(ownerId_, basePath_, position, projection_);
    return false;
}

bool EniroNavigation::findNext(const double position[3], const double direction[3], double maxAngle,
                               double minDistance, double maxDistance, PanoNavigationRecord& out)
{
    if (!isLoaded())
        return false;
    std::vector<PanoNavigationRecord> all;
    {
        std::lock_guard<std::mutex> guard(cellsLock_);
        for (const auto& cell : cells_)
            all.insert(all.end(), cell.second.begin(), cell.second.end());
    }
    return findNextRecord(all, position, direction, maxAngle, minDistance, maxDistance, out);
}

// --- layer -----------------------------------------------------------------

EniroPano::EniroPano(int32_t id) : PanoLayer(id) {}

Tarv::IBaseLayer* EniroPano::create(int32_t id)
{
    return new EniroPano(id);
}

bool EniroPano::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (ownCommands_.count(name))
        return dispatchCommand<EniroPano>(name, params, replies, ownCommands_, *this);
    return PanoLayer::executeCommand(name, params, replies);
}

void EniroPano::registerCommands()
{
    PanoLayer::registerCommands();
    ownCommands_["configure"] = &EniroPano::cmdEniroConfigure;
}

bool EniroPano::cmdEniroConfigure(const Json::Value& params, Json::Value& result)
{
    cmdConfigure(params, result);
    if (!navigationPath.empty() && navigationPath.back() != '/' && navigationPath.find(".json") == std::string::npos)
        navigationPath += "/";
    navigation = std::make_shared<EniroNavigation>(navigationPath, compositeId());
    return true;
}

std::shared_ptr<PanoTileService> EniroPano::createTileService(const std::string& url, const std::string& suffix,
                                                              double position[3])
{
    imageRoots.suffix = suffix;
    imageRoots.base = url;
    auto service = std::make_shared<EniroCubicTileService>(imageRoots, 0, compositeId(), 100.0f);
    if (auto* cells = dynamic_cast<EniroNavigation*>(navigation.get()))
        cells->requestCell(compositeId(), navigationPath, position, mComposite ? mComposite->projection : nullptr);
    return service;
}

} // namespace Pano
