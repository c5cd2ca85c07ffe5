#include "cORQ_InstanceGuiServices.h"
#include "cORQ_WgGlobalSettings.h"

#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "ORQ_ModFormat.h"
#include "iORQ_LibraryHooks.h"

#include "GuiTestSupport.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QLineEdit>
#include <QSettings>

namespace {

using OrqGuiTesting::GuiTest;

// The theme-handler step of the library's start-up hooks.
class ThemeHooks : public iORQ_LibraryHooks {
public:
    cORQ_ThemeHandler* CreateThemeHandler(const QString& folder) override { return gORQ_CreateThemeHandler(folder); }
    void DestroyThemeHandler(cORQ_ThemeHandler* handler) override { delete handler; }
};

class InstanceServicesTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        qputenv("ORQ_APPDATA_DIR", (privateFolder() + "/appdata").toLocal8Bit());
        qputenv("ORQ_DOCUMENTS_DIR", (privateFolder() + "/documents").toLocal8Bit());
    }
    void TearDown() override
    {
        cORQ_Instance::DestroyInstance();
        cORQ_Instance::SetLibraryHooks(nullptr);
        GuiTest::TearDown();
    }
};

TEST_F(InstanceServicesTest, AnswersComeFromTheInstanceWhileItExists)
{
    EXPECT_EQ(&cORQ_GuiServices::Get(), &cORQ_GuiServices::Default());
    ThemeHooks hooks;
    cORQ_Instance::SetLibraryHooks(&hooks);
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    cORQ_GuiServices& services = cORQ_GuiServices::Get();
    EXPECT_NE(&services, &cORQ_GuiServices::Default());
    EXPECT_TRUE(services.HasInstance());
    EXPECT_EQ(services.GetThemeHandler(), instance->GetThemeHandler());
    EXPECT_NE(services.GetThemeHandler(), cORQ_GuiServices::Default().GetThemeHandler());
    EXPECT_EQ(services.GetText("dfi_Unit_MM_Short"), " [mm]");
    EXPECT_EQ(services.GetText("ids_Label_NoSuchText"), "ids_Label_NoSuchText");
    EXPECT_EQ(services.GetProjectDirectory(), QString::fromStdWString(instance->GetProjectDirectory()));
    EXPECT_TRUE(services.GetVersionInfo(true).startsWith("ORQ Crest "));
    EXPECT_FALSE(services.GetCopyright().isEmpty());
    cORQ_Instance::DestroyInstance();
    EXPECT_FALSE(cORQ_GuiServices::Get().HasInstance());
}

TEST_F(InstanceServicesTest, WithoutHooksTheHandlerStillReadsCustomIni)
{
    const QString appData = privateFolder() + "/appdata";
    QDir().mkpath(appData);
    QFile custom(appData + "/custom.ini");
    ASSERT_TRUE(custom.open(QIODevice::WriteOnly));
    custom.write("[GUI]\nShowPushButtonText=true\n");
    custom.close();
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    ASSERT_EQ(instance->GetAppDataFolder(), appData);
    cORQ_ThemeHandler* handler = cORQ_GuiServices::Get().GetThemeHandler();
    ASSERT_NE(handler, nullptr);
    EXPECT_EQ(handler, cORQ_GuiServices::Get().GetThemeHandler());
    EXPECT_TRUE(handler->GetShowPushButtonText());
}

TEST_F(InstanceServicesTest, SettingsPageDrivesTheInstance)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    cORQ_EventHandler* handler = instance->CreateEventHandler();
    ASSERT_NE(handler, nullptr);
    std::vector<std::pair<int, int>> events;
    QObject::connect(handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData,
                     [&](cORQ_Event* e) { events.push_back({e->GetLengthUnit(), e->GetAngleUnit()}); });
    {
        cORQ_WgGlobalSettings page(0, false, false);
        page.DataUnitBox()->setCurrentIndex(page.DataUnitBox()->findData(7));
        page.AngleUnitBox()->setCurrentIndex(page.AngleUnitBox()->findData(2));
        page.ProjectPathField()->setText(privateFolder() + "/projects-here");
    }
    QElapsedTimer timer;
    timer.start();
    while (events.size() < 2 && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(instance->GetDataUnit(), 7);
    EXPECT_EQ(instance->GetAngleUnit(), 2);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), std::make_pair(7, 2));  // a newer unit change replaces a queued one
    EXPECT_EQ(QString::fromStdWString(instance->GetProjectDirectory()), privateFolder() + "/projects-here");
    instance->DestroyEventHandler();
}

// Decimal places reach the instance at once: the next formatted text uses
// them, no unit event is queued, and out-of-range numbers are brought back.
TEST_F(InstanceServicesTest, DecimalPlacesTakeEffectWithoutRestart)
{
    cORQ_Instance* instance = cORQ_Instance::CreateInstance();
    cORQ_EventHandler* handler = instance->CreateEventHandler();
    int unitEvents = 0;
    QObject::connect(handler, &cORQ_EventHandler::receivedEventGlobalUnitChangedData, [&](cORQ_Event*) { ++unitEvents; });
    EXPECT_EQ(gORQ_FormatDouble(1.25, ORQ_MOD_DEFAULT_DECIMALS, false), "1.250");
    {
        cORQ_WgGlobalSettings page(0, false, false);
        EXPECT_EQ(page.DataDecimalsBox()->currentIndex(), 3);
        page.DataDecimalsBox()->setCurrentIndex(5);
        page.AngleDecimalsBox()->setCurrentIndex(0);
        EXPECT_EQ(instance->GetDataDecimalPlaces(), 5);
        EXPECT_EQ(instance->GetAngleDecimalPlaces(), 0);
        EXPECT_EQ(gORQ_FormatDouble(1.25, ORQ_MOD_DEFAULT_DECIMALS, false), "1.25000");
    }
    QSettings store("Velmar Optics", "ORQ");
    EXPECT_EQ(store.value("GUI/DataDecimalPlaces").toInt(), 5);
    EXPECT_EQ(store.value("GUI/AngelDecimalPlaces").toInt(), 0);
    // The next page shows the instance's numbers.
    cORQ_WgGlobalSettings again(0, false, false);
    EXPECT_EQ(again.DataDecimalsBox()->currentIndex(), 5);
    EXPECT_EQ(again.AngleDecimalsBox()->currentIndex(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(unitEvents, 0);
    instance->SetDataDecimalPlaces(40);
    instance->SetAngleDecimalPlaces(-3);
    EXPECT_EQ(instance->GetDataDecimalPlaces(), 6);
    EXPECT_EQ(instance->GetAngleDecimalPlaces(), 0);
    instance->DestroyEventHandler();
}

} // namespace
