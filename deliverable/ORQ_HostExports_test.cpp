// The exports of a measurement as a host calls them on the library loaded at
// run time: every camera's calibration, the 2D points' labels, what an
// export of nothing answers, the exported files taken back by the imports
// and written alike by the project loaded again, the host's point lists and
// component records that cannot be right.
// Scenes of the kernel's generator.
#include "ORQ_API.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

struct sExportApi {
    decltype(&gORQ_Init) init = nullptr;
    decltype(&gORQ_Release) release = nullptr;
    decltype(&gORQ_IsInitialized) isInitialized = nullptr;
    decltype(&gORQ_SetProjectDirectory) setProjectDirectory = nullptr;
    decltype(&gORQ_Project_UseTemplate) useTemplate = nullptr;
    decltype(&gORQ_Project_SetName) setName = nullptr;
    decltype(&gORQ_Project_AddImage) addImage = nullptr;
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) close = nullptr;
    decltype(&gORQ_Project_GetCameraCount) cameraCount = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetIor) ior = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) coordinates = nullptr;
    decltype(&gORQ_Project_Export2dPoints) export2d = nullptr;
    decltype(&gORQ_Project_Export3dPoints) export3d = nullptr;
    decltype(&gORQ_Project_ExportEor) exportEor = nullptr;
    decltype(&gORQ_Project_ExportIor) exportIor = nullptr;
    decltype(&gORQ_Project_ExportCameraIor) exportCameraIor = nullptr;
    decltype(&gORQ_Project_GetMagicNumbers) magicNumbers = nullptr;
    decltype(&gORQ_Project_GetScales) scales = nullptr;
    decltype(&gORQ_Project_GetFilteredCoordinates) filtered = nullptr;
    decltype(&gORQ_SetWorkingUnit) setWorkingUnit = nullptr;
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_References_Obj_GetPointCount) referenceCount = nullptr;
    decltype(&gORQ_References_Obj_GetData) referenceData = nullptr;
    decltype(&gORQ_Camera_Obj_GetData) cameraData = nullptr;
    decltype(&gORQ_Project_ExportXPK) exportXpk = nullptr;
    decltype(&gORQ_Project_ExportImages) exportImages = nullptr;
    decltype(&gORQ_Project_CloseMeasurement) closeMeasurement = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) load = nullptr;
    decltype(&gORQ_Project_DeletePoint) deletePoints = nullptr;
    decltype(&gORQ_Project_SetPointActive) setActive = nullptr;
    decltype(&gORQ_Project_AddImagePoints) addImagePoints = nullptr;
    decltype(&gORQ_Components_GetItemCount) itemCount = nullptr;
    decltype(&gORQ_Components_CreateAdapterTwo) createAdapterTwo = nullptr;
    decltype(&gORQ_Components_CreateAdapterMulti) createAdapterMulti = nullptr;
    decltype(&gORQ_References_Obj_UpdatePoints) updateReference = nullptr;
    decltype(&gORQ_Scale_Obj_GetData) scaleData = nullptr;
    decltype(&gORQ_Scale_Obj_UpdateData) updateScale = nullptr;
    decltype(&gORQ_Camera_Obj_UpdateData) updateCamera = nullptr;
    decltype(&gORQ_Adapter_Obj_GetDataTwo) adapterTwoData = nullptr;
    decltype(&gORQ_Adapter_Obj_UpdateDataTwo) updateAdapterTwo = nullptr;
    decltype(&gORQ_Adapter_Obj_GetCounts) adapterCounts = nullptr;
    decltype(&gORQ_Adapter_Obj_GetDataMulti) adapterMultiData = nullptr;
    decltype(&gORQ_Adapter_Obj_UpdateDataMulti) updateAdapterMulti = nullptr;
    OrqShippedScene::sComponentApi components;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        find(init, "gORQ_Init");
        find(release, "gORQ_Release");
        find(isInitialized, "gORQ_IsInitialized");
        find(setProjectDirectory, "gORQ_SetProjectDirectory");
        find(useTemplate, "gORQ_Project_UseTemplate");
        find(setName, "gORQ_Project_SetName");
        find(addImage, "gORQ_Project_AddImage");
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(open, "gORQ_Object_Open");
        find(close, "gORQ_Object_Close");
        find(cameraCount, "gORQ_Project_GetCameraCount");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(ior, "gORQ_Project_GetIor");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        find(coordinates, "gORQ_Project_GetCoordinates");
        find(export2d, "gORQ_Project_Export2dPoints");
        find(export3d, "gORQ_Project_Export3dPoints");
        find(exportEor, "gORQ_Project_ExportEor");
        find(exportIor, "gORQ_Project_ExportIor");
        find(exportCameraIor, "gORQ_Project_ExportCameraIor");
        find(magicNumbers, "gORQ_Project_GetMagicNumbers");
        find(scales, "gORQ_Project_GetScales");
        find(filtered, "gORQ_Project_GetFilteredCoordinates");
        find(setWorkingUnit, "gORQ_SetWorkingUnit");
        find(import, "gORQ_Components_Import");
        find(referenceCount, "gORQ_References_Obj_GetPointCount");
        find(referenceData, "gORQ_References_Obj_GetData");
        find(cameraData, "gORQ_Camera_Obj_GetData");
        find(exportXpk, "gORQ_Project_ExportXPK");
        find(exportImages, "gORQ_Project_ExportImages");
        find(closeMeasurement, "gORQ_Project_CloseMeasurement");
        find(load, "gORQ_Project_LoadMeasurement");
        find(deletePoints, "gORQ_Project_DeletePoint");
        find(setActive, "gORQ_Project_SetPointActive");
        find(addImagePoints, "gORQ_Project_AddImagePoints");
        find(itemCount, "gORQ_Components_GetItemCount");
        find(createAdapterTwo, "gORQ_Components_CreateAdapterTwo");
        find(createAdapterMulti, "gORQ_Components_CreateAdapterMulti");
        find(updateReference, "gORQ_References_Obj_UpdatePoints");
        find(scaleData, "gORQ_Scale_Obj_GetData");
        find(updateScale, "gORQ_Scale_Obj_UpdateData");
        find(updateCamera, "gORQ_Camera_Obj_UpdateData");
        find(adapterTwoData, "gORQ_Adapter_Obj_GetDataTwo");
        find(updateAdapterTwo, "gORQ_Adapter_Obj_UpdateDataTwo");
        find(adapterCounts, "gORQ_Adapter_Obj_GetCounts");
        find(adapterMultiData, "gORQ_Adapter_Obj_GetDataMulti");
        find(updateAdapterMulti, "gORQ_Adapter_Obj_UpdateDataMulti");
        components.Load(find);
        return find.Missing();
    }
};

class HostExportsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        OrqShippedScene::StartLibrary(&s_dir, &s_api);
        if (!s_api)
            return;
        s_scene = new OrqShippedScene::sScene;
        OrqShippedScene::Generate(s_dir->filePath("scene"),
                                  {"--images", "6", "--reference", "10", "--coded", "8", "--uncoded", "24",
                                   "--scales", "1", "--seed", "7", "--pgm"},
                                  s_scene);
    }
    static void TearDownTestSuite()
    {
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
        delete s_scene;
        s_scene = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(s_api && s_scene && !s_scene->reference.empty()); }

    // A template of `cameras` bodies of the scene's camera (named apart),
    // its reference set, `settings` and, with a length, the scene's scale
    // bar of that length.
    static std::wstring Template(int cameras, const sORQ_TemplateSettings& settings, double barLength = 0)
    {
        std::vector<sORQ_ComponentListItem> items(size_t(cameras) + (barLength > 0 ? 2 : 1));
        std::memset(items.data(), 0, sizeof(sORQ_ComponentListItem) * items.size());
        for (int c = 0; c < cameras; ++c) {
            sORQ_Camera camera = s_scene->camera;
            OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Body " + std::to_wstring(c + 1));
            if (s_api->components.createCamera(&camera, items[size_t(c)].sID, ORQ_NAME_LENGTH) != orq_Success)
                return std::wstring();
        }
        std::vector<sORQ_Point> control = OrqShippedScene::ReferencePoints(*s_scene);
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        OrqTesting::SetText(reference.sName, ORQ_NAME_LENGTH, L"Frame");
        reference.uPointCapacity = unsigned(control.size());
        reference.pPoints = control.data();
        if (s_api->components.createReference(&reference, items[size_t(cameras)].sID, ORQ_NAME_LENGTH) !=
            orq_Success)
            return std::wstring();
        if (barLength > 0) {
            sORQ_Scale bar;
            std::memset(&bar, 0, sizeof bar);
            OrqTesting::SetText(bar.sName, ORQ_NAME_LENGTH, L"Bar");
            bar.iPoint1 = s_scene->scalePoint1;
            bar.iPoint2 = s_scene->scalePoint2;
            bar.dDistance = barLength;
            if (s_api->components.createScale(&bar, items.back().sID, ORQ_NAME_LENGTH) != orq_Success)
                return std::wstring();
        }
        sORQ_Template templ;
        std::memset(&templ, 0, sizeof templ);
        OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Exports");
        templ.uItemCount = unsigned(items.size());
        templ.pItems = items.data();
        templ.cSettings = settings;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        return s_api->components.createTemplate(&templ, id, ORQ_NAME_LENGTH) == orq_Success ? id : std::wstring();
    }

    // Measures the scene's images (image k for camera k % cameras) with
    // `flags`; the measurement's identifier, empty when it did not start.
    static std::wstring Measure(const std::wstring& templateId, const wchar_t* name, int cameras, int flags,
                                int* answer)
    {
        if (templateId.empty() || s_api->useTemplate(templateId.c_str(), true) != orq_Success ||
            s_api->setName(name, 1) != orq_Success)
            return std::wstring();
        const QStringList images =
            QDir(s_dir->filePath("scene")).entryList({"view_*.pgm"}, QDir::Files, QDir::Name);
        for (int k = 0; k < images.size(); ++k)
            if (s_api->addImage(k % cameras, s_dir->filePath("scene/" + images[k]).toStdWString().c_str()) !=
                orq_Success)
                return std::wstring();
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        if (s_api->start(id, ORQ_NAME_LENGTH, flags | orq_MeasureFlag_Silent) != orq_Success)
            return std::wstring();
        *answer = s_api->wait(id, 240000);
        return id;
    }

    static std::wstring Out(const QString& name) { return s_dir->filePath("out/" + name).toStdWString(); }

    static QTemporaryDir* s_dir;
    static sExportApi* s_api;
    static OrqShippedScene::sScene* s_scene;
};

QTemporaryDir* HostExportsTest::s_dir = nullptr;
sExportApi* HostExportsTest::s_api = nullptr;
OrqShippedScene::sScene* HostExportsTest::s_scene = nullptr;

QString ReadAll(const std::wstring& file)
{
    QFile f(QString::fromStdWString(file));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A measurement of two camera bodies: each one's calibration is exported,
// as its own IOR file; an index beyond them writes nothing.
TEST_F(HostExportsTest, EveryCameraOfAMeasurementIsExported)
{
    ASSERT_TRUE(QDir().mkpath(s_dir->filePath("out")));
    int answer = -1;
    const std::wstring id = Measure(Template(2, OrqTesting::WorkingSettings()), L"Two bodies", 2, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id.c_str(), orq_OpenRead, &handle), orq_Success);
    unsigned cameras = 0;
    EXPECT_EQ(s_api->cameraCount(handle, &cameras), orq_Success);
    EXPECT_EQ(cameras, 2u);
    std::vector<sORQ_Camera> calibrated(2);
    for (int c = 0; c < 2; ++c) {
        std::memset(&calibrated[size_t(c)], 0, sizeof(sORQ_Camera));
        EXPECT_EQ(s_api->ior(handle, &calibrated[size_t(c)], c), orq_Success);
    }
    EXPECT_EQ(s_api->close(handle), orq_Success);

    struct sCase {
        int index;
        int answer;
        const char* name; // in the file written, or none
    };
    const sCase cases[] = {{0, orq_Success, "Body 1"}, {1, orq_Success, "Body 2"}, {2, orq_InputInvalid, nullptr},
                           {-1, orq_InputInvalid, nullptr}};
    for (const sCase& c : cases) {
        const std::wstring file = Out(QString("camera%1.ior").arg(c.index));
        EXPECT_EQ(s_api->exportCameraIor(id.c_str(), file.c_str(), c.index), c.answer) << c.index;
        const QString text = ReadAll(file);
        if (!c.name) {
            EXPECT_FALSE(QFileInfo::exists(QString::fromStdWString(file))) << c.index;
            continue;
        }
        EXPECT_TRUE(text.startsWith("ZEPH-IOR 1")) << c.index;
        EXPECT_TRUE(text.contains(QString("name = \"%1\"").arg(c.name))) << text.toStdString();
        // The calibrated principal distance of that body, to the digit.
        const double ck = std::fabs(calibrated[size_t(c.index)].dCK);
        EXPECT_TRUE(text.contains(QString("ck = %1").arg(ck, 0, 'g', 17)) ||
                    text.contains(QString("ck = %1").arg(-ck, 0, 'g', 17)))
            << text.toStdString() << " against " << ck;
    }
    // The first camera's call is the index 0 of the new one.
    ASSERT_EQ(s_api->exportIor(id.c_str(), Out("first.ior").c_str()), orq_Success);
    EXPECT_EQ(ReadAll(Out("first.ior")), ReadAll(Out("camera0.ior")));
}

