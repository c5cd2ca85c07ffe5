#include "Scene/SceneTest.h"

#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

class CaeScenes : public OrqTesting::SceneTest {};

std::array<int, 3> caeRgb(const OrqTesting::Image& image, int x, int y)
{
    const uint8_t* p = image.at(x, y);
    return {p[0], p[1], p[2]};
}

// Light pixels of label text in a rectangle.
int caeTextPixels(const OrqTesting::Image& image, int x0, int y0, int x1, int y1)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto c = caeRgb(image, x, y);
            n += c[0] > 180 && c[1] > 180 && c[2] > 180;
        }
    return n;
}

// A multiblock result (a surface coloured by "p" through the layer's ramp,
// and a hexahedron's edges) with a legend bar at the right edge.
TEST_F(CaeScenes, ResultColouredByFieldWithLegend)
{
    const int code = run("cae_legend.json", "--size 128x96");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image image = shot("result.png");
    ASSERT_EQ(image.width, 128);

    // p runs from 0 at the left of the surface to 4 at its right: the
    // ramp's ends, blue and red (the layer stores its stops blue first).
    const auto left = caeRgb(image, 12, 50), right = caeRgb(image, 60, 50), middle = caeRgb(image, 28, 50);
    EXPECT_GT(left[2], 200) << left[0] << "," << left[1] << "," << left[2];
    EXPECT_LT(left[0], 60);
    EXPECT_GT(right[0], 200) << right[0] << "," << right[1] << "," << right[2];
    EXPECT_LT(right[2], 60);
    // p = 1.5 here: between the ends, nearer blue.
    EXPECT_GT(middle[0], 50);
    EXPECT_GT(middle[2], middle[0]);
    // The cell outlines in their static green; the grid's edges magenta.
    EXPECT_EQ(caeRgb(image, 36, 66), (std::array<int, 3>{0, 255, 0}));
    const auto edge = caeRgb(image, 78, 70);
    EXPECT_EQ(edge, (std::array<int, 3>{255, 0, 255}));
    EXPECT_EQ(caeRgb(image, 92, 60), (std::array<int, 3>{64, 64, 64}));

    // The legend: the default ramp from blue at the bottom to red at the
    // top, a black outline around it, anchored to the right edge.
    const auto top = caeRgb(image, 120, 14), bottom = caeRgb(image, 120, 64);
    EXPECT_GT(top[0], 200);
    EXPECT_LT(top[2], 60);
    EXPECT_GT(bottom[2], 200);
    EXPECT_LT(bottom[0], 60);
    EXPECT_EQ(caeRgb(image, 120, 3), (std::array<int, 3>{64, 64, 64}));
    // Its labels "4" at the top and "0" at the bottom, left of the bar.
    EXPECT_GT(caeTextPixels(image, 100, 2, 115, 20), 4);
    EXPECT_GT(caeTextPixels(image, 100, 58, 115, 76), 4);
    EXPECT_EQ(caeTextPixels(image, 100, 25, 115, 50), 0);
    expectGolden("result.png", "cae_legend.golden.png", 2, 12);

    // "setOptions" gives the mesh its static colour; a hidden legend is gone;
    // an "add" with another file type is refused.
    const OrqTesting::Image still = shot("static.png");
    EXPECT_EQ(caeRgb(still, 12, 50), (std::array<int, 3>{255, 255, 0}));
    EXPECT_EQ(caeRgb(still, 120, 40), (std::array<int, 3>{64, 64, 64}));
    EXPECT_EQ(caeTextPixels(still, 100, 2, 115, 76), 0);
    EXPECT_NE(log().find("Error while parsing JSON: IlligalDataValue"), std::string::npos);
}

