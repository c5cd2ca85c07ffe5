#pragma once

// The two 3D views of the fixed reference points page: the reference view
// draws the project's fixed reference points (picking selects their table
// rows), the measurement view draws the measured points (picking assigns
// their numbers to the current reference point). Each reports its picks as
// point indices.

#include "cORQ_3DMeasurementWg.h"

#include <QWidget>

#include <vector>

class QAction;
class QContextMenuEvent;
class QMenu;
class cORQ_EventMeasured3dPnts;
class qMod_CommonMeaMain;
class qMod_TableFixedReferencePoints3d;

using ivector = std::vector<int>;

class cORQ_WgFixedPointsMea3D : public cORQ_3DMeasurementWg {
    Q_OBJECT
public:
    cORQ_WgFixedPointsMea3D(int mode, QWidget* parent = nullptr);

signals:
    void sigFixedPointsMeaSelected(ivector ivSelPntsIdx);

protected:
    // Picks pair points; they change no selection of the measurement.
    void OnElementsSelected(const QList<int>& rows) override;
};

class cORQ_WgFixedPointsMea3DView : public QWidget {
    Q_OBJECT
public:
    cORQ_WgFixedPointsMea3DView(int mode, qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    void SetModel(qMod_CommonMeaMain* model);
    cORQ_WgFixedPointsMea3D* View() const { return p3DView; }

signals:
    void CloseDialog();
    void sigFixedPointsMeaSelected(ivector ivSelPntsIdx);

public slots:
    void OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData);
    void OnSigFixedPointsMeaSelected(ivector ivSelPntIdx);

private:
    cORQ_WgFixedPointsMea3D* p3DView = nullptr;
    qMod_CommonMeaMain* pModel = nullptr;
};

class cORQ_WgFixedPointsRef3D : public cORQ_3DBaseWg {
    Q_OBJECT
public:
    cORQ_WgFixedPointsRef3D(QWidget* parent, int mode);
    void CreateActionButtons() override;
    // The number from column 0 of the model handed in, X, Y and Z from
    // columns 3 to 5 of the view's fixed reference table (only when all
    // three hold values).
    bool GetPointInfo(QAbstractItemModel* model, int row, sORQ_Point* point) override;

signals:
    void sigFixedPointsRefSelected(ivector ivSelPntsIdx);

public slots:
    // The adapter display bits: 2 source points, 1 target points.
    void OnShowAdapterSource(bool bChecked = false);
    void OnShowAdapterTarget(bool bChecked = false);
    // None, target only, source only, both, in turn.
    void OnToggleAdapterPoints(bool bChecked = false);
    void OnThemeChanged() override;

protected:
    void OnElementsSelected(const QList<int>& rows) override;
    void ShowContextMenu(QContextMenuEvent* event) override;

private:
    void applyAdapterBits();

    QList<QAction*> actions;
    QMenu* pSelectionMenu = nullptr;
};

class cORQ_WgFixedPointsRef3DView : public QWidget {
    Q_OBJECT
public:
    cORQ_WgFixedPointsRef3DView(int mode, qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    void SetTableModel(qMod_TableFixedReferencePoints3d* model);
    // Draws the project's fixed reference points anew.
    void ReloadPoints();
    cORQ_WgFixedPointsRef3D* View() const { return p3DView; }

signals:
    void CloseDialog();
    void sigFixedPointsRefSelected(ivector ivSelPntsIdx);

public slots:
    void OnReceivedEventMeasured3dPntsData(cORQ_EventMeasured3dPnts* pData);
    void OnSigFixedPointsRefSelected(ivector ivSelPntIdx);

private:
    cORQ_WgFixedPointsRef3D* p3DView = nullptr;
    qMod_CommonMeaMain* pModel = nullptr;
    qMod_TableFixedReferencePoints3d* pTable = nullptr;
    bool bPointsLoaded = false;
};
