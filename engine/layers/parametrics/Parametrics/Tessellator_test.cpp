#include "Parametrics/Tessellator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "Parametrics/ModelGeometry.h"
#include "Parametrics/TessTestSupport.h"

namespace {

using Parametrics::SurfaceType;
using ParametricsTest::Capture;
using ParametricsTest::Tessellated;

std::string circle(float z, float r, float start = 0, float end = 6.2831855f)
{
    char b[256];
    std::snprintf(b, sizeof b,
                  R"({"ellipse": 1, "center": [0, 0, %g], "normal": [0, 0, 1], "major": [%g, 0, 0], "ratio": 1,
                     "startAngle": %g, "endAngle": %g})",
                  double(z), double(r), double(start), double(end));
    return b;
}

std::string loop(const std::string& curves)
{
    return R"({"boundary": {"complex": [)" + curves + "]}}";
}

double radial(const float* p)
{
    return std::hypot(double(p[0]), double(p[1]));
}

struct SurfaceCase {
    const char* kind;
    std::string json;
    std::function<double(const float*)> distance;  // to the exact surface
    double vertexTolerance;
    double chordTolerance;  // for triangle centroids: the sagitta of the sampling
};

// Sagitta of a circle of radius r cut into n chords.
double sag(double r, int n)
{
    return r * (1 - std::cos(M_PI / n));
}

