#pragma once

#include "cORQ_WgBase.h"

class cORQ_WgTemplateComponentDetails;
class qMod_ListTemplatesComponents;
class qView_ListTemplatesComponents;

// The components of the template (or project) being edited, with a search
// field, list or icon mode and the selected component's details.
class cORQ_WgTemplatesComponents : public cORQ_WgBase {
    Q_OBJECT
public:
    cORQ_WgTemplatesComponents(int depth, bool projectMode, QWidget* parent = nullptr,
                               Qt::WindowFlags flags = Qt::WindowFlags());

    virtual void SetProjectMode(bool projectMode);
    virtual void SetModel(qMod_ListTemplatesComponents* model);
    virtual void RemoveSelected();

    cORQ_WgTemplateComponentDetails* GetDetails() const { return details; }
    qView_ListTemplatesComponents* GetComponentsView() const;

public slots:
    void RemoveComponentFromTemplate();
    void OnSelectionChanged(int iNewSelectionIndex);
    void OnAdapterCountChanged(int iNewCount);

private:
    using cORQ_WgBase::OnSelectionChanged;

    cORQ_WgTemplateComponentDetails* details = nullptr;
    qMod_ListTemplatesComponents* componentsModel = nullptr;
};
