// The answers a composite can give only after its frame was drawn: the
// screenshot, the colour under a point, the element pick and the depth click,
// and the screen-to-world conversions the commands and layers use.
#include "Compositing/Composite.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "Compositing/LayerManager.h"
#include "Image/Bitmap.h"
#include "Compositing/PickedElementNames.h"
#include "Image/PixelFormat.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/JsonReaders.h"
#include "Utils/Base64.h"
#include "context/IContext.h"
#include "Telemetry/Telemetry.h"

namespace Compositing {

namespace {

Json::Value readbackMatrixJson(const Tarv::vmath::Mat44<double>& m)
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        a.append(m[i]);
    return a;
}

Json::Value readbackVectorJson(const Foundation::Vector3<double>& v)
{
    Json::Value a(Json::arrayValue);
    a.append(v.x);
    a.append(v.y);
    a.append(v.z);
    return a;
}

// Reads from what the host is shown: the context's default frame buffer.
Tarv::RenderCore::IDevice* readDevice(Render::IContext* context)
{
    if (!context || !context->getDevice())
        return nullptr;
    if (Tarv::RenderCore::IRenderer* renderer = context->getRenderer())
        renderer->bindDefaultFrameBuffer();
    return context->getDevice();
}

constexpr const char* kNoScreenshot = R"({"action":"noScreenShotAvailable"})";

} // namespace

void Composite::requestScreenshot(int32_t x, int32_t y, int32_t width, int32_t height, bool asPayload)
{
    screenshotX = x;
    screenshotY = y;
    screenshotWidth = width;
    screenshotHeight = height;
    screenshotAsPayload = asPayload;
    requestFlags |= ScreenshotPending;
    markDirty();
}

void Composite::requestColorAt(double x, double y)
{
    colorAtX = x;
    colorAtY = y;
    requestFlags |= ColorAtPending;
    markDirty();
}

