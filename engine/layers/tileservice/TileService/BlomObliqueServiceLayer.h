#pragma once

// "BlomObliqueService": oblique aerial photographs of an outside web service.
// "FindOblique" answers, for a ground position, an XML description of the
// four images (north, south, east, west looking) that cover it: each image's
// size in pixels and the ground coordinates of its corners. "GetObliqueTile"
// answers one 256-pixel tile of such an image at one of four zoom steps. The
// service keeps the description of the camera's position, maps ground points
// into the chosen image through its corners and addresses tiles in image
// pixels.

#include <memory>
#include <string>

#include "ResourceJobs/Handler.h"
#include "TileService/IMap2DTileService.h"

namespace Blom {

// One image of a description.
struct ObliqueImage {
    // An affine frame at one corner of the image: ground origin and edges,
    // and the texture coordinates of the same three points.
    struct CornerFrame {
        double origin[2] = {0, 0};
        double edge1[2] = {0, 0};
        double edge2[2] = {0, 0};
        double texOrigin[2] = {0, 0};
        double texEdge1[2] = {0, 0};
        double texEdge2[2] = {0, 0};
    };

    std::string id;
    double imageCols = 0, imageRows = 0;
    double ulx = 0, uly = 0, urx = 0, ury = 0, llx = 0, lly = 0, lrx = 0, lry = 0;
    double footprint[4] = {0, 0, 0, 0};  // min x, min y, max x, max y
    double pixelsPerUnitX = 0, pixelsPerUnitY = 0;
    int32_t idChecksum = 0;
    CornerFrame corners[4];  // upper-left, lower-left, lower-right, upper-right

    bool present() const { return !id.empty(); }
    // The image pixel (column, row) of a ground point through the nearest corner's frame.
    void groundToPixel(double x, double y, double& column, double& row) const;
    // The ground point of an image pixel, interpolated between the four corners.
    void pixelToGround(double column, double row, double& x, double& y) const;
};

// CRC-16/ARC (reflected polynomial 0xA001, start value 0).
uint16_t crc16Arc(const std::string& text);

// The description of the images at one ground position.
class FindOblique : public Resource::Handler {
public:
    enum Direction : int32_t { North = 0, South = 1, East = 2, West = 3 };
    // Replies above this size are refused before parsing.
    static constexpr size_t kMaxReplyBytes = 1 << 20;

    FindOblique(double x, double y) : Resource::Handler(100), queryX(x), queryY(y) {}

    int32_t process(Resource::Job& job) override;
    // Reads a reply into the records: 1 on success, 0 on a refused or broken
    // reply (with the reason in error unless the reply had no node at all).
    int32_t parse(const char* text, size_t size);

    ObliqueImage images[4];
    double queryX, queryY;
    std::string error;
};

class BlomObliqueServiceLayer : public Map2D::IMap2DTileService {
public:
    explicit BlomObliqueServiceLayer(int32_t id);
    ~BlomObliqueServiceLayer() override;
    static Tarv::IBaseLayer* create(int32_t id) { return new BlomObliqueServiceLayer(id); }

    void registerCommands() override;
    void release() override;
    int32_t minLod() const override { return lodMin; }
    int32_t maxLod() const override { return lodMax; }
    bool setMapType(int32_t type) override;
    bool isVisibleFrom(const Foundation::Camera& camera) const override;
    double resolutionAt(int32_t lod) const override;
    void tileAt(double x, double y, int32_t lod, Map2D::TileRequest& tile) const override;
    void tileBounds(const Map2D::TileRequest& tile, double min[2], double max[2]) const override;
    void textureWindow(const double min[2], const double max[2], double uvMin[2], double uvMax[2]) const override;
    void minTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void maxTileIndex(int32_t lod, int32_t& column, int32_t& row) const override;
    void requestAddress(const Map2D::TileRequest& tile, std::string& address) const override;

    bool configureOblique(const Json::Value& params, Json::Value& result);
    // The description request for a ground position.
    std::string descriptionAddress(double x, double y) const;
    // The loaded description's active image, or null.
    const ObliqueImage* activeImage() const;
    // Takes a finished pending description and asks for a new one when the
    // eye left the active image (the map layer's per-frame visibility test).
    void refreshDescription(double eyeX, double eyeY);

    int32_t lodMin = 15;
    int32_t lodMax = 19;
    int32_t orientationMapping[4] = {1, 2, 3, 4};
    std::string userToken;
    std::shared_ptr<FindOblique> currentOblique;
    std::shared_ptr<FindOblique> pendingOblique;
    int32_t activeDirection = -1;
};

} // namespace Blom
