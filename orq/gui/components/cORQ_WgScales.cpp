#include "cORQ_WgScales.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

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
    EditSelectedItem(sORQ_EditRequest::Scale);
}

void cORQ_WgScales::ShowDlgEdit(QString sNewItemHandle)
{
    EditNewItem(sORQ_EditRequest::Scale, sNewItemHandle);
}
