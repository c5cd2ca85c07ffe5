#include "TileService/LocalMapServiceLayer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

#include <json/reader.h>
#include <json/writer.h>
#include <sqlite3.h>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Image/Bitmap.h"
#include "Projection/ProjectionRegistry.h"
#include "Resource/ArchiveSource.h"
#include "Resource/DataRequest.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/AnnotationManager.h"

namespace LocalMap {

namespace {

constexpr const char* kLocalOwner = "LocalMapServiceLayer";
constexpr double kLocalNoLevels = 3.4028234663852886e38;
// Bitmap sides and tile sizes beyond these would shift spans past 64 bits.
constexpr double kLocalMaxBitmapSide = 2147483648.0;
constexpr int32_t kLocalMaxTileSide = 65536;
constexpr size_t kLocalMaxAddress = 4095;
constexpr int64_t kLocalMaxGridCells = 16 * 1024 * 1024;

int32_t localIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t localClamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void localTransformPoint(const double m[16], double x, double y, double& outX, double& outY)
{
    outX = m[0] * x + m[4] * y + m[12];
    outY = m[1] * x + m[5] * y + m[13];
}

} // namespace

// -------------------------------------------------------- address templates

bool parseAddressTemplate(const std::string& text, std::vector<AddressPiece>& pieces, std::string& reason)
{
    pieces.clear();
    AddressPiece current;
    int32_t conversions = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            current.literal.push_back(text[i]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            current.literal.push_back('%');
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < text.size() && std::strchr("-+ #0", text[j]))
            ++j;
        size_t digits = 0;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && digits < 3) {
            ++j;
            ++digits;
        }
        if (j < text.size() && text[j] == '.') {
            ++j;
            digits = 0;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) && digits < 3) {
                ++j;
                ++digits;
            }
        }
        if (j >= text.size() || !std::strchr("diuxXo", text[j])) {
            reason = "only integer conversions (%d, %i, %u, %x, %X, %o) may stand in an address template";
            return false;
        }
        if (++conversions > 3) {
            reason = "an address template takes at most three numbers (level, x, y)";
            return false;
        }
        // Every conversion takes a 64-bit argument.
        current.spec = text.substr(i, j - i) + "ll" + text[j];
        pieces.push_back(current);
        current = AddressPiece();
        i = j;
    }
    pieces.push_back(current);
    return true;
}

std::string formatAddress(const std::vector<AddressPiece>& pieces, const int64_t args[3])
{
    std::string out;
    size_t next = 0;
    for (const AddressPiece& piece : pieces) {
        out += piece.literal;
        if (piece.spec.empty())
            continue;
        char number[64];
        const long long value = next < 3 ? static_cast<long long>(args[next]) : 0;
        ++next;
        std::snprintf(number, sizeof number, piece.spec.c_str(), value);
        out += number;
    }
    if (out.size() > kLocalMaxAddress)
        out.resize(kLocalMaxAddress);
    return out;
}

void encodeRadiometricGrid(const std::vector<float>& values, int32_t width, int32_t height, int32_t bands,
                           Tarv::Bitmap& out, float& range, float& minimum)
{
    range = 1;
    minimum = 0;
    if (values.empty())
        return;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    const float mn = *lo, mx = *hi;
    const float scale = mx != mn ? 1.0f / (mx - mn) : 1.0f;
    const float offset = -mn * scale;
    out.allocate(width, height, bands == 3 ? Tarv::RGB8 : Tarv::Luminance8, 0);
    for (size_t k = 0; k < values.size() && k < out.pixels.size(); ++k)
        out.pixels[k] = static_cast<uint8_t>(std::clamp(values[k] * scale + offset, 0.0f, 1.0f) * 255.99f);
    range = mx - mn;
    minimum = mn;
}

// ------------------------------------------------------------------- layer

LocalMapServiceLayer::LocalMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

LocalMapServiceLayer::~LocalMapServiceLayer() = default;

