#include "qt/QtTestFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace OrqTesting {

namespace {

QApplication* application()
{
    if (QApplication* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "orq_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);  // lives as long as the test program
    return app;
}

// The folder of the program's run that holds every test's private folder,
// removed when the program ends. A settings object the product keeps for the
// whole process (made in one test, written in a later one) goes on writing
// into the folder of the test that made it, after that test removed it, and
// makes it again: inside this folder it goes at the end too.
QString programFolder()
{
    static QTemporaryDir folder;
    return folder.isValid() ? folder.path() : QString();
}

} // namespace

QtTest::QtTest() = default;
QtTest::~QtTest() = default;

void QtTest::SetUp()
{
    const QString program = programFolder();
    ASSERT_FALSE(program.isEmpty());
    dir_ = std::make_unique<QTemporaryDir>(program + "/test-XXXXXX");
    ASSERT_TRUE(dir_->isValid());
    const QString root = dir_->path();
    QDir().mkpath(root + "/config");
    QDir().mkpath(root + "/data");
    // Qt's runtime folder too (owner only, as Qt wants it): without one it
    // makes runtime-<user> in TMPDIR and leaves it there.
    QDir().mkpath(root + "/runtime");
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", (root + "/runtime").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (root + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (root + "/data").toLocal8Bit());
    // The library's own folders too: a test that starts it without naming
    // them would otherwise write into the folders an earlier test of the
    // program named (and removed with its private folder, which the write
    // then makes again, left behind) or into the user's documents.
    qputenv("ORQ_APPDATA_DIR", (root + "/appdata").toLocal8Bit());
    qputenv("ORQ_DOCUMENTS_DIR", (root + "/documents").toLocal8Bit());
    application();
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
        QSettings::setPath(format, QSettings::UserScope, root + "/config");
        QSettings::setPath(format, QSettings::SystemScope, root + "/config/system");
    }
}

void QtTest::TearDown()
{
    dir_.reset();
}

QString QtTest::privateFolder() const
{
    return dir_ ? dir_->path() : QString();
}

} // namespace OrqTesting
