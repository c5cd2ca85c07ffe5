#include "cORQ_ComponentDialogs.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgAdapters.h"
#include "cORQ_WgCameras.h"
#include "cORQ_WgReferences.h"
#include "cORQ_WgScales.h"
#include "cORQ_WgTemplates.h"
#include "qMod_ListBase.h"
#include "qView_ListBase.h"

#include "qMod_TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QTimer>

namespace {

// Records the requested editing dialogs and answers with a fixed result.
class PagesTest : public ModTest::KernelFixture {
protected:
    void SetUp() override
    {
        KernelFixture::SetUp();
        FillCatalogue();
        gORQ_SetEditDialogRunner([this](QWidget*, const sORQ_EditRequest& request) {
            requests.push_back(request);
            return answer;
        });
    }
    void TearDown() override
    {
        gORQ_SetEditDialogRunner({});
        KernelFixture::TearDown();
    }
    static cORQ_PushButton* Button(QWidget* page, const QString& tooltip)
    {
        for (auto* b : page->findChildren<cORQ_PushButton*>())
            if (b->toolTip() == tooltip && b->isVisibleTo(page))
                return b;
        return nullptr;
    }
    static int Rows(cORQ_WgBase& page) { return page.GetView()->model()->rowCount(); }
    // Answers the next message boxes with the given buttons, in order.
    static void AnswerBoxes(QList<QMessageBox::StandardButton> buttons)
    {
        auto* timer = new QTimer();
        timer->setInterval(30);
        auto left = std::make_shared<QList<QMessageBox::StandardButton>>(buttons);
        auto ticks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [timer, left, ticks] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                box->button(left->takeFirst())->click();
            }
            if (left->isEmpty() || ++*ticks > 200)
                timer->deleteLater();
        });
        timer->start();
    }

    std::vector<sORQ_EditRequest> requests;
    int answer = QDialog::Rejected;
};

TEST_F(PagesTest, SortBoxHoldsTwoEntriesPerSortableColumn)
{
    cORQ_WgCameras page(0, true);
    QComboBox* sort = page.GetSortBox();
    const auto columns = page.GetView()->GetSortEntries();
    ASSERT_FALSE(columns.isEmpty());
    ASSERT_EQ(sort->count(), 2 * columns.size());
    for (int i = 0; i < columns.size(); ++i) {
        const auto asc = sort->itemData(2 * i).value<QPair<int, int>>();
        const auto des = sort->itemData(2 * i + 1).value<QPair<int, int>>();
        EXPECT_EQ(asc, qMakePair(columns[i].second, 1));
        EXPECT_EQ(des, qMakePair(columns[i].second, 2));
        EXPECT_EQ(sort->itemText(2 * i), sort->itemText(2 * i + 1));
    }
    // Sorting by the name descending puts "Camera B" first.
    const int nameDesc = [&] {
        for (int i = 0; i < sort->count(); ++i)
            if (sort->itemData(i).value<QPair<int, int>>() == qMakePair(0, 2))
                return i;
        return -1;
    }();
    if (nameDesc >= 0) {
        sort->setCurrentIndex(nameDesc);
        EXPECT_EQ(page.GetItemText(0, 0), "Camera B");
    }
}

TEST_F(PagesTest, InformationAndButtonStatesFollowTheSelection)
{
    cORQ_WgCameras page(0, true);
    ASSERT_EQ(Rows(page), 2);
    EXPECT_TRUE(page.GetInfoBrowser()->toHtml().contains(page.GetItemText(0, 0)));
    QPushButton* duplicate = Button(&page, "Duplicate the Camera");
    QPushButton* del = Button(&page, "Delete the Camera");
    QPushButton* newButton = Button(&page, "Create new Camera");
    ASSERT_TRUE(duplicate && del && newButton);

    page.GetView()->selectAll();
    EXPECT_EQ(page.GetSelectedRows().size(), 2);
    EXPECT_FALSE(duplicate->isEnabled());
    EXPECT_FALSE(Button(&page, "Edit the Camera")->isEnabled());
    EXPECT_FALSE(Button(&page, "Export")->isEnabled());
    EXPECT_EQ(del->isEnabled(), page.GetView()->IsDeleteAllowed());

    page.OnFilterTextChanged("no such camera");
    EXPECT_EQ(Rows(page), 0);
    EXPECT_FALSE(del->isEnabled());
    EXPECT_FALSE(duplicate->isEnabled());
    EXPECT_TRUE(newButton->isEnabled());
    EXPECT_TRUE(Button(&page, "Import")->isEnabled());
}

TEST_F(PagesTest, NewItemStaysOnlyWhenItsDialogIsAccepted)
{
    cORQ_WgCameras page(0, true);
    const int before = Rows(page);
    page.OnNew();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].newItem);
    EXPECT_EQ(requests[0].kind, sORQ_EditRequest::Camera);
    EXPECT_FALSE(requests[0].handle.isEmpty());
    EXPECT_EQ(Rows(page), before);

    answer = QDialog::Accepted;
    page.OnNew();
    EXPECT_EQ(Rows(page), before + 1);
    EXPECT_TRUE(Button(&page, "Create new Camera")->isEnabled());
}