void LocalMapServiceLayer::registerCommands()
{
    commands = {
        {"configure", &LocalMapServiceLayer::configureLocal},
        {"configureTransform", &LocalMapServiceLayer::configureTransform},
        {"configureUsingArchive", &LocalMapServiceLayer::configureUsingArchive},
        {"getAnnotationMask", &LocalMapServiceLayer::getAnnotationMask},
        {"getMaxLod", &LocalMapServiceLayer::getMaxLod},
        {"setRadiometricAdjustmentGrid", &LocalMapServiceLayer::setRadiometricAdjustmentGrid},
    };
    setReloadState(0);
    sourceId = -1;
    useDataSource = false;
    scaleX = 1.0;
    scaleY = -1.0;
    startX = startY = rotateX = rotateY = 0;
    radiometricEnabled = true;
    radiometricDirty = false;
    gridFormat = "rgb";
    std::fill(std::begin(pixelBounds), std::end(pixelBounds), 0.0);
    gridWidth = gridHeight = 0;
}

bool LocalMapServiceLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    const auto it = commands.find(name);
    if (it == commands.end())
        return IMap2DTileService::executeCommand(name, params, replies);
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

int32_t LocalMapServiceLayer::compositeId() const
{
    return mComposite ? mComposite->getId() : -1;
}

int32_t LocalMapServiceLayer::requestFlag(bool annotationsAsPlain) const
{
    const int32_t state = reloadState();
    if (state == 0 || (annotationsAsPlain && state == AnnotationsChanged))
        return 3;
    return state;
}

// ---------------------------------------------------------------- configure

void LocalMapServiceLayer::readTransformKeys(const Json::Value& params, Json::Value& result, const char* tag)
{
    json_Real_Opt(result, params, kLocalOwner, tag, "start-x", startX);
    json_Real_Opt(result, params, kLocalOwner, tag, "start-y", startY);
    json_Real_Opt(result, params, kLocalOwner, tag, "scale-x", scaleX);
    json_Real_Opt(result, params, kLocalOwner, tag, "scale-y", scaleY);
    json_Real_Opt(result, params, kLocalOwner, tag, "rotate-x", rotateX);
    json_Real_Opt(result, params, kLocalOwner, tag, "rotate-y", rotateY);
}

namespace {

// The grid sizes every configuration path must satisfy before levels are built.
bool localGridAcceptable(Json::Value& result, double bitmapX, double bitmapY, int32_t tileX, int32_t tileY,
                         const char* tag)
{
    if (!std::isfinite(bitmapX) || !std::isfinite(bitmapY) || std::abs(bitmapX) > kLocalMaxBitmapSide ||
        std::abs(bitmapY) > kLocalMaxBitmapSide) {
        Tarv::reportError(result, Tarv::LogError,
                          "LocalMapServiceLayer %s: bitmap size %g x %g refused (each side at most 2^31 pixels)",
                          tag, bitmapX, bitmapY);
        return false;
    }
    if (tileX < 1 || tileY < 1 || tileX > kLocalMaxTileSide || tileY > kLocalMaxTileSide) {
        Tarv::reportError(result, Tarv::LogError,
                          "LocalMapServiceLayer %s: tile size %d x %d refused (each side 1 to 65536 pixels)", tag,
                          tileX, tileY);
        return false;
    }
    return true;
}

} // namespace

bool LocalMapServiceLayer::configureLocal(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    const char* tag = "configure";
    if (!json_String(result, params, kLocalOwner, tag, "name", mName))
        return false;
    json_Bool_Opt(result, params, kLocalOwner, tag, "use-datasource", useDataSource);
    std::string url = urlTemplate;
    json_String_Opt(result, params, kLocalOwner, tag, "url", url);
    std::vector<AddressPiece> pieces;
    std::string reason;
    if (!parseAddressTemplate(url, pieces, reason)) {
        Tarv::reportError(result, Tarv::LogError, "LocalMapServiceLayer configure: 'url' refused: %s",
                          reason.c_str());
        return false;
    }
    urlTemplate = url;
    addressPieces = std::move(pieces);
    double bitmapX = pixelBounds[3], bitmapY = pixelBounds[4];
    if (!json_Real(result, params, kLocalOwner, tag, "bitmap-x", bitmapX) ||
        !json_Real(result, params, kLocalOwner, tag, "bitmap-y", bitmapY))
        return false;
    int32_t tileX = tileWidth, tileY = tileHeight;
    if (!json_Int(result, params, kLocalOwner, tag, "tile-x", tileX) ||
        !json_Int(result, params, kLocalOwner, tag, "tile-y", tileY))
        return false;
    if (!localGridAcceptable(result, bitmapX, bitmapY, tileX, tileY, tag))
        return false;
    pixelBounds[3] = bitmapX;
    pixelBounds[4] = bitmapY;
    tileWidth = tileX;
    tileHeight = tileY;
    json_Int_Opt(result, params, kLocalOwner, tag, "source-id", sourceId);
    readTransformKeys(params, result, tag);
    applyTransform();
    return true;
}

