// Measurements without GUI, loading, closing, importing and exporting
// projects through the C API: command rows of the kernel's Project_Command.
#include "cORQ_Instance.h"

#include "ORQ_API.h"
#include "ORQ_Log.h"
#include "ZEPH_Kernel.h"
#include "cORQ_ApiSupport.h"
#include "cORQ_ProjectCommands.h"
#include "qORQ_BaseDI.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cwchar>
#include <condition_variable>
#include <mutex>

using namespace orqapi;

namespace {
ORQ_LOGGER("velmar.ORQ.Measurement")

// A measurement identifier is the project's object path.
bool IsMeasurementId(const wchar_t* id)
{
    return IsPath(id) && QString::fromWCharArray(id).startsWith("/projects/");
}

} // namespace

// A measurement without GUI: the kernel's measure interface on the project,
// whose events (on the kernel's thread) report progress and the end.
struct sORQ_NoGuiRun : std::enable_shared_from_this<sORQ_NoGuiRun> {
    QString id;
    std::unique_ptr<qORQ_BaseDI> measure;
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    bool stopped = false;
    bool failed = false;   // the adjustment found no result
    bool unsaved = false;  // the project file could not be written at the end
    bool unmeasured = false; // images were left unmeasured: their pixels did not read
    QString failure;       // the kernel's reason, for the log
    QString details;       // what the protocol says of a failed adjustment
    bool waited = false;
    bool released = false; // the library was released before the end

    // Wakes every waiter: the library goes.
    void Release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    ~sORQ_NoGuiRun()
    {
        // After this returns the callback runs no more.
        if (measure)
            measure->SetEventCB(nullptr, nullptr);
    }

    // The lines of the measurement's protocol (the adjustment's, then the
    // run's notes); none when it cannot be read.
    QStringList ProtocolLines()
    {
        QString text;
        try {
            if (measure->SelectPage("Project_Bundle") == 0 && measure->Begin() == 0)
                text = measure->GetString(0);
        } catch (...) {
        }
        return text.split('\n', Qt::SkipEmptyParts);
    }

    // The last line of the protocol, where the kernel writes why a step
    // failed.
    QString AdjustmentFailure()
    {
        const QStringList lines = ProtocolLines();
        return lines.isEmpty() ? QString("no reason given") : lines.last().trimmed();
    }

    // Why a failed run failed, from its protocol, for the one log line a
    // host without the dialog reads: the kernel's checks (reference points,
    // coded targets read, the counts), how many images went unoriented or
    // unmeasured with the first reasons, and a note that the targets look
    // of the other colour. The template's fields are named as a host sets
    // them.
    QString FailureDetails()
    {
        // The steps' lines ("image N: ...", "image N (file) not measured: ...")
        // and the adjustment's line for each image it found unoriented.
        static const QRegularExpression imageReason("^(?:image (\\d+)[: ]|Image (\\d+): not oriented\\b)");
        static const QRegularExpression colourNote("^Image \\d+: .*(target colour|another code set)");
        QStringList checks, reasons; // the first reason of each image
        QStringList images;
        QString colour;
        for (const QString& line : ProtocolLines()) {
            const QString text = line.trimmed();
            const QRegularExpressionMatch image = imageReason.match(text);
            if (text.startsWith("Check: ")) {
                checks << text.mid(7);
            } else if (image.hasMatch()) {
                const QString number = image.captured(1).isEmpty() ? image.captured(2) : image.captured(1);
                if (!images.contains(number)) {
                    images << number;
                    reasons << text;
                }
            } else if (colour.isEmpty() && colourNote.match(text).hasMatch()) {
                colour = text;
            }
        }
        QStringList parts = checks;
        if (!reasons.isEmpty())
            parts << QString("%1 images not oriented or not measured, the first: %2")
                         .arg(reasons.size())
                         .arg(QStringList(reasons.mid(0, 3)).join("; "));
        if (!colour.isEmpty())
            parts << colour;
        QString text = parts.join("; ");
        text.replace("the template's code set (", "the template's code set (iMeasureCode; ");
        text.replace("the template's code set must", "the template's code set (iMeasureCode) must");
        text.replace("the template's target colour (", "the template's target colour (iMeasureColor: ");
        text.replace("no reference set", "no reference set in the template's components");
        return text;
    }

