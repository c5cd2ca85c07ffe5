#include "qMod_TableBase.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_Instance.h"
#include "cORQ_ModKernelLink.h"

#include "ZEPH_Codes.h"

#include <QMetaObject>

#include <cfloat>

qMod_TableBase::qMod_TableBase(QObject* parent) : QAbstractTableModel(parent), m_link(new cORQ_ModKernelLink(this))
{
    connect(m_link, &cORQ_ModKernelLink::KernelEvent, this,
            [this](int eventId, const QString& path) { OnKernelEvent(eventId, path); });
    connect(m_link, &cORQ_ModKernelLink::GlobalUnitChanged, this, [this] { OnGlobalUnitChanged(); });
    connect(m_link, &cORQ_ModKernelLink::PointChanged, this, [this](int phase) {
        if (phase != 1)
            Reload();
    });
}

qMod_TableBase::~qMod_TableBase()
{
    m_link->Detach();
}

int qMod_TableBase::Init(zeph::cZEPH_Conduit* session, const QString& name, int lengthUnit, int /*secondUnit*/)
{
    beginResetModel();
    m_link->Detach();
    m_di.reset();
    m_path.clear();
    m_pageRows = 0;
    m_columns.clear();
    m_session = session;
    // Dialogs bind with the working unit: they keep following it.
    m_followWorkingUnit = !(lengthUnit >= 1 && lengthUnit <= 8) || lengthUnit == gORQ_WorkingLengthUnit();
    m_lengthUnit = m_followWorkingUnit ? gORQ_WorkingLengthUnit() : lengthUnit;
    int result = 1;
    if (session && !name.isEmpty()) {
        zeph::hZEPH_Interface handle = nullptr;
        const std::wstring wide = name.toStdWString();
        result = gORQ_CreateDI(session, wide.c_str(), &handle);
        if (result == 0 && handle) {
            m_di = std::make_unique<qORQ_BaseDI>(handle);
            m_path = m_di->GetCurrentPath();
            cORQ_Instance* instance = cORQ_Instance::Get();
            const int angle = instance ? instance->GetAngleUnit() : zeph::ZEPH_ANGLE_RAD;
            if (m_lengthUnit >= 1 && m_lengthUnit <= 8)
                m_di->SetUnits(m_lengthUnit, angle >= 1 && angle <= 3 ? angle : zeph::ZEPH_ANGLE_RAD);
            m_link->Attach(session, m_di.get());
        } else if (result == 0) {
            result = 1;
        }
    }
    m_link->FollowInstanceEvents();
    endResetModel();
    return result;
}

void qMod_TableBase::Release()
{
    beginResetModel();
    m_link->Detach();
    m_di.reset();
    m_path.clear();
    m_pageRows = 0;
    m_columns.clear();
    endResetModel();
}

int qMod_TableBase::SelectPage(const QString& page)
{
    if (!m_di)
        return zeph::ZEPH_E_HANDLE;
    beginResetModel();
    gORQ_PostIfOpen(m_di.get());
    const int r = m_di->SelectPage(page);
    m_di->MarkPagesStale();
    if (r == zeph::ZEPH_OK)
        m_di->BeginEdit();
    LoadPageShape();
    endResetModel();
    return r;
}

QString qMod_TableBase::GetPage() const
{
    return m_di ? m_di->GetPage() : QString();
}

void qMod_TableBase::Reload()
{
    beginResetModel();
    if (m_di)
        m_di->MarkPagesStale();
    LoadPageShape();
    endResetModel();
}

void qMod_TableBase::LoadPageShape()
{
    m_pageRows = 0;
    m_columns.clear();
    if (!m_di || m_di->GetPage().isEmpty())
        return;
    m_pageRows = gORQ_RowCount(m_di.get());
    unsigned columns = 0;
    if (m_di->GetColumnCount(&columns) != zeph::ZEPH_OK)
        return;
    for (unsigned c = 0; c < columns; ++c) {
        sORQ_ColumnInfo info;
        m_di->GetColumnInfo(int(c), &info);
        m_columns.push_back(info);
    }
}

