#include "TileService/WMTSServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/ResolutionLevels.h"

namespace WMTS {

namespace {

constexpr const char* kWmtsServiceOwner = "WMTSServiceLayer";

bool wmtsIsSet(double v)
{
    return v != TileMatrix::kUnset;
}

double wmtsUnitMetres(int32_t index)
{
    return index >= 0 && index < Convertion::kUnitCount ? Convertion::unitTable[index].metres : 1.0;
}

int32_t wmtsIndex(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

} // namespace

WMTSServiceLayer::WMTSServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void WMTSServiceLayer::registerCommands()
{
    tileWidth = tileHeight = 256.0;
    currentMatrix = nullptr;
    currentMatrixLod = -1;
    tileOrigin[0] = tileOrigin[1] = TileMatrix::kUnset;
    mimeFormat = "image/jpeg";
    ownCommands["configure"] = static_cast<Handler>(&WMTSServiceLayer::configureWmts);
    projection = Convertion::getProjection("EPSG:3857", true);
    requestEncoding = 1;
    unitIndex = 1;
    minResolution = maxResolution = 0;
    zoomLevels = 0;
    metresPerUnit = 1.0;
}

bool WMTSServiceLayer::configureWmts(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    if (!configure(params, result))
        return false;
    if (const Json::Value* list = Tarv::findMember(params, "matrixIds"); list && list->isArray()) {
        matrices.clear();
        // The chosen matrix pointed into the old list.
        currentMatrix = nullptr;
        currentMatrixLod = -1;
        for (const Json::Value& entry : *list) {
            TileMatrix m;
            if (!json_String(result, entry, kWmtsServiceOwner, cmd, "identifier", m.identifier))
                return false;
            json_Real_Opt(result, entry, kWmtsServiceOwner, cmd, "scaleDenominator", m.scaleDenominator);
            json_Real_Opt(result, entry, kWmtsServiceOwner, cmd, "tileWidth", m.tileWidth);
            json_Real_Opt(result, entry, kWmtsServiceOwner, cmd, "tileHeight", m.tileHeight);
            const Json::Value* corner = Tarv::findMember(entry, "topLeftCorner");
            if (corner && corner->isArray() && corner->size() == 2 && (*corner)[0].isNumeric() &&
                (*corner)[1].isNumeric()) {
                m.topLeftCorner[0] = (*corner)[0].asDouble();
                m.topLeftCorner[1] = (*corner)[1].asDouble();
            }
            matrices.push_back(m);
        }
    }
    std::string encoding;
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "requestEncoding", encoding);
    if (encoding == "KVP")
        requestEncoding = 0;
    std::string units;
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "units", units);
    if (!units.empty())
        unitIndex = Convertion::findUnitIndex(units);
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "matrixSet", matrixSet);
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "style", style);
    if (Tarv::findMember(params, "layer"))
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Deprecated parameter WMTSServiceLayer->configure->'layer' as of 2020.03. Please use the "
                           "new parameter 'layer-name' instead.");
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "layer", layerName);
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "layer-name", layerName);
    if (matrixSet.empty() || style.empty() || layerName.empty())
        Tarv::reportError(result, Tarv::LogError, "WMTS configuration missing mandatory info");
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "format", mimeFormat);
    if (!mimeFormat.empty()) {
        const size_t slash = mimeFormat.find('/');
        if (slash != std::string::npos)
            fileExtension = mimeFormat.substr(slash + 1);
        if (fileExtension.find("png") != std::string::npos)
            fileExtension = "png";
        else if (fileExtension.find("jpeg") != std::string::npos || fileExtension.find("jpg") != std::string::npos)
            fileExtension = "jpg";
        else
            fileExtension = mimeFormat;
    }
    json_Real_Opt(result, params, kWmtsServiceOwner, cmd, "maxResolution", maxResolution);
    json_Real_Opt(result, params, kWmtsServiceOwner, cmd, "minResolution", minResolution);
    json_Int_Opt(result, params, kWmtsServiceOwner, cmd, "zoomLevels", zoomLevels);
    if (!Map2D::generateResolutions(zoomLevels, minResolution, maxResolution, resolutions) && !matrices.empty() &&
        matrices.front().scaleDenominator != 0) {
        metresPerUnit = wmtsUnitMetres(unitIndex);
        resolutions.clear();
        for (const TileMatrix& m : matrices)
            resolutions.push_back(m.scaleDenominator * 0.00028 / metresPerUnit);
        std::stable_sort(resolutions.begin(), resolutions.end(), std::greater<double>());
    }
    std::string url;
    json_String_Opt(result, params, kWmtsServiceOwner, cmd, "url", url);
    if (!url.empty())
        serverUrls[0] = std::vector<std::string>{url};
    protocolVersion = "1.0.0";
    return true;
}

double WMTSServiceLayer::resolutionAt(int32_t lod) const
{
    if (resolutions.empty())
        return 0;
    return resolutions[static_cast<size_t>(std::clamp(lod, 0, maxLod()))];
}

