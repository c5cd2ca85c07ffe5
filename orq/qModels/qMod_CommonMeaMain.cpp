#include "qMod_CommonMeaMain.h"

#include "ORQ_Log.h"
#include "ORQ_ModFormat.h"
#include "ORQ_ModKernel.h"
#include "cORQ_ApiSupport.h"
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

using qmodsupport::Cell;
using qmodsupport::Page;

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
    m_projectRefusal.clear();
    m_projectRefusalCode = 0;
    if (!m_di) {
        NoteProjectRefusal(zeph::ZEPH_E_HANDLE);
        return 1;
    }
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
        NoteProjectRefusal(r);
        ORQ_LOG_WARN("CreateProject(" << name.toStdString() << ", template " << templateId.toStdString()
                                      << "): refused (" << r << "): " << m_projectRefusal.toStdString());
        return 1;
    }
    CreateMeasureInterface(true);
    return 0;
}

int qMod_CommonMeaMain::OpenProject(const QString& measurementId)
{
    m_projectRefusal.clear();
    m_projectRefusalCode = 0;
    if (!SelectProject(measurementId)) {
        if (m_projectRefusal.isEmpty())
            NoteProjectRefusal(measurementId.isEmpty() ? zeph::ZEPH_E_ARGUMENT : zeph::ZEPH_E_HANDLE);
        return 1;
    }
    CreateMeasureInterface(true);
    return 0;
}

bool qMod_CommonMeaMain::SelectProject(const QString& measurementId)
{
    if (!m_di || measurementId.isEmpty())
        return false;
    const QString ranOn = m_di->GetCurrentPath();
    const int r = RunCommandRow(
        m_di.get(), {{kPcCommand, sORQ_DataValue::Int(kCmdOpen)}, {kPcName, sORQ_DataValue::String(measurementId)}},
        true);
    if (r != zeph::ZEPH_OK) {
        NoteProjectRefusal(r);
        ORQ_LOG_WARN("OpenProject(" << measurementId.toStdString() << "): refused (" << r
                                    << "): " << m_projectRefusal.toStdString());
        return false;
    }
    // An open done says beside, on the row that ran (on the object it ran
    // on: the interface now stands for the project), what it put back of a
    // save cut off.
    int opened = 0;
    if (std::unique_ptr<qORQ_BaseDI> row = orqapi::OpenInterface(ranOn, &opened)) {
        unsigned rows = 0;
        if (row->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMMAND)) == zeph::ZEPH_OK &&
            row->GetRowCount(&rows) == zeph::ZEPH_OK && rows > 0) {
            const QString notes = Cell(row.get(), int(rows) - 1, zeph::ZEPH_COL_PCMD_REASON).ToString();
            if (!notes.isEmpty())
                ORQ_LOG_WARN("OpenProject(" << measurementId.toStdString() << "): " << notes.toStdString());
        }
    }
    return true;
}

void qMod_CommonMeaMain::NoteProjectRefusal(int code)
{
    m_projectRefusalCode = code;
    m_projectRefusal.clear();
    // The kernel's reason stands on the row that ran, the page's last one;
    // a row that never reached the kernel has none.
    unsigned rows = 0;
    if (m_di && m_di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMMAND)) == zeph::ZEPH_OK &&
        m_di->GetRowCount(&rows) == zeph::ZEPH_OK && rows > 0 &&
        Cell(m_di.get(), int(rows) - 1, zeph::ZEPH_COL_PCMD_RESULT).ToInt() == code)
        m_projectRefusal = Cell(m_di.get(), int(rows) - 1, zeph::ZEPH_COL_PCMD_REASON).ToString();
    if (m_projectRefusal.isEmpty())
        m_projectRefusal = code == zeph::ZEPH_E_HANDLE ? QStringLiteral("no connection to the kernel")
                                                       : QStringLiteral("the kernel refused it (code %1)").arg(code);
}

void qMod_CommonMeaMain::AddImages(int cameraIndex, const QStringList& files)
{
    AddImagesTellingRefusals(cameraIndex, files);
}

