#pragma once

// Dirty regions: feature and geometry layers report which part of their data
// changed through their composite; the map layers turn the reports into the
// composite's two region lists (A and B) when the view or the map changes.
// The store is process-wide, one record per composite id. What the four
// numbers of a report and the three of a list entry mean belongs to the
// layers that report and to the map layers that recompute.

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Foundation {
class Camera;
}
namespace Tarv {
class IProjection;
}

namespace Compositing {

struct DirtyRegionEntry {
    int32_t values[3] = {0, 0, 0};
};

// Something that reports dirty regions; its stamp orders the reports.
struct DirtyRegionSource {
    int64_t stamp = 0;
};

class DirtyRegionStore {
public:
    struct Report {
        const DirtyRegionSource* source = nullptr;
        int32_t a = 0, b = 0, c = 0, d = 0;
    };
    // The merge of a composite's reports: the minimum of a, the maxima of b,
    // c and d, the minimum stamp.
    struct Record {
        int32_t a = 0, b = 0, c = 0, d = 0;
        int64_t stamp = 0;
        std::vector<Report> reports;
    };
    using Recompute = std::function<void(int32_t compositeId, const Foundation::Camera& camera, bool geographic,
                                         Tarv::IProjection* projection, double viewportScale,
                                         std::vector<DirtyRegionEntry>& listA, std::vector<DirtyRegionEntry>& listB)>;
    using Compose = std::function<void(int32_t compositeId, const std::vector<DirtyRegionEntry>& listB,
                                       std::vector<DirtyRegionEntry>& out)>;

    static DirtyRegionStore& instance();

    void add(int32_t compositeId, int32_t a, int32_t b, int32_t c, int32_t d, const DirtyRegionSource* source);
    // Drops the source's reports and merges the rest again; a composite
    // without reports loses its record.
    void remove(int32_t compositeId, const DirtyRegionSource* source);
    bool record(int32_t compositeId, Record& out) const;
    void forget(int32_t compositeId);

    // Offered by the map layers; without them the lists stay as they are.
    void setServices(Recompute recompute, Compose compose);
    bool recompute(int32_t compositeId, const Foundation::Camera& camera, bool geographic,
                   Tarv::IProjection* projection, double viewportScale, std::vector<DirtyRegionEntry>& listA,
                   std::vector<DirtyRegionEntry>& listB) const;
    bool compose(int32_t compositeId, const std::vector<DirtyRegionEntry>& listB,
                 std::vector<DirtyRegionEntry>& out) const;

private:
    static void merge(Record& record, const Report& report, bool first);

    mutable std::mutex lock_;
    std::unordered_map<int32_t, Record> records_;
    Recompute recompute_;
    Compose compose_;
};

} // namespace Compositing
