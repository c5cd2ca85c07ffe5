// The images waiting to be added to a measurement.
#include "qMod_MeaTables.h"

#include "ORQ_Log.h"
#include "ZEPH_Codes.h"

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_MeaTables")
} // namespace

qMod_ListAddImages::qMod_ListAddImages(QObject* parent) : qMod_ListBase(QString(), parent)
{
}

int qMod_ListAddImages::Init(zeph::cZEPH_Conduit* /*session*/, const QString& /*interfaceName*/)
{
    return 0;
}

void qMod_ListAddImages::SetImages(const QStringList& images)
{
    beginResetModel();
    m_images = images;
    endResetModel();
}

int qMod_ListAddImages::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_images.size();
}

QVariant qMod_ListAddImages::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_images.size())
        return QVariant();
    if (role == Qt::DisplayRole || role == Qt::UserRole)
        return m_images[index.row()];
    return QVariant();
}

QVariant qMod_ListAddImages::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    return orientation == Qt::Horizontal ? QVariant(tr("File name")) : QVariant(section + 1);
}

Qt::ItemFlags qMod_ListAddImages::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void qMod_ListAddImages::OnMediaConnected(const QString& drive)
{
    ORQ_LOG_DEBUG("qMod_ListAddImages::OnMediaConnected " << drive.toStdString());
}

void qMod_ListAddImages::OnMediaRemoved(const QString& drive)
{
    ORQ_LOG_DEBUG("qMod_ListAddImages::OnMediaRemoved " << drive.toStdString());
}
