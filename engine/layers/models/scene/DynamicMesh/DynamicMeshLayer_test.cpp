#include "DynamicMesh/DynamicMeshLayer.h"

#include <cmath>
#include <cstring>

#include "NavigationTest/InputLayerTesting.h"
#include "Tarv/EngineCore.h"

namespace {

class DynamicMeshTest : public NavigationTesting::InputLayerTest<DynamicMesh::DynamicMeshLayer> {
protected:
    void SetUp() override
    {
        InputLayerTest::SetUp();
        Tarv::setApiThread(true);
        layer->mType = "DynamicMesh";
        layer->mName = "m";
    }
    void TearDown() override
    {
        Tarv::setApiThread(false);
        InputLayerTest::TearDown();
    }
    // The reply text of a command that must fail.
    std::string refusal(const std::string& name, const std::string& params)
    {
        Json::Value reply;
        EXPECT_FALSE(command(name, params, &reply)) << params;
        return reply.toStyledString();
    }
};

TEST(DynamicMeshColors, PackColorLimitsAndTruncates)
{
    const float red[4] = {1, 0, 0, 1}, odd[4] = {2, -1, 0.5f, std::nanf("")};
    EXPECT_EQ(DynamicMesh::packColor(red), 0xFF0000FFu);
    EXPECT_EQ(DynamicMesh::packColor(odd), 255u | (0u << 8) | (127u << 16) | (255u << 24));
}

TEST(DynamicMeshArrays, LoaderAcceptsOnlyWholeArrays)
{
    // Header: magic, buffer size, element type, element count, first element.
    const auto buffer = [](const char* magic, uint32_t type, uint32_t count, size_t elementBytes) {
        std::vector<uint8_t> b(20 + elementBytes, 0);
        std::memcpy(b.data(), magic, 4);
        const uint32_t size = static_cast<uint32_t>(b.size());
        std::memcpy(&b[4], &size, 4);
        std::memcpy(&b[8], &type, 4);
        std::memcpy(&b[12], &count, 4);
        return b;
    };
    Tarv::Array out;
    const std::vector<uint8_t> good = buffer("tvAr", 5, 3, 12);
    ASSERT_TRUE(DynamicMesh::ArrayLoader::parse(good.data(), good.size(), out));
    EXPECT_EQ(out.elementType, 5u);
    EXPECT_EQ(out.elementCount, 3u);
    struct Case {
        std::vector<uint8_t> bytes;
        const char* what;
    } cases[] = {
        {buffer("tvAX", 5, 3, 12), "wrong magic"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 12), "shorter than 16 bytes"},
        {buffer("tvAr", 5, 0, 0), "no element bytes"},
        {buffer("tvAr", 5, 4, 12), "fewer bytes than the header announces"},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(DynamicMesh::ArrayLoader::parse(c.bytes.data(), c.bytes.size(), out)) << c.what;
}

TEST_F(DynamicMeshTest, SetMeshRefusesBadInputWithTheMessages)
{
    struct Case {
        const char* params;
        const char* message;
    } cases[] = {
        {R"({"vertices": []})", "'vertices' must be an non-empty array."},
        {R"({"vertices": [0,0,0, 1,0,0], "texcoords": [0,0]})", "The number of texture coordinates and vertices must match."},
        {R"({"vertices": [0,0,0, 1,0,0, 0,1,0], "triangleindices": [0, 1, 3]})",
         "The values in 'triangleindices' are incorrect. They must be in the range [0, numVertices-1]."},
        {R"({"vertices": [0,0,0, 1,0,0, 0,1,0], "edgeindices": [0, -1]})",
         "The values in 'edgeindices' are incorrect."},
        {R"({"vertices": [0,0,0], "pointindices": 0})", "The 'pointindices' node must be an array."},
        {R"({"vertices": [0,0,0], "elementids": [16777216]})",
         "The values in 'elementids' are incorrect. They must be in the range [0, 16777215]."},
        {R"({"vertices": [0,0,0, 1,0,0], "elementids": [5, 6], "edgeindices": [0, 1]})",
         "Edge number 0 has non-matching element ids 5 and 6."},
        {R"({"vertices": [0,0,0, 1,0,0, 0,1,0], "elementids": [5, 5, 6], "triangleindices": [0, 1, 2]})",
         "Triangle number 0 has non-matching element ids 5, 5, 6."},
        {R"({"vertices": [0,0,0], "colortable": [[1,0,0]], "colorindices": [1]})", "Invalid color index. Out of range."},
        {R"({"vertices": [0,0,0], "textures": []})", "The number of textures must be in the range [1, 16]."},
        {R"({"vertices": [0,0,0], "textures": [{"name": "a"}, {"name": "a"}]})",
         "Each texture node must have a unique 'name' identifier."},
        {R"({"vertices": [0,0,0, 1,0,0, 0,1,0], "triangleindices": [0,1,2], "textures": [{"name": "a"}],
             "triangletextureids": [1]})",
         "The elements in 'triangletextures' must have values in the range [0, numTextures-1]."},
    };
    for (const Case& c : cases)
        EXPECT_NE(refusal("setMesh", c.params).find(c.message), std::string::npos) << c.params;
    std::string seventeen = R"({"vertices": [0,0,0], "textures": [)";
    for (int i = 0; i < 17; ++i)
        seventeen += std::string(i ? "," : "") + "{\"name\": \"t" + std::to_string(i) + "\"}";
    EXPECT_NE(refusal("setMesh", seventeen + "]}").find("[1, 16]"), std::string::npos);

    // A bad colour table is reported but does not fail the command; the
    // default colour fills in.
    Json::Value reply;
    ASSERT_TRUE(command("setMesh", R"({"vertices": [0,0,0, 1,0,0], "colortable": [[2, 0, 0]], "elementids": [16777215, 1]})",
                        &reply));
    EXPECT_NE(reply.toStyledString().find("Invalid color value. Must be in [0.0, 1.0]."), std::string::npos);
    EXPECT_EQ(layer->vertexCount, 2u);
    ASSERT_EQ(layer->vertexColors.size(), 2u);
    EXPECT_EQ(layer->vertexColors[0], 180u | (104u << 8) | (255u << 16) | (255u << 24));

    // Runs outside the mesh are refused rather than written past its end.
    EXPECT_NE(refusal("modifyVertexRange", R"({"offset": 1, "vertices": [0,0,0, 1,1,1]})").find("outside the mesh"),
              std::string::npos);
    EXPECT_NE(refusal("modifyVertexRange", R"({"offset": 0, "vertices": []})").find("'vertices' must be an array."),
              std::string::npos);
    ASSERT_TRUE(command("modifyVertexRange",
                        R"({"offset": 1, "vertices": [0,0,0], "colortable": [[1,0,0]], "colorindices": [0]})"));
    EXPECT_EQ(layer->vertexColors[1], 0xFF0000FFu);
    EXPECT_NE(refusal("requestTextureLoad", R"({"name": "nope"})").find("The texture 'name' is invalid."),
              std::string::npos);

    // The handlers that create device data refuse other threads.
    Tarv::setApiThread(false);
    EXPECT_NE(refusal("configure", "{}").find("must be called from the same thread"), std::string::npos);
}

