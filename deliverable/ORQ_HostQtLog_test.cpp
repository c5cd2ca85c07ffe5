// Qt's own messages as a host sees them with the library loaded at run time:
// with the application the library made they reach the library's log and
// the handler the host had before; a host with its own application keeps its
// handler alone. Unloaded, the library leaves no handler of its own behind,
// also after its image reader caught what Qt's decoders say. Each case runs
// in a process of its own, as the application and the log are made once per
// process.
#include "ORQ_API.h"
#include "testing/TemplateSettings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex gQtLogHostMutex;
std::string gQtLogHostSeen;

void QtLogHostHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(gQtLogHostMutex);
    gQtLogHostSeen += text.toStdString() + "\n";
}

bool QtLogHostSaw(const std::string& text)
{
    std::lock_guard<std::mutex> lock(gQtLogHostMutex);
    return gQtLogHostSeen.find(text) != std::string::npos;
}

// A handler the host installs after the library's, handing nothing on.
std::string gQtLogHostLaterSeen;

void QtLogHostLaterHandler(QtMsgType, const QMessageLogContext&, const QString& text)
{
    std::lock_guard<std::mutex> lock(gQtLogHostMutex);
    gQtLogHostLaterSeen += text.toStdString() + "\n";
}

struct sQtLogHostCase {
    bool ownApplication = false;
    // A measurement started on an image, so that the image reader reads its
    // header through Qt (a camera of another size refuses it right after).
    bool readImage = false;
    // The host's second handler, installed after the library's.
    bool laterHandler = false;
};

// The camera and template the image is added for, the image, the start.
// True once the start refused the image, as it must.
bool QtLogHostReadImage(void* library, const QTemporaryDir& dir)
{
    auto createCamera =
        reinterpret_cast<decltype(&gORQ_Components_CreateCamera)>(dlsym(library, "gORQ_Components_CreateCamera"));
    auto createTemplate =
        reinterpret_cast<decltype(&gORQ_Components_CreateTemplate)>(dlsym(library, "gORQ_Components_CreateTemplate"));
    auto useTemplate = reinterpret_cast<decltype(&gORQ_Project_UseTemplate)>(dlsym(library, "gORQ_Project_UseTemplate"));
    auto addImage = reinterpret_cast<decltype(&gORQ_Project_AddImage)>(dlsym(library, "gORQ_Project_AddImage"));
    auto start =
        reinterpret_cast<decltype(&gORQ_Project_StartMeasureNoGUI)>(dlsym(library, "gORQ_Project_StartMeasureNoGUI"));
    if (!createCamera || !createTemplate || !useTemplate || !addImage || !start)
        return false;
    sORQ_Camera camera;
    std::memset(&camera, 0, sizeof camera);
    OrqTesting::SetText(camera.sName, ORQ_NAME_LENGTH, L"Qt log camera");
    camera.iResolutionX = camera.iResolutionY = 100;
    camera.dSensorWidth = camera.dSensorHeight = 10;
    camera.dCK = 20;
    sORQ_ComponentListItem item;
    std::memset(&item, 0, sizeof item);
    if (createCamera(&camera, item.sID, ORQ_NAME_LENGTH) != orq_Success)
        return false;
    sORQ_Template templ;
    std::memset(&templ, 0, sizeof templ);
    OrqTesting::SetText(templ.sName, ORQ_NAME_LENGTH, L"Qt log template");
    templ.uItemCount = 1;
    templ.pItems = &item;
    templ.cSettings = OrqTesting::WorkingSettings();
    wchar_t templateId[ORQ_NAME_LENGTH] = {0};
    if (createTemplate(&templ, templateId, ORQ_NAME_LENGTH) != orq_Success)
        return false;
    QImage image(64, 48, QImage::Format_Grayscale8);
    image.fill(128);
    const QString file = dir.filePath("image.png");
    if (!image.save(file))
        return false;
    if (useTemplate(templateId, true) != orq_Success || addImage(0, file.toStdWString().c_str()) != orq_Success)
        return false;
    wchar_t id[256] = {0};
    return start(id, 256, orq_MeasureFlag_Silent) == orq_Failed;
}

