#include "TileService/OGCWMSServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace OGC {

namespace {

constexpr const char* kWmsLayerOwner = "OGCWMSServiceLayer";
constexpr double kWmsLatitudeLimit = 85.05112878;

int32_t wmsTruncatedIndex(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

} // namespace

OGCWMSServiceLayer::OGCWMSServiceLayer(int32_t id) : OGCServiceLayer(id)
{
    registerCommands();
}

void OGCWMSServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&OGCWMSServiceLayer::configureWms);
    ownCommands["describeLayers"] = static_cast<Handler>(&OGCWMSServiceLayer::describeLayers);
    ownCommands["updateLayers"] = static_cast<Handler>(&OGCWMSServiceLayer::updateLayers);
    ownCommands["describeRequest"] = static_cast<Handler>(&OGCWMSServiceLayer::describeRequest);
    ownCommands["updateRequest"] = static_cast<Handler>(&OGCWMSServiceLayer::updateRequest);
    keepAspect = false;
    projection = nullptr;
}

int32_t OGCWMSServiceLayer::capabilityLayerCount() const
{
    const WMSServerConfigParser* p = parser();
    return p ? static_cast<int32_t>(p->allLayers.size()) : 0;
}

CapabilityLayerState* OGCWMSServiceLayer::layerState(int32_t index) const
{
    WMSServerConfigParser* p = parser();
    if (!p || index < 0 || static_cast<size_t>(index) >= p->allLayers.size())
        return nullptr;
    return p->allLayers[static_cast<size_t>(index)];
}

WMSLayerInfo* OGCWMSServiceLayer::currentLayer() const
{
    return static_cast<WMSLayerInfo*>(layerState(currentLayerIndex));
}

// ------------------------------------------------------------------ commands

bool OGCWMSServiceLayer::configureWms(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure";
    projection = Convertion::getProjection("NONE", true);
    std::string address;
    if (!beginCapabilitiesRequest(params, result, kWmsLayerOwner, cmd, "WMS", address))
        return false;
    std::string version, exceptions;
    json_String_Opt(result, params, kWmsLayerOwner, cmd, "wms-version", version);
    json_String_Opt(result, params, kWmsLayerOwner, cmd, "wms-exception", exceptions);
    json_Bool_Opt(result, params, kWmsLayerOwner, cmd, "keep-aspect", keepAspect);
    auto next = std::make_shared<WMSServerConfigParser>();
    next->exceptions = exceptions;
    std::string layers;
    json_String_Opt(result, params, kWmsLayerOwner, cmd, "layers", layers);
    if (!layers.empty())
        for (const std::string& name : splitLayerList(layers))
            next->requestedLayers.insert(name);
    int32_t lodLimit = -1;
    json_Int_Opt(result, params, kWmsLayerOwner, cmd, "max-lod", lodLimit);
    next->maxLod = lodLimit;
    std::string capabilitiesUrl = address + "request=GetCapabilities";
    if (!version.empty()) {
        capabilitiesUrl += "&version=" + version;
        next->version = version;
    }
    startCapabilitiesLoad(next, address, capabilitiesUrl);
    return true;
}

Json::Value OGCWMSServiceLayer::describeLayerTree(const std::vector<WMSLayerInfo>& layers) const
{
    Json::Value list(Json::arrayValue);
    for (const WMSLayerInfo& layer : layers) {
        if (layer.name.empty() && layer.children.empty())
            continue;
        Json::Value d(Json::objectValue);
        d["id"] = layer.name;
        d["title"] = layer.title;
        if (!layer.crsNames.empty()) {
            Json::Value crs(Json::arrayValue);
            for (const std::string& c : layer.crsNames)
                crs.append(c);
            d["crs"] = crs;
        }
        d["selected-crs"] = layer.selectedCrs;
        Json::Value box(Json::objectValue);
        box["aabb-min-longitude"] = layer.minLon;
        box["aabb-min-latitude"] = layer.minLat;
        box["aabb-max-longitude"] = layer.maxLon;
        box["aabb-max-latitude"] = layer.maxLat;
        d["ll-bbox"] = box;
        if (!layer.styles.empty()) {
            Json::Value styles(Json::arrayValue);
            for (const auto& entry : layer.styles) {
                Json::Value s(Json::objectValue);
                s["id"] = entry.second.id;
                s["title"] = entry.second.title;
                s["legend-url"] = entry.second.legendUrl;
                styles.append(s);
            }
            d["styles"] = styles;
        }
        d["selected-style"] = layer.selectedStyle;
        d["wms-layer-id"] = static_cast<Json::UInt>(mapTypeBase + layer.index);
        d["visible"] = layer.visible;
        d["priority"] = layer.priority;
        d["transparent"] = layer.transparent;
        const Json::Value children = describeLayerTree(layer.children);
        d["layers"] = children.empty() ? Json::Value() : children;
        list.append(d);
    }
    return list;
}

