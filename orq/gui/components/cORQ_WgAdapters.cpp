#include "cORQ_WgAdapters.h"

#include "cORQ_ComponentDialogs.h"
#include "cORQ_StyledControls.h"
#include "qView_ListBase.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSpacerItem>
#include <QTextBrowser>

cORQ_WgAdapters::cORQ_WgAdapters(int depth, bool showClose, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Adapter");
    pluralName = tr("Adapters");
    SetupUi(showClose);
}

void cORQ_WgAdapters::CreateView()
{
    PlaceView(new qView_ListAdapters(depth, this));
}

void cORQ_WgAdapters::SetupExtraUi(bool showClose)
{
    // The base row's New would lead nowhere: this row takes its place.
    if (bottomRow)
        bottomRow->hide();
    auto* row = new QWidget(this);
    auto* box = new QHBoxLayout(row);
    box->setContentsMargins(0, 0, 0, 0);
    auto* multi = MakeButton("AdapterMultiPntsAdd", false, tr("Create new multi point adapter"));
    auto* two = MakeButton("AdapterTwoPntsAdd", false, tr("Create new two point adapter"));
    auto* group = MakeButton("AdapterGroupAdd", false, tr("Create new %1 group").arg(singularName));
    buttonImport = MakeButton("Import", false, tr("Import"));
    buttonExport = MakeButton("Export", false, tr("Export"));
    for (QWidget* w : {static_cast<QWidget*>(multi), static_cast<QWidget*>(two), static_cast<QWidget*>(group),
                       static_cast<QWidget*>(buttonImport), static_cast<QWidget*>(buttonExport)})
        box->addWidget(w);
    box->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (showClose) {
        auto* ok = MakeButton("OK", false, tr("Close the dialog"));
        box->addWidget(ok);
        connect(ok, &QPushButton::clicked, this, &cORQ_WgBase::CloseDialog);
    }
    grid->addWidget(row, 3, 0, 1, 2);
    connect(multi, &QPushButton::clicked, this, &cORQ_WgAdapters::OnNewMultiPntAdpater);
    connect(two, &QPushButton::clicked, this, &cORQ_WgAdapters::OnNewTwoPntAdpater);
    connect(group, &QPushButton::clicked, this, &cORQ_WgAdapters::OnNewAdapterGroup);
}

void cORQ_WgAdapters::UpdateInformation(int row)
{
    if (!view || !infoBrowser)
        return;
    infoBrowser->setText(tr("<U><B>Name:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 0)) +
                         tr("<U><B>Description:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 1)) +
                         tr("<U><B>Created:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 2)) +
                         tr("<U><B>Modified:</B></U><BR/>%1<BR/><BR/>").arg(GetItemText(row, 3)));
}

void cORQ_WgAdapters::CreateAndEdit(int kind, int dialogKind)
{
    auto* adapters = qobject_cast<qView_ListAdapters*>(view);
    if (!adapters)
        return;
    const QString handle = adapters->CreateAdapter(kind);
    if (handle.isEmpty())
        return;
    if (dialogKind == sORQ_EditRequest::AdapterMultiPnts)
        ShowDlgEditMultiPnts(handle);
    else if (dialogKind == sORQ_EditRequest::AdapterTwoPnts)
        ShowDlgEditTwoPnts(handle);
    else
        ShowDlgEditAdapterGroup(handle);
}

void cORQ_WgAdapters::OnNewMultiPntAdpater() { CreateAndEdit(0, sORQ_EditRequest::AdapterMultiPnts); }
void cORQ_WgAdapters::OnNewTwoPntAdpater() { CreateAndEdit(1, sORQ_EditRequest::AdapterTwoPnts); }
void cORQ_WgAdapters::OnNewAdapterGroup() { CreateAndEdit(2, sORQ_EditRequest::AdapterGroup); }

namespace {
int runNew(QWidget* parent, sORQ_EditRequest::eKind kind, const QString& handle)
{
    sORQ_EditRequest request;
    request.kind = kind;
    request.handle = handle;
    request.newItem = true;
    return gORQ_RunEditDialog(parent, request);
}
} // namespace

void cORQ_WgAdapters::ShowDlgEditMultiPnts(QString sNewItemHandle)
{
    FinishNewItem(sNewItemHandle, runNew(this, sORQ_EditRequest::AdapterMultiPnts, sNewItemHandle) == QDialog::Accepted);
}

void cORQ_WgAdapters::ShowDlgEditTwoPnts(QString sNewItemHandle)
{
    FinishNewItem(sNewItemHandle, runNew(this, sORQ_EditRequest::AdapterTwoPnts, sNewItemHandle) == QDialog::Accepted);
}

void cORQ_WgAdapters::ShowDlgEditAdapterGroup(QString sNewItemHandle)
{
    FinishNewItem(sNewItemHandle, runNew(this, sORQ_EditRequest::AdapterGroup, sNewItemHandle) == QDialog::Accepted);
}

void cORQ_WgAdapters::OnEdit()
{
    auto* adapters = qobject_cast<qView_ListAdapters*>(view);
    if (!adapters)
        return;
    const QString handle = adapters->GetSelectedItemPath();
    if (handle.isEmpty())
        return;
    sORQ_EditRequest request;
    request.handle = handle;
    // An existing adapter is edited, not created.
    request.newItem = false;
    const int kind = adapters->GetCurrentKind();
    bool known = true;
    if (kind == 4 || kind == 5) {
        request.kind = sORQ_EditRequest::AdapterMultiPnts;
    } else if (kind == 6 || kind == 7) {
        request.kind = sORQ_EditRequest::AdapterTwoPnts;
    } else if (kind == 8) {
        // The group dialog reads the catalogue: pending list edits go first.
        adapters->Commit();
        request.kind = sORQ_EditRequest::AdapterGroup;
    } else {
        known = false;
    }
    if (known)
        gORQ_RunEditDialog(this, request);
    OnCurrentChanged(currentRow);
}
