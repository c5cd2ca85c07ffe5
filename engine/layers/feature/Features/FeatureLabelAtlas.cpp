#include "Features/FeatureLabelAtlas.h"

#include <algorithm>
#include <cstring>

#include "Features/FeatureData.h"
#include "Features/FeatureIcon.h"
#include "Foundation/Geodesy.h"
#include "RenderCore/IDevice.h"
#include "Text/GlyphCache.h"

namespace Features {

namespace {

// Empty texels right and below every cell.
constexpr int32_t kLabelCellGap = 1;
// Side of an atlas's first page (the later ones have the atlas's side).
constexpr int32_t kFirstLabelPageSide = 512;

} // namespace

// ----------------------------------------------------------------- label ---

FeatureAtlasLabel::~FeatureAtlasLabel()
{
    if (atlas && page >= 0)
        atlas->release(page);
}

// ----------------------------------------------------------------- atlas ---

FeatureLabelAtlas::FeatureLabelAtlas(int32_t pageSide) : pageSide_(std::max(64, pageSide)) {}

FeatureLabelAtlas::~FeatureLabelAtlas() = default;

bool FeatureLabelAtlas::placeOn(Page& page, int32_t width, int32_t height, int32_t& x, int32_t& y)
{
    const int32_t w = width + kLabelCellGap, h = height + kLabelCellGap;
    // A shelf of about the label's height with room left, else a new shelf.
    for (Shelf& shelf : page.shelves)
        if (shelf.height >= h && shelf.height <= h + h / 4 + 2 && shelf.x + w <= page.width) {
            x = shelf.x;
            y = shelf.y;
            shelf.x += w;
            return true;
        }
    if (page.nextY + h > page.height || w > page.width)
        return false;
    Shelf shelf;
    shelf.y = page.nextY;
    shelf.height = h;
    shelf.x = w;
    page.nextY += h;
    page.shelves.push_back(shelf);
    // The page's texels are kept (zeroed) as far as its shelves reach: a
    // page of few labels touches little of its memory.
    const size_t texels = static_cast<size_t>(page.nextY) * static_cast<size_t>(page.width);
    if (page.pixels.size() < texels)
        page.pixels.resize(texels, 0);
    x = 0;
    y = shelf.y;
    return true;
}

bool FeatureLabelAtlas::place(const std::shared_ptr<FeatureLabelAtlas>& atlas, const uint8_t* coverage,
                              int32_t width, int32_t height, FeatureAtlasLabel& label)
{
    if (!atlas || !coverage || width <= 0 || height <= 0 || width > Foundation::GlyphCache::kMaxBitmapSide ||
        height > Foundation::GlyphCache::kMaxBitmapSide)
        return false;
    FeatureLabelAtlas& a = *atlas;
    std::lock_guard<std::mutex> hold(a.lock_);
    const int32_t side = a.pageSide_;
    const bool oversized = width + kLabelCellGap > side || height + kLabelCellGap > side;
    int32_t found = -1, x = 0, y = 0;
    bool anyShared = false;
    if (!oversized)
        for (size_t i = 0; i < a.pages_.size() && found < 0; ++i) {
            Page& page = a.pages_[i];
            anyShared = anyShared || page.shared;
            if (page.shared && a.placeOn(page, width, height, x, y))
                found = static_cast<int32_t>(i);
        }
    if (found < 0) {
        // A new page, in the place of a page that is gone where there is one.
        size_t index = a.pages_.size();
        for (size_t i = 0; i < a.pages_.size(); ++i)
            if (a.pages_[i].width == 0) {
                index = i;
                break;
            }
        if (index == a.pages_.size())
            a.pages_.emplace_back();
        Page& page = a.pages_[index];
        page = Page();
        // A layer's first page is small: most layers have a few labels.
        const int32_t shared = anyShared ? side : std::min(side, kFirstLabelPageSide);
        const bool fits = width + kLabelCellGap <= shared && height + kLabelCellGap <= shared;
        page.shared = !oversized;
        page.width = oversized ? width + kLabelCellGap : fits ? shared : side;
        page.height = oversized ? height + kLabelCellGap : fits ? shared : side;
        page.pixels.reserve(static_cast<size_t>(page.width) * static_cast<size_t>(page.height));
        if (!a.placeOn(page, width, height, x, y)) {
            page = Page();
            return false;
        }
        found = static_cast<int32_t>(index);
    }
    Page& page = a.pages_[size_t(found)];
    for (int32_t row = 0; row < height; ++row)
        std::memcpy(page.pixels.data() + static_cast<size_t>(y + row) * size_t(page.width) + size_t(x),
                    coverage + static_cast<size_t>(row) * size_t(width), size_t(width));
    if (page.dirtyY0 >= page.dirtyY1) {
        page.dirtyY0 = y;
        page.dirtyY1 = y + height;
    } else {
        page.dirtyY0 = std::min(page.dirtyY0, y);
        page.dirtyY1 = std::max(page.dirtyY1, y + height);
    }
    ++page.live;
    ++a.live_;
    label.atlas = atlas;
    label.page = found;
    label.x = x;
    label.y = y;
    label.width = width;
    label.height = height;
    return true;
}

void FeatureLabelAtlas::release(int32_t index)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (index < 0 || size_t(index) >= pages_.size())
        return;
    Page& page = pages_[size_t(index)];
    --live_;
    if (--page.live > 0)
        return;
    // The last label of the page went: its space is free again. A page made
    // for one oversized label goes altogether.
    page.shelves.clear();
    page.nextY = 0;
    if (!page.shared) {
        if (page.texture)
            retiredTextures_.push_back(page.texture);
        page = Page();
    }
}

