#pragma once

#include <QWidget>

#include <functional>

class qMod_ListTemplatesComponents;

// The measurement-settings tab of the template editing dialog. The panel
// itself belongs to the measurement GUI; it plugs in through the factory
// below. Without a factory the tab holds this empty panel, which keeps no
// settings of its own.
class iORQ_TemplateSettingsPanel : public QWidget {
    Q_OBJECT
public:
    explicit iORQ_TemplateSettingsPanel(QWidget* parent = nullptr) : QWidget(parent) {}
    virtual void SetModel(qMod_ListTemplatesComponents* model) { (void)model; }
    virtual void LoadSettings(bool projectMode) { (void)projectMode; }
    virtual void SaveSettings() {}
};

using tORQ_TemplateSettingsPanelFactory = std::function<iORQ_TemplateSettingsPanel*(QWidget* parent)>;

// An empty factory restores the empty panel.
void gORQ_SetTemplateSettingsPanelFactory(tORQ_TemplateSettingsPanelFactory factory);
iORQ_TemplateSettingsPanel* gORQ_CreateTemplateSettingsPanel(QWidget* parent);
