#pragma once

// The loaded content of one 2D map tile: the resource handler that receives
// the tile's bytes, decodes its image and optional masks on a worker thread,
// builds its textured grid in the composite's projection, and on the render
// thread uploads buffers and textures and fades the tile in. It is at the same
// time the mesh that draws the tile.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "Image/Bitmap.h"
#include "Map/TileGrid.h"
#include "Render/RenderableMesh.h"
#include "Shaders/ShaderRecords.h"
#include "ResourceJobs/Handler.h"
#include "TileService/AnnotationManager.h"
#include "TileService/TileRequest.h"

namespace Tarv {
class IProjection;
}

namespace Animation {
struct Group;
}

namespace Map2D {

class IMap2DTileService;

class Map2DTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    Map2DTileData(Tarv::IProjection* compositeProjection, IMap2DTileService& service, const TileRequest& request,
                  uint64_t blendTimeMs, bool filtering, bool depthTest, float depth);
    ~Map2DTileData() override;

    // Resource::Handler
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool retrySameSource(Resource::Job& job) override;
    int64_t memoryBytes() override;

    // Renderable: drawable once active.
    bool isReady() const override;

    void startBlend(bool force);
    void applyBlendState();
    void setOpacity(float value);
    void reproject();
    void uploadMask();
    bool hasNoImage() const { return image.width == 0 || image.height == 0; }
    bool isActive() { return getState() == Active; }
    float targetAlpha() const { return fadeColour[3]; }
    float reachedAlpha() const;
    int32_t blendMode() const { return blendMode_; }
    // Mask test at a point of the service projection (true where the tile shows).
    bool coversPoint(double x, double y);
    const TileFrame& frame() const { return frame_; }
    // The grid built for the tile, until the device holds it (emptied by activate).
    const Map::TileGrid& grid() const { return grid_; }
    // The service places the vertices itself (directions along an oriented
    // camera's viewing rays, cut with the ground plane when drawn).
    bool servicePlacesVertices() const { return placedVertices_; }
    Tarv::Bitmap& firstMask() { return firstMask_; }
    Tarv::Bitmap* secondMask() { return secondMask_.width > 0 ? &secondMask_ : nullptr; }
    bool refreshWanted() const { return refreshWanted_; }
    bool settled = false;
    // What the map shader reads of the service's render options (the batch's style).
    Render::Map2DTileSettings shaderSettings;

    TileRequest request;

private:
    bool buildGeometry();
    // The grid's description: frame, texture window, matrix, cells, and for
    // services that place the vertices their vertex operation and the
    // footprint. False when the footprint cannot be converted.
    bool gridInput(Map::TileGridInput& in) const;
    bool createMesh();
    void cancelFades();

    IMap2DTileService* service_;  // not owned; the tile that holds this data holds the service's layer alive
    Tarv::IProjection* serviceProjection_;
    Tarv::IProjection* compositeProjection_;
    Tarv::Bitmap image;
    Tarv::Bitmap firstMask_;
    Tarv::Bitmap secondMask_;
    bool firstMaskOpaque_ = false;
    float depth_;
    uint64_t blendTime_;
    bool filtering_;
    bool overrideFiltering_;
    uint16_t filterBits_;
    float fadeColour[4];
    bool depthTest_;
    bool premultiplied_;
    bool refreshWanted_ = true;
    bool hasAlpha_ = false;
    bool discardMask_;
    int32_t retriesLeft_;
    int32_t blendMode_ = 0;  // an ImageBlend
    bool npotTextures_ = false;
    bool placedVertices_ = false;
    TileFrame frame_;
    double matrix_[16];
    Map::TileGrid grid_;
    uint32_t maskTexture_ = 0;
    int32_t owner_ = -1;
};

} // namespace Map2D