void WMTSServiceLayer::selectMatrix(int32_t level) const
{
    if (level == currentMatrixLod)
        return;
    const int32_t L = std::clamp(level, 0, std::max(maxLod(), 0));
    if (L == currentMatrixLod)
        return;
    if (matrices.empty()) {
        currentMatrix = nullptr;
    } else if (matrices.front().scaleDenominator != 0) {
        const double r = resolutionAt(L), m = wmtsUnitMetres(unitIndex);
        double best = 0;
        currentMatrix = nullptr;
        for (const TileMatrix& t : matrices) {
            const double misfit = std::fabs(1 - 0.00028 / (r * m) * t.scaleDenominator);
            if (!currentMatrix || misfit < best) {
                best = misfit;
                currentMatrix = &t;
            }
        }
    } else {
        // Fewer matrices than levels: the finest matrix serves the levels beyond.
        currentMatrix = &matrices[std::min(static_cast<size_t>(L), matrices.size() - 1)];
    }
    currentMatrixLod = L;
    if (currentMatrix) {
        if (wmtsIsSet(currentMatrix->topLeftCorner[0]) && wmtsIsSet(currentMatrix->topLeftCorner[1])) {
            tileOrigin[0] = currentMatrix->topLeftCorner[0];
            tileOrigin[1] = currentMatrix->topLeftCorner[1];
        }
        if (wmtsIsSet(currentMatrix->tileWidth) && wmtsIsSet(currentMatrix->tileHeight)) {
            tileWidth = currentMatrix->tileWidth;
            tileHeight = currentMatrix->tileHeight;
        }
    }
    if (!wmtsIsSet(tileOrigin[0]) && !wmtsIsSet(tileOrigin[1])) {
        tileOrigin[0] = extents[0];
        tileOrigin[1] = extents[4];
    }
}

void WMTSServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    selectMatrix(lod);
    const int32_t L = std::clamp(lod, 0, std::max(maxLod(), 0));
    const double r = resolutionAt(L);
    const double w = r * tileWidth, h = r * tileHeight;
    tile.x = w > 0 ? wmtsIndex((x - tileOrigin[0]) / w) : 0;
    tile.y = h > 0 ? wmtsIndex((tileOrigin[1] - y) / h) : 0;
    tile.lod = L;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void WMTSServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    selectMatrix(tile.lod);
    const double r = resolutionAt(tile.lod);
    min[0] = tile.x * tileWidth * r + tileOrigin[0];
    max[1] = tileOrigin[1] - tile.y * tileHeight * r;
    max[0] = min[0] + r * tileWidth;
    min[1] = max[1] - r * tileHeight;
    if (projection && projection->geographic) {
        min[0] = std::max(min[0], -180.0);
        max[0] = std::min(max[0], 180.0);
        min[1] = std::max(min[1], -85.05112878);
        max[1] = std::min(max[1], 85.05112878);
    }
}

void WMTSServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = 0;
    uvMin[1] = 1;
    uvMax[0] = 1;
    uvMax[1] = 0;
}

bool WMTSServiceLayer::isVisibleFrom(const Foundation::Camera& camera) const
{
    // Without levels there is no tile size to cut the view into.
    if (resolutions.empty() || serverUrls.empty())
        return false;
    return IMap2DTileService::isVisibleFrom(camera);
}

void WMTSServiceLayer::describe(Json::Value& out) const
{
    IMap2DTileService::describe(out);
    if (!matrices.empty()) {
        Json::Value list(Json::arrayValue);
        for (const TileMatrix& m : matrices) {
            Json::Value d(Json::objectValue);
            d["identifier"] = m.identifier;
            d["scaleDenominator"] = m.scaleDenominator;
            d["tileWidth"] = m.tileWidth;
            d["tileHeight"] = m.tileHeight;
            if (wmtsIsSet(m.topLeftCorner[0]) && wmtsIsSet(m.topLeftCorner[1])) {
                Json::Value corner(Json::arrayValue);
                corner.append(m.topLeftCorner[0]);
                corner.append(m.topLeftCorner[1]);
                d["topLeftCorner"] = corner;
            }
            list.append(d);
        }
        out["matrixIds"] = list;
    }
    out["requestEncoding"] = requestEncoding == 1 ? "REST" : "KVP";
    out["unit"] = Convertion::unitName(unitIndex);
    out["matrixSet"] = matrixSet;
    out["style"] = style;
    out["layer"] = layerName;
    out["format"] = mimeFormat;
}

void WMTSServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    selectMatrix(tile.lod);
    const std::string M = currentMatrix ? currentMatrix->identifier : std::to_string(tile.lod);
    address = serverUrlFor(tile);
    if (requestEncoding == 1) {
        address += protocolVersion + "/" + layerName + "/" + style + "/" + matrixSet + "/" + M + "/" +
                   std::to_string(tile.y) + "/" + std::to_string(tile.x);
        if (!fileExtension.empty())
            address += "." + fileExtension;
        return;
    }
    address += "service=WMTS&request=GetTile&layer=" + layerName + "&version=" + protocolVersion +
               "&style=" + style + "&TILEMATRIXSET=" + matrixSet + "&TILEMATRIX=" + M +
               "&TILEROW=" + std::to_string(tile.y) + "&TILECOL=" + std::to_string(tile.x) + "&FORMAT=" + mimeFormat;
}

} // namespace WMTS
