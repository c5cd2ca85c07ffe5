#pragma once

// The view module's object behind one engine-hosting widget: one engine
// context with a main composite (and, in 3D, an overlay composite with the
// orientation axes), the layers made from the application's view events,
// the cameras, the pointer input and the processing of the engine's pick
// messages into tool-tip, selection and image-pixel reports.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Tarv/ICallbackExecutor.h"
#include "VelmarView/View_Data.h"
#include "Zat/cZat_LayerBase.h"
#include "Zat/cZat_PointerInput.h"

namespace Json {
class Value;
}

namespace zatm {

class cZat_CameraControl;
class cZat_DynamicMeshLayer;
class cZat_RectangleSelection;
class cZat_SelectRectangle;

class cZat_Window : public Tarv::ICallbackExecutor {
public:
    using InfoReport = std::function<void(velmar_view::sView_Info&)>;
    using SelectionReport = std::function<void(std::vector<velmar_view::sView_Info>&)>;

    cZat_Window();
    ~cZat_Window() override;
    cZat_Window(const cZat_Window&) = delete;
    cZat_Window& operator=(const cZat_Window&) = delete;

    void SetCallbacks(std::function<void()> makeCurrent, std::function<void()> requestUpdate, InfoReport toolTip,
                      SelectionReport selection, InfoReport meshPick);

    // The GL context is current; false when the engine or its context did not start.
    bool Init(double scale);
    bool IsReady() const { return contextId_ > 0 && compositeId_ >= 0; }
    void Resize(int32_t width, int32_t height);
    // Draws the composites now (a render asked for while one runs is dropped).
    // False when the target was left as the last frame left it: nothing
    // that shows changed since (a frame asked for only to deliver the
    // engine's callbacks), so that frame stands.
    bool Render();
    // Something that shows changed since the last frame: the view's data, its
    // camera, its size or colours, or the engine asked for a frame (loading,
    // a pick waiting for its frame). A window hosted by a widget draws no
    // frame of its own for a view event: it marks the frame due and asks the
    // widget for one repaint, so that a batch of events costs one frame.
    bool FrameDue() const { return frameDue_.load(); }
    void MarkFrameDue();
    // Frames drawn so far (each Render that reached the engine and drew).
    uint64_t FramesDrawn() const { return framesDrawn_; }
    // The engine's style questions this window answered so far: style ids
    // (one per feature it styles) and style texts (one per style it builds).
    uint64_t StyleIdsAnswered() const { return styleIdsAnswered_.load(); }
    uint64_t StylesAnswered() const { return stylesAnswered_.load(); }
    void SetClearColor(float r, float g, float b);
    void SetTextColor(float r, float g, float b, float a);
    const float* ClearColor() const { return clear_; }
    const float* TextColor() const { return text_; }

    int32_t OnViewEvent(velmar_view::cView_Event* event);
    int32_t CreateLayer(int32_t kind, const velmar_view::sView_Properties* properties, int32_t parentId);
    void SetLayerVisible(int32_t layerId, bool visible);
    int32_t GetLayerId(uint64_t handle) const;
    cZat_LayerBase* FindLayer(int32_t layerId) const;
    bool GetBoundingBox(int32_t layerId, float minimum[3], float maximum[3]);
    bool GetVisibleBounds(float minimum[3], float maximum[3]);
    bool CenterView();
    bool CenterAll();
    bool FocusObject(uint64_t handle);
    void SetStandardView(int32_t direction);
    void AutoView();
    // Turns the camera about its target to look from `towardsEye` (a
    // direction from the target, any length) with `up` upwards; the
    // distance stays.
    void ViewAlong(const float towardsEye[3], const float up[3]);
    void Set2DMode(bool on);
    bool Is2DMode() const { return mode2D_; }
    void SetOverlayVisible(bool visible);
    static void SetFontFolder(const std::string& folder);
    static void SetLabelTextSize(int32_t size);
    static void SetOverlaySize(int32_t size);

