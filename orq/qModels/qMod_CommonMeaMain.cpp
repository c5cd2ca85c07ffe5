#include "qMod_CommonMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "cORQ_ZephInterface.h"
#include "qORQ_BaseDI.h"
#include "tORQ_ImageBuffer.h"

#include "ZEPH_Codes.h"
#include "ZEPH_Kernel.h"

#include <QDateTime>
#include <QMetaObject>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <cstring>

namespace {
ORQ_LOGGER("velmar.ORQ.Mod.qMod_CommonMeaMain")

constexpr int kUndefInt = sORQ_DataValue::kUndefinedInt;

// Project_Command columns and codes.
enum : int {
    kPcName = 0, kPcTemplate = 1, kPcCommand = 2, kPcCamera = 5, kPcPaths = 6, kPcAdditional = 7, kPcBundle = 8,
    kPcMeasure = 9, kPcRemeasure = 10, kPcOrient = 11, kPcReorient = 12, kPcKeepAssign = 13, kPcAssign = 14,
    kPcDirectory = 21, kPcOverwrite = 23, kPcAdapters = 24, kPcSort = 25
};
enum : int { kCmdCreate = 0, kCmdMeasure = 2, kCmdAddImages = 6, kCmdOpen = 9 };

// Measure flags.
enum : int {
    kNoAdditionalImages = 1, kNoImageMeasurement = 8, kNoImageOrientation = 16, kNoPointAssignment = 32,
    kNoFinalAdjustment = 64, kReMeasureAllImages = 128, kReOrientAllImages = 256, kKeepPointAssignment = 512,
    kSkipToResult = 1024, kNoAdapterSearch = 2048, kNoImageSort = 4096
};

QString Page(const wchar_t* page)
{
    return QString::fromWCharArray(page);
}

sORQ_DataValue Cell(qORQ_BaseDI* di, int row, int column)
{
    sORQ_DataValue v;
    gORQ_ReadCell(di, row, column, &v);
    return v;
}

int CellInt(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eInt || v.iType == sORQ_DataValue::eInt64 ? v.ToInt() : kUndefInt;
}

double CellDouble(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eDouble ? v.dValue : DBL_MAX;
}

int64_t CellInt64(qORQ_BaseDI* di, int row, int column)
{
    const sORQ_DataValue v = Cell(di, row, column);
    return v.iType == sORQ_DataValue::eInt || v.iType == sORQ_DataValue::eInt64 ? v.ToInt64() : int64_t(kUndefInt);
}

float ToFloat(double v)
{
    return v == DBL_MAX || v > FLT_MAX || v < -FLT_MAX ? FLT_MAX : float(v);
}

// Reference components of the project whose mode (column 5 of
// Reference_Default) is read; the modes in component order.
QList<int> ReferenceModes(zeph::cZEPH_Conduit* session, qORQ_BaseDI* measure)
{
    QList<int> modes;
    QStringList paths;
    if (!measure || measure->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMPONENTS)) != zeph::ZEPH_OK ||
        measure->SetFilter(QStringLiteral("2=1 ids_and 3>0"), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return modes;
    const int rows = gORQ_RowCount(measure);
    for (int row = 0; row < rows; ++row)
        paths << Cell(measure, row, 0).ToString();
    measure->ClearFilter();
    for (const QString& path : paths) {
        auto ref = qORQ_BaseDI::Create(session, path);
        if (!ref || ref->SelectPage(Page(zeph::ZEPH_PAGE_REFERENCE_DEFAULT)) != zeph::ZEPH_OK)
            continue;
        modes << CellInt(ref.get(), 0, 5);
    }
    return modes;
}

} // namespace

sORQ_FixedRefPnt::sORQ_FixedRefPnt()
    : iNumber(kUndefInt), dX(DBL_MAX), dY(DBL_MAX), dZ(DBL_MAX), dWx(DBL_MAX), dWy(DBL_MAX), dWz(DBL_MAX),
      iAssigned(kUndefInt)
{
}

sORQ_ImageTargetData::sORQ_ImageTargetData()
    : iFlags(kUndefInt), iNumber(kUndefInt), dX(DBL_MAX), dY(DBL_MAX), dSx(DBL_MAX), dSy(DBL_MAX),
      dEllipse{DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}
{
}

sORQ_ProjectedTargetData::sORQ_ProjectedTargetData() : iFlags(kUndefInt), iNumber(kUndefInt), dX(DBL_MAX), dY(DBL_MAX)
{
}

sORQ_ImageInfoData::sORQ_ImageInfoData()
    : iImageCount(kUndefInt), iCoded(kUndefInt), iUncoded(kUndefInt), dSigma(DBL_MAX),
      dPose{DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX, DBL_MAX}
{
}

sORQ_CameraCalibInfo::sORQ_CameraCalibInfo()
{
    std::fill(std::begin(dValues), std::end(dValues), DBL_MAX);
}

qMod_CommonMeaMain::qMod_CommonMeaMain(QObject* parent)
    : qMod_CommonBase(parent), m_cameraEvent(std::make_unique<cORQ_AutoResetEvent>())
{
}

qMod_CommonMeaMain::~qMod_CommonMeaMain()
{
    qMod_CommonMeaMain::Release();
}

