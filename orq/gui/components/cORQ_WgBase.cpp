#include "cORQ_WgBase.h"

#include "ORQ_Settings.h"
#include "cORQ_ComponentDialogs.h"
#include "cORQ_DlgBase.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_ThemeHandler.h"
#include "qView_ListBase.h"

#include "ORQ_Log.h"

namespace {
ORQ_LOGGER("velmar.ORQ.WgBase")
}

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QSettings>
#include <QSpacerItem>
#include <QTextBrowser>
#include <QVBoxLayout>


cORQ_WgBase::cORQ_WgBase(int depth, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), depth(depth), newIconName(QStringLiteral("NewComponent"))
{
}

cORQ_WgBase::~cORQ_WgBase()
{
    // The view outlives this part of the page and reports its selection while
    // it is torn down: the page must no longer hear it.
    if (view)
        disconnect(view, nullptr, this, nullptr);
}

QString cORQ_WgBase::Text(const QString& id)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        return instance->GetText(id);
    return cORQ_GuiServices::Get().GetText(id);
}

zeph::cZEPH_Conduit* cORQ_WgBase::Session()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetConduit() : nullptr;
}

cORQ_PushButton* cORQ_WgBase::MakeButton(const QString& icon, bool small, const QString& tooltip)
{
    auto* button = new cORQ_PushButton(icon, small, depth, this);
    if (!tooltip.isEmpty())
        button->setToolTip(tooltip);
    return button;
}

void cORQ_WgBase::SetupUi(bool showClose)
{
    grid = new QGridLayout(this);
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 1);

    auto* header = new QLabel(tr("%1").arg(pluralName), this);
    header->setObjectName("Header1");
    grid->addWidget(header, 0, 0, 1, 2);

    auto* searchRow = new QHBoxLayout();
    auto* search = new cORQ_SearchEdit(this);
    search->setObjectName("SearchBox");
    search->setPlaceholderText(tr("Search"));
    search->setProperty("depth", depth);
    searchRow->addWidget(search);
    searchRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    sortBox = new QComboBox(this);
    sortBox->setInsertPolicy(QComboBox::InsertAlphabetically);
    sortBox->setFixedWidth(25 * fontMetrics().horizontalAdvance(QLatin1Char('X')));
    sortBox->setProperty("depth", depth);
    searchRow->addWidget(sortBox);
    CreateView();
    auto* listStyle = MakeButton("ListStyle", true, tr("List view"));
    auto* iconStyle = MakeButton("IconStyle", true, tr("Icon view"));
    searchRow->addWidget(listStyle);
    searchRow->addWidget(iconStyle);
    grid->addLayout(searchRow, 1, 0);

    auto* infoFrame = new QFrame(this);
    infoFrame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    auto* infoBox = new QVBoxLayout(infoFrame);
    infoBox->setContentsMargins(0, 0, 0, 0);
    auto* infoHeader = new QLabel(tr("Information"), infoFrame);
    infoHeader->setObjectName("InfoHeader");
    infoHeader->setProperty("depth", depth + 1);
    infoBox->addWidget(infoHeader);
    infoBrowser = new QTextBrowser(infoFrame);
    infoBrowser->setObjectName("InfoHeader");
    infoBrowser->setProperty("depth", depth);
    infoBox->addWidget(infoBrowser);
    auto* itemButtons = new QHBoxLayout();
    buttonEdit = MakeButton("Edit", true, tr("Edit the %1").arg(singularName));
    buttonDuplicate = MakeButton("Duplicate", true, tr("Duplicate the %1").arg(singularName));
    buttonDelete = MakeButton("Delete", true, tr("Delete the %1").arg(singularName));
    itemButtons->addWidget(buttonEdit);
    itemButtons->addWidget(buttonDuplicate);
    itemButtons->addWidget(buttonDelete);
    itemButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    infoBox->addLayout(itemButtons);
    grid->addWidget(infoFrame, 2, 1);

    bottomRow = new QWidget(this);
    auto* bottom = new QHBoxLayout(bottomRow);
    bottom->setContentsMargins(0, 0, 0, 0);
    buttonNew = MakeButton(newIconName, false, tr("Create new %1").arg(singularName));
    buttonImport = MakeButton("Import", false, tr("Import"));
    buttonExport = MakeButton("Export", false, tr("Export"));
    bottom->addWidget(buttonNew);
    bottom->addWidget(buttonImport);
    bottom->addWidget(buttonExport);
    bottom->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (showClose) {
        auto* ok = MakeButton("OK", false, tr("Close the dialog"));
        bottom->addWidget(ok);
        connect(ok, &QPushButton::clicked, this, &cORQ_WgBase::CloseDialog);
    }
    grid->addWidget(bottomRow, 3, 0, 1, 2);

    SetupExtraUi(showClose);

    connect(search, &QLineEdit::textChanged, this, &cORQ_WgBase::OnFilterTextChanged);
    connect(sortBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &cORQ_WgBase::OnSortingChanged);
    connect(buttonNew, &QPushButton::clicked, this, &cORQ_WgBase::OnNew);
    connect(buttonImport, &QPushButton::clicked, this, &cORQ_WgBase::OnImport);
    connect(buttonExport, &QPushButton::clicked, this, &cORQ_WgBase::OnExport);
    connect(buttonDelete, &QPushButton::clicked, this, &cORQ_WgBase::OnDeleteSelected);
    connect(buttonDuplicate, &QPushButton::clicked, this, &cORQ_WgBase::OnDuplicate);
    connect(buttonEdit, &QPushButton::clicked, this, &cORQ_WgBase::OnEdit);
    if (view) {
        connect(listStyle, &QPushButton::clicked, view, &qView_ListBase::OnViewModeList);
        connect(iconStyle, &QPushButton::clicked, view, &qView_ListBase::OnViewModeIcon);
        connect(view, &qView_ListBase::SelectionChanged, this, &cORQ_WgBase::OnSelectionChanged);
        connect(view, &qView_ListBase::SelectionChanged, this, &cORQ_WgBase::UpdateButtons);
        connect(view, &qView_ListBase::CurrentChanged, this, &cORQ_WgBase::OnCurrentChanged);
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { OnEdit(); });
        connect(view, &qView_ListBase::DeleteByKey, this, &cORQ_WgBase::OnDeleteSelected);
    }

    QList<QPair<QString, int>> entries;
    GetSortEntries(entries);
    {
        const QSignalBlocker blocker(sortBox);
        cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
        for (const auto& entry : entries) {
            const QString text = Text(entry.first);
            sortBox->addItem(theme->GetIcon("SortAsc"), text, QVariant::fromValue(qMakePair(entry.second, 1)));
            sortBox->addItem(theme->GetIcon("SortDes"), text, QVariant::fromValue(qMakePair(entry.second, 2)));
        }
    }

    if (view && view->model() && view->model()->rowCount() > 0)
        view->setCurrentIndex(view->model()->index(0, 0));

    connect(cORQ_GuiServices::Get().GetThemeHandler(), &cORQ_ThemeHandler::OnThemeChanged, this,
            &cORQ_WgBase::OnThemeChanged);
}

