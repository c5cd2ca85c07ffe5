// Every chunk type written by the test's writer, read back through the scene
// loader, and the geometry its object builds.
#include <gtest/gtest.h>

#include <cmath>

#include "Cfd/BramletData.h"
#include "Cfd/GLObjectLabels.h"
#include "Cfd/GLObjectLines.h"
#include "Cfd/GLObjectParticles.h"
#include "Cfd/GLObjectScene.h"
#include "Cfd/GLObjectSurfaces.h"
#include "Cfd/SceneWriter_test.h"

namespace {

using CfdTest::Bytes;
using CfdTest::QVertex;
using CfdTest::SceneWriter;
using CfdTest::Tagged;

struct Loaded {
    std::unique_ptr<CFD::BramletData> scene;
    template <typename T>
    T* at(size_t i) const
    {
        return i < scene->objects.size() ? dynamic_cast<T*>(scene->objects[i]) : nullptr;
    }
};

Loaded load(const SceneWriter& w, CFD::SceneOwner* owner = nullptr)
{
    Loaded l{std::make_unique<CFD::BramletData>(owner)};
    l.scene->load(w.bytes().data(), w.bytes().size());
    return l;
}

SceneWriter tagged() { return std::move(SceneWriter().cvff(2, 20120101)); }

std::vector<int32_t> triangles(const CFD::CGLObject* o) { return o->batches.indexSet.triangles.indices; }
std::vector<int32_t> outlines(const CFD::CGLObject* o) { return o->batches.indexSet.outlines.indices; }

// A unit quad in z = 0 with normals up (polar 0).
std::vector<QVertex> unitQuad()
{
    return {{0, 0, 0, 0, 0}, {65535, 0, 0, 0, 0}, {65535, 65535, 0, 0, 0}, {0, 65535, 0, 0, 0}};
}

Tagged polyBody(uint32_t flags, const std::vector<QVertex>& vertices, const std::vector<uint8_t>& sizes,
                const std::vector<uint16_t>& indices)
{
    Tagged t;
    t.value(500, flags).raw(501, Bytes().put(uint32_t(0x00FF8000)));
    t.item<float>(502, {1, 2, 3}).item<float>(503, {2, 2, 2});
    t.item(504, vertices).item(505, sizes).item(506, indices);
    return t;
}

TEST(TexChunk, TaggedAndFixedForms)
{
    SceneWriter w = tagged();
    Tagged tex;
    tex.headerValue(1, int32_t(5));
    tex.value(500, int32_t(2)).item<uint8_t>(519, std::vector<uint8_t>(16, 200));
    w.chunk("TEX ", tex);
    Loaded l = load(w);
    auto* t = l.at<CFD::CGLObjectTEX>(0);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->gid, 5);
    EXPECT_EQ(t->width, 2);
    EXPECT_EQ(t->pixels.size(), 16u);
    EXPECT_EQ(t->textureIndex, -1);

    // Fixed form: fields in order, then width^2 pixels; a width the body
    // cannot hold takes no pixels.
    for (int32_t width : {2, 100000}) {
        Bytes body = CfdTest::fixedHeader(1);
        body.put(width).put(int32_t(2));
        body.data.resize(body.data.size() + 8 + 12 + 12 + 4 + 4 + 12 + 4 + 12 + 4 + 4 + 4 + 48, 0);
        body.data.resize(body.data.size() + 16, 7);
        SceneWriter f;
        f.chunk("TEX ", body);
        Loaded fl = load(f);
        auto* ft = fl.at<CFD::CGLObjectTEX>(0);
        ASSERT_TRUE(ft);
        EXPECT_EQ(ft->pixels.size(), width == 2 ? 16u : 0u);
        EXPECT_EQ(ft->animationType, 0);
    }
}

TEST(TexChunk, PlanarProjection)
{
    CFD::CGLObjectTEX t;
    t.projectionType = 2;
    t.projectionSize = 10;
    t.uvScale[0] = t.uvScale[1] = 1;
    t.projectionAngle = 90;
    t.projectionAxes[0][0] = 1, t.projectionAxes[0][1] = 0;
    t.projectionAxes[1][0] = 0, t.projectionAxes[1][1] = 1;
    float u = 0, v = 0;
    // scale 1: k = 10, so (1, 0) projects to (1, 0) and turns to (0, 1).
    ASSERT_TRUE(t.projectUV(1, 0, 0, u, v));
    EXPECT_NEAR(u, 0, 1e-6);
    EXPECT_NEAR(v, 1, 1e-6);
    t.scale = 5;  // k = 2
    t.projectionAngle = 0;
    t.projectUV(1, 0, 0, u, v);
    EXPECT_NEAR(u, 0.2, 1e-6);
    t.projectionType = 1;
    EXPECT_FALSE(t.projectUV(1, 0, 0, u, v));
}

