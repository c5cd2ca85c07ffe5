#pragma once

#include "cORQ_DlgBase.h"

class QCheckBox;
class QLabel;
class cORQ_WgSwitchButton;
class qMod_CommonMeaMain;

// Chooses which steps of a finished measurement the kernel repeats and
// writes the choice into the caller's measure flags on OK; starts nothing.
class cORQ_DlgMeaRedoCalc : public cORQ_DlgBase {
    Q_OBJECT
public:
    // measureFlags must outlive the dialog; it is changed only by accept.
    cORQ_DlgMeaRedoCalc(qMod_CommonMeaMain* model, int* measureFlags, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgMeaRedoCalc() override;

    void ResetSteps();

    // For tests.
    cORQ_WgSwitchButton* AddImagesSwitch() const { return m_addImages; }
    cORQ_WgSwitchButton* BundleSwitch() const { return m_bundle; }
    cORQ_WgSwitchButton* AdvancedSwitch() const { return m_advanced; }
    cORQ_WgSwitchButton* MeasurementSwitch() const { return m_measurement; }
    cORQ_WgSwitchButton* OrientationSwitch() const { return m_orientation; }
    cORQ_WgSwitchButton* AssignmentSwitch() const { return m_assignment; }
    cORQ_WgSwitchButton* AdapterSwitch() const { return m_adapter; }
    QCheckBox* MeasureNewOnly() const { return m_measureNewOnly; }
    QCheckBox* OrientNewOnly() const { return m_orientNewOnly; }
    QCheckBox* KeepAssignment() const { return m_keepAssignment; }

public slots:
    void OnChkEnhancedSettingsChanged(int state);
    void OnChkImageMeasurementChanged(int state);
    void OnChkImageOrientationChanged(int state);
    void OnBtnChangeSettingsClicked();
    void accept() override;

private:
    qMod_CommonMeaMain* m_model;
    int* m_measureFlags;
    cORQ_WgSwitchButton* m_addImages;
    cORQ_WgSwitchButton* m_bundle;
    cORQ_WgSwitchButton* m_advanced;
    cORQ_WgSwitchButton* m_measurement;
    cORQ_WgSwitchButton* m_orientation;
    cORQ_WgSwitchButton* m_assignment;
    cORQ_WgSwitchButton* m_adapter;
    QCheckBox* m_measureNewOnly;
    QCheckBox* m_orientNewOnly;
    QCheckBox* m_keepAssignment;
    QList<QWidget*> m_advancedRows;
};
