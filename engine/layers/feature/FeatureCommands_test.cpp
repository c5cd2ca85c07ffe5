// The command table of the "Features" layer through the engine's own path:
// each case is one "execute" step of a kterra-run script against a layer
// of dynamic features, and its result, reply and log are checked. The
// measurements are compared with geodesics computed by PROJ.
#include <geodesic.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <fstream>
#include <functional>

#include "Scene/SceneTest.h"

namespace {

using OrqTesting::SceneTest;

Json::Value parseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value v;
    std::string errors;
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << text << errors;
    return v;
}

std::string compactText(const Json::Value& v)
{
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// The runner hands single-element arrays on as their element.
Json::Value unwrapped(Json::Value v)
{
    while (v.isArray() && v.size() == 1)
        v = Json::Value(v[0]);
    return v;
}

// Every "error" and "warning" text anywhere in a reply.
void collectMessages(const Json::Value& v, std::string& out)
{
    if (v.isObject()) {
        for (const char* key : {"error", "warning"})
            if (v[key].isString())
                out += v[key].asString() + "\n";
        for (const std::string& name : v.getMemberNames())
            collectMessages(v[name], out);
    } else if (v.isArray()) {
        for (const Json::Value& e : v)
            collectMessages(e, out);
    }
}

struct CommandCase {
    const char* command;  // one command object without composite and layer
    bool result;
    const char* reply;  // text the reply's messages or data must hold ("" none)
    const char* log;    // text the engine log must hold ("" none)
};

class FeatureCommands : public SceneTest {
protected:
    // Runs a script of the setup steps and one execute step per command; the
    // replies of the commands follow the setup's.
    void runCommands(const std::vector<std::string>& setup, const std::vector<std::string>& commands)
    {
        Json::Value script(Json::arrayValue);
        script.append(parseJson(R"({"execute": [{"command": "createComposite", "composite": 1},
            {"command": "setCompositeWindow", "composite": 1, "width": 64, "height": 48},
            {"command": "createLayer", "composite": 1, "type": "Features", "layer": 2, "name": "edit",
             "execute": [{"command": "setStyle", "styles": [{"key": "area", "poly-inner-color": [0, 1, 0, 1]}]}]}]})"));
        for (const std::string& text : setup)
            script.append(step(text));
        firstCommand = static_cast<int>(script.size());
        for (const std::string& text : commands)
            script.append(step(text));
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("feature_commands_" + std::to_string(::getpid()) + ".json"))
                                     .string();
        std::ofstream(path) << compactText(script);
        const int code = run(path, "--size 64x48");
        std::filesystem::remove(path);
        if (skipped)
            GTEST_SKIP() << "no OpenGL for kterra-run";
        ASSERT_EQ(code, 0) << errors();
        byStep = repliesByStep();
    }

    static Json::Value step(const std::string& text)
    {
        Json::Value command = parseJson(text);
        command["composite"] = 1;
        command["layer"] = 2;
        Json::Value s(Json::objectValue);
        s["execute"] = command;
        return s;
    }

    const Json::Value& replyOf(int command) { return byStep[firstCommand + command]; }

    int firstCommand = 0;
    std::map<int, Json::Value> byStep;
};

