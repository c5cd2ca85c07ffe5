#include "Compositing/Composite.h"

#include <json/reader.h>
#include <json/value.h>

#include <gtest/gtest.h>

#include <json/writer.h>

#include <cmath>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Compositing/CompositeManager.h"
#include "Compositing/LayerManager.h"
#include "Foundation/Clock.h"
#include "Tarv/Callbacks.h"
#include "Tarv/EngineLog.h"
#include "Tarv/IBaseLayer.h"
#include "Tarv/JsonReaders.h"
#include "Tarv/SdkTestSupport.h"
#include "context/IContext.h"

namespace {

using SdkTesting::canonical;
using SdkTesting::EngineTest;

std::vector<std::string>* gLayerEvents = nullptr;

// A layer that answers "ping" and "fail", and tells what happens to it.
class ProbeLayer : public Tarv::IBaseLayer {
public:
    explicit ProbeLayer(int32_t id) : IBaseLayer(id) {}
    ~ProbeLayer() override { note("deleted"); }
    bool initialize() override { return mName != "refuse"; }
    void registerCommands() override
    {
        mCommands["ping"] = static_cast<CommandHandler>(&ProbeLayer::ping);
        mCommands["fail"] = static_cast<CommandHandler>(&ProbeLayer::fail);
    }
    void release() override { note("released"); }
    void onLayerAdded(Tarv::IBaseLayer* layer) override { note("added " + std::to_string(layer->mId)); }
    void onLayerRemoved(Tarv::IBaseLayer* layer) override { note("removed " + std::to_string(layer->mId)); }

    bool ping(const Json::Value&, Json::Value& result)
    {
        Tarv::resultMember(result, "pong") = mId;
        return true;
    }
    bool fail(const Json::Value&, Json::Value&) { return false; }

private:
    void note(const std::string& what)
    {
        if (gLayerEvents)
            gLayerEvents->push_back(std::to_string(mId) + " " + what);
    }
};

Json::Value parse(const std::string& text)
{
    Json::Value value;
    std::istringstream in(text);
    in >> value;
    return value;
}

Tarv::IBaseLayer* makeProbe(int32_t id)
{
    return new ProbeLayer(id);
}

// Composite 1 (100 x 50 at 10, 20) and composite 2 on one context.
class CompositeCommandTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        Compositing::LayerManager::instance().registerLayerType("Probe", makeProbe);
        context = makeContext();
        ASSERT_EQ(reply(context, R"([{"command": "createComposite", "composite": 1},
                                     {"command": "createComposite", "composite": 2},
                                     {"command": "setCompositeWindow", "composite": 1, "x": 10, "y": 20,
                                      "width": 100, "height": 50}])"),
                  R"([{"created-composite":1},{"created-composite":2}])");
        gLayerEvents = &events;
        log.clear();
    }
    void TearDown() override
    {
        gLayerEvents = nullptr;
        EngineTest::TearDown();
    }
    Compositing::Composite* composite(int id)
    {
        return Compositing::CompositeManager::instance()->getComposite(id);
    }

    struct Case {
        const char* command;
        bool ok;
        const char* reply;
        const char* logLine;  // empty: not checked
    };
    void runTable(const std::vector<Case>& cases)
    {
        for (const Case& c : cases) {
            log.clear();
            std::string text;
            EXPECT_EQ(Tarv::kTerra::execute(context, c.command, text), c.ok) << c.command;
            EXPECT_EQ(canonical(text), c.reply) << c.command;
            if (*c.logLine) {
                bool found = false;
                for (const auto& line : log.lines())
                    found = found || line.second == c.logLine;
                EXPECT_TRUE(found) << c.command << " should log: " << c.logLine;
            }
        }
    }

    int context = -1;
    std::vector<std::string> events;
};

TEST_F(CompositeCommandTest, EveryCommandIsRegisteredInTableOrder)
{
    const std::vector<std::string>& names = Compositing::Composite::commandNames();
    ASSERT_EQ(names.size(), 55u);
    EXPECT_EQ(names.front(), "setLayerVisible");
    EXPECT_EQ(names.back(), "setGlobalLights");
    for (const std::string& name : names)
        EXPECT_TRUE(composite(1)->hasCommand(name)) << name;
}

