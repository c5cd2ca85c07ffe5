// Start-up and release against the kernel stand-in, and the wrappers of its
// interfaces.
#include "cORQ_AutoResetEvent.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_ReadWriteLock.h"
#include "iORQ_LibraryHooks.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include "ZEPH_Kernel.h"

#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <set>
#include <string>

namespace {

// The process's threads by id. Ids, not a count: a thread that an earlier
// session or test ended may still be on its way out of the system (a joined
// QThread's system thread outlives its wait briefly), and it must neither
// stand in for one this session left nor be mistaken for one.
std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                ids.insert(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

// The threads of `now` that `before` did not have.
std::set<std::string> threadsSince(const std::set<std::string>& before, const std::set<std::string>& now)
{
    std::set<std::string> added;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::inserter(added, added.end()));
    return added;
}

struct RecordingHooks : iORQ_LibraryHooks {
    int dispatchersCreated = 0;
    int dispatchersDestroyed = 0;
    int engineStarts = 0;
    bool engineAfterDispatcher = false;
    bool InitializeEngine() override
    {
        ++engineStarts;
        engineAfterDispatcher = dispatchersCreated > dispatchersDestroyed;
        return true;
    }
    void CreateViewEventDispatcher() override { ++dispatchersCreated; }
    void DestroyViewEventDispatcher() override { ++dispatchersDestroyed; }
};

class KernelTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        cORQ_Instance::SetLibraryHooks(&m_hooks);
        m_instance = cORQ_Instance::CreateInstance();
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        cORQ_Instance::SetLibraryHooks(nullptr);
        qunsetenv("ZEPH_FAIL");
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }

    RecordingHooks m_hooks;
    cORQ_Instance* m_instance = nullptr;
};

