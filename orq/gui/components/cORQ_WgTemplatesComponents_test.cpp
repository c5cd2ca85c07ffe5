#include "cORQ_WgTemplateComponentDetails.h"
#include "cORQ_WgTemplatesComponents.h"
#include "cORQ_StyledControls.h"
#include "qMod_ListTemplatesComponents.h"
#include "qView_ListBase.h"

#include "qMod_TestSupport.h"

#include <QSpinBox>
#include <QTextBrowser>

namespace {

class TemplateComponentsTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
        counted = AddItem(zeph::ZEPH_DI_ADAPTER_CATALOG, zeph::ZEPH_PAGE_ADAPTER_CATALOG, "Counted", 5);
        ASSERT_FALSE(counted.isEmpty());
        // The template takes three of the counted adapter.
        auto tpl = qORQ_BaseDI::Create(m_session, m_template);
        ASSERT_TRUE(tpl);
        ASSERT_EQ(tpl->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS)), 0);
        ASSERT_EQ(tpl->BeginEdit(), 0);
        unsigned rows = 0;
        tpl->GetRowCount(&rows);
        bool found = false;
        for (unsigned r = 0; r < rows; ++r) {
            tpl->MoveTo(r);
            if (tpl->GetString(0) == counted) {
                ASSERT_EQ(tpl->SetData(3, sORQ_DataValue::Int(3)), 0);
                found = true;
            }
        }
        ASSERT_TRUE(found);
        ASSERT_EQ(tpl->Post(), 0);
        model = std::make_unique<qMod_ListTemplatesComponents>();
        model->Init(m_session, m_template, false);
    }
    void TearDown() override
    {
        model.reset();
        KernelFixture::TearDown();
    }
    int RowOf(cORQ_WgTemplatesComponents& list, const QString& handle)
    {
        for (int r = 0; r < list.GetView()->model()->rowCount(); ++r)
            if (list.GetComponentsView()->GetHandle(r) == handle)
                return r;
        return -1;
    }
    void Select(cORQ_WgTemplatesComponents& list, int row)
    {
        list.GetView()->setCurrentIndex(list.GetView()->model()->index(row, 0));
    }
    std::unique_ptr<qMod_ListTemplatesComponents> model;
    QString counted;
};

TEST_F(TemplateComponentsTest, DetailsFollowTheSelectedComponent)
{
    cORQ_WgTemplatesComponents list(0, false);
    list.SetModel(model.get());
    const int camera = RowOf(list, m_camera1);
    const int adapter = RowOf(list, counted);
    ASSERT_GE(camera, 0);
    ASSERT_GE(adapter, 0);
    cORQ_WgTemplateComponentDetails* details = list.GetDetails();

    Select(list, camera);
    EXPECT_TRUE(details->GetAmountRow()->isHidden());
    EXPECT_TRUE(details->GetInfoBrowser()->toPlainText().contains("Camera B"));
    EXPECT_TRUE(details->GetDeleteButton()->isEnabled());

    Select(list, adapter);
    EXPECT_FALSE(details->GetAmountRow()->isHidden());
    EXPECT_EQ(details->GetAmountBox()->value(), 3);
    details->GetAmountBox()->setValue(7);
    EXPECT_EQ(list.GetComponentsView()->GetAmount(adapter), 7);
    details->GetAmountBox()->setValue(0);
    EXPECT_EQ(details->GetAmountBox()->value(), 1);
    details->GetAmountBox()->setValue(5000000);
    EXPECT_EQ(details->GetAmountBox()->value(), 999999);
}

TEST_F(TemplateComponentsTest, RemovedComponentsLeaveTheList)
{
    cORQ_WgTemplatesComponents list(0, false);
    list.SetModel(model.get());
    const int before = list.GetView()->model()->rowCount();
    ASSERT_GE(before, 3);
    Select(list, RowOf(list, m_camera1));
    list.GetDetails()->GetDeleteButton()->click();
    EXPECT_EQ(list.GetView()->model()->rowCount(), before - 1);
    EXPECT_EQ(RowOf(list, m_camera1), -1);
    list.GetView()->selectAll();
    list.RemoveSelected();
    EXPECT_EQ(list.GetView()->model()->rowCount(), 0);
}

TEST_F(TemplateComponentsTest, ProjectModeKeepsCameraReferenceAndScale)
{
    cORQ_WgTemplateComponentDetails details(true);
    for (int kind = 1; kind <= 8; ++kind) {
        details.SetKind(kind);
        EXPECT_EQ(details.GetDeleteButton()->isEnabled(), kind >= 4) << kind;
        EXPECT_EQ(details.GetAmountRow()->isHidden(), kind != 5 && kind != 7) << kind;
    }
}

} // namespace
