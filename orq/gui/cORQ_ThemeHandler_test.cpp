#include "cORQ_ThemeHandler.h"
#include "cORQ_IniFile.h"

#include "GuiTestSupport.h"

#include <QFile>
#include <QIcon>
#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>

namespace {

using OrqGuiTesting::GuiTest;

class ThemeHandlerTest : public GuiTest {
protected:
    void storeTheme(int value)
    {
        QSettings("Velmar Optics", "ORQ").setValue("Settings/Theme", value);
    }
    QString writeCustom(const QString& body)
    {
        QFile f(privateFolder() + "/custom.ini");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Text));
        f.write(body.toUtf8());
        return privateFolder();
    }
};

TEST_F(ThemeHandlerTest, ThemeComesFromTheSetting)
{
    struct Case { int stored; bool present; int theme; const char* background; };
    const Case cases[] = {{0, false, 0, "#FF132E35"}, {1, true, 1, "#FFFFFFFF"}, {7, true, 7, "#FF132E35"}, {0, true, 0, "#FF132E35"}};
    for (const Case& c : cases) {
        QSettings("Velmar Optics", "ORQ").remove("Settings/Theme");
        if (c.present)
            storeTheme(c.stored);
        cORQ_ThemeHandler handler;
        EXPECT_EQ(handler.GetTheme(), c.theme);
        const QString sheet = handler.BuildStyleSheet();
        EXPECT_TRUE(sheet.contains(QString("QDialog {\n    background: %1;").arg(c.background))) << c.stored;
    }
}

TEST_F(ThemeHandlerTest, SubstitutionIsCompleteAndLongestKeyFirst)
{
    cORQ_ThemeHandler handler;
    for (int t : {0, 1}) {
        handler.SetTheme(t);
        const QString sheet = handler.BuildStyleSheet();
        ASSERT_FALSE(sheet.isEmpty());
        EXPECT_FALSE(sheet.contains('@')) << "unreplaced placeholder in theme " << t;
        EXPECT_FALSE(sheet.contains("Alpha40")) << t;
        EXPECT_FALSE(sheet.contains("Alpha60")) << t;
        EXPECT_TRUE(sheet.contains(t == 0 ? "border: 0.1em solid #661B3C44" : "border: 0.1em solid #66ededed"));
        EXPECT_TRUE(sheet.contains("font: 10pt \"Open Sans\""));
        EXPECT_TRUE(sheet.contains(t == 0 ? "image: url(:/ORQ/Images/check-black.png)" : "image: url(:/ORQ/Images/check-white.png)"));
    }
}

TEST_F(ThemeHandlerTest, ShippedThemeSheetsMatchTheBuiltOnes)
{
    cORQ_ThemeHandler handler;
    for (int t : {0, 1}) {
        handler.SetTheme(t);
        QFile shipped(t == 0 ? ":/ORQ/Styles/ORQ_Dark.qss" : ":/ORQ/Styles/ORQ_Light.qss");
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(shipped.readAll()), handler.BuildStyleSheet()) << t;
    }
}

TEST_F(ThemeHandlerTest, NoThemeLeavesStyleSheetsAloneButServesIcons)
{
    cORQ_ThemeHandler handler;
    QLineEdit edit;
    handler.ApplyStyleSheet(&edit);
    const QString dark = edit.styleSheet();
    EXPECT_FALSE(dark.isEmpty());
    handler.SetTheme(2);
    EXPECT_TRUE(handler.BuildStyleSheet().isNull());
    handler.ApplyStyleSheet(&edit);
    EXPECT_EQ(edit.styleSheet(), dark);
    handler.ApplyStyleSheet(nullptr);
    EXPECT_EQ(handler.GetIconPath("Cameras"), ":/ORQ/Images/camera-white.png");
}

TEST_F(ThemeHandlerTest, EveryThemeChangeIsAnnouncedOnce)
{
    cORQ_ThemeHandler handler;
    QSignalSpy spy(&handler, &cORQ_ThemeHandler::OnThemeChanged);
    handler.SetTheme(1);
    handler.SetTheme(1);
    handler.SetTheme(0);
    EXPECT_EQ(spy.count(), 3);
    // F10/F11 and the settings page store the theme elsewhere, not SetTheme.
    EXPECT_FALSE(QSettings("Velmar Optics", "ORQ").contains("Settings/Theme"));
}

