#include "VelmarView/kTerra_QTWidget.h"
#include "Zat/cZat_CameraControl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cstring>

#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_PointerInput.h"
#include "Zat/cZat_Window.h"

// One OpenGL context with a pbuffer of the widget's size.
struct kTerra_QTWidget::Surface {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLConfig config = nullptr;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;
    int width = 0, height = 0;

    bool open()
    {
        auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        // The surfaceless platform needs no window system; a desktop's default
        // display serves as well.
        if (getPlatformDisplay)
            display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        EGLint major = 0, minor = 0;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
            display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
                display = EGL_NO_DISPLAY;
                return false;
            }
        }
        const EGLint configAttribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8,
                                        EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8, EGL_DEPTH_SIZE, 24, EGL_STENCIL_SIZE, 8,
                                        EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttribs, &config, 1, &count) || count < 1 || !eglBindAPI(EGL_OPENGL_API))
            return false;
        const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 2,
                                         EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                         EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttribs);
        if (context == EGL_NO_CONTEXT) {
            const EGLint plain[] = {EGL_NONE};
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, plain);
        }
        return context != EGL_NO_CONTEXT;
    }

    bool resize(int w, int h)
    {
        w = std::max(w, 1);
        h = std::max(h, 1);
        if (surface != EGL_NO_SURFACE && w == width && h == height)
            return true;
        const EGLint attribs[] = {EGL_WIDTH, w, EGL_HEIGHT, h, EGL_NONE};
        EGLSurface next = eglCreatePbufferSurface(display, config, attribs);
        if (next == EGL_NO_SURFACE)
            return false;
        eglMakeCurrent(display, next, next, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        surface = next;
        width = w;
        height = h;
        return true;
    }

    bool makeCurrent() const
    {
        return context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
               eglMakeCurrent(display, surface, surface, context);
    }

    ~Surface()
    {
        if (display == EGL_NO_DISPLAY)
            return;
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
    }
};

namespace {

int64_t widgetTicks()
{
    return QDateTime::currentMSecsSinceEpoch() * 10000;
}

int32_t widgetModifier(Qt::KeyboardModifiers modifiers)
{
    const Qt::KeyboardModifiers keys = modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
    if (keys == Qt::ControlModifier)
        return zatm::eZat_Ctrl;
    if (keys == Qt::ShiftModifier)
        return zatm::eZat_Shift;
    if (keys == Qt::AltModifier)
        return zatm::eZat_Alt;
    return 0;
}

} // namespace

kTerra_QTWidget::kTerra_QTWidget(QWidget* parent)
    : QWidget(parent, Qt::WindowFlags()), window_(std::make_unique<zatm::cZat_Window>()),
      input_(std::make_unique<zatm::sZat_PointerInput>())
{
    setMouseTracking(true);
    setToolTip("dummy");
    setAttribute(Qt::WA_OpaquePaintEvent);
    window_->SetCallbacks([this] { MakeCurrent(); }, [this] { RequestUpdate(); },
                          [this](velmar_view::sView_Info& info) { ShowToolTip(info); },
                          [this](std::vector<velmar_view::sView_Info>& list) { reportSelection(list); },
                          [this](velmar_view::sView_Info& info) { OnMeshPick(info); });
}

kTerra_QTWidget::~kTerra_QTWidget()
{
    MakeCurrent();
    delete rubberBand_;
    rubberBand_ = nullptr;
    window_.reset();
    input_.reset();
    surface_.reset();
}

bool kTerra_QTWidget::MakeCurrent()
{
    return surface_ && surface_->makeCurrent();
}

void kTerra_QTWidget::RequestUpdate()
{
    QMetaObject::invokeMethod(this, "update", Qt::QueuedConnection);
}

bool kTerra_QTWidget::ensureSurface()
{
    if (glFailed_)
        return false;
    if (!surface_) {
        surface_ = std::make_unique<Surface>();
        if (!surface_->open()) {
            surface_.reset();
            glFailed_ = true;
            return false;
        }
    }
    if (!surface_->resize(width(), height())) {
        surface_.reset();
        glFailed_ = true;
        return false;
    }
    return surface_->makeCurrent();
}

bool kTerra_QTWidget::IsViewReady() const
{
    return window_ && window_->IsReady();
}

QPointF kTerra_QTWidget::ProjectToWidget(double x, double y, double z) const
{
    const zatm::cZat_CameraControl* camera = window_ ? window_->MainCamera() : nullptr;
    const float world[3] = {float(x), float(y), float(z)};
    float px = -1, py = -1;
    if (!camera || !camera->Project(world, px, py))
        return QPointF(-1, -1);
    return QPointF(px, py);
}

