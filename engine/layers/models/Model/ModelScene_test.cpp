// The model layer as a host drives it: kterra-run scripts create "Model"
// layers, load sample models through the resource manager and draw them with
// the model shader on the machine's OpenGL.

#include "Scene/SceneTest.h"

#include <json/value.h>

namespace {

class ModelScene : public OrqTesting::SceneTest {
protected:
    // The reply of a script step (its index in the script).
    Json::Value replyOf(int step) const
    {
        for (const Json::Value& r : replies())
            if (r["step"].asInt() == step)
                return r;
        return Json::Value();
    }
    static int brightness(const uint8_t* p) { return p[0] + p[1] + p[2]; }
};

TEST_F(ModelScene, TexturedGltfAndGlbBoxesAreLoadedPlacedAndLit)
{
    RUN_SCENE("gltf_box.json");
    // Both files were loaded and announced once each.
    const auto loaded = events("model-loaded");
    ASSERT_EQ(loaded.size(), 2u) << log();
    EXPECT_EQ(loaded[0]["event"]["layer-id"].asInt(), 5);

    // Per-channel tolerance 6 for llvmpipe's rounding, at most 12 pixels beyond.
    expectGolden("box.png", "gltf_box.golden.png", 6, 12);
    const OrqTesting::Image shot = this->shot("box.png");
    ASSERT_EQ(shot.width, 64);
    // The background corner keeps the clear colour; both boxes are lit and
    // textured (not black, not the clear colour).
    const uint8_t* corner = shot.at(1, 1);
    EXPECT_NEAR(corner[0], 51, 2);
    EXPECT_NEAR(corner[2], 77, 2);
    for (int x : {20, 44}) {
        const uint8_t* p = shot.at(x, 26);
        EXPECT_GT(brightness(p), 200) << "x " << x;
        EXPECT_NE(p[2], corner[2]) << "x " << x;
    }

    // Queries: the box of the GLB after its move by +0.6 in x, the placement
    // of the other, its asset description, and a ray down the z axis.
    const Json::Value queries = replyOf(5)["reply"];
    ASSERT_TRUE(queries.isArray()) << replyOf(5).toStyledString();
    const Json::Value box = queries[0][0]["aabb"];
    EXPECT_NEAR(box["min"][0].asDouble(), 0.1, 1e-6);
    EXPECT_NEAR(box["max"][0].asDouble(), 1.1, 1e-6);
    EXPECT_NEAR(box["max"][1].asDouble(), 0.5, 1e-6);
    EXPECT_NEAR(queries[1][0]["x"].asDouble(), -0.6, 1e-9);
    EXPECT_EQ(queries[2][0]["type"].asString(), "gltf");
    EXPECT_EQ(queries[2][0]["version"].asString(), "2.0");
    EXPECT_TRUE(queries[2][0]["animations"].isNull());
    const Json::Value hit = queries[3][0];
    EXPECT_EQ(hit["id"].asInt(), 2);
    EXPECT_NEAR(hit["intersection"][2].asDouble(), 0.5, 1e-6);
    EXPECT_EQ(queries[4][0]["id"].asInt(), 2);
}

} // namespace
