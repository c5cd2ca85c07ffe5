#include "cORQ_DlgBase.h"

#include "GuiTestSupport.h"
#include "testing/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <string>

namespace {

using OrqGuiTesting::GuiTest;

// Services reporting a monitor layout the test chooses.
class LayoutServices : public cORQ_GuiServices {
public:
    QString layout = "1920x1080 - 1280x1024";
    QString GetMonitorInfo() const override { return layout; }
    cORQ_ThemeHandler* GetThemeHandler() override { return cORQ_GuiServices::Default().GetThemeHandler(); }
};

class TestDialog : public cORQ_DlgBase {
public:
    explicit TestDialog(bool overrideDelete = false) : overrideDelete_(overrideDelete)
    {
        RestoreWindowGeometry("TestPosition");
    }
    ~TestDialog() override { SaveWindowGeometry("TestPosition"); }
    int deletes = 0;

protected:
    void OnDeleteKey() override
    {
        if (overrideDelete_)
            ++deletes;
        else
            cORQ_DlgBase::OnDeleteKey();
    }

private:
    bool overrideDelete_;
};

class DlgBaseTest : public GuiTest {};

TEST_F(DlgBaseTest, StyledWithIconAndNoHelpButton)
{
    cORQ_DlgBase dialog(nullptr, Qt::Dialog | Qt::WindowContextHelpButtonHint);
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(dialog.styleSheet().contains("#FF132E35"));
    dialog.SetDialogTitle("ORQ Crest - Test");
    EXPECT_EQ(dialog.windowTitle(), "ORQ Crest - Test");
}

TEST_F(DlgBaseTest, EscapeAndReturnDoNotCloseOrPress)
{
    cORQ_DlgBase dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* edit = new QLineEdit(&dialog);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    layout->addWidget(edit);
    layout->addWidget(ok);
    QSignalSpy clicked(ok, &QPushButton::clicked);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Escape);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(rejected.count(), 0);
}

TEST_F(DlgBaseTest, FunctionKeysSwitchEveryOpenDialog)
{
    cORQ_DlgBase first, second;
    first.show();
    second.show();
    QTest::keyClick(&first, Qt::Key_F11);
    EXPECT_EQ(theme()->GetTheme(), 1);
    EXPECT_TRUE(first.styleSheet().contains("background: #FFFFFFFF"));
    EXPECT_TRUE(second.styleSheet().contains("background: #FFFFFFFF"));
    const QImage light = second.grab().toImage();
    EXPECT_EQ(light.pixelColor(5, 5).rgb(), QColor("#FFFFFFFF").rgb());
    QTest::keyClick(&second, Qt::Key_F10);
    const QImage dark = first.grab().toImage();
    EXPECT_EQ(dark.pixelColor(5, 5).rgb(), QColor("#FF132E35").rgb());
    EXPECT_EQ(theme()->GetTheme(), 0);
    EXPECT_TRUE(first.styleSheet().contains("background: #FF132E35"));
    EXPECT_FALSE(QSettings("Velmar Optics", "ORQ").contains("Settings/Theme"));
}

TEST_F(DlgBaseTest, ThemeChangeBeforeTheFirstShowIsPainted)
{
    cORQ_DlgBase dialog;
    dialog.resize(100, 60);
    theme()->SetTheme(1);
    dialog.show();
    EXPECT_EQ(dialog.grab().toImage().pixelColor(5, 5).rgb(), QColor("#FFFFFFFF").rgb());
}

TEST_F(DlgBaseTest, DeleteKeyReachesTheOverride)
{
    TestDialog plain(false), overriding(true);
    QTest::keyClick(&plain, Qt::Key_Delete);
    QTest::keyClick(&overriding, Qt::Key_Delete);
    EXPECT_EQ(plain.deletes, 0);
    EXPECT_EQ(overriding.deletes, 1);
}

TEST_F(DlgBaseTest, GeometryIsRememberedPerMonitorLayout)
{
    LayoutServices services;
    cORQ_GuiServices::Install(&services);
    {
        TestDialog dialog;
        dialog.setGeometry(200, 150, 420, 310);
    }
    EXPECT_TRUE(QSettings("Velmar Optics", "ORQ").contains("GUI/1920x1080 - 1280x1024/TestPosition"));
    {
        TestDialog dialog;
        EXPECT_EQ(dialog.geometry().size(), QSize(420, 310));
        EXPECT_EQ(dialog.geometry().topLeft(), QPoint(200, 150));
    }
    services.layout = "1920x1080";
    QRect defaultGeometry;
    {
        TestDialog dialog;
        defaultGeometry = dialog.geometry();
        EXPECT_NE(defaultGeometry.size(), QSize(420, 310));
    }
    services.layout = "1920x1080 - 1280x1024";
    {
        TestDialog dialog;
        EXPECT_EQ(dialog.geometry().size(), QSize(420, 310));
    }
    // An unreadable stored value leaves the default geometry.
    QSettings("Velmar Optics", "ORQ").setValue("GUI/1920x1080 - 1280x1024/TestPosition", QByteArray("garbage"));
    {
        TestDialog dialog;
        dialog.RestoreWindowGeometry("TestPosition");
        EXPECT_EQ(dialog.geometry().size(), defaultGeometry.size());
    }
    cORQ_GuiServices::Install(nullptr);
}

