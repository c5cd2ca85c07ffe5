#include "cORQ_WgScales.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

#include <QDialog>

cORQ_WgScales::cORQ_WgScales(int depth, bool showClose, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Scale");
    pluralName = tr("Scales");
    newIconName = QStringLiteral("ScalesAdd");
    SetupUi(showClose);
}

void cORQ_WgScales::CreateView()
{
    PlaceView(new qView_ListScales(depth, this));
}

void cORQ_WgScales::OnEdit()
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
    request.kind = sORQ_EditRequest::Scale;
    request.handle = handle;
    request.newItem = false;
    if (gORQ_RunEditDialog(this, request) == QDialog::Accepted)
        UpdateInformation(row);
}

void cORQ_WgScales::ShowDlgEdit(QString sNewItemHandle)
{
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::Scale;
    request.handle = sNewItemHandle;
    request.newItem = true;
    FinishNewItem(sNewItemHandle, gORQ_RunEditDialog(this, request) == QDialog::Accepted);
}
