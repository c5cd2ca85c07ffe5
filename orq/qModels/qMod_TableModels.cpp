#include "qMod_TableModels.h"

#include "ORQ_ModKernel.h"
#include "qMod_Support.h"

#include "ZEPH_Codes.h"

namespace {
using qmodsupport::Page;
constexpr int kSwitchColumn = 3;
} // namespace

// --- reference ---------------------------------------------------------------------

qMod_Reference::qMod_Reference(QObject* parent) : qMod_TableBase(parent) {}

int qMod_Reference::Init(zeph::cZEPH_Conduit* session, const QString& name, int lengthUnit, int secondUnit)
{
    const int r = qMod_TableBase::Init(session, name, lengthUnit, secondUnit);
    if (r == 0)
        SelectPage(Page(zeph::ZEPH_PAGE_REFERENCE_POINTS));
    return r;
}

int qMod_Reference::GetPointArray(std::vector<float>* coordinates, std::vector<int>* numbers)
{
    if (!m_di || !coordinates)
        return 1;
    const int rows = gORQ_RowCount(m_di.get());
    if (rows <= 0)
        return 1;
    coordinates->assign(size_t(rows) * 3, 0.0f);
    if (numbers)
        numbers->assign(size_t(rows), int(0xFEDCDCEFu));
    int result = 0;
    for (int row = 0; row < rows; ++row) {
        for (int axis = 0; axis < 3; ++axis) {
            sORQ_DataValue v;
            result = gORQ_ReadCell(m_di.get(), row, 1 + axis, &v);
            (*coordinates)[size_t(row) * 3 + size_t(axis)] = float(v.ToDouble());
        }
        if (numbers) {
            sORQ_DataValue v;
            result = gORQ_ReadCell(m_di.get(), row, 0, &v);
            (*numbers)[size_t(row)] = v.ToInt();
        }
    }
    return result;
}

// --- multi-point adapter ---------------------------------------------------------------

qMod_TableAdapterMultiPnts::qMod_TableAdapterMultiPnts(QObject* parent) : qMod_TableBase(parent) {}

bool qMod_TableAdapterMultiPnts::AreMinimumValuesSet()
{
    if (!m_di)
        return false;
    Commit();
    const QString shown = m_di->GetPage();
    bool named = false;
    bool hasTarget = false;
    if (m_di->SelectPage(Page(zeph::ZEPH_PAGE_ADAPTER_DEFAULT)) == zeph::ZEPH_OK) {
        sORQ_DataValue v;
        gORQ_ReadCell(m_di.get(), 0, 0, &v);
        named = !v.ToString().trimmed().isEmpty();
    }
    if (m_di->SelectPage(Page(zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS)) == zeph::ZEPH_OK)
        hasTarget = gORQ_RowCount(m_di.get()) > 0;
    if (!shown.isEmpty())
        SelectPage(shown);
    return named && hasTarget;
}

// --- two-point adapter ------------------------------------------------------------------

qMod_TableAdapterTwoPnts::qMod_TableAdapterTwoPnts(QObject* parent) : qMod_TableBase(parent) {}

void qMod_TableAdapterTwoPnts::OnModifyCB()
{
    Reload();
}

// --- adapter group -------------------------------------------------------------------------

qMod_TableAdapterGroup::qMod_TableAdapterGroup(QObject* parent) : qMod_TableBase(parent) {}

bool qMod_TableAdapterGroup::IsAdapterActive(int row)
{
    if (row < 0 || row >= GetPageRowCount())
        return false;
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, kSwitchColumn, &v);
    return v.ToBool();
}

int qMod_TableAdapterGroup::SetAdapterActive(int row, bool active)
{
    if (!m_di)
        return 1;
    if (row < 0 || row >= GetPageRowCount())
        return zeph::ZEPH_E_NO_ROW;
    const int r = gORQ_WriteCell(m_di.get(), row, kSwitchColumn, sORQ_DataValue::Flag(active));
    if (r == zeph::ZEPH_OK)
        emit dataChanged(index(row, kSwitchColumn), index(row, kSwitchColumn));
    return r;
}

QVariant qMod_TableAdapterGroup::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && index.column() == kSwitchColumn && index.row() < GetPageRowCount() &&
        role == Qt::CheckStateRole)
        return const_cast<qMod_TableAdapterGroup*>(this)->IsAdapterActive(index.row()) ? Qt::Checked : Qt::Unchecked;
    return qMod_TableBase::data(index, role);
}

bool qMod_TableAdapterGroup::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (index.isValid() && index.column() == kSwitchColumn && role == Qt::CheckStateRole)
        return SetAdapterActive(index.row(), value.toInt() == Qt::Checked) == zeph::ZEPH_OK;
    return qMod_TableBase::setData(index, value, role);
}

Qt::ItemFlags qMod_TableAdapterGroup::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = qMod_TableBase::flags(index);
    if (index.isValid() && index.column() == kSwitchColumn && index.row() < GetPageRowCount())
        f |= Qt::ItemIsUserCheckable;
    return f;
}
