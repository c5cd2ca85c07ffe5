#include "TileService/OGCWMTSServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Projection/IProjection.h"
#include "Tarv/JsonReaders.h"
#include "TileService/OpenStreetMapServiceLayer.h"

namespace OGC {

namespace {

constexpr const char* kWmtsLayerOwner = "OGCWMTSServiceLayer";
constexpr double kWmtsLatitudeLimit = 85.05112878;

int32_t wmtsTruncatedIndex(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, -2147483647.0, 2147483647.0));
}

Json::Value wmtsStylesJson(const std::map<std::string, LayerStyle>& styles)
{
    Json::Value list(Json::arrayValue);
    for (const auto& entry : styles) {
        Json::Value s(Json::objectValue);
        s["id"] = entry.second.id;
        s["title"] = entry.second.title;
        s["legend-url"] = entry.second.legendUrl;
        list.append(s);
    }
    return list;
}

} // namespace

OGCWMTSServiceLayer::OGCWMTSServiceLayer(int32_t id) : OGCServiceLayer(id)
{
    registerCommands();
}

void OGCWMTSServiceLayer::registerCommands()
{
    ownCommands["configure"] = static_cast<Handler>(&OGCWMTSServiceLayer::configureWmts);
    ownCommands["describeLayers"] = static_cast<Handler>(&OGCWMTSServiceLayer::describeLayers);
    ownCommands["updateLayers"] = static_cast<Handler>(&OGCWMTSServiceLayer::updateLayers);
    protocolVersion = "1.0.0";
    projection = nullptr;
}

int32_t OGCWMTSServiceLayer::capabilityLayerCount() const
{
    const WMTSServerConfigParser* p = parser();
    return p ? static_cast<int32_t>(p->layers.size()) : 0;
}

CapabilityLayerState* OGCWMTSServiceLayer::layerState(int32_t index) const
{
    WMTSServerConfigParser* p = parser();
    if (!p || index < 0 || static_cast<size_t>(index) >= p->layers.size())
        return nullptr;
    return &p->layers[static_cast<size_t>(index)];
}

WMTSLayerInfo* OGCWMTSServiceLayer::currentLayer() const
{
    return static_cast<WMTSLayerInfo*>(layerState(currentLayerIndex));
}

// ------------------------------------------------------------------ commands

bool OGCWMTSServiceLayer::configureWmts(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "configure_check";
    std::string address;
    if (!beginCapabilitiesRequest(params, result, kWmtsLayerOwner, cmd, "WMTS", address))
        return false;
    // Credentials given as query parameters of the address also go with every tile.
    const size_t query = address.rfind('?');
    if (query != std::string::npos) {
        std::string rest = address.substr(query + 1);
        size_t start = 0;
        while (start <= rest.size()) {
            const size_t amp = rest.find('&', start);
            const std::string piece = rest.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            const size_t eq = piece.find('=');
            if (eq != std::string::npos && piece.find('=', eq + 1) == std::string::npos) {
                const std::string key = piece.substr(0, eq), value = piece.substr(eq + 1);
                if (key == "login")
                    urlLogin = value;
                else if (key == "password")
                    urlPassword = value;
            }
            if (amp == std::string::npos)
                break;
            start = amp + 1;
        }
    }
    auto next = std::make_shared<WMTSServerConfigParser>();
    std::string layers;
    json_String_Opt(result, params, kWmtsLayerOwner, cmd, "layers", layers);
    if (!layers.empty())
        for (const std::string& name : splitLayerList(layers))
            next->requestedLayers.insert(name);
    int32_t lodLimit = -1;
    json_Int_Opt(result, params, kWmtsLayerOwner, cmd, "max-lod", lodLimit);
    next->maxLod = lodLimit;
    startCapabilitiesLoad(next, address, address + "request=GetCapabilities");
    return true;
}

