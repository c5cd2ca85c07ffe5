#include "cORQ_3DBaseWg.h"

#include "VelmarView/View_EventDispatcher.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_TableModels.h"

#include <QCursor>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVariant>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>

using velmar_view::cView_DataEvent;
using velmar_view::kView_NoHandle;
using velmar_view::sView_Info;
using velmar_view::sView_Properties;

namespace {

constexpr int64_t kStateActive = 0x1;
constexpr int64_t kStateSelected = 0x100;
constexpr int64_t kStateAdapterSource = 0x10000;
constexpr int64_t kStateAdapterTarget = 0x80;
constexpr int kSelectionColour = 4;

QSettings& baseSettings()
{
    static QSettings* settings = nullptr;
    // One accessor; the organisation and application of the product.
    if (!settings)
        settings = new QSettings("Velmar Optics", "ORQ");
    return *settings;
}

// Projection centre and viewing direction of an image pose (angles in radians):
// the camera looks along the negative z axis of its rotated frame.
void baseViewDirection(const float pose[6], double dir[3])
{
    const double om = pose[3], ph = pose[4];
    // Third column of Rx(om) * Ry(ph) * Rz(ka); kappa turns about it.
    const double r13 = std::sin(ph);
    const double r23 = -std::sin(om) * std::cos(ph);
    const double r33 = std::cos(om) * std::cos(ph);
    dir[0] = -r13;
    dir[1] = -r23;
    dir[2] = -r33;
}

} // namespace

cORQ_3DBaseWg::cORQ_3DBaseWg(int mode, const QString& settingsName, QWidget* parent)
    : kTerra_QTWidget(parent), sSettingsName(settingsName), iUserInterfaceMode(mode)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    viewScale_ = instance ? cORQ_Instance::ConvertLengthUnit(1, instance->GetDataUnit(), 1.0) : 1.0;
    if (!(viewScale_ > 0) || !std::isfinite(viewScale_))
        viewScale_ = 1.0;
    const QString appData = instance ? instance->GetAppDataFolder() : QString();
    sCameraModelFile = appData + "/camera.glb";
    if (!appData.isEmpty())
        SetFontFolder(appData + "/");
    SetLabelTextSize(int(Dpi() * 0.16666667));
    bShowNumbers = LoadSetting("Show3dPointNumbers", bShowNumbers).toBool();
    bShowCameras = LoadSetting("ShowCameras", bShowCameras).toBool();
    bShowScales = LoadSetting("ShowScales", bShowScales).toBool();
    iPointSize = LoadSetting("PointSize", iPointSize).toInt();
    if (cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler())
        connect(theme, &cORQ_ThemeHandler::OnThemeChanged, this, &cORQ_3DBaseWg::OnThemeChanged);
    SetBackColor(0.12f, 0.14f, 0.16f);
}

cORQ_3DBaseWg::~cORQ_3DBaseWg() = default;

double cORQ_3DBaseWg::Dpi() const
{
    return logicalDpiX() > 0 ? logicalDpiX() : 96.0;
}

void cORQ_3DBaseWg::SaveSetting(const QString& key, const QVariant& value) const
{
    baseSettings().setValue("Visibility/" + sSettingsName + key, value);
}

QVariant cORQ_3DBaseWg::LoadSetting(const QString& key, const QVariant& fallback) const
{
    return baseSettings().value("Visibility/" + sSettingsName + key, fallback);
}

void cORQ_3DBaseWg::initializeGL()
{
    kTerra_QTWidget::initializeGL();
    CreateActionButtons();
}

void cORQ_3DBaseWg::resizeEvent(QResizeEvent* event)
{
    kTerra_QTWidget::resizeEvent(event);
    const int size = style()->pixelMetric(QStyle::PM_LargeIconSize);
    int y = size / 4;
    for (QWidget* button : overlayButtons) {
        if (!button)
            continue;
        button->setFixedSize(size, size);
        button->move(width() - size - size / 4, y);
        y += size + size / 4;
    }
}

