#include "Panorama/PanoNavigation.h"

#include <cmath>
#include <limits>

#include "Panorama/PanoTileService.h"
#include "Panorama/PanoUtils.h"
#include "Projection/IProjection.h"
#include "ResourceJobs/Job.h"

namespace Pano {

bool findNearestRecord(const std::vector<PanoNavigationRecord>& records, const double position[3],
                       bool horizontalOnly, PanoNavigationRecord& out)
{
    double best = std::numeric_limits<double>::max();
    const PanoNavigationRecord* found = nullptr;
    for (const PanoNavigationRecord& r : records) {
        const double dx = r.x - position[0], dy = r.y - position[1], dz = horizontalOnly ? 0 : r.z - position[2];
        const double d = dx * dx + dy * dy + dz * dz;
        if (d < best) {
            best = d;
            found = &r;
        }
    }
    if (!found)
        return false;
    out = *found;
    return true;
}

bool findNextRecord(const std::vector<PanoNavigationRecord>& records, const double position[3],
                    const double direction[3], double maxAngle, double minDistance, double maxDistance,
                    PanoNavigationRecord& out)
{
    const double viewBearing = std::atan2(direction[1], direction[0]);
    double best = std::numeric_limits<double>::max();
    const PanoNavigationRecord* found = nullptr;
    for (const PanoNavigationRecord& r : records) {
        const double dx = r.x - position[0], dy = r.y - position[1];
        const double d = std::sqrt(dx * dx + dy * dy);
        if (!(d > minDistance && d < maxDistance))
            continue;
        if (!(std::fabs(std::atan2(dy, dx) - viewBearing) < maxAngle))
            continue;
        if (d < best) {
            best = d;
            found = &r;
        }
    }
    if (!found)
        return false;
    out = *found;
    return true;
}

std::string mtransNavigationAddress(const std::string& path, double radius, double longitude, double latitude)
{
    double latMin, latMax, lonMin, lonMax;
    Map3D::geoBoxAround(latitude, longitude, radius, latMin, latMax, lonMin, lonMax);
    using Tarv::Utils::formatNumber;
    return path + "?nmin=" + formatNumber(latMin) + "&nmax=" + formatNumber(latMax) + "&emin=" + formatNumber(lonMin) +
           "&emax=" + formatNumber(lonMax);
}

// --- answer handler --------------------------------------------------------

MTransNavigationData::MTransNavigationData(MTransNavigation* navigation) : Handler(100), navigation_(navigation) {}

void MTransNavigationData::detach()
{
    std::lock_guard<std::mutex> guard(navigationLock_);
    navigation_ = nullptr;
}

int32_t MTransNavigationData::process(Resource::Job& job)
{
    std::string text;
    if (job.data.data())
        text.assign(reinterpret_cast<const char*>(job.data.data()), static_cast<size_t>(job.data.size()));
    std::lock_guard<std::mutex> guard(navigationLock_);
    return navigation_ && navigation_->readAnswer(std::move(text)) ? Done : NextSource;
}

// --- MTrans navigation -----------------------------------------------------

MTransNavigation::~MTransNavigation()
{
    if (dataLoader_) {
        cancelPanoResource(dataLoader_);
        dataLoader_->detach();
    }
}

void MTransNavigation::query(int32_t compositeId, const std::string& path, double radius, double longitude,
                             double latitude, Tarv::IProjection* projection)
{
    if (dataLoader_) {
        loaded = false;
        cancelPanoResource(dataLoader_);
        dataLoader_->detach();
    }
    lastAddress = mtransNavigationAddress(path, radius, longitude, latitude);
    projection_ = projection;
    dataLoader_ = std::make_shared<MTransNavigationData>(this);
    loadPanoResource(dataLoader_, compositeId, lastAddress);
}

bool MTransNavigation::readAnswer(std::string text)
{
    using namespace Tarv::Utils;
    text.push_back('\0');
    rapidxml::xml_document<char> document;
    std::string error;
    if (!Pano::parseXmlInPlace(document, &text[0], error))
        return false;
    std::vector<PanoNavigationRecord> read;
    for (const XmlNode* point = document.first_node()->first_node(); point; point = point->next_sibling()) {
        if (point->type() != rapidxml::node_element || point->name_size() != 5 ||
            std::string(point->name(), 5) != "point")
            continue;
        PanoNavigationRecord r;
        getXmlAttribute(point, "params", r.params);
        getXmlAttribute(point, "url", r.url);
        r.url += "/";
        getXmlDoubleAttribute(point, "n", r.latitude);
        getXmlDoubleAttribute(point, "e", r.longitude);
        getXmlDoubleAttribute(point, "h", r.height);
        r.x = r.longitude;
        r.y = r.latitude;
        r.z = r.height;
        if (projection_) {
            double p[3] = {r.longitude, r.latitude, r.height};
            if (projection_->fromGlobal(p, true, 1)) {
                r.x = p[0];
                r.y = p[1];
                r.z = p[2];
            }
        } else {
            getXmlDoubleAttribute(point, "utme", r.x);
            getXmlDoubleAttribute(point, "utmn", r.y);
        }
        read.push_back(std::move(r));
    }
    {
        std::lock_guard<std::mutex> guard(recordsLock_);
        records_.insert(records_.end(), read.begin(), read.end());
    }
    loaded = true;
    return true;
}

std::vector<PanoNavigationRecord> MTransNavigation::recordsCopy()
{
    std::lock_guard<std::mutex> guard(recordsLock_);
    return records_;
}

bool MTransNavigation::findNearest(const double position[3], PanoNavigationRecord& out)
{
    if (!loaded)
        return false;
    std::lock_guard<std::mutex> guard(recordsLock_);
    return findNearestRecord(records_, position, true, out);
}

bool MTransNavigation::findNext(const double position[3], const double direction[3], double maxAngle,
                                double minDistance, double maxDistance, PanoNavigationRecord& out)
{
    if (!loaded)
        return false;
    std::lock_guard<std::mutex> guard(recordsLock_);
    return findNextRecord(records_, position, direction, maxAngle, minDistance, maxDistance, out);
}

} // namespace Pano
