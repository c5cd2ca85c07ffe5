#include "cORQ_WgCameras.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

#include <QDialog>

cORQ_WgCameras::cORQ_WgCameras(int depth, bool showClose, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgBase(depth, parent, flags)
{
    singularName = tr("Camera");
    pluralName = tr("Cameras");
    newIconName = QStringLiteral("CamerasAdd");
    SetupUi(showClose);
}

void cORQ_WgCameras::CreateView()
{
    PlaceView(new qView_ListCameras(depth, this));
}

void cORQ_WgCameras::OnEdit()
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
    request.kind = sORQ_EditRequest::Camera;
    request.handle = handle;
    request.newItem = false;
    if (gORQ_RunEditDialog(this, request) == QDialog::Accepted)
        UpdateInformation(row);
}

void cORQ_WgCameras::ShowDlgEdit(QString sNewItemHandle)
{
    sORQ_EditRequest request;
    request.kind = sORQ_EditRequest::Camera;
    request.handle = sNewItemHandle;
    request.newItem = true;
    FinishNewItem(sNewItemHandle, gORQ_RunEditDialog(this, request) == QDialog::Accepted);
}
