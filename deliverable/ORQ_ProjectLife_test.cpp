// A project over its life as a host and its user live it, through libORQ.so
// loaded at run time (dlopen, C entries only, Qt's offscreen platform), on
// photographs of the kernel's generator whose targets are found in the
// pixels: measured and saved, opened again, measured again, images added,
// points deleted, its files changed behind its back. A result once measured
// is never lost by a later step, and a step that cannot do what was asked
// says so and changes nothing.
#include "ORQ_API.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTransform>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kLifeImages = 5;      // the scene's photographs
constexpr int kLifeFirstImages = 4; // measured first; the fifth is added later
constexpr int kLifeDeleted = 20;
constexpr int kLifeGuiLimitMs = 600000;

// The C entries this host uses, looked up in the loaded library.
struct sLifeApi : OrqShippedScene::sHostApi {
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) load = nullptr;
    decltype(&gORQ_Project_CloseMeasurement) close = nullptr;
    decltype(&gORQ_Object_Open) open = nullptr;
    decltype(&gORQ_Object_Close) closeHandle = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) pointCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) points = nullptr;
    decltype(&gORQ_Project_DeletePoint) deletePoints = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadHost(find);
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(load, "gORQ_Project_LoadMeasurement");
        find(close, "gORQ_Project_CloseMeasurement");
        find(open, "gORQ_Object_Open");
        find(closeHandle, "gORQ_Object_Close");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(pointCount, "gORQ_Project_GetCoordinateCount");
        find(points, "gORQ_Project_GetCoordinates");
        find(deletePoints, "gORQ_Project_DeletePoint");
        return find.Missing();
    }
};

// The template of the demo's photographs: every stage, targets found in
// the pixels.
sORQ_TemplateSettings LifePhotoSettings()
{
    sORQ_TemplateSettings s = OrqTesting::WorkingSettings();
    s.bLoadTargetsFromFile = false;
    s.iTargetDiameterMinPix = 4;
    return s;
}

QByteArray LifeFileBytes(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool LifeWriteBytes(const QString& file, const QByteArray& bytes)
{
    QFile f(file);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Cuts the project's copy of image 1 to half its bytes: it no longer reads
// whole.
bool LifeCutFirstCopy(const QString& projectFile)
{
    const QString copy = QFileInfo(projectFile).path() + "/img/1.pgm";
    const QByteArray pixels = LifeFileBytes(copy);
    return !pixels.isEmpty() && LifeWriteBytes(copy, pixels.left(pixels.size() / 2));
}

// The library's log, once it holds `text` (or after five seconds).
QString LifeLogWith(const QString& text)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_APPDATA_DIR")) + "/ORQ.log";
    QString log;
    for (int n = 0; n < 100 && !log.contains(text); ++n) {
        if (n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        log = QString::fromUtf8(LifeFileBytes(file));
    }
    return log;
}

bool LifeCopyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
        const QString target = to + "/" + e.fileName();
        if (e.isDir() ? !LifeCopyFolder(e.filePath(), target) : !QFile::copy(e.filePath(), target))
            return false;
    }
    return true;
}

class ProjectLifeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            return;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        // The demo's kind of scene: photographs of 4000 x 3000.
        s_scene = new OrqShippedScene::sScene;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            Scene(), {"--images", QString::number(kLifeImages), "--seed", "4", "--photo", "--bits", "14"}, s_scene));
        // The user's photographs, which the tests change behind the project.
        QDir().mkpath(Originals());
        for (int v = 1; v <= kLifeImages; ++v)
            ASSERT_TRUE(QFile::copy(SceneImage(v), Original(v))) << v;
        s_template = new std::wstring;
        ASSERT_NO_FATAL_FAILURE(
            OrqShippedScene::CreateComponents(s_api->components, *s_scene, s_template, LifePhotoSettings()));

        // The measured project every row starts from, kept aside.
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Life", 1), orq_Success);
        for (int v = 1; v <= kLifeFirstImages; ++v)
            ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, 600000), orq_Success);
        s_points = PointCount(id);
        ASSERT_GT(s_points, 50);
        ASSERT_EQ(s_api->close(id), orq_Success);
        ASSERT_TRUE(QDir().mkpath(s_dir->filePath("base")));
        ASSERT_TRUE(QDir().rename(s_dir->filePath("projects/Life"), s_dir->filePath("base/Life")));
    }
    static void TearDownTestSuite()
    {
        delete s_template;
        s_template = nullptr;
        delete s_scene;
        s_scene = nullptr;
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
    }
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_LIFE_CHILD_FILE"))
            GTEST_SKIP() << "the child process runs its own test only";
        if (!s_api || s_points <= 0)
            GTEST_SKIP() << "no measured project";
    }

    static QString Scene() { return s_dir->filePath("scene"); }
    static QString SceneImage(int v) { return Scene() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }
    static QString Originals() { return s_dir->filePath("originals"); }
    static QString Original(int v) { return Originals() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }

    static int PointCount(const wchar_t* id)
    {
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return -1;
        unsigned count = 0;
        const int r = s_api->pointCount(handle, &count, orq_PointType_All);
        s_api->closeHandle(handle);
        return r == orq_Success ? int(count) : -1;
    }
    static int ImageCount(const wchar_t* id)
    {
        void* handle = nullptr;
        if (s_api->open(id, orq_OpenRead, &handle) != orq_Success)
            return -1;
        unsigned count = 0;
        const int r = s_api->imageCount(handle, &count);
        s_api->closeHandle(handle);
        return r == orq_Success ? int(count) : -1;
    }

    // A copy of the measured project of its own for a row, loaded where it
    // lies; its file in *file and its identifier in id.
    static void LoadCopy(const QString& row, QString* file, wchar_t* id)
    {
        const QString folder = s_dir->filePath("rows/" + row + "/Life");
        ASSERT_TRUE(LifeCopyFolder(s_dir->filePath("base/Life"), folder));
        *file = folder + "/Life.xpk";
        ASSERT_EQ(s_api->load(file->toStdWString().c_str(), id, ORQ_NAME_LENGTH), orq_Success);
        ASSERT_EQ(PointCount(id), s_points);
    }

    // The measurement dialog on the loaded measurement id, as a host opens
    // it; rejected if it is still open after the limit.
    static int MeasureWithGui(wchar_t* id, int mode, int flags)
    {
        OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kLifeGuiLimitMs);
        return s_api->measureWithGui(id, ORQ_NAME_LENGTH, mode, flags, nullptr);
    }

    // The number of points of the project file as a new process loads it.
    static int PointsInANewProcess(const QString& file)
    {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("GTEST_TOTAL_SHARDS");
        env.remove("GTEST_SHARD_INDEX");
        env.insert("ORQ_LIFE_CHILD_FILE", file);
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ProjectLifeChild.CountPoints"});
        if (!child.waitForFinished(300000))
            return -2;
        const QString out = QString::fromUtf8(child.readAll());
        const QRegularExpressionMatch m = QRegularExpression("life-child-points (-?\\d+)").match(out);
        return m.hasMatch() ? m.captured(1).toInt() : -3;
    }

    static QTemporaryDir* s_dir;
    static sLifeApi* s_api;
    static std::wstring* s_template;
    static OrqShippedScene::sScene* s_scene;
    static int s_points;
};

QTemporaryDir* ProjectLifeTest::s_dir = nullptr;
sLifeApi* ProjectLifeTest::s_api = nullptr;
std::wstring* ProjectLifeTest::s_template = nullptr;
OrqShippedScene::sScene* ProjectLifeTest::s_scene = nullptr;
int ProjectLifeTest::s_points = 0;

// A new process that loads a project file and says how many points it holds.
TEST(ProjectLifeChild, CountPoints)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_LIFE_CHILD_FILE"));
    if (file.isEmpty())
        GTEST_SKIP() << "run by ProjectLifeTest only";
    QTemporaryDir* dir = nullptr;
    sLifeApi* api = nullptr;
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&dir, &api));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    int points = -1;
    if (api->load(file.toStdWString().c_str(), id, ORQ_NAME_LENGTH) == orq_Success) {
        void* handle = nullptr;
        unsigned count = 0;
        if (api->open(id, orq_OpenRead, &handle) == orq_Success && api->pointCount(handle, &count, 0) == orq_Success)
            points = int(count);
        if (handle)
            api->closeHandle(handle);
    }
    std::printf("life-child-points %d\n", points);
    std::fflush(stdout);
    OrqShippedScene::StopLibrary(&dir, &api);
}

