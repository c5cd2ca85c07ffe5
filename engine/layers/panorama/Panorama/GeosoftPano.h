#pragma once

// "GeosoftPano": spherical panoramas whose positions and orientations come
// from one navigation text file (a ';'-separated header of column names, then
// one line per image). The layer finds each image's record by file name and
// orients its sphere with the record's rotation; setImage commands that arrive
// while the file loads wait until it has arrived.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "Panorama/PanoLayer.h"
#include "Panorama/PanoNavigation.h"
#include "Panorama/SphericalPano.h"
#include "ResourceJobs/Handler.h"

namespace Pano {

struct GeosoftImageRecord {
    // time, first position (3), start angle, end angle, second position (3),
    // omega, phi, kappa, rotation 3 x 3 row by row.
    double numbers[21] = {};
    std::string fileName;

    double time() const { return numbers[0]; }
    const double* firstPosition() const { return numbers + 1; }
    double startAngle() const { return numbers[4]; }
    double endAngle() const { return numbers[5]; }
    const double* secondPosition() const { return numbers + 6; }
    const double* rotation() const { return numbers + 12; }
    void midpoint(double out[3]) const;
};

// Reads a navigation file; false when it yields no record.
bool parseGeosoftNavigation(const uint8_t* bytes, size_t size, std::vector<std::string>& columns,
                            std::vector<GeosoftImageRecord>& records);

class GeosoftNavigationData : public Resource::Handler {
public:
    GeosoftNavigationData() : Handler(100) {}
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    int64_t memoryBytes() override { return 184 + 200 * static_cast<int64_t>(records.size()); }

    std::vector<std::string> columns;
    std::vector<GeosoftImageRecord> records;
};

class GeosoftNavigation : public PanoNavigation {
public:
    ~GeosoftNavigation() override;
    bool isLoaded() const override;
    bool hasFailed() const override;
    bool findNearest(const double position[3], PanoNavigationRecord& out) override;
    bool findByFileName(const std::string& name, GeosoftImageRecord& out) const;
    void load(int32_t ownerId, const std::string& url);
    const std::vector<GeosoftImageRecord>* records() const;

private:
    std::shared_ptr<GeosoftNavigationData> data_;
};

class GeosoftPano : public PanoLayer {
public:
    using Handler = bool (GeosoftPano::*)(const Json::Value& params, Json::Value& result);

    explicit GeosoftPano(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    void update(const Tarv::LayerUpdateArgs& args) override;
    std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                       double position[3]) override;

    // The record's rotation with the axis change (x, y, z) -> (x, z, -y),
    // translated to the position.
    static void imageMatrix(const GeosoftImageRecord& record, const double position[3], double out[16]);

    Json::Value deferredSetImage;
    bool navigationPending = false;
    SphericalPanoConfig sphericalConfig;

private:
    bool cmdGeosoftConfigure(const Json::Value& params, Json::Value& result);
    bool cmdGeosoftSetImage(const Json::Value& params, Json::Value& result);
    bool cmdGetImageList(const Json::Value& params, Json::Value& result);
    bool cmdGetCameraPlanes(const Json::Value& params, Json::Value& result);
    GeosoftNavigation* geosoftNavigation() const;

    std::map<std::string, Handler> ownCommands_;
};

} // namespace Pano
