#pragma once

#include <QList>
#include <QString>

class QDialog;
class QPushButton;
class QWidget;

namespace zeph {
class cZEPH_Conduit;
}

// What the developer demo dialogs share: where the developer's demo module,
// point file and point cloud are, the kernel login, and the dialogs' layout.
//
// The developer values live in the demo's own settings store (organisation
// "Velmar Optics", application "QtZephDemo", the store of its kernel
// session's registry key), group "Developer": "ModuleFolder", "PointFile",
// "PointCloudName"; defaults are under the user's data folder.
namespace ORQ_DemoSupport {

// The registry key the demo's own kernel session starts with.
extern const char* const kRegistryKey;

QString ModuleFolder();
// The demo kernel module inside the module folder.
QString ModulePath();
QString PointFile();
QString PointCloudName();
// The data interface of the developer's point cloud.
QString PointCloudInterface();

// Logs the session in as the library's own kernel session does: user and
// password from the library's settings ("Kernel/User", "Kernel/Password",
// defaults those of the kernel), replaced by $ORQ_KERNEL_USER and
// $ORQ_KERNEL_PASSWORD when set. Nothing of it is logged. The kernel's result.
int Login(zeph::cZEPH_Conduit* session);

// Geometry (20, 50, 800, 800); one inner widget in Arial 10 pt bold fills
// the dialog; in it the data view above a row of the buttons. The dialog
// wears the library's theme and follows its changes.
void BuildLayout(QDialog* dialog, QWidget* view, const QList<QPushButton*>& buttons);

} // namespace ORQ_DemoSupport
