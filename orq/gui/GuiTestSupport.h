#pragma once

// Shared set-up of the GUI tests: the offscreen fixture with the resolution
// pinned to 96 dpi and the theme handler back on the dark theme.

#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

#include "qt/QtTestFixture.h"

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace OrqGuiTesting {

// Writes the widget's picture to $ORQ_GRAB_DIR/<name>.png when that variable
// is set, for looking at it by eye.
inline void SavePicture(const QImage& image, const QString& name)
{
    const QString dir = qEnvironmentVariable("ORQ_GRAB_DIR");
    if (!dir.isEmpty())
        image.save(dir + "/" + name + ".png");
}

// Checks the picture of a shown dialog in a theme (0 dark, 1 light): its
// corner shows the theme's dialog background (BackgroundDepth5, or with
// depth 4 BackgroundDepth4 at the bottom-left corner, where a backstage menu
// sits), and the dialog drew its contents on it (at least one pixel in fifty
// differs from that background).
inline void ExpectThemedPicture(QWidget* w, int theme, const QString& name, int depth = 5)
{
    const QImage image = w->grab().toImage();
    SavePicture(image, name);
    ASSERT_FALSE(image.isNull()) << name.toStdString();
    const char* colour = depth == 4 ? (theme == 1 ? "#FFEDEDED" : "#FF1B3C44") : (theme == 1 ? "#FFFFFFFF" : "#FF132E35");
    const QRgb background = QColor(colour).rgb();
    const QPoint corner = depth == 4 ? QPoint(3, image.height() - 4) : QPoint(3, 3);
    EXPECT_EQ(QColor(image.pixel(corner)).name(QColor::HexArgb).toStdString(),
              QColor(background).name(QColor::HexArgb).toStdString())
        << name.toStdString() << ": not the theme's background";
    int drawn = 0, all = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2, ++all)
            drawn += image.pixel(x, y) != background;
    EXPECT_GT(drawn * 50, all) << name.toStdString() << ": nothing drawn on the background";
}

class GuiTest : public OrqTesting::QtTest {
protected:
    void SetUp() override
    {
        OrqTesting::QtTest::SetUp();
        ORQ_Dpi::Pin(96);
        cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(0);
    }
    void TearDown() override
    {
        cORQ_GuiServices::Get().GetThemeHandler()->SetTheme(0);
        ORQ_Dpi::Pin(0);
        OrqTesting::QtTest::TearDown();
    }
    static cORQ_ThemeHandler* theme() { return cORQ_GuiServices::Get().GetThemeHandler(); }

    static void grab(QWidget* w, const QString& name) { SavePicture(w->grab().toImage(), name); }
};

} // namespace OrqGuiTesting