TEST_F(CompositeCommandTest, LayerCommands)
{
    runTable({
        {R"({"command": "haveLayer", "composite": 1})", false, R"({"result":false})", ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Nope", "layer": 1})", false,
         R"({"error":"Layer type not found : Nope"})",
         "Compositing::Composite::createLayer() - creation of layer of type Nope failed."},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe"})", false,
         R"({"error":"Missing parameter 'layer' of type 'Numeric' from the Composite command createLayer. This parameter is mandatory."})",
         ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 5, "name": "refuse"})", false,
         R"({"error":"creation of layer of type Probe failed."})",
         "Compositing::Composite::createLayer() - creation of layer of type Probe failed."},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 7, "priority": 2, "id": 3,
             "execute": [{"command": "ping"}, {"command": "fail"}, {"command": "ping"}]})",
         false, R"({"executeOut":[[{"pong":7},{"pong":7}]]})",
         "The Composite command 'createLayer' option 'id' has been removed, please use the option 'layer' instead."},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 8, "name": "eight"})", true, "[]", ""},
        {R"({"command": "getRegisteredLayers", "composite": 1})", true,
         R"({"layers":[{"layer":7,"name":"Probe","priority":2,"type":"Probe","visible":true},)"
         R"({"layer":8,"name":"eight","priority":0,"type":"Probe","visible":true}]})",
         ""},
        {R"({"command": "haveLayer", "composite": 1, "layer": 8, "type": "Probe"})", true, R"({"result":true})", ""},
        {R"({"command": "haveLayer", "composite": 1, "type": "Other"})", false, R"({"result":false})", ""},
        {R"({"command": "setLayerVisible", "composite": 1, "visible": false})", false, "[]",
         "Please specify 'layer' for the composite command 'setLayerVisible'."},
        {R"({"command": "setLayerVisible", "composite": 1, "layer": [8], "visible": false, "invert-other": true})",
         true, "[]", ""},
        {R"({"command": "ping", "composite": 1, "layer": -1})", true, R"({"pong":7})", ""},
        {R"({"command": "fail", "composite": 1, "layer": [7]})", false, "[]", ""},
        {R"({"command": "ping", "composite": 1, "layer": [7, 8], "execute-on-hidden": true})", true,
         R"([{"pong":7},{"pong":8}])", ""},
        {R"({"command": "setLayerPriority", "composite": 1, "layer": 8})", false,
         R"({"error":"Missing parameter 'priority' of type 'Numeric' from the Composite command setLayerPriority. This parameter is mandatory."})",
         ""},
        {R"({"command": "setLayerPriority", "composite": 1, "layer": 7, "priority": -1})", true, "[]", ""},
        {R"({"command": "setLayerUpdateRate", "composite": 1, "layer": 7, "update-rate": 250.9})", true, "[]", ""},
        {R"({"command": "setLayerUpdateWhenInvisible", "composite": 1})", true, "[]", ""},
        {R"({"command": "destroyLayer", "composite": 1})", false, "[]",
         "Please specify 'layer' for the composite command 'destroyLayer'."},
        {R"({"command": "destroyLayer", "composite": 1, "layer": 42})", false, "[]",
         "Layer 42 not found for the composite command 'destroyLayer'."},
        {R"({"command": "destroyLayer", "composite": 1, "layer": 8})", true, "[]", ""},
        {R"({"command": "destroyAllLayer", "composite": 1})", true, "[]", ""},
        {R"({"command": "haveLayer", "composite": 1})", false, R"({"result":false})", ""},
    });
    // The refused layer was dropped without announcements; the others were told of arrivals and departures.
    EXPECT_EQ(events, (std::vector<std::string>{"5 released", "5 deleted", "7 added 7", "7 added 8", "8 added 8",
                                                 "7 removed 8", "8 removed 8", "8 released", "8 deleted",
                                                 "7 removed 7", "7 released", "7 deleted"}));
}

// A command that nothing carried out says why, in the reply and the log:
// no such composite, no such command, no such layer, or layers that have no
// such command. Commands that ran or answered false, and hidden layers, add
// nothing.
TEST_F(CompositeCommandTest, CommandsThatNothingRanSayWhy)
{
    runTable({
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 7})", true, "[]", ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 8, "visible": false})", true, "[]", ""},
        {R"({"command": "frobnicate", "composite": 1})", false, R"({"error":"Unknown command 'frobnicate'."})",
         "Unknown command 'frobnicate'."},
        {R"({"command": "ping", "composite": 1, "layer": 42})", false,
         R"({"error":"The command 'ping' was not run: there is no layer with id 42 in composite 1."})",
         "The command 'ping' was not run: there is no layer with id 42 in composite 1."},
        {R"({"command": "ping", "composite": -1, "layer": [41, 42]})", false,
         R"({"error":"The command 'ping' was not run: there is no layer with id 41, 42 in any composite."})", ""},
        {R"({"command": "ping", "composite": 2, "layer": -1})", false,
         R"({"error":"The command 'ping' was not run: composite 2 has no layers."})", ""},
        {R"({"command": "frobnicate", "composite": 1, "layer": 7})", false,
         R"({"error":"Unknown command 'frobnicate' for layers of type Probe."})", "Unknown command 'frobnicate' for layers of type Probe."},
        // A layer that has the command and answers false is left alone.
        {R"({"command": "fail", "composite": 1, "layer": 7})", false, "[]", ""},
        // A hidden layer skips commands without "execute-on-hidden": no fault.
        {R"({"command": "ping", "composite": 1, "layer": 8})", false, "[]", ""},
        {R"({"command": "ping", "composite": 9, "layer": 7})", false, R"({"error":"Composite with id 9 does not exist."})",
         "executeOnComposite: Composite with id 9 dont exist."},
        // Layer 7 lives in composite 1 only: composite 2 adds no complaint.
        {R"({"command": "ping", "composite": -1, "layer": 7})", true, R"({"pong":7})", ""},
        {R"({"command": "haveLayer", "composite": 1, "layer": 7})", true, R"({"result":true})", ""},
    });
}

