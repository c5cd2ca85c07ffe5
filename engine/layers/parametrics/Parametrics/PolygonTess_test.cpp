#include "Parametrics/PolygonTess.h"

#include <gtest/gtest.h>

#include <GL/glu.h>

namespace {

TEST(PolygonTess, PrimitivesBecomeTriangles)
{
    Tarv::complexTess t;
    std::vector<Tarv::TessVertex*> corners;
    for (int i = 0; i < 5; ++i) {
        const float p[3] = {float(i), 0, 0};
        corners.push_back(t.addVertex(p));  // records only; no polygon is open
    }
    Tarv::complexTess::beginCallback(GL_TRIANGLE_STRIP, &t);
    for (auto* c : corners)
        Tarv::complexTess::vertexCallback(c, &t);
    Tarv::complexTess::endCallback(&t);
    Tarv::complexTess::beginCallback(GL_TRIANGLE_FAN, &t);
    for (int i = 0; i < 4; ++i)
        Tarv::complexTess::vertexCallback(corners[size_t(i)], &t);
    Tarv::complexTess::endCallback(&t);
    std::vector<uint32_t> serials;
    for (auto* v : t.triangles)
        serials.push_back(v->serial);
    EXPECT_EQ(serials, (std::vector<uint32_t>{0, 1, 2, 1, 3, 2, 2, 3, 4, 0, 1, 2, 0, 2, 3}));
}

TEST(PolygonTess, RecordsKeepTheirAddresses)
{
    Tarv::complexTess t;
    const float p[3] = {0, 0, 0};
    gluTessBeginPolygon(t.tess, &t);
    gluTessBeginContour(t.tess);
    Tarv::TessVertex* first = t.addVertex(p);
    for (int i = 1; i < 65; ++i)
        t.addVertex(p);
    gluTessEndContour(t.tess);
    EXPECT_EQ(t.record(0), first);
    EXPECT_EQ(t.record(64)->serial, 64u);
    EXPECT_EQ(t.recordCount(), 65u);
    EXPECT_EQ(t.record(65), nullptr);
    gluTessEndPolygon(t.tess);
}

TEST(PolygonTess, CrossingEdgesMakeOneCombinedRecord)
{
    // A bow tie: the crossing at (1, 1) becomes record 4.
    const std::vector<std::vector<float>> loops = {{0, 0, 0, 2, 2, 0, 2, 0, 0, 0, 2, 0}};
    const float n[3] = {0, 0, 1};
    Tarv::complexTess t;
    Tarv::tessellateWithHoles(loops, n, t);
    ASSERT_EQ(t.recordCount(), 5u);
    EXPECT_FLOAT_EQ(t.record(4)->x, 1.0f);
    EXPECT_FLOAT_EQ(t.record(4)->y, 1.0f);
    EXPECT_EQ(t.triangles.size(), 6u);
}

} // namespace
