// The table view of the fixed reference points.
#include "qMod_MeaTables.h"

void qView_TableFixedReferencePoints3d::SetModel(qMod_TableBase* model)
{
    qView_TableBase::SetModel(model);
    if (auto* m = qobject_cast<qMod_TableFixedReferencePoints3d*>(model))
        connect(this, &QTableView::clicked, m, &qMod_TableFixedReferencePoints3d::OnClickRow, Qt::UniqueConnection);
}
