#pragma once

#include "cORQ_DlgBase.h"
#include "qMod_CommonItems.h"

#include <QString>

class QCheckBox;
class QLineEdit;
class QTextEdit;

// Creates or edits one scale of the scale catalogue: two point names and the
// known distance between them. Every finished edit goes into the kernel item
// at once; OK commits the item (after asking about a suspicious whole-number
// distance), Cancel rolls it back.
class cORQ_DlgEditScales : public cORQ_DlgBase {
    Q_OBJECT
public:
    cORQ_DlgEditScales(bool newItem, const QString& itemPath, QWidget* parent = nullptr,
                       Qt::WindowFlags flags = Qt::WindowFlags());
    ~cORQ_DlgEditScales() override;

    qMod_CommonScale* GetModel() { return &m_model; }

public slots:
    void accept() override;
    void reject() override;
    void OnExport();
    void OnImport();
    void OnPoint1EditingFinished();
    void OnPoint2EditingFinished();
    void OnDistanceEditingFinished();
    void OnUseUncoStateChanged(int state);
    void OnDescriptionChanged();
    void OnNameEditingFinished();

private:
    void UpdateFields();
    void ImportExport(bool import);

    qMod_CommonScale m_model;
    QString m_itemPath;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_point1 = nullptr;
    QLineEdit* m_point2 = nullptr;
    QLineEdit* m_distance = nullptr;
    QCheckBox* m_useUncoded = nullptr;
    QTextEdit* m_description = nullptr;
    QLineEdit* m_created = nullptr;
    QLineEdit* m_modified = nullptr;
};