bool OGCWMTSServiceLayer::describeLayers(const Json::Value&, Json::Value& result)
{
    const WMTSServerConfigParser* p = parser();
    if (!p)
        return false;
    Json::Value list(Json::arrayValue);
    int32_t index = 0;
    for (const WMTSLayerInfo& layer : p->layers) {
        Json::Value d(Json::objectValue);
        d["id"] = layer.identifier;
        d["title"] = layer.title;
        if (!layer.styles.empty())
            d["styles"] = wmtsStylesJson(layer.styles);
        d["selected-style"] = layer.selectedStyle;
        if (!layer.formats.empty()) {
            Json::Value formats(Json::arrayValue);
            for (const std::string& f : layer.formats)
                formats.append(f);
            d["formats"] = formats;
        }
        d["selected-format"] = layer.selectedFormat;
        if (!layer.tileMatrixSets.empty()) {
            Json::Value sets(Json::arrayValue);
            for (const auto& entry : layer.tileMatrixSets)
                sets.append(entry.first);
            d["tile-sets"] = sets;
        }
        d["selected-tile-set"] = layer.selectedTileMatrixSet;
        const auto linked = layer.tileMatrixSets.find(layer.selectedTileMatrixSet);
        if (linked != layer.tileMatrixSets.end() && linked->second) {
            const int32_t n = static_cast<int32_t>(linked->second->resolutions.size()) - 1;
            d["max-lod"] = layer.maxLod >= 0 && layer.maxLod < n ? layer.maxLod : n;
        }
        d["wmts-layer-id"] = mapTypeBase + index;
        d["visible"] = layer.visible;
        d["priority"] = layer.priority;
        Json::Value box(Json::objectValue);
        box["aabb-min-longitude"] = layer.minLon;
        box["aabb-min-latitude"] = layer.minLat;
        box["aabb-max-longitude"] = layer.maxLon;
        box["aabb-max-latitude"] = layer.maxLat;
        d["ll-bbox"] = box;
        list.append(d);
        ++index;
    }
    if (!list.empty())
        result = list;
    return true;
}

bool OGCWMTSServiceLayer::updateLayers(const Json::Value& params, Json::Value& result)
{
    WMTSServerConfigParser* p = parser();
    if (!p)
        return false;
    const char* cmd = "updateLayers";
    int32_t wanted = -1;
    json_Int_Opt(result, params, kWmtsLayerOwner, cmd, "wmts-layer-id", wanted);
    std::string id;
    if (wanted == -1 && !json_String(result, params, kWmtsLayerOwner, cmd, "id", id))
        return false;
    setFlag(OrderChanged, true);
    bool anyChange = false;
    int32_t k = mapTypeBase;
    for (size_t i = 0; i < p->layers.size(); ++i, ++k) {
        WMTSLayerInfo& layer = p->layers[i];
        if (wanted != -1 ? wanted != k : layer.identifier != id)
            continue;
        bool changed = false;
        std::string style = layer.selectedStyle, format = layer.selectedFormat, set = layer.selectedTileMatrixSet;
        json_String_Opt(result, params, kWmtsLayerOwner, cmd, "selected-style", style);
        json_String_Opt(result, params, kWmtsLayerOwner, cmd, "selected-format", format);
        json_String_Opt(result, params, kWmtsLayerOwner, cmd, "selected-tile-set", set);
        if (style != layer.selectedStyle) {
            layer.selectedStyle = style;
            changed = true;
        }
        if (format != layer.selectedFormat) {
            layer.selectFormat(format);
            changed = true;
        }
        if (set != layer.selectedTileMatrixSet) {
            layer.selectTileMatrixSet(set);
            changed = true;
        }
        const bool wasVisible = layer.visible;
        json_Bool_Opt(result, params, kWmtsLayerOwner, cmd, "visible", layer.visible);
        int32_t priority = layer.priority;
        json_Int_Opt(result, params, kWmtsLayerOwner, cmd, "priority", priority);
        if (priority != layer.priority) {
            layer.priority = priority;
            insertByPriority(mapTypeOrder, static_cast<int32_t>(i), priority);
        }
        const int32_t oldMaxLod = layer.maxLod;
        json_Int_Opt(result, params, kWmtsLayerOwner, cmd, "max-lod", layer.maxLod);
        if (changed)
            layer.reloadState = 5;
        if (changed || wasVisible != layer.visible || oldMaxLod != layer.maxLod)
            anyChange = true;
    }
    if (anyChange) {
        loadingReportState = 0;
        markCompositeDirty();
    }
    return true;
}

