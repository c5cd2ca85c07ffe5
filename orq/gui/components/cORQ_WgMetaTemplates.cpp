#include "cORQ_WgMetaTemplates.h"

#include "qMod_ListTemplatesComponents.h"

#include <QLineEdit>
#include <QTextEdit>

cORQ_WgMetaTemplates::cORQ_WgMetaTemplates(QWidget* parent, Qt::WindowFlags flags) : cORQ_WgBaseMeta(parent, flags)
{
    SetupUi();
}

void cORQ_WgMetaTemplates::Reload()
{
    if (!templatesModel)
        return;
    templatesModel->SelectDefaultPage();
    const QSignalBlocker blockName(name);
    const QSignalBlocker blockDescription(description);
    name->setText(templatesModel->GetItemText(0, 0));
    description->setPlainText(templatesModel->GetItemText(0, 1));
    created->setText(templatesModel->GetItemText(0, 2));
    modified->setText(templatesModel->GetItemText(0, 3));
}

void cORQ_WgMetaTemplates::OnDescriptionChanged()
{
    if (templatesModel)
        templatesModel->SetValueString(0, 1, description->toPlainText());
}

void cORQ_WgMetaTemplates::OnNameEditingFinished()
{
    if (templatesModel)
        templatesModel->SetValueString(0, 0, name->text());
}
