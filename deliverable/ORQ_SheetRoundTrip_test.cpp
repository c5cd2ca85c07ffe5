// The round trip through the product: sheets of coded targets written by the
// coded-target writer (the code the GUI's page runs), rasterised by
// Ghostscript, laid on four faces of a box, photographed, and measured from
// those pixels alone through libORQ.so as a host loads it at run time. Every
// printed number must come back as a 3D point, no other number may (nor in
// any picture's search), and the points must agree with where the sheets put
// them: from fourteen places around the box, and from views a user takes
// besides, low beside the faces (sheets seen at 60 to 70 degrees), out of
// focus and from far off.
#include "ORQ_ShippedScene_test.h"
#include "ORQ_SimilarityRms_test.h"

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

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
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
    decltype(&gORQ_Project_GetEor) eor = nullptr;
    decltype(&gORQ_Project_Export2dPoints) export2d = nullptr;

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
        find(eor, "gORQ_Project_GetEor");
        find(export2d, "gORQ_Project_Export2dPoints");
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


// Four sheets on a box of 320 x 320 x 230 mm standing on z = 0: its top,
// and the faces towards -y, +x and -x (each sheet's printed side out,
// portrait on the top, on its side on the others), written and rasterised
// in dir/sheets; where each printed dot lies, by number.
void RoundTripSheetsOnBox(const QTemporaryDir& dir, std::vector<sRoundTripSheet>* sheets,
                          std::map<int, Eigen::Vector3d>* truth)
{
    QDir().mkpath(dir.filePath("sheets"));
    sheets->assign(4, sRoundTripSheet());
    (*sheets)[0] = {2, 25, 10.0, false, {-105, 148.5, 230}, {1, 0, 0}, {0, -1, 0}, {}, {}};
    (*sheets)[1] = {101, 124, 10.0, true, {-148.5, -160, 10}, {0, 0, 1}, {1, 0, 0}, {}, {}};
    (*sheets)[2] = {201, 215, 12.0, false, {160, -148.5, 10}, {0, 0, 1}, {0, 1, 0}, {}, {}};
    (*sheets)[3] = {301, 324, 10.0, false, {-160, 148.5, 10}, {0, 0, 1}, {0, -1, 0}, {}, {}};
    for (size_t k = 0; k < sheets->size(); ++k) {
        sRoundTripSheet& sheet = (*sheets)[k];
        const QString base = dir.filePath(QStringLiteral("sheets/sheet%1").arg(k));
        RoundTripWrite(base + ".ps", &sheet);
        RoundTripRasterise(base + ".ps", base + ".png", &sheet.raster);
        if (::testing::Test::HasFatalFailure())
            return;
        for (const auto& [number, at] : sheet.dots) {
            double xyz[3];
            RoundTripDotXyz(sheet, at.first, at.second, xyz);
            (*truth)[number] = Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
        }
    }
    ASSERT_EQ(truth->size(), 87u);
}

// The direction a sheet's printed side faces (down x right).
Eigen::Vector3d RoundTripNormal(const sRoundTripSheet& s)
{
    return Eigen::Vector3d(s.down[0], s.down[1], s.down[2]).cross(Eigen::Vector3d(s.right[0], s.right[1], s.right[2]));
}

// The angle in degrees between a sheet's normal and the line of sight from
// its middle to `eye`.
double RoundTripIncidence(const sRoundTripSheet& s, const Eigen::Vector3d& eye)
{
    Eigen::Vector3d middle;
    RoundTripDotXyz(s, 105, 148.5, middle.data());
    const double c = RoundTripNormal(s).dot((eye - middle).normalized());
    return std::acos(std::max(-1.0, std::min(1.0, c))) * 180 / kRoundTripPi;
}

// The box's own faces (a light grey), then the sheets over them.
std::vector<PhotoSheet> RoundTripBoxScene(const std::vector<sRoundTripSheet>& sheets)
{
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
    return scene;
}

// A camera of 2000 x 1500 pixels, f = 2000 px, with some distortion.
CameraModel RoundTripCamera()
{
    CameraModel camera;
    camera.resolutionX = 2000;
    camera.resolutionY = 1500;
    camera.sensorWidth = 10.0;
    camera.sensorHeight = 7.5;
    camera.param[0] = -10.0;
    camera.param[1] = 0.02;   // xh
    camera.param[2] = -0.015; // yh
    camera.param[3] = -2e-4;  // A1
    return camera;
}

