#include "Projection/ProjProjection.h"

#include "Foundation/Log.h"
#include "Projection/ProjectionRegistry.h"
#include "Threading/CriticalSection.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include <proj.h>

namespace Convertion {
namespace {

using Foundation::Log::print;
using Foundation::Log::Warning;

// The context pool of one projection kind: a stack of idle contexts.
struct Pool {
    Threading::CriticalSection lock;
    std::vector<ProjContext*> idle;
    std::atomic<Tarv::IProjection*> global{nullptr};

    ProjContext* acquire()
    {
        {
            std::lock_guard<Threading::CriticalSection> g(lock);
            if (!idle.empty()) {
                ProjContext* c = idle.back();
                idle.pop_back();
                return c;
            }
        }
        auto* c = new ProjContext;
        c->context = proj_context_create();
        // failures are reported through the engine log, not PROJ's stderr
        proj_log_level(c->context, PJ_LOG_NONE);
        return c;
    }
    void release(ProjContext* c)
    {
        std::lock_guard<Threading::CriticalSection> g(lock);
        idle.push_back(c);
    }
    void destroy()
    {
        std::lock_guard<Threading::CriticalSection> g(lock);
        for (ProjContext* c : idle) {
            for (auto& entry : c->cache)
                if (entry.second)
                    proj_destroy(entry.second);
            proj_context_destroy(c->context);
            delete c;
        }
        idle.clear();
    }
};

Pool& pool4()
{
    static Pool* p = new Pool;
    return *p;
}

Pool& poolCurrent()
{
    static Pool* p = new Pool;
    return *p;
}

// Cache keys: a projection's own object under its id, a transformation under
// the (source, target) pair in the full 32 bits of each, so that no two
// pairs share a key whatever the ids.
uint64_t crsKey(int32_t id)
{
    return (uint64_t(1) << 63) | uint32_t(id);
}

uint64_t pairKey(int32_t source, int32_t target)
{
    return (uint64_t(uint32_t(target)) << 32) | uint32_t(source);
}

// A PROJ string starts with its "+proj=", "+init=" or "+title=" parameter.
// PROJ reads any other text as the name of an object and searches its
// database for it, which takes seconds and finds nothing useful here.
bool isProjString(const std::string& definition)
{
    const size_t first = definition.find_first_not_of(" \t");
    if (first == std::string::npos)
        return false;
    for (const char* start : {"+proj=", "+init=", "+title="})
        if (definition.compare(first, std::strlen(start), start) == 0)
            return true;
    return false;
}

std::string crsString(const std::string& definition)
{
    return definition.find("+type=crs") == std::string::npos ? definition + " +type=crs" : definition;
}

// A PROJ-string CRS, parsed once per context.
PJ* cachedCrs(ProjContext* c, const Tarv::IProjection& p)
{
    const uint64_t key = crsKey(p.id);
    auto it = c->cache.find(key);
    if (it != c->cache.end())
        return it->second;
    PJ* crs = isProjString(p.definition) ? proj_create(c->context, crsString(p.definition).c_str()) : nullptr;
    c->cache[key] = crs;
    return crs;
}

PJ* normalise(PJ_CONTEXT* ctx, PJ* op)
{
    if (!op)
        return nullptr;
    PJ* normalised = proj_normalize_for_visualization(ctx, op);
    proj_destroy(op);
    return normalised;
}

bool readPoint(const double* points, size_t offset, bool hasZ, double xyz[3])
{
    std::memcpy(xyz, reinterpret_cast<const char*>(points) + offset, (hasZ ? 3 : 2) * sizeof(double));
    return true;
}

void writePoint(double* points, size_t offset, bool hasZ, const double xyz[3])
{
    std::memcpy(reinterpret_cast<char*>(points) + offset, xyz, (hasZ ? 3 : 2) * sizeof(double));
}

// Every converted point is looked at: a point PROJ marks as outside the
// projection's domain must not pass because it is not the first.
bool allFinite(const double* points, int32_t count, size_t stride, bool hasZ)
{
    for (int32_t i = 0; i < count; ++i) {
        double xyz[3];
        readPoint(points, size_t(i) * stride, hasZ, xyz);
        if (!std::isfinite(xyz[0]) || !std::isfinite(xyz[1]))
            return false;
    }
    return true;
}

bool earlyTrue(const Tarv::IProjection* source, const Tarv::IProjection* target)
{
    return source->name == "NONE" || !target || target->name == "NONE" || target == source;
}

// Runs the transformation over the points, in one call when the stride keeps
// the doubles aligned, else point by point through aligned copies.
int runTransform(PJ* op, double* points, bool hasZ, int32_t count, size_t stride)
{
    if (count <= 0)
        return 0;
    if (stride % 8 == 0) {
        const size_t done = proj_trans_generic(op, PJ_FWD, points, stride, size_t(count), points + 1, stride,
                                               size_t(count), hasZ ? points + 2 : nullptr, hasZ ? stride : 0,
                                               hasZ ? size_t(count) : 0, nullptr, 0, 0);
        return done == size_t(count) ? 0 : 1;
    }
    int errors = 0;
    for (int32_t i = 0; i < count; ++i) {
        double xyz[3] = {0, 0, 0};
        readPoint(points, size_t(i) * stride, hasZ, xyz);
        const size_t done = proj_trans_generic(op, PJ_FWD, &xyz[0], 24, 1, &xyz[1], 24, 1, hasZ ? &xyz[2] : nullptr,
                                               hasZ ? 24 : 0, hasZ ? 1 : 0, nullptr, 0, 0);
        errors |= done == 1 ? 0 : 1;
        writePoint(points, size_t(i) * stride, hasZ, xyz);
    }
    return errors;
}

bool transformWith(Pool& pool, bool oldInterface, Tarv::IProjection* source, Tarv::IProjection* target,
                   double* points, bool hasZ, int32_t count, int32_t stride)
{
    if (earlyTrue(source, target))
        return true;
    if (!points || count < 0)
        return false;
    ProjContext* c = pool.acquire();
    const uint64_t key = pairKey(source->id, target->id);
    PJ* op = nullptr;
    auto it = c->cache.find(key);
    if (it != c->cache.end()) {
        op = it->second;
    } else {
        if (oldInterface) {
            PJ* from = cachedCrs(c, *source);
            PJ* to = cachedCrs(c, *target);
            if (from && to)
                op = normalise(c->context, proj_create_crs_to_crs_from_pj(c->context, from, to, nullptr, nullptr));
        } else {
            op = normalise(c->context, proj_create_crs_to_crs(c->context, source->definition.c_str(),
                                                              target->definition.c_str(), nullptr));
        }
        c->cache[key] = op;
    }
    bool ok = false;
    if (!op) {
        // No transformation between the two: say so instead of reporting
        // untouched points as converted.
        print(Warning, "Error projecting from: %s to: %s message: %s", source->name.c_str(), target->name.c_str(),
              "no transformation available");
    } else {
        const size_t step = stride < 0 ? (hasZ ? 24 : 16) : size_t(stride);
        proj_errno_reset(op);
        if (runTransform(op, points, hasZ, count, step) != 0) {
            const int err = proj_errno(op);
            const char* text = err ? proj_context_errno_string(c->context, err) : nullptr;
            print(Warning, "Error projecting from: %s to: %s message: %s", source->name.c_str(), target->name.c_str(),
                  text ? text : "incomplete transformation");
        } else if (!allFinite(points, count, step, hasZ)) {
            print(Warning, "Error projecting from: %s to %s outside bounds of projection", source->name.c_str(),
                  target->name.c_str());
        } else {
            ok = true;
        }
    }
    pool.release(c);
    return ok;
}

void readCrsProperties(Tarv::IProjection* p, ProjContext* c, PJ* object)
{
    const PJ_TYPE type = proj_get_type(object);
    p->geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    p->geocentric = type == PJ_TYPE_GEOCENTRIC_CRS;
    PJ* cs = proj_crs_get_coordinate_system(c->context, object);
    if (!cs) {
        print(Warning, "Missing coordinate system information for %s. Using proj4 string?", p->name.c_str());
    } else {
        const char* direction = nullptr;
        double factor = 0;
        if (proj_cs_get_axis_info(c->context, cs, 0, nullptr, nullptr, &direction, &factor, nullptr, nullptr,
                                  nullptr)) {
            p->northingEasting = direction && std::strcmp(direction, "north") == 0;
            p->unitScale = factor;
            p->propertiesSet = true;
        }
        proj_destroy(cs);
    }
    double w, s, e, n;
    if (proj_get_area_of_use(c->context, object, &w, &s, &e, &n, nullptr)) {
        p->bounds[0] = w;
        p->bounds[1] = s;
        p->bounds[2] = e;
        p->bounds[3] = n;
        p->hasBounds = true;
    }
}

template <class P>
void forgetGlobal(Pool& pool, P* self)
{
    Tarv::IProjection* expected = self;
    pool.global.compare_exchange_strong(expected, nullptr);
}

} // namespace

// --- old interface: PROJ strings ------------------------------------------

namespace proj4 {

ProjContext* acquireContext() { return pool4().acquire(); }
void releaseContext(ProjContext* c) { pool4().release(c); }
void destroyContexts() { pool4().destroy(); }
Tarv::IProjection* globalProjection() { return pool4().global.load(); }

Projection::~Projection()
{
    forgetGlobal(pool4(), this);
}

bool Projection::transform(Tarv::IProjection* target, double* points, bool hasZ, int32_t count, int32_t stride)
{
    return transformWith(pool4(), true, this, target, points, hasZ, count, stride);
}

bool Projection::fromGlobal(double* points, bool hasZ, int32_t count)
{
    Tarv::IProjection* g = globalProjection();
    return g ? g->transform(this, points, hasZ, count, -1) : false;
}

bool Projection::toGlobal(double* points, bool hasZ, int32_t count)
{
    Tarv::IProjection* g = globalProjection();
    return g ? transform(g, points, hasZ, count, -1) : false;
}

Factory::~Factory()
{
    destroyContexts();
}

Tarv::IProjection* Factory::create(const std::string& name, const std::string& definition)
{
    ProjContext* c = acquireContext();
    PJ* parsed = nullptr;
    if (name != "NONE" && !definition.empty()) {
        parsed = isProjString(definition) ? proj_create(c->context, crsString(definition).c_str()) : nullptr;
        if (!parsed) {
            print(Warning, "PROJ: unable to parse projection definition named '%s' ( %s )", name.c_str(),
                  definition.c_str());
            releaseContext(c);
            return nullptr;
        }
    }
    auto* p = new Projection;
    if (parsed) {
        const PJ_TYPE type = proj_get_type(parsed);
        p->geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
        p->geocentric = type == PJ_TYPE_GEOCENTRIC_CRS;
    }
    p->name = name;
    p->definition = definition;
    p->unitScale = unitTable[unitIndexForCrsName(name)].metres;
    p->northingEasting = isNorthingEastingCrsName(name);
    p->propertiesSet = true;
    p->creator = nullptr;
    if (name == "EPSG:4326")
        pool4().global.store(p);
    if (parsed)
        proj_destroy(parsed);
    releaseContext(c);
    return p;
}

} // namespace proj4

// --- current interface: CRS names through the PROJ database ----------------

namespace proj {

ProjContext* acquireContext() { return poolCurrent().acquire(); }
void releaseContext(ProjContext* c) { poolCurrent().release(c); }
void destroyContexts() { poolCurrent().destroy(); }
Tarv::IProjection* globalProjection() { return poolCurrent().global.load(); }

Projection::~Projection()
{
    forgetGlobal(poolCurrent(), this);
}

bool Projection::transform(Tarv::IProjection* target, double* points, bool hasZ, int32_t count, int32_t stride)
{
    return transformWith(poolCurrent(), false, this, target, points, hasZ, count, stride);
}

bool Projection::fromGlobal(double* points, bool hasZ, int32_t count)
{
    Tarv::IProjection* g = globalProjection();
    return g ? g->transform(this, points, hasZ, count, -1) : false;
}

bool Projection::toGlobal(double* points, bool hasZ, int32_t count)
{
    Tarv::IProjection* g = globalProjection();
    return g ? transform(g, points, hasZ, count, -1) : false;
}

Factory::~Factory()
{
    destroyContexts();
    proj_cleanup();
}

void Factory::setDataPath(const std::string& path)
{
    if (path.empty())
        return;
    const char* paths[] = {path.c_str()};
    proj_context_set_search_paths(nullptr, 1, paths);
}

Tarv::IProjection* Factory::create(const std::string& name, const std::string& definition)
{
    ProjContext* c = acquireContext();
    PJ* object = nullptr;
    if (name != "NONE" && !definition.empty()) {
        object = proj_create(c->context, definition.c_str());
        if (!object) {
            print(Warning, "PROJ: unable to parse projection definition named '%s' ( %s )", name.c_str(),
                  definition.c_str());
            releaseContext(c);
            return nullptr;
        }
    }
    auto* p = new Projection;
    p->name = name;
    if (object) {
        readCrsProperties(p, c, object);
        if (name == "EPSG:4326")
            poolCurrent().global.store(p);
    }
    p->name = name;
    p->definition = definition;
    p->creator = nullptr;
    if (object)
        proj_destroy(object);
    releaseContext(c);
    return p;
}

} // namespace proj
} // namespace Convertion