TEST_F(KernelTest, InitAndReleaseAreCounted)
{
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_TRUE(m_instance->IsInitialized());
    zeph::cZEPH_Conduit* session = m_instance->GetConduit();
    ASSERT_NE(session, nullptr);
    EXPECT_NE(m_instance->GetInterfaceListLock(), nullptr);
    EXPECT_NE(m_instance->GetWaitListLock(), nullptr);
    EXPECT_EQ(m_hooks.dispatchersCreated, 1);
    EXPECT_LE(m_hooks.engineStarts, 1); // once per process
    if (m_hooks.engineStarts == 1)
        EXPECT_TRUE(m_hooks.engineAfterDispatcher) << "the views' dispatcher comes first";

    EXPECT_EQ(m_instance->Init(2), orq_Success); // counts only
    EXPECT_EQ(m_instance->GetInitCount(), 2);
    EXPECT_EQ(m_instance->GetConduit(), session);
    EXPECT_EQ(m_hooks.dispatchersCreated, 1);

    EXPECT_EQ(m_instance->Release(), orq_Success);
    EXPECT_TRUE(m_instance->IsInitialized());
    EXPECT_EQ(m_instance->GetConduit(), session);
    EXPECT_EQ(m_instance->Release(), orq_Success);
    EXPECT_FALSE(m_instance->IsInitialized());
    EXPECT_EQ(m_instance->GetConduit(), nullptr);
    EXPECT_EQ(m_instance->GetInterfaceListLock(), nullptr);
    EXPECT_EQ(m_hooks.dispatchersDestroyed, 1);
    EXPECT_EQ(m_instance->Release(), orq_NotInitialized);

    // And again after a full release.
    EXPECT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_NE(m_instance->GetConduit(), nullptr);
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

TEST_F(KernelTest, EachFailingStartStepHasItsCode)
{
    const struct {
        const char* step;
        int code;
    } cases[] = {{"start", orq_FailedToOpenDatabase}, {"login", orq_Failed}, {"module", orq_FailedToLoadSubsystem}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        qputenv("ZEPH_FAIL", c.step);
        const int created = m_hooks.dispatchersCreated;
        EXPECT_EQ(m_instance->Init(1), c.code);
        // The dispatcher was made whatever the kernel said, and a failed start
        // leaves nothing behind.
        EXPECT_EQ(m_hooks.dispatchersCreated, created + 1);
        EXPECT_EQ(m_hooks.dispatchersDestroyed, m_hooks.dispatchersCreated);
        EXPECT_FALSE(m_instance->IsInitialized());
        EXPECT_EQ(m_instance->GetConduit(), nullptr);
        EXPECT_EQ(m_instance->GetInterfaceListLock(), nullptr);
        EXPECT_EQ(m_instance->Release(), orq_NotInitialized);
    }
    qunsetenv("ZEPH_FAIL");
    EXPECT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

TEST_F(KernelTest, TheKernelUserIsASetting)
{
    QSettings("Velmar Optics", "ORQ").setValue("Kernel/User", "somebody else");
    EXPECT_EQ(m_instance->Init(1), orq_Failed);
    QSettings("Velmar Optics", "ORQ").setValue("Kernel/User", "orq");
    EXPECT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

TEST_F(KernelTest, TheHostsApplicationObjectIsUsedAndNotCounted)
{
    QCoreApplication* app = QCoreApplication::instance();
    ASSERT_NE(app, nullptr);
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_FALSE(app->property("RefCount").isValid());
    EXPECT_EQ(m_instance->Release(), orq_Success);
    cORQ_Instance::DestroyInstance();
    EXPECT_EQ(QCoreApplication::instance(), app);

    // An application that another copy of the library made counts this one
    // as a further user, and stays when this one goes.
    app->setProperty("RefCount", 1);
    m_instance = cORQ_Instance::CreateInstance();
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(app->property("RefCount").toInt(), 2);
    EXPECT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(app->property("RefCount").toInt(), 2);
    m_instance->Release();
    m_instance->Release();
    cORQ_Instance::DestroyInstance();
    EXPECT_EQ(QCoreApplication::instance(), app);
    EXPECT_EQ(app->property("RefCount").toInt(), 1);
    app->setProperty("RefCount", QVariant());
}

TEST(KernelStartUp, WithoutAHostApplicationOneIsMadeOnceAndDeletedAtUnload)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            // Qt's runtime folder, which the library's application makes (owner
            // only): without one it makes runtime-<user> in TMPDIR and leaves it.
            qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
            qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
            qputenv("ORQ_APPDATA_DIR", (dir.path() + "/appdata").toLocal8Bit());
            qputenv("ORQ_DOCUMENTS_DIR", (dir.path() + "/documents").toLocal8Bit());
            qputenv("ZEPH_DATA_DIR", (dir.path() + "/kernel").toLocal8Bit());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
            bool ok = QCoreApplication::instance() == nullptr;
            cORQ_Instance* instance = cORQ_Instance::CreateInstance();
            ok = ok && instance->Init(1) == orq_Success;
            QCoreApplication* app = QCoreApplication::instance();
            ok = ok && qobject_cast<QApplication*>(app) != nullptr;
            ok = ok && app->property("RefCount").toInt() == 1;
            ok = ok && instance->Init(1) == orq_Success;
            ok = ok && QCoreApplication::instance() == app && app->property("RefCount").toInt() == 1;
            instance->Release();
            instance->Release();
            ok = ok && QCoreApplication::instance() == app; // kept until unload
            cORQ_Instance::DestroyInstance();
            ok = ok && QCoreApplication::instance() == nullptr;
            dir.remove(); // _Exit leaves it behind otherwise
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KernelStartUp, WithoutALoggerFileTheLogGoesToORQLog)
{
    // Logging starts once per process: run it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QTemporaryDir dir;
            // Qt's runtime folder, which the library's application makes (owner
            // only): without one it makes runtime-<user> in TMPDIR and leaves it.
            qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
            qputenv("ORQ_APPDATA_DIR", (dir.path() + "/appdata").toLocal8Bit());
            qputenv("ORQ_DOCUMENTS_DIR", (dir.path() + "/documents").toLocal8Bit());
            qputenv("ZEPH_DATA_DIR", (dir.path() + "/kernel").toLocal8Bit());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
            cORQ_Instance* instance = cORQ_Instance::CreateInstance();
            bool ok = instance->Init(1) == orq_Success;
            instance->Release();
            const QString log = instance->GetAppDataFolder() + "/ORQ.log";
            cORQ_Instance::DestroyInstance(); // flushes the threaded appender
            QFile file(log);
            ok = ok && file.open(QIODevice::ReadOnly) && file.readAll().contains("Init(1)");
            dir.remove(); // _Exit leaves it behind otherwise
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(KernelTest, ReleaseLeavesNothingRunning)
{
    // The first start also starts what lives for the whole process (the
    // log worker); count after it.
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    ASSERT_EQ(m_instance->Release(), orq_Success);
    const std::set<std::string> baseline = threadIds();

    ASSERT_EQ(m_instance->Init(1), orq_Success);
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    EXPECT_FALSE(threadsSince(baseline, threadIds()).empty());
    ASSERT_EQ(m_instance->Release(), orq_Success);
    EXPECT_EQ(m_instance->GetEventHandler(), nullptr);
    EXPECT_EQ(m_instance->GetConduit(), nullptr);
    QElapsedTimer timer;
    timer.start();
    while (!threadsSince(baseline, threadIds()).empty() && timer.elapsed() < 5000)
        QThread::msleep(5);
    EXPECT_TRUE(threadsSince(baseline, threadIds()).empty());
}

TEST_F(KernelTest, CatalogueChangesReachArmedWaits)
{
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    std::shared_ptr<cORQ_AutoResetEvent> wait = m_instance->AddKernelEventWait(zeph::ZEPH_EVENT_CATALOG_CHANGED);
    ASSERT_TRUE(wait);
    std::unique_ptr<qORQ_BaseDI> catalog = qORQ_BaseDI::Create(m_instance->GetConduit(), "kernel:Camera_Catalog");
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    ASSERT_EQ(catalog->AppendRow(), zeph::ZEPH_OK);
    ASSERT_EQ(catalog->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String("Cam A")), zeph::ZEPH_OK);
    ASSERT_EQ(catalog->Post(), zeph::ZEPH_OK);
    EXPECT_TRUE(wait->Wait(5000));
    m_instance->RemoveKernelEventWait(wait);
    catalog.reset();
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

TEST_F(KernelTest, DataInterfaceWrapper)
{
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    zeph::cZEPH_Conduit* session = m_instance->GetConduit();
    std::unique_ptr<qORQ_BaseDI> catalog = qORQ_BaseDI::Create(session, "kernel:Camera_Catalog");
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    for (const char* name : {"Beta", "Alpha"}) {
        ASSERT_EQ(catalog->AppendRow(), zeph::ZEPH_OK);
        ASSERT_EQ(catalog->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String(name)), zeph::ZEPH_OK);
        ASSERT_EQ(catalog->SetData(zeph::ZEPH_COL_CAT_DESCRIPTION, sORQ_DataValue::String(QString("about %1").arg(name))),
                  zeph::ZEPH_OK);
        ASSERT_EQ(catalog->Post(), zeph::ZEPH_OK);
    }
    catalog->MarkPagesStale();
    unsigned rows = 0;
    ASSERT_EQ(catalog->GetRowCount(&rows), zeph::ZEPH_OK);
    EXPECT_EQ(rows, 2u);

    ASSERT_EQ(catalog->Sort(zeph::ZEPH_COL_CAT_NAME, zeph::ZEPH_SORT_ASCENDING), zeph::ZEPH_OK);
    sORQ_DataValue value;
    ASSERT_EQ(catalog->GetData(0, zeph::ZEPH_COL_CAT_NAME, &value), zeph::ZEPH_OK);
    EXPECT_EQ(value.iType, sORQ_DataValue::eString);
    EXPECT_EQ(value.sValue, "Alpha");
    EXPECT_EQ(catalog->GetString(zeph::ZEPH_COL_CAT_DESCRIPTION), "about Alpha");
    const QString path = catalog->GetString(zeph::ZEPH_COL_CAT_PATH);
    EXPECT_FALSE(path.isEmpty());
    EXPECT_NE(catalog->GetInt64(zeph::ZEPH_COL_CAT_CREATED), int64_t(sORQ_DataValue::kUndefinedInt));
    // A string column read as a number gives the undefined marker.
    EXPECT_EQ(catalog->GetInt(zeph::ZEPH_COL_CAT_NAME), sORQ_DataValue::kUndefinedInt);

    ASSERT_EQ(catalog->SetFilter(QString("%1:\"%2\"").arg(zeph::ZEPH_COL_CAT_NAME).arg("Beta"), zeph::ZEPH_FILTER_EXACT),
              zeph::ZEPH_OK);
    ASSERT_EQ(catalog->GetRowCount(&rows), zeph::ZEPH_OK);
    EXPECT_EQ(rows, 1u);
    ASSERT_EQ(catalog->Begin(), zeph::ZEPH_OK);
    EXPECT_EQ(catalog->GetString(zeph::ZEPH_COL_CAT_NAME), "Beta");
    ASSERT_EQ(catalog->ClearFilter(), zeph::ZEPH_OK);

    sORQ_ColumnInfo info;
    ASSERT_EQ(catalog->GetColumnInfo(zeph::ZEPH_COL_CAT_NAME, &info), zeph::ZEPH_OK);
    EXPECT_EQ(info.iType, sORQ_DataValue::eString);
    unsigned columns = 0;
    ASSERT_EQ(catalog->GetColumnCount(&columns), zeph::ZEPH_OK);
    EXPECT_GT(columns, unsigned(zeph::ZEPH_COL_CAT_PATH));
    EXPECT_TRUE(catalog->IsCommandAllowed(zeph::ZEPH_CMD_NEW));
    // Command states belong to the row: past the last row nothing can be
    // deleted.
    ASSERT_EQ(catalog->MoveTo(1), zeph::ZEPH_OK);
    EXPECT_TRUE(catalog->IsCommandAllowed(zeph::ZEPH_CMD_DELETE));
    catalog->Next();
    ASSERT_TRUE(catalog->IsEnd());
    EXPECT_FALSE(catalog->IsCommandAllowed(zeph::ZEPH_CMD_DELETE));
    EXPECT_TRUE(catalog->IsCommandAllowed(zeph::ZEPH_CMD_NEW));

    // The item opened by its path: a second interface on it cannot write
    // while the first holds the write lock.
    std::unique_ptr<qORQ_BaseDI> first = qORQ_BaseDI::Create(session, path);
    std::unique_ptr<qORQ_BaseDI> second = qORQ_BaseDI::Create(session, path);
    ASSERT_TRUE(first && second);
    {
        cORQ_DILockScope lock(first.get(), true);
        ASSERT_TRUE(lock.IsLocked());
        EXPECT_EQ(first->GetLockMode(), zeph::ZEPH_LOCK_WRITE);
        const int refused = second->WriteLock();
        EXPECT_EQ(gORQ_KernelResultToCode(refused), orq_LockingDataFailed);
    }
    EXPECT_EQ(first->GetLockMode(), zeph::ZEPH_LOCK_NONE);
    EXPECT_EQ(second->WriteLock(), zeph::ZEPH_OK);
    EXPECT_EQ(second->UnLock(), zeph::ZEPH_OK);
    EXPECT_EQ(first->GetCurrentPath(), path);

    first.reset();
    second.reset();
    catalog.reset();
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

TEST_F(KernelTest, CreateDIRetriesAndThenGivesUp)
{
    zeph::hZEPH_Interface handle = nullptr;
    EXPECT_EQ(gORQ_CreateDI(nullptr, L"kernel:Camera_Catalog", &handle), orq_InputInvalid);
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    EXPECT_EQ(gORQ_CreateDI(m_instance->GetConduit(), nullptr, &handle), orq_InputInvalid);
    EXPECT_EQ(gORQ_CreateDI(m_instance->GetConduit(), L"", &handle), orq_InputInvalid);
    EXPECT_EQ(gORQ_CreateDI(m_instance->GetConduit(), L"kernel:Camera_Catalog", nullptr), orq_InputInvalid);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(gORQ_CreateDI(m_instance->GetConduit(), L"kernel:No_Such_Interface", &handle), orq_Failed);
    EXPECT_EQ(handle, nullptr);
    EXPECT_GE(timer.elapsed(), 900); // ten more attempts, 100 ms apart

    ASSERT_EQ(gORQ_CreateDI(m_instance->GetConduit(), L"kernel:Camera_Catalog", &handle), orq_Success);
    ASSERT_NE(handle, nullptr);
    qORQ_BaseDI owner(handle);
    EXPECT_EQ(owner.SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
}

TEST_F(KernelTest, FactoryInterfaceWrapper)
{
    EXPECT_FALSE(qORQ_BaseFI::Create(nullptr, "kernel:Camera_FI"));
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    std::unique_ptr<qORQ_BaseFI> factory = qORQ_BaseFI::Create(m_instance->GetConduit(), "kernel:Camera_FI");
    ASSERT_TRUE(factory);
    unsigned count = 0;
    EXPECT_EQ(factory->GetFactoryCount(&count), zeph::ZEPH_OK);
    EXPECT_EQ(factory->GetFactoryCount(nullptr), zeph::ZEPH_E_ARGUMENT);
    // A value without a type never reaches the kernel.
    EXPECT_EQ(factory->SetSourceData(0, sORQ_DataValue()), zeph::ZEPH_E_TYPE);
    EXPECT_EQ(factory->SetFactoryData(0, sORQ_DataValue()), zeph::ZEPH_E_TYPE);
    factory.reset();
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

} // namespace

namespace {

TEST_F(KernelTest, OpenObjectsAreKnownByHandleAndEndWithTheSession)
{
    EXPECT_EQ(m_instance->AddOpenInterface(nullptr), nullptr); // not initialised
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    void* first = m_instance->AddOpenInterface(qORQ_BaseDI::Create(m_instance->GetConduit(), "kernel:Camera_Catalog"));
    void* second = m_instance->AddOpenInterface(qORQ_BaseDI::Create(m_instance->GetConduit(), "kernel:Scale_Catalog"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_instance->GetOpenInterfaceCount(), 2u);
    ASSERT_NE(m_instance->FindOpenInterface(first), nullptr);
    EXPECT_EQ(m_instance->FindOpenInterface(first)->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);

    int notAHandle = 0;
    EXPECT_EQ(m_instance->FindOpenInterface(&notAHandle), nullptr);
    EXPECT_EQ(m_instance->FindOpenInterface(nullptr), nullptr);
    EXPECT_FALSE(m_instance->CloseOpenInterface(&notAHandle));
    EXPECT_TRUE(m_instance->CloseOpenInterface(first));
    EXPECT_FALSE(m_instance->CloseOpenInterface(first));
    EXPECT_EQ(m_instance->FindOpenInterface(first), nullptr);

    // The last Release closes what the host left open.
    EXPECT_EQ(m_instance->Release(), orq_Success);
    EXPECT_EQ(m_instance->GetOpenInterfaceCount(), 0u);
    EXPECT_EQ(m_instance->FindOpenInterface(second), nullptr);
}

} // namespace

namespace {

TEST_F(KernelTest, TheKernelDatabaseLivesInTheAppDataFolder)
{
    qunsetenv("ZEPH_DATA_DIR");
    const QString database = m_instance->GetAppDataFolder() + "/ORQ.mxpk";
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    {
        std::unique_ptr<qORQ_BaseDI> catalog = qORQ_BaseDI::Create(m_instance->GetConduit(), "kernel:Scale_Catalog");
        ASSERT_TRUE(catalog);
        ASSERT_EQ(catalog->SelectPage("ScaleCatalog_Items"), zeph::ZEPH_OK);
        ASSERT_EQ(catalog->AppendRow(), zeph::ZEPH_OK);
        ASSERT_EQ(catalog->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String("Bar 1")), zeph::ZEPH_OK);
        ASSERT_EQ(catalog->Post(), zeph::ZEPH_OK);
    }
    ASSERT_EQ(m_instance->Release(), orq_Success);
    EXPECT_TRUE(QFile::exists(database));

    // A database that does not read back stops the start with 11 and is
    // left as it was.
    {
        QFile file(database);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not a kernel database");
    }
    EXPECT_EQ(m_instance->Init(1), orq_FailedToOpenDatabase);
    EXPECT_FALSE(m_instance->IsInitialized());
    QFile file(database);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("not a kernel database"));
}

} // namespace

namespace {

TEST_F(KernelTest, CachedCellsStayUntilMarkedStaleOrReselected)
{
    ASSERT_EQ(m_instance->Init(1), orq_Success);
    zeph::cZEPH_Conduit* session = m_instance->GetConduit();
    std::unique_ptr<qORQ_BaseDI> reader = qORQ_BaseDI::Create(session, "kernel:Camera_Catalog");
    std::unique_ptr<qORQ_BaseDI> writer = qORQ_BaseDI::Create(session, "kernel:Camera_Catalog");
    ASSERT_TRUE(reader && writer);
    ASSERT_EQ(writer->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    ASSERT_EQ(writer->AppendRow(), zeph::ZEPH_OK);
    ASSERT_EQ(writer->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String("First")), zeph::ZEPH_OK);
    ASSERT_EQ(writer->Post(), zeph::ZEPH_OK);

    ASSERT_EQ(reader->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    sORQ_DataValue value;
    ASSERT_EQ(reader->GetData(0, zeph::ZEPH_COL_CAT_NAME, &value), zeph::ZEPH_OK);
    EXPECT_EQ(value.sValue, "First");

    ASSERT_EQ(writer->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    ASSERT_EQ(writer->MoveTo(0), zeph::ZEPH_OK);
    ASSERT_EQ(writer->BeginEdit(), zeph::ZEPH_OK);
    ASSERT_EQ(writer->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String("Renamed")), zeph::ZEPH_OK);
    ASSERT_EQ(writer->Post(), zeph::ZEPH_OK);

    ASSERT_EQ(reader->GetData(0, zeph::ZEPH_COL_CAT_NAME, &value), zeph::ZEPH_OK);
    EXPECT_EQ(value.sValue, "First"); // from the cache
    reader->MarkPagesStale();
    ASSERT_EQ(reader->SelectPage("CameraCatalog_Items"), zeph::ZEPH_OK);
    ASSERT_EQ(reader->GetData(0, zeph::ZEPH_COL_CAT_NAME, &value), zeph::ZEPH_OK);
    EXPECT_EQ(value.sValue, "Renamed");

    reader.reset();
    writer.reset();
    EXPECT_EQ(m_instance->Release(), orq_Success);
}

} // namespace

namespace {

TEST(KernelStartUp, AHostWithoutDisplayGetsAnOffscreenApplication)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            qunsetenv("QT_QPA_PLATFORM");
            qunsetenv("DISPLAY");
            qunsetenv("WAYLAND_DISPLAY");
            QTemporaryDir dir;
            // Qt's runtime folder, which the library's application makes (owner
            // only): without one it makes runtime-<user> in TMPDIR and leaves it.
            qputenv("XDG_RUNTIME_DIR", (dir.path() + "/runtime").toLocal8Bit());
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toLocal8Bit());
            qputenv("XDG_DATA_HOME", (dir.path() + "/data").toLocal8Bit());
            qputenv("ORQ_APPDATA_DIR", (dir.path() + "/appdata").toLocal8Bit());
            qputenv("ORQ_DOCUMENTS_DIR", (dir.path() + "/documents").toLocal8Bit());
            qputenv("ZEPH_DATA_DIR", (dir.path() + "/kernel").toLocal8Bit());
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path() + "/config");
            cORQ_Instance* instance = cORQ_Instance::CreateInstance();
            bool ok = instance->Init(1) == orq_Success;
            ok = ok && QGuiApplication::platformName() == "offscreen";
            instance->Release();
            cORQ_Instance::DestroyInstance();
            dir.remove(); // _Exit leaves it behind otherwise
            std::_Exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