void qMod_CommonMeaMain::Release()
{
    ReleaseMeasureInterface();
    qMod_CommonBase::Release();
}

void qMod_CommonMeaMain::ReleaseMeasureInterface()
{
    // After SetEventCB returns the kernel callback runs no more, so nothing
    // touches the interface from the kernel thread afterwards.
    if (m_measureDI)
        m_measureDI->SetEventCB(nullptr, nullptr);
    if (m_measure) {
        cORQ_ZephInterfaceLocker lock(*m_measure, L"qMod_CommonMeaMain::ReleaseMeasureInterface()");
        m_measureDI.reset();
        m_measure->SetDI(nullptr);
    }
    m_measure.reset();
    m_measureDI.reset();
}

void qMod_CommonMeaMain::Queue(cORQ_Event* event)
{
    if (!event)
        return;
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->InsertEvent(event);
    else
        delete event;
}

int qMod_CommonMeaMain::RunCommandRow(qORQ_BaseDI* di, const QList<QPair<int, sORQ_DataValue>>& values, bool execute)
{
    if (!di)
        return 1;
    gORQ_PostIfOpen(di);
    int r = di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMMAND));
    if (r == zeph::ZEPH_OK)
        r = di->BeginEdit();
    for (const auto& value : values) {
        if (r != zeph::ZEPH_OK)
            break;
        r = di->SetData(value.first, value.second);
    }
    if (r == zeph::ZEPH_OK)
        r = di->Post();
    if (r != zeph::ZEPH_OK) {
        gORQ_RollbackIfOpen(di);
        return r;
    }
    return execute ? di->Execute() : zeph::ZEPH_OK;
}

// --- projects ------------------------------------------------------------------------

int qMod_CommonMeaMain::CreateProject(const QString& name, const QString& templateId, bool overwrite)
{
    if (!m_di)
        return 1;
    ORQ_LOG_DEBUG("Selected Template: " << templateId.toStdString());
    cORQ_Instance* instance = cORQ_Instance::Get();
    const QString folder = instance ? QString::fromStdWString(instance->GetProjectDirectory()) : QString();
    QList<QPair<int, sORQ_DataValue>> row{{kPcCommand, sORQ_DataValue::Int(kCmdCreate)},
                                          {kPcName, sORQ_DataValue::String(name)},
                                          {kPcTemplate, sORQ_DataValue::String(templateId)},
                                          {kPcOverwrite, sORQ_DataValue::Flag(overwrite)}};
    if (!folder.isEmpty())
        row.append({kPcDirectory, sORQ_DataValue::String(folder)});
    const int r = RunCommandRow(m_di.get(), row, true);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_WARN("CreateProject(" << name.toStdString() << "): refused (" << r << ")");
        return 1;
    }
    CreateMeasureInterface(true);
    return 0;
}

int qMod_CommonMeaMain::OpenProject(const QString& measurementId)
{
    if (!SelectProject(measurementId))
        return 1;
    CreateMeasureInterface(true);
    return 0;
}

bool qMod_CommonMeaMain::SelectProject(const QString& measurementId)
{
    if (!m_di || measurementId.isEmpty())
        return false;
    const int r = RunCommandRow(
        m_di.get(), {{kPcCommand, sORQ_DataValue::Int(kCmdOpen)}, {kPcName, sORQ_DataValue::String(measurementId)}},
        true);
    if (r != zeph::ZEPH_OK) {
        ORQ_LOG_WARN("OpenProject(" << measurementId.toStdString() << "): refused (" << r << ")");
        return false;
    }
    return true;
}

void qMod_CommonMeaMain::AddImages(int cameraIndex, const QStringList& files)
{
    if (!m_di)
        return;
    const int r = RunCommandRow(m_di.get(),
                                {{kPcCommand, sORQ_DataValue::Int(kCmdAddImages)},
                                 {kPcCamera, sORQ_DataValue::Int(cameraIndex)},
                                 {kPcPaths, sORQ_DataValue::StringList(files)}},
                                true);
    if (r != zeph::ZEPH_OK)
        ORQ_LOG_WARN("AddImages(" << cameraIndex << "): the kernel reported " << r);
}

bool qMod_CommonMeaMain::SetMeasureParameters(int flags)
{
    if (!m_di)
        return false;
    auto on = [flags](int flag) { return sORQ_DataValue::Flag((flags & flag) == 0); };
    auto set = [flags](int flag) { return sORQ_DataValue::Flag((flags & flag) != 0); };
    QList<QPair<int, sORQ_DataValue>> row{{kPcCommand, sORQ_DataValue::Int(kCmdMeasure)},
                                          {kPcAdditional, on(kNoAdditionalImages)},
                                          {kPcMeasure, on(kNoImageMeasurement)},
                                          {kPcOrient, on(kNoImageOrientation)},
                                          {kPcAssign, on(kNoPointAssignment)},
                                          {kPcBundle, on(kNoFinalAdjustment)},
                                          {kPcRemeasure, set(kReMeasureAllImages)},
                                          {kPcReorient, set(kReOrientAllImages)},
                                          {kPcKeepAssign, set(kKeepPointAssignment)},
                                          {kPcAdapters, on(kNoAdapterSearch)},
                                          {kPcSort, on(kNoImageSort)}};
    if (flags & kSkipToResult) {
        for (auto& value : row) {
            const int c = value.first;
            if (c == kPcAdditional || c == kPcMeasure || c == kPcSort || c == kPcOrient || c == kPcAssign ||
                c == kPcBundle || c == kPcAdapters)
                value.second = sORQ_DataValue::Flag(false);
            if (c == kPcKeepAssign)
                value.second = sORQ_DataValue::Flag(true);
        }
    }
    return RunCommandRow(m_di.get(), row, false) == zeph::ZEPH_OK;
}

