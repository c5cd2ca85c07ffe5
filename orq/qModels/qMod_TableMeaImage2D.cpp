// The 2D points of an image of a measurement.
#include "qMod_MeaTables.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "qMod_Support.h"

#include <cfloat>

namespace {
using qmodsupport::kUndefInt;
using qmodsupport::Text;
} // namespace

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
