#pragma once

// Bitmap labels of feature layers drawn in batches: the label bitmaps of a
// layer share single-channel atlas pages (cells packed on shelves, a page
// reused once its last label went), and each render set draws its labels as
// one label mesh of few draw calls (one per run of labels on the same page)
// instead of a texture and draw calls per label.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "LayerBase/BillboardMesh.h"
#include "Render/RenderMath.h"
#include "Shaders/BillboardShader.h"
#include "Shaders/ShaderRecords.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Features {

class FeatureLabelAtlas;
struct LabelRecord;

// One label's bitmap in the atlas, with its quads and colours. The cell is
// given back when the label goes.
struct FeatureAtlasLabel {
    FeatureAtlasLabel() = default;
    ~FeatureAtlasLabel();
    FeatureAtlasLabel(const FeatureAtlasLabel&) = delete;
    FeatureAtlasLabel& operator=(const FeatureAtlasLabel&) = delete;

    std::shared_ptr<FeatureLabelAtlas> atlas;
    int32_t page = -1;
    int32_t x = 0, y = 0, width = 0, height = 0;  // the cell, texels
    // Text quad (0 to 3) and shadow quad (4 to 7) in the label's plane,
    // texture coordinates over the label's bitmap.
    Render::MeshUtils::BillboardVertex quads[8] = {};
    float textColour[4] = {1, 1, 1, 1};
    float shadowColour[4] = {0, 0, 0, 1};
    float backgroundColour[4] = {0, 0, 0, 0};
};

class FeatureLabelAtlas {
public:
    static constexpr int32_t kPageSide = 2048;

    explicit FeatureLabelAtlas(int32_t pageSide = kPageSide);
    ~FeatureLabelAtlas();
    FeatureLabelAtlas(const FeatureLabelAtlas&) = delete;
    FeatureLabelAtlas& operator=(const FeatureLabelAtlas&) = delete;

    // Copies a coverage bitmap (one byte per texel, rows top down) into a
    // free cell and sets the label's page and cell; false for an empty or
    // oversized bitmap. The first page is small (512 texels a side at
    // most), the later ones have the atlas's side; a bitmap larger than that
    // gets a page of its own.
    static bool place(const std::shared_ptr<FeatureLabelAtlas>& atlas, const uint8_t* coverage, int32_t width,
                      int32_t height, FeatureAtlasLabel& label);
    // Render thread: makes the page textures and uploads the rows that changed.
    void upload(Tarv::RenderCore::IDevice& device);
    // Render thread: destroys the page textures (they are made again on the
    // next upload).
    void releaseGpu(Tarv::RenderCore::IDevice* device);

    uint32_t texture(int32_t page) const;
    // Page size in texels (0 for a page that is gone).
    int32_t pageWidth(int32_t page) const;
    int32_t pageHeight(int32_t page) const;
    size_t pageCount() const;
    // Labels placed and not yet given back.
    int64_t liveCells() const;

private:
    friend struct FeatureAtlasLabel;
    struct Shelf {
        int32_t y = 0, height = 0, x = 0;
    };
    struct Page {
        int32_t width = 0, height = 0;
        std::vector<uint8_t> pixels;
        std::vector<Shelf> shelves;
        int32_t nextY = 0;
        int64_t live = 0;
        uint32_t texture = 0;
        int32_t dirtyY0 = 0, dirtyY1 = 0;
        bool shared = false;  // cells of many labels (else one oversized label's)
    };
    bool placeOn(Page& page, int32_t width, int32_t height, int32_t& x, int32_t& y);
    void release(int32_t page);

    int32_t pageSide_;
    mutable std::mutex lock_;
    std::vector<Page> pages_;
    std::vector<uint32_t> retiredTextures_;
    int64_t live_ = 0;
};

// The bitmap labels of one render set as one mesh.
class FeatureLabelBatch : public Render::BillboardLabelMesh {
public:
    FeatureLabelBatch();
    ~FeatureLabelBatch() override;

    // Render thread: brings the mesh up to the labels (anchors, frames, pick
    // ids, states, and which labels have bitmaps) and uploads what changed;
    // true when there is something to draw. The parameters are the labels'
    // size, zoom limits and shadow casting. Labels anchored beyond the
    // horizon plane (on a globe, Foundation::Geodesy::horizonPlane) are left
    // out of the mesh.
    bool update(const std::vector<LabelRecord>& labels, bool billboard, const Render::BillboardParameters& parameters,
                Tarv::RenderCore::IDevice& device, const double* horizon = nullptr);
    // Render thread: frees the buffers and lets go of the labels.
    void releaseGpu(Tarv::RenderCore::IDevice* device);
    size_t labelCount() const { return entries_.size(); }

    Render::BillboardParameters parameters;

private:
    struct Entry {
        std::shared_ptr<FeatureAtlasLabel> label;
        double position[3];
        double up[3];
        double forward[3];
        float rotation;
        uint32_t pickId;
        uint32_t selection;
    };
    // The state and steps of one rebuild.
    struct MeshBuild;
    void rebuild(bool billboard, Tarv::RenderCore::IDevice& device);

    std::vector<Entry> entries_;
    std::vector<Render::BillboardLabelVertex> vertices_;
    std::vector<int32_t> batchPages_;  // the atlas page of each batch
    uint32_t vertexBuffer_ = 0, indexBuffer_ = 0;
    uint32_t vertexCapacity_ = 0, indexCapacity_ = 0;
    bool billboard_ = true;
};

} // namespace Features