    // What the run noted of single images (a search that kept no target and
    // the limit that rejected most of its candidates, an image the stages
    // could not use): the protocol's "Image N: ..." lines other than the
    // adjustment's own line per image; and the warnings that make the
    // quality verdict "passed with warnings" (a scale bar that disagrees
    // with the reference points, points missing, ...). A host without the
    // dialog reads them in the log, not in the protocol inside the project
    // file.
    void LogRunNotes()
    {
        static const QRegularExpression note("^(?:Image \\d+: (?!X |not oriented$)|Warning: )");
        for (const QString& line : ProtocolLines())
            if (note.match(line).hasMatch())
                ORQ_LOG_WARN("Project_StartMeasureNoGUI: " << id.toStdString() << ": " << line.trimmed().toStdString());
    }

    static int OnEvent(const zeph::sZEPH_Event* event, void* user)
    {
        if (!event || !user || event->iEvent != zeph::ZEPH_EVENT_MEASURE)
            return 0;
        // The host's callback may release the library and with it the run:
        // it stays alive until this event is handled.
        std::shared_ptr<sORQ_NoGuiRun> run;
        try {
            run = static_cast<sORQ_NoGuiRun*>(user)->shared_from_this();
        } catch (const std::bad_weak_ptr&) {
            return 0;
        }
        // The run's measure interface stays on its project after the end,
        // and hears the runs that follow there (a measurement dialog's on
        // the project loaded again): they are not this run's, nor the
        // host's progress.
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(run->mutex);
            ended = run->finished;
        }
        if (ended) {
            zeph::gZEPH_InteractiveDI_SignalUpdateReady(run->measure->GetHandle());
            return 0;
        }
        try {
            if (run->measure->SelectPage("Project_Progress") == 0 && run->measure->Begin() == 0) {
                sORQ_NoGUIProgressInfo info;
                info.dOverallProgress = run->measure->GetDouble(2);
                info.dMeasureProgress = run->measure->GetDouble(3);
                info.dOrientProgress = run->measure->GetDouble(4);
                info.dAssignProgress = run->measure->GetDouble(5);
                if (cORQ_Instance* instance = cORQ_Instance::Get())
                    instance->CallNoGUIProgressCallback(&info);
            }
        } catch (...) {
            ORQ_LOG_ERROR("Project_StartMeasureNoGUI: a progress event of the measurement could not be handled");
        }
        if (event->iSubCode == zeph::ZEPH_SUB_BUNDLE_FINISHED && event->llValue != 0) {
            const QString why = run->AdjustmentFailure();
            const QString details = run->FailureDetails();
            std::lock_guard<std::mutex> lock(run->mutex);
            run->failed = true;
            run->failure = why;
            run->details = details;
        }
        if (event->iSubCode == zeph::ZEPH_SUB_MEASURE_FINISHED) {
            run->LogRunNotes();
            const bool unsaved = (event->llValue & zeph::ZEPH_FINISHED_UNSAVED) != 0;
            const bool unmeasured = (event->llValue & zeph::ZEPH_FINISHED_UNMEASURED) != 0;
            const bool kept = (event->llValue & zeph::ZEPH_FINISHED_KEPT) != 0;
            const QString why =
                unsaved || unmeasured || kept ? orqapi::MeasureRunFailure(run->measure.get()) : QString();
            std::lock_guard<std::mutex> lock(run->mutex);
            run->finished = true;
            run->stopped = (event->llValue & zeph::ZEPH_FINISHED_STOPPED) != 0;
            run->unsaved = unsaved;
            run->unmeasured = unmeasured;
            if (unsaved || unmeasured)
                run->failure = why;
            if (kept) {
                run->failed = true;
                run->failure = why;
            }
            run->changed.notify_all();
        }
        // The kernel waits for this before it goes on.
        zeph::gZEPH_InteractiveDI_SignalUpdateReady(run->measure->GetHandle());
        return 0;
    }
};

