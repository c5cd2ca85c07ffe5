#include "Panorama/CyclomediaWfs.h"

#include <cmath>
#include <cstring>

#include "Panorama/Cyclomedia.h"
#include "Panorama/PanoUtils.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"

namespace Pano {

namespace {

using WfsNode = rapidxml::xml_node<char>;

const char* const kWfsImageWarning = "ERROR, invalid xml returned from wfs service. Unable to parse cyclorama information.";
const char* const kWfsNavigationWarning =
    "ERROR, invalid xml returned from wfs service. Unable to parse cyclorama navigation information.";

bool wfsNameIs(const WfsNode* node, const char* name)
{
    const size_t length = std::strlen(name);
    return node->name_size() == length && std::memcmp(node->name(), name, length) == 0;
}

std::string wfsText(const WfsNode* node)
{
    return std::string(node->value(), node->value_size());
}

// Parses the answer into document (text keeps the bytes the document points
// into) and returns its feature count; -1, with the reason, when the answer
// is no feature collection.
int32_t wfsOpenCollection(const char* data, size_t size, std::string& text, rapidxml::xml_document<char>& document,
                          std::string& message)
{
    if (size > kMaxWfsAnswerBytes) {
        message = "the WFS answer of " + std::to_string(size) + " bytes is larger than the " +
                  std::to_string(kMaxWfsAnswerBytes) + " bytes read";
        return -1;
    }
    text.assign(data ? data : "", data ? size : 0);
    // The text ends at its first zero byte, as the parser reads it.
    text.push_back('\0');
    if (!parseXmlInPlace(document, &text[0], message))
        return -1;
    const WfsNode* top = document.first_node();
    if (!wfsNameIs(top, "wfs:FeatureCollection")) {
        message = "the WFS answer is no wfs:FeatureCollection";
        return -1;
    }
    int32_t count = 0;
    for (const rapidxml::xml_attribute<char>* a = top->first_attribute(); a; a = a->next_attribute())
        if (a->name_size() == 16 && std::memcmp(a->name(), "numberOfFeatures", 16) == 0)
            count = Tarv::Utils::parseInt(std::string(a->value(), a->value_size()).c_str());
    return count;
}

// "atlas:location" -> "gml:Point" -> "gml:pos": longitude, latitude and an
// optional height separated by blanks.
void wfsReadLocation(const WfsNode* location, double& longitude, double& latitude, double& height)
{
    const WfsNode* point = location->first_node();
    if (!point || point->type() != rapidxml::node_element || !wfsNameIs(point, "gml:Point"))
        return;
    std::string pos;
    if (!Tarv::Utils::getXmlStringChild(point, "gml:pos", pos))
        return;
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < pos.size()) {
        while (i < pos.size() && std::strchr(" \t\r\n", pos[i]))
            ++i;
        const size_t start = i;
        while (i < pos.size() && !std::strchr(" \t\r\n", pos[i]))
            ++i;
        if (i > start)
            fields.push_back(pos.substr(start, i - start));
    }
    if (fields.size() >= 2) {
        longitude = Tarv::Utils::parseDouble(fields[0].c_str());
        latitude = Tarv::Utils::parseDouble(fields[1].c_str());
    }
    if (fields.size() >= 3)
        height = Tarv::Utils::parseDouble(fields[2].c_str());
}

template <class Visit>
void wfsEachRecording(const WfsNode* top, const Visit& visit)
{
    for (const WfsNode* members = top->first_node(); members; members = members->next_sibling()) {
        if (members->type() != rapidxml::node_element || !wfsNameIs(members, "gml:featureMembers"))
            continue;
        for (const WfsNode* recording = members->first_node(); recording; recording = recording->next_sibling())
            if (recording->type() == rapidxml::node_element && wfsNameIs(recording, "atlas:Recording"))
                visit(recording);
    }
}

} // namespace

int32_t cyclomediaZone(double longitude)
{
    return static_cast<int32_t>(longitude * (1.0 / 6.0) + 30) + 1;
}

void geodeticToUtm(double longitude, double latitude, int32_t zone, double& easting, double& northing)
{
    constexpr double a = 6378137.0, b = 6356752.314245, kRadians = 0.017453292519943295;
    constexpr double n = 0.0016792203863978585;
    const double phi = latitude * kRadians;
    const double lambda0 = (zone * 6.0 - 183.0) * kRadians;
    const double l = longitude * kRadians - lambda0;
    const double ep2 = (a * a - b * b) / (b * b);
    const double c = std::cos(phi);
    const double eta2 = ep2 * c * c;
    const double t = std::tan(phi), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double N = a * a / (b * std::sqrt(1 + eta2));
    const double n2 = n * n, n3 = n2 * n, n4 = n3 * n, n5 = n4 * n;
    const double M = 6367444.6571225 * (1 + n2 / 4 + n4 / 64) *
                     (phi + (-3 * n / 2 + 9 * n3 / 16 - 3 * n5 / 32) * std::sin(2 * phi) +
                      (15 * n2 / 16 - 15 * n4 / 32) * std::sin(4 * phi) +
                      (-35 * n3 / 48 + 105 * n5 / 256) * std::sin(6 * phi) + (315 * n4 / 512) * std::sin(8 * phi));
    const double l2 = l * l, l3 = l2 * l, l4 = l3 * l, l5 = l4 * l, l6 = l5 * l, l7 = l6 * l, l8 = l7 * l;
    const double c2 = c * c, c3 = c2 * c, c4 = c3 * c, c5 = c4 * c, c6 = c5 * c, c7 = c6 * c, c8 = c7 * c;
    const double x = N * c * l + N * c3 * (1 - t2 + eta2) * l3 / 6 +
                     N * c5 * (5 - 18 * t2 + t4 + 14 * eta2 - 58 * t2 * eta2) * l5 / 120 +
                     N * c7 * (61 - 479 * t2 + 179 * t4 - t6) * l7 / 5040;
    const double y = M + N * t * c2 * l2 / 2 + N * t * c4 * (5 - t2 + 9 * eta2 + 4 * eta2 * eta2) * l4 / 24 +
                     N * t * c6 * (61 - 58 * t2 + t4 + 270 * eta2 - 330 * t2 * eta2) * l6 / 720 +
                     N * t * c8 * (1385 - 3111 * t2 + 543 * t4 - t6) * l8 / 40320;
    easting = 0.9996 * x + 500000;
    northing = 0.9996 * y;
    if (!(northing >= 0))
        northing += 10000000;
}