std::vector<SurfaceCase> surfaceCases()
{
    const double tanA = std::tan(0.3);
    std::vector<SurfaceCase> c;
    c.push_back({"plane",
                 R"([{"plane": 1, "normal": [0, 0, 1], "uvec": [1, 0, 0], "boundaries": [)" +
                     loop(R"({"linestring": 1, "points": [[0,0,0.5],[2,0,0.5],[3,1,0.5],[2,2,0.5],[0,2,0.5],[-1,1,0.5],[0,0,0.5]]})") +
                     "]}]",
                 [](const float* p) { return std::fabs(p[2] - 0.5); }, 1e-7, 1e-7});
    c.push_back({"cone",
                 R"([{"cone": 1, "center": [0,0,0], "normal": [0,0,1], "major": [1,0,0], "ratio": 1, "cosAngle": )" +
                     std::to_string(std::cos(0.3)) + R"(, "sinAngle": )" + std::to_string(std::sin(0.3)) +
                     R"(, "flags": 0, "boundaries": [)" + loop(circle(0, 1)) + "," +
                     loop(circle(1, float(1 + tanA))) + "]}]",
                 [tanA](const float* p) { return std::fabs(radial(p) - (1 + p[2] * tanA)) * std::cos(0.3); }, 2e-5,
                 sag(1 + tanA, 16) * 1.05});
    c.push_back({"torus",
                 R"([{"torus": 1, "center": [0,0,0], "normal": [0,1,0], "origin": [1,0,0], "majorRadius": 0.25,
                      "minorRadius": 1}])",
                 [](const float* p) {
                     const double d = std::hypot(double(p[0]), double(p[2])) - 1.0;
                     return std::fabs(std::hypot(d, double(p[1])) - 0.25);
                 },
                 2e-6, sag(1.25, 16) + sag(0.25, 16)});
    c.push_back({"sphere",
                 R"([{"sphere": 1, "center": [1,2,3], "radius": 2, "origin": [1,0,0], "pole": [0,0,1]}])",
                 [](const float* p) { return std::fabs(std::hypot(p[0] - 1.0, p[1] - 2.0, p[2] - 3.0) - 2); }, 2e-6,
                 sag(2, 8) + sag(2, 16)});
    c.push_back({"pipe",
                 R"([{"pipe": 1, "start": [0,0,0], "origin": [1,0,0], "pole": [0,0,1], "radius": 0.5, "length": 2}])",
                 [](const float* p) { return std::fabs(radial(p) - 0.5); }, 2e-7, sag(0.5, 16)});
    c.push_back({"bspsurface",
                 // Cubic Bezier patch with evenly spaced x, y and z_ij = x_i y_j: the surface z = x y.
                 R"([{"bspsurface": 1, "polyCountU": 4, "polyCountV": 4, "knotCountU": 8, "knotCountV": 8, "orderU": 4,
                      "orderV": 4, "uKnots": [0,0,0,0,1,1,1,1], "vKnots": [0,0,0,0,1,1,1,1], "poles": [)" +
                     [] {
                         std::string s;
                         for (int j = 0; j < 4; ++j)
                             for (int i = 0; i < 4; ++i) {
                                 char b[96];
                                 std::snprintf(b, sizeof b, "%s[%g,%g,%g]", s.empty() ? "" : ",", i / 3.0, j / 3.0,
                                               (i / 3.0) * (j / 3.0));
                                 s += b;
                             }
                         return s;
                     }() + "]}]",
                 [](const float* p) { return std::fabs(double(p[2]) - double(p[0]) * p[1]); }, 2e-7,
                 // z = xy bends by at most 1/8 of the squared step over a cell.
                 0.25 * 0.25 / 8 * 2});
    c.push_back({"rational bspsurface",
                 // A quarter cylinder of radius 1: rational quadratic arcs in u, lines in v.
                 R"([{"bspsurface": 1, "rational": true, "polyCountU": 3, "polyCountV": 2, "knotCountU": 6,
                      "knotCountV": 4, "orderU": 3, "orderV": 2, "uKnots": [0,0,0,1,1,1], "vKnots": [0,0,1,1],
                      "poles": [[1,0,0,1],[1,1,0,0.70710678],[0,1,0,1],[1,0,1,1],[1,1,1,0.70710678],[0,1,1,1]]}])",
                 [](const float* p) { return std::fabs(radial(p) - 1); }, 2e-6, sag(1, 4 * 4)});
    c.push_back({"projection",
                 R"([{"projection": 1, "plane": [0,0,2], "flags": 1, "boundary": [)" + circle(0, 1.5f) + "]}]",
                 [](const float* p) {
                     // Side on the cylinder, caps on the planes z = 0 and z = 2.
                     return std::min({std::fabs(radial(p) - 1.5), std::fabs(double(p[2])), std::fabs(p[2] - 2.0)});
                 },
                 2e-7, sag(1.5, 16)});
    c.push_back({"sweep",
                 R"([{"sweep": 1, "center": [0,0,0], "normal": [0,0,1], "sweepAngle": 6.2831855, "flags": 0,
                      "boundary": [{"line": 1, "start": [1,0,0], "end": [1,0,1]}]}])",
                 [](const float* p) { return std::fabs(radial(p) - 1); }, 2e-6, sag(1, 16)});
    c.push_back({"ruled",
                 R"([{"ruled": 1, "capped": false, "boundaries": [)" + loop(circle(0, 1)) + "," + loop(circle(1, 1)) +
                     "]}]",
                 [](const float* p) { return std::fabs(radial(p) - 1); }, 2e-7, sag(1, 16)});
    return c;
}

