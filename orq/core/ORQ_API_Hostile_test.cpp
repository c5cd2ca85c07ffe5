// The C API against a careless or hostile host: threads that end, special
// files, large valid inputs, export targets planted by someone else, held
// read handles. What could crash or hang runs in a child process (this
// program again, one HostileChild test) within a time limit.
#include "ORQ_API.h"

#include "cORQ_Instance.h"

#include "compute/ZephSynth.h"
#include "qt/QtTestFixture.h"
#include "testing/LogCapture.h"
#include "testing/SyntheticTemplate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using OrqTesting::SetText;

// --- child processes ----------------------------------------------------------------------

struct sChildResult {
    bool exited = false;
    int code = -1;
    int signal = 0;
    bool timedOut = false;
    QString log;
};

std::string Describe(const sChildResult& r)
{
    std::string s = r.timedOut ? "timed out" : r.exited ? "exit " + std::to_string(r.code) : "signal " + std::to_string(r.signal);
    return s + "\n" + r.log.right(4000).toStdString();
}

// Runs HostileChild.<test> of this program in a new process with the
// environment of this one and ORQ_HOSTILE_CHILD=<folder>; kills it after
// `seconds`.
sChildResult RunChild(const std::string& test, const QString& folder, int seconds)
{
    sChildResult result;
    const std::string filter = "--gtest_filter=HostileChild." + test;
    const std::string log = (folder + "/child.log").toStdString();
    qputenv("ORQ_HOSTILE_CHILD", folder.toLocal8Bit());
    // Qt's offscreen platform keeps a few objects past the end of a process
    // that made its own application object; the parent tests see leaks.
    const QByteArray asan = qgetenv("ASAN_OPTIONS");
    qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    std::string exe = "/proc/self/exe";
    char* argv[] = {exe.data(), const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The child runs its one test whole: the shard this program may be
    // running as (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) is not handed on.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) != 0 && strncmp(*e, "GTEST_SHARD_INDEX=", 18) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    qunsetenv("ORQ_HOSTILE_CHILD");
    if (asan.isEmpty())
        qunsetenv("ASAN_OPTIONS");
    else
        qputenv("ASAN_OPTIONS", asan);
    if (spawned != 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!result.timedOut) {
        result.exited = WIFEXITED(status);
        result.code = result.exited ? WEXITSTATUS(status) : -1;
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    QFile f(QString::fromStdString(log));
    if (f.open(QIODevice::ReadOnly))
        result.log = QString::fromUtf8(f.readAll());
    return result;
}

// The folder a child works in; null in a normal run (the child tests then
// skip: their parent runs them).
const char* ChildFolder()
{
    return std::getenv("ORQ_HOSTILE_CHILD");
}

// A child's library works in its own folders below the parent's.
void UseChildFolders(const QString& folder)
{
    qputenv("ORQ_APPDATA_DIR", (folder + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (folder + "/documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", (folder + "/kernel").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("ZEPH_FAIL");
}

#define HOSTILE_CHILD_FOLDER()                                        \
    const char* childFolder = ChildFolder();                          \
    if (!childFolder)                                                 \
        GTEST_SKIP() << "runs in a child process of its parent test"; \
    const QString folder = QString::fromLocal8Bit(childFolder);       \
    UseChildFolders(folder)

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::wstring W(const QString& s)
{
    return s.toStdWString();
}

// A camera of 100 x 100 pixels, enough to create and use.
sORQ_Camera HostileSmallCamera(const wchar_t* name)
{
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    SetText(cam.sName, ORQ_NAME_LENGTH, name);
    cam.iResolutionX = 100;
    cam.iResolutionY = 100;
    cam.dSensorWidth = cam.dSensorHeight = 10;
    cam.dCK = 20;
    return cam;
}

// A small measurable scene: its files, the components and what the next
// measurement starts from.
void PrepareMeasurement(const QString& folder, int images, OrqTesting::sSyntheticScene* scene)
{
    zeph::compute::SynthOptions options;
    options.images = images;
    options.reference = 12;
    options.coded = 8;
    options.uncoded = 10;
    options.scaleBars = 2;
    options.noise = 0.05;
    options.seed = 11;
    ASSERT_NO_FATAL_FAILURE(OrqTesting::WriteSyntheticScene(options, folder + "/scene", scene));
    const QString projects = folder + "/projects";
    ASSERT_TRUE(QDir().mkpath(projects));
    ASSERT_EQ(gORQ_SetProjectDirectory(W(projects).c_str()), orq_Success);
    OrqTesting::sSyntheticTemplate ids;
    ASSERT_NO_FATAL_FAILURE(OrqTesting::CreateSyntheticTemplate(scene->synth, &ids));
    ASSERT_EQ(gORQ_Project_UseTemplate(ids.templateId.c_str(), true), orq_Success);
    for (const QString& image : scene->images)
        ASSERT_EQ(gORQ_Project_AddImage(0, W(image).c_str()), orq_Success);
}

class HostileTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }
    void Start() { ASSERT_EQ(gORQ_Init(1), orq_Success); }
    // The child's folder, inside this test's.
    QString ChildDir(const char* name)
    {
        const QString dir = privateFolder() + "/" + name;
        EXPECT_TRUE(QDir().mkpath(dir));
        return dir;
    }
    void ExpectChildPasses(const std::string& test, int seconds)
    {
        const sChildResult r = RunChild(test, ChildDir(test.c_str()), seconds);
        EXPECT_TRUE(r.exited && r.code == 0 && r.log.contains("[  PASSED  ] 1 test")) << Describe(r);
    }
};

// --- a thread that initialises and ends -------------------------------------------------------

TEST(HostileChild, InitOnAThreadThatEnds)
{
    HOSTILE_CHILD_FOLDER();
    int first = -1;
    std::thread([&] { first = gORQ_Init(1); }).join();
    ASSERT_EQ(first, orq_Success);
    // The library stays usable from other threads ...
    unsigned n = 99;
    EXPECT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Camera, &n), orq_Success);
    EXPECT_EQ(n, 0u);
    // ... is released on another one, started again, and the process ends
    // normally while it is initialised.
    EXPECT_EQ(gORQ_Release(), orq_Success);
    int again = -1;
    std::thread([&] { again = gORQ_Init(1); }).join();
    EXPECT_EQ(again, orq_Success);
    EXPECT_EQ(gORQ_IsInitialized(), orq_Success);
}

TEST_F(HostileTest, InitOnAThreadThatEndsLeavesAProcessThatEndsCleanly)
{
    ExpectChildPasses("InitOnAThreadThatEnds", 120);
}

// --- special files ---------------------------------------------------------------------------

TEST(HostileChild, SpecialFilesAreRefusedWithoutBlocking)
{
    HOSTILE_CHILD_FOLDER();
    ASSERT_EQ(gORQ_Init(1), orq_Success);
    const QString fifo = folder + "/points.obc";
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    wchar_t id[256];
    // Nobody writes the FIFO: refused at once, and the API stays free for
    // other threads meanwhile.
    std::atomic<bool> done{false};
    std::thread other([&] {
        unsigned n = 0;
        while (!done) {
            EXPECT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Reference, &n), orq_Success);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const struct {
        const char* what;
        QString file;
        int format;
        int kind;
    } refused[] = {
        {"FIFO", fifo, orq_FormatOBC, orq_Cmp_Reference},
        {"FIFO camera", fifo, orq_FormatIOR, orq_Cmp_Camera},
        {"device", "/dev/null", orq_FormatOBC, orq_Cmp_Reference},
        {"proc entry", "/proc/self/limits", orq_FormatOCN, orq_Cmp_Reference},
        {"folder", folder, orq_FormatOBC, orq_Cmp_Reference},
    };
    for (const auto& c : refused)
        EXPECT_EQ(gORQ_Components_Import(c.kind, L"x", W(c.file).c_str(), c.format, id, 256), orq_InputInvalid)
            << c.what;
    EXPECT_EQ(gORQ_Template_Obj_ImportOld(W(fifo).c_str()), orq_InputInvalid);
    EXPECT_NE(gORQ_Project_ImportXPK(W(fifo).c_str()), orq_Success);
    EXPECT_NE(gORQ_Project_LoadMeasurement(W(fifo).c_str(), id, 256), orq_Success);
    done = true;
    other.join();
    unsigned n = 99;
    EXPECT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Reference, &n), orq_Success);
    EXPECT_EQ(n, 0u);

    // An observation file that is a FIFO refuses its image, the measurement
    // does not start, and nothing hangs.
    OrqTesting::sSyntheticScene scene;
    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(folder, 3, &scene));
    const QString sidecar = scene.images.at(1) + ".zobs";
    ASSERT_TRUE(QFile::remove(sidecar));
    ASSERT_EQ(mkfifo(sidecar.toLocal8Bit().constData(), 0600), 0);
    EXPECT_NE(gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent), orq_Success);
}