// Without the uncoded point assignment the uncoded targets stay without a
// point. Their labels in every image's 2D export lie above every point
// number of the measurement (never a point's number, also of a point seen
// only in other images) and follow the comment line that says what they
// are; targets of a point carry its number.
TEST_F(HostExportsTest, LabelsOfTargetsWithoutAPointAreNoPointsNumbers)
{
    ASSERT_TRUE(QDir().mkpath(s_dir->filePath("out")));
    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bExecAssignProc = false;
    int answer = -1;
    const std::wstring id = Measure(Template(1, settings), L"Coded only", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id.c_str(), orq_OpenRead, &handle), orq_Success);
    unsigned count = 0, images = 0;
    ASSERT_EQ(s_api->coordinateCount(handle, &count, orq_PointType_All), orq_Success);
    ASSERT_EQ(s_api->imageCount(handle, &images), orq_Success);
    std::vector<sORQ_Point> points(count);
    if (count)
        ASSERT_EQ(s_api->coordinates(handle, points.data(), count, orq_PointType_All), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    ASSERT_GT(count, 0u);
    std::set<int> numbers;
    for (const sORQ_Point& p : points)
        numbers.insert(p.iNum);
    const int highest = *numbers.rbegin();

    int labels = 0;
    for (unsigned image = 0; image < images; ++image) {
        const std::wstring file = Out(QString("image%1.zobs").arg(image));
        ASSERT_EQ(s_api->export2d(id.c_str(), file.c_str(), int(image)), orq_Success) << image;
        bool afterComment = false;
        for (const QString& line : ReadAll(file).split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith("# uncoded targets without a point")) {
                afterComment = true;
                continue;
            }
            const QStringList f = line.split(' ');
            if (line.startsWith('#') || f.size() != 4)
                continue;
            const int number = f[0].toInt();
            if (afterComment) {
                ++labels;
                EXPECT_EQ(numbers.count(number), 0u) << "image " << image << ": label " << number;
                EXPECT_GT(number, highest) << "image " << image;
            } else {
                EXPECT_EQ(numbers.count(number), 1u) << "image " << image << ": " << number;
            }
        }
    }
    EXPECT_GT(labels, 0) << "no target without a point: the case is not shown";
}

// An export of nothing answers 4 and writes no file, whatever it exports:
// points of an empty range, orientations of a measurement with none
// oriented, targets of a measurement whose target list is not made yet (it
// is made by the orientation). The same exports of what there is write
// their file.
TEST_F(HostExportsTest, AnExportOfNothingAnswersFourAndWritesNoFile)
{
    ASSERT_TRUE(QDir().mkpath(s_dir->filePath("out")));
    int answer = -1;
    const int measureOnly = orq_MeasureFlag_NoImageOrientation | orq_MeasureFlag_NoPointAssignment |
                            orq_MeasureFlag_NoFinalAdjustment | orq_MeasureFlag_NoAdapterSearch;
    const std::wstring unoriented = Measure(Template(1, OrqTesting::WorkingSettings()), L"Unoriented", 1,
                                            measureOnly, &answer);
    ASSERT_FALSE(unoriented.empty());
    ASSERT_EQ(answer, orq_Success);
    const std::wstring measured = Measure(Template(1, OrqTesting::WorkingSettings()), L"Measured", 1, 0, &answer);
    ASSERT_FALSE(measured.empty());
    ASSERT_EQ(answer, orq_Success);

    struct sCase {
        const char* what;
        const std::wstring* id;
        int (*run)(sExportApi*, const wchar_t* id, const wchar_t* file);
        int answer;
    };
    const sCase cases[] = {
        {"orientations, none oriented", &unoriented,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->exportEor(i, f); }, orq_InputInvalid},
        {"points, none measured", &unoriented,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->export3d(i, f, 0, 0); },
         orq_InputInvalid},
        {"points of an empty range", &measured,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->export3d(i, f, 900000, 900001); },
         orq_InputInvalid},
        {"orientations", &measured,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->exportEor(i, f); }, orq_Success},
        {"points", &measured,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->export3d(i, f, 0, 0); }, orq_Success},
        // Measured, never oriented: the targets as found are something.
        {"targets of an image never oriented", &unoriented,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->export2d(i, f, 0); }, orq_Success},
        {"targets", &measured,
         [](sExportApi* a, const wchar_t* i, const wchar_t* f) { return a->export2d(i, f, 0); }, orq_Success},
    };
    int n = 0;
    for (const sCase& c : cases) {
        const std::wstring file = Out(QString("nothing%1.txt").arg(n++));
        EXPECT_EQ(c.run(s_api, c.id->c_str(), file.c_str()), c.answer) << c.what;
        EXPECT_EQ(QFileInfo::exists(QString::fromStdWString(file)), c.answer == orq_Success) << c.what;
    }
}

