#include "Resource/Manager.h"

#include "Foundation/Clock.h"
#include "Foundation/Log.h"
#include "Image/ByteSignature.h"
#include "ResourceJobs/Job.h"
#include "ResourceJobs/PackFile.h"
#include "Telemetry/Telemetry.h"
#include "Threading/SideTask.h"
#include "Threading/Thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace Resource {

using Foundation::Log::Error;
using Foundation::Log::Information;
using Foundation::Log::Warning;
using Foundation::Log::print;

namespace {

// Process-wide, as the engine core asks them before a manager exists.
std::atomic<bool> gStopping{false};
std::atomic<bool> gRunning{false};

// Codes of the error record for failures no source gave a code for, in the
// manner of the HTTP statuses web loads report.
constexpr int32_t kErrorNotFound = 404;       // no source could read the address
constexpr int32_t kErrorDataUnusable = 422;   // the bytes arrived but cannot be used
constexpr int32_t kErrorPartFailed = 424;     // a resource it needs could not be loaded

// Telemetry zone names of the job states, by state.
constexpr const char* kJobStateNames[StateCount] = {"QueuedState",     "IOWaitState",           "LoadingState",
                                                     "DecompressState", "ActivatingState",       "ActivatingNoWaitState",
                                                     "CancelledState",  "ErrorState",            "CompleteState",
                                                     "DeleteJobState"};

int32_t ownerOf(const JobPtr& job)
{
    return job->handler ? job->handler->ownerId.load() : -1;
}

// Cancelled jobs leave their queue for CancelledState; the queued state first
// counts the cost that CompleteState takes off again.
class CancelToCancelled : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t checkCancel(Manager&, const JobPtr& job) override { return job->isCancelled() ? CancelledState : -1; }
};

class QueuedMan : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        manager.addInFlight(job->handler->weight);
        if (job->isCancelled())
            return CancelledState;
        const auto& sources = manager.sources();
        while (job->sourceIndex >= 0 && job->sourceIndex < static_cast<int32_t>(sources.size())) {
            if (sources[job->sourceIndex]->canLoad(*job)) {
                sources[job->sourceIndex]->enqueue(job);
                return IOWaitState;
            }
            ++job->sourceIndex;
        }
        return ErrorState;
    }
    int32_t checkCancel(Manager& manager, const JobPtr& job) override
    {
        if (!job->isCancelled())
            return -1;
        manager.addInFlight(job->handler->weight);
        return CancelledState;
    }
};

class LoadingMan : public CancelToCancelled {
public:
    using CancelToCancelled::CancelToCancelled;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        if (job->isCancelled())
            return CancelledState;
        Handler& handler = *job->handler;
        if (handler.getState() == Handler::Loaded) {
            manager.pushDecompress(job);
            return DecompressState;
        }
        const auto& sources = manager.sources();
        const bool inRange = job->sourceIndex >= 0 && job->sourceIndex < static_cast<int32_t>(sources.size());
        if (inRange && sources[job->sourceIndex]->allowsRetry() && job->retries < Manager::kMaxRetries &&
            handler.retrySameSource(*job))
            ++job->retries;
        else
            ++job->sourceIndex;
        markContextDirty(handler.ownerId.load(), "Source failed");
        manager.addInFlight(-handler.weight);
        return QueuedState;
    }
};

class DecompressMan : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        if (job->decompressing.load())
            return -1;
        if (job->isCancelled())
            return CancelledState;
        Handler& handler = *job->handler;
        switch (job->loadResult) {
        case Done:
            return handler.wantsActivation(&manager, *job) ? ActivatingState : CompleteState;
        case Failed:
            ++job->sourceIndex;
            manager.addInFlight(-handler.weight);
            return QueuedState;
        case Refused:
            return ErrorState;
        case Retry:
            manager.addInFlight(-handler.weight);
            if (++job->retries > Manager::kMaxRetries) {
                ++job->sourceIndex;  // this source had its chances
                return QueuedState;
            }
            handler.priority = handler.priority * 0.1f;
            return QueuedState;
        default:
            return -1;
        }
    }
    int32_t checkCancel(Manager&, const JobPtr& job) override
    {
        return job->isCancelled() && !job->decompressing.load() ? CancelledState : -1;
    }
};

