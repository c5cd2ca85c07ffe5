#include "qMod_ListBase.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_ModKernelLink.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_ListBase")
}

namespace {

QString Quoted(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

qMod_ListBase::qMod_ListBase(const QString& catalogPage, QObject* parent)
    : QAbstractListModel(parent), m_link(new cORQ_ModKernelLink(this)), m_page(catalogPage)
{
    connect(m_link, &cORQ_ModKernelLink::KernelEvent, this,
            [this](int eventId, const QString& path) { OnKernelEvent(eventId, path); });
    connect(m_link, &cORQ_ModKernelLink::GlobalUnitChanged, this, [this] { Reload(); });
}

qMod_ListBase::~qMod_ListBase()
{
    m_link->Detach();
}

int qMod_ListBase::Init(zeph::cZEPH_Conduit* session, const QString& interfaceName)
{
    beginResetModel();
    m_link->Detach();
    m_di.reset();
    m_rows = 0;
    m_session = session;
    int result = 1;
    if (session) {
        m_di = qORQ_BaseDI::Create(session, interfaceName);
        if (m_di && m_di->SelectPage(m_page) == zeph::ZEPH_OK) {
            result = 0;
            m_path = m_di->GetCurrentPath();
            gORQ_ApplyWorkingUnits(m_di.get());
            ApplyFilter();
            if (m_sortColumn >= 0)
                m_di->Sort(m_sortColumn, m_sortOrder);
            m_link->Attach(session, m_di.get());
            m_link->FollowInstanceEvents();
        } else {
            ORQ_LOG_WARN("Init: " << interfaceName.toStdString() << " cannot show " << m_page.toStdString());
            m_di.reset();
        }
    }
    LoadRowCount();
    endResetModel();
    return result;
}

void qMod_ListBase::Release()
{
    beginResetModel();
    m_link->Detach();
    m_di.reset();
    m_rows = 0;
    endResetModel();
}

void qMod_ListBase::LoadRowCount()
{
    PrepareListPage();
    m_rows = gORQ_RowCount(m_di.get());
}

void qMod_ListBase::Reload()
{
    beginResetModel();
    if (m_di)
        m_di->MarkPagesStale();
    LoadRowCount();
    endResetModel();
}

QString qMod_ListBase::GetItemText(int row, int column)
{
    sORQ_DataValue v;
    if (gORQ_ReadCell(m_di.get(), row, column, &v) != zeph::ZEPH_OK)
        return QString();
    if (v.iType == sORQ_DataValue::eInt64)
        return gORQ_FormatSeconds(v.llValue);
    return gORQ_ValueText(v, ORQ_MOD_DEFAULT_DECIMALS);
}

int qMod_ListBase::GetItemInt(int row, int column)
{
    sORQ_DataValue v;
    gORQ_ReadCell(m_di.get(), row, column, &v);
    return v.ToInt();
}

QString qMod_ListBase::GetItemPath(int row)
{
    sORQ_DataValue v;
    PrepareListPage();
    gORQ_ReadCell(m_di.get(), row, HandleColumn(), &v);
    return v.ToString();
}

int qMod_ListBase::SetValueString(int row, int column, const QString& text)
{
    if (!m_di)
        return 1;
    const int r = gORQ_WriteCell(m_di.get(), row, column, sORQ_DataValue::String(text));
    if (r == zeph::ZEPH_OK && row < m_rows)
        emit dataChanged(index(row), index(row));
    return r;
}

int qMod_ListBase::ApplyFilter()
{
    if (!m_di)
        return zeph::ZEPH_E_HANDLE;
    const QString base = BaseFilter();
    if (m_filterText.isEmpty())
        return base.isEmpty() ? m_di->ClearFilter() : m_di->SetFilter(base, zeph::ZEPH_FILTER_EXACT);
    if (base.isEmpty()) {
        // One free-text clause: whatever the user typed stays text.
        return m_di->SetFilter(QStringLiteral("%1:").arg(zeph::ZEPH_COL_CAT_NAME) + m_filterText,
                               zeph::ZEPH_FILTER_FREETEXT);
    }
    return m_di->SetFilter(base + QStringLiteral(" ids_and %1:").arg(DisplayColumn()) + Quoted(m_filterText),
                           zeph::ZEPH_FILTER_FREETEXT);
}

void qMod_ListBase::SetFilterText(const QString& text)
{
    beginResetModel();
    m_filterText = text;
    ApplyFilter();
    LoadRowCount();
    endResetModel();
}

void qMod_ListBase::Sort(int column, int order)
{
    beginResetModel();
    m_sortColumn = column;
    m_sortOrder = order;
    if (m_di)
        m_di->Sort(column, order);
    LoadRowCount();
    endResetModel();
}

QList<QPair<QString, int>> qMod_ListBase::GetSortableColumns()
{
    QList<QPair<QString, int>> columns;
    unsigned count = 0;
    if (!m_di || m_di->GetColumnCount(&count) != zeph::ZEPH_OK)
        return columns;
    for (unsigned c = 0; c < count; ++c) {
        sORQ_ColumnInfo info;
        if (m_di->GetColumnInfo(int(c), &info) == zeph::ZEPH_OK && info.bSortable)
            columns << qMakePair(info.sName, int(c));
    }
    return columns;
}

QString qMod_ListBase::CreateNewItem()
{
    if (!m_di)
        return QString();
    beginResetModel();
    QString path;
    if (m_di->AppendRow() == zeph::ZEPH_OK) {
        path = m_di->GetString(zeph::ZEPH_COL_CAT_PATH);
        if (m_di->Post() != zeph::ZEPH_OK) {
            gORQ_RollbackIfOpen(m_di.get());
            path.clear();
        }
    }
    LoadRowCount();
    endResetModel();
    return path;
}

void qMod_ListBase::FinishNewItem(const QString& handle, bool accepted)
{
    if (!m_di || accepted || handle.isEmpty())
        return;
    beginResetModel();
    if (m_di->SetFilter(QStringLiteral("%1=").arg(zeph::ZEPH_COL_CAT_PATH) + Quoted(handle),
                        zeph::ZEPH_FILTER_EXACT) == zeph::ZEPH_OK &&
        gORQ_RowCount(m_di.get()) == 1 && m_di->MoveTo(0) == zeph::ZEPH_OK &&
        m_di->ExecCommand(zeph::ZEPH_CMD_DELETE) == zeph::ZEPH_OK)
        m_di->Post();
    // The user's filter comes back, not an empty one.
    ApplyFilter();
    LoadRowCount();
    endResetModel();
}

int qMod_ListBase::DeleteItem(int row)
{
    if (!m_di || row < 0 || row >= m_rows)
        return 2;
    int result = 2;
    beginResetModel();
    if (m_di->MoveTo(unsigned(row)) == zeph::ZEPH_OK) {
        const int r = m_di->ExecCommand(zeph::ZEPH_CMD_DELETE);
        if (r == zeph::ZEPH_OK)
            result = m_di->Post() == zeph::ZEPH_OK ? 0 : 2;
        else if (r == zeph::ZEPH_E_IN_USE)
            result = 1;
        if (result != 0)
            gORQ_RollbackIfOpen(m_di.get());
    }
    LoadRowCount();
    endResetModel();
    return result;
}

QString qMod_ListBase::DuplicateItem(int row)
{
    if (!m_di || row < 0 || row >= m_rows)
        return QString();
    beginResetModel();
    QString path;
    if (m_di->MoveTo(unsigned(row)) == zeph::ZEPH_OK && m_di->ExecCommand(zeph::ZEPH_CMD_DUPLICATE) == zeph::ZEPH_OK) {
        path = m_di->GetString(zeph::ZEPH_COL_CAT_PATH);
        if (m_di->Post() != zeph::ZEPH_OK) {
            gORQ_RollbackIfOpen(m_di.get());
            path.clear();
        }
    }
    LoadRowCount();
    endResetModel();
    return path;
}

bool qMod_ListBase::IsCommandAllowedOn(int row, unsigned command)
{
    if (!m_di || row < 0 || row >= m_rows || m_di->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
        return false;
    return m_di->IsCommandAllowed(command);
}

bool qMod_ListBase::IsDeleteAllowed(int row)
{
    return IsCommandAllowedOn(row, zeph::ZEPH_CMD_DELETE);
}

bool qMod_ListBase::IsDuplicateAllowed(int row)
{
    return IsCommandAllowedOn(row, zeph::ZEPH_CMD_DUPLICATE);
}

bool qMod_ListBase::IsNewAllowed()
{
    return m_di && m_di->IsCommandAllowed(zeph::ZEPH_CMD_EDIT);
}

bool qMod_ListBase::Commit()
{
    const bool ok = gORQ_PostIfOpen(m_di.get());
    Reload();
    return ok;
}

int qMod_ListBase::EndEdit()
{
    if (!m_di)
        return 1;
    const int r = m_di->EndEdit();
    Reload();
    return r;
}

QString qMod_ListBase::GetUnitText() const
{
    return gORQ_WorkingUnitText();
}

int qMod_ListBase::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant qMod_ListBase::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() >= m_rows)
        return QVariant();
    auto* self = const_cast<qMod_ListBase*>(this);
    PrepareListPage();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return self->GetItemText(index.row(), DisplayColumn());
    case Qt::ToolTipRole:
        return self->GetItemText(index.row(), zeph::ZEPH_COL_CAT_DESCRIPTION);
    case Qt::UserRole:
        return self->GetItemText(index.row(), HandleColumn());
    default:
        return QVariant();
    }
}

