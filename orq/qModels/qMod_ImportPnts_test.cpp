// Point import, import and export lists, the component tree of exchange
// files and the shared point selection.
#include "qMod_ImExport.h"
#include "qMod_ImportPnts.h"
#include "qMod_TableModels.h"

#include "qMod_TestSupport.h"
#include "testing/LogCapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QStandardItemModel>

namespace {

class ImportTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
    }
};

TEST_F(ImportTest, PointsOfTheFileAreListedAndCopiedIntoTheTarget)
{
    const QString target = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Target");
    auto writeFile = [this](const QString& name, const QByteArray& text) {
        const QString path = privateFolder() + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    };
    auto targetRows = [&](QList<double>* xs) {
        auto di = qORQ_BaseDI::Create(m_session, target);
        unsigned rows = 0;
        if (di && di->SelectPage("Reference_Points") == 0)
            di->GetRowCount(&rows);
        for (unsigned r = 0; xs && r < rows; ++r) {
            di->MoveTo(r);
            *xs << di->GetDouble(1);
        }
        return rows;
    };
    qMod_ImportPntsReference model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    OrqTesting::LogCapture capture;
    const QString missing = privateFolder() + "/missing.obc";
    EXPECT_NE(model.Init(m_session, "kernel:Reference_CreateDI", target, missing, 0, 2, 0, 4), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.ImportAll(), 1);
    // Said where the user reads it, with the kernel's reason naming the file.
    EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + missing + " were not read (cannot open " +
                                        missing))
        << capture.Text().toStdString();
    EXPECT_EQ(model.GetSelectionMode(), 4);
    EXPECT_EQ(model.GetTargetPage(), "Reference_Points");

    // The file in centimetres, shown as it is written.
    const QString file = writeFile("p.obc", "2 1.5 2 3\n5 10 20 30 0.1 0.1 0.1\n");
    ASSERT_EQ(model.Init(m_session, "kernel:Reference_CreateDI", target, file, 0, 2, 0, 4), 0);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 0)).toInt(), 2);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "1.500");
    ASSERT_EQ(model.ImportRows({1, 1, 7}), 0); // rows once, unknown rows skipped
    QList<double> xs;
    ASSERT_EQ(targetRows(&xs), 1u);
    EXPECT_DOUBLE_EQ(xs.value(0), 100.0); // 10 cm, kept in mm: no unit applied twice
    // Another unit reads the file again: the same text is now metres.
    EXPECT_NE(model.SetUnit(9), 0);
    ASSERT_EQ(model.SetUnit(4), 0);
    ASSERT_EQ(model.ImportAll(), 0);
    xs.clear();
    ASSERT_EQ(targetRows(&xs), 3u);
    EXPECT_DOUBLE_EQ(xs.value(1), 1500.0);

    // The file changed since and is refused when read again: the points read
    // before are not listed to be imported as what it holds.
    writeFile("p.obc", "2 1.5 2\n");
    EXPECT_NE(model.SetUnit(1), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.ImportAll(), 1);
    EXPECT_EQ(targetRows(nullptr), 3u);
    EXPECT_TRUE(capture.Text().contains(file + ": line 1: expected 4 or 7 fields")) << capture.Text().toStdString();

    // Adapter files through the adapter command: target points, then poses.
    auto adapterRows = [this](const QString& page, int column, QList<double>* values) {
        auto di = qORQ_BaseDI::Create(m_session, m_adapter);
        unsigned rows = 0;
        if (di && di->SelectPage(page) == 0)
            di->GetRowCount(&rows);
        for (unsigned r = 0; values && r < rows; ++r) {
            di->MoveTo(r);
            *values << di->GetDouble(column);
        }
        return rows;
    };
    qMod_ImportPntsAdapter adapter;
    const unsigned pointsBefore = adapterRows("Adapter_TargetPnts", 1, nullptr);
    const QString points = writeFile("a.txt", "7 1 2 3\n8 4 5 6\n");
    ASSERT_EQ(adapter.Init(m_session, "kernel:Adapter_CmdDI", m_adapter, points, 0, 3, 4, 4), 0); // dm
    EXPECT_EQ(adapter.GetTargetPage(), "Adapter_TargetPnts");
    ASSERT_EQ(adapter.rowCount(), 2);
    ASSERT_EQ(adapter.ImportAll(), 0);
    xs.clear();
    ASSERT_EQ(adapterRows("Adapter_TargetPnts", 1, &xs), pointsBefore + 2);
    EXPECT_DOUBLE_EQ(xs.value(int(pointsBefore)), 100.0);
    const QString poses = writeFile("a.eor", "3 1 2 3 0.1 0.2 0.3\n");
    ASSERT_EQ(adapter.Init(m_session, "kernel:Adapter_CmdDI", m_adapter, poses, 0, 1, 5, 4), 0);
    ASSERT_EQ(adapter.rowCount(), 1);
    ASSERT_EQ(adapter.ImportAll(), 0);
    QList<double> omegas;
    ASSERT_GE(adapterRows("Adapter_TargetEors", 4, &omegas), 1u);
    EXPECT_DOUBLE_EQ(omegas.last(), 0.1); // radians on both sides

    const QString badPoses = writeFile("bad.eor", "3 1 2 3\n");
    EXPECT_NE(adapter.Init(m_session, "kernel:Adapter_CmdDI", m_adapter, badPoses, 0, 1, 5, 4), 0);
    EXPECT_EQ(adapter.rowCount(), 0);
    EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + badPoses + " were not read (" +
                                        badPoses + ": line 1"))
        << capture.Text().toStdString();
    EXPECT_NE(adapter.Init(nullptr, "kernel:Adapter_CmdDI", m_adapter, "f", 0, 3, 4, 4), 0);
}

