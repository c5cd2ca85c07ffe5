// The OBJ/MTL reader, the batched-model container and the import-library
// models on the worker side.

#include "Model/AssimpData.h"
#include "Model/B3dm.h"
#include "Model/ObjData.h"
#include "Tarv/EngineLogCapture.h"

#include <assimp/scene.h>
#include <gtest/gtest.h>

#include "Utils/CommaLocale.h"

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

using Model::ObjData;

bool read(ObjData& obj, const std::string& text, const std::string& url = "dir/m.obj")
{
    return obj.read(text.data(), text.size(), url, nullptr);
}

const ObjData::SubMesh& sub(const ObjData& obj, size_t group, const std::string& material = "Not defined")
{
    return obj.groups.at(group)->subMeshes.at(material);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(ObjReader, FacesFanAndShareCorners)
{
    ObjData obj;
    ASSERT_TRUE(read(obj, "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nv 0 1 0\r\nv -1 1 0\r\nf 1 2 3 4 5\r\n"));
    EXPECT_EQ(obj.basePath, "dir/");
    const ObjData::SubMesh& s = sub(obj, 0);
    // (1, 2, 3), (1, 3, 4), (1, 4, 5): five distinct corners.
    EXPECT_EQ(s.indices, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    EXPECT_EQ(s.vertexPositions.size(), 15u);
    // Smooth normals of a flat fan face +z.
    EXPECT_FLOAT_EQ(s.vertexNormals[2], 1.0f);
    EXPECT_FALSE(s.hasTexCoords);
}

// Concave faces are cut into triangles inside their outline: every
// triangle's centre lies inside the polygon, and the areas add up to its
// own. Written from corners next to the reflex one, where a fan would
// cover the notch or the star's gaps; in both windings and in the xz plane.
TEST(ObjReader, ConcaveFacesStayInsideTheirOutline)
{
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> corners;
        float area;
    };
    const Case cases[] = {
        {"L", {{2, 1}, {1, 1}, {1, 2}, {0, 2}, {0, 0}, {2, 0}}, 3},
        {"L clockwise", {{2, 0}, {0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}}, 3},
        {"arrow", {{0, 0}, {2, 1}, {4, 0}, {2, 3}}, 4},
        {"comb", {{0, 0}, {5, 0}, {5, 2}, {4, 2}, {4, 1}, {3, 1}, {3, 2}, {2, 2}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, 8},
    };
    // Even-odd test of a point against the polygon.
    auto inside = [](const std::vector<std::array<float, 2>>& poly, float x, float y) {
        bool in = false;
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
            if ((poly[i][1] > y) != (poly[j][1] > y) &&
                x < (poly[j][0] - poly[i][0]) * (y - poly[i][1]) / (poly[j][1] - poly[i][1]) + poly[i][0])
                in = !in;
        return in;
    };
    for (const Case& c : cases)
        for (bool xz : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (xz ? " in xz" : " in xy"));
            std::string text;
            std::string face = "f";
            for (size_t k = 0; k < c.corners.size(); ++k) {
                const auto& p = c.corners[k];
                text += xz ? "v " + std::to_string(p[0]) + " 0 " + std::to_string(p[1]) + "\n"
                           : "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " 0\n";
                face += " " + std::to_string(k + 1);
            }
            ObjData obj;
            ASSERT_TRUE(read(obj, text + face + "\n"));
            const ObjData::SubMesh& s = sub(obj, 0);
            ASSERT_EQ(s.indices.size(), (c.corners.size() - 2) * 3);
            float area = 0;
            for (size_t t = 0; t < s.indices.size(); t += 3) {
                float q[3][2];
                for (int k = 0; k < 3; ++k) {
                    const float* v = &s.vertexPositions[s.indices[t + size_t(k)] * 3];
                    q[k][0] = v[0];
                    q[k][1] = xz ? v[2] : v[1];
                }
                area += std::fabs((q[1][0] - q[0][0]) * (q[2][1] - q[0][1]) - (q[1][1] - q[0][1]) * (q[2][0] - q[0][0])) / 2;
                const float cx = (q[0][0] + q[1][0] + q[2][0]) / 3, cy = (q[0][1] + q[1][1] + q[2][1]) / 3;
                EXPECT_TRUE(inside(c.corners, cx, cy)) << "triangle " << t / 3 << " centre " << cx << ", " << cy;
            }
            EXPECT_NEAR(area, c.area, 1e-4);
        }
}

TEST(ObjReader, NegativeReferencesNormalsAndTextureCoordinates)
{
    ObjData obj;
    ASSERT_TRUE(read(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 1 0 0\nvt 0.25 0.75\n"
                          "f -3 -2 -1\n"
                          "g second\nusemtl red\nf 1/1/1 2/1/1 3/1/2\n"
                          "g\nf 1//1 2//1 3//1\n"));
    ASSERT_EQ(obj.groups.size(), 3u);
    EXPECT_EQ(obj.groups[1]->name, "second");
    EXPECT_EQ(obj.groups[2]->name, "");
    EXPECT_EQ(sub(obj, 0).vertexPositions[3], 1.0f);
    const ObjData::SubMesh& s = sub(obj, 1, "red");
    ASSERT_TRUE(s.hasTexCoords);
    EXPECT_FLOAT_EQ(s.vertexTexCoords[0], 0.25f);
    EXPECT_FLOAT_EQ(s.vertexTexCoords[1], 0.25f);  // v flipped
    // The same position with another normal is another vertex.
    EXPECT_EQ(s.vertexPositions.size() / 3, 3u);
    EXPECT_FLOAT_EQ(s.vertexNormals[6], 1.0f);  // third corner's normal (1, 0, 0)
    // "g" resets the material to "Not defined".
    EXPECT_TRUE(obj.groups[2]->subMeshes.count("Not defined"));
    EXPECT_TRUE(obj.materials.count("red"));  // a placeholder for the unknown name
}

TEST(ObjReader, MaterialLibraryStatements)
{
    ObjData mtl;
    ASSERT_TRUE(read(mtl, "# colours\nnewmtl a\nKd 1 0 0\nKa 0.5 0.5 0.5\nnewmtl a\nKd 0 1 0\n", "m.mtl"));
    ASSERT_TRUE(mtl.materials.count("a"));
    // The second "newmtl a" is refused, so its Kd changes the current one.
    EXPECT_EQ(mtl.materials["a"]->diffuse[1], 1.0f);
    EXPECT_EQ(mtl.materials["a"]->ambient[0], 0.5f);
    EXPECT_EQ(mtl.materials["a"]->diffuse[3], 1.0f);
}

// A host may run with a decimal comma (Qt adopts the user's locale): files
// still write a full stop, and the reader takes every digit of it, in the
// model and its materials.
TEST(ObjReader, NumbersKeepTheirFullStopUnderACommaLocale)
{
    ObjData obj, mtl;
    bool readObj = false, readMtl = false;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        readObj = read(obj, "v 1.5 -2.25 1e-3\nv 10.125 0 0\nv 0 0.5 0\nvt 0.25 0.75\nf 1/1 2/1 3/1\n");
        readMtl = read(mtl, "newmtl a\nKd 0.5 0.25 1\n", "m.mtl");
    }
    ASSERT_TRUE(readObj);
    const std::vector<float>& p = sub(obj, 0).vertexPositions;
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[0], 1.5f);
    EXPECT_EQ(p[1], -2.25f);
    EXPECT_EQ(p[2], 1e-3f);
    EXPECT_EQ(p[3], 10.125f);
    EXPECT_EQ(p[7], 0.5f);
    EXPECT_FLOAT_EQ(sub(obj, 0).vertexTexCoords[0], 0.25f);
    ASSERT_TRUE(readMtl);
    ASSERT_TRUE(mtl.materials.count("a"));
    EXPECT_EQ(mtl.materials["a"]->diffuse[0], 0.5f);
    EXPECT_EQ(mtl.materials["a"]->diffuse[1], 0.25f);
}

