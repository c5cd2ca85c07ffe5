// Measurements without GUI as a host runs them: libORQ.so loaded at run time
// (dlopen) and driven through its C entries only, on a scene of the kernel's
// generator. What a host must be able to rely on when a start is refused, a
// measurement fails, or the progress callback releases the library.
#include "ORQ_API.h"
#include "ORQ_ProjectFileRows_test.h"
#include "ORQ_ShippedScene_test.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

extern char** environ;

namespace {

constexpr int kHostImages = 8;

// The C entries this host uses, looked up in the loaded library.
struct sHostApi {
    decltype(&gORQ_Init) init = nullptr;
    decltype(&gORQ_Release) release = nullptr;
    decltype(&gORQ_IsInitialized) isInitialized = nullptr;
    decltype(&gORQ_SetProjectDirectory) setProjectDirectory = nullptr;
    decltype(&gORQ_SetNoGUIProgressCallback) setProgressCallback = nullptr;
    decltype(&gORQ_Components_CreateCamera) createCamera = nullptr;
    decltype(&gORQ_Components_Import) import = nullptr;
    decltype(&gORQ_Components_CreateTemplate) createTemplate = nullptr;
    decltype(&gORQ_Project_UseTemplate) useTemplate = nullptr;
    decltype(&gORQ_Project_SetName) setName = nullptr;
    decltype(&gORQ_Project_AddImage) addImage = nullptr;
    decltype(&gORQ_Project_StartMeasureNoGUI) start = nullptr;
    decltype(&gORQ_Project_WaitForMeasurementNoGUI) wait = nullptr;
    decltype(&gORQ_Project_GetProjectCount) projectCount = nullptr;
    decltype(&gORQ_Object_Open) objectOpen = nullptr;
    decltype(&gORQ_Object_Close) objectClose = nullptr;
    decltype(&gORQ_Project_GetImageCount) imageCount = nullptr;
    decltype(&gORQ_Project_GetCoordinateCount) coordinateCount = nullptr;
    decltype(&gORQ_Project_GetCoordinates) coordinates = nullptr;
    decltype(&gORQ_Project_GetMagicNumbers) magicNumbers = nullptr;
    decltype(&gORQ_Project_CloseMeasurement) closeMeasurement = nullptr;
    decltype(&gORQ_Project_LoadMeasurement) loadMeasurement = nullptr;
    decltype(&gORQ_Project_MeasureWithGUI) measureWithGui = nullptr;
    decltype(&gORQ_Project_Export2dPoints) export2d = nullptr;
    decltype(&gORQ_Project_GetEor) getEor = nullptr;

    // Loads the library (kept until the process ends, as a host does) and
    // finds every entry; empty when all were found, else what went wrong.
    std::string Load()
    {
        void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return dlerror();
        OrqShippedScene::cEntryFinder find(library);
        find(init, "gORQ_Init");
        find(release, "gORQ_Release");
        find(isInitialized, "gORQ_IsInitialized");
        find(setProjectDirectory, "gORQ_SetProjectDirectory");
        find(setProgressCallback, "gORQ_SetNoGUIProgressCallback");
        find(createCamera, "gORQ_Components_CreateCamera");
        find(import, "gORQ_Components_Import");
        find(createTemplate, "gORQ_Components_CreateTemplate");
        find(useTemplate, "gORQ_Project_UseTemplate");
        find(setName, "gORQ_Project_SetName");
        find(addImage, "gORQ_Project_AddImage");
        find(start, "gORQ_Project_StartMeasureNoGUI");
        find(wait, "gORQ_Project_WaitForMeasurementNoGUI");
        find(projectCount, "gORQ_Project_GetProjectCount");
        find(objectOpen, "gORQ_Object_Open");
        find(objectClose, "gORQ_Object_Close");
        find(imageCount, "gORQ_Project_GetImageCount");
        find(coordinateCount, "gORQ_Project_GetCoordinateCount");
        find(coordinates, "gORQ_Project_GetCoordinates");
        find(magicNumbers, "gORQ_Project_GetMagicNumbers");
        find(closeMeasurement, "gORQ_Project_CloseMeasurement");
        find(loadMeasurement, "gORQ_Project_LoadMeasurement");
        find(measureWithGui, "gORQ_Project_MeasureWithGUI");
        find(export2d, "gORQ_Project_Export2dPoints");
        find(getEor, "gORQ_Project_GetEor");
        return find.Missing().empty() ? std::string() : "no " + find.Missing();
    }
};

sHostApi gHost;

std::wstring HostWide(const QString& text)
{
    return text.toStdWString();
}

// The library's folders below `folder`, as a host keeps its own data apart.
void UseHostFolders(const QString& folder)
{
    for (const char* sub : {"config", "data", "appdata", "documents", "kernel", "projects"})
        QDir().mkpath(folder + "/" + sub);
    qputenv("XDG_CONFIG_HOME", (folder + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (folder + "/data").toLocal8Bit());
    qputenv("ORQ_APPDATA_DIR", (folder + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (folder + "/documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", (folder + "/kernel").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("ZEPH_FAIL");
    OrqHostRuntime::UseOwnRuntimeFolder();
}

// Runs the shipped scene generator with `args`; fails the test when it
// does not finish within `waitMs` or ends with an error.
void RunShippedSynth(const QStringList& args, int waitMs)
{
    QProcess synth;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    synth.setProcessEnvironment(env);
    synth.start(ORQ_SHIPPED_SYNTH, args);
    ASSERT_TRUE(synth.waitForFinished(waitMs));
    ASSERT_EQ(synth.exitCode(), 0) << synth.readAllStandardError().toStdString();
}

// The generator's scene (8-bit PGM images of the camera's size, with their
// observation files) in `folder`.
void MakeHostScene(const QString& folder)
{
    const QStringList args = {"--out", folder, "--images", QString::number(kHostImages), "--reference", "10",
                              "--coded", "6", "--uncoded", "4", "--scales", "0", "--seed", "5", "--pgm"};
    ASSERT_NO_FATAL_FAILURE(RunShippedSynth(args, 120000));
}

// Components of the scene in the library's catalogue: its camera and
// reference set, and a template of both with `settings`. The template's
// identifier goes into `templateId`.
void CreateHostTemplate(const QString& scene, const sORQ_TemplateSettings& settings, std::wstring* templateId)
{
    QFile truth(scene + "/truth.txt");
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly | QIODevice::Text));
    const QStringList c = QString(truth.readAll()).section('\n', 1, 1).split(' ', Qt::SkipEmptyParts);
    ASSERT_GE(c.size(), 15);
    ASSERT_EQ(c[0], "camera");
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Host camera");
    camera.iResolutionX = c[1].toInt();
    camera.iResolutionY = c[2].toInt();
    camera.dSensorWidth = c[3].toDouble();
    camera.dSensorHeight = c[4].toDouble();
    camera.dCK = std::fabs(c[5].toDouble());
    double* distortion[9] = {&camera.cDistortion.dXh, &camera.cDistortion.dYh, &camera.cDistortion.dA1,
                             &camera.cDistortion.dA2, &camera.cDistortion.dA3, &camera.cDistortion.dB1,
                             &camera.cDistortion.dB2, &camera.cDistortion.dC1, &camera.cDistortion.dC2};
    for (int k = 0; k < 9; ++k)
        *distortion[k] = c[6 + k].toDouble();
    sORQ_ComponentListItem items[2];
    std::memset(items, 0, sizeof items);
    ASSERT_EQ(gHost.createCamera(&camera, items[0].sID, ORQ_NAME_LENGTH), orq_Success);
    ASSERT_EQ(gHost.import(orq_Cmp_Reference, L"Host frame", HostWide(scene + "/reference.obc").c_str(), orq_FormatOBC,
                           items[1].sID, ORQ_NAME_LENGTH),
              orq_Success);
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Host template");
    templ.uItemCount = 2;
    templ.pItems = items;
    templ.cSettings = settings;
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.createTemplate(&templ, id, ORQ_NAME_LENGTH), orq_Success);
    *templateId = id;
}

QStringList HostImages(const QString& scene)
{
    QStringList images;
    for (int v = 1; v <= kHostImages; ++v)
        images << scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
    return images;
}

// What the next measurement starts from: the template, the name and images.
void PrepareStart(const std::wstring& templateId, const std::wstring& name, const QStringList& images)
{
    ASSERT_EQ(gHost.useTemplate(templateId.c_str(), true), orq_Success);
    ASSERT_EQ(gHost.setName(name.c_str(), 1), orq_Success);
    for (const QString& image : images)
        ASSERT_EQ(gHost.addImage(0, HostWide(image).c_str()), orq_Success);
}

// What a finished measurement holds, as a host reads it.
struct sHostResult {
    unsigned images = 0;
    std::vector<sORQ_Point> points;
    sORQ_MagicNumbers magic;
};

void ReadHostResult(const wchar_t* id, sHostResult* result)
{
    void* handle = nullptr;
    ASSERT_EQ(gHost.objectOpen(id, 0, &handle), orq_Success);
    EXPECT_EQ(gHost.imageCount(handle, &result->images), orq_Success);
    unsigned count = 0;
    EXPECT_EQ(gHost.coordinateCount(handle, &count, orq_PointType_All), orq_Success);
    result->points.assign(count, sORQ_Point());
    if (count)
        EXPECT_EQ(gHost.coordinates(handle, result->points.data(), count, orq_PointType_All), orq_Success);
    std::memset(&result->magic, 0, sizeof result->magic);
    EXPECT_EQ(gHost.magicNumbers(handle, &result->magic), orq_Success);
    EXPECT_EQ(gHost.objectClose(handle), orq_Success);
}

// The numbers of the scene's points (truth.txt).
std::vector<int> ScenePointNumbers(const QString& scene)
{
    std::vector<int> numbers;
    QFile truth(scene + "/truth.txt");
    if (truth.open(QIODevice::ReadOnly | QIODevice::Text))
        for (const QString& line : QString(truth.readAll()).split('\n'))
            if (line.startsWith("point "))
                numbers.push_back(line.section(' ', 1, 1).toInt());
    return numbers;
}

// The scene's view v (from 1) as a photograph `file` in `format` ("JPEG",
// "PNG" or "TIFF", the latter LZW-compressed in tiles), its observation file
// beside it.
void WriteHostPhotograph(const QString& scene, int v, const QString& file, const char* format)
{
    const QString view = scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
    const QImage grey = QImage(view).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(grey.isNull()) << view.toStdString();
    if (std::strcmp(format, "TIFF") == 0) {
        TIFF* t = TIFFOpen(file.toUtf8().constData(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, grey.width());
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, grey.height());
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField(t, TIFFTAG_TILELENGTH, 256);
        std::vector<unsigned char> tile(256 * 256);
        for (int y0 = 0; y0 < grey.height(); y0 += 256)
            for (int x0 = 0; x0 < grey.width(); x0 += 256) {
                std::fill(tile.begin(), tile.end(), 0);
                for (int y = 0; y < 256 && y0 + y < grey.height(); ++y)
                    std::memcpy(tile.data() + y * 256, grey.constScanLine(y0 + y) + x0,
                                std::size_t(std::min(256, grey.width() - x0)));
                ASSERT_GE(TIFFWriteTile(t, tile.data(), uint32_t(x0), uint32_t(y0), 0, 0), 0);
            }
        TIFFClose(t);
    } else {
        ASSERT_TRUE(grey.save(file, format)) << file.toStdString();
    }
    QFile::remove(file + ".zobs");
    ASSERT_TRUE(QFile::copy(view + ".zobs", file + ".zobs"));
}

// The library's log as it stands once it holds `text` (it is written by a
// thread of its own), or after five seconds.
QString LibraryLogOnce(const QString& text)
{
    const QString file = QString::fromLocal8Bit(qgetenv("ORQ_APPDATA_DIR")) + "/ORQ.log";
    QString log;
    for (int n = 0; n < 100; ++n) {
        QFile f(file);
        log = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        if (log.contains(text))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return log;
}

std::atomic<bool> gHoldMeasurement{false};

// Holds the measurement in its first progress event until the test lets
// it go (at most a minute).
int HoldTheMeasurement(sORQ_NoGUIProgressInfo*, unsigned long long)
{
    for (int n = 0; n < 3000 && gHoldMeasurement.load(); ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

// --- child processes: a host that releases the library from its callback ----

const char* HostChildFolder()
{
    return std::getenv("ORQ_HOST_CHILD");
}

std::atomic<bool> gReleasedInCallback{false};

// Releases the library once the image work is under way (the image threads
// are reading ahead then).
int ReleaseWhenImagesAreRead(sORQ_NoGUIProgressInfo* info, unsigned long long)
{
    if (info && info->dMeasureProgress > 0 && !gReleasedInCallback.exchange(true))
        gHost.release();
    return 0;
}

// In a child process: its folders, the library loaded and initialised.
void StartChildLibrary(QString* folder, QString* scene)
{
    *folder = QString::fromLocal8Bit(HostChildFolder());
    *scene = QString::fromLocal8Bit(qgetenv("ORQ_HOST_SCENE"));
    UseHostFolders(*folder);
    const std::string loaded = gHost.Load();
    ASSERT_TRUE(loaded.empty()) << loaded;
    ASSERT_EQ(gHost.init(1), orq_Success);
    ASSERT_EQ(gHost.setProjectDirectory(HostWide(*folder + "/projects").c_str()), orq_Success);
}

// Runs in a process of its own (the parent test below starts it): a host
// whose progress callback releases the library. Wait answers 2, then the
// process ends by returning from main, as the host's would; the parent
// checks that it ended cleanly.
TEST(HostMeasureChild, ReleaseFromTheProgressCallback)
{
    if (!HostChildFolder())
        GTEST_SKIP() << "runs in a child process of its parent test";
    QString folder, scene;
    ASSERT_NO_FATAL_FAILURE(StartChildLibrary(&folder, &scene));
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(scene, OrqTesting::WorkingSettings(), &templateId));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"Released", HostImages(scene)));
    ASSERT_EQ(gHost.setProgressCallback(&ReleaseWhenImagesAreRead, 0), orq_Success);
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 120000), orq_NotInitialized);
    EXPECT_TRUE(gReleasedInCallback.load());
    EXPECT_EQ(gHost.isInitialized(), orq_NotInitialized);
}

