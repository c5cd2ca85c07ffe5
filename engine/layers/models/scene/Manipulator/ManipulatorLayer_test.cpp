#include "Manipulator/ManipulatorLayer.h"

#include <cmath>

#include "NavigationTest/InputLayerTesting.h"
#include "Tarv/EngineLogCapture.h"

namespace {

using Manipulator::Vec3;
namespace G = Manipulator::Geometry;

class ManipulatorTest : public NavigationTesting::InputLayerTest<Manipulator::ManipulatorLayer> {
protected:
    void SetUp() override
    {
        InputLayerTest::SetUp();
        composite->camera.lookAt({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
        composite->camera.setPerspective(60, 0.1, 100);
        composite->camera.update();
        composite->viewportWidth = 100;
        composite->viewportHeight = 80;
    }
    Manipulator::ManipulatorObject& only()
    {
        EXPECT_EQ(layer->manipulators.size(), 1u);
        return *layer->manipulators.begin()->second;
    }
    // The window point of a world point.
    Vec3 screen(const Vec3& world)
    {
        Foundation::Vector3<double> p = world;
        EXPECT_TRUE(composite->camera.project(p));
        return {p.x, p.y, p.z};
    }
    bool press(const Vec3& at) { return input(8, static_cast<float>(at.x), static_cast<float>(at.y)); }
    // The modes take the movement as the amount the window point decreases by.
    bool dragTo(const Vec3& from, const Vec3& to)
    {
        return input(3, static_cast<float>(to.x), static_cast<float>(to.y), static_cast<float>(from.x - to.x),
                     static_cast<float>(from.y - to.y));
    }
    std::string log(const std::string& name, const std::string& params)
    {
        Json::Value reply;
        command(name, params, &reply);
        return reply.toStyledString();
    }
};

TEST_F(ManipulatorTest, GeometryHelpers)
{
    const Manipulator::Mat x = G::axisFrame(0), y = G::axisFrame(1), other = G::axisFrame(5);
    const Vec3 zToX = G::transformDirection(x, {0, 0, 1}), xToMinusZ = G::transformDirection(x, {1, 0, 0});
    EXPECT_NEAR(zToX.x, 1, 1e-12);
    EXPECT_NEAR(xToMinusZ.z, -1, 1e-12);
    EXPECT_EQ(y, other);
    EXPECT_EQ(G::transformDirection(y, {0, 0, 1}).y, 1);
    double t = 0;
    ASSERT_TRUE(G::rayTorusIntersection({5, 0, 0}, {-1, 0, 0}, 1, 0.04, t));
    EXPECT_NEAR(t, 3.96, 1e-9);
    EXPECT_FALSE(G::rayTorusIntersection({5, 0, 3}, {-1, 0, 0}, 1, 0.04, t));  // passes above the ring
    EXPECT_FALSE(G::rayTorusIntersection({5, 0, 0}, {1, 0, 0}, 1, 0.04, t));   // ring behind the origin
    EXPECT_EQ(G::rayPlaneParameter({0, 0, 0}, {0, 0, 1}, {0, 0, 5}, {1, 0, 0}), -1);
    double s = 0, u = 0;
    EXPECT_NEAR(G::closestLinePoints({0, 1, 0}, {1, 0, 0}, {3, 0, 0}, {0, 0, 1}, s, u), 1, 1e-12);
    EXPECT_NEAR(s, 3, 1e-12);
    EXPECT_NEAR(u, 0, 1e-12);
}

TEST_F(ManipulatorTest, CommandsAndTheirRefusals)
{
    // No manipulators: no state, and the deprecated array form adds nothing.
    EXPECT_FALSE(command("getManipulatorState", "{}"));
    EXPECT_TRUE(command("configure", "[]"));
    EXPECT_TRUE(layer->manipulators.empty());
    EXPECT_TRUE(command("showDebugInfo", "{}"));

    ASSERT_TRUE(command("configure", R"({"configurations": [{"name": "a", "type": ["translation", "rotation"]},
                                                             {"name": "b", "type": "Translation"}]})"));
    ASSERT_TRUE(command("addManipulator", R"({"name": "a", "type": ["translation", "rotation"]})"));
    EXPECT_EQ(layer->manipulators.size(), 2u);
    EXPECT_TRUE(layer->find("b")->modes.empty());  // names are case-sensitive
    ASSERT_TRUE(command("changeManipulator", R"({"name": "b", "type": "scale"})"));
    EXPECT_EQ(layer->find("b")->getModeTypes(), std::vector<int32_t>{Manipulator::Scale});
    EXPECT_FALSE(command("changeManipulator", R"({"name": "nobody", "type": "scale"})"));
    ASSERT_TRUE(command("destroyManipulator", R"({"name": "b"})"));
    EXPECT_FALSE(command("destroyManipulator", R"({"name": "b"})"));

    Json::Value state = answer("getManipulatorState");
    ASSERT_EQ(state["transforms"].size(), 1u);
    const Json::Value& a = state["transforms"][0];
    EXPECT_EQ(a["type"][0].asString(), "translation");
    EXPECT_EQ(a["type"][1].asString(), "rotation");
    EXPECT_TRUE(a.isMember("matrix") && a.isMember("scale") && a.isMember("local-orientation"));
    EXPECT_FALSE(a.isMember("longitude"));  // no projection on this composite
    EXPECT_EQ(state["layer-id"].asInt(), 1);
    ASSERT_TRUE(command("addManipulator", R"({"name": "a", "callback-fields": ["position", "bogus"]})"));
    state = answer("getManipulatorState");
    EXPECT_EQ(state["transforms"][0].getMemberNames(), (std::vector<std::string>{"name", "position"}));
    ASSERT_TRUE(command("addManipulator", R"({"name": "a"})"));  // without the key: every field again
    EXPECT_TRUE(answer("getManipulatorState")["transforms"][0].isMember("matrix"));

    // Orientation: yaw alone turns about z; a short array counts as given
    // and changes nothing.
    ASSERT_TRUE(command("setManipulatorOrientation", R"({"name": "a", "yaw": 90})"));
    const Manipulator::Mat& o = only().state.orientation;
    EXPECT_NEAR(o.at(1, 0), 1, 1e-12);
    EXPECT_NEAR(o.at(0, 1), -1, 1e-12);
    ASSERT_TRUE(command("setManipulatorOrientation", R"({"name": "a", "orientation": [1, 2, 3]})"));
    EXPECT_NEAR(only().state.orientation.at(1, 0), 1, 1e-12);
    EXPECT_FALSE(command("setManipulatorOrientation", R"({"name": "a"})"));
    EXPECT_FALSE(command("setManipulatorPosition", R"({"name": "a", "longitude": 10, "latitude": 50})"));
    // A name the layer does not hold: true, as hosts expect, with a warning
    // in the reply that nothing changed.
    EXPECT_TRUE(command("setManipulatorPosition", R"({"name": "nobody", "position": [1, 2, 3]})"));
    EXPECT_NE(log("setManipulatorPosition", R"({"name": "nobody", "position": [1, 2, 3]})")
                  .find("setManipulatorPosition: no manipulator is named 'nobody'; the position changed nothing."),
              std::string::npos);
    EXPECT_NE(log("setManipulatorOrientation", R"({"name": "nobody", "yaw": 5})")
                  .find("setManipulatorOrientation: no manipulator is named 'nobody'; the orientation changed nothing."),
              std::string::npos);
    EXPECT_EQ(log("setManipulatorOrientation", R"({"name": "a", "yaw": 90})").find("warning"), std::string::npos);

    // Limiter: both corners required; a minimum above the maximum gives the maximum.
    EXPECT_FALSE(command("setMovementLimiter", R"({"name": "a", "min": [0, 0, 0]})"));
    EXPECT_FALSE(command("setMovementLimiter", R"({"name": "zz", "min": [0, 0, 0], "max": [1, 1, 1]})"));
    ASSERT_TRUE(command("setMovementLimiter", R"({"name": "a", "min": [0, 0, 0], "max": [-1, 5, 5]})"));
    Vec3 p{0.5, 7, std::nan("")};
    only().state.applyMovementLimiter(p);
    EXPECT_EQ(p.x, -1);
    EXPECT_EQ(p.y, 5);
    EXPECT_EQ(p.z, 0);
    EXPECT_TRUE(command("removeMovementLimiter", R"({"name": "a"})"));
    EXPECT_FALSE(command("removeMovementLimiter", R"({"name": "zz"})"));

    // Host-driven input: only kinds 1 to 3.
    EXPECT_FALSE(command("updateManipulator", R"({"name": "a", "type": 0, "screenX": 1, "screenY": 1, "x": 0, "y": 0})"));
    EXPECT_FALSE(command("updateManipulator", R"({"name": "a", "type": 1, "screenX": 1})"));

    // Custom handles: an unsupported model ends the list and the axis list;
    // the log names it.
    SdkTesting::EngineLogLines lines;
    const std::string reply = log("addCustomManipulator", R"({"name": "c", "type": "translation",
        "models": [{"url": "handle.OBJ", "type": "translation", "axis": "x"}, {"url": "h.glb", "type": "translation", "axis": "y"}],
        "set-axis-visible": [{"type": "translation", "axis": "z", "visible": true}]})");
    EXPECT_NE(reply.find("The model loader does not support the file type"), std::string::npos);
    EXPECT_TRUE(lines.has("The handle model 'handle.OBJ' is neither a .gltf nor a .glb file: it, the later entries of "
                          "\"models\" and \"set-axis-visible\" are skipped."))
        << lines.all();
    EXPECT_NE(reply.find("\"valid\" : false"), std::string::npos);
    const Manipulator::ManipulatorState& c = layer->find("c")->state;
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FALSE(c.handles[Manipulator::Translation][axis].visible);
        EXPECT_FALSE(c.handles[Manipulator::Translation][axis].customModel);
    }
    ASSERT_TRUE(command("setAxisVisible", R"({"name": "c", "set-axis-visible": [{"type": "translation", "axis": "Y"},
                                                                                {"type": "translation", "axis": "w"}]})"));
    EXPECT_TRUE(c.handles[Manipulator::Translation][1].visible);
    EXPECT_FALSE(command("setAxisVisible", R"({"name": "nobody", "set-axis-visible": []})"));
}

