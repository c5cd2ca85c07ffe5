// The measured 3D points of a measurement.
#include "qMod_MeaTables.h"

#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"

#include <algorithm>
#include <cfloat>

namespace {
using qmodsupport::kUndefInt;
using qmodsupport::Text;
using qmodsupport::LengthDecimals;
using qmodsupport::Fixed;
using qmodsupport::UnitText;
} // namespace

qMod_TableMeasured3dPoints::qMod_TableMeasured3dPoints(QObject* parent) : qMod_TableBase(parent)
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        if (cORQ_EventHandler* handler = instance->GetEventHandler())
            connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, this,
                    &qMod_TableMeasured3dPoints::OnMeasured3dPnts);
}

void qMod_TableMeasured3dPoints::OnMeasured3dPnts(cORQ_EventMeasured3dPnts* event)
{
    if (!event)
        return;
    // The event dies when this returns: copy.
    beginResetModel();
    m_points.clear();
    const std::size_t n = event->GetPointCount();
    for (std::size_t i = 0; i < n; ++i) {
        sPoint p{};
        p.iNumber = event->liNumbers[i];
        for (int k = 0; k < 3; ++k) {
            p.fXYZ[k] = 3 * i + k < event->liCoordinates.size() ? event->liCoordinates[3 * i + k] : FLT_MAX;
            p.fSigma[k] = 3 * i + k < event->liDeviations.size() ? event->liDeviations[3 * i + k] : FLT_MAX;
        }
        p.fSize = i < event->liColumn12.size() ? event->liColumn12[i] : FLT_MAX;
        p.iRays = i < event->liRays.size() ? event->liRays[i] : kUndefInt;
        p.iState = i < event->liStates.size() ? event->liStates[i] : 0;
        p.iPageRow = int(i);
        m_points.push_back(p);
    }
    endResetModel();
}

int qMod_TableMeasured3dPoints::GetPointNumber(int row) const
{
    return row >= 0 && row < m_points.size() ? m_points[row].iNumber : kUndefInt;
}

void qMod_TableMeasured3dPoints::OnClickRow(const QModelIndex& index)
{
    if (index.isValid() && index.row() < m_points.size())
        emit sigPointClicked(m_points[index.row()].iNumber);
}

int qMod_TableMeasured3dPoints::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_points.size();
}

int qMod_TableMeasured3dPoints::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 10;
}

QVariant qMod_TableMeasured3dPoints::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_points.size())
        return QVariant();
    const sPoint& p = m_points[index.row()];
    if (role == Qt::CheckStateRole && index.column() == 9)
        return (p.iState & 1) ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    switch (index.column()) {
    case 0: return p.iNumber == kUndefInt ? QString() : QString::number(p.iNumber);
    case 1:
    case 2:
    case 3: return p.fXYZ[index.column() - 1] == FLT_MAX ? QString() : Fixed(p.fXYZ[index.column() - 1], LengthDecimals());
    case 4:
    case 5:
    case 6: return p.fSigma[index.column() - 4] == FLT_MAX ? QString() : Fixed(p.fSigma[index.column() - 4], LengthDecimals());
    case 7: return p.fSize == FLT_MAX ? QString() : Fixed(p.fSize, LengthDecimals());
    case 8: return p.iRays == kUndefInt ? QString() : QString::number(p.iRays);
    case 9: return QVariant();
    default: return QVariant();
    }
}

bool qMod_TableMeasured3dPoints::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the active switch is editable: through the driver model, so the
    // kernel holds the state and a new bundle adjustment is advised.
    if (!index.isValid() || index.column() != 9 || role != Qt::CheckStateRole || !m_meaModel ||
        index.row() >= m_points.size())
        return false;
    sPoint& p = m_points[index.row()];
    const bool active = value.toInt() == Qt::Checked;
    const qint64 state = active ? (p.iState | 1) : (p.iState & ~qint64(1));
    m_meaModel->SetPointStates({{p.iPageRow, state}}, 1);
    p.iState = state;
    emit dataChanged(index, index);
    return true;
}

QVariant qMod_TableMeasured3dPoints::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    static const char* const kIds[10] = {"Number", "X", "Y", "Z", "Sx", "Sy", "Sz", "Target size", "Rays", "Active"};
    if (section < 0 || section >= 10)
        return QVariant();
    QString text = Text(QString::fromLatin1(kIds[section]));
    if (section >= 1 && section <= 7)
        text += UnitText();
    return text;
}

Qt::ItemFlags qMod_TableMeasured3dPoints::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() == 9 && m_meaModel)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void qMod_TableMeasured3dPoints::sort(int column, Qt::SortOrder order)
{
    if (column < 0 || column >= 10)
        return;
    auto key = [column](const sPoint& p) -> double {
        switch (column) {
        case 0: return p.iNumber;
        case 1:
        case 2:
        case 3: return p.fXYZ[column - 1];
        case 4:
        case 5:
        case 6: return p.fSigma[column - 4];
        case 7: return p.fSize;
        case 8: return p.iRays;
        default: return double(p.iState & 1);
        }
    };
    emit layoutAboutToBeChanged();
    std::stable_sort(m_points.begin(), m_points.end(), [&](const sPoint& a, const sPoint& b) {
        return order == Qt::AscendingOrder ? key(a) < key(b) : key(b) < key(a);
    });
    emit layoutChanged();
}
