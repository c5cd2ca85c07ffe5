#include "Tarv/Callbacks.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "Tarv/EngineCore.h"
#include "Tarv/EngineLog.h"
#include "Tarv/ICallbackExecutor.h"
#include "Tarv/kTerra.h"
#include "Threading/CriticalSection.h"
#include "Threading/SpinRWLock.h"

namespace Tarv {

namespace {

// The locks live as long as the process: worker threads may still queue
// events while the process ends.
struct CallbackState {
    Threading::SpinRWLock executorLock;
    std::vector<ICallbackExecutor*> executors;

    Threading::SpinRWLock queueLock;  // always taken as writer
    std::vector<kTerra::CallbackRecord> queue;
    std::vector<kTerra::DataCallbackRecord> dataQueue;
    // Records in both queues, changed under queueLock with them: the frame
    // skip asks every frame whether any wait and takes no lock for that.
    std::atomic<size_t> queued{0};

    std::atomic<uint64_t> sceneGeneration{1};

    Threading::CriticalSection dirtyLock;
    std::vector<int> dirty;
    bool allDirty = false;
};

CallbackState& state()
{
    static CallbackState* s = new CallbackState;
    return *s;
}

struct ReadGuard {
    explicit ReadGuard(Threading::SpinRWLock& l) : lock(l) { lock.lockRead(); }
    ~ReadGuard() { lock.unlockRead(); }
    Threading::SpinRWLock& lock;
};

struct WriteGuard {
    explicit WriteGuard(Threading::SpinRWLock& l) : lock(l) { lock.lockWrite(); }
    ~WriteGuard() { lock.unlockWrite(); }
    Threading::SpinRWLock& lock;
};

const char* const kCallbackDeliveredReason = "callback";

} // namespace

namespace kTerra {

void queueCallback(int compositeId, std::string json)
{
    CallbackState& s = state();
    WriteGuard guard(s.queueLock);
    s.queue.push_back(CallbackRecord{compositeId, std::move(json)});
    s.queued.fetch_add(1, std::memory_order_release);
}

void queueDataCallback(int compositeId, std::string json, std::vector<uint8_t>&& data)
{
    CallbackState& s = state();
    WriteGuard guard(s.queueLock);
    s.dataQueue.push_back(DataCallbackRecord{std::move(data), std::move(json), compositeId});
    s.queued.fetch_add(1, std::memory_order_release);
}

void flushCallbacks()
{
    CallbackState& s = state();
    std::vector<CallbackRecord> queue;
    std::vector<DataCallbackRecord> dataQueue;
    {
        WriteGuard guard(s.queueLock);
        queue.swap(s.queue);
        dataQueue.swap(s.dataQueue);
        s.queued.store(0, std::memory_order_release);
    }
    if (queue.empty() && dataQueue.empty())
        return;

    std::vector<int> noted;
    for (const CallbackRecord& record : queue) {
        noted.push_back(record.compositeId);
        forEachExecutor([&record](ICallbackExecutor* executor) {
            executor->callback(record.compositeId, record.json);
            return true;
        });
    }
    for (const DataCallbackRecord& record : dataQueue) {
        noted.push_back(record.compositeId);
        forEachExecutor([&record](ICallbackExecutor* executor) {
            return !executor->dataCallback(record.compositeId, record.json, record.data);
        });
    }

    std::sort(noted.begin(), noted.end());
    noted.erase(std::unique(noted.begin(), noted.end()), noted.end());
    for (int id : noted)
        markCompositeDirty(id, kCallbackDeliveredReason);
}

Threading::SpinRWLock& getCallbackExecutorLock()
{
    return state().executorLock;
}

void lockExecutorsForReading()
{
    state().executorLock.lockRead();
}

void unlockExecutorsForReading()
{
    state().executorLock.unlockRead();
}

const std::vector<ICallbackExecutor*>& getCallbackExecutors()
{
    return state().executors;
}

bool addCallbackExecutor(ICallbackExecutor* executor)
{
    CallbackState& s = state();
    WriteGuard guard(s.executorLock);
    if (!executor || std::find(s.executors.begin(), s.executors.end(), executor) != s.executors.end())
        return false;
    s.executors.push_back(executor);
    return true;
}

bool removeCallbackExecutor(ICallbackExecutor* executor)
{
    CallbackState& s = state();
    {
        ReadGuard guard(s.executorLock);
        if (std::find(s.executors.begin(), s.executors.end(), executor) == s.executors.end())
            return false;
    }
    // The lock has no upgrade: look again as writer.
    WriteGuard guard(s.executorLock);
    const auto it = std::find(s.executors.begin(), s.executors.end(), executor);
    if (it == s.executors.end())
        return false;
    s.executors.erase(it);
    return true;
}

size_t callbackExecutorCount()
{
    CallbackState& s = state();
    ReadGuard guard(s.executorLock);
    return s.executors.size();
}

void clearCallbackExecutors()
{
    CallbackState& s = state();
    WriteGuard guard(s.executorLock);
    s.executors.clear();
}

std::vector<ICallbackExecutor*> snapshotCallbackExecutors()
{
    CallbackState& s = state();
    ReadGuard guard(s.executorLock);
    return s.executors;
}

bool isCallbackExecutorRegistered(ICallbackExecutor* executor)
{
    CallbackState& s = state();
    ReadGuard guard(s.executorLock);
    return std::find(s.executors.begin(), s.executors.end(), executor) != s.executors.end();
}

int lookupStyle(int compositeId, int layerId, const std::string& featureId, const char* metadata, int count,
                const int32_t* keyOffsets, const int32_t* valueOffsets, std::string& style)
{
    // Feature layers ask from worker threads: the list stays locked meanwhile.
    int found = -1;
    forEachExecutorLocked([&](ICallbackExecutor* executor) {
        int id = -1;
        executor->getStyleID(compositeId, &layerId, featureId, metadata, count, keyOffsets, valueOffsets, id);
        if (id == -1)
            return true;
        found = id;
        executor->getStyle(id, style);
        return false;
    });
    if (found != -1)
        return found;
    static std::once_flag warned;
    std::call_once(warned, [] {
        printMessage(LogWarning, nullptr,
                     "request to get a style ID, but getStyleID has not been overriden from ICallbackExecutor or the "
                     "style has not been found");
    });
    return 0;
}

void requestRenderingInternal(int compositeId)
{
    if (!isInitialized()) {
        printMessage(LogWarning, nullptr, "requestRendering: SDK is not initialized.");
        return;
    }
    forEachExecutor([compositeId](ICallbackExecutor* executor) {
        executor->requestRendering(compositeId);
        return isInitialized();
    });
}

} // namespace kTerra

void markCompositeDirty(int compositeId, const char* reason)
{
    CallbackState& s = state();
    // Delivering a callback asks for a frame but changes nothing that shows.
    if (!reason || std::strcmp(reason, kCallbackDeliveredReason) != 0)
        s.sceneGeneration.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<Threading::CriticalSection> guard(s.dirtyLock);
        if (s.allDirty)
            return;
        if (compositeId == -1) {
            s.allDirty = true;
        } else {
            if (std::find(s.dirty.begin(), s.dirty.end(), compositeId) != s.dirty.end())
                return;
            s.dirty.push_back(compositeId);
        }
    }
    // Never under the dirty-list lock: the host may call back into the engine.
    kTerra::requestRenderingInternal(compositeId);
}

