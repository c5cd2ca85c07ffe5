#pragma once

// The 3D view of one reference point set while the user edits it.

#include "cORQ_3DBaseWg.h"

class QAction;

class cORQ_3DReferenceWg : public cORQ_3DBaseWg {
    Q_OBJECT
public:
    explicit cORQ_3DReferenceWg(QWidget* parent = nullptr, int mode = 3);
    ~cORQ_3DReferenceWg() override;

    void CreateActionButtons() override;
    void ShowContextMenu(QContextMenuEvent* event) override;
    QAction* ShowNumbersAction() const { return pActShowNumbers; }

public slots:
    void OnThemeChanged() override;

private:
    QAction* pActShowNumbers = nullptr;
    QAction* pActCenterAll = nullptr;
    QAction* pActRotate = nullptr;
};
