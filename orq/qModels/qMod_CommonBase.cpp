#include "qMod_CommonBase.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_ModKernelLink.h"
#include "qORQ_BaseDI.h"
#include "qORQ_BaseFI.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include <string>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_CommonBase")
}

qMod_CommonBase::qMod_CommonBase(QObject* parent) : QObject(parent), m_link(new cORQ_ModKernelLink(this))
{
    connect(m_link, &cORQ_ModKernelLink::KernelEvent, this,
            [this](int eventId, const QString& path) { OnKernelEvent(eventId, path); });
    connect(m_link, &cORQ_ModKernelLink::GlobalUnitChanged, this, [this] { OnGlobalUnitChanged(); });
    connect(m_link, &cORQ_ModKernelLink::PointChanged, this, [this](int) {
        if (m_di)
            m_di->MarkPagesStale();
        emit sigDataChanged();
    });
}

qMod_CommonBase::~qMod_CommonBase()
{
    qMod_CommonBase::Release();
}

int qMod_CommonBase::Init(zeph::cZEPH_Conduit* session, const QString& name, int value)
{
    Release();
    m_initValue = value;
    m_unitIds.clear();
    for (int unit = 0; unit <= 8; ++unit)
        m_unitIds << gORQ_UnitShortId(unit);
    m_session = session;
    if (!session)
        return 1;
    // No item named: the model is bound to the session alone (a camera
    // check without a camera reads its template through it).
    if (name.isEmpty())
        return 1;
    zeph::hZEPH_Interface handle = nullptr;
    const std::wstring wide = name.toStdWString();
    const int r = gORQ_CreateDI(session, wide.c_str(), &handle);
    if (r != 0 || !handle) {
        ORQ_LOG_WARN("Init(" << name.toStdString() << "): the interface cannot be opened (" << r << ")");
        return r != 0 ? r : 1;
    }
    m_di = std::make_unique<qORQ_BaseDI>(handle);
    m_path = m_di->GetCurrentPath();
    gORQ_ApplyWorkingUnits(m_di.get());
    m_link->Attach(session, m_di.get());
    m_link->FollowInstanceEvents();
    return 0;
}

void qMod_CommonBase::Release()
{
    m_link->Detach();
    m_di.reset();
    m_path.clear();
}

bool qMod_CommonBase::Commit()
{
    return gORQ_PostIfOpen(m_di.get());
}

bool qMod_CommonBase::Rollback()
{
    return gORQ_RollbackIfOpen(m_di.get());
}

int qMod_CommonBase::SelectPage(const QString& page)
{
    if (!m_di)
        return zeph::ZEPH_E_HANDLE;
    gORQ_PostIfOpen(m_di.get());
    const int r = m_di->SelectPage(page);
    m_di->MarkPagesStale();
    if (r == zeph::ZEPH_OK)
        m_di->BeginEdit();
    return r;
}

QString qMod_CommonBase::GetValueText(int row, int column)
{
    sORQ_DataValue value;
    if (gORQ_ReadCell(m_di.get(), row, column, &value) != zeph::ZEPH_OK)
        return QString();
    return gORQ_ValueText(value, ORQ_MOD_DEFAULT_DECIMALS);
}

int qMod_CommonBase::SetValueText(int row, int column, const QString& text)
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
    return gORQ_WriteCell(m_di.get(), row, column, value);
}

QString qMod_CommonBase::GetUnitText() const
{
    return gORQ_WorkingUnitText();
}

QString qMod_CommonBase::GetItemPath() const
{
    return m_path;
}

int qMod_CommonBase::GetFactoryDataChoices(const QString& factoryInterface, int slot, bool import, QStringList* out)
{
    if (!out)
        return zeph::ZEPH_E_ARGUMENT;
    out->clear();
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(m_session, factoryInterface);
    if (!fi)
        return 1;
    fi->SetSourceData(0, sORQ_DataValue::Int(import ? 1 : 2));
    unsigned factories = 0;
    if (fi->GetFactoryCount(&factories) != zeph::ZEPH_OK || factories != 1 || fi->SelectFactory(0) != zeph::ZEPH_OK)
        return 1;
    unsigned slotCount = 0;
    if (fi->GetFactoryDataCount(&slotCount) != zeph::ZEPH_OK || slotCount == 0 || slot < 0 || unsigned(slot) >= slotCount)
        return 1;
    sORQ_ColumnInfo info;
    const int r = fi->GetFactoryDataInfo(unsigned(slot), &info);
    if (r == zeph::ZEPH_OK)
        *out = info.lsChoices;
    return r;
}

