#include "QWinWidget.h"
#include "cORQ_DlgBase.h"

#include "GuiTestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

using OrqGuiTesting::GuiTest;

class WinWidgetTest : public GuiTest {};

TEST_F(WinWidgetTest, DialogsOverAHostWindowAreTransientAndCentred)
{
    QWindow host;
    host.setGeometry(100, 80, 600, 400);
    host.create();
    QWinWidget stand(host.winId());
    EXPECT_EQ(stand.parentWindow(), host.winId());
    stand.showCentered();
    cORQ_DlgBase dialog(&stand);
    dialog.resize(200, 100);
    dialog.show();
    QTest::qWait(10);
    ASSERT_NE(dialog.windowHandle(), nullptr);
    EXPECT_NE(dialog.windowHandle()->transientParent(), nullptr);
    EXPECT_EQ(dialog.frameGeometry().center(), stand.hostGeometry().center());
}

TEST_F(WinWidgetTest, WithoutHostTheScreenCentres)
{
    QWinWidget stand(0);
    stand.showCentered();
    cORQ_DlgBase dialog(&stand);
    dialog.resize(200, 100);
    dialog.show();
    QTest::qWait(10);
    EXPECT_EQ(dialog.frameGeometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
    // A dialog that placed itself keeps its place.
    cORQ_DlgBase placed(&stand);
    placed.setGeometry(10, 20, 200, 100);
    placed.show();
    QTest::qWait(10);
    EXPECT_EQ(placed.geometry().topLeft(), QPoint(10, 20));
}

} // namespace
