#pragma once

#include "qMod_TableBase.h"

#include <vector>

// Reference points (page Reference_Points) of the reference editor.
class qMod_Reference : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_Reference(QObject* parent = nullptr);
    // Binds and shows Reference_Points.
    int Init(zeph::cZEPH_Conduit* session, const QString& name, int lengthUnit, int secondUnit) override;
    // X, Y, Z (columns 1-3) of every row of the current page into coordinates
    // (three per row; the vector is sized to fit) and the numbers (column 0)
    // into numbers when given. 1 without interface or coordinates, or when
    // the page has no rows; else the kernel's result of the last read.
    int GetPointArray(std::vector<float>* coordinates, std::vector<int>* numbers);
};

// The multi-point adapter editor's model: Adapter_Default and the point pages.
class qMod_TableAdapterMultiPnts : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableAdapterMultiPnts(QObject* parent = nullptr);
    // Commits, then true when the adapter has a name and at least one target
    // point. The page shown before stays shown.
    bool AreMinimumValuesSet();
};

// The two-point adapter editor's model: Adapter_TwoPoints and
// Adapter_TargetDistances.
class qMod_TableAdapterTwoPnts : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableAdapterTwoPnts(QObject* parent = nullptr);
    int SetValueText(int row, int column, const QString& text) { return SetValueString(row, column, text); }
public slots:
    // A delegate finished an edit: read the page again.
    void OnModifyCB();
};

// The adapter group editor's model: AdapterGroup_Adapter, one row per
// adapter of the catalogue with its switch (column 3).
class qMod_TableAdapterGroup : public qMod_TableBase {
    Q_OBJECT
public:
    explicit qMod_TableAdapterGroup(QObject* parent = nullptr);
    // The switch of a row; false for rows that do not exist.
    bool IsAdapterActive(int row);
    int SetAdapterActive(int row, bool active);
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
};