TEST_F(HostileTest, SpecialFilesAreRefusedWithoutBlocking)
{
    ExpectChildPasses("SpecialFilesAreRefusedWithoutBlocking", 120);
}

// --- releasing while a host thread waits --------------------------------------------------------

std::atomic<int> gReleaseFromCallback{0};

int ReleasingProgress(sORQ_NoGUIProgressInfo*, unsigned long long)
{
    if (gReleaseFromCallback.exchange(0) == 1)
        gORQ_Release();
    return 0;
}

TEST(HostileChild, ReleaseWakesAWaiter)
{
    HOSTILE_CHILD_FOLDER();
    for (const bool fromCallback : {false, true}) {
        SCOPED_TRACE(fromCallback ? "released by the progress callback" : "released by another thread");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        OrqTesting::sSyntheticScene scene;
        ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(folder + (fromCallback ? "/b" : "/a"), 4, &scene));
        ASSERT_EQ(gORQ_SetNoGUIProgressCallback(&ReleasingProgress, 0), orq_Success);
        wchar_t id[256];
        ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(id, 256, orq_MeasureFlag_Silent), orq_Success);
        std::atomic<int> waited{-1};
        std::thread waiter([&] { waited = gORQ_Project_WaitForMeasurementNoGUI(id, -1); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (fromCallback)
            gReleaseFromCallback = 1;
        else
            EXPECT_EQ(gORQ_Release(), orq_Success);
        waiter.join();
        // Released before the end: the waiter learns that the library went.
        // (A measurement that had already ended reports success.)
        EXPECT_TRUE(waited == orq_NotInitialized || waited == orq_Success) << waited;
        for (int i = 0; i < 500 && gORQ_IsInitialized() == orq_Success; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(gORQ_IsInitialized(), orq_NotInitialized);
    }
    // And it starts again.
    ASSERT_EQ(gORQ_Init(1), orq_Success);
    EXPECT_EQ(gORQ_Release(), orq_Success);
}

TEST_F(HostileTest, ReleaseWakesAWaiterOnAnotherThread)
{
    ExpectChildPasses("ReleaseWakesAWaiter", 120);
}

// --- objects held by the host ---------------------------------------------------------------------

TEST_F(HostileTest, ObjectsHeldOpenForReadingCannotBeDeletedOrClosed)
{
    Start();
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof(bar));
    SetText(bar.sName, ORQ_NAME_LENGTH, L"Bar");
    bar.iPoint1 = 1;
    bar.iPoint2 = 2;
    bar.dDistance = 1000;
    wchar_t id[256];
    ASSERT_EQ(gORQ_Components_CreateScale(&bar, id, 256), orq_Success);
    void* h = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Scales, id), orq_LockingDataFailed);
    sORQ_Scale back;
    EXPECT_EQ(gORQ_Scale_Obj_GetData(h, &back), orq_Success);
    EXPECT_EQ(std::wstring(back.sName), L"Bar");
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    EXPECT_EQ(gORQ_Components_Delete(orq_Cmp_Scales, id), orq_Success);

    // A measurement held for reading stays loaded.
    OrqTesting::sSyntheticScene scene;
    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(privateFolder(), 3, &scene));
    wchar_t m[256];
    ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gORQ_Project_WaitForMeasurementNoGUI(m, 300000), orq_Success);
    ASSERT_EQ(gORQ_Object_Open(m, orq_OpenRead, &h), orq_Success);
    EXPECT_EQ(gORQ_Project_CloseMeasurement(m), orq_LockingDataFailed);
    unsigned images = 0;
    EXPECT_EQ(gORQ_Project_GetImageCount(h, &images), orq_Success);
    EXPECT_EQ(images, 3u);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    EXPECT_EQ(gORQ_Project_CloseMeasurement(m), orq_Success);
}

