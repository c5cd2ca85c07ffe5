#include "cORQ_Instance.h"

#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_ThreadedAppender.h"
#include "iORQ_LibraryHooks.h"

#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <log4cxx/logmanager.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr int kUndefined = static_cast<int>(0xFEDCDCEFu);

class InstanceTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        m_appData = privateFolder() + "/appdata";
        m_documents = privateFolder() + "/documents";
        qputenv("ORQ_APPDATA_DIR", m_appData.toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", m_documents.toLocal8Bit());
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        cORQ_Instance::SetLibraryHooks(nullptr);
        QtTest::TearDown();
    }

    QString m_appData;
    QString m_documents;
};

TEST_F(InstanceTest, OneInstanceFromLoadToUnload)
{
    EXPECT_EQ(cORQ_Instance::Get(), nullptr);
    cORQ_Instance* a = cORQ_Instance::CreateInstance();
    EXPECT_EQ(cORQ_Instance::CreateInstance(), a);
    EXPECT_EQ(cORQ_Instance::Get(), a);
    EXPECT_FALSE(a->IsInitialized());
    EXPECT_EQ(a->GetConduit(), nullptr);
    cORQ_Instance::DestroyInstance();
    EXPECT_EQ(cORQ_Instance::Get(), nullptr);
}

TEST_F(InstanceTest, FoldersAreResolvedAndCreated)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    EXPECT_EQ(instance->GetAppDataFolder(), m_appData);
    EXPECT_TRUE(QDir(m_appData).exists());
    EXPECT_EQ(QString::fromStdWString(instance->GetProjectDirectory()), m_documents + "/ORQ-Projects");
    EXPECT_EQ(QString::fromStdWString(instance->GetImageBackupDirectory()), m_documents + "/ORQ-Backup");
    EXPECT_TRUE(QDir(m_documents + "/ORQ-Projects").exists());
    EXPECT_TRUE(QDir(m_documents + "/ORQ-Backup").exists());
    EXPECT_FALSE(instance->IsImageBackupActive());
    // Missing kernel values are written; the password never is.
    QSettings store("Velmar Optics", "ORQ");
    EXPECT_EQ(store.value("Kernel/DataFolder").toString(), m_appData);
    EXPECT_EQ(store.value("Kernel/MountTab").toString(), m_appData);
    EXPECT_EQ(store.value("Kernel/User").toString(), "orq");
    EXPECT_FALSE(store.contains("Kernel/Password"));
}

TEST_F(InstanceTest, FolderSettingsArePersistedUnderSettings)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    const QString projects = privateFolder() + "/elsewhere/projects";
    instance->SetProjectDirectory(projects.toStdWString());
    // A folder name beyond ASCII, in the test's own folder (the setter makes it).
    const QString backup = privateFolder() + QString::fromWCharArray(L"/backup \u00fc");
    instance->SetImageBackupPath(backup.toStdWString());
    instance->SetImageBackupActive(true);
    {
        QSettings store("Velmar Optics", "ORQ");
        EXPECT_EQ(store.value("Settings/ProjectPath").toString(), projects);
        EXPECT_EQ(store.value("Settings/ImageBackupPath").toString(), backup);
        EXPECT_EQ(store.value("Settings/ImageBackupActive").toInt(), 1);
    }
    cORQ_Instance::DestroyInstance();
    instance = cORQ_Instance::CreateInstance();
    EXPECT_EQ(QString::fromStdWString(instance->GetProjectDirectory()), projects);
    EXPECT_TRUE(QDir(projects).exists());
    EXPECT_TRUE(instance->IsImageBackupActive());
}

TEST_F(InstanceTest, UnitsAndDecimalsComeFromTheSettings)
{
    {
        cORQ_Instance* instance = cORQ_Instance::CreateInstance();
        EXPECT_EQ(instance->GetDataUnit(), 1);
        EXPECT_EQ(instance->GetAngleUnit(), 1);
        EXPECT_EQ(instance->GetDataDecimalPlaces(), 3);
        EXPECT_EQ(instance->GetAngleDecimalPlaces(), 2);
        cORQ_Instance::DestroyInstance();
    }
    {
        QSettings store("Velmar Optics", "ORQ");
        store.setValue("GUI/DataUnit", 4);
        store.setValue("GUI/AngleUnit", 2);
        store.setValue("GUI/DataDecimalPlaces", 5);
        store.setValue("GUI/AngelDecimalPlaces", 1);
    }
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    EXPECT_EQ(instance->GetDataUnit(), 4);
    EXPECT_EQ(instance->GetAngleUnit(), 2);
    EXPECT_EQ(instance->GetDataDecimalPlaces(), 5);
    EXPECT_EQ(instance->GetAngleDecimalPlaces(), 1);
}

