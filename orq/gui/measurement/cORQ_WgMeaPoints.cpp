#include "cORQ_WgMeaPoints.h"

#include "ORQ_Settings.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"

#include <QHeaderView>
#include <QSettings>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {

constexpr int kTargetSizeColumn = 7;

bool ShowTargetDiameter()
{
    return ORQ_Settings().value("Settings/ShowTargetDiameter", false).toBool();
}

} // namespace

cORQ_WgMeaPoints::cORQ_WgMeaPoints(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), tableModel(this)
{
    pTableView = new qView_TableMeasured3dPoints();
    pTableView->SetModel(&tableModel);
    // The columns share the page's width: no column hides behind a scroll bar.
    pTableView->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ApplyTargetSizeColumn();
    pSelectionModel = pTableView->selectionModel();
    auto* box = new QVBoxLayout(this);
    box->addWidget(pTableView);
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr)
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMeaPoints::OnReceivedEventMeasurementStateData);
}

void cORQ_WgMeaPoints::ApplyTargetSizeColumn() { pTableView->setColumnHidden(kTargetSizeColumn, !ShowTargetDiameter()); }

void cORQ_WgMeaPoints::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    if (!pData || !pTableView || (pData->iState != 1 && pData->iState != 4))
        return;
    pTableView->setEnabled(pData->iState != 1);
    pTableView->repaint();
}

void cORQ_WgMeaPoints::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (pTableView)
        ApplyTargetSizeColumn();
}
