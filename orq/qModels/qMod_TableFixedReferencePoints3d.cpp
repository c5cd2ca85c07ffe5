// The fixed reference points of a measurement: edited, imported and exported.
#include "qMod_MeaTables.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "ZEPH_Codes.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_MeaTables")
using qmodsupport::kUndefInt;
using qmodsupport::Text;
using qmodsupport::LengthDecimals;
using qmodsupport::Fixed;
using qmodsupport::UnitText;
} // namespace

qMod_TableFixedReferencePoints3d::qMod_TableFixedReferencePoints3d(QObject* parent) : qMod_TableBase(parent)
{
    // Points arriving let the pages repaint; the table itself reads the
    // kernel when asked.
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        if (cORQ_EventHandler* handler = instance->GetEventHandler())
            connect(handler, &cORQ_EventHandler::receivedEventMeasured3dPntsData, this,
                    [](cORQ_EventMeasured3dPnts*) { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); });
}

void qMod_TableFixedReferencePoints3d::SetMeaModel(qMod_CommonMeaMain* model)
{
    m_meaModel = model;
    ReloadPoints();
}

void qMod_TableFixedReferencePoints3d::ReloadPoints()
{
    beginResetModel();
    m_points.clear();
    if (m_meaModel)
        m_meaModel->GetFixedRefPnts(&m_points);
    endResetModel();
}

int qMod_TableFixedReferencePoints3d::WriteCell(int row, int column, const sORQ_DataValue& value)
{
    if (!m_meaModel || !m_meaModel->GetSession() || m_meaModel->GetMeasurementId().isEmpty())
        return 1;
    auto di = qORQ_BaseDI::Create(m_meaModel->GetSession(), m_meaModel->GetMeasurementId());
    cORQ_DILockScope lock(di.get(), true);
    if (!lock.IsLocked() ||
        di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_FIXED_REFERENCE)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return 1;
    if (row < 0 || di->MoveTo(unsigned(row)) != zeph::ZEPH_OK || di->SetData(column, value) != zeph::ZEPH_OK) {
        di->Rollback();
        return 1;
    }
    // Commands in column 10 run at the commit, whose result is theirs.
    const int r = di->Post();
    if (r != zeph::ZEPH_OK)
        gORQ_RollbackIfOpen(di.get());
    return r;
}

bool qMod_TableFixedReferencePoints3d::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole || index.row() >= m_points.size() || index.column() < 6 ||
        index.column() > 9)
        return false;
    sORQ_DataValue v;
    if (index.column() == 9) {
        bool ok = false;
        const int n = value.toInt(&ok);
        if (!ok)
            return false;
        v = sORQ_DataValue::Int(n);
    } else {
        bool ok = false;
        const double d = value.type() == QVariant::String ? QLocale::system().toDouble(value.toString(), &ok)
                                                          : value.toDouble(&ok);
        if (!ok)
            return false;
        v = sORQ_DataValue::Double(d);
    }
    if (WriteCell(index.row(), index.column(), v) != zeph::ZEPH_OK)
        return false;
    sORQ_FixedRefPnt& p = m_points[index.row()];
    switch (index.column()) {
    case 6: p.dWx = v.dValue; break;
    case 7: p.dWy = v.dValue; break;
    case 8: p.dWz = v.dValue; break;
    default: p.iAssigned = v.iValue; break;
    }
    emit dataChanged(index, index);
    return true;
}

int qMod_TableFixedReferencePoints3d::ApplyAlignment()
{
    return m_points.isEmpty() ? 1 : (WriteCell(0, 10, sORQ_DataValue::Int(3)) == zeph::ZEPH_OK ? 0 : 1);
}

int qMod_TableFixedReferencePoints3d::RunCommand(int command)
{
    if (m_points.isEmpty())
        return 1;
    const int r = WriteCell(0, 10, sORQ_DataValue::Int(command));
    if (m_meaModel)
        ReloadPoints();
    if (r != zeph::ZEPH_OK)
        ORQ_LOG_WARN("the fixed reference command " << command << " failed (" << r << ")");
    return r == zeph::ZEPH_OK ? 0 : 1;
}

int qMod_TableFixedReferencePoints3d::AssignByPointNumbers()
{
    return RunCommand(1);
}

int qMod_TableFixedReferencePoints3d::AssignByGeometry()
{
    return RunCommand(2);
}