class ActivatingMan : public CancelToCancelled {
public:
    using CancelToCancelled::CancelToCancelled;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        if (job->isCancelled())
            return CancelledState;
        Handler& handler = *job->handler;
        if (!handler.wantsActivation(&manager, *job))
            return CompleteState;
        if (handler.pendingChildren.load() > 0)
            return -1;
        if (manager.hasFailedChild(handler))
            return ErrorState;
        std::string unusable;
        if (!handler.partsUsable(&unusable)) {
            job->setInvalid(unusable);
            job->loadResult = Refused;
            return ErrorState;
        }
        handler.setState(Handler::Activating);
        if (!handler.activate())
            return ActivatingState;
        handler.setState(Handler::Active);
        manager.onChildActivated(handler);
        markContextDirty(handler.ownerId.load(), "IO Complete");
        return CompleteState;
    }
};

class CancelledMan : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        if (job->decompressing.load())
            return -1;
        Handler& handler = *job->handler;
        if (handler.getState() == Handler::Active)
            handler.deactivate();
        handler.discard();
        handler.setState(Handler::Idle);
        manager.onChildFailed(handler, job->request.url + " was cancelled");
        return CompleteState;
    }
};

class ErrorMan : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        const std::string& url = job->request.url;
        if (job->errorCode == 404)
            manager.rememberFailure(url);
        Handler& handler = *job->handler;
        // Every failed load says which address failed and why.
        std::string reason = manager.takeChildFailure(handler);
        const bool partFailed = !reason.empty();
        const bool partOfAnother = handler.parent || !reason.empty();
        // A source that found the address says why it could not be used;
        // only an address that no source found is "not found".
        if (reason.empty())
            reason = job->failure;
        if (reason.empty() && job->loadResult == Refused)
            reason = "read, but not valid: its data cannot be used";
        if (reason.empty())
            reason = job->errorCode != 0 ? "error code " + std::to_string(job->errorCode) : std::string("not found");
        job->failure = reason;
        print(partOfAnother ? Error : Warning, "Could not load %s: %s", url.c_str(), reason.c_str());
        // The error record always carries a code: the source's own (for web
        // loads the HTTP status), else one in the same manner for what went
        // wrong here. Set after the 404 check above, so that a local file
        // that is missing is not remembered as a failed address.
        if (job->errorCode == 0)
            // (A job's load result keeps its first value, Done, until a
            // handler processed bytes.)
            job->errorCode = partFailed ? kErrorPartFailed : job->loadResult != Done ? kErrorDataUnusable : kErrorNotFound;
        handler.setState(Handler::Failed);
        handler.onError();
        manager.onChildFailed(handler, url + " could not be loaded (" + reason + ")");
        return CompleteState;
    }
};

class CompleteMan : public IResourceState {
public:
    using IResourceState::IResourceState;
    int32_t step(Manager& manager, const JobPtr& job) override
    {
        Handler& handler = *job->handler;
        if (job->isCancelled()) {
            if (handler.getState() == Handler::Active)
                handler.deactivate();
            handler.discard();
            handler.setState(Handler::Idle);
        }
        manager.eraseJob(job);
        manager.addInFlight(-handler.weight);
        return DeleteJobState;
    }
};

// The handler's process, and the job's failure reason when it turned the
// bytes down without giving one.
void processAndExplain(Handler& handler, Job& job)
{
    // The first bytes are kept: a handler may consume the data.
    const size_t size = job.data.size();
    uint8_t head[64];
    const size_t headSize = std::min(size, sizeof head);
    if (headSize > 0)
        std::memcpy(head, job.data.data(), headSize);
    const std::string failureBefore = job.failure;
    job.loadResult = handler.process(job);
    // Bytes that arrived and were turned down without a word of the
    // handler's own are not "not found": say that they could not be decoded,
    // and what they are when their first bytes tell it.
    if (job.loadResult == Failed && size > 0 && !job.isCancelled() && job.failure == failureBefore)
        job.failure = Tarv::undecodedBytesReason(head, headSize);
}

