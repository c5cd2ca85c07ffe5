#pragma once

// Shared set-up of the demo dialog and model tests: the GUI fixture with a
// kernel session of the test's own over a private kernel store, real
// catalogue data in it, and a capture of the demo's log lines.

#include "GuiTestSupport.h"
#include "QtModelDemo.h"

#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include "testing/LogCapture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

namespace DemoTesting {

// Points of a reference item have the layout of a point cloud's (number,
// then X, Y, Z): the demo model runs over them where the kernel has no
// point cloud of the demo module.
class ReferencePointsModel : public QtModelDemo {
protected:
    const wchar_t* PageName() const override { return zeph::ZEPH_PAGE_REFERENCE_POINTS; }
};

using OrqTesting::LogCapture;

class DemoKernelTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        for (const char* name : {"ZEPH_FAIL", "ZEPH_KERNEL_USER", "ZEPH_KERNEL_PASSWORD", "ORQ_KERNEL_USER",
                                 "ORQ_KERNEL_PASSWORD"})
            qunsetenv(name);
        m_session.reset(StartSession());
        ASSERT_TRUE(m_session);
    }
    void TearDown() override
    {
        m_session.reset();
        for (const char* name : {"ZEPH_DATA_DIR", "ZEPH_FAIL", "ZEPH_KERNEL_USER", "ZEPH_KERNEL_PASSWORD",
                                 "ORQ_KERNEL_USER", "ORQ_KERNEL_PASSWORD"})
            qunsetenv(name);
        GuiTest::TearDown();
    }

    // A session on the test's kernel store with the demo module started.
    static zeph::cZEPH_Conduit* StartSession()
    {
        zeph::hZEPH_Session handle = nullptr;
        if (zeph::gZEPH_StartConduit("Software\\Velmar Optics\\ORQ\\", &handle) != zeph::ZEPH_OK)
            return nullptr;
        auto session = std::make_unique<zeph::cZEPH_Conduit>(handle);
        if (session->Login(zeph::ZEPH_DEFAULT_USER, zeph::ZEPH_DEFAULT_PASSWORD) != zeph::ZEPH_OK ||
            session->LoadLibraryW(L"zephdemo") != zeph::ZEPH_OK ||
            session->StartModule(zeph::ZEPH_MODULE_DEMO_EL) != zeph::ZEPH_OK)
            return nullptr;
        return session.release();
    }

    // A committed catalogue item; its path.
    QString AddItem(const wchar_t* catalog, const wchar_t* page, const QString& name)
    {
        auto di = qORQ_BaseDI::Create(m_session.get(), QString::fromWCharArray(catalog));
        if (!di || di->SelectPage(QString::fromWCharArray(page)) != 0 || di->AppendRow() != 0)
            return QString();
        di->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String(name));
        const QString path = di->GetString(zeph::ZEPH_COL_CAT_PATH);
        return di->Post() == 0 ? path : QString();
    }
    QString AddScale(const QString& name)
    {
        return AddItem(zeph::ZEPH_DI_SCALE_CATALOG, zeph::ZEPH_PAGE_SCALE_CATALOG, name);
    }

    // A reference with the points (1, 1.5, 2.5, 3.5) and (2, 10, 20, 30).
    QString AddReference()
    {
        const QString path = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Demo");
        auto di = qORQ_BaseDI::Create(m_session.get(), path);
        if (!di || di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS)) != 0)
            return QString();
        const double rows[2][4] = {{1, 1.5, 2.5, 3.5}, {2, 10, 20, 30}};
        for (const auto& row : rows) {
            if (di->AppendRow() != 0 || di->SetData(0, sORQ_DataValue::Int(int(row[0]))) != 0)
                return QString();
            for (int c = 1; c < 4; ++c)
                if (di->SetData(c, sORQ_DataValue::Double(row[c])) != 0)
                    return QString();
        }
        return di->Post() == 0 ? path : QString();
    }

    // A cell of the committed points, read through an interface of its own.
    sORQ_DataValue CommittedPoint(const QString& path, unsigned row, int column)
    {
        sORQ_DataValue value;
        auto di = qORQ_BaseDI::Create(m_session.get(), path);
        if (di && di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS)) == 0)
            di->GetData(row, column, &value);
        return value;
    }

    // Whether another interface could take the write lock of the item now.
    bool WriteLockFree(const QString& path)
    {
        auto di = qORQ_BaseDI::Create(m_session.get(), path);
        if (!di || di->WriteLock() != 0)
            return false;
        di->UnLock();
        return true;
    }

    // Processes events until the condition holds (at most two seconds).
    static bool WaitFor(const std::function<bool()>& condition)
    {
        QElapsedTimer timer;
        timer.start();
        while (!condition() && timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
    }

    std::unique_ptr<zeph::cZEPH_Conduit> m_session;
};

} // namespace DemoTesting
