// Plugs the measurement GUI and the component GUI into each other: the
// measurement dialog's gallery tab and the redo dialog's settings button
// open the component GUI, and the template editor's "Settings" tab holds the
// measurement settings panel. Neither side knows the other; this file does.
#include "ORQ_GuiParts.h"

#include "cORQ_ComponentDialogRunners.h"
#include "cORQ_DlgEditTemplates.h"
#include "cORQ_DlgMeaMain.h"
#include "cORQ_MeaMainParts.h"
#include "cORQ_WgComponentGallery.h"
#include "cORQ_WgTemplatesSettings.h"
#include "iORQ_TemplateSettingsPanel.h"

#include <QVBoxLayout>

namespace {

// The template editor's "Settings" tab: the measurement settings panel on
// the editor's template components model.
class cORQ_TemplateSettingsTab final : public iORQ_TemplateSettingsPanel {
public:
    explicit cORQ_TemplateSettingsTab(QWidget* parent)
        : iORQ_TemplateSettingsPanel(parent), m_panel(new cORQ_WgTemplatesSettings(this))
    {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_panel);
    }
    void SetModel(qMod_ListTemplatesComponents* model) override { m_panel->SetModel(model); }
    // The model was opened on the template or the project; it knows which.
    void LoadSettings(bool) override { m_panel->LoadSettings(); }
    void SaveSettings() override { m_panel->SaveSettings(); }

private:
    cORQ_WgTemplatesSettings* m_panel;
};

// The measurement dialog's pages and side dialogs with the component GUI's
// parts in place of the stand-ins.
class cORQ_ProductMeaMainParts final : public cORQ_MeaMainParts {
public:
    QWidget* CreateGallery(int mode, QWidget* parent) override
    {
        // Embedded: nested depth, no start page, no close buttons.
        return new cORQ_WgComponentGallery(1, 0, false, mode, parent);
    }
    void RunProjectSettings(const QString& projectPath, QWidget* parent) override
    {
        cORQ_DlgEditTemplates dialog(false, projectPath, true, parent);
        dialog.exec();
    }
};

cORQ_ProductMeaMainParts gParts;

} // namespace

void gORQ_RegisterGuiParts()
{
    // The catalogue pages open their editors through runners, wherever the
    // pages are shown: in the gallery of the C API and in the measurement
    // dialog's gallery tab.
    gORQ_RegisterComponentDialogs();
    gORQ_SetTemplateSettingsPanelFactory([](QWidget* parent) { return new cORQ_TemplateSettingsTab(parent); });
    cORQ_DlgMeaMain::SetParts(&gParts);
}

void gORQ_UnregisterGuiParts()
{
    // The panel factory stays: it holds nothing, and the object that keeps it
    // may already be gone while the library is unloaded.
    cORQ_DlgMeaMain::SetParts(nullptr);
}
