// The camera editing dialog over a kernel camera item.
#include "cORQ_CompFileDialogs.h"
#include "cORQ_DlgEditCameras.h"

#include "CompDialogTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <cfloat>

namespace {

class CameraDialogTest : public CompTest::DialogTest {
protected:
    void TearDown() override
    {
        gORQ_SetComponentFileAsker({});
        gORQ_SetComponentDirAsker({});
        DialogTest::TearDown();
    }
    std::unique_ptr<qORQ_BaseDI> Committed()
    {
        auto di = qORQ_BaseDI::Create(m_session, m_camera1);
        if (di && di->SelectPage("Camera_Default") != 0)
            di.reset();
        return di;
    }
    void Store(int column, const sORQ_DataValue& value)
    {
        auto di = qORQ_BaseDI::Create(m_session, m_camera1);
        ASSERT_TRUE(di && di->SelectPage("Camera_Default") == 0 && di->BeginEdit() == 0);
        ASSERT_EQ(di->SetData(column, value), 0);
        ASSERT_EQ(di->Post(), 0);
    }
    static QLineEdit* Edit(QWidget& dlg, const char* name) { return dlg.findChild<QLineEdit*>(name); }
    static void Finish(QLineEdit* edit, const QString& text)
    {
        edit->setText(text);
        emit edit->editingFinished();
    }
};

TEST_F(CameraDialogTest, CameraTypesFillOrFreeTheSensorFields)
{
    ASSERT_EQ(gORQ_CameraTypePresets().size(), 4u);
    EXPECT_EQ(gORQ_CameraTypePresets().at(2).iWidthPx, 5760);
    m_instance->SetDataUnit(2); // centimetres
    {
        cORQ_DlgEditCameras dlg(true, m_camera1);
        EXPECT_EQ(dlg.windowTitle(), "Create new camera");
        EXPECT_EQ(Edit(dlg, "Name")->text(), "Camera B");
        EXPECT_EQ(Edit(dlg, "CK")->text(), ""); // undefined: empty
        auto* type = dlg.findChild<QComboBox*>("CameraType");
        ASSERT_EQ(type->count(), 4);
        EXPECT_EQ(type->itemText(1), "K5 - 50 Megapixel");

        type->setCurrentIndex(1);
        EXPECT_EQ(Edit(dlg, "ResX")->text(), "8688");
        EXPECT_EQ(Edit(dlg, "SizeX")->text(), "3.597"); // 35.968 mm in cm
        EXPECT_EQ(Edit(dlg, "CK")->text(), "-2.800");
        for (const char* name : {"ResX", "ResY", "SizeX", "SizeY", "CK"})
            EXPECT_FALSE(Edit(dlg, name)->isEnabled()) << name;
        EXPECT_TRUE(Edit(dlg, "CameraId")->isEnabled());

        type->setCurrentIndex(0);
        for (const char* name : {"ResX", "ResY", "SizeX", "SizeY", "CK"})
            EXPECT_TRUE(Edit(dlg, name)->isEnabled()) << name;
        EXPECT_FALSE(Edit(dlg, "CameraId")->isEnabled());
        type->setCurrentIndex(3);
        dlg.findChild<QPushButton*>("OK")->click();
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
    }
    auto di = Committed();
    ASSERT_TRUE(di);
    EXPECT_EQ(di->GetInt(4), 3);
    EXPECT_EQ(di->GetInt(5), 4320);
    EXPECT_EQ(di->GetInt(6), 2880);
    EXPECT_NEAR(di->GetDouble(7), 35.968, 1e-9); // stored in mm, written with 12 decimals
    EXPECT_NEAR(di->GetDouble(10), -28.0, 1e-9);
}

TEST_F(CameraDialogTest, UnknownStoredTypeLeavesTheComboEmpty)
{
    Store(4, sORQ_DataValue::Int(77));
    cORQ_DlgEditCameras dlg(false, m_camera1);
    EXPECT_EQ(dlg.windowTitle(), "Edit camera");
    EXPECT_EQ(dlg.findChild<QComboBox*>("CameraType")->currentIndex(), -1);
    dlg.reject();
    EXPECT_EQ(Committed()->GetInt(4), 77);
}

TEST_F(CameraDialogTest, EditsLocksAndValidatorsWriteThroughAndCancelRollsBack)
{
    {
        cORQ_DlgEditCameras dlg(false, m_camera1);
        Finish(Edit(dlg, "Name"), "Body 1");
        Finish(Edit(dlg, "A1"), "0.00001234");
        dlg.findChild<QCheckBox*>("LockA1")->setChecked(false);
        dlg.findChild<QCheckBox*>("VariantPP")->setChecked(true);
        // A leading minus or too many decimals never finishes the edit.
        QLineEdit* xh = Edit(dlg, "XH");
        dlg.show();
        xh->setFocus();
        xh->clear();
        QTest::keyClicks(xh, "-5");
        EXPECT_EQ(xh->text(), "5");
        QTest::keyClicks(xh, "0000");
        EXPECT_FALSE(xh->hasAcceptableInput()); // above 10000
        EXPECT_EQ(Edit(dlg, "ResX")->validator()->inherits("QIntValidator"), true);
        dlg.accept();
    }
    auto di = Committed();
    EXPECT_EQ(di->GetString(0), "Body 1");
    EXPECT_NEAR(di->GetDouble(17), 0.00001234, 1e-15);
    EXPECT_FALSE(di->GetBool(16));
    EXPECT_TRUE(di->GetBool(11));
    EXPECT_EQ(di->GetDouble(13), DBL_MAX); // the refused text was never written
    {
        cORQ_DlgEditCameras dlg(false, m_camera1);
        EXPECT_FALSE(dlg.findChild<QCheckBox*>("LockA1")->isChecked());
        EXPECT_TRUE(dlg.findChild<QCheckBox*>("VariantPP")->isChecked());
        Finish(Edit(dlg, "Name"), "dropped");
        dlg.findChild<QPushButton*>("Cancel")->click();
    }
    EXPECT_EQ(Committed()->GetString(0), "Body 1");
}

TEST_F(CameraDialogTest, TransferModeAndDirectory)
{
    QStringList starts;
    QString answer = "/media/images";
    gORQ_SetComponentDirAsker([&](QWidget*, const QString& title, const QString& start) {
        EXPECT_EQ(title, "Select Dir");
        starts << start;
        return answer;
    });
    QSettings("Velmar Optics", "ORQ").setValue("GUI/LastSelectedImageDir", "/start");
    cORQ_DlgEditCameras dlg(false, m_camera1);
    auto* mode = dlg.findChild<QComboBox*>("TransferMode");
    struct Case {
        int index;
        bool enabled;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, false}}) {
        mode->setCurrentIndex(c.index);
        EXPECT_EQ(Edit(dlg, "TransferDir")->isEnabled(), c.enabled) << c.index;
        EXPECT_EQ(dlg.findChild<QPushButton*>("SelectDir")->isEnabled(), c.enabled) << c.index;
        EXPECT_EQ(dlg.GetModel()->GetValueText(0, 30), QString::number(c.index));
    }
    dlg.OnSelectTransferDir();
    EXPECT_EQ(starts, QStringList{"/start"});
    EXPECT_EQ(dlg.GetModel()->GetValueText(0, 31), "/media/images");
    answer.clear(); // cancelled: an empty directory is written
    dlg.OnSelectTransferDir();
    EXPECT_EQ(dlg.GetModel()->GetValueText(0, 31), "");
    dlg.accept();
}

