// The library instance: its creation, the application object and its
// translators, start-up and release.
#include "cORQ_Instance.h"

#include "BT_CrashReport.h"
#include "ORQ_Log.h"
#include "ORQ_Resources.h"
#include "ORQ_Settings.h"
#include "ORQ_Version.h"
#include "ORQ_WideText.h"
#include "ZEPH_Kernel.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Logging.h"
#include "cORQ_ReadWriteLock.h"
#include "iORQ_LibraryHooks.h"
#include "qORQ_BaseDI.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace {

ORQ_LOGGER("velmar.ORQ.Instance")

std::mutex gInstanceMutex;
cORQ_Instance* gInstance = nullptr;
std::atomic<iORQ_LibraryHooks*> gHooks{nullptr};
std::atomic<bool> gEngineInitialized{false};

// --- Qt's own messages, when the library made the application ------------------------
// A host without Qt never reads stderr: what Qt says there (a platform plugin
// that failed, a style or font it could not load) goes to the library's log
// too, and on to the handler that was there before. A host with its own
// application keeps its handler alone.
std::atomic<QtMessageHandler> gInstanceQtEarlier{nullptr};
std::atomic<bool> gInstanceQtToLog{false};

void InstanceQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // A message Qt raises while one is being logged goes on without the log.
    thread_local bool logging = false;
    if (gInstanceQtToLog.load() && !logging) {
        logging = true;
        static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("velmar.ORQ.Qt");
        std::string line = text.toStdString();
        if (context.category && std::strcmp(context.category, "default") != 0)
            line += std::string(" (") + context.category + ")";
        switch (type) {
        case QtDebugMsg: LOG4CXX_DEBUG(logger, line); break;
        case QtInfoMsg: LOG4CXX_INFO(logger, line); break;
        case QtWarningMsg: LOG4CXX_WARN(logger, line); break;
        case QtCriticalMsg: LOG4CXX_ERROR(logger, line); break;
        case QtFatalMsg: LOG4CXX_FATAL(logger, line); break;
        }
        logging = false;
    }
    if (QtMessageHandler earlier = gInstanceQtEarlier.load())
        earlier(type, context, text);
}

std::mutex gInstanceQtMutex;
bool gInstanceQtInstalled = false;

void InstanceQtMessagesOff();

void InstanceQtMessagesToLog()
{
    std::lock_guard<std::mutex> lock(gInstanceQtMutex);
    if (!gInstanceQtInstalled) {
        gInstanceQtEarlier = qInstallMessageHandler(&InstanceQtMessage);
        gInstanceQtInstalled = true;
        // Taken off again when the library is unloaded (or the process
        // ends), if the application's teardown could not: registered at each
        // installation, so that the library's handlers (the image reader's
        // too) come off in the reverse order they went on, each then on top.
        std::atexit(&InstanceQtMessagesOff);
    }
    gInstanceQtToLog = true;
}

// The earlier handler back in place, so that Qt calls nothing of a library
// the host may unload. A handler chained after this one still calls it:
// then this one stays, passing every message on. At the library's unload a
// handler of the host's installed after it stays on top all the same: it
// cannot be unchained from the middle.
void InstanceQtMessagesOff()
{
    std::lock_guard<std::mutex> lock(gInstanceQtMutex);
    gInstanceQtToLog = false;
    if (!gInstanceQtInstalled)
        return;
    const QtMessageHandler top = qInstallMessageHandler(gInstanceQtEarlier.load());
    if (top == &InstanceQtMessage)
        gInstanceQtInstalled = false;
    else
        qInstallMessageHandler(top);
}