// The library's log once it holds `text` (its own thread writes it), or as
// it stands after five seconds.
std::string QtLogFileWith(const QString& file, const std::string& text)
{
    std::string log;
    for (int n = 0; n < 100 && log.find(text) == std::string::npos; ++n) {
        if (n)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        QFile f(file);
        log = f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    return log;
}

// A host with its handler installed, its own application when the case says
// so, the library loaded and started, an image read when the case says so,
// one Qt warning of the host's, the library released and unloaded, one
// warning more. Exits with 0 when the log and the host's handlers saw what
// they should, else with the number of the first check that failed.
// Ends the child with `code`. _Exit runs no destructor, so its folder is
// removed first: it would be left in the temporary folder otherwise.
[[noreturn]] void QtLogHostLeave(QTemporaryDir& dir, int code)
{
    dir.remove();
    std::_Exit(code);
}

[[noreturn]] void QtLogHostRun(sQtLogHostCase c)
{
    const bool ownApplication = c.ownApplication;
    QTemporaryDir dir;
    for (const char* sub : {"config", "data", "documents", "kernel", "appdata"})
        QDir().mkpath(dir.filePath(sub));
    // Qt's runtime folder in the child's own, which goes with it (a static
    // one would outlive _Exit).
    QDir().mkpath(dir.filePath("runtime"));
    QFile::setPermissions(dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.filePath("runtime")));
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    qputenv("ORQ_APPDATA_DIR", dir.filePath("appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", dir.filePath("documents").toLocal8Bit());
    qputenv("ZEPH_DATA_DIR", dir.filePath("kernel").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler(&QtLogHostHandler);
    static int argc = 1;
    static char name[] = "host";
    static char* argv[] = {name, nullptr};
    if (ownApplication)
        new QApplication(argc, argv);

    void* library = dlopen(ORQ_SHIPPED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        QtLogHostLeave(dir, 10);
    auto init = reinterpret_cast<decltype(&gORQ_Init)>(dlsym(library, "gORQ_Init"));
    auto release = reinterpret_cast<decltype(&gORQ_Release)>(dlsym(library, "gORQ_Release"));
    if (!init || !release)
        QtLogHostLeave(dir, 11);
    init(1);  // the kernel's answer does not matter here
    if (!QCoreApplication::instance())
        QtLogHostLeave(dir, 12);
    if (c.readImage && !QtLogHostReadImage(library, dir))
        QtLogHostLeave(dir, 17);
    qWarning("the host's Qt warning %d", 42);
    release();
    // Release logs after the warning, through the same worker thread.
    const std::string log = QtLogFileWith(dir.filePath("appdata/ORQ.log"), "Release() startet.");
    if (log.find("Release() startet.") == std::string::npos)
        QtLogHostLeave(dir, 13);
    const bool logged = log.find("velmar.ORQ.Qt - the host's Qt warning 42") != std::string::npos;
    if (logged != !ownApplication)
        QtLogHostLeave(dir, 14);
    if (!QtLogHostSaw("the host's Qt warning 42"))
        QtLogHostLeave(dir, 15);
    if (c.laterHandler)
        qInstallMessageHandler(&QtLogHostLaterHandler);
    // Unloaded, the library leaves Qt calling nothing of its own, and a
    // handler the host installed after the library's on top.
    dlclose(library);
    qWarning("after the library is gone");
    if (!c.laterHandler && !QtLogHostSaw("after the library is gone"))
        QtLogHostLeave(dir, 16);
    if (c.laterHandler) {
        std::lock_guard<std::mutex> lock(gQtLogHostMutex);
        if (gQtLogHostLaterSeen.find("after the library is gone") == std::string::npos)
            QtLogHostLeave(dir, 18);
    }
    QtLogHostLeave(dir, 0);
}

TEST(HostQtLog, QtMessagesReachTheLogOnlyWithTheApplicationTheLibraryMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(QtLogHostRun({false, false, false}), ::testing::ExitedWithCode(0), "")
        << "the library made the application";
    EXPECT_EXIT(QtLogHostRun({true, false, false}), ::testing::ExitedWithCode(0), "") << "the host's own application";
}

TEST(HostQtLog, NoHandlerOfTheLibraryOutlivesItsUnloadAfterAnImageWasRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        sQtLogHostCase c;
        const char* what;
    } cases[] = {
        {{false, true, false}, "the library made the application"},
        {{true, true, false}, "the host's own application"},
        {{false, true, true}, "a handler of the host's installed after the library's"},
    };
    for (const auto& k : cases)
        EXPECT_EXIT(QtLogHostRun(k.c), ::testing::ExitedWithCode(0), "") << k.what;
}

} // namespace