TEST_F(CompositeCommandTest, LayerStateAfterCommands)
{
    runTable({
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 1, "priority": 2})", true, "[]", ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 2, "priority": 1})", true, "[]", ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 3, "priority": 1})", true, "[]", ""},
        {R"({"command": "setLayerUpdateRate", "composite": 1, "layer": 3, "update-rate": 250.9})", true, "[]", ""},
        {R"({"command": "destroyLayer", "composite": 1, "layer": 2})", true, "[]", ""},
        {R"({"command": "createLayer", "composite": 1, "type": "Probe", "layer": 4})", true, "[]", ""},
    });
    Compositing::Composite* c = composite(1);
    c->sortLayers();
    std::vector<int> order, indices;
    for (Tarv::IBaseLayer* layer : c->renderOrder) {
        order.push_back(layer->mId);
        indices.push_back(layer->mSelectionIndex);
    }
    // Equal priorities keep their creation order; the freed selection index is handed out again.
    EXPECT_EQ(order, (std::vector<int>{4, 3, 1}));
    EXPECT_EQ(indices, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(c->findLayer(3)->mUpdateInterval, 250);
    EXPECT_EQ(c->findLayer(3)->mLastUpdate, 250);
}

// Pick ids carry the layer's selection index in 8 bits: 256 layers at most,
// and a freed index makes room again.
TEST_F(CompositeCommandTest, AtMost256LayersPerComposite)
{
    auto create = [this](int id) {
        std::string text;
        return Tarv::kTerra::execute(
            context, R"({"command": "createLayer", "composite": 2, "type": "Probe", "layer": )" + std::to_string(id) + "}",
            text);
    };
    for (int id = 0; id < 256; ++id)
        ASSERT_TRUE(create(id)) << id;
    log.clear();
    EXPECT_FALSE(create(256));
    bool logged = false;
    for (const auto& line : log.lines())
        logged = logged || line.second == "Compositing::Composite::createLayer() - creation of layer of type Probe failed.";
    EXPECT_TRUE(logged);
    EXPECT_EQ(composite(2)->layers.size(), 256u);
    EXPECT_EQ(reply(context, R"({"command": "destroyLayer", "composite": 2, "layer": 17})"), "[]");
    EXPECT_TRUE(create(256)) << "the freed index is taken again";
    EXPECT_EQ(composite(2)->findLayer(256)->mSelectionIndex, 17);
    EXPECT_EQ(reply(context, R"({"command": "destroyAllLayer", "composite": 2})"), "[]");
}

TEST_F(CompositeCommandTest, ConfigureAndClearColour)
{
    auto manager = Compositing::CompositeManager::instance();
    runTable({
        {R"({"command": "configure", "composite": 1, "clear": false, "clear-r": 0.25, "clear-channel-g": true})",
         true, "[]", ""},
        {R"({"command": "configure", "composite": 1, "clear": false})", true, "[]", ""},
        {R"({"command": "configure", "composite": 1, "clear-g": "half"})", true,
         R"({"warning":"Trying to read optional 'String' parameter 'clear-g' as 'Numeric' in Composite command configure."})",
         ""},
    });
    EXPECT_EQ(manager->nonClearingComposites, 1);
    runTable({
        {R"({"command": "setClearColor", "composite": 1, "g": 0.5, "clear": true})", true, "[]",
         "setClearColor is deprecated ( but still working ), please use \"configure\" instead."},
    });
    EXPECT_EQ(manager->nonClearingComposites, 0);
    Compositing::Composite* c = composite(1);
    EXPECT_FLOAT_EQ(c->clearValues[0], 0.25f);
    EXPECT_FLOAT_EQ(c->clearValues[1], 0.5f);
    EXPECT_TRUE(c->clearChannel[1]);
}

