#include "cORQ_WgTemplatesSettings.h"

#include "ORQ_ModFormat.h"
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
#include <QMouseEvent>
#include <QSpinBox>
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

    BuildAssignmentBundleAdapter(content);

    // The switch-only groups, rows 45-48.
    AddTitle(45, tr("Automatically close dialog after measurement"), &m_swClose);
    AddTitle(47, tr("Skip add-image-dialog"), &m_swSkipAdd);
    BuildQualityCriteria(content);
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
    OnSwitchAdapterSearch(0);
    OnSwitchFinalBundle(0);
    OnSwitchPointAssignment(0);
    OnSwitchSigma0Check(0);
    OnSwitchScalesDevCheck(0);
    OnSwitchScalesCntCheck(0);
    OnSwitchPointCountCheck(0);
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
    if (column == 28)
        return m_firstUncoded;
    for (const QList<sText>* texts : {&m_measureTexts, &m_assignTexts, &m_bundleTexts, &m_adapterTexts, &m_qualityTexts})
        for (const sText& t : *texts)
            if (t.column == column)
                return t.edit;
    return nullptr;
}

QCheckBox* cORQ_WgTemplatesSettings::Flag(int column) const
{
    for (const QList<sFlag>* flags : {&m_measureFlags, &m_orientFlags, &m_assignFlags, &m_adapterFlags, &m_qualityFlags})
        for (const sFlag& f : *flags)
            if (f.column == column)
                return f.box;
    return nullptr;
}

int cORQ_WgTemplatesSettings::AssignmentPosition(int limit)
{
    if (limit == 0 || limit > 400)
        return 11;
    if (limit < 0)
        return 1;
    return qMax(1, limit / 40 + (limit % 40 >= 20 ? 1 : 0));
}

int cORQ_WgTemplatesSettings::AssignmentLimit(int position)
{
    return position >= 11 ? 0 : 40 * position;
}

void cORQ_WgTemplatesSettings::SetEnabled(const QList<QWidget*>& widgets, int state)
{
    for (QWidget* w : widgets)
        w->setEnabled(state == 2);
}

