#pragma once
// A started library instance over a private kernel database for model tests,
// with helpers that put real catalogue data into it.

#include "cORQ_Instance.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include "qt/QtTestFixture.h"

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocale>

#include <gtest/gtest.h>

#include <functional>

// Readable QString values in test failures.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace ModTest {

class KernelFixture : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        QtTest::SetUp();
        QLocale::setDefault(QLocale::c());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        m_instance = cORQ_Instance::CreateInstance();
        ASSERT_EQ(m_instance->Init(1), 0);
        m_session = m_instance->GetConduit();
        ASSERT_NE(m_session, nullptr);
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        QtTest::TearDown();
    }

    // A committed catalogue item of the interface's kind; its path.
    QString AddItem(const wchar_t* catalog, const wchar_t* page, const QString& name, int adapterKind = 0)
    {
        auto di = qORQ_BaseDI::Create(m_session, QString::fromWCharArray(catalog));
        if (!di || di->SelectPage(QString::fromWCharArray(page)) != 0 || di->AppendRow() != 0)
            return QString();
        di->SetData(zeph::ZEPH_COL_CAT_NAME, sORQ_DataValue::String(name));
        di->SetData(zeph::ZEPH_COL_CAT_DESCRIPTION, sORQ_DataValue::String(name + " description"));
        if (adapterKind)
            di->SetData(zeph::ZEPH_COL_CAT_KIND, sORQ_DataValue::Int(adapterKind));
        const QString path = di->GetString(zeph::ZEPH_COL_CAT_PATH);
        return di->Post() == 0 ? path : QString();
    }

    // Rows of one page of an item, written and committed.
    void FillRows(const QString& path, const wchar_t* page, const QList<QList<sORQ_DataValue>>& rows)
    {
        auto di = qORQ_BaseDI::Create(m_session, path);
        ASSERT_TRUE(di);
        ASSERT_EQ(di->SelectPage(QString::fromWCharArray(page)), 0);
        for (const auto& row : rows) {
            ASSERT_EQ(di->AppendRow(), 0);
            for (int c = 0; c < row.size(); ++c)
                ASSERT_EQ(di->SetData(c, row[c]), 0) << c;
        }
        ASSERT_EQ(di->Post(), 0);
    }

    // Whether the kernel offers a factory on that interface (the stand-in
    // gains its factories over time; tests check what holds either way).
    bool FactoryOffered(const wchar_t* name)
    {
        auto fi = qORQ_BaseFI::Create(m_session, QString::fromWCharArray(name));
        unsigned count = 0;
        return fi && fi->GetFactoryCount(&count) == 0 && count > 0;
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

    // The usual catalogue: two cameras, a scale, a reference, adapters and a
    // template using a camera and the reference.
    void FillCatalogue()
    {
        m_camera1 = AddItem(zeph::ZEPH_DI_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_CATALOG, "Camera B");
        m_camera2 = AddItem(zeph::ZEPH_DI_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_CATALOG, "Camera A");
        m_scale = AddItem(zeph::ZEPH_DI_SCALE_CATALOG, zeph::ZEPH_PAGE_SCALE_CATALOG, "Scale bar");
        m_reference = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Reference");
        m_adapter = AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Adapter", 4);
        m_group = AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Group", 8);
        m_template = AddItem(zeph::ZEPH_DI_TEMPLATE_CATALOG, zeph::ZEPH_PAGE_TEMPLATE_CATALOG, "Template");
        ASSERT_FALSE(m_camera1.isEmpty());
        ASSERT_FALSE(m_template.isEmpty());
        FillRows(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS,
                 {{sORQ_DataValue::Int(1), sORQ_DataValue::Double(1.5), sORQ_DataValue::Double(2.5),
                   sORQ_DataValue::Double(3.5)},
                  {sORQ_DataValue::Int(2), sORQ_DataValue::Double(10), sORQ_DataValue::Double(20),
                   sORQ_DataValue::Double(30)}});
        // The template uses the first camera and the reference.
        auto tpl = qORQ_BaseDI::Create(m_session, m_template);
        ASSERT_TRUE(tpl);
        ASSERT_EQ(tpl->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS)), 0);
        ASSERT_EQ(tpl->BeginEdit(), 0);
        unsigned rows = 0;
        tpl->GetRowCount(&rows);
        for (unsigned r = 0; r < rows; ++r) {
            tpl->MoveTo(r);
            const QString handle = tpl->GetString(0);
            if (handle == m_camera1 || handle == m_reference) {
                ASSERT_EQ(tpl->SetData(3, sORQ_DataValue::Int(1)), 0);
            }
        }
        ASSERT_EQ(tpl->Post(), 0);
    }

    cORQ_Instance* m_instance = nullptr;
    zeph::cZEPH_Conduit* m_session = nullptr;
    QString m_camera1, m_camera2, m_scale, m_reference, m_adapter, m_group, m_template;
};

} // namespace ModTest
