#pragma once

#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Request.h"
#include "Resource/Source.h"
#include "Threading/CriticalSection.h"
#include "Threading/Event.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Resource {

class PackFile;
class Manager;
class DecompressThread;

enum JobState : int32_t {
    QueuedState = 0,
    IOWaitState = 1,
    LoadingState = 2,
    DecompressState = 3,
    ActivatingState = 4,
    ActivatingNoWaitState = 5,
    CancelledState = 6,
    ErrorState = 7,
    CompleteState = 8,
    DeleteJobState = 9,
    StateCount = 10,
};

// What process answers (the handler's Result names the first three values).
// Refused: the bytes arrived but cannot be used; no other source is asked
// and the load fails at once.
enum LoadResult : int32_t { Failed = 0, Done = 1, Retry = 2, Refused = 3 };

// Decides, one job at a time, which state comes next.
class IResourceState {
public:
    explicit IResourceState(int32_t limit_) : limit(limit_) {}
    virtual ~IResourceState() = default;
    // The next state, or -1 to stay.
    virtual int32_t step(Manager& manager, const JobPtr& job) = 0;
    virtual int32_t checkCancel(Manager&, const JobPtr&) { return -1; }
    int32_t limit;
};

// Counts a handler's child loads: the parent is activated after all children.
void setParent(const std::shared_ptr<Handler>& child, const std::shared_ptr<Handler>& parent);

// The one scheduler of all loads.
class Manager : public ManagerLink {
public:
    // Bounds on the two retry paths, which would otherwise repeat a failing
    // load for ever (the priority shrinking toward zero each time).
    static constexpr int32_t kMaxRetries = 16;
    static constexpr int64_t kFailedUrlMemoryMs = 30000;

    static void create(int32_t decompressThreads, int32_t maxActivationPerFrame, int32_t maxJobsInFlight);
    static std::shared_ptr<Manager>& instance();
    static void destroy();
    static bool isRunning();

    Manager(int32_t decompressThreads, int32_t maxActivationPerFrame, int32_t maxJobsInFlight);
    ~Manager() override;

    void addAsyncSource(const std::shared_ptr<IAsyncSource>& source);
    void addSyncSource(ISource* source, int32_t threadCount);
    void addUserDefinedSource(ISource* source, int32_t threadCount);

    std::shared_ptr<Handler> loadWithHandler(const std::shared_ptr<Handler>& handler, int32_t ownerId,
                                             const Request& request);
    void activate(const std::shared_ptr<Handler>& handler);
    void cancel(const std::shared_ptr<Handler>& handler) override;
    void markCancelled(const std::shared_ptr<Handler>& handler);
    bool cancelOwner(int32_t ownerId);
    bool update(int32_t ownerId, bool unlimitedActivation);
    // Whether the last update pass activated a resource: passes that cache
    // drawings of the scene (viewshed depth maps) draw them again then.
    bool activatedInLastUpdate() const { return activatedInLastUpdate_; }
    JobPtr findJob(const Handler* handler) override;
    bool hasJobs(int32_t ownerId);
    int32_t jobCount(int32_t ownerId);

    void start();
    // Bounded in time (see AsyncSource): the jobs get one wait to retire,
    // then all sources one wait to end; `now` is the clock both wait on.
    void stop(StopDeadline::Now now = &StopDeadline::Clock::now);

    bool clearCaches(int32_t cacheId);
    bool cacheSize(int32_t cacheId, uint64_t& bytes, uint64_t& entries);
    bool registerCaches(int32_t cacheId, const std::vector<Request>& requests);
    void forEachSourceFlush();

    // ManagerLink: queue and answer the job that will serve the handler.
    JobPtr load(const std::shared_ptr<Handler>& handler, int32_t ownerId, const Request& request) override;

    // Queue length of one state (tests, telemetry).
    size_t queueLength(int32_t state);
    int32_t inFlight();
    int32_t cacheSourceIndex() const { return cacheSourceIndex_; }
    int32_t defaultLifetimeSeconds = 86400;

    // Used by the state objects and the threads.
    void addInFlight(int32_t delta) { inFlightCost_ += delta; }
    const std::vector<std::shared_ptr<IAsyncSource>>& sources() const { return sources_; }
    void pushDecompress(const JobPtr& job);
    void eraseJob(const JobPtr& job);
    void rememberFailure(const std::string& url);
    void onChildActivated(Handler& child);
    // A child load that ended without data (failed or cancelled): its parent
    // stops waiting for it and fails once it has no child left to wait for.
    void onChildFailed(Handler& child, const std::string& reason);
    // Why a parent's children failed, taken out of the record; empty when none did.
    std::string takeChildFailure(const Handler& parent);
    bool hasFailedChild(const Handler& parent);
    // A parent without a job of its own whose children have all ended, one or
    // more of them without data.
    void failJoblessParent(Handler& parent);
    void decompressLoop(DecompressThread& thread);

private:
    static void completionCallback(const JobPtr& job, void* user);
    JobPtr newJob(const std::shared_ptr<Handler>& handler);
    void cancelAll(bool ownerOnly, int32_t ownerId);

    Threading::CriticalSection mainLock_;
    std::vector<std::shared_ptr<DecompressThread>> decompressThreads_;
    std::vector<JobPtr> queues_[StateCount];
    int32_t maxActivationPerFrame_;
    std::atomic<bool> activatedInLastUpdate_{false};
    std::unique_ptr<IResourceState> states_[StateCount];
    std::map<const Handler*, JobPtr> jobs_;
    // The jobs other loads may share, by address, and the address each was
    // filed under: a new load finds its peer by key, not by walking jobs_.
    // Both change with jobs_, under jobsLock_.
    std::unordered_map<std::string, std::vector<JobPtr>> shareableJobs_;
    std::unordered_map<const Job*, std::string> shareableUrls_;
    void fileShareable(const JobPtr& job);
    void unfileShareable(const Job* job);
    Threading::CriticalSection jobsLock_;
    Threading::CriticalSection decompressLock_;
    std::vector<JobPtr> decompressList_;
    Threading::Platform::Event decompressEvent_;
    std::vector<std::shared_ptr<IAsyncSource>> sources_;
    int32_t inFlightCost_ = 0;
    std::unordered_map<std::string, int64_t> failedUrls_;
    // Parents with a child that ended without data, and the first such child's story.
    std::unordered_map<const Handler*, std::string> failedChildren_;
    std::map<std::string, std::unique_ptr<PackFile>> packFiles_;
    int32_t cacheSourceIndex_ = -1;
    bool stopping_ = false;
    bool running_ = false;
    // The decompress threads' registration as idle workers that take side
    // tasks of running jobs (0: none).
    int sideTaskPool_ = 0;
};

} // namespace Resource