void cORQ_WgTemplatesSettings::BuildAssignmentBundleAdapter(QWidget* content)
{
    auto label = [&](const QString& text, int row, QList<QWidget*>* group, int span = 2) {
        auto* l = new QLabel(text, content);
        m_grid->addWidget(Track(l, group), row, 1, 1, span);
        return l;
    };
    auto edit = [&](int row, int column, int decimals, QValidator* validator, QList<QWidget*>* group,
                    QList<sText>* texts, bool milli = false) {
        auto* e = new QLineEdit(content);
        e->setProperty("depth", 1);
        e->setValidator(validator);
        m_grid->addWidget(Track(e, group), row, 3);
        if (texts)
            texts->append({column, decimals, e, milli});
        return e;
    };
    auto check = [&](int row, int column, QList<QWidget*>* group, QList<sFlag>* flags) {
        auto* box = new QCheckBox(content);
        box->setProperty("depth", 1);
        m_grid->addWidget(Track(box, group), row, 3);
        flags->append({column, box});
    };
    auto captions = [&](int row, const QString& left, const QString& right, QList<QWidget*>* group) {
        auto* l = new QLabel(left, content);
        auto* r = new QLabel(right, content);
        r->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (QLabel* c : {l, r})
            c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        m_grid->addWidget(Track(l, group), row, 3, 1, 2);
        m_grid->addWidget(Track(r, group), row, 5, 1, 2);
    };
    auto slider = [&](int row, int low, int high, QList<QWidget*>* group) {
        auto* s = new cORQ_ClickSlider(Qt::Horizontal);
        s->setRange(low, high);
        s->setTickPosition(QSlider::TicksBelow);
        s->setTickInterval(1);
        m_grid->addWidget(Track(s, group), row, 3, 1, 4);
        return s;
    };
    auto looseDouble = [&]() {
        auto* v = new QDoubleValidator(this);
        v->setNotation(QDoubleValidator::StandardNotation);
        return v;
    };
    auto validatorB = [&]() {
        auto* v = new QDoubleValidator(0, 1000, 8, this);
        v->setNotation(QDoubleValidator::StandardNotation);
        return v;
    };

    AddTitle(24, tr("Uncoded point assignment"), &m_swAssign, 4);
    label(tr("First uncoded point number:"), 26, &m_assignGroup);
    m_firstUncoded = edit(26, 28, -1, new QIntValidator(0, 1000000, this), &m_assignGroup, nullptr);
    label(tr("Point assignment:"), 27, &m_assignGroup, 1);
    m_assignSlider = slider(27, 1, 11, &m_assignGroup);
    captions(28, tr("Fast"), tr("Complete"), &m_assignGroup);
    m_minDistanceLabel = label(tr("Min. distance of points%1:").arg(QString()), 29, &m_assignGroup);
    edit(29, 51, 2, looseDouble(), &m_assignGroup, &m_assignTexts);
    m_matchLimitLabel = label(tr("Limit for point number matching%1:").arg(QString()), 30, &m_assignGroup);
    edit(30, 54, 2, looseDouble(), &m_assignGroup, &m_assignTexts);
    label(tr("Additional assignment from reference:"), 31, &m_assignGroup);
    check(31, 55, &m_assignGroup, &m_assignFlags);

    AddTitle(32, tr("Final bundle adjustment"), &m_swBundle);
    label(tr("Min. amount of rays per target before the adjustment:"), 34, &m_bundleGroup);
    edit(34, 31, -1, new QIntValidator(2, 10000000, this), &m_bundleGroup, &m_bundleTexts);
    m_scalebarLabel =
        label(tr("Max. distance coded point to nearby uncoded scalebar point%1:").arg(QString()), 35, &m_bundleGroup);
    edit(35, 30, 2, validatorB(), &m_bundleGroup, &m_bundleTexts);
    label(tr("Finish adjustment at a Sigma0 of [%1]:").arg(QStringLiteral("10<sup>-3</sup>")), 36, &m_bundleGroup);
    edit(36, 32, 2, validatorB(), &m_bundleGroup, &m_bundleTexts, true);
    label(tr("Weight of coded targets:"), 37, &m_bundleGroup);
    edit(37, 33, 2, validatorB(), &m_bundleGroup, &m_bundleTexts);
    label(tr("Weight of uncoded targets:"), 38, &m_bundleGroup);
    edit(38, 34, 2, validatorB(), &m_bundleGroup, &m_bundleTexts);

    AddTitle(39, tr("Automatic adapter correction after measurement"), &m_swAdapter);
    label(tr("Coded target is required:"), 41, &m_adapterGroup);
    check(41, 36, &m_adapterGroup, &m_adapterFlags);
    label(tr("Start point number for uncoded target points:"), 42, &m_adapterGroup);
    edit(42, 37, -1, new QIntValidator(0, 10000000, this), &m_adapterGroup, &m_adapterTexts);
    label(tr("Point assignment:"), 43, &m_adapterGroup, 1);
    m_adapterSlider = slider(43, 3, 9, &m_adapterGroup);
    captions(44, tr("Strict"), tr("Loose"), &m_adapterGroup);

    connect(m_swAssign, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchPointAssignment);
    connect(m_swBundle, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchFinalBundle);
    connect(m_swAdapter, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_WgTemplatesSettings::OnSwitchAdapterSearch);
}