namespace orqapi {

int RunProjectCommand(qORQ_BaseDI* di, const sORQ_CommandRow& row, QString* why)
{
    int r = di->SelectPage("Project_Command");
    if (r == 0)
        r = di->BeginEdit();
    for (const auto& [column, value] : row.values) {
        if (r != 0)
            break;
        r = di->SetData(column, value);
    }
    if (r == 0)
        r = di->Post();
    if (r != 0) {
        di->Rollback();
        if (why)
            *why = QString::fromStdString("the command was refused, " + KernelReason(r));
        return Code(r);
    }
    const QString ranOn = di->GetCurrentPath();
    const int k = di->Execute();
    // The outcome stands on the row that ran (for a command done, what it
    // says beside, such as earlier files it put back); the kernel's result
    // when the row gives no reason for a refusal. A create, open or load
    // done moved the interface onto the project: the row is read on the
    // object it ran on.
    std::unique_ptr<qORQ_BaseDI> ranOnDI;
    qORQ_BaseDI* rowOf = di;
    if (why && k == 0 && !ranOn.isEmpty() && di->GetCurrentPath() != ranOn) {
        int opened = 0;
        ranOnDI = OpenInterface(ranOn, &opened);
        rowOf = ranOnDI.get();
    }
    if (why && rowOf && rowOf->SelectPage("Project_Command") == 0) {
        unsigned rows = 0;
        if (rowOf->GetRowCount(&rows) == 0 && rows > 0 && rowOf->MoveTo(rows - 1) == 0)
            *why = rowOf->GetString(kPcResultText);
    }
    if (k == 0)
        return orq_Success;
    if (why && why->isEmpty())
        *why = QString::fromStdString(KernelReason(k));
    switch (k) {
    case zeph::ZEPH_E_ARGUMENT:
    case zeph::ZEPH_E_NOT_FOUND: return orq_InputInvalid;
    case zeph::ZEPH_E_LOCKED: return orq_LockingDataFailed;
    default: return orq_Failed;
    }
}

QString MeasureRunFailure(qORQ_BaseDI* di)
{
    QString text;
    try {
        unsigned rows = 0;
        if (di->SelectPage("Project_Command") == 0 && di->GetRowCount(&rows) == 0)
            for (unsigned r = rows; r-- > 0 && text.isEmpty();)
                if (di->MoveTo(r) == 0 && di->GetInt(kPcCommand) == kPrjMeasure)
                    text = di->GetString(kPcResultText);
    } catch (...) {
    }
    return text.isEmpty() ? QString("no reason given") : text;
}

} // namespace orqapi

