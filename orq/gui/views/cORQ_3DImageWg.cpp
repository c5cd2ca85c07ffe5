#include "cORQ_3DImageWg.h"

#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_Geometry.h"
#include "Zat/cZat_Window.h"
#include "ORQ_Settings.h"
#include "cORQ_GuiServices.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QSettings>
#include <QTimer>
#include <QWheelEvent>
#include <QResizeEvent>
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

using velmar_view::cView_DataEvent;
using velmar_view::kView_NoHandle;
using velmar_view::sView_Properties;

namespace {

constexpr float kEllipseStep = 0.130875f;

// Overlay colours (red, green, blue, alpha): fills and outlines.
constexpr float kImgOverlayRed[4] = {0.89f, 0.23f, 0.25f, 1.0f};
constexpr float kImgOverlayGreen[4] = {0.34f, 0.6f, 0.23f, 1.0f};
constexpr float kImgOverlayClear[4] = {1.0f, 1.0f, 1.0f, 0.0f};
constexpr float kImgOverlayPurple[4] = {0.34f, 0.23f, 0.6f, 1.0f};
constexpr float kImgOverlayOrange[4] = {1.0f, 0.55f, 0.0f, 1.0f};

// A kernel value that was not delivered stays the largest double; such a
// target has no place in the image.
bool imageUsable(double v)
{
    return std::isfinite(v) && std::fabs(v) < 1e7;
}

template <typename T>
void imageDeleteList(QList<T*>*& list)
{
    if (!list)
        return;
    qDeleteAll(*list);
    delete list;
    list = nullptr;
}

} // namespace

cORQ_3DImageWg::cORQ_3DImageWg(QWidget* parent, int mode) : cORQ_3DBaseWg(mode, QString(), parent)
{
    Set2DMode(true);
    SetBackColor(0.2f, 0.2f, 0.2f);
    const double dpiScale = Dpi() / 96.0;
    fLineWidth = float(2.0 * dpiScale);
    // The image view's keys carry no prefix: its settings name is empty.
    bShowProjected = LoadSetting("ShowProjectedPoints", bShowProjected).toBool();
    fLineWidth = LoadSetting("LineWidth", fLineWidth).toFloat();
    if (!(fLineWidth > 0) || !std::isfinite(fLineWidth))
        fLineWidth = float(2.0 * dpiScale);
    bShowMiddlePoints = LoadSetting("ShowMiddlePoints", true).toBool();

    auto make = [this](const QString& text, const QString& tip, bool checkable, bool checked) {
        auto* action = new QAction(text, this);
        action->setToolTip(tip);
        action->setCheckable(checkable);
        if (checkable)
            action->setChecked(checked);
        return action;
    };
    pActShowNumbers = make(tr("Show point &numbers"), tr("Show point numbers"), true, bShowNumbers);
    connect(pActShowNumbers, &QAction::triggered, this, &cORQ_3DBaseWg::OnShowPointNumbers);
    pActShowAdapterSource =
        make(tr("Show adapter &source points"), tr("Show adapter source points"), true, (iAdapterBits & 2) != 0);
    pActShowAdapterSource->setEnabled(bShowProjected);
    connect(pActShowAdapterSource, &QAction::triggered, this, &cORQ_3DImageWg::OnShowAdapterSource);
    pActShowAdapterTarget =
        make(tr("Show adapter &target points"), tr("Show adapter target points"), true, (iAdapterBits & 1) != 0);
    pActShowAdapterTarget->setEnabled(bShowProjected);
    connect(pActShowAdapterTarget, &QAction::triggered, this, &cORQ_3DImageWg::OnShowAdapterTarget);
    pActToggleAdapter = make(tr("Toggle a&dapter"), tr("Switch adapter points"), false, false);
    pActToggleAdapter->setEnabled(bShowProjected);
    connect(pActToggleAdapter, &QAction::triggered, this, &cORQ_3DImageWg::OnToggleAdapterPoints);
    pActCenterAll = make(tr("Center &all"), tr("Center on all visible objects"), false, false);
    connect(pActCenterAll, &QAction::triggered, this, [this] { OnCenterAll(); });
    pActBrighten = make(tr("Brighten"), tr("Brighten up the image"), true,
                        ORQ_Settings().value(QStringLiteral("GUI/BrightenUpImages"), false).toBool());
    pActBrighten->setObjectName(QStringLiteral("Brighten"));
    connect(pActBrighten, &QAction::triggered, this, [this] { OnBrightenUpImage(); });
    pActShowMiddlePoints = make(tr("Show center point"), tr("Display the center point of the detected targets"),
                                true, bShowMiddlePoints);
    connect(pActShowMiddlePoints, &QAction::triggered, this, [this] { OnShowMiddlePoints(); });
    pActShowProjected = make(tr("Project measured points"), tr("Project the measured 3D points into the image"),
                             true, bShowProjected);
    connect(pActShowProjected, &QAction::triggered, this, [this](bool on) { OnShowProjectedPoints(on); });
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler()) {
        pActShowNumbers->setIcon(theme->GetToggleIcon("Tag"));
        pActToggleAdapter->setIcon(theme->GetButtonIcon("AdapterMultiPnts"));
        pActCenterAll->setIcon(theme->GetIcon("ScaleToFit"));
        pActShowProjected->setIcon(theme->GetToggleIcon("ProjectedPoint"));
    }

    auto* slider = new cORQ_Slider(this);
    slider->setOrientation(Qt::Horizontal);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setTickInterval(1);
    slider->setRange(1, 5);
    slider->setValue(int(fLineWidth));
    slider->setFixedSize(int(dpiScale * 100), int(dpiScale * 25));
    connect(slider, &QSlider::valueChanged, this, &cORQ_3DImageWg::setLineWidth);
    auto* sliderAction = new QWidgetAction(this);
    sliderAction->setDefaultWidget(slider);
    pLineWidthMenu = new QMenu(tr("Line width"), this);
    pLineWidthMenu->addAction(sliderAction);
}

