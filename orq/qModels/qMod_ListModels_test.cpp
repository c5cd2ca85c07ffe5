// Catalogue lists, the template components model and the views over them,
// on the kernel stand-in with real catalogue data.
#include "qMod_ListBase.h"
#include "qMod_ListTemplatesComponents.h"
#include "qMod_TableModels.h"
#include "qMod_TreeComponents.h"
#include "qView_ListBase.h"
#include "qView_TableBase.h"

#include "qMod_TestSupport.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <cfloat>

namespace {

class ListModelTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
    }
    static QStringList Names(qMod_ListBase& model)
    {
        QStringList names;
        for (int row = 0; row < model.rowCount(); ++row)
            names << model.data(model.index(row)).toString();
        return names;
    }
};

TEST_F(ListModelTest, CataloguesPassTheModelTester)
{
    struct Kind {
        std::unique_ptr<qMod_ListBase> model;
        const wchar_t* iface;
        int rows;
    };
    Kind kinds[] = {
        {std::make_unique<qMod_ListCameras>(), zeph::ZEPH_DI_CAMERA_CATALOG, 2},
        {std::make_unique<qMod_ListScales>(), zeph::ZEPH_DI_SCALE_CATALOG, 1},
        {std::make_unique<qMod_ListReferences>(), zeph::ZEPH_DI_REFERENCE_CATALOG, 1},
        {std::make_unique<qMod_ListAdapters>(), zeph::ZEPH_DI_ADAPTER_CATALOG, 2},
        {std::make_unique<qMod_ListTemplates>(), zeph::ZEPH_DI_TEMPLATE_CATALOG, 1},
    };
    for (Kind& kind : kinds) {
        QAbstractItemModelTester tester(kind.model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        ASSERT_EQ(kind.model->Init(m_session, QString::fromWCharArray(kind.iface)), 0);
        EXPECT_EQ(kind.model->rowCount(), kind.rows);
        EXPECT_FALSE(kind.model->data(kind.model->index(0), Qt::UserRole).toString().isEmpty());
        EXPECT_FALSE(kind.model->GetItemText(0, 2).isEmpty()); // created as a date
        kind.model->SetFilterText("zzz");
        EXPECT_EQ(kind.model->rowCount(), 0);
        kind.model->SetFilterText(QString());
        EXPECT_EQ(kind.model->rowCount(), kind.rows);
    }
    qMod_ListReferences references;
    ASSERT_EQ(references.Init(m_session, QString::fromWCharArray(zeph::ZEPH_DI_REFERENCE_CATALOG)), 0);
    EXPECT_EQ(references.GetItemInt(0, 6), 0);
    qMod_ListCameras unbound;
    EXPECT_EQ(unbound.Init(nullptr, "kernel:Camera_Catalog"), 1);
    EXPECT_EQ(unbound.rowCount(), 0);
    EXPECT_EQ(unbound.CreateNewItem(), "");
    EXPECT_EQ(unbound.DeleteItem(0), 2);
}

TEST_F(ListModelTest, FilterSortAndTheUsersTextStaysText)
{
    qMod_ListCameras model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.Init(m_session, "kernel:Camera_Catalog"), 0);
    model.Sort(0, 1);
    EXPECT_EQ(Names(model), QStringList({"Camera A", "Camera B"}));
    model.Sort(0, 2);
    EXPECT_EQ(Names(model), QStringList({"Camera B", "Camera A"}));
    model.SetFilterText("a a");
    EXPECT_EQ(Names(model), QStringList({"Camera A"})); // free text, case ignored
    // Filter syntax typed by a user is searched for, never obeyed.
    for (const char* text : {"x ids_or 0:Camera", "\" ids_or 1:\"", "4!=\"\""}) {
        model.SetFilterText(text);
        EXPECT_EQ(model.rowCount(), 0) << text;
    }
    model.SetFilterText("");
    const auto columns = model.GetSortableColumns();
    ASSERT_FALSE(columns.isEmpty());
    EXPECT_EQ(columns.first(), qMakePair(QString("ids_Label_Name"), 0));
}

