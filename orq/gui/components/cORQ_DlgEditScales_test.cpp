// The scale editing dialog over a kernel scale item.
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgEditScales.h"

#include "CompDialogTestSupport.h"
#include "testing/LogCapture.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextEdit>

namespace {

using CompTest::BoxAnswerer;
using CompTest::DialogCloser;

class ScaleDialogTest : public CompTest::DialogTest {
protected:
    void TearDown() override
    {
        gORQ_SetComponentFileAsker({});
        DialogTest::TearDown();
    }
    // The committed value of a column of the scale (what other readers see).
    QString CommittedText(int column)
    {
        auto di = qORQ_BaseDI::Create(m_session, m_scale);
        return di && di->SelectPage("Scale_Default") == 0 ? di->GetString(column) : QString("<none>");
    }
    int CommittedInt(int column)
    {
        auto di = qORQ_BaseDI::Create(m_session, m_scale);
        return di && di->SelectPage("Scale_Default") == 0 ? di->GetInt(column) : -1;
    }
    double CommittedDouble(int column)
    {
        auto di = qORQ_BaseDI::Create(m_session, m_scale);
        return di && di->SelectPage("Scale_Default") == 0 ? di->GetDouble(column) : -1;
    }
    bool CommittedBool(int column)
    {
        auto di = qORQ_BaseDI::Create(m_session, m_scale);
        return di && di->SelectPage("Scale_Default") == 0 && di->GetBool(column);
    }
    static void Finish(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        emit edit->editingFinished();
    }
};

TEST_F(ScaleDialogTest, EditsAreWrittenAndCommittedOnOk)
{
    BoxAnswerer answers({"&Yes"});
    {
        cORQ_DlgEditScales dlg(false, m_scale);
        EXPECT_EQ(dlg.windowTitle(), "Edit scale");
        EXPECT_EQ(dlg.findChild<QLineEdit*>("ScaleName")->text(), "Scale bar");
        EXPECT_EQ(dlg.findChild<QTextEdit*>("Description")->toPlainText(), "Scale bar description");
        EXPECT_TRUE(dlg.findChild<QLineEdit*>("Created")->isReadOnly());
        Finish(dlg.findChild<QLineEdit*>("ScaleName"), "Bar 1");
        Finish(dlg.findChild<QLineEdit*>("Point1"), "12");
        Finish(dlg.findChild<QLineEdit*>("Point2"), "13");
        Finish(dlg.findChild<QLineEdit*>("Distance"), "1000.5");
        dlg.findChild<QTextEdit*>("Description")->setPlainText("long bar");
        dlg.findChild<QCheckBox*>("UseUncoded")->setChecked(true);
        EXPECT_EQ(CommittedText(0), "Scale bar"); // not yet committed
        dlg.show();
        dlg.findChild<QPushButton*>("OK")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(answers.Seen().isEmpty()); // a distance with a fraction is not questioned
    EXPECT_EQ(CommittedText(0), "Bar 1");
    EXPECT_EQ(CommittedText(1), "long bar");
    EXPECT_EQ(CommittedInt(4), 12);
    EXPECT_EQ(CommittedInt(5), 13);
    EXPECT_DOUBLE_EQ(CommittedDouble(6), 1000.5);
    EXPECT_TRUE(CommittedBool(7));
    {
        cORQ_DlgEditScales dlg(true, m_scale);
        EXPECT_EQ(dlg.windowTitle(), "Create new scale");
        EXPECT_EQ(dlg.findChild<QLineEdit*>("Distance")->text(), "1000.500");
        EXPECT_TRUE(dlg.findChild<QCheckBox*>("UseUncoded")->isChecked());
        Finish(dlg.findChild<QLineEdit*>("ScaleName"), "dropped");
        dlg.findChild<QPushButton*>("Cancel")->click();
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
    }
    EXPECT_EQ(CommittedText(0), "Bar 1");
}

TEST_F(ScaleDialogTest, WholeNumberDistancesAreQuestioned)
{
    for (const QString& text : {QString("1000"), QString("0"), QString(), QString("abc")}) {
        SCOPED_TRACE(text.toStdString());
        BoxAnswerer answers({"&No"});
        cORQ_DlgEditScales dlg(false, m_scale);
        Finish(dlg.findChild<QLineEdit*>("ScaleName"), "asked");
        dlg.findChild<QLineEdit*>("Distance")->setText(text);
        dlg.show();
        dlg.accept();
        ASSERT_EQ(answers.Seen().size(), 1);
        EXPECT_EQ(answers.Seen()[0].title, "Store scale");
        const QString shown = text == "1000" ? "1000.000" : "0.000";
        EXPECT_EQ(answers.Seen()[0].text, QString("The scale distance is %1. Is this a valid distance?").arg(shown));
        EXPECT_EQ(dlg.findChild<QLineEdit*>("Distance")->text(), shown);
        // No: still open, nothing stored.
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(CommittedText(0), "Scale bar");
        dlg.reject();
    }
    BoxAnswerer yes({"&Yes"});
    cORQ_DlgEditScales dlg(false, m_scale);
    Finish(dlg.findChild<QLineEdit*>("ScaleName"), "confirmed");
    Finish(dlg.findChild<QLineEdit*>("Distance"), "500");
    dlg.show();
    dlg.accept();
    EXPECT_EQ(yes.Seen().size(), 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(CommittedText(0), "confirmed");
}

TEST_F(ScaleDialogTest, FileFormatsAreOfferedInReverseAndTheLastChoiceIsRemembered)
{
    QStringList filters;
    QStringList preselected;
    QString answerFile;
    gORQ_SetComponentFileAsker([&](QWidget*, bool, const QString&, const QString& filter, const QString& selected) {
        filters << filter;
        preselected << selected;
        const QStringList all = filter.split(";;");
        return sORQ_FileChoice{answerFile, answerFile.isEmpty() ? QString() : all.value(all.size() - 1)};
    });
    QSettings settings("Velmar Optics", "ORQ");
    cORQ_DlgEditScales dlg(false, m_scale);
    Finish(dlg.findChild<QLineEdit*>("ScaleName"), "kept by export");
    dlg.OnExport(); // cancelled: nothing remembered, but the edit is committed
    ASSERT_EQ(filters.size(), 1);
    EXPECT_FALSE(settings.contains("LastScaleImportExt"));
    EXPECT_EQ(CommittedText(0), "kept by export");

    qMod_CommonScale probe;
    probe.Init(m_session, m_scale, 3);
    QStringList ids;
    if (probe.GetFactoryDataChoices("kernel:Scale_FI", 0, false, &ids) == 0 && !ids.isEmpty()) {
        QStringList reversed;
        for (int i = ids.size() - 1; i >= 0; --i)
            reversed << m_instance->GetText(ids[i]);
        EXPECT_EQ(filters[0], reversed.join(";;"));
        probe.Release();
        answerFile = privateFolder() + "/out.scale";
        dlg.OnExport();
        EXPECT_EQ(settings.value("LastScaleImportExt").toString(), reversed.last());
        EXPECT_TRUE(QFile::exists(answerFile));
        dlg.OnExport();
        EXPECT_EQ(preselected.last(), reversed.last());
    } else {
        EXPECT_TRUE(filters[0].isEmpty());
    }
}

// Scale bar files as editors and spreadsheets leave them, imported from the
// dialog: one the reader takes (a byte order mark, CRLF, a comment) says
// nothing; one it refuses gets the dialog's failure message, and the log
// the user reads names the file and the reader's reason with its line.
TEST_F(ScaleDialogTest, AScaleFileTheKernelRefusesIsNamedInTheLogWithWhy)
{
    QString answerFile;
    gORQ_SetComponentFileAsker([&](QWidget*, bool, const QString&, const QString& filter, const QString&) {
        const QStringList all = filter.split(";;");
        return sORQ_FileChoice{answerFile, all.last()}; // "*.scale"
    });
    const struct {
        const char* file;
        const char* text;
        const char* why; // null: taken
    } files[] = {
        {"bars.scale", "\xEF\xBB\xBF# name point1 point2 distance\r\nbar 1 2 1000.5 1\r\n", nullptr},
        {"same points.scale", "bar 1 1 100\n", "line 1: a scale bar needs two different points"},
        {"sheet.scale", "bar;1;2;1000.5\n", "line 1: expected: name point1 point2 distance [nearby]"},
        {"decimal comma.scale", "# bars\nbar 1 2 1000,5\n", "line 2: bad distance '1000,5'"},
    };
    cORQ_DlgEditScales dlg(false, m_scale);
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        answerFile = privateFolder() + "/" + f.file;
        QFile out(answerFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(f.text);
        out.close();
        OrqTesting::LogCapture capture;
        BoxAnswerer answers({"OK"});
        DialogCloser closer("cORQ_DlgListImExport", [](QDialog* d) { d->findChild<QPushButton*>("OK")->click(); });
        dlg.OnImport();
        EXPECT_EQ(closer.Titles().size(), 1);
        const QString line = "Import: " + answerFile + " was not imported (";
        if (f.why) {
            EXPECT_EQ(answers.Seen().size(), 1);
            EXPECT_TRUE(capture.Text().contains(line + f.why + ")")) << capture.Text().toStdString();
        } else {
            EXPECT_TRUE(answers.Seen().isEmpty());
            EXPECT_FALSE(capture.Text().contains(line)) << capture.Text().toStdString();
        }
    }
}

} // namespace
