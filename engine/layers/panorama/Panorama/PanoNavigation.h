#pragma once

// Navigation sources: the neighbouring images of a panorama and their
// positions. The panorama layer asks for the image nearest to a point (a
// click, an explicit query) and for the next image along the view (the
// automatic walk). MTransNavigation asks a web service for the images inside
// a box around the current image and reads its XML answer.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ResourceJobs/Handler.h"

namespace Tarv {
class IProjection;
}

namespace Pano {

struct PanoNavigationRecord {
    std::string url;     // the image's address (a folder ends in "/")
    std::string params;  // handed to the layer as the image's suffix
    double longitude = 0, latitude = 0, height = 0;
    double spare = 0;    // the heading (radians) where a kind knows it
    double x = 0, y = 0, z = 0;  // in the composite's projection
};

class PanoNavigation {
public:
    virtual ~PanoNavigation() = default;
    virtual bool isLoaded() const { return loaded.load(); }
    virtual bool hasFailed() const { return false; }
    // The nearest record along a direction: distance in (minDistance,
    // maxDistance) horizontally, bearing within maxAngle (radians) of the
    // direction's.
    virtual bool findNext(const double position[3], const double direction[3], double maxAngle, double minDistance,
                          double maxDistance, PanoNavigationRecord& out)
    {
        return false;
    }
    virtual bool findNearest(const double position[3], PanoNavigationRecord& out) { return false; }

    std::atomic<bool> loaded{false};
};

// Shared searches over a record list (the first of equal candidates wins).
bool findNearestRecord(const std::vector<PanoNavigationRecord>& records, const double position[3],
                       bool horizontalOnly, PanoNavigationRecord& out);
bool findNextRecord(const std::vector<PanoNavigationRecord>& records, const double position[3],
                    const double direction[3], double maxAngle, double minDistance, double maxDistance,
                    PanoNavigationRecord& out);

class MTransNavigation;

// The resource handler of one navigation answer.
class MTransNavigationData : public Resource::Handler {
public:
    explicit MTransNavigationData(MTransNavigation* navigation);
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    int64_t memoryBytes() override { return 136; }
    void detach();

private:
    std::mutex navigationLock_;
    MTransNavigation* navigation_;
};

class MTransNavigation : public PanoNavigation {
public:
    MTransNavigation() = default;
    ~MTransNavigation() override;

    // Asks path for the images within radius metres of (longitude, latitude);
    // projection turns their positions into the composite's (none: the
    // answer's "utme" and "utmn").
    void query(int32_t compositeId, const std::string& path, double radius, double longitude, double latitude,
               Tarv::IProjection* projection);
    // The answer text (worker thread); false when it is no XML with a root.
    bool readAnswer(std::string text);

    bool findNext(const double position[3], const double direction[3], double maxAngle, double minDistance,
                  double maxDistance, PanoNavigationRecord& out) override;
    bool findNearest(const double position[3], PanoNavigationRecord& out) override;

    std::vector<PanoNavigationRecord> recordsCopy();
    std::string lastAddress;

private:
    std::mutex recordsLock_;
    std::vector<PanoNavigationRecord> records_;
    Tarv::IProjection* projection_ = nullptr;
    std::shared_ptr<MTransNavigationData> dataLoader_;
};

// The query address of an MTrans navigation service.
std::string mtransNavigationAddress(const std::string& path, double radius, double longitude, double latitude);

} // namespace Pano