TEST_F(ListModelTest, NewDuplicateDeleteAndInUseItems)
{
    qMod_ListCameras model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.Init(m_session, "kernel:Camera_Catalog"), 0);
    const QString created = model.CreateNewItem();
    ASSERT_FALSE(created.isEmpty());
    EXPECT_EQ(model.rowCount(), 3);
    model.FinishNewItem(created, true);
    EXPECT_EQ(model.rowCount(), 3);
    model.SetFilterText("Camera");
    model.FinishNewItem(created, false); // deleted again; the filter stays
    EXPECT_EQ(model.GetFilterText(), "Camera");
    EXPECT_EQ(model.rowCount(), 2);
    model.SetFilterText("");
    EXPECT_EQ(model.rowCount(), 2);

    // The template uses camera 1: kept with 1; camera 2 can go.
    int used = -1, free = -1;
    for (int row = 0; row < model.rowCount(); ++row)
        (model.GetItemPath(row) == m_camera1 ? used : free) = row;
    EXPECT_FALSE(model.IsDeleteAllowed(used));
    EXPECT_TRUE(model.IsDeleteAllowed(free));
    EXPECT_TRUE(model.IsDuplicateAllowed(used));
    EXPECT_TRUE(model.IsNewAllowed());
    EXPECT_EQ(model.DeleteItem(used), 1);
    EXPECT_EQ(model.rowCount(), 2);
    const QString copy = model.DuplicateItem(used);
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_EQ(model.rowCount(), 3);
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.GetItemPath(row) == m_camera2)
            free = row;
    EXPECT_EQ(model.DeleteItem(free), 0);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.DeleteItem(7), 2);

    // A second list of the same catalogue follows through the kernel's events.
    qMod_ListCameras other;
    ASSERT_EQ(other.Init(m_session, "kernel:Camera_Catalog"), 0);
    ASSERT_FALSE(model.CreateNewItem().isEmpty());
    EXPECT_TRUE(WaitFor([&] { return other.rowCount() == 3; }));
}

TEST_F(ListModelTest, AdaptersOfEachKindAndTemplates)
{
    qMod_ListAdapters adapters;
    ASSERT_EQ(adapters.Init(m_session, "kernel:Adapter_Catalog"), 0);
    EXPECT_EQ(adapters.GetCurrentKind(), int(0xFEDCDCEFu));
    const int kinds[3] = {4, 6, 8};
    for (int k = 0; k < 3; ++k) {
        const QString path = adapters.CreateAdapter(k);
        ASSERT_FALSE(path.isEmpty());
        for (int row = 0; row < adapters.rowCount(); ++row)
            if (adapters.GetItemPath(row) == path)
                adapters.SetCurrentRow(row);
        EXPECT_EQ(adapters.GetCurrentKind(), kinds[k]);
    }
    EXPECT_EQ(adapters.CreateAdapter(3), "");

    qMod_ListTemplates templates;
    EXPECT_TRUE(templates.GetTemplateList().isEmpty());
    EXPECT_EQ(templates.InitCatalog(nullptr), 0);
    EXPECT_EQ(templates.InitCatalog(m_session), 0);
    const auto list = templates.GetTemplateList();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0], qMakePair(QString("Template"), m_template));
}

