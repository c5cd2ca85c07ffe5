#include "DemoTestSupport.h"
#include "ORQ_DemoSupport.h"
#include "QtListReferencesDA.h"
#include "QtZephDemoDA.h"

#include "qMod_ListBase.h"
#include "qView_ListBase.h"

#include <QHeaderView>
#include <QPushButton>
#include <QSettings>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using DemoTesting::DemoKernelTest;
using DemoTesting::LogCapture;
using DemoTesting::ReferencePointsModel;

QPushButton* Button(QWidget* dialog, const QString& text)
{
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// Edit, Commit, Rollback enabled?
std::vector<bool> ButtonStates(QWidget* dialog)
{
    return {Button(dialog, "Edit")->isEnabled(), Button(dialog, "Commit")->isEnabled(),
            Button(dialog, "Rollback")->isEnabled()};
}

// Whether the session handle still reaches a live session.
bool SessionAlive(zeph::hZEPH_Session handle)
{
    auto noop = [](const zeph::sZEPH_Event*, void*) { return 0; };
    if (zeph::gZEPH_Conduit_SetEventCB(handle, 20, noop, nullptr) != zeph::ZEPH_OK)
        return false;
    zeph::gZEPH_Conduit_RemoveEventCB(handle, 20, noop, nullptr);
    return true;
}

using QtZephDemoDATest = DemoKernelTest;

TEST_F(QtZephDemoDATest, LayoutAndButtonsWithoutModel)
{
    LogCapture log;
    char notOwned = 1;
    QtZephDemoDA dialog(nullptr, m_session.get(), &notOwned);
    EXPECT_EQ(dialog.geometry(), QRect(20, 50, 800, 800));
    EXPECT_EQ(dialog.GetTable()->model(), nullptr);
    const QFont font = Button(&dialog, "Edit")->font();
    EXPECT_TRUE(font.bold());
    EXPECT_EQ(font.pointSize(), 10);

    const std::vector<bool> first = {true, false, false}, editing = {false, true, true};
    EXPECT_EQ(ButtonStates(&dialog), first);
    QTest::mouseClick(Button(&dialog, "Edit"), Qt::LeftButton);
    EXPECT_TRUE(dialog.IsEditing());
    EXPECT_EQ(ButtonStates(&dialog), editing);
    QTest::mouseClick(Button(&dialog, "Commit"), Qt::LeftButton);
    EXPECT_FALSE(dialog.IsEditing());
    EXPECT_EQ(ButtonStates(&dialog), first);
    QTest::mouseClick(Button(&dialog, "Edit"), Qt::LeftButton);
    QTest::mouseClick(Button(&dialog, "Rollback"), Qt::LeftButton);
    EXPECT_EQ(ButtonStates(&dialog), first);

    // UpdateButtons follows the editing state, whatever the buttons show.
    Button(&dialog, "Commit")->setEnabled(true);
    dialog.UpdateButtons();
    EXPECT_EQ(ButtonStates(&dialog), first);

    dialog.done(QDialog::Rejected);
    EXPECT_EQ(log.Messages(), QStringList({"QtZephDemoDA::OnClickEdit()", "QtZephDemoDA::OnClickCommit()",
                                           "QtZephDemoDA::OnClickEdit()", "QtZephDemoDA::OnClickRollback()",
                                           "cAQtZephDemoDA::done(int r)"}));
}

TEST_F(QtZephDemoDATest, ButtonsDriveTheModelsEditCycle)
{
    const QString path = AddReference();
    char notOwned = 1;
    QtZephDemoDA dialog(nullptr, m_session.get(), &notOwned);
    auto* model = new ReferencePointsModel;
    ASSERT_EQ(model->OpenInterface(m_session.get(), path), 0);
    dialog.SetModel(model);
    EXPECT_EQ(dialog.GetTable()->model(), model);
    EXPECT_EQ(dialog.GetTable()->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);

    QTest::mouseClick(Button(&dialog, "Edit"), Qt::LeftButton);
    EXPECT_TRUE(model->IsEditing());
    EXPECT_TRUE(model->setData(model->index(1, 3), 31.5));
    QTest::mouseClick(Button(&dialog, "Commit"), Qt::LeftButton);
    EXPECT_FALSE(model->IsEditing());
    EXPECT_DOUBLE_EQ(CommittedPoint(path, 1, 3).dValue, 31.5);

    QTest::mouseClick(Button(&dialog, "Edit"), Qt::LeftButton);
    EXPECT_TRUE(model->setData(model->index(1, 3), 0.5));
    QTest::mouseClick(Button(&dialog, "Rollback"), Qt::LeftButton);
    EXPECT_FALSE(model->IsEditing());
    EXPECT_DOUBLE_EQ(CommittedPoint(path, 1, 3).dValue, 31.5);
    EXPECT_TRUE(WriteLockFree(path));
}

TEST_F(QtZephDemoDATest, ACallersSessionIsFreedOnlyWhenHandedOver)
{
    for (const bool handedOver : {false, true}) {
        std::unique_ptr<zeph::cZEPH_Conduit> session(StartSession());
        ASSERT_TRUE(session);
        const zeph::hZEPH_Session handle = session->GetSession();
        char flag = 1;
        {
            QtZephDemoDA dialog(nullptr, session.get(), handedOver ? nullptr : &flag);
            dialog.SetModel(new QtModelDemo);
        }
        if (handedOver) {
            session.release();
            EXPECT_FALSE(SessionAlive(handle));
        } else {
            EXPECT_TRUE(SessionAlive(handle));
        }
    }
}

TEST_F(QtZephDemoDATest, SessionEventsShowTheModelOnTheGuiThreadUntilTheDialogIsGone)
{
    char notOwned = 1;
    auto* dialog = new QtZephDemoDA(nullptr, m_session.get(), &notOwned);
    auto* model = new QtModelDemo;
    dialog->SetModel(model);
    dialog->GetTable()->setModel(nullptr);

    // A catalogue change is a session event of the dialog's class.
    ASSERT_FALSE(AddScale("Scale 1").isEmpty());
    EXPECT_TRUE(WaitFor([&] { return dialog->GetTable()->model() == model; }));

    // Gone, the dialog hears no more; events already on their way are dropped.
    ASSERT_FALSE(AddScale("Scale 2").isEmpty());
    delete dialog;
    ASSERT_FALSE(AddScale("Scale 3").isEmpty());
    QTest::qWait(200);
    EXPECT_TRUE(SessionAlive(m_session->GetSession()));
}

// The dialog's own session logs in as the library does: from the library's
// settings, replaced by the environment, and never writes the password.
TEST_F(QtZephDemoDATest, OwnSessionLogsInWithTheLibrarysKernelUser)
{
    const QString secret = "s3cret-demo";
    qputenv("ZEPH_KERNEL_USER", "developer");
    qputenv("ZEPH_KERNEL_PASSWORD", secret.toUtf8());
    struct Case {
        const char* name;
        QString settingsPassword;
        QByteArray environmentPassword;
        int createResult;
    };
    const Case cases[] = {
        {"settings", secret, QByteArray(), zeph::ZEPH_OK},
        {"wrong setting", "orq-kernel", QByteArray(), zeph::ZEPH_E_LOGIN},
        {"environment wins", "wrong", secret.toUtf8(), zeph::ZEPH_OK},
    };
    for (const Case& c : cases) {
        QSettings store("Velmar Optics", "ORQ");
        store.setValue("Kernel/User", "developer");
        store.setValue("Kernel/Password", c.settingsPassword);
        store.sync();
        if (c.environmentPassword.isEmpty())
            qunsetenv("ORQ_KERNEL_PASSWORD");
        else
            qputenv("ORQ_KERNEL_PASSWORD", c.environmentPassword);

        LogCapture log("velmar");
        QtZephDemoDA dialog(nullptr);
        ASSERT_NE(dialog.GetSession(), nullptr) << c.name;
        zeph::hZEPH_Interface handle = nullptr;
        EXPECT_EQ(dialog.GetSession()->CreateDI(zeph::ZEPH_DI_SCALE_CATALOG, &handle), c.createResult) << c.name;
        if (handle)
            zeph::cZEPH_DataInterface release(handle);
        for (const QString& line : log.Messages())
            EXPECT_FALSE(line.contains(secret) || line.contains("orq-kernel")) << c.name << ": " << line.toStdString();
    }
}

TEST_F(QtZephDemoDATest, WithoutAKernelSessionTheDialogStillWorks)
{
    qputenv("ZEPH_FAIL", "start");
    QtZephDemoDA dialog(nullptr);
    EXPECT_EQ(dialog.GetSession(), nullptr);
    QTest::mouseClick(Button(&dialog, "Edit"), Qt::LeftButton);
    EXPECT_TRUE(dialog.IsEditing());
}

using QtListReferencesDATest = DemoKernelTest;

TEST_F(QtListReferencesDATest, ListsTheScalesAndOnlyReportsClicks)
{
    AddScale("Scale A");
    AddScale("Scale B");
    LogCapture log;
    QtListReferencesDA dialog(nullptr, m_session.get());
    EXPECT_EQ(dialog.geometry(), QRect(20, 50, 800, 800));
    ASSERT_TRUE(dialog.GetList()->GetModel());
    EXPECT_EQ(dialog.GetList()->GetModel()->rowCount(), 2);

    dialog.show();
    QListView* list = dialog.GetList();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, first.center());
    QTest::mouseClick(Button(&dialog, "Delete"), Qt::LeftButton);
    EXPECT_EQ(log.Messages(), QStringList({"QtListReferencesDA::OnClickList(QModelIndex &index)",
                                           "QtListReferencesDA::OnImExport(QModelIndex &index)"}));
    // "Delete" deletes nothing.
    auto catalog = qORQ_BaseDI::Create(m_session.get(), QString::fromWCharArray(zeph::ZEPH_DI_SCALE_CATALOG));
    ASSERT_TRUE(catalog);
    ASSERT_EQ(catalog->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_SCALE_CATALOG)), 0);
    unsigned rows = 0;
    catalog->GetRowCount(&rows);
    EXPECT_EQ(rows, 2u);
}

