#pragma once

// Shared set-up of the GUI tests: the offscreen fixture with the resolution
// pinned to 96 dpi and the theme handler back on the dark theme.

#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

#include "qt/QtTestFixture.h"

#include <QImage>
#include <QString>
#include <QWidget>

namespace OrqGuiTesting {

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

    // Writes the widget's picture to $ORQ_GRAB_DIR/<name>.png when that
    // variable is set (for looking at the controls by eye).
    static void grab(QWidget* w, const QString& name)
    {
        const QString dir = qEnvironmentVariable("ORQ_GRAB_DIR");
        if (!dir.isEmpty())
            w->grab().save(dir + "/" + name + ".png");
    }
};

} // namespace OrqGuiTesting
