#include "cORQ_WgMeaMedium.h"

#include "cORQ_3DMeasurementWg.h"

#include "cORQ_DlgQualityCheckResults.h"

#include "ORQ_API.h"
#include "ORQ_ReturnCodes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_WgRingProgress.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QVariant>

namespace {

void ProcessEventsExcludingInput() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

int Count(int value) { return value == ORQ_UNDEFINED_INT ? 0 : value; }

} // namespace

cORQ_WgMeaMedium::cORQ_WgMeaMedium(int measureFlags, int userInterfaceMode, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgMeaBase(nullptr, measureFlags, parent, flags)
{
    auto* main = new QGridLayout(this);
    main->setColumnStretch(0, 1);
    main->setColumnStretch(1, 3);
    auto* rings = new QWidget(this);
    auto* grid = new QGridLayout(rings);
    auto label = [&](const QString& text, int row, int column, int columnSpan = 1) {
        auto* l = new QLabel(text, rings);
        l->setAlignment(Qt::AlignHCenter);
        l->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
        grid->addWidget(l, row, column, 1, columnSpan);
    };
    auto ring = [](const QString& text) {
        auto* r = new cORQ_WgRingProgress(text);
        r->setProperty("depth", "1");
        r->setValue(0);
        return r;
    };
    label(tr("Overall progress"), 0, 0, 2);
    grid->addWidget(pRingOverall, 1, 0, 2, 2);
    pRingMeasurement = ring(tr("Measurement"));
    pRingOrientation = ring(tr("Orientation"));
    pRingOrientation->bTextInUndefinedMode = true;
    pRingAssignment = ring(tr("Assignment"));
    pRingAdjustment = ring(tr("Adjustment"));
    label(tr("Measurement"), 3, 0);
    grid->addWidget(pRingMeasurement, 4, 0);
    label(tr("Orientation"), 3, 1);
    grid->addWidget(pRingOrientation, 4, 1);
    label(tr("Assignment"), 5, 0);
    grid->addWidget(pRingAssignment, 6, 0);
    label(tr("Adjustment"), 5, 1);
    grid->addWidget(pRingAdjustment, 6, 1);
    main->addWidget(rings, 0, 0);

    // The visibility settings are the plain ones, shared with the 3D page.
    p3DView = new cORQ_3DMeasurementWg(this, userInterfaceMode, QString());
    p3DView->setObjectName("MeasurementView3D");
    // A loaded measurement's result arrives in parts: drawn once it is whole.
    if (measureFlags & orq_MeasureFlag_SkipToResult)
        p3DView->HoldFrames(true);
    p3DView->setProperty("depth", 1);
    main->addWidget(p3DView, 0, 1);

    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr) {
        connect(handler, &cORQ_EventHandler::receivedEventProgressData, this,
                &cORQ_WgMeaMedium::OnReceivedEventProgressData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, this,
                &cORQ_WgMeaMedium::OnReceivedEventImageMeasuredData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, this,
                &cORQ_WgMeaMedium::OnReceivedEventMeasured3dPntsData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageOrientedData, this,
                &cORQ_WgMeaMedium::OnReceivedEventImageOrientedData);
        connect(handler, &cORQ_EventHandler::receivedEvenScalesUpdatedData, this,
                &cORQ_WgMeaMedium::OnReceivedEventScaleUpdatedData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMeaMedium::OnReceivedEventMeasurementStateData);
    }
}

cORQ_WgRingProgress* cORQ_WgMeaMedium::Ring(int index) const
{
    cORQ_WgRingProgress* rings[] = {pRingOverall, pRingMeasurement, pRingOrientation, pRingAssignment,
                                    pRingAdjustment};
    return index >= 0 && index < 5 ? rings[index] : nullptr;
}

void cORQ_WgMeaMedium::SetModel(qMod_CommonMeaMain* model)
{
    pModel = model;
    p3DView->SetMeasurementModel(model);
}

void cORQ_WgMeaMedium::OnReceivedEventProgressData(cORQ_EventProgress* pData)
{
    if (pData) {
        pRingOverall->setValue(int(pData->dOverall));
        pRingMeasurement->setValue(int(pData->dMeasure));
        pRingOrientation->setValue(int(pData->dOrient));
        pRingAssignment->setValue(int(pData->dAssign));
        if (pData->iAdapterCount > 0) {
            const int found = Count(pData->iAdaptersFound);
            pRingAssignment->SetValueText(QString("%1").arg(found));
            pRingAssignment->setToolTip(tr("%1 of %2 adapters found").arg(found).arg(pData->iAdapterCount));
        }
        ShowImageCount(pData->iImageCount);
    }
    cORQ_WgMeaBase::OnReceivedEventProgressData(pData);
    ProcessEventsExcludingInput();
}

// The 3D events feed the live view.
void cORQ_WgMeaMedium::OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData)
{
    p3DView->UpdateMeasuredPoints(pData);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMedium::OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData)
{
    p3DView->AddCameraPositions(pData);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMedium::OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData)
{
    p3DView->UpdateScales(pData);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMedium::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    HandleCompactPageState(pData);
    // No picking in the view while the kernel measures.
    if (pData && (pData->iState == 1 || pData->iState == 2 || pData->iState == 4))
        p3DView->SetSelectionEnabled(pData->iState == 4);
    if (pData && pData->iState == 4)
        p3DView->HoldFrames(false);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMedium::OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData)
{
    if (pData)
        ShowImageCount(pData->iImageCount);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMedium::OnDoubleClickedOverallProgress() { cORQ_WgMeaBase::OnDoubleClickedOverallProgress(); }
