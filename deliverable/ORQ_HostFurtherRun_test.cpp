// What a host of a measuring cell does over a project's life without the
// dialog, through libORQ.so loaded at run time (dlopen, C entries only), on
// photographs of the kernel's generator whose targets are found in the
// pixels: a measured project loaded, photographs added and measured again
// through gORQ_Project_StartMeasureNoGUI with its identifier; a copy of a
// photograph under another name; the 2D export of an image never oriented;
// the dialog's answer after a save that failed; a start beside a held lock
// of the data folder; a verdict's warning in the log.
#include "ORQ_API.h"
#include "ORQ_ChildProcess_test.h"
#include "ORQ_DialogScript_test.h"
#include "ORQ_HostFiles_test.h"
#include "ORQ_ProjectFileRows_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFurtherImages = 5;      // the scene's photographs
constexpr int kFurtherFirstImages = 4; // measured first; the fifth is added later
constexpr int kFurtherWaitMs = 600000;

// The C entries this host uses, looked up in the loaded library.
struct sFurtherApi : OrqShippedScene::sRunApi {
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_Export2dPoints) export2d = nullptr;
    decltype(&gORQ_Project_ExportCameraIor) exportIor = nullptr;

    std::string Load(void* library)
    {
        OrqShippedScene::cEntryFinder find(library);
        LoadRun(find);
        find(imageCount, "gORQ_Project_GetImageCount");
        find(export2d, "gORQ_Project_Export2dPoints");
        find(exportIor, "gORQ_Project_ExportCameraIor");
        return find.Missing();
    }
};

using tFurtherPoints = OrqShippedScene::tPoints;

class HostFurtherRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_FURTHER_CHILD_LOCK"))
            return;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::StartLibrary(&s_dir, &s_api));
        s_scene = new OrqShippedScene::sScene;
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::Generate(
            Scene(), {"--images", QString::number(kFurtherImages), "--seed", "4", "--photo", "--bits", "14"},
            s_scene));
        QDir().mkpath(Originals());
        for (int v = 1; v <= kFurtherImages; ++v)
            ASSERT_TRUE(QFile::copy(SceneImage(v), Original(v))) << v;
        s_template = new std::wstring;
        ASSERT_NO_FATAL_FAILURE(
            OrqShippedScene::CreateComponents(s_api->components, *s_scene, s_template, OrqShippedScene::PhotoSettings()));

        // The measured project every row starts from, kept aside.
        ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
        ASSERT_EQ(s_api->setName(L"Cell", 1), orq_Success);
        for (int v = 1; v <= kFurtherFirstImages; ++v)
            ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(s_api->wait(id, kFurtherWaitMs), orq_Success);
        s_points = new tFurtherPoints(PointsOf(id));
        ASSERT_GT(s_points->size(), 50u);
        ASSERT_EQ(s_api->close(id), orq_Success);
        ASSERT_TRUE(QDir().mkpath(s_dir->filePath("base")));
        ASSERT_TRUE(QDir().rename(s_dir->filePath("projects/Cell"), s_dir->filePath("base/Cell")));
    }
    static void TearDownTestSuite()
    {
        delete s_points;
        s_points = nullptr;
        delete s_template;
        s_template = nullptr;
        delete s_scene;
        s_scene = nullptr;
        OrqShippedScene::StopLibrary(&s_dir, &s_api);
    }
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("ORQ_FURTHER_CHILD_LOCK"))
            GTEST_SKIP() << "the child process runs its own test only";
        if (!s_api || !s_points)
            GTEST_SKIP() << "no measured project";
    }

    static QString Scene() { return s_dir->filePath("scene"); }
    static QString SceneImage(int v) { return Scene() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }
    static QString Originals() { return s_dir->filePath("originals"); }
    static QString Original(int v) { return Originals() + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0')); }

    static tFurtherPoints PointsOf(const wchar_t* id) { return OrqShippedScene::PointsOf(*s_api, id); }
    static int ImageCount(const wchar_t* id) { return OrqShippedScene::ImageCount(*s_api, id); }
    // A copy of the measured project for a row, loaded where it lies; its
    // file in *file and its identifier in id.
    static void LoadCopy(const QString& row, QString* file, wchar_t* id)
    {
        ASSERT_NO_FATAL_FAILURE(OrqShippedScene::LoadCopy(*s_api, s_dir->filePath("base/Cell"),
                                                          s_dir->filePath("rows/" + row + "/Cell"), file, id));
        ASSERT_EQ(PointsOf(id).size(), s_points->size());
    }
    // The fifth photograph added and the loaded measurement id measured
    // again without the dialog: the start's and the wait's answers.
    static std::pair<int, int> MeasureAgain(wchar_t* id, int flags, const QString& added)
    {
        if (!added.isEmpty() && s_api->addImage(0, added.toStdWString().c_str()) != orq_Success)
            return {-1, -1};
        const std::wstring asked = id;
        const int started = s_api->start(id, ORQ_NAME_LENGTH, flags | orq_MeasureFlag_Silent);
        if (started != orq_Success)
            return {started, -1};
        EXPECT_EQ(asked, std::wstring(id)) << "the start measured another project";
        return {started, s_api->wait(id, kFurtherWaitMs)};
    }

    static QTemporaryDir* s_dir;
    static sFurtherApi* s_api;
    static std::wstring* s_template;
    static OrqShippedScene::sScene* s_scene;
    static tFurtherPoints* s_points;
};

