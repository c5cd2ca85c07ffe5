#pragma once

#include <QListView>
#include <QList>
#include <QPair>
#include <QString>

namespace zeph {
class cZEPH_Conduit;
}
class qMod_ListBase;
class qMod_ListTemplatesComponents;

// List view of a catalogue (one kind of component): creates its list model
// in Init, persists list or icon mode, and passes the catalogue operations of
// the pages to its model. Without a model every operation does nothing or
// gives an empty result.
class qView_ListBase : public QListView {
    Q_OBJECT
public:
    qView_ListBase(int depth, QWidget* parent = nullptr);
    ~qView_ListBase() override;

    // Creates the view's model and binds it to the kind's catalogue.
    virtual void Init(zeph::cZEPH_Conduit* session);
    qMod_ListBase* GetModel() const { return m_model; }
    int GetDepth() const { return m_depth; }

    QString GetSelectedItemPath() const;
    QList<int> GetSelectedRows() const;
    virtual QString GetItemText(int row, int column) const;
    void SetFilterText(const QString& text);
    void SortList(int column, int order);
    QList<QPair<QString, int>> GetSortEntries() const;
    QString CreateNewItem();
    void FinishNewItem(const QString& handle, bool accepted);
    bool IsDeleteAllowed() const;
    bool IsDuplicateAllowed() const;
    bool IsNewAllowed() const;
    // The settings key under "GUI/" that keeps the view mode.
    QString GetSettingsKey() const { return QStringLiteral("GUI/") + m_settingsSuffix; }

signals:
    void SelectionChanged();
    void CurrentChanged(int row);
    void DeleteByKey();

public slots:
    void OnViewModeList();
    void OnViewModeIcon();
    // Deletes the selected items; the OR of the results (1: a template uses
    // one that was kept).
    int OnDeleteSelection();
    void OnDuplicate();

protected:
    // The kind's model, unbound (the view owns it) and its interface name.
    virtual qMod_ListBase* CreateModel() = 0;
    virtual QString InterfaceName() const = 0;
    void SetListModel(qMod_ListBase* model, bool owned);
    void SetSettingsSuffix(const QString& suffix);
    void RestoreViewMode();

    void keyPressEvent(QKeyEvent* event) override;
    void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

    qMod_ListBase* m_model = nullptr;
    bool m_ownsModel = false;
    int m_depth;
    QString m_settingsSuffix;
};

class qView_ListCameras : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListCameras(int depth, QWidget* parent = nullptr);
protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override;
};

class qView_ListScales : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListScales(int depth, QWidget* parent = nullptr);
protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override;
};

class qView_ListReferences : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListReferences(int depth, QWidget* parent = nullptr);
    // 0xFEDCDCEF without model.
    int GetItemInt(int row, int column) const;
protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override;
};

class qView_ListAdapters : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListAdapters(int depth, QWidget* parent = nullptr);
    // kind 0 multi-point, 1 two-point, 2 group; empty on failure.
    QString CreateAdapter(int kind);
    // The kind of the current item; 0xFEDCDCEF without model.
    int GetCurrentKind() const;
    bool Commit();
protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
};

class qView_ListTemplates : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListTemplates(int depth, QWidget* parent = nullptr);
protected:
    qMod_ListBase* CreateModel() override;
    QString InterfaceName() const override;
};

// The components of the template being edited; the model comes from the
// editor (SetModel), Init only keeps the session.
class qView_ListTemplatesComponents : public qView_ListBase {
    Q_OBJECT
public:
    explicit qView_ListTemplatesComponents(int depth, QWidget* parent = nullptr);
    void Init(zeph::cZEPH_Conduit* session) override;
    // The editor's model (not owned; null removes it).
    void SetModel(qMod_ListTemplatesComponents* model);
    qMod_ListTemplatesComponents* GetComponentsModel() const;
    bool IsOutsideModel() const { return m_model && !m_ownsModel; }
    void SetProjectMode(bool projectMode);

    // Cells of the components page.
    QString GetItemText(int row, int column) const override;
    QString GetHandle(int row) const;
    QString GetHeader(int row) const;
    int GetKind(int row) const;
    int GetAmount(int row) const;
    void SetAmount(int row, int amount);
    void RemoveRows(const QList<int>& rows);
protected:
    qMod_ListBase* CreateModel() override { return nullptr; }
    QString InterfaceName() const override { return QString(); }
};
