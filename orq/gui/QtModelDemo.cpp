#include "QtModelDemo.h"

#include "ORQ_DemoSupport.h"
#include "ORQ_Log.h"
#include "cORQ_GuiServices.h"

#include "ZEPH_Kernel.h"

#include <QLocale>

#include <string>

namespace {
ORQ_LOGGER("velmar.ORQ.ModelDemo")

constexpr int kLastValueColumn = 3;

// The number a cell edit stands for: texts are read in the user's locale,
// numbers given as numbers are taken as they are.
bool ReadNumber(const QVariant& value, bool integer, double* number)
{
    bool ok = false;
    if (value.type() == QVariant::String) {
        const QString text = value.toString().trimmed();
        *number = integer ? QLocale::system().toInt(text, &ok) : QLocale::system().toDouble(text, &ok);
    } else {
        *number = integer ? value.toInt(&ok) : value.toDouble(&ok);
    }
    return ok;
}
} // namespace

QtModelDemo::QtModelDemo(QObject* parent) : qModBase(parent) {}

int QtModelDemo::OpenInterface(zeph::cZEPH_Conduit* session)
{
    return OpenInterface(session, ORQ_DemoSupport::PointCloudInterface());
}

int QtModelDemo::OpenInterface(zeph::cZEPH_Conduit* session, const QString& name)
{
    if (!session)
        return zeph::ZEPH_E_ARGUMENT;
    const std::wstring wName = name.toStdWString();
    zeph::hZEPH_Interface handle = nullptr;
    const int result = session->CreateDI(wName.c_str(), &handle);
    if (result != zeph::ZEPH_OK) {
        ORQ_LOG_WARN("OpenInterface(session, name): " << name.toStdString() << " cannot be opened (" << result << ")");
        return result;
    }
    beginResetModel();
    SetInterface(handle);
    endResetModel();
    return result;
}

int QtModelDemo::BeginEdit()
{
    if (!pInterface) {
        bEditing = true;
        return zeph::ZEPH_E_HANDLE;
    }
    int result = zeph::gZEPH_Interface_WriteLock(hInterface);
    if (result != zeph::ZEPH_OK) {
        // Without the write lock there is no edit to hold.
        ORQ_LOG_WARN("BeginEdit(): the write lock was refused (" << result << ")");
        return result;
    }
    zeph::gZEPH_DataInterface_SelectPage(hInterface, PageName());
    result = zeph::gZEPH_DataInterface_ExecCommand(hInterface, zeph::ZEPH_CMD_EDIT);
    bEditing = true;
    return result;
}

int QtModelDemo::CommitEdit()
{
    return EndEdit(zeph::ZEPH_CMD_COMMIT);
}

int QtModelDemo::RollbackEdit()
{
    return EndEdit(zeph::ZEPH_CMD_ROLLBACK);
}

int QtModelDemo::EndEdit(unsigned command)
{
    int result = zeph::ZEPH_OK;
    if (pInterface) {
        result = zeph::gZEPH_DataInterface_ExecCommand(hInterface, command);
        if (result != zeph::ZEPH_OK)
            ORQ_LOG_WARN("EndEdit(command): command " << command << " failed (" << result << ")");
        zeph::gZEPH_Interface_Release(hInterface);
    }
    bEditing = false;
    return result;
}

int QtModelDemo::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !LockPage())
        return 0;
    unsigned rows = 0;
    if (zeph::gZEPH_DataInterface_GetRowCnt(hInterface, &rows) != zeph::ZEPH_OK)
        rows = 0;
    UnlockPage();
    return static_cast<int>(rows);
}

int QtModelDemo::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid() || !LockPage())
        return 0;
    unsigned columns = 0;
    if (zeph::gZEPH_DataInterface_GetDataCnt(hInterface, &columns) != zeph::ZEPH_OK)
        columns = 0;
    UnlockPage();
    return static_cast<int>(columns);
}

QVariant QtModelDemo::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return QVariant();
    if (!LockPage())
        return QVariant();
    QVariant result;
    zeph::gZEPH_DataInterface_Begin(hInterface);
    zeph::gZEPH_DataInterface_MoveTo(hInterface, static_cast<unsigned>(index.row()));
    bool atEnd = true;
    zeph::gZEPH_DataInterface_IsEnd(hInterface, &atEnd);
    if (!atEnd && index.column() <= kLastValueColumn) {
        zeph::sZEPH_Value value;
        if (zeph::gZEPH_DataInterface_GetData(hInterface, index.column(), &value) == zeph::ZEPH_OK) {
            if (index.column() == 0 && value.iType == zeph::ZEPH_TYPE_INT)
                result = value.iValue;
            else if (index.column() > 0 && value.iType == zeph::ZEPH_TYPE_DOUBLE)
                result = value.dValue;
        }
    }
    UnlockPage();
    return result;
}

bool QtModelDemo::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    if (!pInterface)
        return true;
    const int column = index.column();
    if (column > kLastValueColumn)
        return true;  // nothing of the point lives there

    double number = 0.0;
    if (!ReadNumber(value, column == 0, &number)) {
        ORQ_LOG_WARN("setData(index, value, role): column " << column << " takes numbers only");
        return false;
    }
    const zeph::sZEPH_Value record =
        column == 0 ? zeph::sZEPH_Value::Int(static_cast<int>(number)) : zeph::sZEPH_Value::Double(number);
    zeph::gZEPH_DataInterface_Begin(hInterface);
    zeph::gZEPH_DataInterface_MoveTo(hInterface, static_cast<unsigned>(index.row()));
    return zeph::gZEPH_DataInterface_SetData(hInterface, column, &record) == zeph::ZEPH_OK;
}

QVariant QtModelDemo::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return section >= 0 && section <= kLastValueColumn ? QVariant(int(Qt::AlignHCenter)) : QVariant();
    if (role != Qt::DisplayRole || !LockPage())
        return QVariant();
    QVariant result;
    zeph::sZEPH_DataInfo info;
    if (zeph::gZEPH_DataInterface_GetDataInfo(hInterface, section, &info) == zeph::ZEPH_OK && info.pwszName)
        result = cORQ_GuiServices::Get().GetText(QString::fromWCharArray(info.pwszName));
    UnlockPage();
    return result;
}

Qt::ItemFlags QtModelDemo::flags(const QModelIndex& /*index*/) const
{
    Qt::ItemFlags result = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (bEditing)
        result |= Qt::ItemIsEditable;
    return result;
}
