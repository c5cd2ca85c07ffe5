// The composite command table: layers, configuration, camera and viewport,
// picking and read-backs, projection, cache and diagnostics. Render options,
// clear colour and lights are in CompositeRenderOptions.cpp.
#include "Compositing/Composite.h"

#include <json/value.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "Compositing/CompositeManager.h"
#include "Compositing/LayerManager.h"
#include "PerfLogger/PerfLogger.h"
#include "Render/CameraFacts.h"
#include "Projection/ProjectionRegistry.h"
#include "RenderCore/IDevice.h"
#include "Tarv/Callbacks.h"
#include "Tarv/CommandExecution.h"
#include "Tarv/EngineCore.h"
#include "Tarv/EngineHooks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/JsonReports.h"
#include "Tarv/UnknownCommands.h"
#include "Tarv/kTerraInternal.h"
#include "Telemetry/Telemetry.h"
#include "context/IContext.h"

namespace Compositing {

// Defined with the render options.
bool setRenderOption(Composite* composite, const Json::Value& params, Json::Value& result);
bool toggleRenderOption(Composite* composite, const Json::Value& params, Json::Value& result);
bool getRenderOption(Composite* composite, const Json::Value& params, Json::Value& result);
bool setClearColor(Composite* composite, const Json::Value& params, Json::Value& result);
bool setGlobalLights(Composite* composite, const Json::Value& params, Json::Value& result);

namespace {

const char* const kOwner = "Composite";
// Window coordinates of a pick, as the box pick clamps them: whole numbers
// from float bounds that stay clear of the 32-bit limits.
constexpr double kLargestPickCoordinate = 2.0e9;
// Selection indices (and with them layers) per composite: the pick id holds 8 bits of it.
constexpr int32_t kMaxLayerSelectionIndices = 256;
constexpr const char* kThreadRule =
    "The command must be called from the same thread that called Tarv::kTerra::initialize initially and has a "
    "current OpenGL rendering context.";

void removedIdOption(const Json::Value& params, const char* command)
{
    if (Tarv::findMember(params, "id"))
        Tarv::printMessage(Tarv::LogError, nullptr,
                           "The Composite command '%s' option 'id' has been removed, please use the option 'layer' "
                           "instead.",
                           command);
}

bool readMatrix(const Json::Value& params, const char* key, Tarv::vmath::Mat44<double>& out)
{
    const Json::Value* value = Tarv::findMember(params, key);
    if (!value || !value->isArray() || value->size() != 16)
        return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        if (!(*value)[i].isNumeric())
            return false;
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        out[static_cast<int>(i)] = (*value)[i].asDouble();
    return true;
}

Json::Value matrixJson(const Tarv::vmath::Mat44<double>& m)
{
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < 16; ++i)
        a.append(m[i]);
    return a;
}

Json::Value vectorJson(const Foundation::Vector3<double>& v)
{
    Json::Value a(Json::arrayValue);
    a.append(v.x);
    a.append(v.y);
    a.append(v.z);
    return a;
}

// --- layers ---

// The commands of a new layer's "execute" are meant for that one layer: one
// it cannot take says so in the reply, as a command sent to the layer alone
// does, rather than only turning the answer false.
bool runExecute(Tarv::IBaseLayer* layer, const Json::Value& execute, Json::Value& output)
{
    auto runOne = [&](const Json::Value& command) {
        const Json::Value* name = command.isObject() ? Tarv::findMember(command, "command") : nullptr;
        if (!name || !name->isString()) {
            Tarv::reportError(output, Tarv::LogError,
                              "A command of 'execute' for the new layer %d must be an object with a 'command' string.",
                              layer->mId);
            return false;
        }
        const uint64_t unknownBefore = Tarv::unknownLayerCommandCount();
        const bool ok = layer->executeCommand(name->asString(), command, output);
        if (!ok && Tarv::unknownLayerCommandCount() != unknownBefore)
            Tarv::reportError(output, Tarv::LogError, "Unknown command '%s' for layers of type %s.",
                              name->asString().c_str(), layer->mType.c_str());
        return ok;
    };
    if (execute.isObject())
        return runOne(execute);
    if (execute.isArray()) {
        bool all = true;
        for (const Json::Value& command : execute)
            if (!runOne(command))
                all = false;
        return all;
    }
    return true;
}

bool createLayer(Composite* c, const Json::Value& params, Json::Value& result)
{
    std::string type;
    int32_t priority = 0;
    if (!json_String(result, params, kOwner, "createLayer", "type", type))
        return false;
    json_Int_Opt(result, params, kOwner, "createLayer", "priority", priority);
    removedIdOption(params, "createLayer");
    int32_t layerId = 0;
    if (!json_Int(result, params, kOwner, "createLayer", "layer", layerId))
        return false;
    std::string name = type;
    bool visible = true;
    json_String_Opt(result, params, kOwner, "createLayer", "name", name);
    json_Bool_Opt(result, params, kOwner, "createLayer", "visible", visible);

    // A pick id names its layer in 8 bits: a 257th layer would alias another's picks.
    if (c->freeSelectionIndices.empty() && c->selectionCounter >= kMaxLayerSelectionIndices) {
        Tarv::printMessage(Tarv::LogError, "Compositing::Composite::createLayer()",
                           "a composite holds at most %d layers.", kMaxLayerSelectionIndices);
        Tarv::printMessage(Tarv::LogError, "Compositing::Composite::createLayer()", "creation of layer of type %s failed.",
                           type.c_str());
        Tarv::appendReport(result, Tarv::LogError,
                           "creation of layer " + std::to_string(layerId) + " of type " + type +
                               " failed: a composite holds at most " + std::to_string(kMaxLayerSelectionIndices) +
                               " layers.");
        return false;
    }
    Tarv::IBaseLayer* layer = LayerManager::instance().createLayer(type, layerId);
    if (!layer) {
        Tarv::printMessage(Tarv::LogError, "Compositing::Composite::createLayer()", "creation of layer of type %s failed.",
                           type.c_str());
        // The layer manager logged why; the host reads it in the reply too.
        Tarv::appendReport(result, Tarv::LogError,
                           LayerManager::instance().hasLayerType(type)
                               ? "creation of layer of type " + type + " failed."
                               : "Layer type not found : " + type);
        return false;
    }
    c->layers.push_back(layer);
    layer->mComposite = c;
    layer->mSelectionIndex = c->allocateSelectionIndex();
    layer->mPriority = priority;
    layer->mName = name;
    layer->mType = type;
    if (!layer->initialize()) {
        Tarv::printMessage(Tarv::LogError, "Compositing::Composite::createLayer()", "creation of layer of type %s failed.",
                           type.c_str());
        Tarv::appendReport(result, Tarv::LogError, "creation of layer of type " + type + " failed.");
        c->layers.pop_back();
        c->freeSelectionIndices.push_back(layer->mSelectionIndex);
        layer->release();
        delete layer;
        return false;
    }
    layer->registerCommands();
    layer->setVisible(visible);
    c->renderOrder.push_back(layer);
    c->orderDirty = true;

    bool ok = true;
    Json::Value output;
    if (const Json::Value* execute = Tarv::findMember(params, "execute"))
        ok = runExecute(layer, *execute, output);
    if (!Tarv::isEmptyResult(output)) {
        Json::Value& out = Tarv::resultMember(result, "executeOut");
        if (!out.isArray())
            out = Json::Value(Json::arrayValue);
        out.append(output);
    }
    // A layer created by one of the notifications must not invalidate the walk.
    const std::vector<Tarv::IBaseLayer*> everyone = c->layers;
    for (Tarv::IBaseLayer* other : everyone)
        other->onLayerAdded(layer);
    Tarv::EngineHooks::runLayerAddedHooks(*c, layer);
    c->markDirty();
    return ok;
}

bool destroyLayer(Composite* c, const Json::Value& params, Json::Value& result)
{
    removedIdOption(params, "destroyLayer");
    int32_t layerId = -1;
    json_Int_Opt(result, params, kOwner, "destroyLayer", "layer", layerId);
    if (layerId == -1) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Please specify 'layer' for the composite command 'destroyLayer'.");
        return false;
    }
    Tarv::IBaseLayer* layer = c->findLayer(layerId);
    if (!layer) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Layer %d not found for the composite command 'destroyLayer'.",
                           layerId);
        return false;
    }
    for (Tarv::IBaseLayer* other : c->layers)
        other->onLayerRemoved(layer);
    auto eraseFirst = [layer](std::vector<Tarv::IBaseLayer*>& list) {
        const auto it = std::find(list.begin(), list.end(), layer);
        if (it != list.end())
            list.erase(it);
    };
    eraseFirst(c->layers);
    eraseFirst(c->renderOrder);
    c->freeSelectionIndices.push_back(layer->mSelectionIndex);
    Tarv::EngineHooks::runLayerRemovingHooks(*c, layer);
    layer->release();
    delete layer;
    c->markDirty();
    return true;
}

