#pragma once

// One panoramic image as a panorama layer shows it: its tile service, a cache
// of its tiles, the choice of the tiles to draw every frame (coarser cached
// ancestors standing in while finer tiles load or fade in), their placement
// at the image position and their fade-out when the layer moves on.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "Image/Bitmap.h"
#include "Panorama/PanoTileService.h"
#include "Render/RenderableMesh.h"
#include "ResourceJobs/Handler.h"

namespace Foundation {
class Camera;
}

namespace Render {
class RenderList;
}

namespace Pano {

// A tile's loader and mesh: decodes the tile image on a worker thread, uploads
// mesh and texture on the render thread and fades in.
class PanoTileData : public Resource::Handler, public Render::RenderableMesh {
public:
    PanoTileData(uint64_t fadeTimeMs, PanoTileInfo info, const double position[3]);
    ~PanoTileData() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    int64_t memoryBytes() override;

    bool isActive() { return getState() == Active; }
    // Placement: a translation to the point (tiles with their own matrix keep it).
    void setPosition(const double point[3]);
    void setMatrix(const double matrix[16]);
    // Fades the opacity to factor over durationMs (0: at once).
    void fadeTo(float factor, uint64_t durationMs);
    float opacity() const { return batches.empty() ? 0.0f : batches[0].material.color[3]; }

    const PanoTileInfo& info() const { return info_; }

private:
    void placeBounds();

    uint64_t fadeTime_;
    PanoTileInfo info_;
    Tarv::Bitmap image_;
    double position_[3];
};

class Pano;

class PanoTile {
public:
    explicit PanoTile(Pano* owner) : owner_(owner) {}
    ~PanoTile();

    void load(const PanoTileRequest& request, PanoTileService& service, int32_t compositeId);
    void clearUsed() { used_ = 0; }
    void setUsed() { used_ = 1; }
    bool isUsed() const { return used_ != 0; }
    bool isReady() const;
    bool isOpaque() const;
    Render::RenderableMesh* renderable() const { return data_.get(); }
    void setPosition(const double point[3]);
    void setMatrix(const double matrix[16]);
    void fadeTo(float factor, uint64_t durationMs);
    const PanoTileRequest& request() const { return request_; }
    const std::shared_ptr<PanoTileData>& data() const { return data_; }

private:
    int32_t used_ = 0;
    PanoTileRequest request_;
    std::shared_ptr<PanoTileData> data_;
    Pano* owner_;
};

class Pano {
public:
    Pano(std::shared_ptr<PanoTileService> service, int32_t compositeId, const double position[3],
         uint64_t tileFadeTime);
    virtual ~Pano();

    void update(const Foundation::Camera& view);
    void render(Render::RenderList& list, int32_t order);
    bool hasTiles() const { return hasTiles_; }
    void setPosition(const double point[3]);
    void setMatrix(const double matrix[16]);
    void beginFadeOut(uint64_t durationMs);
    void freeze() { frozen = true; }

    const double* getPosition() const { return position_; }
    const std::shared_ptr<PanoTileService>& service() const { return service_; }
    const std::vector<std::shared_ptr<PanoTile>>& activeTiles() const { return active_; }
    size_t cachedTiles() const { return tiles_.size(); }
    uint64_t tileFadeTime() const { return tileFadeTime_; }

    bool frozen = false;

private:
    using TileKey = std::pair<uint64_t, int32_t>;
    std::map<TileKey, std::shared_ptr<PanoTile>> tiles_;
    std::vector<std::shared_ptr<PanoTile>> active_;
    uint64_t tileFadeTime_;
    bool hasTiles_ = false;
    double position_[3];
    std::shared_ptr<PanoTileService> service_;
    int32_t compositeId_;
};

} // namespace Pano