void cORQ_WgTemplatesSettings::BuildQualityCriteria(QWidget* content)
{
    auto* header = new QLabel(tr("Quality criteria"), content);
    header->setObjectName(QStringLiteral("Header2"));
    m_grid->addWidget(header, 49, 1, 1, 8);
    auto* line = new QFrame(content);
    line->setFrameShape(QFrame::HLine);
    line->setObjectName(QStringLiteral("Separator"));
    m_grid->addWidget(line, 50, 0, 1, 11);

    auto* validatorS = new QDoubleValidator(0, 1000000, 8, this);
    validatorS->setNotation(QDoubleValidator::StandardNotation);
    auto* validatorD = new QDoubleValidator(0.01, 10000000, 2, this);
    validatorD->setNotation(QDoubleValidator::StandardNotation);
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    validatorD->setLocale(locale);
    auto* validatorI = new QIntValidator(0, 1000000, this);

    auto criterion = [&](int row, const QString& text, int column, void (cORQ_WgTemplatesSettings::*slot)(int)) {
        if (!text.isEmpty())
            m_grid->addWidget(new QLabel(text, content), row, 1, 1, 2);
        auto* box = new QCheckBox(content);
        box->setProperty("depth", 1);
        m_grid->addWidget(box, row, 3, 1, 2);
        m_qualityFlags.append({column, box});
        connect(box, &QCheckBox::stateChanged, this, slot);
    };
    auto threshold = [&](int row, const QString& text, int column, QValidator* validator, QList<QWidget*>* group,
                         bool milli) {
        auto* l = new QLabel(text, content);
        m_grid->addWidget(Track(l, group), row, 4);
        auto* e = new QLineEdit(content);
        e->setProperty("depth", 1);
        e->setValidator(validator);
        m_grid->addWidget(Track(e, group), row, 5);
        m_qualityTexts.append({column, milli ? 2 : -1, e, milli});
        return l;
    };
    const QString exponent = QStringLiteral("10<sup>-3</sup>");
    criterion(51, tr("Sigma 0:"), 39, &cORQ_WgTemplatesSettings::OnSwitchSigma0Check);
    threshold(51, tr("Green [%1]:").arg(exponent), 44, validatorS, &m_sigmaGroup, true);
    threshold(52, tr("Red [%1]:").arg(exponent), 45, validatorS, &m_sigmaGroup, true);
    criterion(53, tr("Check RMS / Median:"), 40, &cORQ_WgTemplatesSettings::OnSwitchRMSCheck);
    criterion(54, tr("Scale deviations:"), 41, &cORQ_WgTemplatesSettings::OnSwitchScalesDevCheck);
    QString milliUnit;
    gORQ_FormatMilliValue(0, &milliUnit, 0);
    m_scaleDevLabel = threshold(54, tr("Green%1:").arg(milliUnit), 46, validatorD, &m_scaleDevGroup, true);
    criterion(55, tr("Minimum number of scales:"), 49, &cORQ_WgTemplatesSettings::OnSwitchScalesCntCheck);
    auto* amount = new QLabel(tr("Amount:"), content);
    m_grid->addWidget(Track(amount, &m_scaleCntGroup), 55, 4);
    m_scaleCount = new QSpinBox(content);
    m_scaleCount->setProperty("depth", 1);
    m_grid->addWidget(Track(m_scaleCount, &m_scaleCntGroup), 55, 5);
    criterion(56, tr("Check adapter for completeness:"), 42, &cORQ_WgTemplatesSettings::OnSwitchAdapterCheck);
    criterion(57, tr("Check the number of points:"), 43, &cORQ_WgTemplatesSettings::OnSwitchPointCountCheck);
    threshold(57, tr("Coded targets:"), 47, validatorI, &m_pointCountGroup, false);
    threshold(58, tr("Uncoded targets:"), 48, validatorI, &m_pointCountGroup, false);
}

