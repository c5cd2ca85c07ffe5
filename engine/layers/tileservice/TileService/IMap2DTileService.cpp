#include "TileService/IMap2DTileService.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <iterator>

#include "Compositing/Composite.h"
#include "Foundation/Camera.h"
#include "Projection/IProjection.h"
#include "Projection/ProjectionRegistry.h"
#include "RenderCore/IDevice.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "TileService/AnnotationManager.h"
#include "context/IContext.h"

namespace Map2D {

namespace {

constexpr const char* kServiceOwner = "IMap2DTileService";
constexpr double kDoubleMax = std::numeric_limits<double>::max();

// The command name the configure keys are reported under.
constexpr const char* kTileServiceConfigureCmd = "configure_check";

bool isFiniteXY(const double e[6])
{
    return e[0] > -kDoubleMax && e[1] > -kDoubleMax && e[3] < kDoubleMax && e[4] < kDoubleMax;
}

void setUnboundedBox(double e[6])
{
    e[0] = e[1] = e[2] = -kDoubleMax;
    e[3] = e[4] = e[5] = kDoubleMax;
}

void setEmptyBox(double e[6])
{
    e[0] = e[1] = e[2] = kDoubleMax;
    e[3] = e[4] = e[5] = -kDoubleMax;
}

void growServiceBox(double e[6], const double p[3])
{
    for (int i = 0; i < 3; ++i) {
        e[i] = std::min(e[i], p[i]);
        e[i + 3] = std::max(e[i + 3], p[i]);
    }
}

bool transformPoint(Tarv::IProjection* from, Tarv::IProjection* to, double p[3])
{
    if (!from || !to || from == to)
        return true;
    if (!from->transform(to, p, true, 1, -1))
        return false;
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

} // namespace

namespace Mercator {

void toGeographic(double x, double y, double& longitude, double& latitude)
{
    x = std::clamp(x, -kHalfWidth, kHalfWidth);
    y = std::clamp(y, -kHalfWidth, kHalfWidth);
    longitude = x * kDegreesPerMetre;
    latitude = (2 * std::atan(std::exp(y * kDegreesPerMetre * 0.017453292519943295)) - 1.5707963267948966) *
               57.29577951308232;
}

void fromGeographic(double longitude, double latitude, double& x, double& y)
{
    longitude = std::clamp(longitude, -180.0, 180.0);
    latitude = std::clamp(latitude, -kLatitudeLimit, kLatitudeLimit);
    x = longitude * kMetresPerDegree;
    y = std::log(std::tan(latitude * 0.008726646259971648 + 0.7853981633974483)) * 57.29577951308232 *
        kMetresPerDegree;
}

} // namespace Mercator

IMap2DTileService::IMap2DTileService(int32_t id) : Tarv::IBaseLayer(id)
{
    baseCommands_ = {
        {"configure", &IMap2DTileService::configure},
        {"setRenderOptions", &IMap2DTileService::setRenderOptions},
        {"getExtents", &IMap2DTileService::getExtents},
        {"getZoomForLod", &IMap2DTileService::getZoomForLod},
        {"getLodForZoom", &IMap2DTileService::getLodForZoom},
        {"annotate", &IMap2DTileService::annotate},
    };
}

IMap2DTileService::~IMap2DTileService() = default;

bool IMap2DTileService::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    auto it = ownCommands.find(name);
    if (it == ownCommands.end()) {
        it = baseCommands_.find(name);
        if (it == baseCommands_.end())
            return Tarv::IBaseLayer::executeCommand(name, params, replies);
    }
    Json::Value result;
    const bool ok = (this->*(it->second))(params, result);
    Tarv::appendResult(replies, result);
    return ok;
}

void IMap2DTileService::onProjectionChanged(Tarv::IProjection*, Tarv::IProjection* after)
{
    reprojectExtents(after);
}

Tarv::IProjection* IMap2DTileService::compositeProjection() const
{
    return mComposite ? mComposite->projection : nullptr;
}

void IMap2DTileService::markCompositeDirty()
{
    if (mComposite)
        mComposite->markDirty();
}

// ------------------------------------------------------------------ configure

bool IMap2DTileService::configure(const Json::Value& params, Json::Value& result)
{
    configureLoading(params, result);
    configureProjection(params, result);
    configureFiltering(params, result);
    configureDrawing(params, result);
    configureAccess(params, result);
    configureMaxExtent(params, result);
    reprojectExtents(compositeProjection());
    configureServers(params, result);
    if (const Json::Value* options = Tarv::findMember(params, "setRenderOptions"); options && !options->isNull())
        setRenderOptions(*options, result);
    markCompositeDirty();
    return true;
}

void IMap2DTileService::readFlagKeys(const ServiceFlagKey* keys, size_t count, const Json::Value& params,
                                     Json::Value& result)
{
    for (const ServiceFlagKey* k = keys; k != keys + count; ++k) {
        bool v = hasFlag(k->flag);
        json_Bool_Opt(result, params, kServiceOwner, kTileServiceConfigureCmd, k->key, v);
        setFlag(k->flag, v);
    }
}

void IMap2DTileService::configureLoading(const Json::Value& params, Json::Value& result)
{
    const char* cmd = kTileServiceConfigureCmd;
    static const ServiceFlagKey kFirst[] = {{"lod-ceil", LodCeil}};
    readFlagKeys(kFirst, std::size(kFirst), params, result);
    json_Int_Opt(result, params, kServiceOwner, cmd, "max-keys", maxKeys);
    static const ServiceFlagKey kFlags[] = {{"use-parent-tile", UseParentTile}, {"use-border-tile", UseBorderTile}};
    readFlagKeys(kFlags, std::size(kFlags), params, result);
    bool depth = useDepthTest != 0;
    json_Bool_Opt(result, params, kServiceOwner, cmd, "use-depth-test", depth);
    useDepthTest = depth ? 1 : 0;
    static const ServiceFlagKey kMore[] = {{"have-holes", HaveHoles},
                                           {"lod-using-angle", LodUsingAngle},
                                           {"have-premultiply-alpha", HavePremultiplyAlpha},
                                           {"snap-to-ground", SnapToGround}};
    readFlagKeys(kMore, std::size(kMore), params, result);
    bool discard = hasFlag(DiscardMask);
    json_Bool_Opt(result, params, kServiceOwner, cmd, "discard-mask", discard);
    if (discard != hasFlag(DiscardMask)) {
        setFlag(DiscardMask, discard);
        setReloadState(ReloadImages);
    }
    if (const Json::Value* v = Tarv::findMember(params, "no-data-value"); v && !v->isNull()) {
        float value = noDataValue;
        json_Float_Opt(result, params, kServiceOwner, cmd, "no-data-value", value);
        noDataValue = value;
        setFlag(HasNoDataValue, true);
    }
}

void IMap2DTileService::configureProjection(const Json::Value& params, Json::Value& result)
{
    std::string projectionName;
    json_String_Opt(result, params, kServiceOwner, kTileServiceConfigureCmd, "projection", projectionName);
    if (!projectionName.empty())
        projection = Convertion::getProjection(projectionName, true);
    if (!projection) {
        projection = Convertion::getProjection("EPSG:3857", true);
        Tarv::printMessage(Tarv::LogWarning, "Map2D::IMap2DTileService::configure_check()",
                           "No projection defined for %s (%s), using EPSG:3857", mName.c_str(), mType.c_str());
    }
}

void IMap2DTileService::configureFiltering(const Json::Value& params, Json::Value& result)
{
    const char* cmd = kTileServiceConfigureCmd;
    json_Int_Opt(result, params, kServiceOwner, cmd, "priority", mPriority);
    json_Int_Opt(result, params, kServiceOwner, cmd, "retry", retryCount);
    bool filtering = useFiltering != 0, overriding = overrideFiltering != 0;
    json_Bool_Opt(result, params, kServiceOwner, cmd, "use-filtering", filtering);
    json_Bool_Opt(result, params, kServiceOwner, cmd, "override-filtering", overriding);
    useFiltering = filtering ? 1 : 0;
    overrideFiltering = overriding ? 1 : 0;

    int32_t minFilter = 0, magFilter = 0;
    json_Int_Opt(result, params, kServiceOwner, cmd, "min-filter", minFilter);
    json_Int_Opt(result, params, kServiceOwner, cmd, "mag-filter", magFilter);
    if (minFilter >= 0 && minFilter <= 5 && magFilter >= 0 && magFilter <= 1) {
        static const uint16_t kMinBits[6] = {0, 1, 2, 4, 8, 16};
        filterBits = static_cast<uint16_t>(kMinBits[minFilter] | (magFilter == 0 ? 0x20 : 0x40));
    } else {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "Setting invalid min-filter/mag-filter. min-filter has to be 0-5 and mag-filter has to "
                           "be 0-1, disabling user defined filters");
        overrideFiltering = 0;
    }
}