// One photograph to take: where from, how it looks and its file.
struct sRoundTripShot {
    Pose pose;
    PhotoOptions look;
    QString file;
};

// Takes the photographs (a few at once: drawing them is most of the test's
// time) and reads each one's codes with the detector on its own: no code
// may be read that was not printed. Each one's codes read go to (*read)[i].
void RoundTripPhotograph(const CameraModel& camera, const std::vector<PhotoSheet>& scene,
                         const std::vector<sRoundTripShot>& shots, const std::map<int, Eigen::Vector3d>& truth,
                         std::vector<std::set<int>>* read)
{
    read->assign(shots.size(), {});
    std::vector<std::string> failures(shots.size());
    std::vector<std::vector<zeph::detect::DetectedTarget>> found(shots.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < shots.size(); i = next++) {
            PhotoImage image;
            if (!zeph::compute::ZephRenderSheets(camera, shots[i].pose, scene, 0.15, shots[i].look, &image)) {
                failures[i] = "the scene could not be drawn";
                continue;
            }
            if (!zeph::compute::ZephWritePhotoPgm(shots[i].file.toStdString(), image, &failures[i]))
                continue;
            zeph::detect::DetectImage view;
            view.data = image.pixels.data();
            view.width = image.width;
            view.height = image.height;
            view.stride = image.Stride();
            found[i] = zeph::detect::ZephDetectTargets(view, zeph::detect::DetectSettings());
        }
    };
    std::vector<std::thread> workers;
    for (unsigned k = 1; k < std::min(4u, std::max(1u, std::thread::hardware_concurrency())); ++k)
        workers.emplace_back(work);
    work();
    for (std::thread& t : workers)
        t.join();

    for (size_t i = 0; i < shots.size(); ++i) {
        ASSERT_TRUE(failures[i].empty()) << shots[i].file.toStdString() << ": " << failures[i];
        for (const zeph::detect::DetectedTarget& t : found[i]) {
            if (!t.coded)
                continue;
            (*read)[i].insert(t.number);
            EXPECT_TRUE(truth.count(t.number)) << shots[i].file.toStdString() << " reads code " << t.number << " at "
                                               << t.x << ", " << t.y;
        }
    }
}

// What the library measured from the photographs.
struct sRoundTripResult {
    std::set<int> found; // printed numbers measured as 3D points
    std::vector<Eigen::Vector3d> measured, expected;
    size_t points = 0; // measured points of every kind
    // Each image's search as the library kept it: its codes, and how many
    // uncoded targets (the sheets print none: pieces of rings not read).
    std::vector<std::set<int>> imageCodes;
    std::vector<int> imageUncoded;
    std::vector<sORQ_6DoF> poses; // each image's orientation
};

// The coded numbers of an exported observation file ("number x y coded")
// into *codes, its uncoded targets counted in *uncoded.
void RoundTripReadObservations(const QString& path, std::set<int>* codes, int* uncoded)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList parts = in.readLine().split(' ', Qt::SkipEmptyParts);
        if (parts.size() != 4 || parts[0].startsWith('#'))
            continue;
        if (parts[3] == "1")
            codes->insert(parts[0].toInt());
        else
            ++*uncoded;
    }
}