TEST_F(FeatureCommands, TableOfCommandsWithTheirResultsAndMessages)
{
    const std::vector<CommandCase> cases = {
        // creation and its refusals
        {R"({"command": "addObject", "id": "p1", "type": "points", "points": [{"x": 1, "y": 2}],
             "metadata": {"b": true, "a": 5, "c": 2.5, "d": null}})", true, "", ""},
        {R"({"command": "getFeatureData", "id": "p1"})", true,
         R"([{"id":"p1"},{"name":""},{"type":"dynamic"},{"a":"5"},{"b":"1"},{"c":"2.500000"}])", ""},
        {R"({"command": "addObject", "id": "x", "type": "bogus"})", false, "'type' is invalid.", ""},
        {R"({"command": "addObject", "id": true, "type": "points"})", false,
         "id is invalid, value should be a string or an integer.\naddObject: id not defined", ""},
        {R"({"command": "addObject", "id": "a0", "type": "arc", "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0}]})",
         false, "Invalid ARC: ARC radius can not be 0.", ""},
        {R"({"command": "addObject", "id": "a1", "type": "arc", "radius": 1,
             "points": [{"x": 0, "y": 0}, {"x": 2.5, "y": 0}]})", false,
         "Invalid ARC: The distance between the start and end points must be less than or equal to twice the "
         "magnitude of the radius.", ""},
        {R"({"command": "addObject", "id": "a2", "type": "arc", "radius": -2,
             "points": [{"x": 0, "y": 0}, {"x": 0, "y": 0}]})", true,
         "Invalid ARC: ARC can not be defined by the same point twice.", ""},
        {R"({"command": "addObject", "id": "m", "type": "lines",
             "points": [{"x": 0, "y": 0}, {"x": 1, "y": 0, "nx": 0, "ny": 0, "nz": 1}]})", true,
         "All the points of the feature must be non-oriented or oriented, can't be mixed", ""},
        {R"({"command": "addObject", "id": "np", "type": "lines", "points": 5})", true, "'points' must be an array.", ""},
        // The layer's default style names no font: said in the log.
        {R"({"command": "addObject", "id": "t", "type": "text", "text": "Hi", "alignment": "TOPLEFT",
             "points": [{"x": 3, "y": 4}]})", true, "", "Tried loading a text feature with no font in the style."},
        {R"({"command": "getObjects", "objects": ["t", "a1"], "return-points": false})", true,
         R"({"objects":[{"id":"t","projection":"NONE","text":"Hi","text-anchor-horizontal":"right","text-anchor-vertical":"bottom","type":"text"}]})",
         ""},
        // a negative number names no object and spoils nothing
        {R"({"command": "getObjects", "objects": [-1, "t"], "return-points": false})", true,
         R"({"objects":[{"id":"t","projection":"NONE","text":"Hi","text-anchor-horizontal":"right","text-anchor-vertical":"bottom","type":"text"}]})",
         ""},
        {R"({"command": "addObject", "id": "hx", "type": "text"})", false, "text", ""},
        {R"({"command": "addObjects", "things": []})", false, "",
         "The Feature layer command 'addObjects' must have a member array called 'objects'"},
        {R"({"command": "addObjects", "objects": [{"id": "o1", "type": "points"}, {"id": "o2", "type": "nope"},
             {"id": "o3", "type": "points"}]})", false,
         "addObjects tried to add an invalid feature and aborted. Not all your features were added.", ""},
        // queries by id
        {R"({"command": "getObjects"})", false, "getObjects, an array of object idents must be provided", ""},
        {R"({"command": "getObjectPoints"})", false,
         "id is invalid, value should be a string or an integer.\ngetObjectPoints, id must be defined for this function",
         ""},
        {R"({"command": "getObjectPoints", "id": "p1"})", true, R"([[{"x":1.0,"y":2.0,"z":0.0}]])", ""},
        {R"({"command": "getFeatureData", "id": "nobody"})", false, "", ""},
        {R"({"command": "getObjectLength"})", false, "id must be defined for this function", ""},
        {R"({"command": "getObjectPointsBoundingBox", "id": 7})", true,
         R"({"aabb":{"max":[-1.7976931348623157e+308,-1.7976931348623157e+308,-1.7976931348623157e+308],"min":[1.7976931348623157e+308,1.7976931348623157e+308,1.7976931348623157e+308]}})",
         ""},
        // editing
        {R"({"command": "addPoints", "id": "nobody", "points": [{"x": 1, "y": 1}]})", false, "", ""},
        {R"({"command": "addPoints", "id": "p1"})", false, "must have an array 'points' of vector3.", ""},
        {R"({"command": "addPoints", "id": "p1", "points": [{"x": 5, "y": 6, "z": 7}]})", true, "", ""},
        {R"({"command": "movePoint", "id": "p1", "point-index": 2, "x": 0, "y": 0})", true, "",
         "moveFeaturePoint: pointIndex >= feature->nPoints"},
        {R"({"command": "movePoint", "id": "p1", "point-index": 1, "x": 8, "y": 9})", true, "", ""},
        {R"({"command": "getObjectPoints", "id": "p1"})", true,
         R"([[{"x":1.0,"y":2.0,"z":0.0},{"x":8.0,"y":9.0,"z":0.0}]])", ""},
        {R"({"command": "movePoints", "moves": []})", false, "",
         "The Feature layer command 'movePoints' require a 'points' array."},
        {R"({"command": "addMetaData", "id": "p1", "value": 1, "type": "Integer"})", false,
         "'key' must be defined for this function", ""},
        {R"({"command": "addMetaData", "id": "p1", "key": "a", "value": 1, "type": "Float"})", false,
         "'type' string does not define a valid Tarv::MetaType", ""},
        {R"({"command": "addMetaData", "id": "p1", "key": "a", "value": 9, "type": "Integer"})", true, "", ""},
        {R"({"command": "getFeatureData", "id": "p1"})", true,
         R"([{"id":"p1"},{"name":""},{"type":"dynamic"},{"b":"1"},{"c":"2.500000"},{"a":"9"}])", ""},
        {R"({"command": "clearPoints", "id": "p1"})", true, "", ""},
        // an id no feature carries: the answer stays true, the reply says so
        {R"({"command": "clearPoints", "id": "nobody"})", true,
         "clearPoints: no dynamic feature has the id 'nobody'; no points were cleared.", ""},
        {R"({"command": "movePoint", "id": "nobody", "x": 1, "y": 1})", true,
         "movePoint: no visible feature has the id 'nobody'; no point was moved.", ""},
        {R"({"command": "addMetaData", "id": "nobody", "key": "a", "value": 9, "type": "Integer"})", true,
         "addMetaData: no feature has the id 'nobody'; the pair was not added.", ""},
        {R"({"command": "getObjectPoints", "id": "p1"})", true, "", ""},
        // visibility and groups
        {R"({"command": "setObjectParameters", "visibility": {"id": "t"}})", false, "",
         "The Feature layer command 'setObjectParameters' member 'visibles' must be an array."},
        {R"({"command": "setObjectParameters", "visibility": [{"id": "t", "visible": "no"}]})", false,
         "Invalid 'visible' format. Excpected: '\"visible\" : true/false'", ""},
        {R"({"command": "setObjectParameters", "visibility": [{"visible": false}]})", false,
         "id is invalid, value should be a string or an integer.", ""},
        {R"({"command": "setObjectParameters", "disable": "t,,p1"})", true, "", ""},
        {R"({"command": "getObjectPoints", "id": "t"})", true, "", ""},
        {R"({"command": "setObjectParameters", "enable": "t"})", true, "", ""},
        {R"({"command": "getObjectPoints", "id": "t"})", true, R"([[{"x":3.0,"y":4.0,"z":0.0}]])", ""},
        {R"({"command": "setGroupParameters", "groups": []})", false, "", ""},
        {R"({"command": "setGroupParameters", "groups": [{"a": 1}]})", true, "", ""},
        // selection and highlight sets, malformed ids included
        {R"({"command": "setSelectionSet", "features": ["b", "a", "b"]})", true, "", ""},
        {R"({"command": "getSelectionSet"})", true, R"(["a","b"])", ""},
        {R"({"command": "removeFromSelectionSet", "features": ["a", 17, {"bad": 1}]})", true, "", ""},
        {R"({"command": "addToSelection", "id-sequence": "c,,d"})", true, "", ""},
        {R"({"command": "getSelectionSet"})", true, R"(["b","c","d"])", ""},
        {R"({"command": "clearSelection"})", true, "", ""},
        {R"({"command": "getSelectionSet"})", true, "", ""},
        {R"({"command": "addToHighlight", "features": "t"})", true, "", ""},
        {R"({"command": "getHighlightSet"})", true, R"(["t"])", ""},
        // picking refusals
        {R"({"command": "getFeaturesIntersectingLine"})", false, "Function 'getFeaturesIntersectingLine' not implemented.",
         ""},
        {R"({"command": "getFeaturesIntersectingScreenGeometry", "vertices": [{"x": 1, "y": 1}]})", false,
         "There must be an array of integer called 'indices'.", ""},
        {R"({"command": "getFeaturesIntersectingScreenGeometry", "indices": [1, 0], "vertices": [{"x": "1"}]})", false,
         "There must be an array, called 'vertices',of objects with x and y float elements.", ""},
        {R"({"command": "getFeaturesAtScreenPosition", "x": 3})", false, "y", ""},
        {R"({"command": "getFeaturesIntersectingBBox", "x0": 5})", true, "",
         "A rectangle zone defined by real coordinates x0/y0/x1/y1 is required to perform feature selection."},
        // loading and server settings
        {R"({"command": "getBlobUserData"})", false, "getBlobUserData, blob id or name must be defined for this function",
         ""},
        {R"({"command": "getBlobUserData", "id": 4})", true, R"({"user data":[]})", ""},
        {R"({"command": "configureServer", "address": "http://localhost:1"})", false, "query-type", ""},
        {R"({"command": "configureServer", "query-type": "osm", "filters": [{"lod": 3, "data-types": ["b", "a"]}]})",
         true, "", ""},
        {R"({"command": "addServerFilter", "data-types": ["a"]})", false, "lod", ""},
        // a projection no name answers to: refused by name, nothing added or changed
        {R"({"command": "addBlob", "address": "nowhere.geojson", "projection": "EPSG:99999"})", false,
         "Feature layer 'addBlob': unknown projection \"EPSG:99999\"; the data were not added", ""},
        {R"({"command": "requestDataLoad", "name": "n", "projection": "no such"})", false,
         "Feature layer 'requestDataLoad': unknown projection \"no such\"; the data were not added", ""},
        {R"({"command": "configureServer", "query-type": "wfs", "projection": "EPSG:99999"})", false,
         "Feature layer 'configureServer': unknown projection \"EPSG:99999\"; the server settings were not changed",
         ""},
        {R"({"command": "stylesModified", "ids": [1]})", false, "",
         "The Feature layer command 'stylesModified' require a 'styles' array with ids."},
        // removal and housekeeping
        {R"({"command": "removeObject", "features": ["t"]})", true, "", ""},
        {R"({"command": "removeObject", "features": ["t"]})", true,
         "removeObject: no feature has the id 't'; nothing was removed for it.", ""},
        {R"({"command": "getObjectPoints", "id": "t"})", true, "", ""},
        {R"({"command": "addPoints", "id": "t", "points": [{"x": 1, "y": 1}]})", false, "", ""},
        {R"({"command": "dynamicFeatureMemoryHousekeeping"})", true, "", ""},
        {R"({"command": "getFeatureIds"})", true, R"({"features":["a2","m","np","o1","p1"]})", ""},
        {R"({"command": "clearAllDynamicFeatures"})", true, "", ""},
        {R"({"command": "getFeatureIds"})", true, R"({"features":[]})", ""},
        {R"({"command": "noSuchCommand"})", false, "Unknown command 'noSuchCommand' for layers of type Features.",
         "Unknown command 'noSuchCommand' for layers of type Features."},
    };
    std::vector<std::string> commands;
    for (const CommandCase& c : cases)
        commands.push_back(c.command);
    runCommands({}, commands);
    if (HasFatalFailure() || IsSkipped())
        return;
    const std::string log = this->log();
    for (size_t i = 0; i < cases.size(); ++i) {
        const CommandCase& c = cases[i];
        const Json::Value& line = replyOf(static_cast<int>(i));
        SCOPED_TRACE(c.command);
        EXPECT_EQ(line["result"].asBool(), c.result) << compactText(line);
        const Json::Value& reply = line["reply"];
        std::string messages;
        collectMessages(reply, messages);
        const std::string text = compactText(reply);
        const std::string wanted = c.reply;
        if (wanted.empty()) {
            EXPECT_TRUE(messages.empty()) << messages;
        } else if (wanted[0] == '[' || wanted[0] == '{') {
            // Data replies: the command's own reply is the one element of the step's.
            EXPECT_EQ(compactText(unwrapped(reply)), compactText(unwrapped(parseJson(wanted)))) << text;
        } else {
            EXPECT_NE(messages.find(wanted), std::string::npos) << text;
        }
        if (*c.log)
            EXPECT_NE(log.find(c.log), std::string::npos) << c.log;
    }
}

