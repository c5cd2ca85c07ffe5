#include "qModBase.h"

#include "ZEPH_Kernel.h"

qModBase::qModBase(QObject* parent) : QAbstractItemModel(parent) {}

qModBase::~qModBase()
{
    delete pInterface;
}

QModelIndex qModBase::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || !hasIndex(row, column, parent))
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex qModBase::parent(const QModelIndex& /*child*/) const
{
    return QModelIndex();
}

void qModBase::SetInterface(zeph::hZEPH_Interface handle)
{
    delete pInterface;
    pInterface = handle ? new zeph::cZEPH_DataInterface(handle) : nullptr;
    hInterface = handle;
    bEditing = false;
}

const wchar_t* qModBase::PageName() const
{
    return zeph::ZEPH_PAGE_POINTCLOUD_POINTS;
}

bool qModBase::LockPage() const
{
    if (!pInterface)
        return false;
    if (bEditing)
        return true;  // the edit's write lock covers the reads
    if (zeph::gZEPH_Interface_ReadLock(hInterface) != zeph::ZEPH_OK)
        return false;
    zeph::gZEPH_DataInterface_SelectPage(hInterface, PageName());
    return true;
}

void qModBase::UnlockPage() const
{
    if (pInterface && !bEditing)
        zeph::gZEPH_Interface_Release(hInterface);
}
