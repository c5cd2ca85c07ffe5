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

    void SetInteractive(bool on) override;
    void CreateActionButtons() override;
    void ShowContextMenu(QContextMenuEvent* event) override;

    QAction* ShowNumbersAction() const { return pActShowNumbers; }
    QAction* ShowCamerasAction() const { return pActShowCameras; }
    QAction* ShowScalesAction() const { return pActShowScales; }
    int AdapterBits() const { return iAdapterBits; }

public slots:
    void OnToggleAdapterPoints(bool bChecked = false);
    void OnThemeChanged() override;

private:
    QAction* pActShowNumbers = nullptr;
    QAction* pActShowCameras = nullptr;
    QAction* pActShowScales = nullptr;
    QAction* pActToggleAdapter = nullptr;
    QAction* pActCenterAll = nullptr;
    QAction* pActRotate = nullptr;
};