TEST_F(HostileTest, OnlyComponentsAndMeasurementsOpen)
{
    Start();
    for (const wchar_t* id : {L"/catalog/camera", L"/catalog/template", L"/kernel/project_cmd", L"/globals.obj",
                              L"/kernel/reference_create", L"/projects/x/img/1.obj", L"/catalog/camera/../x.obj",
                              L"/projects/../project.obj", L"/"}) {
        for (int mode : {orq_OpenRead, orq_OpenReadWrite}) {
            void* h = reinterpret_cast<void*>(1);
            EXPECT_EQ(gORQ_Object_Open(id, mode, &h), orq_InputInvalid) << QString::fromWCharArray(id).toStdString();
            EXPECT_EQ(h, nullptr);
        }
    }
    // Nothing stays held: a camera can be made.
    const sORQ_Camera cam = HostileSmallCamera(L"C");
    wchar_t id[256];
    EXPECT_EQ(gORQ_Components_CreateCamera(&cam, id, 256), orq_Success);
}

// --- log lines of failed calls ---------------------------------------------------------------

// The log is where a host learns why a call failed: each line names the call
// and the reason, also where the kernel gives no text of its own.
TEST_F(HostileTest, LogLinesOfFailedCallsNameTheCallAndTheReason)
{
    Start();
    OrqTesting::LogCapture log("velmar");
    wchar_t id[256];
    EXPECT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"", L"/nonexistent.obc", orq_FormatOBC, id, 256),
              orq_InputInvalid);

    const sORQ_Camera cam = HostileSmallCamera(L"logged camera");
    wchar_t small[4];
    EXPECT_EQ(gORQ_Components_CreateCamera(&cam, small, 4), orq_InputInvalid);

    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof(item));
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, item.sID, ORQ_NAME_LENGTH), orq_Success);
    item.uAmount = 1;
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof(templ));
    SetText(templ.sName, ORQ_NAME_LENGTH, L"logged template");
    templ.uItemCount = 1;
    templ.pItems = &item;
    templ.cSettings = OrqTesting::WorkingSettings();
    ASSERT_EQ(gORQ_Components_CreateTemplate(&templ, id, 256), orq_Success);
    ASSERT_EQ(gORQ_Project_UseTemplate(id, true), orq_Success);
    ASSERT_EQ(gORQ_Project_AddImage(3, L"/nonexistent/image.png"), orq_Success);
    wchar_t m[256];
    EXPECT_NE(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_Success);

    const std::string text = log.Text().toStdString();
    for (const char* line :
         {"Components_Import: the kernel did not import /nonexistent.obc (no such file)",
          "Components_CreateCamera: the new item could not be completed (4: input invalid, its identifier does not "
          "fit the caller's buffer); it is removed again",
          "Project_StartMeasureNoGUI: images of camera 3 not added ("})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    EXPECT_EQ(text.find("not added ()"), std::string::npos) << text;
    EXPECT_EQ(text.find(" ()"), std::string::npos) << text;
}

