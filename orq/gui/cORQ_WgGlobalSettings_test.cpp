#include "cORQ_WgGlobalSettings.h"
#include "cORQ_DlgBase.h"

#include "GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using OrqGuiTesting::GuiTest;

// Instance services the test controls; counts the unit events.
class FakeInstance : public cORQ_GuiServices {
public:
    cORQ_ThemeHandler* GetThemeHandler() override { return cORQ_GuiServices::Default().GetThemeHandler(); }
    bool HasInstance() const override { return hasInstance; }
    QString GetDocumentsFolder() const override { return documents; }
    void PostGlobalUnitChanged(int data, int angle) override { events.push_back({data, angle}); }
    bool hasInstance = true;
    QString documents;
    std::vector<std::pair<int, int>> events;
};

class GlobalSettingsTest : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        fake = std::make_unique<FakeInstance>();
        fake->documents = privateFolder() + "/Documents";
        cORQ_GuiServices::Install(fake.get());
    }
    void TearDown() override
    {
        cORQ_GuiServices::Install(nullptr);
        fake.reset();
        GuiTest::TearDown();
    }
    static QSettings orq() { return QSettings("Velmar Optics", "ORQ"); }
    std::unique_ptr<FakeInstance> fake;
};

TEST_F(GlobalSettingsTest, LanguageFromInitialisationLocksTheBox)
{
    fake->SetInitLanguage(3);
    cORQ_WgGlobalSettings page(0, false, false);
    EXPECT_FALSE(page.LanguageBox()->isEnabled());
    EXPECT_EQ(page.LanguageBox()->currentData().toInt(), 3);
    EXPECT_EQ(page.RestartNote(), nullptr);
}

TEST_F(GlobalSettingsTest, LanguageChangeShowsTheNoteAndIsStoredOnClose)
{
    orq().setValue("Settings/Language", 2);
    {
        cORQ_WgGlobalSettings page(0, false, false);
        page.show();
        ASSERT_NE(page.RestartNote(), nullptr);
        EXPECT_EQ(page.LanguageBox()->currentData().toInt(), 2);
        EXPECT_FALSE(page.RestartNote()->isVisible());
        page.LanguageBox()->setCurrentIndex(page.LanguageBox()->findData(5));
        EXPECT_TRUE(page.RestartNote()->isVisible());
        page.LanguageBox()->setCurrentIndex(page.LanguageBox()->findData(2));
        EXPECT_TRUE(page.RestartNote()->isVisible());  // never hidden again
        page.LanguageBox()->setCurrentIndex(page.LanguageBox()->findData(5));
        EXPECT_EQ(orq().value("Settings/Language").toInt(), 2);
    }
    EXPECT_EQ(orq().value("Settings/Language").toInt(), 5);
}

TEST_F(GlobalSettingsTest, ThemeSwitchesAtOnceAndIsStoredOnClose)
{
    orq().setValue("Settings/Theme", 1);
    {
        cORQ_WgGlobalSettings page(1, false, false);
        EXPECT_EQ(theme()->GetTheme(), 1);  // a stored Light theme is applied while the page is built
        page.ThemeBox()->setCurrentIndex(0);
        EXPECT_EQ(theme()->GetTheme(), 0);
        EXPECT_EQ(orq().value("Settings/Theme").toInt(), 1);
        EXPECT_EQ(page.ThemeBox()->property("depth").toInt(), 1);
    }
    EXPECT_EQ(orq().value("Settings/Theme").toInt(), 0);
}

TEST_F(GlobalSettingsTest, OverwriteModeIsRepairedAndStoredOnClick)
{
    for (int stored : {5, -1}) {
        orq().setValue("Settings/OverwriteMode", stored);
        cORQ_WgGlobalSettings page(0, false, false);
        EXPECT_TRUE(page.OverwriteGroup()->button(0)->isChecked()) << stored;
        EXPECT_EQ(orq().value("Settings/OverwriteMode").toInt(), 0);
    }
    orq().setValue("Settings/OverwriteMode", 1);
    cORQ_WgGlobalSettings page(0, false, false);
    EXPECT_TRUE(page.OverwriteGroup()->button(1)->isChecked());
    page.OverwriteGroup()->button(0)->click();
    EXPECT_EQ(orq().value("Settings/OverwriteMode").toInt(), 0);
}

