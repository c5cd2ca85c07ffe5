// The host demo's picture of its result: loads a measured project through
// the C API, hands its points, camera poses and scale bars to the
// measurement 3D view as the measurement's events would, draws the view
// offscreen and writes the frame as a PNG.
//
//   orq-demo-view <project folder> <project file> <picture.png>
//
// The environment (library and kernel folders) is the caller's. It ends with
// 0 when the picture was written and shows drawn content, 2 when there is no
// OpenGL view on this machine, 1 on any other failure (nothing is written
// then, and a picture that could not be completed is removed).
#include "ORQ_API.h"
#include "cORQ_3DMeasurementWg.h"
#include "cORQ_Event.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QSaveFile>

#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPictureW = 1024, kPictureH = 768;

std::wstring DemoViewWide(const char* text)
{
    return QString::fromLocal8Bit(text).toStdWString();
}

float DemoViewFloat(double value)
{
    return value == DBL_MAX || !(value > -FLT_MAX && value < FLT_MAX) ? FLT_MAX : float(value);
}

// The measured points of the open measurement as a points event.
std::unique_ptr<cORQ_EventMeasured3dPnts> DemoViewPoints(void* handle)
{
    auto event = std::make_unique<cORQ_EventMeasured3dPnts>();
    unsigned count = 0;
    if (gORQ_Project_GetCoordinateCount(handle, &count, orq_PointType_All) != orq_Success || count == 0)
        return event;
    std::vector<sORQ_Point> points(count);
    if (gORQ_Project_GetCoordinates(handle, points.data(), count, orq_PointType_All) != orq_Success)
        return event;
    for (const sORQ_Point& p : points) {
        if (!(p.iValidValues & orq_ValidCoordinate))
            continue;
        event->liNumbers.push_back(p.iNum);
        for (double v : {p.dX, p.dY, p.dZ})
            event->liCoordinates.push_back(DemoViewFloat(v));
    }
    return event;
}

// The oriented images of the open measurement as an orientation event.
std::unique_ptr<cORQ_EventImageOriented> DemoViewCameras(void* handle)
{
    auto event = std::make_unique<cORQ_EventImageOriented>();
    unsigned count = 0;
    if (gORQ_Project_GetImageCount(handle, &count) != orq_Success)
        return event;
    for (unsigned i = 0; i < count; ++i) {
        sORQ_6DoF pose{};
        if (gORQ_Project_GetEor(handle, &pose, int(i)) != orq_Success)
            continue;
        sORQ_EventImageEntry image;
        image.iNumber = (pose.iValidValues & 1) ? pose.iNum : int(i) + 1;
        image.iRow = int(i);
        sORQ_EventOrientation orientation;
        orientation.bHasPose = (pose.iValidValues & 8) && (pose.iValidValues & 16);
        orientation.bOriented = orientation.bHasPose;
        const double values[6] = {pose.dX, pose.dY, pose.dZ, pose.dOm, pose.dPh, pose.dKa};
        for (int k = 0; k < 6; ++k)
            orientation.fPose[k] = orientation.bHasPose ? DemoViewFloat(values[k]) : FLT_MAX;
        event->liImages.push_back(std::move(image));
        event->liOrientations.push_back(orientation);
    }
    return event;
}

// The measured scale bars of the open measurement as a scales event.
std::unique_ptr<cORQ_EventScalesUpdated> DemoViewScales(void* handle)
{
    auto event = std::make_unique<cORQ_EventScalesUpdated>();
    unsigned count = 0;
    if (gORQ_Project_GetScaleCount(handle, &count) != orq_Success || count == 0)
        return event;
    std::vector<sORQ_Scale> scales(count);
    if (gORQ_Project_GetScales(handle, scales.data(), count) != orq_Success)
        return event;
    for (unsigned i = 0; i < count; ++i) {
        const sORQ_Scale& s = scales[i];
        sORQ_EventScale bar;
        bar.sName = QString::fromWCharArray(s.sName);
        bar.iPoint1 = s.iPoint1;
        bar.iPoint2 = s.iPoint2;
        bar.dNominal = s.dDistance;
        bar.dMeasured = s.dMeasuredDistance;
        const double p1[3] = {s.dX1, s.dY1, s.dZ1}, p2[3] = {s.dX2, s.dY2, s.dZ2};
        for (int k = 0; k < 3; ++k) {
            bar.dP1[k] = DemoViewFloat(p1[k]);
            bar.dP2[k] = DemoViewFloat(p2[k]);
        }
        bar.iRow = int(i);
        event->liScales.push_back(std::move(bar));
    }
    return event;
}

