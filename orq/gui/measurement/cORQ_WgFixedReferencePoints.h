#pragma once

#include "qMod_MeaTables.h"

#include <QModelIndex>
#include <QWidget>

#include <vector>

class QItemSelectionModel;
class QSplitter;
class qMod_CommonMeaMain;

class cORQ_WgFixedPointsMea3DView;
class cORQ_WgFixedPointsRef3DView;

// Indices of points picked in a 3D view (rows of that view's point list).
using ivector = std::vector<int>;

// The "Fixed reference points" page: the project's known points, paired
// with measured points by number, by geometry or by hand, imported from a
// file, and applied as the measurement's alignment. Picks in the two 3D
// views arrive through the two selection slots.
class cORQ_WgFixedReferencePoints : public QWidget {
    Q_OBJECT
public:
    cORQ_WgFixedReferencePoints(int userInterfaceMode, qMod_CommonMeaMain* model, QWidget* parent = nullptr,
                                Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgFixedReferencePoints() override;

    qMod_TableFixedReferencePoints3d* TableModel() { return &tableModel; }
    qView_TableFixedReferencePoints3d* TableView() const { return pTableView; }
    QSplitter* VerticalSplitter() const { return pSplitterVert; }
    QSplitter* HorizontalSplitter() const { return pSplitterHorz; }
    // The reference row that a manual pick writes to; -1 before any choice.
    int TargetRow() const { return m_targetRow; }
    cORQ_WgFixedPointsRef3DView* RefView() const { return pRef3DView; }
    cORQ_WgFixedPointsMea3DView* MeaView() const { return pMea3DView; }

signals:
    void sigApplySettings();

public slots:
    void OnSigFixedPointsRefSelected(ivector ivSelPntIdx);
    void OnSigFixedPointsMeaSelected(ivector ivSelPntIdx);
    void OnTableSelectRow(QModelIndex current, QModelIndex previous);
    void OnClickApplySettings();
    void OnClickAssignPointNumbers();
    void OnClickAssignByAdapters();
    void OnClickImportFixRefPoints();

private:
    void SetTargetRow(int row);
    void WarnTooFewAssigned();

    qView_TableFixedReferencePoints3d* pTableView = nullptr;
    qMod_TableFixedReferencePoints3d tableModel;
    QItemSelectionModel* pSelectionModel = nullptr;
    qMod_CommonMeaMain* pModel = nullptr;
    QSplitter* pSplitterVert = nullptr;
    QSplitter* pSplitterHorz = nullptr;
    cORQ_WgFixedPointsRef3DView* pRef3DView = nullptr;
    cORQ_WgFixedPointsMea3DView* pMea3DView = nullptr;
    int m_targetRow = -1;
};
