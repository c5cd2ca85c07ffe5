#pragma once

#include "qMod_MeaTables.h"

#include <QWidget>

class QItemSelectionModel;
class cORQ_EventMeasurementState;

// The "Points" page: the measured 3D points as a table, filled by the table
// model from the kernel's events and locked while a measurement runs.
class cORQ_WgMeaPoints : public QWidget {
    Q_OBJECT
public:
    explicit cORQ_WgMeaPoints(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    qMod_TableMeasured3dPoints* TableModel() { return &tableModel; }
    qView_TableMeasured3dPoints* TableView() const { return pTableView; }

signals:
    void CloseDialog();

public slots:
    void OnReceivedEventMeasurementStateData(cORQ_EventMeasurementState* pData);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ApplyTargetSizeColumn();

    qView_TableMeasured3dPoints* pTableView = nullptr;
    qMod_TableMeasured3dPoints tableModel;
    QItemSelectionModel* pSelectionModel = nullptr;
};