// --- results that cannot be saved -------------------------------------------------------------------

// A run whose project file cannot be written at its end fails with the
// kernel's reason in the log; its results stay loaded, and closing saves them
// once the file can be written. (The kernel's test hook lowers its file size
// limit below that of the measured project.)
TEST_F(HostileTest, ResultsThatCannotBeSavedFailTheRunAndStayLoaded)
{
    Start();
    struct LimitGuard {
        ~LimitGuard() { qunsetenv("ZEPH_MAX_FILE_BYTES"); }
    } limitGuard;
    // The same scene measured once as it should be gives the measured file's size.
    OrqTesting::sSyntheticScene scene;
    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(privateFolder() + "/first", 3, &scene));
    ASSERT_EQ(gORQ_Project_SetName(L"Saved", 0), orq_Success);
    wchar_t m[256];
    ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gORQ_Project_WaitForMeasurementNoGUI(m, 300000), orq_Success);
    ASSERT_EQ(gORQ_Project_CloseMeasurement(m), orq_Success);
    const qint64 measured = QFileInfo(privateFolder() + "/first/projects/Saved/Saved.xpk").size();
    ASSERT_GT(measured, 0);

    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(privateFolder() + "/second", 3, &scene));
    ASSERT_EQ(gORQ_Project_SetName(L"Limit", 0), orq_Success);
    qputenv("ZEPH_MAX_FILE_BYTES", QByteArray::number(measured / 2));
    OrqTesting::LogCapture log("velmar");
    ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gORQ_Project_WaitForMeasurementNoGUI(m, 300000), orq_Failed);
    const std::string text = log.Text().toStdString();
    EXPECT_NE(text.find("Project_WaitForMeasurementNoGUI: the measurement /projects/Limit/project.obj failed: its "
                        "results could not be saved (the project cannot be saved"),
              std::string::npos)
        << text;

    void* h = nullptr;
    ASSERT_EQ(gORQ_Object_Open(m, orq_OpenRead, &h), orq_Success);
    unsigned points = 0;
    EXPECT_EQ(gORQ_Project_GetCoordinateCount(h, &points, orq_PointType_All), orq_Success);
    EXPECT_GT(points, 10u);
    EXPECT_EQ(gORQ_Object_Close(h), orq_Success);
    const QString file = privateFolder() + "/second/projects/Limit/Limit.xpk";
    const qint64 unmeasured = QFileInfo(file).size();
    EXPECT_LT(unmeasured, measured / 2);

    qunsetenv("ZEPH_MAX_FILE_BYTES");
    EXPECT_EQ(gORQ_Project_CloseMeasurement(m), orq_Success);
    EXPECT_GT(QFileInfo(file).size(), measured / 2);
}