cORQ_3DImageWg::~cORQ_3DImageWg()
{
    imageDeleteList(pTargets);
    imageDeleteList(pProjected);
}

bool cORQ_3DImageWg::SetImage(const tORQ_ImageBuffer* image)
{
    if (!image || image->iFormat < 1 || image->iFormat > 4 || image->iWidth <= 0 || image->iHeight <= 0 ||
        image->iWidth > 65535 || image->iHeight > 65535 || image->iBytesPerRow < image->iWidth * image->iFormat)
        return false;
    // The image may come before the view was ever shown (the image
    // information dialog fills its pages before it opens): the view starts
    // now, so that the image is not sent to an engine context that does not
    // exist yet and lost.
    StartView();
    // Engine formats: 8-bit grey, RGB, RGBA; two bytes a pixel go out as grey.
    const int bpp = image->iFormat;
    const uint32_t format = bpp == 3 ? 1 : bpp == 4 ? 2 : 12;
    const int outBpp = bpp == 3 ? 3 : bpp == 4 ? 4 : 1;
    imagePixels.assign(size_t(image->iWidth) * size_t(image->iHeight) * size_t(outBpp), 0);
    for (int y = 0; y < image->iHeight; ++y) {
        const unsigned char* row = image->Pixels() + size_t(y) * size_t(image->iBytesPerRow);
        uint8_t* out = imagePixels.data() + size_t(y) * size_t(image->iWidth) * size_t(outBpp);
        if (bpp == 2)
            for (int x = 0; x < image->iWidth; ++x)
                out[x] = row[2 * x + 1];
        else
            std::copy(row, row + size_t(image->iWidth) * size_t(bpp), out);
    }
    const bool sameSize = iImageWidth == image->iWidth && iImageHeight == image->iHeight;
    iImageWidth = image->iWidth;
    iImageHeight = image->iHeight;
    auto* data = new velmar_view::cView_ImageData(uint32_t(iImageWidth), uint32_t(iImageHeight), format,
                                                  imagePixels.data(), false);
    if (hImage != kView_NoHandle && sameSize) {
        auto* update = new cView_DataEvent(velmar_view::eView_Update, data);
        update->handle = hImage;
        cView_EventDispatcher::Post(update, GetEventId());
    } else {
        if (hImage != kView_NoHandle) {
            forgetOverlays();
            cView_EventDispatcher::Post(new velmar_view::cView_Event(velmar_view::eView_Destroy, hImage), GetEventId());
        }
        const velmar_view::sView_Info info = cView_EventDispatcher::Send(new cView_DataEvent(velmar_view::eView_Add, data),
                                                                         GetEventId());
        hImage = info.handle;
        iImageLayer = GetLayerId(hImage);
        FitImage();
        // Lists that arrived before the image, or drawn over the image of
        // another size, are drawn over this one.
        drawProjected();
        drawTargets();
    }
    update();
    QTimer::singleShot(300, this, [this] { OnCenterAll(); });
    return hImage != kView_NoHandle;
}