    // Pointer input and picking.
    void EnableRectangleSelection(bool on);
    bool IsRectangleSelectionActive() const { return rectangleActive_; }
    bool IsUserActionBlocked() const { return rendering_; }
    bool OnMouseLButtonDown(const sZat_PointerInput& input);
    bool OnMouseLButtonUp(const sZat_PointerInput& input);
    bool OnMouseLButtonDblClk(const sZat_PointerInput& input);
    bool OnMouseRButtonDown(const sZat_PointerInput& input);
    bool OnMouseRButtonUp(const sZat_PointerInput& input);
    bool OnMouseRButtonDblClk(const sZat_PointerInput& input);
    bool OnMouseMButtonDown(const sZat_PointerInput& input);
    bool OnMouseMButtonUp(const sZat_PointerInput& input);
    bool OnMouseMButtonDblClk(const sZat_PointerInput& input);
    bool OnMouseWheel(const sZat_PointerInput& input);
    bool OnMouseMove(const sZat_PointerInput& input);
    void OnToolTip(int32_t x, int32_t y);
    void OnCallback(int32_t compositeId, const std::string& json);
    void OnFrame();

    // Tarv::ICallbackExecutor
    void callback(int compositeId, const std::string& json) override { OnCallback(compositeId, json); }
    void onFrame() override { OnFrame(); }
    void requestRendering(int compositeId) override;
    void getStyleID(int compositeId, const int* layerId, const std::string& featureId, const char* metadata,
                    int count, const int32_t* keyOffsets, const int32_t* valueOffsets, int& styleId) override;
    void getStyle(int styleId, std::string& style) override;

    uint64_t DispatcherId() const { return dispatcherId_; }
    int32_t CompositeId() const { return compositeId_; }
    int32_t OverlayCompositeId() const { return overlayId_; }
    int32_t ContextId() const { return contextId_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    cZat_CameraControl* MainCamera() const { return camera_.get(); }
    size_t LayerCount() const { return layers_.size(); }

private:
    bool send(Json::Value& command, bool stop = false);
    void createOverlay(int32_t corner);
    int32_t onAdd(velmar_view::cView_Event* event);
    int32_t onUpdate(velmar_view::cView_Event* event);
    int32_t onDestroy(velmar_view::cView_Event* event);
    bool fit(const float minimum[3], const float maximum[3], bool oriented);
    void frameAfterEvent();
    void pointPick(float x, float y);
    void processMessage(const std::string& text);
    bool processHits(const Json::Value& message);
    cZat_LayerBase* layerOfHandle(uint64_t handle) const;

    cZat_LayerBase* styleLayer_ = nullptr;
    int32_t compositeId_ = -1;
    int32_t contextId_ = 0;
    int32_t overlayId_ = -1;
    uint64_t dispatcherId_ = velmar_view::kView_NoHandle;
    int32_t layerCounter_ = -1;
    std::map<uint64_t, cZat_LayerBase*> handles_;
    std::vector<std::unique_ptr<cZat_LayerBase>> layers_;
    std::unique_ptr<cZat_CameraControl> overlayCamera_;
    std::unique_ptr<cZat_CameraControl> camera_;
    std::unique_ptr<cZat_RectangleSelection> rectangleSelection_;
    std::unique_ptr<cZat_SelectRectangle> selectionOverlay_;
    std::string reply_;
    int32_t width_ = 0, height_ = 0;
    float clear_[3] = {0.5f, 0.5f, 0.5f};
    float text_[4] = {1, 1, 1, 1};
    std::unique_ptr<cZat_DynamicMeshLayer> overlayAxes_;
    int32_t overlayCorner_ = 0;
    bool mode2D_ = false;
    bool toolTipPending_ = true;
    // Where the pending hover pick asked (engine pixels, y upward); before
    // the first hover, any answer is taken.
    int32_t toolTipAt_[2] = {INT32_MIN, INT32_MIN};
    bool selectionPending_ = false;
    std::vector<velmar_view::sView_Info> selection_;
    velmar_view::sView_Info info_;
    velmar_view::sView_Info imagePick_;
    std::function<void()> makeCurrent_;
    std::function<void()> requestUpdate_;
    InfoReport toolTipReport_;
    SelectionReport selectionReport_;
    InfoReport meshPickReport_;
    float press_[2] = {-1, -1};
    float move_[2] = {-1, -1};
    bool rectangleActive_ = false;
    bool callbacksSuspended_ = false;
    bool addToSelection_ = false;
    bool rendering_ = false;
    // Set from any thread (the engine asks for frames from its workers too).
    std::atomic<bool> frameDue_{true};
    uint64_t framesDrawn_ = 0;
    std::atomic<uint64_t> styleIdsAnswered_{0};
    std::atomic<uint64_t> stylesAnswered_{0};
    std::vector<std::pair<int32_t, std::string>> queue_;
};

} // namespace zatm
