#include "cORQ_WgAdapterMultiPnts.h"

#include "ORQ_ModFormat.h"
#include "ORQ_Settings.h"
#include "cORQ_ComponentDialogs.h"
#include "cORQ_WgBase.h"
#include "cORQ_WgMetaAdapter.h"
#include "qMod_TableModels.h"
#include "qView_TableBase.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QSettings>
#include <QTabWidget>
#include <QVariant>
#include <QVBoxLayout>

namespace {
const char* const kPages[] = {"Adapter_Default", "Adapter_SourcePnts", "Adapter_TargetPnts", "Adapter_TargetEors"};

// The unit the point selection opens with (1-based). The selection keeps
// the index of the unit chosen last (0 mm); before any choice, dm.
int LastPointImportUnit()
{
    const QVariant stored = ORQ_Settings().value("GUI/LastSelectedPointImportUnit");
    bool number = false;
    const int index = stored.toInt(&number);
    return stored.isValid() && number && index >= 0 ? index + 1 : 3;
}
} // namespace

cORQ_WgAdapterMultiPnts::cORQ_WgAdapterMultiPnts(QWidget* parent, Qt::WindowFlags flags, const QString& objectHandle,
                                                 qMod_TableAdapterMultiPnts* model)
    : QWidget(parent, flags), objectHandle(objectHandle), model(model)
{
    auto* box = new QVBoxLayout(this);
    tabs = new QTabWidget(this);
    tabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    box->addWidget(tabs);
    viewAdapterPnts = new qView_TableAdapterMultiPnts(this);
    viewTargetPnts = new qView_TableAdapterMultiPnts(this);
    viewTargetEors = new qView_TableAdapterMultiPnts(this);
    for (qView_TableAdapterMultiPnts* v : {viewAdapterPnts, viewTargetPnts, viewTargetEors}) {
        v->SetModel(model);
        v->SetShowNewRow(true);
    }
    meta = new cORQ_WgMetaAdapter(this, false);
    meta->SetModel(model);
    tabs->addTab(meta, tr("Details"));
    tabs->addTab(viewAdapterPnts, tr("Adapter points"));
    tabs->addTab(viewTargetPnts, tr("Target points"));
    tabs->addTab(viewTargetEors, tr("Target 6DoF"));
    connect(tabs, &QTabWidget::currentChanged, this, &cORQ_WgAdapterMultiPnts::OnTabChanged);
    if (model)
        model->Commit();
    meta->LoadData();
    emit SignalTabChanged(0);
}

void cORQ_WgAdapterMultiPnts::OnTabChanged(int index)
{
    if (index == 0) {
        if (model)
            model->Commit();
        meta->LoadData();
    } else if (index >= 1 && index <= 3) {
        auto* view = qobject_cast<qView_TableAdapterMultiPnts*>(tabs->widget(index));
        if (view)
            view->SelectPage(kPages[index]);
    }
    emit SignalTabChanged(index);
}

void cORQ_WgAdapterMultiPnts::OnActivate()
{
    {
        const QSignalBlocker block(tabs);
        tabs->setCurrentIndex(0);
    }
    if (model)
        model->Commit();
    meta->LoadData();
}

bool cORQ_WgAdapterMultiPnts::GetAllMinValuesSet()
{
    return model && model->AreMinimumValuesSet();
}

QList<QPair<QString, int>> cORQ_WgAdapterMultiPnts::ImportFilters(int* targetCode) const
{
    int column = 4;
    int code = 1;
    switch (tabs->currentIndex()) {
    case 1: column = 7; code = 3; break;
    case 2: column = 4; code = 4; break;
    case 3: column = 9; code = 5; break;
    default: break;
    }
    if (targetCode)
        *targetCode = code;
    QList<QPair<QString, int>> filters;
    const QStringList ids =
        gORQ_GetColumnChoices(cORQ_WgBase::Session(), "kernel:Adapter_CmdDI", "Adapter_Command", column);
    for (int i = 0; i < ids.size(); ++i)
        filters << qMakePair(cORQ_WgBase::Text(ids[i]), i);
    filters << qMakePair(tr("3D Points (*.txt)"), int(ids.size()));
    return filters;
}

bool cORQ_WgAdapterMultiPnts::ImportFile(const QString& file, const QString& selectedFilter)
{
    int code = 1;
    const auto filters = ImportFilters(&code);
    for (const auto& filter : filters) {
        if (filter.first != selectedFilter)
            continue;
        sORQ_PointSelectionRequest request;
        request.interfaceName = objectHandle;
        request.itemPath = QFileInfo(file).fileName().chopped(qMin(4, QFileInfo(file).fileName().size()));
        request.file = file;
        request.formatIndex = filter.second;
        request.unit = LastPointImportUnit();
        request.targetCode = code;
        request.selectionMode = 4;
        gORQ_RunPointSelectionDialog(this, request);
        // The points went into the adapter itself: the table reads it again,
        // and later edits start from what the import left.
        if (auto* view = qobject_cast<qView_TableAdapterMultiPnts*>(tabs->currentWidget()))
            view->SelectPage(kPages[tabs->currentIndex()]);
        return true;
    }
    return false;
}

void cORQ_WgAdapterMultiPnts::OnImportPnts()
{
    if (auto* view = qobject_cast<qView_TableAdapterMultiPnts*>(tabs->currentWidget()))
        view->Commit();
    else if (model)
        model->Commit();
    QString filter;
    for (const auto& entry : ImportFilters(nullptr))
        filter += entry.first + ";;";
    filter.chop(2);
    QString selected;
    const QString file = QFileDialog::getOpenFileName(this, tr("Import"), QString(), filter, &selected);
    if (file.isEmpty() || selected.isEmpty())
        return;
    ImportFile(file, selected);
}
