#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QSettings>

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

TEST_F(QtTest, EachTestStartsWithEmptySettings)
{
    EXPECT_FALSE(QSettings("Velmar Optics", "ORQ").contains("Settings/ProjectPath"));
}

} // namespace