void cORQ_3DBaseWg::OnBrightenUpImage()
{
    qDebug() << "cORQ_3DBaseWg::OnBrighten()";
}

// --- points -------------------------------------------------------------------

void cORQ_3DBaseWg::SetPointObjects(const std::vector<float>& coordinates, const std::vector<int>& numbers,
                                    const std::vector<int64_t>* states, const std::vector<int>* colours)
{
    lastCoordinates = coordinates;
    lastNumbers = numbers;
    lastHasStates = states != nullptr;
    lastHasColours = colours != nullptr;
    lastStates = states ? *states : std::vector<int64_t>();
    lastColours = colours ? *colours : std::vector<int>();
    redrawPoints();
}

void cORQ_3DBaseWg::redrawPoints()
{
    struct Group {
        std::vector<float> xyz;
        std::vector<int> numbers;
        std::vector<uint32_t> ids;
        std::vector<int> colours;
    } groups[3];
    const size_t n = std::min(lastNumbers.size(), lastCoordinates.size() / 3);
    for (size_t i = 0; i < n; ++i) {
        int group = Normal;
        int colour = 0;
        if (lastHasStates && i < lastStates.size()) {
            const int64_t state = lastStates[i];
            if (!(state & kStateActive))
                continue;
            colour = (state & kStateSelected) ? kSelectionColour
                                              : (lastHasColours && i < lastColours.size() ? lastColours[i] : 0);
            group = (state & kStateAdapterSource) ? AdapterSource
                    : (state & kStateAdapterTarget) ? AdapterTarget
                                                    : Normal;
        }
        if (highlighted.contains(int(i)))
            colour = kSelectionColour;
        // Colour indices outside the vertex colour table would make the
        // engine refuse the whole mesh.
        if (colour < 0 || colour > 5)
            colour = 0;
        Group& g = groups[group];
        g.xyz.insert(g.xyz.end(), lastCoordinates.begin() + 3 * i, lastCoordinates.begin() + 3 * i + 3);
        g.numbers.push_back(lastNumbers[i]);
        g.ids.push_back(uint32_t(i));
        g.colours.push_back(colour);
    }
    const bool visible[3] = {true, (iAdapterBits & 2) != 0, (iAdapterBits & 1) != 0};
    for (int k = 0; k < 3; ++k)
        sendGroup(k, groups[k].xyz, groups[k].numbers, groups[k].ids, groups[k].colours, visible[k]);
    update();
}