// CPU time of the whole process (every thread) in milliseconds.
double HostProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Runs in a process of its own: a host that releases the library while the
// measurement searches photographs of some 100,000 small dots each (each
// search runs to its ceiling, many seconds long with the sanitizers), at
// the moment the parent names ($ORQ_HOST_RELEASE_MS after the start). The
// release ends the decoding, thumbnails and searches under way within a
// second of work, whichever pass over the pixels they are in.
TEST(HostMeasureChild, ReleaseDuringASearch)
{
    if (!HostChildFolder())
        GTEST_SKIP() << "runs in a child process of its parent test";
    QString folder, scene;
    ASSERT_NO_FATAL_FAILURE(StartChildLibrary(&folder, &scene));
    // Light dots of 7 px, 11 px apart, in images of the scene camera's size.
    const QImage first(HostImages(scene).first());
    ASSERT_FALSE(first.isNull());
    QImage dots(first.size(), QImage::Format_Grayscale8);
    for (int y = 0; y < dots.height(); ++y) {
        uchar* line = dots.scanLine(y);
        const int dy = y % 11 - 5;
        for (int x = 0; x < dots.width(); ++x) {
            const int dx = x % 11 - 5;
            line[x] = dx * dx + dy * dy <= 12 ? 220 : 40;
        }
    }
    QStringList images;
    for (int k = 0; k < 4; ++k) {
        images << folder + QString("/dots_%1.pgm").arg(k);
        // Photographs of their own: a copy of one is refused.
        dots.scanLine(0)[0] = uchar(40 + k);
        ASSERT_TRUE(dots.save(images.back(), "PGM"));
    }
    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bLoadTargetsFromFile = false;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(scene, settings, &templateId));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"Searching", images));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    // The images are read by then, and searched.
    std::this_thread::sleep_for(std::chrono::milliseconds(qEnvironmentVariableIntValue("ORQ_HOST_RELEASE_MS")));
    ASSERT_EQ(gHost.wait(id, 0), orq_Timeout) << "the measurement ended before the release";
    // The release is measured on the process's CPU clock: the work the
    // searches still do once asked to stop, plus the release's own. A loaded
    // machine stretches the wall clock (threads wait for a core), not that;
    // searches that ran on to their ceiling would spend many seconds.
    const auto before = std::chrono::steady_clock::now();
    const double cpuBefore = HostProcessCpuMs();
    gHost.release();
    const double cpu = HostProcessCpuMs() - cpuBefore;
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    std::printf("release after %d ms took %lld ms, %.0f ms of CPU\n", qEnvironmentVariableIntValue("ORQ_HOST_RELEASE_MS"),
                static_cast<long long>(took.count()), cpu);
    EXPECT_LT(cpu, 1000.0);
    EXPECT_EQ(gHost.isInitialized(), orq_NotInitialized);
}

struct sHostChild {
    pid_t pid = 0;
    QString log;
};

// Starts the test `name` of HostMeasureChild of this program in a new
// process working in `folder`, its output into folder/child.log.
sHostChild StartHostChild(const QString& folder, const QString& scene,
                          const char* name = "ReleaseFromTheProgressCallback", int releaseMs = 0)
{
    sHostChild child;
    child.log = folder + "/child.log";
    const std::string log = child.log.toStdString();
    std::string exe = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=HostMeasureChild.") + name;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    // The child runs its one test whole: this program's shard is not handed
    // on. Qt's offscreen platform keeps a few objects past the end of a
    // process whose application object the library made: no leak check.
    std::vector<std::string> settings = {"ORQ_HOST_CHILD=" + folder.toStdString(),
                                         "ORQ_HOST_SCENE=" + scene.toStdString(),
                                         "ORQ_HOST_RELEASE_MS=" + std::to_string(releaseMs)};
    std::string asan = "ASAN_OPTIONS=detect_leaks=0";
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "GTEST_TOTAL_SHARDS=", 19) == 0 || std::strncmp(*e, "GTEST_SHARD_INDEX=", 18) == 0)
            continue;
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0)
            asan = std::string(*e) + ":detect_leaks=0";
        else
            settings.push_back(*e);
    }
    settings.push_back(asan);
    std::vector<char*> env;
    for (std::string& s : settings)
        env.push_back(s.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&child.pid, exe.c_str(), &actions, nullptr, argv, env.data()) != 0)
        child.pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

