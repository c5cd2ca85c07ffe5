#include "cORQ_WgReferences.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

#include <QDialog>
#include <QTextBrowser>

namespace {
constexpr int kTypeColumn = 6;
constexpr int kUndefinedInt = int(0xFEDCDCEF);
} // namespace

cORQ_WgReferences::cORQ_WgReferences(int depth, bool showClose, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Reference");
    pluralName = tr("References");
    newIconName = QStringLiteral("ReferencesAdd");
    SetupUi(showClose);
}

void cORQ_WgReferences::CreateView()
{
    PlaceView(new qView_ListReferences(depth, this));
}

int cORQ_WgReferences::GetItemInt(int row, int column)
{
    auto* references = qobject_cast<qView_ListReferences*>(view);
    return references ? references->GetItemInt(row, column) : kUndefinedInt;
}

void cORQ_WgReferences::UpdateInformation(int row)
{
    if (!view || !infoBrowser)
        return;
    QString text = InformationText(row);
    const int type = GetItemInt(row, kTypeColumn);
    if (type == 2)
        text += tr("<BR/><BR/><B>Fixed reference points (weighted)</B>");
    else if (type == 1)
        text += tr("<BR/><BR/><B>Fixed reference points</B>");
    infoBrowser->setText(text);
}

void cORQ_WgReferences::OnEdit()
{
    if (!view)
        return;
    const int row = view->currentIndex().row();
    const QString handle = view->GetSelectedItemPath();
    if (handle.isEmpty())
        return;
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::Reference;
    request.handle = handle;
    request.newItem = false;
    request.referenceType = GetItemInt(row, kTypeColumn);
    if (gORQ_RunEditDialog(this, request) == QDialog::Accepted)
        UpdateInformation(row);
}

void cORQ_WgReferences::ShowDlgEdit(QString sNewItemHandle)
{
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::Reference;
    request.handle = sNewItemHandle;
    request.newItem = true;
    request.referenceType = GetItemInt(currentRow, kTypeColumn);
    FinishNewItem(sNewItemHandle, gORQ_RunEditDialog(this, request) == QDialog::Accepted);
}
