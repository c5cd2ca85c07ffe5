#include "cORQ_WgCodeMaker.h"
#include "cORQ_DlgBase.h"

#include "GuiTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using OrqGuiTesting::GuiTest;

class CodeMakerPageTest : public GuiTest {
protected:
    static QSettings orq() { return QSettings("Velmar Optics", "ORQ"); }
    static QVariant stored(const char* key) { return orq().value(QString("CodeMaker/") + key); }

    // The page's widgets in layout order.
    struct Widgets {
        QComboBox* kind;
        QComboBox* paper;
        QCheckBox* range;
        QCheckBox* centre;
        QCheckBox* inverse;
        QCheckBox* retro;
        QLineEdit* from;
        QLineEdit* to;
        QLineEdit* pointSize;
        QLineEdit* centreSize;
        QLineEdit* paperW;
        QLineEdit* paperH;
        QLineEdit* borderW;
        QLineEdit* borderH;
        QLineEdit* importFile;
        QLineEdit* upperRight;
        QLineEdit* lowerLeft;
        QLineEdit* lowerRight;
    };
    static Widgets widgets(cORQ_WgCodeMaker& page)
    {
        const auto combos = page.findChildren<QComboBox*>();
        const auto checks = page.findChildren<QCheckBox*>();
        const auto edits = page.findChildren<QLineEdit*>();
        EXPECT_EQ(combos.size(), 2);
        EXPECT_EQ(checks.size(), 4);
        EXPECT_EQ(edits.size(), 12);
        return {combos[0], combos[1], checks[0], checks[1], checks[2], checks[3], edits[0], edits[1], edits[2],
                edits[3], edits[4], edits[5], edits[6], edits[7], edits[8], edits[9], edits[10], edits[11]};
    }
};

TEST_F(CodeMakerPageTest, FirstStartDefaults)
{
    cORQ_WgCodeMaker page(0, false);
    const Widgets w = widgets(page);
    EXPECT_EQ(w.kind->currentIndex(), 1);
    EXPECT_EQ(page.Maker().Style().iBitCount, 14);
    EXPECT_EQ(w.from->text(), "2");
    EXPECT_EQ(w.to->text(), "516");
    EXPECT_FALSE(w.from->isEnabled());
    EXPECT_FALSE(w.to->isEnabled());
    EXPECT_EQ(page.Maker().iStartNumber, 2);
    EXPECT_EQ(page.Maker().iStopNumber, 516);
    EXPECT_EQ(w.pointSize->text(), "10");
    EXPECT_FALSE(w.centre->isChecked());
    EXPECT_FALSE(w.centreSize->isEnabled());
    EXPECT_EQ(w.paper->currentIndex(), 0);
    EXPECT_EQ(w.paperW->text(), "210.0");
    EXPECT_EQ(w.paperH->text(), "297.0");
    EXPECT_FALSE(w.paperW->isEnabled());
    EXPECT_EQ(w.borderW->text(), "0.0");
    EXPECT_EQ(w.borderH->text(), "0.0");
    EXPECT_FALSE(w.inverse->isChecked());
    EXPECT_FALSE(w.retro->isChecked());
    EXPECT_EQ(page.Maker().Style().dRetroGap, 0.0);
    EXPECT_EQ(w.lowerLeft->text(), "$NUMBER");
    EXPECT_TRUE(w.lowerLeft->toolTip().contains("$NUMBER")) << w.lowerLeft->toolTip().toStdString();
    EXPECT_EQ(w.lowerRight->text(), "Velmar");
    EXPECT_TRUE(w.lowerRight->isReadOnly());
    EXPECT_EQ(page.Maker().Style().sTextLowerRight, "Velmar");
    EXPECT_EQ(page.Maker().Style().sTextLowerLeft, "$NUMBER");
    EXPECT_EQ(w.kind->itemText(2), "20 - Bit (2 - 650)");
}