TEST_F(ManipulatorTest, ConfigureStyleKeys)
{
    ASSERT_TRUE(command("addManipulator", R"({"name": "a", "type": "scale", "flat-shading": true,
        "hit-scale": {"planeTranslation": 9, "scale": 4}, "mesh-scale": {"rotation": 2, "scale": "big"},
        "color-y": [0.5, 0.5, 0.5], "orientation": [1, 2]})"));
    const Manipulator::ManipulatorState& s = only().state;
    EXPECT_FALSE(s.smoothShading);
    EXPECT_EQ(s.hitScale[Manipulator::PlaneTranslation], 3.0);
    EXPECT_EQ(s.hitScale[Manipulator::Scale], 4.0);
    EXPECT_EQ(s.meshScale[Manipulator::Rotation], 2.0);
    EXPECT_EQ(s.meshScale[Manipulator::Scale], 1.0);  // a text is refused, not read as 0
    EXPECT_EQ(s.handles[Manipulator::Frustum][1].color[0], 0.5f);
    EXPECT_EQ(s.handles[Manipulator::Frustum][1].color[3], 1.0f);
    EXPECT_TRUE(s.orientation.isIdentity());
    ASSERT_TRUE(command("addManipulator", R"({"name": "a", "flat-shading": false})"));
    EXPECT_FALSE(only().state.smoothShading);  // flat shading, once on, stays on
}