bool LocalMapServiceLayer::configureTransform(const Json::Value& params, Json::Value& result)
{
    readTransformKeys(params, result, "configureTransform_check");
    applyTransform();
    ++renderOptionsVersion;
    setFlag(GeometryChanged, true);
    return true;
}

void LocalMapServiceLayer::applyTransform()
{
    double* m = tileMatrix;
    std::fill(m, m + 16, 0.0);
    m[0] = scaleX;
    m[1] = rotateX;
    m[4] = rotateY;
    m[5] = scaleY;
    m[10] = 1;
    m[12] = startX;
    m[13] = startY;
    m[15] = 1;
    double* inv = inverseTransform;
    std::fill(inv, inv + 16, 0.0);
    inv[10] = inv[15] = 1;
    const double det = m[0] * m[5] - m[4] * m[1];
    if (det != 0 && std::isfinite(det)) {
        inv[0] = m[5] / det;
        inv[4] = -m[4] / det;
        inv[1] = -m[1] / det;
        inv[5] = m[0] / det;
        inv[12] = -(inv[0] * m[12] + inv[4] * m[13]);
        inv[13] = -(inv[1] * m[12] + inv[5] * m[13]);
    } else {
        // No map point has a pixel; every point falls on pixel (0, 0).
        inv[0] = inv[5] = 0;
        Tarv::printMessage(Tarv::LogWarning, "LocalMap::LocalMapServiceLayer::applyTransform()",
                           "The transform of '%s' cannot be inverted (zero determinant)", mName.c_str());
    }
    const double bx = pixelBounds[3], by = pixelBounds[4];
    const double lo[3] = {std::min(0.0, bx), std::min(0.0, by), -0.01};
    const double hi[3] = {std::max(0.0, bx), std::max(0.0, by), 0.01};
    for (int i = 0; i < 3; ++i) {
        extents[i] = std::numeric_limits<double>::max();
        extents[i + 3] = -std::numeric_limits<double>::max();
    }
    for (int corner = 0; corner < 8; ++corner) {
        const double p[3] = {(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
        const double q[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                             m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                             m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        for (int i = 0; i < 3; ++i) {
            extents[i] = std::min(extents[i], q[i]);
            extents[i + 3] = std::max(extents[i + 3], q[i]);
        }
    }
    setFlag(MaxExtentGiven, true);
    std::copy(extents, extents + 6, displayExtents);
    reprojectExtents(compositeProjection());
    rebuildLevels();
    markCompositeDirty();
}

void LocalMapServiceLayer::rebuildLevels()
{
    const double* m = tileMatrix;
    double base = std::max(std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]),
                           std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]));
    double w = tileWidth, h = tileHeight;
    std::vector<double> levels;
    // The sizes were checked: at most 32 levels cover a 2^31-pixel side.
    for (int guard = 0; guard < 64; ++guard) {
        const bool more = pixelBounds[3] / w > 1 || pixelBounds[4] / h > 1;
        levels.insert(levels.begin(), base);
        base *= 2;
        if (!more)
            break;
        w *= 2;
        h *= 2;
    }
    levelResolutions.swap(levels);
    maxLevel = static_cast<int32_t>(levelResolutions.size()) - 1;
}

// --------------------------------------------------------------------- tiles

