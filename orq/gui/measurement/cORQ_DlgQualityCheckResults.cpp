#include "cORQ_DlgQualityCheckResults.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ReturnCodes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"

#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cfloat>

namespace {

bool IsDefined(double value) { return value != DBL_MAX; }

QString CountText(int value) { return value == ORQ_UNDEFINED_INT ? QString("###") : QString::number(value); }

} // namespace

cORQ_DlgQualityCheckResults::cORQ_DlgQualityCheckResults(const cORQ_EventMagicNumbers* numbers, QWidget* parent,
                                                         Qt::WindowFlags flags)
    : cORQ_DlgBase(parent, flags)
{
    RestoreWindowGeometry("QualityCheckResultPosition");
    SetDialogTitle(tr("Quality check"));

    auto* box = new QVBoxLayout(this);
    auto* header = new QLabel(tr("Quality check result"), this);
    header->setObjectName("Header2");
    box->addWidget(header);
    auto* line = new QFrame(this);
    line->setObjectName("Separator");
    line->setFrameShape(QFrame::HLine);
    box->addWidget(line);

    auto* form = new QFormLayout;
    m_sigma0 = MakeField();
    auto* sigmaLabel = new QLabel(tr("Sigma 0 [%1]:").arg("10<sup>-3</sup>"), this);
    sigmaLabel->setTextFormat(Qt::RichText);
    form->addRow(sigmaLabel, m_sigma0);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(tr("X"), this), 0, 1);
    grid->addWidget(new QLabel(tr("Y"), this), 0, 2);
    grid->addWidget(new QLabel(tr("Z"), this), 0, 3);
    grid->addWidget(new QLabel(tr("Median"), this), 1, 0);
    grid->addWidget(new QLabel(tr("RMS"), this), 2, 0);
    for (int i = 0; i < 6; ++i) {
        m_medianRms[i] = MakeField();
        grid->addWidget(m_medianRms[i], 1 + i / 3, 1 + i % 3);
    }
    form->addRow(tr("RMS / Median:"), grid);

    auto* scroll = new QScrollArea(this);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(100);
    auto* content = new QWidget(scroll);
    content->setObjectName("ScrollContent");
    content->setContentsMargins(0, 0, 0, 0);
    auto* contentBox = new QVBoxLayout(content);
    m_scaleGrid = new QGridLayout;
    contentBox->addLayout(m_scaleGrid);
    contentBox->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Ignored, QSizePolicy::Expanding));
    scroll->setWidget(content);
    form->addRow(tr("Scales:"), scroll);

    m_adapter = MakeField();
    form->addRow(tr("Adapter:"), m_adapter);
    auto* points = new QFormLayout;
    m_uncoded = MakeField();
    m_coded = MakeField();
    points->addRow(tr("Uncoded points:"), m_uncoded);
    points->addRow(tr("Coded points:"), m_coded);
    form->addRow(tr("Points:"), points);
    box->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new cORQ_PushButton("OK", false, 0, this);
    ok->setObjectName("OK");
    ok->setToolTip(tr("OK"));
    connect(ok, &QPushButton::clicked, this, &cORQ_DlgQualityCheckResults::accept);
    buttons->addWidget(ok);
    box->addLayout(buttons);

    CreateScaleRows(numbers);
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        if (cORQ_EventHandler* handler = instance->GetEventHandler())
            connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                    &cORQ_DlgQualityCheckResults::OnReceivedEventMagicNumbersData);
    ShowMagicNumbers(numbers);
}

cORQ_DlgQualityCheckResults::~cORQ_DlgQualityCheckResults()
{
    SaveWindowGeometry("QualityCheckResultPosition");
}

cORQ_StatusEdit* cORQ_DlgQualityCheckResults::MakeField()
{
    auto* field = new cORQ_StatusEdit(this);
    field->setReadOnly(true);
    return field;
}