void FeatureLabelAtlas::upload(Tarv::RenderCore::IDevice& device)
{
    using namespace Tarv::RenderCore;
    std::lock_guard<std::mutex> hold(lock_);
    for (uint32_t id : retiredTextures_)
        device.destroyTexture(id);
    retiredTextures_.clear();
    for (Page& page : pages_) {
        if (page.width == 0)
            continue;
        // Rows below the shelves are never sampled (each label's texture
        // window stays inside its cell): only the rows up to there go up.
        const int32_t rows = static_cast<int32_t>(page.pixels.size() / size_t(page.width));
        if (!page.texture) {
            page.texture = device.createTexture(TextureTarget::Texture2D, page.width, page.height,
                                                TextureFormat::Alpha, TextureFlags::Linear, 0);
            if (!page.texture)
                continue;
            device.uploadTexture(page.texture, 0, nullptr);
            page.dirtyY0 = 0;
            page.dirtyY1 = rows;
        }
        page.dirtyY1 = std::min(page.dirtyY1, rows);
        if (page.dirtyY0 < page.dirtyY1)
            device.updateTextureRegion(page.texture, 0, 0, page.dirtyY0, page.width, page.dirtyY1 - page.dirtyY0,
                                       page.pixels.data() + static_cast<size_t>(page.dirtyY0) * size_t(page.width));
        page.dirtyY0 = page.dirtyY1 = 0;
    }
}

void FeatureLabelAtlas::releaseGpu(Tarv::RenderCore::IDevice* device)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (Page& page : pages_) {
        if (device && page.texture)
            device->destroyTexture(page.texture);
        page.texture = 0;
        page.dirtyY0 = 0;
        page.dirtyY1 = page.height;
    }
    if (device)
        for (uint32_t id : retiredTextures_)
            device->destroyTexture(id);
    retiredTextures_.clear();
}

uint32_t FeatureLabelAtlas::texture(int32_t page) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return page >= 0 && size_t(page) < pages_.size() ? pages_[size_t(page)].texture : 0;
}

int32_t FeatureLabelAtlas::pageWidth(int32_t page) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return page >= 0 && size_t(page) < pages_.size() ? pages_[size_t(page)].width : 0;
}

int32_t FeatureLabelAtlas::pageHeight(int32_t page) const
{
    std::lock_guard<std::mutex> hold(lock_);
    return page >= 0 && size_t(page) < pages_.size() ? pages_[size_t(page)].height : 0;
}

size_t FeatureLabelAtlas::pageCount() const
{
    std::lock_guard<std::mutex> hold(lock_);
    size_t n = 0;
    for (const Page& page : pages_)
        n += page.width > 0 ? 1 : 0;
    return n;
}

