#pragma once

// The object binary blob ("tvBL"): object groups, point objects, lines and
// polygons in one zlib-compressed body of typed blocks. The handler is loaded
// through the resource manager and parsed on a worker thread; its owner reads
// the lists once the handler is active, then drops it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "ResourceJobs/Handler.h"

namespace MapObject {

struct ObjectBlobPoint {
    int32_t groupId = 0;
    int32_t id = 0;
    double longitude = 0;
    double latitude = 0;
    double height = 0;
    uint8_t altitudeMode = 1;  // 0 absolute, 1 clamped to the ground, 2 relative to the ground
    std::string type;          // the group's name; wins over groupId when not empty
    float rotation = 0;        // heading, degrees
};

struct ObjectBlobGroup {
    int32_t id = 0;
    std::string name;
    double box[6] = {0, 0, 0, 0, 0, 0};  // min x, y, z, max x, y, z in model units
};

struct ObjectBlobLine {
    std::string name;
    std::string type;
    int32_t id = 0;
    int32_t groupId = 0;
    std::vector<ObjectBlobPoint> points;
};

struct ObjectBlobPolygon {
    std::string name;
    std::string type;
    int32_t id = 0;
    int32_t groupId = 0;
    std::vector<std::pair<double, double>> points;  // longitude, latitude
    std::vector<uint16_t> indices;                  // three per triangle
};

class ObjectBinaryBlob : public Resource::Handler {
public:
    ObjectBinaryBlob();

    // Makes the handler and hands it to the resource manager (disk cache off).
    static std::shared_ptr<ObjectBinaryBlob> createAndRequest(const std::string& address, int32_t compositeId,
                                                              const std::string& baseUrl, const std::string& urlPostfix,
                                                              int32_t defaultGroupId, double defaultHeight,
                                                              double clipDistance, bool forceClampToGround);

    int32_t process(Resource::Job& job) override;
    // Reads a whole file; true only when the body ends with an end block.
    // Every failure logs one warning.
    bool parse(const uint8_t* data, size_t size);

    bool visible = true;
    double defaultHeight = 0;
    double clipDistance = std::numeric_limits<double>::max();
    int32_t defaultGroupId = -1;
    std::vector<ObjectBlobPoint> points;
    std::vector<ObjectBlobGroup> groups;
    std::vector<ObjectBlobLine> lines;
    std::vector<ObjectBlobPolygon> polygons;
    bool legacyVersion = false;
    std::string baseUrl;
    std::string urlPostfix;
    bool forceClampToGround = false;
};

} // namespace MapObject
