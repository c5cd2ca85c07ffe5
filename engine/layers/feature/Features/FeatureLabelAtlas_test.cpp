// Bitmap labels in atlas pages and label meshes: cells placed and given
// back, and a set's labels drawn as one mesh looking as the same labels do
// drawn one mesh each (texture, shadow and background batches per label).
#include "Features/FeatureData.h"
#include "Features/FeatureLabelAtlas.h"
#include "LayerBase/BillboardMesh.h"
#include "Shaders/BillboardShader.h"
#include "Shaders/ShaderTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using Features::FeatureAtlasLabel;
using Features::FeatureLabelAtlas;

std::vector<uint8_t> atlasTestCoverage(int w, int h, int seed)
{
    std::vector<uint8_t> c(size_t(w) * size_t(h));
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = uint8_t((i * 37 + size_t(seed) * 91) % 256);
    return c;
}

TEST(FeatureLabelAtlas, CellsArePackedAndPagesReusedOnceTheirLabelsWent)
{
    auto atlas = std::make_shared<FeatureLabelAtlas>(64);
    const std::vector<uint8_t> small = atlasTestCoverage(20, 10, 1);
    std::vector<std::shared_ptr<FeatureAtlasLabel>> labels;
    // Three cells of 21 x 11 (with the gap) to a shelf, five shelves: the
    // sixteenth label starts a second page.
    for (int i = 0; i < 16; ++i) {
        auto label = std::make_shared<FeatureAtlasLabel>();
        ASSERT_TRUE(FeatureLabelAtlas::place(atlas, small.data(), 20, 10, *label));
        labels.push_back(label);
    }
    EXPECT_EQ(labels[14]->page, 0);
    EXPECT_EQ(labels[15]->page, 1);
    EXPECT_EQ(atlas->pageCount(), 2u);
    EXPECT_EQ(atlas->liveCells(), 16);
    // No two cells of a page overlap.
    for (size_t a = 0; a < labels.size(); ++a)
        for (size_t b = a + 1; b < labels.size(); ++b) {
            const FeatureAtlasLabel& p = *labels[a];
            const FeatureAtlasLabel& q = *labels[b];
            if (p.page != q.page)
                continue;
            EXPECT_TRUE(p.x + p.width <= q.x || q.x + q.width <= p.x || p.y + p.height <= q.y ||
                        q.y + q.height <= p.y)
                << a << " and " << b;
        }
    // The first page empties: its space is used again before a third page.
    labels.erase(labels.begin(), labels.begin() + 15);
    EXPECT_EQ(atlas->liveCells(), 1);
    auto again = std::make_shared<FeatureAtlasLabel>();
    ASSERT_TRUE(FeatureLabelAtlas::place(atlas, small.data(), 20, 10, *again));
    EXPECT_EQ(again->page, 0);
    EXPECT_EQ(again->x, 0);
    EXPECT_EQ(again->y, 0);
    EXPECT_EQ(atlas->pageCount(), 2u);

    // A label larger than a page gets a page of its own, gone with it.
    const std::vector<uint8_t> large = atlasTestCoverage(100, 12, 2);
    auto wide = std::make_shared<FeatureAtlasLabel>();
    ASSERT_TRUE(FeatureLabelAtlas::place(atlas, large.data(), 100, 12, *wide));
    EXPECT_EQ(atlas->pageWidth(wide->page), 101);
    EXPECT_EQ(atlas->pageCount(), 3u);
    wide.reset();
    EXPECT_EQ(atlas->pageCount(), 2u);

    // A layer's first page is small; once it is full, pages of the atlas's side follow.
    auto layerAtlas = std::make_shared<FeatureLabelAtlas>();
    const std::vector<uint8_t> tall = atlasTestCoverage(300, 200, 3);
    std::vector<std::shared_ptr<FeatureAtlasLabel>> column;
    for (int i = 0; i < 3; ++i) {
        column.push_back(std::make_shared<FeatureAtlasLabel>());
        ASSERT_TRUE(FeatureLabelAtlas::place(layerAtlas, tall.data(), 300, 200, *column.back()));
    }
    EXPECT_EQ(layerAtlas->pageWidth(column[0]->page), 512);
    EXPECT_EQ(column[1]->page, column[0]->page) << "two shelves of 201 texels fit, one cell each";
    EXPECT_EQ(layerAtlas->pageWidth(column[2]->page), FeatureLabelAtlas::kPageSide);

    // Nothing to place is refused and takes no cell.
    FeatureAtlasLabel none;
    EXPECT_FALSE(FeatureLabelAtlas::place(atlas, small.data(), 0, 10, none));
    EXPECT_FALSE(FeatureLabelAtlas::place(atlas, nullptr, 20, 10, none));
    EXPECT_EQ(none.page, -1);
    EXPECT_EQ(atlas->liveCells(), 2);
}