bool OGCWMSServiceLayer::describeLayers(const Json::Value&, Json::Value& result)
{
    const WMSServerConfigParser* p = parser();
    if (!p)
        return false;
    const Json::Value list = describeLayerTree(p->layers);
    if (!list.empty())
        result = list;
    return true;
}

bool OGCWMSServiceLayer::describeRequest(const Json::Value&, Json::Value& result)
{
    const WMSServerConfigParser* p = parser();
    if (!p)
        return false;
    Json::Value d(Json::objectValue);
    d["selected-format"] = p->getMap.selectedFormat;
    if (!p->getMap.formats.empty()) {
        Json::Value formats(Json::arrayValue);
        for (const std::string& f : p->getMap.formats)
            formats.append(f);
        d["formats"] = formats;
    }
    d["get-url"] = p->getMap.getUrl;
    d["post-url"] = p->getMap.postUrl;
    d["version"] = p->version;
    result = d;
    return true;
}

bool OGCWMSServiceLayer::updateRequest(const Json::Value& params, Json::Value& result)
{
    WMSServerConfigParser* p = parser();
    if (!p)
        return false;
    std::string format = p->getMap.selectedFormat;
    json_String_Opt(result, params, kWmsLayerOwner, "updateRequest", "selected-format", format);
    if (format != p->getMap.selectedFormat && !format.empty()) {
        p->getMap.selectFormat(format);
        for (WMSLayerInfo* layer : p->allLayers)
            if (layer->visible)
                layer->reloadState = ReloadImages;
        markCompositeDirty();
    }
    return true;
}

bool OGCWMSServiceLayer::updateLayerTree(const Json::Value& update, std::vector<WMSLayerInfo>& layers,
                                         Json::Value& result)
{
    const char* cmd = "updateLayersRec";
    int32_t wanted = -1;
    json_Int_Opt(result, update, kWmsLayerOwner, cmd, "wms-layer-id", wanted);
    std::string id;
    if (wanted == -1 && !json_String(result, update, kWmsLayerOwner, cmd, "id", id))
        return false;
    bool ok = true;
    for (WMSLayerInfo& layer : layers) {
        const bool matches = wanted != -1 ? wanted == mapTypeBase + layer.index : layer.name == id;
        if (matches) {
            bool styleChanged = false, crsChanged = false;
            std::string style = layer.selectedStyle;
            json_String_Opt(result, update, kWmsLayerOwner, cmd, "selected-style", style);
            if (style != layer.selectedStyle) {
                layer.selectedStyle = style;
                styleChanged = true;
            }
            std::string crs = layer.selectedCrs;
            const Json::Value* crsKey = Tarv::findMember(update, "crs");
            if (crsKey && crsKey->isArray()) {
                if (!crsKey->empty() && (*crsKey)[0].isString())
                    crs = (*crsKey)[0].asString();
            } else {
                json_String_Opt(result, update, kWmsLayerOwner, cmd, "crs", crs);
            }
            json_String_Opt(result, update, kWmsLayerOwner, cmd, "selected-crs", crs);
            if (crs != layer.selectedCrs && !crs.empty())
                crsChanged = layer.selectCrs(crs);
            const bool wasVisible = layer.visible, wasTransparent = layer.transparent;
            json_Bool_Opt(result, update, kWmsLayerOwner, cmd, "visible", layer.visible);
            json_Bool_Opt(result, update, kWmsLayerOwner, cmd, "transparent", layer.transparent);
            const bool shownChanged = wasVisible != layer.visible || wasTransparent != layer.transparent;
            if (crsChanged)
                layer.reloadState = DropTiles;
            else if (shownChanged || styleChanged)
                layer.reloadState = ReloadImages;
            int32_t priority = layer.priority;
            json_Int_Opt(result, update, kWmsLayerOwner, cmd, "priority", priority);
            if (priority != layer.priority) {
                layer.priority = priority;
                insertByPriority(mapTypeOrder, layer.index, priority);
            }
            ok = layer.projection != nullptr;
        }
        ok = updateLayerTree(update, layer.children, result) && ok;
    }
    return ok;
}