// A scale bar gives the scale, the reference points the frame: a bar that
// disagrees with them (1,100 ppm too long) warns in the verdict and the
// protocol, with the reference points' residuals; the bar's true length
// does not.
TEST_F(HostExportsTest, AScaleBarThatDisagreesWithTheReferencePointsWarns)
{
    ASSERT_GT(s_scene->scaleDistance, 100.0);
    struct sCase {
        const wchar_t* name;
        double ppm;
        bool warns;
    };
    const sCase cases[] = {{L"True bar", 0, false}, {L"Long bar", 1100, true}};
    for (const sCase& c : cases) {
        const std::string name = QString::fromWCharArray(c.name).toStdString();
        const double length = s_scene->scaleDistance * (1 + c.ppm * 1e-6);
        int answer = -1;
        const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings(), length), c.name, 1, 0, &answer);
        ASSERT_FALSE(id.empty()) << name;
        ASSERT_EQ(answer, orq_Success) << name;
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id.c_str(), orq_OpenRead, &handle), orq_Success);
        sORQ_MagicNumbers magic;
        std::memset(&magic, 0, sizeof magic);
        EXPECT_EQ(s_api->magicNumbers(handle, &magic), orq_Success);
        sORQ_Scale bar;
        std::memset(&bar, 0, sizeof bar);
        EXPECT_EQ(s_api->scales(handle, &bar, 1), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        // The bar itself fits either way: the result takes its scale.
        EXPECT_NEAR(bar.dMeasuredDistance, length, 0.01) << name;
        EXPECT_EQ(magic.iOverallResults == orq_QualityState_PassedYellow, c.warns)
            << name << ": verdict " << magic.iOverallResults;
        EXPECT_NE(magic.iOverallResults, orq_QualityState_Failed) << name;
        // The protocol (in the project file) gives each reference point's
        // residual, and the warning.
        const QString project = s_dir->filePath("projects/" + QString::fromWCharArray(c.name) + "/" +
                                                QString::fromWCharArray(c.name) + ".xpk");
        const QString text = ReadAll(project.toStdWString());
        EXPECT_TRUE(QRegularExpression("Reference points: \\d+, RMS \\[mm\\]").match(text).hasMatch()) << name;
        EXPECT_TRUE(text.contains(QString("Reference %1: residual X").arg(s_scene->reference[0].number))) << name;
        EXPECT_EQ(text.contains("the scale bars and the reference points disagree"), c.warns) << name;
    }
}


// The measurement's points as a host reads them, in the kernel's order.
std::vector<sORQ_Point> ExportsPointsOf(sExportApi* api, void* handle)
{
    unsigned count = 0;
    if (api->coordinateCount(handle, &count, orq_PointType_All) != orq_Success || count == 0)
        return {};
    std::vector<sORQ_Point> points(count);
    std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
    if (api->coordinates(handle, points.data(), count, orq_PointType_All) != orq_Success)
        return {};
    return points;
}

QByteArray ExportsFileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The library's log once it holds `text` (its own thread writes it), or
// as it stands after five seconds.
QString ExportsLogWith(const QString& text)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_APPDATA_DIR")) + "/ORQ.log";
    QString log;
    for (int n = 0; n < 100 && !log.contains(text); ++n) {
        if (n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = QString::fromUtf8(ExportsFileBytes(file));
    }
    return log;
}

// The points file and the camera file a measurement exports are taken back
// by the catalogue's imports with the same numbers and values, whatever the
// working unit (the files hold millimetres, the records the unit).
TEST_F(HostExportsTest, WhatTheExportsWriteTheImportsTakeBack)
{
    ASSERT_TRUE(QDir().mkpath(s_dir->filePath("out")));
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Round trip", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    for (int unit : {orq_WorkingUnit_mm, orq_WorkingUnit_cm, orq_WorkingUnit_inch}) {
        SCOPED_TRACE("working unit " + std::to_string(unit));
        ASSERT_EQ(s_api->setWorkingUnit(unit), orq_Success);
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(id.c_str(), orq_OpenRead, &handle), orq_Success);
        const std::vector<sORQ_Point> points = ExportsPointsOf(s_api, handle);
        sORQ_Camera calibrated;
        std::memset(&calibrated, 0, sizeof calibrated);
        EXPECT_EQ(s_api->ior(handle, &calibrated, 0), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        ASSERT_FALSE(points.empty());

        const std::wstring obc = Out(QString("trip%1.obc").arg(unit));
        ASSERT_EQ(s_api->export3d(id.c_str(), obc.c_str(), 0, 0), orq_Success);
        wchar_t referenceId[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->import(orq_Cmp_Reference, L"", obc.c_str(), orq_FormatOBC, referenceId, ORQ_NAME_LENGTH),
                  orq_Success);
        ASSERT_EQ(s_api->open(referenceId, orq_OpenRead, &handle), orq_Success);
        unsigned count = 0;
        EXPECT_EQ(s_api->referenceCount(handle, &count), orq_Success);
        std::vector<sORQ_Point> back(points.size());
        std::memset(back.data(), 0, sizeof(sORQ_Point) * back.size());
        sORQ_Reference reference;
        std::memset(&reference, 0, sizeof reference);
        reference.uPointCapacity = unsigned(back.size());
        reference.pPoints = back.data();
        EXPECT_EQ(s_api->referenceData(handle, &reference), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        ASSERT_EQ(count, points.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            const sORQ_Point& p = points[k];
            EXPECT_EQ(back[k].iNum, p.iNum);
            const double was[6] = {p.dX, p.dY, p.dZ, p.dSx, p.dSy, p.dSz};
            const double is[6] = {back[k].dX, back[k].dY, back[k].dZ, back[k].dSx, back[k].dSy, back[k].dSz};
            for (int c = 0; c < 6; ++c)
                EXPECT_DOUBLE_EQ(is[c], was[c]) << "point " << p.iNum << ", value " << c;
        }

        const std::wstring ior = Out(QString("trip%1.ior").arg(unit));
        ASSERT_EQ(s_api->exportCameraIor(id.c_str(), ior.c_str(), 0), orq_Success);
        wchar_t cameraId[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->import(orq_Cmp_Camera, L"", ior.c_str(), orq_FormatIOR, cameraId, ORQ_NAME_LENGTH),
                  orq_Success);
        ASSERT_EQ(s_api->open(cameraId, orq_OpenRead, &handle), orq_Success);
        sORQ_Camera camera;
        std::memset(&camera, 0, sizeof camera);
        EXPECT_EQ(s_api->cameraData(handle, &camera), orq_Success);
        EXPECT_EQ(s_api->close(handle), orq_Success);
        EXPECT_EQ(std::wstring(camera.sName), std::wstring(calibrated.sName));
        EXPECT_EQ(std::wstring(camera.sCameraId), std::wstring(calibrated.sCameraId));
        EXPECT_EQ(camera.iResolutionX, calibrated.iResolutionX);
        EXPECT_EQ(camera.iResolutionY, calibrated.iResolutionY);
        EXPECT_EQ(camera.bCalibCK, calibrated.bCalibCK);
        const sORQ_CameraDistortion& d = camera.cDistortion;
        const sORQ_CameraDistortion& c = calibrated.cDistortion;
        const double was[] = {calibrated.dCK, calibrated.dSensorWidth, calibrated.dSensorHeight, c.dXh, c.dYh,
                              c.dA1, c.dA2, c.dA3, c.dB1, c.dB2, c.dC1, c.dC2};
        const double is[] = {camera.dCK, camera.dSensorWidth, camera.dSensorHeight, d.dXh, d.dYh,
                             d.dA1, d.dA2, d.dA3, d.dB1, d.dB2, d.dC1, d.dC2};
        for (std::size_t k = 0; k < sizeof was / sizeof was[0]; ++k)
            EXPECT_DOUBLE_EQ(is[k], was[k]) << "camera value " << k;
        const bool lockedWas[] = {c.bCalibXh, c.bCalibYh, c.bCalibA1, c.bCalibA2, c.bCalibA3,
                                  c.bCalibB1, c.bCalibB2, c.bCalibC1, c.bCalibC2};
        const bool lockedIs[] = {d.bCalibXh, d.bCalibYh, d.bCalibA1, d.bCalibA2, d.bCalibA3,
                                 d.bCalibB1, d.bCalibB2, d.bCalibC1, d.bCalibC2};
        for (std::size_t k = 0; k < sizeof lockedWas / sizeof lockedWas[0]; ++k)
            EXPECT_EQ(lockedIs[k], lockedWas[k]) << "camera flag " << k;
    }
    ASSERT_EQ(s_api->setWorkingUnit(orq_WorkingUnit_default), orq_Success);
}