bool destroyAllLayer(Composite* c, const Json::Value&, Json::Value&)
{
    c->destroyAllLayers();
    c->selectionCounter = 0;
    c->freeSelectionIndices.clear();
    return true;
}

bool haveLayer(Composite* c, const Json::Value& params, Json::Value& result)
{
    removedIdOption(params, "haveLayer");
    int32_t layerId = -1;
    std::string type;
    json_Int_Opt(result, params, kOwner, "haveLayer", "layer", layerId);
    json_String_Opt(result, params, kOwner, "haveLayer", "type", type);
    bool answer = false;
    if (layerId == -1 && type.empty()) {
        answer = !c->renderOrder.empty();
    } else {
        for (Tarv::IBaseLayer* layer : c->renderOrder)
            if ((layerId == -1 || layer->mId == layerId) && (type.empty() || layer->mType == type)) {
                answer = true;
                break;
            }
    }
    Tarv::resultMember(result, "result") = answer;
    return answer;
}

bool getRegisteredLayers(Composite* c, const Json::Value&, Json::Value& result)
{
    if (c->renderOrder.empty())
        return true;
    Json::Value list(Json::arrayValue);
    for (Tarv::IBaseLayer* layer : c->renderOrder) {
        Json::Value entry(Json::objectValue);
        entry["layer"] = layer->mId;
        entry["priority"] = layer->mPriority;
        entry["visible"] = layer->isVisible();
        entry["type"] = layer->mType;
        entry["name"] = layer->mName;
        list.append(entry);
    }
    Tarv::resultMember(result, "layers") = list;
    return true;
}

// A layer command that names ids no layer of the composite has still
// answers true (it applies to every layer that matches), but says that those
// ids changed nothing. Sent to every composite (-1), the ids are meant for
// whichever composite holds them: no composite names its own misses.
void reportLayersNotFound(const Composite* c, const Json::Value& params, const char* command,
                          const std::set<int32_t>& ids, Json::Value& result)
{
    const Json::Value* compositeValue = Tarv::findMember(params, "composite");
    if (!compositeValue || !compositeValue->isInt() || compositeValue->asInt() == -1)
        return;
    std::string missing;
    for (int32_t id : ids)
        if (id != -1 && !c->findLayer(id))
            missing += (missing.empty() ? "" : ", ") + std::to_string(id);
    if (missing.empty())
        return;
    Tarv::reportError(result, Tarv::LogWarning,
                      "The command '%s' changed nothing for layer %s: composite %d has no such layer.", command,
                      missing.c_str(), compositeValue->asInt());
}

bool setLayerVisible(Composite* c, const Json::Value& params, Json::Value& result)
{
    bool visible = true;
    bool invertOther = false;
    json_Bool_Opt(result, params, kOwner, "setLayerVisible", "visible", visible);
    json_Bool_Opt(result, params, kOwner, "setLayerVisible", "invert-other", invertOther);
    removedIdOption(params, "setLayerVisible");
    const Json::Value* layerValue = Tarv::findMember(params, "layer");
    if (!layerValue) {
        Tarv::printMessage(Tarv::LogError, nullptr, "Please specify 'layer' for the composite command 'setLayerVisible'.");
        return false;
    }
    std::set<int32_t> ids;
    if (layerValue->isInt()) {
        ids.insert(layerValue->asInt());
    } else if (layerValue->isArray()) {
        for (const Json::Value& element : *layerValue)
            if (element.isInt())
                ids.insert(element.asInt());
    }
    const bool all = ids.empty() || ids.count(-1) != 0;
    if (!all)
        reportLayersNotFound(c, params, "setLayerVisible", ids, result);
    for (Tarv::IBaseLayer* layer : c->renderOrder) {
        if (all || ids.count(layer->mId))
            layer->setVisible(visible);
        else if (invertOther)
            layer->setVisible(!visible);
    }
    for (Tarv::IBaseLayer* layer : c->renderOrder)
        layer->onVisibilityChanged();
    c->markDirty();
    return true;
}

bool setLayerPriority(Composite* c, const Json::Value& params, Json::Value& result)
{
    removedIdOption(params, "setLayerPriority");
    int32_t layerId = 0;
    int32_t priority = 0;
    if (!json_Int(result, params, kOwner, "setLayerPriority", "layer", layerId) ||
        !json_Int(result, params, kOwner, "setLayerPriority", "priority", priority))
        return false;
    for (Tarv::IBaseLayer* layer : c->layers)
        if (layer->mId == layerId) {
            layer->mPriority = priority;
            for (Tarv::IBaseLayer* other : c->layers)
                other->onLayerPriorityChanged(layer);
            c->markDirty();
        }
    reportLayersNotFound(c, params, "setLayerPriority", {layerId}, result);
    c->orderDirty = true;
    return true;
}

