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
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <dlfcn.h>

namespace {

ORQ_LOGGER("velmar.ORQ.Instance")

std::mutex gInstanceMutex;
cORQ_Instance* gInstance = nullptr;
std::atomic<iORQ_LibraryHooks*> gHooks{nullptr};
std::atomic<bool> gEngineInitialized{false};

const char* const kKernelRegistryKey = "Software\\Velmar Optics\\ORQ\\";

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
    {"ids_Label_Om", QT_TRANSLATE_NOOP("cORQ_Instance", "Omega")},
    {"ids_Label_Ka", QT_TRANSLATE_NOOP("cORQ_Instance", "Kappa")},
    {"ids_Label_Sigma0", QT_TRANSLATE_NOOP("cORQ_Instance", "sigma 0")},
    {"ids_Label_AssignedNum", QT_TRANSLATE_NOOP("cORQ_Instance", "Assigned number")},
    {"ids_FileFormat_OBC", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints (*.obc *.txt)")},
    {"ids_FileFormat_OCN", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints with names (*.ocn)")},
    {"ids_FileFormat_QLF", QT_TRANSLATE_NOOP("cORQ_Instance", "Objectpoints Quillon (*.txt)")},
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

const char* const kEngineOptions =
    "{\"cachePath\":\"\",\"continuousRendering\":false,\"minGLVersion\":4,"
    "\"glyphCacheBufferSize\":65536,\"glyphCacheMaxGlyphs\":256,\"textRenderingMethod\":\"legacy\"}";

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
}

void cORQ_Instance::CopyResourceFiles()
{
    // Fonts and the 3D camera model come embedded; the engine and the theme
    // files read them from the application-data folder.
    const QDir fonts(":/ORQ/Fonts");
    for (const QString& name : fonts.entryList(QDir::Files)) {
        const QString target = m_appDataFolder + "/" + name;
        if (!QFile::exists(target))
            QFile::copy(fonts.filePath(name), target);
    }
    const QString model = ":/ORQ/Models/camera.glb";
    const QString modelTarget = m_appDataFolder + "/camera.glb";
    if (QFile::exists(model) && !QFile::exists(modelTarget))
        QFile::copy(model, modelTarget);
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
    for (QTranslator* translator : m_translators) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    m_translators.clear();
    if (m_countedOnApplication) {
        m_countedOnApplication = false;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            const int users = app->property("RefCount").toInt() - 1;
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
            if (!hooks->InitializeEngine(kEngineOptions))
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
    ReleaseNoGuiRun();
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

// --- kernel session -----------------------------------------------------------------

int cORQ_Instance::StartKernelSession()
{
    zeph::hZEPH_Session session = nullptr;
    int r = zeph::gZEPH_StartConduit(kKernelRegistryKey, &session);
    if (r != zeph::ZEPH_OK || !session) {
        ORQ_LOG_ERROR("Init: the kernel session could not be started (" << r << ")");
        return orq_FailedToOpenDatabase;
    }
    m_conduit = std::make_unique<zeph::cZEPH_Conduit>(session);

    // The kernel user is a setting (default: the kernel's own default user);
    // the environment may override both name and password. Neither is logged.
    QSettings store = ORQ_Settings();
    QString user = store.value("Kernel/User", QString::fromWCharArray(zeph::ZEPH_DEFAULT_USER)).toString();
    QString password = store.value("Kernel/Password", QString::fromWCharArray(zeph::ZEPH_DEFAULT_PASSWORD)).toString();
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_USER"))
        user = qEnvironmentVariable("ORQ_KERNEL_USER");
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_PASSWORD"))
        password = qEnvironmentVariable("ORQ_KERNEL_PASSWORD");
    const std::wstring wUser = user.toStdWString();
    std::wstring wPassword = password.toStdWString();
    r = m_conduit->Login(wUser.c_str(), wPassword.c_str());
    std::fill(wPassword.begin(), wPassword.end(), L'\0');
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel refused the login (" << r << ")");
        m_conduit.reset();
        return orq_Failed;
    }

    r = m_conduit->LoadLibraryW(zeph::ZEPH_MODULE_ORQ);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel module could not be loaded (" << r << ")");
        m_conduit->Logout();
        m_conduit.reset();
        return orq_FailedToLoadSubsystem;
    }
    r = m_conduit->StartModule(zeph::ZEPH_MODULE_ORQ_EL);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_ERROR("Init: the kernel module could not be started (" << r << ")");
        m_conduit->Logout();
        m_conduit.reset();
        return orq_FailedToLoadSubsystem;
    }
    r = m_conduit->SetEventCB(zeph::ZEPH_CLASS_INSTANCE, &cORQ_Instance::OnSessionEvent, this);
    m_sessionCallbackSet = r == zeph::ZEPH_OK;
    if (!m_sessionCallbackSet)
        ORQ_LOG_WARN("Init: the session event callback could not be set (" << r << ")");
    return orq_Success;
}

void cORQ_Instance::StopKernelSession()
{
    if (!m_conduit)
        return;
    if (m_sessionCallbackSet)
        m_conduit->RemoveEventCB(zeph::ZEPH_CLASS_INSTANCE, &cORQ_Instance::OnSessionEvent, this);
    m_sessionCallbackSet = false;
    m_conduit->StopModule(zeph::ZEPH_MODULE_ORQ_EL);
    m_conduit->Logout();
    m_conduit.reset();
}

zeph::cZEPH_Conduit* cORQ_Instance::GetConduit() const
{
    return m_conduit.get();
}

int cORQ_Instance::OnSessionEvent(const zeph::sZEPH_Event* event, void* user)
{
    auto* instance = static_cast<cORQ_Instance*>(user);
    if (!event || !instance || !instance->m_waitListLock)
        return 1;
    cORQ_ReadLocker lock(*instance->m_waitListLock);
    auto range = instance->m_kernelWaits.equal_range(event->iEvent);
    for (auto it = range.first; it != range.second; ++it)
        it->second->Set();
    return 1;
}

std::shared_ptr<cORQ_AutoResetEvent> cORQ_Instance::AddKernelEventWait(int eventId)
{
    if (!m_waitListLock)
        return nullptr;
    auto wait = std::make_shared<cORQ_AutoResetEvent>();
    cORQ_WriteLocker lock(*m_waitListLock);
    m_kernelWaits.emplace(eventId, wait);
    return wait;
}

void cORQ_Instance::RemoveKernelEventWait(const std::shared_ptr<cORQ_AutoResetEvent>& wait)
{
    if (!m_waitListLock || !wait)
        return;
    cORQ_WriteLocker lock(*m_waitListLock);
    for (auto it = m_kernelWaits.begin(); it != m_kernelWaits.end();) {
        if (it->second == wait)
            it = m_kernelWaits.erase(it);
        else
            ++it;
    }
}

// --- open objects --------------------------------------------------------------------------

void* cORQ_Instance::AddOpenInterface(std::unique_ptr<qORQ_BaseDI> di)
{
    if (!di || !m_interfaceListLock)
        return nullptr;
    void* handle = di.get();
    cORQ_WriteLocker lock(*m_interfaceListLock);
    m_openInterfaces[handle] = std::move(di);
    return handle;
}

qORQ_BaseDI* cORQ_Instance::FindOpenInterface(void* handle) const
{
    if (!handle || !m_interfaceListLock)
        return nullptr;
    cORQ_ReadLocker lock(*m_interfaceListLock);
    auto it = m_openInterfaces.find(handle);
    return it == m_openInterfaces.end() ? nullptr : it->second.get();
}

bool cORQ_Instance::CloseOpenInterface(void* handle)
{
    if (!handle || !m_interfaceListLock)
        return false;
    std::unique_ptr<qORQ_BaseDI> closing;
    {
        cORQ_WriteLocker lock(*m_interfaceListLock);
        auto it = m_openInterfaces.find(handle);
        if (it == m_openInterfaces.end())
            return false;
        closing = std::move(it->second);
        m_openInterfaces.erase(it);
    }
    return true;
}

std::size_t cORQ_Instance::GetOpenInterfaceCount() const
{
    if (!m_interfaceListLock)
        return 0;
    cORQ_ReadLocker lock(*m_interfaceListLock);
    return m_openInterfaces.size();
}

int cORQ_Instance::SetNoGUIProgressCallback(tORQ_NoGUIProgressCB callback, unsigned long long userValue)
{
    std::lock_guard<std::mutex> lock(m_progressMutex);
    m_progressCallback = callback;
    m_progressUser = callback ? userValue : 0;
    return orq_Success;
}

void cORQ_Instance::CallNoGUIProgressCallback(sORQ_NoGUIProgressInfo* info)
{
    tORQ_NoGUIProgressCB callback = nullptr;
    unsigned long long user = 0;
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        callback = m_progressCallback;
        user = m_progressUser;
    }
    if (!callback)
        return;
    // The host's code runs on the kernel's thread: nothing it throws may
    // reach the kernel.
    try {
        callback(info, user);
    } catch (...) {
        ORQ_LOG_ERROR("the host's progress callback threw");
    }
}