void cORQ_3DBaseWg::sendGroup(int group, const std::vector<float>& xyz, const std::vector<int>& numbers,
                              const std::vector<uint32_t>& ids, const std::vector<int>& colours, bool visible)
{
    const uint64_t target = GetEventId();
    const size_t count = numbers.size();
    if (hNumbers[group] == kView_NoHandle && count == 0)
        return;
    const float p = float(iPointSize * (Dpi() / 96.0));
    const int textSize = int(Dpi() * 0.16666667);
    QElapsedTimer clock;
    clock.start();
    auto* points = new velmar_view::cView_VertexData(velmar_view::eView_PointMesh, xyz.data(), count, true);
    points->elementIds = ids;
    points->labels = numbers;
    points->colorIndices = colours;
    auto* pointsEvent = new cView_DataEvent(hPoints[group] == kView_NoHandle ? velmar_view::eView_Add
                                                                               : velmar_view::eView_Update,
                                            points);
    pointsEvent->properties = std::make_unique<sView_Properties>();
    pointsEvent->properties->labelMode = 0;
    pointsEvent->properties->SetPointSize(p, p);
    // An emptied group keeps its layer but hides it: a mesh cannot be empty.
    pointsEvent->properties->SetVisible(visible && count > 0);
    pointsEvent->properties->SetTextSize(textSize);
    if (hPoints[group] == kView_NoHandle) {
        hPoints[group] = cView_EventDispatcher::Send(pointsEvent, target).handle;
    } else {
        pointsEvent->handle = hPoints[group];
        cView_EventDispatcher::Post(pointsEvent, target);
    }
    const qint64 pointsTime = clock.restart();

    auto* labels = new velmar_view::cView_VertexData(velmar_view::eView_Points, xyz.data(), count, true);
    labels->elementIds = ids;
    labels->labels = numbers;
    auto* labelEvent = new cView_DataEvent(hNumbers[group] == kView_NoHandle ? velmar_view::eView_Add
                                                                               : velmar_view::eView_Update,
                                           labels);
    labelEvent->properties = std::make_unique<sView_Properties>();
    labelEvent->properties->labelMode = 2;
    labelEvent->properties->SetTextSize(textSize);
    const QColor text = textColor();
    labelEvent->properties->SetVisible(visible && bShowNumbers);
    labelEvent->properties->SetTextColor(float(text.redF()), float(text.greenF()), float(text.blueF()),
                                         float(text.alphaF()));
    if (hNumbers[group] == kView_NoHandle) {
        labelEvent->properties->SetPointSize(0, 0);
        hNumbers[group] = cView_EventDispatcher::Send(labelEvent, target).handle;
        if (group == Normal)
            hMainNumbers = hNormalNumbers = hNumbers[group];
    } else {
        labelEvent->handle = hNumbers[group];
        cView_EventDispatcher::Post(labelEvent, target);
    }
    qDebug().noquote() << QString("cORQ_3DBaseWg::%1 duration for %2 points: %3ms (Vertices), %4ms (Numbers)")
                              .arg(hPoints[group] == kView_NoHandle ? "AddPointObj" : "UpdPointObj")
                              .arg(int(count), 5)
                              .arg(int(pointsTime), 5)
                              .arg(int(clock.elapsed()), 5);
}

void cORQ_3DBaseWg::HighlightRows(const QList<int>& rows)
{
    const QSet<int> next(rows.begin(), rows.end());
    if (next == highlighted)
        return;
    highlighted = next;
    if (!lastNumbers.empty())
        redrawPoints();
}

void cORQ_3DBaseWg::SetPointSize(int size)
{
    iPointSize = std::max(1, size);
    SaveSetting("PointSize", iPointSize);
    const float p = float(iPointSize * (Dpi() / 96.0));
    for (int k = 0; k < 3; ++k) {
        if (hPoints[k] == kView_NoHandle)
            continue;
        auto* event = new cView_DataEvent(velmar_view::eView_Update, nullptr);
        event->handle = hPoints[k];
        event->properties = std::make_unique<sView_Properties>();
        event->properties->SetPointSize(p, p);
        cView_EventDispatcher::Post(event, GetEventId());
    }
    update();
}

int cORQ_3DBaseWg::RowOfNumber(int number) const
{
    for (size_t i = 0; i < lastNumbers.size(); ++i)
        if (lastNumbers[i] == number)
            return int(i);
    return -1;
}

void cORQ_3DBaseWg::ShowPointNumbers(bool show)
{
    bShowNumbers = show;
    const bool visible[3] = {true, (iAdapterBits & 2) != 0, (iAdapterBits & 1) != 0};
    for (int k = 0; k < 3; ++k)
        SetObjectVisible(hNumbers[k], show && visible[k]);
}

void cORQ_3DBaseWg::SetObjectVisible(uint64_t handle, bool visible)
{
    if (handle == kView_NoHandle)
        return;
    const int layer = GetLayerId(handle);
    if (layer >= 0)
        SetLayerVisible(layer, visible);
}

// --- intake ---------------------------------------------------------------------

void cORQ_3DBaseWg::CenterAndAutoView(bool always)
{
    if (!always && Navigated())
        return;
    CenterAll();
    AutoView();
}

