#pragma once

// Cube panoramas: six square images around the viewer, one per cube face.
// EniroCubicTileService builds the cube once, chooses a level per face from
// the view and names each face tile's image; up to a level a face is one
// image, deeper it is split into n x n sub-tiles. PexloCubicTileService
// changes the parameters and the names, and the "PexloPano" layer adds a depth
// set of six cube-face depth chunks that answers "queryPixelDepth".

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Panorama/PanoLayer.h"
#include "Panorama/PanoTileService.h"
#include "Panorama/PexloFaceReader.h"
#include "ResourceJobs/Handler.h"

namespace Pano {

class EniroCubicTileService : public PanoTileService {
public:
    struct CubeFace {
        std::vector<float> vertices;  // u, v, x, y, z per corner
        double box[6];
        float normal[3];
    };
    struct SubTile {
        PanoTileRequest request;
        std::vector<float> vertices;
        double box[6];
    };

    EniroCubicTileService(const PanoRootSet& rootSet, int32_t baseLevel, int32_t compositeId, float halfSize = 100);

    void collectTileRequests(const Foundation::Camera& view, const double panoPosition[3],
                             std::vector<PanoTileRequest>& requests) override;
    void getTileInfo(const PanoTileRequest& request, PanoTileInfo& info, int32_t compositeId) override;
    virtual void tileUrl(const PanoTileRequest& request, std::string& url) const;

    // The detail level of a face from the world size of a pixel at its centre.
    int32_t detailLevel(double pixelSize) const;
    const SubTile& subTile(int32_t face, const PanoTileRequest& request, int32_t n);
    const CubeFace& face(int32_t side) const { return faces_[side]; }
    bool faceVisible(int32_t side) const { return visible_[side] != 0; }

    float halfSize;
    float levelFactor = 80;
    int32_t singleTileLimit = 4;
    int32_t maximumLevel = 4;

protected:
    std::string rootPrefix(const PanoTileRequest& request) const;

private:
    void buildCube();

    uint8_t visible_[6] = {};
    CubeFace faces_[6];
    double cubeBox_[6];
    std::vector<uint16_t> quadIndices_;
    std::map<std::pair<uint64_t, int32_t>, SubTile> subTiles_;
};

class PexloCubicTileService : public EniroCubicTileService {
public:
    PexloCubicTileService(const PanoRootSet& rootSet, int32_t baseLevel, int32_t compositeId);
    void tileUrl(const PanoTileRequest& request, std::string& url) const override;
    void setResolutions(const std::vector<int32_t>& list) { resolutions = list; }

    std::vector<int32_t> resolutions = {128, 256, 512, 1024};
};

// Depth face numbers: 0 -x, 1 +y, 2 +x, 3 -y, 4 +z, 5 -z; -1 for the zero vector.
int32_t cubeFaceOfDirection(double x, double y, double z);
void cubeFaceNormal(double x, double y, double z, double normal[3]);
// The depth face of a cube side.
int32_t depthFaceOfSide(int32_t side);

// One face file of a depth set.
class DepthResourceData : public Resource::Handler {
public:
    DepthResourceData() : Handler(100) {}
    int32_t process(Resource::Job& job) override;
    bool activate() override { return true; }
    int64_t memoryBytes() override { return 128; }

    std::shared_ptr<PexloFaceReader> reader;
    int32_t face = -1;
};

// The six depth files of a cube panorama.
class PexloDepthResource {
public:
    ~PexloDepthResource();
    void load(int32_t ownerId, const std::string& url, int32_t resolution);
    bool isActive();
    bool queryFace(int32_t face, double a, double b, double point[3]);
    const std::array<std::string, 6>& urls() const { return urls_; }

private:
    std::array<std::shared_ptr<DepthResourceData>, 6> faces_;
    std::array<std::string, 6> urls_;
};

class PexloPano : public PanoLayer {
public:
    using Handler = bool (PexloPano::*)(const Json::Value& params, Json::Value& result);

    explicit PexloPano(int32_t id);
    static Tarv::IBaseLayer* create(int32_t id);

    bool executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies) override;
    void registerCommands() override;
    std::shared_ptr<PanoTileService> createTileService(const std::string& url, const std::string& suffix,
                                                       double position[3]) override;
    bool setDepthData(const std::string& url, int32_t resolution);

    double centerPoint[3] = {0, 0, 0};
    std::vector<int32_t> resolutions;
    std::shared_ptr<PexloCubicTileService> service;
    std::shared_ptr<PexloDepthResource> depthSet;

private:
    bool cmdPexloConfigure(const Json::Value& params, Json::Value& result);
    bool cmdPexloSetImage(const Json::Value& params, Json::Value& result);
    bool cmdQueryPixelDepth(const Json::Value& params, Json::Value& result);
    bool cmdSetDepthData(const Json::Value& params, Json::Value& result);
    bool cmdGetAllFacePoints(const Json::Value& params, Json::Value& result);

    std::map<std::string, Handler> ownCommands_;
};

} // namespace Pano
