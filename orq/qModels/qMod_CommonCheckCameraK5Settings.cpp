#include "qMod_CommonCheckCameraK5Settings.h"

#include "ORQ_Log.h"
#include "ORQ_ModKernel.h"
#include "cORQ_Instance.h"
#include "cORQ_ModKernelLink.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include <QCoreApplication>
#include <QThread>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_CommonCheckCameraK5Settings")

struct sValue {
    const char* text;
    int code;
};

const sValue kApertures[] = {{"2.8", 13}, {"3.2", 14}, {"3.5", 15}, {"4", 17},  {"4.5", 18}, {"5", 19}, {"5.6", 20},
                             {"6.3", 21}, {"7.1", 23}, {"8", 24},   {"9", 25},  {"10", 27},  {"11", 28}, {"13", 30},
                             {"14", 31},  {"16", 32},  {"18", 33},  {"20", 35}, {"22", 36}};
const sValue kExposures[] = {
    {"30''", 1},   {"25''", 2},    {"15''", 5},    {"13''", 6},    {"8''", 9},     {"6''", 11},    {"5''", 12},
    {"4''", 13},   {"3''2", 14},   {"2''5", 16},   {"2''", 17},    {"1''6", 18},   {"1''3", 20},   {"1''", 21},
    {"0''8", 22},  {"0''6", 24},   {"0''5", 25},   {"0''4", 26},   {"1/4", 29},    {"1/5", 30},    {"1/8", 33},
    {"1/10", 35},  {"1/13", 36},   {"1/15", 37},   {"1/20", 39},   {"1/25", 40},   {"1/30", 41},   {"1/40", 42},
    {"1/50", 44},  {"1/60", 45},   {"1/80", 46},   {"1/100", 48},  {"1/125", 49},  {"1/160", 50},  {"1/200", 52},
    {"1/250", 53}, {"1/320", 54},  {"1/400", 56},  {"1/500", 57},  {"1/640", 58},  {"1/800", 60},  {"1/1000", 61},
    {"1/1250", 62}, {"1/1600", 64}, {"1/2000", 65}, {"1/2500", 66}, {"1/3200", 68}, {"1/4000", 69}, {"1/5000", 70},
    {"1/6400", 72}, {"1/8000", 73}};
const sValue kIsos[] = {{"100", 5},   {"125", 6},   {"160", 7},   {"200", 8},   {"250", 9},   {"320", 10}, {"400", 11},
                        {"500", 12},  {"640", 13},  {"800", 14},  {"1000", 15}, {"1250", 16}, {"1600", 17}, {"2000", 18},
                        {"2500", 19}, {"3200", 20}, {"4000", 21}, {"5000", 22}, {"6400", 23}};

QString Translated(const QString& id)
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    return instance ? instance->GetText(id) : id;
}

const QString kProfilesPage = QString::fromWCharArray(zeph::ZEPH_PAGE_GLOBALS_K5PROFILES);

} // namespace

qMod_CommonCheckCameraK5Settings::qMod_CommonCheckCameraK5Settings(QObject* parent) : qMod_CommonBase(parent)
{
}

qMod_CommonCheckCameraK5Settings::~qMod_CommonCheckCameraK5Settings()
{
    // No draining here: a destructor must not run the event loop.
    ReleaseInterfaces();
}

int qMod_CommonCheckCameraK5Settings::Init(zeph::cZEPH_Conduit* session, const QString& cameraPath, int checkType)
{
    ReleaseInterfaces();
    const int r = qMod_CommonBase::Init(session, cameraPath.isEmpty() ? QString() : cameraPath, 3);
    if (!m_di)
        return r;
    // The camera's events replace the link's interface callback: this model
    // follows its camera, not edits of the item.
    {
        cORQ_DILockScope lock(m_di.get(), true);
        if (!m_callback)
            m_callback = m_di->SetEventCB(&qMod_CommonCheckCameraK5Settings::OnCameraEvent, this) == zeph::ZEPH_OK;
    }
    m_checkType = checkType;
    switch (checkType) {
    case 0: m_checkPage = QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_SD_CHECK); break;
    case 1: m_checkPage = QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_FTP_CHECK); break;
    case 2: m_checkPage = QString::fromWCharArray(zeph::ZEPH_PAGE_CAMERA_K5_CHECK); break;
    default: m_checkPage.clear(); break;
    }
    if (!m_checkPage.isEmpty()) {
        cORQ_DILockScope lock(m_di.get(), false);
        if (lock.IsLocked())
            m_di->SelectPage(m_checkPage);
    }
    m_globals = qORQ_BaseDI::Create(session, QString::fromWCharArray(zeph::ZEPH_PATH_GLOBALS));
    return r;
}