TEST_F(GlobalSettingsTest, UnitsAndDecimalsTakeEffectAtOnce)
{
    fake->SetDataUnit(5);  // kilometre is not offered
    fake->SetAngleUnit(2);
    fake->SetDataDecimals(4);
    fake->events.clear();
    cORQ_WgGlobalSettings page(0, false, false);
    EXPECT_EQ(page.DataUnitBox()->currentIndex(), 0);
    EXPECT_EQ(page.DataUnitBox()->count(), 7);
    EXPECT_EQ(page.DataUnitBox()->itemText(0), "Millimeter");
    EXPECT_EQ(page.AngleUnitBox()->currentData().toInt(), 2);
    EXPECT_EQ(page.DataDecimalsBox()->currentIndex(), 4);
    EXPECT_FALSE(orq().contains("GUI/DataUnit"));
    EXPECT_TRUE(fake->events.empty());

    page.DataUnitBox()->setCurrentIndex(page.DataUnitBox()->findData(4));
    EXPECT_EQ(fake->GetDataUnit(), 4);
    EXPECT_EQ(orq().value("GUI/DataUnit").toInt(), 4);
    ASSERT_EQ(fake->events.size(), 1u);
    EXPECT_EQ(fake->events[0], std::make_pair(4, 2));
    page.AngleUnitBox()->setCurrentIndex(page.AngleUnitBox()->findData(3));
    EXPECT_EQ(orq().value("GUI/AngleUnit").toInt(), 3);
    ASSERT_EQ(fake->events.size(), 2u);
    EXPECT_EQ(fake->events[1], std::make_pair(4, 3));
    page.DataDecimalsBox()->setCurrentIndex(1);
    page.AngleDecimalsBox()->setCurrentIndex(6);
    EXPECT_EQ(fake->GetDataDecimals(), 1);
    EXPECT_EQ(fake->GetAngleDecimals(), 6);
    EXPECT_EQ(orq().value("GUI/DataDecimalPlaces").toInt(), 1);
    EXPECT_EQ(orq().value("GUI/AngelDecimalPlaces").toInt(), 6);
    EXPECT_EQ(fake->events.size(), 2u);  // decimals post no event

    // Without an instance the slots leave everything alone.
    fake->hasInstance = false;
    page.DataUnitBox()->setCurrentIndex(0);
    EXPECT_EQ(fake->GetDataUnit(), 4);
}

TEST_F(GlobalSettingsTest, HostFixedWorkingUnitDisablesTheDataUnit)
{
    fake->SetWorkingUnitFixed(true);
    cORQ_WgGlobalSettings page(0, false, false);
    EXPECT_FALSE(page.DataUnitBox()->isEnabled());
    EXPECT_TRUE(page.AngleUnitBox()->isEnabled());
    fake->SetWorkingUnitFixed(false);
}

TEST_F(GlobalSettingsTest, AdvancedRowsOnlyInAdvancedMode)
{
    {
        cORQ_WgGlobalSettings page(0, false, false);
        EXPECT_EQ(page.UserLockBox(), nullptr);
        EXPECT_EQ(page.TargetDiameterBox(), nullptr);
    }
    EXPECT_FALSE(orq().contains("Settings/ShowTargetDiameter"));
    EXPECT_FALSE(QSettings("Velmar Optics", "K5").contains("UserLock"));
    {
        cORQ_WgGlobalSettings page(0, false, true);
        ASSERT_NE(page.UserLockBox(), nullptr);
        ASSERT_NE(page.TargetDiameterBox(), nullptr);
        page.TargetDiameterBox()->setChecked(true);
        EXPECT_TRUE(orq().value("Settings/ShowTargetDiameter").toBool());  // at once
        page.UserLockBox()->setChecked(true);
    }
    EXPECT_TRUE(QSettings("Velmar Optics", "K5").value("UserLock").toBool());
}