void IMap2DTileService::configureDrawing(const Json::Value& params, Json::Value& result)
{
    const char* cmd = kTileServiceConfigureCmd;
    json_Int_Opt(result, params, kServiceOwner, cmd, "version", version);
    float newAlpha = alpha;
    json_Float_Opt(result, params, kServiceOwner, cmd, "alpha", newAlpha);
    if (newAlpha != alpha) {
        alpha = newAlpha;
        ++renderOptionsVersion;
    }
    json_Float_Opt(result, params, kServiceOwner, cmd, "lod-factor", lodFactor);
    json_Real_Opt(result, params, kServiceOwner, cmd, "min-pixel-coverage", minPixelCoverage);
    json_Real_Opt(result, params, kServiceOwner, cmd, "height-offset", heightOffset);
    json_Real_Opt(result, params, kServiceOwner, cmd, "height-scale", heightScale);
    static const ServiceFlagKey kGeometry[] = {{"is-heightmap", IsHeightmap}, {"have-geometry", HaveGeometry}};
    readFlagKeys(kGeometry, std::size(kGeometry), params, result);
}

// The server's credentials and peer checks, then the level of detail's dead zone.
void IMap2DTileService::configureAccess(const Json::Value& params, Json::Value& result)
{
    const char* cmd = kTileServiceConfigureCmd;
    json_String_Opt(result, params, kServiceOwner, cmd, "username", userName);
    json_String_Opt(result, params, kServiceOwner, cmd, "password", password);
    json_String_Opt(result, params, kServiceOwner, cmd, "ca-certificate-file", caCertificateFile);
    static const ServiceFlagKey kLast[] = {{"ignore-peer-verification", IgnorePeerVerification},
                                           {"column-major", ColumnMajor}};
    readFlagKeys(kLast, std::size(kLast), params, result);

    float deadZone = 0.05f;
    json_Float_Opt(result, params, kServiceOwner, cmd, "lod-dead-zone", deadZone);
    if (deadZone > 0.95f)
        deadZone = 0.95f;
    if (deadZone < 0)
        deadZone = 0;
    lodDeadZone = deadZone;
}

