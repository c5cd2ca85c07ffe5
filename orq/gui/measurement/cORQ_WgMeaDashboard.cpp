#include "cORQ_WgMeaDashboard.h"

#include "cORQ_DlgMeaBundleInfo.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ReturnCodes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_GuiServices.h"
#include "cORQ_Instance.h"
#include "cORQ_StyledControls.h"
#include "cORQ_WgRingProgress.h"
#include "qMod_CommonMeaMain.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>

#include <cfloat>
#include <cmath>

namespace {

ORQ_LOGGER("velmar.ORQ.WgMeaDashboard")

constexpr double kNotMeasured = 3.4028234663852886e38;

int Count(int value) { return value == ORQ_UNDEFINED_INT ? 0 : value; }

void ProcessEventsExcludingInput() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

cORQ_EventHandler* Handler()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetEventHandler() : nullptr;
}

} // namespace

cORQ_WgMeaDashboard::cORQ_WgMeaDashboard(qMod_CommonMeaMain* model, int measureFlags, QWidget* parent,
                                         Qt::WindowFlags flags)
    : cORQ_WgMeaBase(model, measureFlags, parent, flags)
{
    const int counterWidth = int(float(ORQ_Dpi::LogicalDpiX(this)) * 0.010416667f * 70.0f);
    auto* grid = new QGridLayout(this);

    auto caption = [this](const QString& text, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
        auto* label = new QLabel(text, this);
        label->setAlignment(alignment);
        return label;
    };
    auto header = [&](const QString& text) { return caption(text, Qt::AlignHCenter | Qt::AlignBottom); };
    auto field = [&](const QString& text) {
        auto* edit = new QLineEdit(text, this);
        edit->setReadOnly(true);
        edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        edit->setMaximumWidth(counterWidth);
        // A number wider than the counter widens it rather than losing its
        // leading digits.
        connect(edit, &QLineEdit::textChanged, edit, [edit] {
            const int need = gORQ_LineEditWidthFor(edit, edit->text());
            if (need > edit->maximumWidth())
                edit->setMaximumWidth(need);
            if (need > edit->minimumWidth())
                edit->setMinimumWidth(need);
        });
        return edit;
    };
    auto separator = [&](int column) {
        auto* line = new QLabel(this);
        line->setObjectName("Separator");
        line->setFixedWidth(3);
        grid->addWidget(line, 0, column, 13, 1);
    };
    auto ring = [&](const QString& text) {
        auto* r = new cORQ_WgRingProgress(text);
        r->setProperty("depth", "1");
        r->setMinimumHeight(150);
        return r;
    };

    grid->addWidget(header(tr("Overall progress")), 2, 1, 1, 2);
    pRingOverall->setMinimumHeight(150);
    pRingOverall->setMinimumWidth(200);
    grid->addWidget(pRingOverall, 3, 0, 6, 4);

    separator(5);
    grid->addWidget(header(tr("Measurement")), 2, 6, 1, 4);
    pRingMeasurement = ring(tr("Measurement"));
    grid->addWidget(pRingMeasurement, 3, 6, 4, 4);
    pEditImagesTotal = field("0");
    grid->addWidget(pEditImagesTotal, 7, 7);
    grid->addWidget(caption(tr("images total")), 7, 8);
    pEditImagesMeasured = field("0");
    grid->addWidget(pEditImagesMeasured, 8, 7);
    grid->addWidget(caption(tr("images measured")), 8, 8);
    grid->addWidget(caption(tr("current image:")), 9, 7, 1, 2);
    pEditCodedTargets = field("0");
    grid->addWidget(pEditCodedTargets, 10, 7);
    grid->addWidget(caption(tr("coded targets")), 10, 8);
    pEditUncodedTargets = field("0");
    grid->addWidget(pEditUncodedTargets, 11, 7);
    grid->addWidget(caption(tr("uncoded targets")), 11, 8);

    separator(10);
    grid->addWidget(header(tr("Orientation")), 2, 11, 1, 4);
    pRingOrientation = ring(tr("Orientation"));
    pRingOrientation->bTextInUndefinedMode = true;
    grid->addWidget(pRingOrientation, 3, 11, 4, 4);
    pEditImagesOriented = field("0");
    grid->addWidget(pEditImagesOriented, 7, 12);
    grid->addWidget(caption(tr("images oriented")), 7, 13);
    pEditMedianSigma = field(QString());
    grid->addWidget(pEditMedianSigma, 8, 12);
    pLabelMedianSigma = caption(tr("med. sigma %1").arg(UnitText()));
    grid->addWidget(pLabelMedianSigma, 8, 13, 1, 2);

    separator(15);
    grid->addWidget(header(tr("Assignment")), 2, 16, 1, 4);
    pRingAssignment = ring(tr("Assignment"));
    grid->addWidget(pRingAssignment, 3, 16, 4, 4);
    pEditCodedPoints = field(QString());
    grid->addWidget(pEditCodedPoints, 7, 17);
    grid->addWidget(caption(tr("coded points")), 7, 18);
    pEditUncodedPoints = field(QString());
    grid->addWidget(pEditUncodedPoints, 8, 17);
    grid->addWidget(caption(tr("uncoded points")), 8, 18);
    pEditAdapters = field(QString());
    grid->addWidget(pEditAdapters, 9, 17);
    pLabelAdapters = caption(tr("adapters"));
    grid->addWidget(pLabelAdapters, 9, 18);

    separator(20);
    grid->addWidget(header(tr("Adjustment")), 2, 21, 1, 4);
    pRingAdjustment = ring(tr("Adjustment"));
    grid->addWidget(pRingAdjustment, 3, 21, 4, 4);
    pEditSigma0 = field(QString());
    grid->addWidget(pEditSigma0, 7, 22);
    pLabelSigma0 = caption(tr("Sigma 0 [%1]").arg("10<sup>-3</sup>"));
    pLabelSigma0->setTextFormat(Qt::RichText);
    grid->addWidget(pLabelSigma0, 7, 23);
    pEditMaxScaleDiff = field(QString());
    grid->addWidget(pEditMaxScaleDiff, 8, 22);
    pLabelMaxScaleDiff = caption(tr("Max. scale diff. %1").arg(UnitText()));
    grid->addWidget(pLabelMaxScaleDiff, 8, 23, 1, 2);

    pButtonDetails = new cORQ_PushButton("Details", true, 1, this);
    pButtonDetails->setObjectName("Details");
    pButtonDetails->setToolTip(tr("Image details"));
    pButtonDetails->setProperty("depth", 1);
    const int buttonWidth = int(ORQ_Dpi::SystemIconWidth() * 0.25 * 3);
    pButtonDetails->setMinimumWidth(buttonWidth);
    pButtonDetails->setMaximumWidth(buttonWidth);
    grid->addWidget(pButtonDetails, 2, 24);
    connect(pButtonDetails, &QPushButton::clicked, this, &cORQ_WgMeaDashboard::OnClickShowAdjustmentDetails);

    // Images added before the measurement starts count at once: the total
    // must not stand at 0 behind the add-images list.
    if (pModel)
        connect(pModel, &qMod_CommonMeaMain::ImagesAdded, this,
                [this] { pEditImagesTotal->setText(QString::number(pModel->GetImageFileNames(-1).size())); });
    if (cORQ_EventHandler* handler = Handler()) {
        connect(handler, &cORQ_EventHandler::receivedEventProgressData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventProgressData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventMeasured3dPntsData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageOrientedData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventImageOrientedData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventImageMeasuredData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventMeasurementStateData);
        connect(handler, &cORQ_EventHandler::receivedEvenScalesUpdatedData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventScaleUpdatedData);
        connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                &cORQ_WgMeaDashboard::OnReceivedEventMagicNumbersData);
    }
}

