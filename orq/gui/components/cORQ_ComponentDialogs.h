#pragma once

#include <QString>

#include <functional>

class QWidget;

// How the catalogue pages and panels reach the editing, exchange and point
// selection dialogs. The pages only build a request; by default the request
// runs the dialog modally and answers with its QDialog::DialogCode. A kind
// without a dialog shows nothing and answers Rejected, so a freshly created
// item is removed again. A registered runner replaces the default (tests,
// scripted use).
struct sORQ_EditRequest {
    enum eKind { Camera, Scale, Template, Reference, AdapterMultiPnts, AdapterTwoPnts, AdapterGroup };
    eKind kind = Camera;
    QString handle;
    bool newItem = false;
    int referenceType = 0;   // reference dialog only
    bool projectMode = false;  // template dialog only
};

struct sORQ_ImExportRequest {
    bool import = true;
    QString file;
    bool oldFormat = false;
};

struct sORQ_PointSelectionRequest {
    QString interfaceName;
    QString itemPath;
    QString file;
    int formatIndex = 0;
    int unit = 3;
    int targetCode = 1;
    int selectionMode = 4;
};

using tORQ_EditDialogRunner = std::function<int(QWidget* parent, const sORQ_EditRequest&)>;
using tORQ_ImExportDialogRunner = std::function<int(QWidget* parent, const sORQ_ImExportRequest&)>;
using tORQ_PointSelectionRunner = std::function<int(QWidget* parent, const sORQ_PointSelectionRequest&)>;

// Registers a runner (an empty one removes it).
void gORQ_SetEditDialogRunner(tORQ_EditDialogRunner runner);
void gORQ_SetImExportDialogRunner(tORQ_ImExportDialogRunner runner);
void gORQ_SetPointSelectionRunner(tORQ_PointSelectionRunner runner);

int gORQ_RunEditDialog(QWidget* parent, const sORQ_EditRequest& request);
int gORQ_RunImExportDialog(QWidget* parent, const sORQ_ImExportRequest& request);
int gORQ_RunPointSelectionDialog(QWidget* parent, const sORQ_PointSelectionRequest& request);