// Material names as editors write them hold spaces: two that share their
// first word stay two materials, and the faces keep each its own.
TEST(ObjReader, MaterialNamesRunToTheEndOfTheLine)
{
    ObjData mtl;
    ASSERT_TRUE(read(mtl, "newmtl Hard Shiny\r\nKd 1 0 0\r\nnewmtl  Hard Matte \r\nKd 0 1 0\r\n", "m.mtl"));
    ASSERT_TRUE(mtl.materials.count("Hard Shiny") && mtl.materials.count("Hard Matte"));
    EXPECT_EQ(mtl.materials["Hard Shiny"]->diffuse[0], 1.0f);
    EXPECT_EQ(mtl.materials["Hard Matte"]->diffuse[1], 1.0f);
    ObjData obj;
    ASSERT_TRUE(read(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl Hard Shiny\nf 1 2 3\nusemtl\tHard Matte  \nf 3 2 1\n"));
    EXPECT_EQ(sub(obj, 0, "Hard Shiny").indices.size(), 3u);
    EXPECT_EQ(sub(obj, 0, "Hard Matte").indices.size(), 3u);
}

TEST(ObjReader, BadReferencesAreSkipped)
{
    ObjData obj;
    ASSERT_TRUE(read(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\nf 0 1 2\nf -4 1 2\nf 1/5 2/1 3/1\nf 1 2 3\n"
                          "f a b c\nf 1 2\n"));
    EXPECT_EQ(obj.skippedFaces, 5u);
    EXPECT_EQ(sub(obj, 0).indices.size(), 3u);
}

TEST(ObjReader, SampleCubeWithMaterials)
{
    const std::vector<uint8_t> text = readFile(std::string(MODELS_DATA) + "/cube.obj");
    ObjData obj;
    ASSERT_TRUE(obj.read(reinterpret_cast<const char*>(text.data()), text.size(), "cube.obj", nullptr));
    ASSERT_EQ(obj.groups.size(), 2u);
    const auto& subs = obj.groups[1]->subMeshes;
    ASSERT_EQ(subs.size(), 3u);
    size_t triangles = 0;
    for (const auto& s : subs)
        triangles += s.second.indices.size() / 3;
    EXPECT_EQ(triangles, 12u);
}

// ------------------------------------------------------------ B3DM ---

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A container around the sample GLB with the given header fields.
std::vector<uint8_t> b3dm(const std::vector<uint32_t>& fields, const std::string& a, const std::string& b,
                          const std::vector<uint8_t>& binary = {})
{
    std::vector<uint8_t> out = {'b', '3', 'd', 'm'};
    put32(out, 1);
    put32(out, 0);
    for (uint32_t f : fields)
        put32(out, f);
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), binary.begin(), binary.end());
    const std::vector<uint8_t> glb = readFile(std::string(MODELS_DATA) + "/BoxTextured.glb");
    out.insert(out.end(), glb.begin(), glb.end());
    return out;
}