double LocalMapServiceLayer::finestResolution() const
{
    return levelResolutions.empty() ? 0.0 : levelResolutions.back();
}

double LocalMapServiceLayer::coarsestResolution() const
{
    return levelResolutions.empty() ? 0.0 : levelResolutions.front();
}

double LocalMapServiceLayer::resolutionAt(int32_t lod) const
{
    if (levelResolutions.empty())
        return kLocalNoLevels;
    return levelResolutions[static_cast<size_t>(std::clamp(lod, 0, maxLevel))];
}

void LocalMapServiceLayer::mapToPixel(double x, double y, double z, double& column, double& row) const
{
    const double* inv = inverseTransform;
    column = inv[0] * x + inv[4] * y + inv[8] * z + inv[12];
    row = inv[1] * x + inv[5] * y + inv[9] * z + inv[13];
}

void LocalMapServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    double c, r;
    mapToPixel(x, y, 0, c, r);
    int32_t column = localIndex(std::ceil(c / tileWidth) - 1);
    int32_t row = localIndex(std::ceil(r / tileHeight) - 1);
    const int32_t level = std::clamp(lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    column >>= shift;
    row >>= shift;
    tile.x = column;
    tile.y = row;
    tile.lod = level;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void LocalMapServiceLayer::pixelRect(const Map2D::TileRequest& tile, int64_t& x0, int64_t& y0, int64_t& x1,
                                     int64_t& y1) const
{
    const int32_t level = std::clamp(tile.lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    const int64_t spanX = static_cast<int64_t>(tileWidth) << shift;
    const int64_t spanY = static_cast<int64_t>(tileHeight) << shift;
    x0 = tile.x * spanX;
    y0 = tile.y * spanY;
    x1 = x0 + spanX;
    y1 = y0 + spanY;
}

void LocalMapServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    min[0] = min[1] = std::numeric_limits<double>::max();
    max[0] = max[1] = -std::numeric_limits<double>::max();
    const double xs[2] = {static_cast<double>(x0), static_cast<double>(x1)};
    const double ys[2] = {static_cast<double>(y0), static_cast<double>(y1)};
    for (double px : xs)
        for (double py : ys) {
            double x, y;
            localTransformPoint(tileMatrix, px, py, x, y);
            min[0] = std::min(min[0], x);
            min[1] = std::min(min[1], y);
            max[0] = std::max(max[0], x);
            max[1] = std::max(max[1], y);
        }
}

void LocalMapServiceLayer::tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4],
                                        double matrix[16]) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    double right = static_cast<double>(x1), bottom = static_cast<double>(y1);
    uv[0] = 0;
    uv[1] = 0;
    uv[2] = 1;
    uv[3] = 1;
    if (right > pixelBounds[3] && x1 != x0) {
        uv[2] = 1 - (right - pixelBounds[3]) / static_cast<double>(x1 - x0);
        right = pixelBounds[3];
    }
    if (bottom > pixelBounds[4] && y1 != y0) {
        uv[3] = 1 - (bottom - pixelBounds[4]) / static_cast<double>(y1 - y0);
        bottom = pixelBounds[4];
    }
    box[0] = static_cast<double>(x0);
    box[1] = static_cast<double>(y0);
    box[2] = right;
    box[3] = bottom;
    std::copy(tileMatrix, tileMatrix + 16, matrix);
}

void LocalMapServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = uvMin[1] = 0;
    uvMax[0] = uvMax[1] = 1;
}

