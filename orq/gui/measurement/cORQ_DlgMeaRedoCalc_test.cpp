// The redo-calculation dialog: the flags each choice of steps writes, the
// advanced rows reset from "Add more images", the boxes that follow their
// switches, and Cancel leaving the flags alone.
#include "cORQ_DlgMeaRedoCalc.h"

#include "GuiTestSupport.h"
#include "ORQ_API.h"
#include "cORQ_WgSwitchButton.h"
#include "qMod_CommonMeaMain.h"

#include <QCheckBox>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

QSettings Settings() { return QSettings("Velmar Optics", "ORQ"); }

constexpr int kKept = orq_MeasureFlag_CloseAfterMeasurement | orq_MeasureFlag_SkipToResult | 16384;
constexpr int kSteps = orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement |
                       orq_MeasureFlag_ReMeasureAllImages | orq_MeasureFlag_NoImageOrientation |
                       orq_MeasureFlag_ReOrientAllImages | orq_MeasureFlag_NoPointAssignment |
                       orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_NoAdapterSearch |
                       orq_MeasureFlag_NoFinalAdjustment | orq_MeasureFlag_NoImageSort;

class RedoCalcTest : public OrqGuiTesting::GuiTest {
protected:
    qMod_CommonMeaMain m_model; // unbound: the dialog only needs one to reset its steps
};

TEST_F(RedoCalcTest, SimpleChoicesWriteTheirStepFlagsAndKeepTheOthers)
{
    struct sCase {
        bool addImages;
        bool bundle;
        int expected;
    } cases[] = {
        {false, true,
         orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageMeasurement | orq_MeasureFlag_ReMeasureAllImages |
             orq_MeasureFlag_NoImageOrientation | orq_MeasureFlag_ReOrientAllImages |
             orq_MeasureFlag_NoPointAssignment | orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_NoImageSort},
        {true, true, orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_NoImageSort},
        {true, false,
         orq_MeasureFlag_KeepPointAssignment | orq_MeasureFlag_NoImageSort | orq_MeasureFlag_NoFinalAdjustment},
    };
    for (const auto& c : cases) {
        for (int before : {0, kSteps | kKept}) {
            Settings().setValue("GUI/RedoAdvanced", false);
            int flags = before;
            cORQ_DlgMeaRedoCalc dlg(&m_model, &flags);
            EXPECT_EQ(dlg.windowTitle(), "ORQ Crest - Repeat calculation");
            EXPECT_TRUE(dlg.MeasurementSwitch()->isHidden());
            dlg.AddImagesSwitch()->SetChecked(c.addImages);
            dlg.BundleSwitch()->SetChecked(c.bundle);
            dlg.accept();
            EXPECT_EQ(flags, c.expected | (before & kKept)) << c.addImages << c.bundle << " from " << before;
        }
    }
}

TEST_F(RedoCalcTest, AdvancedRowsStartFromAddImagesAndBoxesFollowTheirSwitches)
{
    Settings().setValue("GUI/RedoAdvanced", true);
    int flags = 0;
    {
        cORQ_DlgMeaRedoCalc dlg(&m_model, &flags);
        EXPECT_FALSE(dlg.MeasurementSwitch()->isHidden());
        EXPECT_FALSE(dlg.MeasurementSwitch()->GetChecked());
        EXPECT_FALSE(dlg.OrientationSwitch()->GetChecked());
        EXPECT_FALSE(dlg.AssignmentSwitch()->GetChecked());
        EXPECT_TRUE(dlg.AdapterSwitch()->GetChecked());
        EXPECT_FALSE(dlg.MeasureNewOnly()->isChecked());
        EXPECT_FALSE(dlg.MeasureNewOnly()->isEnabled());
        EXPECT_FALSE(dlg.OrientNewOnly()->isEnabled());
        EXPECT_TRUE(dlg.KeepAssignment()->isChecked());
        EXPECT_FALSE(dlg.KeepAssignment()->isEnabled());
        grab(&dlg, "redo_dark");

        dlg.MeasurementSwitch()->SetChecked(true);
        EXPECT_TRUE(dlg.MeasureNewOnly()->isEnabled());
        dlg.OrientationSwitch()->SetChecked(true);
        EXPECT_TRUE(dlg.OrientNewOnly()->isEnabled());
        EXPECT_TRUE(dlg.KeepAssignment()->isEnabled());
        dlg.OrientationSwitch()->SetChecked(false);
        EXPECT_FALSE(dlg.KeepAssignment()->isEnabled());

        dlg.MeasureNewOnly()->setChecked(true);
        dlg.AdapterSwitch()->SetChecked(false);
        dlg.KeepAssignment()->setChecked(false);
        dlg.accept();
        EXPECT_EQ(flags, orq_MeasureFlag_NoAdditionalImages | orq_MeasureFlag_NoImageOrientation |
                             orq_MeasureFlag_ReOrientAllImages | orq_MeasureFlag_NoPointAssignment |
                             orq_MeasureFlag_NoAdapterSearch | orq_MeasureFlag_NoImageSort);

        // Switching the advanced rows off keeps the advanced switch's state stored.
        dlg.AdvancedSwitch()->SetChecked(false);
        EXPECT_TRUE(dlg.MeasurementSwitch()->isHidden());
    }
    EXPECT_FALSE(Settings().value("GUI/RedoAdvanced").toBool());
}

TEST_F(RedoCalcTest, CancelLeavesTheFlagsAsTheyWere)
{
    Settings().setValue("GUI/RedoAdvanced", true);
    int flags = orq_MeasureFlag_SkipToResult | orq_MeasureFlag_ReMeasureAllImages;
    {
        cORQ_DlgMeaRedoCalc dlg(&m_model, &flags);
        dlg.AddImagesSwitch()->SetChecked(true);
        dlg.reject();
    }
    EXPECT_EQ(flags, orq_MeasureFlag_SkipToResult | orq_MeasureFlag_ReMeasureAllImages);
    EXPECT_TRUE(Settings().value("GUI/RedoAdvanced").toBool());
}

} // namespace
