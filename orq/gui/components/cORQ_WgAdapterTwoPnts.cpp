#include "cORQ_WgAdapterTwoPnts.h"

#include "cORQ_DblValidator.h"
#include "cORQ_WgMetaAdapter.h"
#include "qMod_TableModels.h"
#include "qView_TableBase.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

cORQ_WgAdapterTwoPnts::cORQ_WgAdapterTwoPnts(QWidget* parent, Qt::WindowFlags flags, int,
                                             qMod_TableAdapterTwoPnts* model)
    : QWidget(parent, flags), model(model)
{
    auto* box = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->addWidget(tabs);
    const int width = int(logicalDpiX() / 96.0 * 150);

    auto* matchTab = new QWidget(tabs);
    auto* grid = new QGridLayout(matchTab);
    auto label = [&](const QString& text) {
        auto* l = new QLabel(text, matchTab);
        l->setMinimumWidth(width);
        return l;
    };
    auto field = [&] {
        auto* f = new QLineEdit(matchTab);
        f->setMaximumWidth(width);
        f->setProperty("depth", "1");
        return f;
    };
    const QString unit = model ? model->GetUnitText() : QString();
    adapt1 = field();
    adapt2 = field();
    dist12 = field();
    adapt3 = field();
    dist23 = field();
    for (QLineEdit* f : {adapt1, adapt2, adapt3})
        f->setValidator(new QIntValidator(0, 10000, f));
    for (QLineEdit* f : {dist12, dist23}) {
        auto* validator = new cORQ_DblValidator(0, 10000, 8, f);
        validator->setNotation(QDoubleValidator::StandardNotation);
        f->setValidator(validator);
    }
    grid->addWidget(label(tr("Adapter point 1:")), 0, 0);
    grid->addWidget(adapt1, 0, 1);
    grid->addWidget(label(tr("Adapter point 2:")), 1, 0);
    grid->addWidget(adapt2, 1, 1);
    grid->addWidget(label(tr("Distance (point 1 -> point 2):")), 2, 0);
    grid->addWidget(dist12, 2, 1);
    grid->addWidget(new QLabel(unit, matchTab), 2, 2);
    check3Pnt = new QCheckBox(tr("Use third point for direction"), matchTab);
    grid->addWidget(check3Pnt, 3, 0, 1, 3);
    labelAdapt3 = label(tr("Adapter point 3:"));
    grid->addWidget(labelAdapt3, 4, 0);
    grid->addWidget(adapt3, 4, 1);
    labelOptional = new QLabel(tr("(optional)"), matchTab);
    grid->addWidget(labelOptional, 4, 2);
    labelDist23 = label(tr("Distance (point 2 -> point 3):"));
    grid->addWidget(labelDist23, 5, 0);
    grid->addWidget(dist23, 5, 1);
    unitDist23 = new QLabel(unit, matchTab);
    grid->addWidget(unitDist23, 5, 2);
    grid->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 6, 0);

    auto* targets = new qView_TableAdapterTwoPnts(tabs);
    targets->SetModel(model);
    if (model)
        model->SetShowNewRow(true);
    auto* delegate = new qDele_AdapterTwoPntsComboBox(targets);
    targets->setItemDelegate(delegate);
    if (model)
        connect(delegate, &qDele_AdapterTwoPntsComboBox::updateData, model, &qMod_TableAdapterTwoPnts::OnModifyCB);

    meta = new cORQ_WgMetaAdapter(tabs, true);
    meta->SetModel(model);
    tabs->addTab(meta, tr("Details"));
    tabs->addTab(matchTab, tr("Adapter match points"));
    tabs->addTab(targets, tr("Target points"));

    connect(check3Pnt, &QCheckBox::stateChanged, this, &cORQ_WgAdapterTwoPnts::OnCheck3PntStateChanged);
    connect(adapt1, &QLineEdit::editingFinished, this, &cORQ_WgAdapterTwoPnts::OnEAdapt1EditingFinished);
    connect(adapt2, &QLineEdit::editingFinished, this, &cORQ_WgAdapterTwoPnts::OnEAdapt2EditingFinished);
    connect(adapt3, &QLineEdit::editingFinished, this, &cORQ_WgAdapterTwoPnts::OnEAdapt3EditingFinished);
    connect(dist12, &QLineEdit::editingFinished, this, &cORQ_WgAdapterTwoPnts::OnEDistEditingFinished);
    connect(dist23, &QLineEdit::editingFinished, this, &cORQ_WgAdapterTwoPnts::OnEDist1EditingFinished);
    connect(tabs, &QTabWidget::currentChanged, this, &cORQ_WgAdapterTwoPnts::OnTabChanged);

    tabs->setCurrentIndex(0);
    UpdateThirdPointState();
    LoadFields();
    if (model)
        meta->LoadData();
}

QLineEdit* cORQ_WgAdapterTwoPnts::GetField(int column) const
{
    switch (column) {
    case 0: return adapt1;
    case 1: return adapt2;
    case 2: return adapt3;
    case 3: return dist12;
    case 4: return dist23;
    default: return nullptr;
    }
}

void cORQ_WgAdapterTwoPnts::LoadFields()
{
    if (!model)
        return;
    model->SelectPage("Adapter_TwoPoints");
    adapt1->setText(model->GetValueText(0, 0, 8));
    adapt2->setText(model->GetValueText(0, 1, 8));
    dist12->setText(model->GetValueText(0, 3, 8));
    const QString point3 = model->GetValueText(0, 2, 8);
    const QString distance23 = model->GetValueText(0, 4, 8);
    if (!point3.isEmpty() || !distance23.isEmpty()) {
        adapt3->setText(point3);
        dist23->setText(distance23);
        check3Pnt->setChecked(true);
    } else {
        check3Pnt->setChecked(false);
    }
    UpdateThirdPointState();
}

void cORQ_WgAdapterTwoPnts::UpdateThirdPointState()
{
    const bool on = check3Pnt->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(labelAdapt3), static_cast<QWidget*>(adapt3),
                       static_cast<QWidget*>(labelOptional), static_cast<QWidget*>(labelDist23),
                       static_cast<QWidget*>(dist23), static_cast<QWidget*>(unitDist23)})
        w->setEnabled(on);
}

void cORQ_WgAdapterTwoPnts::OnCheck3PntStateChanged(int) { UpdateThirdPointState(); }

void cORQ_WgAdapterTwoPnts::Write(int column, QLineEdit* field)
{
    if (model)
        model->SetValueText(0, column, field->text());
}

void cORQ_WgAdapterTwoPnts::OnEAdapt1EditingFinished() { Write(0, adapt1); }
void cORQ_WgAdapterTwoPnts::OnEAdapt2EditingFinished() { Write(1, adapt2); }
void cORQ_WgAdapterTwoPnts::OnEAdapt3EditingFinished() { Write(2, adapt3); }
void cORQ_WgAdapterTwoPnts::OnEDistEditingFinished() { Write(3, dist12); }
void cORQ_WgAdapterTwoPnts::OnEDist1EditingFinished() { Write(4, dist23); }

void cORQ_WgAdapterTwoPnts::OnTabChanged(int iNewTab)
{
    if (!model)
        return;
    if (iNewTab == 0)
        meta->LoadData();
    else if (iNewTab == 1)
        model->SelectPage("Adapter_TwoPoints");
    else if (iNewTab == 2)
        model->SelectPage("Adapter_TargetDistances");
}

void cORQ_WgAdapterTwoPnts::OnActivate()
{
    tabs->setCurrentIndex(0);
    if (model)
        meta->LoadData();
}