int64_t FeatureLabelAtlas::liveCells() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return live_;
}

// ----------------------------------------------------------------- batch ---

FeatureLabelBatch::FeatureLabelBatch()
{
    renderableType = 0;
}

FeatureLabelBatch::~FeatureLabelBatch() = default;

void FeatureLabelBatch::releaseGpu(Tarv::RenderCore::IDevice* device)
{
    if (device) {
        if (vertexBuffer_)
            device->destroyBuffer(vertexBuffer_);
        if (indexBuffer_)
            device->destroyBuffer(indexBuffer_);
    }
    vertexBuffer_ = indexBuffer_ = 0;
    vertexCapacity_ = indexCapacity_ = 0;
    batches.clear();
    batchPages_.clear();
    entries_.clear();
    vertices_.clear();
    stateFlags &= ~kReady;
}

bool FeatureLabelBatch::update(const std::vector<LabelRecord>& labels, bool billboard,
                               const Render::BillboardParameters& drawParameters, Tarv::RenderCore::IDevice& device,
                               const double* horizon)
{
    parameters = drawParameters;
    auto drawn = [horizon](const LabelRecord& label) {
        return label.bitmapLabel && !(horizon && Foundation::Geodesy::beyondHorizon(horizon, label.position));
    };
    // The same labels in the same places and states need nothing.
    bool same = billboard == billboard_;
    size_t n = 0;
    for (const LabelRecord& label : labels) {
        if (!drawn(label))
            continue;
        if (!same || n >= entries_.size()) {
            same = false;
            break;
        }
        const Entry& e = entries_[n++];
        same = e.label == label.bitmapLabel && std::equal(e.position, e.position + 3, label.position) &&
               e.rotation == label.rotation && e.pickId == label.pickId && e.selection == label.selection &&
               (billboard || (std::equal(e.up, e.up + 3, label.up) && std::equal(e.forward, e.forward + 3, label.forward)));
    }
    same = same && n == entries_.size();
    std::shared_ptr<FeatureLabelAtlas> atlas;
    if (!same) {
        entries_.clear();
        for (const LabelRecord& label : labels) {
            if (!drawn(label))
                continue;
            Entry e;
            e.label = label.bitmapLabel;
            std::copy(label.position, label.position + 3, e.position);
            std::copy(label.up, label.up + 3, e.up);
            std::copy(label.forward, label.forward + 3, e.forward);
            e.rotation = label.rotation;
            e.pickId = label.pickId;
            e.selection = label.selection;
            entries_.push_back(std::move(e));
        }
        billboard_ = billboard;
    }
    for (const Entry& e : entries_)
        if (e.label->atlas) {
            atlas = e.label->atlas;
            break;
        }
    if (atlas)
        atlas->upload(device);
    if (!same || (batches.empty() && !entries_.empty()))
        rebuild(billboard, device);
    // Page textures are made again after a device loss.
    for (size_t i = 0; i < batches.size() && atlas; ++i)
        batches[i].diffuseTexture = atlas->texture(batchPages_[i]);
    const bool ready = !batches.empty();
    if (ready)
        stateFlags |= kReady;
    else
        stateFlags &= ~kReady;
    return ready;
}

// One rebuild of a label batch's mesh: the page sizes last looked up, the
// staged vertices' place in the vertex buffer, the indices and the open run
// of labels on one page.
struct FeatureLabelBatch::MeshBuild {
    static constexpr size_t kStagedVertices = 4096;

    FeatureLabelBatch& mesh;
    Tarv::RenderCore::IDevice& device;
    // Page sizes are looked up again only when the page changes from one
    // label to the next (most labels share it).
    const FeatureLabelAtlas* sizedAtlas = nullptr;
    int32_t sizedPage = -1, pageW = 0, pageH = 0;
    uint32_t vertexOffset = 0;
    uint32_t vertexIndex = 0;
    const double* origin = nullptr;
    std::vector<uint32_t> indices;
    Render::MeshBatch run;
    int32_t runPage = -1;
    // The billboard frame is made again only when the turn changes.
    bool framed = false;
    float framedRotation = 0.0f;
    Render::Mat44<double> frame;
    // The current label's texture mapping: cell corner and size in page fractions.
    double u0 = 0, v0 = 0, sx = 0, sy = 0;

