#include "TileService/OrientedLocalMapServiceLayer.h"

#include <algorithm>
#include <cmath>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Foundation/Mat44.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/RenderOptions.h"
#include "Resource/DataRequest.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"

namespace OrientedLocalMap {

namespace {

constexpr const char* kOrientedOwner = "OrientedLocalMapServiceLayer";
constexpr double kOrientedMaxImageSide = 2147483648.0;

int32_t orientedIndex(double v)
{
    if (!(v > -2147483648.0))
        return std::numeric_limits<int32_t>::min();
    if (!(v < 2147483647.0))
        return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(v);
}

int32_t orientedClamp32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void orientedIdentity(double m[16])
{
    for (int i = 0; i < 16; ++i)
        m[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// out = inverse of m; the identity when m is singular.
void orientedInvert(const double m[16], double out[16])
{
    Tarv::vmath::Mat44<double> a(*reinterpret_cast<const double(*)[16]>(m)), inv;
    if (!a.getInverse(inv))
        inv.setIdentity();
    std::copy(inv.m, inv.m + 16, out);
}

// Reads an array of exactly 16 numbers; false (m untouched) otherwise.
bool orientedMatrix16(const Json::Value& params, const char* key, double m[16])
{
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || !v->isArray() || v->size() != 16)
        return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        if (!(*v)[i].isNumeric())
            return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m[i] = (*v)[i].asDouble();
    return true;
}

// c = a · b, column-major.
void orientedMultiply(const double a[16], const double b[16], double c[16])
{
    double r[16];
    for (int col = 0; col < 4; ++col)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[k * 4 + row] * b[col * 4 + k];
            r[col * 4 + row] = s;
        }
    std::copy(r, r + 16, c);
}

} // namespace

OrientedLocalMapServiceLayer::OrientedLocalMapServiceLayer(int32_t id) : Map2D::IMap2DTileService(id)
{
    registerCommands();
}

void OrientedLocalMapServiceLayer::registerCommands()
{
    commands = {{"configure", &OrientedLocalMapServiceLayer::configureOriented}};
    setReloadState(0);
    cameraX = cameraY = cameraZ = 0;
    sourceId = -1;
    orientedIdentity(innerMatrix);
    orientedIdentity(outerMatrix);
    focalLength = 0;
    omega = phi = kappa = ppx = ppy = 0;
    projectProjection = unprojectProjection = nullptr;
    setFlag(CustomVertices, true);
    setFlag(SnapToGround, false);
    renderOptions.renderFlags |= 0x80;
}

bool OrientedLocalMapServiceLayer::executeCommand(const std::string& name, const Json::Value& params,
                                                  Json::Value& replies)
{
    const auto it = commands.find(name);
    if (it == commands.end())
        return IMap2DTileService::executeCommand(name, params, replies);
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

bool OrientedLocalMapServiceLayer::configureOriented(const Json::Value& params, Json::Value& result)
{
    if (!configure(params, result))
        return false;
    const char* tag = "configure";
    std::string unprojectName, projectName;
    json_String_Opt(result, params, kOrientedOwner, tag, "unproject-callback", unprojectName);
    json_String_Opt(result, params, kOrientedOwner, tag, "project-callback", projectName);
    if (!unprojectName.empty())
        unprojectProjection = Convertion::getProjection(unprojectName, true);
    if (!projectName.empty())
        projectProjection = Convertion::getProjection(projectName, true);
    json_Int_Opt(result, params, kOrientedOwner, tag, "source-id", sourceId);
    double samples = imageWidth, lines = imageHeight, focal = focalLength;
    if (!json_String(result, params, kOrientedOwner, tag, "name", mName) ||
        !json_Real(result, params, kOrientedOwner, tag, "samples", samples) ||
        !json_Real(result, params, kOrientedOwner, tag, "lines", lines) ||
        !json_Real(result, params, kOrientedOwner, tag, "focal", focal))
        return false;
    if (!(samples > 0 && lines > 0 && samples <= kOrientedMaxImageSide && lines <= kOrientedMaxImageSide) ||
        !std::isfinite(focal)) {
        Tarv::reportError(result, Tarv::LogError,
                          "OrientedLocalMapServiceLayer configure: image %g x %g with focal length %g refused (sides "
                          "1 to 2^31 pixels, a finite focal length)",
                          samples, lines, focal);
        return false;
    }
    imageWidth = samples;
    imageHeight = lines;
    focalLength = focal;
    json_Real_Opt(result, params, kOrientedOwner, tag, "x0", cameraX);
    json_Real_Opt(result, params, kOrientedOwner, tag, "y0", cameraY);
    json_Real_Opt(result, params, kOrientedOwner, tag, "z0", cameraZ);
    json_Real_Opt(result, params, kOrientedOwner, tag, "ux", ux);
    json_Real_Opt(result, params, kOrientedOwner, tag, "vx", vx);
    json_Real_Opt(result, params, kOrientedOwner, tag, "uy", uy);
    json_Real_Opt(result, params, kOrientedOwner, tag, "vy", vy);
    json_Real_Opt(result, params, kOrientedOwner, tag, "ppx", ppx);
    json_Real_Opt(result, params, kOrientedOwner, tag, "ppy", ppy);
    if (!orientedMatrix16(params, "inner-matrix", innerMatrix)) {
        innerMatrix[0] = ux;
        innerMatrix[1] = vx;
        innerMatrix[4] = uy;
        innerMatrix[5] = vy;
        innerMatrix[3] = ppx;
        innerMatrix[7] = ppy;
    }
    orientedInvert(innerMatrix, inverseInnerMatrix);
    json_Real_Opt(result, params, kOrientedOwner, tag, "omega", omega);
    json_Real_Opt(result, params, kOrientedOwner, tag, "phi", phi);
    json_Real_Opt(result, params, kOrientedOwner, tag, "kappa", kappa);
    if (!orientedMatrix16(params, "outer-matrix", outerMatrix)) {
        const double co = std::cos(omega), so = std::sin(omega), cp = std::cos(phi), sp = std::sin(phi),
                     ck = std::cos(kappa), sk = std::sin(kappa);
        // Column-major: element [column * 4 + row].
        const double rx[16] = {1, 0, 0, 0, 0, co, so, 0, 0, -so, co, 0, 0, 0, 0, 1};
        const double ry[16] = {cp, 0, -sp, 0, 0, 1, 0, 0, sp, 0, cp, 0, 0, 0, 0, 1};
        const double rz[16] = {ck, sk, 0, 0, -sk, ck, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        double r[16];
        orientedMultiply(rx, ry, r);
        orientedMultiply(r, rz, outerMatrix);
        outerMatrix[12] = cameraX;
        outerMatrix[13] = cameraY;
        outerMatrix[14] = cameraZ;
    }
    orientedInvert(outerMatrix, inverseOuterMatrix);
    int32_t tileX = tileWidth, tileY = tileHeight;
    if (!json_Int(result, params, kOrientedOwner, tag, "tile-x", tileX) ||
        !json_Int(result, params, kOrientedOwner, tag, "tile-y", tileY))
        return false;
    if (tileX < 1 || tileY < 1 || tileX > 65536 || tileY > 65536) {
        Tarv::reportError(result, Tarv::LogError,
                          "OrientedLocalMapServiceLayer configure: tile size %d x %d refused (each side 1 to 65536 "
                          "pixels)",
                          tileX, tileY);
        return false;
    }
    tileWidth = tileX;
    tileHeight = tileY;

    double w = tileWidth, h = tileHeight;
    int32_t count = 0;
    for (bool more = true; more && count < 64;) {
        more = imageWidth / w > 1 && imageHeight / h > 1;
        ++count;
        w *= 2;
        h *= 2;
    }
    maxLevel = count - 1;
    rebuildResolutions();
    // A new orientation or interior model moves the tiles even when the
    // camera stays where it was: the next camera follow has them placed anew.
    cameraModelChanged_ = true;
    followCamera();
    computeExtents();
    reprojectExtents(compositeProjection());
    markCompositeDirty();
    return true;
}

void OrientedLocalMapServiceLayer::rebuildResolutions()
{
    double sx = 1, sy = 1;
    if (focalLength > 0) {
        const double* inv = inverseInnerMatrix;
        const double h = std::abs(static_cast<double>(planeDistance));
        sx = h / focalLength * (inv[0] + inv[4] + inv[12]);
        sy = h / focalLength * (inv[1] + inv[5] + inv[13]);
    }
    double base = std::max(std::abs(sx), std::abs(sy));
    std::vector<double> levels;
    for (int32_t i = 0; i <= maxLevel; ++i) {
        levels.insert(levels.begin(), base);
        base *= 2;
    }
    levelResolutions.swap(levels);
}

void OrientedLocalMapServiceLayer::followCamera()
{
    // The composite's frame is the map frame and its origin the map origin.
    groundMatrix[0][0] = 1;
    groundMatrix[0][1] = 0;
    groundMatrix[0][2] = 0;
    groundMatrix[1][0] = 0;
    groundMatrix[1][1] = 1;
    groundMatrix[1][2] = 0;
    const float relative[3] = {static_cast<float>(outerMatrix[12]), static_cast<float>(outerMatrix[13]),
                               static_cast<float>(outerMatrix[14])};
    double up[3] = {0, 0, 1};
    if (mComposite && mComposite->isGeocentric()) {
        const double n = std::sqrt(double(relative[0]) * relative[0] + double(relative[1]) * relative[1] +
                                   double(relative[2]) * relative[2]);
        if (n > 0)
            for (int i = 0; i < 3; ++i)
                up[i] = relative[i] / n;
    }
    planeDistance = static_cast<float>(-(relative[0] * up[0] + relative[1] * up[1] + relative[2] * up[2]));
    if (!std::equal(relative, relative + 3, cameraOffset)) {
        std::copy(relative, relative + 3, cameraOffset);
        setFlag(GeometryChanged, true);
        rebuildResolutions();
    } else {
        setFlag(GeometryChanged, cameraModelChanged_);
    }
}

void OrientedLocalMapServiceLayer::update(const Tarv::LayerUpdateArgs&)
{
    followCamera();
    // The frame's update has passed a configured change on to the tiles.
    cameraModelChanged_ = false;
}

void OrientedLocalMapServiceLayer::mapToPixel(const double in[3], double out[3]) const
{
    double p[3] = {in[0], in[1], in[2]};
    if (projectProjection && unprojectProjection) {
        unprojectProjection->transform(projectProjection, p, true, 1, -1);
    } else {
        const double* m = inverseOuterMatrix;
        const double c[3] = {m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12],
                             m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13],
                             m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14]};
        const double u = c[2] != 0 ? -focalLength * c[0] / c[2] : 0;
        const double v = c[2] != 0 ? -focalLength * c[1] / c[2] : 0;
        const double* k = innerMatrix;
        p[0] = k[0] * u + k[4] * v + k[8] * c[2] + k[12];
        p[1] = k[1] * u + k[5] * v + k[9] * c[2] + k[13];
    }
    out[0] = p[0] + imageWidth / 2;
    out[1] = p[1] + imageHeight / 2;
    out[2] = 0;
}