QTemporaryDir* HostFurtherRunTest::s_dir = nullptr;
sFurtherApi* HostFurtherRunTest::s_api = nullptr;
std::wstring* HostFurtherRunTest::s_template = nullptr;
OrqShippedScene::sScene* HostFurtherRunTest::s_scene = nullptr;
tFurtherPoints* HostFurtherRunTest::s_points = nullptr;

// A child process holds the lock of a data folder of its own, as a host
// stopped in a write or a backup tool does, and starts the library beside
// it: the start ends within its bound, refused, with the folder named.
TEST(HostFurtherRunChild, InitBesideAHeldLock)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("ORQ_FURTHER_CHILD_LOCK"));
    if (folder.isEmpty())
        GTEST_SKIP() << "run by HostFurtherRunTest";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_NO_FATAL_FAILURE(OrqShippedScene::PrepareHost(dir));
    ASSERT_TRUE(QDir().mkpath(folder));
    qputenv("ZEPH_DATA_DIR", folder.toLocal8Bit());
    const int fd = ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto init = reinterpret_cast<decltype(&gORQ_Init)>(dlsym(library, "gORQ_Init"));
    ASSERT_NE(init, nullptr);
    QElapsedTimer clock;
    clock.start();
    const int r = init(1);
    const qint64 took = clock.elapsed();
    ::close(fd);
    EXPECT_EQ(r, orq_FailedToOpenDatabase);
    EXPECT_LT(took, 15000) << "the start waited " << took << " ms";
    const QString log = OrqHostFiles::LogWith("is locked by another program", 0);
    EXPECT_TRUE(log.contains("the data folder " + QFileInfo(folder).canonicalFilePath() + " is locked by another program"))
        << log.right(2000).toStdString();
    std::printf("gORQ_Init beside a held lock: %d after %lld ms\n", r, static_cast<long long>(took));
}