bool qMod_CommonMeaMain::SetMeasureParameters(int flags)
{
    if (!m_di)
        return false;
    m_storedResultsOnly = (flags & kSkipToResult) != 0;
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
    m_startRefusal.clear();
    const int r = m_di->Execute();
    if (r != zeph::ZEPH_OK) {
        // A refused start is a failed run: the reason stands on the command row.
        m_startRefusal = orqapi::MeasureRunFailure(m_di.get());
        m_lastRunFailed = true;
        ORQ_LOG_WARN("ExecuteMeasureCommand(): the kernel refused the measurement (" << r << "): "
                                                                                      << m_startRefusal.toStdString());
    }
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

QString qMod_CommonMeaMain::AddImagesTellingRefusals(int cameraIndex, const QStringList& files)
{
    QStringList lines;
    for (const sAddRefusal& refusal : AddImagesWithRefusals(cameraIndex, files))
        lines << refusal.line;
    return lines.join('\n');
}

QList<qMod_CommonMeaMain::sAddRefusal> qMod_CommonMeaMain::AddImagesWithRefusals(int cameraIndex,
                                                                                 const QStringList& files)
{
    if (!m_di) {
        if (files.isEmpty())
            return {};
        ORQ_LOG_WARN("AddImages(" << cameraIndex << "): no project to add " << files.join(", ").toStdString() << " to");
        return {{files.join(", ") + ": no project to add the images to", zeph::ZEPH_ADD_REFUSED}};
    }
    const int r = RunCommandRow(m_di.get(),
                                {{kPcCommand, sORQ_DataValue::Int(kCmdAddImages)},
                                 {kPcCamera, sORQ_DataValue::Int(cameraIndex)},
                                 {kPcPaths, sORQ_DataValue::StringList(files)}},
                                true);
    // The kernel adds what it can; the row that ran names each file it
    // refused and why.
    const QList<sAddRefusal> refusals = RefusalsOfLastAdd(files);
    QStringList lines;
    for (const sAddRefusal& refusal : refusals) {
        lines << refusal.line;
        if (refusal.outcome == zeph::ZEPH_ADD_MISFIT)
            m_resolutionMisfits << refusal.line;
    }
    if (r != zeph::ZEPH_OK || !refusals.isEmpty())
        ORQ_LOG_WARN("AddImages(" << cameraIndex << "): not every photograph was added ("
                                  << (refusals.isEmpty() ? "the kernel reported " + std::to_string(r)
                                                         : lines.join("; ").toStdString())
                                  << ")");
    emit ImagesAdded();
    return refusals;
}

QStringList qMod_CommonMeaMain::TakeResolutionMisfits()
{
    QStringList misfits;
    misfits.swap(m_resolutionMisfits);
    return misfits;
}

QList<qMod_CommonMeaMain::sAddRefusal> qMod_CommonMeaMain::RefusalsOfLastAdd(const QStringList& files)
{
    // The outcome stands on the row that ran (the page keeps the last few):
    // its result and, for a refusal, each refused file with its reason
    // ("<file>: <reason>; <file>: ...") and the state of each path.
    unsigned rows = 0;
    const bool ran = m_di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_COMMAND)) == zeph::ZEPH_OK &&
                     m_di->GetRowCount(&rows) == zeph::ZEPH_OK && rows > 0 &&
                     Cell(m_di.get(), int(rows) - 1, kPcCommand).ToInt() == kCmdAddImages &&
                     Cell(m_di.get(), int(rows) - 1, kPcPaths).lsValues == files;
    if (!ran) {
        if (files.isEmpty())
            return {};
        return {{files.join(", ") + ": the kernel did not take the command to add them", zeph::ZEPH_ADD_REFUSED}};
    }
    const int row = int(rows) - 1;
    if (Cell(m_di.get(), row, zeph::ZEPH_COL_PCMD_RESULT).ToInt() == zeph::ZEPH_OK)
        return {};
    QString why = Cell(m_di.get(), row, zeph::ZEPH_COL_PCMD_REASON).ToString();
    if (why.isEmpty())
        return {{files.join(", ") + ": the kernel added not every image and gave no reason", zeph::ZEPH_ADD_REFUSED}};
    // The refused paths in their order with their states; a row without
    // states (or with other ones) counts each as refused.
    const QVector<int> states = Cell(m_di.get(), row, zeph::ZEPH_COL_PCMD_OUTCOMES).liValues;
    QList<QPair<QString, int>> refused;
    for (int k = 0; k < files.size(); ++k) {
        const int state = states.size() == files.size() ? states[k] : int(zeph::ZEPH_ADD_REFUSED);
        if (state != zeph::ZEPH_ADD_ADDED)
            refused << qMakePair(files[k], state);
    }
    // One refusal a line: the kernel joins them with "; " before each file's name.
    bool named = false;
    for (const QString& file : files) {
        why.replace("; " + file + ": ", "\n" + file + ": ");
        named = named || why.startsWith(file + ": ");
    }
    // A refusal of the whole command (the project being measured) names no
    // file: it stands for each of them.
    if (!named)
        return {{files.join(", ") + ": " + why, zeph::ZEPH_ADD_REFUSED}};
    // Each line takes the state of the first refused path it names that no
    // earlier line took (a path given twice: added once, refused once).
    QList<sAddRefusal> out;
    for (const QString& line : why.split('\n', Qt::SkipEmptyParts)) {
        sAddRefusal refusal{line, zeph::ZEPH_ADD_REFUSED};
        for (int k = 0; k < refused.size(); ++k)
            if (line.startsWith(refused[k].first + ": ")) {
                refusal.outcome = refused[k].second;
                refused.removeAt(k);
                break;
            }
        out << refusal;
    }
    return out;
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

QString qMod_CommonMeaMain::GetProjectName()
{
    std::unique_ptr<qORQ_BaseDI> di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage(Page(zeph::ZEPH_PAGE_PROJECT_DEFAULT)) != zeph::ZEPH_OK ||
        gORQ_RowCount(di.get()) < 1)
        return QString();
    return Cell(di.get(), 0, 0).ToString();
}

bool qMod_CommonMeaMain::GetProjectSettingFlag(int column)
{
    std::unique_ptr<qORQ_BaseDI> di = OpenSecond();
    cORQ_DILockScope lock(di.get(), false);
    if (!lock.IsLocked() || di->SelectPage("Project_Settings") != zeph::ZEPH_OK || gORQ_RowCount(di.get()) < 1)
        return false;
    return Cell(di.get(), 0, column).ToBool();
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