// The texts that exist before any translation. Translation context
// cORQ_Instance; ids without an entry come back as themselves.
struct sDefaultText {
    const char* id;
    const char* text;
};
const sDefaultText kDefaultTexts[] = {
    {"ids_Label_Name", QT_TRANSLATE_NOOP("cORQ_Instance", "Name")},
    {"ids_Label_State", QT_TRANSLATE_NOOP("cORQ_Instance", "State")},
    {"ids_Label_Distance", QT_TRANSLATE_NOOP("cORQ_Instance", "Nominal length")},
    {"ids_Label_MeasuredDistance", QT_TRANSLATE_NOOP("cORQ_Instance", "Measured length")},
    {"ids_Label_DistanceDeviation", QT_TRANSLATE_NOOP("cORQ_Instance", "Difference")},
    {"ids_Label_X", QT_TRANSLATE_NOOP("cORQ_Instance", "X")},
    {"ids_Label_Y", QT_TRANSLATE_NOOP("cORQ_Instance", "Y")},
    {"ids_Label_Z", QT_TRANSLATE_NOOP("cORQ_Instance", "Z")},
    {"ids_Label_Om", QT_TRANSLATE_NOOP("cORQ_Instance", "Omega")},
    {"ids_Label_Ph", QT_TRANSLATE_NOOP("cORQ_Instance", "Phi")},
    {"ids_Label_Ka", QT_TRANSLATE_NOOP("cORQ_Instance", "Kappa")},
    {"ids_Label_Sigma0", QT_TRANSLATE_NOOP("cORQ_Instance", "sigma 0")},
    {"ids_Label_AssignedNum", QT_TRANSLATE_NOOP("cORQ_Instance", "Assigned number")},
    {"ids_FileFormat_OBC", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints (*.obc *.txt)")},
    {"ids_FileFormat_OCN", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints with names (*.ocn)")},
    {"ids_FileFormat_QLF", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints Quillon (*.txt)")},
    {"ids_FileFormat_EOR", QT_TRANSLATE_NOOP("cORQ_Instance", "6DoF poses (*.eor)")},
    {"dfi_Unit_MM", QT_TRANSLATE_NOOP("cORQ_Instance", "Millimeter")},
    {"dfi_Unit_CM", QT_TRANSLATE_NOOP("cORQ_Instance", "Centimeter")},
    {"dfi_Unit_DM", QT_TRANSLATE_NOOP("cORQ_Instance", "Decimeter")},
    {"dfi_Unit_M", QT_TRANSLATE_NOOP("cORQ_Instance", "Meter")},
    {"dfi_Unit_Inch", QT_TRANSLATE_NOOP("cORQ_Instance", "Inch")},
    {"dfi_Unit_Feet", QT_TRANSLATE_NOOP("cORQ_Instance", "Feet")},
    {"dfi_Unit_Yard", QT_TRANSLATE_NOOP("cORQ_Instance", "Yard")},
    {"dfi_Unit_MM_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [mm]")},
    {"dfi_Unit_CM_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [cm]")},
    {"dfi_Unit_DM_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [dm]")},
    {"dfi_Unit_M_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [m]")},
    {"dfi_Unit_KM_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [km]")},
    {"dfi_Unit_Inch_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [in]")},
    {"dfi_Unit_Feet_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [ft]")},
    {"dfi_Unit_Yard_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [yd]")},
    {"dfi_Unit_Degree_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [%1]")},
    {"dfi_Unit_Gon_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [gon]")},
    {"dfi_Unit_Rad_Short", QT_TRANSLATE_NOOP("cORQ_Instance", " [rad]")},
};

QString documentsFolder()
{
    const QByteArray overridden = qgetenv("ORQ_DOCUMENTS_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString appDataFolder()
{
    const QByteArray overridden = qgetenv("ORQ_APPDATA_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(QString::fromLocal8Bit(overridden));
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/ORQ");
}

// The folder of the module that holds this code (the library, or the program
// it is linked into).
QString moduleFolder()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return QString();
}

// Switches the C locale to the user's for the duration of a scope.
class cUserLocaleScope {
public:
    cUserLocaleScope()
    {
        if (const char* current = std::setlocale(LC_ALL, nullptr))
            m_previous = current;
        std::setlocale(LC_ALL, "");
    }
    ~cUserLocaleScope()
    {
        if (!m_previous.empty())
            std::setlocale(LC_ALL, m_previous.c_str());
    }

private:
    std::string m_previous;
};

// One of the embedded files the engine reads from the application-data
// folder. QFile::copy writes a temporary file and renames it, so a full disk
// leaves no half file; the engine then lacks the file, which the log says.
void CopyResourceFile(const QString& from, const QString& to)
{
    QFile source(from);
    if (!source.copy(to))
        ORQ_LOG_WARN("Init: could not write " << QDir::toNativeSeparators(to).toStdString() << ": "
                                              << source.errorString().toStdString());
}

} // namespace

// --- creation ----------------------------------------------------------------------

cORQ_Instance* cORQ_Instance::CreateInstance()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    if (!gInstance)
        gInstance = new cORQ_Instance();
    return gInstance;
}