TEST_F(ManipulatorTest, TranslationDragMovesAlongTheAxis)
{
    ASSERT_TRUE(command("addManipulator",
                        R"({"name": "m", "type": "translation", "size": 2, "zoom-scale": false, "unselected-alpha": 0.005})"));
    frame();
    // Press on the x shaft halfway (parameter 0.5 of the unit axis, 1.0 in the world).
    const Vec3 from = screen({1.0, 0, 0}), to = screen({2.0, 0, 0});
    ASSERT_TRUE(press(from));
    Manipulator::ManipulatorState& s = only().state;
    EXPECT_EQ(s.selectedAxis, 0);
    EXPECT_EQ(s.currentModeType, Manipulator::Translation);
    EXPECT_TRUE(s.handles[Manipulator::Translation][0].glows());
    EXPECT_FALSE(s.handles[Manipulator::Translation][1].drawn());  // the others are hidden while held
    ASSERT_TRUE(dragTo(from, to));
    EXPECT_NEAR(s.position.x, 1.0, 1e-6);
    EXPECT_NEAR(s.position.y, 0, 1e-9);
    frame();
    EXPECT_FALSE(s.changed);  // taken by the layer's update
    ASSERT_TRUE(input(7, static_cast<float>(to.x), static_cast<float>(to.y)));
    EXPECT_EQ(s.selectedAxis, Manipulator::kNoAxis);
    EXPECT_FALSE(s.handles[Manipulator::Translation][0].glows());
    EXPECT_TRUE(s.handles[Manipulator::Translation][1].drawn());
    // Nothing held: a release and a drag are not taken; a press beside the
    // handles neither.
    EXPECT_FALSE(input(7, 1, 1));
    EXPECT_FALSE(input(3, 1, 1, 1, 1));
    EXPECT_FALSE(press({5, 5, 0}));
    // A limiter clamps the drag.
    ASSERT_TRUE(command("setMovementLimiter", R"({"name": "m", "min": [0, -1, -1], "max": [1.5, 1, 1]})"));
    frame();
    const Vec3 from2 = screen({2.0, 0, 0}), to2 = screen({4.0, 0, 0});
    ASSERT_TRUE(press(from2));
    ASSERT_TRUE(dragTo(from2, to2));
    EXPECT_NEAR(s.position.x, 1.5, 1e-9);
}