bool LocalMapServiceLayer::collectChildTiles(const Map2D::TileRequest& tile, std::vector<Map2D::TileRequest>& list,
                                             float priority)
{
    if (tile.lod >= maxLevel)
        return false;
    int32_t lastColumn, lastRow;
    maxTileIndex(tile.lod + 1, lastColumn, lastRow);
    for (int32_t i = 0; i < 2; ++i)
        for (int32_t j = 0; j < 2; ++j) {
            Map2D::TileRequest child;
            const int64_t cx = 2 * static_cast<int64_t>(tile.x) + j, cy = 2 * static_cast<int64_t>(tile.y) + i;
            if (cx > lastColumn || cy > lastRow)
                continue;
            child.x = static_cast<int32_t>(cx);
            child.y = static_cast<int32_t>(cy);
            child.lod = tile.lod + 1;
            double lo[2], hi[2];
            tileBounds(child, lo, hi);
            child.box[0] = lo[0];
            child.box[1] = lo[1];
            child.box[2] = hi[0];
            child.box[3] = hi[1];
            child.mapType = static_cast<uint32_t>(mapTypeIndex());
            child.setKey();
            child.priority = priority;
            list.push_back(child);
        }
    return true;
}

void LocalMapServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    const int32_t level = std::clamp(lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    column = localIndex((pixelBounds[3] - 0.5) / static_cast<double>(static_cast<int64_t>(tileWidth) << shift));
    row = localIndex((pixelBounds[4] - 0.5) / static_cast<double>(static_cast<int64_t>(tileHeight) << shift));
}

void LocalMapServiceLayer::minTileIndex(int32_t, int32_t& column, int32_t& row) const
{
    column = 0;
    row = 0;
}

bool LocalMapServiceLayer::isVisibleFrom(const Foundation::Camera& camera) const
{
    const Foundation::AABB3<double> box(
        Foundation::Vector3<double>(displayExtents[0], displayExtents[1], displayExtents[2]),
        Foundation::Vector3<double>(displayExtents[3], displayExtents[4], displayExtents[5]));
    return camera.frustum.intersectsBox(box);
}

bool LocalMapServiceLayer::containsPoint(const double point[3]) const
{
    double c, r;
    mapToPixel(point[0], point[1], point[2], c, r);
    return c >= 0 && c <= pixelBounds[3] && r >= 0 && r <= pixelBounds[4];
}

void LocalMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    if (!urlTemplate.empty()) {
        const int64_t args[3] = {tile.lod, tile.x, tile.y};
        address = formatAddress(addressPieces, args);
        return;
    }
    if (!useDataSource) {
        address = mName + "/" + std::to_string(x0) + "/" + std::to_string(y0) + "/" + std::to_string(x1) + "/" +
                  std::to_string(y1);
        return;
    }
    Json::Value request(Json::objectValue);
    request["type"] = 1;
    Json::Value& bitmap = request["bitmap"];
    bitmap["startX"] = localClamp32(x0);
    bitmap["startY"] = localClamp32(y0);
    bitmap["endX"] = localClamp32(x1);
    bitmap["endY"] = localClamp32(y1);
    bitmap["flag"] = requestFlag(false);
    bitmap["outputWidth"] = tileWidth;
    bitmap["outputHeight"] = tileHeight;
    request["compositeId"] = compositeId();
    request["layerId"] = mId;
    request["layerName"] = mName;
    Json::StreamWriterBuilder writer;
    address = "json://" + Json::writeString(writer, request);
}

void LocalMapServiceLayer::getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const
{
    IMap2DTileService::getTileRequest(tile, request);
    if (useDataSource || !urlTemplate.empty())
        return;
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    auto data = std::make_shared<Tarv::DataRequest>(mName);
    data->ownerId = compositeId();
    data->layerId = mId;
    data->type = 1;
    data->startX = localClamp32(x0);
    data->startY = localClamp32(y0);
    data->endX = localClamp32(x1);
    data->endY = localClamp32(y1);
    data->flag = requestFlag(true);
    data->outputWidth = tileWidth;
    data->outputHeight = tileHeight;
    data->sourceId = sourceId;
    request.userData = std::move(data);
}

// ------------------------------------------------------------------ archive

