#include "cORQ_3DBaseWg.h"

#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_Window.h"
#include "cORQ_DlgBase.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qMod_CommonMeaMain.h"
#include "qMod_TableModels.h"
#include "ORQ_ModKernel.h"
#include "ZEPH_Codes.h"
#include "cORQ_ZephInterface.h"
#include "qORQ_BaseDI.h"
#include "ORQ_Log.h"

#include <QAbstractItemModel>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVariant>
#include <QWidgetAction>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <set>
#include <cwchar>
#include <cstring>

using velmar_view::cView_DataEvent;
using velmar_view::kView_NoHandle;
using velmar_view::sView_Info;
using velmar_view::sView_Properties;

namespace {
ORQ_LOGGER("velmar.ORQ.Views.cORQ_3DBaseWg")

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

constexpr uint32_t kBase3DGreenRays = 0x589A3A;
constexpr uint32_t kBase3DRedRays = 0xE33A40;

// The kernel's undefined double (the largest double) as the largest float.
double base3DValue(double v)
{
    return v >= DBL_MAX ? double(FLT_MAX) : v;
}

// A cell of the current row; false when it holds no value.
bool base3DInt(qORQ_BaseDI* di, int column, int* out)
{
    sORQ_DataValue v;
    if (di->GetData(column, &v) != 0 || (v.iType != sORQ_DataValue::eInt && v.iType != sORQ_DataValue::eInt64))
        return false;
    *out = v.ToInt();
    return true;
}
bool base3DDouble(qORQ_BaseDI* di, int column, double* out)
{
    sORQ_DataValue v;
    if (di->GetData(column, &v) != 0 || v.iType != sORQ_DataValue::eDouble)
        return false;
    *out = base3DValue(v.dValue);
    return true;
}
bool base3DText(qORQ_BaseDI* di, int column, QString* out)
{
    sORQ_DataValue v;
    if (di->GetData(column, &v) != 0 || v.iType != sORQ_DataValue::eString)
        return false;
    *out = v.sValue.left(255);
    return true;
}
bool base3DTriple(qORQ_BaseDI* di, int first, double out[3])
{
    double v[3];
    for (int k = 0; k < 3; ++k)
        if (!base3DDouble(di, first + k, &v[k]))
            return false;
    std::copy(v, v + 3, out);
    return true;
}

QString base3DPage(const wchar_t* page)
{
    return QString::fromWCharArray(page);
}

// The kernel access lock of the measurement's running interface (when one
// exists) and the read lock of the view's own interface, for one read.
class cBase3DKernelRead {
public:
    cBase3DKernelRead(qMod_CommonMeaMain* model, qORQ_BaseDI* di, const wchar_t* holder) : m_di(di)
    {
        if (model && model->HasMeasureInterface()) {
            m_access = model->GetMeasureInterface();
            m_access->Lock(holder);
        }
        m_locked = di && di->ReadLock() == 0;
    }
    ~cBase3DKernelRead()
    {
        if (m_locked)
            m_di->UnLock();
        if (m_access)
            m_access->UnLock();
    }
    cBase3DKernelRead(const cBase3DKernelRead&) = delete;
    cBase3DKernelRead& operator=(const cBase3DKernelRead&) = delete;
    bool Locked() const { return m_locked; }

private:
    qORQ_BaseDI* m_di;
    cORQ_ZephInterface* m_access = nullptr;
    bool m_locked = false;
};

// The eigenvectors of a symmetric 3 x 3 matrix (Jacobi rotations), as the
// columns of v, with their eigenvalues in w, smallest first.
void baseSymmetricEigen(double a[3][3], double w[3], double v[3][3])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v[i][j] = i == j ? 1.0 : 0.0;
    for (int sweep = 0; sweep < 50; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        const double scale = a[0][0] * a[0][0] + a[1][1] * a[1][1] + a[2][2] * a[2][2];
        if (off <= 1e-24 * scale || off == 0)
            break;
        for (int p = 0; p < 2; ++p)
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0)
                    continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double c = 1 / std::sqrt(t * t + 1), sn = t * c;
                for (int k = 0; k < 3; ++k) {
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - sn * akq;
                    a[k][q] = sn * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - sn * aqk;
                    a[q][k] = sn * apk + c * aqk;
                }
                for (int k = 0; k < 3; ++k) {
                    const double vkp = v[k][p], vkq = v[k][q];
                    v[k][p] = c * vkp - sn * vkq;
                    v[k][q] = sn * vkp + c * vkq;
                }
            }
    }
    int order[3] = {0, 1, 2};
    std::sort(order, order + 3, [&](int x, int y) { return a[x][x] < a[y][y]; });
    double sorted[3][3];
    for (int c = 0; c < 3; ++c) {
        w[c] = a[order[c]][order[c]];
        for (int k = 0; k < 3; ++k)
            sorted[k][c] = v[k][order[c]];
    }
    std::memcpy(v, sorted, sizeof sorted);
}

