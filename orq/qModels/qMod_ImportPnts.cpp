#include "qMod_ImportPnts.h"

#include "ORQ_Log.h"
#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

#include <QHeaderView>

#include <algorithm>
#include <set>
#include <string>

namespace {

ORQ_LOGGER("velmar.ORQ.Mod.qMod_ImportPnts")

// Columns both sides of a copy share: number, X, Y, Z, Sx, Sy, Sz (point
// pages) or number, X, Y, Z, omega, phi, kappa (poses).
constexpr int kCopiedColumns = 7;
constexpr int kPointNameColumn = 8, kPoseNameColumn = 7;

// The point selection shows no message of its own: a file whose points were
// not read would leave an empty list and an import that takes nothing, so
// the log the user reads names the file and why.
void ImportPntsLogUnread(const QString& file, const QString& interfaceName, int code, const QString& reason)
{
    const std::string why = !reason.isEmpty() ? reason.toStdString()
                            : code == zeph::ZEPH_E_UNSUPPORTED
                                ? "the kernel reads no point file for a selection through " +
                                      interfaceName.toStdString()
                                : "the kernel's answer " + std::to_string(code) + " from " + interfaceName.toStdString();
    ORQ_LOG_WARN("Point selection: the points of " << file.toStdString() << " were not read (" << why
                                                   << "); nothing is imported from it");
}

// Points read but not copied (the item cannot be opened, or is being
// edited elsewhere): the selection closes all the same, so the log says it.
void ImportPntsLogNotCopied(const QString& file, const QString& target, int code)
{
    ORQ_LOG_WARN("Point selection: the points of " << file.toStdString() << " were not imported into "
                                                   << target.toStdString() << " (the kernel's answer " << code
                                                   << "); it keeps what it had");
}

} // namespace

qMod_ImportPntsBase::qMod_ImportPntsBase(QObject* parent) : qMod_TableBase(parent) {}

QString qMod_ImportPntsBase::GetTargetPage() const
{
    switch (m_target) {
    case 3: return QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_SOURCE_PNTS);
    case 4: return QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_TARGET_PNTS);
    case 5: return QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS);
    default: return QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS);
    }
}

int qMod_ImportPntsBase::Init(zeph::cZEPH_Conduit* session, const QString& interfaceName, const QString& itemPath,
                              const QString& file, int format, int unit, int target, int selectionMode)
{
    m_importSession = session;
    m_interfaceName = interfaceName;
    m_targetPath = itemPath;
    m_file = file;
    m_format = format;
    m_unit = unit >= 1 && unit <= 8 ? unit : 1;
    m_target = target;
    m_selectionMode = selectionMode;
    qMod_TableBase::Init(session, QString(), 0, 0);
    if (!session || file.isEmpty())
        return 1;
    return ReadFile();
}

int qMod_ImportPntsBase::ReadFile()
{
    m_readFailure.clear();
    const int r = RunReadCommand();
    if (r != 0) {
        ImportPntsLogUnread(m_file, m_interfaceName, r, m_readFailure);
        // The points of a file read before (another unit, another file)
        // are not this file's: the list shows none.
        if (m_di)
            qMod_TableBase::Init(m_importSession, QString(), 0, 0);
    }
    return r;
}

int qMod_ImportPntsBase::RunReadCommand()
{
    std::unique_ptr<qORQ_BaseDI> cmd = qORQ_BaseDI::Create(m_importSession, m_interfaceName);
    if (!cmd)
        return 1;
    int r = cmd->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_IMPORT));
    if (r == zeph::ZEPH_OK)
        r = cmd->BeginEdit();
    const int row = cmd->GetCurrentRow();
    if (r == zeph::ZEPH_OK) {
        // Units are offered from mm (choice 0) on.
        const sORQ_DataValue cells[4] = {sORQ_DataValue::String(m_file), sORQ_DataValue::String(m_targetPath),
                                         sORQ_DataValue::Int(m_unit - 1), sORQ_DataValue::Int(m_format)};
        for (int c = 0; c < 4 && r == zeph::ZEPH_OK; ++c)
            r = gORQ_WriteCell(cmd.get(), row, c, cells[c]);
    }
    if (r == zeph::ZEPH_OK)
        r = cmd->Post();
    const bool ran = r == zeph::ZEPH_OK;
    if (r == zeph::ZEPH_OK)
        r = cmd->Execute();
    if (r != zeph::ZEPH_OK) {
        gORQ_RollbackIfOpen(cmd.get());
        // Why the kernel did not take the file (its name, the line, what is
        // wrong), on the row that ran.
        sORQ_DataValue why;
        cmd->MarkPagesStale();
        if (ran && gORQ_ReadCell(cmd.get(), row, 5, &why) == zeph::ZEPH_OK)
            m_readFailure = why.ToString();
        return r;
    }
    // The kernel leaves the path of the item holding the file's points.
    sORQ_DataValue path;
    cmd->MarkPagesStale();
    gORQ_ReadCell(cmd.get(), row, 4, &path);
    return path.ToString().isEmpty() ? 1 : ShowPointsOf(path.ToString());
}