// A measurement saved (closed) and loaded again from its file, nothing
// changed in between: every export writes the same bytes as before the
// close, the project file's among them (exports are no change of it).
TEST_F(HostExportsTest, AProjectLoadedAgainExportsTheSameFiles)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings(), s_scene->scaleDistance),
                                    L"Loaded again", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    void* handle = nullptr;
    unsigned images = 0;
    ASSERT_EQ(s_api->open(id.c_str(), orq_OpenRead, &handle), orq_Success);
    EXPECT_EQ(s_api->imageCount(handle, &images), orq_Success);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    ASSERT_GT(images, 0u);

    // Every export into out/<run>/; the files written, by name.
    auto exportAll = [&](const QString& run) {
        const QString folder = s_dir->filePath("out/" + run);
        EXPECT_TRUE(QDir().mkpath(folder));
        auto file = [&](const QString& name) { return (folder + "/" + name).toStdWString(); };
        EXPECT_EQ(s_api->export3d(id.c_str(), file("points.obc").c_str(), 0, 0), orq_Success);
        EXPECT_EQ(s_api->exportEor(id.c_str(), file("poses.eor").c_str()), orq_Success);
        EXPECT_EQ(s_api->exportCameraIor(id.c_str(), file("camera.ior").c_str(), 0), orq_Success);
        EXPECT_EQ(s_api->exportXpk(id.c_str(), file("project.xpk").c_str()), orq_Success);
        for (unsigned k = 0; k < images; ++k)
            EXPECT_EQ(s_api->export2d(id.c_str(), file(QString("image%1.zobs").arg(k)).c_str(), int(k)),
                      orq_Success);
        EXPECT_EQ(s_api->exportImages(id.c_str(), file("images").c_str()), orq_Success);
        std::map<QString, QByteArray> written;
        QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            written[QDir(folder).relativeFilePath(path)] = ExportsFileBytes(path);
        }
        return written;
    };
    const std::map<QString, QByteArray> before = exportAll("before");
    ASSERT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    const QString file = s_dir->filePath("projects/Loaded again/Loaded again.xpk");
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(std::wstring(loaded), id);
    // The project's times count seconds: the second turns before the
    // exports again, so a time stamped by them would show.
    for (const std::time_t closed = std::time(nullptr); std::time(nullptr) == closed;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::map<QString, QByteArray> after = exportAll("after");
    EXPECT_EQ(before.size(), 4 + 2 * std::size_t(images));
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
        const auto again = after.find(name);
        ASSERT_NE(again, after.end()) << name.toStdString();
        EXPECT_FALSE(bytes.isEmpty()) << name.toStdString();
        EXPECT_TRUE(again->second == bytes) << name.toStdString() << " differs after the load";
    }
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// `name` in `dir` moved into a set-aside folder as a writer that died
// before it put the file back leaves it: named by a process id that no
// longer names a process.
void SetAsideByADeadWriter(const QString& dir, const QString& name, QString* aside)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    *aside = dir + QString("/.zeph-%1-0123456789abcdef.aside").arg(child);
    ASSERT_TRUE(QDir().mkpath(*aside));
    ASSERT_TRUE(QFile::rename(dir + "/" + name, *aside + "/" + name));
}

