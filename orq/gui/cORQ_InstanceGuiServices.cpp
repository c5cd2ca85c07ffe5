#include "cORQ_InstanceGuiServices.h"

#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_ThemeHandler.h"

cORQ_ThemeHandler* gORQ_CreateThemeHandler(const QString& appDataFolder)
{
    auto* handler = new cORQ_ThemeHandler();
    handler->SetCustomIniFolder(appDataFolder);
    return handler;
}

cORQ_ThemeHandler* cORQ_InstanceGuiServices::GetThemeHandler()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    if (!instance)
        return Default().GetThemeHandler();
    if (cORQ_ThemeHandler* handler = instance->GetThemeHandler())
        return handler;
    // No start-up hook made one: keep a handler of our own for the process,
    // with custom.ini looked for in the instance's application-data folder.
    static cORQ_ThemeHandler* own = gORQ_CreateThemeHandler(instance->GetAppDataFolder());
    return own;
}

bool cORQ_InstanceGuiServices::HasInstance() const { return cORQ_Instance::Get() != nullptr; }

QString cORQ_InstanceGuiServices::GetText(const QString& id) const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(id) : Default().GetText(id);
}

QString cORQ_InstanceGuiServices::GetMonitorInfo() const
{
    const QString info = cORQ_Instance::GetMonitorInfo();
    return info.isEmpty() ? Default().GetMonitorInfo() : info;
}

QString cORQ_InstanceGuiServices::GetVersionInfo(bool withProductName) const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    if (!instance)
        return Default().GetVersionInfo(withProductName);
    wchar_t buffer[64] = {};
    instance->GetVersionInfo(buffer, 64, withProductName);
    return QString::fromWCharArray(buffer);
}

QString cORQ_InstanceGuiServices::GetCopyright() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    if (!instance)
        return Default().GetCopyright();
    wchar_t buffer[128] = {};
    instance->GetCopyright(buffer, 128);
    return QString::fromWCharArray(buffer);
}

int cORQ_InstanceGuiServices::GetInitLanguage() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetLanguage() : 0;
}

bool cORQ_InstanceGuiServices::IsWorkingUnitFixed() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance && instance->IsDataUnitFixedByHost();
}

QString cORQ_InstanceGuiServices::GetProjectDirectory() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? QString::fromStdWString(instance->GetProjectDirectory()) : Default().GetProjectDirectory();
}

void cORQ_InstanceGuiServices::SetProjectDirectory(const QString& path)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetProjectDirectory(path.toStdWString());
}

QString cORQ_InstanceGuiServices::GetImageBackupDirectory() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? QString::fromStdWString(instance->GetImageBackupDirectory()) : Default().GetImageBackupDirectory();
}

void cORQ_InstanceGuiServices::SetImageBackupActive(bool active)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetImageBackupActive(active);
}

void cORQ_InstanceGuiServices::SetImageBackupPath(const QString& path)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetImageBackupPath(path.toStdWString());
}

int cORQ_InstanceGuiServices::GetDataUnit() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataUnit() : Default().GetDataUnit();
}

void cORQ_InstanceGuiServices::SetDataUnit(int unit)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetDataUnit(unit);  // queues the unit change itself
}

int cORQ_InstanceGuiServices::GetAngleUnit() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetAngleUnit() : Default().GetAngleUnit();
}

void cORQ_InstanceGuiServices::SetAngleUnit(int unit)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetAngleUnit(unit);
}

int cORQ_InstanceGuiServices::GetDataDecimals() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataDecimalPlaces() : Default().GetDataDecimals();
}

// The formatters of the models and dialogs read the instance's number each
// time, so the new places show wherever a text is formatted next.
void cORQ_InstanceGuiServices::SetDataDecimals(int places)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetDataDecimalPlaces(places);
}

int cORQ_InstanceGuiServices::GetAngleDecimals() const
{
    const cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetAngleDecimalPlaces() : Default().GetAngleDecimals();
}

void cORQ_InstanceGuiServices::SetAngleDecimals(int places)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->SetAngleDecimalPlaces(places);
}

void cORQ_InstanceGuiServices::PostGlobalUnitChanged(int dataUnit, int angleUnit)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        if (cORQ_EventHandler* handler = instance->GetEventHandler())
            handler->InsertEvent(new cORQ_Event(eORQ_EventType_GlobalUnitChanged, dataUnit, angleUnit));
}