TEST(B3dmModel, HeaderLayoutsAndBatchTable)
{
    const std::string feature = R"({"BATCH_LENGTH": 3, "RTC_CENTER": [1, 2]})";
    const std::string batch = R"({"name": ["a", "b", "c"], "height": [1, 2.5, 3], "short": [1, 2],
        "info": [{"a": {"b": 1}, "c": [4, 5]}, {}, 7],
        "pos": {"byteOffset": 8, "componentType": "UNSIGNED_SHORT", "type": "VEC3"},
        "odd": {"byteOffset": 0, "componentType": "HALF", "type": "SCALAR"}})";
    std::vector<uint8_t> binary(8 + 3 * 6, 0);
    const uint16_t third[3] = {7, 8, 9};
    std::memcpy(binary.data() + 8 + 12, third, 6);
    auto data = b3dm({static_cast<uint32_t>(feature.size()), 0, static_cast<uint32_t>(batch.size()),
                      static_cast<uint32_t>(binary.size())},
                     feature, batch, binary);
    Model::B3dm model;
    ASSERT_TRUE(model.loadB3dm(data.data(), data.size(), "t.b3dm", nullptr)) << model.loadError;
    EXPECT_EQ(model.batchLength, 3u);
    EXPECT_TRUE(model.zUp);
    EXPECT_EQ(model.batchColors, (std::vector<uint32_t>(3, 0xFFFFFFFFu)));
    ASSERT_TRUE(model.batchProperties.count("name"));
    EXPECT_EQ(model.batchProperties["name"]->strings[2], "c");
    EXPECT_EQ(model.batchProperties["height"]->numbers[1], 2.5);
    EXPECT_FALSE(model.batchProperties.count("short"));  // wrong size: ignored
    const auto& info = *model.batchProperties["info"];
    EXPECT_EQ(info.kind, Model::BatchObject::Objects);
    EXPECT_EQ(info.objects[0].at("a.b").asInt(), 1);
    EXPECT_EQ(info.objects[0].at("c[1]").asInt(), 5);
    EXPECT_TRUE(info.objects[2].empty());
    EXPECT_EQ(model.binaryElement(*model.batchProperties["pos"], 2), (std::vector<double>{7, 8, 9}));
    EXPECT_TRUE(model.binaryElement(*model.batchProperties["pos"], 3).empty());  // past the section
    EXPECT_TRUE(model.binaryElement(*model.batchProperties["odd"], 0).empty());
    // The RTC centre (1, 2, 0) moves the top node; mipmapping filters are gone.
    EXPECT_NEAR(model.nodeInstances[0].worldMatrix[12], 1.0, 1e-9);
    EXPECT_NEAR(model.nodeInstances[0].worldMatrix[13], 2.0, 1e-9);
    for (const auto& s : model.document->samplers)
        EXPECT_EQ(s.minFilter, 9729);

    // The 20-byte layout: batch length and batch table length in the header.
    const std::string legacy = R"({"id": [1, 2]})";
    Model::B3dm twenty;
    // Rebuilt by hand: 20-byte header, then the batch table, then the glTF.
    std::vector<uint8_t> bytes = {'b', '3', 'd', 'm'};
    put32(bytes, 1);
    put32(bytes, 0);
    put32(bytes, 2);
    put32(bytes, static_cast<uint32_t>(legacy.size()));
    bytes.insert(bytes.end(), legacy.begin(), legacy.end());
    const std::vector<uint8_t> glb = readFile(std::string(MODELS_DATA) + "/BoxTextured.glb");
    bytes.insert(bytes.end(), glb.begin(), glb.end());
    // Offset 20 holds the first bytes of the batch table, '{"id' = 0x6469227B >= 570425344.
    ASSERT_TRUE(twenty.loadB3dm(bytes.data(), bytes.size(), "t.b3dm", nullptr)) << twenty.loadError;
    EXPECT_EQ(twenty.batchLength, 2u);
    EXPECT_EQ(twenty.batchProperties["id"]->numbers[1], 2.0);
}