void Composite::performScreenshot()
{
    const Telemetry::Zone telemetryZone("Composite_Perform_ScreenShot");
    requestFlags &= ~static_cast<uint32_t>(ScreenshotPending);
    const int32_t x = screenshotX < 0 ? viewportX : viewportX + screenshotX;
    const int32_t y = screenshotY < 0 ? viewportY : viewportY + screenshotY;
    if (!containsScreenPoint(x, y)) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "The location of the requested composite screenshot position (%d, %d) is outside the "
                           "composite bounds (0, 0, %d, %d).",
                           x, y, viewportWidth, viewportHeight);
        sendCallback(std::string(kNoScreenshot));
        return;
    }
    int32_t width = screenshotWidth < 0 ? viewportWidth : screenshotWidth;
    int32_t height = screenshotHeight < 0 ? viewportHeight : screenshotHeight;
    const int64_t excessX = static_cast<int64_t>(x) + width - (static_cast<int64_t>(viewportX) + viewportWidth);
    if (excessX > 0) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The bounds of requested composite screenshot exceeds composite bounds in the x-direction. "
                           "Screenshot is reduced by %d pixels in the x-direction.",
                           static_cast<int32_t>(excessX));
        width -= static_cast<int32_t>(excessX);
    }
    const int64_t excessY = static_cast<int64_t>(y) + height - (static_cast<int64_t>(viewportY) + viewportHeight);
    if (excessY > 0) {
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "The bounds of requested composite screenshot exceeds composite bounds in the y-direction. "
                           "Screenshot is reduced by %d pixels in the y-direction.",
                           static_cast<int32_t>(excessY));
        height -= static_cast<int32_t>(excessY);
    }
    // No render target is larger; a read that size must not allocate gigabytes.
    const int32_t largest = largestWindowSide();
    if (width > largest || height > largest) {
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "The requested composite screenshot of %d x %d pixels is larger than %d x %d pixels.\n",
                           width, height, largest, largest);
        sendCallback(std::string(kNoScreenshot));
        return;
    }
    // A zero-sized area has no pixels to read.
    Tarv::RenderCore::IDevice* device = width > 0 && height > 0 ? readDevice(currentContext()) : nullptr;
    std::vector<uint8_t> rgba(static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 4);
    if (!device || !device->readPixelsRGBA8(x, y, width, height, rgba.data())) {
        Tarv::printMessage(Tarv::LogError, nullptr, "The requested composite screenshot failed to read pixels from device\n");
        sendCallback(std::string(kNoScreenshot));
        return;
    }
    Tarv::Bitmap bitmap;
    bitmap.allocate(width, height, static_cast<int32_t>(Tarv::PixelFormat::RGB8), 0);
    const size_t w = static_cast<size_t>(width);
    for (int32_t row = 0; row < height; ++row) {
        const uint8_t* source = rgba.data() + static_cast<size_t>(height - 1 - row) * w * 4;
        uint8_t* target = bitmap.pixels.data() + static_cast<size_t>(row) * w * 3;
        for (size_t col = 0; col < w; ++col) {
            target[col * 3] = source[col * 4];
            target[col * 3 + 1] = source[col * 4 + 1];
            target[col * 3 + 2] = source[col * 4 + 2];
        }
    }
    std::vector<uint8_t> png;
    if (!bitmap.encodePNG(png)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Writing the requested composite screenshot to PNG failed\n");
        sendCallback(std::string(kNoScreenshot));
        return;
    }
    Json::Value message(Json::objectValue);
    message["action"] = "screenShotAvailable";
    Json::Value& options = message["options"];
    options["width"] = width;
    options["height"] = height;
    options["format"] = "png";
    if (!screenshotAsPayload) {
        options["encoding"] = "base64";
        options["data"] = Utils::base64Encode(png.data(), png.size());
    }
    Json::Value& cam = message["camera"];
    cam["ortho"] = camera.isOrthographic();
    cam["view-matrix"] = readbackMatrixJson(camera.view);
    cam["projection-matrix"] = readbackMatrixJson(camera.projection);
    Json::Value viewport(Json::arrayValue);
    viewport.append(static_cast<int32_t>(camera.viewportX));
    viewport.append(static_cast<int32_t>(camera.viewportY));
    viewport.append(static_cast<int32_t>(camera.viewportWidth));
    viewport.append(static_cast<int32_t>(camera.viewportHeight));
    cam["viewport"] = viewport;
    cam["from-position"] = readbackVectorJson(camera.eye);
    cam["to-position"] = readbackVectorJson(camera.target);
    cam["up-direction"] = readbackVectorJson(camera.up);
    if (screenshotAsPayload)
        sendDataCallback(message, std::move(png));
    else
        sendCallback(message);
}

void Composite::performColorAtPoint(bool filterGraphPath)
{
    const Telemetry::Zone telemetryZone("Composite_Perform_ColorAt");
    requestFlags &= ~static_cast<uint32_t>(ColorAtPending);
    Render::IContext* context = currentContext();
    Json::Value message(Json::objectValue);
    message["action"] = "colorAt";
    Json::Value& options = message["options"];
    options["id"] = id;
    options["color-depth"] = 0;
    const int32_t px = static_cast<int32_t>(colorAtX);
    const int32_t py = static_cast<int32_t>(colorAtY);
    bool opaque = false;
    Tarv::RenderCore::IDevice* device = readDevice(context);
    uint8_t rgba[4] = {};
    if (device && device->readPixelsRGBA8(px, py, 1, 1, rgba)) {
        options["r"] = rgba[0];
        options["g"] = rgba[1];
        options["b"] = rgba[2];
        options["color-depth"] = 8;
        opaque = rgba[3] != 0;
    }
    options["x"] = colorAtX;
    options["y"] = colorAtY;

    std::vector<float> precise;
    const bool fetch = !filterGraphPath || renderOptions.hdrFilter || renderOptions.hdrReadback;
    if (fetch && context)
        context->getColorAtResult(id, precise);
    bool deep = false;
    if (!precise.empty() && precise.size() >= 3) {
        const float form = precise.size() >= 4 ? precise[3] : 1.0f;
        if (!filterGraphPath || form > 0.5f) {
            options["r16"] = static_cast<int32_t>(precise[0] * 65536.0f);
            options["g16"] = static_cast<int32_t>(precise[1] * 65536.0f);
            options["b16"] = static_cast<int32_t>(precise[2] * 65536.0f);
            options["color-depth"] = 16;
        } else if (form < -0.5f) {
            options["r32f"] = precise[0];
            options["g32f"] = precise[1];
            options["b32f"] = precise[2];
            options["color-depth"] = 32;
        }
        deep = true;
    }
    if (!deep && !(filterGraphPath && fetch) && opaque && device) {
        uint16_t wide[4] = {};
        if (device->readPixelsRGBA16(px, py, 1, 1, wide)) {
            options["r16"] = wide[0];
            options["g16"] = wide[1];
            options["b16"] = wide[2];
            options["color-depth"] = 16;
        }
    }
    sendCallback(message);
}