// --- export targets -------------------------------------------------------------------------------

// Every export writes its own target and nothing else: links planted at the
// target or at a temporary name, FIFOs, devices, folders and read-only files.
TEST_F(HostileTest, ExportsWriteOnlyTheirOwnTarget)
{
    Start();
    OrqTesting::sSyntheticScene scene;
    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(privateFolder(), 3, &scene));
    wchar_t m[256];
    ASSERT_EQ(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gORQ_Project_WaitForMeasurementNoGUI(m, 300000), orq_Success);

    const QString out = privateFolder() + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    const QString victim = privateFolder() + "/victim.txt";
    ASSERT_NO_FATAL_FAILURE(WriteFile(victim, "precious\n"));
    // A link at the name the old writer used for its temporary file.
    const QString target = out + "/points.obc";
    ASSERT_EQ(symlink(victim.toLocal8Bit().constData(), (target + ".tmp").toLocal8Bit().constData()), 0);
    EXPECT_EQ(gORQ_Project_Export3dPoints(m, W(target).c_str(), 0, 0), orq_Success);
    EXPECT_TRUE(ReadFile(target).startsWith("#") || ReadFile(target).size() > 20);
    EXPECT_EQ(ReadFile(victim), "precious\n");

    const QString link = out + "/link.obc";
    ASSERT_EQ(symlink(victim.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
    const QString fifo = out + "/fifo.obc";
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString readOnly = out + "/read-only.obc";
    ASSERT_NO_FATAL_FAILURE(WriteFile(readOnly, "kept\n"));
    ASSERT_EQ(chmod(readOnly.toLocal8Bit().constData(), 0444), 0);
    const QString folder = out + "/folder.obc";
    ASSERT_TRUE(QDir().mkpath(folder));
    const bool root = geteuid() == 0; // root writes read-only files anyway
    for (const QString& bad : {link, fifo, QString("/dev/null"), folder, readOnly}) {
        if (bad == readOnly && root)
            continue;
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(gORQ_Project_Export3dPoints(m, W(bad).c_str(), 0, 0), orq_InputInvalid);
        EXPECT_EQ(gORQ_Project_ExportXPK(m, W(bad).c_str()), orq_InputInvalid);
        EXPECT_EQ(gORQ_Project_ExportEor(m, W(bad).c_str()), orq_InputInvalid);
        EXPECT_EQ(gORQ_Project_Export2dPoints(m, W(bad).c_str(), 0), orq_InputInvalid);
    }
    EXPECT_EQ(ReadFile(victim), "precious\n");
    EXPECT_EQ(ReadFile(readOnly), "kept\n");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    struct stat st;
    ASSERT_EQ(lstat(fifo.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    // The project file carries its pixels compactly and reads back.
    const QString xpk = out + "/whole.xpk";
    ASSERT_EQ(gORQ_Project_ExportXPK(m, W(xpk).c_str()), orq_Success);
    const qint64 pixels = qint64(scene.synth.camera.resolutionX) * scene.synth.camera.resolutionY * 3;
    EXPECT_LT(QFileInfo(xpk).size(), pixels / 4) << "the pixels took " << QFileInfo(xpk).size() << " bytes";
    ASSERT_EQ(gORQ_Project_CloseMeasurement(m), orq_Success);
    const QString elsewhere = privateFolder() + "/projects2";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_EQ(gORQ_SetProjectDirectory(W(elsewhere).c_str()), orq_Success);
    wchar_t loaded[256];
    ASSERT_EQ(gORQ_Project_LoadMeasurement(W(xpk).c_str(), loaded, 256), orq_Success);
    void* h = nullptr;
    ASSERT_EQ(gORQ_Object_Open(loaded, orq_OpenRead, &h), orq_Success);
    unsigned images = 0;
    EXPECT_EQ(gORQ_Project_GetImageCount(h, &images), orq_Success);
    EXPECT_EQ(images, 3u);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    // Its project is loaded now: loading or importing the file again gives 1,
    // as the header says, and the log names the file and the reason; a file
    // that holds no project gives 1 too, a folder 4.
    {
        OrqTesting::LogCapture log("velmar");
        EXPECT_EQ(gORQ_Project_LoadMeasurement(W(xpk).c_str(), loaded, 256), orq_Failed);
        EXPECT_EQ(gORQ_Project_ImportXPK(W(xpk).c_str()), orq_Failed);
        const QString junk = out + "/junk.xpk";
        ASSERT_NO_FATAL_FAILURE(WriteFile(junk, "no project\n"));
        EXPECT_EQ(gORQ_Project_LoadMeasurement(W(junk).c_str(), loaded, 256), orq_Failed);
        EXPECT_EQ(gORQ_Project_ImportXPK(W(out).c_str()), orq_InputInvalid);
        const std::string text = log.Text().toStdString();
        for (const char* call : {"Project_LoadMeasurement: ", "Project_ImportXPK: "})
            EXPECT_NE(text.find(call + xpk.toStdString() + ": the project exists"), std::string::npos) << text;
        EXPECT_NE(text.find("Project_LoadMeasurement: " + junk.toStdString() + ": "), std::string::npos) << text;
    }

    // An empty range of points is refused and writes nothing.
    const QString none = out + "/none.obc";
    EXPECT_EQ(gORQ_Project_Export3dPoints(m, W(none).c_str(), 900000, 900010), orq_InputInvalid);
    EXPECT_FALSE(QFileInfo::exists(none));
    // No temporary file is left behind.
    for (const QString& name : QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System))
        EXPECT_FALSE(name.endsWith(".tmp") && name != "points.obc.tmp") << name.toStdString();
}

// --- large valid inputs ---------------------------------------------------------------------------

// Imports are bounded in points with a clear refusal; a large item that is
// accepted does not make later, unrelated changes rewrite it.
TEST_F(HostileTest, LargeImportsAreBoundedAndDoNotSlowLaterChanges)
{
    Start();
    auto pointsFile = [&](const QString& name, int count) {
        QByteArray text;
        text.reserve(count * 24);
        for (int k = 1; k <= count; ++k)
            text += QByteArray::number(k) + " " + QByteArray::number(k % 1000) + ".5 " + QByteArray::number(k / 1000) +
                    " 0\n";
        const QString file = privateFolder() + "/" + name;
        WriteFile(file, text);
        return W(file);
    };
    wchar_t id[256];
    const std::wstring tooMany = pointsFile("too-many.obc", 100001);
    EXPECT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"", tooMany.c_str(), orq_FormatOBC, id, 256), orq_InputInvalid);
    std::vector<sORQ_Point> points(100001);
    for (int k = 0; k < 100001; ++k) {
        std::memset(&points[k], 0, sizeof(sORQ_Point));
        points[k].iValidValues = orq_ValidNumber | orq_ValidCoordinate;
        points[k].iNum = k + 1;
    }
    sORQ_Reference ref;
    std::memset(&ref, 0, sizeof(ref));
    SetText(ref.sName, ORQ_NAME_LENGTH, L"Huge");
    ref.uPointCapacity = 100001;
    ref.pPoints = points.data();
    EXPECT_EQ(gORQ_Components_CreateReference(&ref, id, 256), orq_InputInvalid);
    unsigned n = 99;
    ASSERT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Reference, &n), orq_Success);
    EXPECT_EQ(n, 0u);

    const std::wstring large = pointsFile("large.obc", 20000);
    ASSERT_EQ(gORQ_Components_Import(orq_Cmp_Reference, L"Large", large.c_str(), orq_FormatOBC, id, 256), orq_Success);
    const QString database = privateFolder() + "/kernel/ORQ.mxpk";
    const QString journal = database + ".journal";
    struct stat db1, j1, db2, j2;
    ASSERT_EQ(stat(database.toLocal8Bit().constData(), &db1), 0);
    ASSERT_EQ(stat(journal.toLocal8Bit().constData(), &j1), 0);
    sORQ_Scale bar;
    std::memset(&bar, 0, sizeof(bar));
    SetText(bar.sName, ORQ_NAME_LENGTH, L"Bar");
    bar.iPoint1 = 1;
    bar.iPoint2 = 2;
    bar.dDistance = 10;
    ASSERT_EQ(gORQ_Components_CreateScale(&bar, id, 256), orq_Success);
    ASSERT_EQ(stat(database.toLocal8Bit().constData(), &db2), 0);
    ASSERT_EQ(stat(journal.toLocal8Bit().constData(), &j2), 0);
    EXPECT_EQ(db2.st_ino, db1.st_ino);
    EXPECT_LT(j2.st_size - j1.st_size, 64 * 1024) << "a new scale bar wrote " << (j2.st_size - j1.st_size) << " bytes";
    // Both survive a new start.
    ASSERT_EQ(gORQ_Release(), orq_Success);
    ASSERT_EQ(gORQ_Init(1), orq_Success);
    ASSERT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Reference, &n), orq_Success);
    EXPECT_EQ(n, 1u);
    ASSERT_EQ(gORQ_Components_GetItemCount(orq_Cmp_Scales, &n), orq_Success);
    EXPECT_EQ(n, 1u);
}