void cORQ_3DBaseWg::UpdateMeasuredPoints(cORQ_EventMeasured3dPnts* event)
{
    if (!event)
        return;
    const size_t n = event->liNumbers.size();
    std::vector<float> xyz(n * 3, 0.0f);
    std::copy_n(event->liCoordinates.begin(), std::min(xyz.size(), event->liCoordinates.size()), xyz.begin());
    const double factor = event->GetLengthFactor();
    if (factor != 1.0)
        for (float& v : xyz)
            v = float(v * factor);
    std::vector<int64_t> states = event->liStates;
    states.resize(n, kStateActive);
    std::vector<int> colours = event->liColours;
    colours.resize(n, 0);
    SetPointObjects(xyz, event->liNumbers, &states, &colours);
    CenterAndAutoView(false);
}

void cORQ_3DBaseWg::SetFixedReferencePoints(const QList<sORQ_FixedRefPnt>& points)
{
    std::vector<float> xyz;
    std::vector<int> numbers;
    for (const sORQ_FixedRefPnt& p : points) {
        xyz.push_back(float(p.dX));
        xyz.push_back(float(p.dY));
        xyz.push_back(float(p.dZ));
        numbers.push_back(p.iNumber);
    }
    SetPointObjects(xyz, numbers, nullptr, nullptr);
    CenterAndAutoView(false);
}

void cORQ_3DBaseWg::SetReferencePage(const QString& page)
{
    if (!pRefModel)
        return;
    pRefModel->SelectPage(page);
    UpdateReferencePoints();
}

void cORQ_3DBaseWg::UpdateReferencePoints()
{
    auto* reference = qobject_cast<qMod_Reference*>(pRefModel);
    if (!reference)
        return;
    std::vector<float> xyz;
    std::vector<int> numbers;
    if (reference->GetPointArray(&xyz, &numbers) == 1)
        return;
    SetPointObjects(xyz, numbers, nullptr, nullptr);
    CenterAndAutoView(true);
}

void cORQ_3DBaseWg::AddCameraPositions(cORQ_EventImageOriented* event)
{
    qDebug() << "AddCameraPositions: " << QDateTime::currentMSecsSinceEpoch();
    if (!event)
        return;
    QElapsedTimer clock;
    clock.start();
    const size_t n = event->liOrientations.size();
    if (event->liImages.size() == n && n > 0) {
        // The camera glyph's size follows the spread of the cameras.
        std::vector<std::array<double, 3>> centres;
        for (const auto& o : event->liOrientations)
            if (o.bHasPose && o.fPose[0] > -FLT_MAX && o.fPose[0] < FLT_MAX)
                centres.push_back({o.fPose[0] * event->GetLengthFactor(), o.fPose[1] * event->GetLengthFactor(),
                                   o.fPose[2] * event->GetLengthFactor()});
        double mean[3] = {0, 0, 0};
        for (const auto& c : centres)
            for (int k = 0; k < 3; ++k)
                mean[k] += c[k] / double(centres.size());
        double spread = 0;
        for (const auto& c : centres)
            spread = std::max(spread, std::hypot(c[0] - mean[0], c[1] - mean[1], c[2] - mean[2]));
        const double size = std::max(spread / 8.0, 1.0);
        for (size_t i = 0; i < n; ++i) {
            const sORQ_EventOrientation& o = event->liOrientations[i];
            if (!o.bHasPose || !(o.fPose[0] > -FLT_MAX && o.fPose[0] < FLT_MAX))
                continue;
            float pose[6];
            for (int k = 0; k < 3; ++k) {
                pose[k] = float(o.fPose[k] * event->GetLengthFactor());
                pose[3 + k] = float(o.fPose[3 + k] * event->GetAngleFactor());
            }
            const int row = event->liImages[i].iRow;
            const int number = event->liImages[i].iNumber;
            double dir[3];
            baseViewDirection(pose, dir);
            const double apex[3] = {pose[0], pose[1], pose[2]};
            const double base[3] = {apex[0] + dir[0] * size, apex[1] + dir[1] * size, apex[2] + dir[2] * size};
            auto it = mCameras.find(row);
            if (it == mCameras.end() && !o.bOriented)
                continue;
            // A pyramid from the projection centre along the viewing direction.
            cView_DataEvent* camera = velmar_view::CreateCylinderEvent(
                it == mCameras.end() ? velmar_view::eView_Add : velmar_view::eView_Update, apex, base, 0.0f,
                float(size * 0.6), 4, 1, std::max(0, number));
            camera->properties = std::make_unique<sView_Properties>();
            camera->properties->SetInnerColor(0.0f, 0.59f, 0.73f, 1.0f);
            camera->properties->SetVisible(bShowCameras && o.bOriented);
            if (it == mCameras.end()) {
                const sView_Info info = cView_EventDispatcher::Send(camera, GetEventId());
                mCameras[row] = info.handle;
                cameraImageNumbers[info.layerId] = number;
                if (iCameraLayer < 0)
                    iCameraLayer = info.layerId;
            } else {
                camera->handle = it->second;
                cView_EventDispatcher::Post(camera, GetEventId());
                SetObjectVisible(it->second, bShowCameras && o.bOriented);
            }
        }
    }
    qDebug() << "Insert/Update of " << n << " cameras into kTerra: " << clock.elapsed() << " ms";
    CenterAndAutoView(false);
}

