// Qt's own messages as a host sees them with the library loaded at run time:
// with the application the library made they reach the library's log and
// the handler the host had before; a host with its own application keeps its
// handler alone. Each case runs in a process of its own, as the application
// and the log are made once per process.
#include "ORQ_API.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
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

// A host with its handler installed, its own application when `ownApplication`,
// the library loaded and started, one Qt warning of the host's, the library
// released and unloaded, one warning more. Exits with 0 when the log and the
// host's handler saw what they should, else with the number of the first
// check that failed.
[[noreturn]] void QtLogHostRun(bool ownApplication)
{
    QTemporaryDir dir;
    for (const char* sub : {"config", "data", "documents", "kernel", "appdata"})
        QDir().mkpath(dir.filePath(sub));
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
        std::_Exit(10);
    auto init = reinterpret_cast<decltype(&gORQ_Init)>(dlsym(library, "gORQ_Init"));
    auto release = reinterpret_cast<decltype(&gORQ_Release)>(dlsym(library, "gORQ_Release"));
    if (!init || !release)
        std::_Exit(11);
    init(1);  // the kernel's answer does not matter here
    if (!QCoreApplication::instance())
        std::_Exit(12);
    qWarning("the host's Qt warning %d", 42);
    release();
    // Release logs after the warning, through the same worker thread.
    const std::string log = QtLogFileWith(dir.filePath("appdata/ORQ.log"), "Release() startet.");
    if (log.find("Release() startet.") == std::string::npos)
        std::_Exit(13);
    const bool logged = log.find("velmar.ORQ.Qt - the host's Qt warning 42") != std::string::npos;
    if (logged != !ownApplication)
        std::_Exit(14);
    if (!QtLogHostSaw("the host's Qt warning 42"))
        std::_Exit(15);
    // Unloaded, the library leaves Qt calling nothing of its own.
    dlclose(library);
    qWarning("after the library is gone");
    if (!QtLogHostSaw("after the library is gone"))
        std::_Exit(16);
    std::_Exit(0);
}

TEST(HostQtLog, QtMessagesReachTheLogOnlyWithTheApplicationTheLibraryMade)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(QtLogHostRun(false), ::testing::ExitedWithCode(0), "") << "the library made the application";
    EXPECT_EXIT(QtLogHostRun(true), ::testing::ExitedWithCode(0), "") << "the host's own application";
}

} // namespace