void cORQ_Instance::DestroyInstance()
{
    cORQ_Instance* instance = nullptr;
    {
        std::lock_guard<std::mutex> lock(gInstanceMutex);
        instance = gInstance;
        gInstance = nullptr;
    }
    delete instance;
}

cORQ_Instance* cORQ_Instance::Get()
{
    std::lock_guard<std::mutex> lock(gInstanceMutex);
    return gInstance;
}

void cORQ_Instance::SetLibraryHooks(iORQ_LibraryHooks* hooks)
{
    gHooks = hooks;
}

iORQ_LibraryHooks* cORQ_Instance::GetLibraryHooks()
{
    return gHooks;
}

cORQ_Instance::cORQ_Instance() : m_noGuiFinished(std::make_unique<cORQ_AutoResetEvent>())
{
    gORQ_QuietUntilLoggingStarts();
    gORQ_InitResources();
    ResolveFolders();

    // Crash reports go next to the other application data.
    const std::wstring version = QString::fromLatin1(ORQ_VERSION_STRING).toStdWString();
    const std::wstring reports = QString(m_appDataFolder + "/CrashReports").toStdWString();
    BT_SetAppName(L"ORQ");
    BT_SetAppVersion(version.c_str());
    BT_SetReportFilePath(reports.c_str());
    BT_SetFlags(BTF_DETAILEDMODE);
    BT_SetActivityType(BTA_SAVEREPORT);
    BT_SetExitMode(BTEM_CONTINUESEARCH);
    BT_InstallSehFilter();
    BT_InterceptSUEF(nullptr, 1);

    WriteMissingKernelSettings();
    LoadStringTable();
    CopyResourceFiles();
    ReadUnits();
    // Made here when the upper layers registered before the library loaded,
    // else at the first request.
    GetThemeHandler();
}

cORQ_Instance::~cORQ_Instance()
{
    ReleaseAll();
    if (m_themeHandler && m_themeHandlerHooks)
        m_themeHandlerHooks->DestroyThemeHandler(m_themeHandler);
    m_themeHandler = nullptr;
    TearDownApplication();
    // The handlers must not outlive the code they point into.
    BT_UninstallSehFilter();
}

void cORQ_Instance::ResolveFolders()
{
    m_appDataFolder = appDataFolder();
    QDir().mkpath(m_appDataFolder);

    const QString documents = documentsFolder();
    QSettings store = ORQ_Settings();
    QString projects = store.value("Settings/ProjectPath").toString();
    if (projects.isEmpty())
        projects = documents + "/ORQ-Projects";
    QString backup = store.value("Settings/ImageBackupPath").toString();
    if (backup.isEmpty())
        backup = documents + "/ORQ-Backup";
    QDir().mkpath(projects);
    QDir().mkpath(backup);
    m_projectDirectory = QDir::cleanPath(projects).toStdWString();
    m_imageBackupDirectory = QDir::cleanPath(backup).toStdWString();
    m_imageBackupActive = store.value("Settings/ImageBackupActive", 0).toInt() != 0;
}

void cORQ_Instance::WriteMissingKernelSettings()
{
    // The kernel reads where its database (ORQ.mxpk) and administration
    // files live from the same store: the application-data folder. The user name is a setting with the kernel's default;
    // a password is never written here (it comes from the store or the
    // environment when one is configured).
    QSettings store = ORQ_Settings();
    if (!store.contains("Kernel/DataFolder"))
        store.setValue("Kernel/DataFolder", m_appDataFolder);
    if (!store.contains("Kernel/MountTab"))
        store.setValue("Kernel/MountTab", m_appDataFolder);
    if (!store.contains("Kernel/Administration"))
        store.setValue("Kernel/Administration", m_appDataFolder);
    if (!store.contains("Kernel/User"))
        store.setValue("Kernel/User", QString::fromWCharArray(zeph::ZEPH_DEFAULT_USER));
    const QString failure = ORQ_SettingsWriteFailure(store);
    if (!failure.isEmpty())
        ORQ_LOG_WARN("Init: the kernel's settings: " << failure.toStdString());
}

