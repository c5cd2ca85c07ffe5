#include "cORQ_ComponentDialogs.h"

#include "ORQ_Log.h"
#include "cORQ_DlgComponentImExport.h"
#include "cORQ_DlgEditCameras.h"
#include "cORQ_DlgEditScales.h"
#include "cORQ_DlgPointSelection.h"
#include "qMod_ImportPnts.h"

namespace {
ORQ_LOGGER("velmar.ORQ.ComponentDialogs")
}

#include <QDialog>

namespace {
tORQ_EditDialogRunner& editRunner()
{
    static tORQ_EditDialogRunner runner;
    return runner;
}
tORQ_ImExportDialogRunner& imExportRunner()
{
    static tORQ_ImExportDialogRunner runner;
    return runner;
}
tORQ_PointSelectionRunner& pointRunner()
{
    static tORQ_PointSelectionRunner runner;
    return runner;
}
} // namespace

void gORQ_SetEditDialogRunner(tORQ_EditDialogRunner runner) { editRunner() = std::move(runner); }
void gORQ_SetImExportDialogRunner(tORQ_ImExportDialogRunner runner) { imExportRunner() = std::move(runner); }
void gORQ_SetPointSelectionRunner(tORQ_PointSelectionRunner runner) { pointRunner() = std::move(runner); }

int gORQ_RunEditDialog(QWidget* parent, const sORQ_EditRequest& request)
{
    if (editRunner())
        return editRunner()(parent, request);
    switch (request.kind) {
    case sORQ_EditRequest::Camera: {
        cORQ_DlgEditCameras dialog(request.newItem, request.handle, parent);
        return dialog.exec();
    }
    case sORQ_EditRequest::Scale: {
        cORQ_DlgEditScales dialog(request.newItem, request.handle, parent);
        return dialog.exec();
    }
    default:
        ORQ_LOG_WARN("No editing dialog for components of kind " << int(request.kind));
        return QDialog::Rejected;
    }
}

int gORQ_RunImExportDialog(QWidget* parent, const sORQ_ImExportRequest& request)
{
    if (imExportRunner())
        return imExportRunner()(parent, request);
    cORQ_DlgComponentImExport dialog(parent, request.import, request.file, request.oldFormat);
    return dialog.exec();
}

int gORQ_RunPointSelectionDialog(QWidget* parent, const sORQ_PointSelectionRequest& request)
{
    if (pointRunner())
        return pointRunner()(parent, request);
    qMod_ImportPntsAdapter model;
    cORQ_DlgPointSelection dialog(parent, &model, request.interfaceName, request.itemPath, request.file,
                                  request.formatIndex, request.unit, request.targetCode, request.selectionMode);
    return dialog.exec();
}