// How the child ended: empty when it passed and exited with 0.
std::string HostChildOutcome(const sHostChild& child, int seconds)
{
    if (child.pid == 0)
        return "the child did not start";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    bool timedOut = false;
    while (waitpid(child.pid, &status, WNOHANG) != child.pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    QFile f(child.log);
    const QString log = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    std::string outcome;
    if (timedOut)
        outcome = "timed out";
    else if (WIFSIGNALED(status))
        outcome = "signal " + std::to_string(WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        outcome = "exit " + std::to_string(WEXITSTATUS(status));
    else if (!log.contains("[  PASSED  ] 1 test"))
        outcome = "the test did not pass";
    return outcome.empty() ? outcome : outcome + "\n" + log.right(4000).toStdString();
}

// --- the host in this process ---------------------------------------------------

class HostMeasureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (HostChildFolder())
            return;
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        UseHostFolders(s_dir->path());
        // A host with a Qt application of its own, which the library uses.
        static int argc = 1;
        static char name[] = "host";
        static char* argv[] = {name, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        ASSERT_EQ(QApplication::instance(), app);
        ASSERT_NO_FATAL_FAILURE(MakeHostScene(s_dir->filePath("scene")));
        const std::string loaded = gHost.Load();
        ASSERT_TRUE(loaded.empty()) << loaded;
        ASSERT_EQ(gHost.init(1), orq_Success);
        ASSERT_EQ(gHost.setProjectDirectory(HostWide(s_dir->filePath("projects")).c_str()), orq_Success);
        s_working = new std::wstring;
        ASSERT_NO_FATAL_FAILURE(
            CreateHostTemplate(s_dir->filePath("scene"), OrqTesting::WorkingSettings(), s_working));
    }
    static void TearDownTestSuite()
    {
        if (gHost.isInitialized)
            while (gHost.isInitialized() == orq_Success)
                gHost.release();
        delete s_working;
        s_working = nullptr;
        delete s_dir;
        s_dir = nullptr;
    }
    void SetUp() override
    {
        if (HostChildFolder())
            GTEST_SKIP() << "the child process runs its own test only";
        if (!s_working || s_working->empty())
            GTEST_SKIP() << "no scene or no template";
    }

    static QString Scene() { return s_dir->filePath("scene"); }
    static QString ProjectFolder(const QString& name) { return s_dir->filePath("projects/" + name); }
    // The text of a measurement's project file (its protocol with it); empty
    // when it does not read.
    static QString ProjectFileText(const QString& name)
    {
        QFile project(ProjectFolder(name) + "/" + name + ".xpk");
        return project.open(QIODevice::ReadOnly) ? QString::fromUtf8(project.readAll()) : QString();
    }

    // A photograph of a blank wall, of the scene's images' size, in the
    // test's folder: no target on it, so it cannot be oriented. Empty when
    // it cannot be written.
    static QString WriteBlankWall(const QString& fileName)
    {
        const QSize size = QImage(HostImages(Scene()).first()).size();
        if (size.isEmpty())
            return QString();
        QImage blank(size, QImage::Format_Grayscale8);
        blank.fill(90);
        const QString file = s_dir->filePath(fileName);
        return blank.save(file) ? file : QString();
    }

    static QTemporaryDir* s_dir;
    static std::wstring* s_working;
};

QTemporaryDir* HostMeasureTest::s_dir = nullptr;
std::wstring* HostMeasureTest::s_working = nullptr;

// A start that the kernel refuses for one bad image leaves no project and
// no folder behind, so the name can be used again for the good images.
TEST_F(HostMeasureTest, ARefusedStartLeavesNothingBehind)
{
    QImage small(40, 30, QImage::Format_Grayscale8);
    small.fill(90);
    const QString wrongSize = s_dir->filePath("wrong_size.pgm");
    ASSERT_TRUE(small.save(wrongSize, "PGM"));
    // A photograph whose copy off the card never began.
    const QString empty = s_dir->filePath("empty.jpg");
    QFile(empty).open(QIODevice::WriteOnly);
    // Each refused image is named in the log with the kernel's reason.
    struct sLogged {
        const wchar_t* name;
        QString bad, logged;
    };
    const sLogged cases[] = {
        {L"Missing image", s_dir->filePath("no_such_view.pgm"), "no_such_view.pgm: no image file"},
        {L"Wrong size", wrongSize, "wrong_size.pgm: resolution does not fit the camera"},
        {L"Empty file", empty, "empty.jpg: cannot read image: the file is empty (0 bytes)"},
        {L"Messung_\u00fc\u00df", s_dir->filePath("fehlt_\u00e4.pgm"), "fehlt_\u00e4.pgm: no image file"},
    };
    for (const sLogged& c : cases) {
        const QString name = QString::fromWCharArray(c.name);
        unsigned before = 0;
        ASSERT_EQ(gHost.projectCount(&before), orq_Success);
        QStringList images = HostImages(Scene()).mid(0, 4);
        images.insert(2, c.bad);
        ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, c.name, images));
        wchar_t id[ORQ_NAME_LENGTH];
        std::wmemset(id, L'x', ORQ_NAME_LENGTH);
        EXPECT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed) << name.toStdString();
        EXPECT_EQ(id[0], L'\0') << name.toStdString();
        EXPECT_FALSE(QFileInfo::exists(ProjectFolder(name))) << name.toStdString();
        unsigned count = 99;
        ASSERT_EQ(gHost.projectCount(&count), orq_Success);
        EXPECT_EQ(count, before) << name.toStdString();
        const QString log = LibraryLogOnce(c.logged);
        EXPECT_TRUE(log.contains("images of camera 0 not added (" + c.bad)) << c.logged.toStdString();
        EXPECT_TRUE(log.contains(c.logged)) << c.logged.toStdString();

        // The same name with the good images only.
        ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, c.name, HostImages(Scene()).mid(0, 4)));
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success) << name.toStdString();
        EXPECT_EQ(gHost.wait(id, 240000), orq_Success) << name.toStdString();
        EXPECT_TRUE(QFileInfo(ProjectFolder(name) + "/" + name + ".xpk").isFile()) << name.toStdString();
    }
}

// A template whose settings record is all zero but for its stages is
// accepted, but what it measures comes to nothing: the wait answers 1, not
// success.
TEST_F(HostMeasureTest, AMeasurementThatFindsNoResultAnswersOne)
{
    sORQ_TemplateSettings zero;
    std::memset(&zero, 0, sizeof zero);
    zero.bExecMeasureProc = zero.bExecOrientProc = zero.bExecAssignProc = zero.bExecBundleProc = true;
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(Scene(), zero, &templateId));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"All zero", HostImages(Scene())));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Failed);
    // Asked again, nothing runs any more.
    EXPECT_EQ(gHost.wait(id, 0), orq_NotRunning);
}

// A stage the template switches off is skipped as the start's flag skips
// it: what the measurement holds afterwards shows which stages ran.
TEST_F(HostMeasureTest, StagesSwitchedOffInTheTemplateAreSkipped)
{
    struct sCase {
        const wchar_t* name;
        bool sORQ_TemplateSettings::*stage;
        int answer;
        bool coded, uncoded; // points of that kind measured
    };
    const sCase cases[] = {
        {L"Every stage", nullptr, orq_Success, true, true},
        {L"No assignment", &sORQ_TemplateSettings::bExecAssignProc, orq_Success, true, false},
        {L"No adjustment", &sORQ_TemplateSettings::bExecBundleProc, orq_Success, false, false},
    };
    for (const sCase& c : cases) {
        const std::string name = QString::fromWCharArray(c.name).toStdString();
        sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
        if (c.stage)
            settings.*c.stage = false;
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(Scene(), settings, &templateId));
        ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, c.name, HostImages(Scene())));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success) << name;
        EXPECT_EQ(gHost.wait(id, 240000), c.answer) << name;
        void* handle = nullptr;
        ASSERT_EQ(gHost.objectOpen(id, orq_OpenRead, &handle), orq_Success) << name;
        unsigned coded = 0, uncoded = 0;
        EXPECT_EQ(gHost.coordinateCount(handle, &coded, orq_PointType_Coded), orq_Success);
        EXPECT_EQ(gHost.coordinateCount(handle, &uncoded, orq_PointType_NonCoded), orq_Success);
        EXPECT_EQ(coded > 0, c.coded) << name << ": " << coded;
        EXPECT_EQ(uncoded > 0, c.uncoded) << name << ": " << uncoded;
        EXPECT_EQ(gHost.objectClose(handle), orq_Success);
    }
}

// A progress callback that releases the library: Wait answers 2 only once
// the release is complete, so the host process ends cleanly when it returns
// from main right after. Twenty hosts, four at a time.
TEST_F(HostMeasureTest, ReleaseFromTheProgressCallbackEndsCleanly)
{
    constexpr int kRuns = 20, kAtOnce = 4;
    for (int first = 0; first < kRuns; first += kAtOnce) {
        std::vector<sHostChild> children;
        for (int k = first; k < first + kAtOnce && k < kRuns; ++k) {
            const QString folder = s_dir->filePath(QString("child%1").arg(k));
            ASSERT_TRUE(QDir().mkpath(folder));
            children.push_back(StartHostChild(folder, Scene()));
        }
        for (std::size_t k = 0; k < children.size(); ++k)
            EXPECT_EQ(HostChildOutcome(children[k], 300), "") << "run " << first + k;
    }
}

// Three hosts side by side, releasing while the pictures are decoded, while
// their outlines are traced and while their candidates are examined.
TEST_F(HostMeasureTest, ReleaseDuringASearchEndsItWithinASecondOfWork)
{
    std::vector<sHostChild> children;
    for (int releaseMs : {500, 1500, 3000}) {
        const QString folder = s_dir->filePath(QString("searching%1").arg(releaseMs));
        ASSERT_TRUE(QDir().mkpath(folder));
        children.push_back(StartHostChild(folder, Scene(), "ReleaseDuringASearch", releaseMs));
    }
    for (const sHostChild& child : children)
        EXPECT_EQ(HostChildOutcome(child, 300), "") << child.log.toStdString();
}

} // namespace

