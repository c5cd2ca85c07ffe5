#pragma once

#include <QStandardItemModel>
#include <QTreeView>

#include <memory>

namespace zeph {
class cZEPH_Conduit;
}
class qORQ_BaseDI;

// Base of the tree models of components: items grouped by kind, each
// checkable; Commit writes the choice back to the kernel, Rollback drops it.
class qMod_TreeBase : public QStandardItemModel {
    Q_OBJECT
public:
    explicit qMod_TreeBase(QObject* parent = nullptr);
    ~qMod_TreeBase() override;
    virtual bool Commit() = 0;
    virtual bool Rollback() = 0;
    // Component items (the groups' children).
    int GetComponentCount() const;
    // Checks every component, or unchecks them all when all are checked.
    void ToggleAllChecks();

    enum eRoles { HandleRole = Qt::UserRole + 1, KindRole, AmountRole };

protected:
    // The group item of a kind, made on first use.
    QStandardItem* GroupOf(int kind);
    QStandardItem* AddComponent(int kind, const QString& handle, const QString& name, int amount);
};

// The catalogue's components with the amounts a template (or project) uses
// them with: checked = used. Commit writes every listed component's amount
// (0 when unchecked, at least 1 when checked) and posts.
class qMod_TreeComponentsTemplate : public qMod_TreeBase {
    Q_OBJECT
public:
    explicit qMod_TreeComponentsTemplate(QObject* parent = nullptr);
    ~qMod_TreeComponentsTemplate() override;
    // The number of listed components; 0 when the item cannot be opened.
    int Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode);
    bool Commit() override;
    bool Rollback() override;

private:
    void Load();

    std::unique_ptr<qORQ_BaseDI> m_di;
    bool m_projectMode = false;
};

class qView_TreeBase : public QTreeView {
    Q_OBJECT
public:
    explicit qView_TreeBase(QWidget* parent = nullptr);
    qMod_TreeBase* GetModel() const { return m_model; }
    bool Commit();
    bool Rollback();
    int GetComponentCount() const;
    void ToggleAllChecks();

protected:
    void SetTreeModel(qMod_TreeBase* model);
    qMod_TreeBase* m_model = nullptr;
};

class qView_TreeComponentsTemplate : public qView_TreeBase {
    Q_OBJECT
public:
    explicit qView_TreeComponentsTemplate(QWidget* parent = nullptr);
    // Lists the components of the template or project; emits
    // sigNoValidComponents() when there are none. The number listed.
    int Init(zeph::cZEPH_Conduit* session, const QString& itemPath, bool projectMode);
signals:
    void sigNoValidComponents();
};
