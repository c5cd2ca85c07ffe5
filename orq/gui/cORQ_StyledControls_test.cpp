#include "cORQ_StyledControls.h"
#include "cORQ_DlgBase.h"
#include "cORQ_WgRingProgress.h"
#include "cORQ_WgSwitchButton.h"

#include "GuiTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

using OrqGuiTesting::GuiTest;

class ControlsTest : public GuiTest {};

QColor centreColour(const QIcon& icon, int size)
{
    const QImage img = icon.pixmap(size).toImage();
    // The brightest opaque pixel tells white from black icons.
    int best = -1;
    QColor colour;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() > 200 && c.lightness() > best) {
                best = c.lightness();
                colour = c;
            }
        }
    return colour;
}

TEST_F(ControlsTest, PushButtonSizesAndThemeFollow)
{
    cORQ_PushButton small("Ok", true, 1, nullptr);
    EXPECT_EQ(small.iconSize(), QSize(24, 24));
    EXPECT_EQ(small.minimumSize(), QSize(26, 26));
    EXPECT_EQ(small.property("depth").toInt(), 1);
    EXPECT_TRUE(small.text().isEmpty());
    cORQ_PushButton normal("Ok", false, 0, nullptr);
    EXPECT_EQ(normal.iconSize(), QSize(32, 32));
    EXPECT_GT(centreColour(normal.icon(), 32).lightness(), 200);
    theme()->SetTheme(1);
    EXPECT_LT(centreColour(normal.icon(), 32).lightness(), 60);
    normal.SetIconName("Cancel");
    EXPECT_EQ(normal.IconName(), "Cancel");
    EXPECT_FALSE(normal.icon().isNull());
}

TEST_F(ControlsTest, SearchEditFollowsTheTheme)
{
    cORQ_SearchEdit edit;
    EXPECT_GT(centreColour(edit.Icon(), 32).lightness(), 200);
    theme()->SetTheme(1);
    EXPECT_LT(centreColour(edit.Icon(), 32).lightness(), 60);
}

TEST_F(ControlsTest, ActionButtonMirrorsItsAction)
{
    QAction action("Rotate", nullptr);
    action.setCheckable(true);
    action.setEnabled(false);
    action.setToolTip("Rotate the view");
    action.setIcon(theme()->GetIcon("Rotate"));
    cORQ_ActionButton button;
    EXPECT_EQ(button.property("depth").toInt(), -1);
    button.setAction(&action);
    EXPECT_FALSE(button.isEnabled());
    EXPECT_TRUE(button.isCheckable());
    EXPECT_EQ(button.toolTip(), "Rotate the view");
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_EQ(button.iconSize(), QSize(24, 24));
    action.setEnabled(true);
    EXPECT_TRUE(button.isEnabled());
    QSignalSpy triggered(&action, &QAction::triggered);
    button.click();
    EXPECT_EQ(triggered.count(), 1);
    // Rebinding drops the old pair of connections.
    QAction other("Other", nullptr);
    button.setAction(&other);
    button.setAction(&other);
    QSignalSpy otherTriggered(&other, &QAction::triggered);
    button.click();
    EXPECT_EQ(triggered.count(), 1);
    EXPECT_EQ(otherTriggered.count(), 1);
    action.setEnabled(false);
    EXPECT_TRUE(button.isEnabled());
}

TEST_F(ControlsTest, StatusEditPaintsItsMark)
{
    cORQ_DlgBase dialog;  // gives the status colours and icons through the style sheet
    auto* layout = new QFormLayout(&dialog);
    auto* edit = new cORQ_StatusEdit("Project", &dialog);
    layout->addRow("Name:", edit);
    dialog.resize(300, 60);
    dialog.show();
    EXPECT_EQ(edit->borderWidth(), 4);
    EXPECT_EQ(edit->errorColor(), QColor("#FFE33A40"));
    const QImage plain = edit->grab().toImage();
    edit->SetStatus(3);
    const QImage error = edit->grab().toImage();
    EXPECT_EQ(error.pixelColor(error.width() - 2, error.height() / 2).rgb(), QColor("#FFE33A40").rgb());
    EXPECT_NE(plain.pixelColor(plain.width() - 2, plain.height() / 2).rgb(), QColor("#FFE33A40").rgb());
    edit->SetStatus(1);
    const QImage good = edit->grab().toImage();
    EXPECT_EQ(good.pixelColor(good.width() - 2, good.height() / 2).rgb(), QColor("#FF589A3A").rgb());
    edit->SetStatus(0);
    EXPECT_EQ(edit->grab().toImage(), plain);
}