void cORQ_3DBaseWg::UpdateScales(cORQ_EventScalesUpdated* event)
{
    if (!event)
        return;
    for (const sORQ_EventScale& s : event->liScales) {
        if (s.dP1[0] >= FLT_MAX || !std::isfinite(s.dP1[0]) || !std::isfinite(s.dP2[0]))
            continue;
        const double f = event->GetLengthFactor();
        const double a[3] = {s.dP1[0] * f, s.dP1[1] * f, s.dP1[2] * f};
        const double b[3] = {s.dP2[0] * f, s.dP2[1] * f, s.dP2[2] * f};
        const double length = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        const float radius = float(std::max(length / 60.0, 0.5));
        const bool known = mScales.contains(s.sName);
        cView_DataEvent* bar = velmar_view::CreateCylinderEvent(known ? velmar_view::eView_Update
                                                                      : velmar_view::eView_Add,
                                                                a, b, radius, radius, 12, 1, std::max(0, s.iRow));
        bar->properties = std::make_unique<sView_Properties>();
        bar->properties->SetInnerColor(0.58f, 0.0f, 0.82f, 1.0f);
        bar->properties->SetVisible(bShowScales);
        scaleRows[s.sName] = s.iRow;
        if (!known) {
            mScales[s.sName] = cView_EventDispatcher::Send(bar, GetEventId()).handle;
        } else {
            bar->handle = mScales[s.sName];
            cView_EventDispatcher::Post(bar, GetEventId());
        }
    }
    CenterAndAutoView(false);
}

// --- hovering and clicking ------------------------------------------------------

bool cORQ_3DBaseWg::IsPointObject(uint64_t handle) const
{
    if (handle == kView_NoHandle)
        return false;
    for (int k = 0; k < 3; ++k)
        if (handle == hPoints[k] || handle == hNumbers[k])
            return true;
    return false;
}

QString cORQ_3DBaseWg::GetPointToolTip(int row, const QString& kind, bool details)
{
    Q_UNUSED(details);
    if (row < 0 || size_t(row) >= lastNumbers.size() || size_t(row) * 3 + 2 >= lastCoordinates.size())
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const int decimals = cORQ_Instance::Get() ? cORQ_Instance::Get()->GetDataDecimalPlaces() : 3;
    QString text = "<b>" + (kind.isEmpty() ? tr("3D point") : kind) + "</b><table border=\"0\">";
    text += "<tr><td>" + tr("Number:") + "</td><td align=\"left\">" + QString::number(lastNumbers[size_t(row)]) +
            "</td ></tr>";
    const char* labels[3] = {"X:", "Y:", "Z:"};
    for (int k = 0; k < 3; ++k)
        text += "<tr><td>" + tr(labels[k]) + "</td><td align=\"right\">" +
                locale.toString(double(lastCoordinates[size_t(row) * 3 + k]), 'f', decimals) + "</td></tr>";
    return text + "</table>";
}