void qMod_CommonCheckCameraK5Settings::ReleaseInterfaces()
{
    if (m_di && m_callback) {
        cORQ_DILockScope lock(m_di.get(), true);
        m_di->SetEventCB(nullptr, nullptr);
    }
    m_callback = false;
    m_profiles.reset();
    m_globals.reset();
    m_checkPage.clear();
    qMod_CommonBase::Release();
}

void qMod_CommonCheckCameraK5Settings::Release()
{
    const bool bound = m_di != nullptr;
    ReleaseInterfaces();
    if (!bound)
        return;
    // Signals the camera queued before the callback was removed are let
    // through before the dialog goes away.
    for (int step = 0; step < 200; ++step) {
        QThread::msleep(10);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
}

int qMod_CommonCheckCameraK5Settings::OnCameraEvent(const zeph::sZEPH_Event* event, void* user)
{
    auto* self = static_cast<qMod_CommonCheckCameraK5Settings*>(user);
    if (!event || !self || event->iEvent != zeph::ZEPH_EVENT_MEASURE)
        return 1;
    switch (event->iSubCode) {
    case zeph::ZEPH_SUB_IMAGE_ARRIVED_0:
    case zeph::ZEPH_SUB_IMAGE_ARRIVED_1:
    case zeph::ZEPH_SUB_IMAGE_ARRIVED_5:
        ORQ_LOG_TRACE("ImageArrived");
        emit self->sig_qMod_CommonCheckCameraK5Settings_ImageArrived();
        break;
    case zeph::ZEPH_SUB_CAMERA_SEARCH:
        ORQ_LOG_TRACE("SearchForCamera");
        emit self->sig_qMod_CommonCheckCameraK5Settings_CameraConnection(false);
        break;
    case zeph::ZEPH_SUB_CAMERA_CONNECTED:
        ORQ_LOG_TRACE("CameraConnected");
        emit self->sig_qMod_CommonCheckCameraK5Settings_CameraConnection(true);
        break;
    default:
        break;
    }
    return 1;
}

int qMod_CommonCheckCameraK5Settings::PostCheckRow(const QList<QPair<int, sORQ_DataValue>>& values)
{
    if (!m_di || m_checkPage.isEmpty())
        return zeph::ZEPH_E_HANDLE;
    gORQ_PostIfOpen(m_di.get());
    int r = m_di->SelectPage(m_checkPage);
    if (r == zeph::ZEPH_OK)
        r = m_di->BeginEdit();
    for (const auto& value : values) {
        if (r != zeph::ZEPH_OK)
            break;
        r = m_di->SetData(value.first, value.second);
    }
    if (r == zeph::ZEPH_OK)
        r = m_di->Post();
    if (r != zeph::ZEPH_OK) {
        gORQ_RollbackIfOpen(m_di.get());
        ORQ_LOG_WARN("a command row of " << m_checkPage.toStdString() << " was refused (" << r << ")");
    }
    return r;
}

bool qMod_CommonCheckCameraK5Settings::GetCameraImage(tORQ_ImageBuffer** out)
{
    if (!m_di)
        return false;
    if (!out || m_checkPage.isEmpty())
        return true;
    const int column = m_checkType == 0 ? 1 : m_checkType == 1 ? 0 : 5;
    cORQ_DILockScope lock(m_di.get(), false);
    if (!lock.IsLocked() || m_di->SelectPage(m_checkPage) != zeph::ZEPH_OK)
        return true;
    m_di->MarkPagesStale();
    sORQ_DataValue v;
    if (gORQ_ReadCell(m_di.get(), 0, column, &v) != zeph::ZEPH_OK || v.iType != sORQ_DataValue::eBlob ||
        v.baBlob.isEmpty())
        return true;
    // The header decides how many bytes are read: it must fit the block.
    tORQ_ImageBuffer* copy = gORQ_CopyImageBuffer(v.baBlob.constData(), std::size_t(v.baBlob.size()));
    if (!copy) {
        ORQ_LOG_WARN("GetCameraImage: the image block's header does not fit its " << v.baBlob.size() << " bytes");
        return true;
    }
    *out = copy;
    return true;
}

void qMod_CommonCheckCameraK5Settings::GetCameraSettings(int* aperture, int* exposure, int* iso)
{
    if (!m_di || m_checkPage.isEmpty())
        return;
    cORQ_DILockScope lock(m_di.get(), false);
    if (!lock.IsLocked() || m_di->SelectPage(m_checkPage) != zeph::ZEPH_OK)
        return;
    m_di->MarkPagesStale();
    int* out[3] = {aperture, exposure, iso};
    for (int k = 0; k < 3; ++k) {
        sORQ_DataValue v;
        if (out[k] && gORQ_ReadCell(m_di.get(), 0, 1 + k, &v) == zeph::ZEPH_OK && v.iType == sORQ_DataValue::eInt)
            *out[k] = v.iValue;
    }
}

void qMod_CommonCheckCameraK5Settings::SaveToCamera(int aperture, int exposure, int iso)
{
    PostCheckRow({{1, sORQ_DataValue::Int(aperture)}, {2, sORQ_DataValue::Int(exposure)}, {3, sORQ_DataValue::Int(iso)}});
}

void qMod_CommonCheckCameraK5Settings::SetCheckImageFile(const QString& file)
{
    PostCheckRow({{0, sORQ_DataValue::String(file)}});
}

void qMod_CommonCheckCameraK5Settings::FormatMemoryCard()
{
    PostCheckRow({{8, sORQ_DataValue::Flag(false)}, {8, sORQ_DataValue::Flag(true)}});
}

void qMod_CommonCheckCameraK5Settings::TriggerImage()
{
    PostCheckRow({{9, sORQ_DataValue::Flag(false)}, {9, sORQ_DataValue::Flag(true)}});
}

QList<sORQ_K5Profile>* qMod_CommonCheckCameraK5Settings::GetProfiles()
{
    if (!m_globals)
        return m_profiles.get();
    cORQ_DILockScope lock(m_globals.get(), false);
    if (!lock.IsLocked() || m_globals->SelectPage(kProfilesPage) != zeph::ZEPH_OK)
        return m_profiles.get();
    m_globals->MarkPagesStale();
    if (m_profiles)
        m_profiles->clear();
    const int rows = gORQ_RowCount(m_globals.get());
    for (int row = 0; row < rows; ++row) {
        if (!m_profiles)
            m_profiles = std::make_unique<QList<sORQ_K5Profile>>();
        sORQ_K5Profile p;
        sORQ_DataValue v;
        gORQ_ReadCell(m_globals.get(), row, 0, &v);
        p.sName = Translated(v.ToString());
        gORQ_ReadCell(m_globals.get(), row, 1, &v);
        p.iAperture = v.ToInt();
        gORQ_ReadCell(m_globals.get(), row, 2, &v);
        p.iExposure = v.ToInt();
        gORQ_ReadCell(m_globals.get(), row, 3, &v);
        p.iISO = v.ToInt();
        ORQ_LOG_DEBUG("profile " << p.sName.toStdString() << ": " << p.iAperture << " " << p.iExposure << " " << p.iISO);
        m_profiles->append(p);
    }
    return m_profiles.get();
}

void qMod_CommonCheckCameraK5Settings::AddProfile(const QString& name, int aperture, int exposure, int iso)
{
    if (m_globals) {
        gORQ_PostIfOpen(m_globals.get());
        int r = m_globals->SelectPage(kProfilesPage);
        if (r == zeph::ZEPH_OK)
            r = m_globals->AppendRow();
        if (r == zeph::ZEPH_OK)
            r = m_globals->SetData(0, sORQ_DataValue::String(name));
        for (int k = 0; k < 3 && r == zeph::ZEPH_OK; ++k)
            r = m_globals->SetData(1 + k, sORQ_DataValue::Int(k == 0 ? aperture : k == 1 ? exposure : iso));
        if (r == zeph::ZEPH_OK)
            r = m_globals->Post();
        if (r != zeph::ZEPH_OK) {
            gORQ_RollbackIfOpen(m_globals.get());
            ORQ_LOG_WARN("AddProfile(" << name.toStdString() << "): refused (" << r << ")");
        }
    }
    if (m_profiles)
        m_profiles->append({name, aperture, exposure, iso});
}

void qMod_CommonCheckCameraK5Settings::AddCurrentSettingProfile(int aperture, int exposure, int iso)
{
    if (m_profiles)
        m_profiles->append({QStringLiteral("Current Camera Setting"), aperture, exposure, iso});
}

void qMod_CommonCheckCameraK5Settings::DeleteProfile(int row)
{
    if (!m_globals || row < 0)
        return;
    gORQ_PostIfOpen(m_globals.get());
    cORQ_DILockScope lock(m_globals.get(), true);
    if (!lock.IsLocked() || m_globals->SelectPage(kProfilesPage) != zeph::ZEPH_OK ||
        row >= gORQ_RowCount(m_globals.get()) || m_globals->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
        return;
    if (m_globals->ExecCommand(16) != zeph::ZEPH_OK || m_globals->Post() != zeph::ZEPH_OK)
        gORQ_RollbackIfOpen(m_globals.get());
}

int qMod_CommonCheckCameraK5Settings::UpdateProfile(const QString& name, int aperture, int exposure, int iso)
{
    if (!m_globals)
        return 1;
    gORQ_PostIfOpen(m_globals.get());
    cORQ_DILockScope lock(m_globals.get(), true);
    // A page that cannot be locked kept its values: that is no success.
    if (!lock.IsLocked()) {
        ORQ_LOG_WARN("UpdateProfile(" << name.toStdString() << "): the profiles cannot be locked");
        return 1;
    }
    if (m_globals->SelectPage(kProfilesPage) != zeph::ZEPH_OK || m_globals->BeginEdit() != zeph::ZEPH_OK)
        return 1;
    const int rows = gORQ_RowCount(m_globals.get());
    int r = 1;
    for (int row = 0; row < rows; ++row) {
        if (m_globals->MoveTo(unsigned(row)) != zeph::ZEPH_OK || Translated(m_globals->GetString(0)) != name)
            continue;
        r = m_globals->SetData(1, sORQ_DataValue::Int(aperture));
        if (r == zeph::ZEPH_OK)
            r = m_globals->SetData(2, sORQ_DataValue::Int(exposure));
        if (r == zeph::ZEPH_OK)
            r = m_globals->SetData(3, sORQ_DataValue::Int(iso));
        break;
    }
    if (r == zeph::ZEPH_OK)
        r = m_globals->Post();
    if (r != zeph::ZEPH_OK)
        gORQ_RollbackIfOpen(m_globals.get());
    return r;
}

void qMod_CommonCheckCameraK5Settings::SetDefaultProfiles()
{
    if (!m_profiles)
        return;
    const sORQ_K5Profile defaults[2] = {{QStringLiteral("Default standard targets"), 28, 52, 14},
                                        {QStringLiteral("Default retro targets"), 36, 52, 8}};
    for (const sORQ_K5Profile& d : defaults) {
        bool found = false;
        for (sORQ_K5Profile& p : *m_profiles)
            if (p.sName == d.sName) {
                p = d;
                found = true;
            }
        if (!found)
            m_profiles->append(d);
    }
}

bool qMod_CommonCheckCameraK5Settings::GetValueTable(int kind, QList<QPair<QString, int>>* list)
{
    if (!list)
        return true;
    list->clear();
    auto fill = [list](const sValue* begin, const sValue* end) {
        for (const sValue* v = begin; v != end; ++v)
            list->append({QString::fromLatin1(v->text), v->code});
    };
    switch (kind) {
    case 0: fill(std::begin(kApertures), std::end(kApertures)); break;
    case 1: fill(std::begin(kExposures), std::end(kExposures)); break;
    case 2: fill(std::begin(kIsos), std::end(kIsos)); break;
    default: break;
    }
    return list->isEmpty();
}
