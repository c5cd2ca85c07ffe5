#include "cORQ_WgTemplatesSettings.h"

#include "cORQ_WgSwitchButton.h"
#include "qMod_ListTemplatesComponents.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleValidator>
#include <QFrame>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QScrollArea>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {
QFrame* Separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("Separator"));
    return line;
}
} // namespace

cORQ_WgTemplatesSettings::cORQ_WgTemplatesSettings(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags)
{
    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    auto* content = new QWidget();
    content->setObjectName(QStringLiteral("ScrollContent"));
    content->setProperty("depth", 1);
    m_grid = new QGridLayout(content);
    m_grid->setSizeConstraint(QLayout::SetMinimumSize);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* validatorA = new QDoubleValidator(0, 1000, 8, this);
    validatorA->setNotation(QDoubleValidator::StandardNotation);
    validatorA->setLocale(QLocale::system());

    auto label = [&](const QString& text, int row, QList<QWidget*>* group, int span = 2) {
        auto* l = new QLabel(text, content);
        m_grid->addWidget(Track(l, group), row, 1, 1, span);
        return l;
    };
    auto check = [&](int row, int column, QList<QWidget*>* group, QList<sFlag>* flags, int span = 1) {
        auto* box = new QCheckBox(content);
        box->setProperty("depth", 1);
        m_grid->addWidget(Track(box, group), row, 3, 1, span);
        flags->append({column, box});
        return box;
    };
    auto edit = [&](int row, int gridColumn, int column, int decimals, QValidator* validator) {
        auto* e = new QLineEdit(content);
        e->setProperty("depth", 1);
        if (validator)
            e->setValidator(validator);
        m_grid->addWidget(Track(e, &m_measureGroup), row, gridColumn);
        if (column >= 0)
            m_measureTexts.append({column, decimals, e});
        return e;
    };
    auto combo = [&](int row, int span = 1) {
        auto* c = new QComboBox(content);
        c->setProperty("depth", 1);
        m_grid->addWidget(Track(c, &m_measureGroup), row, 3, 1, span);
        return c;
    };

    // Image measurement, rows 0-19.
    AddTitle(0, tr("Image measurement"), &m_swMeasure);
    label(tr("Measure only new images:"), 2, &m_measureGroup);
    check(2, 7, &m_measureGroup, &m_measureFlags, 2);
    label(tr("Bitcode of targets:"), 3, &m_measureGroup);
    m_bitCode = combo(3, 2);
    label(tr("Target color:"), 4, &m_measureGroup);
    m_white = new QCheckBox(tr("White"), content);
    m_black = new QCheckBox(tr("Black"), content);
    m_white->setProperty("depth", 1);
    m_black->setProperty("depth", 1);
    m_grid->addWidget(Track(m_white, &m_measureGroup), 4, 3, 1, 2);
    m_grid->addWidget(Track(m_black, &m_measureGroup), 4, 5, 1, 2);
    label(tr("Point numbers:"), 5, &m_measureGroup);
    m_grid->addWidget(Track(new QLabel(tr("From:"), content), &m_measureGroup), 5, 3);
    m_from = edit(5, 4, 10, -1, nullptr);
    m_grid->addWidget(Track(new QLabel(tr("To:"), content), &m_measureGroup), 5, 5);
    m_to = edit(5, 6, 11, -1, nullptr);
    m_grid->addWidget(Track(new QLabel(tr("Min:"), content), &m_measureGroup), 6, 3);
    m_min = edit(6, 4, -1, -1, nullptr);
    m_grid->addWidget(Track(new QLabel(tr("Max:"), content), &m_measureGroup), 6, 5);
    m_max = edit(6, 6, -1, -1, nullptr);
    m_min->setReadOnly(true);
    m_max->setReadOnly(true);
    m_diameterLabel = label(tr("Inner diameter of coded targets%1:").arg(QString()), 7, &m_measureGroup, 1);
    edit(7, 3, 12, 1, validatorA);
    label(tr("Allow very small targets:"), 8, &m_measureGroup);
    check(8, 13, &m_measureGroup, &m_measureFlags, 2);
    label(tr("Image coordinates from file:"), 9, &m_measureGroup);
    check(9, 15, &m_measureGroup, &m_measureFlags, 2);
    label(tr("Filter noisy images:"), 10, &m_measureGroup);
    check(10, 16, &m_measureGroup, &m_measureFlags);
    label(tr("Contrast:"), 11, &m_measureGroup);
    edit(11, 3, 17, -1, new QIntValidator(0, 255, this));
    label(tr("Min. target diameter [pixel]:"), 12, &m_measureGroup);
    edit(12, 3, 18, 1, validatorA);
    label(tr("Max. target diameter [pixel]:"), 13, &m_measureGroup);
    edit(13, 3, 19, 1, validatorA);
    label(tr("Edge operator:"), 14, &m_measureGroup);
    m_edgeOperator = combo(14);
    label(tr("Search rays to detect ellipses:"), 15, &m_measureGroup);
    m_searchRays = combo(15);
    label(tr("Max. deviation of the ellipses [pixel]:"), 16, &m_measureGroup);
    edit(16, 3, 22, 3, validatorA);
    label(tr("Max. ratio of the ellipses axes:"), 17, &m_measureGroup);
    edit(17, 3, 23, 1, validatorA);
    label(tr("Size of reference in image:"), 18, &m_measureGroup);
    m_referenceSize = combo(18);
    label(tr("Images without measured targets:"), 19, &m_measureGroup);
    m_pointless = combo(19, 3);
    m_pointless->addItem(tr("Mark as unmeasured"), 0);
    m_pointless->addItem(tr("Mark as successfully measured"), 1);

    // Image orientation, rows 20-23.
    AddTitle(20, tr("Image orientation"), &m_swOrient, 4);
    label(tr("Orientate only new images"), 22, &m_orientGroup);
    check(22, 26, &m_orientGroup, &m_orientFlags);
    label(tr("Delete old point assignment"), 23, &m_orientGroup);
    check(23, 27, &m_orientGroup, &m_orientFlags);

    // The switch-only groups, rows 45-48.
    AddTitle(45, tr("Automatically close dialog after measurement"), &m_swClose);
    AddTitle(47, tr("Skip add-image-dialog"), &m_swSkipAdd);
    m_grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Minimum, QSizePolicy::Expanding), 10, 1);

    connect(m_swMeasure, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchImageMeasurement);
    connect(m_swOrient, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchImageOrientation);
    connect(m_swClose, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchCloseDlgAfterMea);
    connect(m_swSkipAdd, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchSkipAddImageDlg);
    connect(m_bitCode, static_cast<void (QComboBox::*)(int)>(&QComboBox::currentIndexChanged), this,
            &cORQ_WgTemplatesSettings::OnBitCodeChanged);
    outer->setSizeConstraint(QLayout::SetMinimumSize);

    OnSwitchImageMeasurement(0);
    OnSwitchImageOrientation(0);
    OnSwitchSkipAddImageDlg(0);
    OnSwitchCloseDlgAfterMea(0);
}

