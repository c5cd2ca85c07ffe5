#include "cORQ_GuiServices.h"

#include "ORQ_Settings.h"
#include "cORQ_DlgBase.h"
#include "cORQ_InstanceGuiServices.h"
#include "cORQ_ThemeHandler.h"

#include "cORQ_Instance.h"

#include "ORQ_Version.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QWidget>

#include <atomic>
#include <cmath>

namespace {

cORQ_GuiServices* g_installed = nullptr;
std::atomic<double> g_pinnedDpi{0.0};

QSettings orqSettings() { return ORQ_Settings(); }

// Without a library instance: the values are kept here, and the settings
// page's instance-only slots do nothing.
class DefaultServices final : public cORQ_GuiServices {
public:
    DefaultServices() = default;
    bool HasInstance() const override { return false; }
};

} // namespace

cORQ_GuiServices::cORQ_GuiServices() { LoadDefaults(); }

cORQ_GuiServices::~cORQ_GuiServices() { delete themeHandler_; }

cORQ_GuiServices& cORQ_GuiServices::Default()
{
    static DefaultServices* services = new DefaultServices();  // lives for the process, like the instance
    return *services;
}

cORQ_GuiServices& cORQ_GuiServices::Get()
{
    if (g_installed)
        return *g_installed;
    if (cORQ_Instance::Get()) {
        static cORQ_InstanceGuiServices* instanceServices = new cORQ_InstanceGuiServices();
        return *instanceServices;
    }
    return Default();
}

void cORQ_GuiServices::Install(cORQ_GuiServices* services) { g_installed = services; }

void cORQ_GuiServices::LoadDefaults()
{
    QSettings s = orqSettings();
    dataUnit_ = s.value(QStringLiteral("GUI/DataUnit"), 1).toInt();
    angleUnit_ = s.value(QStringLiteral("GUI/AngleUnit"), 1).toInt();
    dataDecimals_ = s.value(QStringLiteral("GUI/DataDecimalPlaces"), 3).toInt();
    angleDecimals_ = s.value(QStringLiteral("GUI/AngelDecimalPlaces"), 2).toInt();
    projectDirectory_ = s.value(QStringLiteral("Settings/ProjectPath"), GetDocumentsFolder() + QStringLiteral("/ORQ-Projects")).toString();
    backupDirectory_ = s.value(QStringLiteral("Settings/ImageBackupPath"), GetDocumentsFolder() + QStringLiteral("/ORQ-Backup")).toString();
    backupActive_ = s.value(QStringLiteral("Settings/ImageBackupActive"), 0).toBool();
}

cORQ_ThemeHandler* cORQ_GuiServices::GetThemeHandler()
{
    if (!themeHandler_)
        themeHandler_ = new cORQ_ThemeHandler();
    return themeHandler_;
}

QString cORQ_GuiServices::GetText(const QString& id) const
{
    struct Entry { const char* id; const char* text; };
    static const Entry table[] = {
        {"dfi_Unit_MM", QT_TRANSLATE_NOOP("cORQ_Instance", "Millimeter")},
        {"dfi_Unit_CM", QT_TRANSLATE_NOOP("cORQ_Instance", "Centimeter")},
        {"dfi_Unit_DM", QT_TRANSLATE_NOOP("cORQ_Instance", "Decimeter")},
        {"dfi_Unit_M", QT_TRANSLATE_NOOP("cORQ_Instance", "Meter")},
        {"dfi_Unit_Inch", QT_TRANSLATE_NOOP("cORQ_Instance", "Inch")},
        {"dfi_Unit_Feet", QT_TRANSLATE_NOOP("cORQ_Instance", "Feet")},
        {"dfi_Unit_Yard", QT_TRANSLATE_NOOP("cORQ_Instance", "Yard")},
    };
    for (const Entry& e : table)
        if (id == QLatin1String(e.id))
            return QCoreApplication::translate("cORQ_Instance", e.text);
    return id;
}

QString cORQ_GuiServices::GetMonitorInfo() const
{
    static const QString info = [] {
        QStringList parts;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QRect r = screen->geometry();
            parts << QStringLiteral("%1x%2").arg(std::abs(r.width())).arg(std::abs(r.height()));
        }
        return parts.join(QStringLiteral(" - "));
    }();
    return info;
}

QString cORQ_GuiServices::GetVersionInfo(bool withProductName) const
{
    const QString version = QStringLiteral(ORQ_VERSION_STRING);
    return (withProductName ? QStringLiteral("ORQ Crest ") + version : version).trimmed();
}

QString cORQ_GuiServices::GetCopyright() const
{
    return (QStringLiteral(ORQ_COPYRIGHT) + QLatin1Char(' ') + QStringLiteral(ORQ_COMPANY_NAME)).trimmed();
}

QString cORQ_GuiServices::GetDocumentsFolder() const
{
    const QString env = qEnvironmentVariable("ORQ_DOCUMENTS_DIR");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString cORQ_GuiServices::GetProjectDirectory() const { return projectDirectory_; }

void cORQ_GuiServices::SetProjectDirectory(const QString& path)
{
    projectDirectory_ = path;
    cORQ_DlgBase::WriteSetting(orqSettings(), QStringLiteral("Settings/ProjectPath"), path);
}

QString cORQ_GuiServices::GetImageBackupDirectory() const { return backupDirectory_; }

void cORQ_GuiServices::SetImageBackupActive(bool active)
{
    backupActive_ = active;
    cORQ_DlgBase::WriteSetting(orqSettings(), QStringLiteral("Settings/ImageBackupActive"), active ? 1 : 0);
}

void cORQ_GuiServices::SetImageBackupPath(const QString& path)
{
    backupDirectory_ = path;
    cORQ_DlgBase::WriteSetting(orqSettings(), QStringLiteral("Settings/ImageBackupPath"), path);
}

void cORQ_GuiServices::SetDataUnit(int unit)
{
    dataUnit_ = unit;
    PostGlobalUnitChanged(dataUnit_, angleUnit_);
}

namespace ORQ_Dpi {

double LogicalDpiX(const QWidget* widget)
{
    const double pinned = g_pinnedDpi.load();
    if (pinned > 0)
        return pinned;
    if (widget)
        return widget->logicalDpiX();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->logicalDotsPerInchX();
    return 96.0;
}

void Pin(double dpi) { g_pinnedDpi.store(dpi > 0 ? dpi : 0.0); }

int SystemIconWidth() { return int(std::lround(32.0 * LogicalDpiX() / 96.0)); }

} // namespace ORQ_Dpi