void Composite::sendElementClicked()
{
    Render::IContext* context = currentContext();
    if (!context)
        return;
    Render::PickResult result;
    bool pending = false;
    bool withDistance = false;
    if (!context->getPickResult(id, result, pending, withDistance, false))
        return;

    Json::Value message(Json::objectValue);
    message["action"] = "elementClicked";
    message["hit-records"] = Json::Value(Json::arrayValue);
    if (result.hits.empty())
        message["id"] = -1;

    struct Hit {
        uint64_t id;
        float minDistance, maxDistance;
    };
    // By selection index, ascending; each with its layer (the last in draw order).
    std::map<int32_t, std::vector<Hit>> groups;
    std::map<int32_t, Tarv::IBaseLayer*> layerOf;
    for (const Render::PickResult::Hit& hit : result.hits) {
        const uint64_t pickId = static_cast<uint64_t>(hit.elementId);
        if (hit.elementId == -1)
            continue;
        const int32_t index = static_cast<int32_t>(pickId >> 56);
        Tarv::IBaseLayer* layer = nullptr;
        for (Tarv::IBaseLayer* candidate : renderOrder)
            if (candidate->mSelectionIndex == index)
                layer = candidate;
        if (!layer || !layer->isVisible())
            continue;
        layerOf[index] = layer;
        const bool merged = layer->mType == "Features" || layer->mType == "DynamicMesh";
        const uint64_t element = merged ? (pickId & 0xFFFFFFu) : (pickId & 0x00FFFFFFFFFFFFFFull);
        std::vector<Hit>& hits = groups[index];
        bool joined = false;
        if (merged)
            for (Hit& existing : hits)
                if (existing.id == element) {
                    existing.minDistance = std::min(existing.minDistance, hit.minDistance);
                    existing.maxDistance = std::max(existing.maxDistance, hit.maxDistance);
                    joined = true;
                }
        if (!joined)
            hits.push_back({element, hit.minDistance, hit.maxDistance});
    }

    const bool point = result.x0 == result.x1 && result.y0 == result.y1;
    for (const auto& group : groups) {
        Tarv::IBaseLayer* layer = nullptr;
        for (Tarv::IBaseLayer* candidate : renderOrder)
            if (candidate->mSelectionIndex == group.first) {
                layer = candidate;
                break;
            }
        if (!layer)
            layer = layerOf[group.first];
        Json::Value record(Json::objectValue);
        record["layer-id"] = layer->mId;
        if (point) {
            record["x"] = result.x0;
            record["y"] = result.y0;
        } else {
            record["x0"] = result.x0;
            record["y0"] = result.y0;
            record["x1"] = result.x1;
            record["y1"] = result.y1;
        }
        Json::Value hits(Json::arrayValue);
        const auto* described = dynamic_cast<const IPickedElementDescription*>(layer);
        for (const Hit& hit : group.second) {
            Json::Value entry(Json::objectValue);
            if (described) {
                // An element that names nothing any more (removed since the
                // pass drew it) is not reported.
                if (!described->describePickedElement(hit.id, entry))
                    continue;
            } else {
                entry["id"] = static_cast<Json::UInt64>(hit.id);
            }
            if (withDistance) {
                entry["min-distance"] = hit.minDistance;
                entry["max-distance"] = hit.maxDistance;
            }
            hits.append(entry);
        }
        record["hits"] = hits;
        if (layer->mType == "Parametrics" && group.second.size() == 1) {
            message["layer-id"] = layer->mId;
            message["id"] = static_cast<Json::UInt64>(group.second.front().id);
        }
        message["hit-records"].append(record);
    }
    context->clearPickResult(id);
    sendCallback(message);
    if (pending)
        markDirty();
}

