#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <memory>

namespace zeph {
class cZEPH_Conduit;
}
class qORQ_BaseDI;
class cORQ_ModKernelLink;

// List model of one catalogue page (cameras, scales, references, adapters,
// templates): one row per item, the name shown, the item's path under
// Qt::UserRole. Filters, sorts, creates, duplicates and deletes items
// through the kernel and follows catalogue changes made elsewhere.
class qMod_ListBase : public QAbstractListModel {
    Q_OBJECT
public:
    // The catalogue page this model shows ("CameraCatalog_Items" ...).
    explicit qMod_ListBase(const QString& catalogPage, QObject* parent = nullptr);
    ~qMod_ListBase() override;

    // Binds the model to the kernel interface and shows its page. 0 when it
    // opened, else the failure's code (1 without session).
    virtual int Init(zeph::cZEPH_Conduit* session, const QString& interfaceName);
    virtual void Release();
    bool IsBound() const { return m_di != nullptr; }
    QString GetPage() const { return m_page; }

    // --- cells ------------------------------------------------------------------------
    // Columns 0 name, 1 description as they are; 64-bit columns (2 created,
    // 3 modified) as local dates; integers in decimal. Empty when unbound.
    QString GetItemText(int row, int column);
    int GetItemInt(int row, int column);
    QString GetItemPath(int row);
    // Writes a string into the row being edited (an edit is opened when none
    // is). 1 when unbound.
    int SetValueString(int row, int column, const QString& text);

    // --- filter and order --------------------------------------------------------------
    // Free text on the names; empty clears.
    void SetFilterText(const QString& text);
    QString GetFilterText() const { return m_filterText; }
    // order 1 ascending, 2 descending.
    void Sort(int column, int order);
    // {text id, column} of every sortable column of the page.
    QList<QPair<QString, int>> GetSortableColumns();

    // --- items ---------------------------------------------------------------------------
    // A new committed item; its path, empty on failure.
    virtual QString CreateNewItem();
    // A new item that was not accepted is deleted again; accepted ones stay.
    void FinishNewItem(const QString& handle, bool accepted);
    // 0 deleted; 1 kept because a template uses it; 2 refused otherwise.
    int DeleteItem(int row);
    // Path of the copy, empty on failure.
    QString DuplicateItem(int row);
    bool IsDeleteAllowed(int row);
    bool IsDuplicateAllowed(int row);
    bool IsNewAllowed();

    bool Commit();
    int EndEdit();
    // Reads everything again.
    void Reload();

    QString GetUnitText() const;
    qORQ_BaseDI* GetDataInterface() const { return m_di.get(); }
    zeph::cZEPH_Conduit* GetSession() const { return m_session; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

protected:
    // The filter the list applies besides the user's text ("" for none).
    virtual QString BaseFilter() const { return QString(); }
    // The column shown as the row's text and the one holding its handle.
    virtual int DisplayColumn() const { return 0; }
    virtual int HandleColumn() const { return 4; }
    int ApplyFilter();
    bool IsCommandAllowedOn(int row, unsigned command);
    void LoadRowCount();
    // Puts the interface back on the list's page before list rows are read
    // (a model that also edits other pages of its item overrides it).
    virtual void PrepareListPage() const {}
    virtual void OnKernelEvent(int eventId, const QString& path);

    std::unique_ptr<qORQ_BaseDI> m_di;
    zeph::cZEPH_Conduit* m_session = nullptr;
    cORQ_ModKernelLink* m_link = nullptr;
    QString m_page;
    QString m_path;
    QString m_filterText;
    int m_sortColumn = -1;
    int m_sortOrder = 0;
    int m_rows = 0;
};

class qMod_ListCameras : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListCameras(QObject* parent = nullptr);
};

class qMod_ListScales : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListScales(QObject* parent = nullptr);
};

// Column 6 is the reference point type (0 normal, 1 fixed, 2 fixed and
// weighted).
class qMod_ListReferences : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListReferences(QObject* parent = nullptr);
};

// Adapters and adapter groups. Keeps the kind of its current item (4 or 5
// multi-point, 6 or 7 two-point, 8 group).
class qMod_ListAdapters : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListAdapters(QObject* parent = nullptr);
    // kind 0 multi-point, 1 two-point, 2 group; the new item's path, empty
    // on failure.
    QString CreateAdapter(int kind);
    // Makes row current; its kind becomes the current kind.
    void SetCurrentRow(int row);
    // 0xFEDCDCEF when unbound or without current item.
    int GetCurrentKind() const { return m_currentKind; }

private:
    int m_currentKind;
};

class qMod_ListTemplates : public qMod_ListBase {
    Q_OBJECT
public:
    explicit qMod_ListTemplates(QObject* parent = nullptr);
    // Binds to "kernel:Template_Catalog"; 0 whether or not it opened.
    int InitCatalog(zeph::cZEPH_Conduit* session);
    // (name, id) of every template in page order; empty when unbound.
    QList<QPair<QString, QString>> GetTemplateList();
};