bool OGCWMSServiceLayer::updateLayers(const Json::Value& params, Json::Value& result)
{
    WMSServerConfigParser* p = parser();
    if (!p) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "updateLayers called before server config is downloaded. Check for missing "
                           "wms-getcapabilities callback.");
        return false;
    }
    const Json::Value* list = nullptr;
    if (params.isArray()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The OGCWMSServiceLayer command syntax 'updateLayers: [ .. ]' is deprecated ( but still "
                           "working ) as of 2020.03. Please put the layers in the new member array called 'list' "
                           "instead.");
        list = &params;
    } else {
        list = Tarv::findMember(params, "list");
    }
    bool ok = true;
    if (!list) {
        std::string format = p->getMap.selectedFormat;
        json_String_Opt(result, params, kWmsLayerOwner, "updateLayers", "selected-format", format);
        if (format != p->getMap.selectedFormat && !format.empty())
            p->getMap.selectFormat(format);
        ok = updateLayerTree(params, p->layers, result);
    } else if (list->isArray()) {
        for (const Json::Value& entry : *list)
            if (entry.isObject())
                ok = updateLayerTree(entry, p->layers, result) && ok;
    }
    setFlag(OrderChanged, true);
    markCompositeDirty();
    return ok;
}

// --------------------------------------------------------------- map types

bool OGCWMSServiceLayer::hasMapType(int32_t position)
{
    const int32_t index = layerIndexOfMapType(position);
    WMSLayerInfo* layer = index < 0 ? nullptr : static_cast<WMSLayerInfo*>(layerState(index));
    if (!layer) {
        projection = nullptr;
        return false;
    }
    currentLayerIndex = layer->index;
    projection = layer->projection;
    drawOrder = layer->drawOrder;
    if (!layer->visible)
        return false;
    WMSCrsInfo* crs = layer->currentCrs;
    if (crs && crs->boxKnown) {
        double x0 = crs->minX, y0 = crs->minY, x1 = crs->maxX, y1 = crs->maxY;
        const WMSServerConfigParser* p = parser();
        if (p && p->isVersion13 && projection && projection->northingEasting && !crs->boxFromGeographic) {
            std::swap(x0, y0);
            std::swap(x1, y1);
        }
        Tarv::IProjection* target = compositeProjection();
        if (projection && projection->geographic && target && !target->geographic) {
            x0 = std::clamp(x0, -180.0, 180.0);
            x1 = std::clamp(x1, -180.0, 180.0);
            y0 = std::clamp(y0, -kWmsLatitudeLimit, kWmsLatitudeLimit);
            y1 = std::clamp(y1, -kWmsLatitudeLimit, kWmsLatitudeLimit);
        }
        extents[0] = x0;
        extents[1] = y0;
        extents[3] = x1;
        extents[4] = y1;
        setFlag(MaxExtentGiven, true);
    } else {
        extents[0] = extents[1] = -std::numeric_limits<double>::max();
        extents[3] = extents[4] = std::numeric_limits<double>::max();
        setFlag(MaxExtentGiven, false);
    }
    extents[2] = -0.01;
    extents[5] = 0.01;
    if (crs) {
        if (crs->displayExtentsValid) {
            std::copy(crs->displayExtents, crs->displayExtents + 6, displayExtents);
        } else {
            reprojectExtents(compositeProjection());
            std::copy(displayExtents, displayExtents + 6, crs->displayExtents);
            crs->displayExtentsValid = true;
        }
    }
    return projection != nullptr;
}

void OGCWMSServiceLayer::onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after)
{
    reprojectExtents(after);
    if (WMSServerConfigParser* p = parser())
        for (WMSLayerInfo* layer : p->allLayers)
            for (auto& entry : layer->crsInfo)
                entry.second.displayExtentsValid = false;
    (void)before;
}

// ------------------------------------------------------------------ the grid

int32_t OGCWMSServiceLayer::maxLod() const
{
    const WMSLayerInfo* layer = currentLayer();
    if (!layer)
        return 0;
    if (layer->currentCrs)
        return layer->currentCrs->maxLod;
    Tarv::printMessage(Tarv::LogError, "OGC::OGCWMSServiceLayer::getMaxLod()",
                       "no selected CRS informations for the current layer, please select one using 'updateLayers'");
    return 0;
}

double OGCWMSServiceLayer::resolutionAt(int32_t lod) const
{
    const WMSLayerInfo* layer = currentLayer();
    if (!layer || !layer->currentCrs)
        return 0;
    const int32_t l = std::max(std::min(lod, maxLod()), 0);
    return layer->currentCrs->worldSize / 256.0 / std::ldexp(1.0, std::min(l, 1000));
}

