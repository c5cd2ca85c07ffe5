#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Tarv {
class ICallbackExecutor;
class IProjection;
} // namespace Tarv

namespace Foundation {

// What the foundation asks of the host's callback executors and the callback
// queue. Those live in the engine core above this library, which installs an
// implementation at start-up; every call walks the executors in registration
// order under the executor list's read lock.
class CallbackHost {
public:
    virtual ~CallbackHost() = default;

    // createProjection on each executor until one returns an object; the
    // winner is reported through `creator`. Null when none did.
    virtual Tarv::IProjection* createProjection(const std::string& name, const std::string& definition,
                                                Tarv::ICallbackExecutor** creator) = 0;
    virtual void destroyProjection(Tarv::ICallbackExecutor* executor, Tarv::IProjection* projection) = 0;

    // onWebRequest on every executor; `reply` sees each executor's reply text.
    virtual void onWebRequest(const std::string& notice, const std::function<void(const std::string&)>& reply) = 0;
    // onWebResponseError on each executor until one returns true.
    virtual bool onWebResponseError(const std::string& notice) = 0;

    // Queues a callback message for the host under a composite id.
    virtual void queueCallback(int32_t ownerId, const std::string& message) = 0;
};

// The installed host, or null (then nothing is asked and nothing queued).
void setCallbackHost(CallbackHost* host);
CallbackHost* callbackHost();

} // namespace Foundation
