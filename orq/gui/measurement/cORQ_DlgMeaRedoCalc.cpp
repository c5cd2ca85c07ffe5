#include "cORQ_DlgMeaRedoCalc.h"

#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_DlgMeaMain.h"
#include "cORQ_MeaMainParts.h"

#include "ORQ_API.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgSwitchButton.h"
#include "qMod_CommonMeaMain.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>

namespace {

QSettings Settings() { return ORQ_Settings(); }

} // namespace

cORQ_DlgMeaRedoCalc::cORQ_DlgMeaRedoCalc(qMod_CommonMeaMain* model, int* measureFlags, QWidget* parent,
                                         Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags), m_model(model), m_measureFlags(measureFlags)
{
    RestoreWindowGeometry("MeaRedoCalcPosition");
    const bool advanced = Settings().value("GUI/RedoAdvanced", false).toBool();
    SetDialogTitle(tr("ORQ Crest - Repeat calculation"));

    auto* header = new QLabel(tr("Steps to repeat:"), this);
    header->setObjectName("Header3");
    header->setMinimumWidth(32 * header->fontMetrics().horizontalAdvance('M'));

    auto makeSwitch = [] { return new cORQ_WgSwitchButton(16, nullptr); };
    m_addImages = makeSwitch();
    m_bundle = makeSwitch();
    m_advanced = makeSwitch();
    m_advanced->SetChecked(advanced);
    m_measurement = makeSwitch();
    m_orientation = makeSwitch();
    m_assignment = makeSwitch();
    m_adapter = makeSwitch();
    m_measureNewOnly = new QCheckBox(tr("New images only"), this);
    m_orientNewOnly = new QCheckBox(tr("New images only"), this);
    m_keepAssignment = new QCheckBox(tr("Keep previous point assignment"), this);

    auto* settingsButton = new cORQ_PushButton("EditSettings", false, 0, this);
    settingsButton->setToolTip(tr("Change measurement settings"));
    auto* ok = new cORQ_PushButton("OK", false, 0, this);
    ok->setObjectName("OK");
    ok->setToolTip(tr("OK"));
    auto* cancel = new cORQ_PushButton("Cancel", false, 0, this);
    cancel->setObjectName("Cancel");
    cancel->setToolTip(tr("Cancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(settingsButton);
    buttons->addSpacerItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* grid = new QGridLayout(this);
    grid->addWidget(header, 0, 0, 1, 3);
    grid->addWidget(m_addImages, 1, 0);
    grid->addWidget(new QLabel(tr("Add more images"), this), 1, 1, 1, 2);
    grid->addWidget(m_bundle, 2, 0);
    grid->addWidget(new QLabel(tr("Bundle adjustment"), this), 2, 1, 1, 2);
    grid->addWidget(m_advanced, 3, 0);
    grid->addWidget(new QLabel(tr("Activate advanced settings"), this), 3, 1, 1, 2);
    auto advancedRow = [&](QWidget* control, const QString& text, int row) {
        if (text.isEmpty()) {
            grid->addWidget(control, row, 2);
            m_advancedRows << control;
            return;
        }
        auto* label = new QLabel(text, this);
        grid->addWidget(control, row, 1);
        grid->addWidget(label, row, 2);
        m_advancedRows << control << label;
    };
    advancedRow(m_measurement, tr("Image measurement"), 4);
    advancedRow(m_measureNewOnly, QString(), 5);
    advancedRow(m_orientation, tr("Image orientation"), 6);
    advancedRow(m_orientNewOnly, QString(), 7);
    advancedRow(m_keepAssignment, QString(), 8);
    advancedRow(m_assignment, tr("Point assignment"), 9);
    advancedRow(m_adapter, tr("Adapter search"), 10);
    grid->addLayout(buttons, 11, 0, 1, 3);

    connect(ok, &QPushButton::clicked, this, &cORQ_DlgMeaRedoCalc::accept);
    connect(cancel, &QPushButton::clicked, this, &cORQ_DlgMeaRedoCalc::reject);
    connect(m_advanced, &cORQ_WgSwitchButton::stateChanged, this, &cORQ_DlgMeaRedoCalc::OnChkEnhancedSettingsChanged);
    connect(m_measurement, &cORQ_WgSwitchButton::stateChanged, this,
            &cORQ_DlgMeaRedoCalc::OnChkImageMeasurementChanged);
    connect(m_orientation, &cORQ_WgSwitchButton::stateChanged, this,
            &cORQ_DlgMeaRedoCalc::OnChkImageOrientationChanged);
    connect(settingsButton, &QPushButton::clicked, this, &cORQ_DlgMeaRedoCalc::OnBtnChangeSettingsClicked);
    grid->setSizeConstraint(QLayout::SetFixedSize);

    if (m_model)
        ResetSteps();
    OnChkEnhancedSettingsChanged(m_advanced->GetChecked() ? 2 : 0);
}

cORQ_DlgMeaRedoCalc::~cORQ_DlgMeaRedoCalc()
{
    SaveWindowGeometry("MeaRedoCalcPosition");
    cORQ_DlgBase::WriteSetting(Settings(), "GUI/RedoAdvanced", m_advanced->GetChecked());
}

void cORQ_DlgMeaRedoCalc::ResetSteps()
{
    m_addImages->SetChecked(false);
    m_bundle->SetChecked(true);
    m_measurement->SetChecked(true);
    m_measureNewOnly->setEnabled(true);
    m_measureNewOnly->setChecked(true);
    m_orientation->SetChecked(true);
    m_orientNewOnly->setEnabled(true);
    m_orientNewOnly->setChecked(true);
    m_keepAssignment->setEnabled(true);
    m_keepAssignment->setChecked(true);
    m_assignment->SetChecked(true);
    m_adapter->SetChecked(true);
}

void cORQ_DlgMeaRedoCalc::OnChkEnhancedSettingsChanged(int state)
{
    const bool shown = state == 2;
    for (QWidget* w : m_advancedRows)
        w->setVisible(shown);
    if (shown) {
        const bool add = m_addImages->GetChecked();
        m_measurement->SetChecked(add);
        m_orientation->SetChecked(add);
        m_assignment->SetChecked(add);
        m_measureNewOnly->setChecked(add);
        m_orientNewOnly->setChecked(add);
        m_keepAssignment->setChecked(true);
        m_adapter->SetChecked(true);
        // The switches report only changes: bring the boxes in line either way.
        OnChkImageMeasurementChanged(add ? 2 : 0);
        OnChkImageOrientationChanged(add ? 2 : 0);
    }
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    adjustSize();
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    repaint();
}

void cORQ_DlgMeaRedoCalc::OnChkImageMeasurementChanged(int state) { m_measureNewOnly->setEnabled(state != 0); }

void cORQ_DlgMeaRedoCalc::OnChkImageOrientationChanged(int state)
{
    m_orientNewOnly->setEnabled(state != 0);
    m_keepAssignment->setEnabled(state != 0);
}

void cORQ_DlgMeaRedoCalc::OnBtnChangeSettingsClicked()
{
    const QString path = m_model ? m_model->GetMeasurementId() : QString();
    cORQ_DlgMeaMain::Parts()->RunProjectSettings(path, this);
}

void cORQ_DlgMeaRedoCalc::accept()
{
    if (m_measureFlags) {
        const bool advanced = m_advanced->GetChecked();
        const bool add = m_addImages->GetChecked();
        const bool measure = advanced ? m_measurement->GetChecked() : add;
        const bool measureNewOnly = advanced ? m_measureNewOnly->isChecked() : add;
        const bool orient = advanced ? m_orientation->GetChecked() : add;
        const bool orientNewOnly = advanced ? m_orientNewOnly->isChecked() : add;
        const bool assign = advanced ? m_assignment->GetChecked() : add;
        const bool keep = advanced ? m_keepAssignment->isChecked() : true;
        const bool adapters = advanced ? m_adapter->GetChecked() : true;
        const bool bundle = m_bundle->GetChecked();
        int flags = *m_measureFlags;
        auto put = [&flags](int bit, bool set) { flags = set ? (flags | bit) : (flags & ~bit); };
        put(orq_MeasureFlag_NoAdditionalImages, !add);
        put(orq_MeasureFlag_NoImageMeasurement, !measure);
        put(orq_MeasureFlag_ReMeasureAllImages, !measureNewOnly);
        put(orq_MeasureFlag_NoImageOrientation, !orient);
        put(orq_MeasureFlag_ReOrientAllImages, !orientNewOnly);
        put(orq_MeasureFlag_NoPointAssignment, !assign);
        put(orq_MeasureFlag_KeepPointAssignment, keep);
        put(orq_MeasureFlag_NoAdapterSearch, !adapters);
        put(orq_MeasureFlag_NoFinalAdjustment, !bundle);
        put(orq_MeasureFlag_NoImageSort, true);
        *m_measureFlags = flags;
    }
    cORQ_DlgBase::accept();
}