TEST(B3dmModel, BadContainers)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"too small", std::vector<uint8_t>(19, 0), "too small"},
        {"sections past the end", b3dm({100000, 0, 0, 0}, "", ""), "run past the end"},
        {"huge batch length", b3dm({32, 0, 0, 0}, R"({"BATCH_LENGTH": 2000000000}    )", ""), "batch length"},
        {"broken glTF", [] {
             auto b = b3dm({0, 0, 0, 0}, "", "");
             b[28] = 'x';
             return b;
         }(), "Not a glTF file."},
    };
    for (const Case& c : cases) {
        Model::B3dm model;
        EXPECT_FALSE(model.loadB3dm(c.bytes.data(), c.bytes.size(), "t.b3dm", nullptr)) << c.name;
        EXPECT_NE(model.loadError.find(c.error), std::string::npos) << c.name << ": " << model.loadError;
    }
    // A feature or batch table that does not parse: a warning that names
    // the file, no batches.
    const std::string broken = "{ not json";
    auto data = b3dm({static_cast<uint32_t>(broken.size()), 0, 0, 0}, broken, "");
    SdkTesting::EngineLogLines log;
    Model::B3dm model;
    EXPECT_TRUE(model.loadB3dm(data.data(), data.size(), "t.b3dm", nullptr)) << model.loadError;
    EXPECT_EQ(model.batchLength, 0u);
    EXPECT_EQ(log.count("B3DM: t.b3dm: its feature table is no JSON object"), 1u) << log.all();
    auto batch = b3dm({0, 0, static_cast<uint32_t>(broken.size()), 0}, "", broken);
    Model::B3dm batched;
    EXPECT_TRUE(batched.loadB3dm(batch.data(), batch.size(), "u.b3dm", nullptr)) << batched.loadError;
    EXPECT_EQ(log.count("B3DM: u.b3dm: its batch table is no JSON object"), 1u) << log.all();
}

// ------------------------------------------------------------ Assimp ---