void OrientedLocalMapServiceLayer::pixelToMap(double x, double y, double out[3]) const
{
    double d[3] = {x - imageWidth / 2, y - imageHeight / 2, -focalLength};
    if (projectProjection && unprojectProjection) {
        projectProjection->transform(unprojectProjection, d, true, 1, -1);
    } else {
        const double* k = inverseInnerMatrix;
        const double q[3] = {k[0] * d[0] + k[4] * d[1] + k[8] * d[2] + k[12],
                             k[1] * d[0] + k[5] * d[1] + k[9] * d[2] + k[13], -focalLength};
        const double* r = outerMatrix;
        for (int i = 0; i < 3; ++i)
            d[i] = r[i] * q[0] + r[4 + i] * q[1] + r[8 + i] * q[2];
    }
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double n[3] = {0, 0, 1};
    if (mComposite && mComposite->isGeocentric()) {
        const double e = std::sqrt(double(cameraOffset[0]) * cameraOffset[0] +
                                   double(cameraOffset[1]) * cameraOffset[1] +
                                   double(cameraOffset[2]) * cameraOffset[2]);
        if (e > 0)
            for (int i = 0; i < 3; ++i)
                n[i] = cameraOffset[i] / e;
    }
    double unit[3] = {0, 0, 0};
    if (length > 0)
        for (int i = 0; i < 3; ++i)
            unit[i] = d[i] / length;
    const double nd = n[0] * unit[0] + n[1] * unit[1] + n[2] * unit[2];
    if (!(nd <= -1e-7)) {
        std::copy(d, d + 3, out);
        return;
    }
    const double t = planeDistance / nd;
    double g[3];
    for (int i = 0; i < 3; ++i)
        g[i] = cameraOffset[i] + unit[i] * t;
    out[0] = groundMatrix[0][0] * g[0] + groundMatrix[0][1] * g[1] + groundMatrix[0][2] * g[2];
    out[1] = groundMatrix[1][0] * g[0] + groundMatrix[1][1] * g[1] + groundMatrix[1][2] * g[2];
    out[2] = 0;
}

