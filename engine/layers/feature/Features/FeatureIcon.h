#pragma once

// Feature icons: the image a style puts on point features, one textured quad
// shared by every render set of the style, and per render set a group of
// icon records (one per placed icon) that the billboard shader draws as
// instances of that quad.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Render/RenderableMesh.h"
#include "Shaders/MeshShader.h"
#include "Shaders/ShaderRecords.h"

namespace Render {
class TextureResource;
}

namespace Features {

class Style;

// The icon quad: a mesh the billboard shader accepts (it must be selectable).
class FeatureIconMesh : public Render::RenderableMesh, public Render::Selectable {};

class FeatureIcon {
public:
    // Takes the style's icon address, alignment, offsets, state count,
    // premultiplied colour and raster zoom limits, and requests the image.
    FeatureIcon(const Style& style, int32_t owner);
    ~FeatureIcon();
    FeatureIcon(const FeatureIcon&) = delete;
    FeatureIcon& operator=(const FeatureIcon&) = delete;

    // True when the icon was made from these style values (a changed address,
    // alignment, offset, state count or colour needs a new icon).
    bool matches(const Style& style) const;
    // Render thread: builds the quad once the image is on the device; true
    // when the icon can be drawn.
    bool update();
    bool isReady() const { return mesh_ != nullptr; }
    bool failed() const;
    const Render::TextureResource* texture() const { return texture_.get(); }
    FeatureIconMesh* mesh() const { return mesh_.get(); }
    // The texture matrix of an image state (cells side by side); state 0 for
    // states out of range.
    Render::Matrix16f stateMatrix(int32_t state) const;
    // Frees the quad's buffers; render thread.
    void releaseGpu();

    std::string url;
    int32_t alignment = 17;
    double xOffset = 0, yOffset = 0;
    int32_t stateCount = 1;
    float colour[4] = {1, 1, 1, 1};
    Render::BillboardParameters parameters;

private:
    // The icon's own image, or the engine's preloaded one of the same address.
    std::shared_ptr<Render::TextureResource> texture_;
    std::unique_ptr<FeatureIconMesh> mesh_;
    std::vector<Render::Matrix16f> stateMatrices_;
};

// One placed icon: the instance the shader draws (pick id, state word,
// model matrix) and the image state its texture matrix shows.
struct FeatureIconRecord {
    Render::InstanceItem item;
    int32_t state = 0;
};

// The icons of one render set, drawn as instances of its style's icon quad.
class FeatureIconGroup : public Tarv::IRender::Renderable, public Render::IInstancedRenderable {
public:
    FeatureIconGroup();
    // Points the group at an icon and copies the records into the instance
    // list, but those whose anchor lies beyond the horizon plane (on a
    // globe, Foundation::Geodesy::horizonPlane; none on a flat map).
    void bind(const std::shared_ptr<FeatureIcon>& icon, const std::vector<FeatureIconRecord>& records,
              const double* horizon = nullptr);
    Tarv::IRender::Renderable* getGroupMesh(int level) override;
    const std::vector<Render::InstanceItem>& groupItems(int level) const override;

private:
    std::shared_ptr<FeatureIcon> icon_;
    std::vector<Render::InstanceItem> items_;
};

// The frame of an anchor turned by an angle (radians) about its up axis: x
// along forward x up, y along up x x, z along up; translation = position.
Render::Mat44<double> featureAnchorFrame(const double position[3], const double forward[3], const double up[3],
                                         double angle);
// Rotation about z by -angle, translated to the position (billboard icons).
Render::Mat44<double> featureBillboardFrame(const double position[3], double angle);

} // namespace Features