namespace {

// Photographs as users keep them: names and a project name outside ASCII, in
// JPEG, PNG and TIFF. Every point is measured; afterwards, writing over or
// cutting the user's photographs changes neither the project's images nor
// its results.
TEST_F(HostMeasureTest, NonAsciiPhotographsInEveryFormatGiveEveryPoint)
{
    const char* formats[] = {"JPEG", "PNG", "TIFF"};
    const char* extensions[] = {"jpg", "png", "tif"};
    const QString folder = s_dir->filePath("Fotos_\u00e4\u00df");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList photographs;
    for (int v = 1; v <= kHostImages; ++v) {
        const QString file = folder + QString("/Bild_\u00e4_%1.%2").arg(v).arg(extensions[v % 3]);
        ASSERT_NO_FATAL_FAILURE(WriteHostPhotograph(Scene(), v, file, formats[v % 3]));
        photographs << file;
    }
    const std::wstring name = L"Messung_\u00e4\u00f6";
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, name, photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 240000), orq_Success);
    sHostResult before;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &before));
    EXPECT_EQ(before.images, unsigned(kHostImages));
    // Every point: the coded ones by their numbers, the uncoded ones by
    // numbers of the measurement's own.
    std::set<int> measured;
    for (const sORQ_Point& p : before.points)
        measured.insert(p.iNum);
    const std::vector<int> scene = ScenePointNumbers(Scene());
    EXPECT_EQ(measured.size(), scene.size());
    for (int n : scene)
        if (n < 5000)
            EXPECT_TRUE(measured.count(n)) << "coded point " << n;

    // The project's images are copies of their own, not links to the user's.
    const QString project = ProjectFolder(QString::fromStdWString(name));
    const QStringList kept = QDir(project + "/img").entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(kept.size(), kHostImages);
    std::vector<QByteArray> keptBytes;
    for (const QString& k : kept) {
        QFile f(project + "/img/" + k);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        keptBytes.push_back(f.readAll());
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(project + "/img/" + k).constData(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << k.toStdString();
    }
    // Written over in place (as cp does) and cut short.
    for (int v = 0; v < kHostImages; ++v) {
        QFile f(photographs[v]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (v % 2) {
            ASSERT_TRUE(f.resize(f.size() / 3));
        } else {
            const QByteArray other = QByteArray(int(f.size()), char(0x55));
            ASSERT_EQ(f.write(other), other.size());
        }
    }
    for (int k = 0; k < kept.size(); ++k) {
        QFile f(project + "/img/" + kept[k]);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == keptBytes[std::size_t(k)]) << kept[k].toStdString();
    }
    // The results as the project holds them, loaded again from its file.
    ASSERT_EQ(gHost.closeMeasurement(id), orq_Success);
    const std::wstring file = (project + "/" + QString::fromStdWString(name) + ".xpk").toStdWString();
    wchar_t loaded[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.loadMeasurement(file.c_str(), loaded, ORQ_NAME_LENGTH), orq_Success);
    sHostResult after;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(loaded, &after));
    ASSERT_EQ(after.points.size(), before.points.size());
    for (std::size_t k = 0; k < after.points.size(); ++k) {
        EXPECT_EQ(after.points[k].iNum, before.points[k].iNum);
        EXPECT_DOUBLE_EQ(after.points[k].dX, before.points[k].dX);
        EXPECT_DOUBLE_EQ(after.points[k].dZ, before.points[k].dZ);
    }
    EXPECT_EQ(gHost.closeMeasurement(loaded), orq_Success);
}

// The user's photographs change right after the start: replaced by a FIFO,
// a folder or a smaller image, removed, cut short. The measurement reads the
// project's copies and measures every image.
TEST_F(HostMeasureTest, PhotographsChangedAfterTheStartDoNotReachTheMeasurement)
{
    const QString folder = s_dir->filePath("changing");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList photographs;
    for (int v = 1; v <= kHostImages; ++v) {
        photographs << folder + QString("/view_%1.png").arg(v);
        ASSERT_NO_FATAL_FAILURE(WriteHostPhotograph(Scene(), v, photographs.back(), "PNG"));
    }
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Changing", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    const auto path = [&](int k) { return QFile::encodeName(photographs[k]).toStdString(); };
    ASSERT_TRUE(QFile::remove(photographs[0]));
    ASSERT_EQ(mkfifo(path(0).c_str(), 0600), 0);
    ASSERT_TRUE(QFile::remove(photographs[1]));
    ASSERT_TRUE(QDir().mkpath(photographs[1]));
    QImage small(40, 30, QImage::Format_Grayscale8);
    small.fill(90);
    ASSERT_TRUE(small.save(photographs[2], "PNG"));
    ASSERT_TRUE(QFile::remove(photographs[3]));
    ASSERT_EQ(::truncate(path(4).c_str(), 200), 0);
    ASSERT_EQ(gHost.wait(id, 240000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.images, unsigned(kHostImages));
    EXPECT_EQ(result.points.size(), ScenePointNumbers(Scene()).size());
    EXPECT_NE(result.magic.iOverallResults, orq_QualityState_Failed);
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
}

// Photographs that do not read whole (a JPEG cut at half its length, a PNG
// and a BMP cut short, their headers intact) are added, but left unmeasured:
// the wait answers 1, the verdict is failed, and the log names each image
// and why. Qt's BMP reader says nothing of a file cut short: half a
// photograph, the rest black, would be measured.
TEST_F(HostMeasureTest, PhotographsThatDoNotReadWholeFailTheMeasurement)
{
    const QString folder = s_dir->filePath("damaged");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct sDamaged {
        int view;
        const char* format;
        const char* name;
        const char* reason;
    };
    const sDamaged damaged[] = {{2, "JPEG", "half.jpg", "2.jpg whole: "}, // the project's copy
                                {5, "PNG", "short.png", "cannot read image"},
                                {3, "BMP", "half.bmp", "3.bmp whole: the file holds "}};
    QStringList photographs = HostImages(Scene());
    for (const sDamaged& d : damaged) {
        const QString file = folder + "/" + d.name;
        ASSERT_NO_FATAL_FAILURE(WriteHostPhotograph(Scene(), d.view, file, d.format));
        QFile f(file);
        ASSERT_TRUE(f.resize(f.size() / 2));
        photographs[d.view - 1] = file;
    }
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Damaged", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Failed);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.magic.iOverallResults, orq_QualityState_Failed);
    const QString log = LibraryLogOnce("failed: an image went unmeasured");
    for (const sDamaged& d : damaged) {
        const QString line = QString("image %1 (%2) not measured").arg(d.view).arg(d.name);
        EXPECT_TRUE(log.contains(line)) << line.toStdString();
        EXPECT_TRUE(log.contains(d.reason)) << d.reason << "\n" << log.right(3000).toStdString();
    }
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
}

// A TIFF of the camera's size as another tool writes it: one strip per row
// of `bits`-bit samples of `format`, or (tile > 0) unsigned 8-bit samples in
// one PackBits tile of tile x tile pixels, all zero.
void WriteOddTiff(const QString& file, const QSize& size, uint16_t format, uint16_t bits, uint32_t tile)
{
    TIFF* t = TIFFOpen(file.toUtf8().constData(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(size.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(size.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    if (tile > 0) {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
        // Each row as runs of 128 zeros: 256 bytes a row, not 16 KB.
        std::vector<unsigned char> packed;
        packed.reserve(size_t(tile) * (tile / 128) * 2);
        for (uint32_t r = 0; r < tile; ++r)
            for (uint32_t k = 0; k < tile / 128; ++k)
                packed.insert(packed.end(), {0x81, 0x00});
        ASSERT_GE(TIFFWriteRawTile(t, 0, packed.data(), tmsize_t(packed.size())), 0);
    } else {
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
        std::vector<unsigned char> row(size_t(TIFFScanlineSize(t)), 0x40);
        for (int y = 0; y < size.height(); ++y)
            ASSERT_GE(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 0);
    }
    TIFFClose(t);
}

// TIFFs whose samples are not unsigned integers (they would be measured as
// numbers they are not) and one whose single tile is many times its image
// (each reader would allocate the tile) are added, but left unmeasured:
// the log names each image and what it holds.
TEST_F(HostMeasureTest, TiffsOfOtherSampleFormatsOrOversizedTilesAreRefusedByName)
{
    const QString folder = s_dir->filePath("odd_tiffs");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QSize size = QImage(HostImages(Scene()).first()).size();
    ASSERT_FALSE(size.isEmpty());
    const QString sizeText = QString("%1 x %2").arg(size.width()).arg(size.height());
    struct sOddTiff {
        int view;
        const char* name;
        uint16_t format, bits;
        uint32_t tile;
        QString reason;
    };
    const sOddTiff odd[] = {
        {2, "signed.tif", SAMPLEFORMAT_INT, 16, 0, "its samples are 16-bit signed integers (TIFF sample format 2)"},
        {3, "half.tif", SAMPLEFORMAT_IEEEFP, 16, 0,
         "its samples are 16-bit floating point (half float) (TIFF sample format 3)"},
        {4, "complex.tif", SAMPLEFORMAT_COMPLEXINT, 16, 0,
         "its samples are 16-bit complex integers (TIFF sample format 5)"},
        {5, "float.tif", SAMPLEFORMAT_IEEEFP, 32, 0, "its samples are 32-bit floating point (TIFF sample format 3)"},
        {6, "bigtile.tif", SAMPLEFORMAT_UINT, 8, 16384,
         "its tiles (16384 x 16384) are larger than the image (" + sizeText + ")"},
    };
    QStringList photographs = HostImages(Scene());
    for (const sOddTiff& o : odd) {
        const QString file = folder + "/" + o.name;
        ASSERT_NO_FATAL_FAILURE(WriteOddTiff(file, size, o.format, o.bits, o.tile));
        const QString view = photographs[o.view - 1];
        ASSERT_TRUE(QFile::copy(view + ".zobs", file + ".zobs"));
        photographs[o.view - 1] = file;
    }
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"OddTiffs", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Failed);
    const QString log = LibraryLogOnce("(bigtile.tif) not measured");
    for (const sOddTiff& o : odd) {
        const QRegularExpression line(QRegularExpression::escape(QString("image %1 (%2) not measured: cannot read image ")
                                                                     .arg(o.view)
                                                                     .arg(o.name)) +
                                      "\\S+: " + QRegularExpression::escape(o.reason));
        EXPECT_TRUE(line.match(log).hasMatch()) << o.name << ": " << o.reason.toStdString() << "\n"
                                                << log.right(3000).toStdString();
    }
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
}

// A TIFF of several images, as scanners, stacks and cameras write them:
// each of `pages` in turn, 8-bit grey in strips, those marked reduced with
// the subfile type of a reduced-resolution image.
void WriteMultiPageTiff(const QString& file, const std::vector<std::pair<QImage, bool>>& pages)
{
    // Closed on every path: a write that fails (a full disk) must not leave
    // the handle to the leak checker as a second failure.
    const std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(file.toUtf8().constData(), "w"), &TIFFClose);
    TIFF* t = tiff.get();
    ASSERT_NE(t, nullptr);
    for (const auto& [page, reduced] : pages) {
        const QImage grey = page.convertToFormat(QImage::Format_Grayscale8);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, reduced ? FILETYPE_REDUCEDIMAGE : 0);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(grey.width()));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(grey.height()));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
        for (int y = 0; y < grey.height(); ++y)
            ASSERT_GE(TIFFWriteScanline(t, const_cast<uchar*>(grey.constScanLine(y)), uint32_t(y), 0), 0);
        ASSERT_TRUE(TIFFWriteDirectory(t));
    }
}

