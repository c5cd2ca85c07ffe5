#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>

#include <string>

namespace {

using OrqTesting::QtTest;

TEST_F(QtTest, WidgetsRunOnTheOffscreenPlatform)
{
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
    QLabel label("ORQ");
    label.resize(120, 40);
    label.show();
    QApplication::processEvents();
    EXPECT_TRUE(label.isVisible());
    EXPECT_FALSE(label.grab().isNull());
}

TEST_F(QtTest, SettingsLandInThePrivateFolder)
{
    QSettings settings("Velmar Optics", "ORQ");
    settings.setValue("Settings/ProjectPath", "/tmp/x");
    settings.sync();
    EXPECT_TRUE(QFileInfo(settings.fileName()).absoluteFilePath().startsWith(privateFolder()))
        << settings.fileName().toStdString();
    EXPECT_EQ(QSettings("Velmar Optics", "ORQ").value("Settings/ProjectPath").toString(), "/tmp/x");
}

// The library's folders and Qt's runtime folder lie in the test's own folder
// too, so a test leaves nothing in TMPDIR or the user's home.
TEST_F(QtTest, LibraryAndRuntimeFoldersLandInThePrivateFolder)
{
    const std::string folder = privateFolder().toStdString();
    EXPECT_EQ(qEnvironmentVariable("ORQ_APPDATA_DIR").toStdString(), folder + "/appdata");
    EXPECT_EQ(qEnvironmentVariable("ORQ_DOCUMENTS_DIR").toStdString(), folder + "/documents");
    EXPECT_EQ(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString(), folder + "/runtime");
}

TEST_F(QtTest, EachTestStartsWithEmptySettings)
{
    EXPECT_FALSE(QSettings("Velmar Optics", "ORQ").contains("Settings/ProjectPath"));
}

} // namespace
