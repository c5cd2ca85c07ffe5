#pragma once

// Height sampling of a composite's surfaces. Layers that know how high the
// surface is at a point, or where a ray meets it, offer
// Services::IHeightSamplingService; each composite keeps one registry of them,
// which other layers query without knowing which layers exist. Layers that
// cache sampled heights attach a listener and hear when services come and go.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "Threading/SpinRWLock.h"

namespace Tarv {
class IBaseLayer;
class IComposite;
}

namespace Services {

// Filled by a service; owned by the caller, who starts level at 0 and element at -1.
struct HeightSampleResult {
    int32_t level = 0;          // detail level of the surface that answered; higher is better
    double* position = nullptr; // three doubles, the surface point
    double* normal = nullptr;   // three doubles, the surface normal
    int32_t element = -1;       // id of the element hit, where the service knows it
};

class IHeightSamplingService {
public:
    enum Mask : uint32_t { Terrain = 1, Objects = 2 };

    explicit IHeightSamplingService(uint32_t mask) : serviceMask(mask) {}
    virtual ~IHeightSamplingService() = default;

    // True when the surface was found under or over the point (composite coordinates).
    virtual bool sampleHeight(const double point[3], HeightSampleResult& result) = 0;
    // True on a hit; the result holds this service's nearest hit.
    virtual bool intersectRay(const double origin[3], const double direction[3], HeightSampleResult& result) = 0;

    uint32_t serviceMask;
};

} // namespace Services

namespace Compositing {

class HeightSamplingLayerListener;

// Turns a layer of a given type into a service (a surface the layer itself
// does not offer). The adapter may keep no pointer to the layer: it is asked
// to refresh from the layer on the API thread and answers queries from what
// it copied, since queries also come from worker threads.
class IHeightSamplingAdapter : public Services::IHeightSamplingService {
public:
    using IHeightSamplingService::IHeightSamplingService;
    // Copies what the queries need; false when the layer offers no surface.
    virtual bool refresh(Tarv::IBaseLayer& layer) = 0;
};
using HeightSamplingAdapterFactory = std::unique_ptr<IHeightSamplingAdapter> (*)();

class HeightSamplingRegistry {
public:
    HeightSamplingRegistry() = default;
    ~HeightSamplingRegistry();
    HeightSamplingRegistry(const HeightSamplingRegistry&) = delete;
    HeightSamplingRegistry& operator=(const HeightSamplingRegistry&) = delete;

    // The registry of a composite, made on first use (API thread).
    static HeightSamplingRegistry& of(const Tarv::IComposite& composite);
    // Drops a composite's registry (its layers are gone).
    static void forget(int32_t compositeId);
    // Adapters by layer type name, registered at load by layer families.
    static void addAdapter(const char* layerType, HeightSamplingAdapterFactory factory);

    // A layer that is also a service is appended and every listener hears of
    // it; false (and nothing happens) for any other layer.
    bool addService(Tarv::IBaseLayer* layer);
    // Removes a registered layer and tells the listeners; true in every case.
    bool removeService(Tarv::IBaseLayer* layer);

    // A layer joins: as a service itself, or through the adapter of its type
    // (made and filled here). Nothing happens for other layers. API thread.
    void addLayer(Tarv::IBaseLayer* layer);
    // Adapters copy their layers again (the layers may have changed). API thread.
    void refreshAdapters();

    bool sampleHeight(const double point[3], Services::HeightSampleResult& result, uint32_t mask, bool onlyVisible);
    bool intersectRay(const double origin[3], const double direction[3], Services::HeightSampleResult& result,
                      uint32_t mask, bool onlyVisible);
    bool hasServices();
    // Whether a service of the mask takes part in queries.
    bool hasServices(uint32_t mask, bool onlyVisible);
    size_t serviceCount();

    void removeListener(HeightSamplingLayerListener* listener);
    const std::vector<HeightSamplingLayerListener*>& listeners() const { return listeners_; }

private:
    friend class HeightSamplingLayerListener;

    struct Entry {
        Services::IHeightSamplingService* service;
        Tarv::IBaseLayer* layer;                         // key; null for services that are not layers
        std::unique_ptr<IHeightSamplingAdapter> adapter; // owned when the service is an adapter
        bool visible = true;                             // adapters: the layer's visibility at the last sync
    };

    bool takesPart(const Entry& e, uint32_t mask, bool onlyVisible) const;
    void addEntry(Entry entry);
    void removeAt(size_t index);

    std::vector<Entry> services_;
    Threading::SpinRWLock lock_;
    std::vector<HeightSamplingLayerListener*> listeners_;
};

// A base of layers that depend on sampled heights.
class HeightSamplingLayerListener {
public:
    HeightSamplingLayerListener() = default;
    virtual ~HeightSamplingLayerListener();
    HeightSamplingLayerListener(const HeightSamplingLayerListener&) = delete;
    HeightSamplingLayerListener& operator=(const HeightSamplingLayerListener&) = delete;

    // Called with the registry's write lock held: must not query the registry.
    virtual void serviceAdded(Tarv::IBaseLayer*) {}
    virtual void serviceRemoved(Tarv::IBaseLayer*) {}

    // Leaves the previous registry and joins the new one (null: detached).
    void attach(HeightSamplingRegistry* registry);
    HeightSamplingRegistry* registry() const { return registry_; }

private:
    friend class HeightSamplingRegistry;
    HeightSamplingRegistry* registry_ = nullptr;
};

} // namespace Compositing