TEST(ImportedModel, FanTriangulation)
{
    const uint32_t quad[4] = {0, 1, 2, 3}, pentagon[5] = {0, 1, 2, 3, 4}, line[2] = {0, 1};
    std::vector<uint32_t> out;
    Model::fanTriangulate(quad, 4, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3}));
    out.clear();
    Model::fanTriangulate(pentagon, 5, out);
    EXPECT_EQ(out, (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
    out.clear();
    Model::fanTriangulate(line, 2, out);
    EXPECT_TRUE(out.empty());
}

// Formats read through the importer keep their polygons: a concave face
// (an L written from the corner next to its notch, where a fan covers the
// notch) beside a triangle, as PLY and as OFF, is cut inside its outline.
TEST(ImportedModel, ConcavePolygonsOfPlyAndOffStayInsideTheirOutline)
{
    const std::string corners = "2 1 0\n1 1 0\n1 2 0\n0 2 0\n0 0 0\n2 0 0\n3 0 0\n4 0 0\n3 1 0\n";
    const std::string faces = "6 0 1 2 3 4 5\n3 6 7 8\n";
    const std::pair<const char*, std::string> files[] = {
        {"l.ply", "ply\nformat ascii 1.0\nelement vertex 9\nproperty float x\nproperty float y\nproperty float z\n"
                  "element face 2\nproperty list uchar int vertex_indices\nend_header\n" +
                      corners + faces},
        {"L.OFF", "OFF\n9 2 0\n" + corners + faces},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.first);
        Model::AssimpData model;
        const std::string& text = file.second;
        ASSERT_TRUE(model.import(reinterpret_cast<const uint8_t*>(text.data()), text.size(), file.first))
            << model.loadError;
        ASSERT_TRUE(model.scene() && model.scene()->mNumMeshes == 1u);
        const aiMesh& mesh = *model.scene()->mMeshes[0];
        std::vector<uint32_t> indices;
        Model::triangulateMeshFaces(mesh, indices);
        ASSERT_EQ(indices.size(), 5u * 3);
        double area = 0;
        for (size_t t = 0; t < indices.size(); t += 3) {
            const aiVector3D& a = mesh.mVertices[indices[t]];
            const aiVector3D& b = mesh.mVertices[indices[t + 1]];
            const aiVector3D& c = mesh.mVertices[indices[t + 2]];
            area += std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
            const double cx = (a.x + b.x + c.x) / 3, cy = (a.y + b.y + c.y) / 3;
            EXPECT_FALSE(cx > 1 && cx < 2 && cy > 1 && cy < 2) << "triangle " << t / 3 << " in the notch";
        }
        EXPECT_NEAR(area, 3.5, 1e-5);
    }
}

TEST(ImportedModel, StlImportsAndGarbageIsRefused)
{
    const std::vector<uint8_t> stl = readFile(std::string(MODELS_DATA) + "/triangle.stl");
    Model::AssimpData model;
    ASSERT_TRUE(model.import(stl.data(), stl.size(), "dir/triangle.stl")) << model.loadError;
    ASSERT_TRUE(model.scene());
    EXPECT_EQ(model.scene()->mNumMeshes, 1u);

    const std::string junk = "solid x\n  facet normal\n    outer loop vertex 1";
    Model::AssimpData bad;
    EXPECT_FALSE(bad.import(reinterpret_cast<const uint8_t*>(junk.data()), junk.size(), "junk.ifc"));
    EXPECT_NE(bad.loadError.find("Assimp failed to load url 'junk.ifc'"), std::string::npos);
}

// A mesh the model cannot draw is skipped with a message that names its file.
TEST(ImportedModel, AMeshOfLinesIsSkippedByFileAndMesh)
{
    const std::string lines = "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2 3\n";
    Model::AssimpData model;
    ASSERT_TRUE(model.import(reinterpret_cast<const uint8_t*>(lines.data()), lines.size(), "dir/wire.obj"))
        << model.loadError;
    SdkTesting::EngineLogLines log;
    ASSERT_TRUE(model.activate());
    EXPECT_TRUE(model.meshes.empty());
    EXPECT_EQ(log.count("dir/wire.obj: mesh 0 has no faces of three corners or more"), 1u) << log.all();
}

} // namespace
