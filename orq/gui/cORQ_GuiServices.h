#pragma once

#include <QString>

class QWidget;
class cORQ_ThemeHandler;

// What the GUI foundation needs of the library instance: theme handler,
// text table, monitor layout, version texts, folders, units and decimals.
// The default object keeps these itself (read from the persisted settings,
// as the library start does); the library core installs an object of its own
// that forwards to the instance, so the GUI never reaches the instance
// directly and can be built and tested on its own.
class cORQ_GuiServices {
public:
    virtual ~cORQ_GuiServices();

    // The installed services, or the default ones.
    static cORQ_GuiServices& Get();
    // The default services, whatever is installed (for installed services
    // that forward only some queries).
    static cORQ_GuiServices& Default();
    // Installs services (not owned); null goes back to the default ones.
    static void Install(cORQ_GuiServices* services);

    // The library's one theme handler; never null.
    virtual cORQ_ThemeHandler* GetThemeHandler();
    // Whether a library instance exists; the settings page leaves the
    // instance's values alone when there is none.
    virtual bool HasInstance() const { return true; }

    // Translated text of an id; an id without text comes back as it is.
    virtual QString GetText(const QString& id) const;
    // "%1x%2" per screen joined with " - ", worked out once per process.
    virtual QString GetMonitorInfo() const;
    // Version text, with "ORQ Crest " in front when asked; empty without version.
    virtual QString GetVersionInfo(bool withProductName) const;
    virtual QString GetCopyright() const;

    // Language given to the library's initialisation (0 = none).
    virtual int GetInitLanguage() const { return initLanguage_; }
    // Whether the host fixed the working unit through the C API.
    virtual bool IsWorkingUnitFixed() const { return workingUnitFixed_; }

    virtual QString GetProjectDirectory() const;
    virtual void SetProjectDirectory(const QString& path);
    virtual QString GetImageBackupDirectory() const;
    virtual void SetImageBackupActive(bool active);
    virtual void SetImageBackupPath(const QString& path);
    // The user's documents folder (default parent of both folders).
    virtual QString GetDocumentsFolder() const;

    virtual int GetDataUnit() const { return dataUnit_; }
    // Sets the unit and posts the global-unit-changed event.
    virtual void SetDataUnit(int unit);
    virtual int GetAngleUnit() const { return angleUnit_; }
    virtual void SetAngleUnit(int unit) { angleUnit_ = unit; }
    virtual int GetDataDecimals() const { return dataDecimals_; }
    virtual void SetDataDecimals(int places) { dataDecimals_ = places; }
    virtual int GetAngleDecimals() const { return angleDecimals_; }
    virtual void SetAngleDecimals(int places) { angleDecimals_ = places; }
    // Queues a global-unit-changed event with both current units, when an
    // event handler exists.
    virtual void PostGlobalUnitChanged(int dataUnit, int angleUnit) {}

    // For the default services and tests.
    void SetInitLanguage(int language) { initLanguage_ = language; }
    void SetWorkingUnitFixed(bool fixed) { workingUnitFixed_ = fixed; }

protected:
    cORQ_GuiServices();

private:
    void LoadDefaults();

    int initLanguage_ = 0;
    bool workingUnitFixed_ = false;
    int dataUnit_ = 1;
    int angleUnit_ = 1;
    int dataDecimals_ = 3;
    int angleDecimals_ = 2;
    QString projectDirectory_;
    QString backupDirectory_;
    bool backupActive_ = false;
    cORQ_ThemeHandler* themeHandler_ = nullptr;
};

// Screen-resolution helper: every size the GUI derives from the DPI goes
// through here, so tests can pin the resolution (offscreen Qt reports 100).
namespace ORQ_Dpi {
// Logical horizontal DPI of the widget (or the primary screen), or the pinned value.
double LogicalDpiX(const QWidget* widget = nullptr);
// Pins the DPI (tests); 0 or below releases it.
void Pin(double dpi);
// The system icon width: 32 pixels at 96 dpi.
int SystemIconWidth();
}
