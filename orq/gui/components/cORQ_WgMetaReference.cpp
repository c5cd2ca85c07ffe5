#include "cORQ_WgMetaReference.h"

#include "cORQ_WgBase.h"
#include "qMod_TableBase.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

cORQ_WgMetaReference::cORQ_WgMetaReference(QWidget* parent, Qt::WindowFlags flags) : cORQ_WgBaseMeta(parent, flags)
{
    SetupUi();
    auto* label = new QLabel(tr("Reference points type:"), this);
    label->setMinimumWidth(150);
    typeBox = new QComboBox(this);
    typeBox->setProperty("depth", "1");
    typeBox->setMinimumWidth(300);
    for (const char* id :
         {"ids_Cmb_RefPointType_Normal", "ids_Cmb_RefPointType_Fixed", "ids_Cmb_RefPointType_FixedWeighted"})
        typeBox->addItem(cORQ_WgBase::Text(id));
    grid->addWidget(label, 4, 0);
    grid->addWidget(typeBox, 4, 1);
    connect(typeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &cORQ_WgMetaReference::OnRefPntTypeChanged);
}

void cORQ_WgMetaReference::LoadData()
{
    if (!model)
        return;
    LoadCommon("Reference_Default");
    const int type = model->GetValueInt(0, 5);
    if (type >= 0 && type < typeBox->count())
        typeBox->setCurrentIndex(type);
}

void cORQ_WgMetaReference::OnRefPntTypeChanged(int index)
{
    if (model && index >= 0)
        model->SetValueInt(0, 5, index);
}
