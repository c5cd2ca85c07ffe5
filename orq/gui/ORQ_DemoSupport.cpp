#include "ORQ_DemoSupport.h"

#include "ORQ_Settings.h"
#include "cORQ_GuiServices.h"
#include "cORQ_ThemeHandler.h"

#include "ZEPH_Kernel.h"

#include <QDialog>
#include <QDir>
#include <QFont>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <algorithm>
#include <string>

namespace ORQ_DemoSupport {

const char* const kRegistryKey = "Software\\Velmar Optics\\QtZephDemo\\";

namespace {
QVariant DeveloperValue(const char* key, const QString& fallback)
{
    return QSettings("Velmar Optics", "QtZephDemo").value(QStringLiteral("Developer/") + QLatin1String(key), fallback);
}

// Clears a secret held in a string before its storage is given back.
void Wipe(std::wstring& text)
{
    std::fill(text.begin(), text.end(), L'\0');
}
} // namespace

QString ModuleFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return DeveloperValue("ModuleFolder", data + "/Velmar Optics/QtZephDemo/modules").toString();
}

QString ModulePath()
{
    return QDir(ModuleFolder()).filePath(QStringLiteral("libzephdemo.so"));
}

QString PointFile()
{
    return DeveloperValue("PointFile", QDir(ModuleFolder()).filePath(QStringLiteral("DemoPoints.obc"))).toString();
}

QString PointCloudName()
{
    return DeveloperValue("PointCloudName", QStringLiteral("DemoPointCloud")).toString();
}

QString PointCloudInterface()
{
    return QStringLiteral("/pointcloud/%1.obj").arg(PointCloudName());
}

int Login(zeph::cZEPH_Conduit* session)
{
    if (!session)
        return zeph::ZEPH_E_ARGUMENT;
    QSettings store = ORQ_Settings();
    QString user = store.value("Kernel/User", QString::fromWCharArray(zeph::ZEPH_DEFAULT_USER)).toString();
    QString password = store.value("Kernel/Password", QString::fromWCharArray(zeph::ZEPH_DEFAULT_PASSWORD)).toString();
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_USER"))
        user = qEnvironmentVariable("ORQ_KERNEL_USER");
    if (!qEnvironmentVariableIsEmpty("ORQ_KERNEL_PASSWORD"))
        password = qEnvironmentVariable("ORQ_KERNEL_PASSWORD");
    const std::wstring wUser = user.toStdWString();
    std::wstring wPassword = password.toStdWString();
    const int result = session->Login(wUser.c_str(), wPassword.c_str());
    Wipe(wPassword);
    return result;
}

void BuildLayout(QDialog* dialog, QWidget* view, const QList<QPushButton*>& buttons)
{
    dialog->setGeometry(20, 50, 800, 800);

    auto* inner = new QWidget(dialog);
    QFont font(QStringLiteral("Arial"), 10);
    font.setBold(true);
    inner->setFont(font);
    // The theme's sheet sets every widget's font; the inner widget's own
    // rule keeps the demo's font under it.
    inner->setStyleSheet(QStringLiteral("font: bold 10pt \"Arial\";"));

    auto* outer = new QHBoxLayout(dialog);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(inner);

    auto* rows = new QVBoxLayout(inner);
    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(view);
    auto* buttonRow = new QHBoxLayout;
    for (QPushButton* button : buttons)
        buttonRow->addWidget(button);
    rows->addLayout(viewRow);
    rows->addLayout(buttonRow);

    cORQ_ThemeHandler* theme = cORQ_GuiServices::Get().GetThemeHandler();
    theme->ApplyStyleSheet(dialog);
    QObject::connect(theme, &cORQ_ThemeHandler::OnThemeChanged, dialog,
                     [dialog] { cORQ_GuiServices::Get().GetThemeHandler()->ApplyStyleSheet(dialog); });
}

} // namespace ORQ_DemoSupport
