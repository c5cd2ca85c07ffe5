#include "cORQ_3DImageWg.h"

#include "VelmarView/View_EventDispatcher.h"
#include "Zat/cZat_CameraControl.h"
#include "Zat/cZat_Geometry.h"
#include "Zat/cZat_Window.h"
#include "qMod_CommonMeaMain.h"
#include "tORQ_ImageBuffer.h"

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
    return hImage != kView_NoHandle;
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
    hTargetOutlines = sendPoints(hTargetOutlines, outline, {}, outlineColours, table, float(iLineWidth), true,
                                 velmar_view::eView_PointMesh);
    hTargetDots = sendPoints(hTargetDots, dots, {}, dotColours, table, float(iLineWidth) * 2, bShowMiddlePoints,
                             velmar_view::eView_PointMesh);
    hTargetLabels = sendPoints(hTargetLabels, labels, numbers, {}, {}, 0, bShowNumbers, velmar_view::eView_Points);
    update();
}

void cORQ_3DImageWg::drawProjected()
{
    if (!pProjected || hImage == kView_NoHandle)
        return;
    const float h = float(iImageHeight);
    std::vector<float> xyz[3], labels;
    std::vector<int> colours[3], numbers;
    for (const sORQ_ProjectedTargetData* p : *pProjected) {
        if (!p || !(p->iFlags & 1) || !std::isfinite(p->dX) || !std::isfinite(p->dY) || std::fabs(p->dX) > 1e7 ||
            std::fabs(p->dY) > 1e7)
            continue;
        const int group = (p->iFlags & 0x10000) ? 1 : (p->iFlags & 0x80) ? 2 : 0;
        xyz[group].insert(xyz[group].end(), {float(p->dX) + 0.5f, h - float(p->dY) - 0.5f, 2.0f});
        colours[group].push_back(group == 2 ? 1 : 0);
        labels.insert(labels.end(), {float(p->dX) + 0.5f, h - float(p->dY) - 0.5f, 2.0f});
        numbers.push_back(p->iNumber);
    }
    const std::vector<uint32_t> table = {kImagePurple, kImageOrange};
    const bool visible[3] = {bShowProjected, bShowProjected && bShowAdapterSource,
                             bShowProjected && bShowAdapterTarget};
    const float size = float(6 * Dpi() / 96);
    for (int k = 0; k < 3; ++k)
        hProjected[k] = sendPoints(hProjected[k], xyz[k], {}, colours[k], table, size, visible[k],
                                   velmar_view::eView_PointMesh);
    hProjectedLabels = sendPoints(hProjectedLabels, labels, numbers, {}, {}, 0, bShowProjected && bShowNumbers,
                                  velmar_view::eView_Points);
    update();
}

void cORQ_3DImageWg::ShowPointNumbers(bool show)
{
    bShowNumbers = show;
    SetObjectVisible(hTargetLabels, show);
    SetObjectVisible(hProjectedLabels, show && bShowProjected);
}

void cORQ_3DImageWg::OnShowProjectedPoints(bool on)
{
    bShowProjected = on;
    drawProjected();
}

void cORQ_3DImageWg::OnShowMiddlePoints()
{
    bShowMiddlePoints = !bShowMiddlePoints;
    SetObjectVisible(hTargetDots, bShowMiddlePoints);
}

void cORQ_3DImageWg::OnShowAdapterSource(bool bChecked)
{
    bShowAdapterSource = bChecked;
    drawProjected();
}

void cORQ_3DImageWg::OnShowAdapterTarget(bool bChecked)
{
    bShowAdapterTarget = bChecked;
    drawProjected();
}

void cORQ_3DImageWg::OnToggleAdapterPoints(bool)
{
    iAdapterBits = iAdapterBits == 1 ? 2 : iAdapterBits == 2 ? 3 : iAdapterBits == 3 ? 0 : 1;
    bShowAdapterSource = (iAdapterBits & 2) != 0;
    bShowAdapterTarget = (iAdapterBits & 1) != 0;
    drawProjected();
}

void cORQ_3DImageWg::setLineWidth(int iWidth)
{
    iLineWidth = std::max(1, iWidth);
    drawTargets();
}
