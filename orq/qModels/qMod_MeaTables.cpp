#include "qMod_MeaTables.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_Event.h"
#include "cORQ_EventHandler.h"
#include "cORQ_Instance.h"
#include "cORQ_ZephInterface.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLocale>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_MeaTables")

constexpr int kUndefInt = sORQ_DataValue::kUndefinedInt;

QString Text(const QString& id)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(id) : id;
}

int LengthDecimals()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetDataDecimalPlaces() : 3;
}

int AngleDecimals()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetAngleDecimalPlaces() : 2;
}

QString Fixed(double value, int decimals)
{
    if (value == DBL_MAX || std::fabs(value) >= FLT_MAX || !std::isfinite(value))
        return QString();
    return QStringLiteral("%1").arg(value, 0, 'f', decimals);
}

// The unit text of the working length unit, as the base models give it.
QString UnitText()
{
    return gORQ_WorkingUnitText();
}

} // namespace

// --- measured 3D points ---------------------------------------------------------------------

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

// --- fixed reference points -------------------------------------------------------------------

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
            ORQ_LOG_WARN("ImportFile(" << file.toStdString() << "): the kernel refused the import (" << r << ")");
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

// --- bundle information scales ---------------------------------------------------------------

qMod_TableMeaBundleInfoScales::qMod_TableMeaBundleInfoScales(QObject* parent) : qMod_TableBase(parent)
{
}

void qMod_TableMeaBundleInfoScales::SetMeasureModel(qMod_CommonMeaMain* model)
{
    m_meaModel = model;
}

void qMod_TableMeaBundleInfoScales::SetFilterText(const QString& text)
{
    m_filter = text;
    CacheData();
}

void qMod_TableMeaBundleInfoScales::SortData(int column, int direction)
{
    m_sortColumn = column;
    m_sortDirection = direction;
    CacheData();
}

void qMod_TableMeaBundleInfoScales::sort(int column, Qt::SortOrder order)
{
    // View columns 0-4 are the kernel's name, nominal, measured, difference, state.
    static const int kKernel[5] = {0, 7, 8, 9, 1};
    if (column < 0 || column > 4)
        return;
    SortData(kKernel[column], order == Qt::AscendingOrder ? 0 : 1);
}

void qMod_TableMeaBundleInfoScales::CacheData()
{
    beginResetModel();
    m_scales.clear();
    m_sortable.clear();
    cORQ_ZephInterface* access = m_meaModel ? m_meaModel->GetMeasureInterface() : nullptr;
    std::unique_ptr<qORQ_BaseDI> di;
    if (access && m_meaModel->GetSession())
        di = qORQ_BaseDI::Create(m_meaModel->GetSession(), m_meaModel->GetMeasurementId());
    if (di) {
        cORQ_ZephInterfaceLocker locker(*access, L"qMod_TableMeaBundleInfoScales::CacheData()");
        cORQ_DILockScope lock(di.get(), false);
        gORQ_ApplyWorkingUnits(di.get());
        if (lock.IsLocked() && di->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_PROJECT_SCALES)) == zeph::ZEPH_OK) {
            if (!m_filter.isEmpty()) {
                QString text = m_filter;
                text.remove('"');
                di->SetFilter(QStringLiteral("%1:%2").arg(0).arg(text), zeph::ZEPH_FILTER_FREETEXT);
            }
            di->Sort(m_sortColumn, m_sortDirection <= 0 ? 1 : 2);
            unsigned columns = 0;
            di->GetColumnCount(&columns);
            for (unsigned c = 0; c < columns; ++c) {
                sORQ_ColumnInfo info;
                if (di->GetColumnInfo(int(c), &info) == zeph::ZEPH_OK && info.bSortable)
                    m_sortable << int(c);
            }
            const int rows = gORQ_RowCount(di.get());
            for (int row = 0; row < rows; ++row) {
                sORQ_DataValue v;
                sScale s;
                gORQ_ReadCell(di.get(), row, 0, &v);
                s.sName = v.ToString();
                gORQ_ReadCell(di.get(), row, 7, &v);
                s.dNominal = v.ToDouble();
                gORQ_ReadCell(di.get(), row, 8, &v);
                s.dMeasured = v.ToDouble();
                gORQ_ReadCell(di.get(), row, 9, &v);
                s.dDifference = v.ToDouble();
                gORQ_ReadCell(di.get(), row, 1, &v);
                s.iState = v.ToInt();
                m_scales.push_back(s);
            }
        }
    }
    endResetModel();
    std::vector<double> differences;
    double largest = 0;
    for (const sScale& s : m_scales)
        if (s.dDifference != DBL_MAX) {
            differences.push_back(s.dDifference);
            largest = std::max(largest, std::fabs(s.dDifference));
        }
    std::sort(differences.begin(), differences.end());
    emit ScaleData_NewStatisticData(differences.empty() ? DBL_MAX : differences[differences.size() / 2], largest);
}