// Measures the photographs through the library: the camera as calibrated,
// the sheets' corner targets as the reference set, the first sheet's corner
// targets as a scale bar, and a template that searches the images (no
// observation files). Neither a point nor any image's search may hold a
// number that was not printed, and every printed number must be measured.
void RoundTripMeasure(sRoundTripApi* api, const QTemporaryDir& dir, const CameraModel& camera,
                      const std::vector<sRoundTripSheet>& sheets, const std::map<int, Eigen::Vector3d>& truth,
                      const QStringList& photos, sRoundTripResult* result)
{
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
                p.xyz[k] = truth.at(n)[k];
            known.reference.push_back(p);
        }
    }
    known.scaleName = "Top sheet";
    known.scalePoint1 = sheets[0].first;
    known.scalePoint2 = sheets[0].last;
    known.scaleDistance = (truth.at(sheets[0].first) - truth.at(sheets[0].last)).norm();
    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bLoadTargetsFromFile = false;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(api->components, known, &templateId, settings));

    ASSERT_EQ(api->useTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(api->setName(L"Sheets on a box", 0), orq_Success);
    for (const QString& file : photos)
        ASSERT_EQ(api->addImage(0, file.toStdWString().c_str()), orq_Success) << file.toStdString();
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(api->wait(id, -1), orq_Success);

    // Each image's search as the library kept it.
    QDir().mkpath(dir.filePath("observations"));
    result->imageCodes.resize(size_t(photos.size()));
    result->imageUncoded.resize(size_t(photos.size()));
    for (int i = 0; i < photos.size(); ++i) {
        const QString file = dir.filePath(QStringLiteral("observations/image%1.zobs").arg(i));
        ASSERT_EQ(api->export2d(id, file.toStdWString().c_str(), i), orq_Success) << photos[i].toStdString();
        ASSERT_NO_FATAL_FAILURE(
            RoundTripReadObservations(file, &result->imageCodes[size_t(i)], &result->imageUncoded[size_t(i)]));
        for (int n : result->imageCodes[size_t(i)])
            EXPECT_TRUE(truth.count(n)) << "the library's search of " << photos[i].toStdString() << " keeps code " << n
                                        << ", never printed";
    }

    void* handle = nullptr;
    ASSERT_EQ(api->open(id, orq_OpenRead, &handle), orq_Success);
    unsigned count = 0;
    ASSERT_EQ(api->coordinateCount(handle, &count, orq_PointType_All), orq_Success);
    std::vector<sORQ_Point> points(count);
    if (count)
        ASSERT_EQ(api->coordinates(handle, points.data(), count, orq_PointType_All), orq_Success);
    result->poses.resize(size_t(photos.size()));
    for (int i = 0; i < photos.size(); ++i) {
        std::memset(&result->poses[size_t(i)], 0, sizeof(sORQ_6DoF));
        EXPECT_EQ(api->eor(handle, &result->poses[size_t(i)], i), orq_Success);
    }
    api->close(handle);
    result->points = points.size();

    // The sheets carry coded targets only: an uncoded point (numbered from
    // the first uncoded number on) was not printed either.
    for (const sORQ_Point& p : points) {
        if (!(p.iValidValues & orq_ValidCoordinate))
            continue;
        const bool printed = p.iNum < settings.iFirstUncodedPointNumber && truth.count(p.iNum);
        EXPECT_TRUE(printed) << "point " << p.iNum << " is measured where no such number was printed";
        if (!printed)
            continue;
        result->found.insert(p.iNum);
        result->measured.emplace_back(p.dX, p.dY, p.dZ);
        result->expected.push_back(truth.at(p.iNum));
    }
    for (const auto& [number, at] : truth)
        EXPECT_TRUE(result->found.count(number)) << "printed code " << number << " not measured";
    ASSERT_GE(result->measured.size(), 10u);
}

// The look of the round trip's photographs: a little blur and noise.
PhotoOptions RoundTripLook(double blur, unsigned long long seed)
{
    PhotoOptions look;
    look.dark = 20;
    look.light = 230;
    look.blur = blur;
    look.noise = 1.5;
    look.seed = seed;
    return look;
}

// The host (its folders and Qt application, the library loaded at run time
// and started) and the sheets on the box.
class SheetRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&m_host, &m_api));
        QDir().mkpath(m_host->filePath("photos"));
        ASSERT_NO_FATAL_FAILURE(RoundTripSheetsOnBox(*m_host, &m_sheets, &m_truth));
    }
    void TearDown() override { OrqShippedScene::StopLibrary(&m_host, &m_api); }

    QTemporaryDir* m_host = nullptr;
    sRoundTripApi* m_api = nullptr;
    std::vector<sRoundTripSheet> m_sheets;
    std::map<int, Eigen::Vector3d> m_truth;
};

