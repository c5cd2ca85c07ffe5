// The item models over the kernel stand-in with real catalogue data: Qt's
// model checks, edits that reach the kernel page, commit and roll back,
// undefined values as empty fields, unit and point events.
#include "ORQ_ModFormat.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Event.h"
#include "qMod_CommonItems.h"
#include "qMod_TableModels.h"

#include "qMod_TestSupport.h"

#include <QFile>

#include <cfloat>
#include <memory>

namespace {

using ModTest::KernelFixture;

class CommonModelTest : public KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
    }
    // The committed value of a cell, read through a fresh interface.
    sORQ_DataValue Committed(const QString& path, const wchar_t* page, int row, int column)
    {
        auto di = qORQ_BaseDI::Create(m_session, path);
        sORQ_DataValue v;
        if (di && di->SelectPage(QString::fromWCharArray(page)) == 0)
            di->GetData(unsigned(row), column, &v);
        return v;
    }
};

TEST_F(CommonModelTest, CameraEditsSurviveCommitAndRollBackRestores)
{
    qMod_CommonCamera camera;
    ASSERT_EQ(camera.Init(m_session, m_camera1, 3), 0);
    EXPECT_EQ(camera.GetInitValue(), 3);
    EXPECT_EQ(camera.GetUnitIds().size(), 9);
    EXPECT_EQ(camera.GetValueText(0, 0), "Camera B");
    EXPECT_EQ(camera.GetValueText(0, 10), ""); // ck undefined: empty field
    EXPECT_EQ(camera.GetValueText(0, 5), "");  // resolution undefined
    EXPECT_EQ(camera.GetValueText(0, 9), "1"); // locks of a new camera
    EXPECT_FALSE(camera.GetValueText(0, 2).isEmpty());

    ASSERT_EQ(camera.SetValueText(0, 10, "24.5"), 0);
    ASSERT_EQ(camera.SetValueText(0, 17, "0.0000123"), 0);
    ASSERT_EQ(camera.SetValueText(0, 5, "6000"), 0);
    ASSERT_EQ(camera.SetValueText(0, 9, "0"), 0);
    EXPECT_EQ(camera.GetValueText(0, 10), "24.500");
    EXPECT_EQ(camera.GetValueText(0, 17), "1.230e-05");
    // Not yet committed: others still read the old state.
    EXPECT_EQ(Committed(m_camera1, zeph::ZEPH_PAGE_CAMERA_DEFAULT, 0, 10).ToDouble(), DBL_MAX);
    ASSERT_TRUE(camera.Commit());
    EXPECT_DOUBLE_EQ(Committed(m_camera1, zeph::ZEPH_PAGE_CAMERA_DEFAULT, 0, 10).ToDouble(), 24.5);
    EXPECT_EQ(Committed(m_camera1, zeph::ZEPH_PAGE_CAMERA_DEFAULT, 0, 5).ToInt(), 6000);
    EXPECT_FALSE(Committed(m_camera1, zeph::ZEPH_PAGE_CAMERA_DEFAULT, 0, 9).ToBool());

    ASSERT_EQ(camera.SetValueText(0, 10, "99"), 0);
    ASSERT_EQ(camera.SetValueText(0, 10, ""), 0); // emptied: undefined again
    EXPECT_EQ(camera.GetValueText(0, 10), "");
    ASSERT_TRUE(camera.Rollback());
    EXPECT_EQ(camera.GetValueText(0, 10), "24.500");
    EXPECT_DOUBLE_EQ(Committed(m_camera1, zeph::ZEPH_PAGE_CAMERA_DEFAULT, 0, 10).ToDouble(), 24.5);
    EXPECT_TRUE(camera.Commit()); // nothing open: nothing to do
}

TEST_F(CommonModelTest, UnboundModelsAnswerWithoutInterface)
{
    qMod_CommonScale scale;
    EXPECT_EQ(scale.Init(nullptr, m_scale, 3), 1);
    EXPECT_EQ(scale.GetUnitIds().size(), 9);
    EXPECT_TRUE(scale.Commit());
    EXPECT_TRUE(scale.Rollback());
    EXPECT_EQ(scale.GetValueText(0, 0), "");
    EXPECT_EQ(scale.SetValueText(0, 0, "x"), 1);
    EXPECT_NE(scale.Init(m_session, "/catalog/scale/0000000000000000.obj", 3), 0);
    EXPECT_EQ(scale.GetDataInterface(), nullptr);
}