bool qMod_CommonMeaMain::ExecuteMeasureCommand()
{
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->iMeasureControl = 0;
    if (!m_di)
        return false;
    m_acquisitionFinished = false;
    const int r = m_di->Execute();
    if (r != zeph::ZEPH_OK)
        ORQ_LOG_WARN("ExecuteMeasureCommand(): the kernel refused the measurement (" << r << ")");
    return r == zeph::ZEPH_OK;
}

void qMod_CommonMeaMain::FinishImageAcquisition()
{
    m_acquisitionFinished = true;
    if (cORQ_Instance* instance = cORQ_Instance::Get())
        instance->iMeasureControl = 2;
}

bool qMod_CommonMeaMain::IsAdditionalImagesRequested()
{
    if (!m_di || m_di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMMAND)) != zeph::ZEPH_OK)
        return false;
    const int rows = gORQ_RowCount(m_di.get());
    return rows > 0 && Cell(m_di.get(), rows - 1, kPcAdditional).ToBool();
}

void qMod_CommonMeaMain::CreateMeasureInterface(bool measure)
{
    ReleaseMeasureInterface();
    if (!m_session) {
        ORQ_LOG_ERROR("Conduit invalid!");
        return;
    }
    if (!m_di)
        return;
    m_measurementId = m_di->GetCurrentPath();
    const std::wstring path = m_measurementId.toStdWString();
    zeph::hZEPH_Interface handle = nullptr;
    const int r = measure ? m_session->CreateMeasureDI(path.c_str(), &handle)
                          : gORQ_CreateDI(m_session, path.c_str(), &handle);
    if (r != 0 || !handle) {
        ORQ_LOG_WARN("CreateMeasureInterface: " << m_measurementId.toStdString() << " cannot be opened (" << r << ")");
        return;
    }
    m_measureDI = std::make_unique<qORQ_BaseDI>(handle);
    m_measure = std::make_unique<cORQ_ZephInterface>(handle);
    gORQ_ApplyWorkingUnits(m_measureDI.get());
    if (!measure)
        return;
    m_measureDI->SetEventCB(&qMod_CommonMeaMain::OnMeasureEvent, this);
    // Marks the run as this host's.
    cORQ_DILockScope lock(m_measureDI.get(), true);
    if (m_measureDI->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_PROGRESS)) == zeph::ZEPH_OK &&
        m_measureDI->BeginEdit() == zeph::ZEPH_OK) {
        if (m_measureDI->SetData(11, sORQ_DataValue::Int64(QDateTime::currentMSecsSinceEpoch())) == zeph::ZEPH_OK)
            m_measureDI->Post();
        else
            m_measureDI->Rollback();
    }
}

cORQ_ZephInterface* qMod_CommonMeaMain::GetMeasureInterface()
{
    if (!m_measure)
        CreateMeasureInterface(false);
    return m_measure.get();
}

std::unique_ptr<qORQ_BaseDI> qMod_CommonMeaMain::OpenSecond()
{
    const QString path = m_measurementId.isEmpty() && m_di ? m_di->GetCurrentPath() : m_measurementId;
    if (!m_session || path.isEmpty())
        return nullptr;
    auto di = qORQ_BaseDI::Create(m_session, path);
    if (di)
        gORQ_ApplyWorkingUnits(di.get());
    return di;
}

// --- kernel events -----------------------------------------------------------------------

int qMod_CommonMeaMain::OnMeasureEvent(const zeph::sZEPH_Event* event, void* user)
{
    auto* self = static_cast<qMod_CommonMeaMain*>(user);
    if (!event || !self || event->iEvent != zeph::ZEPH_EVENT_MEASURE)
        return 1;
    try {
        self->HandleMeasureEvent(event->iSubCode, event->llValue);
    } catch (...) {
        ORQ_LOG_ERROR("OnMeasureEvent: sub-code " << event->iSubCode << " could not be handled");
    }
    // The kernel holds the run until the pages were read.
    zeph::gZEPH_InteractiveDI_SignalUpdateReady(event->hSource);
    return 1;
}