bool OGCWMSServiceLayer::gridAt(int32_t lod, double& minX, double& minY, double& edge) const
{
    const WMSLayerInfo* layer = currentLayer();
    if (!layer || !layer->currentCrs)
        return false;
    minX = extents[0];
    minY = extents[1];
    edge = 256.0 * resolutionAt(lod);
    return edge > 0;
}

void OGCWMSServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    double minX, minY, edge;
    if (!gridAt(lod, minX, minY, edge))
        return;
    const int32_t l = std::max(std::min(lod, maxLod()), 0);
    if (projection && projection->geographic) {
        x = std::clamp(x, -180.0, 180.0);
        y = std::clamp(y, -kWmsLatitudeLimit, kWmsLatitudeLimit);
    }
    if (currentLayer()->currentCrs->boxKnown) {
        x = std::clamp(x, extents[0], std::max(extents[0], extents[3]));
        y = std::clamp(y, extents[1], std::max(extents[1], extents[4]));
    }
    tile.x = wmsTruncatedIndex((x - minX) / edge);
    tile.y = wmsTruncatedIndex((y - minY) / edge);
    tile.lod = l;
    tile.setKey();
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
}

void OGCWMSServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    double minX, minY, edge;
    if (!gridAt(tile.lod, minX, minY, edge))
        return;
    min[0] = minX + edge * tile.x;
    min[1] = minY + edge * tile.y;
    max[0] = minX + edge * (tile.x + 1.0);
    max[1] = minY + edge * (tile.y + 1.0);
    if (projection && projection->geographic) {
        max[0] = std::clamp(max[0], -180.0, 180.0);
        max[1] = std::clamp(max[1], -kWmsLatitudeLimit, kWmsLatitudeLimit);
    }
    if (currentLayer()->currentCrs->boxKnown) {
        max[0] = std::clamp(max[0], extents[0], std::max(extents[0], extents[3]));
        max[1] = std::clamp(max[1], extents[1], std::max(extents[1], extents[4]));
    }
}

void OGCWMSServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    double minX, minY, edge;
    if (!gridAt(lod, minX, minY, edge))
        return;
    auto count = [edge](double span) {
        const double q = std::ceil(span / edge) - 1;
        return q >= -2147483648.0 && q <= 2147483647.0 ? static_cast<int32_t>(q) : 2147483647;
    };
    column = count(extents[3] - extents[0]);
    row = count(extents[4] - extents[1]);
}

void OGCWMSServiceLayer::minTileIndex(int32_t, int32_t& column, int32_t& row) const
{
    if (currentLayer())
        column = row = 0;
}

bool OGCWMSServiceLayer::useParentTile() const
{
    const WMSLayerInfo* layer = currentLayer();
    return IMap2DTileService::useParentTile() && !(layer && layer->transparent);
}

void OGCWMSServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address.clear();
    const WMSLayerInfo* layer = currentLayer();
    const WMSServerConfigParser* p = parser();
    if (!layer || !p)
        return;
    int32_t height = 256;
    if (keepAspect) {
        const double w = tile.box[2] - tile.box[0], h = tile.box[3] - tile.box[1];
        if (w > 0 && std::isfinite(h / w))
            height = static_cast<int32_t>(std::clamp(256.0 * (h / w), 0.0, 65536.0));
    }
    double lo[2] = {0, 0}, hi[2] = {0, 0};
    tileBounds(tile, lo, hi);
    if (p->isVersion13 && projection && projection->northingEasting) {
        std::swap(lo[0], lo[1]);
        std::swap(hi[0], hi[1]);
    }
    address = p->getMap.getUrl + "REQUEST=GetMap&VERSION=" + p->version;
    if (!p->exceptions.empty())
        address += "&EXCEPTIONS=" + p->exceptions;
    address += "&LAYERS=" + layer->name + "&STYLES=" + layer->selectedStyle + "&WIDTH=256&HEIGHT=" +
               std::to_string(height) + "&CRS=" + layer->selectedCrs + "&SRS=" + layer->selectedCrs +
               "&TRANSPARENT=" + (layer->transparent ? "TRUE" : "FALSE") + "&FORMAT=" + p->getMap.selectedFormat +
               "&BBOX=" + fixedTen(lo[0]) + "," + fixedTen(lo[1]) + "," + fixedTen(hi[0]) + "," + fixedTen(hi[1]);
}

} // namespace OGC
