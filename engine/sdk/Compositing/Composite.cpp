#include "Compositing/Composite.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "Compositing/CompositeManager.h"
#include "Compositing/PickedElementNames.h"
#include "FilterGraph/JitterProjection.h"
#include "Foundation/Clock.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/CameraFacts.h"
#include "Render/RenderMath.h"
#include "RenderCore/IDevice.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"
#include "PerfLogger/PerfLogger.h"
#include "Telemetry/Telemetry.h"

namespace Compositing {

namespace {

int32_t nextPowerOfTwo(int32_t v)
{
    int32_t p = 1;
    while (p < v && p < (1 << 30))
        p <<= 1;
    return p;
}

constexpr double kDegrees = 3.14159265358979323846 / 180.0;
// Performance counter of the composite's active-I/O state (1 while loading).
constexpr uint32_t kActiveIoCounter = 36;

Tarv::vmath::Mat44<double> zeroMatrix()
{
    Tarv::vmath::Mat44<double> m;
    for (int i = 0; i < 16; ++i)
        m[i] = 0;
    return m;
}

// Local frame of a geocentric camera (east, north, up) times the y/z swap the
// environment textures are stored with.
Tarv::vmath::Mat44<double> environmentBasis(const Foundation::Camera& camera, bool geocentric)
{
    Tarv::vmath::Mat44<double> swap;
    swap.at(1, 1) = 0;
    swap.at(1, 2) = 1;
    swap.at(2, 1) = 1;
    swap.at(2, 2) = 0;
    if (!geocentric)
        return swap;
    Tarv::vmath::Mat44<double> inverse;
    double up[3] = {0, 0, 1};
    if (Render::invert(camera.view, inverse)) {
        const double eye[3] = {inverse[12], inverse[13], inverse[14]};
        const double length = std::sqrt(eye[0] * eye[0] + eye[1] * eye[1] + eye[2] * eye[2]);
        // An eye at the centre of the earth has no local frame: keep z up.
        if (length > 0)
            for (int i = 0; i < 3; ++i)
                up[i] = eye[i] / length;
    }
    double east[3] = {-up[1], up[0], 0};
    const double eastLength = std::sqrt(east[0] * east[0] + east[1] * east[1]);
    if (eastLength > 0)
        for (double& e : east)
            e /= eastLength;
    const double north[3] = {up[1] * east[2] - up[2] * east[1], up[2] * east[0] - up[0] * east[2],
                             up[0] * east[1] - up[1] * east[0]};
    Tarv::vmath::Mat44<double> frame;
    for (int row = 0; row < 3; ++row) {
        frame.at(row, 0) = east[row];
        frame.at(row, 1) = north[row];
        frame.at(row, 2) = up[row];
    }
    return Render::multiply(frame, swap);
}

// The head-mounted display's projection of the eye being drawn. The stored
// matrix is transposed in place each time it is applied.
void applyEyeProjection(Composite& c)
{
    if (!c.renderInHololens)
        return;
    Tarv::vmath::Mat44<double>& m = c.eyeProjection[c.renderEye == 1 ? 1 : 0];
    for (int row = 0; row < 4; ++row)
        for (int col = row + 1; col < 4; ++col)
            std::swap(m.at(row, col), m.at(col, row));
    c.camera.projection = m;
    c.camera.update();
}

// Temporal anti-aliasing of the direct path: the index into the jitter
// node's offsets applied to the projection in turn, one for all composites,
// and the frames still to be redrawn after the view came to rest. Both are
// used on the API thread only.
int gCompositeJitterIndex = 0;
int32_t gCompositeTaaRefresh = 0;

} // namespace

void solarPosition(int64_t timeMs, double longitude, double latitude, double& azimuth, double& altitude)
{
    const double d = static_cast<double>(timeMs) / 86400000.0 - 10957.5;
    const double M = (357.5291 + 0.98560028 * d) * kDegrees;
    const double L = M + (1.9148 * std::sin(M) + 0.02 * std::sin(2 * M) + 0.0003 * std::sin(3 * M)) * kDegrees +
                     282.9372 * kDegrees;
    const double e = 23.4397 * kDegrees;
    const double declination = std::asin(std::sin(L) * std::sin(e));
    const double rightAscension = std::atan2(std::sin(L) * std::cos(e), std::cos(L));
    const double sidereal = (280.16 + 360.9856235 * d) * kDegrees + longitude * kDegrees;
    const double hour = sidereal - rightAscension;
    const double phi = latitude * kDegrees;
    azimuth = std::atan2(std::sin(hour), std::cos(hour) * std::sin(phi) - std::tan(declination) * std::cos(phi));
    altitude = std::asin(std::sin(phi) * std::sin(declination) + std::cos(phi) * std::cos(declination) * std::cos(hour));
}

Composite::Composite(int32_t compositeId, int32_t contextId, bool registerCommands)
    : Tarv::IComposite(compositeId, contextId)
{
    lastUpdateTime = Foundation::Clock::startMilliseconds;
    renderOptions.compositeId = compositeId;
    renderOptions.viewshedFrame = &viewshedFrame;
    eyeProjection[0] = zeroMatrix();
    eyeProjection[1] = zeroMatrix();
    Tarv::clearCompositeDirty(compositeId);
    projection = Convertion::getProjection("NONE", true);
    if (projection)
        renderOptions.projectionName = "NONE";
    if (registerCommands) {
        for (const std::string& name : commandNames())
            registerCommand(name, commandHandler(name));
        visible = true;
        allowMultipleSelection = false;
        alwaysClear = true;
        needsEnvironmentTextures = false;
        parametricRender = false;
    }
}

Composite::~Composite()
{
    if (!clearColor)
        if (auto manager = CompositeManager::instance())
            --manager->nonClearingComposites;
    // The layers went with release; any left (a composite deleted without it)
    // still must not leak.
    for (Tarv::IBaseLayer* layer : layers)
        delete layer;
    DirtyRegionStore::instance().forget(id);
}

void Composite::addDirtyRegion(int32_t a, int32_t b, int32_t c, int32_t d, bool geographic,
                               const DirtyRegionSource* source)
{
    dirtyRegionPending = true;
    dirtyRegionGeographic = dirtyRegionGeographic || geographic;
    DirtyRegionStore::instance().add(id, a, b, c, d, source);
}

void Composite::removeDirtyRegion(const DirtyRegionSource* source)
{
    DirtyRegionStore::instance().remove(id, source);
}

void Composite::composeDirtyRegions(std::vector<DirtyRegionEntry>& out) const
{
    std::vector<DirtyRegionEntry> listB;
    copyDirtyRegionsB(listB);
    out.clear();
    DirtyRegionStore::instance().compose(id, listB, out);
}

void Composite::recomputeDirtyRegions()
{
    if (!dirtyRegionPending)
        return;
    const int32_t count = mapChangeCounter ? *mapChangeCounter : 0;
    const bool moved = (camera.flags & Foundation::Camera::Moved) != 0;
    if (count == lastMapChangeCount && !moved)
        return;
    lastMapChangeCount = count;
    DirtyRegionStore::instance().recompute(id, camera, dirtyRegionGeographic, projection, viewportScale,
                                           dirtyRegionsA, dirtyRegionsB);
}

// --- shared tile selection ---

void Composite::registerTileConsumer(int32_t minLod, int32_t maxLod, int32_t levelsUp, int32_t levelsDown, bool force,
                                     Utils::TileKeyCache* cache)
{
    tileSelectionEnabled = true;
    tileSelectionForce = tileSelectionForce || force;
    // New levels: the next update selects even when nothing else moved.
    tileSelectionPending = true;
    Map::Tile::addConsumer(id, minLod, maxLod, levelsUp, levelsDown, cache);
}

bool Composite::unregisterTileConsumer(Utils::TileKeyCache* cache)
{
    const bool removed = Map::Tile::removeConsumer(id, cache);
    tileSelectionPending = tileSelectionPending || removed;
    return removed;
}

void Composite::renderTiles(std::vector<Map::Tile::TileKey>& out) const
{
    Map::Tile::resolveRenderSet(id, leafTileList, out);
}

void Composite::terrainTilesInView(std::vector<TerrainTile>& out) const
{
    out.clear();
    out.reserve(leafTileList.size());
    for (const Map::Tile::TileKey& k : leafTileList)
        out.push_back({k.x, k.y, k.lod});
}

void Composite::selectSharedTiles()
{
    if (!tileSelectionEnabled)
        return;
    const int32_t revision = terrainSlot ? terrainSlot->tileDrawListRevision() : 0;
    const bool moved = (camera.flags & Foundation::Camera::Moved) != 0;
    if (revision == tileSelectionRevision && !moved && !tileSelectionPending)
        return;
    tileSelectionRevision = revision;
    tileSelectionPending = false;
    Map::Tile::selectTiles(id, terrainSlot, camera, tileSelectionForce, projection, viewportScale, visibleTileList,
                           leafTileList);
}

void Composite::release()
{
    Tarv::EngineCore::cancelResources(id);
    destroyAllLayers();
    Render::IContext* context = currentContext();
    environmentLighting.release(context ? context->getDevice() : nullptr);
    renderOptions.environmentB = Render::RenderOptions::EnvironmentSlot();
    renderOptions.brdfLookupTexture = 0;
    selectionCounter = 0;
    freeSelectionIndices.clear();
    Tarv::EngineHooks::runCompositeReleasedHooks(*this);
}

void Composite::setViewport(int32_t x, int32_t y, int32_t width, int32_t height)
{
    viewportX = x;
    viewportY = y;
    viewportWidth = width;
    viewportHeight = height;
    camera.setViewport(x, y, width, height);
    viewportScale = std::max(1024, std::max(nextPowerOfTwo(width), nextPowerOfTwo(height)) / 2);
    previousViewProjection = Tarv::vmath::Mat44<double>();
}

// --- commands ---

void Composite::registerCommand(const std::string& name, CommandHandler handler)
{
    commands.emplace(name, handler);
}

bool Composite::hasCommand(const std::string& name) const
{
    return commands.count(name) != 0;
}

bool Composite::executeCommand(const std::string& name, const Json::Value& params, Json::Value& reply)
{
    const auto it = commands.find(name);
    if (it == commands.end() || !it->second)
        return false;
    Json::Value result;
    const bool ok = it->second(this, params, result);
    Tarv::appendResult(reply, result);
    return ok;
}

// --- layers ---

Tarv::IBaseLayer* Composite::findLayer(int32_t layerId) const
{
    for (Tarv::IBaseLayer* layer : layers)
        if (layer->mId == layerId)
            return layer;
    return nullptr;
}

int32_t Composite::allocateSelectionIndex()
{
    if (!freeSelectionIndices.empty()) {
        const int32_t index = freeSelectionIndices.back();
        freeSelectionIndices.pop_back();
        return index;
    }
    return selectionCounter++;
}

void Composite::destroyAllLayers()
{
    while (!renderOrder.empty()) {
        Tarv::IBaseLayer* layer = renderOrder.back();
        // The layer itself hears first, then every layer before it, nearest first.
        for (size_t i = renderOrder.size(); i-- > 0;)
            renderOrder[i]->onLayerRemoved(layer);
        renderOrder.pop_back();
        layers.erase(std::remove(layers.begin(), layers.end(), layer), layers.end());
        Tarv::EngineHooks::runLayerRemovingHooks(*this, layer);
        layer->release();
        delete layer;
    }
    // Layers in the creation list only (none normally) go as well.
    for (Tarv::IBaseLayer* layer : layers) {
        Tarv::EngineHooks::runLayerRemovingHooks(*this, layer);
        layer->release();
        delete layer;
    }
    layers.clear();
}

void Composite::sortLayers()
{
    if (!orderDirty)
        return;
    std::stable_sort(renderOrder.begin(), renderOrder.end(),
                     [](const Tarv::IBaseLayer* a, const Tarv::IBaseLayer* b) { return a->mPriority < b->mPriority; });
    orderDirty = false;
}

bool Composite::dispatchInput(const Tarv::LayerInputEvent& event, int32_t layerId)
{
    if ((camera.flags & Foundation::Camera::Updated) == 0)
        return false;
    if (layerId == -1) {
        for (size_t i = renderOrder.size(); i-- > 0;) {
            Tarv::IBaseLayer* layer = renderOrder[i];
            if (layer->isVisible() && layer->handleInput(event)) {
                markDirty();
                return true;
            }
        }
        return false;
    }
    for (size_t i = renderOrder.size(); i-- > 0;)
        if (renderOrder[i]->mId == layerId)
            return renderOrder[i]->handleInput(event);
    return false;
}

// --- host side ---

void Composite::markDirty()
{
    if (dirty)
        return;
    dirty = true;
    Tarv::markCompositeDirty(id, "Composite::markDirty");
}

void Composite::sendCallback(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    writer["precision"] = 15;
    writer["indentation"] = "";
    Tarv::kTerra::queueCallback(id, Json::writeString(writer, value));
}

void Composite::sendCallback(const std::string& text)
{
    Tarv::kTerra::queueCallback(id, text);
}

void Composite::sendDataCallback(const Json::Value& value, std::vector<uint8_t>&& bytes)
{
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    Tarv::kTerra::queueDataCallback(id, Json::writeString(writer, value), std::move(bytes));
}

void Composite::setClipWindow(int32_t x, int32_t y, int32_t width, int32_t height)
{
    renderOptions.clipWindow.x = x;
    renderOptions.clipWindow.y = y;
    renderOptions.clipWindow.width = width;
    renderOptions.clipWindow.height = height;
}

bool Composite::containsScreenPoint(double x, double y) const
{
    if (!visible)
        return false;
    const Render::RenderOptions::ClipWindow& clip = renderOptions.clipWindow;
    if (clip.width > 0)
        return x >= clip.x && x < clip.x + clip.width && y >= clip.y && y < clip.y + clip.height;
    return x >= viewportX && x < viewportX + viewportWidth && y >= viewportY && y < viewportY + viewportHeight;
}

// --- projections ---

bool Composite::hasProjection() const
{
    return projection && projection->name != "NONE";
}

void Composite::projectedToGlobal(const double in[3], double out[3]) const
{
    std::copy(in, in + 3, out);
    if (hasProjection())
        projection->toGlobal(out, true, 1);
}

void Composite::globalToProjected(const double in[3], double out[3]) const
{
    std::copy(in, in + 3, out);
    if (hasProjection())
        projection->fromGlobal(out, true, 1);
}

bool Composite::isGeocentric() const
{
    return projection && projection->geocentric;
}

void Composite::setProjection(Tarv::IProjection* newProjection)
{
    Tarv::IProjection* old = projection;
    projection = newProjection;
    renderOptions.projectionName = newProjection ? newProjection->name : std::string();
    renderOptions.globeMode = newProjection && newProjection->geocentric;
    if (!newProjection || newProjection->name == "NONE" || newProjection == old)
        return;
    for (Tarv::IBaseLayer* layer : layers)
        layer->onProjectionChanged(old, newProjection);
    markDirty();
}

// --- frame ---

Render::IContext* Composite::currentContext()
{
    Tarv::RenderContextLink* link = Tarv::currentRenderContext();
    return link ? link->renderContext() : nullptr;
}

int32_t Composite::largestWindowSide()
{
    constexpr int32_t kWithoutDevice = 16384;
    Render::IContext* context = currentContext();
    const Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (device && device->getMaxTargetSide() > 0)
        return device->getMaxTargetSide();
    const int32_t known = Tarv::RenderCore::IDevice::processMaxTargetSide();
    return known > 0 ? known : kWithoutDevice;
}

void Composite::runUpdate()
{
    const Telemetry::Zone updateZone("Composite_Update");
    Render::RenderOptions& options = renderOptions;
    if (!options.firstRenderInFrame)
        return;
    const int64_t now = Foundation::Clock::startMilliseconds;
    options.timeStamp = now;

    if (options.sunTracking || options.sunTime != 0) {
        const Telemetry::Zone sunZone("Composite_Sun_Tracking");
        if (options.sunTracking)
            options.sunTime = Foundation::Clock::utcEpochMilliseconds();
        double at[3] = {0, 0, 0};
        if (!options.globeMode) {
            const double eye[3] = {camera.eye.x, camera.eye.y, camera.eye.z};
            projectedToGlobal(eye, at);
        }
        double azimuth = 0, altitude = 0;
        solarPosition(options.sunTime, at[0], at[1], azimuth, altitude);
        options.shadowMappingDirection = {static_cast<float>(std::sin(altitude)),
                                          static_cast<float>(-std::sin(azimuth) * std::cos(altitude)),
                                          static_cast<float>(-std::cos(azimuth) * std::cos(altitude)), 0.0f};
    }

    // Camera motion: the stored view-projection decides.
    camera.update();
    if (!(camera.viewProjection == previousViewProjection)) {
        camera.flags |= Foundation::Camera::Moved;
        cameraMovedCountdown = 3;
    } else {
        camera.flags &= ~static_cast<uint32_t>(Foundation::Camera::Moved);
        if (cameraMovedCountdown > 0)
            --cameraMovedCountdown;
    }
    previousViewProjection = camera.viewProjection;
    if (now != lastUpdateTime) {
        frameDelta = now - lastUpdateTime;
        lastUpdateTime = now;
    }
    camera.update();
    camera.flags |= Foundation::Camera::Updated;
    if (Render::IContext* context = currentContext())
        context->purgeTextAtlas(now);

    Tarv::EngineCore::pumpResources(id, cameraMovedCountdown == 0);
    // Animations and the families' other per-frame state advance before the
    // layers read them.
    if (timedValues.step(now))
        markDirty();
    if (Tarv::EngineHooks::runCompositeUpdateHooks({*this, id, now, frameDelta}))
        markDirty();
    recomputeDirtyRegions();
    // The layers that consume tiles read the selection in their update.
    selectSharedTiles();
    if (Render::IContext* context = currentContext())
        updateEnvironmentLighting(context->getDevice());
    sortLayers();
    // The viewshed layers hand their shares of the frame over anew.
    viewshedFrame.beginUpdate();
    bool heldBack = false;
    const Tarv::LayerUpdateArgs args{camera, &options.sunTime, 0};
    for (Tarv::IBaseLayer* layer : renderOrder) {
        if (!layer->isVisible() && !layer->mUpdateWhenInvisible)
            continue;
        const Telemetry::Zone layerZone("Composite_Layer_Update");
        if (layer->shouldUpdate()) {
            layer->update(args);
            if (Render::IContext* context = currentContext())
                if (Tarv::RenderCore::IDevice* device = context->getDevice())
                    if (device->takePendingError() != 0)
                        Tarv::printMessage(Tarv::LogError, nullptr,
                                           "(Composite) Error: Device error after updating layer %d(%s).\n",
                                           layer->mId, layer->mType.c_str());
        } else {
            heldBack = true;
        }
    }
    if (!dirty && heldBack) {
        for (Tarv::IBaseLayer* layer : renderOrder)
            layer->requestUpdate();
        markDirty();
    }
    // Environment rotation: the inverse of view x environment basis.
    Tarv::vmath::Mat44<double> inverse;
    if (!Render::invert(Render::multiply(camera.view, environmentBasis(camera, options.globeMode)), inverse))
        inverse = zeroMatrix();
    for (int i = 0; i < 16; ++i)
        options.environmentOrientation[i] = static_cast<float>(inverse[i]);

    // The host hears when loading starts or stops.
    const uint8_t busy = Tarv::EngineCore::resourcesBusy() ? 1 : 0;
    if (busy != activeIo) {
        PerfLogger::counter(kActiveIoCounter, busy);
        activeIo = busy;
        Json::Value state(Json::objectValue);
        state["active-io"] = busy != 0;
        sendCallback(state);
    }
}

void Composite::updateEnvironmentLighting(Tarv::RenderCore::IDevice* device)
{
    if (!needsEnvironmentTextures)
        return;
    if (!environmentLighting.loaded) {
        if (!device)
            return;
        environmentLighting.load(*device);
    }
    // Models without an environment of their own light themselves with these.
    renderOptions.environmentB.value = {static_cast<float>(environmentLighting.irradianceTexture),
                                        static_cast<float>(environmentLighting.radianceTexture),
                                        static_cast<float>(environmentLighting.radianceLevels), 0.0f};
    renderOptions.environmentB.set = true;
    renderOptions.brdfLookupTexture = environmentLighting.brdfTexture;
}

void Composite::update()
{
    runUpdate();
}

void Composite::renderLayers()
{
    // The stereo view-cone offset moves the view the layers choose their
    // content for (wider than either eye's); the drawing uses the real view.
    const bool offsetView = renderOptions.stereoscopicViewconeSizeOffsetEnabled;
    const Tarv::vmath::Mat44<double> savedView = camera.view;
    if (offsetView) {
        Tarv::vmath::Mat44<double> translation;
        translation.m[12] = renderOptions.stereoscopicViewconeSizeOffset.x;
        translation.m[13] = renderOptions.stereoscopicViewconeSizeOffset.y;
        translation.m[14] = renderOptions.stereoscopicViewconeSizeOffset.z;
        camera.setViewMatrix(Render::multiply(translation, savedView));
        camera.update();
    }
    sortLayers();
    renderList.clear();
    const Tarv::LayerRenderArgs args{camera, renderList, &renderOptions.sunTime, 0};
    for (Tarv::IBaseLayer* layer : renderOrder)
        if (layer->isVisible()) {
            const Telemetry::Zone zone("Composite_Layer_Render");
            layer->render(args);
        }
    renderList.sortDeferred();
    if (offsetView) {
        camera.setViewMatrix(savedView);
        camera.update();
    }
}

void Composite::setClear()
{
    Render::IContext* context = currentContext();
    if (!context)
        return;
    int32_t mask = 4;
    if (clearColor)
        mask |= 1;
    if (clearDepth)
        mask |= 2;
    for (int i = 0; i < 4; ++i)
        if (clearChannel[i])
            mask |= 8 << i;
    context->setClearRequest(mask, clearValues, 1.0f, viewportX, viewportY, viewportWidth, viewportHeight);
}

void Composite::render()
{
    Render::IContext* context = currentContext();
    if (requestFlags & DebugCapturePending) {
        if (context && context->getDevice())
            context->getDevice()->captureGraphicsFrame();
        requestFlags &= ~static_cast<uint32_t>(DebugCapturePending);
    }
    if (!visible || viewportWidth <= 0 || viewportHeight <= 0)
        return;
    if (context)
        context->setSize(viewportWidth, viewportHeight);
    if (renderOptions.firstRenderInFrame) {
        renderLayers();
        if ((requestFlags & ColorAtPending) && context)
            context->requestColorAt(id, static_cast<int32_t>(colorAtX), static_cast<int32_t>(colorAtY));
    } else {
        camera.update();
    }
    if (!renderList.empty() || alwaysClear) {
        if (requestFlags & SelectionPending) {
            requestFlags &= ~static_cast<uint32_t>(SelectionPending);
            performSelection();
        }
        applyEyeProjection(*this);
        const Telemetry::Zone renderZone("Composite_Perform_Render");
        if (renderEye == 0)
            setClear();
        const bool temporal = renderOptions.temporalFsaaFilter;
        if (temporal)
            applyTemporalJitter();
        if (context) {
            context->renderOptions = renderOptions;
            context->beginComposite(camera, renderOptions);
            context->renderFilterStack(camera, renderList);
            context->endComposite(camera);
        }
        if (temporal)
            finishTemporalFrame();
    }
    if (renderOptions.firstRenderInFrame) {
        if (requestFlags & ScreenshotPending)
            performScreenshot();
        if (viewshedFrame.query.pending)
            performViewshedQuery();
        if (requestFlags & ColorAtPending)
            performColorAtPoint(false);
        sendDepthClickedReport();
        sendElementClicked();
        flushDeferredCallbacks();
        renderOptions.hdrFilterCopy = false;
    }
    if (context && context->takeShaderInitFailure()) {
        Json::Value error(Json::objectValue);
        error["error"] = "Shader Compilation Error";
        sendCallback(error);
    }
    if (context)
        updateHdrRange(context->colorReadTransform, true);
}

// Saves the projection and moves it by the next sub-pixel offset of the
// table (a new offset only on the first render of a frame).
void Composite::applyTemporalJitter()
{
    renderOptions.savedProjection = camera.projection;
    const double size = renderOptions.temporalFsaaJitterSize;
    if (size <= 0 || viewportWidth <= 0 || viewportHeight <= 0) {
        renderOptions.jitterOffsetX = renderOptions.jitterOffsetY = 0;
        return;
    }
    if (renderOptions.firstRenderInFrame)
        gCompositeJitterIndex = (gCompositeJitterIndex + 1) % 10;
    const double x = size / viewportWidth * Tarv::FilterGraph::JitterProjection::kOffsets[gCompositeJitterIndex][0];
    const double y = size / viewportHeight * Tarv::FilterGraph::JitterProjection::kOffsets[gCompositeJitterIndex][1];
    Tarv::vmath::Mat44<double> shift;
    shift.m[12] = x;
    shift.m[13] = y;
    camera.projection = Render::multiply(shift, camera.projection);
    camera.update();
    renderOptions.jitterOffsetX = static_cast<float>(x);
    renderOptions.jitterOffsetY = static_cast<float>(y);
}

// Restores the projection; the accumulation needs 19 further frames after
// the first to settle, asked for once the counter starts.
void Composite::finishTemporalFrame()
{
    camera.projection = renderOptions.savedProjection;
    camera.update();
    if (gCompositeTaaRefresh == 0)
        gCompositeTaaRefresh = 20;
    if (gCompositeTaaRefresh == 1) {
        gCompositeTaaRefresh = 0;
        return;
    }
    Tarv::markCompositeDirty(-1);
    --gCompositeTaaRefresh;
}

// The HDR range from the context's read-back scale and offset; the direct
// path also takes "hdr-offset" off.
void Composite::updateHdrRange(const Render::ColorReadTransform& t, bool subtractOffset)
{
    if (!renderOptions.hdrFilter || !renderOptions.hdrAutoUpdate)
        return;
    for (int i = 0; i < 4; ++i)
        if (t.scale[i] != 0) {
            renderOptions.hdrMin[i] = -t.offset[i] / t.scale[i] - (subtractOffset ? renderOptions.hdrOffset[i] : 0.0f);
            renderOptions.hdrMax[i] = 1 / t.scale[i] + renderOptions.hdrMin[i];
        }
}

void Composite::updateAndRender()
{
    dirty = false;
    Tarv::clearCompositeDirty(id);
    runUpdate();
    renderList.clear();
    if (!visible || viewportWidth <= 0 || viewportHeight <= 0)
        return;
    if (Render::IContext* context = currentContext())
        context->setSize(viewportWidth, viewportHeight);
    if (renderOptions.firstRenderInFrame) {
        renderLayers();
        if ((requestFlags & ColorAtPending) && (renderOptions.hdrFilter || renderOptions.hdrReadback))
            if (Render::IContext* context = currentContext())
                context->requestColorAt(id, static_cast<int32_t>(colorAtX), static_cast<int32_t>(colorAtY));
    }
    if ((!renderList.empty() || alwaysClear) && (requestFlags & SelectionPending)) {
        requestFlags &= ~static_cast<uint32_t>(SelectionPending);
        performSelection();
    }
    applyEyeProjection(*this);
}

void Composite::applyViewportAndClear(Render::RenderList& list)
{
    Render::IContext* context = currentContext();
    if (requestFlags & DebugCapturePending) {
        if (context && context->getDevice())
            context->getDevice()->captureGraphicsFrame();
        requestFlags &= ~static_cast<uint32_t>(DebugCapturePending);
    }
    if (context && viewportWidth > 0 && viewportHeight > 0)
        context->setSize(viewportWidth, viewportHeight);
    if (renderEye == 0)
        setClear();
    if (Tarv::RenderContextLink* link = Tarv::currentRenderContext())
        link->setLastRenderedComposite(id);
    list = renderList;
}

void Composite::performColorAt()
{
    if (requestFlags & ScreenshotPending)
        performScreenshot();
    if (requestFlags & ColorAtPending)
        performColorAtPoint(true);
}

void Composite::performPendingRequests()
{
    if (requestFlags & ScreenshotPending)
        performScreenshot();
    if (viewshedFrame.query.pending)
        performViewshedQuery();
    if (requestFlags & ColorAtPending)
        performColorAtPoint(true);
    performPickReports();
    Render::IContext* context = currentContext();
    if (context && context->takeShaderInitFailure()) {
        Json::Value error(Json::objectValue);
        error["error"] = "Shader Compilation Error";
        sendCallback(error);
    }
    if (context)
        updateHdrRange(context->colorReadTransform, false);
}

bool Composite::selectionNeedsSecondPass() const
{
    for (Tarv::IBaseLayer* layer : layers) {
        if (layer->needsSecondSelectionPass())
            return true;
        // Point-cloud layers that identify single points.
        const auto* described = dynamic_cast<const Compositing::IPickedElementDescription*>(layer);
        if (described && layer->isVisible() && described->identifiesPoints())
            return true;
    }
    return false;
}

bool Composite::hideSelectionHits(const std::vector<uint64_t>& pickIds)
{
    // Picked ids by selection index (the top byte), handed to their layers.
    std::map<int32_t, std::vector<uint64_t>> byLayer;
    for (uint64_t id : pickIds)
        if (id != ~uint64_t(0))
            byLayer[static_cast<int32_t>(id >> 56)].push_back(id & ((uint64_t(1) << 56) - 1));
    bool hidden = false;
    for (Tarv::IBaseLayer* layer : layers) {
        const auto ids = byLayer.find(layer->mSelectionIndex);
        if (ids != byLayer.end() && layer->hideSelectionElements(ids->second)) {
            hidden = true;
            hiddenForSelection.push_back(layer->mId);
        }
    }
    return hidden;
}

void Composite::restoreSelectionHits()
{
    std::vector<int32_t> ids;
    ids.swap(hiddenForSelection);
    for (Tarv::IBaseLayer* layer : layers)
        if (std::find(ids.begin(), ids.end(), layer->mId) != ids.end())
            layer->restoreSelectionElements();
}

void Composite::performPickReports()
{
    sendDepthClickedReport();
    sendElementClicked();
    flushDeferredCallbacks();
}

bool Composite::needsPostProcessing() const
{
    const Render::RenderOptions& o = renderOptions;
    return o.ambientOcclusion || o.hdrFilter || o.depthOfFieldFilter || o.bloomFilter || o.heatmapTransform ||
           (o.colorTransform && !o.colorTransformForward) || o.edgeEnhance || o.pointcloudBlending ||
           o.pointcloudLighting || o.shadowMapping || o.mendGapFilter || o.lightCloud || o.dithering ||
           o.godrayFilter || o.fog || o.volumetricClouds || o.temporalFsaaFilter ||
           (o.atmosphericScattering && o.globeMode) || !o.itemList66.empty();
}

} // namespace Compositing
