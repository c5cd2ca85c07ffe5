#pragma once

// The feature layer's named styles: JSON texts under numeric style ids (from
// 1; 0 is the default style), and the choice of a feature's style id from its
// class name and property values. In host mode both questions go to the
// host's callback executors instead.

#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

namespace Tarv {
class ICallbackExecutor;
}

namespace Features {

class StyleTable {
public:
    // (id, whether the name was new). A known name keeps its id.
    std::pair<int32_t, bool> registerStyle(const std::string& name, const std::string& json);
    std::string getStyleJson(int32_t id) const;
    std::string getStyleJsonByName(const std::string& name) const;
    std::string getStyleName(int32_t id) const;
    // The feature's metadata: count key/value pairs, in order, whose
    // NUL-terminated texts start at keyOffsets[i] and valueOffsets[i] of
    // metadata.
    int32_t resolveStyleId(const std::string& className, int32_t compositeId, int32_t layerId,
                           const std::string& featureName, const char* metadata, int32_t count,
                           const int32_t* keyOffsets, const int32_t* valueOffsets);
    void setHostMode(bool on) { hostMode_ = on; }
    bool hostMode() const { return hostMode_; }

private:
    bool hostMode_ = false;
    std::map<std::string, int32_t> names_;
    std::map<int32_t, std::string> texts_;
    int32_t counter_ = 0;
    mutable std::shared_mutex lock_;
    Tarv::ICallbackExecutor* answeringHost_ = nullptr;
};

// String ids of features -> 32-bit pick ids: the layer's selection index in
// the top byte, a number counted from 1 below. Released ids are reused first.
class FeatureIdRegistry {
public:
    uint32_t acquire(int32_t selectionIndex, const std::string& id);
    void release(const std::string& id);
    std::pair<bool, uint32_t> find(const std::string& id) const;
    // The id text of a numeric id; empty when unknown.
    std::string textOf(uint32_t numericId) const;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::pair<uint32_t, uint32_t>> byText_;  // id -> (numeric id, uses)
    std::map<uint32_t, std::string> byNumber_;
    std::vector<uint32_t> free_;
};

} // namespace Features