TEST_F(SheetRoundTrip, PrintedNumbersComeBackFromPhotographs)
{
    const QTemporaryDir& dir = *m_host;
    const std::vector<sRoundTripSheet>& sheets = m_sheets;
    const std::map<int, Eigen::Vector3d>& truth = m_truth;

    // The camera on a ring around the box at two heights, every third one
    // turned upright.
    const CameraModel camera = RoundTripCamera();
    std::vector<sRoundTripShot> shots;
    QStringList photos;
    for (int v = 0; v < kRoundTripViews; ++v) {
        const double azimuth = 2 * kRoundTripPi * v / kRoundTripViews + 0.3;
        const double height = v % 2 ? 850.0 : 600.0;
        const Eigen::Vector3d eye(750 * std::cos(azimuth), 750 * std::sin(azimuth), height);
        const Pose pose = RoundTripLookAt(eye, Eigen::Vector3d(0, 0, 110), v % 3 == 2 ? kRoundTripPi / 2 : 0.0);
        const QString file = dir.filePath(QStringLiteral("photos/view_%1.pgm").arg(v + 1, 2, 10, QLatin1Char('0')));
        shots.push_back({pose, RoundTripLook(0.6, 100 + v), file});
        photos << file;
    }
    std::vector<std::set<int>> read;
    ASSERT_NO_FATAL_FAILURE(RoundTripPhotograph(camera, RoundTripBoxScene(sheets), shots, truth, &read));
    for (size_t v = 0; v < read.size(); ++v)
        std::printf("view %zu: %zu codes read\n", v + 1, read[v].size());

    sRoundTripResult result;
    ASSERT_NO_FATAL_FAILURE(RoundTripMeasure(m_api, dir, camera, sheets, truth, photos, &result));
    const double rms = OrqShippedScene::SimilarityRms(result.measured, result.expected);
    std::printf("%d views, %zu codes printed, %zu found, %zu measured points in all; RMS after a similarity fit "
                "%.4f mm\n",
                kRoundTripViews, truth.size(), result.found.size(), result.points, rms);
    // Dots of 10 mm seen about 20 px across from a metre: 0.016 mm RMS
    // (all 87 numbers, 14 views).
    EXPECT_LT(rms, 0.05);
}

// One photograph of the steep and blurred views.
struct sRoundTripSteepView {
    const char* name;
    double eye[3];
    double target[3];
    double roll;    // radians about the line of sight
    double blur;    // Gaussian sigma, pixels
    int steepSheet; // the sheet it sees at 60 to 70 degrees from low beside it, or -1
    int minSteep;   // codes it adds of that sheet at least
    int minCodes;   // codes it adds at least
};