void clearCompositeDirty(int compositeId)
{
    CallbackState& s = state();
    std::lock_guard<Threading::CriticalSection> guard(s.dirtyLock);
    s.allDirty = false;
    s.dirty.erase(std::remove(s.dirty.begin(), s.dirty.end(), compositeId), s.dirty.end());
}

uint64_t sceneGeneration()
{
    return state().sceneGeneration.load(std::memory_order_relaxed);
}

void noteSceneChange()
{
    state().sceneGeneration.fetch_add(1, std::memory_order_relaxed);
}

bool callbacksPending()
{
    return state().queued.load(std::memory_order_acquire) != 0;
}

int getDirtyCount()
{
    CallbackState& s = state();
    std::lock_guard<Threading::CriticalSection> guard(s.dirtyLock);
    return static_cast<int>(s.dirty.size());
}

std::vector<int> getDirtyList(bool* allDirty)
{
    CallbackState& s = state();
    std::lock_guard<Threading::CriticalSection> guard(s.dirtyLock);
    if (allDirty)
        *allDirty = s.allDirty;
    return s.dirty;
}

void resetDirtyList()
{
    CallbackState& s = state();
    std::lock_guard<Threading::CriticalSection> guard(s.dirtyLock);
    s.dirty.clear();
    s.allDirty = false;
}

} // namespace Tarv
