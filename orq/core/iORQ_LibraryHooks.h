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

    // Starts the 3D engine with its JSON initialisation options; false when
    // it refused them. The engine stays up until the process ends, so this
    // runs once per process.
    virtual bool InitializeEngine(const std::string& jsonOptions) { return true; }
    virtual void CreateViewEventDispatcher() {}
    virtual void DestroyViewEventDispatcher() {}

    // The library's one theme handler, made once and kept until the instance
    // goes; the folder is the application-data folder (for "custom.ini").
    virtual cORQ_ThemeHandler* CreateThemeHandler(const QString& appDataFolder) { return nullptr; }
    virtual void DestroyThemeHandler(cORQ_ThemeHandler* handler) {}

    // The modal component gallery on the host window (native id, 0 = none).
    virtual unsigned ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage) { return 0; }
};