TEST(PolyChunk, QuadTrianglesOutlinesColourAndDecoding)
{
    struct Case {
        uint32_t flags;
        std::vector<int32_t> tris, pairs;
    } cases[] = {{0x4, {0, 1, 2, 0, 2, 3}, {}}, {0x44, {0, 1, 2, 0, 2, 3}, {0, 1, 1, 2, 2, 3, 3, 0}}};
    for (const Case& c : cases) {
        SceneWriter w = tagged();
        w.chunk("POLY", polyBody(c.flags, unitQuad(), {4}, {0, 1, 2, 3}));
        Loaded l = load(w);
        auto* p = l.at<CFD::CGLObjectPOLY>(0);
        ASSERT_TRUE(p);
        EXPECT_EQ(triangles(p), c.tris);
        EXPECT_EQ(outlines(p), c.pairs);
        const Render::CFDBatch& b = p->batches.main;
        EXPECT_EQ(b.type, Render::CFDDrawType::Poly);
        ASSERT_EQ(b.vertices.size(), 40u);
        // Vertex 2 at origin + extent, normal up, red 0 -> 0.1.
        EXPECT_FLOAT_EQ(b.vertices[20], 3.0f);
        EXPECT_FLOAT_EQ(b.vertices[21], 4.0f);
        EXPECT_FLOAT_EQ(b.vertices[22], 3.0f);
        EXPECT_NEAR(b.vertices[25], 1.0f, 1e-6);
        EXPECT_FLOAT_EQ(b.vertices[26], 0.1f);
        EXPECT_NEAR(b.vertices[27], 128 / 255.0f, 1e-6);
        EXPECT_FLOAT_EQ(b.vertices[28], 1.0f);
        EXPECT_EQ(b.style.cullMode, 0u);
        EXPECT_FLOAT_EQ(p->bounds[1], 3.0f);
        EXPECT_FLOAT_EQ(p->bounds[4], 3.0f);
    }
    // A polygon of 2 vertices: no triangle, outline there and back.
    SceneWriter w = tagged();
    w.chunk("POLY", polyBody(0x44, unitQuad(), {2}, {1, 2}));
    Loaded l = load(w);
    EXPECT_TRUE(triangles(l.at<CFD::CGLObjectPOLY>(0)).empty());
    EXPECT_EQ(outlines(l.at<CFD::CGLObjectPOLY>(0)), (std::vector<int32_t>{1, 2, 2, 1}));
}

TEST(PolyChunk, NormalDecodingAndIndicesOutsideThePoints)
{
    SceneWriter w = tagged();
    // polar 65535 points down, azimuth 0 with polar 32768 along -x; the
    // second polygon names vertex 9, which does not exist.
    std::vector<QVertex> v = {{0, 0, 0, 65535, 0}, {0, 0, 0, 32768, 0}, {0, 0, 0, 0, 0}};
    w.chunk("POLY", polyBody(0x4, v, {3, 3}, {0, 1, 2, 0, 1, 9}));
    Loaded l = load(w);
    auto* p = l.at<CFD::CGLObjectPOLY>(0);
    ASSERT_TRUE(p);
    EXPECT_NEAR(p->normals[0].z, -1, 1e-4);
    EXPECT_NEAR(p->normals[1].x, -1, 1e-4);
    EXPECT_EQ(triangles(p), (std::vector<int32_t>{0, 1, 2}));
}

TEST(PolyChunk, FixedFormWithWideIndices)
{
    const int32_t n = 70000;
    Bytes body = CfdTest::fixedHeader(3);
    body.put(uint32_t(0x4)).put(uint32_t(0xFFFFFFFF)).put(n);
    for (float f : {0.f, 0.f, 0.f, 1.f, 1.f, 1.f})
        body.put(f);
    for (int32_t i = 0; i < n; ++i)
        body.put(QVertex{static_cast<uint16_t>(i & 0xFFFF), 0, 0, 0, 0});
    body.put(int32_t(1)).put(uint8_t(3)).put(int32_t(0)).put(int32_t(69999)).put(int32_t(5));
    SceneWriter w;
    w.chunk("POLY", body);
    Loaded l = load(w);
    auto* p = l.at<CFD::CGLObjectPOLY>(0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->vertexCount, 70000u);
    EXPECT_EQ(triangles(p), (std::vector<int32_t>{0, 69999, 5}));
    EXPECT_FLOAT_EQ(p->batches.main.vertices[6], 1.0f);
}

