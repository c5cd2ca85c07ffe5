#include "cORQ_CompDialogParts.h"

#include "cORQ_StyledControls.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

cORQ_PushButton* gORQ_MakeDialogButton(const QString& name, const QString& text, QWidget* parent)
{
    auto* button = new cORQ_PushButton(QString(), false, 1, parent);
    button->setObjectName(name);
    button->setText(text);
    return button;
}

void gORQ_AddDialogHeader(QVBoxLayout* layout, const QString& title, QWidget* parent)
{
    auto* header = new QLabel(title, parent);
    header->setObjectName(QStringLiteral("Header1"));
    header->setProperty("depth", 1);
    layout->addWidget(header);
    auto* separator = new QFrame(parent);
    separator->setObjectName(QStringLiteral("Separator"));
    separator->setProperty("depth", 1);
    separator->setFrameShape(QFrame::HLine);
    layout->addWidget(separator);
}
