#include "qMod_CommonItems.h"

#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "qORQ_BaseDI.h"

#include "ZEPH_Codes.h"


namespace {

QString DateText(qORQ_BaseDI* di, int row, int column)
{
    sORQ_DataValue v;
    if (gORQ_ReadCell(di, row, column, &v) != zeph::ZEPH_OK)
        return QString();
    return gORQ_FormatSeconds(v.ToInt64());
}

QString DoubleText(qORQ_BaseDI* di, int row, int column, bool scientific)
{
    sORQ_DataValue v;
    if (gORQ_ReadCell(di, row, column, &v) != zeph::ZEPH_OK)
        return QString();
    return gORQ_FormatDouble(v.ToDouble(), ORQ_MOD_DEFAULT_DECIMALS, scientific);
}

} // namespace

// --- camera -------------------------------------------------------------------

qMod_CommonCamera::qMod_CommonCamera(QObject* parent) : qMod_CommonBase(parent) {}

int qMod_CommonCamera::Init(zeph::cZEPH_Conduit* session, const QString& name, int value)
{
    const int r = qMod_CommonBase::Init(session, name, value);
    if (r == 0)
        SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_DEFAULT));
    return r;
}

QString qMod_CommonCamera::GetValueText(int row, int column)
{
    if (!m_di)
        return QString();
    switch (column) {
    case 2:
    case 3:
        return DateText(m_di.get(), row, column);
    case 7:
    case 8:
    case 10:
    case 13:
    case 15:
        return DoubleText(m_di.get(), row, column, false);
    default:
        if (column >= 17 && column <= 29 && (column % 2) == 1)
            return DoubleText(m_di.get(), row, column, true);
        return qMod_CommonBase::GetValueText(row, column);
    }
}

// --- scale --------------------------------------------------------------------

qMod_CommonScale::qMod_CommonScale(QObject* parent) : qMod_CommonBase(parent) {}

int qMod_CommonScale::Init(zeph::cZEPH_Conduit* session, const QString& name, int value)
{
    const int r = qMod_CommonBase::Init(session, name, value);
    if (r == 0)
        SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_SCALE_DEFAULT));
    return r;
}

QString qMod_CommonScale::GetValueText(int row, int column)
{
    if (column == 2 || column == 3)
        return DateText(m_di.get(), row, column);
    return qMod_CommonBase::GetValueText(row, column);
}

// --- template component details ----------------------------------------------------

qMod_CommonTemplateComponentDetails::qMod_CommonTemplateComponentDetails(zeph::cZEPH_Conduit* session,
                                                                         QObject* parent)
    : QObject(parent), m_session(session)
{
}

QString qMod_CommonTemplateComponentDetails::DefaultPageOf(int kind)
{
    switch (kind) {
    case zeph::ZEPH_KIND_REFERENCE: return QString::fromWCharArray(zeph::ZEPH_PAGE_REFERENCE_DEFAULT);
    case zeph::ZEPH_KIND_CAMERA: return QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_DEFAULT);
    case zeph::ZEPH_KIND_SCALE: return QString::fromWCharArray(zeph::ZEPH_PAGE_SCALE_DEFAULT);
    case zeph::ZEPH_KIND_ADAPTER_GROUP: return QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTERGROUP_DEFAULT);
    default: return QString::fromWCharArray(zeph::ZEPH_PAGE_ADAPTER_DEFAULT);
    }
}

int qMod_CommonTemplateComponentDetails::GetComponentInfo(int kind, const QString& handle,
                                                          sORQ_ComponentDetails* details)
{
    if (!details || handle.isEmpty())
        return zeph::ZEPH_E_ARGUMENT;
    if (!m_session)
        return zeph::ZEPH_E_HANDLE;
    // gORQ_CreateDI already waits out a kernel that refuses for a while.
    std::unique_ptr<qORQ_BaseDI> di = qORQ_BaseDI::Create(m_session, handle);
    if (!di)
        return zeph::ZEPH_E_NOT_FOUND;
    const int r = di->SelectPage(DefaultPageOf(kind));
    if (r != zeph::ZEPH_OK)
        return r;
    sORQ_DataValue v;
    gORQ_ReadCell(di.get(), 0, 0, &v);
    details->sName = v.ToString();
    gORQ_ReadCell(di.get(), 0, 1, &v);
    details->sDescription = v.ToString();
    details->sCreated = DateText(di.get(), 0, 2);
    details->sModified = DateText(di.get(), 0, 3);
    details->iReferenceType = sORQ_DataValue::kUndefinedInt;
    if (kind == zeph::ZEPH_KIND_REFERENCE) {
        gORQ_ReadCell(di.get(), 0, 5, &v);
        details->iReferenceType = v.ToInt();
    }
    return zeph::ZEPH_OK;
}
