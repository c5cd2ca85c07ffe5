#include "Vtk/VtkReaders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Vtk/VtkHandler.h"
#include "Vtk/VtkLogCapture.h"
#include "Threading/SideTaskWorker.h"
#include "Vtk/VtkTestSupport.h"

namespace {

std::shared_ptr<CAE::VTKFile> loadDocument(const std::string& doc, const std::string& url = "t.vtk")
{
    CAE::VTKHandler handler(nullptr, "");
    return handler.load(reinterpret_cast<const uint8_t*>(doc.data()), doc.size(), url);
}

std::string asciiArray(const char* type, const char* name, const std::string& values, int components = 1)
{
    return std::string("<DataArray type=\"") + type + "\" Name=\"" + name + "\" NumberOfComponents=\"" +
           std::to_string(components) + "\" format=\"ascii\">" + values + "</DataArray>";
}

std::string zeros(int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "0 ";
    return s;
}

std::shared_ptr<CAE::VTKPolyDataFile> polyData(int points, int polys, const std::string& offsets,
                                               const std::string& connectivity, const std::string& extra = "",
                                               const char* indexType = "Int32")
{
    const std::string doc = "<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\"><PolyData>"
                            "<Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfPolys=\"" +
                            std::to_string(polys) + "\"><Points>" + asciiArray("Float32", "Points", zeros(points * 3), 3) +
                            "</Points>" + extra + "<Polys>" + asciiArray(indexType, "connectivity", connectivity) +
                            asciiArray(indexType, "offsets", offsets) + "</Polys></Piece></PolyData></VTKFile>";
    return std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(loadDocument(doc));
}

std::shared_ptr<CAE::VTKUnstructuredGridFile> grid(int points, int cells, const std::string& cellArrays,
                                                   const char* cellCount = nullptr)
{
    const std::string count = cellCount ? cellCount : "NumberOfCells=\"" + std::to_string(cells) + "\"";
    const std::string doc = "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\">"
                            "<UnstructuredGrid><Piece NumberOfPoints=\"" + std::to_string(points) + "\" " + count +
                            "><Points>" + asciiArray("Float32", "Points", zeros(points * 3), 3) + "</Points><Cells>" +
                            cellArrays + "</Cells></Piece></UnstructuredGrid></VTKFile>";
    return std::dynamic_pointer_cast<CAE::VTKUnstructuredGridFile>(loadDocument(doc));
}

TEST(VtkPolyData, PolygonsAreFannedAndOutlined)
{
    auto quad = polyData(4, 1, "4", "0 1 2 3");
    ASSERT_TRUE(quad);
    EXPECT_EQ(quad->buildTriangleIndices(), (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(quad->buildEdgeIndices(), (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0}));

    // A pentagon after a triangle, with 8-bit offsets and 64-bit ids.
    auto two = polyData(8, 2, "3 8", "0 1 2 3 4 5 6 7", "", "Int64");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->buildTriangleIndices(), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6, 3, 6, 7}));
    EXPECT_EQ(two->buildEdgeIndices().size(), 16u);

    // A side two cells share is outlined once, whichever cell comes first;
    // sides on the border stay, whichever way they run.
    auto shared = polyData(4, 2, "3 6", "2 1 0 1 2 3");
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->buildEdgeIndices(), (std::vector<uint32_t>{1, 0, 0, 2, 1, 2, 2, 3, 3, 1}));

    // Point ids past 65,535 keep their value (no 16-bit wrap to 4464) ...
    auto wide = polyData(70001, 2, "3 6", "70000 1 2 65536 70000 3");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->buildTriangleIndices(), (std::vector<uint32_t>{70000, 1, 2, 65536, 70000, 3}));
    EXPECT_EQ(wide->buildEdgeIndices(), (std::vector<uint32_t>{70000, 1, 1, 2, 2, 70000, 65536, 70000, 70000, 3, 3,
                                                                65536}));
    // ... and an id past the points drops its triangle, even where it would
    // wrap onto a point that exists.
    auto broken = polyData(5000, 2, "3 6", "70000 1 2 0 1 2");
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->buildTriangleIndices(), (std::vector<uint32_t>{0, 1, 2}));
}

