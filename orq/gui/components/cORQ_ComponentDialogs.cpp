#include "cORQ_ComponentDialogs.h"

#include "ORQ_Log.h"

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
    if (!editRunner()) {
        ORQ_LOG_WARN("The component editing dialogs are not available");
        return QDialog::Rejected;
    }
    return editRunner()(parent, request);
}

int gORQ_RunImExportDialog(QWidget* parent, const sORQ_ImExportRequest& request)
{
    if (!imExportRunner()) {
        ORQ_LOG_WARN("The component import/export dialog is not available");
        return QDialog::Rejected;
    }
    return imExportRunner()(parent, request);
}

int gORQ_RunPointSelectionDialog(QWidget* parent, const sORQ_PointSelectionRequest& request)
{
    if (!pointRunner()) {
        ORQ_LOG_WARN("The point selection dialog is not available");
        return QDialog::Rejected;
    }
    return pointRunner()(parent, request);
}
