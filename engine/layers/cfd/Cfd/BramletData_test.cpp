// The scene file container: header forms, the chunk walk, the factory
// lists, cycles, the object tree and the light set derived from the scene.
#include <gtest/gtest.h>

#include "Cfd/BramletData.h"
#include "Cfd/GLObjectScene.h"
#include "Cfd/GLObjectSurfaces.h"
#include "Cfd/SceneWriter_test.h"

namespace {

using CfdTest::Bytes;
using CfdTest::SceneWriter;
using CfdTest::Tagged;

std::unique_ptr<CFD::BramletData> loadScene(const std::vector<uint8_t>& bytes, CFD::SceneOwner* owner = nullptr,
                                            bool* ok = nullptr)
{
    auto scene = std::make_unique<CFD::BramletData>(owner);
    const bool loaded = scene->load(bytes.data(), bytes.size());
    if (ok)
        *ok = loaded;
    return scene;
}

Tagged lightBody(float hardness)
{
    Tagged t;
    t.item<float>(501, {0.1f, 0.2f, 0.3f}).item<float>(504, {50.0f, hardness}).item<float>(505, {1, 2, 3});
    t.item<float>(503, {1, 1, 4});
    return t;
}

TEST(BramletData, HeaderFormsAndTheVersionRule)
{
    struct Case {
        int32_t version, date;
        bool loads;
    } cases[] = {{2, 20120727, true}, {2, 20120728, false}, {3, 20990101, true}, {1, 20990101, true}};
    for (const Case& c : cases) {
        SceneWriter w;
        w.cvff(c.version, c.date, 1).chunk("FLD ", Tagged().item<float>(500, {0, 1, 0, 2, 0, 3}));
        bool ok = false;
        auto scene = loadScene(w.bytes(), nullptr, &ok);
        EXPECT_EQ(ok, c.loads) << c.version << " " << c.date;
        EXPECT_EQ(scene->formatVersion, c.version);
        EXPECT_EQ(scene->formatDate, c.date);
        if (!c.loads) {
            EXPECT_EQ(scene->error, "Version Missmatch !");
            EXPECT_TRUE(scene->objects.empty());
            continue;
        }
        EXPECT_EQ(scene->textEncoding, 1);
        if (c.version >= 2) {
            ASSERT_EQ(scene->objects.size(), 1u) << c.version;
            EXPECT_DOUBLE_EQ(scene->lightSet.boundsMax[2], 3.0);
        }
    }
}

TEST(BramletData, FileWithoutHeaderIsWalkedFromTheStartWithEightBitText)
{
    SceneWriter w;
    Bytes encd;
    encd.put(int32_t(500)).put(int32_t(0)).put(int32_t(1));
    Bytes tree;
    tree.put(int32_t(1)).put(int32_t(3)).text("abc").put(int32_t(7)).put(int32_t(8)).put(int32_t(9)).put(int32_t(0));
    Bytes fld;
    for (float v : {-1.f, 1.f, -2.f, 2.f, -3.f, 3.f})
        fld.put(v);
    fld.data.resize(fld.data.size() + (8 + 9) * 4);
    w.chunk("ENCD", encd).chunk("TREE", tree).chunk("FLD ", CfdTest::fixedHeader(4).append(fld));
    auto scene = loadScene(w.bytes());
    EXPECT_EQ(scene->textEncoding, 0);
    EXPECT_EQ(scene->formatVersion, 0);
    ASSERT_EQ(scene->objects.size(), 1u);
    EXPECT_EQ(scene->objects[0]->gid, 4);
    EXPECT_DOUBLE_EQ(scene->lightSet.boundsMin[1], -2.0);
    ASSERT_TRUE(scene->hasTree);
    ASSERT_EQ(scene->treeEntries.size(), 1u);
    EXPECT_EQ(scene->treeEntries[0].name, "abc");
    EXPECT_EQ(scene->treeEntries[0].gid, 7);
    EXPECT_EQ(scene->treeEntries[0].parentUid, 9);
}

TEST(BramletData, UnknownChunksAreSkippedAndChunksAreFramedBySize)
{
    SceneWriter w;
    w.cvff(2, 20120101);
    Bytes unknown;
    unknown.data.resize(16, 0xAB);
    // The first FLD body carries 20 bytes the reader does not consume.
    Tagged first;
    first.value(501, 1.5f);
    Bytes padded = first.body();
    padded.data.resize(padded.data.size() + 20, 0xEE);
    w.chunk("XXXX", unknown).chunk("FLD ", padded).chunk("ENV ", Tagged().value(502, 0.6f));
    auto scene = loadScene(w.bytes());
    ASSERT_EQ(scene->objects.size(), 2u);
    EXPECT_EQ(scene->objects[0]->tag, "FLD ");
    EXPECT_EQ(scene->objects[1]->tag, "ENV ");
    EXPECT_FLOAT_EQ(static_cast<CFD::CGLObjectENV*>(scene->objects[1])->viewScale, 0.6f);
    EXPECT_FALSE(scene->truncated);
}

TEST(BramletData, LyingSizeEndsTheWalkAndKeepsEarlierChunks)
{
    SceneWriter w;
    w.cvff(2, 20120101).chunk("ENV ", Tagged().value(502, 0.6f));
    w.file.text("POLY").put(uint32_t(0x7FFFFFF0)).put(int32_t(1));
    auto scene = loadScene(w.bytes());
    EXPECT_TRUE(scene->truncated);
    EXPECT_EQ(scene->truncatedAt, w.bytes().size() - 12);  // where the POLY chunk begins
    ASSERT_EQ(scene->objects.size(), 1u);
    EXPECT_EQ(scene->objects[0]->tag, "ENV ");
}

// A file cut at any byte is cut short unless the cut falls between chunks;
// the chunk the cut falls in is named by where it begins.
TEST(BramletData, CutAtAnyByteIsNamedUnlessBetweenChunks)
{
    SceneWriter w;
    w.cvff(2, 20120101);
    const size_t first = w.bytes().size();
    w.chunk("ENV ", Tagged().value(502, 0.6f));
    const size_t second = w.bytes().size();
    w.chunk("FLD ", Tagged().value(501, 1.5f));
    const std::vector<uint8_t> whole = w.bytes();
    for (size_t cut = first; cut <= whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto scene = loadScene(std::vector<uint8_t>(whole.begin(), whole.begin() + long(cut)));
        const bool between = cut == first || cut == second || cut == whole.size();
        EXPECT_EQ(scene->truncated, !between);
        if (!between)
            EXPECT_EQ(scene->truncatedAt, cut < second ? first : second);
        EXPECT_EQ(scene->objects.size(), cut < second ? 0u : cut < whole.size() ? 1u : 2u);
    }
}

TEST(BramletData, ListsLightsAndLabels)
{
    SceneWriter w;
    Tagged pnt;
    pnt.value(500, uint32_t(0x100)).item<float>(505, {0, 0, 0});
    w.cvff(2, 20120101).chunk("LIGH", lightBody(0.5f)).chunk("PNT ", pnt).chunk("STR ", Tagged());
    auto scene = loadScene(w.bytes());
    ASSERT_EQ(scene->lights.size(), 1u);
    ASSERT_EQ(scene->objects.size(), 2u);
    EXPECT_EQ(scene->labels.size(), 2u);
    for (CFD::CGLObject* o : scene->objects)
        EXPECT_NE(o->tag, "LIGH");
}

TEST(BramletData, LightSetFromLightsAndFirstEnvironment)
{
    SceneWriter w;
    Tagged env1, env2;
    env1.value(502, 0.3f).value(501, int32_t(1)).raw(506, Bytes().put(uint32_t(0x00332211)));
    env2.value(502, 0.9f).raw(506, Bytes().put(uint32_t(0x00FFFFFF)));
    w.cvff(2, 20120101).chunk("ENV ", env1).chunk("ENV ", env2).chunk("LIGH", lightBody(0.05f));
    w.chunk("LIGH", lightBody(1.0f));
    auto scene = loadScene(w.bytes());
    const Render::CFDLightSet& set = scene->lightSet;
    EXPECT_EQ(set.lightCount, 2);
    EXPECT_EQ(set.perspective, 1);
    EXPECT_DOUBLE_EQ(set.viewScale, static_cast<double>(0.3f));
    EXPECT_EQ(scene->backgroundColor[0], 0x11);
    EXPECT_EQ(scene->backgroundColor[2], 0x33);
    // The last light decides the shininess: 14 / 1.
    EXPECT_FLOAT_EQ(set.shininess, 14.0f);
    const CFD::CFDLight& l = set.lights[0];
    const float d = static_cast<float>(static_cast<double>(0.3f) * 3.3333333333333335);
    EXPECT_FLOAT_EQ(l.position[0], d * 1);
    EXPECT_FLOAT_EQ(l.position[2], d * 3 - 5);
    // Specular 50 % of (1, 1, 4), clamped to 1.
    EXPECT_FLOAT_EQ(l.specular[0], 0.5f);
    EXPECT_FLOAT_EQ(l.specular[2], 1.0f);
    EXPECT_FLOAT_EQ(l.ambient[3], 1.0f);
    EXPECT_EQ(l.spotEnabled, 1);

    // Without lights: no light, shininess 1; a hardness of 0 gives 128.
    SceneWriter none;
    none.cvff(2, 20120101);
    EXPECT_FLOAT_EQ(loadScene(none.bytes())->lightSet.shininess, 1.0f);
    SceneWriter hard;
    hard.cvff(2, 20120101).chunk("LIGH", lightBody(0.0f));
    EXPECT_FLOAT_EQ(loadScene(hard.bytes())->lightSet.shininess, 128.0f);
}

TEST(BramletData, OnlyTheFirstCycleIsWalked)
{
    SceneWriter w;
    w.cvff(2, 20120101).chunk("LIGH", lightBody(1)).chunk("TREE", Bytes().put(int32_t(0)));
    w.cycle(5).chunk("ENV ", Tagged().value(502, 0.5f)).cycle(6).chunk("FLD ", Tagged());
    auto scene = loadScene(w.bytes());
    EXPECT_TRUE(scene->hasTree);
    EXPECT_TRUE(scene->treeEntries.empty());
    ASSERT_EQ(scene->cycleValues, (std::vector<int32_t>{5, 6}));
    // The light before the first cycle is not read; the second cycle's FLD
    // is not part of the first.
    EXPECT_TRUE(scene->lights.empty());
    ASSERT_EQ(scene->objects.size(), 1u);
    EXPECT_EQ(scene->objects[0]->tag, "ENV ");
}

TEST(BramletData, SceneStepsReportMovedClocks)
{
    SceneWriter w;
    w.cvff(2, 20120101).chunk("ENV ", Tagged()).chunk("PTC2", Tagged().value(503, int32_t(10)));
    auto scene = loadScene(w.bytes());
    scene->stepCounter = 350;
    // The particles' clock moves (the environment's does not).
    EXPECT_TRUE(scene->stepScene());
    EXPECT_EQ(scene->objects[0]->clock.value, 0.0);
    EXPECT_EQ(scene->stepCounter, 0);
    scene->freezeAll();
    EXPECT_FALSE(scene->stepScene());
    scene->resetAll();
    EXPECT_EQ(scene->objects[1]->clock.value, 0.0);
    EXPECT_EQ(scene->objects[1]->clock.frozen, 0);
}

TEST(ItemReader, TaggedItemsInAnyOrderUnknownSkippedFixedSizesHold)
{
    using ImportBramletViewerClass::ItemList;
    int32_t a = 0, b = 0;
    std::vector<int32_t> widened;
    ItemList list;
    list.addItem(1, &a, 4, 1);
    list.addItem(2, &b, 4, 1);
    list.addArrayItem(ImportBramletViewerClass::VectorItem<int32_t, uint16_t>(3, &widened));
    Tagged t;
    t.raw(3, Bytes().put(uint16_t(1)).put(uint16_t(0xFFFF)).put(uint16_t(2)));
    t.raw(9, Bytes().put(int32_t(0)).put(int32_t(0)).put(int32_t(0)));
    t.value(2, int32_t(22)).value(1, int32_t(11));
    CFD::ByteCursor c(t.items.data.data(), t.items.data.data() + t.items.data.size());
    list.readItems(c, t.items.data.size());
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    EXPECT_EQ(widened, (std::vector<int32_t>{1, 65535, 2}));

    // A byte count beyond the body refuses the item and ends the reading.
    Bytes lying;
    lying.put(int32_t(3)).put(uint32_t(1000)).put(uint16_t(7));
    CFD::ByteCursor l(lying.data.data(), lying.data.data() + lying.data.size());
    list.readItems(l, 1008);
    EXPECT_TRUE(widened.empty());
}

TEST(GLObject, ClockAndHeaderForms)
{
    CFD::AnimationClock clock;
    clock.period = 3;
    std::vector<double> values;
    for (int i = 0; i < 4; ++i) {
        clock.advance();
        values.push_back(clock.value);
    }
    EXPECT_EQ(values, (std::vector<double>{1, 2, 0, 1}));
    clock.frozen = 1;
    clock.advance();
    EXPECT_EQ(clock.value, 1);

    struct Case {
        uint32_t flags;
        uint8_t textured;
        int32_t mode;
        uint8_t screen;
    } cases[] = {{4, 1, 2, 0}, {6, 1, 1, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}};
    for (const Case& c : cases) {
        CFD::CGLObjectLIGH light;
        Bytes body = CfdTest::fixedHeader(9, c.flags);
        CFD::ByteCursor cursor(body.data.data(), body.data.data() + body.data.size());
        light.readFixedHeader(cursor);
        EXPECT_EQ(light.textured, c.textured) << c.flags;
        EXPECT_EQ(light.mode, c.mode) << c.flags;
        EXPECT_EQ(light.screenSpace, c.screen) << c.flags;
        EXPECT_EQ(light.gid, 9);
    }

    // A header marker of 1: defaults stay, the items are still read.
    CFD::CGLObjectENV env;
    Bytes body = Tagged().value(502, 0.25f).body();
    CFD::ByteCursor cursor(body.data.data(), body.data.data() + body.data.size());
    env.ReadData(cursor, 0, 2);
    EXPECT_EQ(env.gid, -1);
    EXPECT_EQ(env.matrix[5], 1.0);
    EXPECT_FLOAT_EQ(env.viewScale, 0.25f);

    // A tagged header sets gid, scale and the mode rule.
    Tagged h;
    h.headerValue(1, int32_t(42)).headerValue(4, 2.5f).headerValue(7, int32_t(5)).headerValue(6, uint8_t(3));
    h.value(502, 0.5f);
    Bytes hb = h.body();
    CFD::ByteCursor hc(hb.data.data(), hb.data.data() + hb.data.size());
    CFD::CGLObjectENV env2;
    env2.ReadData(hc, 0, 2);
    EXPECT_EQ(env2.gid, 42);
    EXPECT_FLOAT_EQ(env2.scale, 2.5f);
    EXPECT_EQ(env2.mode, 0);
    EXPECT_EQ(env2.screenSpace, 1);
    EXPECT_FLOAT_EQ(env2.viewScale, 0.5f);
}

TEST(GLObject, CameraViewMatrix)
{
    const double standard[9] = {0, 0, 1, 0, 0, 0, 0, 1, 0};
    double m[16];
    ASSERT_TRUE(CFD::cameraViewMatrix(standard, m));
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m[i], (i % 5 == 0) ? 1.0 : 0.0, 1e-12) << i;
    // Eye 10 above the centre (1, 2, 0): the centre maps to the origin, the
    // eye to depth 1 (the frame is scaled by the eye distance).
    const double above[9] = {1, 2, 10, 1, 2, 0, 0, 1, 0};
    ASSERT_TRUE(CFD::cameraViewMatrix(above, m));
    EXPECT_NEAR(m[2] * 1 + m[6] * 2 + m[10] * 0 + m[14], 0.0, 1e-12);
    EXPECT_NEAR(m[2] * 1 + m[6] * 2 + m[10] * 10 + m[14], 1.0, 1e-12);
    const double singular[9] = {0, 0, 0, 0, 0, 0, 0, 1, 0};
    EXPECT_FALSE(CFD::cameraViewMatrix(singular, m));
}

} // namespace