bool setLayerUpdateRate(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t layerId = 0;
    double rate = 0;
    if (!json_Int(result, params, kOwner, "setLayerUpdateRate", "layer", layerId) ||
        !json_Real(result, params, kOwner, "setLayerUpdateRate", "update-rate", rate))
        return false;
    // Out-of-range rates saturate instead of overflowing the conversion.
    const double clamped = std::isfinite(rate) ? std::max(-9.2e18, std::min(9.2e18, rate)) : 0.0;
    const int64_t interval = static_cast<int64_t>(clamped);
    for (Tarv::IBaseLayer* layer : c->layers)
        if (layer->mId == layerId) {
            layer->mUpdateInterval = interval;
            layer->mLastUpdate = interval;
        }
    reportLayersNotFound(c, params, "setLayerUpdateRate", {layerId}, result);
    return true;
}

bool setLayerUpdateWhenInvisible(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t layerId = -1;
    bool update = true;
    json_Int_Opt(result, params, kOwner, "setLayerUpdateWhenInvisible", "layer", layerId);
    json_Bool_Opt(result, params, kOwner, "setLayerUpdateWhenInvisible", "update", update);
    for (Tarv::IBaseLayer* layer : c->layers)
        if (layerId == -1 || layer->mId == layerId)
            layer->mUpdateWhenInvisible = update;
    reportLayersNotFound(c, params, "setLayerUpdateWhenInvisible", {layerId}, result);
    return true;
}

bool configure(Composite* c, const Json::Value& params, Json::Value& result)
{
    json_Bool_Opt(result, params, kOwner, "configure", "allow-multiple-selection", c->allowMultipleSelection);
    json_Float_Opt(result, params, kOwner, "configure", "clear-r", c->clearValues[0]);
    json_Float_Opt(result, params, kOwner, "configure", "clear-g", c->clearValues[1]);
    json_Float_Opt(result, params, kOwner, "configure", "clear-b", c->clearValues[2]);
    json_Float_Opt(result, params, kOwner, "configure", "clear-a", c->clearValues[3]);
    auto manager = CompositeManager::instance();
    if (manager && !c->clearColor)
        --manager->nonClearingComposites;
    json_Bool_Opt(result, params, kOwner, "configure", "clear", c->clearColor);
    if (manager && !c->clearColor)
        ++manager->nonClearingComposites;
    json_Bool_Opt(result, params, kOwner, "configure", "clear-depth", c->clearDepth);
    json_Bool_Opt(result, params, kOwner, "configure", "always-clear", c->alwaysClear);
    json_Bool_Opt(result, params, kOwner, "configure", "clear-channel-r", c->clearChannel[0]);
    json_Bool_Opt(result, params, kOwner, "configure", "clear-channel-g", c->clearChannel[1]);
    json_Bool_Opt(result, params, kOwner, "configure", "clear-channel-b", c->clearChannel[2]);
    json_Bool_Opt(result, params, kOwner, "configure", "clear-channel-a", c->clearChannel[3]);
    c->markDirty();
    return true;
}

// --- camera and viewport ---

bool getCameraMatrices(Composite* c, const Json::Value&, Json::Value& result)
{
    const Foundation::Camera& cam = c->camera;
    Json::Value viewport(Json::arrayValue);
    viewport.append(static_cast<int32_t>(cam.viewportX));
    viewport.append(static_cast<int32_t>(cam.viewportY));
    viewport.append(static_cast<int32_t>(cam.viewportWidth));
    viewport.append(static_cast<int32_t>(cam.viewportHeight));
    Tarv::resultMember(result, "viewport") = viewport;
    Tarv::resultMember(result, "projection") = matrixJson(cam.projection);
    Tarv::resultMember(result, "view") = matrixJson(cam.view);
    Tarv::resultMember(result, "camera-from") = vectorJson(cam.eye);
    Tarv::resultMember(result, "camera-to") = vectorJson(cam.target);
    Tarv::resultMember(result, "camera-up") = vectorJson(cam.up);
    Tarv::resultMember(result, "ortho") = cam.isOrthographic();
    return true;
}

bool getCameraUnproject(Composite* c, const Json::Value& params, Json::Value& result)
{
    double x = 0, y = 0, z = 0.9;
    bool snapToSea = false;
    if (!json_Real(result, params, kOwner, "getCameraUnproject", "x", x) ||
        !json_Real(result, params, kOwner, "getCameraUnproject", "y", y))
        return false;
    json_Real_Opt(result, params, kOwner, "getCameraUnproject", "z", z);
    json_Bool_Opt(result, params, kOwner, "getCameraUnproject", "snap-to-sea", snapToSea);
    double point[3], direction[3];
    if (!c->unprojectScreenPoint(x, y, z, point, direction, snapToSea))
        return false;
    Tarv::resultMember(result, "x") = point[0];
    Tarv::resultMember(result, "y") = point[1];
    Tarv::resultMember(result, "z") = point[2];
    if (c->hasProjection()) {
        double global[3] = {point[0], point[1], point[2]};
        if (c->projection->toGlobal(global, true, 1)) {
            Tarv::resultMember(result, "longitude") = global[0];
            Tarv::resultMember(result, "latitude") = global[1];
            Tarv::resultMember(result, "height") = snapToSea ? 0.0 : global[2];
        }
    }
    Tarv::resultMember(result, "dx") = direction[0];
    Tarv::resultMember(result, "dy") = direction[1];
    Tarv::resultMember(result, "dz") = direction[2];
    return true;
}

bool setCameraLookAt(Composite* c, const Json::Value& params, Json::Value& result)
{
    const Json::Value* position = Tarv::findMember(params, "position");
    const Json::Value* target = Tarv::findMember(params, "target");
    if (!position || position->isNull() || !target || target->isNull()) {
        Tarv::printMessage(Tarv::LogWarning, nullptr, "Camera LookAt needs position and target");
        return false;
    }
    double eye[3] = {0, 0, 0}, at[3] = {0, 0, 0}, up[3] = {0, 1, 0};
    JSON_Real3_Opt(result, params, kOwner, "setCameraLookAt", "position", eye);
    JSON_Real3_Opt(result, params, kOwner, "setCameraLookAt", "target", at);
    JSON_Real3_Opt(result, params, kOwner, "setCameraLookAt", "up", up);
    c->camera.lookAt({eye[0], eye[1], eye[2]}, {at[0], at[1], at[2]}, {up[0], up[1], up[2]});
    c->camera.update();
    c->markDirty();
    return true;
}