// Share of pixels that differ clearly from the background (the corner).
double DemoViewDrawnShare(const QImage& image)
{
    const QRgb background = image.pixel(image.width() - 1, 0);
    long drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            drawn += std::abs(qRed(c) - qRed(background)) + std::abs(qGreen(c) - qGreen(background)) +
                         std::abs(qBlue(c) - qBlue(background)) >
                     45;
        }
    return double(drawn) / (double(image.width()) * image.height());
}

int DemoViewDraw(const char* projectFolder, const char* projectFile, const char* picture)
{
    if (gORQ_Init(1) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the library did not start\n");
        return 1;
    }
    struct Release {
        ~Release() { gORQ_Release(); }
    } release;
    if (gORQ_SetProjectDirectory(DemoViewWide(projectFolder).c_str()) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the project folder %s is refused\n", projectFolder);
        return 1;
    }
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    if (gORQ_Project_LoadMeasurement(DemoViewWide(projectFile).c_str(), id, ORQ_NAME_LENGTH) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the project %s could not be loaded\n", projectFile);
        return 1;
    }
    void* handle = nullptr;
    if (gORQ_Object_Open(id, orq_OpenRead, &handle) != orq_Success) {
        std::fprintf(stderr, "orq-demo-view: the measurement %ls could not be opened\n", id);
        return 1;
    }
    auto points = DemoViewPoints(handle);
    auto cameras = DemoViewCameras(handle);
    auto scales = DemoViewScales(handle);
    gORQ_Object_Close(handle);
    if (points->liNumbers.empty()) {
        std::fprintf(stderr, "orq-demo-view: the measurement has no measured points\n");
        return 1;
    }

    cORQ_3DMeasurementWg view(nullptr, orq_UserInterfaceMode_Advanced, "DemoPicture");
    view.resize(kPictureW, kPictureH);
    view.show();
    QApplication::processEvents();
    if (view.RenderFrame().isNull() || !view.IsViewReady()) {
        std::fprintf(stderr, "orq-demo-view: no OpenGL view on this machine, no picture\n");
        return 2;
    }
    view.SetPointSize(5);
    view.UpdateMeasuredPoints(points.get());
    view.AddCameraPositions(cameras.get());
    view.UpdateScales(scales.get());
    // Models and texts arrive over a few frames.
    QImage frame;
    for (int i = 0; i < 8; ++i) {
        view.ProcessEngineMessages(1);
        QApplication::processEvents();
    }
    frame = view.RenderFrame();
    if (frame.isNull() || DemoViewDrawnShare(frame) < 0.001) {
        std::fprintf(stderr, "orq-demo-view: the view drew nothing\n");
        return 1;
    }
    QSaveFile file(QString::fromLocal8Bit(picture));
    if (!file.open(QIODevice::WriteOnly) || !frame.save(&file, "PNG") || !file.commit()) {
        std::fprintf(stderr, "orq-demo-view: %s could not be written\n", picture);
        return 1;
    }
    std::printf("Drew %zu points, %zu cameras and %zu scale bars of the measurement's 3D view into %s\n",
                points->liNumbers.size(), view.CameraObjects().size(), size_t(view.ScaleObjects().size()), picture);
    return 0;
}

} // namespace

// Read by the address sanitizer at start-up when it is linked in: its record
// of dynamic TLS goes stale when Mesa's driver is unloaded and loaded again,
// and the leak check at exit then crashes reading the freed block.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: orq-demo-view <project folder> <project file> <picture.png>\n");
        return 1;
    }
    // The picture needs no screen: the view draws through its own context.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return DemoViewDraw(argv[1], argv[2], argv[3]);
}