TEST(PolyChunk, TexturedWithStoredAndProjectedCoordinates)
{
    Tagged tex;
    tex.headerValue(1, int32_t(8));
    tex.value(500, int32_t(1)).value(501, int32_t(2)).item<float>(502, {1, 1}).value(508, 10.0f);
    tex.item<float>(507, {0, 0, 1}).item<uint8_t>(519, {1, 2, 3, 4});
    std::vector<QVertex> v = unitQuad();
    v.push_back({0, 0, 65535, 0, 0});
    Tagged poly = polyBody(0x4, v, {5}, {0, 1, 2, 3, 4});
    poly.headerValue(1, int32_t(8)).headerValue(8, uint8_t(1));
    poly.item<float>(508, {0.5f, 0.25f, 0.5f, 0.25f, 0.5f, 0.25f});
    SceneWriter w = tagged();
    w.chunk("TEX ", tex).chunk("POLY", poly);
    Loaded l = load(w);
    auto* p = l.at<CFD::CGLObjectPOLY>(1);
    ASSERT_TRUE(p);
    const Render::CFDBatch& b = p->batches.main;
    EXPECT_EQ(b.type, Render::CFDDrawType::PolyTextured);
    ASSERT_EQ(b.vertices.size(), 5u * 12);
    EXPECT_FLOAT_EQ(b.vertices[2 * 12 + 10], 0.5f);
    EXPECT_FLOAT_EQ(b.vertices[2 * 12 + 11], 0.25f);
    // Vertex 3 at (1, 4, 3): projected with k = 10 and size 10.
    float u = 0, vv = 0;
    l.at<CFD::CGLObjectTEX>(0)->projectUV(1, 4, 3, u, vv);
    EXPECT_FLOAT_EQ(b.vertices[3 * 12 + 10], u);
    EXPECT_FLOAT_EQ(b.vertices[3 * 12 + 11], vv);
    EXPECT_NE(std::fabs(u) + std::fabs(vv), 0.0f);
    EXPECT_EQ(p->texture, l.at<CFD::CGLObjectTEX>(0));

    // Water with a texture: type 5 and 8 floats per vertex.
    Tagged water = polyBody(0x80004, unitQuad(), {4}, {0, 1, 2, 3});
    water.headerValue(1, int32_t(8)).headerValue(8, uint8_t(1));
    SceneWriter ww = tagged();
    ww.chunk("TEX ", tex).chunk("POLY", water);
    Loaded wl = load(ww);
    EXPECT_EQ(wl.at<CFD::CGLObjectPOLY>(1)->batches.main.type, Render::CFDDrawType::PolyTextured);
    EXPECT_EQ(wl.at<CFD::CGLObjectPOLY>(1)->batches.main.vertices.size(), 4u * 8);
}

TEST(Pol2Chunk, WaveAndDisplacedVertices)
{
    CFD::CGLObjectPOL2 p;
    struct Case {
        double clock, wave;
    } defaults[] = {{0, 0}, {6, 0.5}, {12, 1}, {18, 0.5}};
    for (const Case& c : defaults) {
        p.clock.value = c.clock;
        EXPECT_NEAR(p.wave(), c.wave, 1e-12) << c.clock;
    }
    p.waveSteps = 0;
    p.clock.value = 1;
    EXPECT_EQ(p.wave(), 1.0);
    p.clock.value = 2;
    EXPECT_EQ(p.wave(), 0.0);
    p.waveSteps = 4, p.waveSmooth = 0, p.waveSigned = 1, p.clock.value = 1;
    EXPECT_DOUBLE_EQ(p.wave(), -0.5);

    struct Stored {
        uint16_t x, y, z, polar, azimuth, pad;
        float d[3];
    };
    std::vector<Stored> v = {{0, 0, 0, 0, 0, 0, {1, 2, 3}}, {65535, 0, 0, 0, 0, 0, {0, 0, 1}},
                             {0, 65535, 0, 0, 0, 0, {0, 0, 1}}};
    Tagged t;
    t.value(500, uint32_t(0x4)).item<float>(503, {1, 1, 1}).item(504, v).item<uint8_t>(505, {3});
    t.item<int32_t>(507, {0, 1, 2}).value(511, int32_t(4));
    SceneWriter w = tagged();
    w.chunk("POL2", t);
    Loaded l = load(w);
    auto* o = l.at<CFD::CGLObjectPOL2>(0);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->waveSteps, 4);
    EXPECT_EQ(o->batches.main.type, Render::CFDDrawType::Poly2);
    ASSERT_EQ(o->batches.main.vertices.size(), 3u * 13);
    EXPECT_FLOAT_EQ(o->batches.main.vertices[6], 1.0f);
    EXPECT_FLOAT_EQ(o->batches.main.vertices[8], 3.0f);
    // Without a texture the clock still moves on every step.
    o->stepAnimation(l.scene->objects);
    o->stepAnimation(l.scene->objects);
    EXPECT_EQ(o->clock.value, 2.0);
}