TEST_F(ListModelTest, TemplateComponentsAndSettings)
{
    qMod_ListTemplatesComponents model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.GetScaleCount(), -1);
    EXPECT_EQ(model.GetSettingIntText(10), "");
    EXPECT_EQ(model.GetSettingDouble(12), DBL_MAX);
    EXPECT_EQ(model.InitForTemplate(m_session, m_template), 0);
    // The list shows the components in use.
    ASSERT_EQ(model.rowCount(), 2);
    QStringList handles{model.GetHandle(0), model.GetHandle(1)};
    EXPECT_TRUE(handles.contains(m_camera1) && handles.contains(m_reference));
    EXPECT_EQ(model.CheckTemplate(), 0);
    EXPECT_EQ(model.GetScaleCount(), 0);
    model.SetFilterText("CAMERA");
    ASSERT_EQ(model.rowCount(), 1); // searched in the headers of the used components
    EXPECT_EQ(model.GetHandle(0), m_camera1);
    model.SetFilterText("\" ids_or 3=0 ids_or 1:\"");
    EXPECT_EQ(model.rowCount(), 0);
    model.SetFilterText("");
    EXPECT_EQ(model.rowCount(), 2);

    // Settings: texts, choices, writes that survive the commit.
    EXPECT_EQ(model.GetSettingIntText(11), "516");
    EXPECT_EQ(model.GetSettingDoubleText(12, 2), "5.00");
    EXPECT_EQ(model.GetSettingDoubleText(14, 2), ""); // undefined
    EXPECT_EQ(model.GetSettingMilliText(44, 1), "2.0");
    EXPECT_TRUE(model.GetSettingBool(0));
    model.SelectSettingsPage();
    EXPECT_EQ(model.GetBitCodeChoices().size(), 4);
    EXPECT_EQ(model.GetSettingChoices(20).size(), 3);
    model.BeginSettingsEdit();
    EXPECT_EQ(model.SetSettingIntText(11, "1000"), 0);
    EXPECT_EQ(model.SetSettingIntText(10, "x"), 0);
    EXPECT_EQ(model.SetSettingDoubleText(12, "7.5"), 0);
    EXPECT_EQ(model.SetSettingBool(0, false), 0);
    EXPECT_EQ(model.SetSettingDouble(14, 3.0), 0);
    model.CommitSettings();
    EXPECT_EQ(model.GetSettingIntText(11), "1000");
    EXPECT_EQ(model.GetSettingIntText(10), "0");
    auto di = qORQ_BaseDI::Create(m_session, m_template);
    ASSERT_TRUE(di && di->SelectPage("Template_Settings") == 0);
    EXPECT_DOUBLE_EQ(di->GetDouble(12), 7.5);
    EXPECT_FALSE(di->GetBool(0));

    // Default page through the same model: name and dates of row 0.
    model.SelectDefaultPage();
    EXPECT_EQ(model.GetItemText(0, 0), "Template");
    EXPECT_FALSE(model.GetItemText(0, 3).isEmpty());
    EXPECT_EQ(model.SetValueString(0, 1, "New text"), 0);
    EXPECT_TRUE(model.Commit());
    di = qORQ_BaseDI::Create(m_session, m_template);
    ASSERT_TRUE(di && di->SelectPage("Template_Default") == 0);
    EXPECT_EQ(di->GetString(1), "New text");

    // Amounts: removing leaves the list, a scale joins the template.
    model.SelectComponentsPage();
    ASSERT_EQ(model.rowCount(), 2);
    const int referenceRow = model.GetHandle(0) == m_reference ? 0 : 1;
    EXPECT_EQ(model.GetKind(referenceRow), 1);
    EXPECT_EQ(model.GetAmount(referenceRow), 1);
    EXPECT_EQ(model.RemoveRows({referenceRow}), 0);
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.CheckTemplate(), 1);
    EXPECT_TRUE(model.Commit());
}

TEST_F(ListModelTest, ComponentTreeWritesAmounts)
{
    qMod_TreeComponentsTemplate model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.Init(m_session, m_template, false), 6); // every catalogue item
    EXPECT_EQ(model.rowCount(), 5);                           // grouped by kind
    model.ToggleAllChecks();
    ASSERT_TRUE(model.Commit());
    qMod_ListTemplatesComponents list;
    list.InitForTemplate(m_session, m_template);
    EXPECT_EQ(list.rowCount(), 6);
    EXPECT_EQ(list.GetScaleCount(), 1);
    list.Commit();
    model.ToggleAllChecks(); // all were checked: now none
    ASSERT_TRUE(model.Rollback());
    EXPECT_EQ(model.item(0)->child(0)->checkState(), Qt::Checked);

    qView_TreeComponentsTemplate view;
    QSignalSpy none(&view, &qView_TreeComponentsTemplate::sigNoValidComponents);
    EXPECT_EQ(view.Init(m_session, "/catalog/template/none.obj", false), 0);
    EXPECT_EQ(none.count(), 1);
    EXPECT_EQ(view.Init(m_session, m_template, false), 6);
    EXPECT_EQ(view.GetComponentCount(), 6);
    EXPECT_TRUE(view.Rollback());
}

