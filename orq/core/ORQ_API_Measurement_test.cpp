// A whole measurement through the C API on the kernel stand-in: components
// from a synthetic scene, measuring without GUI with progress, every result
// family against the truth, exports and re-import.
#include "ORQ_API.h"

#include "cORQ_Instance.h"

#include "compute/ZephSynth.h"
#include "qt/QtTestFixture.h"
#include "testing/SyntheticTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> gProgressCalls{0};
std::atomic<bool> gProgressOnOtherThread{false};
std::atomic<bool> gProgressInRange{true};
std::thread::id gTestThread;

int OnProgress(sORQ_NoGUIProgressInfo* info, unsigned long long user)
{
    ++gProgressCalls;
    if (std::this_thread::get_id() != gTestThread)
        gProgressOnOtherThread = true;
    if (!info || user != 42u || info->dOverallProgress < 0 || info->dOverallProgress > 100)
        gProgressInRange = false;
    return 0;
}

class CapiMeasurementTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }
};

TEST_F(CapiMeasurementTest, MeasuresASyntheticSceneReadsEveryResultAndExportsAndReimports)
{
    // --- the scene: observation files beside blank images of the camera's size
    zeph::compute::SynthOptions options;
    options.images = 6;
    options.reference = 12;
    options.coded = 8;
    options.uncoded = 10;
    options.scaleBars = 2;
    options.noise = 0.05;
    options.seed = 7;
    OrqTesting::sSyntheticScene made;
    ASSERT_NO_FATAL_FAILURE(OrqTesting::WriteSyntheticScene(options, privateFolder() + "/scene", &made));
    const zeph::compute::SynthScene& synth = made.synth;
    const zeph::compute::CameraModel& truthCam = synth.camera;
    std::vector<std::wstring> images;
    for (const QString& file : made.images)
        images.push_back(file.toStdWString());
    const std::wstring projects = (privateFolder() + "/projects").toStdWString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdWString(projects)));
    ASSERT_EQ(gORQ_SetProjectDirectory(projects.c_str()), orq_Success);

    // --- components
    OrqTesting::sSyntheticTemplate ids;
    ASSERT_NO_FATAL_FAILURE(OrqTesting::CreateSyntheticTemplate(synth, &ids));
    const wchar_t* tplId = ids.templateId.c_str();

    // --- measuring without GUI
    gTestThread = std::this_thread::get_id();
    ASSERT_EQ(gORQ_SetNoGUIProgressCallback(&OnProgress, 42), orq_Success);
    ASSERT_EQ(gORQ_Project_UseTemplate(tplId, true), orq_Success);
    ASSERT_EQ(gORQ_Project_SetName(L"Synthetic", 0), orq_Success);
    for (const std::wstring& image : images)
        ASSERT_EQ(gORQ_Project_AddImage(0, image.c_str()), orq_Success);
    wchar_t id[256];
    EXPECT_EQ(gORQ_Project_WaitForMeasurementNoGUI(L"", 10), orq_NotRunning);
    ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent), orq_Success);
    const std::wstring measurement = id;
    EXPECT_EQ(measurement, L"/projects/Synthetic/project.obj");
    EXPECT_EQ(gORQ_Project_WaitForMeasurementNoGUI(L"/projects/Other/project.obj", 10), orq_NotRunning);
    // At once it is still running: a second one is refused (5), a wait
    // without time runs out (9); then it ends (0).
    wchar_t second[256];
    EXPECT_EQ(gORQ_Project_StartMeasureNoGUI(second, 256, 0), orq_LockingDataFailed);
    const int early = gORQ_Project_WaitForMeasurementNoGUI(id, 0);
    EXPECT_EQ(early, orq_Timeout);
    if (early == orq_Timeout)
        ASSERT_EQ(gORQ_Project_WaitForMeasurementNoGUI(id, 300000), orq_Success);
    else
        ASSERT_EQ(early, orq_Success);
    EXPECT_EQ(gORQ_Project_WaitForMeasurementNoGUI(id, 10), orq_NotRunning); // nothing runs any more
    EXPECT_GT(gProgressCalls.load(), 0);
    EXPECT_TRUE(gProgressOnOtherThread.load());
    EXPECT_TRUE(gProgressInRange.load());
    ASSERT_EQ(gORQ_SetNoGUIProgressCallback(nullptr, 0), orq_Success);
    wchar_t active[256];
    ASSERT_EQ(gORQ_Project_GetActiveMeasurement(active, 256), orq_Success);
    EXPECT_EQ(std::wstring(active), measurement);

    // --- every result family
    void* h = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    wchar_t name[256];
    ASSERT_EQ(gORQ_Project_GetName(h, name, 256), orq_Success);
    EXPECT_EQ(std::wstring(name), L"Synthetic");
    unsigned n = 0;
    ASSERT_EQ(gORQ_Project_GetImageCount(h, &n), orq_Success);
    EXPECT_EQ(n, unsigned(options.images));
    ASSERT_EQ(gORQ_Project_GetCameraCount(h, &n), orq_Success);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(gORQ_Project_GetScaleCount(h, &n), orq_Success);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(gORQ_Project_GetAdapterCount(h, &n), orq_Success);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(gORQ_Project_GetAdapterResultCount(h, 0, &n), orq_InputInvalid);

    unsigned all = 0, coded = 0, uncoded = 0;
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &all, orq_PointType_All), orq_Success);
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &coded, orq_PointType_Coded), orq_Success);
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &uncoded, orq_PointType_NonCoded), orq_Success);
    EXPECT_EQ(all, coded + uncoded);
    EXPECT_GE(coded, unsigned(options.reference + options.coded));
    std::vector<sORQ_Point> points(all + 1);
    points[all].iNum = -77; // one more than asked: must stay untouched
    ASSERT_EQ(gORQ_Project_GetCoordinates(h, points.data(), all, orq_PointType_All), orq_Success);
    EXPECT_EQ(points[all].iNum, -77);
    int compared = 0;
    for (unsigned i = 0; i < all; ++i) {
        auto truth = synth.points.find(points[i].iNum);
        if (truth == synth.points.end() || !(points[i].iValidValues & orq_ValidCoordinate))
            continue;
        EXPECT_NEAR(points[i].dX, truth->second[0], 0.5) << points[i].iNum;
        EXPECT_NEAR(points[i].dY, truth->second[1], 0.5) << points[i].iNum;
        EXPECT_NEAR(points[i].dZ, truth->second[2], 0.5) << points[i].iNum;
        ++compared;
    }
    EXPECT_GE(compared, options.reference + options.coded);
    const int filter[] = {points[0].iNum, points[1].iNum, 999999};
    ASSERT_EQ(gORQ_Project_GetFilteredCoordinateCount(h, &n, filter, 3), orq_Success);
    EXPECT_EQ(n, 2u);
    sORQ_Point two[2];
    ASSERT_EQ(gORQ_Project_GetFilteredCoordinates(h, two, 2, filter, 3), orq_Success);
    EXPECT_EQ(two[0].iNum, points[0].iNum);

    sORQ_Scale scales[2];
    ASSERT_EQ(gORQ_Project_GetScales(h, scales, 2), orq_Success);
    for (const sORQ_Scale& s : scales) {
        ASSERT_NE(s.dMeasuredDistance, DBL_MAX);
        EXPECT_NEAR(s.dMeasuredDistance, s.dDistance, 0.5);
    }
    sORQ_6DoF pose;
    ASSERT_EQ(gORQ_Project_GetEor(h, &pose, 0), orq_Success);
    EXPECT_EQ(pose.iValidValues & (8 | 16), 8 | 16);
    EXPECT_NEAR(pose.dX, synth.poses[0].x, 2.0);
    EXPECT_NEAR(pose.dZ, synth.poses[0].z, 2.0);
    EXPECT_EQ(gORQ_Project_GetEor(h, &pose, options.images), orq_InputInvalid);
    sORQ_Camera ior, nominal;
    ASSERT_EQ(gORQ_Project_GetIor(h, &ior, 0), orq_Success);
    EXPECT_NEAR(std::fabs(ior.dCK), 24.0, 0.1);
    EXPECT_EQ(ior.iResolutionX, truthCam.resolutionX);
    ASSERT_EQ(gORQ_Project_GetCamera(h, &nominal, 0), orq_Success);
    EXPECT_EQ(std::wstring(nominal.sName), L"Synthetic camera");
    EXPECT_EQ(gORQ_Project_GetIor(h, &ior, 1), orq_InputInvalid);
    sORQ_MagicNumbers magic;
    ASSERT_EQ(gORQ_Project_GetMagicNumbers(h, &magic), orq_Success);
    EXPECT_NE(magic.dBundleSigma0, DBL_MAX);
    EXPECT_LT(magic.dBundleSigma0, 0.01);
    EXPECT_EQ(magic.iScaleResCount, 2);
    // The synthetic scene is measured well, but its template switches no
    // check on: nothing was checked, so nothing passed.
    for (int check : magic.iCheckResults)
        EXPECT_EQ(check, orq_QualityState_NotChecked);
    EXPECT_EQ(magic.iOverallResults, orq_QualityState_NotChecked);

    // Point changes need a handle that may write.
    const unsigned some[] = {unsigned(points[0].iNum)};
    EXPECT_EQ(gORQ_Project_SetPointActive(h, some, 1, false), orq_ObjectNotWritable);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);

    // --- exports
    const QString out = privateFolder() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    const std::wstring xpk = (out + "/synthetic.xpk").toStdWString();
    const std::wstring obc = (out + "/points.obc").toStdWString();
    const std::wstring eor = (out + "/poses.eor").toStdWString();
    const std::wstring iorFile = (out + "/camera.ior").toStdWString();
    const std::wstring obs = (out + "/view1.zobs").toStdWString();
    ASSERT_EQ(gORQ_Project_ExportXPK(id, xpk.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_Export3dPoints(id, obc.c_str(), 0, 0), orq_Success);
    ASSERT_EQ(gORQ_Project_ExportEor(id, eor.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_ExportIor(id, iorFile.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_Export2dPoints(id, obs.c_str(), 0), orq_Success);
    EXPECT_EQ(gORQ_Project_Export2dPoints(id, obs.c_str(), 99), orq_InputInvalid);
    const QString pictures = out + "/images";
    ASSERT_TRUE(QDir().mkpath(pictures));
    ASSERT_EQ(gORQ_Project_ExportImages(id, pictures.toStdWString().c_str()), orq_Success);
    EXPECT_EQ(QDir(pictures).entryList({"*.png"}, QDir::Files).size(), options.images);
    EXPECT_EQ(gORQ_Project_Export3dPoints(id, obc.c_str(), 10, 5), orq_InputInvalid);
    for (const std::wstring& f : {xpk, obc, eor, iorFile, obs})
        EXPECT_GT(QFileInfo(QString::fromStdWString(f)).size(), 0) << QString::fromStdWString(f).toStdString();
    QFile points3d(QString::fromStdWString(obc));
    ASSERT_TRUE(points3d.open(QIODevice::ReadOnly));
    EXPECT_GE(QString::fromUtf8(points3d.readAll()).count('\n'), int(compared));

    // --- point changes on a writing handle
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenReadWrite, &h), orq_Success);
    ASSERT_EQ(gORQ_Project_SetPointActive(h, some, 1, false), orq_Success);
    ASSERT_EQ(gORQ_Project_GetFilteredCoordinates(h, two, 1, filter, 1), orq_Success);
    EXPECT_EQ(two[0].iState & 1, 0);
    ASSERT_EQ(gORQ_Project_DeletePoint(h, some, 1), orq_Success);
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &n, orq_PointType_All), orq_Success);
    EXPECT_EQ(n, all - 1);
    const unsigned none[] = {999999u};
    EXPECT_EQ(gORQ_Project_DeletePoint(h, none, 1), orq_InputInvalid);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);

    // --- closing, the project list, and back from the exported file
    ASSERT_EQ(gORQ_Project_CloseMeasurement(id), orq_Success);
    EXPECT_EQ(gORQ_Project_GetActiveMeasurement(active, 256), orq_NotRunning);
    EXPECT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_InputInvalid);
    ASSERT_EQ(gORQ_Project_GetProjectCount(&n), orq_Success);
    EXPECT_EQ(n, 1u);
    sORQ_ProjectInfo list[1];
    ASSERT_EQ(gORQ_Project_GetProjectList(list, 1), orq_Success);
    EXPECT_EQ(std::wstring(list[0].sName), L"Synthetic");

    // The project's own folder keeps it: neither an import nor loading a
    // copy overwrites it; its own file loads in place.
    EXPECT_EQ(gORQ_Project_ImportXPK(xpk.c_str()), orq_Failed);
    wchar_t loaded[256];
    EXPECT_EQ(gORQ_Project_LoadMeasurement(xpk.c_str(), loaded, 256), orq_Failed);
    const std::wstring own = projects + L"/Synthetic/Synthetic.xpk";
    ASSERT_EQ(gORQ_Project_LoadMeasurement(own.c_str(), loaded, 256), orq_Success);
    EXPECT_EQ(std::wstring(loaded), measurement);
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &n, orq_PointType_All), orq_Success);
    EXPECT_EQ(n, all - 1); // as saved, after the deletion
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    ASSERT_EQ(gORQ_Project_CloseMeasurement(id), orq_Success);

    // Into another project folder the import writes the project anew.
    const std::wstring elsewhere = (privateFolder() + "/projects2").toStdWString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdWString(elsewhere)));
    ASSERT_EQ(gORQ_SetProjectDirectory(elsewhere.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Project_ImportXPK(xpk.c_str()), orq_Success);
    EXPECT_TRUE(QFileInfo(QString::fromStdWString(elsewhere) + "/Synthetic/Synthetic.xpk").isFile());
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    ASSERT_EQ(gORQ_Project_GetImageCount(h, &n), orq_Success);
    EXPECT_EQ(n, unsigned(options.images));
    ASSERT_EQ(gORQ_Project_GetCoordinateCount(h, &n, orq_PointType_All), orq_Success);
    EXPECT_EQ(n, all); // as exported, before the deletion
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    EXPECT_EQ(gORQ_Project_ImportXPK(xpk.c_str()), orq_Failed); // it is loaded already
    EXPECT_EQ(gORQ_Project_LoadMeasurement(L"/nonexistent/x.xpk", loaded, 256), orq_InputInvalid);
}

// A measurement needs a template; the identifier must fit its buffer.
TEST_F(CapiMeasurementTest, StartRefusesMissingTemplateAndUnknownTemplate)
{
    wchar_t id[256];
    EXPECT_EQ(gORQ_Project_StartMeasureNoGUI(id, 256, 0), orq_InputInvalid);
    EXPECT_EQ(id[0], L'\0');
    ASSERT_EQ(gORQ_Project_UseTemplate(L"/catalog/template/none.obj", false), orq_Success);
    EXPECT_EQ(gORQ_Project_StartMeasureNoGUI(id, 256, 0), orq_InputInvalid);
    EXPECT_EQ(gORQ_Project_WaitForMeasurementNoGUI(L"", -1), orq_NotRunning);
}

} // namespace