TEST(FanChunk, TrianglesAndRigidMotion)
{
    std::vector<CFD::Vec3f> points(14);
    for (int i = 10; i < 14; ++i)
        points[static_cast<size_t>(i)] = {static_cast<float>(i - 10), 1, 0};
    points[11] = {1, 0, 0}, points[12] = {1, 1, 0}, points[13] = {0, 1, 0}, points[10] = {0, 0, 0};
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    Tagged t;
    t.item<float>(500, std::vector<float>(quarter, quarter + 9)).item<float>(501, {1, 0, 0});
    t.item<int32_t>(502, {10, 4}).item<uint32_t>(503, {0x00FF0000, 0x00FF0000}).item(504, points);
    SceneWriter w = tagged();
    w.chunk("FAN ", t);
    Loaded l = load(w);
    auto* f = l.at<CFD::CGLObjectFAN>(0);
    ASSERT_TRUE(f);
    const std::vector<int32_t> expected = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 5, 0, 5, 6, 0, 6, 7, 0, 7, 8, 0, 8, 9,
                                           10, 11, 12, 10, 12, 13};
    EXPECT_EQ(triangles(f), expected);
    const std::vector<float>& v = f->batches.main.vertices;
    ASSERT_EQ(v.size(), 140u);
    EXPECT_FLOAT_EQ(v[6], 0.0f);   // red
    EXPECT_FLOAT_EQ(v[8], 1.0f);   // blue
    EXPECT_FLOAT_EQ(v[9], 1.0f);   // alpha

    // Point 11 = (1, 0, 0): one step turns it a quarter and moves it by the
    // velocity; two steps a half turn plus velocity + turned velocity.
    f->stepAnimation(l.scene->objects);
    f->applyAnimation(l.scene->objects);
    EXPECT_NEAR(v[110], 0 + 1, 1e-6);
    EXPECT_NEAR(v[111], 1, 1e-6);
    f->stepAnimation(l.scene->objects);
    f->applyAnimation(l.scene->objects);
    EXPECT_NEAR(v[110], -1 + 1 + 0, 1e-6);
    EXPECT_NEAR(v[111], 0 + 0 + 1, 1e-6);
    // A reset leaves the motion.
    f->resetAnimation();
    f->applyAnimation(l.scene->objects);
    EXPECT_NEAR(v[111], 1, 1e-6);
}

Tagged lineBody(uint32_t flags, int32_t type, const std::vector<QVertex>& points, const std::vector<int32_t>& idx)
{
    Tagged t;
    t.value(500, flags).value(501, type).value(502, 1.0f).value(503, 1.0f).value(504, 2.0f);
    t.raw(505, Bytes().put(uint32_t(0x0000FF))).item<float>(506, {0, 0, 0}).item<float>(507, {10, 10, 10});
    t.item(508, points).item<uint8_t>(509, std::vector<uint8_t>(idx.size() / 2, 2)).item(511, idx);
    return t;
}

TEST(LineChunk, LineTypes)
{
    const std::vector<QVertex> pts = {{0, 0, 0, 0, 0}, {65535, 0, 0, 0, 0}, {0, 0, 65535, 0, 0}};
    struct Case {
        uint32_t flags;
        int32_t type;
        int32_t drawType;
        size_t floats;
    } cases[] = {{0, 4, 20, 12},          {0x10000, 0, 20, 12}, {0x10000, 1, 22, 36},
                 {0x10000, 2, 24, 12},    {0x10000, 3, 25, 138 * 6}, {0x10000, 4, 19, 28}};
    for (const Case& c : cases) {
        SceneWriter w = tagged();
        w.chunk("LINE", lineBody(c.flags, c.type, pts, {0, 1, 1, 1}));
        Loaded l = load(w);
        auto* o = l.at<CFD::CGLObjectLINE>(0);
        ASSERT_TRUE(o);
        const Render::CFDBatch& b = o->batches.main;
        EXPECT_EQ(b.type, c.drawType) << c.type;
        // The second segment has length 0: its line only, no arrowhead.
        EXPECT_EQ(b.vertices.size(), c.type == 1 && c.flags ? 18u + 6u : c.floats) << c.type << " " << c.flags;
        if (c.type == 2 && c.flags)
            EXPECT_EQ(o->batches.second.vertices.size(), 9u);
        if (c.type == 3 && c.flags) {
            ASSERT_EQ(b.instanceMatrices.size(), 16u);
            EXPECT_FLOAT_EQ(b.instanceMatrices[8], 10.0f);  // third column = Q - P
        }
        if (c.type != 4)
            EXPECT_FLOAT_EQ(b.style.color[0], 1.0f);
        EXPECT_FLOAT_EQ(b.style.lineWidth, 2.0f);
    }
}