std::shared_ptr<Manager>& holder()
{
    static std::shared_ptr<Manager> manager;
    return manager;
}

} // namespace

class DecompressThread : public Threading::Runnable {
public:
    int run(void* user) override
    {
        static_cast<Manager*>(user)->decompressLoop(*this);
        return 0;
    }
    void requestStop() override {}
    std::atomic<bool> stopRequested{false};
    Threading::Thread thread;
};

void setParent(const std::shared_ptr<Handler>& child, const std::shared_ptr<Handler>& parent)
{
    parent->pendingChildren.fetch_add(1);
    child->parent = parent;
}

// --- life cycle ---

void Manager::create(int32_t decompressThreads, int32_t maxActivationPerFrame, int32_t maxJobsInFlight)
{
    holder().reset();
    holder() = std::make_shared<Manager>(decompressThreads, maxActivationPerFrame, maxJobsInFlight);
}

std::shared_ptr<Manager>& Manager::instance()
{
    return holder();
}

bool Manager::isRunning()
{
    return gRunning.load();
}

void Manager::destroy()
{
    std::shared_ptr<Manager> manager = holder();
    if (!manager)
        return;
    if (!gStopping.load())
        manager->stop();
    holder().reset();
    manager.reset();
    print(Information, "Destroyed resource manager ... ");
}

Manager::Manager(int32_t decompressThreads, int32_t maxActivationPerFrame, int32_t maxJobsInFlight)
    : maxActivationPerFrame_(maxActivationPerFrame)
{
    print(Information, "Starting resource manager ... ");
    gStopping.store(false);
    decompressEvent_.create(false, false);
    states_[QueuedState] = std::make_unique<QueuedMan>(maxJobsInFlight);
    states_[LoadingState] = std::make_unique<LoadingMan>(-1);
    states_[DecompressState] = std::make_unique<DecompressMan>(-1);
    states_[ActivatingState] = std::make_unique<ActivatingMan>(maxActivationPerFrame);
    states_[ActivatingNoWaitState] = std::make_unique<ActivatingMan>(-1);
    states_[CancelledState] = std::make_unique<CancelledMan>(-1);
    states_[ErrorState] = std::make_unique<ErrorMan>(-1);
    states_[CompleteState] = std::make_unique<CompleteMan>(-1);
    for (int32_t i = 0; i < decompressThreads; ++i)
        decompressThreads_.push_back(std::make_shared<DecompressThread>());
    if (!managerLink())
        setManagerLink(this);
}

Manager::~Manager()
{
    if (running_)
        stop();
    if (managerLink() == this)
        setManagerLink(nullptr);
}

void Manager::addAsyncSource(const std::shared_ptr<IAsyncSource>& source)
{
    print(Information, "Adding async source... ");
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    sources_.push_back(source);
}

void Manager::addSyncSource(ISource* source, int32_t threadCount)
{
    print(Information, "Adding sync source... ");
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    sources_.push_back(std::make_shared<AsyncSource>(source, threadCount));
}

void Manager::addUserDefinedSource(ISource* source, int32_t threadCount)
{
    print(Information, "Adding user defined data source... ");
    auto async = std::make_shared<AsyncSource>(source, threadCount);
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    sources_.push_back(async);
    if (running_) {
        async->setCompletionCallback(&Manager::completionCallback, this);
        if (cacheSourceIndex_ != -1)
            async->setCache(sources_[cacheSourceIndex_]);
        async->start();
    }
}

