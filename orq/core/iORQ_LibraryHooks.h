#pragma once

#include <QString>

#include <string>

class cORQ_ThemeHandler;

// Steps of start-up, release and the GUI entries that run in parts of the
// library above the core (3D engine, view-event dispatcher, theme handler,
// dialogs). Those parts register one object of this kind with the instance;
// without it the steps do nothing.
class iORQ_LibraryHooks {
public:
    virtual ~iORQ_LibraryHooks() = default;

    // Starts the 3D engine with the view module's options; false when it
    // refused them. The engine stays up until the process ends, so this runs
    // once per process, after the view-event dispatcher was created.
    virtual bool InitializeEngine() { return true; }
    // The process-wide view-event dispatcher: made at the first start-up,
    // gone at the last release.
    virtual void CreateViewEventDispatcher() {}
    virtual void DestroyViewEventDispatcher() {}

    // The library's one theme handler, made once and kept until the instance
    // goes; the folder is the application-data folder (for "custom.ini").
    virtual cORQ_ThemeHandler* CreateThemeHandler(const QString& appDataFolder) { return nullptr; }
    virtual void DestroyThemeHandler(cORQ_ThemeHandler* handler) {}

    // The modal dialogs of the GUI entries, on the host window (native id,
    // 0 = none). Each answers with a result code of the C API; without the
    // dialogs in the library they fail (1).

    // The component gallery; 0 once it was shown.
    virtual int ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage) { return 1; }
    // The measurement dialog; 0 accepted, 10 cancelled. measurementId names
    // the measurement to open (empty: none) and takes the identifier of the
    // measurement the dialog ran.
    virtual int ShowMeasurement(unsigned long long parentWindow, int mode, int flags, QString* measurementId)
    {
        return 1;
    }
    // The add-images dialog; 0 once it was shown.
    virtual int ShowAddImages(unsigned long long parentWindow) { return 1; }
};