bool setCameraOrtho(Composite* c, const Json::Value& params, Json::Value& result)
{
    double left = 0, right = 0, bottom = 0, top = 0, nearZ = 1, farZ = 1000;
    bool byAspect = false, useViewport = false;
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "left", left);
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "right", right);
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "bottom", bottom);
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "top", top);
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "near", nearZ);
    json_Real_Opt(result, params, kOwner, "setCameraOrtho", "far", farZ);
    json_Bool_Opt(result, params, kOwner, "setCameraOrtho", "set-width-by-viewport-aspect", byAspect);
    json_Bool_Opt(result, params, kOwner, "setCameraOrtho", "use-viewport-size", useViewport);
    if (byAspect) {
        const double width = (top - bottom) * c->camera.aspect;
        left = -width / 2;
        right = width / 2;
    }
    if (useViewport) {
        const int32_t w = static_cast<int32_t>(c->camera.viewportWidth) / 2;
        const int32_t h = static_cast<int32_t>(c->camera.viewportHeight) / 2;
        left = -w;
        right = w;
        bottom = -h;
        top = h;
    }
    c->camera.setOrthographic(left, right, bottom, top, nearZ, farZ);
    c->camera.update();
    c->markDirty();
    return true;
}

bool setCameraPerspective(Composite* c, const Json::Value& params, Json::Value& result)
{
    double fov = 60, nearZ = 1, farZ = 1000;
    json_Real_Opt(result, params, kOwner, "setCameraPerspective", "fov", fov);
    json_Real_Opt(result, params, kOwner, "setCameraPerspective", "near", nearZ);
    json_Real_Opt(result, params, kOwner, "setCameraPerspective", "far", farZ);
    c->camera.setPerspective(fov, nearZ, farZ);
    c->camera.update();
    c->markDirty();
    return true;
}

bool setCameraProjectionMatrix(Composite* c, const Json::Value& params, Json::Value&)
{
    Tarv::vmath::Mat44<double> m;
    if (readMatrix(params, "projection", m))
        c->camera.setProjectionMatrix(m);
    else
        Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::setCameraProjectionMatrix()", "Projection matrix error");
    c->camera.update();
    c->markDirty();
    return true;
}

bool setCameraViewMatrix(Composite* c, const Json::Value& params, Json::Value&)
{
    Tarv::vmath::Mat44<double> m;
    if (readMatrix(params, "view", m))
        c->camera.setViewMatrix(m);
    else
        Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::setCameraViewMatrix()", "View matrix error");
    c->camera.update();
    c->markDirty();
    return true;
}

size_t elementCount(const Json::Value& params, const char* key)
{
    const Json::Value* value = Tarv::findMember(params, key);
    return value && value->isArray() ? value->size() : 0;
}

void stereoPair(Composite* c, const Json::Value& params, bool transformation)
{
    Render::RenderOptions& o = c->renderOptions;
    const size_t left = elementCount(params, "left-matrix");
    const size_t right = elementCount(params, "right-matrix");
    bool needProjection = true;
    Json::Value ignored;
    if (transformation)
        json_Bool_Opt(ignored, params, kOwner, "setCameraStereoTransformation", "need-projection", needProjection);
    auto store = [&](const char* key, Tarv::vmath::Mat44<double>& target) {
        Tarv::vmath::Mat44<double> m;
        if (!readMatrix(params, key, m))
            return;
        if (transformation && needProjection)
            m = Render::multiply(c->camera.projection, m);
        target = m;
    };
    if (left == 16)
        store("left-matrix", transformation ? o.leftEyeTransformation : o.leftEyeProjection);
    if (right == 16)
        store("right-matrix", transformation ? o.rightEyeTransformation : o.rightEyeProjection);
    (transformation ? o.stereoTransformationSet : o.stereoProjectionSet) = left == 16 && right == 16;
    if (right != 16 && ((left != 0 && left != 16) || right != 0)) {
        if (transformation)
            Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::setCameraStereoTransformation()",
                               "Composite setCameraStereoTransformation error. Number of elements in the should be 16.");
        else
            Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::setCameraStereoProjection()",
                               "Composite setCameraStereoProjection error. Number of elements in the should be 16.");
    }
}

bool setCameraStereoProjection(Composite* c, const Json::Value& params, Json::Value&)
{
    stereoPair(c, params, false);
    return true;
}

bool setCameraStereoTransformation(Composite* c, const Json::Value& params, Json::Value&)
{
    stereoPair(c, params, true);
    return true;
}

bool setHololensProjection(Composite* c, const Json::Value& params, Json::Value&)
{
    const char* keys[2] = {"hololens-projection-left", "hololens-projection-right"};
    const char* messages[2] = {"Hololens Projection Left matrix error: requires 16 float components",
                               "Hololens Projection Right matrix error: requires 16 float components"};
    for (int eye = 0; eye < 2; ++eye) {
        Tarv::vmath::Mat44<double> m;
        if (readMatrix(params, keys[eye], m)) {
            for (int i = 0; i < 16; ++i)
                m[i] = static_cast<float>(m[i]);
            c->eyeProjection[eye] = m;
        } else {
            Tarv::printMessage(Tarv::LogInfo, "Compositing::Composite::setHololensProjection()", "%s", messages[eye]);
        }
    }
    return true;
}

bool setHololensRenderEye(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t eye = static_cast<int32_t>(c->renderEye);
    json_Int_Opt(result, params, kOwner, "setHololensRenderEye", "eye", eye);
    c->renderEye = static_cast<uint32_t>(eye);
    return true;
}

bool setCompositeWindow(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0, width = 0, height = 0;
    json_Int_Opt(result, params, kOwner, "setCompositeWindow", "x", x);
    json_Int_Opt(result, params, kOwner, "setCompositeWindow", "y", y);
    if (!json_Int(result, params, kOwner, "setCompositeWindow", "width", width) ||
        !json_Int(result, params, kOwner, "setCompositeWindow", "height", height))
        return false;
    // Every off-screen target of the composite takes the window's size.
    const int32_t largest = Composite::largestWindowSide();
    if (width > largest || height > largest) {
        Tarv::reportError(result, Tarv::LogError,
                          "setCompositeWindow: A window of %d x %d pixels is larger than the device allows (at most "
                          "%d pixels a side).",
                          width, height, largest);
        return false;
    }
    // The window's far edges are computed in 32 bits.
    if (static_cast<int64_t>(x) + std::max(width, 0) > INT32_MAX ||
        static_cast<int64_t>(y) + std::max(height, 0) > INT32_MAX) {
        Tarv::reportError(result, Tarv::LogError,
                          "setCompositeWindow: A window at (%d, %d) of %d x %d pixels ends beyond %d.", x, y, width,
                          height, INT32_MAX);
        return false;
    }
    if (auto manager = CompositeManager::instance())
        manager->setDefaultWindow(x, y, width, height);
    c->setViewport(x, y, width, height);
    c->markDirty();
    return true;
}

bool setCompositeClipWindow(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (!json_Int(result, params, kOwner, "setCompositeClipWindow", "x", x) ||
        !json_Int(result, params, kOwner, "setCompositeClipWindow", "y", y) ||
        !json_Int(result, params, kOwner, "setCompositeClipWindow", "width", width) ||
        !json_Int(result, params, kOwner, "setCompositeClipWindow", "height", height))
        return false;
    c->setClipWindow(x, y, width, height);
    c->markDirty();
    return true;
}