// A PolyData surface of 70,000 points on a 280 x 250 grid (point i at column
// i % 280, row i / 280), "p" running from 0 at column 0 to 4 at column 280.
// Two quads: rows 160 to 230 (ids below 65,536) and rows 236 to 248 (ids
// from 66,100 up), in a multiblock file. The view shows rows 147.5 to 252.5, 0.457 pixels per
// unit. Ids that wrapped at 16 bits would put the upper quad down at rows 2
// to 14, out of view.
TEST_F(CaeScenes, SurfaceWithMoreThan65536PointsDrawsItsHighIds)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cae-wide-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input / "cae");
    std::filesystem::copy_file(scenes / "cae_wide.json", input / "cae_wide.json",
                               std::filesystem::copy_options::overwrite_existing);
    std::ofstream(input / "cae" / "wide.vtm")
        << "<?xml version=\"1.0\"?>\n<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\" "
           "byte_order=\"LittleEndian\"><vtkMultiBlockDataSet><DataSet index=\"0\" file=\"wide.vtp\"/>"
           "</vtkMultiBlockDataSet></VTKFile>\n";
    {
        std::ofstream f(input / "cae" / "wide.vtp");
        f << "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\">"
             "<PolyData><Piece NumberOfPoints=\"70000\" NumberOfPolys=\"2\"><PointData>"
             "<DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">";
        for (int i = 0; i < 70000; ++i)
            f << (i % 280) / 70.0 << ' ';
        f << "</DataArray></PointData><Points>"
             "<DataArray type=\"Float32\" Name=\"Points\" NumberOfComponents=\"3\" format=\"ascii\">";
        for (int i = 0; i < 70000; ++i)
            f << i % 280 << ' ' << i / 280 << " 0 ";
        auto id = [](int column, int row) { return row * 280 + column; };
        f << "</DataArray></Points><Polys><DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">"
          << id(20, 160) << ' ' << id(260, 160) << ' ' << id(260, 230) << ' ' << id(20, 230) << ' ' << id(20, 236)
          << ' ' << id(260, 236) << ' ' << id(260, 248) << ' ' << id(20, 248)
          << "</DataArray><DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">4 8</DataArray>"
             "</Polys></Piece></PolyData></VTKFile>\n";
    }
    const int code = run((input / "cae_wide.json").string(), "--size 128x48");
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image image = shot("wide.png");
    ASSERT_EQ(image.width, 128) << log();
    // Pixel row of a grid row (rows counted from the top of the picture).
    auto row = [](double gridRow) { return 47 - int((gridRow - 147.5) * 128 / 280); };
    auto column = [](double gridColumn) { return int(gridColumn * 128 / 280); };
    for (double r : {195.0, 242.0}) {
        SCOPED_TRACE(r);
        // Blue at the left end, red at the right, in between in the middle.
        const auto left = caeRgb(image, column(40), row(r)), right = caeRgb(image, column(240), row(r));
        EXPECT_GT(left[2], 150) << left[0] << "," << left[1] << "," << left[2];
        EXPECT_LT(left[0], 100);
        EXPECT_GT(right[0], 150) << right[0] << "," << right[1] << "," << right[2];
        EXPECT_LT(right[2], 100);
    }
    // Beyond the quads' ends: the clear colour.
    EXPECT_EQ(caeRgb(image, column(10), row(242)), (std::array<int, 3>{64, 64, 64}));
    EXPECT_EQ(caeRgb(image, column(270), row(195)), (std::array<int, 3>{64, 64, 64}));
}