// --- values and names ----------------------------------------------------------------------------------

// A subnormal value stored through the API exports and reads back.
TEST_F(HostileTest, SubnormalValuesExportAndReadBack)
{
    Start();
    sORQ_Camera cam;
    std::memset(&cam, 0, sizeof(cam));
    SetText(cam.sName, ORQ_NAME_LENGTH, L"Tiny");
    cam.iResolutionX = 100;
    cam.iResolutionY = 80;
    cam.dSensorWidth = 10;
    cam.dSensorHeight = 8;
    cam.dCK = 20;
    cam.cDistortion.dA3 = std::numeric_limits<double>::denorm_min();
    cam.cDistortion.dB1 = -1e-310;
    wchar_t id[256];
    ASSERT_EQ(gORQ_Components_CreateCamera(&cam, id, 256), orq_Success);
    void* h = nullptr;
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    const std::wstring ior = W(privateFolder() + "/tiny.ior");
    ASSERT_EQ(gORQ_Camera_Obj_ExportIOR(h, ior.c_str()), orq_Success);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
    ASSERT_EQ(gORQ_Components_Import(orq_Cmp_Camera, L"", ior.c_str(), orq_FormatIOR, id, 256), orq_Success);
    ASSERT_EQ(gORQ_Object_Open(id, orq_OpenRead, &h), orq_Success);
    sORQ_Camera back;
    ASSERT_EQ(gORQ_Camera_Obj_GetData(h, &back), orq_Success);
    EXPECT_EQ(back.cDistortion.dA3, std::numeric_limits<double>::denorm_min());
    EXPECT_EQ(back.cDistortion.dB1, -1e-310);
    ASSERT_EQ(gORQ_Object_Close(h), orq_Success);
}

// A name that fits the record but not a file name of the project is refused
// as bad input.
TEST_F(HostileTest, AProjectNameTooLongForAFileNameIsBadInput)
{
    Start();
    OrqTesting::sSyntheticScene scene;
    ASSERT_NO_FATAL_FAILURE(PrepareMeasurement(privateFolder(), 3, &scene));
    const std::wstring name(140, L'\u00e9'); // 280 bytes in UTF-8
    ASSERT_EQ(gORQ_Project_SetName(name.c_str(), 0), orq_Success);
    wchar_t m[256];
    EXPECT_EQ(gORQ_Project_StartMeasureNoGUI(m, 256, orq_MeasureFlag_Silent), orq_InputInvalid);
}

} // namespace