TEST_F(ManipulatorTest, RotationAndScaleDrags)
{
    ASSERT_TRUE(command("addManipulator", R"({"name": "r", "type": "rotation", "size": 2, "zoom-scale": false})"));
    frame();
    // The z ring lies in the view plane: a quarter turn from 45 to 135
    // degrees (away from where the other rings cross it).
    const double k = std::sqrt(2.0);
    const Vec3 from = screen({k, k, 0}), to = screen({-k, k, 0});
    ASSERT_TRUE(press(from));
    Manipulator::ManipulatorState& r = only().state;
    EXPECT_EQ(r.selectedAxis, 2);
    ASSERT_TRUE(dragTo(from, to));
    EXPECT_NEAR(r.orientation.at(1, 0), 1, 1e-6);
    EXPECT_NEAR(r.orientation.at(0, 0), 0, 1e-6);
    // A second drag event turns from the press orientation, not on top.
    ASSERT_TRUE(dragTo(from, to));
    EXPECT_NEAR(r.orientation.at(1, 0), 1, 1e-6);
    EXPECT_NEAR(r.innerOrientation.at(1, 0), 1, 1e-6);
    ASSERT_TRUE(input(7, static_cast<float>(to.x), static_cast<float>(to.y)));
    ASSERT_TRUE(command("destroyManipulator", R"({"name": "r"})"));

    // Scale: with start scale 2 on x, the x cube from 1.0 to 1.5 along the
    // axis gives scale 3 and factor 1.5; the release resets the factor only.
    ASSERT_TRUE(command("addManipulator", R"({"name": "s", "type": "scale", "size": 2, "zoom-scale": false})"));
    Manipulator::ManipulatorObject& object = only();
    object.state.scale.x = 2;
    frame();
    const Vec3 a = screen({2.0, 0, 0}), b = screen({3.0, 0, 0});
    ASSERT_TRUE(press(a));
    ASSERT_TRUE(dragTo(a, b));
    EXPECT_NEAR(object.state.scale.x, 3, 1e-6);
    auto* mode = static_cast<Manipulator::ScaleMode*>(object.modes[0].get());
    EXPECT_NEAR(mode->factor[0], 1.5, 1e-6);
    ASSERT_TRUE(input(7, static_cast<float>(b.x), static_cast<float>(b.y)));
    EXPECT_EQ(mode->factor[0], 1);
    EXPECT_NEAR(object.state.scale.x, 3, 1e-6);

    // A frustum mode never takes a press.
    ASSERT_TRUE(command("changeManipulator", R"({"name": "s", "type": "frustum"})"));
    frame();
    EXPECT_FALSE(press(a));
}

// Press, drag and release on each moving handle (size 2, no zoom scaling,
// the gizmo facing the camera): the position follows the pointer.
TEST_F(ManipulatorTest, EachMovingHandleFollowsThePointer)
{
    struct Case {
        const char* type;
        Vec3 press, to, expected;
        int axis;
    } cases[] = {
        {"translation", {1.0, 0, 0}, {1.5, 0, 0}, {0.5, 0, 0}, 0},
        {"translation", {0, 1.0, 0}, {0, 0.25, 0}, {0, -0.75, 0}, 1},
        {"planeTranslation", {0.6, 0.6, 0}, {1.6, 0.1, 0}, {1.0, -0.5, 0}, 2},
        {"location", {0, 0, 0}, {0.5, 0.25, 0}, {0.5, 0.25, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(command("addManipulator", std::string(R"({"name": "m", "size": 2, "zoom-scale": false, "type": ")") +
                                                  c.type + R"(", "position": [0, 0, 0]})"));
        frame();
        const Vec3 from = screen(c.press), to = screen(c.to);
        ASSERT_TRUE(press(from));
        Manipulator::ManipulatorState& s = only().state;
        EXPECT_EQ(s.selectedAxis, c.axis);
        ASSERT_TRUE(dragTo(from, to));
        EXPECT_NEAR(s.position.x, c.expected.x, 1e-6);
        EXPECT_NEAR(s.position.y, c.expected.y, 1e-6);
        EXPECT_NEAR(s.position.z, c.expected.z, 1e-6);
        EXPECT_TRUE(input(7, static_cast<float>(to.x), static_cast<float>(to.y)));
        ASSERT_TRUE(command("destroyManipulator", R"({"name": "m"})"));
    }
}

} // namespace