namespace {

// Runs a command on a project the kernel has loaded (4 when it has not).
// A refused command that writes a file names it: the kernel's reason may
// name only its folder.
int RunOnProject(const wchar_t* id, const sORQ_CommandRow& row, const char* what, const QString& target = QString())
{
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenInterface(QString::fromWCharArray(id), &r);
    if (!di)
        return r;
    QString why;
    r = RunProjectCommand(di.get(), row, &why);
    if (r != 0)
        ORQ_LOG_WARN(what << ": the kernel refused (" << why.toStdString() << ")"
                          << (target.isEmpty() ? std::string() : "; not written: " + target.toStdString()));
    else if (!why.isEmpty())
        ORQ_LOG_WARN(what << ": " << why.toStdString()
                          << (target.isEmpty() ? std::string() : "; written: " + target.toStdString()));
    return r;
}

// What loading or importing a project file answers (ORQ_API.h): the kernel's
// refusals of a lock as 5, of the input as 4, anything else as 1.
int ProjectFileResult(int r)
{
    return r == orq_Success || r == orq_LockingDataFailed || r == orq_InputInvalid ? r : orq_Failed;
}

// The project of a start until the start succeeds: discarded on every other
// way out of it, an exception included.
class cORQ_RefusedStartProject {
public:
    cORQ_RefusedStartProject(qORQ_BaseDI* project, const QString& path) : m_project(project), m_path(path) {}
    ~cORQ_RefusedStartProject()
    {
        if (!m_project)
            return;
        try {
            QString left;
            if (RunProjectCommand(m_project,
                                  sORQ_CommandRow().Set(kPcCommand, sORQ_DataValue::Int(kPrjDiscard)), &left) != 0)
                ORQ_LOG_WARN("Project_StartMeasureNoGUI: the refused project "
                             << m_path.toStdString() << " could not be removed (" << left.toStdString() << ")");
        } catch (...) {
            ORQ_LOG_WARN("Project_StartMeasureNoGUI: the refused project " << m_path.toStdString()
                                                                         << " could not be removed");
        }
    }
    cORQ_RefusedStartProject(const cORQ_RefusedStartProject&) = delete;
    cORQ_RefusedStartProject& operator=(const cORQ_RefusedStartProject&) = delete;
    // The start succeeded: the project stays.
    void Keep() { m_project = nullptr; }

private:
    qORQ_BaseDI* m_project;
    QString m_path;
};

// A project name from the date and time when the host gave none.
QString DefaultProjectName()
{
    return "Measurement " + QDateTime::currentDateTime().toString("yyyy-MM-dd hh-mm-ss-zzz");
}


// Whether the caller's id buffer names a measurement to measure again: a
// text beginning with the identifier's "/projects/". *toOpen is that
// identifier, or empty when it does not end within the buffer (or a path).
// Read no further than the buffer: a host may hand an output buffer it
// never filled.
bool NamesMeasurementToOpen(const wchar_t* id, unsigned capacity, QString* toOpen)
{
    static const wchar_t kPrefix[] = L"/projects/";
    const std::size_t prefix = sizeof kPrefix / sizeof kPrefix[0] - 1;
    if (capacity <= prefix || std::wcsncmp(id, kPrefix, prefix) != 0)
        return false;
    const std::size_t length = FieldLength(id, capacity);
    if (length < capacity && length <= kMaxPathLength)
        *toOpen = QString::fromWCharArray(id, int(length));
    return true;
}

// A new project from the template, named as the host asked.
int CreateFromTemplate(qORQ_BaseDI* project, const QString& name, const QString& templateId, const QString& folder)
{
    QString why;
    const int r = RunProjectCommand(
        project,
        sORQ_CommandRow()
            .Set(kPcName, sORQ_DataValue::String(name))
            .Set(kPcTemplate, sORQ_DataValue::String(templateId))
            .Set(kPcCommand, sORQ_DataValue::Int(kPrjCreate))
            .Set(kPcDirectory, sORQ_DataValue::String(folder)),
        &why);
    if (r != 0)
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: the project " << name.toStdString()
                                                                << " could not be created from the template "
                                                                << templateId.toStdString() << " ("
                                                                << why.toStdString() << ")");
    return r;
}

// The measurement named, loaded or read from its project file in the
// project directory; its run follows the settings stored with it.
int OpenForFurtherRun(qORQ_BaseDI* project, const QString& measurementId, const QString& folder)
{
    QString why;
    const int r = RunProjectCommand(
        project,
        sORQ_CommandRow()
            .Set(kPcName, sORQ_DataValue::String(measurementId))
            .Set(kPcCommand, sORQ_DataValue::Int(kPrjOpen))
            .Set(kPcDirectory, sORQ_DataValue::String(folder)),
        &why);
    if (r != 0) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: no measurement " << measurementId.toStdString() << " to measure again ("
                                                                   << why.toStdString() << ")");
        return r == orq_LockingDataFailed ? r : orq_InputInvalid;
    }
    return orq_Success;
}

// The host's images, camera by camera. A further run's project keeps the
// images the kernel took before one it refused (they are in its file
// already, and its next run measures them): the log says which.
int AddStartImages(qORQ_BaseDI* project, const QString& path, const std::map<int, QStringList>& images, bool further)
{
    int added = 0;
    for (const auto& [camera, files] : images) {
        QString why;
        const int r = RunProjectCommand(project,
                                        sORQ_CommandRow()
                                            .Set(kPcCommand, sORQ_DataValue::Int(kPrjAddImages))
                                            .Set(kPcCamera, sORQ_DataValue::Int(camera))
                                            .Set(kPcPaths, sORQ_DataValue::StringList(files)),
                                        &why);
        if (r != 0) {
            ORQ_LOG_WARN("Project_StartMeasureNoGUI: images of camera " << camera << " not added (" << why.toStdString()
                                                                        << ")"
                                                                        << (further
                                                                                ? "; nothing was measured; the "
                                                                                  "images the kernel took stay in " +
                                                                                      path.toStdString() +
                                                                                      " for its next run"
                                                                                : std::string()));
            return r;
        }
        added += files.size();
    }
    if (further)
        ORQ_LOG_INFO("Project_StartMeasureNoGUI: " << path.toStdString() << " is measured again with " << added
                                                   << " images added");
    return orq_Success;
}

