// Connects the library core to the parts above it: the 3D engine, the theme
// handler and the dialogs behind the C API's GUI entries. Registered with the
// instance when libORQ.so is loaded.
#include "ORQ_AddImagesEntry.h"
#include "ORQ_ComponentsEntry.h"
#include "ORQ_GuiParts.h"
#include "ORQ_MeasurementEntry.h"
#include "VelmarView/View_EventDispatcher.h"
#include "cORQ_Instance.h"
#include "cORQ_InstanceGuiServices.h"
#include "cORQ_ThemeHandler.h"
#include "iORQ_LibraryHooks.h"


namespace {

class cORQ_LibraryHooks final : public iORQ_LibraryHooks {
public:
    // The engine starts once, here; the view windows only ask whether it
    // runs.
    bool InitializeEngine() override { return velmar_view::InitializeEngine(); }
    void CreateViewEventDispatcher() override { cView_EventDispatcher::Create(); }
    void DestroyViewEventDispatcher() override { cView_EventDispatcher::Destroy(); }

    cORQ_ThemeHandler* CreateThemeHandler(const QString& appDataFolder) override
    {
        return gORQ_CreateThemeHandler(appDataFolder);
    }
    void DestroyThemeHandler(cORQ_ThemeHandler* handler) override { delete handler; }

    int ShowComponentGallery(unsigned long long parentWindow, int mode, int startPage) override
    {
        return gORQ_ShowComponentGalleryDialog(parentWindow, mode, startPage);
    }
    int ShowMeasurement(unsigned long long parentWindow, int mode, int flags, QString* measurementId) override
    {
        return gORQ_ShowMeasurementDialog(parentWindow, mode, flags, measurementId);
    }
    int ShowAddImages(unsigned long long parentWindow) override { return gORQ_ShowAddImagesDialog(parentWindow); }
};

cORQ_LibraryHooks gHooks;

__attribute__((constructor)) void registerLibraryHooks()
{
    gORQ_RegisterGuiParts();
    cORQ_Instance::SetLibraryHooks(&gHooks);
}

__attribute__((destructor)) void unregisterLibraryHooks()
{
    cORQ_Instance::SetLibraryHooks(nullptr);
    gORQ_UnregisterGuiParts();
}

} // namespace