// Every row a host can reach on a measured project without the dialog, and
// the dialog's answer after a save that failed (last: its project stays
// loaded, unsaved).
TEST_F(HostFurtherRunTest, AMeasuredProjectOverACellsLife)
{
    const tFurtherPoints& before = *s_points;
    struct sRow {
        const char* name;
        std::function<void(const QString&)> run;
    };
    const std::vector<sRow> rows = {
        // The fifth photograph added, flags 0: measured, the project file
        // written with it, no earlier point lost.
        {"flags 0", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QByteArray saved = OrqHostFiles::Bytes(file);
             EXPECT_EQ(MeasureAgain(id, 0, Original(kFurtherImages)), std::make_pair(0, 0));
             EXPECT_EQ(ImageCount(id), kFurtherImages);
             EXPECT_GE(PointsOf(id).size(), before.size());
             EXPECT_FALSE(OrqHostFiles::Bytes(file) == saved) << "the file was not written";
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // New images only (flags 0 and a template that leaves it to them):
        // image 1's copy no longer reads whole, and it is not read again.
        {"new images only", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(OrqShippedScene::CutFirstCopy(file));
             EXPECT_EQ(MeasureAgain(id, 0, Original(kFurtherImages)), std::make_pair(0, 0));
             EXPECT_EQ(ImageCount(id), kFurtherImages);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // The point assignment kept: every earlier number stays on its dot.
        {"KeepPointAssignment", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             EXPECT_EQ(MeasureAgain(id, orq_MeasureFlag_KeepPointAssignment, Original(kFurtherImages)),
                       std::make_pair(0, 0));
             const tFurtherPoints now = PointsOf(id);
             int moved = 0, lost = 0;
             for (const auto& [number, xyz] : before) {
                 const auto it = now.find(number);
                 if (it == now.end())
                     ++lost;
                 else if (std::hypot(it->second[0] - xyz[0], it->second[1] - xyz[1], it->second[2] - xyz[2]) > 0.5)
                     ++moved;
             }
             EXPECT_EQ(lost, 0);
             EXPECT_EQ(moved, 0) << "earlier numbers on other dots";
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // Every image measured again while image 1's copy no longer reads
        // whole: the run fails, says so, and the project keeps its results
        // and its file.
        {"a run that fails", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             ASSERT_TRUE(OrqShippedScene::CutFirstCopy(file));
             const QByteArray saved = OrqHostFiles::Bytes(file);
             const int from = OrqHostFiles::LogSize();
             EXPECT_EQ(MeasureAgain(id, orq_MeasureFlag_ReMeasureAllImages, QString()), std::make_pair(0, 1));
             EXPECT_EQ(PointsOf(id), before);
             EXPECT_TRUE(OrqHostFiles::Bytes(file) == saved) << "the project file was written over";
             EXPECT_TRUE(OrqHostFiles::LogWith("keeps its results from before the run", from)
                             .contains("keeps its results from before the run"));
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // A copy of image 1 under another name: refused, naming both; the
        // project measures nothing and stays as it was.
        {"a renamed copy", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QString copy = s_dir->filePath("rows/" + row + "/IMG_0005.pgm");
             ASSERT_TRUE(QFile::copy(Original(1), copy));
             const int from = OrqHostFiles::LogSize();
             EXPECT_EQ(MeasureAgain(id, 0, copy).first, orq_Failed);
             const QString log = OrqHostFiles::LogWith("the same pixels as image 1", from);
             EXPECT_TRUE(log.contains(copy + ": the photograph holds the same pixels as image 1 of the project (view_01.pgm, added from " +
                                      Original(1)))
                 << log.right(2000).toStdString();
             EXPECT_EQ(ImageCount(id), kFurtherFirstImages);
             EXPECT_EQ(PointsOf(id), before);
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // A new measurement of the measuring stage alone: the 2D export of
        // an image never oriented gives its targets; the camera, never
        // adjusted, is not exported.
        {"2D export of an image never oriented", [&](const QString& row) {
             ASSERT_EQ(s_api->useTemplate(s_template->c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"MeasuredOnly", 1), orq_Success);
             for (int v = 1; v <= 2; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             // The buffer still names the last measurement: with a template
             // set the start makes a new one all the same.
             wchar_t id[ORQ_NAME_LENGTH] = L"/projects/Cell/project.obj";
             ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH,
                                    orq_MeasureFlag_Silent | orq_MeasureFlag_NoImageOrientation |
                                        orq_MeasureFlag_NoPointAssignment | orq_MeasureFlag_NoFinalAdjustment |
                                        orq_MeasureFlag_NoAdapterSearch),
                       orq_Success);
             EXPECT_EQ(std::wstring(id), L"/projects/MeasuredOnly/project.obj");
             EXPECT_EQ(s_api->wait(id, kFurtherWaitMs), orq_Success);
             QDir().mkpath(s_dir->filePath("rows/" + row));
             const QString points = s_dir->filePath("rows/" + row + "/view_01.zobs");
             EXPECT_EQ(s_api->export2d(id, points.toStdWString().c_str(), 0), orq_Success);
             const QString text = QString::fromUtf8(OrqHostFiles::Bytes(points));
             EXPECT_GT(text.count('\n'), 50) << text.left(500).toStdString();
             EXPECT_TRUE(text.contains("# uncoded targets without a point")) << text.left(500).toStdString();
             const QString camera = s_dir->filePath("rows/" + row + "/camera.ior");
             EXPECT_EQ(s_api->exportIor(id, camera.toStdWString().c_str(), 0), orq_InputInvalid);
             EXPECT_FALSE(QFileInfo::exists(camera));
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // A scale bar 0.5 % long: the verdict's warning in the log, not
        // only in the protocol inside the project file.
        {"a verdict warning in the log", [&](const QString&) {
             OrqShippedScene::sScene wrong = *s_scene;
             wrong.scaleName = "Long bar";
             wrong.scaleDistance *= 1.005;
             std::wstring templateId;
             ASSERT_NO_FATAL_FAILURE(
                 OrqShippedScene::CreateComponents(s_api->components, wrong, &templateId, OrqShippedScene::PhotoSettings()));
             ASSERT_EQ(s_api->useTemplate(templateId.c_str(), true), orq_Success);
             ASSERT_EQ(s_api->setName(L"LongBar", 1), orq_Success);
             for (int v = 1; v <= kFurtherFirstImages; ++v)
                 ASSERT_EQ(s_api->addImage(0, Original(v).toStdWString().c_str()), orq_Success);
             const int from = OrqHostFiles::LogSize();
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_EQ(s_api->start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
             EXPECT_EQ(s_api->wait(id, kFurtherWaitMs), orq_Success);
             const QString log = OrqHostFiles::LogWith("Warning: the scale bars and the reference points disagree", from);
             EXPECT_TRUE(log.contains("Project_StartMeasureNoGUI: /projects/LongBar/project.obj: Warning: the scale "
                                      "bars and the reference points disagree on the scale by"))
                 << log.right(3000).toStdString();
             EXPECT_EQ(s_api->close(id), orq_Success);
         }},
        // The dialog's further run whose results cannot be saved (a second
        // host saved the project since it was loaded): 1, as the wait
        // answers; closing cannot save either.
        {"the dialog after a save that fails", [&](const QString& row) {
             QString file;
             wchar_t id[ORQ_NAME_LENGTH] = {0};
             ASSERT_NO_FATAL_FAILURE(LoadCopy(row, &file, id));
             const QByteArray saved = OrqHostFiles::Bytes(file);
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(OrqHostFiles::Write(file, saved));
             OrqDialogScript::cScript safety({{[] { return false; }, [] {}}}, kFurtherWaitMs);
             EXPECT_EQ(s_api->measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Minimal,
                                             orq_MeasureFlag_NoAdditionalImages |
                                                 orq_MeasureFlag_CloseAfterMeasurement |
                                                 orq_MeasureFlag_SkipProjectDialog | orq_MeasureFlag_Silent,
                                             nullptr),
                       orq_Failed);
             EXPECT_TRUE(OrqHostFiles::Bytes(file) == saved);
             EXPECT_EQ(s_api->close(id), orq_Failed);
         }},
    };
    for (const sRow& r : rows) {
        SCOPED_TRACE(r.name);
        QString tag = QString::fromLatin1(r.name);
        tag.replace(' ', '-');
        r.run(tag);
        // A row that failed midway leaves no project loaded for the next.
        s_api->close(L"/projects/Cell/project.obj");
    }

    // Beside a held lock of a data folder, in a process of its own.
    QProcessEnvironment env = OrqChildProcess::Environment();
    env.insert("ORQ_FURTHER_CHILD_LOCK", s_dir->filePath("locked-data"));
    bool ended = false;
    const QString out = OrqChildProcess::RunMerged("HostFurtherRunChild.InitBesideAHeldLock", env, 60000, &ended);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

} // namespace
