#include "iORQ_TemplateSettingsPanel.h"

namespace {

tORQ_TemplateSettingsPanelFactory& factory()
{
    static tORQ_TemplateSettingsPanelFactory f;
    return f;
}

} // namespace

void gORQ_SetTemplateSettingsPanelFactory(tORQ_TemplateSettingsPanelFactory f)
{
    factory() = std::move(f);
}

iORQ_TemplateSettingsPanel* gORQ_CreateTemplateSettingsPanel(QWidget* parent)
{
    iORQ_TemplateSettingsPanel* panel = factory() ? factory()(parent) : nullptr;
    return panel ? panel : new iORQ_TemplateSettingsPanel(parent);
}
