#pragma once

// A panorama tile service turns one panoramic image into tiles: where the
// image's files lie, which tiles the view needs and with what priority, and
// the mesh and image address of each tile. The base keeps what the kinds
// share (the image's position from its definition, the depth buffer, the
// root set that addresses its files); MTransTileService is the service of
// images described by a panorama definition (a tree of spherical tiles).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Image/Bitmap.h"
#include "Panorama/PanoDefinition.h"
#include "ResourceJobs/Handler.h"

namespace Foundation {
class Camera;
}

namespace Pano {

// Where an image's files lie: every tile file name gets the suffix; a relative
// base is looked up under one of the roots (chosen by the tile key).
struct PanoRootSet {
    std::string suffix;
    std::vector<std::string> roots;  // each ends in "/"
    std::string base;                // the image's folder or address
};

bool isAbsoluteAddress(const std::string& address);

// Queues a handler at the resource manager for an owner (composite) id, and
// cancels its load; both do nothing without a manager or handler.
void loadPanoResource(const std::shared_ptr<Resource::Handler>& handler, int32_t owner, const std::string& url);
void cancelPanoResource(const std::shared_ptr<Resource::Handler>& handler);

// One tile of an image: column, row, level, the angular box some services
// keep, the key (level << 56 | row << 28 | column), the side (cube face or
// root tile) and the load priority.
struct PanoTileRequest {
    int32_t x = 0, y = 0, level = 0;
    double box[4] = {0, 0, 0, 0};
    uint64_t key = 0;
    int32_t side = 0;
    float priority = 0;
};

uint64_t panoTileKey(int32_t x, int32_t y, int32_t level);

// What a tile's loader needs: its mesh (u, v, x, y, z per vertex; 16-bit
// indices), bounds, image address and optionally its own placement.
struct PanoTileInfo {
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    double bounds[6] = {0, 0, 0, 0, 0, 0};
    std::string url;
    double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool hasMatrix = false;
};

// An image's depth image: the distance along a view direction.
class PanoDepthBuffer : public Resource::Handler {
public:
    PanoDepthBuffer(double near, double far, double headingOffset);
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    bool deactivate() override;
    int64_t memoryBytes() override;

    // yaw and pitch in degrees, pitch measured from straight down; 0 until
    // the depth image is active.
    double depthAt(double yaw, double pitch);

    Tarv::Bitmap depth;
    double near, far, headingOffset;
};

class PanoTileService {
public:
    PanoTileService(const PanoRootSet& rootSet, int32_t baseLevel, int32_t compositeId);
    virtual ~PanoTileService();
    PanoTileService(const PanoTileService&) = delete;
    PanoTileService& operator=(const PanoTileService&) = delete;

    virtual void collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                                     std::vector<PanoTileRequest>& requests) = 0;
    virtual void getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t compositeId) = 0;
    virtual void setMatrix(const double matrix[16]) {}

    // The address prefix of a tile: the base when it is absolute, else the
    // root chosen by the key, else the base.
    std::string rootFor(const PanoTileRequest& request) const;
    // Reads a definition into the service (any thread); with withDepth the
    // image's depth buffer is loaded from "zdata.jpg" beside its tiles.
    virtual bool loadDefinition(const std::string& text, bool withDepth);
    bool isLoaded() const { return loaded.load(); }
    bool hasFailed() const { return failed.load(); }
    // Depth along a direction, or -1 when the service has no ready depth.
    double depthAlong(double yaw, double pitch) const;

    int32_t zone = 0;
    float eastings = 0, northings = 0, elevation = 0;
    float lat = 0, lon = 0, yaw = 0, pitch = 0, roll = 0;
    float imageHeading = 0;
    float far = 200.0f, near = 10.0f;
    PanoRootSet rootSet;
    int32_t baseLevel;
    std::atomic<bool> loaded{false};
    std::atomic<bool> failed{false};
    double position[3] = {0, 0, 0};
    std::shared_ptr<PanoDepthBuffer> depth;
    int32_t eagerLevel = 2;
    int32_t compositeId;

protected:
    // Applies the definition's position values; false, with the log line, for
    // an empty text or one that does not parse.
    bool readDefinition(const std::string& text, PanoDefinition& definition);
};

class MTransTileService;

// Receives an image's definition (a .zml container or plain XML) for its
// service, on the resource manager's processing thread.
class SphericalPanoXMLData : public Resource::Handler {
public:
    explicit SphericalPanoXMLData(MTransTileService* service);
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    // A definition that cannot be loaded is no error for the host.
    void onError() override {}
    void detach();

private:
    std::mutex serviceLock_;
    MTransTileService* service_;  // cleared by the service's destructor
};

// The tiles of a panorama definition: a tree of spherical patches of radius
// 200 around the image position, two root tiles, each tile's children one
// level finer.
class MTransTileService : public PanoTileService {
public:
    MTransTileService(const PanoRootSet& rootSet, int32_t baseLevel, int32_t compositeId);
    ~MTransTileService() override;

    void loadConfig(const std::string& address);
    bool loadDefinition(const std::string& text, bool withDepth) override;
    void collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                             std::vector<PanoTileRequest>& requests) override;
    void getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t compositeId) override;

    struct Tile {
        bool parsed = false;
        PanoTileRequest request;
        DefinitionTile source;  // the attributes as read (children moved out)
        double startx = 0;      // imageHeading + startx - 180
        std::vector<std::unique_ptr<Tile>> children;
        PanoTileInfo info;
    };

    size_t registrySize() const { return registry_.size(); }

private:
    void buildTile(Tile& tile, DefinitionTile& source);
    void parseTile(Tile& tile);
    void parseEager(Tile& tile);
    void visit(Tile& tile, const Foundation::Camera& view, const double panoPosition[3],
               std::vector<PanoTileRequest>& requests);

    std::shared_ptr<SphericalPanoXMLData> definitionLoader_;
    std::unique_ptr<Tile> roots_[2];
    std::map<std::pair<uint64_t, int32_t>, std::pair<PanoTileRequest, PanoTileInfo>> registry_;
};

// Builds a spherical patch mesh of radius 200 (texture s, t then x, y, z).
void buildSphericalPatch(double startx, double starty, double width, double height, double u, double v,
                         PanoTileInfo& info);

} // namespace Pano
