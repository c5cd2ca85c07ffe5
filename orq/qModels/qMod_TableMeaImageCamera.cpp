// The orientation of an image of a measurement.
#include "qMod_MeaTables.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_Instance.h"
#include "qMod_Support.h"
#include "qORQ_BaseDI.h"

#include <cfloat>
#include <cmath>

namespace {
using qmodsupport::Text;
using qmodsupport::LengthDecimals;
using qmodsupport::AngleDecimals;
using qmodsupport::UnitText;
} // namespace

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
    return qmodsupport::Fixed(value, c >= 3 && c <= 5 ? AngleDecimals() : LengthDecimals());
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
        text += unit >= 6 && unit <= 8 ? QStringLiteral(" [mil]") : QStringLiteral(" [%1m]").arg(QChar(0x00B5));
    }
    return text;
}

Qt::ItemFlags qMod_TableMeaImageCamera::flags(const QModelIndex& index) const
{
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