void IMap2DTileService::configureMaxExtent(const Json::Value& params, Json::Value& result)
{
    const Json::Value* box = Tarv::findMember(params, "maxExtent");
    if (!box)
        return;
    bool numeric = box->isArray() && (box->size() == 4 || box->size() == 6);
    if (numeric)
        for (const Json::Value& v : *box)
            numeric = numeric && v.isNumeric();
    if (!numeric) {
        setFlag(MaxExtentGiven, false);
        return;
    }
    double lo[3], hi[3];
    if (box->size() == 4) {
        lo[0] = (*box)[0].asDouble();
        lo[1] = (*box)[1].asDouble();
        hi[0] = (*box)[2].asDouble();
        hi[1] = (*box)[3].asDouble();
        lo[2] = -0.01f;
        hi[2] = hasFlag(HaveGeometry) ? 400.0f : 0.01f;
    } else {
        for (int i = 0; i < 3; ++i) {
            lo[i] = (*box)[i].asDouble();
            hi[i] = (*box)[i + 3].asDouble();
        }
    }
    setFlag(MaxExtentGiven, true);
    std::string from;
    json_String_Opt(result, params, kServiceOwner, kTileServiceConfigureCmd, "maxExtent-projection", from);
    Tarv::IProjection* source = from.empty() ? nullptr : Convertion::getProjection(from, true);
    if (source && source != projection) {
        double a[3] = {lo[0], lo[1], lo[2]}, b[3] = {hi[0], hi[1], hi[2]};
        if (transformPoint(source, projection, a) && transformPoint(source, projection, b)) {
            std::copy(a, a + 3, lo);
            std::copy(b, b + 3, hi);
        } else {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "Failed to project maxExtent from projection: %s for layer: %d", from.c_str(), mId);
        }
    }
    for (int i = 0; i < 3; ++i) {
        extents[i] = std::min(lo[i], hi[i]);
        extents[i + 3] = std::max(lo[i], hi[i]);
    }
}

void IMap2DTileService::configureServers(const Json::Value& params, Json::Value& result)
{
    json_Int_Opt(result, params, kServiceOwner, kTileServiceConfigureCmd, "default-server-type", defaultServerType);
    const Json::Value* servers = Tarv::findMember(params, "servers");
    if (!servers)
        return;
    serverUrls.clear();
    requestTemplates.clear();
    if (servers->isArray())
        for (const Json::Value& entry : *servers)
            readServerEntry(entry, result);
    else
        readServerEntry(*servers, result);
}

void IMap2DTileService::readServerEntry(const Json::Value& entry, Json::Value& result)
{
    if (!entry.isObject())
        return;
    int32_t type = 0;
    json_Int_Opt(result, entry, kServiceOwner, kTileServiceConfigureCmd, "type", type);
    std::vector<std::string>& urls = serverUrls[type];
    const Json::Value* list = Tarv::findMember(entry, "urls");
    if (list && list->isArray()) {
        for (const Json::Value& url : *list)
            if (url.isString())
                urls.push_back(url.asString());
        return;
    }
    const Json::Value* requests = Tarv::findMember(entry, "requests");
    if (!requests || !requests->isArray())
        return;
    for (const Json::Value& r : *requests) {
        if (!r.isObject() || !r["url"].isString())
            continue;
        Resource::Request request;
        request.url = r["url"].asString();
        urls.push_back(request.url);
        if (r["headers"].isObject())
            for (const std::string& name : r["headers"].getMemberNames())
                if (r["headers"][name].isString())
                    request.options.requestHeaders.emplace_back(name, r["headers"][name].asString());
        if (r["body"].isString()) {
            request.options.body = r["body"].asString();
            request.flags = static_cast<uint8_t>((request.flags & ~Resource::Request::StoreInCache) |
                                                 Resource::Request::NoShare);
        }
        request.options.userName = userName;
        request.options.password = password;
        request.options.ignoreCertificateErrors = hasFlag(IgnorePeerVerification);
        requestTemplates[type].push_back(request);
    }
}

// ------------------------------------------------------------------- extents