bool kTerra_QTWidget::StartView()
{
    if (initialised_)
        return IsViewReady() && MakeCurrent();
    if (!ensureSurface())
        return false;
    initialised_ = true;
    initializeGL();
    resizeGL(std::max(width(), 1), std::max(height(), 1));
    return IsViewReady();
}

QImage kTerra_QTWidget::RenderFrame()
{
    const int w = std::max(width(), 1), h = std::max(height(), 1);
    const bool resized = surface_ && (surface_->width != w || surface_->height != h);
    if (!ensureSurface()) {
        frame_ = QImage();
        return frame_;
    }
    if (!initialised_) {
        initialised_ = true;
        initializeGL();
        resizeGL(w, h);
    } else if (resized || window_->Width() != w || window_->Height() != h) {
        resizeGL(w, h);
    }
    MakeCurrent();
    // A frame that changes nothing leaves the last picture standing.
    if (!window_->Render() && !frame_.isNull() && frame_.size() == QSize(w, h))
        return frame_;
    QImage image(w, h, QImage::Format_RGBA8888);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    frame_ = image.mirrored(false, true).convertToFormat(QImage::Format_RGB32);
    return frame_;
}

qulonglong kTerra_QTWidget::FramesDrawn() const
{
    return window_ ? qulonglong(window_->FramesDrawn()) : 0;
}

void kTerra_QTWidget::HoldFrames(bool hold)
{
    if (framesHeld_ == hold)
        return;
    framesHeld_ = hold;
    if (!hold)
        update();
}

void kTerra_QTWidget::ProcessEngineMessages(int frames)
{
    for (int i = 0; i < frames; ++i)
        RenderFrame();
}

void kTerra_QTWidget::initializeGL()
{
    window_->Init(viewScale_);
}

void kTerra_QTWidget::resizeGL(int w, int h)
{
    MakeCurrent();
    window_->Resize(w, h);
}

void kTerra_QTWidget::paintGL()
{
    MakeCurrent();
    window_->Render();
}

void kTerra_QTWidget::paintEvent(QPaintEvent*)
{
    // Qt paints for many reasons (exposure, overlapping widgets, the
    // widget's own update requests); a frame is drawn only when something
    // that shows changed, otherwise the last one is shown again.
    const QSize size(std::max(width(), 1), std::max(height(), 1));
    if (!framesHeld_ && (frame_.isNull() || frame_.size() != size || !window_ || window_->FrameDue()))
        RenderFrame();
    QPainter painter(this);
    if (frame_.isNull()) {
        painter.fillRect(rect(), backColor());
        return;
    }
    painter.drawImage(0, 0, frame_);
}

void kTerra_QTWidget::ShowContextMenu(QContextMenuEvent*) {}

QString kTerra_QTWidget::GetInfoText()
{
    return QString();
}

void kTerra_QTWidget::reportSelection(std::vector<velmar_view::sView_Info>& selection)
{
    if (!selection.empty())
        selection.front().doubleClick = doubleClicked_;
    SelectedObject(selection);
    doubleClicked_ = false;
}

int32_t kTerra_QTWidget::CreateLayer(int32_t kind, const velmar_view::sView_Properties* properties,
                                     int32_t parentLayer)
{
    if (!window_)
        return -1;
    MakeCurrent();
    return window_->CreateLayer(kind, properties, parentLayer);
}

void kTerra_QTWidget::SetLayerVisible(int32_t layerId, bool visible)
{
    if (!window_)
        return;
    MakeCurrent();
    window_->SetLayerVisible(layerId, visible);
    update();
}

int32_t kTerra_QTWidget::GetLayerId(uint64_t handle) const
{
    return window_ ? window_->GetLayerId(handle) : -1;
}

uint64_t kTerra_QTWidget::GetEventId() const
{
    return window_ ? window_->DispatcherId() : velmar_view::kView_NoHandle;
}

void kTerra_QTWidget::CenterView()
{
    if (window_ && MakeCurrent())
        window_->CenterView();
    update();
}

void kTerra_QTWidget::CenterAll()
{
    if (window_ && MakeCurrent())
        window_->CenterAll();
    update();
}

void kTerra_QTWidget::AutoView()
{
    if (window_ && MakeCurrent())
        window_->AutoView();
    update();
}

void kTerra_QTWidget::SetStandardView(int32_t direction)
{
    if (window_ && MakeCurrent())
        window_->SetStandardView(direction);
    update();
}

