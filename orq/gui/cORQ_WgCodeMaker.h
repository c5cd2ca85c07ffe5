#pragma once

#include "cORQ_CodeMaker.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QLabel;
class QVBoxLayout;
class cORQ_PushButton;

// Page on which sheets of coded targets are prepared and created: edits
// every option of the sheet writer, keeps each option in the settings as
// soon as it changes, and runs the writer on the create button.
class cORQ_WgCodeMaker : public QWidget {
    Q_OBJECT
public:
    cORQ_WgCodeMaker(int depth, bool showOkButton, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_WgCodeMaker() override;

    cORQ_CodeMaker& Maker() { return maker; }
    int MaxUsableNumber() const { return iMaxNumber; }

signals:
    void CloseDialog();

public slots:
    void OnBitcodeChanged(int index);
    void OnAllTargetsClicked(int state);
    void OnTargetRangeFromChanged(QString sText);
    void OnTargetRangeToChanged(QString sText);
    void OnPointSizeChanged(QString sText);
    void OnChkCenterPointClicked(int iState);
    void OnCenterSizeChanged(QString sText);
    void OnPaperFormatChanged(int iState);
    void OnPaperSizeWChanged(QString sText);
    void OnPaperSizeHChanged(QString sText);
    void OnPrinterBorderWChanged(QString sText);
    void OnPrinterBorderHChanged(QString sText);
    void OnChkInversTargetsClicked(int iState);
    void OnChkRetroTargetClicked(int iState);
    void OnImportFileChanged(QString sText);
    void OnBtnImportFromFileClicked();
    void OnTextUperRightChanged(QString sText);
    void OnTextLowerLeftChanged(QString sText);
    void OnBtnCreateTargetsClicked();

private:
    void BuildSettingsSection(QWidget* content, QVBoxLayout* column, int depth);
    void BuildTargetRows(QGridLayout* grid, QWidget* content, int depth);
    void BuildPaperRows(QGridLayout* grid, QWidget* content, int depth);
    cORQ_PushButton* BuildInscriptionsSection(QWidget* content, QVBoxLayout* column, int depth);
    cORQ_PushButton* BuildButtonRow(QVBoxLayout* page, int depth, bool showOkButton);
    void ConnectControls(cORQ_PushButton* importButton, cORQ_PushButton* createButton);
    void RestoreSettings();

    QLineEdit* pEditFrom = nullptr;
    QLineEdit* pEditTo = nullptr;
    QComboBox* pComboBitCode = nullptr;
    QComboBox* pComboPaper = nullptr;
    QCheckBox* pChkRange = nullptr;
    QLineEdit* pEditCenterSize = nullptr;
    QLineEdit* pEditPaperW = nullptr;
    QLineEdit* pEditPaperH = nullptr;
    QLineEdit* pEditImportFile = nullptr;
    int iMaxNumber = 0;
    cORQ_CodeMaker maker;

    // Further widgets the slots and tests reach.
    QLineEdit* pEditPointSize = nullptr;
    QCheckBox* pChkCenter = nullptr;
    QLineEdit* pEditBorderW = nullptr;
    QLineEdit* pEditBorderH = nullptr;
    QCheckBox* pChkInverse = nullptr;
    QCheckBox* pChkRetro = nullptr;
    QLineEdit* pEditUpperRight = nullptr;
    QLineEdit* pEditLowerLeft = nullptr;
    QLineEdit* pEditLowerRight = nullptr;
    bool bRestoringCenter = false;
};