const sORQ_ColumnInfo* qMod_TableBase::ColumnInfo(int column) const
{
    return column >= 0 && column < m_columns.size() ? &m_columns[column] : nullptr;
}

bool qMod_TableBase::IsPercentColumn(int column) const
{
    // Only the adapter's minimum point fraction is a fraction shown in
    // percent; column 6 of the point tables is a length.
    return column == 6 && m_di && m_di->GetPage() == QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_DEFAULT);
}

QString qMod_TableBase::GetValueText(int row, int column, int decimals)
{
    sORQ_DataValue v;
    if (gORQ_ReadCell(m_di.get(), row, column, &v) != zeph::ZEPH_OK)
        return QString();
    if (v.iType == sORQ_DataValue::eDouble && IsPercentColumn(column) && v.dValue != DBL_MAX)
        return gORQ_FormatDouble(v.dValue * 100.0, decimals, false);
    if (v.iType == sORQ_DataValue::eInt64) {
        const sORQ_ColumnInfo* info = ColumnInfo(column);
        if (info && (info->sName == QLatin1String("ids_Label_Created") ||
                     info->sName == QLatin1String("ids_Label_Modified")))
            return gORQ_FormatSeconds(v.llValue);
    }
    return gORQ_ValueText(v, decimals);
}

int qMod_TableBase::SetValueString(int row, int column, const QString& text)
{
    if (!m_di)
        return 1;
    sORQ_ColumnInfo info;
    int r = m_di->GetColumnInfo(column, &info);
    if (r != zeph::ZEPH_OK)
        return r;
    sORQ_DataValue value;
    if (!gORQ_ValueFromText(info.iType, text, &value))
        return zeph::ZEPH_E_TYPE;
    if (value.iType == sORQ_DataValue::eDouble && IsPercentColumn(column) && value.dValue != DBL_MAX)
        value.dValue /= 100.0;
    r = gORQ_WriteCell(m_di.get(), row, column, value);
    if (r == zeph::ZEPH_OK && row < m_pageRows)
        emit dataChanged(index(row, column), index(row, column));
    return r;
}

int qMod_TableBase::SetValueDouble(int row, int column, double value)
{
    if (!m_di)
        return 1;
    if (IsPercentColumn(column) && value != DBL_MAX)
        value /= 100.0;
    const int r = gORQ_WriteCell(m_di.get(), row, column, sORQ_DataValue::Double(value));
    if (r == zeph::ZEPH_OK && row < m_pageRows)
        emit dataChanged(index(row, column), index(row, column));
    return r;
}

int qMod_TableBase::SetValueInt(int row, int column, int value)
{
    if (!m_di)
        return 1;
    const int r = gORQ_WriteCell(m_di.get(), row, column, sORQ_DataValue::Int(value));
    if (r == zeph::ZEPH_OK && row < m_pageRows)
        emit dataChanged(index(row, column), index(row, column));
    return r;
}

int qMod_TableBase::GetValueInt(int row, int column)
{
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, column, &v);
    return v.ToInt();
}

double qMod_TableBase::GetValueDouble(int row, int column)
{
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, column, &v);
    return v.ToDouble();
}

QString qMod_TableBase::GetUnitText() const
{
    return gORQ_Text(gORQ_UnitShortId(m_lengthUnit));
}

bool qMod_TableBase::Commit()
{
    const bool ok = gORQ_PostIfOpen(m_di.get());
    Reload();
    return ok;
}

bool qMod_TableBase::Rollback()
{
    const bool ok = gORQ_RollbackIfOpen(m_di.get());
    Reload();
    return ok;
}

void qMod_TableBase::SetShowNewRow(bool show)
{
    if (show == m_showNewRow)
        return;
    beginResetModel();
    m_showNewRow = show;
    endResetModel();
}

int qMod_TableBase::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return m_pageRows + (m_showNewRow && !m_columns.isEmpty() ? 1 : 0);
}

int qMod_TableBase::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_columns.size();
}