TEST(LineChunk, DashPhasesRepeatAndRunAlongTheSegment)
{
    const std::vector<QVertex> pts = {{0, 0, 0, 0, 0}, {65535, 0, 0, 0, 0}};
    SceneWriter w = tagged();
    w.chunk("LINE", lineBody(0x10000, 4, pts, {0, 1}));
    Loaded l = load(w);
    auto* o = l.at<CFD::CGLObjectLINE>(0);
    const std::vector<float> first = o->batches.main.vertices;
    o->buildGeometry(l.scene->objects);
    EXPECT_EQ(o->batches.main.vertices, first);
    o->stepAnimation(l.scene->objects);
    o->applyAnimation(l.scene->objects);
    // One clock unit moves the dash 10 / 11 of a tenth of the segment.
    const float moved = o->batches.main.vertices[0] - first[0];
    EXPECT_NEAR(moved, 10 * 0.18181819f, 1e-4);
}

TEST(Lin2Chunk, DisplacementFactorAndRecordOrder)
{
    CFD::CGLObjectLIN2 o;
    o.smooth = 0;
    o.periodFrames = 0;
    std::vector<float> seq;
    for (int f = 0; f < 4; ++f) {
        o.frameCounter = f;
        seq.push_back(o.displacementFactor());
    }
    EXPECT_EQ(seq, (std::vector<float>{0, 1, 0, 1}));
    o.pingPong = 0;
    o.frameCounter = 3;
    EXPECT_EQ(o.displacementFactor(), 0.0f);
    o.symmetric = 1, o.smooth = 1, o.frameCounter = 0;
    EXPECT_EQ(o.displacementFactor(), -1.0f);

    // Fixed form: displacement between z and theta.
    Bytes body = CfdTest::fixedHeader(1);
    body.put(uint32_t(0)).put(int32_t(0)).put(1.f).put(1.f).put(1.f).put(uint32_t(0xFF)).put(int32_t(2));
    body.put(int32_t(0)).put(int32_t(0)).put(int32_t(0)).put(int32_t(2));  // symmetric, pingPong, smooth, period
    for (float f : {0.f, 0.f, 0.f, 1.f, 1.f, 1.f})
        body.put(f);
    body.put(uint16_t(0)).put(uint16_t(0)).put(uint16_t(0)).put(0.f).put(0.f).put(0.f).put(uint16_t(0)).put(uint16_t(0));
    body.put(uint16_t(65535)).put(uint16_t(0)).put(uint16_t(0)).put(0.f).put(4.f).put(0.f).put(uint16_t(0)).put(uint16_t(0));
    body.put(int32_t(1)).put(uint8_t(2)).put(uint16_t(0)).put(uint16_t(1));
    SceneWriter w;
    w.chunk("LIN2", body);
    Loaded l = load(w);
    auto* line = l.at<CFD::CGLObjectLIN2>(0);
    ASSERT_TRUE(line);
    EXPECT_FLOAT_EQ(line->displacements[1].y, 4.0f);
    EXPECT_EQ(line->batches.main.type, Render::CFDDrawType::Lines2Type0);
    // Frame 1 of 2 without easing: half the displacement.
    line->stepAnimation(l.scene->objects);
    line->applyAnimation(l.scene->objects);
    EXPECT_FLOAT_EQ(line->batches.main.vertices[4], 2.0f);
    line->resetAnimation();
    EXPECT_FLOAT_EQ(line->batches.main.vertices[4], 0.0f);
}

Bytes ptc3Fixed(int32_t solidToggle, int32_t shape, int32_t trail, int32_t steps,
                const std::vector<std::vector<int32_t>>& states)
{
    Bytes body = CfdTest::fixedHeader(1);
    body.put(uint32_t(0)).put(solidToggle).put(shape).put(int32_t(0)).put(trail).put(50.0f).put(steps);
    body.put(static_cast<int32_t>(states.size()));
    for (const auto& particle : states) {
        for (int32_t s = 0; s < steps; ++s)
            body.put(uint32_t(0x0000FF));
        for (int32_t s : particle)
            body.put(s);
        for (int32_t s = 0; s < steps; ++s)
            body.put(static_cast<float>(s)).put(0.f).put(0.f);
        if (shape == 4 || shape == 5 || shape == 7)
            for (int32_t s = 0; s < steps; ++s)
                body.put(0.f).put(0.f).put(1.f);
    }
    return body;
}