void Composite::sendDepthClicked(int32_t x, int32_t y, const std::vector<Render::DepthSample>& hits,
                                 Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["action"] = "depthClicked";
    out["x"] = x;
    out["y"] = y;
    Json::Value list(Json::arrayValue);
    for (const Render::DepthSample& hit : hits) {
        double global[3];
        projectedToGlobal(hit.position, global);
        Json::Value entry(Json::objectValue);
        entry["layerid"] = hit.layerId;
        entry["longitude"] = global[0];
        entry["latitude"] = global[1];
        entry["height"] = (global[2] < 0 || std::isnan(global[2])) ? 0.0 : global[2];
        entry["distance"] = hit.distance;
        entry["x"] = hit.position[0];
        entry["y"] = hit.position[1];
        entry["z"] = hit.position[2];
        entry["nx"] = hit.normal[0];
        entry["ny"] = hit.normal[1];
        entry["nz"] = hit.normal[2];
        list.append(entry);
    }
    out["hits"] = list;
}

void Composite::sendDepthClickedReport()
{
    Render::IContext* context = currentContext();
    if (!context)
        return;
    int32_t x = 0, y = 0;
    std::vector<Render::DepthSample> hits;
    if (!context->getDepthResult(id, x, y, hits, false))
        return;
    Json::Value message;
    sendDepthClicked(x, y, hits, message);
    sendCallback(message);
}

void Composite::flushDeferredCallbacks()
{
    std::vector<Json::Value> callbacks;
    callbacks.swap(deferredCallbacks);
    for (const Json::Value& value : callbacks)
        sendCallback(value);
}

bool Composite::unprojectScreenPoint(double x, double y, double depth, double point[3], double direction[3],
                                     bool intersect)
{
    if (!containsScreenPoint(x, y) || !(depth >= 0.0 && depth <= 1.0))
        return false;
    camera.update();
    Foundation::Vector3<double> at(x, y, depth);
    if (!camera.unproject(at))
        return false;
    Foundation::Vector3<double> nearPoint(x, y, 0.0);
    camera.unproject(nearPoint);
    Foundation::Vector3<double> farPoint = at;
    if (depth == 0.0) {
        farPoint = Foundation::Vector3<double>(x, y, 0.9);
        camera.unproject(farPoint);
    }
    double d[3] = {farPoint.x - nearPoint.x, farPoint.y - nearPoint.y, farPoint.z - nearPoint.z};
    const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (length > 0)
        for (double& c : d)
            c /= length;
    std::copy(d, d + 3, direction);
    point[0] = at.x;
    point[1] = at.y;
    point[2] = at.z;
    if (!intersect)
        return true;
    const double origin[3] = {nearPoint.x, nearPoint.y, nearPoint.z};
    if (isGeocentric()) {
        const double a = 6378137.0, b = 6356752.314245;
        const double a2 = a * a, b2 = b * b;
        const double B = (d[0] * origin[0] + d[1] * origin[1]) * b2 + d[2] * origin[2] * a2;
        const double A = d[2] * d[2] * a2 + (d[0] * d[0] + d[1] * d[1]) * b2;
        const double C = (origin[0] * origin[0] + origin[1] * origin[1] - a2) * b2 + origin[2] * origin[2] * a2;
        const double disc = B * B - A * C;
        if (disc < 0 || A == 0)
            return false;
        const double t = -(B + std::sqrt(disc)) / A;
        if (!(t > 0))
            return false;
        for (int i = 0; i < 3; ++i)
            point[i] = origin[i] + t * d[i];
        return true;
    }
    const double plane[4] = {0, 0, 1, 0};
    double t = 0;
    return Tarv::intersectRayPlane(t, point, origin, d, plane);
}

} // namespace Compositing