QVariant qMod_ListBase::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || section != 0 || orientation != Qt::Horizontal)
        return QVariant();
    return gORQ_Text(QStringLiteral("ids_Label_Name"));
}

Qt::ItemFlags qMod_ListBase::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void qMod_ListBase::OnKernelEvent(int eventId, const QString& path)
{
    // Any catalogue change may touch the list; of the object changes the
    // session reports for every commit only this model's object counts.
    if (!m_di)
        return;
    if (eventId == zeph::ZEPH_EVENT_CATALOG_CHANGED ||
        (eventId == zeph::ZEPH_EVENT_OBJECT_CHANGED && (path.isEmpty() || path == m_path)))
        Reload();
}

// --- the kinds -----------------------------------------------------------------------------

qMod_ListCameras::qMod_ListCameras(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_CATALOG), parent)
{
}

qMod_ListScales::qMod_ListScales(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_SCALE_CATALOG), parent)
{
}

qMod_ListReferences::qMod_ListReferences(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_CATALOG), parent)
{
}

qMod_ListAdapters::qMod_ListAdapters(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_CATALOG), parent),
      m_currentKind(sORQ_DataValue::kUndefinedInt)
{
}

QString qMod_ListAdapters::CreateAdapter(int kind)
{
    static const int kinds[3] = {zeph::ZEPH_KIND_ADAPTER_MULTI, zeph::ZEPH_KIND_ADAPTER_TWO,
                                 zeph::ZEPH_KIND_ADAPTER_GROUP};
    if (!m_di || kind < 0 || kind > 2)
        return QString();
    beginResetModel();
    QString path;
    if (m_di->AppendRow() == zeph::ZEPH_OK) {
        path = m_di->GetString(zeph::ZEPH_COL_CAT_PATH);
        if (m_di->SetData(zeph::ZEPH_COL_CAT_KIND, sORQ_DataValue::Int(kinds[kind])) != zeph::ZEPH_OK ||
            m_di->Post() != zeph::ZEPH_OK) {
            gORQ_RollbackIfOpen(m_di.get());
            path.clear();
        }
    }
    LoadRowCount();
    endResetModel();
    return path;
}