// VTK files as VTK's own writers leave them (testdata/make_scene_files.py:
// appended, base64, zlib): a single PolyData file whose field "p" is
// Float64, drawn as its Float32 control, and by a second layer that adds
// the same file; a single UnstructuredGrid file; a
// two-file series whose shown step follows "showFileSeries". View x -1..19,
// y -1..9 at 8 pixels a unit; p runs from 0 (blue) at x 0 to 4 (red) at x 8.
TEST_F(CaeScenes, SingleFilesSeriesAndFloat64FieldsAreDrawn)
{
    const int code = run("cae_files.json", "--size 160x80");
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image image = shot("files.png");
    ASSERT_EQ(image.width, 160);
    auto at = [&](const OrqTesting::Image& i, double x, double y) { return caeRgb(i, int((x + 1) * 8), int((9 - y) * 8)); };
    auto text = [](const std::array<int, 3>& c) {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    // Float64 (layer 5, y 0..3) as its Float32 control (layer 6, y 5..8),
    // cell by cell along the ramp.
    for (double x : {0.5, 2.5, 4.5, 7.5}) {
        const auto f64 = at(image, x, 1.5), f32 = at(image, x, 6.5);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(f64[k], f32[k], 3) << "x " << x << ": " << text(f64) << " vs " << text(f32);
    }
    const auto left = at(image, 0.5, 1.5), right = at(image, 7.5, 1.5);
    EXPECT_GT(left[2], 180) << text(left);
    EXPECT_LT(left[0], 80) << text(left);
    EXPECT_GT(right[0], 180) << text(right);
    EXPECT_LT(right[2], 80) << text(right);
    // The hexahedron's edges (x 11..15, y 0..3): its front edge at y 0 and
    // its left edge at x 11 are drawn, its inside keeps the clear colour.
    const std::array<int, 3> clear = {64, 64, 64};
    // An edge lies on a pixel border: one of the pixels beside it is drawn.
    auto edgeAt = [&](double x, double y) {
        const int px = int((x + 1) * 8), py = int((9 - y) * 8);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (caeRgb(image, px + dx, py + dy) != clear)
                    return true;
        return false;
    };
    EXPECT_TRUE(edgeAt(13, 0));
    EXPECT_TRUE(edgeAt(11, 1.5));
    EXPECT_TRUE(edgeAt(15, 1.5));
    EXPECT_EQ(at(image, 13, 1.5), clear);
    // A second layer adding layer 5's file (drawn 0.45 times as wide at x
    // 15.4..19) loads it for itself and draws its ramp too: its first and
    // last cells at their centres.
    const auto again0 = at(image, 15.625, 1.5), again4 = at(image, 18.775, 1.5);
    EXPECT_GT(again0[2], 180) << text(again0);
    EXPECT_LT(again0[0], 80) << text(again0);
    EXPECT_GT(again4[0], 180) << text(again4);
    EXPECT_LT(again4[2], 80) << text(again4);
    // The series (x 10..18, y 5..8): its first step (p 0, blue), then the
    // second (p 4, red).
    const auto first = at(image, 12.5, 6.5);
    EXPECT_GT(first[2], 180) << text(first);
    EXPECT_LT(first[0], 80) << text(first);
    const OrqTesting::Image stepped = shot("step1.png");
    const auto second = at(stepped, 12.5, 6.5);
    EXPECT_GT(second[0], 180) << text(second);
    EXPECT_LT(second[2], 80) << text(second);
    EXPECT_EQ(log().find("is not implemented"), std::string::npos) << log();
}

} // namespace