TEST_F(ListModelTest, ListViewsPassOperationsToTheirModels)
{
    qView_ListCameras view(1);
    EXPECT_EQ(view.GetSelectedItemPath(), "");
    EXPECT_EQ(view.OnDeleteSelection(), 0);
    view.Init(m_session);
    ASSERT_NE(view.GetModel(), nullptr);
    EXPECT_EQ(view.property("depth").toString(), "1");
    QSignalSpy current(&view, &qView_ListBase::CurrentChanged);
    QSignalSpy selection(&view, &qView_ListBase::SelectionChanged);
    view.setCurrentIndex(view.model()->index(1, 0));
    EXPECT_EQ(current.count(), 1);
    EXPECT_GE(selection.count(), 1);
    EXPECT_EQ(view.GetSelectedRows(), QList<int>{1});
    EXPECT_EQ(view.GetSelectedItemPath(), view.GetModel()->GetItemPath(1));
    EXPECT_EQ(view.GetItemText(1, 0), view.GetModel()->GetItemText(1, 0));

    QSignalSpy byKey(&view, &qView_ListBase::DeleteByKey);
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_EQ(byKey.count(), 1);

    view.OnViewModeIcon();
    EXPECT_EQ(view.viewMode(), QListView::IconMode);
    EXPECT_EQ(QSettings("Velmar Optics", "ORQ").value(view.GetSettingsKey()).toString(), "Icon");
    qView_ListCameras again(0);
    EXPECT_EQ(again.viewMode(), QListView::IconMode); // persisted
    view.OnViewModeList();

    // A new item through the view, not accepted: gone again.
    const int before = view.GetModel()->rowCount();
    const QString fresh = view.CreateNewItem();
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_EQ(view.GetModel()->rowCount(), before + 1);
    view.FinishNewItem(fresh, false);
    EXPECT_EQ(view.GetModel()->rowCount(), before);
    view.SetFilterText("Camera A");
    EXPECT_EQ(view.GetModel()->rowCount(), 1);
    view.SetFilterText("");
    view.SortList(0, 2);
    EXPECT_EQ(view.GetItemText(0, 0), "Camera B");
    EXPECT_FALSE(view.GetSortEntries().isEmpty());
    view.setCurrentIndex(view.model()->index(0, 0));
    EXPECT_TRUE(view.IsNewAllowed());
    EXPECT_TRUE(view.IsDuplicateAllowed());
    EXPECT_FALSE(view.IsDeleteAllowed()); // camera B is used by the template

    // Select both cameras: one is in use and stays (result 1), the other goes.
    view.selectAll();
    EXPECT_EQ(view.OnDeleteSelection(), 1);
    EXPECT_EQ(view.GetModel()->rowCount(), 1);

    qView_ListAdapters adapters(0);
    EXPECT_EQ(adapters.GetCurrentKind(), int(0xFEDCDCEFu));
    adapters.Init(m_session);
    const QString group = adapters.CreateAdapter(2);
    ASSERT_FALSE(group.isEmpty());
    for (int row = 0; row < adapters.model()->rowCount(); ++row)
        if (adapters.GetModel()->GetItemPath(row) == group)
            adapters.setCurrentIndex(adapters.model()->index(row, 0));
    EXPECT_EQ(adapters.GetCurrentKind(), 8);

    qView_ListReferences references(0);
    EXPECT_EQ(references.GetItemInt(0, 6), int(0xFEDCDCEFu));
    references.Init(m_session);
    EXPECT_EQ(references.GetItemInt(0, 6), 0);

    qMod_ListTemplatesComponents components;
    components.InitForTemplate(m_session, m_template);
    qView_ListTemplatesComponents componentsView(1);
    componentsView.Init(m_session);
    componentsView.SetModel(&components);
    EXPECT_TRUE(componentsView.IsOutsideModel());
    EXPECT_EQ(componentsView.model()->rowCount(), 2);
    components.SelectSettingsPage(); // the editor is on another page
    EXPECT_EQ(componentsView.GetItemText(0, 0), componentsView.GetHandle(0));
    EXPECT_FALSE(componentsView.GetItemText(0, 1).isEmpty());
    componentsView.SetAmount(0, 3);
    EXPECT_EQ(componentsView.GetAmount(0), 3);
    componentsView.RemoveRows({0, 1});
    EXPECT_EQ(componentsView.model()->rowCount(), 0);
    componentsView.SetModel(nullptr); // the model belongs to the editor
}