TEST(VtkPolyData, FieldsFillTheirVertexSlots)
{
    const std::string fields =
        "<PointData>" + asciiArray("Float32", "U", "1 2 3 4 5 6 7 8 9", 3) + asciiArray("Float32", "p", "10 11 12") +
        asciiArray("Float64", "k", "1 1.5 -2.25") + asciiArray("Int32", "nut", "7 8 9") +
        asciiArray("Float32", "other", "5 5 5") + "</PointData>";
    CaeTest::LogCapture log;
    auto file = polyData(3, 1, "3", "0 1 2", fields);
    ASSERT_TRUE(file);
    CAE::CAEPolyHostData host;
    ASSERT_TRUE(file->buildHostData(host));
    // The vertices carry the fields the file has, in their fixed order:
    // position, U, k, nut, omega, p (10 floats), no slot for UNear; the
    // scalar field of another name takes omega's place, which the file
    // lacks.
    using namespace Render::CAEVertexField;
    ASSERT_EQ(host.fields, U | K | Nut | Omega | P);
    ASSERT_EQ(host.vertices.size(), 3u * 10);
    EXPECT_EQ(host.vertices[10 + 3], 4.0f);   // U of point 1
    EXPECT_EQ(host.vertices[10 + 5], 6.0f);
    EXPECT_EQ(host.vertices[20 + 9], 12.0f);  // p of point 2
    // Float64 (VTK's default) and integer fields are converted, not refused.
    EXPECT_EQ(host.vertices[10 + 6], 1.5f);    // k of point 1
    EXPECT_EQ(host.vertices[20 + 6], -2.25f);
    EXPECT_EQ(host.vertices[20 + 7], 9.0f);   // nut of point 2
    EXPECT_EQ(host.vertices[10 + 8], 5.0f);   // "other" of point 1
    ASSERT_EQ(host.namedFields.size(), 1u);
    EXPECT_EQ(host.namedFields[0].name, "other");
    EXPECT_EQ(host.namedFields[0].displayIndex, 3);
    EXPECT_FALSE(log.has("is not implemented"));

    // A field too short for the points is left out of the layout, not
    // carried as zeros.
    CaeTest::LogCapture shortLog;
    auto shortField = polyData(3, 1, "3", "0 1 2",
                               "<PointData>" + asciiArray("Float32", "p", "1 2") +
                                   asciiArray("Float32", "omega", "4 5 6") + "</PointData>");
    ASSERT_TRUE(shortField);
    CAE::CAEPolyHostData omegaOnly;
    ASSERT_TRUE(shortField->buildHostData(omegaOnly));
    EXPECT_EQ(omegaOnly.fields, Omega);
    EXPECT_EQ(omegaOnly.vertices, (std::vector<float>{0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6}));
    EXPECT_TRUE(shortLog.has("too few for 3 points"));
}

// A piece large enough that its arrays are decoded and its index lists
// built beside an idle loader thread (whichever thread ends up doing each)
// reads as one read alone: every array in its place, the same lists as
// built one after the other, and a broken id still drops its triangle.
TEST(VtkPolyData, LargeSurfacesReadTheSameBesideAWorker)
{
    ThreadingTest::SideTaskWorker worker;
    ASSERT_TRUE(worker.waitUntilIdle(std::chrono::seconds(10)));
    const int side = 130, points = (side + 1) * (side + 1);
    std::string offsets, connectivity;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int a = y * (side + 1) + x;
            // The last quad names a point the file lacks.
            const int d = y == side - 1 && x == side - 1 ? points + 5 : a + side + 1;
            connectivity += std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + side + 2) +
                            " " + std::to_string(d) + " ";
            offsets += std::to_string((y * side + x + 1) * 4) + " ";
        }
    std::string pressure, normals;
    for (int i = 0; i < points; ++i) {
        pressure += std::to_string(i) + " ";
        normals += "0 0 1 ";
    }
    CaeTest::LogCapture log;
    auto file = polyData(points, side * side, offsets, connectivity,
                         "<PointData>" + asciiArray("Float32", "Normals", normals, 3) +
                             asciiArray("Float64", "p", pressure) + "</PointData>");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->piece.pointData.size(), 2u);
    EXPECT_EQ(file->piece.pointData[1].name, "p");
    CAE::CAEPolyHostData host;
    ASSERT_TRUE(file->buildHostData(host));
    // Normals are not a field the surface is coloured by: position and p.
    ASSERT_EQ(host.fields, uint32_t(Render::CAEVertexField::P));
    ASSERT_EQ(host.vertices.size(), size_t(points) * 4);
    for (int i : {0, 1, points / 2, points - 1})
        EXPECT_EQ(host.vertices[size_t(i) * 4 + 3], float(i)) << "p of point " << i;
    ASSERT_EQ(host.triangles.size(), (size_t(side) * side * 2 - 1) * 3);
    const uint32_t row = side + 1;
    EXPECT_EQ(std::vector<uint32_t>(host.triangles.begin(), host.triangles.begin() + 6),
              (std::vector<uint32_t>{0, 1, row + 1, 0, row + 1, row}));
    EXPECT_EQ(host.triangles, file->buildTriangleIndices());
    EXPECT_EQ(host.edges, file->buildEdgeIndices());
    EXPECT_TRUE(log.has("refer to points the file does not have"));
}

