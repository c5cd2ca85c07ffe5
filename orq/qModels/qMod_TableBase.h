#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QVector>

#include <memory>

#include "qORQ_BaseDI.h"

class cORQ_ModKernelLink;

// Table model over one page of a kernel item (points of a reference or an
// adapter, the switches of an adapter group ...): one row per page row, one
// column per page column, edits written into the item's open edit, which
// Commit posts and Rollback discards. With the new-row flag one empty row
// follows the page rows; writing into it appends a row to the page.
class qMod_TableBase : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit qMod_TableBase(QObject* parent = nullptr);
    ~qMod_TableBase() override;

    // Opens the named interface (with a session and a name), sets its units
    // (lengthUnit 1-8, else the working unit) and prepares the unit texts.
    // 0 when the interface opened; 1 without session or name.
    virtual int Init(zeph::cZEPH_Conduit* session, const QString& name, int lengthUnit, int secondUnit);
    virtual void Release();

    // Posts pending edits, shows the page and opens the edit again.
    virtual int SelectPage(const QString& page);
    QString GetPage() const;
    // Reads everything again (another interface may have changed the item).
    void Reload();

    // Cell texts: empty for undefined values; doubles with the decimals
    // (ORQ_MOD_DEFAULT_DECIMALS: the working ones); on Adapter_Default
    // column 6 (a fraction) in percent.
    QString GetValueText(int row, int column, int decimals);
    // Writers into the row; an edit is opened when none is. The kernel's
    // result (1 without interface).
    int SetValueString(int row, int column, const QString& text);
    int SetValueDouble(int row, int column, double value);
    int SetValueInt(int row, int column, int value);
    int GetValueInt(int row, int column);
    double GetValueDouble(int row, int column);

    QString GetUnitText() const;
    bool Commit();
    bool Rollback();
    QString GetItemPath() const { return m_path; }
    int GetLengthUnit() const { return m_lengthUnit; }

    void SetShowNewRow(bool show);
    bool GetShowNewRow() const { return m_showNewRow; }
    // Page rows without the new row.
    int GetPageRowCount() const { return m_pageRows; }

    qORQ_BaseDI* GetDataInterface() const { return m_di.get(); }
    zeph::cZEPH_Conduit* GetSession() const { return m_session; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

protected:
    // Loads counts and column descriptions of the current page.
    void LoadPageShape();
    bool IsPercentColumn(int column) const;
    const sORQ_ColumnInfo* ColumnInfo(int column) const;
    virtual void OnKernelEvent(int eventId, const QString& path);
    virtual void OnGlobalUnitChanged();

    std::unique_ptr<qORQ_BaseDI> m_di;
    zeph::cZEPH_Conduit* m_session = nullptr;
    cORQ_ModKernelLink* m_link = nullptr;
    QString m_path;
    int m_lengthUnit = 0;
    bool m_followWorkingUnit = true;
    bool m_showNewRow = false;
    int m_pageRows = 0;
    QVector<sORQ_ColumnInfo> m_columns;
};
