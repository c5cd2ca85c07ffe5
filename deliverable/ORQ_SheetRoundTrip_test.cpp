// The round trip through the product: sheets of coded targets written by the
// coded-target writer (the code the GUI's page runs), rasterised by
// Ghostscript, laid on four faces of a box, photographed from fourteen
// places, and measured from those pixels alone through libORQ.so as a host
// loads it at run time. Every printed number must come back as a 3D point,
// no other number may, and the points must agree with where the sheets put
// them.
#include "ORQ_ShippedScene_test.h"

#include "compute/ZephCompute.h"
#include "detect/ZephDetect.h"
#include "compute/ZephPhoto.h"
#include "cORQ_CodeMaker.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using zeph::compute::CameraModel;
using zeph::compute::PhotoImage;
using zeph::compute::PhotoOptions;
using zeph::compute::PhotoSheet;
using zeph::compute::Pose;

constexpr double kRoundTripPi = 3.14159265358979323846;
constexpr int kRoundTripDpi = 200;
constexpr int kRoundTripViews = 14;

// The C entries of this host: those every host of these tests uses, and the
// measurement without GUI and its coordinates.
struct sRoundTripApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) coordinates = nullptr;

    // Empty when the library has every entry, else the first it lacks.
    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        find(coordinates, "gORQ_Project_GetCoordinates");
        return find.Missing();
    }
};

// One printed sheet: how it was written, its raster, where it lies on the
// box, and the centres of its dots in sheet millimetres (from the top-left
// corner, y down) by number.
struct sRoundTripSheet {
    int first = 0, last = 0;
    double pointSize = 10;
    bool retro = false;
    double corner[3], right[3], down[3];
    QImage raster;
    std::map<int, std::pair<double, double>> dots;
};

// Writes the sheet with the coded-target writer as the page sets it up for
// 14-segment targets on A4 paper, with the page's default inscriptions.
void RoundTripWrite(const QString& path, sRoundTripSheet* sheet)
{
    cORQ_CodeMaker maker;
    sORQ_CodeTargetStyle& style = maker.Style();
    style.iBitCount = 14;
    style.dDotFactor = 1;
    style.dRingInnerFactor = 2;
    style.dRingOuterFactor = 3;
    style.dLabelFactor = 4;
    style.dPointSize = sheet->pointSize;
    style.dRetroGap = sheet->retro ? 0.1 : 0.0;
    style.sTextLowerLeft = QStringLiteral("$NUMMER");
    style.sTextLowerRight = QStringLiteral("Velmar");
    maker.Layout().iPaperFormat = eORQ_CodePaper_DinA4;
    maker.iStartNumber = sheet->first;
    maker.iStopNumber = sheet->last;
    maker.sOutputFilePath = path;
    ASSERT_EQ(maker.CreateTargets(), cORQ_CodeMaker::eResult_Done);
    ASSERT_EQ(maker.PageCount(), 1) << "one page per sheet";

    // The dots as printed: each "%Draw Code Dodt" is followed by its arc,
    // in the order of the numbers.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    int number = sheet->first;
    while (!in.atEnd()) {
        if (in.readLine() != QStringLiteral("%Draw Code Dodt"))
            continue;
        const QStringList arc = in.readLine().split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(arc.size(), 3);
        sheet->dots[number++] = {arc[0].toDouble(), arc[1].toDouble()};
    }
    ASSERT_EQ(number, sheet->last + 1);
}

// Ghostscript's picture of the page: grey, anti-aliased, A4.
void RoundTripRasterise(const QString& ps, const QString& png, QImage* raster)
{
    QProcess gs;
    gs.start(QStringLiteral("gs"),
             {"-dSAFER", "-dBATCH", "-dNOPAUSE", "-dQUIET", "-sDEVICE=pnggray",
              QStringLiteral("-r%1").arg(kRoundTripDpi), "-sPAPERSIZE=a4", "-dFIXEDMEDIA", "-dGraphicsAlphaBits=4",
              "-dTextAlphaBits=4", "-sOutputFile=" + png, ps});
    ASSERT_TRUE(gs.waitForStarted(20000)) << "Ghostscript (gs) did not start";
    ASSERT_TRUE(gs.waitForFinished(120000));
    ASSERT_EQ(gs.exitCode(), 0) << gs.readAllStandardError().toStdString();
    QImage image(png);
    ASSERT_FALSE(image.isNull());
    *raster = image.convertToFormat(QImage::Format_Grayscale8);
}

