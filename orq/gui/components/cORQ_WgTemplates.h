#pragma once

#include "cORQ_WgBase.h"

// Gallery page of the templates catalogue.
class cORQ_WgTemplates : public cORQ_WgBase {
    Q_OBJECT
public:
    cORQ_WgTemplates(int depth, bool showClose, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void CreateView() override;

public slots:
    void OnEdit() override;
    void ShowDlgEdit(QString sNewItemHandle) override;
};