TEST_F(InstanceTest, WorkingUnitOfTheHost)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    EXPECT_EQ(instance->SetWorkingUnit(7), orq_Success);
    EXPECT_EQ(instance->GetDataUnit(), 7);
    EXPECT_TRUE(instance->IsDataUnitFixedByHost());
    EXPECT_EQ(instance->SetWorkingUnit(0), orq_Success);
    EXPECT_EQ(instance->GetDataUnit(), kUndefined);
    EXPECT_EQ(instance->SetWorkingUnit(9), orq_InputInvalid);
    EXPECT_EQ(instance->SetWorkingUnit(-1), orq_InputInvalid);
    EXPECT_EQ(instance->GetDataUnit(), kUndefined);
}

TEST_F(InstanceTest, SetDataUnitQueuesAUnitChangeOnlyWithAHandler)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->SetDataUnit(2); // no handler: nothing to queue
    EXPECT_EQ(instance->GetDataUnit(), 2);

    cORQ_EventHandler* handler = instance->CreateEventHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(instance->CreateEventHandler(), handler);
    int unit = 0;
    int angle = 0;
    QObject::connect(handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData, [&](cORQ_Event* e) {
        unit = e->GetLengthUnit();
        angle = e->GetAngleUnit();
    });
    instance->SetDataUnit(6);
    QElapsedTimer timer;
    timer.start();
    while (unit == 0 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(unit, 6);
    EXPECT_EQ(angle, instance->GetAngleUnit());
    instance->DestroyEventHandler();
    EXPECT_EQ(instance->GetEventHandler(), nullptr);
}

TEST_F(InstanceTest, StringTable)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    const struct {
        const char* id;
        const char* text;
    } cases[] = {
        {"ids_Label_Distance", "Nominal length"},
        {"ids_Label_Sigma0", "sigma 0"},
        {"ids_Label_AssignedNum", "Assigned number"},
        {"ids_FileFormat_OCN", "Objectpoints with names (*.ocn)"},
        {"dfi_Unit_Yard", "Yard"},
        {"dfi_Unit_MM_Short", " [mm]"},
        {"dfi_Unit_Degree_Short", " [%1]"},
        {"dfi_Unit_KM_Short", " [km]"},
        {"ids_Label_Ph", "Phi"},
        {"ids_Label_X", "X"},
        {"ids_Label_NoSuchText", "ids_Label_NoSuchText"},
        {"A plain text", "A plain text"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(instance->GetText(c.id), QString::fromUtf8(c.text)) << c.id;
    EXPECT_EQ(instance->GetText("ids_FileFormat_Components", "Components (*.component)"), "Components (*.component)");
    EXPECT_EQ(instance->GetText("ids_Label_Name", "ignored"), "Name");
}

TEST_F(InstanceTest, ConvertLengthUnit)
{
    const struct {
        int from, to;
        double value, expected;
    } cases[] = {
        {4, 1, 1.5, 1500},      {1, 4, 1500, 1.5},    {6, 1, 1, 25.4},      {1, 7, 304.8, 1},
        {8, 6, 1, 36},          {5, 4, 2, 2000},      {2, 3, 10, 1},        {3, 3, 7.25, 7.25},
        {0, 1, 3, 3},           {1, 99, 3, 3},        {kUndefined, 4, 1000, 1},
        {4, 1, DBL_MAX, DBL_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << "->" << c.to);
        EXPECT_NEAR(cORQ_Instance::ConvertLengthUnit(c.from, c.to, c.value), c.expected, 1e-9 * std::abs(c.expected) + 1e-12);
    }
    EXPECT_EQ(cORQ_Instance::ConvertLengthUnit(4, 1, DBL_MAX), DBL_MAX);
}

TEST_F(InstanceTest, VersionAndCopyrightAreTruncatedAndTerminated)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    wchar_t buffer[64];
    instance->GetVersionInfo(buffer, 64, false);
    const std::wstring version(buffer);
    EXPECT_FALSE(version.empty());
    EXPECT_EQ(version.front(), L'1');
    instance->GetVersionInfo(buffer, 64, true);
    EXPECT_EQ(std::wstring(buffer), L"ORQ Crest " + version);

    wchar_t small[6];
    std::wmemset(small, L'#', 6);
    instance->GetVersionInfo(small, 5, true);
    EXPECT_EQ(std::wstring(small), L"ORQ ");
    EXPECT_EQ(small[5], L'#'); // nothing written past the capacity
    instance->GetVersionInfo(small, 1, true);
    EXPECT_EQ(small[0], L'\0');
    instance->GetVersionInfo(nullptr, 64, true);
    instance->GetVersionInfo(small, 0, true);
    instance->GetVersionInfo(small, -3, true);

    instance->GetCopyright(buffer, 64);
    const QString copyright = QString::fromWCharArray(buffer);
    EXPECT_TRUE(copyright.contains("Velmar Optics"));
    EXPECT_EQ(copyright, copyright.trimmed());
    instance->GetCopyright(nullptr, 10);
}