cORQ_WgRingProgress* cORQ_WgMeaDashboard::Ring(int index) const
{
    cORQ_WgRingProgress* rings[] = {pRingOverall, pRingMeasurement, pRingOrientation, pRingAssignment,
                                    pRingAdjustment};
    return index >= 0 && index < 5 ? rings[index] : nullptr;
}

QString cORQ_WgMeaDashboard::UnitText() const { return pModel ? pModel->GetUnitText() : QString(); }

void cORQ_WgMeaDashboard::OnClickShowAdjustmentDetails()
{
    cORQ_DlgMeaBundleInfo dialog(pModel, this);
    dialog.exec();
}

void cORQ_WgMeaDashboard::OnReceivedEventProgressData(cORQ_EventProgress* pData)
{
    if (pData) {
        const double values[] = {pData->dOverall, pData->dMeasure, pData->dOrient, pData->dAssign, pData->dAdjust};
        for (int i = 0; i < 5; ++i)
            if (cORQ_WgRingProgress* r = Ring(i))
                r->setValue(int(values[i]));
        if (pData->iAdapterCount > 0) {
            const QString tip =
                tr("%1 of %2 adapters found").arg(Count(pData->iAdaptersFound)).arg(pData->iAdapterCount);
            pRingAssignment->setToolTip(tip);
            pEditAdapters->setToolTip(tip);
            pLabelAdapters->setToolTip(tip);
        }
        pEditImagesTotal->setText(QString("%1").arg(Count(pData->iImageCount)));
        if (bAdjusting)
            pEditSigma0->setText(gORQ_FormatMilliValue(pData->dSigma0, nullptr, ORQ_MOD_DEFAULT_DECIMALS));
        pEditAdapters->setText(QString("%1").arg(Count(pData->iAdaptersFound)));
        cORQ_WgMeaBase::OnReceivedEventProgressData(pData);
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData)
{
    if (pData) {
        const int total = int(pData->liNumbers.size());
        int coded = 0;
        for (int64_t state : pData->liStates)
            if (state & 1024)
                ++coded;
        pEditCodedPoints->setText(QString::number(coded));
        pEditUncodedPoints->setText(QString::number(total - coded));
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData)
{
    if (pData) {
        pEditImagesOriented->setText(QString::number(Count(pData->iOrientedCount)));
        if (pData->dMedianSigma != DBL_MAX)
            pEditMedianSigma->setText(gORQ_FormatDouble(pData->dMedianSigma, ORQ_MOD_DEFAULT_DECIMALS, false));
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData)
{
    if (pData) {
        pEditImagesMeasured->setText(QString::number(Count(pData->iMeasuredCount)));
        if (!pData->liImages.empty()) {
            const auto& current = pData->liImages.back();
            pEditCodedTargets->setText(QString::number(Count(current.iCoded)));
            pEditUncodedTargets->setText(QString::number(Count(current.iUncoded)));
        }
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData)
{
    if (pData) {
        double maxDiff = 0.0;
        bool found = false;
        for (const auto& scale : pData->liScales) {
            ORQ_LOG_DEBUG("Scale Distance : " << scale.dNominal);
            ORQ_LOG_DEBUG("Measured ScaleDistance: " << scale.dMeasured);
            if (scale.dMeasured == kNotMeasured)
                continue;
            const double diff = scale.dMeasured - scale.dNominal;
            ORQ_LOG_DEBUG("Scale Difference: " << diff);
            if (std::fabs(diff) >= std::fabs(maxDiff)) {
                maxDiff = diff;
                found = true;
            }
        }
        if (found && maxDiff != DBL_MAX) {
            pEditMaxScaleDiff->setText(bAdjusting || bFinalAdjustmentDone
                                           ? gORQ_FormatDouble(maxDiff, ORQ_MOD_DEFAULT_DECIMALS, false)
                                           : QString());
        }
        if (pModel) {
            pLabelMaxScaleDiff->setText(tr("Max. scale diff. %1").arg(UnitText()));
            pLabelMedianSigma->setText(tr("med. sigma %1").arg(UnitText()));
        }
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    if (pData) {
        cORQ_EventHandler* handler = Handler();
        switch (pData->iState) {
        case 1:
            pButtonDetails->setEnabled(false);
            break;
        case 2:
            pRingAdjustment->setRange(0, 0);
            bAdjusting = true;
            break;
        case 3:
            pRingAdjustment->setRange(0, 100);
            bAdjusting = false;
            if (handler)
                // Once, however often the final adjustment finishes.
                connect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                        &cORQ_WgMeaBase::OnReceivedEventMagicNumbersData, Qt::UniqueConnection);
            pButtonDetails->setEnabled(true);
            break;
        case 5:
            pRingOrientation->SetUndefined(true);
            break;
        case 6:
            pRingOrientation->SetUndefined(false);
            break;
        default:
            break;
        }
        cORQ_WgMeaBase::OnReceivedEventMeasurementStateData(pData);
        if ((pData->iState == 1 || pData->iState == 2) && handler)
            disconnect(handler, &cORQ_EventHandler::receivedEventMagicNumbersData, this,
                       &cORQ_WgMeaBase::OnReceivedEventMagicNumbersData);
    }
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaDashboard::OnReceivedEventMagicNumbersData(cORQ_EventMagicNumbers* pData)
{
    if (pData)
        pEditSigma0->setText(gORQ_FormatMilliValue(pData->dSigma0, nullptr, ORQ_MOD_DEFAULT_DECIMALS));
    ProcessEventsExcludingInput();
}