void qMod_CommonMeaMain::HandleMeasureEvent(int subCode, long long value)
{
    {
        cORQ_ZephInterfaceLocker lock(*m_measure, L"qMod_CommonMeaMain::HandleMeasureEvent(int, long long)");
        SyncMeasureControl();
        switch (subCode) {
        case zeph::ZEPH_SUB_RUN_START_A:
        case zeph::ZEPH_SUB_RUN_START_B:
            Queue(new cORQ_EventMeasurementState(1));
            break;
        case zeph::ZEPH_SUB_MEASURE_START:
            Queue(new cORQ_EventMeasurementState(1));
            Queue(ReadImages(kUndefInt, true));
            break;
        case zeph::ZEPH_SUB_IMAGE_MEASURED:
            Queue(ReadImages(int(value), false));
            break;
        case zeph::ZEPH_SUB_ORIENT_START:
            Queue(new cORQ_EventMeasurementState(5));
            break;
        case zeph::ZEPH_SUB_ORIENT_FINISHED:
            Queue(ReadImages(kUndefInt, true));
            Queue(new cORQ_EventMeasurementState(6));
            break;
        case zeph::ZEPH_SUB_BUNDLE_START:
            Queue(new cORQ_EventMeasurementState(2));
            break;
        case zeph::ZEPH_SUB_BUNDLE_FINISHED:
            Queue(ReadImages(kUndefInt, true));
            Queue(new cORQ_EventMeasurementState(3));
            QMetaObject::invokeMethod(this, [this] { emit OnBundleStateChanged(false); }, Qt::QueuedConnection);
            break;
        case zeph::ZEPH_SUB_PROGRESS:
            Queue(ReadProgress());
            break;
        case zeph::ZEPH_SUB_POINTS_3D:
            Queue(ReadMeasured3dPnts());
            break;
        case zeph::ZEPH_SUB_SCALES:
            Queue(ReadScales());
            break;
        case zeph::ZEPH_SUB_MAGIC_NUMBERS:
            Queue(ReadMagicNumbers(false));
            break;
        case zeph::ZEPH_SUB_RESOLUTION_MISMATCH:
            Queue(new cORQ_EventMeasurementState(7));
            break;
        case zeph::ZEPH_SUB_CAMERA_EVENT:
            Queue(new cORQ_EventCameraEvent(int(value)));
            break;
        default:
            break;
        }
    }
    if (subCode == zeph::ZEPH_SUB_MEASURE_FINISHED) {
        // The measure interface is released before "finished" reaches the
        // pages; that cannot happen inside its own callback, so the GUI
        // thread does it.
        QMetaObject::invokeMethod(
            this,
            [this] {
                ReleaseMeasureInterface();
                Queue(new cORQ_EventMeasurementState(4));
            },
            Qt::QueuedConnection);
    }
}

void qMod_CommonMeaMain::SyncMeasureControl()
{
    cORQ_Instance* instance = cORQ_Instance::Get();
    qORQ_BaseDI* di = m_measureDI.get();
    if (!instance || !di || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_PROGRESS)) != zeph::ZEPH_OK)
        return;
    const int control = instance->iMeasureControl;
    if (CellInt(di, 0, 12) == control)
        return;
    if (di->BeginEdit() != zeph::ZEPH_OK)
        return;
    if (di->SetData(12, sORQ_DataValue::Int(control)) == zeph::ZEPH_OK && di->Post() == zeph::ZEPH_OK)
        return;
    di->Rollback();
    ORQ_LOG_WARN("the measurement control value " << control << " could not be written");
}

cORQ_Event* qMod_CommonMeaMain::ReadProgress()
{
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_PROGRESS)) != zeph::ZEPH_OK)
        return nullptr;
    di->MarkPagesStale();
    auto* e = new cORQ_EventProgress();
    e->dOverall = CellDouble(di, 0, 2);
    e->dMeasure = CellDouble(di, 0, 3);
    e->dOrient = CellDouble(di, 0, 4);
    e->dAssign = CellDouble(di, 0, 5);
    e->dAdjust = CellDouble(di, 0, 6);
    e->dSigma0 = CellDouble(di, 0, 17);
    e->iImageCount = CellInt(di, 0, 7);
    e->iAdapterCount = CellInt(di, 0, 9);
    e->iAdaptersFound = CellInt(di, 0, 10);
    e->iScaleCount = CellInt(di, 0, 14);
    e->iScalesFound = CellInt(di, 0, 15);
    e->iBundleIteration = CellInt(di, 0, 16);
    return e;
}

cORQ_Event* qMod_CommonMeaMain::ReadMeasured3dPnts()
{
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK)
        return nullptr;
    di->MarkPagesStale();
    auto* e = new cORQ_EventMeasured3dPnts();
    const int rows = gORQ_RowCount(di);
    for (int row = 0; row < rows; ++row) {
        e->liNumbers.push_back(CellInt(di, row, 0));
        e->liStates.push_back(CellInt64(di, row, 2));
        for (int c = 3; c <= 5; ++c)
            e->liCoordinates.push_back(ToFloat(CellDouble(di, row, c)));
        for (int c = 6; c <= 8; ++c)
            e->liDeviations.push_back(ToFloat(CellDouble(di, row, c)));
        e->liColumn12.push_back(ToFloat(CellDouble(di, row, 12)));
        e->liRays.push_back(CellInt(di, row, 13));
        e->liColours.push_back(CellInt(di, row, 14));
    }
    return e;
}

