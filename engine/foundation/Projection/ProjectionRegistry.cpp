#include "Projection/ProjectionRegistry.h"

#include "Foundation/CallbackHost.h"
#include "Foundation/Log.h"
#include "Projection/ProjProjection.h"
#include "Threading/CriticalSection.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace Convertion {

const UnitRow unitTable[kUnitCount] = {
    {"km", 1000},
    {"m", 1},
    {"dm", 0.1},
    {"cm", 0.01},
    {"mm", 0.001},
    {"dd", kDegreeMetres},
    {"kmi", 1852},
    {"in", 0.0254},
    {"ft", 0.3048},
    {"yd", 0.9144},
    {"mi", 1609.344},
    {"fath", 1.8288},
    {"ch", 20.1168},
    {"link", 0.201168},
    {"us-in", 0.025400050800101603},
    {"us-ft", 0.304800609601219},
    {"us-yd", 0.914401828803658},
    {"us-ch", 20.11684023368047},
    {"us-mi", 1609.347218694437},
    {"ind-yd", 0.91439523},
    {"ind-ft", 0.30479841},
    {"ind-ch", 20.11669506},
};

namespace {

using Foundation::Log::print;
using Foundation::Log::Information;
using Foundation::Log::Warning;

struct Registry {
    Threading::CriticalSection lock;  // recursive
    // Names and aliases. The objects are held in `owned`, by the host that
    // made them (those with a creator), or are NoProjection's instance.
    std::unordered_map<std::string, Tarv::IProjection*> map;
    std::vector<std::unique_ptr<Tarv::IProjection>> owned;
    bool custom = false;
    std::unique_ptr<Tarv::IProjectionFactory> factory;
    int32_t counter = 0;
};

Registry& registry()
{
    static Registry* r = new Registry;  // lives until the process ends
    return *r;
}

using Guard = std::lock_guard<Threading::CriticalSection>;

void fillFromName(Tarv::IProjection* p, const std::string& name)
{
    p->unitScale = unitTable[unitIndexForCrsName(name)].metres;
    p->northingEasting = isNorthingEastingCrsName(name);
    p->propertiesSet = true;
}

struct BuiltIn {
    const char* name;
    const char* definition;
    double bounds[4];
};

const BuiltIn kProjStrings[] = {
    {"EPSG:4326", "+proj=longlat +ellps=WGS84 +datum=WGS84 +no_defs", {-180, -90, 180, 90}},
    {"EPSG:3857",
     "+proj=merc +a=6378137 +b=6378137 +lat_ts=0.0 +lon_0=0.0 +x_0=0.0 +y_0=0 +k=1.0 +units=m +nadgrids=@null +wktext  +no_defs",
     {-180, -85.06, 180, 85.06}},
    {"EPSG:25832", "+proj=utm +zone=32 +ellps=GRS80 +units=m +no_defs", {6, 38.76, 12, 83.92}},
    {"EPSG:26910", "+proj=utm +zone=10 +ellps=GRS80 +datum=NAD83 +units=m +no_defs", {-126, 30.54, -119.99, 81.8}},
    {"EPSG:32633", "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs", {12, 0, 18, 84}},
    {"EPSG:32632", "+proj=utm +zone=32 +ellps=WGS84 +datum=WGS84 +units=m +no_defs", {6, 0, 12, 84}},
    {"EPSG:32631", "+proj=utm +zone=31 +datum=WGS84 +units=m +no_defs", {0, 0, 6, 84}},
    {"EPSG:4978", "+proj=geocent +datum=WGS84 +units=m +no_defs", {-180, -90, 180, 90}},
    {"EPSG:26985",
     "+proj=lcc +lat_1=39.45 +lat_2=38.3 +lat_0=37.66666666666666 +lon_0=-77 +x_0=400000 +y_0=0 +ellps=GRS80 +datum=NAD83 +units=m +no_defs",
     {-79.49, 37.97, -74.97, 39.73}},
    {"EPSG:28356", "+proj=utm +zone=56 +south +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +units=m +no_defs",
     {150, -58.96, 156, -13.87}},
};

const char kNatEarth[] = "+proj=natearth +datum=WGS84 +units=m +no_defs";

} // namespace

NoProjection::NoProjection()
{
    name = "NONE";
    unitScale = 1.0;
}

