#pragma once

// The "3D View" page of the measurement dialog: one live measurement 3D view
// that follows the measured points, the oriented cameras and the scales, and
// whose point picks select the rows of the "Points" page (and the other way
// round).

#include <QList>
#include <QWidget>

class QItemSelection;
class cORQ_3DMeasurementWg;
class cORQ_EventImageOriented;
class cORQ_EventMeasured3dPnts;
class cORQ_EventMeasurementState;
class cORQ_EventScalesUpdated;
class cORQ_WgMeaPoints;
class qMod_CommonMeaMain;

class cORQ_WgMeaBase3D : public QWidget {
public:
    using QWidget::QWidget;
};

class cORQ_WgMea3DView : public cORQ_WgMeaBase3D {
    Q_OBJECT
public:
    cORQ_WgMea3DView(int uiMode, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    virtual void Init(int uiMode);
    void SetModel(qMod_CommonMeaMain* model);
    cORQ_3DMeasurementWg* View() const { return p3DView; }
    // Picks in the view select rows of the points page; rows selected there
    // are drawn in the selection colour.
    void LinkPointsTable(cORQ_WgMeaPoints* points);
    // The view draws nothing until the running measurement has finished: a
    // loaded measurement's result arrives in parts (points, cameras, scales)
    // and is drawn once, whole, whatever happens to the page meanwhile.
    void DrawWhenFinished();

signals:
    void CloseDialog();

public slots:
    void OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData);
    void OnReceivedEventImageOrientedData(cORQ_EventImageOriented* pData);
    void OnReceivedEventScaleUpdatedData(cORQ_EventScalesUpdated* pData);
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);

private:
    void SelectTableRows(const QList<int>& rows);
    void HighlightTableSelection();

    cORQ_3DMeasurementWg* p3DView = nullptr;
    cORQ_WgMeaPoints* pPoints = nullptr;
    bool bSyncing = false;
};
