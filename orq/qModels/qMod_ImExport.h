#pragma once

#include "qMod_TreeComponents.h"

#include <QListView>
#include <QStringList>

#include <memory>

class qORQ_BaseFI;

// Factory data slots of an import or export beyond the format (0) and the
// file (1): 2 the entries the factory offers for the file or the catalogue
// (string list, read after the file is set), 3 the entries chosen (string
// list), 4 overwrite existing items (flag), 5 old template format (flag).
enum eORQ_FactorySlot : unsigned {
    eORQ_FactorySlot_Format = 0,
    eORQ_FactorySlot_File = 1,
    eORQ_FactorySlot_Entries = 2,
    eORQ_FactorySlot_Chosen = 3,
    eORQ_FactorySlot_Overwrite = 4,
    eORQ_FactorySlot_OldFormat = 5,
};

// The entries a kernel factory offers for a file in one of its formats (an
// import) or for an item (an export), as checkable rows, all checked at
// first; runs the factory for the checked ones.
class qMod_ListImExport : public QAbstractListModel {
    Q_OBJECT
public:
    explicit qMod_ListImExport(QObject* parent = nullptr);
    ~qMod_ListImExport() override;
    // Opens the factory, selects its factory, sets direction, item, format
    // and (source modes up to 1) the file, and reads the entries. 0 when the
    // factory was ready.
    int Init(zeph::cZEPH_Conduit* session, const QString& factoryInterface, const QString& itemPath,
             const QString& file, int format, int sourceMode);
    // 0 on success; 1 without factory.
    int RunImExport(int sourceMode, const QString& file);
    QStringList GetCheckedEntries() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::unique_ptr<qORQ_BaseFI> m_fi;
    QStringList m_entries;
    QList<bool> m_checked;
    bool m_import = true;
};

class qView_ListImExport : public QListView {
    Q_OBJECT
public:
    explicit qView_ListImExport(QWidget* parent = nullptr);
    int Init(zeph::cZEPH_Conduit* session, const QString& factoryInterface, const QString& itemPath,
             const QString& file, int format, int sourceMode);
    int RunImExport(int sourceMode, const QString& file);
    qMod_ListImExport* GetModel() const { return m_model; }

private:
    qMod_ListImExport* m_model = nullptr;
};

// Components of a component exchange file (import, offered by the template
// factory) or of the catalogue (export), grouped by kind and checkable.
class qMod_TreeComponents : public qMod_TreeBase {
    Q_OBJECT
public:
    explicit qMod_TreeComponents(QObject* parent = nullptr);
    ~qMod_TreeComponents() override;
    // The number of listed components.
    int Init(zeph::cZEPH_Conduit* session, bool import, const QString& file, bool oldTemplateFormat);
    // 0 on success; non-zero on a conflict (an existing component without
    // overwrite) or failure.
    int RunImExport(bool import, const QString& file, bool overwrite, bool oldTemplateFormat);
    // The tree is the choice: nothing to write back.
    bool Commit() override { return true; }
    bool Rollback() override { return true; }

private:
    void ListCatalogue();
    std::unique_ptr<qORQ_BaseFI> OpenFactory(bool import, const QString& file, bool oldTemplateFormat);
    zeph::cZEPH_Conduit* m_session = nullptr;
};

class qView_TreeComponents : public qView_TreeBase {
    Q_OBJECT
public:
    explicit qView_TreeComponents(QWidget* parent = nullptr);
    int Init(zeph::cZEPH_Conduit* session, bool import, const QString& file, bool oldTemplateFormat);
    int RunImExport(bool import, const QString& file, bool overwrite, bool oldTemplateFormat);
};