int qMod_ImportPntsAdapter::Init(zeph::cZEPH_Conduit* session, const QString& interfaceName, const QString& itemPath,
                                 const QString& file, int format, int unit, int target, int selectionMode)
{
    const QString command = QString::fromWCharArray(zeph::ZEPH_DI_ADAPTER_CMD);
    if (interfaceName == command)
        return qMod_ImportPntsBase::Init(session, interfaceName, itemPath, file, format, unit, target, selectionMode);
    // The adapter panel hands over the adapter's handle.
    return qMod_ImportPntsBase::Init(session, command, interfaceName, file, format, unit, target, selectionMode);
}

int qMod_ImportPntsAdapter::RunReadCommand()
{
    std::unique_ptr<qORQ_BaseDI> cmd = qORQ_BaseDI::Create(m_importSession, m_interfaceName);
    if (!cmd)
        return 1;
    int r = cmd->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_COMMAND));
    if (r == zeph::ZEPH_OK)
        r = cmd->BeginEdit();
    const int row = cmd->GetCurrentRow();
    // The format goes into the column of the target's format list.
    const int formatColumn = m_target == 3 ? 7 : m_target == 5 ? 9 : 4;
    const QList<QPair<int, sORQ_DataValue>> cells = {
        {0, sORQ_DataValue::Int(1)},          {1, sORQ_DataValue::String(m_targetPath)},
        {2, sORQ_DataValue::String(m_file)},  {3, sORQ_DataValue::Int(m_unit - 1)},
        {formatColumn, sORQ_DataValue::Int(m_format)}, {5, sORQ_DataValue::Int(m_target)}};
    for (const auto& cell : cells)
        if (r == zeph::ZEPH_OK)
            r = gORQ_WriteCell(cmd.get(), row, cell.first, cell.second);
    if (r == zeph::ZEPH_OK)
        r = cmd->Post();
    const bool ran = r == zeph::ZEPH_OK;
    if (r == zeph::ZEPH_OK)
        r = cmd->Execute();
    if (r != zeph::ZEPH_OK) {
        gORQ_RollbackIfOpen(cmd.get());
        sORQ_DataValue why;
        cmd->MarkPagesStale();
        if (ran && gORQ_ReadCell(cmd.get(), row, 10, &why) == zeph::ZEPH_OK)
            m_readFailure = why.ToString();
        return r;
    }
    sORQ_DataValue path;
    cmd->MarkPagesStale();
    gORQ_ReadCell(cmd.get(), row, 1, &path);
    return path.ToString().isEmpty() ? 1 : ShowPointsOf(path.ToString());
}

int qMod_ImportPntsBase::ShowPointsOf(const QString& sourcePath)
{
    const int r = qMod_TableBase::Init(m_importSession, sourcePath, m_unit, m_unit);
    if (r != 0)
        return r;
    // Only shown, never edited here: no edit is opened on the source.
    beginResetModel();
    const int s = m_di->SelectPage(GetTargetPage() == QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS)
                                       ? GetTargetPage()
                                       : QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_POINTS));
    LoadPageShape();
    endResetModel();
    return s;
}

int qMod_ImportPntsBase::SetUnit(int unit)
{
    if (unit < 1 || unit > 8)
        return zeph::ZEPH_E_ARGUMENT;
    m_unit = unit;
    if (!m_importSession || m_file.isEmpty())
        return 1;
    return ReadFile();
}

int qMod_ImportPntsBase::ImportAll()
{
    QList<int> rows;
    for (int row = 0; row < GetPageRowCount(); ++row)
        rows << row;
    return ImportRows(rows);
}