void Manager::start()
{
    print(Information, "starting resource manager... ");
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    cacheSourceIndex_ = -1;
    for (size_t i = 0; i < sources_.size(); ++i)
        if (sources_[i]->isCache()) {
            cacheSourceIndex_ = static_cast<int32_t>(i);
            break;
        }
    for (size_t i = 0; i < sources_.size(); ++i) {
        sources_[i]->setCompletionCallback(&Manager::completionCallback, this);
        if (cacheSourceIndex_ != -1 && static_cast<int32_t>(i) != cacheSourceIndex_)
            sources_[i]->setCache(sources_[cacheSourceIndex_]);
        sources_[i]->start();
    }
    // Waiting decompress threads take side tasks that running jobs offer.
    if (sideTaskPool_ == 0 && !decompressThreads_.empty())
        sideTaskPool_ = Threading::SideTasks::addPool([this] { decompressEvent_.set(); });
    for (auto& thread : decompressThreads_) {
        thread->stopRequested.store(false);
        thread->thread.start(thread, this);
        thread->thread.setName("Decompress thread");
    }
    decompressEvent_.set();
    gStopping.store(false);
    stopping_ = false;
    gRunning.store(true);
    running_ = true;
}

void Manager::stop(StopDeadline::Now now)
{
    print(Information, "stopping resource manager... ");
    gStopping.store(true);
    stopping_ = true;
    gRunning.store(false);
    running_ = false;
    cancelAll(false, -1);
    // Every pass retires what it can; a job whose read is still running ends
    // when the read does. Bounded in time: a read that never returns (a hung
    // network file system, a device) is left to its source's stop below.
    const StopDeadline drained = StopDeadline::in(AsyncSource::kStopWaitMs, now);
    for (;;) {
        update(-1, true);
        {
            std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
            if (jobs_.empty())
                break;
        }
        if (drained.passed())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (sideTaskPool_ != 0) {
        Threading::SideTasks::removePool(sideTaskPool_);
        sideTaskPool_ = 0;
    }
    for (auto& thread : decompressThreads_)
        thread->stopRequested.store(true);
    // A thread that finds the list empty resets the event, which can swallow
    // the wake-up meant for another one: set it again until each has ended.
    for (auto& thread : decompressThreads_) {
        do {
            decompressEvent_.set();
        } while (!thread->thread.join(10));
        thread->thread.stop();  // drops the runnable it holds
    }
    std::vector<std::shared_ptr<IAsyncSource>> sources;
    {
        std::lock_guard<Threading::CriticalSection> lock(mainLock_);
        sources.swap(sources_);
    }
    // One wait for all of them: however many hang, stopping takes no longer
    // than one source that hangs.
    stopSources(sources, StopDeadline::in(AsyncSource::kStopWaitMs, now));
    for (auto& source : sources)
        source->setCache(nullptr);
    // What the stopped sources finished is retired; a job whose read a
    // source left behind never hears from it again and is retired as well.
    for (auto& source : sources)
        source->deliverCompleted();
    {
        std::lock_guard<Threading::CriticalSection> lock(mainLock_);
        std::set<const Job*> queued;
        for (const auto& queue : queues_)
            for (const JobPtr& job : queue)
                queued.insert(job.get());
        std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
        for (const auto& entry : jobs_)
            if (!queued.count(entry.second.get()))
                queues_[CancelledState].push_back(entry.second);
    }
    for (int pass = 0; pass < 4; ++pass)
        update(-1, true);
    sources.clear();
    decompressThreads_.clear();
}

// --- loads ---

JobPtr Manager::newJob(const std::shared_ptr<Handler>& handler)
{
    auto job = std::make_shared<Job>();
    job->handler = handler;
    return job;
}

std::shared_ptr<Handler> Manager::loadWithHandler(const std::shared_ptr<Handler>& handler, int32_t ownerId,
                                                  const Request& request)
{
    if (!handler)
        return nullptr;
    std::unique_lock<Threading::CriticalSection> lock(mainLock_);
    if (stopping_)
        return nullptr;

    auto failed = failedUrls_.find(request.url);
    if (failed != failedUrls_.end()) {
        if (Foundation::Clock::nowMilliseconds() - failed->second < kFailedUrlMemoryMs) {
            handler->ownerId.store(ownerId);
            handler->setState(Handler::Failed);
            lock.unlock();
            print(handler->parent ? Error : Warning, "Could not load %s: it failed moments ago", request.url.c_str());
            handler->onError();
            onChildFailed(*handler, request.url + " could not be loaded (it failed moments ago)");
            return handler;
        }
        failedUrls_.erase(failed);
    }

    if (isPackFileUrl(request.url)) {
        const std::string key = packFileLocation(request.url);
        auto& pack = packFiles_[key];
        if (!pack) {
            pack = std::make_unique<PackFile>();
            Request head = request;
            head.url = key;
            pack->requestHead(ownerId, head);
        }
        pack->serve(handler, ownerId, request);
        return handler;
    }

    const auto unshared = [](const Request& r) {
        return (r.flags & (Request::NoShare | 16)) != 0 || !r.options.body.empty();
    };
    if (!unshared(request)) {
        std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
        const auto filed = shareableJobs_.find(request.url);
        const std::vector<JobPtr> none;
        for (const JobPtr& other : filed == shareableJobs_.end() ? none : filed->second) {
            // The byte range is part of the identity too: entries of one
            // package share the url and differ only in their ranges.
            if (other->request.url == request.url && other->request.options.userName == request.options.userName &&
                other->request.rangeOffset == request.rangeOffset &&
                other->request.rangeLength == request.rangeLength &&
                !other->isCancelled() && other->handler && other->handler->ownerId.load() == ownerId &&
                !unshared(other->request)) {
                print(Information, "ResourceManager : %s already in job list.", request.url.c_str());
                return other->handler;
            }
        }
    }

    JobPtr job = newJob(handler);
    handler->ownerId.store(ownerId);
    job->request = request;
    {
        std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
        auto existing = jobs_.find(handler.get());
        if (existing != jobs_.end()) {
            print(Information, "ResourceManager : %s is in the activeJob list.", request.url.c_str());
            unfileShareable(existing->second.get());
        }
        jobs_[handler.get()] = job;
        if (!unshared(request))
            fileShareable(job);
    }
    handler->setState(Handler::Queued);
    queues_[QueuedState].push_back(job);
    markContextDirty(ownerId, nullptr);
    return handler;
}

JobPtr Manager::load(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request)
{
    std::shared_ptr<Handler> served = loadWithHandler(handler, ownerId, request);
    return served ? findJob(served.get()) : nullptr;
}

void Manager::activate(const std::shared_ptr<Handler>& handler)
{
    if (!handler)
        return;
    std::unique_lock<Threading::CriticalSection> lock(mainLock_);
    {
        std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
        if (jobs_.count(handler.get()))
            return;
    }
    if (handler->getState() == Handler::Active)
        return;
    if (handler->releaseOnRenderThread()) {
        JobPtr job = newJob(handler);
        {
            std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
            jobs_[handler.get()] = job;
        }
        queues_[ActivatingNoWaitState].push_back(job);
        inFlightCost_ += handler->weight;
    } else {
        lock.unlock();
        handler->setState(Handler::Activating);
        handler->activate();
        handler->setState(Handler::Active);
    }
    markContextDirty(handler->ownerId.load(), "Activated");
}

void Manager::cancel(const std::shared_ptr<Handler>& handler)
{
    if (!handler)
        return;
    std::unique_lock<Threading::CriticalSection> lock(mainLock_);
    JobPtr job = findJob(handler.get());
    if (job) {
        lock.unlock();
        job->cancel();
        return;
    }
    if (handler->releaseOnRenderThread() && !isApiThread()) {
        // Deactivation belongs to the pump; a cancel job carries it there.
        job = newJob(handler);
        job->request.url = "Cancel job";
        job->cancelled.store(true);
        {
            std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
            jobs_[handler.get()] = job;
        }
        queues_[CancelledState].push_back(job);
        inFlightCost_ += handler->weight;
        return;
    }
    lock.unlock();
    if (handler->getState() == Handler::Active)
        handler->deactivate();
    handler->setState(Handler::Idle);
}

void Manager::markCancelled(const std::shared_ptr<Handler>& handler)
{
    if (!handler)
        return;
    if (JobPtr job = findJob(handler.get()))
        job->cancel();
}

void Manager::cancelAll(bool ownerOnly, int32_t ownerId)
{
    std::vector<JobPtr> copy;
    {
        std::lock_guard<Threading::CriticalSection> jobsLock(jobsLock_);
        for (const auto& entry : jobs_)
            if (!ownerOnly || ownerOf(entry.second) == ownerId)
                copy.push_back(entry.second);
    }
    for (const JobPtr& job : copy)
        job->cancel();
    for (const JobPtr& job : copy)
        if (job->handler) {
            job->handler->dataLock.enter();
            job->handler->dataLock.leave();
        }
    // The barriers below run with none of the manager's locks held: a
    // handler whose process is starting a load of its own holds its data lock
    // and waits for the main lock.
    std::vector<std::shared_ptr<IAsyncSource>> sources;
    {
        std::lock_guard<Threading::CriticalSection> lock(mainLock_);
        sources = sources_;
    }
    for (auto& source : sources)
        source->purgeCancelled();
    std::vector<JobPtr> purged;
    {
        std::lock_guard<Threading::CriticalSection> decompressLock(decompressLock_);
        for (auto it = decompressList_.begin(); it != decompressList_.end();) {
            if ((*it)->isCancelled()) {
                purged.push_back(*it);
                it = decompressList_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const JobPtr& job : purged) {
        if (job->handler) {
            job->handler->dataLock.enter();
            job->handler->dataLock.leave();
        }
        job->decompressing.store(false);
    }
}

bool Manager::cancelOwner(int32_t ownerId)
{
    cancelAll(true, ownerId);
    return update(ownerId, true);
}

JobPtr Manager::findJob(const Handler* handler)
{
    std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
    auto it = jobs_.find(handler);
    return it == jobs_.end() ? nullptr : it->second;
}

bool Manager::hasJobs(int32_t ownerId)
{
    return jobCount(ownerId) > 0;
}

int32_t Manager::jobCount(int32_t ownerId)
{
    std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
    if (ownerId == -1)
        return static_cast<int32_t>(jobs_.size());
    int32_t count = 0;
    for (const auto& entry : jobs_)
        if (ownerOf(entry.second) == ownerId)
            ++count;
    return count;
}

size_t Manager::queueLength(int32_t state)
{
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    return state >= 0 && state < StateCount ? queues_[state].size() : 0;
}

int32_t Manager::inFlight()
{
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    return inFlightCost_;
}

// --- threads' entry points ---

void Manager::pushDecompress(const JobPtr& job)
{
    job->decompressing.store(true);
    std::lock_guard<Threading::CriticalSection> lock(decompressLock_);
    decompressList_.push_back(job);
    decompressEvent_.set();
}

void Manager::completionCallback(const JobPtr& job, void* user)
{
    Manager* manager = static_cast<Manager*>(user);
    if (job->isCancelled() || !job->handler || job->handler->getState() != Handler::Loaded) {
        std::lock_guard<Threading::CriticalSection> lock(manager->mainLock_);
        manager->queues_[LoadingState].push_back(job);
        return;
    }
    manager->pushDecompress(job);
    std::lock_guard<Threading::CriticalSection> lock(manager->mainLock_);
    manager->queues_[DecompressState].push_back(job);
}

void Manager::decompressLoop(DecompressThread& thread)
{
    for (;;) {
        Threading::SideTasks::changeIdle(1);
        decompressEvent_.wait();
        Threading::SideTasks::changeIdle(-1);
        if (thread.stopRequested.load())
            return;
        // A running job's side task first: its owner finishes sooner.
        if (std::shared_ptr<Threading::SideTask> side = Threading::SideTasks::take()) {
            side->run();
            continue;
        }
        JobPtr job;
        {
            std::lock_guard<Threading::CriticalSection> lock(decompressLock_);
            if (decompressList_.empty()) {
                // Kept set while side tasks wait, so that a thread takes them.
                if (!Threading::SideTasks::pending())
                    decompressEvent_.reset();
                // stop() raises the flag before it sets the event: a stop that
                // came between the check above and this reset is seen here,
                // so its wake-up cannot be lost.
                if (thread.stopRequested.load())
                    return;
                continue;
            }
            size_t chosen = decompressList_.size();
            float best = 0.0f;
            for (size_t i = 0; i < decompressList_.size(); ++i) {
                if (decompressList_[i]->isCancelled()) {
                    chosen = i;
                    break;
                }
                const float priority = decompressList_[i]->handler->priority;
                if (chosen == decompressList_.size() || priority > best) {
                    chosen = i;
                    best = priority;
                }
            }
            job = decompressList_[chosen];
            decompressList_[chosen] = decompressList_.back();
            decompressList_.pop_back();
        }
        Handler& handler = *job->handler;
        // Marked before the data is visible, and again after it only when a
        // frame took the scene's state meanwhile: a frame that waited for
        // this resource draws it once.
        const uint64_t frames = framesThatTookState();
        if (!job->isCancelled())
            markContextDirty(handler.ownerId.load(), "Decomp complete");
        {
            std::lock_guard<Threading::CriticalSection> dataLock(handler.dataLock);
            if (!job->isCancelled()) {
                if (job->request.flags & Request::Inflate) {
                    if (!job->inflateData())
                        job->data.clear();  // a corrupt blob is no data; process answers as for none
                }
                processAndExplain(handler, *job);
            }
        }
        job->decompressing.store(false);
        if (!job->isCancelled() && framesThatTookState() != frames)
            markContextDirty(handler.ownerId.load(), "Decomp complete");
    }
}

void Manager::eraseJob(const JobPtr& job)
{
    std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
    // Only its own entry: a newer job of the same handler keeps its place.
    auto it = jobs_.find(job->handler.get());
    if (it != jobs_.end() && it->second == job) {
        jobs_.erase(it);
        failedChildren_.erase(job->handler.get());
    }
    unfileShareable(job.get());
}

void Manager::fileShareable(const JobPtr& job)
{
    shareableJobs_[job->request.url].push_back(job);
    shareableUrls_[job.get()] = job->request.url;
}

void Manager::unfileShareable(const Job* job)
{
    const auto url = shareableUrls_.find(job);
    if (url == shareableUrls_.end())
        return;
    const auto filed = shareableJobs_.find(url->second);
    if (filed != shareableJobs_.end()) {
        std::vector<JobPtr>& peers = filed->second;
        peers.erase(std::remove_if(peers.begin(), peers.end(), [job](const JobPtr& p) { return p.get() == job; }),
                    peers.end());
        if (peers.empty())
            shareableJobs_.erase(filed);
    }
    shareableUrls_.erase(url);
}

void Manager::rememberFailure(const std::string& url)
{
    failedUrls_[url] = Foundation::Clock::nowMilliseconds();
}

void Manager::onChildActivated(Handler& child)
{
    // Taken out, so that a child counts once however it ends later.
    std::shared_ptr<Handler> parent = std::move(child.parent);
    child.parent.reset();
    if (!parent)
        return;
    const int32_t left = parent->pendingChildren.fetch_sub(1) - 1;
    if (findJob(parent.get()))
        return;  // the parent's own job goes on once the count is zero
    if (hasFailedChild(*parent)) {
        if (left <= 0)
            failJoblessParent(*parent);
        return;
    }
    if (left <= 0 && parent->getState() != Handler::Active) {
        Job none;
        if (parent->wantsActivation(this, none)) {
            parent->setState(Handler::Activating);
            parent->activate();
            parent->setState(Handler::Active);
        }
    }
}

void Manager::onChildFailed(Handler& child, const std::string& reason)
{
    std::shared_ptr<Handler> parent = std::move(child.parent);
    child.parent.reset();
    if (!parent)
        return;
    {
        std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
        failedChildren_.emplace(parent.get(), reason);  // the first story is kept
    }
    const int32_t left = parent->pendingChildren.fetch_sub(1) - 1;
    if (findJob(parent.get()))
        return;  // its own job fails once it has no child left to wait for
    if (left <= 0)
        failJoblessParent(*parent);
}

void Manager::failJoblessParent(Handler& parent)
{
    const std::string story = takeChildFailure(parent);
    if (parent.getState() == Handler::Failed)
        return;
    print(Error, "A resource could not be completed: %s", story.c_str());
    parent.setState(Handler::Failed);
    parent.onError();
}

std::string Manager::takeChildFailure(const Handler& parent)
{
    std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
    auto it = failedChildren_.find(&parent);
    if (it == failedChildren_.end())
        return std::string();
    std::string story = std::move(it->second);
    failedChildren_.erase(it);
    return story;
}

bool Manager::hasFailedChild(const Handler& parent)
{
    std::lock_guard<Threading::CriticalSection> lock(jobsLock_);
    return failedChildren_.count(&parent) != 0;
}

// --- the pump ---

bool Manager::update(int32_t ownerId, bool unlimitedActivation)
{
    std::lock_guard<Threading::CriticalSection> lock(mainLock_);
    states_[ActivatingState]->limit = unlimitedActivation ? -1 : maxActivationPerFrame_;
    for (auto& source : sources_)
        source->deliverCompleted();
    for (auto& pack : packFiles_)
        pack.second->decodeIndex();

    const auto owned = [ownerId](const JobPtr& job) { return ownerId == -1 || ownerOf(job) == ownerId; };
    bool activated = false;
    // Over the budget no new load starts, except the child loads of a parent
    // that is already in flight: the parent holds its share of the budget
    // until its children have arrived, so holding them back as well would
    // leave every parent waiting for ever.
    const bool overBudget = inFlightCost_ > 1000;

    for (int32_t s = 0; s < StateCount; ++s) {
        IResourceState* state = states_[s].get();
        if (!state)
            continue;
        auto& queue = queues_[s];
        // Profiling viewers see how many jobs each state held this frame.
        const Telemetry::CountedZone zone(kJobStateNames[s], static_cast<int64_t>(queue.size()));
        if (state->limit >= 0)
            std::sort(queue.begin(), queue.end(), [](const JobPtr& a, const JobPtr& b) {
                return a->handler->priority < b->handler->priority;
            });
        int32_t moved = 0;
        for (size_t i = queue.size(); i-- > 0;) {
            if (i >= queue.size())
                continue;
            JobPtr job = queue[i];
            if (!owned(job))
                continue;
            if (s == QueuedState && overBudget && !job->handler->parent && !job->isCancelled())
                continue;
            if (!stopping_ && state->limit >= 0 && !job->isCancelled() && moved >= state->limit) {
                markContextDirty(ownerOf(job), "Outstanding jobs");
                break;
            }
            const int32_t next = state->step(*this, job);
            if (next < 0)
                continue;
            activated = activated || s == ActivatingState;
            if (job->handler->pendingChildren.load() == 0)
                ++moved;
            // Taken out first: a job that stays in the same state goes back
            // to the end, where this walk has already been.
            queue[i] = queue.back();
            queue.pop_back();
            if (states_[next])
                queues_[next].push_back(job);
        }
        for (size_t i = 0; i < queue.size();) {
            JobPtr job = queue[i];
            const int32_t next = owned(job) ? state->checkCancel(*this, job) : -1;
            if (next < 0) {
                ++i;
                continue;
            }
            queue[i] = queue.back();
            queue.pop_back();
            if (states_[next])
                queues_[next].push_back(job);
        }
    }
    activatedInLastUpdate_ = activated;
    return true;
}

// --- source fan-out ---

bool Manager::clearCaches(int32_t cacheId)
{
    bool ok = true;
    for (auto& source : sources_)
        ok = source->clearCache(cacheId) && ok;
    return ok;
}

bool Manager::cacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& entries)
{
    bytes = 0;
    entries = 0;
    bool ok = true;
    for (auto& source : sources_)
        ok = source->cacheSize(cacheId, bytes, entries) && ok;
    return ok;
}

bool Manager::registerCaches(int32_t cacheId, const std::vector<Request>& requests)
{
    bool ok = true;
    for (auto& source : sources_)
        ok = source->registerCache(cacheId, requests) && ok;
    return ok;
}

void Manager::forEachSourceFlush()
{
    for (auto& source : sources_)
        source->flush();
}

} // namespace Resource