void IMap2DTileService::reprojectExtents(Tarv::IProjection* target)
{
    std::copy(extents, extents + 6, displayExtents);
    if (!target || !projection) {
        displayExtents[2] = -kDoubleMax;
        displayExtents[5] = kDoubleMax;
        return;
    }
    bool displayFailed = false, serviceFailed = false;
    const bool noneTarget = target->name == "NONE";
    if (isFiniteXY(extents)) {
        if (target != projection && !noneTarget) {
            setEmptyBox(displayExtents);
            bool all = true;
            for (int i = 0; i <= 8; ++i)
                for (int j = 0; j <= 8; ++j)
                    for (int k = 0; k < 2; ++k) {
                        double p[3] = {extents[0] + (extents[3] - extents[0]) * i * 0.125,
                                       extents[1] + (extents[4] - extents[1]) * j * 0.125,
                                       k == 0 ? extents[2] : extents[5]};
                        if (transformPoint(projection, target, p))
                            growServiceBox(displayExtents, p);
                        else
                            all = false;
                    }
            setFlag(DisplayExtentsExact, all);
            displayFailed = displayExtents[0] > displayExtents[3];
        } else {
            setFlag(DisplayExtentsExact, true);
        }
    } else {
        double window[4] = {-180, -85, 180, 85};
        if (target->hasBounds)
            std::copy(target->bounds, target->bounds + 4, window);
        if (projection->hasBounds) {
            window[0] = std::max(window[0], projection->bounds[0]);
            window[1] = std::max(window[1], projection->bounds[1]);
            window[2] = std::min(window[2], projection->bounds[2]);
            window[3] = std::min(window[3], projection->bounds[3]);
        }
        setEmptyBox(displayExtents);
        setEmptyBox(extents);
        for (int i = 0; i <= 8; ++i)
            for (int j = 0; j <= 8; ++j) {
                const double lon = window[0] + (window[2] - window[0]) * i * 0.125;
                const double lat = window[1] + (window[3] - window[1]) * j * 0.125;
                double a[3] = {lon, lat, 0}, b[3] = {lon, lat, 0};
                if (target->fromGlobal(a, true, 1) && std::isfinite(a[0]) && std::isfinite(a[1]))
                    growServiceBox(displayExtents, a);
                else
                    displayFailed = true;
                if (projection->fromGlobal(b, true, 1) && std::isfinite(b[0]) && std::isfinite(b[1]))
                    growServiceBox(extents, b);
                else
                    serviceFailed = true;
            }
        // The z range of a flat service stays what it was.
        extents[2] = -0.01;
        extents[5] = 0.01;
        if (displayExtents[2] == displayExtents[5]) {
            displayExtents[2] = -0.01;
            displayExtents[5] = 0.01;
        }
    }
    if (noneTarget) {
        std::copy(extents, extents + 6, displayExtents);
        displayFailed = serviceFailed;
    }
    if (displayFailed) {
        setUnboundedBox(displayExtents);
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Failed to project tileService maxExtent from %s to %s",
                           projection->name.c_str(), target->name.c_str());
    }
    if (serviceFailed)
        setUnboundedBox(extents);
}

bool IMap2DTileService::containsPoint(const double p[3]) const
{
    for (int i = 0; i < 3; ++i)
        if (!(p[i] >= extents[i] && p[i] <= extents[i + 3]))
            return false;
    return true;
}

// ---------------------------------------------------------------- lods, tiles

int32_t IMap2DTileService::lodForResolution(double r) const
{
    const int32_t lo = minLod(), hi = maxLod();
    for (int32_t lod = lo; lod <= hi; ++lod)
        if (r > resolutionAt(lod))
            return std::max(lod - 1, lo);
    return hi;
}

void IMap2DTileService::minTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    if (!(extents[0] > -kDoubleMax) || !(extents[1] > -kDoubleMax)) {
        column = row = -2147483647;
        return;
    }
    TileRequest a, b;
    tileAt(extents[3], extents[4], lod, a);
    tileAt(extents[0], extents[1], lod, b);
    column = std::min(a.x, b.x);
    row = std::min(a.y, b.y);
}

void IMap2DTileService::maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const
{
    if (!(extents[3] < kDoubleMax) || !(extents[4] < kDoubleMax)) {
        column = row = 2147483647;
        return;
    }
    TileRequest a, b;
    tileAt(extents[0], extents[1], lod, a);
    double px = extents[3], py = extents[4];
    tileAt(px, py, lod, b);
    double lo[2], hi[2];
    tileBounds(b, lo, hi);
    const double w = (hi[0] - lo[0]) / 256.0, h = (hi[1] - lo[1]) / 256.0;
    bool moved = false;
    if (px - lo[0] < w) {
        px -= w;
        moved = true;
    }
    if (py - lo[1] < h) {
        py -= h;
        moved = true;
    }
    if (moved)
        tileAt(px, py, lod, b);
    column = std::max(a.x, b.x);
    row = std::max(a.y, b.y);
}

namespace {

struct TileRange {
    int32_t firstColumn, lastColumn, firstRow, lastRow;
};

} // namespace

static bool clampedRange(const IMap2DTileService& s, int32_t lod, const double rect[4], TileRange& view,
                         TileRange& limits)
{
    TileRequest corners[4];
    s.tileAt(rect[0], rect[1], lod, corners[0]);
    s.tileAt(rect[2], rect[1], lod, corners[1]);
    s.tileAt(rect[0], rect[3], lod, corners[2]);
    s.tileAt(rect[2], rect[3], lod, corners[3]);
    view = {corners[0].x, corners[0].x, corners[0].y, corners[0].y};
    for (const TileRequest& c : corners) {
        view.firstColumn = std::min(view.firstColumn, c.x);
        view.lastColumn = std::max(view.lastColumn, c.x);
        view.firstRow = std::min(view.firstRow, c.y);
        view.lastRow = std::max(view.lastRow, c.y);
    }
    s.maxTileIndex(lod, limits.lastColumn, limits.lastRow);
    s.minTileIndex(lod, limits.firstColumn, limits.firstRow);
    view.firstColumn = std::max(view.firstColumn, limits.firstColumn);
    view.firstRow = std::max(view.firstRow, limits.firstRow);
    view.lastColumn = std::min(view.lastColumn, limits.lastColumn);
    view.lastRow = std::min(view.lastRow, limits.lastRow);
    return true;
}

