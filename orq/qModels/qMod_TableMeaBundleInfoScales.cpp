// The scale bars of a measurement's bundle information.
#include "qMod_MeaTables.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "ZEPH_Codes.h"
#include "cORQ_ZephInterface.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {
using qmodsupport::kUndefInt;
using qmodsupport::Text;
using qmodsupport::LengthDecimals;
using qmodsupport::Fixed;
using qmodsupport::UnitText;
} // namespace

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