TEST_F(CodeMakerPageTest, RangeAndKindSwitching)
{
    cORQ_WgCodeMaker page(0, false);
    Widgets w = widgets(page);
    w.range->setChecked(true);
    EXPECT_EQ(w.from->text(), "1");
    EXPECT_EQ(w.to->text(), "516");
    EXPECT_TRUE(w.from->isEnabled());
    w.from->setText("40");
    w.to->setText("60");
    EXPECT_EQ(stored("CodeRangeStart").toInt(), 40);
    EXPECT_EQ(stored("CodeRangeStop").toInt(), 60);
    w.kind->setCurrentIndex(0);  // checked: the range texts stay
    EXPECT_EQ(w.from->text(), "40");
    EXPECT_EQ(w.to->text(), "60");
    EXPECT_EQ(page.MaxUsableNumber(), 147);
    w.range->setChecked(false);
    EXPECT_EQ(w.from->text(), "2");
    EXPECT_EQ(w.to->text(), "147");
    EXPECT_EQ(stored("CodeRangeStart").toInt(), 40);  // not stored while unchecked
    w.kind->setCurrentIndex(2);
    EXPECT_EQ(w.to->text(), "650");
    EXPECT_EQ(page.Maker().Style().iBitCount, 20);
    EXPECT_EQ(page.Maker().Style().dRingInnerFactor, 2.5);
    EXPECT_EQ(page.Maker().Style().dLabelFactor, 5.0);
    EXPECT_EQ(stored("SelBitCodeIdx").toInt(), 2);
}

TEST_F(CodeMakerPageTest, PaperFormatsAndSizes)
{
    cORQ_WgCodeMaker page(0, false);
    Widgets w = widgets(page);
    w.paper->setCurrentIndex(1);
    EXPECT_EQ(w.paperW->text(), "420.0");
    EXPECT_FALSE(w.paperW->isEnabled());
    EXPECT_EQ(stored("PaperSizeW").toDouble(), 420.0);
    w.paper->setCurrentIndex(4);  // user defined after A3 shows the stored A3 size, editable
    EXPECT_EQ(w.paperW->text(), "420.0");
    EXPECT_EQ(w.paperH->text(), "297.0");
    EXPECT_TRUE(w.paperW->isEnabled());
    w.paperW->setText("300.5");
    EXPECT_EQ(page.Maker().Layout().dPaperWidth, 300.5);
    EXPECT_EQ(page.Maker().Layout().iPaperFormat, 4);
    w.paper->setCurrentIndex(2);
    EXPECT_EQ(page.Maker().Layout().dPaperWidth, 210.0);
    EXPECT_EQ(page.Maker().Layout().iPaperFormat, 2);
}

TEST_F(CodeMakerPageTest, CentrePointKeepsTheUsersSize)
{
    cORQ_WgCodeMaker page(0, false);
    Widgets w = widgets(page);
    w.centre->setChecked(true);
    EXPECT_EQ(w.centreSize->text(), "1.0");
    EXPECT_TRUE(w.centreSize->isEnabled());
    w.centreSize->setText("2.5");
    EXPECT_EQ(page.Maker().Style().dCenterSize, 2.5);
    w.centre->setChecked(false);
    EXPECT_TRUE(w.centreSize->text().isEmpty());
    EXPECT_FALSE(page.Maker().Style().bCenterPoint);
    EXPECT_EQ(stored("CenterSize").toDouble(), 2.5);
    w.centre->setChecked(true);
    EXPECT_EQ(w.centreSize->text(), "2.5");
    EXPECT_EQ(page.Maker().Style().dCenterSize, 2.5);
}

TEST_F(CodeMakerPageTest, OptionsAreStoredAndRestored)
{
    {
        cORQ_WgCodeMaker page(0, false);
        Widgets w = widgets(page);
        w.kind->setCurrentIndex(0);
        w.range->setChecked(true);
        w.from->setText("5");
        w.to->setText("9");
        w.pointSize->setText("12.5");
        w.centre->setChecked(true);
        w.paper->setCurrentIndex(3);
        w.borderW->setText("1.5");
        w.borderH->setText("2.0");
        w.inverse->setChecked(true);
        w.retro->setChecked(true);
        w.importFile->setText("/names.txt");
        w.upperRight->setText("$NAME");
        w.lowerLeft->setText("P$NUMMER");
    }
    cORQ_WgCodeMaker page(0, false);
    Widgets w = widgets(page);
    const cORQ_CodeMaker& m = page.Maker();
    EXPECT_EQ(w.kind->currentIndex(), 0);
    EXPECT_EQ(m.Style().iBitCount, 12);
    EXPECT_TRUE(w.range->isChecked());
    EXPECT_EQ(m.iStartNumber, 5);
    EXPECT_EQ(m.iStopNumber, 9);
    EXPECT_EQ(w.pointSize->text(), "12.5");
    EXPECT_TRUE(m.Style().bCenterPoint);
    EXPECT_EQ(m.Layout().iPaperFormat, 3);
    EXPECT_EQ(m.dPrinterBorderX, 1.5);
    EXPECT_EQ(m.dPrinterBorderY, 2.0);
    EXPECT_TRUE(m.Style().bInverse);
    EXPECT_EQ(m.Style().dRetroGap, 0.1);
    EXPECT_EQ(m.sImportFilePath, "/names.txt");
    EXPECT_EQ(m.Style().sTextUpperRight, "$NAME");
    EXPECT_EQ(m.Style().sTextLowerLeft, "P$NUMMER");
}