// --------------------------------------------------------------- map types

bool OGCWMTSServiceLayer::hasMapType(int32_t position)
{
    const int32_t index = layerIndexOfMapType(position);
    currentLayerIndex = index < 0 ? 0 : index;
    WMTSLayerInfo* layer = index < 0 ? nullptr : currentLayer();
    auto none = [this]() {
        currentTileMatrixSet = nullptr;
        projection = nullptr;
        return false;
    };
    if (!layer || !layer->visible || layer->selectedTileMatrixSet.empty())
        return none();
    const auto linked = layer->tileMatrixSets.find(layer->selectedTileMatrixSet);
    if (linked == layer->tileMatrixSets.end() || !linked->second)
        return none();
    WMTSTileMatrixSet& set = *linked->second;
    currentTileMatrixSet = &set;
    drawOrder = layer->drawOrder;
    projection = set.projection;
    if (!projection)
        return false;
    double x0 = set.minX, y0 = set.minY, x1 = set.maxX, y1 = set.maxY;
    if (projection->northingEasting) {
        std::swap(x0, y0);
        std::swap(x1, y1);
    }
    Tarv::IProjection* target = compositeProjection();
    if (projection->geographic && target && !target->geographic) {
        x0 = std::clamp(x0, -180.0, 180.0);
        x1 = std::clamp(x1, -180.0, 180.0);
        y0 = std::clamp(y0, -kWmtsLatitudeLimit, kWmtsLatitudeLimit);
        y1 = std::clamp(y1, -kWmtsLatitudeLimit, kWmtsLatitudeLimit);
    }
    extents[0] = x0;
    extents[1] = y0;
    extents[2] = -0.01;
    extents[3] = x1;
    extents[4] = y1;
    extents[5] = 0.01;
    setFlag(MaxExtentGiven, true);
    if (set.displayExtentsValid) {
        std::copy(set.displayExtents, set.displayExtents + 6, displayExtents);
    } else {
        reprojectExtents(target);
        std::copy(displayExtents, displayExtents + 6, set.displayExtents);
        set.displayExtentsValid = true;
    }
    currentMaxLod = layer->maxLod;
    // A set without resolutions has no tile size: nothing of it can be drawn.
    return !set.resolutions.empty();
}

void OGCWMTSServiceLayer::onProjectionChanged(Tarv::IProjection* before, Tarv::IProjection* after)
{
    reprojectExtents(after);
    if (WMTSServerConfigParser* p = parser())
        for (auto& entry : p->tileMatrixSets)
            entry.second.displayExtentsValid = false;
    (void)before;
}

// ------------------------------------------------------------------ the grid

int32_t OGCWMTSServiceLayer::maxLod() const
{
    if (!currentTileMatrixSet)
        return 0;
    const int32_t n = static_cast<int32_t>(currentTileMatrixSet->resolutions.size()) - 1;
    return currentMaxLod >= 0 && currentMaxLod < n ? currentMaxLod : n;
}

double OGCWMTSServiceLayer::unitFactor() const
{
    return projection && projection->unitScale > 0 ? projection->unitScale : 1.0;
}

double OGCWMTSServiceLayer::resolutionAt(int32_t lod) const
{
    if (!currentTileMatrixSet || currentTileMatrixSet->resolutions.empty())
        return 0;
    const int32_t l = std::max(std::min(lod, maxLod()), 0);
    return currentTileMatrixSet->resolutions[static_cast<size_t>(l)] / unitFactor();
}

