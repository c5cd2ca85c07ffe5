#pragma once

// The live 3D view of a measurement: measured points, cameras and scale bars,
// with the user's switches for them as actions, overlay buttons and a
// context menu with the point size and the selection commands.

#include "cORQ_3DBaseWg.h"

class QAction;

class cORQ_3DMeasurementWg : public cORQ_3DBaseWg {
    Q_OBJECT
public:
    cORQ_3DMeasurementWg(QWidget* parent, int mode, const QString& settingsName = QString());
    ~cORQ_3DMeasurementWg() override;

    // Also enables the adapter switches for the adapter objects that exist
    // and the deactivation of selected points while interactive.
    void SetInteractive(bool on) override;
    void CreateActionButtons() override;
    void ShowContextMenu(QContextMenuEvent* event) override;

    QAction* ShowNumbersAction() const { return pActShowNumbers; }
    QAction* ShowCamerasAction() const { return pActShowCameras; }
    QAction* ShowScalesAction() const { return pActShowScales; }
    QAction* ShowAdapterSourceAction() const { return pActShowAdapterSource; }
    QAction* ShowAdapterTargetAction() const { return pActShowAdapterTarget; }
    QAction* ToggleAdapterAction() const { return pActToggleAdapter; }
    QAction* DeactivateAction() const { return pActDeactivate; }
    // Bit 0: adapter target points shown, bit 1: adapter source points shown.
    int AdapterBits() const { return iAdapterBits; }

public slots:
    void OnShowAdapterSource(bool bChecked = false);
    void OnShowAdapterTarget(bool bChecked = false);
    void OnToggleAdapterPoints(bool bChecked = false);
    void OnThemeChanged() override;

private:
    void applyAdapterSource();
    void applyAdapterTarget();

    QAction* pActShowNumbers = nullptr;
    QAction* pActShowCameras = nullptr;
    QAction* pActShowScales = nullptr;
    QAction* pActShowAdapterSource = nullptr;
    QAction* pActShowAdapterTarget = nullptr;
    QAction* pActToggleAdapter = nullptr;
    QAction* pActCenterAll = nullptr;
    QAction* pActRotate = nullptr;
    QAction* pActDeactivate = nullptr;
    QAction* pActSelectAll = nullptr;
    QAction* pActDeselectAll = nullptr;
    QAction* pActInvertSelection = nullptr;
    QAction* pActSelectCoded = nullptr;
    QAction* pActSelectUncoded = nullptr;
    QAction* pActSelectSource = nullptr;
    QAction* pActSelectTarget = nullptr;
    QMenu* pSelectionMenu = nullptr;
};
