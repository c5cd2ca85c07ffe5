#pragma once

#include "cORQ_WgBaseMeta.h"

class QComboBox;

// Metadata of a reference point set, with its reference point type.
class cORQ_WgMetaReference : public cORQ_WgBaseMeta {
    Q_OBJECT
public:
    explicit cORQ_WgMetaReference(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void LoadData() override;
    QComboBox* GetTypeBox() const { return typeBox; }

public slots:
    void OnDescriptionChanged() override { WriteDescription(); }
    void OnNameEditingFinished() override { WriteName(); }
    void OnRefPntTypeChanged(int index);

private:
    QComboBox* typeBox = nullptr;
};