bool getScreenCoordinateForPosition(Composite* c, const Json::Value& params, Json::Value& result)
{
    double p[3] = {0, 0, 0};
    const Json::Value* lon = Tarv::findMember(params, "longitude");
    const Json::Value* lat = Tarv::findMember(params, "latitude");
    if (!lon || lon->isNull() || !lat || lat->isNull()) {
        if (!json_Real(result, params, kOwner, "getScreenCoordinateForPosition", "x", p[0]) ||
            !json_Real(result, params, kOwner, "getScreenCoordinateForPosition", "y", p[1]) ||
            !json_Real(result, params, kOwner, "getScreenCoordinateForPosition", "z", p[2]))
            return false;
    } else {
        double global[3] = {0, 0, 0};
        if (!json_Real(result, params, kOwner, "getScreenCoordinateForPosition", "longitude", global[0]) ||
            !json_Real(result, params, kOwner, "getScreenCoordinateForPosition", "latitude", global[1]))
            return false;
        json_Real_Opt(result, params, kOwner, "getScreenCoordinateForPosition", "height", global[2]);
        c->globalToProjected(global, p);
    }
    c->camera.update();
    Foundation::Vector3<double> point(p[0], p[1], p[2]);
    Json::Value answer(Json::objectValue);
    if (!c->camera.project(point) || !(point.z >= 0.0 && point.z <= 1.0)) {
        answer["x"] = -999;
        answer["y"] = -999;
    } else {
        answer["x"] = point.x;
        answer["y"] = static_cast<int32_t>(c->camera.viewportHeight) - point.y;
    }
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(answer);
    return true;
}

bool getPixelSizeAtPosition(Composite* c, const Json::Value& params, Json::Value& result)
{
    double p[3] = {0, 0, 0};
    if (!json_Real(result, params, kOwner, "getPixelSizeAtPosition", "x", p[0]) ||
        !json_Real(result, params, kOwner, "getPixelSizeAtPosition", "y", p[1]) ||
        !json_Real(result, params, kOwner, "getPixelSizeAtPosition", "z", p[2]))
        return false;
    c->camera.update();
    Json::Value answer(Json::objectValue);
    answer["pixelSize"] = c->camera.pixelSizeAt({p[0], p[1], p[2]});
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(answer);
    return true;
}

// --- picking and read-backs ---

bool setAllowMultipleSelection(Composite* c, const Json::Value& params, Json::Value& result)
{
    Tarv::printMessage(Tarv::LogWarning, nullptr,
                       "setAllowMultipleSelection is deprecated ( but still working ), please use \"configure\" instead.");
    return json_Bool(result, params, kOwner, "setAllowMultipleSelection", "enabled", c->allowMultipleSelection);
}

bool getColorAt(Composite* c, const Json::Value& params, Json::Value& result)
{
    float x = 0, y = 0;
    if (!json_Float(result, params, kOwner, "getColorAt", "x", x) ||
        !json_Float(result, params, kOwner, "getColorAt", "y", y))
        return false;
    if (!c->containsScreenPoint(x, y))
        return false;
    c->requestColorAt(x, y);
    return true;
}

bool getScreenshot(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t x = -1, y = -1, width = -1, height = -1;
    bool payload = false;
    json_Int_Opt(result, params, kOwner, "getScreenshot", "x", x);
    json_Int_Opt(result, params, kOwner, "getScreenshot", "y", y);
    json_Int_Opt(result, params, kOwner, "getScreenshot", "width", width);
    json_Int_Opt(result, params, kOwner, "getScreenshot", "height", height);
    json_Bool_Opt(result, params, kOwner, "getScreenshot", "use-data-callback", payload);
    c->requestScreenshot(x, y, width, height, payload);
    return true;
}

bool onApiThread(Json::Value& result, const char* message)
{
    if (Tarv::isApiThread())
        return true;
    Tarv::reportError(result, Tarv::LogError, "%s", message);
    return false;
}

bool queuePick(Composite* c, const Render::PickRequest& request)
{
    Render::IContext* context = Composite::currentContext();
    if (context)
        context->requestPick(c->getId(), request);
    c->markDirty();
    return true;
}

bool getElementAtScreenPosition(Composite* c, const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result, kThreadRule))
        return false;
    int32_t x = 0, y = 0;
    if (!json_Int(result, params, kOwner, "getElementAtScreenPosition", "x", x) ||
        !json_Int(result, params, kOwner, "getElementAtScreenPosition", "y", y))
        return false;
    Render::PickRequest request;
    request.x0 = request.x1 = x;
    request.y0 = request.y1 = y;
    json_Bool_Opt(result, params, kOwner, "getElementAtScreenPosition", "return-occluded-elements",
                  request.returnOccludedElements);
    json_Bool_Opt(result, params, kOwner, "getElementAtScreenPosition", "return-distance", request.returnDistance);
    return queuePick(c, request);
}

bool getElementIntersectingBBox(Composite* c, const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result, kThreadRule))
        return false;
    for (const char* key : {"x0", "y0", "x1", "y1"}) {
        const Json::Value* v = Tarv::findMember(params, key);
        if (!v || v->isNull()) {
            Tarv::printMessage(Tarv::LogWarning, "Compositing::Composite::getElementIntersectingBBox()",
                               "A rectangle zone defined by real coordinates x0/y0/x1/y1 is required to perform "
                               "feature selection.");
            break;
        }
    }
    double corners[4] = {0, 0, 0, 0};
    json_Real_Opt(result, params, kOwner, "getElementIntersectingBBox", "x0", corners[0]);
    json_Real_Opt(result, params, kOwner, "getElementIntersectingBBox", "y0", corners[1]);
    json_Real_Opt(result, params, kOwner, "getElementIntersectingBBox", "x1", corners[2]);
    json_Real_Opt(result, params, kOwner, "getElementIntersectingBBox", "y1", corners[3]);
    auto toInt = [](double v) {
        const double limit = kLargestPickCoordinate;
        return std::isfinite(v) ? static_cast<int32_t>(std::max(-limit, std::min(limit, v))) : 0;
    };
    Render::PickRequest request;
    request.x0 = toInt(corners[0]);
    request.y0 = toInt(corners[1]);
    request.x1 = toInt(corners[2]);
    request.y1 = toInt(corners[3]);
    if (request.x1 < request.x0)
        std::swap(request.x0, request.x1);
    if (request.y1 < request.y0)
        std::swap(request.y0, request.y1);
    json_Bool_Opt(result, params, kOwner, "getElementIntersectingBBox", "return-occluded-elements",
                  request.returnOccludedElements);
    json_Bool_Opt(result, params, kOwner, "getElementIntersectingBBox", "return-distance", request.returnDistance);
    return queuePick(c, request);
}