bool LocalMapServiceLayer::readArchiveConfig(const std::string& path, Json::Value& result)
{
    sqlite3* connection = nullptr;
    std::vector<uint8_t> bytes;
    // Read only: configuring a layer never writes into the host's archive.
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "SQLITE3 ERROR: " << (connection ? sqlite3_errmsg(connection) : "out of memory") << "\n";
    } else if (!Resource::SourceArchiveFile::readBlob(connection, "configuration.json", bytes)) {
        bytes.clear();
    }
    sqlite3_close(connection);

    Json::Value config;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* text = reinterpret_cast<const char*>(bytes.data());
    if (bytes.empty() || !reader->parse(text, text + bytes.size(), &config, &errors) || !config.isObject())
        config = Json::Value(Json::objectValue);  // reported below as a missing "name"

    const char* tag = "readConfig";
    std::string name, projectionName;
    double values[8] = {startX, startY, scaleX, scaleY, rotateX, rotateY, pixelBounds[3], pixelBounds[4]};
    static const char* const kDoubles[8] = {"start-x", "start-y", "scale-x",  "scale-y",
                                            "rotate-x", "rotate-y", "bitmap-x", "bitmap-y"};
    int32_t tileX = tileWidth, tileY = tileHeight;
    if (!json_String(result, config, kLocalOwner, tag, "name", name))
        return true;
    mName = name;
    if (!json_String(result, config, kLocalOwner, tag, "projection", projectionName))
        return true;
    if (Tarv::IProjection* p = Convertion::getProjection(projectionName, true))
        projection = p;
    bool complete = true;
    for (int i = 0; i < 8 && complete; ++i)
        complete = json_Real(result, config, kLocalOwner, tag, kDoubles[i], values[i]);
    startX = values[0];
    startY = values[1];
    scaleX = values[2];
    scaleY = values[3];
    rotateX = values[4];
    rotateY = values[5];
    if (!complete || !json_Int(result, config, kLocalOwner, tag, "tile-x", tileX) ||
        !json_Int(result, config, kLocalOwner, tag, "tile-y", tileY)) {
        tileX = tileWidth;
        tileY = tileHeight;
    }
    if (!localGridAcceptable(result, values[6], values[7], tileX, tileY, tag))
        return false;
    pixelBounds[3] = values[6];
    pixelBounds[4] = values[7];
    tileWidth = tileX;
    tileHeight = tileY;
    return true;
}

bool LocalMapServiceLayer::configureUsingArchive(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    const char* tag = "configureUsingArchive";
    std::string location;
    if (!json_String(result, params, kLocalOwner, tag, "archive", location))
        return false;
    readTransformKeys(params, result, tag);
    if (!readArchiveConfig(location, result))
        return false;
    const size_t cut = location.find_last_of("/\\");
    const std::string fileName = cut == std::string::npos ? location : location.substr(cut + 1);
    if (fileName.empty()) {
        Tarv::printMessage(Tarv::LogError, "LocalMap::LocalMapServiceLayer::configureUsingArchive()",
                           "configureUsingArchive : invalid archive location : %s. The location have to contains a "
                           "file name.",
                           location.c_str());
        Tarv::reportError(result, Tarv::LogError,
                          "configureUsingArchive : invalid archive location : %s. The location have to contains a "
                          "file name.",
                          location.c_str());
        return false;
    }
    // A second configuration from the same archive keeps one prefix.
    const std::string oldPrefix = "archive://" + archiveName + "/";
    if (!archiveName.empty() && mName.compare(0, oldPrefix.size(), oldPrefix) == 0)
        mName.erase(0, oldPrefix.size());
    archiveName = fileName;
    Resource::SourceArchiveFile::registerArchive(fileName, location);
    mName = "archive://" + fileName + "/" + mName;
    applyTransform();
    return true;
}

// ------------------------------------------------------------------ commands

bool LocalMapServiceLayer::getMaxLod(const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "lod") = maxLevel;
    return true;
}