// A multi-page TIFF is measured from its first image when no later one is
// larger, and the log names the file and the images it left. One that
// begins with a preview (marked as one, or merely smaller than the
// photograph after it) is refused by name with the reason: measured, the
// preview would stand for the photograph. What libpng says of a PNG's
// header that reads (a private chunk's CRC broken) is in the log beside
// the file's name, not on the host's terminal, and the photograph is
// measured as before.
TEST_F(HostMeasureTest, AMultiPageTiffIsReadFromItsFirstImageAndNamesTheRest)
{
    const QString folder = s_dir->filePath("pages");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList photographs = HostImages(Scene());
    const QImage photo = QImage(photographs[0]).convertToFormat(QImage::Format_Grayscale8);
    const QImage other = QImage(photographs[1]).convertToFormat(QImage::Format_Grayscale8);
    ASSERT_FALSE(photo.isNull());
    const QImage thumb = photo.scaled(photo.width() / 4, photo.height() / 4);
    const auto sizeText = [](const QImage& i) { return QString("%1 x %2").arg(i.width()).arg(i.height()); };

    struct sPreviewFirst {
        const wchar_t* name;
        bool marked;
        QString reason;
    };
    const sPreviewFirst refused[] = {
        {L"Preview marked", true, "its first image is a reduced-resolution preview (" + sizeText(thumb) + ")"},
        {L"Preview unmarked", false,
         "its first image (" + sizeText(thumb) + ") is smaller than its image 2 (" + sizeText(photo) +
             "), a preview before the photograph"},
    };
    for (const sPreviewFirst& c : refused) {
        SCOPED_TRACE(QString::fromWCharArray(c.name).toStdString());
        const QString file = folder + (c.marked ? "/marked.tif" : "/unmarked.tif");
        ASSERT_NO_FATAL_FAILURE(WriteMultiPageTiff(file, {{thumb, c.marked}, {photo, false}}));
        QStringList images = photographs;
        images[0] = file;
        ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, c.name, images));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        EXPECT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Failed);
        const QString logged = QFileInfo(file).fileName() + ": cannot read image: " + c.reason;
        EXPECT_TRUE(LibraryLogOnce(logged).contains(logged)) << logged.toStdString();
    }

    // The photograph, its thumbnail and another photograph of the camera's size.
    const QString file = folder + "/three.tif";
    ASSERT_NO_FATAL_FAILURE(WriteMultiPageTiff(file, {{photo, false}, {thumb, true}, {other, false}}));
    ASSERT_TRUE(QFile::copy(photographs[0] + ".zobs", file + ".zobs"));
    photographs[0] = file;
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && QImage(photographs[2]).save(&buffer, "PNG"));
    png.insert(33, QByteArray("\0\0\0\4prVtabcd\0\0\0\0", 16)); // after the signature and IHDR
    const QString chunk = folder + "/chunk.png";
    QFile chunkFile(chunk);
    ASSERT_TRUE(chunkFile.open(QIODevice::WriteOnly) && chunkFile.write(png) == png.size());
    chunkFile.close();
    ASSERT_TRUE(QFile::copy(photographs[2] + ".zobs", chunk + ".zobs"));
    photographs[2] = chunk;
    // The host's terminal while the photographs are added and measured.
    const QString printed = folder + "/stderr.txt";
    std::fflush(stderr);
    const int terminal = ::dup(2);
    const int capture = ::open(QFile::encodeName(printed).constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(capture, 0);
    ::dup2(capture, 2);
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Pages", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    const int started = gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent);
    const int waited = started == orq_Success ? gHost.wait(id, 240000) : started;
    std::fflush(stderr);
    ::dup2(terminal, 2);
    ::close(terminal);
    ::close(capture);
    ASSERT_EQ(started, orq_Success);
    ASSERT_EQ(waited, orq_Success);
    const QString note = "Image 1: three.tif: a TIFF of 3 images: the first (" + sizeText(photo) +
                         ") is the photograph read; not read: 2 (" + sizeText(thumb) +
                         ", reduced-resolution preview), 3 (" + sizeText(other) + ")";
    const QString chunkNote = "Image 3: chunk.png: the decoder warned of its header: libpng warning: prVt: CRC error";
    const QString log = LibraryLogOnce(chunkNote);
    EXPECT_TRUE(log.contains(note)) << note.toStdString() << "\n" << log.right(3000).toStdString();
    EXPECT_TRUE(log.contains(chunkNote)) << chunkNote.toStdString() << "\n" << log.right(3000).toStdString();
    QFile terminalText(printed);
    ASSERT_TRUE(terminalText.open(QIODevice::ReadOnly));
    EXPECT_FALSE(terminalText.readAll().contains("libpng")) << "printed on the terminal";
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.images, unsigned(kHostImages));
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
}

// A search that keeps no target says in the library's log which limit
// rejected its candidates and by how much, so the host knows which setting
// to change.
TEST_F(HostMeasureTest, ASearchThatKeepsNoTargetNamesTheLimitInTheLog)
{
    const QString folder = s_dir->filePath("rejected");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QSize size = QImage(HostImages(Scene()).first()).size();
    ASSERT_FALSE(size.isEmpty());
    QStringList photographs;
    for (int v = 0; v < 2; ++v) {
        QImage picture(size, QImage::Format_Grayscale8);
        picture.fill(40);
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        for (int k = 0; k < 6; ++k)
            painter.drawEllipse(QPointF(size.width() * (k + 1) / 7.0, size.height() / 2.0 + 20 * v), 12, 12);
        painter.end();
        photographs << folder + QString("/dots_%1.png").arg(v);
        ASSERT_TRUE(picture.save(photographs.last()));
    }
    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bLoadTargetsFromFile = false;
    settings.dEllipsenMaxStdDev = 0.0001; // no edge is that true
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(Scene(), settings, &templateId));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"Rejected", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Failed);
    const QString log = LibraryLogOnce("most rejected by the ellipse deviation");
    EXPECT_TRUE(log.contains(QRegularExpression("Image 1: .*most rejected by the ellipse deviation: median [0-9.e-]+ px "
                                                "against the limit 0.0001 px")))
        << log.right(3000).toStdString();
}

// Photographs of a crowd of small targets (the demo's scene with 2,000 plain
// 5 mm dots besides its coded ones, about 1,400 in each picture, seen at up
// to 60 degrees): most dots have others in the zone a code ring would take.
// The points whose dots stand apart (1,971 of its 2,054 stand 2 px clear
// of every other dot and ring in three images or more) are measured where
// the truth has it, also those the search finds in only a few of the
// images that see them (2,035 points are measured, 1,970 of those standing
// apart; 2,028 while such a dot made no point), no point is made of dots
// of several, and the protocol counts the targets that belong to no point.
TEST_F(HostMeasureTest, PhotographsOfThousandsOfDotsMeasureEveryPointStandingApart)
{
    const QString scene = s_dir->filePath("crowd");
    const QStringList args = {"--out", scene, "--images", "10", "--seed", "4", "--photo", "--bits", "14",
                              "--uncoded", "2000"};
    ASSERT_NO_FATAL_FAILURE(RunShippedSynth(args, 300000));
    std::vector<std::array<double, 3>> truth;
    QFile truthFile(scene + "/truth.txt");
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly | QIODevice::Text));
    for (const QString& line : QString(truthFile.readAll()).split('\n'))
        if (line.startsWith("point ")) {
            const QStringList f = line.split(' ', Qt::SkipEmptyParts);
            truth.push_back({f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
        }
    ASSERT_EQ(truth.size(), 2054u);

    sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
    settings.bLoadTargetsFromFile = false;
    settings.iTargetDiameterMinPix = 4; // the 5 mm dots are 11 px across, some seen at 60 degrees
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(scene, settings, &templateId));
    QStringList photographs;
    for (int v = 1; v <= 10; ++v)
        photographs << scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"Crowd", photographs));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_NE(result.magic.iOverallResults, orq_QualityState_Failed);
    // Each measured point against the nearest point of the truth (the
    // reference points give the truth's frame).
    int there = 0, astray = 0;
    for (const sORQ_Point& p : result.points) {
        double nearest = 1e30;
        for (const std::array<double, 3>& t : truth)
            nearest = std::min(nearest, std::hypot(p.dX - t[0], p.dY - t[1], p.dZ - t[2]));
        there += nearest < 0.5;
        astray += nearest > 1.0;
    }
    EXPECT_GE(there, 2033) << result.points.size() << " points measured";
    EXPECT_EQ(astray, 0);
    const QString protocol = ProjectFileText("Crowd");
    ASSERT_FALSE(protocol.isEmpty());
    EXPECT_TRUE(QRegularExpression("Assignment: [1-9]\\d* of \\d+ uncoded targets of the oriented images belong to "
                                   "no point")
                    .match(protocol)
                    .hasMatch());
}

