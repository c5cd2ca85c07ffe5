#pragma once

#include "cORQ_WgBaseMeta.h"

// Metadata of an adapter group.
class cORQ_WgMetaAdapterGroup : public cORQ_WgBaseMeta {
    Q_OBJECT
public:
    explicit cORQ_WgMetaAdapterGroup(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags())
        : cORQ_WgBaseMeta(parent, flags)
    {
        SetupUi();
    }
    void LoadData() override { LoadCommon("AdapterGroup_Default"); }

public slots:
    void OnDescriptionChanged() override { WriteDescription(); }
    void OnNameEditingFinished() override { WriteName(); }
};
