#pragma once

// Shared pieces of the resource tests: a source that answers from a map of
// urls, a counting handler, and a manager pump with a bounded wait.
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ResourceTest {

class MapSource : public Resource::ISource {
public:
    explicit MapSource(std::string name = "Map") : Resource::ISource(std::move(name)) {}
    bool load(Resource::Job& job) override
    {
        loads.fetch_add(1);
        if (onLoad)
            onLoad(job);
        std::lock_guard<std::mutex> lock(mutex);
        auto it = data.find(job.request.url);
        if (it == data.end()) {
            job.errorCode = errorCode;
            return false;
        }
        job.data.clear();
        job.data.append(it->second.data(), it->second.size());
        return true;
    }
    void store(Resource::Job& job) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        stored.push_back(job.request.url);
    }
    bool isCache() override { return cache; }
    bool allowsRetry() override { return retry; }
    bool canLoad(Resource::Job& job) override { return !refuse || job.request.url.rfind(refusePrefix, 0) != 0; }

    std::mutex mutex;
    std::map<std::string, std::string> data;
    std::vector<std::string> stored;
    std::atomic<int> loads{0};
    int32_t errorCode = 0;
    bool cache = false;
    bool retry = false;
    bool refuse = false;
    std::string refusePrefix;
    std::function<void(Resource::Job&)> onLoad;
};

class CountingHandler : public Resource::Handler {
public:
    CountingHandler() : Resource::Handler(100) {}
    int32_t process(Resource::Job& job) override
    {
        processed.fetch_add(1);
        bytes.assign(job.data.bytes().begin(), job.data.bytes().end());
        if (processResult >= 0)
            return processResult;
        return bytes.empty() ? Resource::Failed : Resource::Done;
    }
    bool activate() override
    {
        activations.fetch_add(1);
        return activateAnswer;
    }
    bool deactivate() override
    {
        deactivations.fetch_add(1);
        return true;
    }
    void discard() override { discards.fetch_add(1); }
    void onError() override { errors.fetch_add(1); }
    bool retrySameSource(Resource::Job&) override { return wantRetry; }
    bool wantsActivation(Resource::Manager*, Resource::Job&) override { return needsActivation; }

    std::vector<uint8_t> bytes;
    std::atomic<int> processed{0}, activations{0}, deactivations{0}, discards{0}, errors{0};
    int32_t processResult = -1;
    bool activateAnswer = true;
    bool wantRetry = false;
    bool needsActivation = true;
};

// Pumps until the predicate holds, at most ~5 s.
inline bool pumpUntil(Resource::Manager& manager, const std::function<bool()>& done, int32_t owner = -1,
                      bool unlimited = true)
{
    // Bounded by time, not by rounds: on a loaded machine the I/O and
    // decompression threads may need many more rounds than usual.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        manager.update(owner, unlimited);
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline Resource::Request request(const std::string& url)
{
    Resource::Request r;
    r.url = url;
    return r;
}

} // namespace ResourceTest
