// VTK's own writers make the files (every data layout they offer) and VTK's
// own readers say what the files hold; our readers must read the same points,
// cells and arrays. Skips when VTK's Python module is not installed.

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "Vtk/VtkHandler.h"
#include "Vtk/VtkReaders.h"

namespace {

namespace fs = std::filesystem;

// Runs the reference script once for the whole test program.
class VtkReference : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // ctest runs every test of this program as a process of its own, in
        // parallel: each process writes and reads the files in its own folder.
        const fs::path out = workDir();
        fs::remove_all(out);
        fs::create_directories(out);
        for (const char* python : {"/usr/bin/python3", "python3"}) {
            const std::string command = std::string(python) + " " + CAE_VTK_REFERENCE_SCRIPT + " " + out.string() +
                                        " > " + (out / "script.log").string() + " 2>&1";
            const int code = std::system(command.c_str());
            if (code == 0) {
                std::ifstream in(out / "reference.json");
                Json::CharReaderBuilder builder;
                std::string errors;
                if (Json::parseFromStream(builder, in, &manifest(), &errors))
                    return;
            }
        }
        std::ifstream log(out / "script.log");
        skipReason() = "VTK's Python module (python3-vtk9) is not available: " +
                       std::string(std::istreambuf_iterator<char>(log), {});
    }
    void SetUp() override
    {
        if (!skipReason().empty())
            GTEST_SKIP() << skipReason();
    }
    static Json::Value& manifest()
    {
        static Json::Value m;
        return m;
    }
    static std::string& skipReason()
    {
        static std::string s;
        return s;
    }

    static fs::path workDir() { return fs::path(CAE_TEST_WORK_DIR) / ("process-" + std::to_string(::getpid())); }

    static std::shared_ptr<CAE::VTKFile> read(const std::string& name)
    {
        std::ifstream in(workDir() / name, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        CAE::VTKHandler handler(nullptr, "");
        return handler.load(bytes.data(), bytes.size(), name);
    }
};

void expectValues(const CAE::VTKDataArray* ours, const Json::Value& theirs, const std::string& what)
{
    ASSERT_TRUE(ours) << what << " missing";
    ASSERT_EQ(ours->valueCount(), theirs.size()) << what;
    for (Json::ArrayIndex i = 0; i < theirs.size(); ++i)
        if (ours->realAt(i) != theirs[i].asDouble()) {
            ADD_FAILURE() << what << " value " << i << ": " << ours->realAt(i) << " != " << theirs[i].asDouble();
            return;
        }
}

// VTK keeps offsets with a leading 0; the files store the ends only.
void expectOffsets(const CAE::VTKDataArray* ours, const Json::Value& theirs, const std::string& what)
{
    ASSERT_TRUE(ours) << what;
    ASSERT_EQ(ours->valueCount() + 1, theirs.size()) << what;
    for (Json::ArrayIndex i = 1; i < theirs.size(); ++i)
        ASSERT_EQ(ours->integerAt(i - 1), theirs[i].asInt64()) << what << " " << i;
}

void expectArrays(const std::vector<CAE::VTKDataArray>& ours, const Json::Value& theirs, const std::string& what)
{
    for (const Json::Value& a : theirs) {
        const std::string name = a["name"].asString();
        const CAE::VTKDataArray* mine = CAE::findDataArray(ours, name);
        ASSERT_TRUE(mine) << what << " array " << name;
        EXPECT_EQ(mine->numberOfComponents, a["components"].asInt()) << what << " " << name;
        expectValues(mine, a["values"], what + " " + name);
    }
}

void expectSame(const std::shared_ptr<CAE::VTKFile>& file, const Json::Value& vtk, const std::string& what)
{
    ASSERT_TRUE(file) << what;
    const CAE::VTKPiece* piece = nullptr;
    if (vtk["kind"] == "PolyData") {
        auto poly = std::dynamic_pointer_cast<CAE::VTKPolyDataFile>(file);
        ASSERT_TRUE(poly) << what;
        piece = &poly->piece;
        expectArrays(piece->cellData, vtk["cellData"], what + " cell data");
        // And the surface builds: every polygon fanned, every point in range.
        CAE::CAEPolyHostData host;
        ASSERT_TRUE(poly->buildHostData(host)) << what;
        EXPECT_FALSE(host.triangles.empty()) << what;
    } else {
        auto grid = std::dynamic_pointer_cast<CAE::VTKUnstructuredGridFile>(file);
        ASSERT_TRUE(grid) << what;
        piece = &grid->piece;
        expectValues(CAE::findDataArray(piece->cells, "types"), vtk["types"], what + " types");
        if (vtk.isMember("faces"))
            expectValues(CAE::findDataArray(piece->cells, "faces"), vtk["faces"], what + " faces");
        // Hexahedron 12, wedge 9, pyramid 8, tetrahedron 6 edges, and the two
        // polyhedra's face outlines (4 x 3 and 6 x 4).
        EXPECT_EQ(grid->buildCellEdgeIndices().size(), size_t(12 + 9 + 8 + 6 + 12 + 24) * 2) << what;
    }
    ASSERT_EQ(piece->points.size(), 1u) << what;
    expectValues(&piece->points.front(), vtk["points"], what + " points");
    expectOffsets(CAE::findDataArray(piece->cells, "offsets"), vtk["offsets"], what + " offsets");
    expectValues(CAE::findDataArray(piece->cells, "connectivity"), vtk["connectivity"], what + " connectivity");
    expectArrays(piece->pointData, vtk["pointData"], what + " point data");
}

TEST_F(VtkReference, EveryLayoutReadsAsVtkReadsIt)
{
    int compared = 0;
    for (const Json::Value& entry : manifest()) {
        const std::string name = entry["file"].asString();
        const Json::Value& vtk = entry["vtk"];
        if (vtk["kind"] == "vtkMultiBlockDataSet")
            continue;
        SCOPED_TRACE(name);
        expectSame(read(name), vtk, name);
        ++compared;
    }
    // Six layouts of each kind: ascii, inline, inline compressed, appended
    // raw (plain and compressed) and appended Base64.
    EXPECT_EQ(compared, 12);
}

TEST_F(VtkReference, MultiblockListsTheDataSetsVtkReads)
{
    const Json::Value* vtk = nullptr;
    for (const Json::Value& entry : manifest())
        if (entry["file"] == "result.vtm")
            vtk = &entry["vtk"];
    ASSERT_TRUE(vtk);
    auto file = std::dynamic_pointer_cast<CAE::VTKMultiBlockDataSetFile>(read("result.vtm"));
    ASSERT_TRUE(file);
    const std::vector<std::string> paths = file->childAddresses("", nullptr);
    const Json::Value& blocks = (*vtk)["blocks"];
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(paths.size(), 3u);
    // The top-level data sets in order, then the nested block's.
    expectSame(read(paths[0]), blocks[0], paths[0]);
    expectSame(read(paths[1]), blocks[1], paths[1]);
    EXPECT_EQ(blocks[2]["kind"], "vtkMultiBlockDataSet");
    ASSERT_EQ(file->blocks.size(), 1u);
    EXPECT_EQ(file->blocks[0].dataSets.size(), size_t(blocks[2]["blocks"].asInt()));
    EXPECT_TRUE(read(paths[2]));
}

} // namespace