// The plane the points lie in, when they are flat (their spread off it
// under a third of that along their narrower side, as a panel's with a
// block or a bracket on it is): its normal and the direction of its
// narrower side, both unit vectors, and the points' centre. False for
// points in no plane or too few.
bool baseFlatPlane(const std::vector<float>& xyz, double normal[3], double narrow[3], double mean[3])
{
    // Points whose coordinates were not delivered (the largest float) have
    // no place.
    std::vector<const float*> points;
    for (size_t i = 0; i + 2 < xyz.size(); i += 3)
        if (std::all_of(&xyz[i], &xyz[i] + 3, [](float v) { return std::isfinite(v) && std::fabs(v) < 1e9f; }))
            points.push_back(&xyz[i]);
    const size_t n = points.size();
    if (n < 3)
        return false;
    std::fill(mean, mean + 3, 0.0);
    for (const float* p : points)
        for (int k = 0; k < 3; ++k)
            mean[k] += p[k] / double(n);
    double cov[3][3] = {};
    for (const float* p : points)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                cov[r][c] += (p[r] - mean[r]) * (p[c] - mean[c]);
    for (const auto& row : cov)
        for (double v : row)
            if (!std::isfinite(v))
                return false;
    double w[3], v[3][3];
    baseSymmetricEigen(cov, w, v);
    if (!(w[1] > 0) || w[0] > 0.1 * w[1])
        return false;
    for (int k = 0; k < 3; ++k) {
        normal[k] = v[k][0];
        narrow[k] = v[k][1];
    }
    return true;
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

QMenu* cORQ_3DBaseWg::PointSizeMenu(int widthAt96Dpi, int smallest)
{
    if (!pPointSizeMenu) {
        auto* slider = new cORQ_Slider(this);
        slider->setOrientation(Qt::Horizontal);
        slider->setTickPosition(QSlider::TicksBelow);
        slider->setTickInterval(1);
        slider->setRange(2, 30);
        connect(slider, &QSlider::valueChanged, this, &cORQ_3DBaseWg::OnPointSize);
        auto* sliderAction = new QWidgetAction(this);
        sliderAction->setDefaultWidget(slider);
        pPointSizeMenu = new QMenu(tr("Point size"), this);
        pPointSizeMenu->addAction(sliderAction);
        pPointSizeSlider = slider;
    }
    pPointSizeSlider->setFixedSize(int(Dpi() / 96 * widthAt96Dpi), int(Dpi() / 96 * 25));
    const QSignalBlocker quiet(pPointSizeSlider);
    pPointSizeSlider->setRange(smallest, 30);
    pPointSizeSlider->setValue(iPointSize);
    return pPointSizeMenu;
}

void cORQ_3DBaseWg::SaveSetting(const QString& key, const QVariant& value) const
{
    cORQ_DlgBase::WriteSetting(baseSettings(), "Visibility/" + sSettingsName + key, value);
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
    ORQ_LOG_DEBUG("OnBrightenUpImage");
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
    // Data may arrive before the view was ever shown (a measurement page
    // behind another tab): the view starts now so that nothing is lost.
    StartView();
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
    const bool added = hPoints[group] == kView_NoHandle;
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
    ORQ_LOG_DEBUG((added ? "AddPointObj" : "UpdPointObj") << ": " << count << " points of group " << group << " in "
                                                         << pointsTime << " ms, their numbers in " << clock.elapsed()
                                                         << " ms");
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
    if (!LookAtPointPlane())
        AutoView();
}

// A flat object (a panel, a plate) is seen face on: from the side of its
// plane the cameras are on (else from the side its normal's largest
// component points to), its longer side across the view.
bool cORQ_3DBaseWg::LookAtPointPlane()
{
    double normal[3], up[3], centre[3];
    zatm::cZat_Window* window = Window();
    if (!window || !baseFlatPlane(lastCoordinates, normal, up, centre))
        return false;
    double side = 0;
    if (bHasCameraMean)
        for (int k = 0; k < 3; ++k)
            side += (dCameraMean[k] - centre[k]) * normal[k];
    if (side == 0) {
        const int largest = int(std::max_element(normal, normal + 3, [](double a, double b) {
                                    return std::fabs(a) < std::fabs(b);
                                }) - normal);
        side = normal[largest];
    }
    // Up as near the world's z (or y, for a plane across z) as the plane allows.
    const int world = std::fabs(up[2]) > 1e-3 ? 2 : 1;
    const double upSign = up[world] < 0 ? -1.0 : 1.0;
    const float towards[3] = {float(side < 0 ? -normal[0] : normal[0]), float(side < 0 ? -normal[1] : normal[1]),
                              float(side < 0 ? -normal[2] : normal[2])};
    const float upwards[3] = {float(up[0] * upSign), float(up[1] * upSign), float(up[2] * upSign)};
    if (MakeCurrent())
        window->ViewAlong(towards, upwards);
    CenterAll();
    return true;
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
    if (!event)
        return;
    StartView();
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
        if (!centres.empty()) {
            std::copy(mean, mean + 3, dCameraMean);
            bHasCameraMean = true;
        }
        // Only the batch's last camera event asks the window for a frame.
        size_t last = n - 1;
        for (size_t i = n; i-- > 0;) {
            const sORQ_EventOrientation& o = event->liOrientations[i];
            if (o.bHasPose && o.fPose[0] > -FLT_MAX && o.fPose[0] < FLT_MAX &&
                (o.bOriented || mCameras.count(event->liImages[i].iRow))) {
                last = i;
                break;
            }
        }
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
            camera->render = i == last;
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
    ORQ_LOG_DEBUG("AddCameraPositions: " << n << " cameras added or updated in " << clock.elapsed() << " ms");
    CenterAndAutoView(false);
}

void cORQ_3DBaseWg::UpdateScales(cORQ_EventScalesUpdated* event)
{
    if (!event)
        return;
    StartView();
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

namespace {

QString base3DRow(const QString& label, const QString& value, bool right)
{
    return "<tr><td>" + label + "</td>" + (right ? "<td align=\"right\">" : "<td align=\"left\">") + value +
           (right ? "</td></tr>" : "</td ></tr>");
}

// Rounded to 3 decimals as the tool tips show lengths.
double base3DRound3(double v)
{
    const double scaled = v * 1000.0 + (v < 0 ? -0.5 : 0.5);
    if (!(std::fabs(scaled) < 2147483647.0))
        return v;
    return double(int32_t(scaled)) / 1000.0;
}

} // namespace

QString cORQ_3DBaseWg::GetPointToolTip(int row, const QString& kind, bool details)
{
    sORQ_Point point;
    std::memset(&point, 0, sizeof(point));
    bool read = false;
    if (pRefModel)
        read = GetPointInfo(pRefModel, row, &point);
    else if (pMeaModel)
        read = GetMeaPointData(pMeaModel, row, &point);
    else if (row >= 0 && size_t(row) < lastNumbers.size() && size_t(row) * 3 + 2 < lastCoordinates.size()) {
        // A view fed without a model shows what it drew.
        point.iValidValues = 1 | 8;
        point.iNum = lastNumbers[size_t(row)];
        point.dX = lastCoordinates[size_t(row) * 3] * viewScale_;
        point.dY = lastCoordinates[size_t(row) * 3 + 1] * viewScale_;
        point.dZ = lastCoordinates[size_t(row) * 3 + 2] * viewScale_;
        read = true;
    }
    if (!read)
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const int decimals = cORQ_Instance::Get() ? cORQ_Instance::Get()->GetDataDecimalPlaces() : 3;
    QString text = "<b>" + (kind.isEmpty() ? tr("3D point") : kind) + "</b><table border=\"0\">";
    if (point.iValidValues & 1)
        text += base3DRow(tr("Number:"), QString::number(point.iNum), false);
    if (point.iValidValues & 8) {
        text += base3DRow(tr("X:"), locale.toString(point.dX, 'f', decimals), true);
        text += base3DRow(tr("Y:"), locale.toString(point.dY, 'f', decimals), true);
        text += base3DRow(tr("Z:"), locale.toString(point.dZ, 'f', decimals), true);
    }
    if ((point.iValidValues & 16) && details) {
        text += base3DRow(tr("Sx:"), locale.toString(point.dSx, 'f', decimals), true);
        text += base3DRow(tr("Sy:"), locale.toString(point.dSy, 'f', decimals), true);
        text += base3DRow(tr("Sz:"), locale.toString(point.dSz, 'f', decimals), true);
    }
    if ((point.iValidValues & 32) && details) {
        const int rays = point.iRays == sORQ_DataValue::kUndefinedInt || point.iRays < 0 ? 0 : point.iRays;
        text += "<tr><td>" + tr("Rays:") + "</td><td align=\"left\" colspan=\"4\">" + QString::number(rays) +
                "</td></tr>";
    }
    return text + "</table>";
}

QString cORQ_3DBaseWg::GetImageToolTip(int imageNumber)
{
    sORQ_6DoF pose;
    std::memset(&pose, 0, sizeof(pose));
    if (!pMeaModel) {
        if (cameraImageNumbers.empty())
            return QString();
        pose.iValidValues = 1;
        pose.iNum = imageNumber + 1;
    } else if (!GetImageData(pMeaModel, imageNumber, &pose)) {
        return QString();
    }
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    cORQ_Instance* instance = cORQ_Instance::Get();
    const int decimals = instance ? instance->GetDataDecimalPlaces() : 3;
    const int angleDecimals = instance ? instance->GetAngleDecimalPlaces() : 2;
    QString text = "<b>" + tr("Image") + "</b><table border=\"0\">";
    if (pose.iValidValues & 1)
        text += base3DRow(tr("Number:"), QString::number(pose.iNum), false);
    if (pose.iValidValues & 8) {
        text += base3DRow(tr("X:"), locale.toString(pose.dX, 'f', decimals), true);
        text += base3DRow(tr("Y:"), locale.toString(pose.dY, 'f', decimals), true);
        text += base3DRow(tr("Z:"), locale.toString(pose.dZ, 'f', decimals), true);
    }
    if (pose.iValidValues & 16) {
        text += base3DRow(tr("Om:"), locale.toString(pose.dOm, 'f', angleDecimals), true);
        text += base3DRow(tr("Ph:"), locale.toString(pose.dPh, 'f', angleDecimals), true);
        text += base3DRow(tr("Ka:"), locale.toString(pose.dKa, 'f', angleDecimals), true);
    }
    return text + "</table>";
}

QString cORQ_3DBaseWg::GetScaleToolTip(int row)
{
    sORQ_Scale scale;
    std::memset(&scale, 0, sizeof(scale));
    if (!pMeaModel) {
        for (const auto& entry : scaleRows)
            if (entry.second == row)
                return "<b>" + tr("Scale") + "</b><table border=\"0\">" +
                       base3DRow(tr("Name:"), entry.first, false) + "</table>";
        return QString();
    }
    if (!GetScaleData(pMeaModel, row, &scale))
        return QString();
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    const double nominal = base3DRound3(scale.dDistance);
    const double measured = base3DRound3(scale.dMeasuredDistance);
    const double difference = base3DRound3(scale.dDistance - scale.dMeasuredDistance);
    QString text = "<b>" + tr("Scale") + "</b><table border=\"0\">";
    text += base3DRow(tr("Name:"), QString::fromWCharArray(scale.sName), false);
    text += base3DRow(tr("From point:"), QString::number(scale.iPoint1), false);
    text += base3DRow(tr("To point:"), QString::number(scale.iPoint2), false);
    text += base3DRow(tr("Nominal length:"), locale.toString(nominal, 'f', 3), false);
    text += base3DRow(tr("Actual length:"), locale.toString(measured, 'f', 3), false);
    text += base3DRow(tr("Difference:"), locale.toString(difference, 'f', 3), false);
    return text + "</table>";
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
    bool hit = false;
    for (const sView_Info& pick : selection) {
        if (pick.layerId < 0 || pick.elementIds.empty())
            continue;
        if (IsPointObject(pick.handle)) {
            picked = true;
            // A plain click picks its point and shows its rays; Ctrl adds to
            // the picks so far.
            const bool plain = !pick.addToSelection && !pick.rectangle;
            if (plain)
                rows.clear();
            for (int32_t id : pick.elementIds) {
                if (!rows.contains(id))
                    rows.append(id);
                if (plain)
                    hit = ShowPointRays(id);
            }
        } else if (cameraImageNumbers.count(pick.layerId) && !pick.rectangle) {
            const int number = pick.elementIds.front();
            if (pick.doubleClick) {
                ORQ_LOG_DEBUG("double click " << pick.doubleClick << " on the camera of image " << number);
                const int row = ImageRowOf(pMeaModel, number);
                if (row >= 0)
                    iDoubleClickedRow = row;
                QTimer::singleShot(10, this, &cORQ_3DBaseWg::OnDoubleClickedImage);
            } else {
                hit = ShowImageRays(number);
            }
        }
    }
    if (!picked) {
        if (!hit) {
            ClearRays(iGreenRayLayer);
            ClearRays(iRedRayLayer);
        }
        return;
    }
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
    if (pRefModel || !pMeaModel)
        return false;
    return ToggleMeaPointSelection(pMeaModel, rows);
}

// Inverts the selection bit of the rows as the kernel holds them now: the
// states drawn last may be older (a selection made through the model).
bool cORQ_3DBaseWg::ToggleMeaPointSelection(qMod_CommonMeaMain* model, const QList<int>& rows)
{
    if (!model || !model->GetMeasureInterface())
        return false;
    qORQ_BaseDI* di = KernelPages(model);
    if (!di)
        return false;
    QList<QPair<int, qint64>> pairs;
    {
        cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::ToggleMeaPointSelection");
        unsigned count = 0;
        if (!read.Locked() || di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != 0 ||
            di->GetRowCount(&count) != 0)
            return false;
        for (int row : rows) {
            sORQ_DataValue state;
            if (row < 0 || unsigned(row) >= count || di->MoveTo(unsigned(row)) != 0 || di->GetData(2, &state) != 0 ||
                (state.iType != sORQ_DataValue::eInt64 && state.iType != sORQ_DataValue::eInt))
                continue;
            pairs.append({row, state.ToInt64() ^ kStateSelected});
        }
    }
    if (pairs.isEmpty())
        return false;
    cORQ_EventHandler* handler = cORQ_Instance::Get() ? cORQ_Instance::Get()->GetEventHandler() : nullptr;
    if (pairs.size() > 1 && handler)
        handler->InsertEvent(new cORQ_EventPointChanged(1));
    model->SetPointStates(pairs, 256);
    if (pairs.size() > 1 && handler)
        handler->InsertEvent(new cORQ_EventPointChanged(2));
    return true;
}

void cORQ_3DBaseWg::OnMeshPick(sView_Info& info)
{
    if (info.kind == velmar_view::eView_Image && info.elementIds.size() >= 2)
        emit sigLiveCB(QPointF(info.elementIds[0], info.elementIds[1]));
}

// --- rays and kernel readers ----------------------------------------------------

qORQ_BaseDI* cORQ_3DBaseWg::KernelPages(qMod_CommonMeaMain* model)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    const QString path = model ? model->GetMeasurementId() : QString();
    if (!instance || !instance->GetConduit() || path.isEmpty())
        return nullptr;
    if (!pPages || sPagesPath != path) {
        pPages = qORQ_BaseDI::Create(instance->GetConduit(), path);
        sPagesPath = path;
        if (pPages)
            gORQ_ApplyWorkingUnits(pPages.get());
    }
    if (pPages)
        pPages->MarkPagesStale(); // the measurement writes through other interfaces
    return pPages.get();
}

bool cORQ_3DBaseWg::GetMeaPointData(qMod_CommonMeaMain* model, int row, sORQ_Point* point)
{
    if (!point)
        return false;
    point->iValidValues = 0;
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return false;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::GetMeaPointData");
    unsigned rows = 0;
    if (!read.Locked() || di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != 0 ||
        di->GetRowCount(&rows) != 0 || row < 0 || unsigned(row) >= rows || di->MoveTo(unsigned(row)) != 0)
        return false;
    double v[3];
    if (base3DInt(di, 0, &point->iNum))
        point->iValidValues |= 1;
    if (base3DTriple(di, 3, v)) {
        point->dX = v[0], point->dY = v[1], point->dZ = v[2];
        point->iValidValues |= 8;
    }
    if (base3DTriple(di, 6, v)) {
        point->dSx = v[0], point->dSy = v[1], point->dSz = v[2];
        point->iValidValues |= 16;
    }
    if (base3DInt(di, 13, &point->iRays))
        point->iValidValues |= 32;
    return point->iValidValues != 0;
}

bool cORQ_3DBaseWg::GetImageData(qMod_CommonMeaMain* model, int imageNumber, sORQ_6DoF* pose)
{
    if (!pose)
        return false;
    pose->iValidValues = 0;
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return false;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::GetImageData");
    unsigned rows = 0;
    if (!read.Locked() || di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != 0 ||
        di->GetRowCount(&rows) != 0)
        return false;
    for (unsigned r = 0; r < rows; ++r) {
        int number = 0;
        if (di->MoveTo(r) != 0 || !base3DInt(di, 0, &number) || number != imageNumber)
            continue;
        pose->iNum = imageNumber + 1;
        pose->iValidValues |= 1;
        double v[3];
        if (base3DTriple(di, 6, v)) {
            pose->dX = v[0], pose->dY = v[1], pose->dZ = v[2];
            pose->iValidValues |= 8;
        }
        if (base3DTriple(di, 9, v)) {
            pose->dOm = v[0], pose->dPh = v[1], pose->dKa = v[2];
            pose->iValidValues |= 16;
        }
        return true;
    }
    return false;
}

bool cORQ_3DBaseWg::GetScaleData(qMod_CommonMeaMain* model, int row, sORQ_Scale* scale)
{
    if (!scale)
        return false;
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return false;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::GetScaleData");
    unsigned rows = 0;
    if (!read.Locked() || di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_SCALES)) != 0 ||
        di->GetRowCount(&rows) != 0 || row < 0 || unsigned(row) >= rows || di->MoveTo(unsigned(row)) != 0)
        return false;
    bool any = false;
    QString name;
    if (base3DText(di, 0, &name)) {
        std::wmemset(scale->sName, 0, ORQ_NAME_LENGTH);
        name.left(ORQ_NAME_LENGTH - 1).toWCharArray(scale->sName);
        any = true;
    }
    any = base3DInt(di, 3, &scale->iPoint1) || any;
    any = base3DInt(di, 4, &scale->iPoint2) || any;
    any = base3DDouble(di, 7, &scale->dDistance) || any;
    any = base3DDouble(di, 8, &scale->dMeasuredDistance) || any;
    return any;
}