// The ids come each once, in ascending byte order (upper case before lower,
// "a10" before "a9", multi-byte UTF-8 after ASCII); removed features are gone.
TEST_F(FeatureCommands, FeatureIdsComeOnceInByteOrder)
{
    std::vector<std::string> setup;
    for (const char* id : {"z", "b", "B", "a9", "a10", "\xC3\xA9t\xC3\xA9", "gone", "b"})
        setup.push_back(std::string(R"({"command": "addObject", "type": "points", "points": [{"x": 1, "y": 2}], "id": ")") +
                        id + R"("})");
    setup.push_back(R"({"command": "addObject", "type": "points", "points": [{"x": 3, "y": 2}], "id": 17})");
    setup.push_back(R"({"command": "removeObject", "features": ["gone"]})");
    runCommands(setup, {R"({"command": "getFeatureIds"})"});
    if (HasFatalFailure() || IsSkipped())
        return;
    const Json::Value& line = replyOf(0);
    EXPECT_TRUE(line["result"].asBool()) << compactText(line);
    EXPECT_EQ(compactText(unwrapped(line["reply"])),
              compactText(unwrapped(parseJson("{\"features\":[\"17\",\"B\",\"a10\",\"a9\",\"b\",\"z\","
                                              "\"\xC3\xA9t\xC3\xA9\"]}"))));
}