TEST_F(ThemeHandlerTest, IconNamesIgnoreCaseAndFollowTheTheme)
{
    cORQ_ThemeHandler handler;
    EXPECT_EQ(handler.GetIconPath("OK"), ":/ORQ/Images/check-white.png");
    EXPECT_EQ(handler.GetIconPath("ok"), ":/ORQ/Images/check-white.png");
    EXPECT_EQ(handler.GetIconPath("Alert"), ":/ORQ/Images/alert-yellow.png");
    handler.SetTheme(1);
    EXPECT_EQ(handler.GetIconPath("Ok"), ":/ORQ/Images/check-black.png");
    EXPECT_EQ(handler.GetIconPath("Alert"), ":/ORQ/Images/alert-yellow.png");
    EXPECT_EQ(handler.ReadThemeValue("Font", "MainFont"), "Open Sans");
    EXPECT_TRUE(handler.GetIconPath("NoSuchIcon").isEmpty());
    EXPECT_TRUE(handler.GetIcon("NoSuchIcon").isNull());
    EXPECT_TRUE(handler.GetButtonIcon("NoSuchIcon").isNull());
    EXPECT_TRUE(handler.GetToggleIcon("NoSuchIcon").isNull());
}

TEST_F(ThemeHandlerTest, EveryIconOfBothThemeFilesExists)
{
    for (const char* file : {":/ORQ/Styles/ORQ_Dark.ini", ":/ORQ/Styles/ORQ_Light.ini"}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        int icons = 0;
        bool inIcons = false;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith('['))
                inIcons = line == "[Icons]";
            else if (inIcons && line.contains('=')) {
                ++icons;
                const QString path = line.section('=', 1);
                EXPECT_FALSE(QImage(path).isNull()) << path.toStdString();
            }
        }
        EXPECT_EQ(icons, 88) << file;
    }
    for (const char* extra : {":/ORQ/Images/window-close-white.png", ":/ORQ/Images/alert-outline-white.png",
                              ":/ORQ/Images/check-white.png", ":/ORQ/ORQ.png", ":/ORQ/Images/splash.png",
                              ":/ORQ/Fonts/OpenSans-Light.ttf", ":/ORQ/Fonts/OpenSans-Regular.ttf",
                              ":/ORQ/Translations/orq_de.qm"})
        EXPECT_TRUE(QFile::exists(extra)) << extra;
}

TEST_F(ThemeHandlerTest, IconSizesAndFadedStates)
{
    cORQ_ThemeHandler handler;
    for (int width : {0, -5}) {
        const QIcon icon = handler.GetButtonIcon("Cameras", width);
        EXPECT_EQ(icon.availableSizes().value(0), QSize(32, 32)) << width;
    }
    const QIcon button = handler.GetButtonIcon("Ok", 24);
    auto maxAlpha = [](const QPixmap& p) {
        const QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
        int best = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                best = std::max(best, qAlpha(img.pixel(x, y)));
        return best;
    };
    EXPECT_EQ(maxAlpha(button.pixmap(24, QIcon::Normal)), 255);
    EXPECT_NEAR(maxAlpha(button.pixmap(24, QIcon::Disabled)), 26, 2);
    const QIcon toggle = handler.GetToggleIcon("Ok");
    EXPECT_EQ(maxAlpha(toggle.pixmap(32, QIcon::Normal, QIcon::On)), 255);
    EXPECT_NEAR(maxAlpha(toggle.pixmap(32, QIcon::Normal, QIcon::Off)), 77, 2);
    EXPECT_NEAR(maxAlpha(toggle.pixmap(32, QIcon::Disabled, QIcon::On)), 13, 2);
    EXPECT_NEAR(maxAlpha(toggle.pixmap(32, QIcon::Disabled, QIcon::Off)), 13, 2);
    EXPECT_EQ(handler.GetIcon("Ok").availableSizes().value(0), QSize(32, 32));
}