QList<QAction*> cORQ_3DImageWg::Actions() const
{
    return {pActShowNumbers, pActShowAdapterSource, pActShowAdapterTarget, pActToggleAdapter,
            pActCenterAll,   pActBrighten,          pActShowMiddlePoints,  pActShowProjected};
}

void cORQ_3DImageWg::FillContextMenu(QMenu* menu)
{
    pActShowMiddlePoints->setEnabled(!bShowProjected);
    menu->addAction(pActShowNumbers);
    menu->addMenu(pLineWidthMenu);
    menu->addSeparator();
    menu->addAction(pActCenterAll);
    menu->addSeparator();
    menu->addAction(pActBrighten);
    menu->addAction(pActShowMiddlePoints);
    menu->addAction(pActShowProjected);
    menu->addAction(pActShowAdapterSource);
    pActShowAdapterSource->setEnabled(bShowProjected);
    menu->addAction(pActShowAdapterTarget);
    pActShowAdapterTarget->setEnabled(bShowProjected);
}

void cORQ_3DImageWg::ShowContextMenu(QContextMenuEvent* event)
{
    QMenu menu(parentWidget());
    FillContextMenu(&menu);
    menu.exec(event->globalPos());
}

void cORQ_3DImageWg::CreateActionButtons()
{
    if (!overlayButtons.isEmpty())
        return;
    // Button places: numbers, center all, projected points, adapter toggle.
    const QList<QAction*> bound = bCameraCheckMode
                                      ? QList<QAction*>{pActCenterAll}
                                      : QList<QAction*>{pActShowNumbers, pActCenterAll, pActShowProjected,
                                                        pActToggleAdapter};
    if (!bCameraCheckMode)
        pActToggleAdapter->setEnabled(bShowProjected);
    for (QAction* action : bound) {
        auto* button = new cORQ_ActionButton(this);
        button->setAction(action);
        button->show();
        overlayButtons.append(button);
    }
}

void cORQ_3DImageWg::SetCameraCheckMode(bool on)
{
    bCameraCheckMode = on;
    for (QAction* action : {pActShowProjected, pActShowMiddlePoints, pActBrighten, pActShowNumbers})
        action->setVisible(!on);
    // Every button but Center all (the second place).
    for (int i = 0; i < overlayButtons.size(); ++i)
        if (overlayButtons[i] && i != 1)
            overlayButtons[i]->setVisible(!on);
    pLineWidthMenu->menuAction()->setVisible(!on);
}

void cORQ_3DImageWg::OnBrightenUpImage()
{
    // The owner brightens: the view never changes pixels itself.
    if (pActBrighten)
        emit sig_BrightenUpImage(pActBrighten->isChecked());
}

void cORQ_3DImageWg::OnCenterAll()
{
    CenterAll();
    relayLabels();
    update();
}

void cORQ_3DImageWg::mouseMoveEvent(QMouseEvent* event)
{
    cORQ_3DBaseWg::mouseMoveEvent(event);
    emit MouseOnImageMoved(event->localPos());
}

