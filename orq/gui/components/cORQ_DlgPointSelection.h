#pragma once

#include "cORQ_DlgBase.h"

#include <QString>

class QComboBox;
class QPushButton;
class qMod_ImportPntsBase;
class qView_ReferenceImportPnts;

// Shows the points read from an import file (reference or adapter points),
// lets the user choose the file's measuring unit and imports all points or
// only the selected ones into the item.
class cORQ_DlgPointSelection : public cORQ_DlgBase {
    Q_OBJECT
public:
    // importModel stays the caller's and may be absent. interfaceName is the
    // kernel command interface that reads the file (e.g.
    // "kernel:Reference_CreateDI"); initialUnit is 1-based, 0 or less
    // choosing the first unit; target and selectionMode go to the model
    // unchanged.
    cORQ_DlgPointSelection(QWidget* parent, qMod_ImportPntsBase* importModel, const QString& interfaceName,
                           const QString& itemPath, const QString& filePath, int formatIndex, int initialUnit,
                           int target, int selectionMode, Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgPointSelection() override;

    qView_ReferenceImportPnts* GetPointsView() const { return m_view; }
    QComboBox* GetUnitCombo() const { return m_unitCombo; }
    QPushButton* GetImportSelectedButton() const { return m_importSelected; }

public slots:
    void accept() override;
    void reject() override;
    void OnImportSelected();
    void OnInverseSelection();
    void OnUnitSelctionChanged(int iIndex);
    void OnPointSelectionDone();

private:
    qMod_ImportPntsBase* m_model = nullptr;
    qView_ReferenceImportPnts* m_view = nullptr;
    QComboBox* m_unitCombo = nullptr;
    QPushButton* m_importSelected = nullptr;
};