void IMap2DTileService::collectTiles(int32_t lod, const double rect[4], std::vector<TileRequest>& list,
                                     int32_t border, float inner, float outer)
{
    lod = std::clamp(lod, minLod(), maxLod());
    TileRange view{}, limits{};
    clampedRange(*this, lod, rect, view, limits);
    if (static_cast<int64_t>(list.size()) > maxKeys)
        return;
    const int64_t dc = static_cast<int64_t>(view.lastColumn) - view.firstColumn;
    const int64_t dr = static_cast<int64_t>(view.lastRow) - view.firstRow;
    if (dc * dc > 10000 || dr * dr > 10000)
        return;
    const bool columnMajor = hasFlag(ColumnMajor);
    const int64_t outerFirst = columnMajor ? view.firstColumn - border : view.firstRow - border;
    const int64_t outerLast = columnMajor ? view.lastColumn + border : view.lastRow + border;
    const int64_t innerFirst = columnMajor ? view.firstRow - border : view.firstColumn - border;
    const int64_t innerLast = columnMajor ? view.lastRow + border : view.lastColumn + border;
    int64_t visited = 0;
    for (int64_t a = outerFirst; a <= outerLast; ++a)
        for (int64_t b = innerFirst; b <= innerLast; ++b) {
            if (++visited > maxKeys)
                return;
            const int64_t c = columnMajor ? a : b, r = columnMajor ? b : a;
            if (c < limits.firstColumn || c > limits.lastColumn || r < limits.firstRow || r > limits.lastRow)
                continue;
            TileRequest t;
            t.x = static_cast<int32_t>(c);
            t.y = static_cast<int32_t>(r);
            t.lod = lod;
            t.setKey();
            double lo[2], hi[2];
            tileBounds(t, lo, hi);
            t.box[0] = lo[0];
            t.box[1] = lo[1];
            t.box[2] = hi[0];
            t.box[3] = hi[1];
            t.mapType = static_cast<uint32_t>(mapTypeIndex());
            const bool isInner = c >= view.firstColumn && c <= view.lastColumn && r >= view.firstRow &&
                                 r <= view.lastRow;
            t.priority = isInner ? inner : outer;
            list.push_back(t);
            if (static_cast<int64_t>(list.size()) > maxKeys)
                return;
        }
}

bool IMap2DTileService::collectTilesBatch(int32_t lod, const double rect[4], std::vector<TileRequest>& list,
                                          int32_t border, int32_t batchSize, int32_t cursor[3], bool resume,
                                          float inner, float outer)
{
    lod = std::clamp(lod, minLod(), maxLod());
    TileRange view{}, limits{};
    clampedRange(*this, lod, rect, view, limits);
    const int64_t firstRow = static_cast<int64_t>(view.firstRow) - border;
    int64_t column = static_cast<int64_t>(view.firstColumn) - border;
    int64_t row = firstRow;
    if (resume) {
        column = cursor[0];
        row = cursor[1];
    }
    bool full = false;
    for (; column <= static_cast<int64_t>(view.lastColumn) + border; ++column, row = firstRow)
        for (; row <= static_cast<int64_t>(view.lastRow) + border; ++row) {
            if (column < limits.firstColumn || column > limits.lastColumn || row < limits.firstRow ||
                row > limits.lastRow)
                continue;
            if (full)
                return false;
            TileRequest t;
            t.x = static_cast<int32_t>(column);
            t.y = static_cast<int32_t>(row);
            t.lod = lod;
            t.setKey();
            double lo[2], hi[2];
            tileBounds(t, lo, hi);
            t.box[0] = lo[0];
            t.box[1] = lo[1];
            t.box[2] = hi[0];
            t.box[3] = hi[1];
            t.mapType = static_cast<uint32_t>(mapTypeIndex());
            const bool isInner = column >= view.firstColumn && column <= view.lastColumn && row >= view.firstRow &&
                                 row <= view.lastRow;
            t.priority = isInner ? inner : outer;
            list.push_back(t);
            if (static_cast<int32_t>(list.size()) >= batchSize) {
                cursor[0] = static_cast<int32_t>(column);
                cursor[1] = static_cast<int32_t>(row + 1);
                cursor[2] = lod;
                full = true;
            }
        }
    return true;
}

int64_t IMap2DTileService::countTiles(int32_t lod, const double rect[4]) const
{
    lod = std::clamp(lod, minLod(), maxLod());
    TileRange view{}, limits{};
    clampedRange(*this, lod, rect, view, limits);
    return (std::llabs(static_cast<int64_t>(view.lastRow) - view.firstRow) + 1) *
           (std::llabs(static_cast<int64_t>(view.lastColumn) - view.firstColumn) + 1);
}

void IMap2DTileService::tileGeometry(const TileRequest& tile, double box[4], double uv[4], double matrix[16]) const
{
    std::copy(tile.box, tile.box + 4, box);
    const double lo[2] = {tile.box[0], tile.box[1]}, hi[2] = {tile.box[2], tile.box[3]};
    textureWindow(lo, hi, uv, uv + 2);
    for (int i = 0; i < 16; ++i)
        matrix[i] = (i % 5 == 0) ? 1.0 : 0.0;
}

// ------------------------------------------------------------------ requests

std::string IMap2DTileService::serverUrlFor(const TileRequest& tile) const
{
    if (serverUrls.empty())
        return std::string();
    auto it = serverUrls.find(defaultServerType);
    if (it == serverUrls.end())
        it = serverUrls.begin();
    const std::vector<std::string>& urls = it->second;
    if (urls.empty())
        return std::string();
    return urls[static_cast<size_t>(tile.key % static_cast<uint64_t>(static_cast<uint32_t>(urls.size())))];
}