int qMod_CommonBase::ExportWithFactory(const QString& factoryInterface, const QString& file, const QString& itemPath,
                                       int format)
{
    std::unique_ptr<qORQ_BaseFI> fi = qORQ_BaseFI::Create(m_session, factoryInterface);
    if (!fi)
        return 1;
    int r = fi->SetSourceData(0, sORQ_DataValue::Int(2));
    if (r == zeph::ZEPH_OK)
        r = fi->SetSourceData(1, sORQ_DataValue::String(itemPath));
    if (r == zeph::ZEPH_OK)
        r = fi->SelectFactory(0);
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(0, sORQ_DataValue::Int(format));
    if (r == zeph::ZEPH_OK)
        r = fi->SetFactoryData(1, sORQ_DataValue::String(file));
    if (r == zeph::ZEPH_OK)
        r = fi->Run();
    if (r != zeph::ZEPH_OK) {
        // The writer's own reason names the file and what is wrong with it.
        sORQ_DataValue reason;
        const std::string why = fi->GetFactoryData(2, &reason) == zeph::ZEPH_OK && !reason.sValue.isEmpty()
                                    ? reason.sValue.toStdString()
                                    : "kernel result " + std::to_string(r);
        ORQ_LOG_WARN("ExportWithFactory: the export of " << itemPath.toStdString() << " to "
                                                         << file.toStdString() << " failed (" << why << ")");
    }
    return r;
}

void qMod_CommonBase::ReadTemplateCameras(const QString& templatePath)
{
    m_cameraPaths.clear();
    m_cameraTypes.clear();
    m_hasK5 = m_hasFtp = false;
    if (!m_session || templatePath.isEmpty())
        return;
    // The last template used may have been deleted since: one look tells,
    // where the retries of an interface the kernel is busy with would wait
    // a second and then name the interface instead of the cause.
    const std::wstring wide = templatePath.toStdWString();
    zeph::hZEPH_Interface handle = nullptr;
    const int looked = m_session->CreateDI(wide.c_str(), &handle);
    std::unique_ptr<qORQ_BaseDI> tpl;
    if (looked == zeph::ZEPH_OK && handle)
        tpl = std::make_unique<qORQ_BaseDI>(handle);
    else if (looked == zeph::ZEPH_E_NOT_FOUND || looked == zeph::ZEPH_E_ARGUMENT)
        ORQ_LOG_INFO("ReadTemplateCameras: the template " << templatePath.toStdString()
                                                          << " is not in the catalogue (deleted?); no cameras");
    else
        tpl = qORQ_BaseDI::Create(m_session, templatePath);
    if (!tpl || tpl->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_TEMPLATE_COMPONENTS)) != zeph::ZEPH_OK ||
        tpl->SetFilter(QStringLiteral("2=2 ids_and 3>0"), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return;
    QStringList paths;
    const int rows = gORQ_RowCount(tpl.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_DataValue v;
        if (gORQ_ReadCell(tpl.get(), row, zeph::ZEPH_COL_COMP_HANDLE, &v) == zeph::ZEPH_OK && !v.ToString().isEmpty())
            paths << v.ToString();
    }
    for (const QString& path : paths) {
        std::unique_ptr<qORQ_BaseDI> camera = qORQ_BaseDI::Create(m_session, path);
        if (!camera || camera->SelectPage(QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_DEFAULT)) != zeph::ZEPH_OK)
            continue;
        sORQ_DataValue v;
        gORQ_ReadCell(camera.get(), 0, 30, &v);
        const int type = v.ToInt();
        m_cameraPaths << path;
        m_cameraTypes << type;
        m_hasK5 = m_hasK5 || type == 2;
        m_hasFtp = m_hasFtp || type == 1;
    }
}

void qMod_CommonBase::OnKernelEvent(int eventId, const QString& path)
{
    if (!m_di)
        return;
    // Session events report every object; only this model's object counts.
    if (eventId == zeph::ZEPH_EVENT_OBJECT_CHANGED && !path.isEmpty() && path != m_path)
        return;
    if (eventId != zeph::ZEPH_EVENT_OBJECT_CHANGED && eventId != zeph::ZEPH_EVENT_CATALOG_CHANGED)
        return;
    if (eventId == zeph::ZEPH_EVENT_CATALOG_CHANGED && path != m_path)
        return;
    m_di->MarkPagesStale();
    emit sigDataChanged();
}

void qMod_CommonBase::OnGlobalUnitChanged()
{
    ApplyWorkingUnits();
    emit sigDataChanged();
}

void qMod_CommonBase::ApplyWorkingUnits()
{
    gORQ_ApplyWorkingUnits(m_di.get());
    if (m_di)
        m_di->MarkPagesStale();
}