void cORQ_Instance::CopyResourceFiles()
{
    // Fonts and the 3D camera model come embedded; the engine and the theme
    // files read them from the application-data folder.
    const QDir fonts(":/ORQ/Fonts");
    for (const QString& name : fonts.entryList(QDir::Files)) {
        const QString target = m_appDataFolder + "/" + name;
        if (!QFile::exists(target))
            CopyResourceFile(fonts.filePath(name), target);
    }
    const QString model = ":/ORQ/Models/camera.glb";
    const QString modelTarget = m_appDataFolder + "/camera.glb";
    if (QFile::exists(model) && !QFile::exists(modelTarget))
        CopyResourceFile(model, modelTarget);
}

void cORQ_Instance::ReadUnits()
{
    QSettings store = ORQ_Settings();
    m_dataUnit = store.value("GUI/DataUnit", 1).toInt();
    m_angleUnit = store.value("GUI/AngleUnit", 1).toInt();
    SetDataDecimalPlaces(store.value("GUI/DataDecimalPlaces", 3).toInt());
    SetAngleDecimalPlaces(store.value("GUI/AngelDecimalPlaces", 2).toInt());
}

void cORQ_Instance::SetDataDecimalPlaces(int places)
{
    m_dataDecimals = std::clamp(places, 0, 6);
}

void cORQ_Instance::SetAngleDecimalPlaces(int places)
{
    m_angleDecimals = std::clamp(places, 0, 6);
}

void cORQ_Instance::LoadStringTable()
{
    QHash<QString, QString> texts;
    for (const sDefaultText& entry : kDefaultTexts)
        texts.insert(QString::fromLatin1(entry.id), QCoreApplication::translate("cORQ_Instance", entry.text));
    std::unique_lock<std::shared_mutex> lock(m_textMutex);
    m_texts.swap(texts);
}

// --- application object, translators -----------------------------------------------

void cORQ_Instance::SetUpApplication(int language)
{
    if (m_applicationSetUp)
        return;
    m_applicationSetUp = true;

    const QString folder = moduleFolder();
    if (!folder.isEmpty())
        QCoreApplication::addLibraryPath(folder);

    if (QCoreApplication* app = QCoreApplication::instance()) {
        // An application made by another copy of the library counts its
        // users; the host's own application is left alone.
        const QVariant count = app->property("RefCount");
        if (count.isValid()) {
            app->setProperty("RefCount", count.toInt() + 1);
            m_countedOnApplication = true;
        }
    } else {
        // A host without a display (a service measuring without GUI) would
        // be ended by Qt when it finds no display: run such a host on the
        // offscreen platform instead.
        static char name[] = "ORQ";
        static char platformOption[] = "-platform";
        static char offscreen[] = "offscreen";
        static char* argv[] = {name, platformOption, offscreen, nullptr};
        static int argc = 1;
        const bool noDisplay = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
                            && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        argc = noDisplay ? 3 : 1;
        // Before the application, so that what its platform plugin says is
        // logged too.
        InstanceQtMessagesToLog();
        m_qtMessagesToLog = true;
        QApplication* created = new QApplication(argc, argv);
        if (noDisplay)
            ORQ_LOG_WARN("Init: no display found; the library's windows are not shown");
        created->setProperty("RefCount", 1);
        m_countedOnApplication = true;
        ORQ_LOG_INFO("Init: created the application object");
    }

    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        for (const QString& font : QDir(":/ORQ/Fonts").entryList(QDir::Files))
            QFontDatabase::addApplicationFont(":/ORQ/Fonts/" + font);
    }

    // 0 (or an unknown number) takes the language of the settings.
    if (gORQ_LanguageCode(language).isEmpty())
        language = ORQ_Settings().value("Settings/Language", 1).toInt();
    for (const QString& file : gORQ_TranslationFiles(language)) {
        auto* translator = new QTranslator();
        if (translator->load(file)) {
            QCoreApplication::installTranslator(translator);
            m_translators.push_back(translator);
        } else {
            ORQ_LOG_WARN("Init: translation " << file.toStdString() << " could not be loaded");
            delete translator;
        }
    }
    m_language = language;
    LoadStringTable();
}