void cORQ_3DImageWg::OnThemeChanged()
{
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler()) {
        pActShowNumbers->setIcon(theme->GetToggleIcon("Tag"));
        pActCenterAll->setIcon(theme->GetIcon("ScaleToFit"));
        pActShowProjected->setIcon(theme->GetIcon("ProjectedPoint"));
    }
    cORQ_3DBaseWg::OnThemeChanged();
}

void cORQ_3DImageWg::FitImage()
{
    CenterAll();
}

QPoint cORQ_3DImageWg::ImageToWidget(double x, double y) const
{
    zatm::cZat_Window* window = Window();
    float px = -1, py = -1;
    const float world[3] = {float(x + 0.5), float(iImageHeight - y - 0.5), 0.0f};
    if (!window || !window->MainCamera() || !window->MainCamera()->Project(world, px, py))
        return QPoint(-1, -1);
    return QPoint(int(std::floor(px)), int(std::floor(py)));
}

void cORQ_3DImageWg::SetImageTargetData(QList<sORQ_ImageTargetData*>* list)
{
    if (list != pTargets)
        imageDeleteList(pTargets);
    pTargets = list;
    if (hImage != kView_NoHandle)
        drawTargets();
}

void cORQ_3DImageWg::SetProjectedTargetData(QList<sORQ_ProjectedTargetData*>* list)
{
    if (list != pProjected)
        imageDeleteList(pProjected);
    pProjected = list;
    if (hImage != kView_NoHandle)
        drawProjected();
}

int cORQ_3DImageWg::makeOverlayLayer(const float fill[4], const float outline[4], bool lineWidth)
{
    sView_Properties properties;
    properties.SetInnerColor(fill[0], fill[1], fill[2], fill[3]);
    properties.SetOuterColor(outline[0], outline[1], outline[2], outline[3]);
    if (lineWidth)
        properties.SetLineWidth(fLineWidth);
    return CreateLayer(velmar_view::eView_Ellipses, &properties, iImageLayer);
}

uint64_t cORQ_3DImageWg::postEllipses(uint64_t handle, int layer, std::vector<velmar_view::cView_EllipseData>& list)
{
    if (handle == kView_NoHandle && (list.empty() || layer < 0))
        return handle;
    std::vector<velmar_view::cView_Data*> records;
    records.reserve(list.size());
    for (velmar_view::cView_EllipseData& e : list)
        records.push_back(&e);
    if (handle == kView_NoHandle) {
        auto* add = new cView_DataEvent(velmar_view::eView_Add, records);
        add->targetLayer = layer;
        return cView_EventDispatcher::Send(add, GetEventId()).handle;
    }
    auto* update = new cView_DataEvent(velmar_view::eView_Update, records);
    update->handle = handle;
    cView_EventDispatcher::Post(update, GetEventId());
    return handle;
}

double cORQ_3DImageWg::imagePerScreen() const
{
    if (iImageWidth <= 0 || hImage == kView_NoHandle)
        return 0;
    const QPoint left = ImageToWidget(0, 0), right = ImageToWidget(iImageWidth, 0);
    const int span = right.x() - left.x();
    return left.x() == -1 || right.x() == -1 || span <= 0 ? 0 : double(iImageWidth) / span;
}

int cORQ_3DImageWg::labelTextSize() const
{
    // Labels are sized in image pixels: the engine draws them with the
    // image, so a size made for one zoom grows or shrinks with the next one,
    // and they are laid out again at each. A sixth of an inch on the screen
    // at the zoom the view shows: more numbers fit as the user zooms in. The
    // texture of a label grows with its size, hence the ceiling.
    constexpr double kLargestLabel = 128.0;
    const double screen = Dpi() / 6;
    double scale = imagePerScreen();
    if (!(scale > 0) && width() > 0 && height() > 0 && iImageWidth > 0 && iImageHeight > 0)
        scale = std::max(double(iImageWidth) / width(), double(iImageHeight) / height());
    if (!(scale > 0))
        scale = 1.0;
    return int(std::min(kLargestLabel, std::max(2.0, screen * scale)));
}