TEST_F(CommonModelTest, ScaleTextsAndUnits)
{
    qMod_CommonScale scale;
    ASSERT_EQ(scale.Init(m_session, m_scale, 3), 0);
    ASSERT_EQ(scale.SetValueText(0, 6, "1000"), 0);
    ASSERT_EQ(scale.SetValueText(0, 4, "12"), 0);
    ASSERT_TRUE(scale.Commit());
    EXPECT_EQ(scale.GetValueText(0, 6), "1000.000");
    EXPECT_EQ(scale.GetValueText(0, 7), "0");
    EXPECT_EQ(scale.GetUnitText(), m_instance->GetText("dfi_Unit_MM_Short"));

    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    scale.Init(m_session, m_scale, 3); // follows the handler of the running call
    m_instance->SetDataUnit(4);
    // Read in metres once the event has arrived.
    EXPECT_TRUE(WaitFor([&] { return scale.GetValueText(0, 6) == "1.000"; }));
    EXPECT_EQ(scale.GetUnitText(), m_instance->GetText("dfi_Unit_M_Short"));
    m_instance->DestroyEventHandler();
}

TEST_F(CommonModelTest, TemplateCamerasAndComponentDetails)
{
    qMod_CommonBase base;
    base.Init(m_session, m_camera1, 3);
    base.ReadTemplateCameras(m_template);
    EXPECT_EQ(base.GetCameraPaths(), QStringList{m_camera1});
    EXPECT_EQ(base.GetCameraTypes(), QList<int>{0});
    EXPECT_FALSE(base.HasK5Camera());
    base.ReadTemplateCameras("/catalog/template/nothing.obj");
    EXPECT_TRUE(base.GetCameraPaths().isEmpty());

    qMod_CommonTemplateComponentDetails details(m_session);
    sORQ_ComponentDetails info;
    ASSERT_EQ(details.GetComponentInfo(1, m_reference, &info), 0);
    EXPECT_EQ(info.sName, "Reference");
    EXPECT_EQ(info.sDescription, "Reference description");
    EXPECT_EQ(info.iReferenceType, 0);
    EXPECT_FALSE(info.sCreated.isEmpty());
    ASSERT_EQ(details.GetComponentInfo(2, m_camera2, &info), 0);
    EXPECT_EQ(info.sName, "Camera A");
    EXPECT_EQ(info.iReferenceType, int(0xFEDCDCEFu));
    EXPECT_NE(details.GetComponentInfo(3, m_camera2, &info), 0); // a camera has no scale page
    EXPECT_NE(details.GetComponentInfo(2, QString(), &info), 0);
    EXPECT_NE(qMod_CommonTemplateComponentDetails(nullptr).GetComponentInfo(2, m_camera2, &info), 0);
}

} // namespace

namespace {

class TableModelTest : public CommonModelTest {};

TEST_F(TableModelTest, ReferencePointsPassTheModelTesterAndEditThroughTheKernel)
{
    qMod_Reference model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.Init(m_session, m_reference, 1, 1), 0);
    EXPECT_EQ(model.GetItemPath(), m_reference);
    EXPECT_EQ(model.GetPage(), "Reference_Points");
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 10);
    EXPECT_EQ(model.data(model.index(0, 1)).toString(), "1.500");
    EXPECT_EQ(model.data(model.index(0, 4)).toString(), ""); // Sx undefined: empty field
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "2");
    EXPECT_TRUE(model.headerData(1, Qt::Horizontal).toString().endsWith(m_instance->GetText("dfi_Unit_MM_Short")));

    std::vector<float> xyz;
    std::vector<int> numbers;
    ASSERT_EQ(model.GetPointArray(&xyz, &numbers), 0);
    EXPECT_EQ(xyz, (std::vector<float>{1.5f, 2.5f, 3.5f, 10.f, 20.f, 30.f}));
    EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
    EXPECT_EQ(model.GetPointArray(nullptr, &numbers), 1);

    // Edit, new row, delete; nothing reaches the committed item before Commit.
    ASSERT_TRUE(model.setData(model.index(0, 3), "7.25"));
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), "7.250");
    model.SetShowNewRow(true);
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.headerData(2, Qt::Vertical).toString(), "*");
    EXPECT_FALSE(model.setData(model.index(2, 0), "")); // an empty entry adds nothing
    ASSERT_TRUE(model.setData(model.index(2, 0), "3"));
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(model.data(model.index(2, 0)).toString(), "3");
    ASSERT_TRUE(model.removeRows(1, 1));
    EXPECT_FALSE(model.removeRows(5, 1));
    EXPECT_EQ(model.GetPageRowCount(), 2);
    EXPECT_DOUBLE_EQ(Committed(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS, 0, 3).ToDouble(), 3.5);
    ASSERT_TRUE(model.Commit());
    EXPECT_DOUBLE_EQ(Committed(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS, 0, 3).ToDouble(), 7.25);
    EXPECT_EQ(Committed(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS, 1, 0).ToInt(), 3);

    // Roll back restores what was committed.
    ASSERT_TRUE(model.setData(model.index(0, 3), ""));
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), "");
    ASSERT_TRUE(model.Rollback());
    EXPECT_EQ(model.data(model.index(0, 3)).toString(), "7.250");
    EXPECT_EQ(model.rowCount(), 3);

    model.sort(0, Qt::DescendingOrder);
    EXPECT_EQ(model.data(model.index(0, 0)).toString(), "3");
}