TEST_F(CompositeCommandTest, CameraAndViewportCommands)
{
    composite(2)->setViewport(0, 0, 801, 601);
    runTable({
        {R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10]})", false, "[]",
         "Camera LookAt needs position and target"},
        {R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10], "target": {"x": 0, "y": 0, "z": 0}})",
         true, "[]", ""},
        {R"({"command": "setCameraOrtho", "composite": 2, "use-viewport-size": true, "set-width-by-viewport-aspect": true})",
         true, "[]", ""},
        {R"({"command": "setCameraPerspective", "composite": 1, "fov": 90, "near": 1, "far": 100})", true, "[]", ""},
        {R"({"command": "setCameraProjectionMatrix", "composite": 1, "projection": [1, 2, 3]})", true, "[]",
         "Compositing::Composite::setCameraProjectionMatrix() - Projection matrix error"},
        {R"({"command": "setCameraViewMatrix", "composite": 1})", true, "[]",
         "Compositing::Composite::setCameraViewMatrix() - View matrix error"},
        {R"({"command": "setCameraStereoProjection", "composite": 1, "left-matrix": [1, 2]})", true, "[]",
         "Compositing::Composite::setCameraStereoProjection() - Composite setCameraStereoProjection error. Number of "
         "elements in the should be 16."},
        {R"({"command": "setCameraStereoTransformation", "composite": 1})", true, "[]", ""},
        {R"({"command": "setHololensProjection", "composite": 1})", true, "[]",
         "Compositing::Composite::setHololensProjection() - Hololens Projection Left matrix error: requires 16 float "
         "components"},
        {R"({"command": "setHololensRenderEye", "composite": 1, "eye": 1})", true, "[]", ""},
        {R"({"command": "setCompositeWindow", "composite": 2, "width": 30})", false,
         R"({"error":"Missing parameter 'height' of type 'Numeric' from the Composite command setCompositeWindow. This parameter is mandatory."})",
         ""},
        {R"({"command": "setCompositeClipWindow", "composite": 1, "x": 0, "y": 0, "width": 5})", false,
         R"({"error":"Missing parameter 'height' of type 'Numeric' from the Composite command setCompositeClipWindow. This parameter is mandatory."})",
         ""},
        {R"({"command": "getScreenCoordinateForPosition", "composite": 1, "x": 0, "y": 0, "z": 0})", true,
         R"({"x":60.0,"y":5.0})", ""},
        {R"({"command": "getScreenCoordinateForPosition", "composite": 1, "x": 0, "y": 0, "z": 50})", true,
         R"({"x":-999,"y":-999})", ""},
        {R"({"command": "getPixelSizeAtPosition", "composite": 1, "x": 0, "y": 0})", false,
         R"({"error":"Missing parameter 'z' of type 'Numeric' from the Composite command getPixelSizeAtPosition. This parameter is mandatory."})",
         ""},
        {R"({"command": "getCameraUnproject", "composite": 1, "x": 5, "y": 5})", false, "[]", ""},
        {R"({"command": "getCameraUnproject", "composite": 1, "x": 60, "y": 45, "z": 2})", false, "[]", ""},
    });
    // The window point at the viewport centre lies on the view axis.
    std::string text;
    ASSERT_TRUE(Tarv::kTerra::execute(context, R"({"command": "getCameraUnproject", "composite": 1, "x": 60, "y": 45,
                                                   "snap-to-sea": true})", text));
    Json::Value answer;
    answer = parse(text);
    EXPECT_NEAR(answer["x"].asDouble(), 0.0, 1e-6);
    EXPECT_NEAR(answer["y"].asDouble(), 0.0, 1e-6);
    EXPECT_NEAR(answer["z"].asDouble(), 0.0, 1e-6);
    EXPECT_NEAR(answer["dz"].asDouble(), -1.0, 1e-6);

    ASSERT_TRUE(Tarv::kTerra::execute(context, R"({"command": "getCameraMatrices", "composite": 1})", text));
    answer = parse(text);
    EXPECT_EQ(canonical(Json::writeString(Json::StreamWriterBuilder(), answer["viewport"])), "[10,20,100,50]");
    EXPECT_EQ(canonical(Json::writeString(Json::StreamWriterBuilder(), answer["camera-from"])), "[0.0,0.0,10.0]");
    EXPECT_FALSE(answer["ortho"].asBool());
    // The viewport size wins over the aspect rule; halves round toward zero.
    const Foundation::Camera& ortho = composite(2)->camera;
    EXPECT_TRUE(ortho.isOrthographic());
    EXPECT_DOUBLE_EQ(ortho.orthoWidth, 800);
    EXPECT_DOUBLE_EQ(ortho.orthoHeight, 600);
}

TEST_F(CompositeCommandTest, PickingAndReadBackRequests)
{
    runTable({
        {R"({"command": "getColorAt", "composite": 1, "x": 5, "y": 5})", false, "[]", ""},
        {R"({"command": "getColorAt", "composite": 1, "x": "5", "y": 25})", false,
         R"({"error":"Parameter 'x' is of type 'String' but must be of type 'Numeric' in the Composite command getColorAt."})",
         ""},
        {R"({"command": "getColorAt", "composite": 1, "x": 15, "y": 25})", true, "[]", ""},
        {R"({"command": "getScreenshot", "composite": 1, "width": 0})", true, "[]", ""},
        {R"({"command": "getElementAtScreenPosition", "composite": 1, "x": 15})", false,
         R"({"error":"Missing parameter 'y' of type 'Numeric' from the Composite command getElementAtScreenPosition. This parameter is mandatory."})",
         ""},
        {R"({"command": "getElementIntersectingScreenGeometry", "composite": 1, "indices": []})", false,
         R"({"error":"There must be an array of integer called 'indices'."})", ""},
        {R"({"command": "getElementIntersectingScreenGeometry", "composite": 1, "indices": [0],
             "vertices": [{"x": "a", "y": 1}]})",
         false, R"({"error":"There must be an array, called 'vertices',of objects with x and y float elements."})", ""},
        {R"({"command": "getElementIntersectingScreenGeometry", "composite": 1, "indices": [0, 1, 2],
             "vertices": [{"x": 1, "y": 1}, {"x": -1e308, "y": 1}, {"x": 1, "y": 5}]})",
         false,
         R"({"error":"getElementIntersectingScreenGeometry: vertex 1 has x = -1e+308, beyond the window coordinates the pick takes (-2000000000 to 2000000000)."})",
         ""},
        {R"({"command": "getElementIntersectingBBox", "composite": 1, "x0": 100, "y0": 1})", true, "[]",
         "Compositing::Composite::getElementIntersectingBBox() - A rectangle zone defined by real coordinates "
         "x0/y0/x1/y1 is required to perform feature selection."},
        {R"({"command": "getPositionForScreenCoordinate", "composite": 1, "x": 15, "y": 25})", false,
         R"({"error":"Depth query is not supported. The filter stack must be present for the depth query to function."})",
         ""},
        {R"({"command": "getPositionForFramebufferIntersection", "composite": 1, "rayStartX": 0})", false,
         R"({"error":"Missing parameter 'rayStartY' of type 'Numeric' from the Composite command getPositionForFramebufferIntersection. This parameter is mandatory."})",
         ""},
        {R"({"command": "getTerrainElevation", "composite": 1, "x": 0, "y": 0, "z": 0})", false, "[]",
         "Failed to sample height in method Compositing::Composite::getTerrainElevation. There is no valid height "
         "sampler."},
        {R"({"command": "setAllowMultipleSelection", "composite": 1, "enabled": true})", true, "[]",
         "setAllowMultipleSelection is deprecated ( but still working ), please use \"configure\" instead."},
    });
    Compositing::Composite* c = composite(1);
    EXPECT_EQ(c->requestFlags, Compositing::Composite::ColorAtPending | Compositing::Composite::ScreenshotPending);
    EXPECT_TRUE(c->allowMultipleSelection);
}

