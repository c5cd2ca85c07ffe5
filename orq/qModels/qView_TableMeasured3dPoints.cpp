// The table view of the measured 3D points.
#include "qMod_MeaTables.h"

void qView_TableMeasured3dPoints::SetModel(qMod_TableBase* model)
{
    qView_TableBase::SetModel(model);
    if (auto* m = qobject_cast<qMod_TableMeasured3dPoints*>(model))
        connect(this, &QTableView::clicked, m, &qMod_TableMeasured3dPoints::OnClickRow, Qt::UniqueConnection);
}
