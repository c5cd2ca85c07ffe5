#pragma once

#include <QAbstractItemModel>

namespace zeph {
class cZEPH_DataInterface;
struct sZEPH_Interface;
typedef sZEPH_Interface* hZEPH_Interface;
}

// Smallest base of a table model over one page of a kernel data interface:
// it owns the interface, knows whether an edit holds the write lock, and
// locks the page around reads. Rows and columns form a flat table.
class qModBase : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit qModBase(QObject* parent = nullptr);
    ~qModBase() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;

    // Takes the read lock and shows the page, unless an edit already holds
    // the write lock. False when nothing may be read (no interface, or the
    // lock was refused); then UnlockPage must not follow.
    bool LockPage() const;
    void UnlockPage() const;

    bool IsEditing() const { return bEditing; }
    zeph::hZEPH_Interface GetInterfaceHandle() const { return hInterface; }

protected:
    // Takes ownership of the handle (null drops the interface); the previous
    // interface is destroyed, which discards an edit it still held.
    void SetInterface(zeph::hZEPH_Interface handle);
    // The kernel page the model shows.
    virtual const wchar_t* PageName() const;

    zeph::hZEPH_Interface hInterface = nullptr;
    zeph::cZEPH_DataInterface* pInterface = nullptr;
    bool bEditing = false;
};