QString cORQ_3DBaseWg::GetImageToolTip(int imageNumber)
{
    return "<b>" + tr("Image") + "</b><table border=\"0\"><tr><td>" + tr("Number:") +
           "</td><td align=\"left\">" + QString::number(imageNumber + 1) + "</td ></tr></table>";
}

QString cORQ_3DBaseWg::GetScaleToolTip(int row)
{
    for (const auto& entry : scaleRows)
        if (entry.second == row)
            return "<b>" + tr("Scale") + "</b><table border=\"0\"><tr><td>" + tr("Name:") +
                   "</td><td align=\"left\">" + entry.first + "</td ></tr></table>";
    return QString();
}

void cORQ_3DBaseWg::ShowToolTip(sView_Info& info)
{
    QString text;
    if (info.layerId >= 0 && !info.elementIds.empty()) {
        const int e = info.elementIds.front();
        if (info.handle == hPoints[Normal] || info.handle == hNumbers[Normal])
            text = GetPointToolTip(e, QString(), true);
        else if (info.handle == hPoints[AdapterSource] || info.handle == hNumbers[AdapterSource])
            text = GetPointToolTip(e, tr("Adapter source point"), true);
        else if (info.handle == hPoints[AdapterTarget] || info.handle == hNumbers[AdapterTarget])
            text = GetPointToolTip(e, tr("Adapter target point"), false);
        else if (cameraImageNumbers.count(info.layerId))
            text = GetImageToolTip(e);
        else
            for (auto it = mScales.begin(); it != mScales.end(); ++it)
                if (it.value() == info.handle)
                    text = GetScaleToolTip(e);
    }
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(QCursor::pos(), text, this);
}

void cORQ_3DBaseWg::SelectedObject(std::vector<sView_Info>& selection)
{
    if (!bInteractive)
        return;
    QList<int> rows;
    bool picked = false;
    for (const sView_Info& pick : selection) {
        if (pick.layerId < 0 || pick.elementIds.empty())
            continue;
        if (IsPointObject(pick.handle)) {
            picked = true;
            // A plain click picks its point; Ctrl adds to the picks so far.
            if (!pick.addToSelection && !pick.rectangle)
                rows.clear();
            for (int32_t id : pick.elementIds)
                if (!rows.contains(id))
                    rows.append(id);
        } else if (cameraImageNumbers.count(pick.layerId) && !pick.rectangle && pick.doubleClick) {
            qDebug() << "double click Bool:" << pick.doubleClick << "for image " << pick.elementIds.front();
            const int number = pick.elementIds.front();
            QTimer::singleShot(10, this, [this, number] { emit sigImageDoubleClicked(number); });
        }
    }
    if (!picked)
        return;
    const bool extend = !selection.empty() && (selection.front().addToSelection || selection.front().rectangle);
    if (extend)
        for (int row : pendingSelection)
            if (!rows.contains(row))
                rows.prepend(row);
    pendingSelection = rows;
    OnElementsSelected(rows);
}

void cORQ_3DBaseWg::OnElementsSelected(const QList<int>& rows)
{
    SelectPoints(rows);
    emit sigPointsSelected(rows);
}