// --- folders ------------------------------------------------------------------------------

std::wstring cORQ_Instance::GetProjectDirectory() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_projectDirectory;
}

void cORQ_Instance::SetProjectDirectory(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_projectDirectory = path;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ProjectPath", QString::fromStdWString(path));
}

std::wstring cORQ_Instance::GetImageBackupDirectory() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_imageBackupDirectory;
}

bool cORQ_Instance::IsImageBackupActive() const
{
    std::lock_guard<std::mutex> lock(m_folderMutex);
    return m_imageBackupActive;
}

void cORQ_Instance::SetImageBackupActive(bool active)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_imageBackupActive = active;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ImageBackupActive", active ? 1 : 0);
}

void cORQ_Instance::SetImageBackupPath(const std::wstring& path)
{
    {
        std::lock_guard<std::mutex> lock(m_folderMutex);
        m_imageBackupDirectory = path;
    }
    QSettings store = ORQ_Settings();
    if (store.isWritable())
        store.setValue("Settings/ImageBackupPath", QString::fromStdWString(path));
}

// --- units --------------------------------------------------------------------------------

void cORQ_Instance::SetDataUnit(int unit)
{
    m_dataUnit = unit;
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (m_eventHandler)
        m_eventHandler->InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, unit, m_angleUnit));
}