// A surface whose "p" a solver wrote as cell values (testdata/cell_data.vtp,
// written by VTK's own writer): choosing "p" is said not to be drawn and
// draws no ramp colour, where the same file coloured by its point field "k"
// (the control, beside it) shows the ramp from blue to red. View x -0.5 to
// 5.5, y -0.5 to 1.5 at 16 pixels a unit; the control is moved 3 along x.
TEST_F(CaeScenes, CellDataFieldsAreRefusedAndDrawNoRamp)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cae-cells-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input / "cae");
    std::filesystem::copy_file(std::filesystem::path(CAE_TEST_DATA_DIR) / "cell_data.vtp",
                               input / "cae" / "cell_data.vtp", std::filesystem::copy_options::overwrite_existing);
    // The control loads a copy: one address is loaded once.
    std::filesystem::copy_file(input / "cae" / "cell_data.vtp", input / "cae" / "control.vtp",
                               std::filesystem::copy_options::overwrite_existing);
    const char* ramp = R"("colors": [[0, 0, 255, 255], [255, 0, 0, 255]])";
    std::ofstream(input / "cells.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
              {"command": "setCompositeWindow", "composite": 1, "width": 96, "height": 32},
              {"command": "configure", "composite": 1, "clear-r": 0.25, "clear-g": 0.25, "clear-b": 0.25, "clear-a": 1},
              {"command": "setCameraLookAt", "composite": 1, "position": [2.5, 0.5, 10], "target": [2.5, 0.5, 0], "up": [0, 1, 0]},
              {"command": "setCameraOrtho", "composite": 1, "left": -3, "right": 3, "bottom": -1, "top": 1, "near": 1, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "CAE", "layer": 5,
              "execute": [{"command": "createDummyColorTexture", "name": "p", "min": 99000, "max": 101325, )"
                                            << ramp << R"(},
                          {"command": "add", "type": "VTK", "base_url": "cae/", "filename": "cell_data.vtp"},
                          {"command": "drawDataSet", "name": "p"}]}},
 {"execute": {"command": "createLayer", "composite": 1, "type": "CAE", "layer": 6,
              "execute": [{"command": "createDummyColorTexture", "name": "k", "min": 0, "max": 5, )"
                                            << ramp << R"(},
                          {"command": "setMatrix", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1]},
                          {"command": "add", "type": "VTK", "base_url": "cae/", "filename": "control.vtp"},
                          {"command": "drawDataSet", "name": "k"}]}},
 {"frames": 3},
 {"idle": true},
 {"frames": 3},
 {"idle": true},
 {"screenshot": "cells.png", "composite": 1}
])";
    const int code = run((input / "cells.json").string(), "--size 96x32");
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    EXPECT_NE(log().find("Field \"p\" of file cae/cell_data.vtp is cell data (CellData): cell data is not drawn."),
              std::string::npos)
        << log();
    const OrqTesting::Image image = shot("cells.png");
    ASSERT_EQ(image.width, 96) << log();
    auto rampColoured = [&](int x0, int x1) {
        int n = 0;
        for (int y = 10; y < 22; ++y)
            for (int x = x0; x < x1; ++x) {
                const auto c = caeRgb(image, x, y);
                n += (c[2] > 150 && c[0] < 100) || (c[0] > 150 && c[2] < 100);
            }
        return n;
    };
    EXPECT_EQ(rampColoured(10, 38), 0) << "the cell field draws no ramp";
    EXPECT_GT(rampColoured(58, 86), 100) << "the control draws its point field through the ramp";
}

// A surface as VTK 9 writes a thermal result: its point field "Temperature"
// (0 at x 0 to 4 at x 4), a point field "Normals" of three components, and
// no field of the six names the layer knows. "Temperature" is drawn through
// the colour map of its name, blue at the left to red at the right;
// choosing "Normals" says why it is not drawn. View x -0.5 to 4.5, y -1/3 to
// 4/3 at 19.2 pixels a unit.
TEST_F(CaeScenes, APointFieldOfItsOwnNameIsDrawnThroughItsColourMap)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cae-named-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input / "cae");
    std::ofstream(input / "cae" / "thermal.vtp")
        << R"(<?xml version="1.0"?>
<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian" header_type="UInt64">
  <PolyData>
    <Piece NumberOfPoints="4" NumberOfVerts="0" NumberOfLines="0" NumberOfStrips="0" NumberOfPolys="1">
      <PointData Scalars="Temperature" Normals="Normals">
        <DataArray type="Float64" Name="Temperature" format="ascii">0 4 4 0</DataArray>
        <DataArray type="Float32" Name="Normals" NumberOfComponents="3" format="ascii">0 0 1 0 0 1 0 0 1 0 0 1</DataArray>
      </PointData>
      <Points>
        <DataArray type="Float32" Name="Points" NumberOfComponents="3" format="ascii">0 0 0 4 0 0 4 1 0 0 1 0</DataArray>
      </Points>
      <Polys>
        <DataArray type="Int64" Name="connectivity" format="ascii">0 1 2 3</DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">4</DataArray>
      </Polys>
    </Piece>
  </PolyData>
</VTKFile>
)";
    // Beside it, out of view, a file whose own k, nut, omega and p leave
    // its "Temperature" no place.
    std::ofstream(input / "cae" / "full.vtp")
        << R"(<?xml version="1.0"?>
