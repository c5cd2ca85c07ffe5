#include "cORQ_WgMetaAdapter.h"

#include "qMod_TableBase.h"

#include <QCheckBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpacerItem>
#include <QTextEdit>

#include <cfloat>

namespace {
constexpr int kDistanceColumn = 5;
constexpr int kAmountColumn = 6;

double parseLocal(const QString& text)
{
    bool ok = false;
    const double value = QLocale::system().toDouble(text, &ok);
    return ok ? value : 0.0;
}
} // namespace

cORQ_WgMetaAdapter::cORQ_WgMetaAdapter(QWidget* parent, bool twoPoint, Qt::WindowFlags flags)
    : cORQ_WgBaseMeta(parent, flags), twoPoint(twoPoint)
{
    SetupUi();
}

void cORQ_WgMetaAdapter::SetupUi()
{
    grid = new QGridLayout(this);
    auto label = [this](const QString& text, int minWidth, int row) {
        auto* l = new QLabel(text, this);
        l->setMinimumWidth(minWidth);
        grid->addWidget(l, row, 0);
    };
    name = new QLineEdit(this);
    name->setMinimumWidth(300);
    label(tr("Reference name:"), 300, 0);
    grid->addWidget(name, 0, 1);

    description = new QTextEdit(this);
    description->setMinimumWidth(300);
    description->setMinimumHeight(150);
    description->setMaximumHeight(300);
    label(tr("Description:"), 150, 1);
    grid->addWidget(description, 1, 1);

    checkDistance = new QCheckBox(tr("Max. distance between adapter points"), this);
    checkDistance->setMinimumWidth(320);
    distance = new QLineEdit(this);
    distance->setMaximumWidth(150);
    auto* distanceValidator = new QDoubleValidator(0, 1000, 8, distance);
    distanceValidator->setNotation(QDoubleValidator::StandardNotation);
    distance->setValidator(distanceValidator);
    unitLabel = new QLabel(tr("mm"), this);
    auto* distanceBox = new QHBoxLayout();
    distanceBox->addWidget(distance);
    distanceBox->addWidget(unitLabel);
    distanceBox->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    grid->addWidget(checkDistance, 2, 0);
    grid->addLayout(distanceBox, 2, 1);

    if (!twoPoint) {
        checkAmount = new QCheckBox(tr("Min. amount of measured adapter points"), this);
        checkAmount->setMinimumWidth(320);
        amount = new QLineEdit(this);
        amount->setMaximumWidth(150);
        auto* amountValidator = new QDoubleValidator(0, 100, 8, amount);
        amountValidator->setNotation(QDoubleValidator::StandardNotation);
        amount->setValidator(amountValidator);
        auto* amountBox = new QHBoxLayout();
        amountBox->addWidget(amount);
        amountBox->addWidget(new QLabel(tr("%"), this));
        amountBox->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        grid->addWidget(checkAmount, 3, 0);
        grid->addLayout(amountBox, 3, 1);
    }

    created = new QLineEdit(this);
    modified = new QLineEdit(this);
    for (QLineEdit* e : {created, modified}) {
        e->setReadOnly(true);
        e->setMinimumWidth(300);
    }
    label(tr("Created:"), 150, 4);
    grid->addWidget(created, 4, 1);
    label(tr("Modified:"), 150, 5);
    grid->addWidget(modified, 5, 1);

    for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(description),
                       static_cast<QWidget*>(distance), static_cast<QWidget*>(amount),
                       static_cast<QWidget*>(created), static_cast<QWidget*>(modified)})
        if (w)
            w->setProperty("depth", "1");

    connect(description, &QTextEdit::textChanged, this, &cORQ_WgMetaAdapter::OnDescriptionChanged);
    connect(name, &QLineEdit::editingFinished, this, &cORQ_WgMetaAdapter::OnNameEditingFinished);
    connect(distance, &QLineEdit::editingFinished, this, &cORQ_WgMetaAdapter::OnDistanceEditingFinished);
    connect(checkDistance, &QCheckBox::stateChanged, this, &cORQ_WgMetaAdapter::OnCheckMaxPntsDistanceStateChanged);
    distance->setEnabled(false);
    if (checkAmount) {
        connect(checkAmount, &QCheckBox::stateChanged, this, &cORQ_WgMetaAdapter::OnCheckApaptPntCntStateChanged);
        connect(amount, &QLineEdit::editingFinished, this, &cORQ_WgMetaAdapter::OnAdapterPntCntEditingFinished);
        amount->setEnabled(false);
    }
}

void cORQ_WgMetaAdapter::LoadLimit(int column, QCheckBox* check, QLineEdit* field)
{
    const QString text = model->GetValueText(0, column, 2);
    // Loading shows what is stored; it must not write anything back.
    const QSignalBlocker block(check);
    check->setChecked(!text.isEmpty());
    field->setEnabled(!text.isEmpty());
    field->setText(text);
}

void cORQ_WgMetaAdapter::LoadData()
{
    if (!model)
        return;
    unitLabel->setText(model->GetUnitText());
    model->SelectPage("Adapter_Default");
    {
        const QSignalBlocker blockName(name);
        const QSignalBlocker blockDescription(description);
        name->setText(model->GetValueText(0, 0, 2));
        description->setPlainText(model->GetValueText(0, 1, 2));
    }
    LoadLimit(kDistanceColumn, checkDistance, distance);
    if (checkAmount)
        LoadLimit(kAmountColumn, checkAmount, amount);
    created->setText(model->GetValueText(0, 2, 2));
    modified->setText(model->GetValueText(0, 3, 2));
}

void cORQ_WgMetaAdapter::LimitStateChanged(int state, int column, QLineEdit* field)
{
    if (state == Qt::Checked) {
        field->setEnabled(true);
        if (model)
            field->setText(model->GetValueText(0, column, 2));
    } else {
        field->setEnabled(false);
        if (model)
            model->SetValueDouble(0, column, DBL_MAX);
        field->clear();
    }
}

void cORQ_WgMetaAdapter::OnCheckMaxPntsDistanceStateChanged(int state)
{
    LimitStateChanged(state, kDistanceColumn, distance);
}

void cORQ_WgMetaAdapter::OnCheckApaptPntCntStateChanged(int state)
{
    if (checkAmount)
        LimitStateChanged(state, kAmountColumn, amount);
}

void cORQ_WgMetaAdapter::OnDistanceEditingFinished()
{
    if (model)
        model->SetValueDouble(0, kDistanceColumn,
                              checkDistance->isChecked() ? parseLocal(distance->text()) : DBL_MAX);
}

void cORQ_WgMetaAdapter::OnAdapterPntCntEditingFinished()
{
    if (model && checkAmount && checkAmount->isChecked())
        model->SetValueDouble(0, kAmountColumn, parseLocal(amount->text()));
}

bool cORQ_WgMetaAdapter::GetAllMinValuesSet()
{
    return model && !model->GetValueText(0, 0, 2).isEmpty();
}
