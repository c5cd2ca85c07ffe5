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
#include <QWidgetAction>

#include <algorithm>
#include <cmath>

using velmar_view::cView_DataEvent;
using velmar_view::kView_NoHandle;
using velmar_view::sView_Properties;

namespace {

// ARGB colours of the overlays.
constexpr uint32_t kImageGreen = 0xFF579A3B;
constexpr uint32_t kImageRed = 0xFFE33B40;
constexpr uint32_t kImagePurple = 0xFF573B99;
constexpr uint32_t kImageOrange = 0xFFFF8C00;
constexpr float kEllipseStep = 0.130875f;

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
        if (hImage != kView_NoHandle)
            cView_EventDispatcher::Post(new velmar_view::cView_Event(velmar_view::eView_Destroy, hImage), GetEventId());
        const velmar_view::sView_Info info = cView_EventDispatcher::Send(new cView_DataEvent(velmar_view::eView_Add, data),
                                                                         GetEventId());
        hImage = info.handle;
        iImageLayer = GetLayerId(hImage);
        FitImage();
    }
    drawTargets();
    drawProjected();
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

uint64_t cORQ_3DImageWg::sendPoints(uint64_t handle, const std::vector<float>& xyz, const std::vector<int>& numbers,
                                    const std::vector<int>& colours, const std::vector<uint32_t>& table, float size,
                                    bool visible, int kind)
{
    const size_t n = xyz.size() / 3;
    if (handle == kView_NoHandle && n == 0)
        return handle;
    auto* data = new velmar_view::cView_VertexData(kind, xyz.data(), n, true);
    data->elementIds.resize(n);
    for (size_t i = 0; i < n; ++i)
        data->elementIds[i] = uint32_t(i);
    data->labels = numbers;
    data->colorIndices = colours;
    if (!table.empty())
        data->colorTable = table;
    auto* event = new cView_DataEvent(handle == kView_NoHandle ? velmar_view::eView_Add : velmar_view::eView_Update,
                                      data);
    event->properties = std::make_unique<sView_Properties>();
    event->properties->SetPointSize(kind == velmar_view::eView_Points ? 0 : size,
                                    kind == velmar_view::eView_Points ? 0 : size);
    event->properties->SetVisible(visible && n > 0);
    event->properties->SetTextSize(int(Dpi() / 6));
    event->properties->labelMode = kind == velmar_view::eView_Points ? 2 : 0;
    if (handle == kView_NoHandle) {
        event->parentLayer = iImageLayer;
        return cView_EventDispatcher::Send(event, GetEventId()).handle;
    }
    event->handle = handle;
    cView_EventDispatcher::Post(event, GetEventId());
    SetObjectVisible(handle, visible && n > 0);
    return handle;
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

void cORQ_3DImageWg::drawTargets()
{
    if (!pTargets || hImage == kView_NoHandle)
        return;
    const float h = float(iImageHeight);
    auto toWorld = [h](double x, double y, std::vector<float>& out) {
        out.push_back(float(x) + 0.5f);
        out.push_back(h - float(y) - 0.5f);
        out.push_back(1.0f);
    };
    std::vector<float> outline, dots, labels;
    std::vector<int> outlineColours, dotColours, numbers;
    for (const sORQ_ImageTargetData* t : *pTargets) {
        if (!t || !std::isfinite(t->dX) || !std::isfinite(t->dY) || std::fabs(t->dX) > 1e7 || std::fabs(t->dY) > 1e7)
            continue;
        const int colour = (t->iFlags & 1) ? 0 : 1;
        const double dx = t->dEllipse[0], dy = t->dEllipse[1];
        const double sq = dx * dx + dy * dy;
        double theta = sq > 0 ? std::acos(std::max(-1.0, std::min(1.0, dx / std::sqrt(sq)))) : 0.0;
        if (dy < 0)
            theta = -theta;
        double a = t->dEllipse[2], b = t->dEllipse[3];
        if (!(a > 0 && a < 1e4))
            a = 3;
        if (!(b > 0 && b < 1e4))
            b = a;
        // The outline as dots along the ellipse, in image rows downwards.
        for (float s = 0; s <= 6.282f; s += kEllipseStep) {
            const double ex = a * std::cos(s), ey = b * std::sin(s);
            toWorld(t->dX + ex * std::cos(theta) - ey * std::sin(theta), t->dY + ex * std::sin(theta) + ey * std::cos(theta),
                    outline);
            outlineColours.push_back(colour);
        }
        toWorld(t->dX, t->dY, dots);
        dotColours.push_back(colour);
        toWorld(t->dX, t->dY, labels);
        numbers.push_back(t->iNumber);
    }
    const std::vector<uint32_t> table = {kImageGreen, kImageRed};
    hTargetOutlines = sendPoints(hTargetOutlines, outline, {}, outlineColours, table, fLineWidth, !bShowProjected,
                                 velmar_view::eView_PointMesh);
    hTargetDots = sendPoints(hTargetDots, dots, {}, dotColours, table, fLineWidth * 2,
                             bShowMiddlePoints && !bShowProjected, velmar_view::eView_PointMesh);
    hTargetLabels = sendPoints(hTargetLabels, labels, numbers, {}, {}, 0, bShowNumbers && !bShowProjected,
                               velmar_view::eView_Points);
    update();
}

void cORQ_3DImageWg::drawProjected()
{
    if (!pProjected || hImage == kView_NoHandle)
        return;
    const float h = float(iImageHeight);
    std::vector<float> xyz[3], labels[3];
    std::vector<int> colours[3], numbers[3];
    for (const sORQ_ProjectedTargetData* p : *pProjected) {
        if (!p || !(p->iFlags & 1) || !std::isfinite(p->dX) || !std::isfinite(p->dY) || std::fabs(p->dX) > 1e7 ||
            std::fabs(p->dY) > 1e7)
            continue;
        const int group = (p->iFlags & 0x10000) ? 1 : (p->iFlags & 0x80) ? 2 : 0;
        xyz[group].insert(xyz[group].end(), {float(p->dX) + 0.5f, h - float(p->dY) - 0.5f, 2.0f});
        colours[group].push_back(group == 2 ? 1 : 0);
        labels[group].insert(labels[group].end(), {float(p->dX) + 0.5f, h - float(p->dY) - 0.5f, 2.0f});
        numbers[group].push_back(p->iNumber);
    }
    const std::vector<uint32_t> table = {kImagePurple, kImageOrange};
    const bool shown[3] = {bShowProjected, bShowProjected && (iAdapterBits & 2) != 0,
                           bShowProjected && (iAdapterBits & 1) != 0};
    const float size = float(6 * Dpi() / 96);
    for (int k = 0; k < 3; ++k) {
        hProjected[k] = sendPoints(hProjected[k], xyz[k], {}, colours[k], table, size, shown[k],
                                   velmar_view::eView_PointMesh);
        hProjectedLabels[k] = sendPoints(hProjectedLabels[k], labels[k], numbers[k], {}, {}, 0,
                                         shown[k] && bShowNumbers, velmar_view::eView_Points);
    }
    update();
}

// Who shows follows from the switches alone: the detected targets unless the
// projected points are on; centre dots and labels on their own switches too;
// adapter points by their bits.
void cORQ_3DImageWg::applyVisibility()
{
    SetObjectVisible(hTargetOutlines, !bShowProjected);
    SetObjectVisible(hTargetDots, !bShowProjected && bShowMiddlePoints);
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
    fLineWidth = float(std::max(1, iWidth) * Dpi() / 96.0);
    SaveSetting("LineWidth", fLineWidth);
    drawTargets();
}