<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian">
  <PolyData><Piece NumberOfPoints="3" NumberOfPolys="1">
    <PointData>
      <DataArray type="Float32" Name="k" format="ascii">1 2 3</DataArray>
      <DataArray type="Float32" Name="nut" format="ascii">1 2 3</DataArray>
      <DataArray type="Float32" Name="omega" format="ascii">1 2 3</DataArray>
      <DataArray type="Float32" Name="p" format="ascii">1 2 3</DataArray>
      <DataArray type="Float32" Name="Temperature" format="ascii">1 2 3</DataArray>
    </PointData>
    <Points><DataArray type="Float32" Name="Points" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray></Points>
    <Polys><DataArray type="Int32" Name="connectivity" format="ascii">0 1 2</DataArray>
      <DataArray type="Int32" Name="offsets" format="ascii">3</DataArray></Polys>
  </Piece></PolyData>
</VTKFile>
)";
    std::ofstream(input / "named.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
              {"command": "setCompositeWindow", "composite": 1, "width": 96, "height": 32},
              {"command": "configure", "composite": 1, "clear-r": 0.25, "clear-g": 0.25, "clear-b": 0.25, "clear-a": 1},
              {"command": "setCameraLookAt", "composite": 1, "position": [2, 0.5, 10], "target": [2, 0.5, 0], "up": [0, 1, 0]},
              {"command": "setCameraOrtho", "composite": 1, "left": -2.5, "right": 2.5, "bottom": -0.8333333, "top": 0.8333333,
               "near": 1, "far": 100}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "CAE", "layer": 5,
              "execute": [{"command": "createDummyColorTexture", "name": "Temperature", "min": 0, "max": 4,
                           "colors": [[0, 0, 255, 255], [255, 0, 0, 255]]},
                          {"command": "createDummyColorTexture", "name": "k", "min": 0, "max": 4,
                           "colors": [[0, 0, 255, 255], [255, 0, 0, 255]]},
                          {"command": "add", "type": "VTK", "base_url": "cae/", "filename": "thermal.vtp"},
                          {"command": "drawDataSet", "name": "Temperature"}]}},
 {"execute": {"command": "createLayer", "composite": 1, "type": "CAE", "layer": 6,
              "execute": [{"command": "setMatrix", "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 100, 0, 1]},
                          {"command": "add", "type": "VTK", "base_url": "cae/", "filename": "full.vtp"},
                          {"command": "drawDataSet", "name": "Temperature"}]}},
 {"frames": 3},
 {"idle": true},
 {"frames": 3},
 {"idle": true},
 {"screenshot": "named.png", "composite": 1},
 {"execute": {"command": "drawDataSet", "composite": 1, "layer": 5, "name": "Normals"}},
 {"frames": 2},
 {"execute": {"command": "drawDataSet", "composite": 1, "layer": 5, "name": "Temprature"}},
 {"frames": 2},
 {"execute": {"command": "drawDataSet", "composite": 1, "layer": 5, "name": "k"}},
 {"frames": 2},
 {"screenshot": "k.png", "composite": 1}
])";
    const int code = run((input / "named.json").string(), "--size 96x32");
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const OrqTesting::Image image = shot("named.png");
    ASSERT_EQ(image.width, 96) << log();
    auto at = [&](double x, double y) { return caeRgb(image, int((x + 0.5) * 19.2), int((4.0 / 3 - y) * 19.2)); };
    auto text = [](const std::array<int, 3>& c) {
        return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
    };
    const auto left = at(0.3, 0.5), right = at(3.7, 0.5), middle = at(2, 0.5);
    EXPECT_GT(left[2], 180) << text(left) << "\n" << log();
    EXPECT_LT(left[0], 80) << text(left);
    EXPECT_GT(right[0], 180) << text(right);
    EXPECT_LT(right[2], 80) << text(right);
    EXPECT_GT(middle[0], 60) << text(middle);
    EXPECT_GT(middle[2], 60) << text(middle);
    EXPECT_NE(log().find("Field \"Normals\" of file cae/thermal.vtp has 3 components: of point fields named other "
                         "than k, nut, omega, p, U and UNear only scalar ones are drawn."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("File cae/thermal.vtp holds no point field \"Temprature\": it is drawn in the static "
                         "colour."),
              std::string::npos)
        << log();
    EXPECT_NE(log().find("Field \"Temperature\" of file cae/full.vtp is not drawn: the file's own k, nut, omega and "
                         "p and its earlier fields of other names take the four scalar places a surface has."),
              std::string::npos)
        << log();
    // "k", which the file lacks, is not coloured by the values of the field
    // in its place: no ramp colour anywhere.
    const OrqTesting::Image k = shot("k.png");
    ASSERT_EQ(k.width, 96);
    for (double x : {0.3, 2.0, 3.7}) {
        const auto c = caeRgb(k, int((x + 0.5) * 19.2), int((4.0 / 3 - 0.5) * 19.2));
        EXPECT_FALSE((c[2] > 150 && c[0] < 100) || (c[0] > 150 && c[2] < 100)) << x << ": " << text(c);
    }
}