bool getElementIntersectingScreenGeometry(Composite* c, const Json::Value& params, Json::Value& result)
{
    if (!onApiThread(result, kThreadRule))
        return false;
    Render::PickRequest request;
    if (const Json::Value* indices = Tarv::findMember(params, "indices"))
        if (indices->isArray())
            for (const Json::Value& index : *indices)
                if (index.isInt())
                    request.indices.push_back(index.asInt());
    if (request.indices.empty()) {
        Tarv::reportError(result, Tarv::LogError, "There must be an array of integer called 'indices'.");
        return false;
    }
    if (const Json::Value* vertices = Tarv::findMember(params, "vertices"))
        if (vertices->isArray())
            for (Json::ArrayIndex i = 0; i < vertices->size(); ++i) {
                const Json::Value& vertex = (*vertices)[i];
                const Json::Value* vx = Tarv::findMember(vertex, "x");
                const Json::Value* vy = Tarv::findMember(vertex, "y");
                if (!vx || !vy || !vx->isNumeric() || !vy->isNumeric())
                    continue;
                // The pick turns the vertices' bounds into whole window
                // coordinates: values beyond them are refused, as the other
                // pick commands refuse them.
                for (const Json::Value* v : {vx, vy})
                    if (!(std::fabs(v->asDouble()) <= kLargestPickCoordinate)) {
                        Tarv::reportError(result, Tarv::LogError,
                                          "getElementIntersectingScreenGeometry: vertex %u has %s = %g, beyond the "
                                          "window coordinates the pick takes (-%.0f to %.0f).",
                                          unsigned(i), v == vx ? "x" : "y", v->asDouble(), kLargestPickCoordinate,
                                          kLargestPickCoordinate);
                        return false;
                    }
                request.vertices.push_back({static_cast<float>(vx->asDouble()), static_cast<float>(vy->asDouble())});
            }
    if (request.vertices.empty()) {
        Tarv::reportError(result, Tarv::LogError,
                          "There must be an array, called 'vertices',of objects with x and y float elements.");
        return false;
    }
    json_Bool_Opt(result, params, kOwner, "getElementIntersectingScreenGeometry", "return-occluded-elements",
                  request.returnOccludedElements);
    json_Bool_Opt(result, params, kOwner, "getElementIntersectingScreenGeometry", "return-distance",
                  request.returnDistance);
    return queuePick(c, request);
}

bool getPositionForScreenCoordinate(Composite* c, const Json::Value& params, Json::Value& result)
{
    int32_t x = 0, y = 0;
    bool asynchronous = true;
    if (!json_Int(result, params, kOwner, "getPositionForScreenCoordinate", "x", x) ||
        !json_Int(result, params, kOwner, "getPositionForScreenCoordinate", "y", y))
        return false;
    json_Bool_Opt(result, params, kOwner, "getPositionForScreenCoordinate", "asynchronous", asynchronous);
    if (!onApiThread(result, "The command must be called from the same thread that called Tarv::kTerra::initialize "
                             "initially and has current OpenGL rendering context."))
        return false;
    Render::IContext* context = Composite::currentContext();
    if (!context || !context->supportsDepthQuery()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Depth query is not supported. The filter stack must be present for the depth query to "
                          "function.");
        return false;
    }
    if (asynchronous) {
        if (!context->requestDepthAt(c->getId(), x, y, true, false))
            return false;
        c->markDirty();
        return true;
    }
    if (!context->requestDepthAt(c->getId(), x, y, true, true))
        return false;
    if (!Tarv::kTerra::renderWithCallbacks(Tarv::getCurrentContextId(), c->getId()))
        return false;
    int32_t rx = x, ry = y;
    std::vector<Render::DepthSample> hits;
    if (Render::IContext* after = Composite::currentContext())
        after->getDepthResult(c->getId(), rx, ry, hits, true);
    Json::Value answer;
    c->sendDepthClicked(rx, ry, hits, answer);
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(answer);
    return true;
}

bool getPositionForFramebufferIntersection(Composite* c, const Json::Value& params, Json::Value& result)
{
    double start[3], direction[3], length = 0;
    const char* keys[7] = {"rayStartX", "rayStartY", "rayStartZ", "rayDirX", "rayDirY", "rayDirZ", "rayLength"};
    double* targets[7] = {&start[0], &start[1], &start[2], &direction[0], &direction[1], &direction[2], &length};
    for (int i = 0; i < 7; ++i)
        if (!json_Real(result, params, kOwner, "getPositionForFramebufferIntersection", keys[i], *targets[i]))
            return false;
    Render::IContext* context = Composite::currentContext();
    double hit[3];
    int32_t column = 0, row = 0;
    if (!context || !context->intersectSegmentWithDepth(c->getId(), start, direction, length, hit, column, row))
        return false;
    Json::Value answer(Json::objectValue);
    answer["x"] = hit[0];
    answer["y"] = hit[1];
    answer["z"] = hit[2];
    answer["screenX"] = column;
    answer["screenY"] = row;
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(answer);
    return true;
}

bool getTerrainElevation(Composite* c, const Json::Value& params, Json::Value& result)
{
    std::string projectionName;
    double p[3];
    json_String_Opt(result, params, kOwner, "getTerrainElevation", "projection", projectionName);
    if (!json_Real(result, params, kOwner, "getTerrainElevation", "x", p[0]) ||
        !json_Real(result, params, kOwner, "getTerrainElevation", "y", p[1]) ||
        !json_Real(result, params, kOwner, "getTerrainElevation", "z", p[2]))
        return false;
    if (!projectionName.empty() && c->hasProjection() && projectionName != c->projection->name) {
        Tarv::IProjection* from = Convertion::getProjection(projectionName, true);
        if (from)
            from->transform(c->projection, p, true, 1, -1);
        else
            Tarv::printMessage(Tarv::LogWarning, "Compositing::Composite::getTerrainElevation()",
                               "projection %s, not found", projectionName.c_str());
    }
    const int answer = Tarv::EngineHooks::runTerrainHeightHook(*c, p);
    if (answer < 0) {
        static bool warned = false;
        if (!warned) {
            warned = true;
            Tarv::printMessage(Tarv::LogWarning, nullptr,
                               "Failed to sample height in method %s. There is no valid height sampler.",
                               "Compositing::Composite::getTerrainElevation");
        }
        return false;
    }
    if (answer == 0)
        return false;
    double height = p[2];
    if (c->hasProjection()) {
        double global[3] = {p[0], p[1], p[2]};
        if (c->projection->toGlobal(global, true, 1))
            height = global[2];
    }
    Tarv::resultMember(result, "elevation") = height;
    return true;
}

// --- projection, cache and diagnostics ---