TEST_F(ControlsTest, SliderJumpsToTheClick)
{
    cORQ_Slider slider;
    slider.setOrientation(Qt::Horizontal);
    slider.setRange(0, 100);
    slider.resize(200, 24);
    slider.show();
    QSignalSpy clicks(&slider, &cORQ_Slider::onClick);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(199, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(199, 12));
    EXPECT_EQ(slider.value(), 100);
    ASSERT_EQ(clicks.count(), 1);
    EXPECT_EQ(clicks.at(0).at(0).toInt(), 100);

    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(100, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(100, 12));
    EXPECT_NEAR(slider.value(), 50, 1);

    // On the handle: a drag starts, the value stays.
    QStyleOptionSlider option;
    option.initFrom(&slider);
    const int before = slider.value();
    const QRect handle = slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
    Q_UNUSED(handle);
    slider.setValue(0);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(3, 12));
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(3, 12));
    EXPECT_EQ(slider.value(), 0);
    EXPECT_EQ(clicks.last().at(0).toInt(), 0);
    Q_UNUSED(before);

    // Another button: the standard handling, then onClick with its result.
    const int count = clicks.count();
    QTest::mousePress(&slider, Qt::RightButton, {}, QPoint(150, 12));
    EXPECT_EQ(clicks.count(), count + 1);
    EXPECT_EQ(clicks.last().at(0).toInt(), slider.value());
    QTest::mouseRelease(&slider, Qt::RightButton, {}, QPoint(150, 12));

    // Inverted appearance counts from the maximum.
    slider.setInvertedAppearance(true);
    QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(199, 12));
    EXPECT_EQ(slider.value(), 0);
    QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(199, 12));
}

// Every control together in both themes: the dialog wears the theme, and the
// switch that is on has slid to its end.
TEST_F(ControlsTest, AllControlsInBothThemes)
{
    for (int t : {0, 1}) {
        theme()->SetTheme(t);
        cORQ_DlgBase dialog;
        dialog.SetDialogTitle("ORQ Crest - Controls");
        auto* form = new QFormLayout(&dialog);
        auto* header = new QLabel("Controls", &dialog);
        header->setObjectName("Header1");
        form->addRow(header);
        auto* buttons = new QHBoxLayout();
        for (const char* name : {"Ok", "Cancel", "Cameras", "Templates", "Scales", "References", "SelectDir", "Reset", "FileExport", "Delete"})
            buttons->addWidget(new cORQ_PushButton(name, false, 0, &dialog));
        auto* disabled = new cORQ_PushButton("Start", false, 0, &dialog);
        disabled->setEnabled(false);
        buttons->addWidget(disabled);
        form->addRow("Buttons:", buttons);
        form->addRow("Search:", new cORQ_SearchEdit("scale", &dialog));
        for (int s : {0, 1, 2, 3}) {
            auto* edit = new cORQ_StatusEdit(QString("status %1").arg(s), &dialog);
            edit->SetStatus(s);
            form->addRow("Status:", edit);
        }
        auto* slider = new cORQ_Slider(&dialog);
        slider->setOrientation(Qt::Horizontal);
        slider->setValue(40);
        form->addRow("Slider:", slider);
        auto* combo = new QComboBox(&dialog);
        combo->addItems({"Millimeter", "Meter"});
        form->addRow("Combo:", combo);
        auto* check = new QCheckBox("Checked", &dialog);
        check->setChecked(true);
        form->addRow("Check:", check);
        auto* switches = new QHBoxLayout();
        auto* on = new cORQ_WgSwitchButton(24, &dialog);
        on->SetChecked(true);
        switches->addWidget(on);
        switches->addWidget(new cORQ_WgSwitchButton(24, &dialog));
        auto* off = new cORQ_WgSwitchButton(24, &dialog);
        off->setEnabled(false);
        switches->addWidget(off);
        form->addRow("Switches:", switches);
        auto* rings = new QHBoxLayout();
        auto* ring = new cORQ_WgRingProgress("Overall", &dialog);
        ring->setMinimumSize(90, 90);
        ring->setValue(37);
        rings->addWidget(ring);
        auto* spinning = new cORQ_WgRingProgress("Orientation", &dialog);
        spinning->setMinimumSize(90, 90);
        spinning->setRange(0, 0);
        rings->addWidget(spinning);
        auto* labelled = new cORQ_WgRingProgress("Measurement", &dialog);
        labelled->setMinimumSize(90, 90);
        labelled->SetValueText("12/40");
        rings->addWidget(labelled);
        form->addRow("Rings:", rings);
        dialog.resize(640, 560);
        dialog.show();
        // The switch slides to its end (given time on a loaded machine).
        for (int waited = 0; waited < 3000 && on->offset() != on->width() - on->Radius(); waited += 20)
            QTest::qWait(20);
        EXPECT_EQ(on->offset(), on->width() - on->Radius());
        OrqGuiTesting::ExpectThemedPicture(&dialog, t, QString("controls_%1").arg(t == 0 ? "dark" : "light"));
    }
}

} // namespace
