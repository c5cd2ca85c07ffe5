#pragma once

// The Qt widget in which one engine view is drawn. It owns its view window,
// draws through an OpenGL context of its own (EGL, also on Mesa's
// surfaceless platform, so it renders under any Qt platform, offscreen
// included), forwards pointer input to the window and turns the window's
// pick reports into calls of its virtual operations.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "VelmarView/View_Data.h"

class QRubberBand;

namespace zatm {
class cZat_Window;
struct sZat_PointerInput;
} // namespace zatm

class kTerra_QTWidget : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor backColor READ backColor WRITE setBackColor)
    Q_PROPERTY(QColor textColor READ textColor WRITE setTextColor)
    // The engine frames this view has drawn (read by tests and diagnostics).
    Q_PROPERTY(qulonglong framesDrawn READ FramesDrawn)
public:
    explicit kTerra_QTWidget(QWidget* parent = nullptr);
    ~kTerra_QTWidget() override;

    virtual void ShowToolTip(velmar_view::sView_Info& info) = 0;
    virtual void SelectedObject(std::vector<velmar_view::sView_Info>& selection) = 0;
    virtual void OnMeshPick(velmar_view::sView_Info& info) = 0;
    virtual void ShowContextMenu(QContextMenuEvent* event);
    virtual QString GetInfoText();

    int32_t CreateLayer(int32_t kind, const velmar_view::sView_Properties* properties, int32_t parentLayer);
    void SetLayerVisible(int32_t layerId, bool visible);
    int32_t GetLayerId(uint64_t handle) const;
    uint64_t GetEventId() const;
    void CenterView();
    void CenterAll();
    void AutoView();
    void SetStandardView(int32_t direction);
    void FocusObject(uint64_t handle);
    void Set2DMode(bool on);
    void SetFontFolder(const QString& folder);
    void SetLabelTextSize(int32_t size);
    void SetOverlaySize(int32_t size);
    void setBackColor(const QColor& color);
    QColor backColor() const;
    void setTextColor(const QColor& color);
    QColor textColor() const;
    void SetBackColor(float r, float g, float b);
    void SetTextColor(float r, float g, float b, float a);

    // Draws a frame now (starting the view first if needed) and returns it;
    // a null image when no OpenGL context could be made.
    QImage RenderFrame();
    // The last frame drawn.
    const QImage& LastFrame() const { return frame_; }
    // The engine frames drawn so far (kept frames not counted).
    qulonglong FramesDrawn() const;
    // While held, painting shows the last frame (or the background) and
    // draws none: what arrives in parts is drawn once, when released.
    void HoldFrames(bool hold);
    bool FramesHeld() const { return framesHeld_; }
    // True once the engine view runs (context, composites); false when the
    // engine or OpenGL could not start and the view stays empty.
    Q_INVOKABLE bool IsViewReady() const;
    // Starts the engine view now (context, composites), without drawing, so
    // that data sent before the widget is first shown is not lost; true when
    // it runs, with its context current.
    bool StartView();
    // Widget pixel (x from the left, y from the top) at which a scene point
    // (millimetres) appears; (-1, -1) when the view has no camera yet.
    Q_INVOKABLE QPointF ProjectToWidget(double x, double y, double z) const;
    // Runs the frames needed to deliver pending engine messages (picks).
    void ProcessEngineMessages(int frames = 2);
    bool Navigated() const { return navigated_; }
    double ViewScale() const { return viewScale_; }
    void SetViewScale(double scale) { viewScale_ = scale; }
    zatm::cZat_Window* Window() const { return window_.get(); }

public slots:
    void OnMouseRelease();

protected:
    virtual void initializeGL();
    virtual void resizeGL(int width, int height);
    virtual void paintGL();
    bool MakeCurrent();
    void RequestUpdate();

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool event(QEvent* event) override;

    double viewScale_ = 1.0;
    bool navigated_ = false;

private:
    struct Surface;
    bool ensureSurface();
    void reportSelection(std::vector<velmar_view::sView_Info>& selection);
    void setPosition(float x, float y);

    std::unique_ptr<zatm::cZat_Window> window_;
    std::unique_ptr<zatm::sZat_PointerInput> input_;
    std::unique_ptr<Surface> surface_;
    QPoint pressPosition_;
    QPoint pressGlobalPosition_;
    bool horizontalLock_ = false, verticalLock_ = false;
    bool doubleClicked_ = false;
    double releasePosition_[2] = {0, 0};
    int pressedButton_ = 0;
    QRubberBand* rubberBand_ = nullptr;
    int64_t pressTime_ = 0;
    bool initialised_ = false;
    bool glFailed_ = false;
    bool framesHeld_ = false;
    QImage frame_;
};