TEST_F(InstanceTest, MonitorInfoNamesEveryScreen)
{
    const QString info = cORQ_Instance::GetMonitorInfo();
    ASSERT_FALSE(info.isEmpty());
    const QStringList parts = info.split(" - ");
    EXPECT_EQ(parts.size(), QGuiApplication::screens().size());
    for (const QString& p : parts)
        EXPECT_TRUE(QRegExp("\\d+x\\d+").exactMatch(p)) << p.toStdString();
    EXPECT_EQ(cORQ_Instance::GetMonitorInfo(), info);
}

TEST_F(InstanceTest, PendingMeasurementInput)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    QString name;
    int nameLock = -1;
    EXPECT_FALSE(instance->TakePendingProjectName(&name, &nameLock));
    instance->SetPendingProjectName("Hall 3", 1);
    EXPECT_TRUE(instance->TakePendingProjectName(&name, &nameLock));
    EXPECT_EQ(name, "Hall 3");
    EXPECT_EQ(nameLock, 1);
    EXPECT_FALSE(instance->TakePendingProjectName(&name, &nameLock)); // cleared

    QString id;
    bool templateLock = false;
    instance->SetPendingTemplate("/catalog/template/a.obj", true);
    EXPECT_TRUE(instance->TakePendingTemplate(&id, &templateLock));
    EXPECT_EQ(id, "/catalog/template/a.obj");
    EXPECT_TRUE(templateLock);
    EXPECT_FALSE(instance->TakePendingTemplate(&id, &templateLock));

    instance->AddPendingImage(1, "b.jpg");
    instance->AddPendingImage(0, "a.jpg");
    instance->AddPendingImage(1, "c.jpg");
    const auto& images = instance->GetPendingImages();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images.begin()->first, 0);
    EXPECT_EQ(images.at(1), (QStringList{"b.jpg", "c.jpg"}));
    instance->ClearPendingImages();
    EXPECT_TRUE(instance->GetPendingImages().empty());
}

TEST_F(InstanceTest, ReleaseWithoutInitReportsNotInitialised)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    EXPECT_EQ(instance->Release(), orq_NotInitialized);
    EXPECT_EQ(instance->ThreadInit(), orq_NotInitialized);
}

// Records what start-up and release asked of the upper layers.
struct RecordingHooks : iORQ_LibraryHooks {
    int dispatchersCreated = 0;
    int dispatchersDestroyed = 0;
    int engineStarts = 0;
    QString themeFolder;
    int themeDestroyed = 0;
    bool InitializeEngine() override
    {
        ++engineStarts;
        return true;
    }
    void CreateViewEventDispatcher() override { ++dispatchersCreated; }
    void DestroyViewEventDispatcher() override { ++dispatchersDestroyed; }
    cORQ_ThemeHandler* CreateThemeHandler(const QString& folder) override
    {
        themeFolder = folder;
        return reinterpret_cast<cORQ_ThemeHandler*>(this);
    }
    void DestroyThemeHandler(cORQ_ThemeHandler*) override { ++themeDestroyed; }
};

TEST_F(InstanceTest, ThemeHandlerIsMadeOnceWithTheAppDataFolder)
{
    RecordingHooks hooks;
    cORQ_Instance::SetLibraryHooks(&hooks);
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    cORQ_ThemeHandler* theme = instance->GetThemeHandler();
    EXPECT_NE(theme, nullptr);
    EXPECT_EQ(instance->GetThemeHandler(), theme);
    EXPECT_EQ(hooks.themeFolder, m_appData);
    cORQ_Instance::DestroyInstance();
    EXPECT_EQ(hooks.themeDestroyed, 1);
}

} // namespace

namespace {

// Reads a whole file; empty when it cannot be read.
std::string readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::string();
    return file.readAll().toStdString();
}

