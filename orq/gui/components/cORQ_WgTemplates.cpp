#include "cORQ_WgTemplates.h"

#include "cORQ_ComponentDialogs.h"
#include "qView_ListBase.h"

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
    EditSelectedItem(sORQ_EditRequest::Template);
}

void cORQ_WgTemplates::ShowDlgEdit(QString sNewItemHandle)
{
    EditNewItem(sORQ_EditRequest::Template, sNewItemHandle);
}