// The measure command: the steps the flags switch off, and how a further
// run treats the images and points of before. Acquisition of further
// images needs the dialog and never runs here.
sORQ_CommandRow MeasureCommandRow(int flags)
{
    auto on = [flags](int flag) { return sORQ_DataValue::Flag((flags & flag) == 0); };
    auto set = [flags](int flag) { return sORQ_DataValue::Flag((flags & flag) != 0); };
    return sORQ_CommandRow()
        .Set(kPcCommand, sORQ_DataValue::Int(kPrjMeasure))
        .Set(kPcAdditional, sORQ_DataValue::Flag(false))
        .Set(kPcMeasure, on(orq_MeasureFlag_NoImageMeasurement))
        .Set(kPcOrient, on(orq_MeasureFlag_NoImageOrientation))
        .Set(kPcAssign, on(orq_MeasureFlag_NoPointAssignment))
        .Set(kPcBundle, on(orq_MeasureFlag_NoFinalAdjustment))
        .Set(kPcAdapters, on(orq_MeasureFlag_NoAdapterSearch))
        .Set(kPcSort, on(orq_MeasureFlag_NoImageSort))
        .Set(kPcRemeasure, set(orq_MeasureFlag_ReMeasureAllImages))
        .Set(kPcReorient, set(orq_MeasureFlag_ReOrientAllImages))
        .Set(kPcKeepAssign, set(orq_MeasureFlag_KeepPointAssignment));
}

} // namespace

int cORQ_Instance::Project_StartMeasureNoGUI(wchar_t* id, unsigned capacity, int flags)
{
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    // Every start takes what was set for it, also one that is refused: the
    // next start must not measure this one's images as well.
    QString templateId;
    bool templateLock = false;
    const bool hasTemplate = TakePendingTemplate(&templateId, &templateLock) && !templateId.isEmpty();
    QString name;
    int nameLock = 0;
    const bool hasName = TakePendingProjectName(&name, &nameLock) && !name.isEmpty();
    if (!hasName)
        name = DefaultProjectName();
    const std::map<int, QStringList> images = GetPendingImages();
    ClearPendingImages();

    if (!id || capacity == 0 || flags < 0 || flags > kMaxMeasureFlags)
        return orq_InputInvalid;
    // Without a template, a measurement identifier in id asks for a further
    // run of that measurement. With one the start makes a new measurement
    // whatever id holds: a host that starts one measurement after another
    // keeps the last one's identifier in its buffer.
    QString toOpen;
    const bool further = !hasTemplate && NamesMeasurementToOpen(id, capacity, &toOpen);
    if (further && toOpen.isEmpty()) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: the measurement identifier in id does not end within "
                     << capacity << " characters");
        id[0] = 0;
        return orq_InputInvalid;
    }
    // A further run's id keeps naming its measurement, also when the run is
    // refused: the measurement stays loaded as it was.
    if (!further)
        id[0] = 0;
    if (m_noGuiRun) {
        std::lock_guard<std::mutex> lock(m_noGuiRun->mutex);
        if (!m_noGuiRun->finished) {
            ORQ_LOG_WARN("Project_StartMeasureNoGUI: another measurement runs (" << m_noGuiRun->id.toStdString()
                                                                                << "); template, name and images of "
                                                                                   "this start are dropped");
            return orq_LockingDataFailed;
        }
    }
    if (further && hasName) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: id names the measurement "
                     << toOpen.toStdString()
                     << " to measure again, and a name (gORQ_Project_SetName) was set as for a new one; a further "
                        "run keeps the project's name");
        return orq_InputInvalid;
    }
    if (!further && !hasTemplate) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: no template (gORQ_Project_UseTemplate), and id names no "
                     "measurement to measure again");
        return orq_InputInvalid;
    }

    int r = 0;
    std::unique_ptr<qORQ_BaseDI> project = OpenInterface(QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), &r);
    if (!project)
        return r;
    const QString folder = QString::fromStdWString(GetProjectDirectory());
    r = further ? OpenForFurtherRun(project.get(), toOpen, folder)
                : CreateFromTemplate(project.get(), name, templateId, folder);
    if (r != 0)
        return r;
    // The command interface now stands on the project. A new project that
    // is refused from here on, by any exit (an exception too), leaves
    // nothing behind: the host has no identifier to close or delete it
    // with, and its name must stay free. A measured project stays as it
    // was loaded.
    const QString path = project->GetCurrentPath();
    cORQ_RefusedStartProject refused(further ? nullptr : project.get(), path);
    if (FieldLength(path.toStdWString().c_str(), capacity) >= capacity) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: the identifier " << path.toStdString() << " does not fit "
                                                                   << capacity << " characters");
        return orq_InputInvalid;
    }
    r = AddStartImages(project.get(), path, images, further);
    if (r != 0)
        return r;

    auto run = std::make_shared<sORQ_NoGuiRun>();
    run->id = path;
    zeph::hZEPH_Interface handle = nullptr;
    const std::wstring wpath = path.toStdWString();
    const int k = GetConduit()->CreateMeasureDI(wpath.c_str(), &handle);
    if (k != 0 || !handle) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: the kernel gave no measure interface (" << k << ")");
        return Code(k ? k : zeph::ZEPH_E_FAILED);
    }
    run->measure = std::make_unique<qORQ_BaseDI>(handle);
    run->measure->SetEventCB(&sORQ_NoGuiRun::OnEvent, run.get());

    QString why;
    r = RunProjectCommand(project.get(), MeasureCommandRow(flags), &why);
    if (r != 0) {
        ORQ_LOG_WARN("Project_StartMeasureNoGUI: the measurement " << path.toStdString() << " did not start ("
                                                                   << why.toStdString() << ")");
        run.reset();
        return r;
    }
    refused.Keep();
    m_noGuiRun = run;
    m_activeMeasurement = path;
    return CopyOut(path, id, capacity);
}

