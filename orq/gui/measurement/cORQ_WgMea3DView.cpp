#include "cORQ_WgMea3DView.h"

#include "cORQ_3DMeasurementWg.h"
#include "cORQ_DlgMeaImageInfo.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_WgMeaPoints.h"

#include <QGridLayout>
#include <QItemSelectionModel>
#include <QTableView>

cORQ_WgMea3DView::cORQ_WgMea3DView(int uiMode, QWidget* parent, Qt::WindowFlags flags)
    : cORQ_WgMeaBase3D(parent, flags)
{
    Init(uiMode);
}

void cORQ_WgMea3DView::Init(int uiMode)
{
    auto* layout = new QGridLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    // The plain visibility settings, shared with the medium page's view.
    p3DView = new cORQ_3DMeasurementWg(this, uiMode, QString());
    p3DView->setObjectName("MeasurementView3D");
    layout->addWidget(p3DView);
    setLayout(layout);
    // A double-clicked camera opens the information of its image, modally.
    connect(p3DView, &cORQ_3DBaseWg::sigImageInfoRequested, this, [this](int row) {
        if (qMod_CommonMeaMain* model = p3DView->MeasurementModel()) {
            cORQ_DlgMeaImageInfo dialog(model, row, p3DView->parentWidget());
            dialog.exec();
        }
    });
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (cORQ_EventHandler* handler = instance ? instance->GetEventHandler() : nullptr) {
        connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, this,
                &cORQ_WgMea3DView::OnReceivedEventMeasured3dPntsData);
        connect(handler, &cORQ_EventHandler::receivedEvenImageOrientedData, this,
                &cORQ_WgMea3DView::OnReceivedEventImageOrientedData);
        connect(handler, &cORQ_EventHandler::receivedEvenScalesUpdatedData, this,
                &cORQ_WgMea3DView::OnReceivedEventScaleUpdatedData);
        connect(handler, &cORQ_EventHandler::receivedEventMeasurementStateData, this,
                &cORQ_WgMea3DView::OnReceivedEventMeasurementStateData);
    }
}

void cORQ_WgMea3DView::SetModel(qMod_CommonMeaMain* model)
{
    if (p3DView)
        p3DView->SetMeasurementModel(model);
}

void cORQ_WgMea3DView::OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData)
{
    if (p3DView)
        p3DView->UpdateMeasuredPoints(pData);
}

void cORQ_WgMea3DView::OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData)
{
    if (p3DView)
        p3DView->AddCameraPositions(pData);
}

void cORQ_WgMea3DView::OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData)
{
    if (p3DView)
        p3DView->UpdateScales(pData);
}

void cORQ_WgMea3DView::DrawWhenFinished()
{
    if (p3DView)
        p3DView->HoldFrames(true);
}

void cORQ_WgMea3DView::OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData)
{
    if (!p3DView || !pData)
        return;
    if (pData->iState == 4)
        p3DView->HoldFrames(false);
    if (pData->iState == 1)
        p3DView->SetSelectionEnabled(false);
    else if (pData->iState == 4)
        p3DView->SetSelectionEnabled(true);
}

void cORQ_WgMea3DView::LinkPointsTable(cORQ_WgMeaPoints* points)
{
    pPoints = points;
    if (!points || !points->TableView() || !p3DView)
        return;
    connect(p3DView, &cORQ_3DBaseWg::sigPointsSelected, this, &cORQ_WgMea3DView::SelectTableRows);
    if (QItemSelectionModel* selection = points->TableView()->selectionModel())
        connect(selection, &QItemSelectionModel::selectionChanged, this,
                [this](const QItemSelection&, const QItemSelection&) { HighlightTableSelection(); });
}

void cORQ_WgMea3DView::SelectTableRows(const QList<int>& rows)
{
    if (!pPoints || !pPoints->TableView())
        return;
    QTableView* table = pPoints->TableView();
    QItemSelectionModel* selection = table->selectionModel();
    QAbstractItemModel* model = table->model();
    if (!selection || !model)
        return;
    bSyncing = true;
    QItemSelection rowsSelection;
    for (int row : rows)
        if (row >= 0 && row < model->rowCount())
            rowsSelection.select(model->index(row, 0), model->index(row, model->columnCount() - 1));
    selection->select(rowsSelection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (!rows.isEmpty() && rows.front() >= 0 && rows.front() < model->rowCount())
        table->scrollTo(model->index(rows.front(), 0));
    bSyncing = false;
    HighlightTableSelection();
}

void cORQ_WgMea3DView::HighlightTableSelection()
{
    if (!pPoints || !pPoints->TableView() || !p3DView || !pPoints->TableView()->selectionModel())
        return;
    QList<int> rows;
    for (const QModelIndex& index : pPoints->TableView()->selectionModel()->selectedRows())
        rows.append(index.row());
    p3DView->HighlightRows(rows);
}
