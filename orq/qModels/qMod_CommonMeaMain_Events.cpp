// The measurement model's answers to the kernel's events: progress, images,
// points and orientations as the measurement goes.
#include "qMod_CommonMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_AutoResetEvent.h"
#include "cORQ_Event.h"
#include "cORQ_Instance.h"
#include "cORQ_ProjectCommands.h"
#include "cORQ_ZephInterface.h"
#include "qMod_Support.h"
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
using qmodsupport::kUndefInt;
using qmodsupport::Page;
using qmodsupport::Cell;
using qmodsupport::CellInt;
using qmodsupport::CellDouble;
using qmodsupport::CellInt64;
using qmodsupport::ToFloat;
} // namespace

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
            m_lastRunFailed = false;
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
        case zeph::ZEPH_SUB_MEASURE_FINISHED:
            if (value & zeph::ZEPH_FINISHED_UNSAVED)
                ORQ_LOG_ERROR("the measurement's results could not be saved ("
                              << orqapi::MeasureRunFailure(m_measureDI.get()).toStdString()
                              << "); they stay loaded");
            if (value & zeph::ZEPH_FINISHED_UNMEASURED)
                ORQ_LOG_ERROR("the measurement left images unmeasured ("
                              << orqapi::MeasureRunFailure(m_measureDI.get()).toStdString() << ")");
            if (value & zeph::ZEPH_FINISHED_KEPT)
                ORQ_LOG_ERROR("the measurement failed ("
                              << orqapi::MeasureRunFailure(m_measureDI.get()).toStdString() << ")");
            // Results that stay loaded unsaved are not what the host asked
            // for either: the file does not hold them.
            if (value & (zeph::ZEPH_FINISHED_KEPT | zeph::ZEPH_FINISHED_UNSAVED))
                m_lastRunFailed = true;
            if (m_storedResultsOnly && value == 0)
                QueueStoredResults();
            else
                // The run's closing percentages, which no progress event brings.
                Queue(ReadProgress());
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

// A run that skips to the result computes nothing, so none of the events
// that bring a measurement's results comes on its way. The pages get the
// project's stored results in the order in which a run that measured,
// oriented and adjusted would have brought them, and so show a loaded
// project as they show it right after its measurement.
void qMod_CommonMeaMain::QueueStoredResults()
{
    auto* measured = static_cast<cORQ_EventImageMeasured*>(ReadImages(kUndefInt, false));
    auto* oriented = static_cast<cORQ_EventImageOriented*>(ReadImages(kUndefInt, true));
    auto* points = static_cast<cORQ_EventMeasured3dPnts*>(ReadMeasured3dPnts());
    const bool adjusted = points && !points->liNumbers.empty();
    auto* scales = adjusted ? static_cast<cORQ_EventScalesUpdated*>(ReadScales()) : nullptr;
    auto* magic = adjusted ? static_cast<cORQ_EventMagicNumbers*>(ReadMagicNumbers(false)) : nullptr;
    // The kernel keeps no percentages or counts of earlier runs across a
    // load: those of a run that did the steps whose results the project holds.
    auto* progress = static_cast<cORQ_EventProgress*>(ReadProgress());
    if (progress) {
        const int images = measured ? measured->iImageCount : 0;
        auto share = [images](int count) {
            return images > 0 && count != kUndefInt ? 100.0 * count / images : 0.0;
        };
        progress->dOverall = 100.0;
        progress->dMeasure = measured ? share(measured->iMeasuredCount) : 0.0;
        progress->dOrient = oriented ? share(oriented->iOrientedCount) : 0.0;
        progress->dAssign = progress->dAdjust = adjusted ? 100.0 : 0.0;
        if (scales) {
            progress->iScaleCount = int(scales->liScales.size());
            progress->iScalesFound = 0;
            for (const sORQ_EventScale& scale : scales->liScales)
                progress->iScalesFound += scale.dMeasured != FLT_MAX ? 1 : 0;
        }
        if (magic) {
            progress->dSigma0 = magic->dSigma0;
            progress->iAdaptersFound = magic->iAdaptersFound;
            progress->iAdapterCount = magic->iAdapterCount;
        }
    }
    Queue(measured);
    Queue(new cORQ_EventMeasurementState(5));
    Queue(oriented);
    Queue(new cORQ_EventMeasurementState(6));
    if (!adjusted) {
        // Nothing was adjusted yet: no adjustment to report.
        Queue(points);
        Queue(progress);
        return;
    }
    Queue(new cORQ_EventMeasurementState(2));
    Queue(progress);
    Queue(points);
    Queue(scales);
    Queue(magic);
    Queue(ReadImages(kUndefInt, true));
    Queue(new cORQ_EventMeasurementState(3));
    QMetaObject::invokeMethod(this, [this] { emit OnBundleStateChanged(false); }, Qt::QueuedConnection);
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