int qMod_ImportPntsBase::ImportRows(const QList<int>& rows)
{
    if (!m_di || !m_importSession || m_targetPath.isEmpty())
        return 1;
    // The reference dialog names its item as "stor:" and the store path.
    QString targetPath = m_targetPath;
    if (targetPath.startsWith(QLatin1String("stor:/")))
        targetPath.remove(0, 5);
    std::unique_ptr<qORQ_BaseDI> target = qORQ_BaseDI::Create(m_importSession, targetPath);
    if (!target) {
        ImportPntsLogNotCopied(m_file, targetPath, 1);
        return 1;
    }
    // Both sides in the same units: the kernel converts nothing twice.
    const int angle = zeph::ZEPH_ANGLE_RAD;
    m_di->SetUnits(m_unit, angle);
    target->SetUnits(m_unit, angle);
    int r = target->SelectPage(GetTargetPage());
    // And the point's name (an OCN file names its points), in the column of
    // that page on both sides.
    const int nameColumn =
        GetTargetPage() == QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_TARGET_EORS) ? kPoseNameColumn
                                                                                       : kPointNameColumn;
    const std::set<int> chosen(rows.begin(), rows.end());
    for (int row : chosen) {
        if (r != zeph::ZEPH_OK)
            break;
        if (row < 0 || row >= GetPageRowCount())
            continue;
        r = target->AppendRow();
        for (int c = 0; c < kCopiedColumns + 1 && r == zeph::ZEPH_OK; ++c) {
            const int column = c < kCopiedColumns ? c : nameColumn;
            sORQ_DataValue v;
            if (gORQ_ReadCell(m_di.get(), row, column, &v) != zeph::ZEPH_OK)
                continue;
            r = target->SetData(column, v);
        }
    }
    if (r == zeph::ZEPH_OK)
        r = target->IsCommandAllowed(zeph::ZEPH_CMD_COMMIT) ? target->Post() : zeph::ZEPH_OK;
    else
        gORQ_RollbackIfOpen(target.get());
    if (r != zeph::ZEPH_OK)
        ImportPntsLogNotCopied(m_file, targetPath, r);
    return r;
}

// --- view -----------------------------------------------------------------------------

qView_ReferenceImportPnts::qView_ReferenceImportPnts(QWidget* parent) : qView_TableBase(parent)
{
    setSelectionMode(QAbstractItemView::ContiguousSelection);
}

qMod_ImportPntsBase* qView_ReferenceImportPnts::ImportModel() const
{
    return qobject_cast<qMod_ImportPntsBase*>(m_model);
}

void qView_ReferenceImportPnts::SetModel(qMod_TableBase* model)
{
    qView_TableBase::SetModel(model);
    if (qMod_ImportPntsBase* import = ImportModel()) {
        const int mode = import->GetSelectionMode();
        if (mode >= QAbstractItemView::NoSelection && mode <= QAbstractItemView::ContiguousSelection)
            setSelectionMode(QAbstractItemView::SelectionMode(mode));
    }
    if (selectionModel())
        connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (selectionModel()->hasSelection())
                emit PointSelectionDone();
        });
}

void qView_ReferenceImportPnts::OnImportAll()
{
    m_lastResult = ImportModel() ? ImportModel()->ImportAll() : 1;
}

void qView_ReferenceImportPnts::OnImportSelection()
{
    if (!ImportModel() || !selectionModel()) {
        m_lastResult = 1;
        return;
    }
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    m_lastResult = ImportModel()->ImportRows(rows);
}

void qView_ReferenceImportPnts::OnInverseSelection()
{
    if (!model() || !selectionModel())
        return;
    const int rows = model()->rowCount();
    const int columns = model()->columnCount();
    if (rows == 0 || columns == 0)
        return;
    QItemSelection all(model()->index(0, 0), model()->index(rows - 1, columns - 1));
    selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void qView_ReferenceImportPnts::OnUnitSelctionChanged(int iIndex)
{
    // The combo lists the units from mm on.
    if (ImportModel())
        ImportModel()->SetUnit(iIndex + 1);
}

// --- point selection --------------------------------------------------------------------------

qSele_Points3d::qSele_Points3d(QAbstractItemModel* model, QObject* parent) : QItemSelectionModel(model, parent) {}

void qSele_Points3d::SelectRows(const QList<int>& rows)
{
    if (!model())
        return;
    QItemSelection selection;
    {
        const int count = model()->rowCount();
        const int lastColumn = std::max(0, model()->columnCount() - 1);
        for (int row : rows)
            if (row >= 0 && row < count)
                selection.select(model()->index(row, 0), model()->index(row, lastColumn));
    }
    select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QList<int> qSele_Points3d::GetSelectedRows() const
{
    std::set<int> rows;
    for (const QModelIndex& index : selectedIndexes())
        rows.insert(index.row());
    return QList<int>(rows.begin(), rows.end());
}

void qSele_Points3d::InvertSelection()
{
    if (!model() || model()->rowCount() == 0 || model()->columnCount() == 0)
        return;
    QItemSelection all(model()->index(0, 0),
                       model()->index(model()->rowCount() - 1, model()->columnCount() - 1));
    select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}