cORQ_Event* qMod_CommonMeaMain::ReadScales()
{
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_SCALES)) != zeph::ZEPH_OK)
        return nullptr;
    di->MarkPagesStale();
    auto* e = new cORQ_EventScalesUpdated();
    const int rows = gORQ_RowCount(di);
    for (int row = 0; row < rows; ++row) {
        sORQ_EventScale s;
        s.sName = Cell(di, row, 0).ToString();
        s.iState = CellInt(di, row, 1);
        s.iPoint1 = CellInt(di, row, 3);
        s.iPoint2 = CellInt(di, row, 4);
        s.iColumn5 = CellInt(di, row, 5);
        s.iColumn6 = CellInt(di, row, 6);
        s.dNominal = sORQ_EventScale::FromKernel(CellDouble(di, row, 7));
        s.dMeasured = sORQ_EventScale::FromKernel(CellDouble(di, row, 8));
        s.dColumn9 = sORQ_EventScale::FromKernel(CellDouble(di, row, 9));
        for (int k = 0; k < 3; ++k) {
            s.dP1[k] = sORQ_EventScale::FromKernel(CellDouble(di, row, 10 + k));
            s.dP2[k] = sORQ_EventScale::FromKernel(CellDouble(di, row, 13 + k));
        }
        s.iRow = row;
        e->liScales.push_back(std::move(s));
    }
    return e;
}

cORQ_Event* qMod_CommonMeaMain::ReadImages(int onlyNumber, bool oriented)
{
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return nullptr;
    di->MarkPagesStale();
    cORQ_EventImageMeasured* e = oriented ? new cORQ_EventImageOriented() : new cORQ_EventImageMeasured();
    auto* o = oriented ? static_cast<cORQ_EventImageOriented*>(e) : nullptr;
    const int rows = gORQ_RowCount(di);
    e->iImageCount = rows;
    e->iMeasuredCount = 0;
    for (int row = 0; row < rows; ++row) {
        const int64_t state = CellInt64(di, row, 1);
        if (state != int64_t(kUndefInt) && cORQ_EventImageMeasured::IsMeasured(state))
            ++e->iMeasuredCount;
        const int number = CellInt(di, row, 0);
        if (onlyNumber != kUndefInt && number != onlyNumber)
            continue;
        sORQ_EventImageEntry entry;
        entry.iNumber = number;
        entry.iState = state;
        entry.iCoded = CellInt(di, row, 4);
        entry.iUncoded = CellInt(di, row, 5);
        entry.iRow = row;
        entry.sName = Cell(di, row, 3).ToString();
        const sORQ_DataValue thumb = Cell(di, row, 19);
        if (thumb.iType == sORQ_DataValue::eBlob && !thumb.baBlob.isEmpty() &&
            entry.SetThumbnail(thumb.baBlob.constData(), std::size_t(thumb.baBlob.size())))
            entry.iThumbnailSize = thumb.baBlob.size();
        e->liImages.push_back(std::move(entry));
        if (o) {
            sORQ_EventOrientation orientation;
            orientation.bOriented = state != int64_t(kUndefInt) && cORQ_EventImageMeasured::IsOriented(state);
            orientation.bHasPose = true;
            for (int k = 0; k < 6; ++k) {
                orientation.fPose[k] = ToFloat(CellDouble(di, row, 6 + k));
                if (orientation.fPose[k] == FLT_MAX)
                    orientation.bHasPose = false;
            }
            orientation.dSigma = CellDouble(di, row, 18);
            o->liOrientations.push_back(orientation);
        }
    }
    if (o)
        o->ComputeOrientedStatistics();
    return e;
}

cORQ_Event* qMod_CommonMeaMain::ReadMagicNumbers(bool queue)
{
    std::unique_ptr<qORQ_BaseDI> second;
    qORQ_BaseDI* di = m_measureDI.get();
    if (queue || !di) {
        // From the GUI thread: a reader of its own, not the kernel thread's.
        second = OpenSecond();
        di = second.get();
    }
    cORQ_DILockScope lock(di, false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MAGIC_NUMBERS)) != zeph::ZEPH_OK ||
        gORQ_RowCount(di) < 1)
        return nullptr;
    di->MarkPagesStale();
    auto* e = new cORQ_EventMagicNumbers();
    e->dSigma0 = CellDouble(di, 0, 0);
    sORQ_DataValue v = Cell(di, 0, 1);
    if (v.iType == sORQ_DataValue::eDoubleList)
        e->pMedianRms = std::make_unique<std::vector<double>>(v.ldValues.begin(), v.ldValues.end());
    v = Cell(di, 0, 2);
    if (v.iType == sORQ_DataValue::eStringList)
        e->pScaleNames = std::make_unique<QStringList>(v.lsValues);
    v = Cell(di, 0, 3);
    if (v.iType == sORQ_DataValue::eDoubleList)
        e->pScaleDeviations = std::make_unique<std::vector<double>>(v.ldValues.begin(), v.ldValues.end());
    v = Cell(di, 0, 4);
    if (v.iType == sORQ_DataValue::eIntList)
        e->pScaleVerdicts = std::make_unique<std::vector<int>>(v.liValues.begin(), v.liValues.end());
    e->iAdaptersFound = CellInt(di, 0, 5);
    e->iAdapterCount = CellInt(di, 0, 6);
    e->iCodedTargets = CellInt(di, 0, 7);
    e->iUncodedTargets = CellInt(di, 0, 8);
    e->iOverallResult = CellInt(di, 0, 9);
    v = Cell(di, 0, 10);
    if (v.iType == sORQ_DataValue::eIntList)
        e->pCheckResults = std::make_unique<std::vector<int>>(v.liValues.begin(), v.liValues.end());
    if (queue) {
        Queue(e);
        return nullptr;
    }
    return e;
}