// A surface of triangle strips as VTK 9 writes it (every cell list present,
// the ones it does not use empty): the file is named once, with what it
// holds and that it is not drawn, and with no read errors.
TEST_F(CaeScenes, AStripSurfaceIsNamedInOneLine)
{
    const std::filesystem::path input =
        std::filesystem::path(::testing::TempDir()) / ("cae-strips-input-" + std::to_string(getpid()));
    std::filesystem::create_directories(input / "cae");
    const char* empty = R"(<DataArray type="Int64" Name="connectivity" format="ascii"></DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii"></DataArray>)";
    std::ofstream(input / "cae" / "strip.vtp")
        << R"(<?xml version="1.0"?>
<VTKFile type="PolyData" version="1.0" byte_order="LittleEndian" header_type="UInt64">
  <PolyData>
    <Piece NumberOfPoints="4" NumberOfVerts="0" NumberOfLines="0" NumberOfStrips="1" NumberOfPolys="0">
      <PointData></PointData>
      <CellData></CellData>
      <Points>
        <DataArray type="Float32" Name="Points" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0 1 1 0</DataArray>
      </Points>
      <Verts>)" << empty << R"(</Verts>
      <Lines>)" << empty << R"(</Lines>
      <Strips>
        <DataArray type="Int64" Name="connectivity" format="ascii">0 1 2 3</DataArray>
        <DataArray type="Int64" Name="offsets" format="ascii">4</DataArray>
      </Strips>
      <Polys>)" << empty << R"(</Polys>
    </Piece>
  </PolyData>
</VTKFile>
)";
    std::ofstream(input / "strips.json") << R"([
 {"execute": [{"command": "createComposite", "composite": 1},
              {"command": "setCompositeWindow", "composite": 1, "width": 16, "height": 16}]},
 {"execute": {"command": "createLayer", "composite": 1, "type": "CAE", "layer": 5,
              "execute": [{"command": "add", "type": "VTK", "base_url": "cae/", "filename": "strip.vtp"}]}},
 {"frames": 3},
 {"idle": true},
 {"frames": 3}
])";
    const int code = run((input / "strips.json").string(), "--size 16x16");
    std::filesystem::remove_all(input);
    if (skipped)
        GTEST_SKIP() << "no OpenGL for kterra-run";
    ASSERT_EQ(code, 0) << errors();
    const std::string text = log();
    // Warnings and errors that name the file (the load's own info line aside).
    size_t lines = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines += line.find("strip.vtp") != std::string::npos && line.find("Info") == std::string::npos;
    EXPECT_EQ(lines, 1u) << text;
    EXPECT_NE(text.find("File cae/strip.vtp holds 1 triangle strips (Strips): they are not drawn, only polygons "
                        "(Polys) are."),
              std::string::npos)
        << text;
}
