#pragma once

#include "cORQ_WgBaseMeta.h"

class QCheckBox;
class QLabel;

// Metadata of a multi-point or two-point adapter with its optional limits:
// the largest distance between adapter points and (multi-point only) the
// smallest share of measured adapter points. An unchecked limit has no value.
class cORQ_WgMetaAdapter : public cORQ_WgBaseMeta {
    Q_OBJECT
public:
    cORQ_WgMetaAdapter(QWidget* parent = nullptr, bool twoPoint = false, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetupUi() override;
    void LoadData() override;

    QCheckBox* GetDistanceCheck() const { return checkDistance; }
    QLineEdit* GetDistanceEdit() const { return distance; }
    QCheckBox* GetAmountCheck() const { return checkAmount; }
    QLineEdit* GetAmountEdit() const { return amount; }
    QLabel* GetUnitLabel() const { return unitLabel; }

public slots:
    void OnDescriptionChanged() override { WriteDescription(); }
    void OnNameEditingFinished() override { WriteName(); }
    void OnDistanceEditingFinished();
    void OnAdapterPntCntEditingFinished();
    void OnCheckMaxPntsDistanceStateChanged(int state);
    void OnCheckApaptPntCntStateChanged(int state);
    bool GetAllMinValuesSet();

private:
    void LoadLimit(int column, QCheckBox* check, QLineEdit* field);
    void LimitStateChanged(int state, int column, QLineEdit* field);

    bool twoPoint;
    QCheckBox* checkDistance = nullptr;
    QLineEdit* distance = nullptr;
    QCheckBox* checkAmount = nullptr;
    QLineEdit* amount = nullptr;
    QLabel* unitLabel = nullptr;
};