TEST_F(TableModelTest, UnitAndPointEventsRereadThePage)
{
    ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    qMod_Reference model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(model.Init(m_session, m_reference, m_instance->GetDataUnit(), m_instance->GetDataUnit()), 0);
    m_instance->SetDataUnit(2); // centimetres
    EXPECT_TRUE(WaitFor([&] { return model.data(model.index(1, 1)).toString() == "1.000"; }));
    EXPECT_TRUE(model.headerData(1, Qt::Horizontal).toString().endsWith(m_instance->GetText("dfi_Unit_CM_Short")));

    // Another interface adds a point (the model holds no edit after its
    // commit): the kernel's change event reloads.
    ASSERT_TRUE(model.Commit());
    FillRows(m_reference, zeph::ZEPH_PAGE_REFERENCE_POINTS, {{sORQ_DataValue::Int(9)}});
    EXPECT_TRUE(WaitFor([&] { return model.rowCount() == 3; }));

    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    m_instance->InsertEvent(new cORQ_EventPointChanged(2));
    EXPECT_TRUE(WaitFor([&] { return resets > 0; }));
    m_instance->DestroyEventHandler();
}

TEST_F(TableModelTest, AdapterModels)
{
    qMod_TableAdapterMultiPnts multi;
    QAbstractItemModelTester tester(&multi, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(multi.Init(m_session, m_adapter, 1, 1), 0);
    ASSERT_EQ(multi.SelectPage("Adapter_Default"), 0);
    EXPECT_EQ(multi.GetValueText(0, 5, 2), ""); // no limit
    ASSERT_EQ(multi.SetValueDouble(0, 6, 75.0), 0); // percent in, fraction stored
    EXPECT_EQ(multi.GetValueText(0, 6, 1), "75.0");
    ASSERT_EQ(multi.SetValueString(0, 5, "12.5"), 0);
    EXPECT_EQ(multi.GetValueText(0, 5, 2), "12.50");
    EXPECT_FALSE(multi.GetValueText(0, 2, 0).isEmpty()); // created, as a date
    EXPECT_FALSE(multi.AreMinimumValuesSet());          // no target point yet
    EXPECT_EQ(multi.GetPage(), "Adapter_Default");
    EXPECT_DOUBLE_EQ(Committed(m_adapter, zeph::ZEPH_PAGE_ADAPTER_DEFAULT, 0, 6).ToDouble(), 0.75);
    ASSERT_EQ(multi.SelectPage("Adapter_TargetPnts"), 0);
    multi.SetShowNewRow(true);
    ASSERT_TRUE(multi.setData(multi.index(0, 0), "101"));
    EXPECT_TRUE(multi.AreMinimumValuesSet());
    // Column 6 of a point page is a length, not a percentage.
    ASSERT_EQ(multi.SetValueDouble(0, 6, 0.5), 0);
    EXPECT_EQ(multi.GetValueText(0, 6, 1), "0.5");

    qMod_TableAdapterTwoPnts two;
    QAbstractItemModelTester tester2(&two, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const QString twoPath = AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Two", 6);
    ASSERT_EQ(two.Init(m_session, twoPath, 1, 1), 0);
    ASSERT_EQ(two.SelectPage("Adapter_TwoPoints"), 0);
    ASSERT_EQ(two.SetValueText(0, 3, "250"), 0);
    ASSERT_EQ(two.SetValueText(0, 0, "7"), 0);
    two.OnModifyCB();
    EXPECT_EQ(two.GetValueText(0, 3, 1), "250.0");
    EXPECT_EQ(two.GetValueInt(0, 0), 7);
    EXPECT_EQ(two.GetValueText(0, 2, 1), "");
    ASSERT_TRUE(two.Commit());
    EXPECT_EQ(Committed(twoPath, zeph::ZEPH_PAGE_ADAPTER_TWO_POINTS, 0, 0).ToInt(), 7);

    qMod_TableAdapterGroup group;
    QAbstractItemModelTester tester3(&group, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_EQ(group.Init(m_session, m_group, 1, 1), 0);
    ASSERT_EQ(group.SelectPage("AdapterGroup_Adapter"), 0);
    ASSERT_GE(group.rowCount(), 2); // every adapter of the catalogue
    int row = -1;
    for (int r = 0; r < group.rowCount(); ++r)
        if (group.data(group.index(r, 0)).toString() == m_adapter)
            row = r;
    ASSERT_GE(row, 0);
    EXPECT_FALSE(group.IsAdapterActive(row));
    EXPECT_TRUE(group.flags(group.index(row, 3)) & Qt::ItemIsUserCheckable);
    ASSERT_TRUE(group.setData(group.index(row, 3), Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(group.data(group.index(row, 3), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    ASSERT_TRUE(group.Commit());
    EXPECT_TRUE(Committed(m_group, zeph::ZEPH_PAGE_ADAPTERGROUP_ADAPTER, row, 3).ToBool());
    EXPECT_FALSE(group.IsAdapterActive(999));
}

TEST_F(TableModelTest, UnboundTableModel)
{
    qMod_TableBase model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(model.Init(m_session, QString(), 0, 0), 1);
    model.SetShowNewRow(true);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.SetValueDouble(0, 0, 1.0), 1);
    EXPECT_EQ(model.GetValueText(0, 0, 2), "");
    EXPECT_NE(model.SelectPage("Reference_Points"), 0);
    EXPECT_TRUE(model.Commit());
    EXPECT_TRUE(model.Rollback());
    EXPECT_FALSE(model.setData(model.index(0, 0), "1"));
}

} // namespace

namespace {

TEST_F(CommonModelTest, CommittedEditsSurviveARestartOfTheKernel)
{
    {
        qMod_CommonCamera camera;
        ASSERT_EQ(camera.Init(m_session, m_camera2, 3), 0);
        ASSERT_EQ(camera.SetValueText(0, 0, "Renamed"), 0);
        ASSERT_EQ(camera.SetValueText(0, 31, "/media/card"), 0);
        ASSERT_TRUE(camera.Commit());
        ASSERT_EQ(camera.SetValueText(0, 0, "Not committed"), 0);
    } // an edit left open is discarded with its interface
    cORQ_Instance::DestroyInstance();
    m_instance = cORQ_Instance::CreateInstance();
    ASSERT_EQ(m_instance->Init(1), 0);
    m_session = m_instance->GetConduit();
    qMod_CommonCamera camera;
    ASSERT_EQ(camera.Init(m_session, m_camera2, 3), 0);
    EXPECT_EQ(camera.GetValueText(0, 0), "Renamed");
    EXPECT_EQ(camera.GetValueText(0, 31), "/media/card");
}

TEST_F(CommonModelTest, ModelsFollowCommitsOfOthersAndRefuseMissingFactories)
{
    qMod_CommonScale scale;
    ASSERT_EQ(scale.Init(m_session, m_scale, 3), 0);
    ASSERT_TRUE(scale.Commit()); // leaves the item free for others
    int changes = 0;
    QObject::connect(&scale, &qMod_CommonBase::sigDataChanged, [&] { ++changes; });
    auto other = qORQ_BaseDI::Create(m_session, m_scale);
    ASSERT_TRUE(other && other->SelectPage("Scale_Default") == 0 && other->BeginEdit() == 0);
    ASSERT_EQ(other->SetData(5, sORQ_DataValue::Int(42)), 0);
    ASSERT_EQ(other->Post(), 0);
    EXPECT_TRUE(WaitFor([&] { return changes > 0; }));
    EXPECT_EQ(scale.GetValueText(0, 5), "42");

    QStringList choices{"stale"};
    EXPECT_NE(scale.GetFactoryDataChoices("kernel:Scale_FI", 0, true, nullptr), 0);
    EXPECT_NE(scale.GetFactoryDataChoices("kernel:NoSuch_FI", 0, true, &choices), 0);
    EXPECT_TRUE(choices.isEmpty());
    const QString file = privateFolder() + "/s.scale";
    if (FactoryOffered(zeph::ZEPH_FI_SCALE)) {
        EXPECT_EQ(scale.GetFactoryDataChoices("kernel:Scale_FI", 0, false, &choices), 0);
        EXPECT_FALSE(choices.isEmpty());
        EXPECT_EQ(scale.ExportWithFactory("kernel:Scale_FI", file, m_scale, 0), 0);
        EXPECT_TRUE(QFile::exists(file));
    } else {
        EXPECT_NE(scale.GetFactoryDataChoices("kernel:Scale_FI", 0, true, &choices), 0);
        EXPECT_NE(scale.ExportWithFactory("kernel:Scale_FI", file, m_scale, 0), 0);
    }
    EXPECT_EQ(scale.ExportWithFactory("kernel:NoSuch_FI", privateFolder() + "/s.scale", m_scale, 0), 1);
}

} // namespace