class LabelTestMesh : public Render::RenderableMesh, public Render::Selectable {};

class FeatureLabelBatchTest : public ShaderTesting::ShaderTest {
protected:
    static constexpr int kLabels = 4;
    static constexpr int kW = 8, kH = 5;

    // A label's quads as a bitmap text lays them out: centred on the anchor,
    // a tenth of a unit per texel, the shadow two texels right and down
    // (its texture window runs off the bitmap's edges).
    static void labelQuads(Render::MeshUtils::BillboardVertex out[8])
    {
        using namespace Render::MeshUtils;
        BillboardQuadInput in;
        in.contentWidth = in.textureWidth = kW;
        in.contentHeight = in.textureHeight = kH;
        in.scaleX = in.scaleY = 0.1;
        in.alignment = AlignHCenter | AlignVCenter;
        const BillboardQuad quad = layoutBillboardQuad(in);
        std::copy(quad.vertices, quad.vertices + 4, out);
        const double oversize[2] = {0, 0}, offset[2] = {2.0 / kW, -2.0 / kH};
        billboardShadowQuad(quad, oversize, offset, out + 4);
    }

    // The label drawn as a mesh of its own, as each label was before.
    void addSingle(const FeatureAtlasLabel& label, const std::vector<uint8_t>& coverage, const double at[3],
                   uint32_t id, uint32_t flags)
    {
        using namespace Tarv::RenderCore;
        auto mesh = std::make_unique<LabelTestMesh>();
        std::vector<uint8_t> rgba(coverage.size() * 4, 255);
        for (size_t i = 0; i < coverage.size(); ++i)
            rgba[i * 4 + 3] = coverage[i];
        const uint32_t texture = device->createTexture(TextureTarget::Texture2D, kW, kH, TextureFormat::RGBA8,
                                                       TextureFlags::Linear, 0);
        device->uploadTexture(texture, 0, rgba.data());
        textures.push_back(texture);
        Render::MeshBatch text;
        ASSERT_TRUE(Render::MeshUtils::uploadBillboardQuads(text, label.quads, 2, *device));
        buffers.push_back(text.vertexBuffers[0]);
        buffers.push_back(text.indexBuffer);
        text.diffuseTexture = texture;
        Render::MeshUtils::setLabelMaterial(text.material, &parameters);
        text.material.flags |= Render::MeshMaterial::AlphaTexture;
        Render::MeshUtils::appendLabelBatches(text, label.backgroundColour, label.shadowColour, label.textColour,
                                              mesh->batches.edit());
        mesh->setModelMatrix(Features::featureBillboardFrame(at, 0));
        mesh->selectableId = id;
        mesh->selectableFlags = flags;
        mesh->stateFlags |= Tarv::IRender::Renderable::kReady;
        mesh->renderReasonMask = 0xFFFFFFFFu;
        singles.push_back(std::move(mesh));
    }