void cORQ_3DImageWg::relayLabels()
{
    if (hImage == kView_NoHandle || labelTextSize() == iLabelSize)
        return;
    // Only the labels: the targets and points stay where they are drawn.
    if (hTargetLabels != kView_NoHandle)
        hTargetLabels = sendLabels(hTargetLabels, iImageLayer, targetSpots, bShowNumbers && !bShowProjected,
                                   &targetLabels);
    const bool bits[3] = {true, (iAdapterBits & 2) != 0, (iAdapterBits & 1) != 0};
    for (int k = 0; k < 3; ++k)
        if (hProjectedLabels[k] != kView_NoHandle)
            hProjectedLabels[k] = sendLabels(hProjectedLabels[k], iProjectedLayers[k], projectedSpots[k],
                                             bShowProjected && bShowNumbers && bits[k]);
    applyVisibility();
}

void cORQ_3DImageWg::wheelEvent(QWheelEvent* event)
{
    cORQ_3DBaseWg::wheelEvent(event);
    relayLabels();
}

void cORQ_3DImageWg::resizeEvent(QResizeEvent* event)
{
    cORQ_3DBaseWg::resizeEvent(event);
    relayLabels();
}

uint64_t cORQ_3DImageWg::sendLabels(uint64_t handle, int referenceLayer, const std::vector<sORQ_ImageLabelSpot>& spots,
                                    bool visible, sORQ_ImageLabelLayout* layout)
{
    // Labels at the readable size would cover each other and the targets
    // beside them on a dense panel: smaller, down to half that size, and
    // only where they fit.
    const int readable = labelTextSize();
    iLabelSize = readable;
    sORQ_ImageLabelLayout laidOut =
        gORQ_LayOutImageLabels(spots, QSizeF(iImageWidth, iImageHeight), readable, std::max(1, readable / 2));
    std::vector<float> xyz;
    std::vector<int> numbers;
    std::vector<uint32_t> ids;
    for (const sORQ_ImageLabel& l : laidOut.labels) {
        xyz.insert(xyz.end(), {float(l.x), float(l.y), 0.0f});
        numbers.push_back(l.number);
        ids.push_back(l.id);
    }
    auto* data = new velmar_view::cView_VertexData(velmar_view::eView_Points, xyz.data(), xyz.size() / 3, true);
    data->labels = numbers;
    data->elementIds = ids;
    auto* event =
        new cView_DataEvent(handle == kView_NoHandle ? velmar_view::eView_Add : velmar_view::eView_Update, data);
    event->properties = std::make_unique<sView_Properties>();
    event->properties->SetTextSize(std::max(1, laidOut.textSize));
    event->properties->SetPointSize(0, 0);
    event->properties->SetTextColor(1, 1, 1, 1);
    event->properties->SetVisible(visible);
    event->properties->labelMode = 2;
    if (layout)
        *layout = std::move(laidOut);
    if (handle == kView_NoHandle) {
        event->parentLayer = referenceLayer;
        return cView_EventDispatcher::Send(event, GetEventId()).handle;
    }
    event->handle = handle;
    cView_EventDispatcher::Post(event, GetEventId());
    return handle;
}

// Overlays made over an image layer of another size would draw at the old
// size's rows: they are made again for the new image.
void cORQ_3DImageWg::forgetOverlays()
{
    auto drop = [this](uint64_t& handle) {
        if (handle != kView_NoHandle)
            cView_EventDispatcher::Post(new velmar_view::cView_Event(velmar_view::eView_Destroy, handle),
                                        GetEventId());
        handle = kView_NoHandle;
    };
    for (uint64_t& h : hTargets)
        drop(h);
    drop(hTargetLabels);
    for (int k = 0; k < 3; ++k) {
        drop(hProjected[k]);
        drop(hProjectedLabels[k]);
        iProjectedLayers[k] = -1;
    }
    for (int& layer : iTargetLayers)
        layer = -1;
}