    MeshBuild(FeatureLabelBatch& m, Tarv::RenderCore::IDevice& d) : mesh(m), device(d) {}

    bool sizePage(const FeatureAtlasLabel& label)
    {
        if (label.atlas.get() != sizedAtlas || label.page != sizedPage) {
            sizedAtlas = label.atlas.get();
            sizedPage = label.page;
            pageW = sizedAtlas ? sizedAtlas->pageWidth(label.page) : 0;
            pageH = sizedAtlas ? sizedAtlas->pageHeight(label.page) : 0;
        }
        return pageW > 0 && pageH > 0;
    }

    // A background or shadow without colour would draw nothing (every pass
    // but picking discards it, and picking goes by the text): no quad.
    size_t countVertices()
    {
        size_t vertexCount = 0;
        for (const Entry& e : mesh.entries_)
            if (sizePage(*e.label))
                vertexCount += 4 * (1 + (e.label->backgroundColour[3] > 0) + (e.label->shadowColour[3] > 0));
        return vertexCount;
    }

    // The vertex buffer is sized first and filled in slices through a small
    // staging array, not from a copy of the whole mesh.
    void sizeVertexBuffer(size_t vertexCount)
    {
        const uint32_t vertexBytes = static_cast<uint32_t>(vertexCount * sizeof(Render::BillboardLabelVertex));
        if (vertexBytes > mesh.vertexCapacity_ || !mesh.vertexBuffer_) {
            if (mesh.vertexBuffer_)
                device.destroyBuffer(mesh.vertexBuffer_);
            mesh.vertexBuffer_ = device.createVertexBuffer(vertexBytes, nullptr, true);
            mesh.vertexCapacity_ = mesh.vertexBuffer_ ? vertexBytes : 0;
        }
        mesh.vertices_.reserve(std::min(vertexCount, kStagedVertices));
    }

    void flushVertices()
    {
        if (mesh.vertices_.empty())
            return;
        const uint32_t bytes = static_cast<uint32_t>(mesh.vertices_.size() * sizeof(Render::BillboardLabelVertex));
        if (mesh.vertexBuffer_)
            device.updateBuffer(mesh.vertexBuffer_, vertexOffset, bytes, mesh.vertices_.data());
        vertexOffset += bytes;
        mesh.vertices_.clear();
    }

    // Anchors relative to the first label's position keep float precision.
    void start(size_t vertexCount)
    {
        origin = mesh.entries_.front().position;
        mesh.setModelMatrix(Render::Mat44<double>());
        for (int i = 0; i < 3; ++i)
            mesh.editModelMatrix().m[12 + i] = origin[i];
        indices.reserve(vertexCount / 4 * 6);
        Render::MeshUtils::setLabelMaterial(run.material, &mesh.parameters);
        run.indexType = 0;
    }

    void closeRun()
    {
        if (run.count > 0) {
            mesh.batches.push_back(run);
            mesh.batchPages_.push_back(runPage);
        }
    }