void deprecated(const char* command)
{
    Tarv::printMessage(Tarv::LogWarning, nullptr,
                       "The Composite command '%s' is deprecated ( but still working ) as of 2020.11, please use the "
                       "Instance command with the same name instead.",
                       command);
}

bool defineProjection(Composite*, const Json::Value& params, Json::Value& result)
{
    deprecated("defineProjection");
    std::string name, definition;
    if (!json_String(result, params, kOwner, "defineProjection", "name", name))
        return false;
    json_String_Opt(result, params, kOwner, "defineProjection", "definition", definition);
    if (!definition.empty() && Convertion::getProjection(name, false)) {
        Tarv::reportError(result, Tarv::LogError, "projection '%s'already exists.", name.c_str());
        return false;
    }
    return Convertion::defineProjection(name, definition);
}

bool setProjection(Composite* c, const Json::Value& params, Json::Value& result)
{
    std::string text;
    json_String_Opt(result, params, kOwner, "setProjection", "projection", text);
    const char* message = "Command 'setProjection': A valid 'projection' string definition is required.";
    if (text.empty()) {
        Tarv::reportError(result, Tarv::LogError, "%s", message);
        return false;
    }
    Tarv::IProjection* projection = Convertion::getProjection(text, true);
    if (!projection && Convertion::defineProjection(text, text))
        projection = Convertion::getProjection(text, false);
    if (!projection) {
        Tarv::reportError(result, Tarv::LogError, "%s", message);
        return false;
    }
    c->setProjection(projection);
    return true;
}

bool getProjection(Composite* c, const Json::Value&, Json::Value& result)
{
    Tarv::IProjection* p = c->projection;
    if (!p)
        return true;
    Tarv::resultMember(result, "projection") = p->name;
    Tarv::resultMember(result, "definition") = p->definition;
    Tarv::resultMember(result, "geocentric") = p->geocentric;
    Tarv::resultMember(result, "geographic") = p->geographic;
    Tarv::resultMember(result, "northing-easting") = p->northingEasting;
    Tarv::resultMember(result, "unit-scale") = p->unitScale;
    if (p->hasBounds) {
        Json::Value bounds(Json::arrayValue);
        for (double b : p->bounds)
            bounds.append(b);
        Tarv::resultMember(result, "bounds") = bounds;
    }
    return true;
}

bool convertPointFromLatLon(Composite* c, const Json::Value& params, Json::Value& result)
{
    if (!c->hasProjection()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Command 'convertPointFromLatLon': A valid composite projection is required.");
        return false;
    }
    double p[3] = {0, 0, 0};
    if (!json_Real(result, params, kOwner, "convertPointFromLatLon", "longitude", p[0]) ||
        !json_Real(result, params, kOwner, "convertPointFromLatLon", "latitude", p[1]))
        return false;
    json_Float_Opt(result, params, kOwner, "convertPointFromLatLon", "height", p[2]);
    if (!c->projection->fromGlobal(p, true, 1)) {
        Tarv::reportError(result, Tarv::LogError, "Command 'convertPointFromLatLon': projection from LonLat failed");
        return false;
    }
    Tarv::resultMember(result, "x") = p[0];
    Tarv::resultMember(result, "y") = p[1];
    Tarv::resultMember(result, "z") = p[2];
    return true;
}

bool convertPointToLatLon(Composite* c, const Json::Value& params, Json::Value& result)
{
    if (!c->hasProjection()) {
        Tarv::reportError(result, Tarv::LogError,
                          "Command 'convertPointToLatLon': A valid composite projection is required.");
        return false;
    }
    double p[3] = {0, 0, 0};
    if (!json_Real(result, params, kOwner, "convertPointToLatLon", "x", p[0]) ||
        !json_Real(result, params, kOwner, "convertPointToLatLon", "y", p[1]) ||
        !json_Real(result, params, kOwner, "convertPointToLatLon", "z", p[2]))
        return false;
    if (!c->projection->toGlobal(p, true, 1)) {
        Tarv::reportError(result, Tarv::LogError, "Command 'convertPointToLatLon': Projection to LonLat failed");
        return false;
    }
    Tarv::resultMember(result, "longitude") = p[0];
    Tarv::resultMember(result, "latitude") = p[1];
    Tarv::resultMember(result, "height") = p[2];
    return true;
}

bool clearPermanentCache(Composite*, const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "clearPermanentCache", "id", id);
    return Tarv::EngineCore::clearPermanentCache(id);
}

bool getPermanentCacheSize(Composite*, const Json::Value& params, Json::Value& result)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, "getPermanentCacheSize", "id", id);
    uint64_t size = 0, count = 0;
    if (!Tarv::EngineCore::permanentCacheSize(id, size, count))
        return false;
    Json::Value answer(Json::objectValue);
    answer["size"] = static_cast<Json::UInt64>(size);
    answer["count"] = static_cast<Json::UInt64>(count);
    if (!result.isArray())
        result = Json::Value(Json::arrayValue);
    result.append(answer);
    return true;
}

bool getResourceQueueLength(Composite* c, const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "queue-length") = Tarv::EngineCore::resourceJobCount(c->getId());
    return true;
}

bool getDirtyCount(Composite*, const Json::Value&, Json::Value& result)
{
    Tarv::resultMember(result, "dirty-count") = Tarv::getDirtyCount();
    return true;
}

bool setEnv(Composite*, const Json::Value& params, Json::Value& result)
{
    deprecated("setEnv");
    if (!params.isObject())
        return false;
    for (const std::string& name : params.getMemberNames()) {
        std::string value;
        if (!json_String(result, params, kOwner, "setEnv", name.c_str(), value))
            return false;
        if (name != "command")
            Tarv::kTerra::setVariable(name, value);
    }
    return true;
}

bool startTelemetry(Composite*, const Json::Value& params, Json::Value& result)
{
    deprecated("startTelemetry");
    int32_t port = 32000;
    std::string hostname;
    json_Int_Opt(result, params, kOwner, "startTelemetry", "port", port);
    json_String_Opt(result, params, kOwner, "startTelemetry", "hostname", hostname);
    Telemetry::start(port, hostname);
    return true;
}

bool stopTelemetry(Composite*, const Json::Value&, Json::Value&)
{
    deprecated("stopTelemetry");
    Telemetry::stop();
    return true;
}

bool profilingEvent(Composite* c, const Json::Value& params, Json::Value& result, const char* command, uint16_t event)
{
    int32_t id = -1;
    json_Int_Opt(result, params, kOwner, command, "id", id);
    PerfLogger::record(event, static_cast<uint32_t>(id), static_cast<uint32_t>(c->getId()));
    return true;
}

bool profilingEventStart(Composite* c, const Json::Value& params, Json::Value& result)
{
    return profilingEvent(c, params, result, "profilingEventStart", 31);
}

bool profilingEventStop(Composite* c, const Json::Value& params, Json::Value& result)
{
    return profilingEvent(c, params, result, "profilingEventStop", 32);
}

