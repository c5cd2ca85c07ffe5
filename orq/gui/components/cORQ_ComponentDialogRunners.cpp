#include "cORQ_ComponentDialogRunners.h"

#include "cORQ_ComponentDialogs.h"
#include "cORQ_DlgComponentImExport.h"
#include "cORQ_DlgEditAdapterBase.h"
#include "cORQ_DlgEditAdapterGroup.h"
#include "cORQ_DlgEditCameras.h"
#include "cORQ_DlgEditReferences.h"
#include "cORQ_DlgEditScales.h"
#include "cORQ_DlgEditTemplates.h"
#include "cORQ_DlgPointSelection.h"
#include "qMod_ImportPnts.h"

#include <memory>

namespace {

int runEdit(QWidget* parent, const sORQ_EditRequest& request)
{
    std::unique_ptr<QDialog> dlg;
    switch (request.kind) {
    case sORQ_EditRequest::Camera:
        dlg = std::make_unique<cORQ_DlgEditCameras>(request.newItem, request.handle, parent);
        break;
    case sORQ_EditRequest::Scale:
        dlg = std::make_unique<cORQ_DlgEditScales>(request.newItem, request.handle, parent);
        break;
    case sORQ_EditRequest::Template:
        dlg = std::make_unique<cORQ_DlgEditTemplates>(request.newItem, request.handle, request.projectMode, parent);
        break;
    case sORQ_EditRequest::Reference:
        dlg = std::make_unique<cORQ_DlgEditReferences>(request.newItem, request.handle, request.referenceType != 0,
                                                       parent);
        break;
    case sORQ_EditRequest::AdapterMultiPnts:
        dlg = std::make_unique<cORQ_DlgEditAdapterMultiPnts>(request.newItem, request.handle, parent);
        break;
    case sORQ_EditRequest::AdapterTwoPnts:
        dlg = std::make_unique<cORQ_DlgEditAdapterTwoPnts>(request.newItem, request.handle, parent);
        break;
    case sORQ_EditRequest::AdapterGroup:
        dlg = std::make_unique<cORQ_DlgEditAdapterGroup>(request.newItem, request.handle, parent);
        break;
    }
    return dlg ? dlg->exec() : QDialog::Rejected;
}

int runImExport(QWidget* parent, const sORQ_ImExportRequest& request)
{
    cORQ_DlgComponentImExport dlg(parent, request.import, request.file, request.oldFormat);
    return dlg.exec();
}

int runPointSelection(QWidget* parent, const sORQ_PointSelectionRequest& request)
{
    // Points for an adapter page (target codes 3 to 5; the adapter panel
    // names the adapter by its handle) are read by the adapter command
    // interface, every other point file by the reference import.
    const bool adapterPage = request.targetCode >= 3 && request.targetCode <= 5;
    std::unique_ptr<qMod_ImportPntsBase> model;
    if (adapterPage || request.interfaceName == QLatin1String("kernel:Adapter_CmdDI"))
        model = std::make_unique<qMod_ImportPntsAdapter>();
    else
        model = std::make_unique<qMod_ImportPntsReference>();
    cORQ_DlgPointSelection dlg(parent, model.get(), request.interfaceName, request.itemPath, request.file,
                               request.formatIndex, request.unit, request.targetCode, request.selectionMode);
    return dlg.exec();
}

} // namespace

void gORQ_RegisterComponentDialogs()
{
    gORQ_SetEditDialogRunner(runEdit);
    gORQ_SetImExportDialogRunner(runImExport);
    gORQ_SetPointSelectionRunner(runPointSelection);
}
