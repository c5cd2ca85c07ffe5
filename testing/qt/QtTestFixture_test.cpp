#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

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

// A settings object kept for the whole process, as a view keeps its own:
// made in one test, written in a later one. Run only by the test below, in a
// program of its own.
QSettings*& keptSettings()
{
    static QSettings* settings = nullptr;
    return settings;
}

TEST_F(QtTest, DISABLED_KeptSettingsMadeInOneTest)
{
    keptSettings() = new QSettings("Velmar Optics", "ORQ");
    keptSettings()->setValue("Visibility/first", true);
    keptSettings()->sync();
}

TEST_F(QtTest, DISABLED_KeptSettingsWrittenInALaterOne)
{
    ASSERT_NE(keptSettings(), nullptr);
    keptSettings()->setValue("Visibility/later", true);
    keptSettings()->sync();
}

// The program's tests leave nothing in TMPDIR, not even where a settings
// object kept across tests writes into a test's folder after the test
// removed it.
TEST(QtTestProgram, LeavesNothingInTheTemporaryFolder)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", tmp.path());
    // The two tests, whatever shard of this program runs this one.
    for (const char* name : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE", "GTEST_FILTER"})
        environment.remove(name);
    environment.remove("XDG_RUNTIME_DIR");
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start("/proc/self/exe", {"--gtest_also_run_disabled_tests", "--gtest_filter=QtTest.DISABLED_KeptSettings*"});
    ASSERT_TRUE(program.waitForFinished(-1));
    const QString output = QString::fromLocal8Bit(program.readAll());
    ASSERT_EQ(program.exitCode(), 0) << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 2 tests")) << output.toStdString();
    const QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

} // namespace