TEST_F(ThemeHandlerTest, CustomIniSwitches)
{
    struct Case { const char* body; bool text; int hidden; };
    const Case cases[] = {
        {"[GUI]\nHideComponentTemplate=true\nHideComponentCameras=true\nHideComponentReferences=true\n"
         "HideComponentScales=true\nHideComponentAdapters=true\nHideComponentSettings=true\n"
         "HideComponentAbout=true\nHideComponentCodemaker=true\n", false, 0},
        {"[GUI]\nhidecomponentabout=true\nHideComponentCodemaker=1\nShowPushButtonText=true\n", true, 320},
        {"[Other]\nShowPushButtonText=true\nHideComponentAbout=true\n", false, 0},
    };
    for (const Case& c : cases) {
        cORQ_ThemeHandler handler;
        handler.SetCustomIniFolder(writeCustom(c.body));
        EXPECT_EQ(handler.GetShowPushButtonText(), c.text) << c.body;
        EXPECT_EQ(handler.GetHiddenComponents(), c.hidden) << c.body;
    }
    // Edits to an existing file count at the next query.
    cORQ_ThemeHandler handler;
    handler.SetCustomIniFolder(writeCustom("[GUI]\nHideComponentScales=true\n"));
    EXPECT_EQ(handler.GetHiddenComponents(), 8);
    writeCustom("[GUI]\nHideComponentAdapters=true\n");
    EXPECT_EQ(handler.GetHiddenComponents(), 16);
    // A file that appears later is seen only at the next start.
    cORQ_ThemeHandler early;
    QFile::remove(privateFolder() + "/custom.ini");
    early.SetCustomIniFolder(privateFolder());
    writeCustom("[GUI]\nShowPushButtonText=true\n");
    EXPECT_FALSE(early.GetShowPushButtonText());
    EXPECT_EQ(early.GetHiddenComponents(), 0);
}

} // namespace

#include <QPainter>

namespace {

// Every icon both theme files name is served under its theme and is a real
// picture: it loads, and it is neither empty nor fully transparent. The
// icons are drawn on a sheet per theme for $ORQ_GRAB_DIR.
TEST_F(ThemeHandlerTest, EveryIconOfBothThemesLoads)
{
    for (int t : {0, 1}) {
        const QString file = t == 0 ? ":/ORQ/Styles/ORQ_Dark.ini" : ":/ORQ/Styles/ORQ_Light.ini";
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringList names, paths;
        bool inIcons = false;
        for (const QByteArray& raw : f.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.startsWith('['))
                inIcons = line == "[Icons]";
            else if (inIcons && line.contains('=')) {
                names << line.section('=', 0, 0).trimmed();
                paths << line.section('=', 1).trimmed();
            }
        }
        ASSERT_GT(names.size(), 20) << file.toStdString();
        theme()->SetTheme(t);
        QImage sheet(12 * 52, ((paths.size() + 11) / 12) * 52, QImage::Format_ARGB32);
        sheet.fill(t == 0 ? QColor("#132E35") : QColor("#FFFFFF"));
        QPainter p(&sheet);
        for (int i = 0; i < names.size(); ++i) {
            const std::string what = file.toStdString() + " " + names[i].toStdString();
            EXPECT_EQ(theme()->GetIconPath(names[i]), paths[i]) << what;
            const QImage icon(paths[i]);
            ASSERT_FALSE(icon.isNull()) << what << ": " << paths[i].toStdString() << " does not load";
            bool opaque = false;
            for (int y = 0; y < icon.height() && !opaque; ++y)
                for (int x = 0; x < icon.width() && !opaque; ++x)
                    opaque = qAlpha(icon.pixel(x, y)) > 0;
            EXPECT_TRUE(opaque) << what << ": fully transparent";
            p.drawImage(QRect((i % 12) * 52 + 4, (i / 12) * 52 + 4, 44, 44), icon);
        }
        p.end();
        OrqGuiTesting::SavePicture(sheet, t == 0 ? "icons_dark" : "icons_light");
    }
}

} // namespace