bool cORQ_3DBaseWg::GetRefPointData(QAbstractItemModel* model, int row, sORQ_Point* point)
{
    if (!point)
        return false;
    point->iValidValues = 0;
    if (!model)
        return false;
    int rows = model->rowCount();
    if (auto* table = qobject_cast<qMod_TableBase*>(model))
        rows -= table->GetShowNewRow() ? 1 : 0;
    if (row < 0 || row >= rows)
        return false;
    const QLocale system = QLocale::system();
    auto text = [&](int column) { return model->data(model->index(row, column), Qt::DisplayRole).toString(); };
    auto triple = [&](int first, double out[3]) {
        for (int k = 0; k < 3; ++k) {
            bool ok = false;
            const QString t = text(first + k);
            out[k] = system.toDouble(t, &ok);
            if (!ok)
                out[k] = t.toDouble(&ok);
            if (!ok)
                return false;
        }
        return true;
    };
    bool ok = false;
    const int number = text(0).toInt(&ok);
    if (ok) {
        point->iNum = number;
        point->iValidValues |= 1;
    }
    double v[3];
    if (triple(1, v)) {
        point->dX = v[0], point->dY = v[1], point->dZ = v[2];
        point->iValidValues |= 8;
    }
    if (triple(4, v)) {
        point->dSx = v[0], point->dSy = v[1], point->dSz = v[2];
        point->iValidValues |= 16;
    }
    const int rays = text(7).toInt(&ok);
    if (ok) {
        point->iRays = rays;
        point->iValidValues |= 32;
    }
    return point->iValidValues != 0;
}