NoProjection& NoProjection::instance()
{
    static NoProjection* none = new NoProjection;  // never deleted
    return *none;
}

int unitIndexForCrsName(const std::string& name)
{
    if (name == "EPSG:4326" || name.find("CRS84") != std::string::npos || name == "urn:ogc:def:crs:OGC:2:84 " ||
        name == "EPSG:4258")
        return 5;
    return 1;
}

bool isNorthingEastingCrsName(const std::string& name)
{
    if (name.compare(0, 5, "EPSG:") == 0) {
        const long code = std::strtol(name.c_str() + 5, nullptr, 10);
        return (code >= 4000 && code <= 5000) || (code >= 3006 && code <= 3030);
    }
    return name.find("CRS84") != std::string::npos;
}

int findUnitIndex(const std::string& unit)
{
    for (int i = 0; i < kUnitCount; ++i)
        if (unit == unitTable[i].name)
            return i;
    return 1;
}

std::string unitName(int index)
{
    return index >= 0 && index < kUnitCount ? unitTable[index].name : std::string();
}

bool defineProjection(const std::string& name, const std::string& definition)
{
    Registry& r = registry();
    bool custom;
    Tarv::IProjectionFactory* factory;
    {
        Guard g(r.lock);
        if (r.map.count(name)) {
            print(Warning, "Projection named '%s' already exists", name.c_str());
            return false;
        }
        custom = r.custom;
        factory = r.factory.get();
    }
    Tarv::IProjection* p = nullptr;
    std::unique_ptr<Tarv::IProjection> ownedHere;  // set when the registry is to own p
    if (name == "NONE") {
        p = &NoProjection::instance();
    } else if (custom) {
        Tarv::ICallbackExecutor* creator = nullptr;
        Foundation::CallbackHost* host = Foundation::callbackHost();
        p = host ? host->createProjection(name, definition, &creator) : nullptr;
        if (!p) {
            print(Warning, "failed to create custom projection:%s", name.c_str());
            return false;
        }
        p->geocentric = name == "EPSG:4978";
        p->creator = creator;
        if (!p->propertiesSet)
            fillFromName(p, name);
    } else {
        p = factory ? factory->create(name, definition) : nullptr;
        if (!p) {
            print(Warning, "failed to create projection:%s", name.c_str());
            return false;
        }
    }
    p->name = name;
    p->definition = definition;
    if (!p->propertiesSet) {
        p->geocentric = name == "EPSG:4978";
        fillFromName(p, name);
    }
    if (p->geographic)
        p->unitScale = kDegreeMetres;
    if (p != &NoProjection::instance() && !p->creator)
        ownedHere.reset(p);

    Guard g(r.lock);
    if (r.map.count(name)) {
        // Another thread registered the name meanwhile: the first one stays.
        if (p->creator) {
            if (Foundation::CallbackHost* host = Foundation::callbackHost())
                host->destroyProjection(p->creator, p);
        }
        return false;
    }
    for (const auto& entry : r.map)
        if (entry.second->definition == definition) {
            p->id = entry.second->id;
            break;
        }
    if (p->id == -1)
        p->id = r.counter++;
    r.map[name] = p;
    if (ownedHere)
        r.owned.push_back(std::move(ownedHere));
    return true;
}

bool defineProjectionWithProperties(const std::string& name, const std::string& definition,
                                    const std::vector<double>& bounds, bool northingEasting, double unitScale)
{
    Registry& r = registry();
    if (!defineProjection(name, definition))
        return false;
    Guard g(r.lock);
    auto it = r.map.find(name);
    if (it == r.map.end())
        return false;
    Tarv::IProjection* p = it->second;
    if (!bounds.empty()) {
        for (size_t i = 0; i < 4; ++i)
            p->bounds[i] = i < bounds.size() ? bounds[i] : 0.0;
        p->hasBounds = true;
    }
    p->northingEasting = northingEasting;
    p->unitScale = unitScale;
    p->propertiesSet = true;
    return true;
}

Tarv::IProjection* getProjection(const std::string& name, bool defineIfMissing)
{
    Registry& r = registry();
    Guard g(r.lock);
    auto it = r.map.find(name);
    if (it != r.map.end())
        return it->second;
    if (defineIfMissing && defineProjection(name, name)) {
        it = r.map.find(name);
        return it == r.map.end() ? nullptr : it->second;
    }
    return nullptr;
}