// --- results -------------------------------------------------------------------------------

void qMod_CommonMeaMain::GetFixedRefPnts(QList<sORQ_FixedRefPnt>* list)
{
    if (!list)
        return;
    list->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_FIXED_REFERENCE)) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        sORQ_FixedRefPnt p;
        p.iNumber = CellInt(di.get(), row, 0);
        p.dX = CellDouble(di.get(), row, 3);
        p.dY = CellDouble(di.get(), row, 4);
        p.dZ = CellDouble(di.get(), row, 5);
        p.dWx = CellDouble(di.get(), row, 6);
        p.dWy = CellDouble(di.get(), row, 7);
        p.dWz = CellDouble(di.get(), row, 8);
        p.iAssigned = CellInt(di.get(), row, 9);
        list->append(p);
    }
}

int qMod_CommonMeaMain::GetMeasuredPointNumber(int row)
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || row < 0 || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK)
        return kUndefInt;
    const sORQ_DataValue v = Cell(di.get(), row, 0);
    return v.iType == sORQ_DataValue::eInt ? v.iValue : kUndefInt;
}

QStringList qMod_CommonMeaMain::GetProjectCameraNames()
{
    QStringList names;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK)
        return names;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row)
        names << Cell(di.get(), row, 3).ToString();
    return names;
}

QList<int> qMod_CommonMeaMain::GetProjectCameraTransferModes()
{
    QList<int> modes;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK)
        return modes;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row)
        modes << CellInt(di.get(), row, 4);
    return modes;
}

QStringList qMod_CommonMeaMain::GetImageFileNames(int /*cameraIndex*/)
{
    QStringList names;
    if (!m_di)
        return names;
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return names;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row)
        names << Cell(di.get(), row, 3).ToString();
    return names;
}

bool qMod_CommonMeaMain::IsFixedRefPntsIncluded()
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked())
        return false;
    for (int mode : ReferenceModes(m_session, di.get()))
        if (mode == 1 || mode == 2)
            return true;
    return false;
}

int qMod_CommonMeaMain::ReadTargets(int imageRow, int page, void* out, int sortColumn, int sortOrder)
{
    if (!out || !GetMeasureInterface())
        return 1;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::GetImageTargetData(int, tvecImageTargetData*, int, int)");
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || imageRow < 0 || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return 1;
    const QString name = Cell(di.get(), imageRow, 3).ToString();
    if (name.isEmpty())
        return 1;
    const wchar_t* pageName = page == 0 ? zeph::ZEPH_PAGE_PROJECT_TARGETS : zeph::ZEPH_PAGE_PROJECT_PROJECTED;
    if (di->SelectPage(Page(pageName)) != zeph::ZEPH_OK)
        return 1;
    // Names are matched as quoted strings; a quote in the name would end it.
    QString quoted = name;
    quoted.replace('"', QString());
    if (di->SetFilter(QStringLiteral("%1:\"%2\"").arg(2).arg(quoted), zeph::ZEPH_FILTER_EXACT) != zeph::ZEPH_OK)
        return 1;
    if (sortColumn != kUndefInt && sortOrder != kUndefInt)
        di->Sort(sortColumn, sortOrder == 2 ? 2 : 1);
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        if (page == 0) {
            auto* t = new sORQ_ImageTargetData();
            t->iFlags = CellInt(di.get(), row, 1);
            t->iNumber = CellInt(di.get(), row, 0);
            t->dX = CellDouble(di.get(), row, 3);
            t->dY = CellDouble(di.get(), row, 4);
            t->dSx = CellDouble(di.get(), row, 9);
            t->dSy = CellDouble(di.get(), row, 10);
            for (int k = 0; k < 4; ++k)
                t->dEllipse[k] = CellDouble(di.get(), row, 5 + k);
            static_cast<tvecImageTargetData*>(out)->append(t);
        } else {
            auto* t = new sORQ_ProjectedTargetData();
            t->iFlags = CellInt(di.get(), row, 1);
            t->iNumber = CellInt(di.get(), row, 0);
            t->dX = CellDouble(di.get(), row, 3);
            t->dY = CellDouble(di.get(), row, 4);
            static_cast<tvecProjectedTargetData*>(out)->append(t);
        }
    }
    return 1;
}

int qMod_CommonMeaMain::GetImageTargetData(int imageRow, tvecImageTargetData* list, int sortColumn, int sortOrder)
{
    ReadTargets(imageRow, 0, list, sortColumn, sortOrder);
    return 1;
}

int qMod_CommonMeaMain::GetProjectedTargetData(int imageRow, tvecProjectedTargetData* list, int sortColumn,
                                               int sortOrder)
{
    ReadTargets(imageRow, 1, list, sortColumn, sortOrder);
    return 1;
}

