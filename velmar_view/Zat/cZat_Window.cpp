#include "Zat/cZat_Window.h"

#include <json/value.h>
#include <log4cxx/logger.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Tarv/kTerra.h"
#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_DynamicMeshLayer.h"
#include "Zat/cZat_FeatureLayer.h"
#include "Zat/cZat_ModelLayer.h"
#include "Zat/cZat_RectangleSelection.h"

namespace zatm {

namespace {

log4cxx::LoggerPtr windowLogger()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.view.zat.window");
    return logger;
}

int32_t& compositeCounter()
{
    static int32_t counter = 1;
    return counter;
}

cZat_Window*& currentWindow()
{
    static cZat_Window* window = nullptr;
    return window;
}

// The leading decimal digits of a text (with a sign); 0 when there are none.
int32_t windowLeadingInt(const std::string& text)
{
    return int32_t(std::strtol(text.c_str(), nullptr, 10));
}

// Whether a hit record answers the hover pick at (x, y) (engine pixels): its
// point, or its small box around that point. The engine answers the picks
// of a hover over the next frames, so an answer to an earlier hover can
// arrive after the pointer has moved on. A record without a place is taken
// as an answer, and so is any record before the first hover (at is
// INT32_MIN then).
bool windowRecordAnswers(const Json::Value& record, const int32_t at[2])
{
    if (at[0] == INT32_MIN)
        return true;
    if (record.isMember("x0")) {
        const int32_t x0 = record.get("x0", 0).asInt(), y0 = record.get("y0", 0).asInt();
        const int32_t x1 = record.get("x1", 0).asInt(), y1 = record.get("y1", 0).asInt();
        return x1 - x0 <= 2 && y1 - y0 <= 2 && x0 <= at[0] && at[0] <= x1 && y0 <= at[1] && at[1] <= y1;
    }
    if (record.isMember("x"))
        return record.get("x", 0).asInt() == at[0] && record.get("y", 0).asInt() == at[1];
    return true;
}

std::string windowIdText(const Json::Value& id)
{
    if (id.isString())
        return id.asString();
    if (id.isIntegral() || id.isDouble())
        return id.asString();
    return std::string();
}

} // namespace

cZat_Window::cZat_Window()
{
    dispatcherId_ = cView_EventDispatcher::Register([this](velmar_view::cView_Event* e) { OnViewEvent(e); });
}

cZat_Window::~cZat_Window()
{
    if (currentWindow() == this)
        currentWindow() = nullptr;
    styleLayer_ = nullptr;
    handles_.clear();
    layers_.clear();
    overlayAxes_.reset();
    camera_.reset();
    overlayCamera_.reset();
    rectangleSelection_.reset();
    selectionOverlay_.reset();
    cView_EventDispatcher::Unregister(dispatcherId_);
    if (contextId_ > 0) {
        if (compositeId_ != -1) {
            Json::Value c(Json::objectValue);
            c["command"] = "destroyComposite";
            c["composite"] = compositeId_;
            send(c);
            compositeId_ = -1;
        }
        if (overlayId_ != -1) {
            Json::Value c(Json::objectValue);
            c["command"] = "destroyComposite";
            c["composite"] = overlayId_;
            send(c);
            overlayId_ = -1;
        }
        Tarv::kTerra::destroyContext(contextId_);
    }
}

void cZat_Window::SetCallbacks(std::function<void()> makeCurrent, std::function<void()> requestUpdate,
                               InfoReport toolTip, SelectionReport selection, InfoReport meshPick)
{
    makeCurrent_ = std::move(makeCurrent);
    requestUpdate_ = std::move(requestUpdate);
    toolTipReport_ = std::move(toolTip);
    selectionReport_ = std::move(selection);
    meshPickReport_ = std::move(meshPick);
}

bool cZat_Window::send(Json::Value& command, bool stop)
{
    return velmar_view::ExecuteJson(command, reply_, contextId_, stop, true);
}

bool cZat_Window::Init(double scale)
{
    LOG4CXX_INFO(windowLogger(), "Init");
    // The library's start-up runs the engine; a window never starts it.
    if (!velmar_view::IsEngineInitialized()) {
        LOG4CXX_WARN(windowLogger(), "the engine does not run; the view stays empty");
        return false;
    }
    Tarv::kTerra::ContextParameters params;
    contextId_ = Tarv::kTerra::createContext(params, this);
    if (contextId_ <= 0) {
        LOG4CXX_WARN(windowLogger(), "no engine context; the view stays empty");
        contextId_ = 0;
        return false;
    }
    compositeId_ = compositeCounter()++;
    Json::Value create(Json::objectValue);
    create["command"] = "createComposite";
    create["composite"] = compositeId_;
    send(create);
    Json::Value version(Json::objectValue);
    version["command"] = "getVersion";
    send(version);
    LOG4CXX_INFO(windowLogger(), reply_);
    Json::Value projection(Json::objectValue);
    projection["command"] = "setProjection";
    projection["composite"] = compositeId_;
    projection["projection"] = "NONE";
    send(projection);
    Json::Value configure(Json::objectValue);
    configure["command"] = "configure";
    configure["composite"] = compositeId_;
    configure["clear-r"] = double(clear_[0]);
    configure["clear-g"] = double(clear_[1]);
    configure["clear-b"] = double(clear_[2]);
    send(configure);
    Json::Value options(Json::objectValue);
    options["command"] = "setRenderOption";
    options["composite"] = compositeId_;
    options["anti-aliasing"] = true;
    options["anti-aliasing-quality"] = 1;
    options["ambient-occlusion"] = true;
    send(options);

    rectangleSelection_ = std::make_unique<cZat_RectangleSelection>(contextId_, compositeId_, selectionOverlay_.get());
    camera_ = std::make_unique<cZat_CameraControl>(contextId_, compositeId_, selectionOverlay_.get());
    camera_->SetMode2D(mode2D_);
    if (!mode2D_) {
        createOverlay(0);
        const int32_t id = layerCounter_ + 1;
        auto axes = std::make_unique<cZat_DynamicMeshLayer>(contextId_, compositeId_, id, true);
        axes->Create(nullptr, nullptr);
        axes->AddCoordinateAxes(scale);
        layers_.push_back(std::move(axes));
        layerCounter_ = id + 1;
    }
    return true;
}