// The error table: every vertex lies on the exact surface within float
// precision, and every triangle's centroid within the sagitta of the
// sampling, for each surface kind.
TEST(SurfaceTessellation, VerticesLieOnTheExactSurface)
{
    for (const SurfaceCase& c : surfaceCases()) {
        SCOPED_TRACE(c.kind);
        Tessellated t(c.json);
        ASSERT_TRUE(t.built);
        ASSERT_TRUE(t.result);
        ASSERT_GT(t.out.triangleCount(), 0u);
        double worstVertex = 0, worstCentroid = 0;
        for (size_t i = 0; i < t.out.vertexCount(); ++i)
            worstVertex = std::max(worstVertex, c.distance(t.out.position(i)));
        for (size_t k = 0; k < t.out.triangleCount(); ++k) {
            float centroid[3] = {0, 0, 0};
            for (int j = 0; j < 3; ++j) {
                const uint32_t index = t.out.triangles[3 * k + size_t(j)];
                ASSERT_LT(index, t.out.vertexCount());
                for (int a = 0; a < 3; ++a)
                    centroid[a] += t.out.position(index)[a] / 3;
            }
            worstCentroid = std::max(worstCentroid, c.distance(centroid));
        }
        EXPECT_LE(worstVertex, c.vertexTolerance);
        EXPECT_LE(worstCentroid, c.chordTolerance);
        std::printf("%-20s vertices %5zu triangles %5zu  vertex error %.2e  chord error %.2e (bound %.2e)\n", c.kind,
                    t.out.vertexCount(), t.out.triangleCount(), worstVertex, worstCentroid, c.chordTolerance);
    }
}

// Normals of the closed-form surfaces point away from the solid.
TEST(SurfaceTessellation, NormalsPointOutwards)
{
    for (const SurfaceCase& c : surfaceCases()) {
        if (std::string(c.kind) != "sphere" && std::string(c.kind) != "pipe" && std::string(c.kind) != "cone")
            continue;
        SCOPED_TRACE(c.kind);
        Tessellated t(c.json);
        ASSERT_TRUE(t.result);
        for (size_t i = 0; i < t.out.vertexCount(); ++i) {
            const float* p = t.out.position(i);
            const float* n = t.out.normal(i);
            const float c0 = std::string(c.kind) == "sphere" ? 1.0f : 0.0f;
            const float c1 = std::string(c.kind) == "sphere" ? 2.0f : 0.0f;
            EXPECT_GT((p[0] - c0) * n[0] + (p[1] - c1) * n[1], 0.0f) << i;
        }
    }
}

TEST(SurfaceTessellation, FrustumFromTheWriter)
{
    Parametrics::SurfaceRecordWriter w;
    const float a[10] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1};
    const float b[10] = {0, 0, 1, 1, 0, 0, 0, 1, 0, 0.5f};
    w.writeFrustum(5, a, b, true);
    w.endRecord();
    const std::vector<uint8_t> blob = w.toBlob();
    Parametrics::SurfaceBlob view;
    std::string error;
    ASSERT_TRUE(Parametrics::checkSurfaceBlob(blob, view, error)) << error;
    Parametrics::Tessellator t;
    t.setBlob(view);
    Capture out;
    out.connect(t);
    ASSERT_TRUE(t.tessellate(0));
    EXPECT_EQ(out.vertexCount(), 32u + 34u);
    EXPECT_EQ(out.triangleCount(), 32u + 32u);
    for (size_t i = 0; i < 32; ++i) {
        const float* p = out.position(i);
        EXPECT_NEAR(radial(p), 1 - 0.5 * p[2], 1e-6);
    }
}

struct CountCase {
    const char* name;
    std::string json;
    int subdivision;
    size_t vertices, triangles;
};