TEST(InstanceLogging, InitReadsTheLoggerFileAndWrapsItsAppenders)
{
    // Logging starts once per process: run it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            // Qt's runtime folder, which the library's application makes (owner
            // only): without one it makes runtime-<user> in TMPDIR and leaves it.
            qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
            const QString appData = dir.path() + "/appdata";
            QDir().mkpath(appData);
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
            qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
            qputenv("ORQ_APPDATA_DIR", appData.toLocal8Bit());
            qputenv("ORQ_DOCUMENTS_DIR", (dir.path() + "/documents").toLocal8Bit());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
            const QString logFile = dir.path() + "/orq.log";
            {
                QFile config(appData + "/ORQ.logger");
                config.open(QIODevice::WriteOnly);
                config.write(QString("log4j.rootLogger=INFO, file\n"
                                     "log4j.appender.file=org.apache.log4j.FileAppender\n"
                                     "log4j.appender.file.File=%1\n"
                                     "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
                                     "log4j.appender.file.layout.ConversionPattern=%c %m%n\n")
                                 .arg(logFile)
                                 .toUtf8());
            }
            cORQ_Instance* instance = cORQ_Instance::CreateInstance();
            instance->Init(1); // the kernel's answer does not matter here
            const log4cxx::AppenderList appenders = log4cxx::Logger::getRootLogger()->getAllAppenders();
            const bool wrapped = appenders.size() == 1 && log4cxx::cast<cORQ_ThreadedAppender>(appenders.front());
            LOG4CXX_INFO(log4cxx::Logger::getLogger("velmar.ORQ.Test"), "through the worker");
            instance->Release();
            cORQ_Instance::DestroyInstance();
            log4cxx::LogManager::shutdown(); // closes the threaded appender after it passed everything on
            const std::string text = readFile(logFile);
            int code = 0;
            if (!wrapped)
                code = 3;
            else if (text.find("velmar.ORQ.Instance Init(1) startet.") == std::string::npos)
                code = 4;
            else if (text.find("velmar.ORQ.Test through the worker") == std::string::npos)
                code = 5;
            dir.remove(); // _Exit leaves it behind otherwise
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InstanceTest, TheCLocaleIsRestoredAfterInit)
{
    std::setlocale(LC_ALL, "C");
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->Init(1);
    EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
    instance->Release();
}

} // namespace

namespace {

unsigned long long gProgressUser = 0;
int gProgressCalls = 0;
int progressCallback(sORQ_NoGUIProgressInfo*, unsigned long long user)
{
    gProgressUser = user;
    ++gProgressCalls;
    return 0;
}
int throwingCallback(sORQ_NoGUIProgressInfo*, unsigned long long)
{
    throw std::runtime_error("host failed");
}

TEST_F(InstanceTest, NoGuiProgressCallbackIsStoredWithTheUserValue)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->CallNoGUIProgressCallback(nullptr); // none set: nothing
    EXPECT_EQ(instance->SetNoGUIProgressCallback(&progressCallback, 0xABCDEF0123ull), orq_Success);
    instance->CallNoGUIProgressCallback(nullptr);
    EXPECT_EQ(gProgressCalls, 1);
    EXPECT_EQ(gProgressUser, 0xABCDEF0123ull);
    EXPECT_EQ(instance->SetNoGUIProgressCallback(&throwingCallback, 1), orq_Success);
    instance->CallNoGUIProgressCallback(nullptr); // caught, not passed on
    EXPECT_EQ(instance->SetNoGUIProgressCallback(nullptr, 5), orq_Success);
    instance->CallNoGUIProgressCallback(nullptr);
    EXPECT_EQ(gProgressCalls, 1);
}

} // namespace

namespace {

TEST_F(InstanceTest, FontsAreCopiedAndTheLanguageIsLoaded)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    EXPECT_TRUE(QFile::exists(m_appData + "/OpenSans-Regular.ttf"));
    EXPECT_TRUE(QFile::exists(m_appData + "/OpenSans-Light.ttf"));
    EXPECT_EQ(instance->GetText("dfi_Unit_Inch"), "Inch");

    instance->Init(2); // German; the kernel's answer does not matter here
    EXPECT_EQ(instance->GetLanguage(), 2);
    EXPECT_EQ(instance->GetText("dfi_Unit_Inch"), "Zoll");
    instance->Release();
    cORQ_Instance::DestroyInstance();
    // The translators go with the instance.
    EXPECT_EQ(QCoreApplication::translate("cORQ_Instance", "Inch"), "Inch");
}

TEST_F(InstanceTest, LanguageZeroTakesTheSettings)
{
    QSettings("Velmar Optics", "ORQ").setValue("Settings/Language", 3);
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    instance->Init(0);
    EXPECT_EQ(instance->GetLanguage(), 3);
    instance->Release();
}

} // namespace