TEST_F(CompositeCommandTest, ProjectionCacheAndDiagnostics)
{
    runTable({
        {R"({"command": "setProjection", "composite": 1})", false,
         R"({"error":"Command 'setProjection': A valid 'projection' string definition is required."})", ""},
        {R"({"command": "convertPointToLatLon", "composite": 1, "x": 1, "y": 2, "z": 3})", false,
         R"({"error":"Command 'convertPointToLatLon': A valid composite projection is required."})", ""},
        {R"({"command": "convertPointFromLatLon", "composite": 1, "longitude": 1, "latitude": 2})", false,
         R"({"error":"Command 'convertPointFromLatLon': A valid composite projection is required."})", ""},
        {R"({"command": "clearPermanentCache", "composite": 1})", true, "[]", ""},
        {R"({"command": "getPermanentCacheSize", "composite": 1})", true, R"({"count":0,"size":0})", ""},
        {R"({"command": "getResourceQueueLength", "composite": 1})", true, R"({"queue-length":0})", ""},
        {R"({"command": "stopTelemetry", "composite": 1})", true, "[]", ""},
        {R"({"command": "profilingEventStart", "composite": 1, "id": 4})", true, "[]", ""},
        {R"({"command": "profilingEventStop", "composite": 1})", true, "[]", ""},
        {R"({"command": "testShaders", "composite": 1})", true, "[]", ""},
        {R"({"command": "triggerGraphicsDebugCapture", "composite": 1})", true, "[]", ""},
    });
    EXPECT_TRUE(composite(1)->renderOptions.fog);
    EXPECT_TRUE(composite(1)->requestFlags & Compositing::Composite::DebugCapturePending);
}

// Names the instance answers itself never reach a composite through routing;
// the composite forms still run when a composite is asked directly.
TEST_F(CompositeCommandTest, CompositeFormsOfInstanceCommands)
{
    Compositing::Composite* c = composite(1);
    Json::Value reply;
    ASSERT_TRUE(c->executeCommand("getProjection", parse("{}"), reply));
    EXPECT_EQ(canonical(Json::writeString(Json::StreamWriterBuilder(), reply)),
              R"([{"definition":"","geocentric":false,"geographic":false,"northing-easting":false,"projection":"NONE","unit-scale":1.0}])");
    reply = Json::Value();
    log.clear();
    EXPECT_FALSE(c->executeCommand("setEnv", parse(R"({"command": "setEnv", "A": "x", "composite": 1})"), reply));
    EXPECT_EQ(canonical(Json::writeString(Json::StreamWriterBuilder(), reply)),
              R"([[{"error":"Parameter 'composite' is of type 'Int' but must be of type 'String' in the Composite command setEnv."}]])");
    EXPECT_TRUE(log.contains(Tarv::LogWarning,
                             "The Composite command 'setEnv' is deprecated ( but still working ) as of 2020.11, please "
                             "use the Instance command with the same name instead."));
    reply = Json::Value();
    EXPECT_FALSE(c->executeCommand("defineProjection", parse(R"({"name": "NONE", "definition": "x"})"), reply));
    EXPECT_EQ(canonical(Json::writeString(Json::StreamWriterBuilder(), reply)),
              R"([[{"error":"projection 'NONE'already exists."}]])");
}

TEST_F(CompositeCommandTest, RenderOptionCommands)
{
    runTable({
        {R"({"command": "setRenderOption", "composite": 1, "bloom-pass-count": 4, "blur-pass-count": 5,
             "earth-shadow-factor": 0.3, "cloud-quality": 9, "num-depth-peel-passes": -1,
             "color-table-format": "RGBA16", "color-table": [1, 0, 0, 1, 0, 1], "shadow-mapping-direction": [1, 2],
             "transparent-layers": [3, 3, 1], "bloom-filter": "yes"})",
         true,
         R"({"warning":"Trying to read optional 'String' parameter 'bloom-filter' as 'Bool' in Composite command setRenderOption."})",
         ""},
        {R"({"command": "toggleRenderOption", "composite": 1, "fog": true})", true, "[]", ""},
        {R"({"command": "toggleRenderOption", "composite": 1, "dithering": true, "fog": 1})", false,
         R"({"error":"Parameter 'fog' is of type 'Int' but must be of type 'Bool' in the Composite command toggleRenderOption."})",
         ""},
        {R"({"command": "setGlobalLights", "composite": 1, "light1-direction": [0, -1, 0],
             "light1-color": {"x": 1, "y": 0.5, "z": 0.5, "w": 1}, "reflection-mapping-intensity": -3})",
         true, "[]", ""},
    });
    const Render::RenderOptions& o = composite(1)->renderOptions;
    EXPECT_EQ(o.bloomPassCount, 5u);
    EXPECT_EQ(o.blurPassCount, 4u);
    EXPECT_EQ(o.earthShadowFactor, 1.0f);
    EXPECT_EQ(o.cloudQuality, 3);
    EXPECT_EQ(o.numDepthPeelPasses, 0);
    EXPECT_EQ(o.colorTableBits, 16);
    ASSERT_EQ(o.colorTable.size(), 1u);
    EXPECT_EQ(o.shadowMappingDirection, (Render::Vec4<float>{1, 2, 1, 0}));
    EXPECT_EQ(o.transparentLayers, (std::set<int32_t>{1, 3}));
    EXPECT_TRUE(o.fog);
    EXPECT_TRUE(o.dithering);  // toggled before the bad "fog" stopped the command
    EXPECT_EQ(o.lights[1].direction, (Render::Vec4<float>{0, -1, 0, 0}));
    EXPECT_EQ(o.lights[1].color, (Render::Vec4<float>{1, 0.5f, 0.5f, 1}));
    EXPECT_EQ(o.reflectionMappingIntensity, 0.0f);

    std::string text;
    ASSERT_TRUE(Tarv::kTerra::execute(context, R"({"command": "getRenderOption", "composite": 1})", text));
    Json::Value answer;
    answer = parse(text);
    EXPECT_TRUE(answer["fog"].asBool());
    EXPECT_EQ(answer["sun-tracking"].asInt(), 0);
    EXPECT_EQ(answer["bloom-pass-count"].asUInt(), 5u);
    EXPECT_TRUE(answer["clipplane7.dir"].isObject());
}