bool cORQ_3DBaseWg::SelectPoints(const QList<int>& rows)
{
    if (pRefModel || !pMeaModel || !pMeaModel->HasMeasureInterface() || !lastHasStates)
        return false;
    QList<QPair<int, qint64>> pairs;
    for (int row : rows)
        if (row >= 0 && size_t(row) < lastStates.size())
            pairs.append({row, lastStates[size_t(row)] ^ kStateSelected});
    if (pairs.isEmpty())
        return false;
    cORQ_EventHandler* handler = cORQ_Instance::Get() ? cORQ_Instance::Get()->GetEventHandler() : nullptr;
    if (pairs.size() > 1 && handler)
        handler->InsertEvent(new cORQ_EventPointChanged(1));
    pMeaModel->SetPointStates(pairs, 256);
    if (pairs.size() > 1 && handler)
        handler->InsertEvent(new cORQ_EventPointChanged(2));
    return true;
}

void cORQ_3DBaseWg::OnMeshPick(sView_Info& info)
{
    if (info.kind == velmar_view::eView_Image && info.elementIds.size() >= 2)
        emit sigLiveCB(QPointF(info.elementIds[0], info.elementIds[1]));
}

// --- slots ------------------------------------------------------------------------

void cORQ_3DBaseWg::OnShowPointNumbers(bool bChecked)
{
    SaveSetting("Show3dPointNumbers", bChecked);
    ShowPointNumbers(bChecked);
}

void cORQ_3DBaseWg::OnShowCameras(bool bChecked)
{
    SaveSetting("ShowCameras", bChecked);
    bShowCameras = bChecked;
    for (const auto& camera : mCameras)
        SetObjectVisible(camera.second, bChecked);
}

void cORQ_3DBaseWg::OnShowScales(bool bChecked)
{
    SaveSetting("ShowScales", bChecked);
    bShowScales = bChecked;
    for (auto it = mScales.begin(); it != mScales.end(); ++it)
        SetObjectVisible(it.value(), bChecked);
}

void cORQ_3DBaseWg::OnRotate(bool)
{
    if (iRotationStep == -1 || iRotationStep == 2) {
        SetStandardView(0);
        iRotationStep = 0;
    } else if (iRotationStep == 0) {
        SetStandardView(2);
        iRotationStep = 1;
    } else {
        SetStandardView(4);
        iRotationStep = 2;
    }
}

void cORQ_3DBaseWg::OnPointSize(int iSizeValue)
{
    SetPointSize(iSizeValue);
}

void cORQ_3DBaseWg::OnCenterAll(bool)
{
    CenterAll();
}

void cORQ_3DBaseWg::DoModelSelection(int option)
{
    if (!pMeaModel)
        return;
    cORQ_EventHandler* handler = cORQ_Instance::Get() ? cORQ_Instance::Get()->GetEventHandler() : nullptr;
    if (handler)
        handler->InsertEvent(new cORQ_EventPointChanged(1));
    if (option < 0)
        pMeaModel->DeactivateSelected();
    else
        pMeaModel->DoSelection(option);
    if (handler)
        handler->InsertEvent(new cORQ_EventPointChanged(2));
}

void cORQ_3DBaseWg::OnSelectAll()
{
    DoModelSelection(0);
}
void cORQ_3DBaseWg::OnDeselectAll()
{
    DoModelSelection(1);
}
void cORQ_3DBaseWg::OnInvertSelection()
{
    DoModelSelection(2);
}
void cORQ_3DBaseWg::OnSelectCoded()
{
    DoModelSelection(3);
}
void cORQ_3DBaseWg::OnSelectUncoded()
{
    DoModelSelection(4);
}
void cORQ_3DBaseWg::OnSelectAdapterSourcePnts()
{
    DoModelSelection(5);
}
void cORQ_3DBaseWg::OnSelectAdapterTargetPnts()
{
    DoModelSelection(6);
}
void cORQ_3DBaseWg::OnDeactivateSelected(bool)
{
    DoModelSelection(-1);
}

void cORQ_3DBaseWg::OnThemeChanged()
{
    const QColor text = palette().color(QPalette::WindowText);
    SetTextColor(float(text.redF()), float(text.greenF()), float(text.blueF()), 1.0f);
    update();
}
