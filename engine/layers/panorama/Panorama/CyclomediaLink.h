#pragma once

// The discs a recording-based panorama layer lays on the street under every
// neighbouring recording: a textured square 2 m below the recording, drawn
// over the panorama and picked through the composite's element picking, so a
// click on it moves the viewer there. The texture is one shared resource per
// kind of recording.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Image/Bitmap.h"
#include "LayerBase/RenderGroup.h"
#include "ResourceJobs/Handler.h"

namespace Pano {

// The disc texture: decoded on the loader thread, made a device texture on
// activation.
class CyclomediaLinkTexture : public Resource::Handler {
public:
    CyclomediaLinkTexture();
    ~CyclomediaLinkTexture() override;
    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;

    Tarv::Bitmap image;
    uint32_t texture = 0;
    bool npotSupported = true;
};

// The quad of a disc; its ray test hits the quad itself.
class CyclomediaDisc : public Render::RenderableMesh {
public:
    bool intersectRay(const double origin[3], const double direction[3], double hit[3], double second[3]) override;

    // The quad's corners relative to the mesh position: x, y range and height.
    float minX = 0, minY = 0, maxX = 0, maxY = 0, z = 0;
};

class CyclomediaLink : public Render::RenderGroup {
public:
    // halfSize: half side in metres; position: the recording in the shown
    // image's east/north/up frame; origin: the image's easting, northing and
    // height, which the disc's vertices are relative to.
    CyclomediaLink(float halfSize, std::shared_ptr<CyclomediaLinkTexture> texture, const double position[3],
                   const double origin[3], std::string imageId);
    ~CyclomediaLink() override;
    CyclomediaLink(const CyclomediaLink&) = delete;
    CyclomediaLink& operator=(const CyclomediaLink&) = delete;

    // Whether the disc can be drawn this frame; the first time its texture is
    // active, makes its device buffers and its pick id.
    bool prepare();
    Render::RenderableMesh* getMesh(int) override { return &disc; }

    const uint32_t& pickId() const { return pickId_; }
    const std::string& imageId() const { return imageId_; }
    bool isPrepared() const { return prepared_; }
    const std::vector<float>& vertices() const { return vertices_; }
    const std::vector<uint16_t>& indices() const { return indices_; }

    CyclomediaDisc disc;

private:
    std::shared_ptr<CyclomediaLinkTexture> texture_;
    bool prepared_ = false;
    std::vector<float> vertices_;  // u, v, x, y, z per corner
    std::vector<uint16_t> indices_;
    double origin_[3];
    uint32_t pickId_ = 0;
    std::string imageId_;
};

} // namespace Pano
