#pragma once

#include "Projection/IProjection.h"

#include <string>
#include <vector>

namespace Convertion {

// The identity projection "NONE": conversions leave points untouched.
class NoProjection : public Tarv::IProjection {
public:
    NoProjection();
    bool transform(Tarv::IProjection*, double*, bool, int32_t, int32_t) override { return true; }
    bool fromGlobal(double*, bool, int32_t) override { return true; }
    bool toGlobal(double*, bool, int32_t) override { return true; }

    static NoProjection& instance();
};

struct UnitRow {
    const char* name;
    double metres;
};
constexpr int kUnitCount = 22;
extern const UnitRow unitTable[kUnitCount];
constexpr double kDegreeMetres = 111319.26815429199;

void initializeProjections(bool useCustomProjection, const std::string& projectionDataPath,
                           Tarv::IProjectionFactory* factory);
bool defineProjection(const std::string& name, const std::string& definition);
bool defineProjectionWithProperties(const std::string& name, const std::string& definition,
                                    const std::vector<double>& bounds, bool northingEasting, double unitScale);
Tarv::IProjection* getProjection(const std::string& name, bool defineIfMissing);
bool aliasProjection(const std::string& existingName, const std::string& aliasName);
void releaseProjectionsOf(Tarv::ICallbackExecutor* executor);
void destroyProjections();

int unitIndexForCrsName(const std::string& name);
bool isNorthingEastingCrsName(const std::string& name);
int findUnitIndex(const std::string& unitName);
std::string unitName(int index);

} // namespace Convertion