// The scene of 10,054 points (10,000 uncoded 5 mm dots) measured in four of
// its images, from observation files that keep every coded target and two
// in five of the uncoded ones, drawn at random as a search of a crowd finds
// some dots and loses the others. The rays of different dots then meet by
// chance: the adjustment leaves out the points whose rays it rejects, and
// so many of them fail the verdict with the reason in the protocol; no
// point a verdict that does not fail keeps is astray.
TEST_F(HostMeasureTest, ACrowdWhoseRaysMeetByChanceFailsTheVerdictWithTheReason)
{
    const QString scene = s_dir->filePath("crowd10000");
    const QStringList args = {"--out", scene, "--images", "10", "--seed", "4", "--uncoded", "10000"};
    ASSERT_NO_FATAL_FAILURE(RunShippedSynth(args, 300000));
    std::vector<std::array<double, 3>> truth;
    QFile truthFile(scene + "/truth.txt");
    ASSERT_TRUE(truthFile.open(QIODevice::ReadOnly | QIODevice::Text));
    QSize size;
    for (const QString& line : QString(truthFile.readAll()).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (line.startsWith("point "))
            truth.push_back({f[2].toDouble(), f[3].toDouble(), f[4].toDouble()});
        else if (line.startsWith("camera "))
            size = QSize(f[1].toInt(), f[2].toInt());
    }
    ASSERT_EQ(truth.size(), 10054u);
    std::wstring templateId;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(scene, OrqTesting::WorkingSettings(), &templateId));

    // The targets come from the observation files: the pictures are blank.
    QImage blank(size, QImage::Format_Grayscale8);
    blank.fill(40);
    std::mt19937 draw(7);
    QStringList images;
    for (int v = 3; v <= 6; ++v) {
        const QString view = scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
        ASSERT_TRUE(blank.save(view, "PGM"));
        QFile file(view + ".zobs");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
        QByteArray kept;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() != 4 || f[3] != "0" || draw() % 5 < 2)
                kept += line + '\n';
        }
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        ASSERT_EQ(file.write(kept), kept.size());
        file.close();
        images << view;
    }
    ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, L"Crowd mostly lost", images));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    int astray = 0;
    for (const sORQ_Point& p : result.points) {
        double nearest = 1e30;
        for (const std::array<double, 3>& t : truth)
            nearest = std::min(nearest, std::hypot(p.dX - t[0], p.dY - t[1], p.dZ - t[2]));
        astray += nearest > 1.0;
    }
    EXPECT_EQ(result.magic.iOverallResults, orq_QualityState_Failed)
        << astray << " of " << result.points.size() << " points astray";
    const QString protocol = ProjectFileText("Crowd mostly lost");
    ASSERT_FALSE(protocol.isEmpty());
    EXPECT_TRUE(QRegularExpression("Error: \\d+ of \\d+ points were left out because the adjustment rejected their "
                                   "rays as gross errors: the assignment of the targets failed, and the points left "
                                   "may be wrong")
                    .match(protocol)
                    .hasMatch())
        << protocol.left(4000).toStdString();
    EXPECT_FALSE(result.points.empty());
}

// A photograph packed with small dots (5 px, 9 px apart: more candidates
// than the search examines in a picture of its size) among the scene's
// images: the search stops at its limit there, the others are measured,
// and the verdict is a warning whose protocol says how many candidates
// were left unexamined.
TEST_F(HostMeasureTest, ASearchThatReachesItsLimitWarnsWithTheCount)
{
    const QSize size = QImage(HostImages(Scene()).first()).size();
    ASSERT_FALSE(size.isEmpty());
    QImage specks(size, QImage::Format_Grayscale8);
    specks.fill(40);
    {
        QPainter painter(&specks);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(230, 230, 230));
        for (int y = 6; y < size.height() - 6; y += 9)
            for (int x = 6; x < size.width() - 6; x += 9)
                painter.drawEllipse(QPointF(x, y), 2.6, 2.6);
    }
    const QString packed = s_dir->filePath("specks.png");
    ASSERT_TRUE(specks.save(packed));
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Specks", HostImages(Scene()) << packed));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.magic.iOverallResults, orq_QualityState_PassedYellow);
    EXPECT_FALSE(result.points.empty());
    const QString protocol = ProjectFileText("Specks");
    ASSERT_FALSE(protocol.isEmpty());
    const QRegularExpressionMatch warning =
        QRegularExpression("Warning: the target search reached its limit in 1 image and left (\\d+) candidates "
                           "unexamined: targets may be missing")
            .match(protocol);
    ASSERT_TRUE(warning.hasMatch()) << protocol.left(4000).toStdString();
    EXPECT_GT(warning.captured(1).toInt(), 1000);
}

// A photograph without the reference targets (blank) among the scene's
// images cannot be oriented: the others are measured, the verdict is a
// warning, and the protocol names the image and why.
TEST_F(HostMeasureTest, AnImageThatCannotBeOrientedWarnsAndIsNamed)
{
    const QString file = WriteBlankWall("blank_wall.png");
    ASSERT_FALSE(file.isEmpty());
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Blank wall", HostImages(Scene()) << file));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.magic.iOverallResults, orq_QualityState_PassedYellow);
    EXPECT_EQ(std::set<int>(result.magic.iCheckResults, result.magic.iCheckResults + 6).count(orq_QualityState_Failed),
              0u);
    EXPECT_EQ(result.images, unsigned(kHostImages + 1));
    EXPECT_FALSE(result.points.empty());
    const QString protocol = ProjectFileText("Blank wall");
    ASSERT_FALSE(protocol.isEmpty());
    EXPECT_TRUE(protocol.contains("Warning: 1 of 9 images were not oriented (blank_wall.png): their targets are in no "
                                  "point of the result"))
        << protocol.left(4000).toStdString();
    EXPECT_TRUE(QRegularExpression("Image \\d+: not oriented \\(blank_wall.png\\): no targets were found in it")
                    .match(protocol)
                    .hasMatch())
        << protocol.left(4000).toStdString();
    // Said once: no other line tells the orientation's failure in its own words.
    EXPECT_EQ(protocol.count(QRegularExpression("[Ii]mage \\d+: (not oriented|too few reference points)")), 1)
        << protocol.left(4000).toStdString();
}

// A reference set whose first point is given 5 mm off in X: the result names
// the point with how far its rays meet from it, and the verdict the host
// reads warns; the correct set of the same scene passes unremarked.
TEST_F(HostMeasureTest, AReferencePointGivenOffIsNamedInTheLogAndTheVerdictWarns)
{
    const QString moved = s_dir->filePath("moved_reference");
    ASSERT_TRUE(QDir().mkpath(moved));
    ASSERT_TRUE(QFile::copy(Scene() + "/truth.txt", moved + "/truth.txt"));
    QFile given(Scene() + "/reference.obc");
    ASSERT_TRUE(given.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList lines = QString(given.readAll()).split('\n');
    int number = 0;
    for (QString& line : lines) {
        QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() < 4 || f[0].startsWith('#'))
            continue;
        number = f[0].toInt();
        f[1] = QString::number(f[1].toDouble() + 5.0, 'f', 6);
        line = f.join(' ');
        break;
    }
    ASSERT_GT(number, 0);
    QFile changed(moved + "/reference.obc");
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Text));
    changed.write(lines.join('\n').toUtf8());
    changed.close();
    std::wstring movedTemplate;
    ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(moved, OrqTesting::WorkingSettings(), &movedTemplate));

    const QString warning = QString("Warning: reference point %1: its rays meet ").arg(number);
    struct Run { const wchar_t* name; const std::wstring* templ; bool off; };
    for (const Run& run : {Run{L"Reference given", s_working, false}, Run{L"Reference off", &movedTemplate, true}}) {
        SCOPED_TRACE(run.off ? "5 mm off" : "as given");
        ASSERT_NO_FATAL_FAILURE(PrepareStart(*run.templ, run.name, HostImages(Scene())));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
        sHostResult result;
        ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
        const QString protocol = ProjectFileText(QString::fromWCharArray(run.name));
        ASSERT_FALSE(protocol.isEmpty());
        EXPECT_EQ(result.magic.iOverallResults,
                  run.off ? orq_QualityState_PassedYellow : orq_QualityState_NotChecked);
        const int at = protocol.indexOf(warning);
        if (!run.off) {
            EXPECT_FALSE(protocol.contains("Warning: reference point")) << protocol.left(4000).toStdString();
            continue;
        }
        ASSERT_GE(at, 0) << protocol.left(4000).toStdString();
        const double distance = protocol.mid(at + warning.size()).section(' ', 0, 0).toDouble();
        EXPECT_NEAR(distance, 5.0, 0.5) << protocol.mid(at, 300).toStdString();
    }
}

