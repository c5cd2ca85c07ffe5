#include "Features/StyleTable.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "Tarv/Callbacks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/ICallbackExecutor.h"

namespace Features {

namespace {
std::atomic<bool> gStyleIdWarned{false};
} // namespace

std::pair<int32_t, bool> StyleTable::registerStyle(const std::string& name, const std::string& json)
{
    std::unique_lock<std::shared_mutex> hold(lock_);
    auto it = names_.find(name);
    const bool isNew = it == names_.end();
    if (isNew)
        it = names_.emplace(name, ++counter_).first;
    texts_[it->second] = json;
    return {it->second, isNew};
}

std::string StyleTable::getStyleJson(int32_t id) const
{
    if (hostMode_) {
        std::string text;
        const auto& executors = Tarv::kTerra::getCallbackExecutors();
        if (answeringHost_ && std::find(executors.begin(), executors.end(), answeringHost_) != executors.end())
            answeringHost_->getStyle(id, text);
        return text;
    }
    std::shared_lock<std::shared_mutex> hold(lock_);
    const auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

std::string StyleTable::getStyleJsonByName(const std::string& name) const
{
    int32_t id = -1;
    {
        std::shared_lock<std::shared_mutex> hold(lock_);
        const auto it = names_.find(name);
        if (it == names_.end())
            return std::string();
        id = it->second;
    }
    return getStyleJson(id);
}

std::string StyleTable::getStyleName(int32_t id) const
{
    std::shared_lock<std::shared_mutex> hold(lock_);
    for (const auto& n : names_)
        if (n.second == id)
            return n.first;
    return std::string();
}

int32_t StyleTable::resolveStyleId(const std::string& className, int32_t compositeId, int32_t layerId,
                                   const std::string& featureName, const char* metadata, int32_t count,
                                   const int32_t* keyOffsets, const int32_t* valueOffsets)
{
    if (!metadata || !keyOffsets || !valueOffsets)
        count = 0;
    if (hostMode_) {
        const auto& executors = Tarv::kTerra::getCallbackExecutors();
        if (executors.empty())
            return 0;
        for (Tarv::ICallbackExecutor* executor : executors) {
            int id = -1;
            executor->getStyleID(compositeId, &layerId, featureName, metadata, count, keyOffsets, valueOffsets, id);
            if (id != -1) {
                answeringHost_ = executor;
                return id;
            }
        }
        if (!gStyleIdWarned.exchange(true))
            Tarv::printMessage(Tarv::LogWarning, "Features::StyleTable",
                               "request to get a style ID, but getStyleID has not been overriden from "
                               "ICallbackExecutor or the style has not been found");
        return 0;
    }
    std::shared_lock<std::shared_mutex> hold(lock_);
    int32_t id = 0;
    const auto it = names_.find(className);
    if (it != names_.end())
        id = it->second;
    for (int32_t i = 0; i < count; ++i) {
        const auto named = names_.find(metadata + valueOffsets[i]);
        if (named != names_.end())
            id = named->second;
    }
    return id;
}

uint32_t FeatureIdRegistry::acquire(int32_t selectionIndex, const std::string& id)
{
    if (selectionIndex > 255 || selectionIndex < 0)
        return 0;
    std::lock_guard<std::mutex> hold(lock_);
    auto it = byText_.find(id);
    if (it != byText_.end()) {
        ++it->second.second;
        return it->second.first;
    }
    uint32_t number = 0;
    if (!free_.empty()) {
        number = free_.back();
        free_.pop_back();
    } else if (!byNumber_.empty()) {
        const uint64_t next = static_cast<uint64_t>(byNumber_.rbegin()->first) + 1;
        if (next >= 0xFFFFFFFEu)
            return 0;
        number = static_cast<uint32_t>(next);
    } else {
        number = (static_cast<uint32_t>(selectionIndex) << 24) | 1u;
    }
    byText_.emplace(id, std::make_pair(number, 1u));
    byNumber_.emplace(number, id);
    return number;
}

void FeatureIdRegistry::release(const std::string& id)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = byText_.find(id);
    if (it == byText_.end())
        return;
    if (--it->second.second == 0) {
        free_.push_back(it->second.first);
        byNumber_.erase(it->second.first);
        byText_.erase(it);
    }
}

std::pair<bool, uint32_t> FeatureIdRegistry::find(const std::string& id) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = byText_.find(id);
    if (it == byText_.end())
        return {false, 0};
    return {true, it->second.first};
}

std::string FeatureIdRegistry::textOf(uint32_t numericId) const
{
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = byNumber_.find(numericId);
    return it == byNumber_.end() ? std::string() : it->second;
}

} // namespace Features
