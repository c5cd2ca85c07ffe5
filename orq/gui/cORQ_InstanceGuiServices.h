#pragma once

#include "cORQ_GuiServices.h"

class cORQ_ThemeHandler;

// GUI services answered by the library instance (while one exists): its
// theme handler, texts, monitor layout, version texts, folders, units and
// decimals, and its event handler for unit changes. cORQ_GuiServices::Get()
// uses these whenever the instance exists and nothing else is installed.
class cORQ_InstanceGuiServices : public cORQ_GuiServices {
public:
    cORQ_InstanceGuiServices() = default;

    cORQ_ThemeHandler* GetThemeHandler() override;
    bool HasInstance() const override;
    QString GetText(const QString& id) const override;
    QString GetMonitorInfo() const override;
    QString GetVersionInfo(bool withProductName) const override;
    QString GetCopyright() const override;
    int GetInitLanguage() const override;
    bool IsWorkingUnitFixed() const override;
    QString GetProjectDirectory() const override;
    void SetProjectDirectory(const QString& path) override;
    QString GetImageBackupDirectory() const override;
    void SetImageBackupActive(bool active) override;
    void SetImageBackupPath(const QString& path) override;
    int GetDataUnit() const override;
    void SetDataUnit(int unit) override;
    int GetAngleUnit() const override;
    void SetAngleUnit(int unit) override;
    int GetDataDecimals() const override;
    void SetDataDecimals(int places) override;
    int GetAngleDecimals() const override;
    void SetAngleDecimals(int places) override;
    void PostGlobalUnitChanged(int dataUnit, int angleUnit) override;
};

// The theme handler as the library instance wants it made (the step its
// start-up hooks call): the stored theme, and custom.ini looked for in the
// application-data folder.
cORQ_ThemeHandler* gORQ_CreateThemeHandler(const QString& appDataFolder);