TEST(Ptc3Chunk, SolidRuleTrailAndShapes)
{
    // Fixed form: solid exactly when the toggle is 0; trail 1 at step 2.
    SceneWriter w;
    w.chunk("PTC3", ptc3Fixed(0, 3, 1, 4, {{0, 0, 0, 0}, {0, 0, -1, 0}}));
    w.chunk("PTC3", ptc3Fixed(1, 3, 1, 4, {{0, 0, 0, 0}}));
    Loaded l = load(w);
    auto* p = l.at<CFD::CGLObjectPTC3>(0);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->drawSolid);
    EXPECT_FALSE(p->drawOutline);
    EXPECT_EQ(p->batches.main.type, 7);
    EXPECT_EQ(p->batches.main.vertices.size(), 132u * 6);
    EXPECT_EQ(p->clock.period, 4.0);
    EXPECT_FALSE(l.at<CFD::CGLObjectPTC3>(1)->batches.main.hasVertices());
    // Step 2.9, trail 1: steps 2, 1, 0; particle 1 is absent at step 2.
    p->clock.value = 2.9;
    p->applyAnimation(l.scene->objects);
    const std::vector<float>& m = p->batches.main.instanceMatrices;
    ASSERT_EQ(m.size(), 16u * 5);
    EXPECT_FLOAT_EQ(m[12], 2.0f);
    EXPECT_FLOAT_EQ(m[0], 1.0f);  // 50 x 0.02
    EXPECT_FLOAT_EQ(m[16 + 12], 1.0f);
    EXPECT_FLOAT_EQ(p->batches.main.instanceColors[0], 1.0f);

    // Airplane: forward along the track (+x), up +z.
    SceneWriter a;
    a.chunk("PTC3", ptc3Fixed(0, 4, 0, 3, {{0, 0, 0}}));
    Loaded al = load(a);
    auto* plane = al.at<CFD::CGLObjectPTC3>(0);
    plane->clock.value = 1;
    plane->applyAnimation(al.scene->objects);
    const std::vector<float>& pm = plane->batches.main.instanceMatrices;
    ASSERT_EQ(pm.size(), 16u);
    EXPECT_FLOAT_EQ(pm[0], 1.0f);
    EXPECT_FLOAT_EQ(pm[6], 1.0f);
    EXPECT_FLOAT_EQ(pm[9], -1.0f);  // forward x up = -y
    EXPECT_EQ(plane->batches.main.vertices.size(), 36u);

    // Tagged: flags 0x08 with toggle 1 is solid; 0xC0 adds the outline pass.
    Tagged t;
    t.value(501, uint32_t(0xC8)).value(502, int32_t(1)).value(503, int32_t(6)).value(507, int32_t(2));
    t.value(508, int32_t(1)).item<int32_t>(510, {0xFF, 0xFF}).item<int32_t>(511, {0, 0});
    t.item<float>(512, {1, 2, 3, 4, 5, 6});
    SceneWriter tw = tagged();
    tw.chunk("PTC3", t);
    Loaded tl = load(tw);
    auto* points = tl.at<CFD::CGLObjectPTC3>(0);
    ASSERT_TRUE(points);
    EXPECT_TRUE(points->drawSolid);
    EXPECT_TRUE(points->drawOutline);
    EXPECT_EQ(points->batches.main.type, 11);
    EXPECT_FLOAT_EQ(points->batches.main.instanceMatrices[0], 1.0f);  // points carry no scale
    EXPECT_EQ(points->batches.second.instanceMatrices.size(), 16u);
    EXPECT_FLOAT_EQ(points->batches.second.style.color[0], 136 / 255.0f);
}