void qMod_CommonMeaMain::GetImageInfoData(int imageRow, sORQ_ImageInfoData* record)
{
    if (!record || !GetMeasureInterface())
        return;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::GetImageInfoData(int, sORQ_ImageInfoData*)");
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    record->iImageCount = rows;
    if (imageRow < 0 || imageRow >= rows)
        return;
    record->iCoded = CellInt(di.get(), imageRow, 4);
    record->iUncoded = CellInt(di.get(), imageRow, 5);
    record->dSigma = CellDouble(di.get(), imageRow, 18);
    for (int k = 0; k < 6; ++k)
        record->dPose[k] = CellDouble(di.get(), imageRow, 6 + k);
    record->sName = Cell(di.get(), imageRow, 3).ToString();
}

void qMod_CommonMeaMain::GetCameraCalibInfoData(int imageRow, sORQ_CameraCalibInfo* record)
{
    auto di = OpenSecond();
    if (!record || !di)
        return;
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
        return;
    const int images = gORQ_RowCount(di.get());
    if (imageRow < 0 || imageRow >= images)
        return;
    const int camera = CellInt(di.get(), imageRow, 2);
    if (di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_CAMERAS)) != zeph::ZEPH_OK ||
        di->SetFilter(QStringLiteral("%1=%2").arg(2).arg(camera), zeph::ZEPH_FILTER_FREETEXT) != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di.get());
    int row = -1;
    if (rows == images)
        row = imageRow;
    else if (rows == 1)
        row = 0;
    if (row < 0)
        return;
    static const int kColumns[10] = {6, 7, 5, 8, 9, 10, 11, 12, 13, 14};
    for (int k = 0; k < 10; ++k)
        record->dValues[k] = CellDouble(di.get(), row, kColumns[k]);
}

int qMod_CommonMeaMain::GetImageData(int imageRow, tORQ_ImageBuffer** out)
{
    return GetImageDataBrightened(imageRow, out, false);
}

int qMod_CommonMeaMain::GetImageDataBrightened(int imageRow, tORQ_ImageBuffer** out, bool brighten)
{
    if (!out)
        return 1;
    auto project = OpenSecond();
    QString storePath;
    {
        cORQ_DILockScope lock(project.get(), false);
        if (!lock.IsLocked() || imageRow < 0 ||
            project->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_IMAGES)) != zeph::ZEPH_OK)
            return 1;
        storePath = Cell(project.get(), imageRow, 20).ToString();
    }
    if (!storePath.startsWith(QLatin1String("stor:")))
        return 1;
    const QString base = m_measurementId.left(m_measurementId.lastIndexOf('/'));
    QString relative = storePath.mid(5);
    if (relative.startsWith('/'))
        relative.remove(0, 1);
    if (relative.contains(QLatin1String("..")))
        return 1;
    auto image = qORQ_BaseDI::Create(m_session, base + '/' + relative);
    cORQ_DILockScope lock(image.get(), false);
    if (!lock.IsLocked() || image->SelectPage(Page(zeph::ZEPH_PAGE_IMAGE_DEFAULT)) != zeph::ZEPH_OK)
        return 1;
    const sORQ_DataValue block = Cell(image.get(), 0, 1);
    if (block.iType != sORQ_DataValue::eBlob)
        return 1;
    const sORQ_DataValue table = brighten ? Cell(image.get(), 0, 2) : sORQ_DataValue();
    tORQ_ImageBuffer* copy = CopyImageBlock(block.baBlob.constData(), std::size_t(block.baBlob.size()),
                                            table.baBlob.constData(), std::size_t(table.baBlob.size()), brighten);
    if (!copy) {
        ORQ_LOG_WARN("GetImageDataBrightened(" << imageRow << "): the image block of " << block.baBlob.size()
                                               << " bytes was refused");
        return 1;
    }
    *out = copy;
    return 0;
}

tORQ_ImageBuffer* qMod_CommonMeaMain::CopyImageBlock(const void* data, std::size_t size, const void* table,
                                                     std::size_t tableSize, bool brighten)
{
    // The header decides how many bytes are read: it must fit the block.
    tORQ_ImageBuffer* copy = gORQ_CopyImageBuffer(data, size);
    // Only 8-bit grey images have a brightened form.
    if (!copy || !brighten || copy->iFormat != 1)
        return copy;
    if (!table || tableSize < 256 * 4) {
        std::free(copy);
        return nullptr;
    }
    const auto* lut = static_cast<const unsigned char*>(table);
    for (int y = 0; y < copy->iHeight; ++y) {
        unsigned char* row = copy->Pixels() + std::size_t(y) * std::size_t(copy->iBytesPerRow);
        for (int x = 0; x < copy->iWidth; ++x)
            row[x] = lut[std::size_t(row[x]) * 4 + 2];
    }
    return copy;
}

void qMod_CommonMeaMain::GetBundleProtocolString(QString* text)
{
    if (!text)
        return;
    text->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_BUNDLE)) != zeph::ZEPH_OK)
        return;
    *text = Cell(di.get(), 0, 0).ToString();
}