bool cORQ_3DBaseWg::ShowPointRays(int row)
{
    sORQ_Point point;
    std::memset(&point, 0, sizeof(point));
    bool read = false;
    if (pRefModel)
        read = GetPointInfo(pRefModel, row, &point);
    else if (pMeaModel)
        read = GetMeaPointData(pMeaModel, row, &point);
    if (!read || !(point.iValidValues & 1))
        return read;
    return AddRayFromPoint(pMeaModel, point.iNum);
}

int cORQ_3DBaseWg::ImageRowOf(qMod_CommonMeaMain* model, int imageNumber)
{
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return -1;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::SelectedObject");
    unsigned rows = 0;
    if (!read.Locked() || di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != 0 ||
        di->GetRowCount(&rows) != 0)
        return -1;
    for (unsigned r = 0; r < rows; ++r) {
        int number = 0;
        if (di->MoveTo(r) == 0 && base3DInt(di, 0, &number) && number == imageNumber)
            return int(r);
    }
    return -1;
}

void cORQ_3DBaseWg::OnDoubleClickedImage()
{
    if (iDoubleClickedRow < 0 || iUserInterfaceMode != 3 || !bInteractive)
        return;
    const int row = iDoubleClickedRow;
    iDoubleClickedRow = -1;
    emit sigImageInfoRequested(row);
}