TEST_F(ImportTest, ImportViewSelectsAndImports)
{
    const QString target = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Target");
    qMod_ImportPntsReference model;
    model.Init(m_session, "kernel:Reference_CreateDI", target, "x.obc", 0, 1, 0, 4);
    ASSERT_EQ(model.ShowPointsOf(m_reference), 0);
    qView_ReferenceImportPnts view;
    view.SetShowNewRow(false);
    view.SetModel(&model);
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ContiguousSelection);
    QSignalSpy done(&view, &qView_ReferenceImportPnts::PointSelectionDone);
    view.OnInverseSelection();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 2);
    view.OnInverseSelection();
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 0);
    view.selectRow(0);
    view.OnImportSelection();
    EXPECT_EQ(view.GetLastResult(), 0);
    view.OnUnitSelctionChanged(3); // metres: the file is read again (refused here)
    EXPECT_EQ(model.GetUnit(), 4);
    qView_ReferenceImportPnts empty;
    empty.OnImportAll();
    EXPECT_EQ(empty.GetLastResult(), 1);
}

TEST_F(ImportTest, ImportExportListsAndTheComponentTree)
{
    qMod_ListImExport list;
    QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString missing = privateFolder() + "/missing.ior";
    const int init = list.Init(m_session, "kernel:Camera_FI", m_camera1, missing, 0, 1);
    EXPECT_EQ(init == 0, FactoryOffered(zeph::ZEPH_FI_CAMERA));
    EXPECT_NE(list.RunImExport(1, missing), 0); // no such file, or no factory
    qView_ListImExport listView;
    EXPECT_EQ(listView.RunImExport(0, "x"), 1);
    EXPECT_NE(listView.Init(m_session, "kernel:NoSuch_FI", QString(), "x", 0, 0), 0);
    EXPECT_EQ(listView.model()->rowCount(), 0);

    qMod_TreeComponents tree;
    QAbstractItemModelTester treeTester(&tree, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(tree.Init(m_session, false, privateFolder() + "/all.component", false), 7); // the whole catalogue
    EXPECT_EQ(tree.rowCount(), 6);
    tree.ToggleAllChecks(); // all were checked
    EXPECT_EQ(tree.item(0)->child(0)->checkState(), Qt::Unchecked);
    EXPECT_NE(tree.RunImExport(false, QString(), false, false), 0);
    // Nothing checked: the kernel decides; a run never crashes.
    tree.RunImExport(false, privateFolder() + "/all.component", false, false);
    EXPECT_EQ(tree.Init(m_session, true, privateFolder() + "/none.component", false), 0);

    qView_TreeComponents view;
    EXPECT_EQ(view.Init(m_session, false, privateFolder() + "/x.component", false), 7);
    const int exported = view.RunImExport(false, privateFolder() + "/x.component", true, false);
    EXPECT_EQ(exported == 0, FactoryOffered(zeph::ZEPH_FI_TEMPLATE));
    if (exported == 0) {
        // What was exported comes back as the import's listing or at least runs.
        qView_TreeComponents back;
        back.Init(m_session, true, privateFolder() + "/x.component", false);
        EXPECT_EQ(back.RunImExport(true, privateFolder() + "/x.component", true, false), 0);
    }
}

TEST_F(ImportTest, PointSelectionByRows)
{
    QStandardItemModel points(4, 3);
    qSele_Points3d selection(&points);
    selection.SelectRows({3, 1, 1, -1, 9});
    EXPECT_EQ(selection.GetSelectedRows(), (QList<int>{1, 3}));
    selection.InvertSelection();
    EXPECT_EQ(selection.GetSelectedRows(), (QList<int>{0, 2}));
    selection.SelectRows({});
    EXPECT_TRUE(selection.GetSelectedRows().isEmpty());
    qSele_Points3d none;
    none.SelectRows({0});
    none.InvertSelection();
    EXPECT_TRUE(none.GetSelectedRows().isEmpty());
}


// The adapter panel names the adapter by its handle: the file is read by
// the adapter command interface and its points go into that adapter. While
// another editor holds the adapter the copy is refused, logged, and the
// adapter keeps what it had.
TEST_F(ImportTest, AdapterHandleAsInterfaceReadsThroughTheCommandInterface)
{
    const QString file = privateFolder() + "/p.txt";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("7 1 2 3\n8 4 5 6\n");
    }
    auto sourceRows = [this] {
        auto di = qORQ_BaseDI::Create(m_session, m_adapter);
        unsigned rows = 0;
        if (di && di->SelectPage("Adapter_SourcePnts") == 0)
            di->GetRowCount(&rows);
        return rows;
    };
    qMod_ImportPntsAdapter model;
    ASSERT_EQ(model.Init(m_session, m_adapter, "p", file, 3, 1, 3, 4), 0); // the plain 3D point text
    EXPECT_EQ(model.GetTargetPath(), m_adapter);
    EXPECT_EQ(model.GetTargetPage(), "Adapter_SourcePnts");
    ASSERT_EQ(model.rowCount(), 2);
    {
        auto editor = qORQ_BaseDI::Create(m_session, m_adapter);
        ASSERT_TRUE(editor && editor->SelectPage("Adapter_Default") == 0 && editor->BeginEdit() == 0);
        OrqTesting::LogCapture capture;
        EXPECT_NE(model.ImportAll(), 0);
        EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + file + " were not imported into " +
                                            m_adapter))
            << capture.Text().toStdString();
        EXPECT_EQ(sourceRows(), 0u);
    }
    ASSERT_EQ(model.ImportAll(), 0);
    EXPECT_EQ(sourceRows(), 2u);

    // Named points keep their names.
    const QString named = privateFolder() + "/n.ocn";
    {
        QFile f(named);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Corner 1 2 3\n");
    }
    ASSERT_EQ(model.Init(m_session, m_adapter, "n", named, 1, 1, 3, 4), 0);
    ASSERT_EQ(model.ImportAll(), 0);
    auto di = qORQ_BaseDI::Create(m_session, m_adapter);
    ASSERT_TRUE(di && di->SelectPage("Adapter_SourcePnts") == 0);
    ASSERT_EQ(di->MoveTo(2), 0);
    EXPECT_EQ(di->GetString(8), "Corner");
}

} // namespace
