#include "LayerBase/HeightSampling.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "Render/IComposite.h"
#include "Tarv/IBaseLayer.h"

namespace Compositing {

namespace {

std::map<int32_t, std::unique_ptr<HeightSamplingRegistry>>& registries()
{
    static std::map<int32_t, std::unique_ptr<HeightSamplingRegistry>> map;
    return map;
}

std::map<std::string, HeightSamplingAdapterFactory>& adapters()
{
    static std::map<std::string, HeightSamplingAdapterFactory> map;
    return map;
}

// Holds a lock for one scope.
struct ReadLock {
    explicit ReadLock(Threading::SpinRWLock& l) : lock(l) { lock.lockRead(); }
    ~ReadLock() { lock.unlockRead(); }
    Threading::SpinRWLock& lock;
};
struct WriteLock {
    explicit WriteLock(Threading::SpinRWLock& l) : lock(l) { lock.lockWrite(); }
    ~WriteLock() { lock.unlockWrite(); }
    Threading::SpinRWLock& lock;
};

} // namespace

HeightSamplingRegistry::~HeightSamplingRegistry()
{
    for (HeightSamplingLayerListener* listener : listeners_)
        listener->registry_ = nullptr;
}

HeightSamplingRegistry& HeightSamplingRegistry::of(const Tarv::IComposite& composite)
{
    std::unique_ptr<HeightSamplingRegistry>& slot = registries()[composite.getId()];
    if (!slot)
        slot = std::make_unique<HeightSamplingRegistry>();
    return *slot;
}

void HeightSamplingRegistry::forget(int32_t compositeId)
{
    registries().erase(compositeId);
}

void HeightSamplingRegistry::addAdapter(const char* layerType, HeightSamplingAdapterFactory factory)
{
    adapters().emplace(layerType, factory);
}

bool HeightSamplingRegistry::addService(Tarv::IBaseLayer* layer)
{
    auto* service = dynamic_cast<Services::IHeightSamplingService*>(layer);
    if (!service)
        return false;
    addEntry(Entry{service, layer, nullptr, true});
    return true;
}

void HeightSamplingRegistry::addEntry(Entry entry)
{
    WriteLock hold(lock_);
    for (const Entry& e : services_)
        if (e.layer && e.layer == entry.layer)
            return;
    Tarv::IBaseLayer* layer = entry.layer;
    services_.push_back(std::move(entry));
    for (HeightSamplingLayerListener* listener : listeners_)
        listener->serviceAdded(layer);
}

bool HeightSamplingRegistry::removeService(Tarv::IBaseLayer* layer)
{
    WriteLock hold(lock_);
    for (size_t i = 0; i < services_.size(); ++i)
        if (services_[i].layer == layer) {
            removeAt(i);
            break;
        }
    return true;
}

void HeightSamplingRegistry::removeAt(size_t index)
{
    Tarv::IBaseLayer* layer = services_[index].layer;
    // The adapter goes after the listeners have heard; it holds nothing they use.
    std::unique_ptr<IHeightSamplingAdapter> adapter = std::move(services_[index].adapter);
    services_.erase(services_.begin() + static_cast<std::ptrdiff_t>(index));
    for (HeightSamplingLayerListener* listener : listeners_)
        listener->serviceRemoved(layer);
}

void HeightSamplingRegistry::addLayer(Tarv::IBaseLayer* layer)
{
    if (!layer || addService(layer))
        return;
    const auto it = adapters().find(layer->mType);
    if (it == adapters().end())
        return;
    std::unique_ptr<IHeightSamplingAdapter> adapter = it->second();
    if (!adapter)
        return;
    adapter->refresh(*layer);
    Services::IHeightSamplingService* service = adapter.get();
    addEntry(Entry{service, layer, std::move(adapter), layer->isVisible()});
}

void HeightSamplingRegistry::refreshAdapters()
{
    // The layers are alive: they leave through removeService before they are destroyed.
    WriteLock hold(lock_);
    for (Entry& e : services_)
        if (e.adapter) {
            e.visible = e.layer->isVisible();
            e.adapter->refresh(*e.layer);
        }
}

bool HeightSamplingRegistry::takesPart(const Entry& e, uint32_t mask, bool onlyVisible) const
{
    if ((e.service->serviceMask & mask) == 0)
        return false;
    if (!onlyVisible || !e.layer)
        return true;
    // Adapters answer from copies: their layer is not followed off the API thread.
    return e.adapter ? e.visible : e.layer->isVisible();
}

bool HeightSamplingRegistry::sampleHeight(const double point[3], Services::HeightSampleResult& result, uint32_t mask,
                                          bool onlyVisible)
{
    ReadLock hold(lock_);
    bool hit = false;
    uint32_t bestLevel = 0;
    double bestPosition[3] = {0, 0, 0};
    double bestNormal[3] = {0, 0, 0};
    for (const Entry& e : services_) {
        if (!takesPart(e, mask, onlyVisible))
            continue;
        double position[3] = {0, 0, 0};
        double normal[3] = {0, 0, 0};
        Services::HeightSampleResult local;
        local.level = result.level;
        local.position = position;
        local.normal = normal;
        local.element = result.element;
        if (!e.service->sampleHeight(point, local))
            continue;
        const uint32_t level = static_cast<uint32_t>(local.level);
        if (!hit || level > bestLevel) {
            hit = true;
            bestLevel = level;
            std::memcpy(bestPosition, position, sizeof position);
            std::memcpy(bestNormal, normal, sizeof normal);
        }
    }
    result.level = hit ? static_cast<int32_t>(bestLevel) : 0;
    if (result.position)
        std::memcpy(result.position, bestPosition, sizeof bestPosition);
    if (result.normal)
        std::memcpy(result.normal, bestNormal, sizeof bestNormal);
    return hit;
}

bool HeightSamplingRegistry::intersectRay(const double origin[3], const double direction[3],
                                          Services::HeightSampleResult& result, uint32_t mask, bool onlyVisible)
{
    ReadLock hold(lock_);
    bool hit = false;
    double bestDistance = 0;
    double bestPosition[3] = {0, 0, 0};
    double bestNormal[3] = {0, 0, 0};
    Services::HeightSampleResult best;
    for (const Entry& e : services_) {
        if (!takesPart(e, mask, onlyVisible))
            continue;
        double position[3] = {0, 0, 0};
        double normal[3] = {0, 0, 0};
        Services::HeightSampleResult local;
        local.level = result.level;
        local.position = position;
        local.normal = normal;
        local.element = result.element;
        if (!e.service->intersectRay(origin, direction, local))
            continue;
        // Distance along the ray: a far terrain hit must not hide a near object.
        const double d = (position[0] - origin[0]) * direction[0] + (position[1] - origin[1]) * direction[1] +
                         (position[2] - origin[2]) * direction[2];
        if (!hit || d < bestDistance) {
            hit = true;
            bestDistance = d;
            best = local;
            std::memcpy(bestPosition, position, sizeof position);
            std::memcpy(bestNormal, normal, sizeof normal);
        }
    }
    if (!hit)
        return false;
    result.level = best.level;
    result.element = best.element;
    if (result.position)
        std::memcpy(result.position, bestPosition, sizeof bestPosition);
    if (result.normal)
        std::memcpy(result.normal, bestNormal, sizeof bestNormal);
    return true;
}

bool HeightSamplingRegistry::hasServices()
{
    ReadLock hold(lock_);
    return !services_.empty();
}

bool HeightSamplingRegistry::hasServices(uint32_t mask, bool onlyVisible)
{
    ReadLock hold(lock_);
    for (const Entry& e : services_)
        if (takesPart(e, mask, onlyVisible))
            return true;
    return false;
}

size_t HeightSamplingRegistry::serviceCount()
{
    ReadLock hold(lock_);
    return services_.size();
}

void HeightSamplingRegistry::removeListener(HeightSamplingLayerListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
    if (listener && listener->registry_ == this)
        listener->registry_ = nullptr;
}

HeightSamplingLayerListener::~HeightSamplingLayerListener()
{
    if (registry_)
        registry_->removeListener(this);
}

void HeightSamplingLayerListener::attach(HeightSamplingRegistry* registry)
{
    if (registry == registry_)
        return;
    if (registry_)
        registry_->removeListener(this);
    registry_ = registry;
    if (registry)
        registry->listeners_.push_back(this);
}

} // namespace Compositing