bool LocalMapServiceLayer::getAnnotationMask(const Json::Value& params, Json::Value& result)
{
    const char* tag = "getAnnotationMask";
    int32_t lod = 0, id = -1;
    std::string format = "pixels";
    json_Int_Opt(result, params, kLocalOwner, tag, "lod", lod);
    json_Int_Opt(result, params, kLocalOwner, tag, "id", id);
    json_String_Opt(result, params, kLocalOwner, tag, "format", format);
    const bool png = format == "png";
    const int32_t level = std::clamp(lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    const std::shared_ptr<Map2D::AnnotationManager> manager = annotationManager();
    if (!manager || !mComposite)
        return false;
    const double bx = pixelBounds[3], by = pixelBounds[4];
    const double* all = manager->bounds();
    if (!(all[0] < bx && all[2] > 0 && all[1] < by && all[3] > 0))
        return false;
    bool sent = false;
    for (size_t i = 0; i < manager->size(); ++i) {
        Map2D::Annotation a = manager->at(i);
        if (id != -1 && a.id != id)
            continue;
        if (a.kind != Map2D::Annotation::MaskPoly && a.kind != Map2D::Annotation::UnmaskPoly)
            continue;
        double lo[2] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::max()};
        double hi[2] = {-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()};
        for (size_t k = 0; k + 1 < a.points.size(); k += 2) {
            lo[0] = std::min(lo[0], a.points[k]);
            lo[1] = std::min(lo[1], a.points[k + 1]);
            hi[0] = std::max(hi[0], a.points[k]);
            hi[1] = std::max(hi[1], a.points[k + 1]);
        }
        if (a.points.size() < 2)
            continue;
        const double margin = a.size * 0.5;
        const double startX = std::clamp(std::floor(lo[0]) - margin, 0.0, bx);
        const double endX = std::clamp(std::ceil(hi[0]) + margin, 0.0, bx);
        const double startY = std::clamp(std::floor(lo[1]) - margin, 0.0, by);
        const double endY = std::clamp(std::ceil(hi[1]) + margin, 0.0, by);
        const int64_t width = static_cast<int64_t>(endX - startX) >> shift;
        const int64_t height = static_cast<int64_t>(endY - startY) >> shift;
        // A mask is one byte a pixel; refuse masks beyond 256 MB.
        if (width <= 0 || height <= 0 || width * height > (int64_t(1) << 28))
            continue;
        const bool isMask = a.kind == Map2D::Annotation::MaskPoly;
        Tarv::Bitmap mask;
        mask.allocate(static_cast<int32_t>(width), static_cast<int32_t>(height), Tarv::Luminance8,
                      isMask ? 255 : 0);
        Map2D::TileFrame frame;
        frame.x0 = startX;
        frame.y0 = startY;
        frame.x1 = endX;
        frame.y1 = endY;
        frame.s0 = 0;
        frame.t0 = 0;
        frame.s1 = 1;
        frame.t1 = 1;
        if (!Map2D::AnnotationManager::rasterize(a, frame, isMask ? 0 : 255, mask, nullptr))
            continue;
        Json::Value callback(Json::objectValue);
        callback["action"] = "maskAvailable";
        callback["type"] = "mask";
        callback["layer-id"] = mId;
        callback["layer-name"] = mName;
        Json::Value& options = callback["options"];
        options["type"] = isMask ? "mask-poly" : "unmask-poly";
        options["index"] = static_cast<Json::UInt64>(i);
        options["id"] = a.id;
        options["startX"] = localIndex(startX);
        options["startY"] = localIndex(startY);
        options["endX"] = localIndex(endX);
        options["endY"] = localIndex(endY);
        options["width"] = mask.width;
        options["height"] = mask.height;
        options["format"] = png ? "png" : "pixels";
        options["channels"] = 1;
        options["bpp"] = 8;
        std::vector<uint8_t> payload;
        if (png)
            mask.encodePNG(payload);
        else
            payload = mask.pixels;
        mComposite->sendDataCallback(callback, std::move(payload));
        sent = true;
    }
    return sent;
}

