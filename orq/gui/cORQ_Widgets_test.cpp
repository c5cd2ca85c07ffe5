// Ring progress, scaled image, switch button, flow layout and about page.
#include "cORQ_WgAbout.h"
#include "cORQ_WgRingProgress.h"
#include "cORQ_WgSwitchButton.h"
#include "cORQ_StyledControls.h"
#include "FlowLayout.h"
#include "cORQ_DlgBase.h"

#include <QApplication>
#include <QVBoxLayout>

#include "GuiTestSupport.h"

#include <QAbstractAnimation>
#include <QPainter>
#include <QPropertyAnimation>
#include <QSignalSpy>
#include <QTest>

#include <cmath>

namespace {

using OrqGuiTesting::GuiTest;

class WidgetsTest : public GuiTest {};

// --- ring progress --------------------------------------------------------------

TEST_F(WidgetsTest, RingDefinedModeFillsClockwiseFromSixOClock)
{
    cORQ_WgRingProgress ring("Overall");
    ring.resize(160, 160);
    ring.setTextColor(Qt::white);
    QImage img = ring.grab().toImage();
    EXPECT_EQ(ring.Fraction(), 0.0);
    const int p = 10;  // pen width of a 160 pixel ring
    auto at = [&](double deg) {  // point on the ring, 0 = three o'clock, counter-clockwise
        const double r = (160 - p) / 2.0, a = deg * M_PI / 180;
        return img.pixelColor(int(80 + r * std::cos(a)), int(80 - r * std::sin(a))).rgb();
    };
    const QRgb back = QColor(27, 60, 68).rgb(), bar = QColor(0, 151, 186).rgb();
    EXPECT_EQ(at(0), back);
    EXPECT_EQ(at(180), back);
    QSignalSpy changed(&ring, &cORQ_WgRingProgress::valueChanged);
    ring.setRange(0, 100);
    ring.setValue(37);
    img = ring.grab().toImage();
    EXPECT_DOUBLE_EQ(ring.Fraction(), 0.37);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(at(265), bar);   // just after six o'clock, clockwise
    EXPECT_EQ(at(180), bar);   // nine o'clock: 25 %
    EXPECT_EQ(at(140), bar);   // the bar ends at 270 - 0.37 * 360 = 136.8 degrees
    EXPECT_EQ(at(125), back);
    EXPECT_EQ(at(0), back);
}

TEST_F(WidgetsTest, RingRangeAndValueRules)
{
    cORQ_WgRingProgress ring;
    QSignalSpy changed(&ring, &cORQ_WgRingProgress::valueChanged);
    ring.setValue(150);
    EXPECT_EQ(ring.value(), 0);
    EXPECT_EQ(changed.count(), 0);
    ring.setRange(0, 0);
    EXPECT_TRUE(ring.IsUndefined());
    EXPECT_EQ(ring.maximum(), 100);  // the stored range stays
    ring.setValue(50);
    EXPECT_EQ(ring.value(), 50);
    ring.setValue(250);
    EXPECT_EQ(ring.value(), 50);
    ring.setRange(10, 5);
    EXPECT_FALSE(ring.IsUndefined());
    EXPECT_EQ(ring.minimum(), 10);
    EXPECT_EQ(ring.maximum(), 10);
    EXPECT_EQ(ring.value(), 10);
    ring.resize(80, 80);
    ring.grab();  // a one-value range must not divide by zero
    EXPECT_EQ(ring.Fraction(), 0.0);
    ring.setMaximum(40);
    ring.setValue(30);
    ring.setMinimum(31);
    EXPECT_EQ(ring.value(), 30);  // one below the new minimum is kept
    ring.setMinimum(35);
    EXPECT_EQ(ring.value(), 35);  // further below: back to the minimum
    ring.reset();
    EXPECT_EQ(ring.value(), ring.minimum());
    EXPECT_EQ(ring.minimumSizeHint(), QSize(30, 30));
}

TEST_F(WidgetsTest, RingUndefinedModeTurnsItsArcs)
{
    cORQ_WgRingProgress ring;
    ring.resize(100, 100);
    ring.setRange(0, 0);
    ring.grab();
    EXPECT_EQ(ring.FirstAngle(), 150);
    EXPECT_EQ(ring.SecondAngle(), 425);
    EXPECT_EQ(ring.ThirdAngle(), 1000);
    for (int i = 0; i < 60; ++i)
        ring.grab();
    EXPECT_GE(ring.FirstAngle(), 0);
    EXPECT_LT(ring.FirstAngle(), 5760);
    EXPECT_GT(ring.ThirdAngle(), -5760);
    ring.show();
    const int before = ring.FirstAngle();
    // It repaints itself about every 50 ms: wait for the first turn, however
    // long a loaded machine takes to deliver it.
    for (int waited = 0; waited < 5000 && ring.FirstAngle() == before; waited += 10)
        QTest::qWait(10);
    EXPECT_NE(ring.FirstAngle(), before);
    ring.setRange(0, 100);
    EXPECT_FALSE(ring.IsUndefined());
}

TEST_F(WidgetsTest, RingTextFitsOrIsLeftOut)
{
    cORQ_WgRingProgress ring;
    EXPECT_LT(ring.FittedPointSize(30, 7), 2.0);
    EXPECT_GT(ring.FittedPointSize(160, 10), 2.0);
    QSignalSpy clicked(&ring, &cORQ_WgRingProgress::signalMouseDoubleClicked);
    QTest::mouseDClick(&ring, Qt::LeftButton);
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(WidgetsTest, ScaledImageKeepsAspectCentred)
{
    QPixmap source(400, 400);
    source.fill(Qt::red);
    cORQ_WgScaledImage label;
    label.resize(200, 100);
    label.SetImage(&source);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(100, 100));
    EXPECT_EQ(label.alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    label.resize(300, 300);
    label.show();
    QTest::qWait(10);
    EXPECT_EQ(label.pixmap(Qt::ReturnByValue).size(), QSize(300, 300));
    label.SetImage(nullptr);
}

// --- switch button ------------------------------------------------------------------

TEST_F(WidgetsTest, SwitchGeometryAndClicks)
{
    cORQ_WgSwitchButton sw(24);
    QSignalSpy states(&sw, &cORQ_WgSwitchButton::stateChanged);
    EXPECT_EQ(sw.width(), 52);
    EXPECT_EQ(sw.sizeHint(), QSize(50, 24));
    EXPECT_EQ(sw.Margin(), 3);
    EXPECT_EQ(sw.Radius(), 12);
    EXPECT_EQ(sw.HoverRingWidth(), 3);
    EXPECT_EQ(sw.offset(), 12);
    EXPECT_FALSE(sw.GetChecked());
    sw.resize(52, 24);
    sw.show();
    QTest::qWait(10);
    EXPECT_EQ(states.count(), 0);

    // The slide runs on the animation's clock: the test sets that clock
    // rather than the wall clock, so a loaded machine changes nothing.
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_TRUE(sw.GetChecked());
    EXPECT_FALSE(sw.isChecked());  // the button's own checked state is not used
    auto* slide = sw.findChild<QPropertyAnimation*>();
    ASSERT_NE(slide, nullptr);
    EXPECT_EQ(slide->state(), QAbstractAnimation::Running);
    EXPECT_EQ(slide->duration(), 120);
    slide->setCurrentTime(60);
    EXPECT_EQ(sw.offset(), 26);  // halfway, still moving
    QSignalSpy slidOn(slide, &QAbstractAnimation::finished);
    EXPECT_TRUE(slidOn.wait(5000));
    EXPECT_EQ(sw.offset(), 40);
    ASSERT_EQ(states.count(), 1);
    EXPECT_EQ(states.at(0).at(0).toInt(), 2);

    QTest::mouseClick(&sw, Qt::RightButton);
    EXPECT_TRUE(sw.GetChecked());
    EXPECT_EQ(states.count(), 1);
    sw.SetChecked(true);
    EXPECT_EQ(states.count(), 1);
    QSignalSpy slidOff(slide, &QAbstractAnimation::finished);
    QTest::mouseClick(&sw, Qt::LeftButton);
    EXPECT_TRUE(slidOff.wait(5000));
    EXPECT_EQ(sw.offset(), 12);
    ASSERT_EQ(states.count(), 2);
    EXPECT_EQ(states.at(1).at(0).toInt(), 0);
}

TEST_F(WidgetsTest, SwitchSmallHeightAndDisabledLook)
{
    cORQ_WgSwitchButton tiny(5);
    EXPECT_EQ(tiny.Margin(), 1);
    EXPECT_EQ(tiny.Radius(), 2);
    EXPECT_EQ(tiny.width(), 17);
    EXPECT_EQ(tiny.sizeHint(), QSize(16, 8));

    cORQ_WgSwitchButton sw(24);
    sw.resize(52, 24);
    sw.setEnabled(false);
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(&sw, &enter);
    EXPECT_TRUE(sw.IsHovered());
    const QImage img = sw.grab().toImage();
    EXPECT_EQ(img.pixelColor(40, 12).rgb(), QColor(27, 60, 68).rgb());  // disabled track
    EXPECT_EQ(img.pixelColor(12, 12).rgb(), QColor(44, 109, 124).rgb());  // disabled handle
    // No hover ring: the handle's edge stays handle-coloured.
    EXPECT_NE(img.pixelColor(5, 12).rgb(), QColor(0, 137, 169).rgb());
    sw.setEnabled(true);
    const QImage hovered = sw.grab().toImage();
    EXPECT_EQ(hovered.pixelColor(4, 12).rgb(), QColor(0, 137, 169).rgb());
}

// --- flow layout ---------------------------------------------------------------------

class FixedItem : public QWidgetItem {
public:
    FixedItem(QWidget* w, QSize s) : QWidgetItem(w), size_(s) {}
    QSize sizeHint() const override { return size_; }
    QSize minimumSize() const override { return size_; }
    void setGeometry(const QRect& r) override { placed = r; }
    QRect placed;

private:
    QSize size_;
};

TEST_F(WidgetsTest, FlowLayoutPlacesAndWraps)
{
    QWidget host;
    FlowLayout empty(7, 6, 6);
    EXPECT_EQ(empty.sizeHint(), QSize(14, 14));
    EXPECT_EQ(empty.heightForWidth(300), 14);
    EXPECT_TRUE(empty.hasHeightForWidth());
    EXPECT_EQ(empty.expandingDirections(), Qt::Orientations());

    FlowLayout layout(0, 6, 6);
    QWidget a(&host), b(&host), c(&host), wide(&host);
    auto* ia = new FixedItem(&a, {100, 30});
    auto* ib = new FixedItem(&b, {100, 40});
    auto* ic = new FixedItem(&c, {100, 30});
    layout.addItem(ia);
    layout.addItem(ib);
    layout.addItem(ic);
    EXPECT_EQ(layout.heightForWidth(250), 40 + 6 + 30);
    layout.setGeometry(QRect(0, 0, 250, 200));
    EXPECT_EQ(ia->placed, QRect(0, 0, 100, 30));
    EXPECT_EQ(ib->placed, QRect(106, 0, 100, 40));
    EXPECT_EQ(ic->placed, QRect(0, 46, 100, 30));
    // Three items that fill the width exactly share one row.
    EXPECT_EQ(layout.heightForWidth(312), 40);
    layout.setGeometry(QRect(0, 0, 312, 200));
    EXPECT_EQ(ic->placed, QRect(212, 0, 100, 30));
    EXPECT_EQ(layout.heightForWidth(311), 40 + 6 + 30);
    auto* iw = new FixedItem(&wide, {400, 20});
    layout.addItem(iw);
    layout.setGeometry(QRect(0, 0, 250, 200));
    EXPECT_EQ(iw->placed, QRect(0, 82, 400, 20));  // alone in its row, overhanging
    EXPECT_EQ(layout.minimumSize(), QSize(400, 40));
    EXPECT_EQ(layout.takeAt(5), nullptr);
    EXPECT_EQ(layout.takeAt(-1), nullptr);
    EXPECT_EQ(layout.itemAt(4), nullptr);
    EXPECT_EQ(layout.count(), 4);
    QLayoutItem* taken = layout.takeAt(3);
    EXPECT_EQ(taken, iw);
    delete taken;
    EXPECT_EQ(layout.count(), 3);
}

// --- about page -------------------------------------------------------------------------

TEST_F(WidgetsTest, AboutPageAtTwoResolutions)
{
    const QImage splash(":/ORQ/Images/splash.png");
    ASSERT_FALSE(splash.isNull());
    {
        cORQ_WgAbout page(0, false);
        EXPECT_EQ(page.Label()->size(), splash.size());
        EXPECT_EQ(cORQ_AboutLabel::ProductPosition(), QPoint(315, 123));
        EXPECT_TRUE(page.findChildren<QPushButton*>().isEmpty());
        EXPECT_TRUE(cORQ_AboutLabel::VersionText().startsWith("Version "));
    }
    ORQ_Dpi::Pin(144);
    cORQ_WgAbout page(1, true);
    EXPECT_EQ(page.Label()->width(), int(144 * 0.010416667 * splash.width()));
    EXPECT_EQ(cORQ_AboutLabel::ProductPosition(), QPoint(472, 184));
    EXPECT_EQ(cORQ_AboutLabel::VersionPosition(), QPoint(376, 240));
    EXPECT_EQ(cORQ_AboutLabel::CopyrightPosition(), QPoint(376, 300));
    ORQ_Dpi::Pin(96);
    auto buttons = page.findChildren<cORQ_PushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->toolTip(), "Close the dialog");
    EXPECT_EQ(buttons[0]->property("depth").toInt(), 1);
    QSignalSpy close(&page, &cORQ_WgAbout::CloseDialog);
    buttons[0]->click();
    EXPECT_EQ(close.count(), 1);
}

TEST_F(WidgetsTest, AboutPageWearsBothThemes)
{
    for (int t : {0, 1}) {
        theme()->SetTheme(t);
        cORQ_DlgBase dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new cORQ_WgAbout(0, true, &dialog));
        dialog.show();
        OrqGuiTesting::ExpectThemedPicture(&dialog, t, QString("about_%1").arg(t == 0 ? "dark" : "light"));
    }
}

} // namespace