void cORQ_WgTemplatesSettings::OnSwitchPointAssignment(int state)
{
    SetEnabled(m_assignGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchFinalBundle(int state)
{
    SetEnabled(m_bundleGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchAdapterSearch(int state)
{
    SetEnabled(m_adapterGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchSigma0Check(int state)
{
    SetEnabled(m_sigmaGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchRMSCheck(int)
{
}

void cORQ_WgTemplatesSettings::OnSwitchScalesDevCheck(int state)
{
    SetEnabled(m_scaleDevGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchScalesCntCheck(int state)
{
    SetEnabled(m_scaleCntGroup, state);
}

void cORQ_WgTemplatesSettings::OnSwitchAdapterCheck(int)
{
}

void cORQ_WgTemplatesSettings::OnSwitchPointCountCheck(int state)
{
    SetEnabled(m_pointCountGroup, state);
}

cORQ_ClickSlider::cORQ_ClickSlider(Qt::Orientation orientation) : QSlider(orientation)
{
}

void cORQ_ClickSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        if (orientation() == Qt::Vertical) {
            if (height() > 0)
                setValue(minimum() + (maximum() - minimum()) * (height() - event->y()) / height());
        } else if (width() > 0) {
            setValue(minimum() + int(float(event->x()) / float(width()) * float(maximum() - minimum() + 1)));
        }
        event->accept();
    }
    QSlider::mousePressEvent(event);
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
    cORQ_WgSwitchButton* switches[7] = {m_swMeasure, m_swOrient, m_swAssign, m_swBundle, m_swAdapter, m_swClose, m_swSkipAdd};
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
    m_firstUncoded->setText(m_model->GetSettingIntText(28));

    const QString unit = m_model->GetUnitText();
    m_minDistanceLabel->setText(tr("Min. distance of points%1:").arg(unit));
    m_matchLimitLabel->setText(tr("Limit for point number matching%1:").arg(unit));
    m_scalebarLabel->setText(tr("Max. distance coded point to nearby uncoded scalebar point%1:").arg(unit));

    // Point assignment, final bundle, adapter correction.
    // The kernel may keep the limit as a double; its integer text is then empty.
    const QString limitText = m_model->GetSettingIntText(29);
    int limit = limitText.isEmpty() ? 0 : limitText.toInt();
    if (limitText.isEmpty()) {
        const double value = m_model->GetSettingDouble(29);
        if (value > -1e9 && value < 1e9)
            limit = int(value);
    }
    m_assignSlider->setValue(AssignmentPosition(limit));
    for (const QList<sText>* texts : {&m_assignTexts, &m_bundleTexts, &m_adapterTexts})
        for (const sText& t : *texts)
            LoadText(t);
    for (const QList<sFlag>* flags : {&m_assignFlags, &m_adapterFlags})
        for (const sFlag& f : *flags)
            f.box->setChecked(m_model->GetSettingBool(f.column));
    const double tolerance = m_model->GetSettingDouble(53);
    m_adapterSlider->setValue(tolerance > 9 && tolerance < 1e300 ? 9 : (tolerance >= 3 ? int(tolerance) : 3));

    // Quality criteria.
    for (const sFlag& f : m_qualityFlags)
        f.box->setChecked(m_model->GetSettingBool(f.column));
    for (const sText& t : m_qualityTexts)
        LoadText(t);
    const int scales = m_model->GetScaleCount();
    m_scaleCount->setRange(1, qMax(1, scales));
    m_scaleCount->setSingleStep(1);
    m_scaleCount->setToolTip(tr("Total amount of scales in template: %1").arg(scales));
    const QString stored = m_model->GetSettingIntText(50);
    m_scaleCount->setValue(stored.isEmpty() ? 0 : stored.toInt());
    QString milliUnit = unit;
    const int bracket = milliUnit.indexOf(']');
    if (bracket >= 0)
        milliUnit.insert(bracket, QStringLiteral(" 10<sup>-3</sup>"));
    m_scaleDevLabel->setText(tr("Green%1:").arg(milliUnit));
}

void cORQ_WgTemplatesSettings::LoadText(const sText& t)
{
    if (t.milli)
        t.edit->setText(m_model->GetSettingMilliText(t.column, t.decimals));
    else if (t.decimals < 0)
        t.edit->setText(m_model->GetSettingIntText(t.column));
    else
        t.edit->setText(m_model->GetSettingDoubleText(t.column, t.decimals));
}

void cORQ_WgTemplatesSettings::SaveText(const sText& t)
{
    // An emptied edit keeps the stored value (an undefined one shows empty)
    // instead of turning it into 0.
    const QString text = t.edit->text().trimmed();
    if (t.milli) {
        // An empty threshold is stored as undefined.
        m_model->SetSettingDouble(t.column, gORQ_ParseMilliValue(text));
        return;
    }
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
    cORQ_WgSwitchButton* switches[7] = {m_swMeasure, m_swOrient, m_swAssign, m_swBundle, m_swAdapter, m_swClose, m_swSkipAdd};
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
    SaveText({28, -1, m_firstUncoded});

    const int limit = AssignmentLimit(m_assignSlider->value());
    if (m_model->SetSettingIntText(29, QString::number(limit)) != 0)
        m_model->SetSettingDouble(29, limit);
    for (const QList<sText>* texts : {&m_assignTexts, &m_bundleTexts, &m_adapterTexts})
        for (const sText& t : *texts)
            SaveText(t);
    for (const QList<sFlag>* flags : {&m_assignFlags, &m_adapterFlags})
        for (const sFlag& f : *flags)
            m_model->SetSettingBool(f.column, f.box->isChecked());
    m_model->SetSettingDouble(53, m_adapterSlider->value());

    for (const sFlag& f : m_qualityFlags)
        m_model->SetSettingBool(f.column, f.box->isChecked());
    for (const sText& t : m_qualityTexts)
        SaveText(t);
    // Without a readable scale count the box only offers 1: the stored
    // minimum is kept rather than overwritten with it.
    if (m_model->GetScaleCount() >= 1)
        m_model->SetSettingIntText(50, QString::number(m_scaleCount->value()));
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