void kTerra_QTWidget::FocusObject(uint64_t handle)
{
    if (window_ && MakeCurrent())
        window_->FocusObject(handle);
    update();
}

void kTerra_QTWidget::Set2DMode(bool on)
{
    if (!window_)
        return;
    MakeCurrent();
    window_->Set2DMode(on);
}

void kTerra_QTWidget::SetFontFolder(const QString& folder)
{
    zatm::cZat_Window::SetFontFolder(folder.toLocal8Bit().toStdString());
}

void kTerra_QTWidget::SetLabelTextSize(int32_t size)
{
    zatm::cZat_Window::SetLabelTextSize(size);
}

void kTerra_QTWidget::SetOverlaySize(int32_t size)
{
    zatm::cZat_Window::SetOverlaySize(size);
}

void kTerra_QTWidget::setBackColor(const QColor& color)
{
    SetBackColor(float(color.redF()), float(color.greenF()), float(color.blueF()));
}

QColor kTerra_QTWidget::backColor() const
{
    const float* c = window_->ClearColor();
    return QColor(int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), 255);
}

void kTerra_QTWidget::setTextColor(const QColor& color)
{
    SetTextColor(float(color.redF()), float(color.greenF()), float(color.blueF()), float(color.alphaF()));
}

QColor kTerra_QTWidget::textColor() const
{
    const float* c = window_->TextColor();
    return QColor(int(c[0] * 255), int(c[1] * 255), int(c[2] * 255), int(c[3] * 255));
}

void kTerra_QTWidget::SetBackColor(float r, float g, float b)
{
    if (!window_)
        return;
    MakeCurrent();
    window_->SetClearColor(r, g, b);
    update();
}

void kTerra_QTWidget::SetTextColor(float r, float g, float b, float a)
{
    if (window_)
        window_->SetTextColor(r, g, b, a);
}

// --- pointer input ----------------------------------------------------------

void kTerra_QTWidget::setPosition(float x, float y)
{
    input_->MoveTo(x, y);
}

void kTerra_QTWidget::mousePressEvent(QMouseEvent* event)
{
    if (!window_ || window_->IsUserActionBlocked())
        return;
    MakeCurrent();
    pressTime_ = widgetTicks();
    pressPosition_ = event->pos();
    pressGlobalPosition_ = event->globalPos();
    input_->PressAt(float(event->pos().x()), float(event->pos().y()));
    input_->modifiers = 0;
    input_->buttons = int32_t(event->button());
    pressedButton_ = int(event->button());
    const int32_t modifier = widgetModifier(event->modifiers());
    if (event->button() == Qt::LeftButton) {
        if (modifier == zatm::eZat_Ctrl) {
            if (!rubberBand_)
                rubberBand_ = new QRubberBand(QRubberBand::Rectangle, this);
            rubberBand_->setGeometry(QRect(pressPosition_, QSize()));
            rubberBand_->show();
            input_->modifiers |= zatm::eZat_Ctrl;
            input_->action = zatm::eZat_ActionSelect;
            window_->EnableRectangleSelection(true);
        } else if (modifier == zatm::eZat_Shift) {
            input_->modifiers |= zatm::eZat_Shift;
            input_->action = zatm::eZat_ActionPan;
        } else if (modifier == zatm::eZat_Alt) {
            input_->modifiers |= zatm::eZat_Alt;
            input_->action = zatm::eZat_ActionZoomRectangle;
        } else {
            input_->action = zatm::eZat_ActionOrbit;
        }
        window_->OnMouseLButtonDown(*input_);
    } else if (event->button() == Qt::RightButton) {
        input_->action = zatm::eZat_ActionZoom;
        window_->OnMouseRButtonDown(*input_);
    } else if (event->button() == Qt::MiddleButton) {
        input_->action = zatm::eZat_ActionPan;
        window_->OnMouseMButtonDown(*input_);
    }
    update();
}

void kTerra_QTWidget::mouseReleaseEvent(QMouseEvent* event)
{
    MakeCurrent();
    const int64_t now = widgetTicks();
    if (rubberBand_)
        rubberBand_->hide();
    releasePosition_[0] = event->pos().x();
    releasePosition_[1] = event->pos().y();
    setPosition(float(releasePosition_[0]), float(releasePosition_[1]));
    input_->buttons = int32_t(event->button());
    input_->modifiers = widgetModifier(event->modifiers());
    const int64_t elapsed = (now - pressTime_) / 10000;
    if (elapsed > QApplication::doubleClickInterval() || event->modifiers() != Qt::NoModifier)
        OnMouseRelease();
    else
        QTimer::singleShot(QApplication::doubleClickInterval(), this, &kTerra_QTWidget::OnMouseRelease);
    pressedButton_ = 0;
}