TEST_F(CameraDialogTest, ExportWithTheComponentFormatOpensTheComponentDialog)
{
    QStringList filters;
    QString chosen;
    gORQ_SetComponentFileAsker([&](QWidget*, bool open, const QString&, const QString& filter, const QString&) {
        EXPECT_FALSE(open);
        filters << filter;
        return sORQ_FileChoice{privateFolder() + "/cam.out", chosen.isEmpty() ? filter.split(";;").first() : chosen};
    });
    CompTest::DialogCloser closer("cORQ_DlgComponentImExport");
    cORQ_DlgEditCameras dlg(false, m_camera1);
    Finish(Edit(dlg, "Name"), "exported");
    dlg.OnExport();
    ASSERT_EQ(closer.Titles(), QStringList{"Select components to export"});
    EXPECT_EQ(filters[0].split(";;").first(), m_instance->GetText("ids_FileFormat_Components"));
    EXPECT_EQ(Committed()->GetString(0), "exported"); // export commits first
    const QStringList all = filters[0].split(";;");
    if (all.size() > 1) { // a factory format writes at once, without a dialog
        chosen = all[1];
        dlg.OnExport();
        EXPECT_EQ(closer.Titles().size(), 1);
        EXPECT_TRUE(QFile::exists(privateFolder() + "/cam.out"));
    }
    dlg.reject();
}

} // namespace