bool OrientedLocalMapServiceLayer::projectVertex(const double in[3], double out[3]) const
{
    double d[3] = {in[0] - imageWidth / 2, in[1] - imageHeight / 2, -focalLength};
    if (projectProjection && unprojectProjection) {
        projectProjection->transform(unprojectProjection, d, true, 1, -1);
    } else {
        const double* k = inverseInnerMatrix;
        const double q[3] = {k[0] * d[0] + k[4] * d[1] + k[8] * d[2] + k[12],
                             k[1] * d[0] + k[5] * d[1] + k[9] * d[2] + k[13],
                             k[2] * d[0] + k[6] * d[1] + k[10] * d[2] + k[14]};
        const double* r = outerMatrix;
        for (int i = 0; i < 3; ++i)
            d[i] = r[i] * q[0] + r[4 + i] * q[1] + r[8 + i] * q[2];
    }
    std::copy(d, d + 3, out);
    return true;
}

void OrientedLocalMapServiceLayer::computeExtents()
{
    for (int i = 0; i < 3; ++i) {
        extents[i] = std::numeric_limits<double>::max();
        extents[i + 3] = -std::numeric_limits<double>::max();
    }
    for (int corner = 0; corner < 4; ++corner) {
        double p[3];
        pixelToMap((corner & 1) ? imageWidth : 0, (corner & 2) ? imageHeight : 0, p);
        extents[0] = std::min(extents[0], p[0]);
        extents[1] = std::min(extents[1], p[1]);
        extents[3] = std::max(extents[3], p[0]);
        extents[4] = std::max(extents[4], p[1]);
    }
    extents[2] = extents[5] = 0;
    std::copy(extents, extents + 6, displayExtents);
}