std::shared_ptr<sORQ_NoGuiRun> cORQ_Instance::TakeNoGuiRun()
{
    std::shared_ptr<sORQ_NoGuiRun> run;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    run.swap(m_noGuiRun);
    m_activeMeasurement.clear();
    return run;
}

void cORQ_Instance::ReportReleased(const std::shared_ptr<sORQ_NoGuiRun>& run)
{
    if (run)
        run->Release();
}

int cORQ_Instance::Project_WaitForMeasurementNoGUI(const wchar_t* id, int milliseconds)
{
    if (!IsTextWithin(id, kMaxPathLength))
        return orq_InputInvalid;
    std::shared_ptr<sORQ_NoGuiRun> run;
    {
        std::lock_guard<std::recursive_mutex> api(m_apiMutex);
        run = m_noGuiRun;
    }
    // An empty identifier stands for the measurement started last.
    if (!run || (id[0] && run->id != QString::fromWCharArray(id)))
        return orq_NotRunning;
    std::unique_lock<std::mutex> lock(run->mutex);
    if (run->waited)
        return orq_NotRunning;
    auto done = [&] { return run->finished || run->released; };
    if (milliseconds < 0)
        run->changed.wait(lock, done);
    else if (!run->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), done))
        return orq_Timeout;
    if (!run->finished)
        return orq_NotInitialized;
    run->waited = true;
    // Results that could not be saved are a failure even of a stopped run:
    // they stay loaded, and the host learns why.
    if (run->unsaved) {
        ORQ_LOG_ERROR("Project_WaitForMeasurementNoGUI: the measurement " << run->id.toStdString()
                                                                          << " failed: its results could not be saved ("
                                                                          << run->failure.toStdString() << ")");
        return orq_Failed;
    }
    // An image left unmeasured fails the run: its points are missing from
    // results that would otherwise look whole.
    if (run->unmeasured) {
        ORQ_LOG_ERROR("Project_WaitForMeasurementNoGUI: the measurement " << run->id.toStdString()
                                                                          << " failed: an image went unmeasured ("
                                                                          << run->failure.toStdString() << ")");
        return orq_Failed;
    }
    if (run->stopped)
        return orq_Canceled;
    if (run->failed) {
        // Where the whole protocol is: the project file of the measurement.
        const QString name = run->id.section('/', 2, 2);
        const QString file = QString::fromStdWString(GetProjectDirectory()) + "/" + name + "/" + name + ".xpk";
        ORQ_LOG_ERROR("Project_WaitForMeasurementNoGUI: the measurement "
                      << run->id.toStdString() << " failed: the bundle adjustment found no result ("
                      << run->failure.toStdString() << ")"
                      << (run->details.isEmpty() ? std::string() : "; " + run->details.toStdString())
                      << "; the whole protocol is the bundle protocol in " << file.toStdString()
                      << " (the measurement dialog shows it: gORQ_Project_MeasureWithGUI with "
                         "orq_MeasureFlag_SkipToResult)");
        return orq_Failed;
    }
    return orq_Success;
}