bool cORQ_3DBaseWg::ShowImageRays(int imageNumber)
{
    return pMeaModel ? AddRayFromImage(pMeaModel, imageNumber) : false;
}

bool cORQ_3DBaseWg::AddRayFromImage(qMod_CommonMeaMain* model, int imageNumber)
{
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return false;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::AddRayFromImage");
    if (!read.Locked())
        return false;
    bool found = false, anyRow = false;
    float centre[3] = {0, 0, 0};
    std::vector<float> green, red;
    unsigned rows = 0;
    QString name;
    bool haveName = false;
    if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_IMAGES)) == 0 && di->GetRowCount(&rows) == 0)
        for (unsigned r = 0; r < rows; ++r) {
            int number = 0;
            if (di->MoveTo(r) != 0 || !base3DInt(di, 0, &number) || number != imageNumber)
                continue;
            haveName = base3DText(di, 3, &name);
            double c[3];
            const bool haveCentre = base3DTriple(di, 6, c);
            if (haveCentre)
                centre[0] = float(c[0]), centre[1] = float(c[1]), centre[2] = float(c[2]);
            found = haveName || haveCentre;
            break;
        }
    if (found && haveName) {
        std::set<int> greenSet, redSet;
        if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_TARGETS)) == 0 &&
            // Quotes and backslashes of a file name are escaped, or they would end the value early.
            di->SetFilter(QString("%1:\"%2\"")
                              .arg(2)
                              .arg(QString(name).replace("\\", "\\\\").replace("\"", "\\\"")),
                          1) == 0 &&
            di->GetRowCount(&rows) == 0) {
            for (unsigned r = 0; r < rows; ++r) {
                int number = 0, flags = 0;
                if (di->MoveTo(r) != 0 || !base3DInt(di, 0, &number) || number == 0)
                    continue;
                anyRow = true;
                if (base3DInt(di, 1, &flags) && (flags & 1))
                    greenSet.insert(number);
                else
                    redSet.insert(number);
            }
        }
        di->SetFilter(QString(), 1);
        if (!greenSet.empty() || !redSet.empty()) {
            if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) == 0 && di->GetRowCount(&rows) == 0)
                for (unsigned r = 0; r < rows; ++r) {
                    int number = 0;
                    double p[3];
                    if (di->MoveTo(r) != 0 || !base3DInt(di, 0, &number))
                        continue;
                    const bool g = greenSet.count(number) > 0, rd = redSet.count(number) > 0;
                    if ((!g && !rd) || !base3DTriple(di, 3, p))
                        continue;
                    anyRow = true;
                    for (std::vector<float>* list : {g ? &green : nullptr, rd ? &red : nullptr})
                        if (list)
                            list->insert(list->end(), {float(p[0]), float(p[1]), float(p[2])});
                }
        }
    }
    if (!green.empty())
        AddRays(iGreenRayLayer, centre, green, kBase3DGreenRays);
    else
        ClearRays(iGreenRayLayer);
    if (!red.empty())
        AddRays(iRedRayLayer, centre, red, kBase3DRedRays);
    else
        ClearRays(iRedRayLayer);
    return found || anyRow;
}