    // Pixels of a list drawn between the billboard records, and its draw calls.
    std::vector<std::array<int, 4>> drawn(const std::vector<Tarv::IRender::Renderable*>& meshes, uint32_t reason,
                                          uint32_t& drawCalls)
    {
        clear(0, 0, 0.3f, 1);
        Render::RenderList list{{&push}, {&style}};
        for (Tarv::IRender::Renderable* r : meshes)
            list.push({r});
        list.push({&pop});
        const uint32_t before = device->getStatistics().indexedDrawCalls;
        draw(list, reason);
        drawCalls = device->getStatistics().indexedDrawCalls - before;
        std::vector<std::array<int, 4>> pixels;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                pixels.push_back(pixel(x, y));
        return pixels;
    }

    // Checks that the batch drew what the labels drew on their own (each
    // channel within 1) and that more than `lit` pixels show a label.
    static void expectSamePixels(const std::vector<std::array<int, 4>>& got,
                                 const std::vector<std::array<int, 4>>& expected, int lit)
    {
        int differing = 0, shown = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            differing += ShaderTesting::near(got[i], expected[i], 1) ? 0 : 1;
            shown += expected[i] != expected[0] ? 1 : 0;
        }
        EXPECT_GT(shown, lit) << "the labels are drawn";
        EXPECT_EQ(differing, 0);
    }

    Render::BillboardParameters parameters;
    Render::BillboardPushState push;
    Render::SetShaderStateBillboardStyle style;
    Render::BillboardPopState pop;
    std::vector<std::unique_ptr<LabelTestMesh>> singles;
};

// Four labels, overlapping, one with a background, one selected, one
// hidden: the set's mesh draws them in one call to the same pixels (colour
// and pick ids) as four meshes of their own in ten.
TEST_F(FeatureLabelBatchTest, OneMeshDrawsTheLabelsOfASetInOneCallAsTheirOwnMeshesDo)
{
    if (IsSkipped())
        return;
    parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
    push.tint.selectBlendFactor = 1.0f;
    style.style.depthTest = 0;
    auto atlas = std::make_shared<FeatureLabelAtlas>(64);
    std::vector<Features::LabelRecord> records(kLabels);
    const double anchors[kLabels][3] = {{-0.5, -0.5, 0}, {0.5, -0.5, 0}, {-0.5, 0.5, 0}, {-0.2, 0.4, 0}};
    const uint32_t flags[kLabels] = {0, 1, 4, 0};
    for (int i = 0; i < kLabels; ++i) {
        const std::vector<uint8_t> coverage = atlasTestCoverage(kW, kH, i);
        auto label = std::make_shared<FeatureAtlasLabel>();
        ASSERT_TRUE(FeatureLabelAtlas::place(atlas, coverage.data(), kW, kH, *label));
        labelQuads(label->quads);
        const float text[4] = {1, 0.5f + 0.1f * float(i), 0.2f, 1};
        std::copy(text, text + 4, label->textColour);
        if (i == 3) {
            const float navy[4] = {0, 0, 0.6f, 1};
            std::copy(navy, navy + 4, label->backgroundColour);
        }
        Features::LabelRecord& r = records[size_t(i)];
        std::copy(anchors[i], anchors[i] + 3, r.position);
        r.pickId = 0x010203u * uint32_t(i + 1);
        r.selection = flags[i];
        r.bitmapLabel = label;
        addSingle(*label, coverage, anchors[i], r.pickId, r.selection);
    }
    Features::FeatureLabelBatch batch;
    ASSERT_TRUE(batch.update(records, true, parameters, *device));
    batch.renderReasonMask = 0xFFFFFFFFu;
    EXPECT_EQ(batch.batches.size(), 1u) << "one page, one draw call";

    std::vector<Tarv::IRender::Renderable*> each;
    for (auto& m : singles)
        each.push_back(m.get());
    // The first list drawn is the context's first frame: the singles are
    // tinted then too.
    uint32_t calls = 0;
    for (const uint32_t reason : {Render::RenderReason::NORMAL, Render::RenderReason::SELECTION}) {
        SCOPED_TRACE(reason);
        uint32_t singleCalls = 0, batchCalls = 0;
        const auto expected = drawn(each, reason, singleCalls);
        const auto got = drawn({&batch}, reason, batchCalls);
        EXPECT_EQ(singleCalls, 2u * kLabels + 1u);
        EXPECT_EQ(batchCalls, 1u);
        expectSamePixels(got, expected, 40);
    }

    // A label's state changes: the mesh follows without a new label.
    records[1].selection = 0;
    ASSERT_TRUE(batch.update(records, true, parameters, *device));
    singles[1]->selectableFlags = 0;
    EXPECT_EQ(drawn({&batch}, Render::RenderReason::NORMAL, calls), drawn(each, Render::RenderReason::NORMAL, calls));

    // Labels anchored beyond the horizon plane leave the mesh (all of them:
    // nothing to draw) and come back once in front of it.
    const double westHidden[4] = {1, 0, 0, 0}, allHidden[4] = {0, 0, 1, -1};
    ASSERT_TRUE(batch.update(records, true, parameters, *device, westHidden));
    EXPECT_EQ(batch.labelCount(), 1u);
    EXPECT_FALSE(batch.update(records, true, parameters, *device, allHidden));
    EXPECT_EQ(batch.labelCount(), 0u);
    ASSERT_TRUE(batch.update(records, true, parameters, *device));
    EXPECT_EQ(drawn({&batch}, Render::RenderReason::NORMAL, calls), drawn(each, Render::RenderReason::NORMAL, calls));
    batch.releaseGpu(device);
    records.clear();
    EXPECT_EQ(atlas->liveCells(), 0) << "the labels' cells are given back once nothing holds them";
    atlas->releaseGpu(device);
}

