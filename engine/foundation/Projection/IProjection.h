#pragma once

#include <cstdint>
#include <string>

namespace Tarv {

class ICallbackExecutor;

// A named coordinate reference system. The engine reads and writes the data
// members directly, so a host-made projection derives from this and keeps them.
// Points are doubles x, y (and z with hasZ); stride is the byte distance between
// points, -1 meaning packed.
class IProjection {
public:
    virtual ~IProjection() = default;
    virtual bool transform(IProjection* target, double* points, bool hasZ, int32_t count, int32_t stride) = 0;
    virtual bool fromGlobal(double* points, bool hasZ, int32_t count) = 0;
    virtual bool toGlobal(double* points, bool hasZ, int32_t count) = 0;

    bool geographic = false;
    bool geocentric = false;
    bool northingEasting = false;
    double bounds[4] = {0, 0, 0, 0};  // west, south, east, north in degrees
    bool hasBounds = false;
    bool propertiesSet = false;
    double unitScale = 1.0;  // metres per coordinate unit
    std::string name;
    std::string definition;
    ICallbackExecutor* creator = nullptr;
    int32_t id = -1;
};

// Makes projections from definitions; the registry owns the factory.
class IProjectionFactory {
public:
    virtual ~IProjectionFactory() = default;
    virtual void setDataPath(const std::string& path) {}
    virtual IProjection* create(const std::string& name, const std::string& definition) = 0;
};

} // namespace Tarv