TEST_F(CodeMakerPageTest, CreateAsksForAFileAndRunsTheWriter)
{
    cORQ_WgCodeMaker page(0, true);
    Widgets w = widgets(page);
    w.range->setChecked(true);
    w.from->setText("2");
    w.to->setText("5");
    auto* create = page.findChild<QPushButton*>("CreateTargets");
    ASSERT_NE(create, nullptr);

    orq().setValue("CodeMaker/CodeOutputFile", "/kept.ps");
    QTimer::singleShot(100, [] {
        if (QWidget* dlg = QApplication::activeModalWidget())
            dlg->close();
    });
    create->click();
    EXPECT_EQ(stored("CodeOutputFile").toString(), "/kept.ps");

    // A range of two pages: the confirmation names both files and their folder.
    w.pointSize->setText("20");
    w.to->setText("40");
    const QString out = privateFolder() + "/page.ps";
    QString confirmation;
    QTimer::singleShot(100, [out, &confirmation] {
        if (auto* dlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (auto* name = dlg->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(out);
            QTimer::singleShot(100, [&confirmation] {
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                    confirmation = box->text();
                    box->accept();
                }
            });
            QMetaObject::invokeMethod(dlg, "accept");
        }
    });
    create->click();
    EXPECT_EQ(stored("CodeOutputFile").toString(), out);
    EXPECT_TRUE(QFileInfo::exists(out));
    ASSERT_GE(page.Maker().WrittenFiles().size(), 2);
    EXPECT_TRUE(confirmation.contains(privateFolder())) << confirmation.toStdString();
    for (const QString& file : page.Maker().WrittenFiles())
        EXPECT_TRUE(confirmation.contains(QFileInfo(file).fileName())) << confirmation.toStdString();
}

// In a page as small as the gallery gives it, the create button is in sight
// (not in the scroll area), says what it does, and the last row of the
// scrolled settings can be scrolled into view whole.
TEST_F(CodeMakerPageTest, CreateButtonIsInSightAndTheLastRowIsWhole)
{
    cORQ_WgCodeMaker page(0, true);
    page.resize(640, 360);
    page.show();
    QCoreApplication::processEvents();
    auto* create = page.findChild<QPushButton*>("CreateTargets");
    ASSERT_NE(create, nullptr);
    EXPECT_FALSE(create->text().isEmpty());
    EXPECT_FALSE(create->toolTip().isEmpty());
    auto* scroll = page.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->isAncestorOf(create));
    EXPECT_TRUE(create->isVisible());
    EXPECT_TRUE(page.rect().contains(QRect(create->mapTo(&page, QPoint(0, 0)), create->size())));

    // Scrolled to its end, the small page shows the last row whole.
    const Widgets w = widgets(page);
    const auto wholeInView = [&] { // its rows; a narrow page may cut it at the right
        const int top = w.lowerRight->mapTo(scroll->viewport(), QPoint(0, 0)).y();
        return top >= 0 && top + w.lowerRight->height() <= scroll->viewport()->height();
    };
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    QCoreApplication::processEvents();
    EXPECT_TRUE(wholeInView());
    grab(&page, "codemaker_small");

    // At the size it asks for, everything shows without scrolling, the last
    // row too, also where it is narrower than it would like.
    for (int narrower : {0, 120}) {
        page.resize(page.sizeHint() - QSize(narrower, 0));
        QCoreApplication::processEvents();
        scroll->verticalScrollBar()->setValue(0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(wholeInView()) << narrower;
    }
    grab(&page, "codemaker_hint");
}

TEST_F(CodeMakerPageTest, WearsBothThemes)
{
    for (int t : {0, 1}) {
        theme()->SetTheme(t);
        cORQ_DlgBase dialog;
        auto* layout = new QVBoxLayout(&dialog);
        layout->addWidget(new cORQ_WgCodeMaker(0, true, &dialog));
        dialog.resize(780, 820);
        dialog.show();
        OrqGuiTesting::ExpectThemedPicture(&dialog, t, QString("codemaker_%1").arg(t == 0 ? "dark" : "light"));
    }
}

} // namespace
