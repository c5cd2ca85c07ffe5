#include "Features/FeatureTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "Features/FeatureData.h"
#include "Utils/ClassicNumbers.h"

namespace Features {

namespace Tiles {

namespace {

// The box of a request with a full stop also in a host that runs with a
// decimal comma ("1,5" would split the bbox list).
std::string fixedNumber(double value, int digits)
{
    const Tarv::Utils::ClassicNumbers fullStop;
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%.*f", digits, value);
    return buffer;
}

void replaceAll(std::string& text, const std::string& what, const std::string& by, size_t from = 0)
{
    for (size_t at = text.find(what, from); at != std::string::npos; at = text.find(what, at + by.size()))
        text.replace(at, what.size(), by);
}

} // namespace

double longitudeOf(double metres)
{
    const double m = std::clamp(metres, -kHalfWorld, kHalfWorld);
    return m * 8.983152841195214e-6;
}

double latitudeOf(double metres)
{
    const double m = std::clamp(metres, -kHalfWorld, kHalfWorld);
    return (2 * std::atan(std::exp(m * 8.983152841195214e-6 * 0.017453292519943295)) - 1.5707963267948966) *
           57.29577951308232;
}

TileRecord tileOfPoint(double longitude, double latitude)
{
    TileRecord r;
    r.lod = 12;
    const float s = 4096.0f;
    // At the poles and past them Mercator has no value (in float already at
    // 90 degrees): such latitudes count as next to the pole, and every
    // position gives a tile index an int holds.
    constexpr double kNearPole = 89.9999;
    const double clamped = std::isfinite(latitude) ? std::clamp(latitude, -kNearPole, kNearPole) : 0.0;
    auto tileIndex = [](double v) {
        return std::isfinite(v) ? static_cast<int32_t>(std::clamp(v, -1073741824.0, 1073741824.0)) : 0;
    };
    const float phi = static_cast<float>(clamped * 0.017453292519943295);
    r.x = tileIndex((longitude * 0.002777777777777778 + 0.5) * s);
    const double secPlusTan = static_cast<double>(1.0f / std::cos(phi) + std::tan(phi));
    r.y = tileIndex((1 - std::log(secPlusTan) * 0.3183098861837907) * s * 0.5);
    const double t = kWorldWidth / 4096;
    r.west = longitudeOf(r.x * t - kHalfWorld);
    r.east = longitudeOf((r.x + 1) * t - kHalfWorld);
    r.south = latitudeOf(kHalfWorld - (r.y + 1) * t);
    r.north = latitudeOf(kHalfWorld - r.y * t);
    r.key = TileRecord::packKey(r.x, r.y, r.lod);
    r.extra = 0;
    return r;
}

void mercatorBounds(int32_t x, int32_t y, int32_t lod, double out[4])
{
    const double t = kWorldWidth / std::pow(2.0, lod);
    out[0] = x * t - kHalfWorld;
    out[1] = -(y + 1) * t + kHalfWorld;
    out[2] = (x + 1) * t - kHalfWorld;
    out[3] = kHalfWorld - y * t;
}

const std::vector<std::string>* filtersFor(const std::map<int32_t, std::vector<std::string>>& filters, int32_t lod)
{
    const int32_t lowest = lod == 0 ? 0 : 1;
    for (int32_t l = lod; l >= lowest; --l) {
        const auto it = filters.find(l);
        if (it != filters.end())
            return &it->second;
    }
    return nullptr;
}

std::string tarvTileUrl(const std::string& address, const double box[4], const std::vector<std::string>* filters)
{
    std::string url = address + "/get?bbox=" + fixedNumber(box[0], 20) + "," + fixedNumber(box[1], 20) + "," +
                      fixedNumber(box[2], 20) + "," + fixedNumber(box[3], 20) + "&compress=true&nv=4&wv=2";
    if (filters && !filters->empty()) {
        url += "&filters=";
        for (size_t i = 0; i < filters->size(); ++i)
            url += (i ? "," : "") + (*filters)[i];
    }
    return url;
}

std::string templateTileUrl(const std::string& address, int32_t lod, int32_t x, int32_t y)
{
    // The template comes from the host: never hand it to printf. Exactly
    // three "%d", "%%" for a percent sign, nothing else.
    std::string url;
    const int32_t values[3] = {lod, x, y};
    int used = 0;
    for (size_t i = 0; i < address.size(); ++i) {
        if (address[i] != '%') {
            url += address[i];
            continue;
        }
        if (i + 1 < address.size() && address[i + 1] == '%') {
            url += '%';
            ++i;
        } else if (i + 1 < address.size() && address[i + 1] == 'd' && used < 3) {
            url += std::to_string(values[used++]);
            ++i;
        } else {
            return std::string();
        }
    }
    if (used != 3 || url.size() > 4095)
        return std::string();
    return url;
}

std::string wfsBody(const std::string& queryTemplate, const std::string& typenameTemplate, const double min[2],
                    const double max[2], const std::vector<std::string>* filters)
{
    std::string body = queryTemplate;
    const size_t from = body.find("%BB");
    if (from != std::string::npos) {
        replaceAll(body, "%BBMINX", fixedNumber(min[0], 9), from);
        replaceAll(body, "%BBMINY", fixedNumber(min[1], 9), from);
        replaceAll(body, "%BBMAXX", fixedNumber(max[0], 9), from);
        replaceAll(body, "%BBMAXY", fixedNumber(max[1], 9), from);
    }
    std::string queries;
    if (filters)
        for (const std::string& f : *filters) {
            std::string q = typenameTemplate;
            replaceAll(q, "%TYPENAME", f);
            queries += q;
        }
    replaceAll(body, "%TYPENAMEQUERIES", queries);
    return body;
}

} // namespace Tiles

} // namespace Features