// The scene's reference point 3 read in the third photograph where another
// target stands (its observation 270 px off): the log names that image and
// the code read there, does not ask to check the coordinates, the verdict
// the host reads warns, and the point is measured where it was given.
TEST_F(HostMeasureTest, AReferenceCodeReadOffAnotherTargetNamesItsImageNotItsCoordinates)
{
    const QString folder = s_dir->filePath("misread_reference");
    ASSERT_TRUE(QDir().mkpath(folder));
    QStringList images;
    for (const QString& image : HostImages(Scene())) {
        const QString copy = folder + "/" + QFileInfo(image).fileName();
        ASSERT_TRUE(QFile::copy(image, copy));
        images << copy;
        QFile observations(image + ".zobs");
        ASSERT_TRUE(observations.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList lines = QString(observations.readAll()).split('\n');
        if (images.size() == 3) {
            bool moved = false;
            for (QString& line : lines) {
                QStringList f = line.split(' ', Qt::SkipEmptyParts);
                if (f.size() < 4 || f[0] != "3" || f[3] != "1")
                    continue;
                f[1] = QString::number(f[1].toDouble() + 270.0, 'f', 4);
                line = f.join(' ');
                moved = true;
            }
            ASSERT_TRUE(moved) << "no coded target 3 in " << image.toStdString();
        }
        QFile written(copy + ".zobs");
        ASSERT_TRUE(written.open(QIODevice::WriteOnly | QIODevice::Text));
        written.write(lines.join('\n').toUtf8());
    }
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Misread reference", images));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    const QString protocol = ProjectFileText("Misread reference");
    ASSERT_FALSE(protocol.isEmpty());
    EXPECT_EQ(result.magic.iOverallResults, orq_QualityState_PassedYellow);
    EXPECT_TRUE(QRegularExpression("Warning: reference point 3: its rays disagree: its target in image 3 lies 2\\d\\d px "
                                   "[^\\n]*the code 3 read there may be a misread of another target")
                    .match(protocol)
                    .hasMatch())
        << protocol.left(4000).toStdString();
    EXPECT_FALSE(protocol.contains("check its coordinates")) << protocol.left(4000).toStdString();
    QFile given(Scene() + "/reference.obc");
    ASSERT_TRUE(given.open(QIODevice::ReadOnly | QIODevice::Text));
    double xyz[3] = {0, 0, 0};
    for (const QString& line : QString(given.readAll()).split('\n')) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 4 && f[0] == "3")
            for (int k = 0; k < 3; ++k)
                xyz[k] = f[1 + k].toDouble();
    }
    bool measured = false;
    for (const sORQ_Point& p : result.points)
        if (p.iNum == 3) {
            measured = true;
            EXPECT_LT(std::hypot(p.dX - xyz[0], p.dY - xyz[1], p.dZ - xyz[2]), 0.2);
        }
    EXPECT_TRUE(measured);
}

// An adjustment that fails for want of oriented images names them in the
// log with the reason: here the second of two photographs shows only two
// coded targets.
TEST_F(HostMeasureTest, AFailedAdjustmentNamesTheImagesItFoundUnorientedInTheLog)
{
    const QString folder = s_dir->filePath("two_seen");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + "/two_seen.pgm";
    ASSERT_TRUE(QFile::copy(HostImages(Scene())[1], file));
    QFile all(HostImages(Scene())[1] + ".zobs");
    ASSERT_TRUE(all.open(QIODevice::ReadOnly | QIODevice::Text));
    QString kept;
    int coded = 0;
    for (const QString& line : QString(all.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(' ');
        if (fields.size() == 4 && fields[3] == "1" && ++coded > 2)
            continue;
        kept += line + '\n';
    }
    QFile observations(file + ".zobs");
    ASSERT_TRUE(observations.open(QIODevice::WriteOnly | QIODevice::Text));
    ASSERT_EQ(observations.write(kept.toUtf8()), kept.toUtf8().size());
    observations.close();
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Two seen", QStringList{HostImages(Scene())[0], file}));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Failed);
    const QString named = "1 images not oriented or not measured, the first: Image 2: not oriented (two_seen.pgm): too "
                          "few reference points: 2 of its 2 coded targets";
    EXPECT_TRUE(LibraryLogOnce(named).contains(named)) << LibraryLogOnce(named).right(3000).toStdString();
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
}

// The poses of a measurement's images, in their order.
std::vector<sORQ_6DoF> HostPoses(const wchar_t* id)
{
    std::vector<sORQ_6DoF> poses;
    void* handle = nullptr;
    if (gHost.objectOpen(id, 0, &handle) != orq_Success)
        return poses;
    unsigned images = 0;
    gHost.imageCount(handle, &images);
    for (unsigned i = 0; i < images; ++i) {
        sORQ_6DoF pose;
        std::memset(&pose, 0, sizeof pose);
        if (gHost.getEor(handle, &pose, int(i)) == orq_Success)
            poses.push_back(pose);
    }
    gHost.objectClose(handle);
    return poses;
}

// A measurement dialog that has not closed itself after five minutes is
// closed, so that the call returns and its answer tells.
void RejectModalDialogLater(QTimer* watch)
{
    watch->setSingleShot(true);
    QObject::connect(watch, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
    });
    watch->start(300000);
}

// Images deleted from a project leave gaps in its numbers. A further run's
// protocol names each image by its number, as the project's image list and
// the measurement's other lines do, never by its place in the list: with
// image 1 deleted, the blank wall added ninth is still image 9.
TEST_F(HostMeasureTest, AfterAnImageIsDeletedTheProtocolNamesImagesByTheirNumbers)
{
    const QString file = WriteBlankWall("gap_wall.png");
    ASSERT_FALSE(file.isEmpty());
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Gaps", HostImages(Scene()) << file));
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_EQ(gHost.wait(id, 600000), orq_Success);
    ASSERT_EQ(gHost.closeMeasurement(id), orq_Success);

    const QString project = ProjectFolder("Gaps") + "/Gaps.xpk";
    ASSERT_TRUE(OrqShippedScene::DeleteImageRowFromProjectFile(project, 1));
    ASSERT_EQ(gHost.loadMeasurement(HostWide(project).c_str(), id, ORQ_NAME_LENGTH), orq_Success);
    QTimer watch;
    RejectModalDialogLater(&watch);
    EXPECT_EQ(gHost.measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                   orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_CloseAfterMeasurement |
                                       orq_MeasureFlag_Silent,
                                   nullptr),
              orq_Success);
    watch.stop();
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.images, unsigned(kHostImages));
    EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);

    // The image lines of the last adjustment's protocol (the file writes its
    // line breaks as \n).
    const QString text = ProjectFileText("Gaps");
    QStringList named;
    static const QRegularExpression imageLine("^Image (\\d+): (?:X |not oriented \\((.+)\\):)");
    for (const QString& line : text.mid(text.lastIndexOf("Bundle adjustment")).split("\\n")) {
        const QRegularExpressionMatch m = imageLine.match(line);
        if (m.hasMatch())
            named << (m.captured(2).isEmpty() ? m.captured(1) : m.captured(1) + " " + m.captured(2));
    }
    EXPECT_EQ(named.join(", ").toStdString(), "2, 3, 4, 5, 6, 7, 8, 9 gap_wall.png") << text.right(4000).toStdString();
}

// "Orientate only new images" in the template keeps a further run from
// orienting again the images it oriented before, even when the start asks
// for every image again; off, the start's flag decides. A run that only
// orients shows which: an image oriented again from the reference and coded
// points alone comes out with another pose than the adjustment gave it.
TEST_F(HostMeasureTest, OrientOnlyNewImagesKeepsThePosesOfImagesOrientedBefore)
{
    for (bool onlyNew : {false, true}) {
        SCOPED_TRACE(onlyNew ? "orient only new images" : "left to the start");
        sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
        settings.bOrientOnlyNewImages = onlyNew;
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(Scene(), settings, &templateId));
        ASSERT_NO_FATAL_FAILURE(
            PrepareStart(templateId, onlyNew ? L"Oriented new only" : L"Oriented again", HostImages(Scene())));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(gHost.wait(id, 240000), orq_Success);
        const std::vector<sORQ_6DoF> before = HostPoses(id);
        ASSERT_EQ(before.size(), std::size_t(kHostImages));

        QTimer watch;
        RejectModalDialogLater(&watch);
        EXPECT_EQ(gHost.measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                       orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement |
                                           orq_MeasureFlag_NoPointAssignment | orq_MeasureFlag_NoFinalAdjustment |
                                           orq_MeasureFlag_NoAdapterSearch | orq_MeasureFlag_ReOrientAllImages |
                                           orq_MeasureFlag_CloseAfterMeasurement | orq_MeasureFlag_Silent,
                                       nullptr),
                  orq_Success);
        watch.stop();
        const std::vector<sORQ_6DoF> after = HostPoses(id);
        ASSERT_EQ(after.size(), before.size());
        int moved = 0;
        for (std::size_t i = 0; i < after.size(); ++i) {
            const sORQ_6DoF& a = before[i];
            const sORQ_6DoF& b = after[i];
            EXPECT_TRUE(b.iValidValues & orq_ValidCoordinate) << "image " << i << " lost its orientation";
            const double shift = std::max({std::fabs(a.dX - b.dX), std::fabs(a.dY - b.dY), std::fabs(a.dZ - b.dZ),
                                           std::fabs(a.dOm - b.dOm), std::fabs(a.dPh - b.dPh),
                                           std::fabs(a.dKa - b.dKa)});
            moved += shift > 1e-9;
        }
        EXPECT_EQ(moved, onlyNew ? 0 : kHostImages);
        EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
    }
}