QVariant qMod_TableBase::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount())
        return QVariant();
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return QVariant();
    if (index.row() >= m_pageRows)
        return QString();
    // Reading moves the interface's cursor and fills its cache; the model's
    // state as a model does not change.
    return const_cast<qMod_TableBase*>(this)->GetValueText(index.row(), index.column(), ORQ_MOD_DEFAULT_DECIMALS);
}

bool qMod_TableBase::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!m_di || !index.isValid() || role != Qt::EditRole || index.row() >= rowCount() ||
        index.column() >= columnCount())
        return false;
    const sORQ_ColumnInfo* info = ColumnInfo(index.column());
    if (!info || info->bReadOnly)
        return false;
    int row = index.row();
    if (row >= m_pageRows) {
        // The empty row: becomes a page row, and a new empty row follows.
        if (value.toString().trimmed().isEmpty())
            return false;
        if (m_di->AppendRow() != zeph::ZEPH_OK)
            return false;
        const int appended = m_di->GetCurrentRow();
        if (appended < 0)
            return false;
        beginInsertRows(QModelIndex(), m_pageRows + 1, m_pageRows + 1);
        m_pageRows = gORQ_RowCount(m_di.get());
        endInsertRows();
        row = appended;
    }
    const int r = SetValueString(row, index.column(), value.toString());
    if (r == zeph::ZEPH_OK)
        emit dataChanged(index.sibling(row, 0), index.sibling(row, columnCount() - 1));
    return r == zeph::ZEPH_OK;
}

QVariant qMod_TableBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical) {
        if (section < 0 || section >= rowCount())
            return QVariant();
        return section >= m_pageRows ? QStringLiteral("*") : QString::number(section + 1);
    }
    const sORQ_ColumnInfo* info = ColumnInfo(section);
    if (!info)
        return QVariant();
    QString text = gORQ_Text(info->sName);
    if (info->iUnitKind == zeph::ZEPH_UNITKIND_LENGTH)
        text += GetUnitText();
    else if (IsPercentColumn(section))
        text += QStringLiteral(" [%]");
    return text;
}

Qt::ItemFlags qMod_TableBase::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const sORQ_ColumnInfo* info = ColumnInfo(index.column());
    if (info && !info->bReadOnly && m_di)
        f |= Qt::ItemIsEditable;
    return f;
}

void qMod_TableBase::sort(int column, Qt::SortOrder order)
{
    if (!m_di)
        return;
    beginResetModel();
    m_di->Sort(column, order == Qt::AscendingOrder ? zeph::ZEPH_SORT_ASCENDING : zeph::ZEPH_SORT_DESCENDING);
    LoadPageShape();
    endResetModel();
}

bool qMod_TableBase::removeRows(int row, int count, const QModelIndex& parent)
{
    if (!m_di || parent.isValid() || row < 0 || count <= 0 || row + count > m_pageRows)
        return false;
    if (m_di->MoveTo(unsigned(row)) != zeph::ZEPH_OK || !m_di->IsCommandAllowed(zeph::ZEPH_CMD_DELETE))
        return false;
    // Views may read between begin and end: the page changes only inside.
    beginRemoveRows(QModelIndex(), row, row + count - 1);
    int deleted = 0;
    for (; deleted < count; ++deleted) {
        if (m_di->MoveTo(unsigned(row)) != zeph::ZEPH_OK || m_di->ExecCommand(zeph::ZEPH_CMD_DELETE) != zeph::ZEPH_OK)
            break;
    }
    m_pageRows -= count;
    endRemoveRows();
    if (deleted == count)
        return true;
    Reload();
    return false;
}

void qMod_TableBase::OnKernelEvent(int eventId, const QString& path)
{
    if (!m_di || eventId != zeph::ZEPH_EVENT_OBJECT_CHANGED || (!path.isEmpty() && path != m_path))
        return;
    Reload();
}

void qMod_TableBase::OnGlobalUnitChanged()
{
    if (!m_followWorkingUnit || !m_di)
        return;
    m_lengthUnit = gORQ_WorkingLengthUnit();
    beginResetModel();
    gORQ_ApplyWorkingUnits(m_di.get());
    m_di->MarkPagesStale();
    LoadPageShape();
    endResetModel();
}