TEST_F(GlobalSettingsTest, BackupRowFollowsItsSwitchAndIsStoredOnClose)
{
    orq().setValue("Settings/ImageBackupActive", 1);
    {
        cORQ_WgGlobalSettings page(0, false, false);
        EXPECT_TRUE(page.BackupPathField()->isEnabled());
        page.BackupBox()->setChecked(false);
        EXPECT_FALSE(page.BackupPathField()->isEnabled());
        page.BackupPathField()->setText("/keep/this");
    }
    EXPECT_EQ(orq().value("Settings/ImageBackupActive").toInt(), 0);
    EXPECT_EQ(fake->GetImageBackupDirectory(), "/keep/this");
}

TEST_F(GlobalSettingsTest, ResetButtonsAndProjectFolderCreation)
{
    const QString project = privateFolder() + "/NewProjects";
    {
        cORQ_WgGlobalSettings page(0, true, false);
        page.OnResetProjectDir();
        EXPECT_EQ(page.ProjectPathField()->text(), QDir::toNativeSeparators(fake->documents + "/ORQ-Projects"));
        page.OnResetImageBackupDir();
        EXPECT_EQ(page.BackupPathField()->text(), QDir::toNativeSeparators(fake->documents + "/ORQ-Backup"));
        page.ProjectPathField()->setText(project);
    }
    EXPECT_TRUE(QDir(project).exists());
    EXPECT_EQ(orq().value("Settings/ProjectPath").toString(), project);
    EXPECT_EQ(fake->GetProjectDirectory(), project);
}

TEST_F(GlobalSettingsTest, CancelledFolderChooserKeepsThePath)
{
    cORQ_WgGlobalSettings page(0, false, false);
    page.ProjectPathField()->setText("/previous/folder");
    QTimer::singleShot(100, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    page.OnSelectProjectDir();
    EXPECT_EQ(page.ProjectPathField()->text(), "/previous/folder");
}

TEST_F(GlobalSettingsTest, WearsBothThemes)
{
    for (int t : {0, 1}) {
        orq().setValue("Settings/Theme", t);
        cORQ_DlgBase dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* page = new cORQ_WgGlobalSettings(0, true, true, &dialog);
        layout->addWidget(page);
        page->LanguageBox()->setCurrentIndex(1);
        dialog.resize(620, 820);
        dialog.show();
        EXPECT_EQ(theme()->GetTheme(), t);
        EXPECT_TRUE(dialog.styleSheet().contains(t == 0 ? "background: #FF132E35" : "background: #FFFFFFFF"));
        OrqGuiTesting::ExpectThemedPicture(&dialog, t, QString("settings_%1").arg(t == 0 ? "dark" : "light"));
    }
}

} // namespace

#include "ORQ_Resources.h"

#include <QTranslator>

namespace {

TEST_F(GlobalSettingsTest, EveryLanguageHasItsTranslation)
{
    const char* const settings[] = {"Settings", "Einstellungen", "Paramètres", "Impostazioni", "設定",
                                    "Configuración", "Ustawienia", "Настройки", "设置", "설정"};
    for (int language = 1; language <= 10; ++language) {
        const QStringList files = gORQ_TranslationFiles(language);
        ASSERT_FALSE(files.isEmpty()) << language;
        QTranslator translator;
        ASSERT_TRUE(translator.load(files[0])) << files[0].toStdString();
        QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(QCoreApplication::translate("cORQ_WgGlobalSettings", "Settings"), QString::fromUtf8(settings[language - 1]));
        if (language == 2) {
            cORQ_WgGlobalSettings page(0, false, false);
            EXPECT_EQ(page.ThemeBox()->itemText(1), "Hell");
        }
        QCoreApplication::removeTranslator(&translator);
    }
    EXPECT_TRUE(gORQ_TranslationFiles(0).isEmpty());
    EXPECT_TRUE(gORQ_TranslationFiles(11).isEmpty());
    EXPECT_EQ(gORQ_LanguageCode(9), "zh_CN");
    EXPECT_EQ(gORQ_TranslationFiles(2).size(), 2);  // with Qt's own German texts
}

} // namespace