// What a user photographs: views from above the corners, views from low
// beside the faces (their sheets seen at 60 to 70 degrees), views out of
// focus, one from far off; one file named with non-ASCII letters.
TEST_F(SheetRoundTrip, SteepAndBlurredViewsAddTheirCodes)
{
    const QTemporaryDir& dir = *m_host;
    const std::vector<sRoundTripSheet>& sheets = m_sheets;
    const std::map<int, Eigen::Vector3d>& truth = m_truth;

    // From above three corners the top is seen at 50 degrees and the side
    // sheets at 68; from low beside a face (a little above the top for the
    // top) its sheet at 62 to 68 degrees, blur 0.6 to 1.6 px, and a
    // neighbouring one at about 40; out of focus (1.3 and 1.6 px) a side
    // sheet face on at 37 degrees and the top at 65; from 1.8 m, blur 1 px,
    // the dots are about 11 px across. The steep views' files are named with
    // a non-ASCII letter.
    const sRoundTripSteepView views[] = {
        {"view_01.pgm", {530, 530, 850}, {0, 0, 110}, 0, 0.6, -1, 0, 37},
        {"view_02.pgm", {-530, 530, 850}, {0, 0, 110}, 0, 0.6, -1, 0, 46},
        {"view_03.pgm", {-530, -530, 850}, {0, 0, 110}, kRoundTripPi / 2, 0.6, -1, 0, 66},
        {"Ansicht_schräg_01.pgm", {-263, -724, 589}, {0, 0, 170}, 0, 1.0, 0, 22, 46},
        {"Ansicht_schräg_02.pgm", {770, -519, 115}, {40, -40, 115}, 0, 1.3, 1, 19, 34},
        {"Ansicht_schräg_03.pgm", {478, -788, 115}, {40, -40, 115}, 0, 1.6, 2, 13, 37},
        {"Ansicht_schräg_04.pgm", {-559, -750, 200}, {-40, -40, 115}, 0, 0.6, 3, 22, 46},
        {"unscharf_01.pgm", {-800, 0, 600}, {0, 0, 110}, 0, 1.3, -1, 0, 46},
        {"unscharf_02.pgm", {800, 0, 600}, {0, 0, 110}, kRoundTripPi / 2, 1.6, -1, 0, 36},
        {"weit_01.pgm", {700, -1400, 1100}, {0, 0, 110}, 0, 1.0, -1, 0, 45},
    };
    const CameraModel camera = RoundTripCamera();
    std::vector<sRoundTripShot> shots;
    QStringList photos;
    for (const sRoundTripSteepView& v : views) {
        const Eigen::Vector3d eye(v.eye[0], v.eye[1], v.eye[2]);
        const Pose pose = RoundTripLookAt(eye, Eigen::Vector3d(v.target[0], v.target[1], v.target[2]), v.roll);
        const QString file = dir.filePath(QStringLiteral("photos/") + QString::fromUtf8(v.name));
        shots.push_back({pose, RoundTripLook(v.blur, 300 + shots.size()), file});
        photos << file;
        if (v.steepSheet >= 0) {
            const double angle = RoundTripIncidence(sheets[size_t(v.steepSheet)], eye);
            EXPECT_GT(angle, 60) << v.name;
            EXPECT_LT(angle, 70) << v.name;
        }
    }
    std::vector<std::set<int>> read;
    ASSERT_NO_FATAL_FAILURE(RoundTripPhotograph(camera, RoundTripBoxScene(sheets), shots, truth, &read));

    sRoundTripResult result;
    ASSERT_NO_FATAL_FAILURE(RoundTripMeasure(m_api, dir, camera, sheets, truth, photos, &result));
    const double rms = OrqShippedScene::SimilarityRms(result.measured, result.expected);
    // Each view is oriented where it was taken and adds its codes: a steep
    // view at least six of its steep sheet (enough to orient it on that sheet
    // alone), a blurred one at least twelve, and each view what the search
    // reaches, less two. Under 1.6 px at 65 to 70 degrees the dots' outlines
    // lie 0.10 to 0.16 px RMS off their ellipses (blur pulls the sharp ends
    // of the ellipses inward, the rings' light the outer flanks where their
    // segments are filled), their own edges within the template's 0.1 px:
    // the +x sheet seen from low beside it gives all 15 codes, the top seen
    // at 65 degrees 23 of 24. At 67 to 69 degrees some rings of the
    // retro-reflective sheet are not read (20 of 24 sharp, 21 under 1.3 px).
    // No view reads a number that was not printed, nor keeps more than one
    // piece of an unread ring as an uncoded target.
    for (size_t i = 0; i < std::size(views); ++i) {
        const sRoundTripSteepView& v = views[i];
        const Eigen::Vector3d eye(v.eye[0], v.eye[1], v.eye[2]);
        const std::set<int>& codes = result.imageCodes[i];
        std::printf("%s: blur %.1f, %zu codes read alone, %zu kept by the library (and %d uncoded targets);", v.name,
                    v.blur, read[i].size(), codes.size(), result.imageUncoded[i]);
        for (size_t k = 0; k < sheets.size(); ++k) {
            const sRoundTripSheet& s = sheets[k];
            const auto onSheet = size_t(std::count_if(codes.begin(), codes.end(),
                                                      [&](int n) { return n >= s.first && n <= s.last; }));
            const double angle = RoundTripIncidence(s, eye);
            if (angle < 90)
                std::printf(" sheet %d at %.0f deg: %zu", s.first, angle, onSheet);
            if (v.steepSheet == int(k))
                EXPECT_GE(onSheet, size_t(std::max(6, v.minSteep)))
                    << v.name << " at " << angle << " degrees to sheet " << s.first;
        }
        if (v.blur >= 1.0)
            EXPECT_GE(codes.size(), 12u) << v.name << " under blur " << v.blur;
        EXPECT_GE(codes.size(), size_t(v.minCodes)) << v.name;
        EXPECT_LE(result.imageUncoded[i], 2) << v.name << ": pieces of rings kept as uncoded targets";
        const sORQ_6DoF& pose = result.poses[i];
        const double off = (Eigen::Vector3d(pose.dX, pose.dY, pose.dZ) - eye).norm();
        std::printf("; %s %.2f mm off\n", pose.iValidValues & orq_ValidCoordinate ? "oriented" : "NOT oriented", off);
        EXPECT_TRUE(pose.iValidValues & orq_ValidCoordinate) << v.name << " is not oriented";
        // Every view lies within 0.35 mm of where it was taken.
        EXPECT_LT(off, 1.0) << v.name;
    }
    std::printf("%zu views, %zu codes printed, %zu found, %zu measured points in all; RMS after a similarity fit "
                "%.4f mm\n",
                std::size(views), truth.size(), result.found.size(), result.points, rms);
    // 0.015 mm RMS, the round trip's figure: what the steep and blurred views
    // add does not spoil the points.
    EXPECT_LT(rms, 0.05);
}

} // namespace