int cORQ_WgTemplatesSettings::AddTitle(int row, const QString& title, cORQ_WgSwitchButton** sw, int span)
{
    QWidget* content = m_grid->parentWidget();
    *sw = new cORQ_WgSwitchButton(24, content);
    (*sw)->setMinimumWidth(50);
    (*sw)->setMaximumWidth(50);
    (*sw)->setProperty("depth", 1);
    m_grid->addWidget(*sw, row, 0);
    auto* header = new QLabel(title, content);
    header->setObjectName(QStringLiteral("Header2"));
    m_grid->addWidget(header, row, 1, 1, span);
    m_grid->addWidget(Separator(content), row + 1, 0, 1, 11);
    return row + 2;
}

QWidget* cORQ_WgTemplatesSettings::Track(QWidget* w, QList<QWidget*>* group)
{
    group->append(w);
    return w;
}

QComboBox* cORQ_WgTemplatesSettings::ChoiceBox(int column) const
{
    switch (column) {
    case 8: return m_bitCode;
    case 20: return m_edgeOperator;
    case 21: return m_searchRays;
    case 24: return m_referenceSize;
    case 25: return m_pointless;
    default: return nullptr;
    }
}

QLineEdit* cORQ_WgTemplatesSettings::Edit(int column) const
{
    for (const sText& t : m_measureTexts)
        if (t.column == column)
            return t.edit;
    return nullptr;
}

void cORQ_WgTemplatesSettings::SetModel(qMod_ListTemplatesComponents* model)
{
    m_model = model;
}

void cORQ_WgTemplatesSettings::LoadChoices(QComboBox* box, const QStringList& items, int column)
{
    const QString text = m_model->GetSettingIntText(column);
    const int value = text.isEmpty() ? 1 : text.toInt();
    const bool blocked = box->blockSignals(box != m_bitCode);
    box->clear();
    box->addItems(items);
    box->blockSignals(blocked);
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
}

