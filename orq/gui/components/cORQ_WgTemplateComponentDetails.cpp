#include "cORQ_WgTemplateComponentDetails.h"

#include "cORQ_StyledControls.h"
#include "cORQ_WgBase.h"
#include "qMod_CommonItems.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QSpinBox>
#include <QTextBrowser>
#include <QVBoxLayout>

cORQ_WgTemplateComponentDetails::cORQ_WgTemplateComponentDetails(bool projectMode, QWidget* parent,
                                                                 Qt::WindowFlags flags)
    : QWidget(parent, flags), projectMode(projectMode)
{
    detailsModel = new qMod_CommonTemplateComponentDetails(cORQ_WgBase::Session());
    box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    header = new QLabel("Information", this);
    header->setObjectName("InfoHeader");
    header->setProperty("depth", "1");
    box->addWidget(header);
    infoBrowser = new QTextBrowser(this);
    infoBrowser->setObjectName("InfoHeader");
    infoBrowser->setProperty("depth", "1");
    box->addWidget(infoBrowser);

    amountRow = new QWidget(this);
    auto* amountBoxLayout = new QHBoxLayout(amountRow);
    auto* amountLabel = new QLabel(tr("Amount:"), amountRow);
    amountLabel->setObjectName("InfoHeader");
    amountLabel->setProperty("depth", "1");
    amountBox = new QSpinBox(amountRow);
    amountBox->setRange(1, 999999);
    amountBox->setSingleStep(1);
    amountBox->setValue(1);
    amountBoxLayout->addWidget(amountLabel);
    amountBoxLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    amountBoxLayout->addWidget(amountBox);
    box->addWidget(amountRow);

    auto* buttons = new QHBoxLayout();
    buttonDelete = new cORQ_PushButton("Delete", true, 1, this);
    buttonDelete->setToolTip(tr("Delete component"));
    buttons->addWidget(buttonDelete);
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    box->addLayout(buttons);

    connect(buttonDelete, &QPushButton::clicked, this, &cORQ_WgTemplateComponentDetails::DeleteButtonClicked);
    connect(amountBox, QOverload<int>::of(&QSpinBox::valueChanged), this,
            &cORQ_WgTemplateComponentDetails::OnAdapterCntChanged);
}

cORQ_WgTemplateComponentDetails::~cORQ_WgTemplateComponentDetails()
{
    delete detailsModel;
}

void cORQ_WgTemplateComponentDetails::SetHeader(const QString& text)
{
    header->setText(text);
}

void cORQ_WgTemplateComponentDetails::SetKind(int kind)
{
    this->kind = kind;
    amountRow->setVisible(kind == 5 || kind == 7);
    // In a project only adapters and groups may leave; camera, reference and
    // scale are fixed by the measurement.
    if (projectMode)
        buttonDelete->setEnabled(kind >= 4 && kind <= 8);
}

void cORQ_WgTemplateComponentDetails::ShowComponent(int kind, const QString& handle, int amount)
{
    if (!infoBrowser)
        return;
    this->handle = handle;
    sORQ_ComponentDetails details;
    detailsModel->GetComponentInfo(kind, handle, &details);
    QString text = tr("<U><B>Name:</B></U><BR/>%1<BR/><BR/>").arg(details.sName) +
                   tr("<U><B>Description:</B></U><BR/>%1<BR/><BR/>").arg(details.sDescription) +
                   tr("<U><B>Created:</B></U><BR/>%1<BR/><BR/>").arg(details.sCreated) +
                   tr("<U><B>Modified:</B></U><BR/>%1<BR/><BR/>").arg(details.sModified);
    if (details.iReferenceType == 2)
        text += tr("<BR/><BR/><B>Fixed reference points (weighted)</B>");
    else if (details.iReferenceType == 1)
        text += tr("<BR/><BR/><B>Fixed reference points</B>");
    infoBrowser->setText(text);
    if (kind == 5 || kind == 7)
        amountBox->setValue(amount);
}