int cORQ_Instance::Project_LoadMeasurement(const wchar_t* file, wchar_t* id, unsigned capacity)
{
    if (!IsPath(file) || !id || capacity == 0)
        return orq_InputInvalid;
    id[0] = 0;
    if (!QFileInfo(QString::fromWCharArray(file)).isFile())
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenInterface(QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), &r);
    if (!di)
        return r;
    QString why;
    r = RunProjectCommand(di.get(),
                          sORQ_CommandRow()
                              .Set(kPcCommand, sORQ_DataValue::Int(kPrjLoadFile))
                              .Set(kPcFile, sORQ_DataValue::String(QString::fromWCharArray(file)))
                              .Set(kPcDirectory, sORQ_DataValue::String(QString::fromStdWString(GetProjectDirectory()))),
                          &why);
    if (r != 0) {
        ORQ_LOG_WARN("Project_LoadMeasurement: " << QString::fromWCharArray(file).toStdString() << ": "
                                                 << why.toStdString());
        return ProjectFileResult(r);
    }
    // A load done says beside what it put back of a save cut off.
    if (!why.isEmpty())
        ORQ_LOG_WARN("Project_LoadMeasurement: " << QString::fromWCharArray(file).toStdString() << ": "
                                                 << why.toStdString());
    m_activeMeasurement = di->GetCurrentPath();
    return CopyOut(m_activeMeasurement, id, capacity);
}

int cORQ_Instance::Project_GetActiveMeasurement(wchar_t* id, unsigned capacity)
{
    if (!id || capacity == 0)
        return orq_InputInvalid;
    id[0] = 0;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    if (m_activeMeasurement.isEmpty())
        return orq_NotRunning;
    return CopyOut(m_activeMeasurement, id, capacity);
}

int cORQ_Instance::Project_CloseMeasurement(const wchar_t* id)
{
    if (!IsMeasurementId(id))
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    // A measurement runs until its end has reached the library: the kernel's
    // run may be done while its last events (the end, why it failed) are
    // still on their way, and they read the project a close would drop.
    if (m_noGuiRun && m_noGuiRun->id == QString::fromWCharArray(id)) {
        std::lock_guard<std::mutex> lock(m_noGuiRun->mutex);
        if (!m_noGuiRun->finished && !m_noGuiRun->released) {
            ORQ_LOG_WARN("Project_CloseMeasurement: " << m_noGuiRun->id.toStdString()
                                                      << " is measured; it can be closed once it has ended "
                                                         "(gORQ_Project_WaitForMeasurementNoGUI)");
            return orq_LockingDataFailed;
        }
    }
    const int r = RunOnProject(id, sORQ_CommandRow().Set(kPcCommand, sORQ_DataValue::Int(kPrjClose)),
                               "Project_CloseMeasurement");
    if (r == 0 && m_activeMeasurement == QString::fromWCharArray(id))
        m_activeMeasurement.clear();
    return r;
}

int cORQ_Instance::Project_AddImagePoints(const wchar_t* measurementId, int imageIndex, const int* numbers,
                                          const double* xy, unsigned count)
{
    if (!IsMeasurementId(measurementId) || imageIndex < 0 || !numbers || !xy || count == 0 || count > 1000000)
        return orq_InputInvalid;
    QVector<int> n(static_cast<int>(count));
    QVector<double> p(static_cast<int>(count) * 2);
    for (unsigned i = 0; i < count; ++i) {
        if (!AllFinite({xy[2 * i], xy[2 * i + 1]}))
            return orq_InputInvalid;
        n[int(i)] = numbers[i];
        p[int(2 * i)] = xy[2 * i];
        p[int(2 * i + 1)] = xy[2 * i + 1];
    }
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return RunOnProject(measurementId,
                        sORQ_CommandRow()
                            .Set(kPcCommand, sORQ_DataValue::Int(kPrjAddImagePoints))
                            .Set(kPcNumber1, sORQ_DataValue::Int(imageIndex))
                            .Set(kPcNumbers, sORQ_DataValue::IntList(n))
                            .Set(kPcPoints, sORQ_DataValue::DoubleList(p)),
                        "Project_AddImagePoints");
}

