#pragma once

// The loaded form of one image tile of the map layer: one image on the
// tile's rectangle, placed by the service's extent, texture window and
// placement matrix (or moved into the world by the service itself). A flat
// service keeps a single quad; a tile carried into another projection (a
// Mercator tile on a globe) is cut into a grid that follows the surface.

#include <cstdint>

#include "Image/Bitmap.h"
#include "Map/TileGrid.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"
#include "Shaders/ShaderRecords.h"
#include "TileService/TileRequest.h"

namespace Tarv {
class IProjection;
}

namespace Map2D {
class IMap2DTileService;
}

namespace Map {

class EpipolarTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    EpipolarTileData(Map2D::IMap2DTileService& service, const Map2D::TileRequest& request,
                     Tarv::IProjection* compositeProjection);
    ~EpipolarTileData() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool retrySameSource(Resource::Job& job) override;
    int64_t memoryBytes() override;
    bool isReady() const override { return (stateFlags & kReady) != 0; }

    bool isActive() { return getState() == Active; }
    void applyAppearance();
    // The service placed the tile anew (an oriented service moved): the
    // request takes the box, the quad is made again where the service now
    // puts it.
    void setBounds(Map2D::IMap2DTileService& service, const double box[4]);
    // The service's colour settings, as the 2D map's tiles take them.
    void applyColours(const Map2D::IMap2DTileService& service);
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double normal[3]) override;

    uint32_t imageWidth = 0, imageHeight = 0;
    bool reloadWanted = false;
    Map2D::TileRequest request;
    double bounds[6] = {0, 0, 0, 0, 0, 0};  // world box of the quad
    int32_t blendMode = 0;  // an ImageBlend
    Render::Map2DTileSettings shaderSettings;

private:
    bool upload();

    Tarv::Bitmap image_;
    Tarv::Bitmap secondImage_;
    bool useFiltering_;
    bool overrideFiltering_;
    uint16_t filterBits_;
    float opacity_;
    bool useDepthTest_;
    int32_t retriesLeft_;
    bool premultiplied_;
    bool hasAlpha_ = false;
    bool anySizeTextures_ = false;
    TileGridInput gridInput_;
    TileGrid grid_;
    bool gridBuilt_ = false;
    bool styled_ = false;
    uint32_t styledFlags_ = 0;
    Render::Matrix16f gridMatrix_ = Render::identity16f();
};

} // namespace Map