bool readCyclomediaImageInfo(const char* data, size_t size, CyclomediaImagePosition& out, std::string& message)
{
    std::string text;
    rapidxml::xml_document<char> document;
    const int32_t count = wfsOpenCollection(data, size, text, document, message);
    if (count < 0)
        return false;
    if (count != 1) {
        message = "the WFS answer holds " + std::to_string(count) + " features instead of one";
        return false;
    }
    CyclomediaImagePosition p;
    wfsEachRecording(document.first_node(), [&](const WfsNode* recording) {
        for (const WfsNode* child = recording->first_node(); child; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element)
                continue;
            if (wfsNameIs(child, "atlas:height"))
                p.height = Tarv::Utils::parseDouble(wfsText(child).c_str());
            else if (wfsNameIs(child, "atlas:location"))
                wfsReadLocation(child, p.longitude, p.latitude, p.height);
        }
    });
    // A position off the globe would give no zone (and no sensible camera).
    if (!std::isfinite(p.height) || !(std::fabs(p.longitude) <= 180) || !(std::fabs(p.latitude) <= 90)) {
        message = "the WFS answer places the image outside the globe";
        return false;
    }
    p.zone = cyclomediaZone(p.longitude);
    geodeticToUtm(p.longitude, p.latitude, p.zone, p.easting, p.northing);
    out = p;
    return true;
}

bool readCyclomediaRecordings(const char* data, size_t size, std::vector<CyclomediaRecording>& out,
                              std::string& message)
{
    std::string text;
    rapidxml::xml_document<char> document;
    const int32_t count = wfsOpenCollection(data, size, text, document, message);
    if (count < 0)
        return false;
    if (count <= 0) {
        message = "the WFS answer holds no feature";
        return false;
    }
    out.clear();
    wfsEachRecording(document.first_node(), [&](const WfsNode* recording) {
        CyclomediaRecording r;
        r.longitude = -401;
        r.latitude = -401;
        r.height = -999999;
        bool authorised = false, expired = false;
        for (const WfsNode* child = recording->first_node(); child; child = child->next_sibling()) {
            if (child->type() != rapidxml::node_element)
                continue;
            if (wfsNameIs(child, "atlas:height"))
                r.height = Tarv::Utils::parseDouble(wfsText(child).c_str());
            else if (wfsNameIs(child, "atlas:location"))
                wfsReadLocation(child, r.longitude, r.latitude, r.height);
            else if (wfsNameIs(child, "atlas:expiredAt"))
                expired = true;
            else if (wfsNameIs(child, "atlas:imageId"))
                r.imageId = wfsText(child);
            else if (wfsNameIs(child, "atlas:productType"))
                r.productType = wfsText(child);
            else if (wfsNameIs(child, "atlas:isAuthorized"))
                authorised = wfsText(child) == "true";
        }
        const bool finite = std::isfinite(r.longitude) && std::isfinite(r.latitude) && std::isfinite(r.height);
        if (authorised && !expired && finite && r.longitude > -400 && r.latitude > -400 && r.height > -99999)
            out.push_back(std::move(r));
    });
    return true;
}

// --- handlers ----------------------------------------------------------------

CyclomediaImageInfo::CyclomediaImageInfo(Cyclomedia* owner) : Handler(100), layer(owner) {}

int32_t CyclomediaImageInfo::process(Resource::Job& job)
{
    std::string message;
    valid = readCyclomediaImageInfo(reinterpret_cast<const char*>(job.data.data()), job.data.size(), position,
                                    message);
    if (!valid)
        Tarv::printMessage(Tarv::LogWarning, "Pano::CyclomediaImageInfo::load()", "%s (%s)", kWfsImageWarning,
                           message.c_str());
    return Done;
}

bool CyclomediaImageInfo::activate()
{
    if (valid && layer)
        layer->onImageInfo(this);
    return true;
}

CyclomediaNavigation::CyclomediaNavigation(Cyclomedia* owner, std::string id)
    : Handler(100), layer(owner), imageId(std::move(id))
{
}

int32_t CyclomediaNavigation::process(Resource::Job& job)
{
    std::vector<CyclomediaRecording> read;
    std::string message;
    recordings.clear();
    if (!readCyclomediaRecordings(reinterpret_cast<const char*>(job.data.data()), job.data.size(), read, message)) {
        Tarv::printMessage(Tarv::LogWarning, "Pano::CyclomediaNavigation::load()", "%s (%s)", kWfsNavigationWarning,
                           message.c_str());
        return Done;
    }
    for (CyclomediaRecording& r : read)
        recordings.push_back(std::make_shared<CyclomediaRecording>(std::move(r)));
    return Done;
}

bool CyclomediaNavigation::activate()
{
    if (layer)
        layer->onRecordings(this);
    return true;
}

} // namespace Pano