double OrientedLocalMapServiceLayer::finestResolution() const
{
    if (levelResolutions.empty())
        return 0;
    return levelResolutions[static_cast<size_t>(std::clamp(maxLevel, 0, int32_t(levelResolutions.size()) - 1))];
}

double OrientedLocalMapServiceLayer::coarsestResolution() const
{
    return levelResolutions.empty() ? 0 : levelResolutions.front();
}

double OrientedLocalMapServiceLayer::resolutionAt(int32_t lod) const
{
    if (levelResolutions.empty())
        return 3.4028234663852886e38;
    const int32_t level = std::min(lod, maxLevel);
    const int32_t index = level < 1 ? 0 : level - 1;
    return levelResolutions[static_cast<size_t>(std::min(index, int32_t(levelResolutions.size()) - 1))];
}

void OrientedLocalMapServiceLayer::pixelRect(const Map2D::TileRequest& tile, int64_t& x0, int64_t& y0, int64_t& x1,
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

void OrientedLocalMapServiceLayer::tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const
{
    const double in[3] = {x, y, 0};
    double pixel[3];
    mapToPixel(in, pixel);
    int32_t column = orientedIndex(std::ceil(pixel[0] / tileWidth) - 1);
    int32_t row = orientedIndex(std::ceil(pixel[1] / tileHeight) - 1);
    const int32_t level = std::clamp(lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    tile.x = column >> shift;
    tile.y = row >> shift;
    tile.lod = level;
    tile.mapType = static_cast<uint32_t>(mapTypeIndex());
    tile.setKey();
}

void OrientedLocalMapServiceLayer::tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    min[0] = min[1] = std::numeric_limits<double>::max();
    max[0] = max[1] = -std::numeric_limits<double>::max();
    for (int corner = 0; corner < 4; ++corner) {
        double p[3];
        pixelToMap(static_cast<double>((corner & 1) ? x1 : x0), static_cast<double>((corner & 2) ? y1 : y0), p);
        min[0] = std::min(min[0], p[0]);
        min[1] = std::min(min[1], p[1]);
        max[0] = std::max(max[0], p[0]);
        max[1] = std::max(max[1], p[1]);
    }
}

void OrientedLocalMapServiceLayer::tileGeometry(const Map2D::TileRequest& tile, double box[4], double uv[4],
                                                double matrix[16]) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    double right = static_cast<double>(x1), bottom = static_cast<double>(y1);
    uv[0] = uv[1] = 0;
    uv[2] = uv[3] = 1;
    if (right > imageWidth && x1 != x0) {
        uv[2] = 1 - (right - imageWidth) / static_cast<double>(x1 - x0);
        right = imageWidth;
    }
    if (bottom > imageHeight && y1 != y0) {
        uv[3] = 1 - (bottom - imageHeight) / static_cast<double>(y1 - y0);
        bottom = imageHeight;
    }
    box[0] = static_cast<double>(x0);
    box[1] = static_cast<double>(y0);
    box[2] = right;
    box[3] = bottom;
    orientedIdentity(matrix);
}

