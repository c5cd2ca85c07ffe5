#include "cORQ_WgBaseMeta.h"

#include "qMod_TableBase.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTextEdit>

cORQ_WgBaseMeta::cORQ_WgBaseMeta(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {}

void cORQ_WgBaseMeta::SetupUi()
{
    grid = new QGridLayout(this);
    auto label = [this](const QString& text, int minWidth, int row) {
        auto* l = new QLabel(text, this);
        l->setMinimumWidth(minWidth);
        grid->addWidget(l, row, 0);
    };
    name = new QLineEdit(this);
    description = new QTextEdit(this);
    created = new QLineEdit(this);
    modified = new QLineEdit(this);
    created->setReadOnly(true);
    modified->setReadOnly(true);
    for (QLineEdit* e : {name, created, modified})
        e->setMinimumWidth(300);
    description->setMinimumWidth(300);
    description->setMinimumHeight(150);
    description->setMaximumHeight(300);
    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(description),
                       static_cast<QWidget*>(created), static_cast<QWidget*>(modified)})
        w->setProperty("depth", "1");
    label(tr("Reference name:"), 300, 0);
    grid->addWidget(name, 0, 1);
    label(tr("Description:"), 150, 1);
    grid->addWidget(description, 1, 1);
    label(tr("Created:"), 150, 2);
    grid->addWidget(created, 2, 1);
    label(tr("Modified:"), 150, 3);
    grid->addWidget(modified, 3, 1);
    connect(description, &QTextEdit::textChanged, this, [this] { OnDescriptionChanged(); });
    connect(name, &QLineEdit::editingFinished, this, [this] { OnNameEditingFinished(); });
}

void cORQ_WgBaseMeta::LoadCommon(const QString& page)
{
    if (!model)
        return;
    model->SelectPage(page);
    // Filling the fields must not write the same texts back.
    const QSignalBlocker blockName(name);
    const QSignalBlocker blockDescription(description);
    name->setText(model->GetValueText(0, 0, 2));
    description->setPlainText(model->GetValueText(0, 1, 2));
    created->setText(model->GetValueText(0, 2, 2));
    modified->setText(model->GetValueText(0, 3, 2));
}

void cORQ_WgBaseMeta::WriteName()
{
    if (model)
        model->SetValueString(0, 0, name->text());
}

void cORQ_WgBaseMeta::WriteDescription()
{
    if (model)
        model->SetValueString(0, 1, description->toPlainText());
}
