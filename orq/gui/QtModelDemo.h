#pragma once

#include "qModBase.h"

namespace zeph {
class cZEPH_Conduit;
}

// Developer example: a table model over the points of a kernel point cloud
// (column 0 the point's integer, columns 1 to 3 its doubles), edited through
// an explicit edit cycle that holds the interface's write lock.
class QtModelDemo : public qModBase {
    Q_OBJECT
public:
    explicit QtModelDemo(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Writes into the open edit; no dataChanged follows. False for another
    // role, an invalid index, a text that is no number, or a value the
    // kernel refuses.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // The library's text of the column's name for the display role.
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Opens the developer's point cloud (or the named interface) and shows
    // it; nothing happens without a session. The kernel's result.
    int OpenInterface(zeph::cZEPH_Conduit* session);
    int OpenInterface(zeph::cZEPH_Conduit* session, const QString& name);

    // Write lock, page, edit (command 1). The kernel's result; without an
    // interface the model only enters the editing state.
    int BeginEdit();
    // Commit (128) or roll back (256), then release the write lock; the
    // command's result (0 without an interface).
    int CommitEdit();
    int RollbackEdit();

private:
    int EndEdit(unsigned command);
};