TEST(SurfaceTessellation, CountsOfTheSimpleSurfaces)
{
    const std::string pipe = R"({"pipe": 1, "start": [0,0,0], "origin": [1,0,0], "pole": [0,0,1], "radius": 1, "length": 1)";
    const std::vector<CountCase> cases = {
        {"pipe", "[" + pipe + "}]", 16, 32, 32},
        {"capped pipe", "[" + pipe + R"(, "capped": true}])", 16, 64, 32 + 28},
        {"sphere", R"([{"sphere": 1, "radius": 1, "origin": [1,0,0], "pole": [0,0,1]}])", 16, 128, 224},
        {"full ellipse disc", "[" + circle(0, 1) + "]", 16, 17, 15},
        {"torus 16 x 16",
         R"([{"torus": 1, "normal": [0,0,1], "origin": [1,0,0], "majorRadius": 1, "minorRadius": 5}])", 16, 17 * 17,
         2 * 16 * 16},
        {"torus 16 x 8",
         R"([{"torus": 1, "normal": [0,0,1], "origin": [1,0,0], "majorRadius": 1, "minorRadius": 10}])", 16, 17 * 9,
         2 * 16 * 8},
        {"torus 6 x 6",
         R"([{"torus": 1, "normal": [0,0,1], "origin": [1,0,0], "majorRadius": 1, "minorRadius": 5}])", 4, 7 * 7,
         2 * 6 * 6},
        {"bilinear patch",
         R"([{"bspsurface": 1, "polyCountU": 2, "polyCountV": 2, "knotCountU": 4, "knotCountV": 4, "orderU": 2,
              "orderV": 2, "uKnots": [0,0,1,1], "vKnots": [0,0,1,1], "poles": [[0,0,0],[1,0,0],[0,1,0],[1,1,1]]}])",
         16, 4, 2},
        {"cubic spans",
         // Five poles, knots 0 0 0 0 1 2 2 2 2 and subdivision 10: seven u samples.
         R"([{"bspsurface": 1, "polyCountU": 5, "polyCountV": 2, "knotCountU": 9, "knotCountV": 4, "orderU": 4,
              "orderV": 2, "uKnots": [0,0,0,0,1,2,2,2,2], "vKnots": [0,0,1,1],
              "poles": [[0,0,0],[1,0,1],[2,0,0],[3,0,1],[4,0,0],[0,1,0],[1,1,1],[2,1,0],[3,1,1],[4,1,0]]}])",
         10, 7 * 2, 6 * 2},
        {"plane quadrilateral",
         R"([{"plane": 1, "normal": [0,0,1], "uvec": [1,0,0], "boundaries": [{"boundary": {"complex": [{"linestring": 1,
              "points": [[0,0,0],[1,0,0],[1,1,0],[0,1,0],[0,0,0]]}]}}]}])",
         16, 5, 2},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tessellated t(c.json, c.subdivision);
        ASSERT_TRUE(t.built);
        EXPECT_TRUE(t.result);
        EXPECT_EQ(t.out.vertexCount(), c.vertices);
        EXPECT_EQ(t.out.triangleCount(), c.triangles);
    }
}

TEST(SurfaceTessellation, ConeApexFanAndCaps)
{
    const std::string base = R"({"cone": 1, "center": [0,0,0], "normal": [0,0,1], "major": [1,0,0], "ratio": 1,
        "cosAngle": 0.70710678, "sinAngle": -0.70710678, )";
    Tessellated fan("[" + base + R"("flags": 1, "boundaries": [)" + loop(circle(0, 1)) + "," +
                    loop(R"({"line": 1, "start": [0,0,1], "end": [0,0,1]})") + "]}]");
    ASSERT_TRUE(fan.result);
    EXPECT_EQ(fan.out.vertexCount(), 2 * 17u);
    EXPECT_EQ(fan.out.triangleCount(), 17u);
    EXPECT_EQ(fan.out.texCalls, 0u);

    Tessellated band("[" + base + R"("flags": 1, "boundaries": [)" + loop(circle(0, 1)) + "," +
                     loop(circle(0.5f, 0.5f)) + "]}]");
    ASSERT_TRUE(band.result);
    // The two caps follow the side: 17 points each, 15 triangles each, with
    // normals down the axis for the first loop and up for the second.
    const size_t n = band.out.vertexCount();
    ASSERT_GT(n, 34u);
    EXPECT_FLOAT_EQ(band.out.normal(n - 34)[2], -1.0f);
    EXPECT_FLOAT_EQ(band.out.normal(n - 1)[2], 1.0f);
}

struct RefusalCase {
    const char* name;
    std::string json;
};