int cORQ_Instance::Project_ImportXPK(const wchar_t* path)
{
    if (!IsPath(path))
        return orq_InputInvalid;
    if (!QFileInfo(QString::fromWCharArray(path)).isFile())
        return orq_InputInvalid;
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    int r = 0;
    std::unique_ptr<qORQ_BaseDI> di = OpenInterface(QString::fromWCharArray(zeph::ZEPH_DI_PROJECT_CMD), &r);
    if (!di)
        return r;
    QString why;
    r = RunProjectCommand(di.get(),
                          sORQ_CommandRow()
                              .Set(kPcCommand, sORQ_DataValue::Int(kPrjImportXpk))
                              .Set(kPcFile, sORQ_DataValue::String(QString::fromWCharArray(path)))
                              .Set(kPcDirectory, sORQ_DataValue::String(QString::fromStdWString(GetProjectDirectory()))),
                          &why);
    // A refusal says why; an import done, what it put back of a save cut off.
    if (!why.isEmpty())
        ORQ_LOG_WARN("Project_ImportXPK: " << QString::fromWCharArray(path).toStdString() << ": "
                                           << why.toStdString());
    return ProjectFileResult(r);
}

int cORQ_Instance::Project_Export(int what, const wchar_t* measurementId, const wchar_t* path, int a, int b)
{
    static const int kCommands[] = {kPrjExportXpk, kPrjExport3d, kPrjExport2d, kPrjExportImages, kPrjExportEor,
                                    kPrjExportIor};
    if (!IsMeasurementId(measurementId) || !IsPath(path) || what < 0 || what > 5)
        return orq_InputInvalid;
    if ((what == 2 || what == 5) && a < 0)
        return orq_InputInvalid;
    if (what == 1 && !(a == 0 && b == 0) && b < a)
        return orq_InputInvalid;
    sORQ_CommandRow row;
    row.Set(kPcCommand, sORQ_DataValue::Int(kCommands[what]))
        .Set(kPcFile, sORQ_DataValue::String(QString::fromWCharArray(path)));
    // 3D points: numbers begin to end (both 0: every point), as object points.
    if (what == 1 && !(a == 0 && b == 0))
        row.Set(kPcNumber1, sORQ_DataValue::Int(a)).Set(kPcNumber2, sORQ_DataValue::Int(b));
    if (what == 1)
        row.Set(kPcFormat, sORQ_DataValue::Int(orq_FormatOBC));
    // 2D points of the image a; the camera a.
    if (what == 2 || what == 5)
        row.Set(kPcNumber1, sORQ_DataValue::Int(a));
    std::lock_guard<std::recursive_mutex> api(m_apiMutex);
    return RunOnProject(measurementId, row, "Project_Export", QString::fromWCharArray(path));
}

int cORQ_Instance::Project_GetProjectCount(unsigned* count)
{
    if (!count)
        return orq_InputInvalid;
    *count = 0;
    std::vector<QString> names;
    const int r = ListProjects(&names);
    if (r == 0)
        *count = unsigned(names.size());
    return r;
}

int cORQ_Instance::Project_GetProjectList(sORQ_ProjectInfo* projects, unsigned capacity)
{
    if (!projects || capacity == 0)
        return orq_InputInvalid;
    std::vector<QString> names;
    const int r = ListProjects(&names);
    if (r != 0)
        return r;
    const std::size_t n = names.size() < capacity ? names.size() : capacity;
    for (std::size_t i = 0; i < n; ++i)
        CopyToField(names[i], projects[i].sName, ORQ_NAME_LENGTH);
    return orq_Success;
}

// Projects are the folders of the project directory that hold a project
// file of their own name.
int cORQ_Instance::ListProjects(std::vector<QString>* names) const
{
    const QDir dir(QString::fromStdWString(GetProjectDirectory()));
    if (!dir.exists())
        return orq_Success;
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (QFileInfo(dir.filePath(entry + "/" + entry + ".xpk")).isFile())
            names->push_back(entry);
    }
    return orq_Success;
}