// A set with more labels than one upload slice of the mesh holds: a drawn
// label in the first slice, labels out of view, a drawn label in the last
// slice; both draw as meshes of their own do.
TEST_F(FeatureLabelBatchTest, LabelsPastTheFirstUploadSliceDrawAsTheirOwnMeshesDo)
{
    if (IsSkipped())
        return;
    parameters.minZoomScale = parameters.maxZoomScale = 1.0f;
    style.style.depthTest = 0;
    auto atlas = std::make_shared<FeatureLabelAtlas>(64);
    const std::vector<uint8_t> coverage = atlasTestCoverage(kW, kH, 1);
    auto label = std::make_shared<FeatureAtlasLabel>();
    ASSERT_TRUE(FeatureLabelAtlas::place(atlas, coverage.data(), kW, kH, *label));
    labelQuads(label->quads);
    // 8 vertices a label: the 600 labels out of view fill more than 4096.
    std::vector<Features::LabelRecord> records(602);
    for (size_t i = 0; i < records.size(); ++i) {
        Features::LabelRecord& r = records[i];
        r.bitmapLabel = label;
        r.pickId = uint32_t(i + 1);
        r.position[0] = r.position[1] = i == 0 ? -0.4 : (i == 601 ? 0.4 : 1000.0);
    }
    addSingle(*label, coverage, records[0].position, records[0].pickId, 0);
    addSingle(*label, coverage, records[601].position, records[601].pickId, 0);
    Features::FeatureLabelBatch batch;
    ASSERT_TRUE(batch.update(records, true, parameters, *device));
    batch.renderReasonMask = 0xFFFFFFFFu;
    std::vector<Tarv::IRender::Renderable*> each;
    for (auto& m : singles)
        each.push_back(m.get());
    for (const uint32_t reason : {Render::RenderReason::NORMAL, Render::RenderReason::SELECTION}) {
        SCOPED_TRACE(reason);
        uint32_t calls = 0;
        const auto expected = drawn(each, reason, calls);
        const auto got = drawn({&batch}, reason, calls);
        EXPECT_EQ(calls, 1u);
        expectSamePixels(got, expected, 20);
    }
    batch.releaseGpu(device);
    atlas->releaseGpu(device);
}

} // namespace