void cORQ_3DImageWg::drawTargets()
{
    if (!pTargets || hImage == kView_NoHandle)
        return;
    // Red ellipses, red dots, green ellipses, green dots.
    if (iTargetLayers[0] < 0) {
        iTargetLayers[0] = makeOverlayLayer(kImgOverlayClear, kImgOverlayRed, true);
        iTargetLayers[1] = makeOverlayLayer(kImgOverlayRed, kImgOverlayRed, true);
        iTargetLayers[2] = makeOverlayLayer(kImgOverlayClear, kImgOverlayGreen, true);
        iTargetLayers[3] = makeOverlayLayer(kImgOverlayGreen, kImgOverlayGreen, true);
    }
    std::vector<velmar_view::cView_EllipseData> lists[4];
    std::vector<sORQ_ImageLabelSpot> spots;
    uint32_t index = 0;
    for (const sORQ_ImageTargetData* t : *pTargets) {
        const uint32_t i = index++;
        if (!t || !imageUsable(t->dX) || !imageUsable(t->dY) || !imageUsable(t->dEllipse[0]) ||
            !imageUsable(t->dEllipse[1]) || !imageUsable(t->dEllipse[2]) || !imageUsable(t->dEllipse[3]))
            continue;
        const double dx = t->dEllipse[0], dy = t->dEllipse[1];
        const double sq = dx * dx + dy * dy;
        // No axis direction: the ellipse is drawn unrotated.
        double theta = sq > 0 ? std::acos(std::max(-1.0, std::min(1.0, dx / std::sqrt(sq)))) : 0.0;
        if (dy < 0)
            theta = 12.564 - theta;
        const int green = (t->iFlags & 1) ? 2 : 0;
        lists[green].emplace_back(velmar_view::eView_Ellipses, float(t->dX), float(t->dY), float(t->dEllipse[2]),
                                  float(t->dEllipse[3]), kEllipseStep, float(theta));
        const float dot = float(t->dEllipse[3] / 3);
        lists[green + 1].emplace_back(velmar_view::eView_Ellipses, float(t->dX), float(t->dY), dot, dot, kEllipseStep,
                                      0.0f);
        const double reach = std::max(std::fabs(t->dEllipse[2]), std::fabs(t->dEllipse[3]));
        spots.push_back({t->dX, t->dY, reach, t->iNumber, i});
    }
    for (int k = 0; k < 4; ++k)
        hTargets[k] = postEllipses(hTargets[k], iTargetLayers[k], lists[k]);
    targetSpots = spots;
    if (!pTargets->isEmpty())
        hTargetLabels =
            sendLabels(hTargetLabels, iImageLayer, spots, bShowNumbers && !bShowProjected, &targetLabels);
    applyVisibility();
}

void cORQ_3DImageWg::drawProjected()
{
    if (!pProjected || hImage == kView_NoHandle)
        return;
    const float* colours[3] = {kImgOverlayPurple, kImgOverlayPurple, kImgOverlayOrange};
    for (int k = 0; k < 3; ++k)
        if (iProjectedLayers[k] < 0)
            iProjectedLayers[k] = makeOverlayLayer(colours[k], colours[k], false);
    std::vector<velmar_view::cView_EllipseData> circles[3];
    std::vector<sORQ_ImageLabelSpot> spots[3];
    uint32_t index = 0;
    for (const sORQ_ProjectedTargetData* p : *pProjected) {
        const uint32_t i = index++;
        if (!p || !(p->iFlags & 1) || !imageUsable(p->dX) || !imageUsable(p->dY))
            continue;
        const int group = (p->iFlags & 0x10000) ? 1 : (p->iFlags & 0x80) ? 2 : 0;
        circles[group].emplace_back(velmar_view::eView_Ellipses, float(p->dX), float(p->dY), 6.0f, 6.0f, kEllipseStep,
                                    0.0f);
        spots[group].push_back({p->dX, p->dY, 6.0, p->iNumber, i});
    }
    for (int k = 0; k < 3; ++k)
        hProjected[k] = postEllipses(hProjected[k], iProjectedLayers[k], circles[k]);
    const bool bits[3] = {true, (iAdapterBits & 2) != 0, (iAdapterBits & 1) != 0};
    for (int k = 0; k < 3; ++k) {
        projectedSpots[k] = spots[k];
        if (hProjectedLabels[k] == kView_NoHandle && spots[k].empty())
            continue;
        hProjectedLabels[k] = sendLabels(hProjectedLabels[k], iProjectedLayers[k], spots[k],
                                         bShowProjected && bShowNumbers && bits[k]);
    }
    applyVisibility();
}

