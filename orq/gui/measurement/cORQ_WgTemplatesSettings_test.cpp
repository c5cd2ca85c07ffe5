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
#include <QSpinBox>
#include <QTest>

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

class TemplateSettingsSliders : public OrqGuiTesting::GuiTest {};

TEST_F(TemplateSettingsSliders, AssignmentLimitsMapToPositionsAndClicksPickTheValueUnderThem)
{
    const int cases[][2] = {{0, 11}, {40, 1}, {59, 1}, {60, 2}, {400, 10}, {401, 11}, {-5, 1}, {10, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(cORQ_WgTemplatesSettings::AssignmentPosition(c[0]), c[1]) << c[0];
    EXPECT_EQ(cORQ_WgTemplatesSettings::AssignmentLimit(11), 0);
    EXPECT_EQ(cORQ_WgTemplatesSettings::AssignmentLimit(3), 120);

    cORQ_ClickSlider slider(Qt::Horizontal);
    slider.setRange(1, 11);
    slider.resize(220, 20);
    slider.show();
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(0, 10));
    EXPECT_EQ(slider.value(), 1);
    QTest::mouseClick(&slider, Qt::LeftButton, {}, QPoint(219, 10));
    EXPECT_EQ(slider.value(), 11);
}

TEST_F(TemplateSettingsTest, QualityThresholdsAreMilliValuesAndAnUnreadableScaleCountKeepsTheStoredMinimum)
{
    qMod_ListTemplatesComponents model;
    model.InitForTemplate(cORQ_Instance::Get()->GetConduit(), m_template);
    {
        cORQ_WgTemplatesSettings panel;
        EXPECT_FALSE(panel.Edit(44)->isEnabled());
        EXPECT_FALSE(panel.AssignmentSlider()->isEnabled());
        panel.SetModel(&model);
        panel.LoadSettings();
        panel.Flag(39)->setChecked(true);
        EXPECT_TRUE(panel.Edit(44)->isEnabled());
        panel.Edit(44)->setText("1.5");
        panel.AssignmentSlider()->setValue(3);
        panel.AdapterSlider()->setValue(5);
        panel.Flag(40)->setChecked(true);
        panel.SaveSettings();
    }
    EXPECT_NEAR(model.GetSettingDouble(44), 0.0015, 1e-12);
    EXPECT_EQ(model.GetSettingDouble(29), 120.0);
    EXPECT_EQ(model.GetSettingDouble(53), 5.0);
    EXPECT_TRUE(model.GetSettingBool(40));

    cORQ_WgTemplatesSettings panel;
    panel.SetModel(&model);
    panel.LoadSettings();
    EXPECT_EQ(panel.Edit(44)->text(), QLocale::system().toString(1.5, 'f', 2));
    EXPECT_EQ(panel.AssignmentSlider()->value(), 3);
    EXPECT_TRUE(panel.Flag(39)->isChecked());
    EXPECT_TRUE(panel.ScaleDeviationLabel()->text().contains("10<sup>-3</sup>]"));
    // No scales in the template: the box offers only 1, and the stored
    // minimum is not overwritten with it.
    EXPECT_EQ(panel.ScaleCountBox()->maximum(), 1);
    const QString stored = model.GetSettingIntText(50);
    panel.SaveSettings();
    EXPECT_EQ(model.GetSettingIntText(50), stored);
}

} // namespace