TEST_F(QtListReferencesDATest, SessionOwnershipOfEachConstructor)
{
    {
        QtListReferencesDA dialog(nullptr);
        EXPECT_EQ(dialog.GetSession(), nullptr);
        EXPECT_EQ(dialog.GetList()->model()->rowCount(), 0);
    }
    enum Form { Lent, LentWithFlag, HandedOver };
    for (const Form form : {Lent, LentWithFlag, HandedOver}) {
        std::unique_ptr<zeph::cZEPH_Conduit> session(StartSession());
        ASSERT_TRUE(session);
        const zeph::hZEPH_Session handle = session->GetSession();
        char flag = 1;
        {
            std::unique_ptr<QtListReferencesDA> dialog;
            if (form == Lent)
                dialog = std::make_unique<QtListReferencesDA>(nullptr, session.get());
            else
                dialog = std::make_unique<QtListReferencesDA>(nullptr, session.get(), form == HandedOver ? nullptr : &flag);
            EXPECT_EQ(dialog->GetSession(), session.get());
        }
        if (form == HandedOver) {
            session.release();
            EXPECT_FALSE(SessionAlive(handle));
        } else {
            EXPECT_TRUE(SessionAlive(handle)) << form;
        }
    }
}

// Pictures of both dialogs in both themes (ORQ_GRAB_DIR); the dialogs wear
// the theme and follow its change.
TEST_F(QtListReferencesDATest, BothDialogsFollowTheTheme)
{
    AddScale("Scale A");
    AddScale("Scale B");
    const QString path = AddReference();
    char notOwned = 1;
    QtZephDemoDA zeph(nullptr, m_session.get(), &notOwned);
    auto* model = new ReferencePointsModel;
    ASSERT_EQ(model->OpenInterface(m_session.get(), path), 0);
    zeph.SetModel(model);
    QtListReferencesDA list(nullptr, m_session.get());

    QRgb background[2][2];
    for (const int themeIndex : {0, 1}) {
        theme()->SetTheme(themeIndex);
        int i = 0;
        for (QDialog* dialog : {static_cast<QDialog*>(&zeph), static_cast<QDialog*>(&list)}) {
            const QImage image = dialog->grab().toImage();
            background[themeIndex][i++] = image.pixel(image.width() - 3, image.height() - 3);
        }
        grab(&zeph, QString("QtZephDemoDA_%1").arg(themeIndex));
        grab(&list, QString("QtListReferencesDA_%1").arg(themeIndex));
    }
    EXPECT_NE(background[0][0], background[1][0]);
    EXPECT_NE(background[0][1], background[1][1]);
}

} // namespace