void IMap2DTileService::getTileRequest(const TileRequest& tile, Resource::Request& request) const
{
    if (!requestTemplates.empty()) {
        auto it = requestTemplates.find(defaultServerType);
        if (it == requestTemplates.end()) {
            Tarv::printMessage(Tarv::LogError, "Map2D::IMap2DTileService::getTileRequest()",
                               "Map type not found, defaulting to first one.");
            it = requestTemplates.begin();
        }
        if (!it->second.empty()) {
            request = it->second[static_cast<size_t>(tile.key % it->second.size())];
            requestAddress(tile, request.url);
            request.flags |= Resource::Request::NoShare;
            request.contextTag = version;
            return;
        }
    }
    requestAddress(tile, request.url);
    // The caches keep an entry per version: a new "version" loads afresh.
    request.contextTag = version;
    request.options.userName = userName;
    request.options.password = password;
    request.options.ignoreCertificateErrors = hasFlag(IgnorePeerVerification);
}

bool IMap2DTileService::isVisibleFrom(const Foundation::Camera& camera) const
{
    const Foundation::AABB3<double> box(
        Foundation::Vector3<double>(displayExtents[0], displayExtents[1], displayExtents[2]),
        Foundation::Vector3<double>(displayExtents[3], displayExtents[4], displayExtents[5]));
    if (!camera.frustum.intersectsBox(box))
        return false;
    if (!hasFlag(DisplayExtentsExact) || !isFiniteXY(displayExtents))
        return true;
    const Foundation::Vector3<double> centre((displayExtents[0] + displayExtents[3]) * 0.5,
                                             (displayExtents[1] + displayExtents[4]) * 0.5,
                                             (displayExtents[2] + displayExtents[5]) * 0.5);
    const double d = camera.pixelSizeAt(centre);
    const double dx = displayExtents[3] - displayExtents[0], dy = displayExtents[4] - displayExtents[1],
                 dz = displayExtents[5] - displayExtents[2];
    return d < std::sqrt(dx * dx + dy * dy + dz * dz) / minPixelCoverage;
}

bool IMap2DTileService::setMapType(int32_t type)
{
    if (serverUrls.count(type)) {
        // The same type again keeps the loaded images: only a change of
        // server asks for them to be fetched anew.
        if (type != defaultServerType) {
            defaultServerType = type;
            setReloadState(ReloadImages);
        }
        markCompositeDirty();
        return true;
    }
    if (!serverUrls.empty())
        defaultServerType = serverUrls.begin()->first;
    return false;
}

void IMap2DTileService::describe(Json::Value& out) const
{
    out["lod-ceil"] = hasFlag(LodCeil);
    out["max-keys"] = maxKeys;
    out["name"] = mName;
    out["type"] = mType;
    out["priority"] = mPriority;
    out["use-parent-tile"] = hasFlag(UseParentTile);
    out["use-border-tile"] = hasFlag(UseBorderTile);
    out["use-depth-test"] = useDepthTest != 0;
    out["have-premultiply-alpha"] = hasFlag(HavePremultiplyAlpha);
    if (projection)
        out["projection"] = projection->name;
    out["retry"] = retryCount;
    out["use-filtering"] = useFiltering != 0;
    out["override-filtering"] = overrideFiltering != 0;
    out["min-filter"] = filterBits & 0x1F;
    out["mag-filter"] = filterBits & 0x60;
    out["version"] = version;
    out["alpha"] = alpha;
    out["lod-factor"] = lodFactor;
    if (std::isfinite(extents[0]) && std::isfinite(extents[1]) && std::isfinite(extents[3]) &&
        std::isfinite(extents[4]) && isFiniteXY(extents)) {
        Json::Value box(Json::arrayValue);
        box.append(extents[0]);
        box.append(extents[1]);
        box.append(extents[3]);
        box.append(extents[4]);
        out["maxExtent"] = box;
    }
    out["default-server-type"] = defaultServerType;
    out["height-offset"] = heightOffset;
    out["height-scale"] = heightScale;
    out["is-heightmap"] = hasFlag(IsHeightmap);
    Json::Value servers(Json::arrayValue);
    for (const auto& entry : serverUrls) {
        Json::Value s;
        s["type"] = entry.first;
        Json::Value urls(Json::arrayValue);
        for (const std::string& u : entry.second)
            urls.append(u);
        s["urls"] = urls;
        servers.append(s);
    }
    out["servers"] = servers;
}

// ------------------------------------------------------------ other commands

bool IMap2DTileService::getExtents(const Json::Value&, Json::Value& result)
{
    double lo[3] = {extents[0], extents[1], extents[2]}, hi[3] = {extents[3], extents[4], extents[5]};
    if (projection && projection->name != "NONE") {
        projection->toGlobal(lo, true, 1);
        projection->toGlobal(hi, true, 1);
    }
    Json::Value aabb;
    aabb["min-x"] = lo[0];
    aabb["min-y"] = lo[1];
    aabb["min-z"] = lo[2];
    aabb["max-x"] = hi[0];
    aabb["max-y"] = hi[1];
    aabb["max-z"] = hi[2];
    Tarv::resultMember(result, "aabb") = aabb;
    return true;
}

