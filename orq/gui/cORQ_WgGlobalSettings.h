#pragma once

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class cORQ_PushButton;
class cORQ_ThemeHandler;

// The "Settings" page of the component gallery: language, theme, project
// folder, overwrite mode, K5 lock, units and decimals, target diameters and
// image backup. Units, decimals, overwrite mode and target diameters take
// effect at once; language, theme, folders and backup are stored when the
// page is destroyed.
class cORQ_WgGlobalSettings : public QWidget {
    Q_OBJECT
public:
    cORQ_WgGlobalSettings(int depth, bool withCloseButton, bool advancedMode, QWidget* parent = nullptr,
                          Qt::WindowFlags f = Qt::WindowFlags());
    ~cORQ_WgGlobalSettings() override;

    // For tests and the gallery.
    QComboBox* LanguageBox() const { return pLanguageBox; }
    QComboBox* ThemeBox() const { return pThemeBox; }
    QComboBox* DataUnitBox() const { return pDataUnitBox; }
    QComboBox* AngleUnitBox() const { return pAngleUnitBox; }
    QComboBox* DataDecimalsBox() const { return pDataDecimalsBox; }
    QComboBox* AngleDecimalsBox() const { return pAngleDecimalsBox; }
    QLineEdit* ProjectPathField() const { return pProjectPath; }
    QLineEdit* BackupPathField() const { return pBackupPath; }
    QCheckBox* BackupBox() const { return pBackupBox; }
    QCheckBox* UserLockBox() const { return pUserLockBox; }
    QCheckBox* TargetDiameterBox() const { return pTargetDiameterBox; }
    QWidget* RestartNote() const { return pRestartNote; }
    QButtonGroup* OverwriteGroup() const { return pOverwriteGroup; }

signals:
    void CloseDialog();

public slots:
    void OnLanguageChanged(int iIndex);
    void OnThemeComboChanged(int iIndex);
    void OnThemeChanged();
    void OnSelectProjectDir();
    void OnResetProjectDir();
    void OnOverwriteRadClicked(int iButton);
    void OnActiveImageBackupChanged(int);
    void OnSelectImageBackupDir();
    void OnResetImageBackupDir();
    void OnDataUnitComboChanged(int iIndex);
    void OnAngleUnitComboChanged(int iIndex);
    void OnDataDeciPlacesComboChanged(int iIndex);
    void OnAngleDeciPlacesComboChanged(int iIndex);
    void OnShowTargetDiameterChanged(int);

private:
    struct SettingsGrid;
    void BuildCommonSection(SettingsGrid& rows, cORQ_ThemeHandler* theme, bool advancedMode);
    void BuildLanguageRow(SettingsGrid& rows, cORQ_ThemeHandler* theme);
    void BuildUnitsSection(SettingsGrid& rows, bool advancedMode);
    void BuildBackupSection(SettingsGrid& rows);
    void BuildButtonRow(QVBoxLayout* page, int depth, bool withCloseButton);
    // Shows the stored and the instance's values once every control exists.
    void ShowCurrentValues(bool advancedMode);
    void ConnectControls(cORQ_ThemeHandler* theme);

    QLabel* pNoteIcon = nullptr;
    QWidget* pRestartNote = nullptr;
    QComboBox* pThemeBox = nullptr;
    QComboBox* pLanguageBox = nullptr;
    QLineEdit* pProjectPath = nullptr;
    QCheckBox* pBackupBox = nullptr;
    QLineEdit* pBackupPath = nullptr;
    cORQ_PushButton* pBackupDirButton = nullptr;
    cORQ_PushButton* pBackupResetButton = nullptr;
    QCheckBox* pUserLockBox = nullptr;
    QCheckBox* pTargetDiameterBox = nullptr;
    QComboBox* pDataUnitBox = nullptr;
    QComboBox* pAngleUnitBox = nullptr;
    QComboBox* pDataDecimalsBox = nullptr;
    QComboBox* pAngleDecimalsBox = nullptr;
    int iLanguageAtOpening = 1;
    int iThemeAtOpening = 0;
    QButtonGroup* pOverwriteGroup = nullptr;
};