TEST_F(DynamicMeshTest, RenderOptionsMatrixAndBox)
{
    ASSERT_TRUE(command("setRenderOptions", R"({"min": [0,0,0,0], "max": [2,4,8,1], "cull-mode": "front",
                                               "color-table": [1,0,0,1, 0,1], "use-alpha": false, "contrast": 2})"));
    const Render::LineCloudOptions& o = layer->options;
    EXPECT_EQ(o.valueScale[0], 0.5f);
    EXPECT_EQ(o.valueScale[2], 0.125f);
    EXPECT_EQ(o.valueOffset[1], 0.0f);
    EXPECT_EQ(layer->cullMode, 1);
    ASSERT_EQ(o.colorTable.size(), 1u);
    EXPECT_EQ(o.colorTableScale[0], 0.0f);
    EXPECT_EQ(o.colorTableOffset[0], 0.5f);
    EXPECT_TRUE(o.flags & Render::LineCloudOptions::IgnoreAlpha);
    EXPECT_TRUE(o.flags & Render::LineCloudOptions::ContrastBrightness);
    // "min" alone: "scale" and "offset" are read instead.
    ASSERT_TRUE(command("setRenderOptions", R"({"min": [1,1,1,1], "scale": [3,3,3,3], "cull-mode": "none"})"));
    EXPECT_EQ(o.valueScale[0], 3.0f);
    EXPECT_EQ(layer->cullMode, 2);
    // An unknown point type fails, keeping what came before it.
    EXPECT_NE(refusal("setRenderOptions", R"({"color-matrix": [2], "point-type": "Square"})").find("Invalid 'point-type'. "),
              std::string::npos);
    EXPECT_EQ(o.colorMatrix[0], 2.0f);

    // The world box follows the matrix.
    ASSERT_TRUE(command("setMesh", R"({"vertices": [0,0,0], "aabb": [0,0,0, 1,2,3]})"));
    ASSERT_TRUE(command("setMatrix", R"({"matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 100,0,0,1]})"));
    EXPECT_EQ(layer->worldBox[0], 100);
    EXPECT_EQ(layer->worldBox[3], 101);
    EXPECT_EQ(layer->worldBox[4], 2);
    ASSERT_TRUE(command("setMatrix", "{}"));
    EXPECT_EQ(layer->worldBox[0], 100);
}

TEST_F(DynamicMeshTest, ArrayRequestsAndPendingUpdates)
{
    EXPECT_EQ(layer->arrayAddress("coloredvertices"), "array://coloredvertices?&layerType=DynamicMesh&layerName=m&layerId=1");
    ASSERT_TRUE(command("requestMeshLoad", R"({"arrays": [{"name": "coloredvertices"}, {"name": "triangleindices"}]})"));
    EXPECT_TRUE(layer->coloredTrianglesMode);
    EXPECT_TRUE(layer->loading);
    EXPECT_TRUE(layer->resetBuffersPending);
    EXPECT_EQ(layer->pendingLoads.size(), 2u);
    EXPECT_FALSE(command("requestMeshLoad", R"({"arrays": [{"url": "x"}]})"));
    // Nothing serves the arrays here, so the first update stays pending.
    ASSERT_TRUE(command("requestMeshUpdate", R"({"arrays": [{"name": "alpha"}]})"));
    EXPECT_FALSE(command("requestMeshUpdate", R"({"arrays": [{"name": "alpha"}]})"));
    EXPECT_FALSE(command("requestMeshUpdate", "{}"));  // still pending
}

} // namespace