bool cORQ_3DBaseWg::AddRayFromPoint(qMod_CommonMeaMain* model, int pointNumber)
{
    qORQ_BaseDI* di = model ? KernelPages(model) : nullptr;
    if (!di)
        return false;
    cBase3DKernelRead read(model, di, L"cORQ_3DBaseWg::AddRayFromPoint");
    if (!read.Locked())
        return false;
    bool found = false, anyRow = false;
    float origin[3] = {0, 0, 0};
    std::vector<float> green, red;
    unsigned rows = 0;
    if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) == 0 && di->GetRowCount(&rows) == 0)
        for (unsigned r = 0; r < rows; ++r) {
            int number = 0;
            double p[3];
            if (di->MoveTo(r) != 0 || !base3DInt(di, 0, &number) || number != pointNumber)
                continue;
            if (base3DTriple(di, 3, p)) {
                origin[0] = float(p[0]), origin[1] = float(p[1]), origin[2] = float(p[2]);
                found = true;
            }
            break;
        }
    if (found) {
        std::set<QString> greenSet, redSet;
        if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_TARGETS)) == 0 &&
            di->SetFilter(QString("%1=%2").arg(0).arg(pointNumber), 1) == 0 && di->GetRowCount(&rows) == 0) {
            for (unsigned r = 0; r < rows; ++r) {
                int flags = 0;
                QString image;
                if (di->MoveTo(r) != 0 || !base3DText(di, 2, &image))
                    continue;
                anyRow = true;
                if (base3DInt(di, 1, &flags) && (flags & 1))
                    greenSet.insert(image);
                else
                    redSet.insert(image);
            }
        }
        di->SetFilter(QString(), 1);
        if (di->SelectPage(base3DPage(zeph::ZEPH_PAGE_PROJECT_IMAGES)) == 0 && di->GetRowCount(&rows) == 0)
            for (unsigned r = 0; r < rows; ++r) {
                QString image;
                double c[3];
                if (di->MoveTo(r) != 0 || !base3DText(di, 3, &image))
                    continue;
                const bool g = greenSet.count(image) > 0, rd = redSet.count(image) > 0;
                if ((!g && !rd) || !base3DTriple(di, 6, c))
                    continue;
                anyRow = true;
                for (std::vector<float>* list : {g ? &green : nullptr, rd ? &red : nullptr})
                    if (list)
                        list->insert(list->end(), {float(c[0]), float(c[1]), float(c[2])});
            }
    }
    if (!green.empty())
        AddRays(iGreenRayLayer, origin, green, kBase3DGreenRays);
    else
        ClearRays(iGreenRayLayer);
    if (!red.empty())
        AddRays(iRedRayLayer, origin, red, kBase3DRedRays);
    else
        ClearRays(iRedRayLayer);
    return found || anyRow;
}

