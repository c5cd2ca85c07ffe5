// Point import, import and export lists, the component tree of exchange
// files and the shared point selection.
#include "qMod_ImExport.h"
#include "qMod_ImportPnts.h"
#include "qMod_TableModels.h"

#include "qMod_TestSupport.h"
#include "testing/LogCapture.h"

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

TEST_F(ImportTest, PointsOfAnItemAreCopiedIntoTheTarget)
{
    const QString target = AddItem(zeph::ZEPH_DI_REFERENCE_CATALOG, zeph::ZEPH_PAGE_REFERENCE_CATALOG, "Target");
    qMod_ImportPntsReference model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The kernel does not read files through command rows yet: a clear
    // refusal and an empty list.
    EXPECT_NE(model.Init(m_session, "kernel:Reference_CreateDI", target, privateFolder() + "/p.obc", 0, 1, 0, 4), 0);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.ImportAll(), 1);
    EXPECT_EQ(model.GetSelectionMode(), 4);
    EXPECT_EQ(model.GetTargetPage(), "Reference_Points");

    // The file's points as the kernel would leave them, in centimetres.
    EXPECT_NE(model.SetUnit(2), 0); // reading again is refused alike
    EXPECT_EQ(model.GetUnit(), 2);
    EXPECT_NE(model.SetUnit(9), 0);
    ASSERT_EQ(model.ShowPointsOf(m_reference), 0);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "0.150"); // 1.5 mm in cm
    ASSERT_EQ(model.ImportRows({1, 1, 7}), 0);                  // rows once, unknown rows skipped
    auto di = qORQ_BaseDI::Create(m_session, target);
    ASSERT_TRUE(di && di->SelectPage("Reference_Points") == 0);
    unsigned rows = 0;
    di->GetRowCount(&rows);
    ASSERT_EQ(rows, 1u);
    EXPECT_EQ(di->GetInt(0), 2);
    EXPECT_DOUBLE_EQ(di->GetDouble(1), 10.0); // back in mm: no unit applied twice
    ASSERT_EQ(model.ImportAll(), 0);
    di->MarkPagesStale();
    di->GetRowCount(&rows);
    EXPECT_EQ(rows, 3u);

    qMod_ImportPntsAdapter adapter;
    OrqTesting::LogCapture capture;
    EXPECT_NE(adapter.Init(m_session, "kernel:Adapter_CmdDI", m_adapter, privateFolder() + "/p.txt", 0, 3, 4, 4), 0);
    // Said where the user reads it, naming the file: the list is empty.
    EXPECT_TRUE(capture.Text().contains("Point selection: the points of " + privateFolder() + "/p.txt were not read ("))
        << capture.Text().toStdString();
    EXPECT_EQ(adapter.GetTargetPage(), "Adapter_TargetPnts");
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

} // namespace