bool aliasProjection(const std::string& existingName, const std::string& aliasName)
{
    Registry& r = registry();
    Guard g(r.lock);
    auto it = r.map.find(existingName);
    if (it == r.map.end())
        return false;
    r.map.emplace(aliasName, it->second);
    return true;
}

void releaseProjectionsOf(Tarv::ICallbackExecutor* executor)
{
    Registry& r = registry();
    Guard g(r.lock);
    if (!r.custom || !executor)
        return;
    std::set<Tarv::IProjection*> owned;
    for (const auto& entry : r.map)
        if (entry.second->creator == executor)
            owned.insert(entry.second);
    for (auto it = r.map.begin(); it != r.map.end();)
        it = owned.count(it->second) ? r.map.erase(it) : std::next(it);
    Foundation::CallbackHost* host = Foundation::callbackHost();
    for (Tarv::IProjection* p : owned)
        if (host)
            host->destroyProjection(executor, p);
}

void destroyProjections()
{
    Registry& r = registry();
    Guard g(r.lock);
    std::set<Tarv::IProjection*> objects;
    for (const auto& entry : r.map)
        objects.insert(entry.second);
    r.map.clear();
    for (Tarv::IProjection* p : objects)
        if (r.custom && p->creator)
            print(Warning, "!!! Projection %s not freed before destroy.", p->name.c_str());
    r.owned.clear();
    NoProjection::instance().id = -1;
    r.factory.reset();
    r.counter = 0;
    r.custom = false;
}

void initializeProjections(bool useCustomProjection, const std::string& projectionDataPath,
                           Tarv::IProjectionFactory* factory)
{
    Registry& r = registry();
    {
        Guard g(r.lock);
        r.custom = useCustomProjection;
    }
    if (useCustomProjection)
        print(Warning, "Initialization option useCustomProjection is deprecated as of 2021.10, please supply an "
                       "IProjectionFactory instead.");
    if (factory) {
        factory->setDataPath(projectionDataPath);
        Guard g(r.lock);
        if (r.factory.get() != factory)
            r.factory.reset(factory);  // the registry owns the factory it is given
        r.custom = false;
    } else if (!useCustomProjection) {
        if (!projectionDataPath.empty()) {
            print(Information, "Initializing proj using dataPath: %s", projectionDataPath.c_str());
            auto f = std::make_unique<proj::Factory>();
            f->setDataPath(projectionDataPath);
            {
                Guard g(r.lock);
                r.factory = std::move(f);
            }
            for (const char* name : {"EPSG:4326", "EPSG:3857", "EPSG:25832", "EPSG:26910", "EPSG:32633", "EPSG:32632",
                                     "EPSG:32631", "EPSG:4978"})
                defineProjection(name, name);
            defineProjection("NATEARTH", kNatEarth);
            defineProjection("EPSG:26985", "EPSG:26985");
            defineProjection("EPSG:28356", "EPSG:28356");
        } else {
            print(Information, "No projectionDataPath set in Tarv::kTerra::initialize. Fallback to support only "
                               "proj4 string definitions");
            auto f = std::make_unique<proj4::Factory>();
            f->setDataPath(projectionDataPath);
            {
                Guard g(r.lock);
                r.factory = std::move(f);
            }
            for (const BuiltIn& b : kProjStrings) {
                const bool degrees = std::string(b.name) == "EPSG:4326";
                defineProjectionWithProperties(b.name, b.definition, {b.bounds[0], b.bounds[1], b.bounds[2], b.bounds[3]},
                                               degrees, degrees ? kDegreeMetres : 1.0);
            }
            defineProjection("NATEARTH", kNatEarth);
        }
        aliasProjection("EPSG:4326", "urn:ogc:def:crs:OGC:1.3:CRS84");
        aliasProjection("EPSG:4326", "urn:ogc:def:crs:OGC:2:84");
        aliasProjection("EPSG:3857", "EPSG:900913");
        aliasProjection("EPSG:3857", "EPSG:102100");
        aliasProjection("EPSG:4326", "CRS:84");
    }
    defineProjection("NONE", "");
}

} // namespace Convertion
