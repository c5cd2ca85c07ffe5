// The points page: the target-size column follows the setting at each show,
// and the table is locked from a measurement's start to its end only.
#include "cORQ_WgMeaPoints.h"

#include "GuiTestSupport.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"

#include <QSettings>

#include <gtest/gtest.h>

namespace {

class MeaPointsTest : public OrqGuiTesting::GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        // The instance writes its application data and documents into this
        // test's folder, never into the folder an earlier test named and
        // removed (which would come back and stay).
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
        m_instance = cORQ_Instance::CreateInstance();
        ASSERT_NE(m_instance->CreateEventHandler(), nullptr);
    }
    void TearDown() override
    {
        m_instance->DestroyEventHandler();
        cORQ_Instance::DestroyInstance();
        GuiTest::TearDown();
    }
    cORQ_Instance* m_instance = nullptr;
};

TEST_F(MeaPointsTest, TargetSizeColumnFollowsTheSettingAtTheNextShow)
{
    cORQ_WgMeaPoints page;
    EXPECT_TRUE(page.TableView()->isColumnHidden(7));
    QSettings("Velmar Optics", "ORQ").setValue("Settings/ShowTargetDiameter", true);
    EXPECT_TRUE(page.TableView()->isColumnHidden(7));
    page.show();
    EXPECT_FALSE(page.TableView()->isColumnHidden(7));
    page.hide();
}

TEST_F(MeaPointsTest, TableIsLockedFromStartToFinishOnly)
{
    cORQ_WgMeaPoints page;
    struct sStep {
        int state;
        bool enabled;
    } steps[] = {{2, true}, {1, false}, {2, false}, {3, false}, {5, false}, {7, false}, {4, true}, {6, true}};
    for (const auto& s : steps) {
        cORQ_EventMeasurementState e(s.state);
        emit m_instance->GetEventHandler()->receivedEventMeasurementStateData(&e);
        EXPECT_EQ(page.TableView()->isEnabled(), s.enabled) << s.state;
    }
    page.OnReceivedEventMeasurementStateData(nullptr);
    EXPECT_TRUE(page.TableView()->isEnabled());
}

} // namespace
