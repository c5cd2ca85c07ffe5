#pragma once

#include "cORQ_WgBase.h"

// Gallery page of the scales catalogue.
class cORQ_WgScales : public cORQ_WgBase {
    Q_OBJECT
public:
    cORQ_WgScales(int depth, bool showClose, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void CreateView() override;

public slots:
    void OnEdit() override;
    void ShowDlgEdit(QString sNewItemHandle) override;
};