TEST(VtkPolyData, MalformedCellsAndPointsAreRefused)
{
    struct Case {
        const char* name;
        int points, polys;
        std::string offsets, connectivity;
        const char* message;
    } cases[] = {
        {"offsets fall back", 4, 2, "3 2", "0 1 2 3", "falls back or points past"},
        {"offset past connectivity", 4, 1, "9", "0 1 2", "falls back or points past"},
        {"fewer offsets than cells", 4, 3, "3", "0 1 2", "cell offsets for 3 cells"},
        {"corner beyond the points", 3, 1, "3", "0 1 7", "refer to points the file does not have"},
    };
    for (const Case& c : cases) {
        CaeTest::LogCapture log;
        auto file = polyData(c.points, c.polys, c.offsets, c.connectivity);
        ASSERT_TRUE(file) << c.name;
        EXPECT_TRUE(file->buildTriangleIndices().empty()) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name << "\n" << log.all();
    }

    // Fewer point values than NumberOfPoints says: nothing is built.
    CaeTest::LogCapture log;
    const std::string doc = "<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\"><PolyData>"
                            "<Piece NumberOfPoints=\"1000000\" NumberOfPolys=\"0\"><Points>" +
                            asciiArray("Float32", "Points", "1 2 3", 3) + "</Points><Verts/></Piece></PolyData></VTKFile>";
    auto file = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(loadDocument(doc));
    ASSERT_TRUE(file);
    CAE::CAEPolyHostData host;
    EXPECT_FALSE(file->buildHostData(host));
    EXPECT_TRUE(log.has("No points read!"));
    // An empty Verts element, as writers put one beside the polygons, is no
    // cell that goes undrawn, nor an element of its own.
    EXPECT_FALSE(log.has("they are not drawn"));
    EXPECT_FALSE(log.has("Unsupported node type")) << log.all();
    EXPECT_TRUE(log.has("File t.vtk holds no polygons (Polys): it draws nothing.")) << log.all();

    // A surface of triangle strips and lines: the cells are named as not
    // drawn, with their kind and number.
    CaeTest::LogCapture stripsLog;
    const std::string strips = "<VTKFile type=\"PolyData\" version=\"1.0\" byte_order=\"LittleEndian\"><PolyData>"
                               "<Piece NumberOfPoints=\"4\" NumberOfVerts=\"0\" NumberOfLines=\"1\" "
                               "NumberOfStrips=\"2\" NumberOfPolys=\"0\"><Points>" +
                               asciiArray("Float32", "Points", "0 0 0 1 0 0 0 1 0 1 1 0", 3) +
                               "</Points><Verts/><Lines/><Strips/></Piece></PolyData></VTKFile>";
    ASSERT_TRUE(loadDocument(strips));
    EXPECT_TRUE(stripsLog.has("File t.vtk holds 2 triangle strips (Strips): they are not drawn, only polygons "
                              "(Polys) are."))
        << stripsLog.all();
    EXPECT_TRUE(stripsLog.has("File t.vtk holds 1 line cells (Lines): they are not drawn, only polygons (Polys) are."));
    EXPECT_FALSE(stripsLog.has("vertex cells"));
    // Nothing else: the lists beside them are no unknown elements, and the
    // missing polygon lists no read errors when the buffers are built.
    CAE::CAEPolyHostData stripHost;
    std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(loadDocument(strips))->buildHostData(stripHost);
    EXPECT_FALSE(stripsLog.has("Unsupported node type")) << stripsLog.all();
    EXPECT_FALSE(stripsLog.has("Could not")) << stripsLog.all();
}