void cORQ_WgBase::SetupExtraUi(bool) {}

void cORQ_WgBase::PlaceView(qView_ListBase* newView)
{
    view = newView;
    view->Init(Session());
    grid->addWidget(view, 2, 0);
}

void cORQ_WgBase::CreateView() {}

void cORQ_WgBase::GetSortEntries(QList<QPair<QString, int>>& entries)
{
    if (view)
        entries = view->GetSortEntries();
}

QString cORQ_WgBase::CreateNewItem()
{
    return view ? view->CreateNewItem() : QString();
}

void cORQ_WgBase::FinishNewItem(const QString& handle, bool accepted)
{
    if (view)
        view->FinishNewItem(handle, accepted);
}

void cORQ_WgBase::SortList(int column, int order)
{
    if (view)
        view->SortList(column, order);
}

QList<int> cORQ_WgBase::GetSelectedRows()
{
    return view ? view->GetSelectedRows() : QList<int>();
}

QString cORQ_WgBase::GetItemText(int row, int column)
{
    return view ? view->GetItemText(row, column) : QString();
}

void cORQ_WgBase::SetFilterText(const QString& text)
{
    if (view)
        view->SetFilterText(text);
}

QString cORQ_WgBase::InformationText(int row)
{
    return tr("<U><B>Name:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 0)) +
           tr("<U><B>Description:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 1)) +
           tr("<U><B>Created:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 2)) +
           tr("<U><B>Modified:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 3));
}

void cORQ_WgBase::UpdateInformation(int row)
{
    if (view && infoBrowser)
        infoBrowser->setText(InformationText(row));
}

void cORQ_WgBase::UpdateButtons()
{
    if (!view)
        return;
    const bool hasRows = view->model() && view->model()->rowCount() > 0;
    const bool deleteAllowed = hasRows && view->IsDeleteAllowed();
    const bool duplicateAllowed = hasRows && view->IsDuplicateAllowed();
    const int selected = GetSelectedRows().size();
    if (buttonDelete)
        buttonDelete->setEnabled(deleteAllowed);
    const bool single = duplicateAllowed && selected <= 1;
    for (cORQ_PushButton* button : {buttonDuplicate, buttonEdit, buttonExport})
        if (button)
            button->setEnabled(single);
}

void cORQ_WgBase::OnNew()
{
    if (buttonNew)
        buttonNew->setEnabled(false);
    const QString handle = CreateNewItem();
    if (handle.isEmpty())
        ORQ_LOG_DEBUG("empty handle");
    else
        ShowDlgEdit(handle);
    if (buttonNew)
        buttonNew->setEnabled(true);
}

void cORQ_WgBase::OnImport()
{
    const QString components = Text("ids_FileFormat_Components");
    const QString oldTemplates = Text("ids_FileFormat_OldTemplates");
    QSettings settings = ORQ_Settings();
    const QString startDir = settings.value("LastCompImportDir", QString()).toString();
    QString selectedFilter;
    const QString file = QFileDialog::getOpenFileName(this, tr("Import"), startDir,
                                                      components + ";;" + oldTemplates, &selectedFilter);
    ImportChosenFile(file, selectedFilter);
}

void cORQ_WgBase::ImportChosenFile(const QString& file, const QString& selectedFilter)
{
    if (file.isEmpty() || selectedFilter.isEmpty())
        return;
    cORQ_DlgBase::WriteSetting(ORQ_Settings(), "LastCompImportDir", QFileInfo(file).path());
    if (!view)
        return;
    sORQ_ImExportRequest request;
    request.import = true;
    request.file = file;
    request.oldFormat = selectedFilter == Text("ids_FileFormat_OldTemplates");
    gORQ_RunImExportDialog(this, request);
}

void cORQ_WgBase::OnExport()
{
    const QString components = Text("ids_FileFormat_Components");
    QString selectedFilter;
    const QString file = QFileDialog::getSaveFileName(this, tr("Export"), QString(), components, &selectedFilter);
    if (file.isEmpty() || selectedFilter.isEmpty())
        return;
    sORQ_ImExportRequest request;
    request.import = false;
    request.file = file;
    request.oldFormat = false;
    gORQ_RunImExportDialog(this, request);
}

void cORQ_WgBase::OnDeleteSelected()
{
    const auto answer = QMessageBox::question(this, tr("ORQ Crest - Delete component"),
                                              tr("Do your really want to delete these component(s)?"),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    if (answer != QMessageBox::Yes || !view)
        return;
    if (view->OnDeleteSelection() & 1)
        QMessageBox::warning(this, tr("ORQ Crest"),
                             tr("One or more components cannot be deleted: Component(s) of an existing template!\n"),
                             QMessageBox::Ok);
}

void cORQ_WgBase::OnDuplicate()
{
    if (view)
        view->OnDuplicate();
}

void cORQ_WgBase::OnEdit() {}

void cORQ_WgBase::EditSelectedItem(int kind)
{
    if (!view)
        return;
    const int row = view->currentIndex().row();
    const QString handle = view->GetSelectedItemPath();
    if (handle.isEmpty())
        return;
    // An existing item is edited, not created: its dialog must not treat it
    // as new.
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::eKind(kind);
    request.handle = handle;
    request.newItem = false;
    if (gORQ_RunEditDialog(this, request) == QDialog::Accepted)
        UpdateInformation(row);
}

void cORQ_WgBase::EditNewItem(int kind, const QString& handle)
{
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::eKind(kind);
    request.handle = handle;
    request.newItem = true;
    FinishNewItem(handle, gORQ_RunEditDialog(this, request) == QDialog::Accepted);
}

void cORQ_WgBase::OnSelectionChanged()
{
    UpdateButtons();
    if (view)
        view->viewport()->update();
}

void cORQ_WgBase::OnCurrentChanged(int iNewSelectionIndex)
{
    UpdateInformation(iNewSelectionIndex);
    currentRow = iNewSelectionIndex;
}

void cORQ_WgBase::OnFilterTextChanged(QString sFilter)
{
    if (view)
        SetFilterText(sFilter);
    UpdateButtons();
}

void cORQ_WgBase::OnSortingChanged(int iIndex)
{
    if (!view || !sortBox)
        return;
    const QVariant data = sortBox->itemData(iIndex);
    if (!data.canConvert<QPair<int, int>>())
        return;
    const auto entry = data.value<QPair<int, int>>();
    SortList(entry.first, entry.second);
}

void cORQ_WgBase::OnThemeChanged()
{
    if (!sortBox)
        return;
    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    const QIcon asc = theme->GetIcon("SortAsc");
    const QIcon des = theme->GetIcon("SortDes");
    for (int i = 0; i < sortBox->count(); ++i) {
        const auto entry = sortBox->itemData(i).value<QPair<int, int>>();
        if (entry.second == 1)
            sortBox->setItemIcon(i, asc);
        else if (entry.second == 2)
            sortBox->setItemIcon(i, des);
    }
}

void cORQ_WgBase::ShowDlgEdit(QString) {}