void cORQ_3DBaseWg::AddRays(int32_t& layer, const float origin[3], const std::vector<float>& ends, uint32_t colour,
                           bool replace)
{
    sView_Properties properties;
    properties.SetOuterColor(float(((colour >> 16) & 0xFF) / 255.0), float(((colour >> 8) & 0xFF) / 255.0),
                             float((colour & 0xFF) / 255.0), 1.0f);
    properties.replace = replace;
    StartView();
    if (layer == -1)
        layer = CreateLayer(velmar_view::eView_Lines, &properties, -1);
    if (layer < 0)
        return;
    SetLayerVisible(layer, bShowCameras);
    // Kernel values are in working units, the view in millimetres.
    const double d = 1.0 / (viewScale_ > 0 ? viewScale_ : 1.0);
    std::vector<std::unique_ptr<velmar_view::cView_LineData>> lines;
    std::vector<velmar_view::cView_Data*> list;
    for (size_t i = 0; i + 2 < ends.size(); i += 3) {
        lines.push_back(std::make_unique<velmar_view::cView_LineData>(
            velmar_view::eView_Lines, float(origin[0] * d), float(origin[1] * d), float(origin[2] * d),
            float(ends[i] * d), float(ends[i + 1] * d), float(ends[i + 2] * d)));
        list.push_back(lines.back().get());
    }
    auto* event = new cView_DataEvent(velmar_view::eView_Add, list);
    event->targetLayer = layer;
    event->properties = std::make_unique<sView_Properties>(properties);
    cView_EventDispatcher::Send(event, GetEventId());
    update();
}

void cORQ_3DBaseWg::ClearRays(int32_t layer)
{
    if (layer == -1)
        return;
    StartView();
    velmar_view::cView_LineData none(velmar_view::eView_Lines, 0, 0, 0, 0, 0, 0);
    auto* event = new cView_DataEvent(velmar_view::eView_Add, std::vector<velmar_view::cView_Data*>{&none});
    event->targetLayer = layer;
    event->properties = std::make_unique<sView_Properties>();
    event->properties->replace = true;
    cView_EventDispatcher::Send(event, GetEventId());
    update();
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
    for (int32_t layer : {iGreenRayLayer, iRedRayLayer})
        if (layer >= 0)
            SetLayerVisible(layer, bChecked);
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