bool testShaders(Composite* c, const Json::Value&, Json::Value&)
{
    Render::RenderOptions& o = c->renderOptions;
    for (bool* flag : {&o.depthOfFieldFilter, &o.bloomFilter, &o.blurFilter, &o.hdrFilter, &o.hdrForward,
                       &o.hdrAutoUpdate, &o.hdrFilterCopy, &o.colorTransform, &o.colorTransformForward,
                       &o.ambientOcclusion, &o.edgeEnhance, &o.shadowMapping, &o.shadowFrom[0], &o.shadowFrom[1],
                       &o.shadowFrom[2], &o.shadowFrom[3], &o.sunTracking, &o.shadowMappingShadows,
                       &o.firstRenderInFrame, &o.shadowMappingSeparateDepth, &o.shadowMappingDeferredLight,
                       &o.seamlineMarking, &o.dithering, &o.godrayFilter, &o.antiAliasing, &o.volumetricClouds, &o.fog})
        *flag = true;
    o.shadowDebug = false;
    o.mendGapFilter = false;
    o.lightCloud = false;
    o.lightFogRange = 4.0f;
    return true;
}

bool triggerGraphicsDebugCapture(Composite* c, const Json::Value&, Json::Value&)
{
    c->requestFlags |= Composite::DebugCapturePending;
    c->markDirty();
    return true;
}

struct Entry {
    const char* name;
    Composite::CommandHandler handler;
};

// The 55 commands in registration order.
const Entry kCommands[] = {
    {"setLayerVisible", setLayerVisible},
    {"createLayer", createLayer},
    {"destroyAllLayer", destroyAllLayer},
    {"destroyLayer", destroyLayer},
    {"configure", configure},
    {"getRegisteredLayers", getRegisteredLayers},
    {"haveLayer", haveLayer},
    {"setLayerPriority", setLayerPriority},
    {"setLayerUpdateRate", setLayerUpdateRate},
    {"setLayerUpdateWhenInvisible", setLayerUpdateWhenInvisible},
    {"getCameraMatrices", getCameraMatrices},
    {"setCameraViewMatrix", setCameraViewMatrix},
    {"setCameraProjectionMatrix", setCameraProjectionMatrix},
    {"setCameraPerspective", setCameraPerspective},
    {"setCameraOrtho", setCameraOrtho},
    {"setCameraLookAt", setCameraLookAt},
    {"setCameraStereoTransformation", setCameraStereoTransformation},
    {"setCameraStereoProjection", setCameraStereoProjection},
    {"getCameraUnproject", getCameraUnproject},
    {"getScreenCoordinateForPosition", getScreenCoordinateForPosition},
    {"getPixelSizeAtPosition", getPixelSizeAtPosition},
    {"setHololensProjection", setHololensProjection},
    {"setHololensRenderEye", setHololensRenderEye},
    {"setCompositeWindow", setCompositeWindow},
    {"setCompositeClipWindow", setCompositeClipWindow},
    {"setAllowMultipleSelection", setAllowMultipleSelection},
    {"getColorAt", getColorAt},
    {"getScreenshot", getScreenshot},
    {"getPositionForScreenCoordinate", getPositionForScreenCoordinate},
    {"getTerrainElevation", getTerrainElevation},
    {"getPositionForFramebufferIntersection", getPositionForFramebufferIntersection},
    {"getElementAtScreenPosition", getElementAtScreenPosition},
    {"getElementIntersectingBBox", getElementIntersectingBBox},
    {"getElementIntersectingScreenGeometry", getElementIntersectingScreenGeometry},
    {"defineProjection", defineProjection},
    {"clearPermanentCache", clearPermanentCache},
    {"getPermanentCacheSize", getPermanentCacheSize},
    {"startTelemetry", startTelemetry},
    {"stopTelemetry", stopTelemetry},
    {"setProjection", setProjection},
    {"getProjection", getProjection},
    {"getResourceQueueLength", getResourceQueueLength},
    {"setEnv", setEnv},
    {"convertPointFromLatLon", convertPointFromLatLon},
    {"convertPointToLatLon", convertPointToLatLon},
    {"testShaders", testShaders},
    {"profilingEventStart", profilingEventStart},
    {"profilingEventStop", profilingEventStop},
    {"getDirtyCount", getDirtyCount},
    {"triggerGraphicsDebugCapture", triggerGraphicsDebugCapture},
    {"setRenderOption", setRenderOption},
    {"toggleRenderOption", toggleRenderOption},
    {"getRenderOption", getRenderOption},
    {"setClearColor", setClearColor},
    {"setGlobalLights", setGlobalLights},
};
static_assert(sizeof kCommands / sizeof kCommands[0] == 55, "the composite has 55 commands");

} // namespace

const std::vector<std::string>& Composite::commandNames()
{
    static const auto* names = [] {
        auto* list = new std::vector<std::string>;
        for (const Entry& entry : kCommands)
            list->push_back(entry.name);
        return list;
    }();
    return *names;
}

Composite::CommandHandler Composite::commandHandler(const std::string& name)
{
    for (const Entry& entry : kCommands)
        if (name == entry.name)
            return entry.handler;
    return nullptr;
}

bool Composite::executeOnLayer(const Json::Value& command, Json::Value& reply)
{
    Json::Value& result = reply;
    bool stopAtFirst = false;
    bool onHidden = false;
    json_Bool_Opt(result, command, kOwner, "executeOnLayer", "stop-at-first-success", stopAtFirst);
    json_Bool_Opt(result, command, kOwner, "executeOnLayer", "execute-on-hidden", onHidden);
    std::set<int32_t> ids;
    const Json::Value* layerValue = Tarv::findMember(command, "layer");
    if (layerValue && !layerValue->isNull() && layerValue->isArray()) {
        for (const Json::Value& element : *layerValue)
            if (element.isInt())
                ids.insert(element.asInt());
        if (ids.count(-1))
            ids.clear();
    } else {
        int32_t layerId = -1;
        if (!json_Int(result, command, kOwner, "executeOnLayer", "layer", layerId))
            return false;
        if (layerId != -1)
            ids.insert(layerId);
    }
    std::string name;
    json_String_Opt(result, command, kOwner, "executeOnLayer", "command", name);
    bool ok = false;
    // A layer command may add or remove layers: walk a snapshot and skip the departed.
    const std::vector<Tarv::IBaseLayer*> order = renderOrder;
    for (Tarv::IBaseLayer* layer : order) {
        if (std::find(renderOrder.begin(), renderOrder.end(), layer) == renderOrder.end())
            continue;
        if (!onHidden && !layer->isVisible())
            continue;
        if (!ids.empty() && !ids.count(layer->mId))
            continue;
        if (layer->executeCommand(name, command, reply)) {
            ok = true;
            if (stopAtFirst)
                break;
        }
    }
    return ok;
}

} // namespace Compositing
