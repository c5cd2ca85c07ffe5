#pragma once

#include "cORQ_WgBase.h"

// Gallery page of the reference point sets; its information names the
// reference point type.
class cORQ_WgReferences : public cORQ_WgBase {
    Q_OBJECT
public:
    cORQ_WgReferences(int depth, bool showClose, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void CreateView() override;
    void UpdateInformation(int row) override;
    // The integer of a cell of the reference list; 0xFEDCDCEF without model.
    int GetItemInt(int row, int column);

public slots:
    void OnEdit() override;
    void ShowDlgEdit(QString sNewItemHandle) override;
};