// How many lines of what the library logged hold `part`.
int DlgBaseLinesHolding(const OrqTesting::LogCapture& log, const std::string& part)
{
    int n = 0;
    for (const QString& line : log.Messages())
        n += line.toStdString().find(part) != std::string::npos;
    return n;
}

// A settings file that cannot be written (here a folder in its place) is
// named in the log with why when a dialog's geometry is not kept: once for
// a run of dialogs that close, again after a write that succeeded.
TEST_F(DlgBaseTest, GeometryThatCannotBeWrittenIsLoggedOnce)
{
    const QString file = QSettings("Velmar Optics", "ORQ").fileName();
    const std::string named = "could not write " + QDir::toNativeSeparators(file).toStdString();
    OrqTesting::LogCapture log("velmar");
    auto closeDialogs = [](int count) {
        for (int i = 0; i < count; ++i) {
            TestDialog dialog;
            dialog.setGeometry(100 + i, 100, 300, 200);
        }
    };
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    closeDialogs(3);
    EXPECT_EQ(DlgBaseLinesHolding(log, named), 1) << log.Text().toStdString();
    ASSERT_TRUE(QDir(file).removeRecursively());
    closeDialogs(1);
    EXPECT_TRUE(QSettings("Velmar Optics", "ORQ").contains(cORQ_DlgBase::GeometryKey("TestPosition")));
    EXPECT_EQ(DlgBaseLinesHolding(log, named), 1);
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    closeDialogs(2);
    EXPECT_EQ(DlgBaseLinesHolding(log, named), 2) << log.Text().toStdString();
    ASSERT_TRUE(QDir(file).removeRecursively());
}

// The settings the library's windows write as the user goes (the project
// folder, the image backup, any value through WriteSetting) name an
// unwritable settings file (a folder in its place) in the log with why:
// once for a run of writes, again after one that succeeded; the value a
// write that succeeded set is in the file.
TEST_F(DlgBaseTest, SettingsThatCannotBeWrittenAreLoggedOnce)
{
    const QString file = QSettings("Velmar Optics", "ORQ").fileName();
    const std::string named = "could not write " + QDir::toNativeSeparators(file).toStdString();
    LayoutServices services;
    const struct {
        const char* key;
        std::function<void(int)> write; // the n-th write of the row
        std::function<QVariant(int)> value;
    } writers[] = {
        {"Settings/ProjectPath", [&](int n) { services.SetProjectDirectory(QString("/tmp/p%1").arg(n)); },
         [](int n) { return QVariant(QString("/tmp/p%1").arg(n)); }},
        {"Settings/ImageBackupActive", [&](int n) { services.SetImageBackupActive(n % 2 == 1); },
         [](int n) { return QVariant(n % 2); }},
        {"Settings/ImageBackupPath", [&](int n) { services.SetImageBackupPath(QString("/tmp/b%1").arg(n)); },
         [](int n) { return QVariant(QString("/tmp/b%1").arg(n)); }},
        {"GUI/LastSelectedPointImportUnit",
         [](int n) { cORQ_DlgBase::WriteSetting(QSettings("Velmar Optics", "ORQ"), "GUI/LastSelectedPointImportUnit", n); },
         [](int n) { return QVariant(n); }},
    };
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.key);
        OrqTesting::LogCapture log("velmar");
        QFile::remove(file);
        ASSERT_TRUE(QDir().mkpath(file));
        for (int n = 0; n < 3; ++n)
            writer.write(n);
        EXPECT_EQ(DlgBaseLinesHolding(log, named), 1) << log.Text().toStdString();
        EXPECT_EQ(DlgBaseLinesHolding(log, std::string("Setting ") + writer.key + ": " + named), 1) << log.Text().toStdString();
        ASSERT_TRUE(QDir(file).removeRecursively());
        writer.write(3);
        EXPECT_EQ(QSettings("Velmar Optics", "ORQ").value(writer.key).toString(), writer.value(3).toString());
        EXPECT_EQ(DlgBaseLinesHolding(log, named), 1);
        QFile::remove(file);
        ASSERT_TRUE(QDir().mkpath(file));
        writer.write(4);
        EXPECT_EQ(DlgBaseLinesHolding(log, named), 2) << log.Text().toStdString();
        ASSERT_TRUE(QDir(file).removeRecursively());
        writer.write(5); // a write that succeeds again, for the next row
    }
}

} // namespace
