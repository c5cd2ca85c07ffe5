#include "TileService/GenericServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>

#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace GenericWMS {

namespace {

constexpr const char* kGenericOwner = "GenericServiceLayer";

// As "%.10f" in the "C" locale: a request takes a full stop also from a host
// that runs with a decimal comma.
std::string fixed10(double v)
{
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(10) << v;
    return text.str();
}

std::string upperHex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "%X", v);
    return text;
}

int32_t truncateToInt32(double v)
{
    if (!(v >= -2147483648.0 && v < 2147483648.0))
        return static_cast<int32_t>(0x80000000u);
    return static_cast<int32_t>(v);
}

uint32_t pixelPlan(double corner, double origin, int32_t shifts, int32_t s, int32_t k, int32_t baseZoom)
{
    const uint32_t a = static_cast<uint32_t>(truncateToInt32(corner + origin)) << (static_cast<uint32_t>(shifts) & 31);
    const uint32_t sh = static_cast<uint32_t>(s) & 31;
    const uint32_t rounded =
        static_cast<uint32_t>((static_cast<int32_t>(a) >> sh)) << sh;
    const uint32_t add = static_cast<uint32_t>(1u) << (static_cast<uint32_t>(k + baseZoom) & 31);
    return (rounded + add) & 0x0FFFFFFFu;
}

} // namespace

GenericServiceLayer::GenericServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void GenericServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&GenericServiceLayer::configureGeneric);
    tileSize = 256.0;
    lodMin = 0;
    lodMax = 18;
    bitShifts = 0;
    basePixelPlanZoom = 0;
    overLod = 0;
    originNorth = originEast = Map2D::Mercator::kHalfWidth;
    baseResolution = 156543.03392804062;
}

void GenericServiceLayer::release()
{
    paramFormulas.clear();
    IMap2DTileService::release();
}

std::string GenericServiceLayer::numberTemplate(const std::string& text)
{
    std::string out;
    int k = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '@') {
            out += "%" + std::to_string(++k) + "%";
            ++i;
        } else if (text[i] == '%') {
            if (i + 1 < text.size() && text[i + 1] == '%')
                ++i;
            out += "%%";
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool GenericServiceLayer::configureGeneric(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    const char* cmd = "configure";
    json_Int_Opt(result, params, kGenericOwner, cmd, "over-lod", overLod);
    if (const Json::Value* urls = Tarv::findMember(params, "url"); urls && urls->isArray()) {
        std::vector<std::string>& list = serverUrls[0];
        list.clear();
        for (const Json::Value& u : *urls)
            if (u.isString())
                list.push_back(numberTemplate(u.asString()));
            else
                Tarv::reportError(result, Tarv::LogWarning, "GenericServiceLayer configure: a \"url\" element is "
                                                            "not text and was skipped");
    }
    json_Real_Opt(result, params, kGenericOwner, cmd, "texture-size", tileSize);
    if (!(tileSize >= 1))
        tileSize = 256.0;  // a zero edge would divide by zero in every tile lookup
    json_Real_Opt(result, params, kGenericOwner, cmd, "local-origo-north", originNorth);
    json_Real_Opt(result, params, kGenericOwner, cmd, "local-origo-east", originEast);
    json_Real_Opt(result, params, kGenericOwner, cmd, "resolution", baseResolution);
    if (const Json::Value* span = Tarv::findMember(params, "zoomSpan"); span && span->isArray()) {
        if (span->size() > 0 && (*span)[0].isInt())
            lodMin = (*span)[0].asInt();
        if (span->size() > 1 && (*span)[1].isInt())
            lodMax = (*span)[1].asInt();
    }
    lodMax = std::clamp(lodMax, 0, 30);
    lodMin = std::clamp(lodMin, 0, lodMax);
    json_Int_Opt(result, params, kGenericOwner, cmd, "bit-shifts-to-proj-unit", bitShifts);
    json_Int_Opt(result, params, kGenericOwner, cmd, "base-pixel-plan-zoom-level", basePixelPlanZoom);
    if (basePixelPlanZoom == 0)
        basePixelPlanZoom = lodMax;
    if (bitShifts != 0)
        baseResolution = std::pow(2.0, basePixelPlanZoom) /
                         static_cast<double>(static_cast<int32_t>(1u << (static_cast<uint32_t>(bitShifts) & 31)));
    if (const Json::Value* list = Tarv::findMember(params, "params"); list && list->isArray()) {
        static const char* const kNames[] = {"$x",     "$y",    "$z",     "$qx",   "$qy",
                                             "$scale", "$tmsy", "$left",  "$bottom", "$right",
                                             "$top",   "$mleft", "$mbottom", "$mright", "$mtop"};
        paramTypes.clear();
        paramFormulas.clear();
        for (const Json::Value& p : *list) {
            if (!p.isString())
                continue;
            const std::string name = p.asString();
            const auto it = std::find(std::begin(kNames), std::end(kNames), name);
            if (it == std::end(kNames)) {
                Tarv::printMessage(Tarv::LogWarning, nullptr, "GenericLayer : complex formulat has been removed for now.");
                return false;
            }
            paramTypes.push_back(static_cast<int32_t>(it - std::begin(kNames)));
            paramFormulas.emplace_back();
        }
    }
    return true;
}

double GenericServiceLayer::resolutionAt(int32_t lod) const
{
    return baseResolution / std::pow(2.0, lod);
}

int32_t GenericServiceLayer::lodForResolution(double r) const
{
    if (r < 2.220446049250313e-16)
        return lodMax;
    int32_t e = lodMin;
    // The resolutions halve per level; a resolution coarser than level 0 stops at once.
    while (!(resolutionAt(e) < r) && e < lodMax + 64)
        ++e;
    return std::min(std::max(e + overLod, lodMin), lodMax);
}

void GenericServiceLayer::collectTiles(int32_t lod, const double rect[4], std::vector<Map2D::TileRequest>& list,
                                       int32_t border, float inner, float outer)
{
    const int32_t m = lod + overLod;
    if (m < lodMin || m > lodMax)
        return;
    IMap2DTileService::collectTiles(m, rect, list, border, inner, outer);
}

void GenericServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const int32_t l = std::min(std::max(lod, lodMin), lodMax);
    const double r = resolutionAt(l);
    const double cx = std::clamp(x, 0.5 - originEast, originEast - 0.5);
    const double cy = std::clamp(y, 0.5 - originNorth, originNorth - 0.5);
    tile.x = truncateToInt32((originEast + cx) * (1 / r) / tileSize);
    tile.y = truncateToInt32((originNorth + cy) * (1 / r) / tileSize);
    tile.lod = l;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void GenericServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const double s = resolutionAt(tile.lod) * tileSize;
    min[0] = tile.x * s - originEast;
    min[1] = tile.y * s - originNorth;
    max[0] = min[0] + s;
    max[1] = min[1] + s;
}

void GenericServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

void GenericServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    IMap2DTileService::maxTileIndex(lod, column, row);
    const int64_t last = (int64_t(1) << std::clamp(lod, 0, 31)) - 1;
    column = static_cast<int32_t>(std::min<int64_t>(column, last));
    row = static_cast<int32_t>(std::min<int64_t>(row, last));
}

void GenericServiceLayer::minTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    IMap2DTileService::minTileIndex(lod, column, row);
    column = std::max(column, 0);
    row = std::max(row, 0);
}

void GenericServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    using Map2D::Mercator::kHalfWidth;
    address = serverUrlFor(tile);
    const int32_t n = tile.lod;
    double west, south, east, north;
    Map2D::Mercator::toGeographic(std::clamp(tile.box[0], -kHalfWidth, kHalfWidth),
                                  std::clamp(tile.box[1], -kHalfWidth, kHalfWidth), west, south);
    Map2D::Mercator::toGeographic(std::clamp(tile.box[2], -kHalfWidth, kHalfWidth),
                                  std::clamp(tile.box[3], -kHalfWidth, kHalfWidth), east, north);
    const int32_t size = static_cast<int32_t>(tileSize);
    const int32_t k = size >= 2 ? static_cast<int32_t>(std::floor(std::log2(static_cast<double>(size)))) : 0;
    const int32_t s = k + basePixelPlanZoom - n;
    for (size_t i = 0; i < paramTypes.size(); ++i) {
        std::string value;
        switch (paramTypes[i]) {
        case X: value = std::to_string(tile.x); break;
        case Y:
            value = std::to_string(static_cast<int32_t>(std::pow(2.0f, static_cast<float>(n)) - 1.0f) - tile.y);
            break;
        case Z: value = std::to_string(n); break;
        case QX:
            value = upperHex(pixelPlan(tile.box[0], originEast, bitShifts, s, k, basePixelPlanZoom));
            break;
        case QY:
            value = upperHex(pixelPlan(tile.box[1], originNorth, bitShifts, s, k, basePixelPlanZoom));
            break;
        case Scale: value = fixed10(0.0); break;
        case TmsY: value = std::to_string(tile.y); break;
        case Left: value = fixed10(west); break;
        case Bottom: value = fixed10(south); break;
        case Right: value = fixed10(east); break;
        case Top: value = fixed10(north); break;
        case MLeft: value = fixed10(tile.box[0]); break;
        case MBottom: value = fixed10(tile.box[1]); break;
        case MRight: value = fixed10(tile.box[2]); break;
        case MTop: value = fixed10(tile.box[3]); break;
        default: continue;
        }
        const std::string marker = "%" + std::to_string(i + 1) + "%";
        const size_t at = address.find(marker);
        if (at != std::string::npos)
            address.replace(at, marker.size(), value);
    }
}

} // namespace GenericWMS