bool IMap2DTileService::getZoomForLod(const Json::Value& params, Json::Value& result)
{
    int32_t lod = 0;
    if (!json_Int(result, params, kServiceOwner, "getZoomForLod", "lod", lod))
        return false;
    Tarv::resultMember(result, "zoom") = resolutionAt(lod);
    return true;
}

bool IMap2DTileService::getLodForZoom(const Json::Value& params, Json::Value& result)
{
    double zoom = 0;
    if (!json_Real(result, params, kServiceOwner, "getLodForZoom", "zoom", zoom))
        return false;
    Tarv::resultMember(result, "lod") = lodForResolution(zoom);
    return true;
}

bool IMap2DTileService::setRenderOptions(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "setRenderOptions";
    RenderOptions& o = renderOptions;
    if (const Json::Value* m = Tarv::findMember(params, "color-matrix"); m && m->isArray()) {
        Json::ArrayIndex n = std::min<Json::ArrayIndex>(m->size(), 16);
        for (Json::ArrayIndex i = 0; i < n; ++i)
            if ((*m)[i].isNumeric())
                o.colorMatrix[i] = (*m)[i].asFloat();
    }
    auto flag = [&](const char* key, uint32_t bit, bool invert) {
        if (!Tarv::findMember(params, key))
            return;
        bool v = ((o.renderFlags & bit) != 0) != invert;
        json_Bool_Opt(result, params, kServiceOwner, cmd, key, v);
        if (v != invert)
            o.renderFlags |= bit;
        else
            o.renderFlags &= ~bit;
    };
    flag("ndvi", 0x4, false);
    flag("nrg", 0x2, false);
    flag("use-alpha", 0x8, true);
    float a = alpha;
    json_Float_Opt(result, params, kServiceOwner, cmd, "alpha", a);
    alpha = a;
    if (Tarv::findMember(params, "eye")) {
        std::string eye;
        json_String_Opt(result, params, kServiceOwner, cmd, "eye", eye);
        o.renderFlags &= ~0x60u;
        if (eye == "left")
            o.renderFlags |= 0x20;
        else if (eye == "right")
            o.renderFlags |= 0x40;
    }
    bool b = o.colorTableFromComposite != 0;
    json_Bool_Opt(result, params, kServiceOwner, cmd, "color-table-from-composite", b);
    o.colorTableFromComposite = b ? 1 : 0;
    std::string format;
    json_String_Opt(result, params, kServiceOwner, cmd, "color-table-format", format);
    if (!format.empty()) {
        std::transform(format.begin(), format.end(), format.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        o.colorTableFormat = format == "rgba16" ? 19 : 1;
    }
    if (const Json::Value* table = Tarv::findMember(params, "color-table"); table && table->isArray()) {
        std::vector<std::array<float, 4>> entries;
        for (Json::ArrayIndex i = 0; i + 3 < table->size(); i += 4) {
            std::array<float, 4> e{};
            for (int c = 0; c < 4; ++c)
                e[c] = (*table)[i + c].isNumeric() ? (*table)[i + c].asFloat() : 0.0f;
            entries.push_back(e);
        }
        if (entries.size() == 2) {
            const auto first = entries[0], second = entries[1];
            entries.resize(256);
            for (int i = 0; i < 256; ++i) {
                const float t = static_cast<float>(i) * 0.003921569f;
                for (int c = 0; c < 4; ++c)
                    entries[i][c] = (1 - t) * first[c] + t * second[c];
            }
        }
        if (!entries.empty()) {
            o.colorTableDirty = 1;
            const bool wide = o.colorTableFormat == 19;
            const size_t bytes = wide ? 8 : 4;
            o.colorTable.assign(entries.size() * bytes, 0);
            for (size_t i = 0; i < entries.size(); ++i)
                for (int c = 0; c < 4; ++c) {
                    const float v = std::clamp(entries[i][c], 0.0f, 1.0f);
                    if (wide) {
                        const uint16_t w = static_cast<uint16_t>(v * 65535.99f);
                        o.colorTable[i * 8 + c * 2] = static_cast<uint8_t>(w & 0xFF);
                        o.colorTable[i * 8 + c * 2 + 1] = static_cast<uint8_t>(w >> 8);
                    } else {
                        o.colorTable[i * 4 + c] = static_cast<uint8_t>(v * 255.99f);
                    }
                }
            const float n = static_cast<float>(entries.size());
            for (int c = 0; c < 4; ++c) {
                o.colorTableScale[c] = (n - 1) / n;
                o.colorTableOffset[c] = 0.5f / n;
            }
        }
    }
    json_Color(result, params, kServiceOwner, cmd, "seamline-color", o.seamlineColor);
    auto byteFlag = [&](const char* key, uint8_t& field) {
        bool v = field != 0;
        json_Bool_Opt(result, params, kServiceOwner, cmd, key, v);
        field = v ? 1 : 0;
    };
    byteFlag("force-opaque-seamline-background", o.forceOpaqueSeamlineBackground);
    byteFlag("luminance", o.luminance);
    byteFlag("normalize", o.normalize);
    if (Tarv::findMember(params, "min") || Tarv::findMember(params, "max")) {
        float lo[4], hi[4];
        for (int c = 0; c < 4; ++c) {
            lo[c] = -o.channelOffset[c] / o.channelScale[c];
            hi[c] = (1 - o.channelOffset[c]) / o.channelScale[c];
        }
        json_Float4_Opt(result, params, kServiceOwner, cmd, "min", lo);
        json_Float4_Opt(result, params, kServiceOwner, cmd, "max", hi);
        for (int c = 0; c < 4; ++c) {
            if (hi[c] == lo[c])
                continue;  // an empty range would divide by zero; the channel keeps its mapping
            o.channelScale[c] = 1 / (hi[c] - lo[c]);
            o.channelOffset[c] = -lo[c] * o.channelScale[c];
        }
    }
    ++renderOptionsVersion;
    markCompositeDirty();
    return true;
}

bool IMap2DTileService::annotate(const Json::Value& params, Json::Value& result)
{
    const char* cmd = "annotate";
    if (!annotations_)
        annotations_ = std::make_shared<AnnotationManager>();
    bool discard = hasFlag(DiscardMask);
    json_Bool_Opt(result, params, kServiceOwner, cmd, "discard-mask", discard);
    if (discard != hasFlag(DiscardMask)) {
        setFlag(DiscardMask, discard);
        setReloadState(ReloadImages);
    }
    bool limitMask = hasFlag(AnnotationMask);
    json_Bool_Opt(result, params, kServiceOwner, cmd, "annotation-mask", limitMask);
    if (limitMask != hasFlag(AnnotationMask)) {
        setFlag(AnnotationMask, limitMask);
        if (annotations_->paintedBox())
            setReloadState(AnnotationsChanged);
    }
    std::string type;
    int32_t id = -1;
    bool clearPrevious = false;
    json_String_Opt(result, params, kServiceOwner, cmd, "type", type);
    json_Int_Opt(result, params, kServiceOwner, cmd, "id", id);
    json_Bool_Opt(result, params, kServiceOwner, cmd, "clear-previous", clearPrevious);
    if (clearPrevious) {
        if (id == -1) {
            if (annotations_->clear())
                setReloadState(AnnotationsChanged);
        } else {
            if (reloadState() != AnnotationsChanged)
                annotations_->resetReloadBox();
            if (annotations_->removeById(id))
                setReloadState(AnnotationsChanged);
        }
    }
    const Json::Value* points = Tarv::findMember(params, "points");
    if (!type.empty() && points) {
        const int32_t kind = AnnotationManager::kindFromName(type);
        if ((kind == Annotation::MaskPoly || kind == Annotation::UnmaskPoly) && hasFlag(DiscardMask))
            Tarv::printMessage(Tarv::LogWarning, "Map2D::IMap2DTileService::annotate()",
                               "Masks are discarded for this tile service, so mask annotation will not work. Set "
                               "'discard-mask':false in configure.");
        Annotation& a = annotations_->add(kind, id);
        json_Real_Opt(result, params, kServiceOwner, cmd, "size", a.size);
        json_Real_Opt(result, params, kServiceOwner, cmd, "seam-size", a.size);
        std::string from;
        json_String_Opt(result, params, kServiceOwner, cmd, "projection", from);
        json_Color(result, params, kServiceOwner, cmd, "color", a.color);
        Tarv::IProjection* source = from.empty() ? nullptr : Convertion::getProjection(from, true);
        // The inverse of the tile matrix's 2D part maps points into the service's tile frame.
        const double* m = tileMatrix;
        const double det = m[0] * m[5] - m[4] * m[1];
        if (points->isArray()) {
            a.points.reserve(points->size() * 2);
            for (const Json::Value& p : *points) {
                if (!p.isObject() || p["x"].isNull() || p["y"].isNull())
                    continue;
                double x = 0, y = 0;
                if (!json_Real(result, p, kServiceOwner, cmd, "x", x) ||
                    !json_Real(result, p, kServiceOwner, cmd, "y", y))
                    return false;
                double q[3] = {x, y, 0};
                if (source && projection && source != projection)
                    transformPoint(source, projection, q);
                if (det != 0) {
                    const double dx = q[0] - m[12], dy = q[1] - m[13];
                    q[0] = (m[5] * dx - m[4] * dy) / det;
                    q[1] = (-m[1] * dx + m[0] * dy) / det;
                }
                a.points.push_back(q[0]);
                a.points.push_back(q[1]);
            }
        }
    }
    markCompositeDirty();
    return true;
}

void IMap2DTileService::release()
{
    // The colour table's texture lives on the render thread's device.
    Render::IContext* context = Render::IContext::current();
    if (renderOptions.colorTableTexture && context && context->getDevice())
        context->getDevice()->destroyTexture(renderOptions.colorTableTexture);
    renderOptions.colorTableTexture = 0;
}

void IMap2DTileService::prepareRenderResources()
{
    RenderOptions& o = renderOptions;
    if (!o.colorTableDirty)
        return;
    Render::IContext* context = Render::IContext::current();
    if (!context || !context->getDevice())
        return;
    const size_t bytes = o.colorTableFormat == 19 ? 8 : 4;
    const int32_t n = static_cast<int32_t>(o.colorTable.size() / bytes);
    if (o.colorTableTexture)
        context->getDevice()->destroyTexture(o.colorTableTexture);
    o.colorTableTexture = 0;
    if (n > 0)
        o.colorTableTexture = context->createTexture2D(o.colorTableFormat == 19 ? 11 : 2,
                                                       static_cast<int32_t>(bytes * 8), n, 1, o.colorTable.data(),
                                                       4, 0);
    o.colorTableDirty = 0;
}

} // namespace Map2D