TEST_F(PagesTest, EditingAnExistingItemIsNotANewItem)
{
    cORQ_WgTemplates page(0, false);
    page.GetView()->clearSelection();
    page.OnEdit();
    EXPECT_TRUE(requests.empty());  // nothing selected: no dialog

    page.GetView()->setCurrentIndex(page.GetView()->model()->index(0, 0));
    page.OnEdit();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, sORQ_EditRequest::Template);
    EXPECT_EQ(requests[0].handle, m_template);
    EXPECT_FALSE(requests[0].newItem);
    EXPECT_FALSE(requests[0].projectMode);
    EXPECT_EQ(Button(&page, "Close the dialog"), nullptr);
}

TEST_F(PagesTest, ReferenceTypeShowsInTheInformation)
{
    cORQ_WgReferences page(0, true);
    ASSERT_EQ(Rows(page), 1);
    const int type = page.GetItemInt(0, 6);
    page.UpdateInformation(0);
    const QString html = page.GetInfoBrowser()->toPlainText();
    EXPECT_EQ(html.contains("Fixed reference points"), type == 1 || type == 2) << type;
    page.GetView()->setCurrentIndex(page.GetView()->model()->index(0, 0));
    page.OnEdit();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, sORQ_EditRequest::Reference);
    EXPECT_EQ(requests[0].referenceType, type);
}

TEST_F(PagesTest, DeletingKeepsComponentsOfATemplateAndWarnsOnce)
{
    cORQ_WgCameras page(0, true);
    ASSERT_EQ(Rows(page), 2);
    page.GetView()->selectAll();
    AnswerBoxes({QMessageBox::Yes, QMessageBox::Ok});
    page.OnDeleteSelected();
    // The camera of the template stays, the other one is gone.
    ASSERT_EQ(Rows(page), 1);
    EXPECT_EQ(page.GetView()->GetModel()->GetItemPath(0), m_camera1);

    AnswerBoxes({QMessageBox::No});
    page.GetView()->selectAll();
    page.OnDeleteSelected();
    EXPECT_EQ(Rows(page), 1);
}

TEST_F(PagesTest, AdapterPageOpensTheDialogOfTheKind)
{
    cORQ_WgAdapters page(0, true);
    ASSERT_EQ(Rows(page), 2);
    // The base row's New button is not reachable; the three kinds' are.
    EXPECT_EQ(Button(&page, "Create new Adapter"), nullptr);
    ASSERT_TRUE(Button(&page, "Create new multi point adapter"));
    ASSERT_TRUE(Button(&page, "Create new Adapter group"));
    for (int row = 0; row < 2; ++row) {
        page.GetView()->setCurrentIndex(page.GetView()->model()->index(row, 0));
        page.OnEdit();
    }
    ASSERT_EQ(requests.size(), 2u);
    QSet<int> kinds;
    for (const auto& r : requests) {
        kinds << r.kind;
        EXPECT_FALSE(r.newItem);
    }
    EXPECT_EQ(kinds, (QSet<int>{sORQ_EditRequest::AdapterMultiPnts, sORQ_EditRequest::AdapterGroup}));

    requests.clear();
    Button(&page, "Create new two point adapter")->click();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, sORQ_EditRequest::AdapterTwoPnts);
    EXPECT_TRUE(requests[0].newItem);
    EXPECT_EQ(Rows(page), 2);  // cancelled: removed again
    answer = QDialog::Accepted;
    Button(&page, "Create new Adapter group")->click();
    EXPECT_EQ(Rows(page), 3);
}

} // namespace

namespace {

TEST_F(PagesTest, ImportRemembersTheFolderAndTheOldFormat)
{
    std::vector<sORQ_ImExportRequest> imports;
    gORQ_SetImExportDialogRunner([&](QWidget*, const sORQ_ImExportRequest& r) {
        imports.push_back(r);
        return int(QDialog::Accepted);
    });
    QSettings settings("Velmar Optics", "ORQ");
    settings.setValue("LastCompImportDir", "/before");
    cORQ_WgScales page(0, true);
    page.ImportChosenFile("/data/a/old.xml", "");  // cancelled: nothing changes
    page.ImportChosenFile("", cORQ_WgBase::Text("ids_FileFormat_Components"));
    EXPECT_TRUE(imports.empty());
    EXPECT_EQ(settings.value("LastCompImportDir").toString(), "/before");

    page.ImportChosenFile("/data/a/old.xml", cORQ_WgBase::Text("ids_FileFormat_OldTemplates"));
    page.ImportChosenFile("/data/b/new.cmp", cORQ_WgBase::Text("ids_FileFormat_Components"));
    gORQ_SetImExportDialogRunner({});
    ASSERT_EQ(imports.size(), 2u);
    EXPECT_TRUE(imports[0].import);
    EXPECT_TRUE(imports[0].oldFormat);
    EXPECT_EQ(imports[0].file, "/data/a/old.xml");
    EXPECT_FALSE(imports[1].oldFormat);
    EXPECT_EQ(settings.value("LastCompImportDir").toString(), "/data/b");
}

} // namespace