TEST(VtkUnstructuredGrid, CellEdgesOfEveryKind)
{
    auto hex = grid(8, 1,
                    asciiArray("Int32", "connectivity", "0 1 2 3 4 5 6 7") + asciiArray("Int32", "offsets", "8") +
                        asciiArray("UInt8", "types", "12"));
    ASSERT_TRUE(hex);
    EXPECT_EQ(hex->buildCellEdgeIndices(),
              (std::vector<uint32_t>{0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7}));

    // A tetrahedron then a pyramid (64-bit ids as VTK 9 writes them), a
    // triangle in between that is reported, and a type 20 that is not.
    auto mixed = grid(12, 4,
                      asciiArray("Int64", "connectivity", "0 1 2 3 0 1 2 4 5 6 7 8 9 10 11") +
                          asciiArray("Int64", "offsets", "4 7 12 15") + asciiArray("UInt8", "types", "10 5 14 20"));
    ASSERT_TRUE(mixed);
    CaeTest::LogCapture log;  // the load built the edges once already
    const std::vector<uint32_t> edges = mixed->buildCellEdgeIndices();
    ASSERT_EQ(edges.size(), (6u + 8u) * 2);
    EXPECT_EQ(std::vector<uint32_t>(edges.begin() + 12, edges.begin() + 16), (std::vector<uint32_t>{4, 5, 5, 6}));
    EXPECT_EQ(edges.back(), 8u);  // (3, 4) of the pyramid: corners 7 and 8
    EXPECT_EQ(log.count("VTK cell type 5 is not implemented!"), 1u);
    EXPECT_FALSE(log.has("VTK cell type 20"));
}

