#include "Compositing/DirtyRegions.h"

#include <algorithm>

namespace Compositing {

DirtyRegionStore& DirtyRegionStore::instance()
{
    static DirtyRegionStore* store = new DirtyRegionStore;
    return *store;
}

void DirtyRegionStore::merge(Record& record, const Report& report, bool first)
{
    const int64_t stamp = report.source ? report.source->stamp : 0;
    if (first) {
        record.a = report.a;
        record.b = report.b;
        record.c = report.c;
        record.d = report.d;
        record.stamp = stamp;
        return;
    }
    record.a = std::min(record.a, report.a);
    record.b = std::max(record.b, report.b);
    record.c = std::max(record.c, report.c);
    record.d = std::max(record.d, report.d);
    record.stamp = std::min(record.stamp, stamp);
}

void DirtyRegionStore::add(int32_t compositeId, int32_t a, int32_t b, int32_t c, int32_t d,
                           const DirtyRegionSource* source)
{
    std::lock_guard<std::mutex> guard(lock_);
    Record& record = records_[compositeId];
    const Report report{source, a, b, c, d};
    merge(record, report, record.reports.empty());
    record.reports.push_back(report);
}

void DirtyRegionStore::remove(int32_t compositeId, const DirtyRegionSource* source)
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = records_.find(compositeId);
    if (it == records_.end())
        return;
    std::vector<Report> kept;
    for (const Report& report : it->second.reports)
        if (report.source != source)
            kept.push_back(report);
    if (kept.empty()) {
        records_.erase(it);
        return;
    }
    Record fresh;
    for (const Report& report : kept) {
        merge(fresh, report, fresh.reports.empty());
        fresh.reports.push_back(report);
    }
    it->second = std::move(fresh);
}

bool DirtyRegionStore::record(int32_t compositeId, Record& out) const
{
    std::lock_guard<std::mutex> guard(lock_);
    const auto it = records_.find(compositeId);
    if (it == records_.end())
        return false;
    out = it->second;
    return true;
}

void DirtyRegionStore::forget(int32_t compositeId)
{
    std::lock_guard<std::mutex> guard(lock_);
    records_.erase(compositeId);
}

void DirtyRegionStore::setServices(Recompute recompute, Compose compose)
{
    std::lock_guard<std::mutex> guard(lock_);
    recompute_ = std::move(recompute);
    compose_ = std::move(compose);
}

bool DirtyRegionStore::recompute(int32_t compositeId, const Foundation::Camera& camera, bool geographic,
                                 Tarv::IProjection* projection, double viewportScale,
                                 std::vector<DirtyRegionEntry>& listA, std::vector<DirtyRegionEntry>& listB) const
{
    Recompute service;
    {
        std::lock_guard<std::mutex> guard(lock_);
        service = recompute_;
    }
    // Called outside the lock: the service reads the store.
    if (!service)
        return false;
    service(compositeId, camera, geographic, projection, viewportScale, listA, listB);
    return true;
}

bool DirtyRegionStore::compose(int32_t compositeId, const std::vector<DirtyRegionEntry>& listB,
                               std::vector<DirtyRegionEntry>& out) const
{
    Compose service;
    {
        std::lock_guard<std::mutex> guard(lock_);
        service = compose_;
    }
    if (!service)
        return false;
    service(compositeId, listB, out);
    return true;
}

} // namespace Compositing
