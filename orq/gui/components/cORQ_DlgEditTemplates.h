#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_ListTemplatesComponents.h"

#include <QString>

class QPushButton;
class QTabWidget;
class cORQ_WgMetaTemplates;
class cORQ_WgTemplatesComponents;
class iORQ_TemplateSettingsPanel;

// Edits a measurement template (name, description, components, measurement
// settings) or, in project mode, the components and settings of an open
// measurement project. Edits go into the item in place; OK commits and
// checks that a camera and a reference are in use, Cancel ends the edit.
class cORQ_DlgEditTemplates : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgEditTemplates(bool newItem, const QString& itemPath, bool projectMode, QWidget* parent = nullptr,
                          Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditTemplates() override;

    qMod_ListTemplatesComponents* GetModel() { return &m_model; }
    QTabWidget* GetTabs() const { return m_tabs; }
    QPushButton* GetNewComponentButton() const { return m_newComponent; }
    cORQ_WgTemplatesComponents* GetComponentsPanel() const { return m_components; }
    cORQ_WgMetaTemplates* GetMetaPanel() const { return m_meta; }
    iORQ_TemplateSettingsPanel* GetSettingsPanel() const { return m_settings; }

public slots:
    void accept() override;
    void reject() override;
    void OnAddComponent();
    void OnTabChanged(int index);

protected:
    void OnDeleteKey() override;

private:
    int SettingsTab() const { return m_projectMode ? 1 : 2; }
    void ShowComponents();

    QString m_itemPath;
    cORQ_WgMetaTemplates* m_meta = nullptr;
    cORQ_WgTemplatesComponents* m_components = nullptr;
    iORQ_TemplateSettingsPanel* m_settings = nullptr;
    QPushButton* m_newComponent = nullptr;
    qMod_ListTemplatesComponents m_model;
    QTabWidget* m_tabs = nullptr;
    int m_lastTab = 0;
    bool m_projectMode = false;
};