// One row per thing a user does to a measured project; each row works on a
// copy of the project of its own.
TEST_F(ProjectLifeTest, WhatAUserDoesToAMeasuredProject)
{
    struct sRow {
        const char* name;
        std::function<void(const QString& row)> run;
    };
    const int nothingNew = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                           orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent;
    const std::vector<sRow> rows = {
        // Opened again and measured with nothing new: the points stay, the
        // call answers success, and the file holds them for the next process.
        {"nothing new, minimal", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew), orq_Success);
             EXPECT_EQ(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points);
         }},
        {"nothing new, every image again, advanced", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Advanced,
                                      nothingNew | orq_MeasureFlag_ReMeasureAllImages |
                                          orq_MeasureFlag_ReOrientAllImages),
                       orq_Success);
             EXPECT_GE(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_GE(PointsInANewProcess(file), s_points);
         }},
        // Measured again when the project's copy of a photograph no longer
        // reads whole: the run fails, says so, and the project keeps its
        // points, in memory and in its file.
        {"a run that fails keeps the results", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(LifeCutFirstCopy(file));
             const QByteArray saved = LifeFileBytes(file);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal,
                                      nothingNew | orq_MeasureFlag_ReMeasureAllImages),
                       orq_Failed);
             EXPECT_EQ(PointCount(id), s_points);
             EXPECT_TRUE(LifeFileBytes(file) == saved) << "the project file was written over";
             EXPECT_TRUE(LifeLogWith("keeps its results from before the run").contains("image 1"));
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points);
         }},
        // An image added, measured with the flags of "New images only" and a
        // template that leaves the choice to them: the images measured
        // before are not read again (image 1's copy no longer reads whole).
        {"new images only", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(LifeCutFirstCopy(file));
             ASSERT_EQ(s_api->addImage(0, Original(kLifeImages).toStdWString().c_str()), orq_Success);
             EXPECT_EQ(MeasureWithGui(id, orq_UserInterfaceMode_Minimal, nothingNew), orq_Success);
             EXPECT_EQ(ImageCount(id), kLifeFirstImages + 1);
             EXPECT_GE(PointCount(id), s_points);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // The project's copy of image 1 removed and the user's photograph
        // replaced by another of the same size: closing refuses to take that
        // file as image 1 and names it; the photograph as it was added is
        // taken again.
        {"a removed copy and a changed original", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QString copy = QFileInfo(file).path() + "/img/1.pgm";
             const QByteArray saved = LifeFileBytes(file);
             ASSERT_TRUE(QFile::remove(copy));
             ASSERT_TRUE(LifeWriteBytes(Original(1), LifeFileBytes(SceneImage(kLifeImages))));
             EXPECT_EQ(s_api->close(id), orq_Failed);
             EXPECT_FALSE(QFileInfo::exists(copy));
             EXPECT_TRUE(LifeFileBytes(file) == saved) << "the project file was written over";
             EXPECT_TRUE(LifeLogWith("is no longer the file that was added")
                             .contains("view_01.pgm is no longer the file that was added"));
             ASSERT_TRUE(LifeWriteBytes(Original(1), LifeFileBytes(SceneImage(1))));
             EXPECT_EQ(s_api->close(id), orq_Success);
             EXPECT_TRUE(LifeFileBytes(copy) == LifeFileBytes(SceneImage(1)));
         }},
        // Points deleted, then the host dies before closing: a new process
        // finds them deleted.
        {"deleted points without a close", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             void* handle = nullptr;
             ASSERT_EQ(s_api->open(id, orq_OpenReadWrite, &handle), orq_Success);
             std::vector<sORQ_Point> points(static_cast<std::size_t>(s_points));
             std::memset(points.data(), 0, sizeof(sORQ_Point) * points.size());
             EXPECT_EQ(s_api->points(handle, points.data(), unsigned(s_points), orq_PointType_All), orq_Success);
             std::vector<unsigned> numbers;
             for (int k = 0; k < kLifeDeleted; ++k)
                 numbers.push_back(unsigned(points[std::size_t(k)].iNum));
             EXPECT_EQ(s_api->deletePoints(handle, numbers.data(), unsigned(numbers.size())), orq_Success);
             EXPECT_EQ(s_api->closeHandle(handle), orq_Success);
             EXPECT_EQ(PointsInANewProcess(file), s_points - kLifeDeleted);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // A photograph turned a quarter is refused with the reason.
        {"a turned photograph", [&](const QString& row) {
             const QString turned = s_dir->filePath("rows/" + row + "_turned.pgm");
             QDir().mkpath(QFileInfo(turned).path());
             ASSERT_TRUE(QImage(SceneImage(1)).transformed(QTransform().rotate(90)).save(turned, "PGM"));
             ASSERT_EQ(QImage(turned).width(), 3000);
             ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"Turned", 1), orq_Success);
             ASSERT_EQ(s_api->addImage(0, turned.toStdWString().c_str()), orq_Success);
             for (int v = 2; v <= kLifeFirstImages; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
             EXPECT_TRUE(LifeLogWith("turned a quarter").contains(turned + ": resolution does not fit the camera"));
             EXPECT_FALSE(QFileInfo::exists(s_dir->filePath("projects/Turned")));
         }},
        // A template record left all zero switches every stage off: the
        // start is refused, naming the switches.
        {"an all-zero template", [&](const QString&) {
             sORQ_TemplateSettings zero;
             std::memset(&zero, 0, sizeof zero);
             std::wstring templateId;
             ASSERT_NO_FATAL_FAILURE(OrqShippedScene::CreateComponents(s_api->components, *s_scene, &templateId, zero));
             ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"Zero", 1), orq_Success);
             for (int v = 1; v <= kLifeFirstImages; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             EXPECT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
             EXPECT_TRUE(LifeLogWith("switch off every stage").contains("\"Image measurement\""));
             EXPECT_FALSE(QFileInfo::exists(s_dir->filePath("projects/Zero")));
         }},
    };
    for (const sRow& row : rows) {
        SCOPED_TRACE(row.name);
        row.run(QString(row.name).replace(QRegularExpression("[^a-z]+"), "-"));
    }
}

} // namespace