int qMod_TableMeaBundleInfoScales::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_scales.size();
}

int qMod_TableMeaBundleInfoScales::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant qMod_TableMeaBundleInfoScales::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_scales.size() || role != Qt::DisplayRole)
        return QVariant();
    const sScale& s = m_scales[index.row()];
    switch (index.column()) {
    case 0: return s.sName;
    case 1: return Fixed(s.dNominal, LengthDecimals());
    case 2: return Fixed(s.dMeasured, LengthDecimals());
    case 3: return Fixed(s.dDifference, LengthDecimals());
    case 4: return s.iState == kUndefInt ? QString() : QString::number(s.iState);
    default: return QVariant();
    }
}

QVariant qMod_TableMeaBundleInfoScales::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    switch (section) {
    case 0: return Text("Scale");
    case 1: return Text("Nominal length") + UnitText();
    case 2: return Text("Measured length") + UnitText();
    case 3: return Text("Difference") + UnitText();
    case 4: return Text("State");
    default: return QVariant();
    }
}

Qt::ItemFlags qMod_TableMeaBundleInfoScales::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// --- 2D points of an image ------------------------------------------------------------------------

qMod_TableMeaImage2D::qMod_TableMeaImage2D(QObject* parent) : qMod_TableBase(parent)
{
}

qMod_TableMeaImage2D::~qMod_TableMeaImage2D()
{
    Clear();
}

void qMod_TableMeaImage2D::Clear()
{
    if (!m_list)
        return;
    qDeleteAll(*m_list);
    delete m_list;
    m_list = nullptr;
}

void qMod_TableMeaImage2D::SetData(tvecImageTargetData* list)
{
    beginResetModel();
    if (list != m_list)
        Clear();
    m_list = list;
    endResetModel();
}

double qMod_TableMeaImage2D::SigmaFactor(int lengthUnit)
{
    switch (lengthUnit) {
    case 2: return 1e4;
    case 3: return 1e5;
    case 4: return 1e6;
    case 5: return 1e9;
    case 6: return 1000;
    case 7: return 12000;
    case 8: return 36000;
    default: return 1000;
    }
}

int qMod_TableMeaImage2D::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_list ? 0 : m_list->size();
}

int qMod_TableMeaImage2D::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 6;
}

QVariant qMod_TableMeaImage2D::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !m_list || index.row() >= m_list->size() || role != Qt::DisplayRole)
        return QVariant();
    const sORQ_ImageTargetData* t = m_list->at(index.row());
    if (!t)
        return QVariant();
    const double factor = SigmaFactor(gORQ_WorkingLengthUnit());
    auto scaled = [factor](double v) {
        return v == DBL_MAX ? QString() : gORQ_FormatDouble(v * factor, ORQ_MOD_DEFAULT_DECIMALS, false);
    };
    switch (index.column()) {
    case 0: return Text(t->iFlags != kUndefInt && (t->iFlags & 0x400) ? "Coded" : "Uncoded");
    case 1: return t->iNumber == kUndefInt ? QString() : QStringLiteral("%1").arg(t->iNumber);
    case 2: return gORQ_FormatDouble(t->dX, ORQ_MOD_DEFAULT_DECIMALS, false);
    case 3: return gORQ_FormatDouble(t->dY, ORQ_MOD_DEFAULT_DECIMALS, false);
    case 4: return scaled(t->dSx);
    case 5: return scaled(t->dSy);
    default: return QVariant();
    }
}

QVariant qMod_TableMeaImage2D::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Vertical)
        return section + 1;
    const int unit = gORQ_WorkingLengthUnit();
    const QString sigmaUnit = unit >= 6 && unit <= 8 ? QStringLiteral(" [mil]") : QStringLiteral(" [%1m]").arg(QChar(0x00B5));
    switch (section) {
    case 0: return Text("Type");
    case 1: return Text("No.");
    case 2: return Text("X") + " [px]";
    case 3: return Text("Y") + " [px]";
    case 4: return Text("Sx") + sigmaUnit;
    case 5: return Text("Sy") + sigmaUnit;
    default: return QVariant();
    }
}

Qt::ItemFlags qMod_TableMeaImage2D::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
}

void qMod_TableMeaImage2D::sort(int column, Qt::SortOrder order)
{
    static const int kKernel[6] = {1, 0, 3, 4, 9, 10};
    if (column < 0 || column > 5)
        return;
    emit SortDataChanged(kKernel[column], order == Qt::AscendingOrder ? 1 : 2);
}

// --- orientation of an image ---------------------------------------------------------------------------

qMod_TableMeaImageCamera::qMod_TableMeaImageCamera(QObject* parent) : qMod_TableBase(parent)
{
}