// Degenerate surfaces are refused (false, nothing emitted), never drawn as
// garbage.
TEST(SurfaceTessellation, DegenerateSurfacesAreRefused)
{
    const std::vector<RefusalCase> cases = {
        {"sphere of zero radius", R"([{"sphere": 1, "radius": 0, "origin": [1,0,0], "pole": [0,0,1]}])"},
        {"pipe of zero radius", R"([{"pipe": 1, "origin": [1,0,0], "pole": [0,0,1], "radius": 0, "length": 1}])"},
        {"torus of zero tube", R"([{"torus": 1, "normal": [0,0,1], "origin": [1,0,0], "majorRadius": 0, "minorRadius": 1}])"},
        {"torus with tube wider than its ring",
         R"([{"torus": 1, "normal": [0,0,1], "origin": [1,0,0], "majorRadius": 2, "minorRadius": 1}])"},
        {"cone of zero radius",
         R"([{"cone": 1, "normal": [0,0,1], "major": [0,0,0], "ratio": 1, "cosAngle": 1, "sinAngle": 0, "boundaries": [)" +
             loop(circle(0, 1)) + "," + loop(circle(1, 1)) + "]}]"},
        {"flat cone", R"([{"cone": 1, "normal": [0,0,1], "major": [1,0,0], "ratio": 1, "cosAngle": 0.005, "sinAngle": 1,
              "boundaries": [)" + loop(circle(0, 1)) + "]}]"},
        {"cone whose only loop encircles the axis",
         R"([{"cone": 1, "normal": [0,0,1], "major": [1,0,0], "ratio": 1, "cosAngle": 1, "sinAngle": 0, "boundaries": [)" +
             loop(circle(0, 1)) + "]}]"},
        {"collapsed control net",
         R"([{"bspsurface": 1, "polyCountU": 2, "polyCountV": 2, "knotCountU": 4, "knotCountV": 4, "orderU": 2,
              "orderV": 2, "uKnots": [0,0,1,1], "vKnots": [0,0,1,1], "poles": [[1,1,1],[1,1,1],[1,1,1],[1,1,1]]}])"},
        {"ruled with one loop", R"([{"ruled": 1, "boundaries": [)" + loop(circle(0, 1)) + "]}]"},
        {"plane with too short a loop",
         R"([{"plane": 1, "boundaries": [{"boundary": {"complex": [{"line": 1, "start": [0,0,0], "end": [1,0,0]}]}}]}])"},
        {"sweep about no axis",
         R"([{"sweep": 1, "normal": [0,0,0], "sweepAngle": 3, "boundary": [{"line": 1, "start": [1,0,0], "end": [1,0,1]}]}])"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        Tessellated t(c.json);
        ASSERT_TRUE(t.built);
        EXPECT_FALSE(t.result);
        EXPECT_EQ(t.out.vertexCount(), 0u);
        EXPECT_EQ(t.out.triangleCount(), 0u);
    }
}