// Who shows follows from the switches alone: the detected targets unless the
// projected points are on; centre dots and labels on their own switches too;
// adapter points by their bits.
void cORQ_3DImageWg::applyVisibility()
{
    for (int k : {0, 2})
        SetObjectVisible(hTargets[k], !bShowProjected);
    for (int k : {1, 3})
        SetObjectVisible(hTargets[k], !bShowProjected && bShowMiddlePoints);
    SetObjectVisible(hTargetLabels, !bShowProjected && bShowNumbers);
    const bool shown[3] = {bShowProjected, bShowProjected && (iAdapterBits & 2) != 0,
                           bShowProjected && (iAdapterBits & 1) != 0};
    for (int k = 0; k < 3; ++k) {
        SetObjectVisible(hProjected[k], shown[k]);
        SetObjectVisible(hProjectedLabels[k], shown[k] && bShowNumbers);
    }
    update();
}

uint64_t cORQ_3DImageWg::GetPointNumbersObject() const
{
    return pActShowProjected && pActShowProjected->isChecked() ? hProjectedLabels[0] : hTargetLabels;
}

void cORQ_3DImageWg::ShowPointNumbers(bool show)
{
    bShowNumbers = show;
    if (pActShowNumbers)
        pActShowNumbers->setChecked(show);
    applyVisibility();
}

void cORQ_3DImageWg::OnShowProjectedPoints(bool on)
{
    bShowProjected = on;
    if (pActShowProjected)
        pActShowProjected->setChecked(on);
    for (QAction* action : {pActToggleAdapter, pActShowAdapterSource, pActShowAdapterTarget})
        if (action)
            action->setEnabled(on);
    SaveSetting("ShowProjectedPoints", on);
    applyVisibility();
}

void cORQ_3DImageWg::OnShowMiddlePoints()
{
    bShowMiddlePoints = pActShowMiddlePoints ? pActShowMiddlePoints->isChecked() : !bShowMiddlePoints;
    SaveSetting("ShowMiddlePoints", bShowMiddlePoints);
    applyVisibility();
}

void cORQ_3DImageWg::OnShowAdapterSource(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 2) : (iAdapterBits & ~2);
    applyVisibility();
}

void cORQ_3DImageWg::OnShowAdapterTarget(bool bChecked)
{
    iAdapterBits = bChecked ? (iAdapterBits | 1) : (iAdapterBits & ~1);
    applyVisibility();
}

void cORQ_3DImageWg::OnToggleAdapterPoints(bool)
{
    // Target only, source only, both, none.
    iAdapterBits = (iAdapterBits + 1) % 4;
    {
        const QSignalBlocker quietSource(pActShowAdapterSource);
        const QSignalBlocker quietTarget(pActShowAdapterTarget);
        pActShowAdapterSource->setChecked((iAdapterBits & 2) != 0);
        pActShowAdapterTarget->setChecked((iAdapterBits & 1) != 0);
    }
    applyVisibility();
}

void cORQ_3DImageWg::setLineWidth(int iWidth)
{
    fLineWidth = float(iWidth * Dpi() / 96.0);
    SaveSetting("LineWidth", fLineWidth);
    // Restyles the green ellipses; the red ones keep the width they were made with.
    if (hTargets[2] != kView_NoHandle) {
        auto* restyle = new cView_DataEvent(velmar_view::eView_Update, nullptr);
        restyle->handle = hTargets[2];
        restyle->properties = std::make_unique<sView_Properties>();
        restyle->properties->SetLineWidth(fLineWidth);
        cView_EventDispatcher::Post(restyle, GetEventId());
        update();
    }
}
