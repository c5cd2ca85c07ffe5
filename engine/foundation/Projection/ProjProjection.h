#pragma once

// The built-in projections computed by PROJ. proj4:: takes PROJ strings only
// (the registry uses it without a data path); proj:: resolves CRS names, URNs
// and WKT through the PROJ database under the data path.
#include "Projection/IProjection.h"

#include <cstdint>
#include <map>

typedef struct pj_ctx PJ_CONTEXT;
typedef struct PJconsts PJ;

namespace Convertion {

// One pooled PROJ context with the PROJ objects it has made.
struct ProjContext {
    PJ_CONTEXT* context = nullptr;
    std::map<uint64_t, PJ*> cache;  // a cached null: failed once, not retried here
};

namespace proj4 {

class Projection : public Tarv::IProjection {
public:
    ~Projection() override;
    bool transform(Tarv::IProjection* target, double* points, bool hasZ, int32_t count, int32_t stride) override;
    bool fromGlobal(double* points, bool hasZ, int32_t count) override;
    bool toGlobal(double* points, bool hasZ, int32_t count) override;
};

class Factory : public Tarv::IProjectionFactory {
public:
    ~Factory() override;
    void setDataPath(const std::string&) override {}
    Tarv::IProjection* create(const std::string& name, const std::string& definition) override;
};

ProjContext* acquireContext();
void releaseContext(ProjContext* context);
void destroyContexts();
Tarv::IProjection* globalProjection();

} // namespace proj4

namespace proj {

class Projection : public Tarv::IProjection {
public:
    ~Projection() override;
    bool transform(Tarv::IProjection* target, double* points, bool hasZ, int32_t count, int32_t stride) override;
    bool fromGlobal(double* points, bool hasZ, int32_t count) override;
    bool toGlobal(double* points, bool hasZ, int32_t count) override;
};

class Factory : public Tarv::IProjectionFactory {
public:
    ~Factory() override;
    void setDataPath(const std::string& path) override;
    Tarv::IProjection* create(const std::string& name, const std::string& definition) override;
};

ProjContext* acquireContext();
void releaseContext(ProjContext* context);
void destroyContexts();
Tarv::IProjection* globalProjection();

} // namespace proj
} // namespace Convertion
