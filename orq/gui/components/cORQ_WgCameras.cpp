#include "cORQ_WgCameras.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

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
    EditSelectedItem(sORQ_EditRequest::Camera);
}

void cORQ_WgCameras::ShowDlgEdit(QString sNewItemHandle)
{
    EditNewItem(sORQ_EditRequest::Camera, sNewItemHandle);
}