bool LocalMapServiceLayer::setRadiometricAdjustmentGrid(const Json::Value& params, Json::Value& result)
{
    const char* tag = "setRadiometricAdjustmentGrid";
    const bool wasEnabled = radiometricEnabled;
    json_Bool_Opt(result, params, kLocalOwner, tag, "enabled", radiometricEnabled);
    radiometricDirty = radiometricEnabled && !wasEnabled;
    json_Int_Opt(result, params, kLocalOwner, tag, "width", gridWidth);
    json_Int_Opt(result, params, kLocalOwner, tag, "height", gridHeight);
    json_String_Opt(result, params, kLocalOwner, tag, "format", gridFormat);
    const int32_t bands = gridFormat == "luminance" ? 1 : 3;
    const int64_t cells = static_cast<int64_t>(gridWidth) * gridHeight;
    const int64_t n = bands * cells;

    struct Grid {
        const char* key;
        const char* message;
        std::shared_ptr<Render::TextureResource>* current;
        std::shared_ptr<Render::TextureResource>* pending;
        float* range;
        float* minimum;
    };
    const Grid grids[2] = {
        {"contrast", "Size of radiometric contrast array does not match width, height and bands given.",
         &contrastTexture, &pendingContrastTexture, &contrastRange, &contrastMin},
        {"brightness", "Size of radiometric brightness array does not match width, height and bands given.",
         &brightnessTexture, &pendingBrightnessTexture, &brightnessRange, &brightnessMin}};
    for (const Grid& g : grids) {
        const Json::Value* array = Tarv::findMember(params, g.key);
        if (!array || array->isNull())
            continue;
        radiometricDirty = true;
        if (!array->isArray() || gridWidth < 0 || gridHeight < 0 || cells > kLocalMaxGridCells ||
            static_cast<int64_t>(array->size()) != n) {
            Tarv::printMessage(Tarv::LogWarning, "LocalMap::LocalMapServiceLayer::setRadiometricAdjustmentGrid()",
                               "%s", g.message);
            Tarv::reportError(result, Tarv::LogWarning, "%s", g.message);
            return false;
        }
        std::vector<float> values;
        values.reserve(array->size());
        for (const Json::Value& v : *array)
            values.push_back(v.isNumeric() ? v.asFloat() : 0.0f);
        Tarv::Bitmap bitmap;
        encodeRadiometricGrid(values, gridWidth, gridHeight, bands, bitmap, *g.range, *g.minimum);
        auto texture = std::make_shared<Render::TextureResource>(compositeId(), bitmap, gridWidth, gridHeight, 0);
        if (!*g.current)
            *g.current = std::move(texture);
        else
            *g.pending = std::move(texture);
    }
    if (!radiometricEnabled) {
        contrastTextureHandle = 0;
        brightnessTextureHandle = 0;
        radiometricDirty = false;
    }
    ++renderOptionsVersion;
    markCompositeDirty();
    return true;
}

void LocalMapServiceLayer::update(const Tarv::LayerUpdateArgs&)
{
    if (!radiometricDirty)
        return;
    const auto handleOf = [](const std::shared_ptr<Render::TextureResource>& t) -> int32_t {
        return t && t->data ? static_cast<int32_t>(t->data->textureId) : 0;
    };
    if (pendingBrightnessTexture && pendingContrastTexture && handleOf(pendingBrightnessTexture) != 0 &&
        handleOf(pendingContrastTexture) != 0) {
        brightnessTexture = std::move(pendingBrightnessTexture);
        contrastTexture = std::move(pendingContrastTexture);
        pendingBrightnessTexture.reset();
        pendingContrastTexture.reset();
        ++renderOptionsVersion;
        markCompositeDirty();
    }
    const int32_t brightness = handleOf(brightnessTexture), contrast = handleOf(contrastTexture);
    if (brightness == brightnessTextureHandle && contrast == contrastTextureHandle)
        return;
    contrastScale = contrastRange;
    contrastOffset = contrastMin;
    brightnessScale = brightnessRange;
    brightnessOffset = brightnessMin;
    contrastTextureHandle = contrast;
    brightnessTextureHandle = brightness;
    radiometricDirty = false;
    // The tiles read the published grid when the options version moves.
    ++renderOptionsVersion;
    markCompositeDirty();
}

void LocalMapServiceLayer::release()
{
    if (!archiveName.empty())
        Resource::SourceArchiveFile::closeArchive(archiveName);
    brightnessTexture.reset();
    contrastTexture.reset();
    pendingBrightnessTexture.reset();
    pendingContrastTexture.reset();
    IMap2DTileService::release();
}

} // namespace LocalMap