TEST_F(CompositeCommandTest, HiddenCompositesAreRefused)
{
    runTable({
        {R"({"command": "setVisible", "composite": 1, "visible": false})", true, "[]", ""},
        {R"({"command": "configure", "composite": 1})", false, "[]", ""},
        {R"({"command": "getScreenshot", "composite": 1})", false, "[]", "getScreenshot: Composite not visible."},
        {R"({"command": "getColorAt", "composite": 1, "x": 15, "y": 25, "execute-on-hidden": true})", false, "[]", ""},
        {R"({"command": "configure", "composite": 1, "execute-on-hidden": true})", true, "[]", ""},
        {R"({"command": "configure", "composite": 9})", false, R"({"error":"Composite with id 9 does not exist."})",
         "executeOnComposite: Composite with id 9 dont exist."},
        {R"({"command": "getScreenshot", "composite": 9})", false, "[]",
         "getScreenshot: No visible composites to run command on."},
        {R"({"command": "setVisible", "composite": 2, "visible": false})", true, "[]", ""},
        {R"({"command": "getScreenshot"})", false, "[]", "getScreenshot: No visible composites to run command on."},
    });
}

// One redraw per frame, and again after each frame that drew the composite.
TEST_F(CompositeCommandTest, RedrawRequestsKeepComingAfterTheFirstFrame)
{
    Tarv::resetDirtyList();
    Compositing::Composite* c = composite(1);
    c->dirty = false;
    for (int frame = 0; frame < 3; ++frame) {
        c->markDirty();
        c->markDirty();
        EXPECT_EQ(Tarv::getDirtyCount(), 1) << frame;
        c->updateAndRender();
        EXPECT_EQ(Tarv::getDirtyCount(), 0) << frame;
        EXPECT_FALSE(c->dirty);
    }
}

TEST_F(CompositeCommandTest, ViewportScaleAndScreenPoints)
{
    Compositing::Composite* c = composite(1);
    c->setViewport(0, 0, 100, 3000);
    EXPECT_EQ(c->viewportScale, 2048);
    c->setViewport(0, 0, 2048, 2048);
    EXPECT_EQ(c->viewportScale, 1024);
    c->setViewport(10, 20, 0, 50);
    EXPECT_FALSE(c->containsScreenPoint(10, 20));
    c->setClipWindow(0, 0, 5, 5);
    EXPECT_TRUE(c->containsScreenPoint(4.5, 0));
    EXPECT_FALSE(c->containsScreenPoint(5, 0));
}

} // namespace

namespace {

// At noon UTC on 1 January 2000 the sun stands about 67 degrees high over
// longitude 0 on the equator (declination -23 degrees), to the south.
TEST_F(CompositeCommandTest, SunTimeSetsTheShadowDirection)
{
    ASSERT_EQ(reply(context, R"([{"command": "setRenderOption", "composite": 1, "sun-time": 946728000000},
                                 {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10], "target": [0, 0, 0]}])"),
              "[]");
    Compositing::Composite* c = composite(1);
    c->updateAndRender();
    const Render::Vec4<float>& d = c->renderOptions.shadowMappingDirection;
    EXPECT_NEAR(d.x, std::sin(67.0 * 3.14159265 / 180.0), 0.02);
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-5);
    // Azimuth counts from the south: at noon it is about 0, so the light has no y part.
    EXPECT_NEAR(d.y, 0.0, 0.05);
    EXPECT_NEAR(d.z, -std::cos(67.0 * 3.14159265 / 180.0), 0.03);
    EXPECT_EQ(d.w, 0.0f);
}

} // namespace