int cORQ_Instance::SetWorkingUnit(int unit)
{
    if (unit < 0 || unit > 8)
        return orq_InputInvalid;
    if (unit == 0) {
        m_dataUnitFixedByHost = false;
        SetDataUnit(ORQ_UNDEFINED_INT);
    } else {
        m_dataUnitFixedByHost = true;
        SetDataUnit(unit);
    }
    return orq_Success;
}

double cORQ_Instance::ConvertLengthUnit(int fromUnit, int toUnit, double value)
{
    if (fromUnit == toUnit || value == DBL_MAX)
        return value;
    return value * cORQ_Event::LengthFactor(fromUnit) / cORQ_Event::LengthFactor(toUnit);
}

// --- texts --------------------------------------------------------------------------------

QString cORQ_Instance::GetText(const QString& id, const QString& defaultText) const
{
    {
        std::shared_lock<std::shared_mutex> lock(m_textMutex);
        auto it = m_texts.constFind(id);
        if (it != m_texts.constEnd() && !it->isEmpty())
            return *it;
    }
    return defaultText.isEmpty() ? id : defaultText;
}

QString cORQ_Instance::GetMonitorInfo()
{
    static std::mutex mutex;
    static QString cached;
    static bool known = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (known)
        return cached;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QString();
    QStringList sizes;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect r = screen->geometry();
        sizes << QString("%1x%2").arg(qAbs(r.right() + 1 - r.left())).arg(qAbs(r.bottom() + 1 - r.top()));
    }
    cached = sizes.join(" - ");
    known = true;
    return cached;
}

void cORQ_Instance::GetVersionInfo(wchar_t* buffer, int capacity, bool withProductName) const
{
    ORQ_LOG_INFO("GetVersionInfo() startet.");
    if (!buffer || capacity < 1)
        return;
    QString text = QString::fromLatin1(ORQ_VERSION_STRING);
    if (withProductName)
        text = "ORQ Crest " + text;
    gORQ_CopyText(text.trimmed(), buffer, unsigned(capacity));
}