void kTerra_QTWidget::OnMouseRelease()
{
    if (!window_)
        return;
    MakeCurrent();
    setPosition(float(releasePosition_[0]), float(releasePosition_[1]));
    if (input_->buttons == Qt::LeftButton) {
        input_->action = input_->doubleClick ? zatm::eZat_ActionNone : zatm::eZat_ActionSelect;
        window_->OnMouseLButtonUp(*input_);
    } else if (input_->buttons == Qt::RightButton) {
        input_->action = zatm::eZat_ActionNone;
        window_->OnMouseRButtonUp(*input_);
        horizontalLock_ = verticalLock_ = false;
    } else if (input_->buttons == Qt::MiddleButton) {
        input_->action = zatm::eZat_ActionNone;
        window_->OnMouseMButtonUp(*input_);
    }
    input_->buttons = 0;
    input_->doubleClick = false;
    update();
}

void kTerra_QTWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!window_ || window_->IsUserActionBlocked())
        return;
    MakeCurrent();
    setPosition(float(event->pos().x()), float(event->pos().y()));
    input_->modifiers = 0;
    input_->doubleClick = true;
    pressedButton_ = int(event->button());
    if (event->button() == Qt::LeftButton) {
        doubleClicked_ = true;
        input_->action = zatm::eZat_ActionSelect;
        window_->OnMouseLButtonDblClk(*input_);
    } else if (event->button() == Qt::RightButton) {
        input_->action = zatm::eZat_ActionNone;
        window_->OnMouseRButtonDblClk(*input_);
    } else if (event->button() == Qt::MiddleButton) {
        input_->action = zatm::eZat_ActionNone;
        window_->OnMouseMButtonDblClk(*input_);
    }
    pressedButton_ = 0;
    update();
}

void kTerra_QTWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!window_ || window_->IsUserActionBlocked())
        return;
    MakeCurrent();
    input_->action = zatm::eZat_ActionMove;
    setPosition(float(event->pos().x()), float(event->pos().y()));
    if (rubberBand_ && rubberBand_->isVisible())
        rubberBand_->setGeometry(QRect(pressPosition_, event->pos()).normalized());
    const int32_t modifier = widgetModifier(event->modifiers());
    input_->modifiers |= modifier;
    if (!window_->IsRectangleSelectionActive()) {
        if (pressedButton_ == Qt::RightButton) {
            if (!horizontalLock_ && !verticalLock_) {
                if (std::abs(input_->dx) > std::abs(input_->dy))
                    horizontalLock_ = true;
                else
                    verticalLock_ = true;
            }
            input_->action = horizontalLock_ ? zatm::eZat_ActionTurn : zatm::eZat_ActionZoom;
            navigated_ = true;
        } else if (pressedButton_ == Qt::LeftButton) {
            navigated_ = true;
            input_->action = modifier == zatm::eZat_Shift  ? zatm::eZat_ActionPan
                             : modifier == zatm::eZat_Alt ? zatm::eZat_ActionZoomRectangle
                                                           : zatm::eZat_ActionOrbit;
        } else if (pressedButton_ == Qt::MiddleButton) {
            navigated_ = true;
            input_->action = zatm::eZat_ActionPan;
        }
    }
    if (window_->OnMouseMove(*input_))
        update();
}

void kTerra_QTWidget::wheelEvent(QWheelEvent* event)
{
    if (!window_ || window_->IsUserActionBlocked())
        return;
    MakeCurrent();
    input_->action = zatm::eZat_ActionWheel;
    setPosition(float(int(event->position().x())), float(int(event->position().y())));
    input_->previousWheel = input_->wheel;
    input_->wheel = float(event->angleDelta().x() + event->angleDelta().y());
    input_->wheelDelta = input_->previousWheel - input_->wheel;
    navigated_ = true;
    window_->OnMouseWheel(*input_);
    update();
}

void kTerra_QTWidget::contextMenuEvent(QContextMenuEvent* event)
{
    MakeCurrent();
    if (event->globalPos() == pressGlobalPosition_)
        ShowContextMenu(event);
}

bool kTerra_QTWidget::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip && window_) {
        MakeCurrent();
        if (!window_->IsRectangleSelectionActive()) {
            const QPoint pos = static_cast<QHelpEvent*>(event)->pos();
            window_->OnToolTip(pos.x(), pos.y());
            update();
        }
        return true;
    }
    return QWidget::event(event);
}