// Where a raster lies: its corner and directions; a raster pixel is 25.4 /
// dpi millimetres, and the page's top edge lies `top` millimetres below the
// raster's first row (the device's height in whole pixels).
PhotoSheet RoundTripPlace(const sRoundTripSheet& s)
{
    PhotoSheet p;
    p.pixels = s.raster.constBits();
    p.width = s.raster.width();
    p.height = s.raster.height();
    p.stride = static_cast<size_t>(s.raster.bytesPerLine());
    p.pixelSize = 25.4 / kRoundTripDpi;
    for (int k = 0; k < 3; ++k) {
        p.corner[k] = s.corner[k];
        p.right[k] = s.right[k];
        p.down[k] = s.down[k];
    }
    return p;
}

// A printed dot's place on the object.
void RoundTripDotXyz(const sRoundTripSheet& s, double x, double y, double* xyz)
{
    const double top = s.raster.height() * 25.4 / kRoundTripDpi - 297.0;
    for (int k = 0; k < 3; ++k)
        xyz[k] = s.corner[k] + x * s.right[k] + (y + top) * s.down[k];
}

// A camera at `eye` looking at `target`, turned about its axis by `roll`.
Pose RoundTripLookAt(const Eigen::Vector3d& eye, const Eigen::Vector3d& target, double roll)
{
    const Eigen::Vector3d z = (eye - target).normalized();
    const Eigen::Vector3d x = Eigen::Vector3d(0, 0, 1).cross(z).normalized();
    const Eigen::Vector3d y = z.cross(x);
    const Eigen::Vector3d xr = std::cos(roll) * x + std::sin(roll) * y;
    const Eigen::Vector3d yr = -std::sin(roll) * x + std::cos(roll) * y;
    const double R[9] = {xr[0], yr[0], z[0], xr[1], yr[1], z[1], xr[2], yr[2], z[2]};
    Pose p;
    zeph::compute::ZephAnglesFromMatrix(R, &p.omega, &p.phi, &p.kappa);
    p.x = eye[0];
    p.y = eye[1];
    p.z = eye[2];
    return p;
}