namespace {

TEST(DirtyRegionStore, MergesReportsAndMergesAgainWhenASourceLeaves)
{
    Compositing::DirtyRegionStore& store = Compositing::DirtyRegionStore::instance();
    Compositing::DirtyRegionSource early{100}, late{300};
    store.add(77, 5, 10, 1, 2, &late);
    store.add(77, 7, 4, 3, 9, &early);
    store.add(77, 2, 1, 0, 0, &late);
    Compositing::DirtyRegionStore::Record r;
    ASSERT_TRUE(store.record(77, r));
    EXPECT_EQ(std::vector<int>({r.a, r.b, r.c, r.d}), std::vector<int>({2, 10, 3, 9}));
    EXPECT_EQ(r.stamp, 100);
    EXPECT_EQ(r.reports.size(), 3u);
    // Without the late source only the early report is left, merged afresh.
    store.remove(77, &late);
    ASSERT_TRUE(store.record(77, r));
    EXPECT_EQ(std::vector<int>({r.a, r.b, r.c, r.d}), std::vector<int>({7, 4, 3, 9}));
    ASSERT_EQ(r.reports.size(), 1u);
    store.remove(77, &early);
    EXPECT_FALSE(store.record(77, r));
    store.remove(77, &early);  // nothing left: no effect
}

// The map layers' recomputation runs on the next update after a report, and
// only when the camera moved or the map changed since the last one.
TEST_F(CompositeCommandTest, DirtyRegionsAreRecomputedWhenTheViewOrTheMapChanges)
{
    Compositing::DirtyRegionStore& store = Compositing::DirtyRegionStore::instance();
    std::vector<bool> seenGeographic;
    store.setServices(
        [&](int32_t id, const Foundation::Camera&, bool geographic, Tarv::IProjection*, double,
            std::vector<Compositing::DirtyRegionEntry>& a, std::vector<Compositing::DirtyRegionEntry>& b) {
            Compositing::DirtyRegionStore::Record r;
            if (id != 1 || !store.record(1, r))
                return;
            seenGeographic.push_back(geographic);
            a.assign(1, Compositing::DirtyRegionEntry{{r.a, r.b, r.c}});
            b.assign(2, Compositing::DirtyRegionEntry{{r.d, 0, 0}});
        },
        [](int32_t, const std::vector<Compositing::DirtyRegionEntry>& b, std::vector<Compositing::DirtyRegionEntry>& out) {
            out = b;
            out.push_back({{-1, -1, -1}});
        });
    Compositing::Composite* c = composite(1);
    c->update();
    EXPECT_TRUE(seenGeographic.empty());  // nothing reported yet

    Compositing::DirtyRegionSource source{1};
    c->addDirtyRegion(1, 2, 3, 4, false, &source);
    c->addDirtyRegion(0, 1, 1, 1, true, &source);
    c->update();  // the first time counts as a map change
    c->update();  // nothing changed
    ASSERT_EQ(seenGeographic, std::vector<bool>({true}));
    std::vector<Compositing::DirtyRegionEntry> listA, composed;
    c->copyDirtyRegionsA(listA);
    ASSERT_EQ(listA.size(), 1u);
    EXPECT_EQ(std::vector<int>(listA[0].values, listA[0].values + 3), std::vector<int>({0, 2, 3}));
    c->composeDirtyRegions(composed);
    EXPECT_EQ(composed.size(), 3u);

    int32_t mapCounter = 5;
    c->mapChangeCounter = &mapCounter;
    c->update();
    EXPECT_EQ(seenGeographic.size(), 2u);
    ASSERT_EQ(reply(context, R"({"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10],
                                 "target": [0, 0, 0]})"), "[]");
    c->update();
    EXPECT_EQ(seenGeographic.size(), 3u);
    c->mapChangeCounter = nullptr;
    store.setServices(nullptr, nullptr);
}

} // namespace

namespace {

// A timed "value" eases along a sine from where it stands; a switch of
// "blur-filter" fades the blur over 500 ms; a new call ends a running value
// change where it stands.
TEST_F(CompositeCommandTest, TimedRenderOptionValuesAndTheBlurFade)
{
    Compositing::Composite* c = composite(1);
    ASSERT_EQ(reply(context, R"({"command": "setRenderOption", "composite": 1, "value": 0.25})"), "[]");
    EXPECT_FLOAT_EQ(c->renderOptions.controlValue, 0.25f);  // untimed: at once

    ASSERT_EQ(reply(context, R"({"command": "setRenderOption", "composite": 1, "value": 1.25, "time": 1000,
                                 "blur-filter": true})"), "[]");
    EXPECT_FLOAT_EQ(c->renderOptions.controlValue, 0.25f);
    EXPECT_FLOAT_EQ(c->renderOptions.blurFade, 0.0f);
    const int64_t t0 = Foundation::Clock::startMilliseconds;
    c->update();  // the first step starts the clocks
    Foundation::Clock::startMilliseconds = t0 + 250;
    c->update();
    EXPECT_NEAR(c->renderOptions.controlValue, 0.25 + std::sin(0.25 * M_PI / 2), 1e-5);
    EXPECT_NEAR(c->renderOptions.blurFade, std::sin(0.5 * M_PI / 2), 1e-5);
    EXPECT_TRUE(c->dirty);  // still moving: another frame is asked for

    // Blur off half-way: it fades back from where it stands.
    ASSERT_EQ(reply(context, R"({"command": "toggleRenderOption", "composite": 1, "blur-filter": false})"), "[]");
    const float fadeThen = c->renderOptions.blurFade;
    const float valueThen = c->renderOptions.controlValue;  // the toggle stopped the value change
    Foundation::Clock::startMilliseconds = t0 + 300;
    c->update();
    Foundation::Clock::startMilliseconds = t0 + 550;
    c->update();
    EXPECT_NEAR(c->renderOptions.blurFade, fadeThen * (1 - std::sin(0.5 * M_PI / 2)), 1e-5);
    EXPECT_FLOAT_EQ(c->renderOptions.controlValue, valueThen);
    Foundation::Clock::startMilliseconds = t0 + 900;
    c->update();
    EXPECT_FLOAT_EQ(c->renderOptions.blurFade, 0.0f);
    EXPECT_FALSE(c->timedValues.running());
    Foundation::Clock::startMilliseconds = t0;
}

} // namespace