void qMod_CommonMeaMain::GetBundleSigma(QString* value, QString* unit)
{
    if (!value || !unit)
        return;
    value->clear();
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MAGIC_NUMBERS)) != zeph::ZEPH_OK)
        return;
    *value = gORQ_FormatMilliValue(CellDouble(di.get(), 0, 0), unit, ORQ_MOD_DEFAULT_DECIMALS);
}

// --- points ----------------------------------------------------------------------------------

void qMod_CommonMeaMain::DoSelection(int option)
{
    if (!GetMeasureInterface() || !m_measureDI)
        return;
    cORQ_ZephInterfaceLocker access(*m_measure, L"qMod_CommonMeaMain::DoSelection(eSelectionsOptions)");
    qORQ_BaseDI* di = m_measureDI.get();
    cORQ_DILockScope lock(di, true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    const int rows = gORQ_RowCount(di);
    for (int row = 0; row < rows; ++row) {
        if (di->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
            continue;
        const int64_t state = di->GetInt64(2);
        bool selected = (state & 0x100) != 0;
        switch (option) {
        case eSelect_All: selected = true; break;
        case eSelect_None: selected = false; break;
        case eSelect_Invert: selected = !selected; break;
        case eSelect_Coded: selected = (state & 0x400) != 0; break;
        case eSelect_Uncoded: selected = (state & 0x400) == 0; break;
        case eSelect_AdapterSource: selected = (state & 0x10000) != 0; break;
        case eSelect_AdapterTarget: selected = (state & 0x80) != 0; break;
        default: break;
        }
        const int64_t next = selected ? (state | 0x100) : (state & ~int64_t(0x100));
        if (next != state)
            di->SetData(2, sORQ_DataValue::Int64(next));
    }
    if (di->Post() != zeph::ZEPH_OK)
        di->Rollback();
}

void qMod_CommonMeaMain::DeactivateSelected()
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    bool changed = false;
    const int rows = gORQ_RowCount(di.get());
    for (int row = 0; row < rows; ++row) {
        if (di->MoveTo(unsigned(row)) != zeph::ZEPH_OK)
            continue;
        const int64_t state = di->GetInt64(2);
        if (!(state & 0x100))
            continue;
        if (di->SetData(2, sORQ_DataValue::Int64(state & ~int64_t(0x101))) == zeph::ZEPH_OK)
            changed = true;
    }
    if (di->Post() != zeph::ZEPH_OK) {
        di->Rollback();
        return;
    }
    if (changed)
        emit OnBundleStateChanged(true);
}

void qMod_CommonMeaMain::SetPointStates(const QList<QPair<int, qint64>>& states, int flag)
{
    auto di = OpenSecond();
    cORQ_DILockScope lock(di.get(), true);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_MEASURED_3D)) != zeph::ZEPH_OK ||
        di->BeginEdit() != zeph::ZEPH_OK)
        return;
    bool written = false;
    const int rows = gORQ_RowCount(di.get());
    for (const auto& s : states) {
        if (s.first < 0 || s.first >= rows || di->MoveTo(unsigned(s.first)) != zeph::ZEPH_OK)
            continue;
        if (di->SetData(2, sORQ_DataValue::Int64(s.second)) == zeph::ZEPH_OK)
            written = true;
    }
    if (di->Post() != zeph::ZEPH_OK) {
        di->Rollback();
        return;
    }
    if (written && flag == 1)
        emit OnBundleStateChanged(true);
}

// --- camera service ------------------------------------------------------------------------------

void qMod_CommonMeaMain::SetCameraServiceRunning(bool running)
{
    m_cameraState = running ? 1 : 0;
}

void qMod_CommonMeaMain::OnCameraServiceSuspended()
{
    int expected = 2;
    if (m_cameraState.compare_exchange_strong(expected, 3))
        m_cameraEvent->Set();
}

void qMod_CommonMeaMain::OnCameraServiceResumed()
{
    int expected = 4;
    if (m_cameraState.compare_exchange_strong(expected, 1))
        m_cameraEvent->Set();
}

bool qMod_CommonMeaMain::SuspendCameraService()
{
    if (m_cameraState == 0)
        return true;
    int expected = 1;
    if (!m_cameraState.compare_exchange_strong(expected, 2))
        return false;
    m_cameraEvent->Reset();
    if (m_cameraEvent->Wait(m_cameraTimeoutMs))
        return true;
    // The service did not answer: it keeps running.
    expected = 2;
    m_cameraState.compare_exchange_strong(expected, 1);
    ORQ_LOG_WARN("SuspendCameraService(): the camera service did not pause within " << m_cameraTimeoutMs << " ms");
    return false;
}

bool qMod_CommonMeaMain::ResumeCameraService()
{
    if (m_cameraState == 0)
        return true;
    int expected = 3;
    if (!m_cameraState.compare_exchange_strong(expected, 4))
        return false;
    m_cameraEvent->Reset();
    if (m_cameraEvent->Wait(m_cameraTimeoutMs))
        return true;
    expected = 4;
    m_cameraState.compare_exchange_strong(expected, 3);
    ORQ_LOG_WARN("ResumeCameraService(): the camera service did not resume within " << m_cameraTimeoutMs << " ms");
    return false;
}
