#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_CommonItems.h"

#include <QString>

#include <map>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// A camera type the user can pick: a known body with fixed resolution and
// sensor, or the user-defined entry (key 0) where everything is typed in.
struct sORQ_CameraTypePreset {
    QString sDisplayName;
    QString sIconName;
    int iWidthPx = 0;
    int iHeightPx = 0;
    double dSensorWidthMm = 0.0;
    double dSensorHeightMm = 0.0;
    // Negative by the kernel's sign of the camera constant; 0: not fixed.
    double dFocalLengthMm = 0.0;
};

// The camera types by key, in key order; the display names are translated
// when the table is first used (after the translators are installed).
const std::map<int, sORQ_CameraTypePreset>& gORQ_CameraTypePresets();

// Creates or edits one camera of the camera catalogue. Every finished edit is
// written into the kernel's camera item at once; OK commits the item, Cancel
// rolls it back. Imports and exports go through the camera factory.
class cORQ_DlgEditCameras : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgEditCameras(bool newCamera, const QString& itemPath, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditCameras() override;

    // Empty for the undefined double; else fixed notation in the default
    // locale without group separators, with the working or with 12 decimals.
    static QString FormatValue(double value, bool useWorkingDecimals);

    qMod_CommonCamera* GetModel() { return &m_model; }

public slots:
    void accept() override;
    void reject() override;
    void OnExport();
    void OnImport();
    void OnSelectTransferDir();
    void OnNameChanged();
    void OnDescriptionChanged();
    void OnCameraIdChanged();
    void OnCameraTypeChanged(int index);
    void OnResXChanged();
    void OnResYChanged();
    void OnSizeXChanged();
    void OnSizeYChanged();
    void OnCKChanged();
    void OnXHChanged();
    void OnYHChanged();
    void OnA1Changed();
    void OnA2Changed();
    void OnA3Changed();
    void OnB1Changed();
    void OnB2Changed();
    void OnC1Changed();
    void OnC2Changed();
    void OnTransferDirChanged();
    void OnCKLockStateChanged(int state);
    void OnC2LockStateChanged(int state);
    void OnC1LockStateChanged(int state);
    void OnB2LockStateChanged(int state);
    void OnB1LockStateChanged(int state);
    void OnA3LockStateChanged(int state);
    void OnA2LockStateChanged(int state);
    void OnA1LockStateChanged(int state);
    void OnYHLockStateChanged(int state);
    void OnXHLockStateChanged(int state);
    void OnPPVariantStateChanged(int state);
    void OnTransferModeChanged(int index);

private:
    enum eEdit { Name, Description, CameraId, ResX, ResY, SizeX, SizeY, CK, XH, YH, A1, A2, A3, B1, B2, C1, C2,
                 TransferDir, EditCount };
    enum eLock { LockCK, LockXH, LockYH, LockA1, LockA2, LockA3, LockB1, LockB2, LockC1, LockC2, LockCount };

    struct CameraGrid;
    struct DialogButtons;
    void CreateEditsAndLocks();
    void BuildCameraDataPage(CameraGrid& rows, const QString& unit);
    void BuildCalibrationPage(CameraGrid& rows, const QString& unit);
    void BuildTransferPage(CameraGrid& rows);
    DialogButtons BuildButtonRow(CameraGrid& rows);
    void ConnectControls(const DialogButtons& buttons);
    void UpdateFields();
    void ImportExport(bool import);
    void WriteEdit(eEdit edit);
    void WriteLock(int column, int state);

    qMod_CommonCamera m_model;
    QString m_itemPath;
    QLineEdit* m_edits[EditCount] = {};
    QCheckBox* m_locks[LockCount] = {};
    QCheckBox* m_variant = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_transferMode = nullptr;
    QLabel* m_cameraIdLabel = nullptr;
    QLabel* m_transferDirLabel = nullptr;
    QPushButton* m_transferDirButton = nullptr;
};