namespace {

std::vector<double>* gSeenViewX = nullptr;

// Notes the x translation of the view its render sees.
class ViewProbeLayer : public Tarv::IBaseLayer {
public:
    explicit ViewProbeLayer(int32_t id) : IBaseLayer(id) {}
    void render(const Tarv::LayerRenderArgs& args) override
    {
        if (gSeenViewX)
            gSeenViewX->push_back(args.camera.view.m[12]);
    }
};

Tarv::IBaseLayer* makeViewProbe(int32_t id)
{
    return new ViewProbeLayer(id);
}

// The layers choose their content for the view moved by the stereo view-cone
// offset; the composite's own camera keeps the real view.
// The direct drawing path with temporal anti-aliasing: each first render of
// a frame moves the projection by the next pair of the jitter table (scaled
// by the jitter size over the window), restores it afterwards, and asks for
// 19 further frames once the view is at rest; the HDR range follows the
// context's read-back transform, less "hdr-offset".
TEST_F(CompositeCommandTest, DirectRenderJittersRefreshesAndTakesTheHdrRange)
{
    const double table[10][2] = {{0, 0},           {-0.071377, -0.628415}, {0.200594, 0.871643},
                                 {-0.446499, 0.025276}, {0.763477, -0.130778}, {0.217196, -0.229839},
                                 {-0.424561, 0.565462}, {0.480351, -0.818085}, {0.418718, 0.353093},
                                 {-0.696387, -0.46373}};
    Compositing::Composite* c = composite(1);
    ASSERT_NE(c, nullptr);
    c->alwaysClear = true;
    c->renderOptions.temporalFsaaFilter = true;
    c->renderOptions.temporalFsaaJitterSize = 2;
    const Tarv::vmath::Mat44<double> projection = c->camera.projection;
    auto pairIndex = [&] {
        for (int k = 0; k < 10; ++k)
            if (std::abs(c->renderOptions.jitterOffsetX - 2.0 / 100 * table[k][0]) < 1e-6 &&
                std::abs(c->renderOptions.jitterOffsetY - 2.0 / 50 * table[k][1]) < 1e-6)
                return k;
        return -1;
    };
    c->render();
    const int first = pairIndex();
    ASSERT_GE(first, 0) << c->renderOptions.jitterOffsetX << ", " << c->renderOptions.jitterOffsetY;
    c->render();
    EXPECT_EQ(pairIndex(), (first + 1) % 10);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(c->camera.projection.m[i], projection.m[i]) << "restored, element " << i;

    // Run the refresh down, then count the frames it asks for.
    auto render = [&] {
        Tarv::resetDirtyList();
        c->render();
        bool all = false;
        Tarv::getDirtyList(&all);
        return all;
    };
    int guard = 0;
    while (render() && ++guard < 40) {
    }
    ASSERT_LT(guard, 40);
    int asked = 0;
    while (render() && asked < 40)
        ++asked;
    EXPECT_EQ(asked, 19);

    Render::IContext* context = c->currentContext();
    if (context) {
        c->renderOptions.hdrFilter = true;
        c->renderOptions.hdrAutoUpdate = true;
        const Render::ColorReadTransform saved = context->colorReadTransform;
        for (int i = 0; i < 4; ++i) {
            c->renderOptions.hdrOffset[i] = 0.1f;
            context->colorReadTransform.scale[i] = 2;
            context->colorReadTransform.offset[i] = -0.5f;
        }
        c->render();
        context->colorReadTransform = saved;
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(c->renderOptions.hdrMin[i], 0.15f) << i;
            EXPECT_FLOAT_EQ(c->renderOptions.hdrMax[i], 0.65f) << i;
        }
    }
    c->renderOptions.temporalFsaaFilter = false;
    c->renderOptions.hdrFilter = false;
    Tarv::resetDirtyList();
}

TEST_F(CompositeCommandTest, LayersRenderWithTheViewConeOffset)
{
    Compositing::LayerManager::instance().registerLayerType("ViewProbe", makeViewProbe);
    std::vector<double> seen;
    gSeenViewX = &seen;
    ASSERT_EQ(reply(context, R"([{"command": "createLayer", "composite": 1, "type": "ViewProbe", "layer": 3},
                                 {"command": "setCameraLookAt", "composite": 1, "position": [0, 0, 10],
                                  "target": [0, 0, 0], "up": [0, 1, 0]}])"), "[]");
    Compositing::Composite* c = composite(1);
    c->updateAndRender();
    ASSERT_EQ(reply(context, R"({"command": "setRenderOption", "composite": 1,
                                 "stereoscopic-viewcone-size-offset-enabled": true,
                                 "stereoscopic-viewcone-size-offset": {"x": 2.5, "y": 0, "z": 0}})"), "[]");
    c->updateAndRender();
    gSeenViewX = nullptr;
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_DOUBLE_EQ(seen[1] - seen[0], 2.5);
    EXPECT_DOUBLE_EQ(c->camera.view.m[12], seen[0]);
}

} // namespace