// RMS distance after the best similarity (scale, rotation, shift) of the
// measured onto the true points.
double RoundTripSimilarityRms(const std::vector<Eigen::Vector3d>& measured, const std::vector<Eigen::Vector3d>& truth)
{
    const size_t n = measured.size();
    Eigen::Vector3d mm = Eigen::Vector3d::Zero(), mt = Eigen::Vector3d::Zero();
    for (size_t i = 0; i < n; ++i) {
        mm += measured[i];
        mt += truth[i];
    }
    mm /= double(n);
    mt /= double(n);
    Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
    double var = 0;
    for (size_t i = 0; i < n; ++i) {
        cov += (truth[i] - mt) * (measured[i] - mm).transpose();
        var += (measured[i] - mm).squaredNorm();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(cov, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    if ((svd.matrixU() * svd.matrixV().transpose()).determinant() < 0)
        d(2, 2) = -1;
    const Eigen::Matrix3d R = svd.matrixU() * d * svd.matrixV().transpose();
    const double scale = (svd.singularValues().asDiagonal() * d).trace() / var;
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += (scale * R * (measured[i] - mm) + mt - truth[i]).squaredNorm();
    return std::sqrt(sum / double(n));
}

TEST(SheetRoundTrip, PrintedNumbersComeBackFromPhotographs)
{
    // The host: its folders and Qt application, the library loaded at run
    // time and started.
    QTemporaryDir* host = nullptr;
    sRoundTripApi* api = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&host, &api));
    const QTemporaryDir& dir = *host;
    QDir().mkpath(dir.filePath("sheets"));
    QDir().mkpath(dir.filePath("photos"));

    // Four sheets on a box of 320 x 320 x 230 mm standing on z = 0: its top,
    // and the faces towards -y, +x and -x (each sheet's printed side out,
    // portrait on the top, on its side on the others).
    std::vector<sRoundTripSheet> sheets(4);
    sheets[0] = {2, 25, 10.0, false, {-105, 148.5, 230}, {1, 0, 0}, {0, -1, 0}, {}, {}};
    sheets[1] = {101, 124, 10.0, true, {-148.5, -160, 10}, {0, 0, 1}, {1, 0, 0}, {}, {}};
    sheets[2] = {201, 215, 12.0, false, {160, -148.5, 10}, {0, 0, 1}, {0, 1, 0}, {}, {}};
    sheets[3] = {301, 324, 10.0, false, {-160, 148.5, 10}, {0, 0, 1}, {0, -1, 0}, {}, {}};
    std::map<int, Eigen::Vector3d> truth;
    for (size_t k = 0; k < sheets.size(); ++k) {
        const QString base = dir.filePath(QStringLiteral("sheets/sheet%1").arg(k));
        RoundTripWrite(base + ".ps", &sheets[k]);
        RoundTripRasterise(base + ".ps", base + ".png", &sheets[k].raster);
        if (HasFatalFailure())
            return;
        for (const auto& [number, at] : sheets[k].dots) {
            double xyz[3];
            RoundTripDotXyz(sheets[k], at.first, at.second, xyz);
            truth[number] = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
        }
    }
    ASSERT_EQ(truth.size(), 87u);

    // The box's own faces (a light grey), then the sheets over them.
    std::vector<PhotoSheet> scene;
    auto face = [&](std::initializer_list<double> corner, std::initializer_list<double> right,
                    std::initializer_list<double> down, int w, int h) {
        PhotoSheet f;
        f.width = w;
        f.height = h;
        f.pixelSize = 1.0;
        f.reflectance = 0.55;
        std::copy(corner.begin(), corner.end(), f.corner);
        std::copy(right.begin(), right.end(), f.right);
        std::copy(down.begin(), down.end(), f.down);
        scene.push_back(f);
    };
    face({-160, 160, 230}, {1, 0, 0}, {0, -1, 0}, 320, 320);
    face({-160, -160, 0}, {0, 0, 1}, {1, 0, 0}, 230, 320);
    face({160, -160, 0}, {0, 0, 1}, {0, 1, 0}, 230, 320);
    face({-160, 160, 0}, {0, 0, 1}, {0, -1, 0}, 230, 320);
    face({160, 160, 0}, {0, 0, 1}, {-1, 0, 0}, 230, 320);
    for (const sRoundTripSheet& s : sheets)
        scene.push_back(RoundTripPlace(s));

    // A camera of 2000 x 1500 pixels, f = 2000 px, with some distortion, on
    // a ring around the box at two heights, every third one turned upright.
    CameraModel camera;
    camera.resolutionX = 2000;
    camera.resolutionY = 1500;
    camera.sensorWidth = 10.0;
    camera.sensorHeight = 7.5;
    camera.param[0] = -10.0;
    camera.param[1] = 0.02;   // xh
    camera.param[2] = -0.015; // yh
    camera.param[3] = -2e-4;  // A1
    PhotoOptions look;
    look.dark = 20;
    look.light = 230;
    look.blur = 0.6;
    look.noise = 1.5;
    QStringList photos;
    for (int v = 0; v < kRoundTripViews; ++v) {
        const double azimuth = 2 * kRoundTripPi * v / kRoundTripViews + 0.3;
        const double height = v % 2 ? 850.0 : 600.0;
        const Eigen::Vector3d eye(750 * std::cos(azimuth), 750 * std::sin(azimuth), height);
        const Pose pose = RoundTripLookAt(eye, Eigen::Vector3d(0, 0, 110), v % 3 == 2 ? kRoundTripPi / 2 : 0.0);
        PhotoImage image;
        look.seed = 100 + v;
        ASSERT_TRUE(zeph::compute::ZephRenderSheets(camera, pose, scene, 0.15, look, &image));
        const QString file = dir.filePath(QStringLiteral("photos/view_%1.pgm").arg(v + 1, 2, 10, QLatin1Char('0')));
        std::string error;
        ASSERT_TRUE(zeph::compute::ZephWritePhotoPgm(file.toStdString(), image, &error)) << error;
        photos << file;

        // In each photograph on its own, no code is read that was not printed.
        zeph::detect::DetectImage view;
        view.data = image.pixels.data();
        view.width = image.width;
        view.height = image.height;
        view.stride = image.Stride();
        int read = 0;
        for (const zeph::detect::DetectedTarget& t : zeph::detect::ZephDetectTargets(view, zeph::detect::DetectSettings())) {
            if (!t.coded)
                continue;
            ++read;
            EXPECT_TRUE(truth.count(t.number)) << "view " << v + 1 << " reads code " << t.number << " at " << t.x << ", "
                                               << t.y;
        }
        std::printf("view %d: %d codes read\n", v + 1, read);
    }

    // The camera as calibrated, the sheets' corner targets as the reference
    // set, the first sheet's corner targets as a scale bar, and a template
    // that searches the images (no observation files).
    OrqShippedScene::sScene known;
    sORQ_Camera& cam = known.camera;
    cam.iResolutionX = camera.resolutionX;
    cam.iResolutionY = camera.resolutionY;
    cam.dSensorWidth = camera.sensorWidth;
    cam.dSensorHeight = camera.sensorHeight;
    cam.dCK = std::fabs(camera.param[0]);
    cam.cDistortion.dXh = camera.param[1];
    cam.cDistortion.dYh = camera.param[2];
    cam.cDistortion.dA1 = camera.param[3];
    for (const sRoundTripSheet& s : sheets) {
        // The four corners of each sheet's grid: its first and last numbers
        // and the ends of its first and last rows.
        const int columns = s.pointSize > 11 ? 3 : 4;
        for (int n : {s.first, s.first + columns - 1, s.last - columns + 1, s.last}) {
            OrqShippedScene::sPoint p;
            p.number = n;
            for (int k = 0; k < 3; ++k)
                p.xyz[k] = truth[n][k];
            known.reference.push_back(p);
        }
    }
    known.scaleName = "Top sheet";
    known.scalePoint1 = sheets[0].first;
    known.scalePoint2 = sheets[0].last;
    known.scaleDistance = (truth[sheets[0].first] - truth[sheets[0].last]).norm();
    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bLoadTargetsFromFile = false;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(api->components, known, &templateId, settings));

    ASSERT_EQ(api->useTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(api->setName(L"Sheets on a box", 0), orq_Success);
    for (const QString& file : photos)
        ASSERT_EQ(api->addImage(0, file.toStdWString().c_str()), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(api->wait(id, -1), orq_Success);

    void* handle = nullptr;
    ASSERT_EQ(api->open(id, orq_OpenRead, &handle), orq_Success);
    unsigned count = 0;
    ASSERT_EQ(api->coordinateCount(handle, &count, orq_PointType_All), orq_Success);
    std::vector<sORQ_Point> points(count);
    if (count)
        ASSERT_EQ(api->coordinates(handle, points.data(), count, orq_PointType_All), orq_Success);
    api->close(handle);

    // Coded points are those below the first uncoded number.
    std::set<int> found;
    std::vector<Eigen::Vector3d> measured, expected;
    for (const sORQ_Point& p : points) {
        if (p.iNum >= settings.iFirstUncodedPointNumber || !(p.iValidValues & orq_ValidCoordinate))
            continue;
        EXPECT_TRUE(truth.count(p.iNum)) << "code " << p.iNum << " was never printed";
        if (!truth.count(p.iNum))
            continue;
        found.insert(p.iNum);
        measured.emplace_back(p.dX, p.dY, p.dZ);
        expected.push_back(truth[p.iNum]);
    }
    for (const auto& [number, at] : truth)
        EXPECT_TRUE(found.count(number)) << "printed code " << number << " not measured";
    ASSERT_GE(measured.size(), 10u);
    const double rms = RoundTripSimilarityRms(measured, expected);
    std::printf("%d views, %zu codes printed, %zu found, %zu measured points in all; RMS after a similarity fit "
                "%.4f mm\n",
                kRoundTripViews, truth.size(), found.size(), points.size(), rms);
    // Dots of 10 mm seen about 20 px across from a metre: 0.016 mm RMS
    // (all 87 numbers, 14 views).
    EXPECT_LT(rms, 0.05);
    OrqShippedScene::StopLibrary(&host, &api);
}

} // namespace