void OrientedLocalMapServiceLayer::textureWindow(const double*, const double*, double uvMin[2], double uvMax[2]) const
{
    uvMin[0] = uvMin[1] = 0;
    uvMax[0] = uvMax[1] = 1;
}

void OrientedLocalMapServiceLayer::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    const int32_t level = std::clamp(lod, 0, std::max(maxLevel, 0));
    const int32_t shift = std::clamp(maxLevel - level, 0, 31);
    column = orientedIndex(imageWidth / static_cast<double>(static_cast<int64_t>(tileWidth) << shift));
    row = orientedIndex(imageHeight / static_cast<double>(static_cast<int64_t>(tileHeight) << shift));
}

void OrientedLocalMapServiceLayer::minTileIndex(int32_t, int32_t& column, int32_t& row) const
{
    column = 0;
    row = 0;
}

bool OrientedLocalMapServiceLayer::isVisibleFrom(const Foundation::Camera& camera) const
{
    const Foundation::AABB3<double> box(
        Foundation::Vector3<double>(displayExtents[0], displayExtents[1], displayExtents[2]),
        Foundation::Vector3<double>(displayExtents[3], displayExtents[4], displayExtents[5]));
    return camera.frustum.intersectsBox(box);
}

bool OrientedLocalMapServiceLayer::containsPoint(const double point[3]) const
{
    double pixel[3];
    mapToPixel(point, pixel);
    return pixel[0] >= 0 && pixel[0] < imageWidth && pixel[1] >= 0 && pixel[1] < imageHeight;
}

void OrientedLocalMapServiceLayer::requestAddress(const Map2D::TileRequest& tile, std::string& address) const
{
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    address = mName + "/" + std::to_string(x0) + "/" + std::to_string(y0) + "/" + std::to_string(x1) + "/" +
              std::to_string(y1);
}

void OrientedLocalMapServiceLayer::getTileRequest(const Map2D::TileRequest& tile, Resource::Request& request) const
{
    IMap2DTileService::getTileRequest(tile, request);
    int64_t x0, y0, x1, y1;
    pixelRect(tile, x0, y0, x1, y1);
    auto data = std::make_shared<Tarv::DataRequest>(mName);
    data->ownerId = mComposite ? mComposite->getId() : -1;
    data->layerId = mId;
    data->type = 1;
    data->startX = orientedClamp32(x0);
    data->startY = orientedClamp32(y0);
    data->endX = orientedClamp32(x1);
    data->endY = orientedClamp32(y1);
    data->flag = reloadState() != 0 ? reloadState() : 3;
    data->outputWidth = tileWidth;
    data->outputHeight = tileHeight;
    data->sourceId = sourceId;
    request.userData = std::move(data);
}

} // namespace OrientedLocalMap