TEST(CurveSampling, EllipseAndBSplineCounts)
{
    struct EllipseCase {
        float start, end;
        size_t points;
    } cases[] = {{0, 6.2831855f, 17}, {0, 3.1415927f, 8}, {1.0f, 0.5f, 14}, {0, 0.1f, 5}};
    for (const EllipseCase& c : cases) {
        Parametrics::SurfaceRecordWriter w;
        const float center[3] = {0, 0, 0}, normal[3] = {0, 0, 1}, major[3] = {2, 0, 0};
        w.writeEllipse(0, center, normal, major, 0.5f, c.start, c.end);
        w.endRecord();
        const auto blob = w.toBlob();
        std::vector<float> pts;
        const bool closed = Parametrics::sampleEllipse(blob.data() + 24, pts, 16);
        EXPECT_EQ(pts.size() / 3, c.points) << c.start << " " << c.end;
        EXPECT_EQ(closed, c.points == 17);
        for (size_t i = 0; i < pts.size(); i += 3)  // on the ellipse x^2/4 + y^2 = 1
            EXPECT_NEAR(pts[i] * pts[i] / 4 + pts[i + 1] * pts[i + 1], 1.0, 1e-5);
    }

    // Two poles sample the poles; forty poles sample forty points although
    // the subdivision is 16.
    for (uint32_t poles : {2u, 40u}) {
        Parametrics::SurfaceRecordWriter w;
        w.writeBSplineCurve(0, false, poles, poles + 2, 0, false, 2);
        for (uint32_t i = 0; i < poles; ++i) {
            const float p[3] = {float(i), float(i % 2), 0};
            w.appendPoint(p);
        }
        for (uint32_t i = 0; i < poles + 2; ++i)
            w.appendFloat(float(std::min(std::max(int(i) - 1, 0), int(poles) - 1)));
        w.endRecord();
        const auto blob = w.toBlob();
        std::vector<float> pts;
        Parametrics::sampleBSplineCurve(blob.data() + 24, 16, pts);
        ASSERT_EQ(pts.size() / 3, size_t(poles));
        EXPECT_EQ(pts[0], 0.0f);
        EXPECT_EQ(pts[pts.size() - 3], float(poles - 1));
    }
}

TEST(TessellatorFramework, MaterialKeysMaskAndMeshNormals)
{
    Parametrics::Tessellator t;
    std::vector<uint32_t> seen;
    for (uint32_t key : {7u, 3u, 7u, 9u}) {
        t.setMaterialKey(key);
        seen.push_back(t.currentMaterial());
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1, 0, 2}));
    t.rawMaterialIds = true;
    t.setMaterialKey(9);
    EXPECT_EQ(t.currentMaterial(), 9u);

    const std::string sphere = R"([{"sphere": 1, "radius": 1, "origin": [1,0,0], "pole": [0,0,1]}])";
    Parametrics::tessellationTypeMask &= ~(1u << 14);
    Tessellated off(sphere);
    Parametrics::tessellationTypeMask = 0xFFFFFFFFu;
    EXPECT_TRUE(off.result);
    EXPECT_EQ(off.out.vertexCount(), 0u);
    Tessellated on(sphere);
    EXPECT_GT(on.out.vertexCount(), 0u);

    // Two triangles folded along x = 0 at 90 and at 20 degrees.
    for (double degrees : {90.0, 20.0}) {
        const double a = degrees * M_PI / 180;
        char json[512];
        std::snprintf(json, sizeof json,
                      R"([{"polymesh": 1, "vertices": [[0,0,0],[0,1,0],[-1,0,0],[%.6f,0,%.6f]],
                          "indices": [0,1,2, 1,0,3]}])",
                      std::cos(a), std::sin(a));
        Tessellated m(json);
        ASSERT_TRUE(m.result);
        if (degrees == 90.0) {
            EXPECT_EQ(m.out.vertexCount(), 6u);  // the shared edge is split
        } else {
            EXPECT_EQ(m.out.vertexCount(), 4u);
            const float* n = m.out.normal(0);
            EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-5);
            EXPECT_GT(std::fabs(n[0]), 0.05f);  // blended with the tilted face
        }
    }
}