void qMod_TableMeaImageCamera::SetValues(const QVector<double>& values)
{
    beginResetModel();
    m_values = values;
    endResetModel();
}

int qMod_TableMeaImageCamera::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

int qMod_TableMeaImageCamera::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 7;
}

QVariant qMod_TableMeaImageCamera::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() != 0 || role != Qt::DisplayRole)
        return QVariant();
    const int c = index.column();
    if (c >= m_values.size() || m_values[c] == DBL_MAX || std::fabs(m_values[c]) >= FLT_MAX)
        return QStringLiteral("- - -");
    double value = m_values[c];
    if (c == 6)
        value *= qMod_TableMeaImage2D::SigmaFactor(gORQ_WorkingLengthUnit());
    return QStringLiteral("%1").arg(value, 0, 'f', c >= 3 && c <= 5 ? AngleDecimals() : LengthDecimals());
}

QVariant qMod_TableMeaImageCamera::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
        return QVariant();
    static const char* const kIds[7] = {"ids_Label_X", "ids_Label_Y", "ids_Label_Z", "ids_Label_Om",
                                        "ids_Label_Ph", "ids_Label_Ka", "ids_Label_Sigma0"};
    if (section < 0 || section > 6)
        return QVariant();
    QString text = Text(QString::fromLatin1(kIds[section]));
    const int unit = gORQ_WorkingLengthUnit();
    if (section <= 2) {
        text += UnitText();
    } else if (section <= 5) {
        cORQ_Instance* instance = cORQ_Instance::Get();
        const int angle = instance ? instance->GetAngleUnit() : 1;
        const QString id = angle == 2 ? "dfi_Unit_Gon_Short" : angle == 3 ? "dfi_Unit_Rad_Short" : "dfi_Unit_Degree_Short";
        QString unitText = Text(id);
        if (angle != 2 && angle != 3)
            unitText = unitText.arg(QChar(0x00B0));
        text += unitText;
    } else {
        text += unit >= 6 && unit <= 8 ? QStringLiteral(" [mil]") : QStringLiteral(" [10-%1m]").arg(QChar(0x00B3));
    }
    return text;
}

Qt::ItemFlags qMod_TableMeaImageCamera::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// --- images to add ---------------------------------------------------------------------------------------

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

qView_ListAddImages::qView_ListAddImages(int depth, QWidget* parent) : qView_ListBase(depth, parent)
{
    SetSettingsSuffix(QStringLiteral("Adapter_ListAddImages"));
}

qMod_ListBase* qView_ListAddImages::CreateModel()
{
    return new qMod_ListAddImages();
}

void qView_ListAddImages::Init(zeph::cZEPH_Conduit* session)
{
    qView_ListBase::Init(session);
}

qMod_ListAddImages* qView_ListAddImages::GetAddImagesModel() const
{
    return qobject_cast<qMod_ListAddImages*>(m_model);
}

void qView_ListAddImages::SetImages(const QStringList& images)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->SetImages(images);
}

void qView_ListAddImages::OnMediaConnected(const QString& drive)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->OnMediaConnected(drive);
}

void qView_ListAddImages::OnMediaRemoved(const QString& drive)
{
    if (qMod_ListAddImages* model = GetAddImagesModel())
        model->OnMediaRemoved(drive);
}

// --- table views ---------------------------------------------------------------------------------------------

void qView_TableMeasured3dPoints::SetModel(qMod_TableBase* model)
{
    qView_TableBase::SetModel(model);
    if (auto* m = qobject_cast<qMod_TableMeasured3dPoints*>(model))
        connect(this, &QTableView::clicked, m, &qMod_TableMeasured3dPoints::OnClickRow, Qt::UniqueConnection);
}

void qView_TableFixedReferencePoints3d::SetModel(qMod_TableBase* model)
{
    qView_TableBase::SetModel(model);
    if (auto* m = qobject_cast<qMod_TableFixedReferencePoints3d*>(model))
        connect(this, &QTableView::clicked, m, &qMod_TableFixedReferencePoints3d::OnClickRow, Qt::UniqueConnection);
}

void qView_TableMeaBundleInfoScales::SetMeasureInterface(qMod_CommonMeaMain* model)
{
    auto* m = qobject_cast<qMod_TableMeaBundleInfoScales*>(GetModel());
    if (!m)
        return;
    m->SetMeasureModel(model);
    m->CacheData();
    if (horizontalHeader())
        for (int section = 0; section < 4; ++section)
            horizontalHeader()->setSectionResizeMode(section, QHeaderView::Stretch);
}

void qView_TableMeaBundleInfoScales::OnFilterText(const QString& text)
{
    if (auto* m = qobject_cast<qMod_TableMeaBundleInfoScales*>(GetModel()))
        m->SetFilterText(text);
}