// An image export cut off while its pictures went in (the process killed)
// leaves the earlier pictures it had set aside; the next export into that
// folder puts them back before it writes, and the log names each.
TEST_F(HostExportsTest, AnImageExportIntoTheFolderOfOneCutOffNamesThePictureItPutBack)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Cut off", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    const std::wstring folder = Out("cut off");
    const QString dir = QString::fromStdWString(folder);
    ASSERT_EQ(s_api->exportImages(id.c_str(), folder.c_str()), orq_Success);
    const QStringList pictures = QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name);
    ASSERT_FALSE(pictures.isEmpty());
    QString aside;
    ASSERT_NO_FATAL_FAILURE(SetAsideByADeadWriter(dir, pictures[0], &aside));

    ASSERT_EQ(s_api->exportImages(id.c_str(), folder.c_str()), orq_Success);
    const QString line = "Project_Export: the earlier " + dir + "/" + pictures[0] +
                         ", set aside by a write that was cut off, is put back; written: " + dir;
    EXPECT_TRUE(ExportsLogWith(line).contains(line)) << line.toStdString();
    EXPECT_EQ(QDir(dir).entryList({"*.png"}, QDir::Files, QDir::Name), pictures);
    EXPECT_FALSE(QFileInfo::exists(aside));
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// A library killed while a project was saved over another leaves the old
// project's pixel files set aside in a hidden folder under img/; loading
// the project's own file puts them back before anything is written there,
// and the log names each.
TEST_F(HostExportsTest, LoadingAProjectOfASaveCutOffPutsBackItsPixelFiles)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Save cut off", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    ASSERT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
    const QString img = s_dir->filePath("projects/Save cut off/img");
    const QStringList pixels = QDir(img).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(pixels.isEmpty());
    const QByteArray bytes = ExportsFileBytes(img + "/" + pixels[0]);
    QString aside;
    ASSERT_NO_FATAL_FAILURE(SetAsideByADeadWriter(img, pixels[0], &aside));

    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    const QString file = s_dir->filePath("projects/Save cut off/Save cut off.xpk");
    ASSERT_EQ(s_api->load(file.toStdWString().c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);
    EXPECT_EQ(std::wstring(loaded), id);
    const QString line = "Project_LoadMeasurement: " + file + ": the earlier " + img + "/" + pixels[0] +
                         ", set aside by a write that was cut off, is put back";
    EXPECT_TRUE(ExportsLogWith(line).contains(line)) << line.toStdString();
    EXPECT_EQ(ExportsFileBytes(img + "/" + pixels[0]), bytes);
    EXPECT_FALSE(QFileInfo::exists(aside));
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// A host's list of points to delete or deactivate that names a point the
// measurement does not hold is refused as a whole: 4, every point as it
// was, in memory and in the project file, and the log names the number.
// A list of points it holds (one named twice) is done.
TEST_F(HostExportsTest, APointListWithAnUnknownNumberChangesNothing)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Point list", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    const QString file = s_dir->filePath("projects/Point list/Point list.xpk");
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    const std::vector<sORQ_Point> points = ExportsPointsOf(s_api, handle);
    ASSERT_GE(points.size(), 3u);
    const QByteArray saved = ExportsFileBytes(file);
    ASSERT_FALSE(saved.isEmpty());

    const unsigned unknown = 987654u;
    const unsigned mixed[] = {unsigned(points[0].iNum), unknown, unsigned(points[1].iNum)};
    struct sCase {
        const char* what;
        std::function<int()> run;
        const char* call;
    };
    const sCase cases[] = {
        {"delete", [&] { return s_api->deletePoints(handle, mixed, 3); }, "Project_DeletePoint"},
        {"deactivate", [&] { return s_api->setActive(handle, mixed, 3, false); }, "Project_SetPointActive"},
    };
    for (const sCase& c : cases) {
        EXPECT_EQ(c.run(), orq_InputInvalid) << c.what;
        const std::vector<sORQ_Point> now = ExportsPointsOf(s_api, handle);
        ASSERT_EQ(now.size(), points.size()) << c.what;
        for (std::size_t k = 0; k < now.size(); ++k) {
            EXPECT_EQ(now[k].iNum, points[k].iNum) << c.what;
            EXPECT_EQ(now[k].iState, points[k].iState) << c.what << ": point " << now[k].iNum;
        }
        EXPECT_TRUE(ExportsFileBytes(file) == saved) << c.what << ": the project file was written";
        const QString line = QString("%1: the kernel refused the points (no point numbered %2; nothing changed)")
                                 .arg(c.call)
                                 .arg(unknown);
        EXPECT_TRUE(ExportsLogWith(line).contains(line)) << line.toStdString();
    }

    const unsigned twice[] = {unsigned(points[0].iNum), unsigned(points[0].iNum)};
    EXPECT_EQ(s_api->deletePoints(handle, twice, 2), orq_Success);
    EXPECT_EQ(ExportsPointsOf(s_api, handle).size(), points.size() - 1);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// The number and coded flag of the lines of a 2D export before the comment
// that starts its targets without a point, and the labels after it.
struct sExportedTargets {
    std::vector<std::pair<int, bool>> ofPoints;
    std::vector<int> labels;
};
sExportedTargets ExportsTargetsOf(const std::wstring& file)
{
    sExportedTargets out;
    bool labels = false;
    for (const QString& line : ReadAll(file).split('\n', Qt::SkipEmptyParts)) {
        if (line.startsWith("# uncoded targets without a point"))
            labels = true;
        const QStringList f = line.split(' ');
        if (line.startsWith('#') || f.size() != 4)
            continue;
        if (labels)
            out.labels.push_back(f[0].toInt());
        else
            out.ofPoints.emplace_back(f[0].toInt(), f[3] == "1");
    }
    return out;
}

// Points the host deleted: their uncoded targets are exported as targets
// without a point (labels above every point number, after the comment), so
// that no 2D export names a point the 3D export and the reads do not have;
// a deleted coded point's targets keep their code.
TEST_F(HostExportsTest, TheTargetsOfADeletedPointAreExportedWithoutOne)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Deleted points", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    void* handle = nullptr;
    ASSERT_EQ(s_api->open(id.c_str(), orq_OpenReadWrite, &handle), orq_Success);
    const std::vector<sORQ_Point> points = ExportsPointsOf(s_api, handle);
    unsigned images = 0;
    EXPECT_EQ(s_api->imageCount(handle, &images), orq_Success);
    int coded = 0, uncoded = 0;
    for (const sORQ_Point& p : points)
        (p.iState & 0x400 ? coded : uncoded) = p.iNum;
    ASSERT_TRUE(coded > 0 && uncoded > 0 && images > 0);
    const unsigned gone[] = {unsigned(coded), unsigned(uncoded)};
    ASSERT_EQ(s_api->deletePoints(handle, gone, 2), orq_Success);
    std::set<int> left;
    for (const sORQ_Point& p : ExportsPointsOf(s_api, handle))
        left.insert(p.iNum);
    EXPECT_EQ(s_api->close(handle), orq_Success);
    ASSERT_EQ(left.size(), points.size() - 2);

    ASSERT_TRUE(QDir().mkpath(s_dir->filePath("out")));
    int codedSeen = 0, labels = 0;
    for (unsigned k = 0; k < images; ++k) {
        const std::wstring file = Out(QString("deleted%1.zobs").arg(k));
        ASSERT_EQ(s_api->export2d(id.c_str(), file.c_str(), int(k)), orq_Success) << k;
        const sExportedTargets targets = ExportsTargetsOf(file);
        for (const auto& [number, isCoded] : targets.ofPoints) {
            if (number == coded) {
                EXPECT_TRUE(isCoded) << "image " << k;
                ++codedSeen;
                continue;
            }
            EXPECT_EQ(left.count(number), 1u) << "image " << k << ": " << number << " is no point";
        }
        for (int label : targets.labels)
            EXPECT_GT(label, *left.rbegin()) << "image " << k;
        labels += int(targets.labels.size());
    }
    EXPECT_GT(codedSeen, 0);
    EXPECT_GT(labels, 0) << "the deleted point's targets are in no export";
    const std::wstring obc = Out("deleted.obc");
    ASSERT_EQ(s_api->export3d(id.c_str(), obc.c_str(), 0, 0), orq_Success);
    for (int number : {coded, uncoded})
        EXPECT_FALSE(QRegularExpression(QString("(^|\\n)%1 ").arg(number)).match(ReadAll(obc)).hasMatch())
            << number;
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// Image points a host adds are written to the project file at once;
// numbers of 0 or below, a number twice (in one call, or added before) and
// pixels outside the image are refused (4) with the number or pixel in the
// log, and change nothing.
TEST_F(HostExportsTest, ImagePointsOutsideTheRulesAreRefusedAndChangeNothing)
{
    int answer = -1;
    const std::wstring id = Measure(Template(1, OrqTesting::WorkingSettings()), L"Image points", 1, 0, &answer);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(answer, orq_Success);
    auto exported = [] { return ExportsFileBytes(s_dir->filePath("projects/Image points/Image points.xpk")); };
    const QByteArray before = exported();
    ASSERT_FALSE(before.isEmpty());
    const double w = s_scene->camera.iResolutionX, h = s_scene->camera.iResolutionY;
    const int added[] = {7001, 7002};
    const double at[] = {-0.5, -0.5, w - 0.5, h - 0.5};  // the corners of the outermost pixels
    ASSERT_EQ(s_api->addImagePoints(id.c_str(), 0, added, at, 2), orq_Success);
    const QByteArray after = exported();
    EXPECT_NE(after, before) << "the added points are not in the project file";

    const struct {
        const char* name;
        std::vector<int> numbers;
        std::vector<double> xy;
        const char* logged;
    } cases[] = {
        {"number 0", {7003, 0}, {10, 10, 20, 20}, "point number 0 is not above 0"},
        {"negative number", {-4}, {10, 10}, "point number -4 is not above 0"},
        {"number twice in a call", {7004, 7004}, {10, 10, 20, 20}, "point number 7004 is given twice"},
        {"number added before", {7002}, {10, 10}, "point number 7002 is an uncoded target of the image already"},
        {"left of the image", {7005}, {-0.75, 10}, "point 7005 at pixel (-0.75, 10) lies outside the image"},
        {"below the image", {7006}, {10, h}, "point 7006 at pixel (10, "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(s_api->addImagePoints(id.c_str(), 0, c.numbers.data(), c.xy.data(), unsigned(c.numbers.size())),
                  orq_InputInvalid)
            << c.name;
        EXPECT_TRUE(ExportsLogWith(c.logged).contains(c.logged)) << c.name;
        EXPECT_EQ(exported(), after) << c.name << ": the refused call changed the project file";
    }
    EXPECT_EQ(s_api->closeMeasurement(id.c_str()), orq_Success);
}

// Numbered points of a component: 1, 2, 3 at x = 0, 10, 20.
std::vector<sORQ_Point> ExportsNumberedPoints()
{
    std::vector<sORQ_Point> points(3);
    std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
    for (int k = 0; k < 3; ++k) {
        points[std::size_t(k)].iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        points[std::size_t(k)].iNum = k + 1;
        points[std::size_t(k)].dX = 10.0 * k;
    }
    return points;
}

// Component records that cannot be right (a point number twice in one set
// or below 1, an adapter's or a bar's point twice, a length of 0 or less, a
// camera without pixels) are refused (4) as the component files are: a
// create leaves no item, an update leaves the item as it was.
TEST_F(HostExportsTest, ComponentRecordsThatCannotBeRightAreRefused)
{
    // A component of the kind, good; its identifier.
    auto reference = [&] {
        std::vector<sORQ_Point> points = ExportsNumberedPoints();
        sORQ_Reference r;
        std::memset(&r, 0, sizeof r);
        OrqTesting::SetText(r.sName, ORQ_NAME_LENGTH, L"Refused points");
        r.uPointCapacity = unsigned(points.size());
        r.pPoints = points.data();
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(s_api->components.createReference(&r, id, ORQ_NAME_LENGTH), orq_Success);
        return std::wstring(id);
    };
    auto adapterTwo = [&](int p1, int p2, int p3, double d12, double d23, wchar_t* id) {
        sORQ_AdapterTwo a;
        std::memset(&a, 0, sizeof a);
        OrqTesting::SetText(a.sName, ORQ_NAME_LENGTH, L"Refused adapter");
        a.iSourcePoint1 = p1;
        a.iSourcePoint2 = p2;
        a.iSourcePoint3 = p3;
        a.dSourceDist12 = d12;
        a.dSourceDist23 = d23;
        return s_api->createAdapterTwo(&a, id, ORQ_NAME_LENGTH);
    };
    auto adapterMulti = [&](std::vector<sORQ_Point> match, wchar_t* id) {
        sORQ_AdapterMulti a;
        std::memset(&a, 0, sizeof a);
        OrqTesting::SetText(a.sName, ORQ_NAME_LENGTH, L"Refused match");
        a.dMinPntFrac = 0.5;
        a.dMaxPntDistance = 1;
        a.uMatchPntCount = unsigned(match.size());
        a.pMatchPnts = match.data();
        return s_api->createAdapterMulti(&a, id, ORQ_NAME_LENGTH);
    };
    auto bar = [&](int p1, int p2, double length, wchar_t* id) {
        sORQ_Scale b;
        std::memset(&b, 0, sizeof b);
        OrqTesting::SetText(b.sName, ORQ_NAME_LENGTH, L"Refused bar");
        b.iPoint1 = p1;
        b.iPoint2 = p2;
        b.dDistance = length;
        return s_api->components.createScale(&b, id, ORQ_NAME_LENGTH);
    };
    auto camera = [&](int width, wchar_t* id) {
        sORQ_Camera c = s_scene->camera;
        OrqTesting::SetText(c.sName, ORQ_NAME_LENGTH, L"Refused camera");
        c.iResolutionX = width;
        return s_api->components.createCamera(&c, id, ORQ_NAME_LENGTH);
    };
    // What a component of the identifier holds, as a host reads it.
    auto state = [&](const wchar_t* id) {
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return std::string("<not open>");
        std::string text;
        unsigned count = 0, targets = 0, poses = 0;
        std::vector<sORQ_Point> points(8);
        std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
        sORQ_Reference r;
        std::memset(&r, 0, sizeof r);
        r.uPointCapacity = unsigned(points.size());
        r.pPoints = points.data();
        sORQ_Scale b;
        sORQ_AdapterTwo two;
        sORQ_Camera c;
        if (s_api->referenceCount(handle, &count) == orq_Success && s_api->referenceData(handle, &r) == orq_Success) {
            for (unsigned k = 0; k < count && k < points.size(); ++k)
                text += std::to_string(points[k].iNum) + "@" + std::to_string(points[k].dX) + " ";
        } else if (s_api->adapterCounts(handle, &count, &targets, &poses) == orq_Success) {
            sORQ_AdapterMulti m;
            std::memset(&m, 0, sizeof m);
            m.uMatchPntCount = unsigned(points.size());
            m.pMatchPnts = points.data();
            EXPECT_EQ(s_api->adapterMultiData(handle, &m), orq_Success);
            for (unsigned k = 0; k < count && k < points.size(); ++k)
                text += std::to_string(points[k].iNum) + "@" + std::to_string(points[k].dX) + " ";
        } else if (s_api->adapterTwoData(handle, &two) == orq_Success) {
            text = std::to_string(two.iSourcePoint1) + " " + std::to_string(two.iSourcePoint2) + " " +
                   std::to_string(two.iSourcePoint3) + " " + std::to_string(two.dSourceDist12) + " " +
                   std::to_string(two.dSourceDist23);
        } else if (s_api->scaleData(handle, &b) == orq_Success) {
            text = std::to_string(b.iPoint1) + " " + std::to_string(b.iPoint2) + " " + std::to_string(b.dDistance);
        } else if (s_api->cameraData(handle, &c) == orq_Success) {
            text = std::to_string(c.iResolutionX) + " x " + std::to_string(c.iResolutionY);
        }
        EXPECT_EQ(s_api->close(handle), orq_Success);
        return text;
    };

    wchar_t referenceId[ORQ_NAME_LENGTH] = {0}, twoId[ORQ_NAME_LENGTH] = {0}, multiId[ORQ_NAME_LENGTH] = {0},
            barId[ORQ_NAME_LENGTH] = {0}, cameraId[ORQ_NAME_LENGTH] = {0};
    OrqTesting::SetText(referenceId, ORQ_NAME_LENGTH, reference());
    ASSERT_EQ(adapterTwo(1, 2, 3, 10, 20, twoId), orq_Success);
    ASSERT_EQ(adapterMulti(ExportsNumberedPoints(), multiId), orq_Success);
    ASSERT_EQ(bar(1, 2, 100, barId), orq_Success);
    ASSERT_EQ(camera(s_scene->camera.iResolutionX, cameraId), orq_Success);

    std::vector<sORQ_Point> twice = ExportsNumberedPoints();
    twice[2].iNum = 1;
    std::vector<sORQ_Point> zero = ExportsNumberedPoints();
    zero[1].iNum = 0;
    auto referenceOf = [&](std::vector<sORQ_Point>& points, wchar_t* id) {
        sORQ_Reference r;
        std::memset(&r, 0, sizeof r);
        r.uPointCapacity = unsigned(points.size());
        r.pPoints = points.data();
        return s_api->components.createReference(&r, id, ORQ_NAME_LENGTH);
    };
    struct sCase {
        const char* what;
        int kind;                        // of the catalogue a create adds to
        std::function<int(wchar_t*)> create; // a new item; its identifier
        const wchar_t* item;             // the item the update changes
        std::function<int(void*)> update;
    };
    const sCase cases[] = {
        {"reference point number twice", orq_Cmp_Reference,
         [&](wchar_t* id) { return referenceOf(twice, id); },
         referenceId, [&](void* h) { return s_api->updateReference(h, twice.data(), unsigned(twice.size())); }},
        {"reference point number 0", orq_Cmp_Reference,
         [&](wchar_t* id) { return referenceOf(zero, id); },
         referenceId, [&](void* h) { return s_api->updateReference(h, zero.data(), unsigned(zero.size())); }},
        {"match point number twice", orq_Cmp_Adapter, [&](wchar_t* id) { return adapterMulti(twice, id); }, multiId,
         [&](void* h) {
             return s_api->updateAdapterMulti(h, twice.data(), unsigned(twice.size()), nullptr, 0, nullptr, 0);
         }},
        {"adapter point twice", orq_Cmp_Adapter, [&](wchar_t* id) { return adapterTwo(1, 2, 1, 10, 20, id); }, twoId,
         [&](void* h) { return s_api->updateAdapterTwo(h, 4, 4, 5, 10, 20); }},
        {"adapter distance 0", orq_Cmp_Adapter, [&](wchar_t* id) { return adapterTwo(1, 2, 3, 0, 20, id); }, twoId,
         [&](void* h) { return s_api->updateAdapterTwo(h, 4, 5, 6, 10, -20); }},
        {"bar point 0", orq_Cmp_Scales, [&](wchar_t* id) { return bar(0, 2, 100, id); }, barId,
         [&](void* h) { return s_api->updateScale(h, 1, -2, 100, false); }},
        {"camera without pixels", orq_Cmp_Camera, [&](wchar_t* id) { return camera(0, id); }, cameraId,
         [&](void* h) {
             sORQ_Camera c = s_scene->camera;
             OrqTesting::SetText(c.sName, ORQ_NAME_LENGTH, L"Refused camera");
             c.iResolutionY = -4;
             return s_api->updateCamera(h, &c);
         }},
    };
    for (const sCase& c : cases) {
        unsigned items = 0, itemsAfter = 0;
        ASSERT_EQ(s_api->itemCount(c.kind, &items), orq_Success) << c.what;
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(c.create(id), orq_InputInvalid) << c.what;
        EXPECT_EQ(s_api->itemCount(c.kind, &itemsAfter), orq_Success) << c.what;
        EXPECT_EQ(itemsAfter, items) << c.what << ": an item was left behind";

        const std::string before = state(c.item);
        ASSERT_FALSE(before.empty()) << c.what;
        void* handle = nullptr;
        ASSERT_EQ(s_api->open(c.item, orq_OpenReadWrite, &handle), orq_Success) << c.what;
        EXPECT_EQ(c.update(handle), orq_InputInvalid) << c.what;
        EXPECT_EQ(s_api->close(handle), orq_Success) << c.what;
        EXPECT_EQ(state(c.item), before) << c.what;
    }
}

} // namespace