TEST(Ptc2Chunk, BoundsAndTrailInstances)
{
    Tagged t;
    t.value(501, int32_t(1)).value(502, int32_t(2)).value(503, int32_t(10)).value(504, 100.0f).value(505, int32_t(2));
    t.item<uint32_t>(506, {0x0000FF, 0x00FF00});
    std::vector<int32_t> states(20, 0);
    states[3] = -1;
    std::vector<float> positions;
    for (int p = 0; p < 2; ++p)
        for (int s = 0; s < 10; ++s)
            positions.insert(positions.end(), {static_cast<float>(s), static_cast<float>(p), s == 3 && p == 0 ? 99.f : 0.f});
    t.item(507, states).item(508, positions);
    SceneWriter w = tagged();
    w.chunk("PTC2", t);
    Loaded l = load(w);
    auto* p = l.at<CFD::CGLObjectPTC2>(0);
    ASSERT_TRUE(p);
    EXPECT_FLOAT_EQ(p->bounds[5], 0.0f);  // the absent point at z 99 is left out
    EXPECT_FLOAT_EQ(p->bounds[1], 9.0f);
    EXPECT_TRUE(p->batches.main.style.lit);
    EXPECT_EQ(p->batches.main.style.blendMode, 2u);
    EXPECT_EQ(p->batches.main.style.depthWrite, 0);
    p->clock.value = 4.5;
    p->applyAnimation(l.scene->objects);
    const std::vector<float>& m = p->batches.main.instanceMatrices;
    ASSERT_EQ(m.size(), 16u * 6);
    const float expectedX[6] = {4, 2, 0, 4, 2, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_FLOAT_EQ(m[static_cast<size_t>(i) * 16 + 12], expectedX[i]) << i;
    EXPECT_FLOAT_EQ(m[0], 2.0f);
    EXPECT_FLOAT_EQ(p->batches.main.instanceColors[4 * 3 + 1], 1.0f);
    EXPECT_FLOAT_EQ(p->batches.main.instanceColors[3], 0.5f);
}

TEST(EnvSkyChunks, GradientQuadsAndTextFrame)
{
    Tagged env;
    env.value(505, int32_t(1)).raw(507, Bytes().put(uint32_t(0x0000FF))).raw(508, Bytes().put(uint32_t(0xFF0000)));
    std::vector<CFD::CGLObjectSKY::Vertex> sky(7, {0, 0, 0, 0x00FF8000});
    SceneWriter w = tagged();
    w.chunk("ENV ", env).chunk("SKY ", Tagged().item(500, sky));
    Loaded l = load(w);
    auto* e = l.at<CFD::CGLObjectENV>(0);
    const std::vector<float>& v = e->batches.main.vertices;
    ASSERT_EQ(v.size(), 42u);
    EXPECT_EQ(e->batches.main.type, 1);
    EXPECT_FLOAT_EQ(v[5], 1.0f);       // bottom blue
    EXPECT_FLOAT_EQ(v[2 * 7 + 3], 1.0f);  // top red
    auto* s = l.at<CFD::CGLObjectSKY>(1);
    EXPECT_EQ(triangles(s), (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_FLOAT_EQ(s->batches.main.vertices[4], 128 / 255.0f);
    EXPECT_FLOAT_EQ(s->batches.main.vertices[5], 1.0f);

    // A fixed-form environment never builds a gradient.
    Bytes fixedEnv = CfdTest::fixedHeader(1);
    for (int i = 0; i < 9; ++i)
        fixedEnv.put(int32_t(1));
    SceneWriter f;
    f.chunk("ENV ", fixedEnv);
    EXPECT_FALSE(load(f).at<CFD::CGLObjectENV>(0)->batches.main.hasVertices());

    struct Frame : CFD::SceneOwner {
        double w, h;
        void viewportSize(double& width, double& height) const override { width = w, height = h; }
    } frame;
    frame.envMode = 2, frame.envScale = 0.3, frame.w = 800, frame.h = 600;
    double hx = 0, hy = 0;
    CFD::textFrameExtents(frame, hx, hy);
    EXPECT_NEAR(hx, 2.0, 1e-12);
    EXPECT_NEAR(hy, 1.5, 1e-12);
    frame.w = 600, frame.h = 800;
    CFD::textFrameExtents(frame, hx, hy);
    EXPECT_NEAR(hx, 1.5, 1e-12);
    EXPECT_NEAR(hy, 2.0, 1e-12);
}

TEST(LabelChunks, TextsFromPoolsAndMarkers)
{
    // GLDC with UTF-16 text: length 3 takes 6 bytes.
    CFD::CGLObjectGLDC::Record r1{1, 2, 3, 2, 0x20, 0xFF, 3}, r2{0, 0, 0, 1, 0, 0, 2};
    Bytes pool;
    for (char16_t c : std::u16string(u"a\u00e9bcd"))
        pool.put(static_cast<uint16_t>(c));
    Tagged gldc;
    gldc.item<CFD::CGLObjectGLDC::Record>(502, {r1, r2}).raw(503, pool).value(501, int32_t(1));
    CFD::CGLObjectSTR::Record s1{0.2f, 0, 0, {0, 0, 0}, 2};
    Tagged str;
    str.value(501, uint32_t(0x00FF00)).item<CFD::CGLObjectSTR::Record>(502, {s1}).raw(503, Bytes().text("hi"));
    Tagged pnt;
    pnt.value(500, uint32_t(0x2)).item<float>(505, {0, 0, 0, 1, 1, 1}).value(504, int32_t(250));
    pnt.item<int32_t>(508, {2, 0}).item<uint16_t>(509, {'o', 'k'}).item<float>(510, {1, 2, 3, 4, 5, 6});
    SceneWriter scene;
    scene.cvff(2, 20120101, 1).chunk("GLDC", gldc).chunk("STR ", str).chunk("PNT ", pnt);
    Loaded l = load(scene);
    auto* g = l.at<CFD::CGLObjectGLDC>(0);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->strings.size(), 2u);
    EXPECT_EQ(g->strings[0].text, "a\xC3\xA9"
                                  "b");
    EXPECT_EQ(g->strings[1].text, "cd");
    EXPECT_EQ(g->screenSpace, 1);
    auto* s = l.at<CFD::CGLObjectSTR>(1);
    ASSERT_EQ(s->strings.size(), 1u);
    // The scene's text is UTF-16: length 2 takes "hi" as one unit.
    EXPECT_EQ(s->strings[0].text.size(), 3u);
    auto* p = l.at<CFD::CGLObjectPNT>(2);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->textLabels.size(), 2u);
    EXPECT_EQ(p->textLabels[0].text, "ok");
    EXPECT_EQ(p->textLabels[1].text, "");
    EXPECT_FLOAT_EQ(p->textLabels[1].z, 6.0f);
    // Squares: 4 corners filled, 8 outlined per point; 6 and 16 indices.
    EXPECT_EQ(p->batches.main.type, 40);
    EXPECT_EQ(p->batches.main.vertices.size(), 2u * 12);
    EXPECT_EQ(p->batches.second.vertices.size(), 2u * 24);
    EXPECT_EQ(triangles(p).size(), 2u * 6);
    EXPECT_EQ(outlines(p).size(), 2u * 16);
    // markerSize 250 counts as 100: half-size 100 / 1500 x 4 along right + up.
    EXPECT_NEAR(p->batches.main.vertices[0], 0.0666667f * 4, 1e-5);
}

TEST(FieldAndVolumeChunks, CameraOpacityMapAndColourBar)
{
    Tagged fld;
    fld.item<float>(500, {0, 1, 0, 1, 0, 1});
    Tagged fld2;
    fld2.item<float>(509, {0, 0, 5, 0, 0, 0, 0, 1, 0}).item<float>(500, {0, 2, 0, 2, 0, 2});
    Tagged vol;
    vol.item<double>(500, {0, 1, 0, 1, 0, 1}).item<int32_t>(501, {2, 1, 1}).item<float>(502, {0, 1});
    vol.item<int8_t>(503, {1, 1}).item<double>(504, {0, 10}).item<double>(506, {0, 10});
    vol.item<int32_t>(505, {0x0000FF, 0xFF0000}).item<double>(508, {0.5, 0, 1}).item<double>(509, {1, 0, 2});
    vol.value(510, 0.0);
    SceneWriter w = tagged();
    w.chunk("FLD ", fld).chunk("FLD ", fld2).chunk("VOLR", vol);
    Loaded l = load(w);
    EXPECT_EQ(l.at<CFD::CGLObjectFLD>(0)->camera[2], 1.0);
    EXPECT_EQ(l.at<CFD::CGLObjectFLD>(1)->camera[2], 5.0);
    auto* v = l.at<CFD::CGLObjectVOLR>(2);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->colorbar_data_->color_table.size(), 2u);
    EXPECT_EQ(v->colorbar_data_->out_of_range_mode, 0);
    EXPECT_EQ(v->step_, 1.0f);
    EXPECT_EQ(v->voxel_data_->values.size(), 2u);
    EXPECT_FLOAT_EQ(v->voxel_data_->value_range_max, 10.0f);
    const volume_renderer::OpacityMap& map = *v->opacity_map_;
    EXPECT_NEAR(map.table[0], 0, 1e-12);
    EXPECT_NEAR(map.table[64], 64 / 255.0 / 0.5, 1e-9);
    EXPECT_NEAR(map.table[200], 1, 1e-12);
    EXPECT_EQ(v->batches.main.type, 42);
    EXPECT_EQ(triangles(v).size(), 36u);
    // The scene's bounds come from the last FLD chunk.
    EXPECT_DOUBLE_EQ(l.scene->lightSet.boundsMax[0], 2.0);

    volume_renderer::OpacityMap ramp;
    ramp.add_point(0.2, 0);
    ramp.add_point(0.8, 1);
    ramp.build();
    EXPECT_EQ(ramp.table[0], 0);
    EXPECT_EQ(ramp.table[255], 1);
    EXPECT_NEAR(ramp.table[128], 0.502, 1e-3);
    EXPECT_EQ(ramp.lookup(0.1), 0);
    EXPECT_EQ(ramp.lookup(0.8), 1);
    volume_renderer::OpacityMap single;
    single.add_point(0.3, 0.2);
    single.build();
    EXPECT_EQ(single.lookup(0), 1);
    EXPECT_EQ(single.lookup(0.3), 0);

    Render::ColorbarData bar;
    EXPECT_EQ(bar.color_table[64], 0x00FEFF00u);
    EXPECT_EQ(bar.color_table[128], 0x0000FF02u);
}

} // namespace