    void addLabel(const Entry& e, bool billboard)
    {
        const double zero[3] = {0, 0, 0};
        const FeatureAtlasLabel& label = *e.label;
        if (!sizePage(label))
            return;
        if (runPage != label.page) {
            closeRun();
            runPage = label.page;
            run.firstIndex = static_cast<uint32_t>(indices.size());
            run.count = 0;
        }
        // The label's frame without its position: turned about the anchor's
        // up axis, or laid in the anchor's plane.
        if (!billboard) {
            frame = featureAnchorFrame(zero, e.forward, e.up, e.rotation);
        } else if (!framed || e.rotation != framedRotation) {
            frame = featureBillboardFrame(zero, e.rotation);
            framed = true;
            framedRotation = e.rotation;
        }
        Render::BillboardLabelVertex corner = {};
        for (int i = 0; i < 3; ++i)
            corner.anchor[i] = static_cast<float>(e.position[i] - origin[i]);
        for (int i = 0; i < 4; ++i)
            corner.id[i] = static_cast<uint8_t>((e.pickId >> (8 * i)) & 0xFF);
        corner.flags = static_cast<float>(e.selection);
        // The cell's texel window: held to the centres of its edge texels.
        sx = double(label.width) / pageW;
        sy = double(label.height) / pageH;
        u0 = double(label.x) / pageW;
        v0 = double(label.y) / pageH;
        corner.window[0] = static_cast<float>((label.x + 0.5) / pageW);
        corner.window[1] = static_cast<float>((label.y + 0.5) / pageH);
        corner.window[2] = static_cast<float>((label.x + label.width - 0.5) / pageW);
        corner.window[3] = static_cast<float>((label.y + label.height - 0.5) / pageH);
        // As a label of its own draws: background, shadow, text.
        if (label.backgroundColour[3] > 0)
            addQuad(corner, label.quads, label.backgroundColour, false);
        if (label.shadowColour[3] > 0)
            addQuad(corner, label.quads + 4, label.shadowColour, true);
        addQuad(corner, label.quads, label.textColour, true);
    }

    void addQuad(Render::BillboardLabelVertex& corner, const Render::MeshUtils::BillboardVertex* quad,
                 const float colour[4], bool textured)
    {
        if (mesh.vertices_.size() + 4 > kStagedVertices)
            flushVertices();
        const uint32_t first = vertexIndex;
        vertexIndex += 4;
        std::copy(colour, colour + 4, corner.colour);
        corner.textured = textured ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) {
            Render::BillboardLabelVertex& v = mesh.vertices_.emplace_back(corner);
            const double lx = quad[k].x, ly = quad[k].y, lz = quad[k].z;
            for (int i = 0; i < 3; ++i)
                v.offset[i] = static_cast<float>(frame.m[i] * lx + frame.m[4 + i] * ly + frame.m[8 + i] * lz);
            v.uv[0] = static_cast<float>(u0 + quad[k].u * sx);
            v.uv[1] = static_cast<float>(v0 + quad[k].v * sy);
        }
        const uint32_t quadIndices[6] = {first, first + 1, first + 2, first + 1, first + 3, first + 2};
        indices.insert(indices.end(), quadIndices, quadIndices + 6);
        run.count += 6;
    }

    void uploadIndices()
    {
        const uint32_t indexBytes = static_cast<uint32_t>(indices.size() * sizeof(uint32_t));
        if (indexBytes > mesh.indexCapacity_ || !mesh.indexBuffer_) {
            if (mesh.indexBuffer_)
                device.destroyBuffer(mesh.indexBuffer_);
            mesh.indexBuffer_ = device.createIndexBuffer(indexBytes, indices.data(), true);
            mesh.indexCapacity_ = mesh.indexBuffer_ ? indexBytes : 0;
        } else {
            device.updateBuffer(mesh.indexBuffer_, 0, indexBytes, indices.data());
        }
    }
};

void FeatureLabelBatch::rebuild(bool billboard, Tarv::RenderCore::IDevice& device)
{
    batches.clear();
    batchPages_.clear();
    vertices_.clear();
    if (entries_.empty()) {
        stateFlags &= ~kReady;
        return;
    }
    MeshBuild build(*this, device);
    const size_t vertexCount = build.countVertices();
    if (vertexCount == 0) {
        stateFlags &= ~kReady;
        return;
    }
    build.sizeVertexBuffer(vertexCount);
    build.start(vertexCount);
    for (const Entry& e : entries_)
        build.addLabel(e, billboard);
    build.closeRun();
    build.flushVertices();
    std::vector<Render::BillboardLabelVertex>().swap(vertices_);
    build.uploadIndices();
    if (!vertexBuffer_ || !indexBuffer_) {
        batches.clear();
        batchPages_.clear();
        stateFlags &= ~kReady;
        return;
    }
    for (Render::MeshBatch& batch : batches) {
        batch.vertexBuffers[0] = vertexBuffer_;
        batch.streamStrides[0] = static_cast<int32_t>(sizeof(Render::BillboardLabelVertex));
        batch.indexBuffer = indexBuffer_;
    }
}

} // namespace Features