void qMod_ListAdapters::SetCurrentRow(int row)
{
    m_currentKind = (m_di && row >= 0 && row < m_rows) ? GetItemInt(row, zeph::ZEPH_COL_CAT_KIND)
                                                       : sORQ_DataValue::kUndefinedInt;
}

qMod_ListTemplates::qMod_ListTemplates(QObject* parent)
    : qMod_ListBase(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_CATALOG), parent)
{
}

int qMod_ListTemplates::InitCatalog(zeph::cZEPH_Conduit* session)
{
    Init(session, QString::fromWCharArray(zeph::ZEPH_DI_TEMPLATE_CATALOG));
    return 0;
}

QList<QPair<QString, QString>> qMod_ListTemplates::GetTemplateList()
{
    QList<QPair<QString, QString>> list;
    if (!m_di)
        return list;
    m_di->MarkPagesStale();
    const int rows = gORQ_RowCount(m_di.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_DataValue name, id;
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_CAT_NAME, &name);
        gORQ_ReadCell(m_di.get(), row, zeph::ZEPH_COL_CAT_PATH, &id);
        list << qMakePair(name.iType == sORQ_DataValue::eString ? name.sValue : QString(),
                          id.iType == sORQ_DataValue::eString ? id.sValue : QString());
    }
    return list;
}
