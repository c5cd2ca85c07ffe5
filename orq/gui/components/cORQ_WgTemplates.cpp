#include "cORQ_WgTemplates.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

#include <QDialog>

cORQ_WgTemplates::cORQ_WgTemplates(int depth, bool showClose, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Template");
    pluralName = tr("Templates");
    newIconName = QStringLiteral("TemplatesAdd");
    SetupUi(showClose);
}

void cORQ_WgTemplates::CreateView()
{
    PlaceView(new qView_ListTemplates(depth, this));
}

void cORQ_WgTemplates::OnEdit()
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
    request.kind = sORQ_EditRequest::Template;
    request.handle = handle;
    request.newItem = false;
    if (gORQ_RunEditDialog(this, request) == QDialog::Accepted)
        UpdateInformation(row);
}

void cORQ_WgTemplates::ShowDlgEdit(QString sNewItemHandle)
{
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::Template;
    request.handle = sNewItemHandle;
    request.newItem = true;
    FinishNewItem(sNewItemHandle, gORQ_RunEditDialog(this, request) == QDialog::Accepted);
}
