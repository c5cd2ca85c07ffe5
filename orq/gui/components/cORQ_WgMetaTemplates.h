#pragma once

#include "cORQ_WgBaseMeta.h"

class qMod_ListTemplatesComponents;

// Metadata of a template (or project), read and written through the
// template editor's components model.
class cORQ_WgMetaTemplates : public cORQ_WgBaseMeta {
    Q_OBJECT
public:
    explicit cORQ_WgMetaTemplates(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetTemplatesModel(qMod_ListTemplatesComponents* model) { templatesModel = model; }
    // Posts pending edits, shows the default page and fills the form.
    void Reload();
    void LoadData() override { Reload(); }

public slots:
    void OnDescriptionChanged() override;
    void OnNameEditingFinished() override;

private:
    qMod_ListTemplatesComponents* templatesModel = nullptr;
};
