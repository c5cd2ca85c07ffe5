#pragma once

// The two WFS answers a recording-based panorama layer asks for: the
// metadata of one image (its geodetic position and height, from which its
// UTM zone, easting and northing follow) and the recordings inside a box
// around it (image id, product type, position). Both are GML feature
// collections, read with rapidxml in place; the handlers load them through
// the resource manager and hand the result to the layer on the API thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ResourceJobs/Handler.h"

namespace Pano {

class Cyclomedia;

// Largest WFS answer read; a larger one is refused before parsing.
constexpr size_t kMaxWfsAnswerBytes = 8u * 1024 * 1024;

// The metadata of one image.
struct CyclomediaImagePosition {
    int32_t zone = 0;
    double longitude = 0, latitude = 0;  // degrees
    double easting = 0, northing = 0;    // metres, in the zone
    double height = 0;                   // metres
};

struct CyclomediaRecording {
    std::string imageId;
    std::string productType;
    double longitude = 0, latitude = 0, height = 0;
};

// The UTM forward projection on the WGS 84 ellipsoid (no special zones):
// easting and northing in metres, the southern hemisphere with its false
// northing of 10000 km.
void geodeticToUtm(double longitude, double latitude, int32_t zone, double& easting, double& northing);
// The zone of a longitude as the service numbers it: trunc(longitude / 6 + 30) + 1.
int32_t cyclomediaZone(double longitude);

// Reads a metadata answer: a "wfs:FeatureCollection" with "numberOfFeatures"
// exactly 1. False, with the reason, for anything else (too large, malformed,
// nested too deep, another top element or count, a position outside the
// globe).
bool readCyclomediaImageInfo(const char* data, size_t size, CyclomediaImagePosition& out, std::string& message);
// Reads a recordings answer: the authorised, unexpired recordings with a
// position and a height, in document order. False, with the reason, for an
// answer that is no feature collection of at least one feature.
bool readCyclomediaRecordings(const char* data, size_t size, std::vector<CyclomediaRecording>& out,
                              std::string& message);

// Handler of one metadata request. The answer is read on the loader thread;
// its activation (API thread) hands a valid one to the layer.
class CyclomediaImageInfo : public Resource::Handler {
public:
    explicit CyclomediaImageInfo(Cyclomedia* layer);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    // Transport failures are not the host's business.
    void onError() override {}
    // The layer is going: no further call reaches it.
    void detach() { layer = nullptr; }

    Cyclomedia* layer;
    CyclomediaImagePosition position;
    bool valid = false;
};

// Handler of one recordings request; its activation rebuilds the layer's
// link discs.
class CyclomediaNavigation : public Resource::Handler {
public:
    CyclomediaNavigation(Cyclomedia* layer, std::string imageId);
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    void onError() override {}
    void detach() { layer = nullptr; }

    Cyclomedia* layer;
    std::string imageId;
    std::vector<std::shared_ptr<CyclomediaRecording>> recordings;
};

} // namespace Pano