TEST_F(ListModelTest, TableViewsSortAndSwitch)
{
    qMod_Reference model;
    ASSERT_EQ(model.Init(m_session, m_reference, 1, 1), 0);
    qView_Reference view(true);
    view.SetShowNewRow(true);
    view.SetModel(&model);
    EXPECT_EQ(model.rowCount(), 3);
    view.sortByColumn(1);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "1");
    view.sortByColumn(1); // the second click sorts descending
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "2");
    EXPECT_NE(view.ImportExportFile(true, privateFolder() + "/points.obc", 0), 0); // no factory offered
    EXPECT_TRUE(view.Commit());

    qMod_TableAdapterGroup group;
    ASSERT_EQ(group.Init(m_session, m_group, 1, 1), 0);
    qView_TableAdapterGroup groupView;
    groupView.SetModel(&group);
    groupView.SelectPage("AdapterGroup_Adapter");
    EXPECT_TRUE(groupView.isColumnHidden(0));
    QSignalSpy switched(&groupView, &qView_TableAdapterGroup::SwitchButtonChanged);
    groupView.OnClickedTable(group.index(0, 3));
    EXPECT_EQ(switched.count(), 1);
    EXPECT_TRUE(group.IsAdapterActive(0));
    groupView.OnClickedTable(group.index(0, 1)); // not the switch
    EXPECT_EQ(switched.count(), 1);
    qDele_AdapterGroup groupDelegate(group.GetDataInterface());
    EXPECT_EQ(groupDelegate.GetDataInterface(), group.GetDataInterface());
    QSignalSpy flipped(&groupDelegate, &qDele_AdapterGroup::SwitchButtonChanged);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(groupDelegate.editorEvent(&release, &group, QStyleOptionViewItem(), group.index(0, 3)));
    EXPECT_EQ(flipped.count(), 1);
    EXPECT_FALSE(group.IsAdapterActive(0));
    EXPECT_TRUE(groupView.Rollback());
    EXPECT_FALSE(group.IsAdapterActive(0));

    qDele_AdapterTwoPntsComboBox delegate;
    delegate.SetChoices({"1", "2"});
    qMod_TableAdapterTwoPnts two;
    const QString twoPath = AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Two", 6);
    ASSERT_EQ(two.Init(m_session, twoPath, 1, 1), 0);
    two.SelectPage("Adapter_TargetDistances");
    two.SetShowNewRow(true);
    QSignalSpy updated(&delegate, &qDele_AdapterTwoPntsComboBox::updateData);
    QWidget parent;
    QWidget* editor = delegate.createEditor(&parent, QStyleOptionViewItem(), two.index(0, 0));
    ASSERT_NE(editor, nullptr);
    delegate.setEditorData(editor, two.index(0, 0));
    static_cast<QComboBox*>(editor)->setCurrentText("2");
    delegate.setModelData(editor, &two, two.index(0, 0));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(two.GetValueInt(0, 0), 2);
}

} // namespace

namespace {

TEST_F(ListModelTest, ModelsGoAwayWhileKernelEventsAreUnderWay)
{
    // Catalogue changes keep the kernel's event thread busy while models are
    // made and destroyed: queued deliveries to a destroyed model are dropped.
    for (int round = 0; round < 5; ++round) {
        auto model = std::make_unique<qMod_ListCameras>();
        ASSERT_EQ(model->Init(m_session, "kernel:Camera_Catalog"), 0);
        auto table = std::make_unique<qMod_Reference>();
        ASSERT_EQ(table->Init(m_session, m_reference, 1, 1), 0);
        ASSERT_TRUE(table->Commit());
        AddItem(zeph::ZEPH_DI_CAMERA_CATALOG, zeph::ZEPH_PAGE_CAMERA_CATALOG, QString("Extra %1").arg(round));
        FillRows(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS, {{sORQ_DataValue::Int(100 + round)}});
        if (round % 2)
            QCoreApplication::processEvents();
        model.reset();
        table.reset();
    }
    qMod_ListCameras survivor;
    ASSERT_EQ(survivor.Init(m_session, "kernel:Camera_Catalog"), 0);
    EXPECT_TRUE(WaitFor([&] { return survivor.rowCount() == 7; }));
}

} // namespace