const WMTSTileMatrix* OGCWMTSServiceLayer::matrixFor(int32_t lod) const
{
    WMTSTileMatrixSet* set = currentTileMatrixSet;
    if (!set)
        return nullptr;
    if (lod == set->cachedLod && set->currentMatrix)
        return set->currentMatrix;
    set->cachedLod = lod;
    const int32_t l = std::max(std::min(lod, maxLod()), 0);
    set->currentMatrix = nullptr;
    if (set->matrices.empty())
        return nullptr;
    if (set->matrices.front().scaleDenominator != 0) {
        const double r = resolutionAt(l) * unitFactor();
        double best = std::numeric_limits<double>::max();
        for (const WMTSTileMatrix& m : set->matrices) {
            const double misfit = std::fabs(1 - 0.00028 * m.scaleDenominator / r);
            if (misfit < best) {
                best = misfit;
                set->currentMatrix = &m;
            }
        }
        if (!set->currentMatrix)
            set->currentMatrix = &set->matrices.front();
    } else {
        set->currentMatrix = &set->matrices[std::min(static_cast<size_t>(l), set->matrices.size() - 1)];
    }
    return set->currentMatrix;
}

void OGCWMTSServiceLayer::matrixOrigin(const WMTSTileMatrix& m, double& ox, double& oy) const
{
    ox = m.topLeftCorner[0];
    oy = m.topLeftCorner[1];
    if (projection && projection->northingEasting)
        std::swap(ox, oy);
}

void OGCWMTSServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const WMTSTileMatrix* m = matrixFor(lod);
    if (!m)
        return;
    const int32_t l = std::max(std::min(lod, maxLod()), 0);
    const double r = resolutionAt(l);
    const double w = m->tileWidth * r, h = m->tileHeight * r;
    double ox, oy;
    matrixOrigin(*m, ox, oy);
    tile.y = w > 0 && h > 0 ? wmtsTruncatedIndex((oy - y) / h) : 0;
    tile.x = w > 0 && h > 0 ? wmtsTruncatedIndex((x - ox) / w) : 0;
    tile.lod = l;
    tile.setKey();
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
}

void OGCWMTSServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    const WMTSTileMatrix* m = matrixFor(tile.lod);
    if (!m)
        return;
    const double r = resolutionAt(tile.lod);
    const double w = m->tileWidth * r, h = m->tileHeight * r;
    double ox, oy;
    matrixOrigin(*m, ox, oy);
    min[0] = ox + tile.x * w;
    max[0] = min[0] + w;
    max[1] = oy - tile.y * h;
    min[1] = max[1] - h;
    for (int i = 0; i < 2; ++i) {
        if (projection && projection->geographic) {
            const double limit = i == 0 ? 180.0 : kWmtsLatitudeLimit;
            min[i] = std::clamp(min[i], -limit, limit);
            max[i] = std::clamp(max[i], -limit, limit);
        }
        const double lo = extents[i], hi = extents[i + 3];
        if (lo <= hi) {
            min[i] = std::clamp(min[i], lo, hi);
            max[i] = std::clamp(max[i], lo, hi);
        }
    }
}

void OGCWMTSServiceLayer::tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4],
                                       double matrix[16]) const
{
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
    uv[0] = 0;
    uv[1] = 1;
    uv[2] = 1;
    uv[3] = 0;
    const WMTSTileMatrix* m = matrixFor(tile.lod);
    if (m) {
        const double r = resolutionAt(tile.lod);
        const double w = m->tileWidth * r, h = m->tileHeight * r;
        double ox, oy;
        matrixOrigin(*m, ox, oy);
        box[0] = ox + tile.x * w;
        box[2] = box[0] + w;
        box[3] = oy - tile.y * h;
        box[1] = box[3] - h;
    } else {
        std::copy(tile.box, tile.box + 4, box);
    }
    const double W = box[2] - box[0], H = box[3] - box[1];
    if (!(W > 0) || !(H > 0))
        return;
    double lo[2], hi[2];
    if (projection && projection->geographic) {
        lo[0] = -180;
        hi[0] = 180;
        lo[1] = -kWmtsLatitudeLimit;
        hi[1] = kWmtsLatitudeLimit;
    } else {
        lo[0] = extents[0];
        lo[1] = extents[1];
        hi[0] = extents[3];
        hi[1] = extents[4];
    }
    if (box[0] < lo[0]) {
        uv[0] -= (box[0] - lo[0]) / W;
        box[0] = lo[0];
    }
    if (box[2] > hi[0]) {
        uv[2] -= (box[2] - hi[0]) / W;
        box[2] = hi[0];
    }
    if (box[1] < lo[1]) {
        uv[1] += (box[1] - lo[1]) / H;
        box[1] = lo[1];
    }
    if (box[3] > hi[1]) {
        uv[3] += (box[3] - hi[1]) / H;
        box[3] = hi[1];
    }
}

void OGCWMTSServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    const WMTSTileMatrix* m = matrixFor(lod);
    if (!m)
        return;
    column = row = 2147483647;
    if (m->readFlags & WMTSTileMatrix::SizeRead) {
        column = m->matrixWidth - 1;
        row = m->matrixHeight - 1;
    }
    const WMTSLayerInfo* layer = currentLayer();
    if (m->id.empty() || !layer || !currentTileMatrixSet)
        return;
    const auto set = layer->limits.find(currentTileMatrixSet->id);
    if (set == layer->limits.end())
        return;
    const auto entry = set->second.find(m->id);
    if (entry == set->second.end())
        return;
    column = entry->second.maxCol;
    row = entry->second.maxRow;
}

void OGCWMTSServiceLayer::minTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    column = row = 0;
    const WMTSTileMatrix* m = matrixFor(lod);
    const WMTSLayerInfo* layer = currentLayer();
    if (!m || m->id.empty() || !layer || !currentTileMatrixSet)
        return;
    const auto set = layer->limits.find(currentTileMatrixSet->id);
    if (set == layer->limits.end())
        return;
    const auto entry = set->second.find(m->id);
    if (entry == set->second.end())
        return;
    column = entry->second.minCol;
    row = entry->second.minRow;
}

void OGCWMTSServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    address.clear();
    const WMTSTileMatrix* m = matrixFor(tile.lod);
    const WMTSLayerInfo* layer = currentLayer();
    const WMTSServerConfigParser* p = parser();
    if (!m || !layer || !p)
        return;
    const std::string row = std::to_string(tile.y), column = std::to_string(tile.x);
    const int32_t encodings = p->getTile.encodings;
    if (encodings & WMTSOperation::REST) {
        address = p->getTile.address + "/" + protocolVersion + "/" + layer->identifier + "/" +
                  (layer->selectedStyle.empty() ? std::string("default") : layer->selectedStyle) + "/" +
                  layer->selectedTileMatrixSet + "/" + m->id + "/" + row + "/" + column;
        if (!layer->extension.empty())
            address += "." + layer->extension;
        if (!urlLogin.empty())
            address += "?login=" + urlLogin;
        if (!urlPassword.empty())
            address += (urlLogin.empty() ? "?password=" : "&password=") + urlPassword;
        return;
    }
    const auto resource = layer->resourceTemplates.find(layer->selectedFormat);
    if ((encodings & WMTSOperation::RESTful) && resource != layer->resourceTemplates.end()) {
        address = resource->second;
        OpenStreetMap::replaceAll(address, "{TileMatrixSet}", layer->selectedTileMatrixSet);
        OpenStreetMap::replaceAll(address, "{TileMatrix}", m->id);
        OpenStreetMap::replaceAll(address, "{Style}", layer->selectedStyle);
        OpenStreetMap::replaceAll(address, "{TileCol}", column);
        OpenStreetMap::replaceAll(address, "{TileRow}", row);
        return;
    }
    if (encodings & WMTSOperation::KVP) {
        address = p->getTile.address;
        appendQuerySeparator(address);
        address += "SERVICE=WMTS&REQUEST=GetTile&LAYER=" + layer->identifier + "&VERSION=" + protocolVersion;
        if (!layer->selectedStyle.empty())
            address += "&STYLE=" + layer->selectedStyle;
        address += "&TILEMATRIXSET=" + layer->selectedTileMatrixSet + "&TILEMATRIX=" + m->id;
        if (!urlLogin.empty())
            address += "&login=" + urlLogin;
        if (!urlPassword.empty())
            address += "&password=" + urlPassword;
        address += "&TILEROW=" + row + "&TILECOL=" + column + "&FORMAT=" + layer->selectedFormat;
    }
}

} // namespace OGC