int qMod_TableFixedReferencePoints3d::ImportFile(const QString& file, int format)
{
    qORQ_BaseDI* di = m_meaModel ? m_meaModel->GetDataInterface() : nullptr;
    if (!di || format < 0 || format > 2)
        return 1;
    gORQ_PostIfOpen(di);
    {
        cORQ_DILockScope lock(di, true);
        if (!lock.IsLocked())
            return 1;
        int r = di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_COMMAND));
        if (r == zeph::ZEPH_OK)
            r = di->BeginEdit();
        if (r == zeph::ZEPH_OK)
            r = di->SetData(26, sORQ_DataValue::String(file));
        if (r == zeph::ZEPH_OK)
            r = di->SetData(27, sORQ_DataValue::Int(format));
        if (r == zeph::ZEPH_OK)
            r = di->SetData(2, sORQ_DataValue::Int(12));
        if (r == zeph::ZEPH_OK)
            r = di->Post();
        if (r != zeph::ZEPH_OK) {
            gORQ_RollbackIfOpen(di);
            return 1;
        }
        // A file the kernel could not import is a failure, not a written row.
        r = di->Execute();
        if (r != zeph::ZEPH_OK) {
            // The page shows no message: the log the user reads says why,
            // in the kernel's words from the row that ran.
            QString why;
            unsigned rows = 0;
            if (di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_COMMAND)) == zeph::ZEPH_OK &&
                di->GetRowCount(&rows) == zeph::ZEPH_OK && rows > 0 && di->MoveTo(rows - 1) == zeph::ZEPH_OK)
                why = di->GetString(zeph::ZEPH_COL_PCMD_REASON);
            ORQ_LOG_WARN("ImportFile(" << file.toStdString() << "): the kernel refused the import (" << r
                                       << (why.isEmpty() ? std::string() : ": " + why.toStdString()) << ")");
            return 1;
        }
    }
    // Read after the write lock is gone: readers wait for it.
    ReloadPoints();
    return 0;
}

int qMod_TableFixedReferencePoints3d::GetAssignedPointCount() const
{
    return int(std::count_if(m_points.begin(), m_points.end(), [](const sORQ_FixedRefPnt& p) {
        return p.iAssigned != 0 && p.iAssigned != kUndefInt;
    }));
}

int qMod_TableFixedReferencePoints3d::GetReferenceMode()
{
    if (!m_meaModel || !m_meaModel->GetSession() || m_meaModel->GetMeasurementId().isEmpty())
        return 0;
    auto di = qORQ_BaseDI::Create(m_meaModel->GetSession(), m_meaModel->GetMeasurementId());
    if (!di || di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_COMPONENTS)) != zeph::ZEPH_OK ||
        di->SetFilter(QStringLiteral("2=1 ids_and 3>0"), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return 0;
    QStringList paths;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_DataValue v;
        gORQ_ReadCell(di.get(), row, 0, &v);
        paths << v.ToString();
    }
    int mode = 0;
    for (const QString& path : paths) {
        auto ref = qORQ_BaseDI::Create(m_meaModel->GetSession(), path);
        if (!ref || ref->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_DEFAULT)) != zeph::ZEPH_OK)
            continue;
        sORQ_DataValue v;
        gORQ_ReadCell(ref.get(), 0, 5, &v);
        if (v.iType == sORQ_DataValue::eInt && v.iValue >= 1)
            mode = v.iValue;
    }
    return mode;
}

void qMod_TableFixedReferencePoints3d::SetAssignedNumber(int number)
{
    if (m_currentRow >= 0 && m_currentRow < m_points.size())
        setData(index(m_currentRow, 9), number, Qt::EditRole);
}

void qMod_TableFixedReferencePoints3d::OnClickRow(const QModelIndex& index)
{
    if (index.isValid())
        m_currentRow = index.row();
}

int qMod_TableFixedReferencePoints3d::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_points.size();
}

int qMod_TableFixedReferencePoints3d::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 10;
}

QVariant qMod_TableFixedReferencePoints3d::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_points.size() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    const sORQ_FixedRefPnt& p = m_points[index.row()];
    auto number = [](int n) { return n == kUndefInt ? QString() : QString::number(n); };
    switch (index.column()) {
    case 0: return number(p.iNumber);
    case 3: return Fixed(p.dX, LengthDecimals());
    case 4: return Fixed(p.dY, LengthDecimals());
    case 5: return Fixed(p.dZ, LengthDecimals());
    case 6: return Fixed(p.dWx, LengthDecimals());
    case 7: return Fixed(p.dWy, LengthDecimals());
    case 8: return Fixed(p.dWz, LengthDecimals());
    case 9: return number(p.iAssigned);
    default: return QString();
    }
}

QVariant qMod_TableFixedReferencePoints3d::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case 0: return Text("Number");
    case 1:
    case 2: return QString();
    case 3: return Text("X") + UnitText();
    case 4: return Text("Y") + UnitText();
    case 5: return Text("Z") + UnitText();
    case 6: return Text("Wx");
    case 7: return Text("Wy");
    case 8: return Text("Wz");
    case 9: return Text("ids_Label_AssignedNum");
    default: return QVariant();
    }
}

Qt::ItemFlags qMod_TableFixedReferencePoints3d::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (index.column() >= 6 && index.column() <= 9)
        f |= Qt::ItemIsEditable;
    return f;
}