TEST(SurfaceTessellation, PlaneWithHoleLeavesItOpen)
{
    const std::string square =
        R"({"linestring": 1, "points": [[0,0,0],[4,0,0],[4,4,0],[0,4,0],[0,0,0]]})";
    for (const char* hole : {R"([[1,1,0],[3,1,0],[3,3,0],[1,3,0],[1,1,0]])", R"([[1,1,0],[1,3,0],[3,3,0],[3,1,0],[1,1,0]])"}) {
        Tessellated t(R"([{"plane": 1, "normal": [0,0,1], "uvec": [1,0,0], "boundaries": [)" + loop(square) + "," +
                      loop(std::string(R"({"linestring": 1, "points": )") + hole + "}") + "]}]");
        ASSERT_TRUE(t.result);
        double area = 0;
        for (size_t k = 0; k < t.out.triangleCount(); ++k) {
            const float* a = t.out.position(t.out.triangles[3 * k]);
            const float* b = t.out.position(t.out.triangles[3 * k + 1]);
            const float* c = t.out.position(t.out.triangles[3 * k + 2]);
            const double cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            EXPECT_GT(cross, 0) << "counter-clockwise about the normal";
            area += cross / 2;
            const float cx = (a[0] + b[0] + c[0]) / 3, cy = (a[1] + b[1] + c[1]) / 3;
            EXPECT_FALSE(cx > 1 && cx < 3 && cy > 1 && cy < 3) << "a triangle inside the hole";
        }
        EXPECT_NEAR(area, 16 - 4, 1e-4);
        EXPECT_EQ(t.out.texCalls, t.out.vertexCount());
        EXPECT_EQ(t.out.texcoords[0], 0.0f);
    }
}

// One record with more vertices than a 16-bit part addresses (a sphere of
// 200 rings of 400) is split into chunks: every triangle kept, each part
// within 65536 vertices, every index inside its part, one object throughout.
TEST(ModelGeometryParts, ARecordLargerThanAPartIsSplitIntoChunks)
{
    std::vector<uint8_t> blob;
    std::string error;
    ASSERT_TRUE(Parametrics::blobFromJson(ParametricsTest::parseJson(
                                               R"([{"sphere": 1, "center": [0, 0, 0], "radius": 2, "origin": [1, 0, 0],
                                                    "pole": [0, 0, 1], "renderId": 9, "id": 9}])"),
                                           blob, error))
        << error;
    Parametrics::SurfaceBlob view;
    ASSERT_TRUE(Parametrics::checkSurfaceBlob(blob, view, error)) << error;

    Parametrics::Tessellator t;
    ParametricsTest::Capture whole;
    t.setBlob(view);
    t.setSubdivision(400);
    whole.connect(t);
    for (size_t i = 0; i < view.entryCount(); ++i)
        t.tessellate(i);
    ASSERT_GT(whole.vertexCount(), 65536u);

    Parametrics::ModelGeometry g;
    Parametrics::buildModelGeometry(view, 400, g);
    EXPECT_EQ(g.refusedRecords, 0u);
    EXPECT_EQ(g.triangles, whole.triangleCount());
    ASSERT_GE(g.parts.size(), 2u);
    size_t triangles = 0;
    for (const Parametrics::MeshPart& part : g.parts) {
        EXPECT_LE(part.vertices.size(), 65536u);
        for (uint16_t index : part.indices)
            ASSERT_LT(index, part.vertices.size());
        triangles += part.indices.size() / 3;
        ASSERT_EQ(part.ranges.size(), 1u);
        EXPECT_EQ(part.ranges[0].objectId, 9u);
        EXPECT_EQ(part.ranges[0].end, part.indices.size());
    }
    EXPECT_EQ(triangles, whole.triangleCount());
    // The chunks cover the sphere: its box is the record's box.
    const std::array<float, 6>& box = g.objectBounds.at(9);
    EXPECT_NEAR(box[0], -2, 1e-3);
    EXPECT_NEAR(box[5], 2, 1e-3);
    size_t largest = 0;
    for (const Parametrics::MeshPart& part : g.parts)
        largest = std::max(largest, part.vertices.size());
    EXPECT_GT(largest, 65533u);

    // With the reduced index range (devices that keep the top index values)
    // no part passes 65533 vertices, and still every triangle is kept.
    Parametrics::ModelGeometry reduced;
    Parametrics::buildModelGeometry(view, 400, reduced, false, false, true);
    EXPECT_EQ(reduced.triangles, whole.triangleCount());
    for (const Parametrics::MeshPart& part : reduced.parts)
        EXPECT_LE(part.vertices.size(), 65533u);
}

} // namespace
