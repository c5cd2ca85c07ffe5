// The template measurement settings panel on a template of the kernel stand-in.
#include "cORQ_WgTemplatesSettings.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_Instance.h"
#include "cORQ_WgSwitchButton.h"
#include "qMod_ListTemplatesComponents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <cstring>

namespace {

class TemplateSettingsTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        qputenv("ZEPH_DATA_DIR", (privateFolder() + "/kernel").toLocal8Bit());
        qunsetenv("ZEPH_FAIL");
        ASSERT_EQ(gORQ_Init(1), orq_Success);
        sORQ_Template tpl;
        std::memset(&tpl, 0, sizeof(tpl));
        std::wcsncpy(tpl.sName, L"Settings", ORQ_NAME_LENGTH - 1);
        wchar_t id[256] = {0};
        ASSERT_EQ(gORQ_Components_CreateTemplate(&tpl, id, 256), orq_Success);
        m_template = QString::fromWCharArray(id);
    }
    void TearDown() override
    {
        while (gORQ_IsInitialized() == orq_Success)
            gORQ_Release();
        cORQ_Instance::DestroyInstance();
        qunsetenv("ZEPH_DATA_DIR");
        GuiTest::TearDown();
    }
    QString m_template;
};

TEST_F(TemplateSettingsTest, ANewPanelIsDisabledUntilALoadAndBitCodesResetTheRange)
{
    cORQ_WgTemplatesSettings panel;
    EXPECT_FALSE(panel.FromEdit()->isEnabled());
    EXPECT_FALSE(panel.WhiteBox()->isEnabled());
    panel.LoadSettings(); // no model: nothing
    panel.BitCodeBox()->addItems({"a", "b", "c", "d"});
    panel.BitCodeBox()->setCurrentIndex(2);
    EXPECT_EQ(panel.FromEdit()->text(), "1");
    EXPECT_EQ(panel.ToEdit()->text(), "10000");
    EXPECT_EQ(panel.MaxEdit()->text(), "10000");
    panel.OnBitCodeChanged(-1);
    EXPECT_EQ(panel.MaxEdit()->text(), "516");
    panel.OnBitCodeChanged(0);
    EXPECT_EQ(panel.MaxEdit()->text(), "147");
}

TEST_F(TemplateSettingsTest, SettingsRoundTripThroughTheTemplateAndEmptiedEditsKeepTheirValues)
{
    qMod_ListTemplatesComponents model;
    model.InitForTemplate(cORQ_Instance::Get()->GetConduit(), m_template);
    {
        cORQ_WgTemplatesSettings panel;
        panel.SetModel(&model);
        panel.LoadSettings();
        EXPECT_TRUE(panel.DiameterLabel()->text().startsWith("Inner diameter of coded targets ["));
        const int choices = panel.ChoiceBox(20)->count();
        panel.LoadSettings(); // loading twice does not duplicate choices
        EXPECT_EQ(panel.ChoiceBox(20)->count(), choices);

        panel.MeasurementSwitch()->SetChecked(true);
        EXPECT_TRUE(panel.FromEdit()->isEnabled());
        panel.WhiteBox()->setChecked(true);
        panel.BlackBox()->setChecked(true);
        panel.Edit(17)->setText("42");
        panel.FromEdit()->setText("5");
        panel.ToEdit()->setText("90");
        panel.SaveSettings();
    }
    {
        cORQ_WgTemplatesSettings panel;
        panel.SetModel(&model);
        panel.LoadSettings();
        EXPECT_TRUE(panel.MeasurementSwitch()->GetChecked());
        EXPECT_TRUE(panel.WhiteBox()->isChecked());
        EXPECT_TRUE(panel.BlackBox()->isChecked());
        EXPECT_EQ(panel.Edit(17)->text(), "42");
        // Stored limits win over the bit code's defaults.
        EXPECT_EQ(panel.FromEdit()->text(), "5");
        EXPECT_EQ(panel.ToEdit()->text(), "90");

        // White off writes 0 whatever Black shows; an emptied edit is not
        // saved as 0; switching the group off still saves its values.
        panel.WhiteBox()->setChecked(false);
        panel.Edit(17)->clear();
        panel.MeasurementSwitch()->SetChecked(false);
        EXPECT_FALSE(panel.FromEdit()->isEnabled());
        panel.SaveSettings();
    }
    cORQ_WgTemplatesSettings panel;
    panel.SetModel(&model);
    panel.LoadSettings();
    EXPECT_FALSE(panel.WhiteBox()->isChecked());
    EXPECT_TRUE(panel.BlackBox()->isChecked());
    EXPECT_EQ(panel.Edit(17)->text(), "42");
    EXPECT_EQ(panel.FromEdit()->text(), "5");
    panel.resize(700, 600);
    grab(&panel, "TemplateSettingsDark");
}

} // namespace