void cORQ_WgTemplatesSettings::LoadSettings()
{
    if (!m_model)
        return;
    m_model->SelectSettingsPage();
    cORQ_WgSwitchButton* switches[7] = {m_swMeasure, m_swOrient, nullptr, nullptr, nullptr, m_swClose, m_swSkipAdd};
    for (int column = 0; column < 7; ++column)
        if (switches[column])
            switches[column]->SetChecked(m_model->GetSettingBool(column));

    m_diameterLabel->setText(tr("Inner diameter of coded targets%1:").arg(m_model->GetUnitText()));
    for (const sFlag& f : m_measureFlags)
        f.box->setChecked(m_model->GetSettingBool(f.column));
    LoadChoices(m_bitCode, m_model->GetBitCodeChoices(), 8);
    OnBitCodeChanged(m_bitCode->currentIndex());
    const QString colourText = m_model->GetSettingIntText(9);
    const int colour = colourText.isEmpty() ? 1 : colourText.toInt();
    m_white->setChecked(colour == 1 || colour == 2);
    m_black->setChecked(colour != 1);
    for (const sText& t : m_measureTexts)
        t.edit->setText(t.decimals < 0 ? m_model->GetSettingIntText(t.column)
                                       : m_model->GetSettingDoubleText(t.column, t.decimals));
    for (int column : {20, 21, 24})
        LoadChoices(ChoiceBox(column), m_model->GetSettingChoices(column), column);
    m_pointless->setCurrentIndex(m_model->GetSettingBool(25) ? 1 : 0);

    for (const sFlag& f : m_orientFlags)
        f.box->setChecked(m_model->GetSettingBool(f.column));
}

void cORQ_WgTemplatesSettings::SaveText(const sText& t)
{
    // An emptied edit keeps the stored value (an undefined one shows empty)
    // instead of turning it into 0.
    const QString text = t.edit->text().trimmed();
    if (text.isEmpty())
        return;
    if (t.decimals < 0)
        m_model->SetSettingIntText(t.column, QString::number(text.toInt()));
    else
        m_model->SetSettingDoubleText(t.column, text);
}

void cORQ_WgTemplatesSettings::SaveIndex(QComboBox* box, int column)
{
    // A stored index that no item shows is kept, not overwritten with -1.
    if (box->currentIndex() >= 0)
        m_model->SetSettingIntText(column, QString::number(box->currentIndex()));
}

void cORQ_WgTemplatesSettings::SaveSettings()
{
    if (!m_model)
        return;
    m_model->BeginSettingsEdit();
    cORQ_WgSwitchButton* switches[7] = {m_swMeasure, m_swOrient, nullptr, nullptr, nullptr, m_swClose, m_swSkipAdd};
    for (int column = 0; column < 7; ++column)
        if (switches[column])
            m_model->SetSettingBool(column, switches[column]->GetChecked());

    for (const sFlag& f : m_measureFlags)
        if (f.column == 7)
            m_model->SetSettingBool(7, f.box->isChecked());
    SaveIndex(m_bitCode, 8);
    m_model->SetSettingIntText(9, QString::number(!m_white->isChecked() ? 0 : (m_black->isChecked() ? 2 : 1)));
    for (const sText& t : m_measureTexts)
        if (t.column == 10 || t.column == 11 || t.column == 12)
            SaveText(t);
    for (const sFlag& f : m_measureFlags)
        if (f.column != 7)
            m_model->SetSettingBool(f.column, f.box->isChecked());
    for (const sText& t : m_measureTexts)
        if (t.column >= 17)
            SaveText(t);
    for (int column : {20, 21, 24})
        SaveIndex(ChoiceBox(column), column);
    m_model->SetSettingBool(25, m_pointless->currentIndex() != 0);

    for (const sFlag& f : m_orientFlags)
        m_model->SetSettingBool(f.column, f.box->isChecked());
    m_model->CommitSettings();
}

void cORQ_WgTemplatesSettings::OnSwitchImageMeasurement(int state)
{
    for (QWidget* w : m_measureGroup)
        w->setEnabled(state == 2);
}

void cORQ_WgTemplatesSettings::OnSwitchImageOrientation(int state)
{
    for (QWidget* w : m_orientGroup)
        w->setEnabled(state == 2);
}

void cORQ_WgTemplatesSettings::OnBitCodeChanged(int index)
{
    int maximum = 516;
    if (index == 0)
        maximum = 147;
    else if (index == 2)
        maximum = 10000;
    else if (index == 3)
        maximum = 2600;
    m_from->setText(QStringLiteral("1"));
    m_to->setText(QString::number(maximum));
    m_min->setText(QStringLiteral("1"));
    m_max->setText(QString::number(maximum));
}

void cORQ_WgTemplatesSettings::OnSwitchSkipAddImageDlg(int)
{
    qDebug() << "cORQ_WgTemplatesSettings::OnSwitchSkipAddImageDlg( int )";
}

void cORQ_WgTemplatesSettings::OnSwitchCloseDlgAfterMea(int)
{
    qDebug() << "cORQ_WgTemplatesSettings::OnSwitchCloseDlgAfterMea( int )";
}