void cORQ_DlgQualityCheckResults::CreateScaleRows(const cORQ_EventMagicNumbers* numbers)
{
    if (m_scaleRowsExist || !numbers || !numbers->pScaleDeviations || numbers->pScaleDeviations->empty())
        return;
    QWidget* content = m_scaleGrid->parentWidget();
    m_scaleGrid->addWidget(new QLabel(tr("Name"), content), 0, 1);
    m_scaleGrid->addWidget(new QLabel(tr("Deviation"), content), 0, 2);
    const int n = int(numbers->pScaleDeviations->size());
    for (int i = 1; i <= n; ++i) {
        m_scaleGrid->addWidget(new QLabel(QString::number(i), content), i, 0);
        auto* name = new QLineEdit(content);
        name->setReadOnly(true);
        auto* deviation = new cORQ_StatusEdit(content);
        deviation->setReadOnly(true);
        m_scaleGrid->addWidget(name, i, 1);
        m_scaleGrid->addWidget(deviation, i, 2);
        m_scaleNames << name;
        m_scaleDeviations << deviation;
    }
    m_scaleRowsExist = true;
}

void cORQ_DlgQualityCheckResults::ShowMagicNumbers(const cORQ_EventMagicNumbers* numbers)
{
    if (!numbers)
        return;
    CreateScaleRows(numbers);
    m_sigma0->setText(IsDefined(numbers->dSigma0)
                          ? gORQ_FormatMilliValue(numbers->dSigma0, nullptr, ORQ_MOD_DEFAULT_DECIMALS)
                          : QString());
    m_adapter->setText(CountText(numbers->iAdaptersFound));
    m_uncoded->setText(CountText(numbers->iUncodedTargets));
    m_coded->setText(CountText(numbers->iCodedTargets));

    // Lists may come shorter than the fields: read only what is there.
    if (numbers->pScaleDeviations) {
        const auto& deviations = *numbers->pScaleDeviations;
        for (int i = 0; i < int(deviations.size()); ++i) {
            if (i < m_scaleDeviations.size() && IsDefined(deviations[std::size_t(i)]))
                m_scaleDeviations[i]->setText(
                    gORQ_FormatDouble(deviations[std::size_t(i)], ORQ_MOD_DEFAULT_DECIMALS, false));
            if (i < m_scaleNames.size()) {
                const bool named = numbers->pScaleNames && i < numbers->pScaleNames->size();
                m_scaleNames[i]->setText(named ? numbers->pScaleNames->at(i) : QString());
            }
        }
    }
    if (numbers->pMedianRms) {
        const auto& values = *numbers->pMedianRms;
        for (std::size_t i = 0; i < values.size() && i < 6; ++i)
            if (IsDefined(values[i]))
                m_medianRms[i]->setText(gORQ_FormatDouble(values[i], ORQ_MOD_DEFAULT_DECIMALS, false));
    }
    if (numbers->pCheckResults) {
        const auto& checks = *numbers->pCheckResults;
        auto check = [&](std::size_t index) { return index < checks.size() ? checks[index] : 0; };
        auto set = [](cORQ_StatusEdit* field, int status) {
            field->SetStatus(status);
            field->repaint();
        };
        set(m_sigma0, check(0));
        for (cORQ_StatusEdit* field : m_medianRms)
            set(field, check(1));
        if (numbers->pScaleVerdicts) {
            const auto& verdicts = *numbers->pScaleVerdicts;
            for (int i = 0; i < m_scaleDeviations.size() && i < int(verdicts.size()); ++i)
                set(m_scaleDeviations[i], verdicts[std::size_t(i)]);
        }
        set(m_adapter, check(3));
        set(m_coded, check(4));
        set(m_uncoded, check(5));
    }
}

void cORQ_DlgQualityCheckResults::OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData)
{
    ShowMagicNumbers(pData);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void cORQ_DlgQualityCheckResults::accept() { cORQ_DlgBase::accept(); }
