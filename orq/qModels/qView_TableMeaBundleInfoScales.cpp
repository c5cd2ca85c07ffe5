// The table view of the bundle information's scale bars.
#include "qMod_MeaTables.h"

#include <QHeaderView>

void qView_TableMeaBundleInfoScales::SetMeasureInterface(qMod_CommonMeaMain* model)
{
    auto* m = qobject_cast<qMod_TableMeaBundleInfoScales*>(GetModel());
    if (!m)
        return;
    m->SetMeasureModel(model);
    m->CacheData();
    if (horizontalHeader())
        for (int section = 0; section < 4; ++section)
            horizontalHeader()->setSectionResizeMode(section, QHeaderView::Stretch);
}

void qView_TableMeaBundleInfoScales::OnFilterText(const QString& text)
{
    if (auto* m = qobject_cast<qMod_TableMeaBundleInfoScales*>(GetModel()))
        m->SetFilterText(text);
}