TEST(VtkUnstructuredGrid, PolyhedraDrawEachFaceOutlineOnce)
{
    // Two tetrahedra as polyhedra; faceoffsets hold the end of each stream.
    const std::string faces = "4 3 0 1 2 3 0 1 3 3 1 2 3 3 0 2 3 "
                              "4 3 4 5 6 3 4 5 7 3 5 6 7 3 4 6 7";
    auto file = grid(8, 2,
                     asciiArray("Int64", "connectivity", "0 1 2 3 4 5 6 7") + asciiArray("Int64", "offsets", "4 8") +
                         asciiArray("UInt8", "types", "42 42") + asciiArray("Int64", "faces", faces) +
                         asciiArray("Int64", "faceoffsets", "17 34"));
    ASSERT_TRUE(file);
    const std::vector<uint32_t> edges = file->buildCellEdgeIndices();
    ASSERT_EQ(edges.size(), 2u * 24);
    EXPECT_EQ(std::vector<uint32_t>(edges.begin(), edges.begin() + 6), (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(std::vector<uint32_t>(edges.begin() + 24, edges.begin() + 30), (std::vector<uint32_t>{4, 5, 5, 6, 6, 4}));

    // Counts in the stream that run past it stop the walk.
    auto broken = grid(8, 1,
                       asciiArray("Int64", "connectivity", "0 1 2 3") + asciiArray("Int64", "offsets", "4") +
                           asciiArray("UInt8", "types", "42") + asciiArray("Int64", "faces", "9 3 0 1 2 1000 0") +
                           asciiArray("Int64", "faceoffsets", "7"));
    ASSERT_TRUE(broken);
    EXPECT_EQ(broken->buildCellEdgeIndices(), (std::vector<uint32_t>{0, 1, 1, 2, 2, 0}));
    // Without face arrays a polyhedron has no edges.
    auto bare = grid(4, 1,
                     asciiArray("Int32", "connectivity", "0 1 2 3") + asciiArray("Int32", "offsets", "4") +
                         asciiArray("UInt8", "types", "42"));
    EXPECT_TRUE(bare->buildCellEdgeIndices().empty());
}

TEST(VtkUnstructuredGrid, MissingCountsAndArrays)
{
    CaeTest::LogCapture log;
    auto noCells = grid(4, 0, "", "");
    ASSERT_TRUE(noCells);
    CAE::CAEGridHostData host;
    EXPECT_FALSE(noCells->buildHostData(host));
    EXPECT_TRUE(log.has("NumberOfCells is -1 in t.vtk. No cells read!"));
    auto noTypes = grid(4, 1, asciiArray("Int32", "connectivity", "0 1 2 3") + asciiArray("Int32", "offsets", "4"));
    EXPECT_TRUE(noTypes->buildCellEdgeIndices().empty());
    EXPECT_TRUE(log.has("Could not read cell types in file t.vtk."));
}

TEST(VtkMultiBlock, ListsDataSetsAndFiltersTheirAddresses)
{
    const std::string doc = "<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\" byte_order=\"LittleEndian\">"
                            "<vtkMultiBlockDataSet><DataSet index=\"0\" file=\"a.vtp\"/><DataSet name=\"b\" file=\"b.vtu\"/>"
                            "<Block index=\"2\"><DataSet file=\"c.vtp\"/><Block><DataSet file=\"deep.vtp\"/></Block>"
                            "</Block></vtkMultiBlockDataSet></VTKFile>";
    CaeTest::LogCapture log;
    auto file = std::dynamic_pointer_cast<CAE::VTKMultiBlockDataSetFile>(loadDocument(doc, "m.vtm"));
    ASSERT_TRUE(file);
    EXPECT_TRUE(log.has("Unsupported node type Block in file m.vtm."));
    EXPECT_EQ(file->childAddresses("C:/run/", nullptr),
              (std::vector<std::string>{"C:/run/a.vtp", "C:/run/b.vtu", "C:/run/c.vtp"}));
    struct Case {
        std::string filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"vtp", {"C:/run/a.vtp", "C:/run/c.vtp"}},
        {"u", {"C:/run/a.vtp", "C:/run/b.vtu", "C:/run/c.vtp"}},
        {"u$", {"C:/run/b.vtu"}},
        {"([", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(file->childAddresses("C:/run/", &c.filter), c.expected) << c.filter;
    EXPECT_TRUE(log.has("is not a valid regular expression"));
}

} // namespace

namespace {

// A fixture of testdata/, written by VTK's own writers (make_cell_fixtures.py).
std::shared_ptr<CAE::VTKFile> loadWrittenByVtk(const std::string& name)
{
    std::ifstream in(std::string(CAE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(text.empty()) << name;
    return loadDocument(text, name);
}

} // namespace

// Fields a solver wrote as cell values: choosing one is said not to be drawn
// and leaves the surface without a ramp (no field), also when the field was
// chosen before the file arrived; a point field of the same file still draws.
TEST(VtkPolyData, FieldsOfCellDataAreRefusedNotDrawnAsZeros)
{
    auto file = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(loadWrittenByVtk("cell_data.vtp"));
    ASSERT_TRUE(file);
    ASSERT_EQ(file->piece.cellData.size(), 2u);
    struct Choice {
        int32_t field;
        const char* message;  // nullptr: none
        int32_t drawn;
    };
    const Choice choices[] = {
        {4, "Field \"p\" of file cell_data.vtp is cell data (CellData): cell data is not drawn.", 0},
        {1, nullptr, 1},
        {5, "Field \"U\" of file cell_data.vtp is cell data (CellData): cell data is not drawn.", 0},
        {3, nullptr, 3},  // in neither: no field, as before
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.field);
        CaeTest::LogCapture log;
        file->polys.colorTexture = 7;
        file->setDisplayField(c.field, "");
        EXPECT_EQ(file->polys.displayField, c.drawn);
        if (c.message) {
            EXPECT_EQ(log.count(c.message), 1u);
            EXPECT_EQ(file->polys.colorTexture, -1) << "no ramp";
        } else {
            EXPECT_FALSE(log.has("cell data is not drawn"));
        }
    }
}

// Quadratic cells (the usual finite-element tetrahedra) have no edges drawn:
// one line a type naming the count, not one a cell; the linear tetrahedron
// among them is drawn.
TEST(VtkUnstructuredGrid, QuadraticCellsAreCountedOnceByType)
{
    auto file = std::dynamic_pointer_cast<CAE::VTKUnstructuredGridFile>(loadWrittenByVtk("quadratic.vtu"));
    ASSERT_TRUE(file);
    CaeTest::LogCapture log;  // the load built the edges once already
    ASSERT_EQ(file->piece.numberOfCells, 6);
    EXPECT_EQ(file->buildCellEdgeIndices(), (std::vector<uint32_t>{0, 1, 1, 2, 2, 0, 0, 3, 1, 3, 2, 3}));
    EXPECT_EQ(log.count("VTK cell type 24 is not implemented! 3 cells of this type in quadratic.vtu are not drawn."),
              1u);
    EXPECT_EQ(log.count("VTK cell type 25 is not implemented! 2 cells of this type in quadratic.vtu are not drawn."),
              1u);
    EXPECT_EQ(log.count("VTK cell type"), 2u);
}