// A start refused because another measurement runs (as from a second host
// thread) takes its template, name and images with it: the next start
// measures only what was set for it.
TEST_F(HostMeasureTest, AStartRefusedWhileAnotherRunsLeavesNothingPending)
{
    gHoldMeasurement = true;
    ASSERT_EQ(gHost.setProgressCallback(&HoldTheMeasurement, 0), orq_Success);
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Running", HostImages(Scene()).mid(0, 4)));
    wchar_t running[ORQ_NAME_LENGTH] = {0};
    ASSERT_EQ(gHost.start(running, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Refused", HostImages(Scene()).mid(2, 5)));
    wchar_t refused[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gHost.start(refused, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_LockingDataFailed);
    gHoldMeasurement = false;
    EXPECT_EQ(gHost.wait(running, 240000), orq_Success);
    ASSERT_EQ(gHost.setProgressCallback(nullptr, 0), orq_Success);

    // Nothing of the refused start is left: no template...
    wchar_t id[ORQ_NAME_LENGTH] = {0};
    EXPECT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_InputInvalid);
    // ...and no images: a start of its own four takes four.
    ASSERT_NO_FATAL_FAILURE(PrepareStart(*s_working, L"Next", HostImages(Scene()).mid(4, 4)));
    ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
    EXPECT_EQ(gHost.wait(id, 240000), orq_Success);
    sHostResult result;
    ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
    EXPECT_EQ(result.images, 4u);
    EXPECT_FALSE(QFileInfo::exists(ProjectFolder("Refused")));
}

// A first uncoded number inside the range of the coded numbers (the
// template allows 0 to 1,000,000): uncoded points are numbered past every
// coded and reference number, and every point is measured, each once.
TEST_F(HostMeasureTest, AFirstUncodedNumberAmongTheCodedNumbersLosesNoPoint)
{
    const std::size_t scenePoints = ScenePointNumbers(Scene()).size();
    for (int first : {0, 1, 100}) {
        sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
        settings.iFirstUncodedPointNumber = first;
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(Scene(), settings, &templateId));
        const std::wstring name = L"First uncoded " + std::to_wstring(first);
        ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, name, HostImages(Scene())));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        EXPECT_EQ(gHost.wait(id, 240000), orq_Success) << first;
        sHostResult result;
        ASSERT_NO_FATAL_FAILURE(ReadHostResult(id, &result));
        std::set<int> numbers;
        for (const sORQ_Point& p : result.points)
            numbers.insert(p.iNum);
        EXPECT_EQ(result.points.size(), scenePoints) << first;
        EXPECT_EQ(numbers.size(), result.points.size()) << first;
        EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
    }
}

// --- images added to a measurement ----------------------------------------------

// A scene of 16 images in which every second uncoded point shows in the
// first of the first six images alone: a point only once the last ten are
// added, and one that an assignment from scratch starts (and numbers) among
// the points of the first six. Every image a link to one blank picture of
// the camera's size; the targets come from the observation files.
void MakeAddedImagesScene(const QString& folder)
{
    const QStringList args = {"--out", folder, "--images", "16", "--uncoded", "60", "--noise", "0.3",
                              "--scales", "0", "--seed", "3"};
    ASSERT_NO_FATAL_FAILURE(RunShippedSynth(args, 120000));
    // "camera <width> <height> ..." and "label <image> <label> <true number>"
    QFile truth(folder + "/truth.txt");
    ASSERT_TRUE(truth.open(QIODevice::ReadOnly | QIODevice::Text));
    std::map<std::pair<int, int>, int> trueNumber;
    QStringList camera;
    for (const QString& line : QString(truth.readAll()).split('\n', Qt::SkipEmptyParts)) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() >= 3 && f[0] == "camera")
            camera = f;
        if (f.size() == 4 && f[0] == "label")
            trueNumber[{f[1].toInt(), f[2].toInt()}] = f[3].toInt();
    }
    ASSERT_GE(camera.size(), 3);
    for (int v = 2; v <= 6; ++v) {
        QFile zobs(folder + QString("/view_%1.pgm.zobs").arg(v, 2, 10, QChar('0')));
        ASSERT_TRUE(zobs.open(QIODevice::ReadOnly | QIODevice::Text));
        QStringList kept;
        for (const QString& line : QString(zobs.readAll()).split('\n', Qt::SkipEmptyParts)) {
            const QStringList f = line.split(' ');
            const bool hidden = f.size() == 4 && f[3] == "0" && trueNumber[{v, f[0].toInt()}] % 2 == 0;
            if (!hidden)
                kept << line;
        }
        zobs.close();
        ASSERT_TRUE(zobs.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        zobs.write((kept.join('\n') + '\n').toUtf8());
    }
    QImage blank(camera[1].toInt(), camera[2].toInt(), QImage::Format_Grayscale8);
    blank.fill(40);
    ASSERT_TRUE(blank.save(folder + "/blank.pgm", "PGM"));
    for (int v = 1; v <= 16; ++v)
        ASSERT_EQ(symlink((folder + "/blank.pgm").toLocal8Bit().constData(),
                          (folder + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'))).toLocal8Bit().constData()),
                  0);
}

// The point numbers of an image's uncoded targets that hold a point, as the
// 2D export writes them: position -> number.
std::map<std::pair<QString, QString>, int> ExportedNumbers(const wchar_t* id, int image, const QString& file)
{
    std::map<std::pair<QString, QString>, int> numbers;
    EXPECT_EQ(gHost.export2d(id, HostWide(file).c_str(), image), orq_Success) << image;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return numbers;
    for (const QString& line : QString(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
        // Then the targets without a point, with labels of the image.
        if (line.startsWith("# uncoded targets without a point"))
            break;
        const QStringList c = line.split(' ');
        if (c.size() == 4 && c[3] == "0")
            numbers[{c[1], c[2]}] = c[0].toInt();
    }
    return numbers;
}

// Images added to a measurement and measured again in the measurement
// dialog with "Keep previous point assignment": every earlier uncoded point
// keeps its number and its targets, and the points only the added images
// make are numbered past the highest. With "Delete old point assignment" in
// the template the same run starts afresh, which renumbers them here.
TEST_F(HostMeasureTest, ImagesAddedWithTheAssignmentKeptKeepEveryEarlierNumber)
{
    const QString scene = s_dir->filePath("added");
    ASSERT_TRUE(QDir().mkpath(scene));
    ASSERT_NO_FATAL_FAILURE(MakeAddedImagesScene(scene));
    QStringList images;
    for (int v = 1; v <= 16; ++v)
        images << scene + QString("/view_%1.pgm").arg(v, 2, 10, QChar('0'));
    const int firstUncoded = OrqTesting::WorkingSettings().iFirstUncodedPointNumber;
    struct sCase {
        const wchar_t* name;
        bool clearOld;
    };
    for (const sCase& c : {sCase{L"Added kept", false}, sCase{L"Added afresh", true}}) {
        SCOPED_TRACE(QString::fromWCharArray(c.name).toStdString());
        sORQ_TemplateSettings settings = OrqTesting::WorkingSettings();
        settings.bClearOldAssignments = c.clearOld;
        std::wstring templateId;
        ASSERT_NO_FATAL_FAILURE(CreateHostTemplate(scene, settings, &templateId));
        ASSERT_NO_FATAL_FAILURE(PrepareStart(templateId, c.name, images.mid(0, 6)));
        wchar_t id[ORQ_NAME_LENGTH] = {0};
        ASSERT_EQ(gHost.start(id, ORQ_NAME_LENGTH, orq_MeasureFlag_Silent), orq_Success);
        ASSERT_EQ(gHost.wait(id, 240000), orq_Success);
        std::vector<std::map<std::pair<QString, QString>, int>> before;
        int highest = 0, earlier = 0;
        for (int image = 0; image < 6; ++image) {
            before.push_back(ExportedNumbers(id, image, s_dir->filePath("before.zobs")));
            for (const auto& [at, number] : before.back())
                if (number >= firstUncoded) {
                    highest = std::max(highest, number);
                    ++earlier;
                }
        }
        ASSERT_GT(earlier, 150);

        for (const QString& image : images.mid(6))
            ASSERT_EQ(gHost.addImage(0, HostWide(image).c_str()), orq_Success);
        // The dialog closes itself once the measurement has ended; should it
        // not, it is closed after a while and the answer tells.
        QTimer watch;
        RejectModalDialogLater(&watch);
        EXPECT_EQ(gHost.measureWithGui(id, ORQ_NAME_LENGTH, orq_UserInterfaceMode_Advanced,
                                       orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_KeepPointAssignment |
                                           orq_MeasureFlag_CloseAfterMeasurement | orq_MeasureFlag_Silent,
                                       nullptr),
                  orq_Success);
        watch.stop();

        int renumbered = 0, lost = 0;
        for (int image = 0; image < 6; ++image) {
            const auto after = ExportedNumbers(id, image, s_dir->filePath("after.zobs"));
            for (const auto& [at, number] : before[std::size_t(image)]) {
                if (number < firstUncoded)
                    continue;
                auto now = after.find(at);
                if (now == after.end())
                    ++lost;
                else if (now->second != number)
                    ++renumbered;
            }
        }
        EXPECT_EQ(lost, 0);
        std::set<int> added, grown;
        for (int image = 6; image < 16; ++image)
            for (const auto& [at, number] : ExportedNumbers(id, image, s_dir->filePath("after.zobs")))
                if (number > highest)
                    added.insert(number);
                else if (number >= firstUncoded)
                    grown.insert(number);
        if (c.clearOld) {
            EXPECT_GT(renumbered, 0) << "a fresh assignment keeps every number here: the scene shows nothing";
        } else {
            EXPECT_EQ(renumbered, 0) << "of " << earlier;
            // Each point the added images show is new: half of the 60.
            EXPECT_EQ(added.size(), 30u);
            EXPECT_GE(grown.size(), 29u);
        }
        EXPECT_EQ(gHost.closeMeasurement(id), orq_Success);
    }
}

} // namespace
