#include "cORQ_WgMeaMinimal.h"

#include "ORQ_ReturnCodes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_WgRingProgress.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QVariant>

namespace {

void ProcessEventsExcludingInput() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

int Count(int value) { return value == ORQ_UNDEFINED_INT ? 0 : value; }

} // namespace

cORQ_WgMeaMinimal::cORQ_WgMeaMinimal(int measureFlags, QWidget* parent, Qt::WindowFlags flags, int)
    : cORQ_WgMeaBase(nullptr, measureFlags, parent, flags)
{
    const int labelHeight = fontMetrics().height() + 6;
    auto labelled = [&](const QString& text, cORQ_WgRingProgress* ring) {
        auto* box = new QVBoxLayout;
        auto* label = new QLabel(text);
        label->setAlignment(Qt::AlignHCenter);
        label->setMaximumHeight(labelHeight);
        box->addWidget(label);
        box->addWidget(ring);
        return box;
    };
    auto ring = [](const QString& text) {
        auto* r = new cORQ_WgRingProgress(text);
        r->setProperty("depth", "1");
        return r;
    };
    pRingMeasurement = ring(tr("Measurement"));
    pRingOrientation = ring(tr("Orientation"));
    pRingAssignment = ring(tr("Assignment"));
    pRingAdjustment = ring(tr("Adjustment"));

    auto* main = new QHBoxLayout(this);
    auto* left = new QWidget(this);
    auto* leftGrid = new QGridLayout(left);
    leftGrid->addLayout(labelled(tr("Overall progress"), pRingOverall), 0, 0);
    main->addWidget(left);
    auto* line = new QFrame(this);
    line->setObjectName("Separator");
    line->setFrameShape(QFrame::VLine);
    main->addWidget(line);
    auto* right = new QWidget(this);
    auto* rightGrid = new QGridLayout(right);
    rightGrid->addLayout(labelled(tr("Measurement"), pRingMeasurement), 0, 0);
    rightGrid->addLayout(labelled(tr("Orientation"), pRingOrientation), 0, 1);
    rightGrid->addLayout(labelled(tr("Assignment"), pRingAssignment), 1, 0);
    rightGrid->addLayout(labelled(tr("Adjustment"), pRingAdjustment), 1, 1);
    main->addWidget(right);

    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr) {
        connect(handler, &cORQ_EventHandler::receivedEventProgressData, this,
                &cORQ_WgMeaMinimal::OnReceivedEventProgressData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMeaMinimal::OnReceivedEventMeasurementStateData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageMeasuredData, this,
                &cORQ_WgMeaMinimal::OnReceivedEventImageMeasuredData);
    }
}

cORQ_WgRingProgress* cORQ_WgMeaMinimal::Ring(int index) const
{
    cORQ_WgRingProgress* rings[] = {pRingOverall, pRingMeasurement, pRingOrientation, pRingAssignment,
                                    pRingAdjustment};
    return index >= 0 && index < 5 ? rings[index] : nullptr;
}

void cORQ_WgMeaMinimal::OnReceivedEventProgressData(cORQ_EventProgress* pData)
{
    if (pData) {
        pRingOverall->setValue(int(pData->dOverall));
        if (pRingMeasurement) {
            ShowImageCount(pData->iImageCount);
            pRingMeasurement->setValue(int(pData->dMeasure));
        }
        if (pRingOrientation)
            pRingOrientation->setValue(int(pData->dOrient));
        if (pRingAssignment) {
            pRingAssignment->setValue(int(pData->dAssign));
            if (pData->iAdapterCount > 0) {
                const int found = Count(pData->iAdaptersFound);
                pRingAssignment->SetValueText(QString("%1").arg(found));
                pRingAssignment->setToolTip(tr("%1 of %2 adapters found").arg(found).arg(pData->iAdapterCount));
            }
        }
    }
    cORQ_WgMeaBase::OnReceivedEventProgressData(pData);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMinimal::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    HandleCompactPageState(pData);
    ProcessEventsExcludingInput();
}

void cORQ_WgMeaMinimal::OnReceivedEventImageMeasuredData(cORQ_EventImageMeasured* pData)
{
    if (pData)
        ShowImageCount(pData->iImageCount);
    ProcessEventsExcludingInput();
}