void cZat_Window::createOverlay(int32_t corner)
{
    overlayCorner_ = corner;
    overlayId_ = compositeCounter()++;
    Json::Value create(Json::objectValue);
    create["command"] = "createComposite";
    create["composite"] = overlayId_;
    send(create);
    Json::Value window(Json::objectValue);
    window["command"] = "setCompositeWindow";
    window["composite"] = overlayId_;
    window["x"] = 0;
    window["y"] = 0;
    window["height"] = 500;
    window["width"] = 500;
    send(window);
    Json::Value configure(Json::objectValue);
    configure["command"] = "configure";
    configure["composite"] = overlayId_;
    configure["clear"] = false;
    send(configure);
    Json::Value options(Json::objectValue);
    options["command"] = "setRenderOption";
    options["composite"] = overlayId_;
    options["anti-aliasing"] = false;
    options["anti-aliasing-quality"] = 1;
    options["shadow-mapping"] = false;
    send(options);
    overlayCamera_ = std::make_unique<cZat_CameraControl>(contextId_, overlayId_, nullptr);
    overlayCamera_->SetViewportSize(100, 100);
    const float eye[3] = {0, 0, 190}, target[3] = {0, 0, 0};
    overlayCamera_->LookAtFlat(eye, target);
    Json::Value layer(Json::arrayValue);
    Json::Value createLayer(Json::objectValue);
    createLayer["composite"] = overlayId_;
    createLayer["command"] = "createLayer";
    createLayer["layer"] = 0;
    createLayer["type"] = "DynamicMesh";
    layer.append(createLayer);
    Json::Value configureLayer(Json::objectValue);
    configureLayer["command"] = "configure";
    configureLayer["composite"] = overlayId_;
    configureLayer["layer"] = 0;
    configureLayer["continuous-rendering"] = false;
    configureLayer["overlay-rendering"] = false;
    layer.append(configureLayer);
    send(layer);
    overlayAxes_ = std::make_unique<cZat_DynamicMeshLayer>(contextId_, overlayId_, 0, false);
    overlayAxes_->AddCoordinateAxes(1.0);
}

void cZat_Window::Resize(int32_t width, int32_t height)
{
    width_ = width;
    height_ = height;
    if (!IsReady())
        return;
    Json::Value c(Json::objectValue);
    c["command"] = "setCompositeWindow";
    c["composite"] = compositeId_;
    c["x"] = 0;
    c["y"] = 0;
    c["height"] = height;
    c["width"] = width;
    send(c);
    camera_->SetViewportSize(width, height);
    rectangleSelection_->SetViewportSize(width, height);
    if (overlayId_ != -1) {
        const int32_t size = sZat_Settings::OverlaySize();
        c["composite"] = overlayId_;
        c["height"] = size;
        c["width"] = size;
        c["x"] = (overlayCorner_ == 1 || overlayCorner_ == 3) ? width - size : 0;
        c["y"] = (overlayCorner_ == 2 || overlayCorner_ == 3) ? height - size : 0;
        send(c);
    }
    frameAfterEvent();
}