void cORQ_Instance::GetCopyright(wchar_t* buffer, int capacity) const
{
    ORQ_LOG_INFO("GetCopyright() startet.");
    if (!buffer || capacity < 1)
        return;
    const QString text = QString::fromUtf8(ORQ_COPYRIGHT) + " " + QString::fromUtf8(ORQ_COMPANY_NAME);
    gORQ_CopyText(text.trimmed(), buffer, unsigned(capacity));
}

// --- GUI --------------------------------------------------------------------------------------

cORQ_ThemeHandler* cORQ_Instance::GetThemeHandler()
{
    std::lock_guard<std::recursive_mutex> lock(m_initMutex);
    if (!m_themeHandler) {
        if (iORQ_LibraryHooks* hooks = gHooks) {
            m_themeHandler = hooks->CreateThemeHandler(m_appDataFolder);
            m_themeHandlerHooks = m_themeHandler ? hooks : nullptr;
        }
    }
    return m_themeHandler;
}

cORQ_EventHandler* cORQ_Instance::GetEventHandler() const
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    return m_eventHandler.get();
}

cORQ_EventHandler* cORQ_Instance::CreateEventHandler()
{
    std::lock_guard<std::mutex> lock(m_handlerMutex);
    if (!m_eventHandler)
        m_eventHandler = std::make_unique<cORQ_EventHandler>();
    return m_eventHandler.get();
}

void cORQ_Instance::DestroyEventHandler()
{
    std::unique_ptr<cORQ_EventHandler> handler;
    {
        // Once detached, no insert can reach the handler any more; inserts
        // already running finish first because they hold the same mutex.
        std::lock_guard<std::mutex> lock(m_handlerMutex);
        handler.swap(m_eventHandler);
    }
}

void cORQ_Instance::InsertEvent(cORQ_Event* event)
{
    if (!event)
        return;
    std::unique_lock<std::mutex> lock(m_handlerMutex);
    if (m_eventHandler) {
        m_eventHandler->InsertEvent(event);
        return;
    }
    lock.unlock();
    delete event;
}

bool cORQ_Instance::OnApplicationThread() const
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        return true;
    ORQ_LOG_WARN("a window of the library was asked for on a thread other than the application's");
    return false;
}

int cORQ_Instance::GUI_ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage)
{
    ORQ_LOG_INFO("GUI_ShowComponentGallery() startet.");
    iORQ_LibraryHooks* hooks = gHooks;
    if (!hooks) {
        ORQ_LOG_WARN("GUI_ShowComponentGallery: the component gallery is not available");
        return orq_Failed;
    }
    // The dialog's models send kernel events through the handler while it runs.
    return WithEventHandler([&] { return hooks->ShowComponentGallery(parentWindow, mode, startPage); });
}

// --- pending measurement input --------------------------------------------------------------

void cORQ_Instance::SetPendingProjectName(const QString& name, int lock)
{
    m_pendingName = name;
    m_pendingNameLock = lock;
    m_hasPendingName = true;
}

bool cORQ_Instance::TakePendingProjectName(QString* name, int* lock)
{
    if (!m_hasPendingName)
        return false;
    if (name)
        *name = m_pendingName;
    if (lock)
        *lock = m_pendingNameLock;
    m_pendingName.clear();
    m_pendingNameLock = 0;
    m_hasPendingName = false;
    return true;
}

void cORQ_Instance::SetPendingTemplate(const QString& templateId, bool lock)
{
    m_pendingTemplate = templateId;
    m_pendingTemplateLock = lock;
    m_hasPendingTemplate = true;
}

bool cORQ_Instance::TakePendingTemplate(QString* templateId, bool* lock)
{
    if (!m_hasPendingTemplate)
        return false;
    if (templateId)
        *templateId = m_pendingTemplate;
    if (lock)
        *lock = m_pendingTemplateLock;
    m_pendingTemplate.clear();
    m_pendingTemplateLock = false;
    m_hasPendingTemplate = false;
    return true;
}

void cORQ_Instance::AddPendingImage(int cameraIndex, const QString& path)
{
    m_pendingImages[cameraIndex].append(path);
}