void cORQ_Instance::TearDownApplication()
{
    // After the host's application object is gone (a release from a static
    // destructor) there is nothing to remove them from.
    const bool application = QCoreApplication::instance() != nullptr;
    for (QTranslator* translator : m_translators) {
        if (application)
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    m_translators.clear();
    if (m_countedOnApplication) {
        m_countedOnApplication = false;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            const int users = app->property("RefCount").toInt() - 1;
            if (users <= 0 && m_qtMessagesToLog) {
                InstanceQtMessagesOff();
                m_qtMessagesToLog = false;
            }
            if (users <= 0 && app->thread() == QThread::currentThread())
                delete app;
            else if (users <= 0)
                // Made on a host thread that has ended (or is not this one):
                // Qt cannot destroy it here. It stays to the end of the process.
                app->setProperty("RefCount", 0);
            else
                app->setProperty("RefCount", users);
        }
    }
    m_applicationSetUp = false;
}

// --- life cycle -------------------------------------------------------------------------

int cORQ_Instance::Init(int language)
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    gORQ_StartLogging(m_appDataFolder.toStdString());
    ORQ_LOG_INFO("Init(" << language << ") startet.");
    SetUpApplication(language);

    if (m_initCount > 0) {
        ++m_initCount;
        return orq_Success;
    }

    cUserLocaleScope locale;
    m_interfaceListLock = std::make_unique<cORQ_ReadWriteLock>();
    m_waitListLock = std::make_unique<cORQ_ReadWriteLock>();

    const int result = StartKernelSession();

    // The view events and the engine start whatever the kernel said.
    iORQ_LibraryHooks* hooks = gHooks;
    if (hooks) {
        hooks->CreateViewEventDispatcher();
        m_dispatcherCreated = true;
        if (!gEngineInitialized.exchange(true)) {
            if (!hooks->InitializeEngine())
                ORQ_LOG_ERROR("Init: the 3D engine refused its options");
        }
    }

    if (result != orq_Success) {
        // A failed start leaves nothing behind: the host will not call
        // Release for it.
        ReleaseAll();
        return result;
    }
    m_initCount = 1;
    return orq_Success;
}

int cORQ_Instance::Release()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    ORQ_LOG_INFO("Release() startet.");
    if (m_initCount <= 0)
        return orq_NotInitialized;
    if (--m_initCount > 0)
        return orq_Success;
    ReleaseAll();
    return orq_Success;
}

void cORQ_Instance::ReleaseAll()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    m_initCount = 0;
    DestroyEventHandler();
    // Whoever waits for a measurement without GUI hears of the release only
    // when it is complete: the kernel's measuring and image threads have
    // ended with the session, so a host that leaves the process next finds
    // nothing of the library still at work.
    const std::shared_ptr<sORQ_NoGuiRun> run = TakeNoGuiRun();
    // Interfaces still open belong to the session that ends here.
    if (m_interfaceListLock) {
        cORQ_WriteLocker interfaces(*m_interfaceListLock);
        m_openInterfaces.clear();
    }
    StopKernelSession();
    if (m_dispatcherCreated) {
        m_dispatcherCreated = false;
        if (iORQ_LibraryHooks* hooks = gHooks)
            hooks->DestroyViewEventDispatcher();
    }
    if (m_waitListLock) {
        cORQ_WriteLocker waits(*m_waitListLock);
        m_kernelWaits.clear();
    }
    m_interfaceListLock.reset();
    m_waitListLock.reset();
    ReportReleased(run);
}

bool cORQ_Instance::IsInitialized() const
{
    return m_initCount > 0;
}

int cORQ_Instance::GetInitCount() const
{
    return m_initCount;
}

int cORQ_Instance::ThreadInit()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    if (!m_conduit)
        return orq_NotInitialized;
    return m_conduit->ThreadInit() == zeph::ZEPH_OK ? orq_Success : orq_Failed;
}

int cORQ_Instance::ThreadRelease()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    if (!m_conduit)
        return orq_NotInitialized;
    return m_conduit->ThreadRelease() == zeph::ZEPH_OK ? orq_Success : orq_Failed;
}