bool cZat_Window::Render()
{
    if (rendering_)
        return true;
    if (IsReady() && framesDrawn_ != 0) {
        // The engine's reports of the last frame are handled as a frame's
        // start hands them over (what they send makes the frame draw); the
        // frame that only delivered them leaves the last picture standing.
        OnFrame();
        if (Tarv::kTerra::keepLastFrame(contextId_, compositeId_) &&
            (overlayId_ == -1 || Tarv::kTerra::keepLastFrame(contextId_, overlayId_))) {
            frameDue_ = false;
            return false;
        }
    }
    rendering_ = true;
    glClearColor(clear_[0], clear_[1], clear_[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (IsReady()) {
        // Cleared before drawing: what asks for a frame while this one is
        // drawn gets a frame of its own.
        frameDue_ = false;
        ++framesDrawn_;
        for (auto& entry : handles_)
            entry.second->BeforeRender();
        Tarv::kTerra::render(contextId_, compositeId_);
        if (overlayId_ != -1)
            Tarv::kTerra::render(contextId_, overlayId_);
    }
    rendering_ = false;
    return true;
}

void cZat_Window::MarkFrameDue()
{
    frameDue_ = true;
    if (requestUpdate_)
        requestUpdate_();
}

void cZat_Window::frameAfterEvent()
{
    // The hosting widget draws the frame at its next paint, once for every
    // event that came before it; a window without a widget draws at once.
    if (requestUpdate_)
        MarkFrameDue();
    else
        Render();
}

void cZat_Window::SetClearColor(float r, float g, float b)
{
    clear_[0] = r, clear_[1] = g, clear_[2] = b;
    if (compositeId_ >= 0 && contextId_ > 0) {
        Json::Value c(Json::objectValue);
        c["command"] = "configure";
        c["composite"] = compositeId_;
        c["clear-r"] = double(r);
        c["clear-g"] = double(g);
        c["clear-b"] = double(b);
        send(c);
        if (overlayId_ >= 0) {
            c["composite"] = overlayId_;
            send(c);
        }
    }
    if (selectionOverlay_) {
        if (0.2989f * r + 0.587f * g + 0.114f * b < 0.5f)
            selectionOverlay_->SetColor(0, 1, 0);
        else
            selectionOverlay_->SetColor(0, 0, 1);
    }
    MarkFrameDue();
}

void cZat_Window::SetTextColor(float r, float g, float b, float a)
{
    text_[0] = r, text_[1] = g, text_[2] = b, text_[3] = a;
}

int32_t cZat_Window::OnViewEvent(velmar_view::cView_Event* event)
{
    currentWindow() = this;
    if (makeCurrent_)
        makeCurrent_();
    if (!event)
        return eZat_NoAction;
    switch (event->type) {
    case velmar_view::eView_Add:
        return onAdd(event);
    case velmar_view::eView_Update:
        return onUpdate(event);
    case velmar_view::eView_Destroy:
        return onDestroy(event);
    case velmar_view::eView_Focus:
        return FocusObject(event->handle) ? eZat_Updated : eZat_NoAction;
    default:
        return eZat_NoAction;
    }
}

int32_t cZat_Window::onAdd(velmar_view::cView_Event* event)
{
    const uint64_t h = event->handle;
    int32_t result = eZat_NoAction;
    cZat_LayerBase* target = nullptr;
    cZat_LayerBase* parent = nullptr;
    if (event->targetLayer == -1) {
        if (handles_.count(h))
            result = eZat_Rejected;
        else
            ++layerCounter_;
    } else {
        target = FindLayer(event->targetLayer);
        if (!target || handles_.count(h))
            result = eZat_Rejected;
    }
    if (result != eZat_Rejected && !target && event->parentLayer != -1)
        parent = FindLayer(event->parentLayer);
    auto* data = dynamic_cast<velmar_view::cView_DataEvent*>(event);
    if (result != eZat_Rejected && data) {
        const int32_t kind = data->GetDataKind();
        event->result.kind = kind;
        event->result.handle = h;
        event->result.layerId = target ? target->LayerId() : ++layerCounter_;
        const int32_t id = event->result.layerId;
        cZat_LayerBase* layer = target;
        std::unique_ptr<cZat_LayerBase> made;
        const velmar_view::sView_Properties* props = event->properties.get();
        switch (kind) {
        case velmar_view::eView_Points:
        case velmar_view::eView_Lines:
        case velmar_view::eView_LinesPlain:
        case velmar_view::eView_Ellipses:
        case velmar_view::eView_Cuboids:
            if (target && !dynamic_cast<cZat_FeatureLayer*>(target))
                layer = nullptr;
            else if (!target)
                made = std::make_unique<cZat_FeatureLayer>(contextId_, compositeId_, id,
                                                           kind == velmar_view::eView_Points);
            break;
        case velmar_view::eView_PointMesh:
        case velmar_view::eView_Image:
        case velmar_view::eView_Cylinder:
        case velmar_view::eView_IcoSphere:
            if (target && !dynamic_cast<cZat_DynamicMeshLayer*>(target))
                layer = nullptr;
            else if (!target)
                made = std::make_unique<cZat_DynamicMeshLayer>(contextId_, compositeId_, id, true);
            break;
        case velmar_view::eView_CADModel:
            if (target && !dynamic_cast<cZat_ModelLayer*>(target))
                layer = nullptr;
            else if (!target)
                made = std::make_unique<cZat_ModelLayer>(contextId_, compositeId_, id);
            break;
        default:
            layer = nullptr;
            break;
        }
        if (made) {
            if (made->Create(props, parent)) {
                if (kind == velmar_view::eView_CADModel)
                    ++layerCounter_;
                layer = made.get();
                layers_.push_back(std::move(made));
            } else {
                layer = nullptr;
            }
        }
        if (layer) {
            switch (kind) {
            case velmar_view::eView_Points:
                static_cast<cZat_FeatureLayer*>(layer)->AddPoints(event);
                break;
            case velmar_view::eView_Lines:
                static_cast<cZat_FeatureLayer*>(layer)->AddLinesWithProperties(event);
                break;
            case velmar_view::eView_LinesPlain:
                static_cast<cZat_FeatureLayer*>(layer)->AddLinesPlain(event, 0);
                break;
            case velmar_view::eView_Ellipses:
                static_cast<cZat_FeatureLayer*>(layer)->AddEllipses(event);
                break;
            case velmar_view::eView_Cuboids:
                static_cast<cZat_FeatureLayer*>(layer)->AddCuboids(event, 0);
                break;
            case velmar_view::eView_PointMesh:
                static_cast<cZat_DynamicMeshLayer*>(layer)->AddVertices(event);
                break;
            case velmar_view::eView_Image:
                static_cast<cZat_DynamicMeshLayer*>(layer)->AddImage(event);
                break;
            case velmar_view::eView_CADModel:
                static_cast<cZat_ModelLayer*>(layer)->AddModel(event);
                break;
            case velmar_view::eView_Cylinder:
                static_cast<cZat_DynamicMeshLayer*>(layer)->AddCylinder(event, props);
                break;
            case velmar_view::eView_IcoSphere:
                static_cast<cZat_DynamicMeshLayer*>(layer)->AddIcoSphere(event, props);
                break;
            default:
                break;
            }
            handles_[h] = layer;
            result = eZat_Added;
        }
    }
    if (event->render)
        frameAfterEvent();
    return result;
}

int32_t cZat_Window::onUpdate(velmar_view::cView_Event* event)
{
    int32_t result = eZat_NoAction;
    if (cZat_LayerBase* layer = layerOfHandle(event->handle)) {
        if (event->properties) {
            styleLayer_ = layer;
            layer->ApplyProperties(event->properties.get());
        }
        result = layer->HandleEvent(event);
    }
    if (event->render)
        frameAfterEvent();
    return result;
}

int32_t cZat_Window::onDestroy(velmar_view::cView_Event* event)
{
    int32_t result = eZat_NoAction;
    if (cZat_LayerBase* layer = layerOfHandle(event->handle)) {
        Json::Value c(Json::objectValue);
        c["command"] = "destroyLayer";
        c["composite"] = compositeId_;
        c["layer"] = layer->LayerId();
        if (send(c)) {
            for (auto it = handles_.begin(); it != handles_.end();)
                it = it->second == layer ? handles_.erase(it) : std::next(it);
            if (styleLayer_ == layer)
                styleLayer_ = nullptr;
            layers_.erase(std::remove_if(layers_.begin(), layers_.end(),
                                         [layer](const std::unique_ptr<cZat_LayerBase>& l) { return l.get() == layer; }),
                          layers_.end());
            result = eZat_Destroyed;
        }
    }
    frameAfterEvent();
    return result;
}

cZat_LayerBase* cZat_Window::layerOfHandle(uint64_t handle) const
{
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
}

cZat_LayerBase* cZat_Window::FindLayer(int32_t layerId) const
{
    for (const auto& layer : layers_)
        if (layer->LayerId() == layerId)
            return layer.get();
    return nullptr;
}

int32_t cZat_Window::CreateLayer(int32_t kind, const velmar_view::sView_Properties* properties, int32_t parentId)
{
    cZat_LayerBase* parent = FindLayer(parentId);
    const int32_t id = layerCounter_ + 1;
    std::unique_ptr<cZat_LayerBase> layer;
    switch (kind) {
    case velmar_view::eView_Points:
    case velmar_view::eView_Lines:
    case velmar_view::eView_Ellipses:
        layer = std::make_unique<cZat_FeatureLayer>(contextId_, compositeId_, id, false);
        break;
    case velmar_view::eView_PointMesh:
    case velmar_view::eView_Image:
        layer = std::make_unique<cZat_DynamicMeshLayer>(contextId_, compositeId_, id, true);
        break;
    case velmar_view::eView_CADModel:
        layer = std::make_unique<cZat_ModelLayer>(contextId_, compositeId_, id);
        break;
    default:
        return -1;
    }
    if (!layer->Create(properties, parent))
        return -1;
    layerCounter_ = kind == velmar_view::eView_CADModel ? id + 1 : id;
    layers_.push_back(std::move(layer));
    return id;
}

void cZat_Window::SetLayerVisible(int32_t layerId, bool visible)
{
    Json::Value c(Json::objectValue);
    c["command"] = "setLayerVisible";
    c["composite"] = compositeId_;
    c["layer"] = layerId;
    c["visible"] = visible;
    send(c);
    MarkFrameDue();
}

int32_t cZat_Window::GetLayerId(uint64_t handle) const
{
    cZat_LayerBase* layer = layerOfHandle(handle);
    return layer ? layer->LayerId() : -1;
}

namespace {

// A box corner of three numbers strictly inside the float range (an empty
// box is marked by the largest float or double).
bool zatReadBoxCorner(const Json::Value& v, float out[3])
{
    if (!v.isArray() || v.size() < 3)
        return false;
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        if (!v[i].isNumeric())
            return false;
        const double x = v[i].asDouble();
        if (!(x > -3.4028234663852886e38 && x < 3.4028234663852886e38))
            return false;
        out[i] = float(x);
    }
    return true;
}

bool zatValidBox(const float minimum[3], const float maximum[3])
{
    for (int i = 0; i < 3; ++i)
        if (!(minimum[i] > -cZat_LayerBase::kUnset && minimum[i] < cZat_LayerBase::kUnset &&
              maximum[i] > -cZat_LayerBase::kUnset && maximum[i] < cZat_LayerBase::kUnset &&
              minimum[i] <= maximum[i]))
            return false;
    return true;
}

} // namespace

bool cZat_Window::GetBoundingBox(int32_t layerId, float minimum[3], float maximum[3])
{
    // A layer of this window that keeps its own box (points, bodies, axes,
    // images) answers without the engine: the engine's mesh layers have no
    // box query.
    if (cZat_LayerBase* layer = FindLayer(layerId)) {
        float mn[3], mx[3];
        if (layer->GetBoundingBox(mn, mx)) {
            if (!zatValidBox(mn, mx))
                return false;
            std::memcpy(minimum, mn, sizeof(mn));
            std::memcpy(maximum, mx, sizeof(mx));
            return true;
        }
    }
    // Feature and model layers: the engine's "getBoundingBox" of the layer,
    // answered as {"aabb": {"min": [...], "max": [...]}}.
    Json::Value c(Json::objectValue);
    c["command"] = "getBoundingBox";
    c["composite"] = compositeId_;
    c["layer"] = layerId;
    if (!send(c))
        return false;
    Json::Value reply;
    if (!velmar_view::ParseJsonReply(reply_, reply))
        return false;
    Json::Value first = reply.isArray() ? reply[0u] : reply;
    if (first.isObject() && first.isMember("aabb"))
        first = first["aabb"];
    if (!first.isObject() || !first.isMember("min") || !first.isMember("max"))
        return false;
    float mn[3], mx[3];
    if (!zatReadBoxCorner(first["min"], mn) || !zatReadBoxCorner(first["max"], mx))
        return false;
    std::memcpy(minimum, mn, sizeof(mn));
    std::memcpy(maximum, mx, sizeof(mx));
    return true;
}

bool cZat_Window::GetVisibleBounds(float minimum[3], float maximum[3])
{
    Json::Value c(Json::objectValue);
    c["command"] = "getRegisteredLayers";
    c["composite"] = compositeId_;
    bool found = false;
    auto widen = [&](const float mn[3], const float mx[3]) {
        if (!found) {
            std::memcpy(minimum, mn, sizeof(float) * 3);
            std::memcpy(maximum, mx, sizeof(float) * 3);
            found = true;
            return;
        }
        for (int i = 0; i < 3; ++i) {
            minimum[i] = std::min(minimum[i], mn[i]);
            maximum[i] = std::max(maximum[i], mx[i]);
        }
    };
    if (send(c)) {
        Json::Value reply;
        if (velmar_view::ParseJsonReply(reply_, reply)) {
            Json::Value list = reply.isArray() ? reply[0u] : reply;
            if (list.isObject() && list.isMember("layers"))
                list = list["layers"];
            if (list.isArray())
                for (const Json::Value& entry : list) {
                    if (!entry.isObject() || !entry.get("visible", false).asBool() || !entry["layer"].isInt())
                        continue;
                    const int32_t id = entry["layer"].asInt();
                    // Mesh layers that are not this window's view data (the
                    // selection rectangle, drawn in screen coordinates) have
                    // no place in the scene's box.
                    if (entry.get("type", "").asString() == "DynamicMesh" && !FindLayer(id))
                        continue;
                    float mn[3], mx[3];
                    if (GetBoundingBox(id, mn, mx))
                        widen(mn, mx);
                }
        }
    }
    return found;
}

bool cZat_Window::fit(const float mn[3], const float mx[3], bool oriented)
{
    if (!camera_)
        return false;
    const float c[3] = {(mn[0] + mx[0]) / 2, (mn[1] + mx[1]) / 2, (mn[2] + mx[2]) / 2};
    const float d[3] = {mx[0] - mn[0], mx[1] - mn[1], mx[2] - mn[2]};
    const float s = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float eye[3], target[3], up[3];
    camera_->GetCamera(eye, target, up);
    float v[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len != 0)
        v[0] /= len, v[1] /= len, v[2] /= len;
    const float newEye[3] = {c[0] + v[0] * 1.25f * s, c[1] + v[1] * 1.25f * s, c[2] + v[2] * 1.25f * s};
    if (camera_->IsOrthographic())
        camera_->SetOrthoScale(std::fabs(d[0]) / 2, std::fabs(d[1]) / 2);
    if (mode2D_)
        camera_->LookAtFlat(newEye, c);
    else if (oriented)
        camera_->LookAtOriented(newEye, c, up);
    else
        camera_->LookAt(newEye, c, up);
    if (overlayCamera_)
        overlayCamera_->SetOrientation(camera_->Orientation());
    return true;
}

bool cZat_Window::CenterView()
{
    float mn[3], mx[3];
    return GetVisibleBounds(mn, mx) && fit(mn, mx, true);
}

bool cZat_Window::CenterAll()
{
    float mn[3], mx[3];
    return GetVisibleBounds(mn, mx) && fit(mn, mx, false);
}

bool cZat_Window::FocusObject(uint64_t handle)
{
    cZat_LayerBase* layer = layerOfHandle(handle);
    float mn[3], mx[3];
    return layer && GetBoundingBox(layer->LayerId(), mn, mx) && fit(mn, mx, true);
}

void cZat_Window::SetStandardView(int32_t direction)
{
    if (!camera_)
        return;
    float eye[3], target[3], up[3];
    camera_->GetCamera(eye, target, up);
    const float dv[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    const float d = std::sqrt(dv[0] * dv[0] + dv[1] * dv[1] + dv[2] * dv[2]);
    struct View {
        float e[3], u[3];
    };
    const View views[6] = {{{0, 0, d}, {0, 1, 0}},  {{0, 0, -d}, {1, 0, 0}}, {{0, -d, 0}, {0, 0, 1}},
                           {{0, d, 0}, {1, 0, 0}},  {{d, 0, 0}, {0, 0, 1}},  {{-d, 0, 0}, {0, 1, 0}}};
    if (direction < 0 || direction > 5) {
        camera_->LookAtOriented(eye, target, up);
        return;
    }
    const View& v = views[direction];
    const float newEye[3] = {target[0] + v.e[0], target[1] + v.e[1], target[2] + v.e[2]};
    camera_->LookAtOriented(newEye, target, v.u);
    if (overlayCamera_ && overlayId_ != -1)
        overlayCamera_->SetOrientation(camera_->Orientation());
}

void cZat_Window::ViewAlong(const float towardsEye[3], const float up[3])
{
    const float len = std::sqrt(towardsEye[0] * towardsEye[0] + towardsEye[1] * towardsEye[1] +
                                towardsEye[2] * towardsEye[2]);
    if (!camera_ || !(len > 0) || !std::isfinite(len))
        return;
    float eye[3], target[3], oldUp[3];
    camera_->GetCamera(eye, target, oldUp);
    const float d = std::sqrt((eye[0] - target[0]) * (eye[0] - target[0]) + (eye[1] - target[1]) * (eye[1] - target[1]) +
                              (eye[2] - target[2]) * (eye[2] - target[2]));
    const float newEye[3] = {target[0] + towardsEye[0] / len * d, target[1] + towardsEye[1] / len * d,
                             target[2] + towardsEye[2] / len * d};
    camera_->LookAtOriented(newEye, target, up);
    if (overlayCamera_ && overlayId_ != -1)
        overlayCamera_->SetOrientation(camera_->Orientation());
}

void cZat_Window::AutoView()
{
    float mn[3], mx[3];
    if (!GetVisibleBounds(mn, mx))
        return;
    const float ex = std::fabs(mx[0] - mn[0]), ey = std::fabs(mx[1] - mn[1]), ez = std::fabs(mx[2] - mn[2]);
    if (ex > ey && ex > ez)
        SetStandardView(ey > ez ? 0 : 2);
    else if (ey > ex && ey > ez)
        SetStandardView(ex > ez ? 1 : 4);
    else if (ez > ex && ez > ey)
        SetStandardView(ex > ey ? 3 : 5);
}

void cZat_Window::Set2DMode(bool on)
{
    mode2D_ = on;
    if (camera_)
        camera_->SetMode2D(on);
    if (on && overlayId_ != -1) {
        Json::Value c(Json::objectValue);
        c["command"] = "destroyComposite";
        c["composite"] = overlayId_;
        send(c);
        overlayId_ = -1;
        overlayAxes_.reset();
        overlayCamera_.reset();
    }
    MarkFrameDue();
}

void cZat_Window::SetOverlayVisible(bool visible)
{
    Json::Value c(Json::objectValue);
    c["command"] = "setLayerVisible";
    c["composite"] = overlayId_;
    c["layer"] = 0;
    c["visible"] = visible;
    c["invert-other"] = false;
    send(c);
    MarkFrameDue();
}

void cZat_Window::SetFontFolder(const std::string& folder)
{
    sZat_Settings::FontFolder() = folder.substr(0, 1024);
}

void cZat_Window::SetLabelTextSize(int32_t size)
{
    sZat_Settings::LabelTextSize() = size;
}

void cZat_Window::SetOverlaySize(int32_t size)
{
    sZat_Settings::OverlaySize() = size;
}

void cZat_Window::requestRendering(int compositeId)
{
    if (compositeId == compositeId_ || compositeId == overlayId_ || compositeId == Tarv::ALL)
        MarkFrameDue();
}

void cZat_Window::getStyleID(int compositeId, const int* layerId, const std::string& featureId, const char*, int,
                             const int32_t*, const int32_t*, int& styleId)
{
    styleLayer_ = nullptr;
    if (currentWindow() != this || compositeId != compositeId_ || !layerId)
        return;
    cZat_LayerBase* layer = FindLayer(*layerId);
    auto* features = dynamic_cast<cZat_FeatureLayer*>(layer);
    if (!features)
        return;
    styleLayer_ = layer;
    styleId = features->StyleIdOf(windowLeadingInt(featureId));
    ++styleIdsAnswered_;
}

void cZat_Window::getStyle(int styleId, std::string& style)
{
    if (styleLayer_ && currentWindow() == this) {
        style = styleLayer_->GetStyle(styleId);
        ++stylesAnswered_;
    }
}

// --- pointer input and picking ------------------------------------------------

void cZat_Window::EnableRectangleSelection(bool on)
{
    if (mode2D_) {
        rectangleActive_ = false;
        LOG4CXX_TRACE(windowLogger(), "EnableRectangleSelection false");
        return;
    }
    LOG4CXX_TRACE(windowLogger(), "EnableRectangleSelection " << (rectangleActive_ ? "true -> " : "false ->")
                                                              << (on ? "true" : "false"));
    rectangleActive_ = on;
    callbacksSuspended_ = on;
}

void cZat_Window::pointPick(float x, float y)
{
    Json::Value c(Json::objectValue);
    c["command"] = "getElementAtScreenPosition";
    c["composite"] = compositeId_;
    c["x"] = double(x);
    c["y"] = double(height_ - y);
    c["return-occluded-elements"] = false;
    send(c);
}

bool cZat_Window::OnMouseLButtonDown(const sZat_PointerInput& in)
{
    toolTipPending_ = selectionPending_ = false;
    press_[0] = in.x;
    press_[1] = in.y;
    if (!camera_)
        return false;
    if (rectangleActive_ && !mode2D_) {
        if (!rectangleSelection_)
            return false;
        rectangleSelection_->Begin(in.x, in.y);
        return true;
    }
    if (in.action == eZat_ActionZoomRectangle) {
        camera_->BeginRectangle(in);
        return true;
    }
    return camera_->HandleInput(in);
}

bool cZat_Window::OnMouseLButtonUp(const sZat_PointerInput& in)
{
    if (!camera_)
        return false;
    if (in.x == press_[0] && in.y == press_[1]) {
        if (rectangleActive_) {
            LOG4CXX_TRACE(windowLogger(), "OnMouseLButtonUp: RectangleSelection true -> false");
            rectangleActive_ = false;
            rectangleSelection_->Cancel();
        }
        if (in.action == eZat_ActionSelect) {
            addToSelection_ = (in.modifiers & eZat_Ctrl) != 0;
            selectionPending_ = true;
            callbacksSuspended_ = false;
            pointPick(in.x, in.y);
        }
    }
    if (rectangleActive_) {
        callbacksSuspended_ = false;
        addToSelection_ = true;
        rectangleSelection_->End(in.x, in.y);
        return true;
    }
    if (in.action == eZat_ActionZoomRectangle || camera_->IsRectangleActive()) {
        // Its pick would answer with the single point, never as a rectangle.
        if (in.x == press_[0] && in.y == press_[1])
            camera_->CancelRectangle();
        else
            camera_->EndRectangle(in);
        return true;
    }
    return camera_->HandleInput(in);
}

bool cZat_Window::OnMouseLButtonDblClk(const sZat_PointerInput& in)
{
    if (in.x == press_[0] && in.y == press_[1]) {
        selectionPending_ = true;
        pointPick(in.x, in.y);
    }
    return camera_ ? camera_->HandleInput(in) : false;
}

bool cZat_Window::OnMouseRButtonDown(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseRButtonUp(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseRButtonDblClk(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseMButtonDown(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseMButtonUp(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseMButtonDblClk(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}
bool cZat_Window::OnMouseWheel(const sZat_PointerInput& in)
{
    return camera_ ? camera_->HandleInput(in) : false;
}

bool cZat_Window::OnMouseMove(const sZat_PointerInput& in)
{
    move_[0] = in.x;
    move_[1] = in.y;
    if (!camera_)
        return false;
    if (rectangleActive_ || rendering_) {
        if (!mode2D_ && rectangleSelection_)
            rectangleSelection_->Update(in);
        return false;
    }
    Json::Value c(Json::objectValue);
    c["command"] = "getElementAtScreenPosition";
    c["composite"] = compositeId_;
    c["x"] = double(in.x);
    c["y"] = double(height_ - in.y);
    c["return-occluded-elements"] = false;
    send(c, true);
    const bool changed = camera_->HandleInput(in);
    if (overlayCamera_ && (in.action == eZat_ActionOrbit || in.action == eZat_ActionTurn))
        overlayCamera_->HandleInput(in);
    return changed;
}

void cZat_Window::OnToolTip(int32_t x, int32_t y)
{
    if (makeCurrent_)
        makeCurrent_();
    toolTipPending_ = true;
    toolTipAt_[0] = x;
    toolTipAt_[1] = height_ - y;
    Json::Value c(Json::objectValue);
    c["command"] = "getElementAtScreenPosition";
    c["composite"] = compositeId_;
    c["return-distance"] = false;
    c["return-occluded-elements"] = true;
    c["x"] = x;
    c["y"] = height_ - y;
    send(c);
    Json::Value box(Json::objectValue);
    box["command"] = "getElementIntersectingBBox";
    box["composite"] = compositeId_;
    box["x0"] = x - 1;
    box["y0"] = height_ - y - 1;
    box["x1"] = x + 1;
    box["y1"] = height_ - y + 1;
    box["return-occluded-elements"] = true;
    send(box);
}

void cZat_Window::OnCallback(int32_t compositeId, const std::string& json)
{
    queue_.emplace_back(compositeId, json);
}

void cZat_Window::OnFrame()
{
    std::vector<std::pair<int32_t, std::string>> queue;
    queue.swap(queue_);
    for (const auto& message : queue) {
        if (message.first != compositeId_ || callbacksSuspended_)
            continue;
        processMessage(message.second);
    }
}

void cZat_Window::processMessage(const std::string& text)
{
    Json::Value message;
    if (!velmar_view::ParseJsonReply(text, message) || !message.isObject())
        message = Json::Value();
    const std::string action = message.isObject() ? message.get("action", "").asString() : std::string();
    // Only pick results take part; the engine's other messages (loading,
    // redraw notices) leave the pending reports alone.
    if (action != "elementClicked" && action != "depthClicked")
        return;
    selection_.clear();
    info_.handle = velmar_view::kView_NoHandle;
    info_.layerId = -1;
    info_.elementIds.clear();
    bool found = false;
    if (action == "elementClicked")
        found = processHits(message);
    rectangleActive_ = false;
    addToSelection_ = false;
    LOG4CXX_TRACE(windowLogger(), "addCallback : RectangleSelection false");
    if (!found) {
        if (toolTipPending_ && toolTipReport_) {
            toolTipReport_(info_);
            toolTipPending_ = false;
        }
        if (selectionPending_ && selectionReport_) {
            selection_.assign(1, velmar_view::sView_Info());
            selectionReport_(selection_);
            selectionPending_ = false;
        }
    } else if (meshPickReport_ && imagePick_.kind == velmar_view::eView_Image) {
        meshPickReport_(imagePick_);
    }
}

bool cZat_Window::processHits(const Json::Value& message)
{
    const Json::Value& records = message["hit-records"];
    if (!records.isArray() || records.empty()) {
        // A zoom rectangle that caught nothing ends here: left waiting, it
        // would take every later release for its own and zoom onto the next
        // hover pick.
        if (camera_)
            camera_->ZoomToSelection(0, 0, 0, false);
        return false;
    }
    float sum[3] = {0, 0, 0};
    int count = 0;
    const bool rectangle = rectangleActive_;
    // Only the answer of a box pick belongs to the zoom rectangle; a hover
    // pick answered meanwhile names a single point ("x", "y").
    bool boxAnswer = false;
    for (const Json::Value& record : records) {
        const bool boxRecord = record.isObject() && record.isMember("x0");
        boxAnswer = boxAnswer || boxRecord;
        const int32_t L = record.get("layer-id", -1).asInt();
        velmar_view::sView_Info sel;
        sel.layerId = L;
        uint64_t layerHandle = velmar_view::kView_NoHandle;
        cZat_LayerBase* hitLayer = nullptr;
        for (const auto& entry : handles_)
            if (entry.second->LayerId() == L) {
                layerHandle = entry.first;
                hitLayer = entry.second;
                break;
            }
        cZat_LayerBase* own = boxRecord ? FindLayer(L) : nullptr;
        const bool forToolTip = record.isObject() && windowRecordAnswers(record, toolTipAt_);
        const Json::Value& hits = record["hits"];
        if (hits.isArray())
            for (const Json::Value& hit : hits) {
                const std::string idText = windowIdText(hit["id"]);
                if (idText == "text")
                    continue;
                const int32_t v = windowLeadingInt(idText);
                if (v == -1)
                    continue;
                float position[3];
                if (own && camera_ && camera_->IsRectangleWaiting() && own->ElementPosition(v, position)) {
                    // Point meshes: the engine has no object points for them.
                    sum[0] += position[0];
                    sum[1] += position[1];
                    sum[2] += position[2];
                    ++count;
                } else if (boxRecord && camera_ && camera_->IsRectangleWaiting()) {
                    Json::Value c(Json::objectValue);
                    c["command"] = "getObjectPoints";
                    c["composite"] = compositeId_;
                    c["layer"] = L;
                    c["id"] = v;
                    Json::Value reply;
                    if (send(c) && velmar_view::ParseJsonReply(reply_, reply) && !reply.isNull()) {
                        const Json::Value* last = nullptr;
                        std::function<void(const Json::Value&)> walk = [&](const Json::Value& n) {
                            if (n.isObject() && n.isMember("x") && n.isMember("y") && n.isMember("z"))
                                last = &n;
                            if (n.isArray())
                                for (const Json::Value& child : n)
                                    walk(child);
                        };
                        walk(reply);
                        if (last) {
                            sum[0] += (*last)["x"].asFloat();
                            sum[1] += (*last)["y"].asFloat();
                            sum[2] += (*last)["z"].asFloat();
                            ++count;
                        }
                    }
                }
                if (hitLayer) {
                    if (toolTipPending_ && toolTipReport_ && forToolTip) {
                        info_.layerId = L;
                        info_.handle = layerHandle;
                        info_.elementIds.push_back(v);
                        toolTipReport_(info_);
                        toolTipPending_ = false;
                    }
                    if ((selectionPending_ || rectangle) && selectionReport_) {
                        sel.handle = layerHandle;
                        sel.elementIds.push_back(v);
                        sel.addToSelection = addToSelection_;
                        sel.rectangle = rectangle;
                        selectionPending_ = false;
                    }
                }
            }
        if (!sel.elementIds.empty())
            selection_.push_back(sel);
        auto* mesh = dynamic_cast<cZat_DynamicMeshLayer*>(hitLayer);
        if (meshPickReport_ && mesh && mesh->ImageHeight() > 0 && camera_) {
            float q[4];
            camera_->ScreenToImage(int32_t(move_[0]), int32_t(move_[1]), mesh->ImageHeight(), q);
            imagePick_ = velmar_view::sView_Info();
            imagePick_.kind = velmar_view::eView_Image;
            imagePick_.layerId = mesh->LayerId();
            imagePick_.elementIds = {int32_t(q[0]), int32_t(q[1])};
            meshPickReport_(imagePick_);
        }
    }
    bool found = false;
    if (selectionReport_ && !selection_.empty()) {
        selectionReport_(selection_);
        found = true;
    }
    if (camera_ && boxAnswer)
        camera_->ZoomToSelection(count ? sum[0] / count : 0, count ? sum[1] / count : 0, count ? sum[2] / count : 0,
                                 count >= 1);
    return found;
}

} // namespace zatm
