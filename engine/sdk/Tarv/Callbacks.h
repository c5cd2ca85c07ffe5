#pragma once

// The way back to the host: the executor list, the event queues delivered on
// the API thread after each frame, and the list of composites waiting for a redraw.

#include <cstdint>
#include <string>
#include <vector>

namespace Threading {
class SpinRWLock;
}

namespace Tarv {

class ICallbackExecutor;

namespace kTerra {

struct CallbackRecord {
    int32_t compositeId;
    std::string json;
};

struct DataCallbackRecord {
    std::vector<uint8_t> data;
    std::string json;
    int32_t compositeId;
};

// Any thread.
void queueCallback(int compositeId, std::string json);
void queueDataCallback(int compositeId, std::string json, std::vector<uint8_t>&& data);
// API thread: delivers everything queued so far; events queued meanwhile wait
// for the next flush.
void flushCallbacks();

// The feature style of a feature (arguments as ICallbackExecutor::getStyleID
// takes them): the first executor that names a style id (other than -1) is
// asked for its text. 0 when none does.
int lookupStyle(int compositeId, int layerId, const std::string& featureId, const char* metadata, int count,
                const int32_t* keyOffsets, const int32_t* valueOffsets, std::string& style);

// Asks every executor for a frame of the composite (-1: all).
void requestRenderingInternal(int compositeId);

// The executor list. Worker threads read it under the read lock.
Threading::SpinRWLock& getCallbackExecutorLock();
void lockExecutorsForReading();
void unlockExecutorsForReading();
const std::vector<ICallbackExecutor*>& getCallbackExecutors();
// False when the executor is already registered (or null).
bool addCallbackExecutor(ICallbackExecutor* executor);
// False when it was not registered.
bool removeCallbackExecutor(ICallbackExecutor* executor);
size_t callbackExecutorCount();
void clearCallbackExecutors();
// Calls f on every executor registered now. The list lock is not held during
// the calls, so a host may create or destroy contexts from inside; an executor
// unregistered meanwhile is skipped.
template <typename F>
void forEachExecutor(F&& f);
// Calls f on every executor while holding the list's read lock, as worker
// threads do: a context cannot go away meanwhile. f must not create or
// destroy contexts.
template <typename F>
void forEachExecutorLocked(F&& f);
std::vector<ICallbackExecutor*> snapshotCallbackExecutors();
bool isCallbackExecutorRegistered(ICallbackExecutor* executor);

template <typename F>
void forEachExecutor(F&& f)
{
    for (ICallbackExecutor* executor : snapshotCallbackExecutors())
        if (isCallbackExecutorRegistered(executor))
            if (!f(executor))
                return;
}

template <typename F>
void forEachExecutorLocked(F&& f)
{
    struct Guard {
        Guard() { lockExecutorsForReading(); }
        ~Guard() { unlockExecutorsForReading(); }
    } guard;
    for (ICallbackExecutor* executor : getCallbackExecutors())
        if (!f(executor))
            return;
}

} // namespace kTerra

// Marks a composite (-1: all) for redraw and asks the host for a frame; a
// composite already waiting is not asked for again.
void markCompositeDirty(int compositeId, const char* reason = nullptr);
inline void markContextDirty(int id, const char* reason = nullptr)
{
    markCompositeDirty(id, reason);
}
void clearCompositeDirty(int compositeId);
int getDirtyCount();
// For tests and diagnostics: the ids waiting, and the all-dirty flag.
std::vector<int> getDirtyList(bool* allDirty = nullptr);
void resetDirtyList();

// Counts what may change the picture of any composite: each mark for redraw
// other than a delivered callback's, each command, input event and host
// request for a frame. A composite rendered at one count shows the same
// picture while the count stays (see kTerra::keepLastFrame).
uint64_t sceneGeneration();
void noteSceneChange();
// True while callbacks wait for the next frame to deliver them.
bool callbacksPending();

} // namespace Tarv