// Lengths are great-circle distances on the sphere of 6371000 m; PROJ's
// geodesic on a sphere of that radius (flattening 0) is the reference.
TEST_F(FeatureCommands, LengthsAndAreasMatchTheirReferences)
{
    struct Shape {
        const char* points;  // JSON array of longitude/latitude/height points
        bool closed;
    };
    const std::vector<Shape> shapes = {
        {R"([{"x": 0, "y": 0}, {"x": 1, "y": 0}])", false},
        {R"([{"x": 0, "y": 0, "z": 0}, {"x": 1, "y": 0, "z": 100}])", false},
        {R"([{"x": 8.5, "y": 47.3}, {"x": 8.51, "y": 47.31}, {"x": 8.53, "y": 47.305}, {"x": 8.52, "y": 47.29}])", false},
        {R"([{"x": -70.6, "y": -33.4}, {"x": 151.2, "y": -33.9}])", false},
        {R"([{"x": 179.9, "y": 60}, {"x": -179.9, "y": 60.1}, {"x": -179.8, "y": 60}])", true},
        {R"([{"x": 10, "y": 89.9}, {"x": 100, "y": 89.9}, {"x": -170, "y": 89.95}])", true},
    };
    std::vector<std::string> setup, commands;
    for (size_t i = 0; i < shapes.size(); ++i) {
        const std::string id = "s" + std::to_string(i);
        setup.push_back(std::string(R"({"command": "addObject", "type": "lines", "projection": "EPSG:4326", "id": ")") +
                        id + R"(", "closed": )" + (shapes[i].closed ? "true" : "false") +
                        R"(, "points": )" + shapes[i].points + "}");
        commands.push_back(R"({"command": "getObjectLength", "id": ")" + id + "\"}");
        commands.push_back(R"({"command": "getObjectLength", "have-z": false, "id": ")" + id + "\"}");
        commands.push_back(R"({"command": "getObjectSegmentLengths", "id": ")" + id + "\"}");
    }
    // Areas in the composite's metric units: squares, a hole, an L, a triangle.
    struct Area {
        const char* object;
        double expected;
    };
    const std::vector<Area> areas = {
        {R"("type": "poly", "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 0, "y": 10}])",
         100.0},
        {R"("type": "poly", "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}, {"x": 10, "y": 10}, {"x": 0, "y": 10}],
            "holes": [[{"x": 2, "y": 2}, {"x": 7, "y": 2}, {"x": 7, "y": 7}, {"x": 2, "y": 7}]])", 75.0},
        {R"("type": "poly", "points": [{"x": 0, "y": 0}, {"x": 0, "y": 30}, {"x": 10, "y": 30}, {"x": 10, "y": 10},
            {"x": 40, "y": 10}, {"x": 40, "y": 0}])", 600.0},
        {R"("type": "poly", "points": [{"x": 100, "y": 100, "z": 5}, {"x": 130, "y": 100, "z": 5},
            {"x": 100, "y": 140, "z": 5}])", 600.0},
        {R"("type": "lines", "points": [{"x": 0, "y": 0}, {"x": 10, "y": 0}])", 0.0},
    };
    for (size_t i = 0; i < areas.size(); ++i) {
        const std::string id = "a" + std::to_string(i);
        setup.push_back(std::string(R"({"command": "addObject", "id": ")") + id + "\", " + areas[i].object + "}");
        commands.push_back(R"({"command": "getObjectArea", "id": ")" + id + "\"}");
    }
    runCommands(setup, commands);
    if (HasFatalFailure() || IsSkipped())
        return;

    geod_geodesic sphere;
    geod_init(&sphere, 6371000.0, 0.0);
    int at = 0;
    for (size_t i = 0; i < shapes.size(); ++i) {
        SCOPED_TRACE(shapes[i].points);
        const Json::Value points = parseJson(shapes[i].points);
        std::vector<double> segments;
        const Json::ArrayIndex n = points.size();
        const Json::ArrayIndex count = shapes[i].closed ? n : n - 1;
        double withZ = 0, flat = 0;
        for (Json::ArrayIndex k = 0; k < count; ++k) {
            const Json::Value& a = points[k];
            const Json::Value& b = points[(k + 1) % n];
            double s12 = 0, azi1 = 0, azi2 = 0;
            geod_inverse(&sphere, a["y"].asDouble(), a["x"].asDouble(), b["y"].asDouble(), b["x"].asDouble(), &s12,
                         &azi1, &azi2);
            const double dz = b.get("z", 0.0).asDouble() - a.get("z", 0.0).asDouble();
            segments.push_back(std::sqrt(s12 * s12 + dz * dz));
            withZ += segments.back();
            flat += s12;
        }
        const Json::Value length = unwrapped(replyOf(at++)["reply"])["length"];
        const Json::Value flatLength = unwrapped(replyOf(at++)["reply"])["length"];
        Json::Value lengths = replyOf(at++)["reply"];
        if (!lengths.isArray()) {
            Json::Value one(Json::arrayValue);
            one.append(lengths);
            lengths = one;
        }
        EXPECT_NEAR(length.asDouble(), withZ, 1e-3);
        EXPECT_NEAR(flatLength.asDouble(), flat, 1e-3);
        ASSERT_EQ(lengths.size(), segments.size()) << compactText(lengths);
        for (size_t k = 0; k < segments.size(); ++k)
            EXPECT_NEAR(lengths[static_cast<Json::ArrayIndex>(k)].asDouble(), segments[k], 1e-3) << k;
    }
    EXPECT_NEAR(unwrapped(replyOf(0)["reply"])["length"].asDouble(), 111194.93, 0.01) << "one degree on the equator";
    for (size_t i = 0; i < areas.size(); ++i) {
        SCOPED_TRACE(areas[i].object);
        EXPECT_NEAR(unwrapped(replyOf(at++)["reply"])["area"].asDouble(), areas[i].expected, 1e-3);
    }
}

} // namespace
