#include "DemoTestSupport.h"
#include "ORQ_DemoSupport.h"
#include "QtModelDemo.h"

#include "ZEPH_Kernel.h"

#include <QFile>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

using DemoTesting::DemoKernelTest;
using DemoTesting::ReferencePointsModel;

class QtModelDemoTest : public DemoKernelTest {
protected:
    // The model over the points of a fresh reference.
    void OpenReference()
    {
        m_path = AddReference();
        ASSERT_FALSE(m_path.isEmpty());
        ASSERT_EQ(m_model.OpenInterface(m_session.get(), m_path), 0);
    }
    QModelIndex At(int row, int column) { return m_model.index(row, column); }

    ReferencePointsModel m_model;
    QString m_path;
};

TEST_F(QtModelDemoTest, WithoutInterfaceEveryAnswerIsEmpty)
{
    EXPECT_NE(m_model.OpenInterface(nullptr), 0);
    EXPECT_NE(m_model.OpenInterface(nullptr, "kernel:Scale_Catalog"), 0);
    EXPECT_EQ(m_model.GetInterfaceHandle(), nullptr);
    EXPECT_EQ(m_model.rowCount(), 0);
    EXPECT_EQ(m_model.columnCount(), 0);
    EXPECT_FALSE(m_model.headerData(0, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(m_model.LockPage());

    // A cell index the model would hand out is valid only inside the table.
    EXPECT_FALSE(At(0, 0).isValid());
    EXPECT_FALSE(m_model.data(At(0, 0)).isValid());

    // The edit cycle only moves the editing state.
    EXPECT_NE(m_model.BeginEdit(), 0);
    EXPECT_TRUE(m_model.IsEditing());
    EXPECT_TRUE(m_model.flags(QModelIndex()) & Qt::ItemIsEditable);
    EXPECT_EQ(m_model.CommitEdit(), 0);
    EXPECT_FALSE(m_model.IsEditing());
    EXPECT_FALSE(m_model.flags(QModelIndex()) & Qt::ItemIsEditable);
}

TEST_F(QtModelDemoTest, TheDemoPointCloudIsOnlyOpenedWhenTheKernelHasIt)
{
    // A fresh kernel has no demo point cloud.
    QtModelDemo missing;
    EXPECT_NE(missing.OpenInterface(m_session.get()), 0);
    EXPECT_EQ(missing.GetInterfaceHandle(), nullptr);
    EXPECT_EQ(missing.rowCount(), 0);

    // Imported under the demo's name, as the demo dialog does, it opens.
    const QString file = privateFolder() + "/DemoPoints.obc";
    QFile points(file);
    ASSERT_TRUE(points.open(QIODevice::WriteOnly));
    points.write("1 10 20 30\n2 11 21 31\n3 12 22 32\n");
    points.close();
    zeph::hZEPH_Interface factory = nullptr;
    ASSERT_EQ(m_session->CreateFI(zeph::ZEPH_FI_POINTCLOUD, &factory), zeph::ZEPH_OK);
    zeph::cZEPH_FactoryInterface release(factory);
    ASSERT_EQ(zeph::gZEPH_FactoryInterface_SelectFactory(factory, 0), zeph::ZEPH_OK);
    const std::wstring wFile = file.toStdWString();
    const std::wstring wCloud = ORQ_DemoSupport::PointCloudName().toStdWString();
    const zeph::sZEPH_Value fileValue = zeph::sZEPH_Value::String(wFile.c_str());
    const zeph::sZEPH_Value cloudValue = zeph::sZEPH_Value::String(wCloud.c_str());
    ASSERT_EQ(zeph::gZEPH_FactoryInterface_SetFactoryData(factory, 1, &fileValue), zeph::ZEPH_OK);
    ASSERT_EQ(zeph::gZEPH_FactoryInterface_SetFactoryData(factory, 0, &cloudValue), zeph::ZEPH_OK);
    ASSERT_EQ(zeph::gZEPH_FactoryInterface_RunFactory(factory), zeph::ZEPH_OK);

    QtModelDemo model;
    ASSERT_EQ(model.OpenInterface(m_session.get()), 0);
    EXPECT_NE(model.GetInterfaceHandle(), nullptr);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST_F(QtModelDemoTest, ReadsThePageAndReleasesItsLock)
{
    OpenReference();
    EXPECT_EQ(m_model.rowCount(), 2);
    EXPECT_EQ(m_model.rowCount(At(0, 0)), 0);  // a flat table

    // The column count and names are the kernel's.
    auto di = qORQ_BaseDI::Create(m_session.get(), m_path);
    ASSERT_TRUE(di);
    ASSERT_EQ(di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS)), 0);
    unsigned columns = 0;
    ASSERT_EQ(di->GetColumnCount(&columns), 0);
    ASSERT_GE(columns, 5u);
    EXPECT_EQ(m_model.columnCount(), int(columns));
    sORQ_ColumnInfo info;
    ASSERT_EQ(di->GetColumnInfo(1, &info), 0);
    di.reset();
    EXPECT_EQ(m_model.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(),
              cORQ_GuiServices::Get().GetText(info.sName));

    struct Cell {
        int row, column, role;
        QVariant expected;
    };
    const Cell cells[] = {
        {0, 0, Qt::DisplayRole, QVariant(1)},    {0, 1, Qt::DisplayRole, QVariant(1.5)},
        {0, 3, Qt::EditRole, QVariant(3.5)},     {1, 0, Qt::EditRole, QVariant(2)},
        {1, 2, Qt::DisplayRole, QVariant(20.0)}, {0, 4, Qt::DisplayRole, QVariant()},
        {0, 1, Qt::ToolTipRole, QVariant()},     {2, 0, Qt::DisplayRole, QVariant()},
    };
    for (const Cell& c : cells) {
        const QVariant value = m_model.data(m_model.index(c.row, c.column), c.role);
        EXPECT_EQ(value, c.expected) << c.row << "," << c.column << " role " << c.role;
        EXPECT_EQ(value.type(), c.expected.type()) << c.row << "," << c.column;
    }

    // Headers: names for the display role, centred value columns, nothing else.
    EXPECT_EQ(m_model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter));
    EXPECT_EQ(m_model.headerData(3, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), int(Qt::AlignHCenter));
    EXPECT_FALSE(m_model.headerData(4, Qt::Horizontal, Qt::TextAlignmentRole).isValid());
    EXPECT_FALSE(m_model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(m_model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());

    EXPECT_EQ(m_model.flags(At(0, 0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // Every read gave its lock back.
    EXPECT_TRUE(WriteLockFree(m_path));
}

TEST_F(QtModelDemoTest, CommitWritesTheEditedCellsAndHoldsTheItemUntilThen)
{
    OpenReference();
    ASSERT_EQ(m_model.BeginEdit(), 0);
    EXPECT_TRUE(m_model.IsEditing());
    EXPECT_TRUE(m_model.flags(At(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(WriteLockFree(m_path));

    EXPECT_TRUE(m_model.setData(At(0, 0), 7));
    EXPECT_TRUE(m_model.setData(At(0, 1), QString("2.5")));  // texts in the user's locale
    EXPECT_TRUE(m_model.setData(At(1, 2), 4.25));            // numbers as they are
    EXPECT_TRUE(m_model.setData(At(0, 4), 99.0));            // beyond the point: nothing written
    // Not a number: refused, the cell keeps its value.
    EXPECT_FALSE(m_model.setData(At(1, 1), QString("abc")));
    EXPECT_FALSE(m_model.setData(At(1, 0), QString("")));
    EXPECT_FALSE(m_model.setData(At(0, 2), 5.0, Qt::DisplayRole));
    EXPECT_FALSE(m_model.setData(QModelIndex(), 5.0));

    // While editing the model reads its own edit; others the committed item.
    EXPECT_EQ(m_model.data(At(0, 0)), QVariant(7));
    EXPECT_EQ(CommittedPoint(m_path, 0, 0).iValue, 1);

    ASSERT_EQ(m_model.CommitEdit(), 0);
    EXPECT_FALSE(m_model.IsEditing());
    EXPECT_TRUE(WriteLockFree(m_path));
    EXPECT_EQ(CommittedPoint(m_path, 0, 0).iValue, 7);
    EXPECT_DOUBLE_EQ(CommittedPoint(m_path, 0, 1).dValue, 2.5);
    EXPECT_DOUBLE_EQ(CommittedPoint(m_path, 1, 2).dValue, 4.25);
    EXPECT_DOUBLE_EQ(CommittedPoint(m_path, 1, 1).dValue, 10.0);
    EXPECT_EQ(CommittedPoint(m_path, 1, 0).iValue, 2);
}

TEST_F(QtModelDemoTest, RollbackLeavesTheItemAsItWas)
{
    OpenReference();
    ASSERT_EQ(m_model.BeginEdit(), 0);
    EXPECT_TRUE(m_model.setData(At(0, 3), 42.0));
    ASSERT_EQ(m_model.RollbackEdit(), 0);
    EXPECT_FALSE(m_model.IsEditing());
    EXPECT_TRUE(WriteLockFree(m_path));
    EXPECT_DOUBLE_EQ(CommittedPoint(m_path, 0, 3).dValue, 3.5);
    EXPECT_EQ(m_model.data(At(0, 3)), QVariant(3.5));
}

TEST_F(QtModelDemoTest, AnEditRefusedByTheKernelLeavesTheModelOutOfEditing)
{
    OpenReference();
    auto other = qORQ_BaseDI::Create(m_session.get(), m_path);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->WriteLock(), 0);
    EXPECT_NE(m_model.BeginEdit(), 0);
    EXPECT_FALSE(m_model.IsEditing());
    EXPECT_FALSE(m_model.flags(QModelIndex()) & Qt::ItemIsEditable);
    other->UnLock();
}

} // namespace
