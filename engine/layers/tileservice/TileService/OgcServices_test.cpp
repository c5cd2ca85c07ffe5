// The capability-driven services and the hand-configured WMTS service: the
// shared helpers, capabilities documents of real-world shape and broken ones,
// map types, grids and the exact tile addresses of every encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <json/reader.h>

#include "Projection/ProjectionRegistry.h"
#include "Tarv/EngineLog.h"
#include "TileService/OGCWMSServiceLayer.h"
#include "TileService/OGCWMTSServiceLayer.h"
#include "TileService/WMTSServiceLayer.h"

namespace {

using Map2D::TileRequest;

std::mutex gOgcLogLock;
std::vector<std::string> gOgcLog;

void captureOgcLog(int, const char* text)
{
    std::lock_guard<std::mutex> lock(gOgcLogLock);
    gOgcLog.emplace_back(text);
}

Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

std::string fixture(const std::string& name)
{
    std::ifstream in(std::string(OGC_FIXTURES) + "/" + name);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    EXPECT_FALSE(text.empty()) << name;
    for (size_t at = text.find("@PORT@"); at != std::string::npos; at = text.find("@PORT@"))
        text.replace(at, 6, "8080");
    return text;
}

std::string fixed(double v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.10f", v);
    return buffer;
}

TileRequest tileOf(int32_t x, int32_t y, int32_t lod)
{
    TileRequest t;
    t.x = x;
    t.y = y;
    t.lod = lod;
    t.setKey();
    return t;
}

class OgcServicesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Convertion::initializeProjections(false, "", nullptr); }
    void SetUp() override
    {
        gOgcLog.clear();
        Tarv::setLogCallback(captureOgcLog);
    }
    void TearDown() override { Tarv::setLogCallback(nullptr); }

    static bool logged(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(gOgcLogLock);
        for (const std::string& line : gOgcLog)
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    bool run(Tarv::IBaseLayer& layer, const std::string& name, const std::string& params)
    {
        replies = Json::Value(Json::arrayValue);
        return layer.executeCommand(name, parseJson(params), replies);
    }

    // Hands a parsed document to a layer as a completed load.
    template <class Parser>
    static void deliver(OGC::OGCServiceLayer& layer, const std::shared_ptr<Parser>& parser)
    {
        parser->setState(Resource::Handler::Active);
        layer.capabilitiesLoader = parser;
        layer.finishCapabilitiesLoad();
    }

    Json::Value replies;
};

// ------------------------------------------------------------------ helpers

TEST_F(OgcServicesTest, CrsNamesQueriesFormatsAndOrder)
{
    struct Name {
        const char* in;
        const char* out;
        int32_t code;
    };
    const Name names[] = {{"epsg:4326", "EPSG:4326", 4326},
                          {"urn:ogc:def:crs:EPSG::3857", "EPSG:3857", 3857},
                          {"urn:ogc:def:crs:EPSG:6.18.3:3857", "EPSG:3857", 3857},
                          {"CRS84", "CRS84", -1},
                          {"urn:ogc:def:crs:OGC:1.3:CRS84", "urn:ogc:def:crs:OGC:1.3:CRS84", -1}};
    for (const Name& n : names) {
        std::string s = n.in;
        int32_t code = -1;
        EXPECT_EQ(OGC::normalizeEpsgName(s, code), n.code != -1) << n.in;
        EXPECT_EQ(s, n.out);
        EXPECT_EQ(code, n.code) << n.in;
    }

    const std::pair<const char*, const char*> queries[] = {
        {"", "?"}, {"http://h/wms", "http://h/wms?"}, {"http://h/wms?map=a", "http://h/wms?map=a&"},
        {"http://h/wms?", "http://h/wms?"}, {"http://h/wms?a=1&", "http://h/wms?a=1&"}};
    for (const auto& q : queries) {
        std::string s = q.first;
        OGC::appendQuerySeparator(s);
        EXPECT_EQ(s, q.second) << q.first;
    }

    EXPECT_EQ(OGC::chooseDefaultFormat({"image/png8", "image/jpeg"}), "image/png8");
    EXPECT_EQ(OGC::chooseDefaultFormat({"image/gif", "image/tiff", "image/jpg"}), "image/jpg");
    EXPECT_EQ(OGC::chooseDefaultFormat({"application/pdf", "image/gif"}), "image/gif");
    EXPECT_EQ(OGC::chooseDefaultFormat({"application/pdf", "image/bmp"}), "");

    // A, B, C of priority 0: A to 1 goes behind C, back to 0 stays behind, -1 moves it first.
    std::vector<std::pair<int32_t, int32_t>> order = {{0, 0}, {1, 0}, {2, 0}};
    auto indices = [&order]() {
        std::vector<int32_t> v;
        for (const auto& p : order)
            v.push_back(p.first);
        return v;
    };
    OGC::insertByPriority(order, 0, 1);
    EXPECT_EQ(indices(), (std::vector<int32_t>{1, 2, 0}));
    OGC::insertByPriority(order, 0, 0);
    EXPECT_EQ(indices(), (std::vector<int32_t>{1, 2, 0}));
    OGC::insertByPriority(order, 0, -1);
    EXPECT_EQ(indices(), (std::vector<int32_t>{0, 1, 2}));

    EXPECT_EQ(OGC::splitLayerList("a, b,c"), (std::vector<std::string>{"a", " b", "c"}));
}

// ------------------------------------------------------------- WMTS documents

TEST_F(OgcServicesTest, WmtsCapabilitiesOfRealWorldShape)
{
    OGC::WMTSServerConfigParser p;
    p.maxLod = 7;
    ASSERT_EQ(p.onLoad(fixture("wmts_capabilities.xml")), 1);
    EXPECT_EQ(p.getTile.address, "http://127.0.0.1:8080/wmts?");
    EXPECT_EQ(p.getTile.encodings, OGC::WMTSOperation::KVP);
    EXPECT_EQ(p.getFeatureInfo.address, "http://127.0.0.1:8080/wmts/info?");

    ASSERT_EQ(p.tileMatrixSets.size(), 2u);
    const OGC::WMTSTileMatrixSet& merc = p.tileMatrixSets.at("GoogleMapsCompatible");
    EXPECT_EQ(merc.crs, "EPSG:3857");
    ASSERT_EQ(merc.matrices.size(), 4u);
    EXPECT_EQ(merc.matrices[2].id, "2");
    EXPECT_EQ(merc.matrices[2].matrixWidth, 4);
    EXPECT_EQ(merc.matrices[2].readFlags, 4 | 8 | 16 | 32);
    EXPECT_NEAR(merc.resolutions[0], 156543.03392804097, 1e-6);
    EXPECT_NEAR(merc.resolutions[3], 156543.03392804097 / 8, 1e-6);
    EXPECT_DOUBLE_EQ(merc.maxX, 20037508.3427892);
    const OGC::WMTSTileMatrixSet& quad = p.tileMatrixSets.at("WorldCRS84Quad");
    EXPECT_EQ(quad.crs, "EPSG:4326");
    EXPECT_EQ(quad.minX, -90.0);  // in the CRS's axis order: latitude first
    EXPECT_EQ(quad.matrices[1].topLeftCorner[0], 90.0);

    // The document's last Layer comes first.
    ASSERT_EQ(p.layers.size(), 3u);
    const OGC::WMTSLayerInfo& reports = p.layers[0];
    const OGC::WMTSLayerInfo& roads = p.layers[1];
    const OGC::WMTSLayerInfo& colours = p.layers[2];
    EXPECT_EQ(colours.identifier, "colours");
    EXPECT_EQ(colours.title, "Quadrant colours");
    EXPECT_EQ(colours.selectedTileMatrixSet, "GoogleMapsCompatible");  // EPSG:3857 wins over the first link
    EXPECT_EQ(colours.tileMatrixSets.size(), 2u);
    EXPECT_EQ(colours.selectedFormat, "image/png");
    EXPECT_EQ(colours.extension, "png");
    EXPECT_EQ(colours.selectedStyle, "default");
    EXPECT_EQ(colours.styles.at("default").legendUrl, "http://127.0.0.1:8080/legend/day.png");
    EXPECT_EQ(colours.styles.at("night").title, "Night");
    EXPECT_EQ(colours.limits.at("GoogleMapsCompatible").at("2").minCol, 1);
    EXPECT_DOUBLE_EQ(colours.maxLat, 85.051128);
    EXPECT_EQ(colours.maxLod, 7);

    EXPECT_EQ(roads.styles.size(), 1u);  // the duplicate and the one without identifier are left out
    EXPECT_EQ(roads.styles.at("default").title, "First");
    EXPECT_EQ(roads.selectedFormat, "image/png8");
    EXPECT_EQ(roads.extension, "png");
    EXPECT_EQ(roads.resourceTemplates.size(), 1u);
    EXPECT_EQ(roads.minLon, -180.0);  // no WGS84 box: the whole world

    EXPECT_EQ(reports.selectedFormat, "image/jpeg");  // only PDF and BMP offered
    EXPECT_EQ(reports.extension, "jpg");
    EXPECT_TRUE(reports.tileMatrixSets.empty());
    EXPECT_TRUE(logged("WMTS definition error: Layer trying to use an unknown MatrixSet."));
    EXPECT_TRUE(logged("WMTS definition error: No matrix set defined in TileMatrixSetLink."));
}

// A document with one GetTile operation (and optionally a GetFeatureInfo one
// first) whose GetEncoding constraint lists the given values.
std::string miniWmts(const std::string& tileValues, const std::string& infoValues = "",
                     const std::string& layerExtra = "")
{
    auto op = [](const std::string& name, const std::string& values) {
        std::string constraint;
        if (!values.empty())
            constraint = "<ows:Constraint name=\"GetEncoding\"><ows:AllowedValues>" + values +
                         "</ows:AllowedValues></ows:Constraint>";
        return "<ows:Operation name=\"" + name + "\"><ows:DCP><ows:HTTP><ows:Get xlink:href=\"http://t/" + name +
               "\">" + constraint + "</ows:Get></ows:HTTP></ows:DCP></ows:Operation>";
    };
    return "<Capabilities><ows:OperationsMetadata>" + (infoValues.empty() ? "" : op("GetFeatureInfo", infoValues)) +
           op("GetTile", tileValues) +
           "</ows:OperationsMetadata><Contents><Layer><ows:Identifier>L</ows:Identifier>"
           "<Style isDefault=\"true\"><ows:Identifier>S</ows:Identifier></Style><Format>image/png</Format>" +
           layerExtra +
           "<TileMatrixSetLink><TileMatrixSet>set</TileMatrixSet></TileMatrixSetLink></Layer>"
           "<TileMatrixSet><ows:Identifier>set</ows:Identifier><ows:SupportedCRS>EPSG:3857</ows:SupportedCRS>"
           "<TileMatrix><ows:Identifier>m0</ows:Identifier><ScaleDenominator>559082264.0287178</ScaleDenominator>"
           "<TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner></TileMatrix>"
           "<TileMatrix><ows:Identifier>m1</ows:Identifier><ScaleDenominator>279541132.0143589</ScaleDenominator>"
           "<TopLeftCorner>-20037508.3427892 20037508.3427892</TopLeftCorner></TileMatrix>"
           "</TileMatrixSet></Contents></Capabilities>";
}

TEST_F(OgcServicesTest, WmtsEncodingsFromTheFirstConstraint)
{
    struct Case {
        std::string tile, info;
        int32_t getTile;
    };
    const Case cases[] = {{"<ows:Value>REST</ows:Value>", "", OGC::WMTSOperation::REST},
                          {"", "", OGC::WMTSOperation::KVP},
                          {"<ows:Value>REST</ows:Value>", "<ows:Value>KVP</ows:Value>",
                           OGC::WMTSOperation::KVP | OGC::WMTSOperation::REST},
                          {"<ows:Value>RESTful</ows:Value><ows:Value>KVP</ows:Value>", "",
                           OGC::WMTSOperation::RESTful | OGC::WMTSOperation::KVP}};
    for (const Case& c : cases) {
        OGC::WMTSServerConfigParser p;
        ASSERT_EQ(p.onLoad(miniWmts(c.tile, c.info)), 1) << c.tile;
        EXPECT_EQ(p.getTile.encodings, c.getTile) << c.tile << " / " << c.info;
    }
}

TEST_F(OgcServicesTest, BrokenCapabilitiesAreRefusedWithClearMessages)
{
    const std::string ops = "<ows:OperationsMetadata><ows:Operation name=\"GetTile\"><ows:DCP><ows:HTTP>"
                            "<ows:Get xlink:href=\"http://t/\"/></ows:HTTP></ows:DCP></ows:Operation>"
                            "</ows:OperationsMetadata>";
    const std::string matrix = "<TileMatrix><ows:Identifier>0</ows:Identifier></TileMatrix>";
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<a x=\"/>\">";
    std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">";
    for (int i = 1; i < 10; ++i)
        bomb += "<!ENTITY lol" + std::to_string(i) + " \"&lol" + std::to_string(i - 1) + ";&lol" +
                std::to_string(i - 1) + ";\">";
    bomb += "]><Capabilities>&lol9;</Capabilities>";
    std::string huge = "<Capabilities>" + std::string(OGC::kMaxCapabilitiesBytes, ' ') + "</Capabilities>";

    struct Case {
        std::string name, text, message;
    };
    const std::vector<Case> wmts = {
        {"no operations", "<Capabilities/>", "no supported Operation defined"},
        {"no contents", "<Capabilities>" + ops + "</Capabilities>", "no Contents node defined"},
        {"set without identifier",
         "<Capabilities>" + ops + "<Contents><TileMatrixSet>" + matrix + "</TileMatrixSet></Contents></Capabilities>",
         "no Identifier node defined for TileMatrixSet node"},
        {"set without matrices",
         "<Capabilities>" + ops +
             "<Contents><TileMatrixSet><ows:Identifier>s</ows:Identifier></TileMatrixSet></Contents></Capabilities>",
         "no valid TileMatrixSet node defined"},
        {"no layers", "<Capabilities>" + ops + "<Contents/></Capabilities>", "no valid Layer node defined"},
        {"malformed", "<Capabilities><Contents></Capabilities>", "malformed capabilities XML"},
        {"entity expansion", bomb, "declares entities"},
        {"deep nesting", deep, "nests elements deeper than 100"},
        {"huge", huge, "more than the limit"},
    };
    for (const Case& c : wmts) {
        gOgcLog.clear();
        OGC::WMTSServerConfigParser p;
        EXPECT_EQ(p.onLoad(c.text), 0) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
        EXPECT_TRUE(p.layers.empty()) << c.name;
    }

    const std::string getMap = "<Request><GetMap><Format>image/png</Format><DCPType><HTTP><Get><OnlineResource "
                               "xlink:href=\"http://m/\"/></Get></HTTP></DCPType></GetMap></Request>";
    const std::vector<Case> wms = {
        {"no capability", "<WMS_Capabilities version=\"1.3.0\"/>", "no Capability node defined."},
        {"no request", "<WMS_Capabilities><Capability><Layer/></Capability></WMS_Capabilities>",
         "no supported Operation defined."},
        {"no binding",
         "<WMS_Capabilities><Capability><Request><GetMap/></Request><Layer/></Capability></WMS_Capabilities>",
         "no supported Operation defined."},
        {"no layer", "<WMS_Capabilities><Capability>" + getMap + "</Capability></WMS_Capabilities>",
         "no valid Layer node defined."},
        {"entity expansion", bomb, "declares entities"},
        {"deep nesting", deep, "nests elements deeper than 100"},
        {"huge", huge, "more than the limit"},
    };
    for (const Case& c : wms) {
        gOgcLog.clear();
        OGC::WMSServerConfigParser p;
        EXPECT_EQ(p.onLoad(c.text), 0) << c.name;
        EXPECT_TRUE(logged(c.message)) << c.name;
        EXPECT_TRUE(p.allLayers.empty()) << c.name;
    }

    // A text without any element is accepted and offers nothing.
    OGC::WMTSServerConfigParser empty;
    EXPECT_EQ(empty.onLoad(""), 1);
    EXPECT_TRUE(empty.layers.empty());
}

// ------------------------------------------------------------- WMTS service

TEST_F(OgcServicesTest, WmtsLayerGridAndKeyValueAddresses)
{
    OGC::OGCWMTSServiceLayer layer(4);
    EXPECT_EQ(layer.mapTypeCount(), 0);
    EXPECT_FALSE(run(layer, "describeLayers", "{}"));
    EXPECT_FALSE(run(layer, "configure", R"({"layers": "colours"})"));  // "url" is mandatory
    EXPECT_NE(replies.toStyledString().find("url"), std::string::npos);
    EXPECT_FALSE(run(layer, "configure", R"({"url": ""})"));

    EXPECT_EQ(layer.assignMapTypeIndex(1), 10001);
    auto p = std::make_shared<OGC::WMTSServerConfigParser>();
    p->requestedLayers = {"colours", "roads"};
    ASSERT_EQ(p->onLoad(fixture("wmts_capabilities.xml")), 1);
    deliver(layer, p);
    ASSERT_EQ(layer.mapTypeCount(), 3);
    EXPECT_FALSE(layer.hasMapType(0));  // reports: not visible, no set
    ASSERT_TRUE(layer.hasMapType(2));   // colours
    EXPECT_EQ(layer.mapTypeIndex(), 3);
    ASSERT_NE(layer.projection, nullptr);
    EXPECT_EQ(layer.projection->name, "EPSG:3857");
    EXPECT_EQ(layer.maxLod(), 3);
    EXPECT_NEAR(layer.resolutionAt(1), 78271.51696402048, 1e-6);

    const double H = 20037508.3427892, T1 = 2 * H / 2, T2 = 2 * H / 4;
    struct Case {
        double x, y;
        int32_t lod, column, row;
    };
    const Case cases[] = {{-H, H, 1, 0, 0},           {-H + T1 * 0.5, H, 1, 0, 0}, {1, -1, 1, 1, 1},
                          {1e6, -1e6, 2, 2, 2},       {-H - T2 * 0.5, H, 2, 0, 0}, {-1, 1, 3, 3, 3},
                          {H - 1, -H + 1, 9, 7, 7}};
    for (const Case& c : cases) {
        TileRequest t;
        layer.tileAt(c.x, c.y, c.lod, t);
        EXPECT_EQ(t.x, c.column) << c.x << "," << c.y << " @" << c.lod;
        EXPECT_EQ(t.y, c.row) << c.x << "," << c.y << " @" << c.lod;
        EXPECT_EQ(t.mapType, 3u);
        std::string address;
        layer.requestAddress(t, address);
        EXPECT_EQ(address, "http://127.0.0.1:8080/wmts?SERVICE=WMTS&REQUEST=GetTile&LAYER=colours&VERSION=1.0.0"
                           "&STYLE=default&TILEMATRIXSET=GoogleMapsCompatible&TILEMATRIX=" +
                               std::to_string(std::min(c.lod, 3)) + "&TILEROW=" + std::to_string(c.row) +
                               "&TILECOL=" + std::to_string(c.column) + "&FORMAT=image/png");
    }
    double lo[2], hi[2];
    layer.tileBounds(tileOf(1, 0, 1), lo, hi);
    EXPECT_NEAR(lo[0], 0, 1e-6);
    EXPECT_NEAR(hi[0], H, 1e-6);
    EXPECT_NEAR(lo[1], 0, 1e-6);

    // Limits of the document, else the matrix size.
    int32_t column = -5, row = -5;
    layer.maxTileIndex(1, column, row);
    EXPECT_EQ(column, 1);
    layer.maxTileIndex(2, column, row);
    EXPECT_EQ(column, 2);
    layer.minTileIndex(2, column, row);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(row, 1);
    layer.maxTileIndex(3, column, row);
    EXPECT_EQ(column, 7);
    layer.minTileIndex(3, column, row);
    EXPECT_EQ(column, 0);

    // roads: the resource template only counts with RESTful among the encodings.
    ASSERT_TRUE(layer.hasMapType(1));
    std::string address;
    layer.requestAddress(tileOf(1, 0, 1), address);
    EXPECT_EQ(address.find("http://127.0.0.1:8080/wmts?SERVICE=WMTS&REQUEST=GetTile&LAYER=roads"), 0u) << address;
}

TEST_F(OgcServicesTest, WmtsLayerCommandsAndOrder)
{
    OGC::OGCWMTSServiceLayer layer(4);
    layer.assignMapTypeIndex(1);
    auto p = std::make_shared<OGC::WMTSServerConfigParser>();
    p->requestedLayers = {"colours"};
    ASSERT_EQ(p->onLoad(fixture("wmts_capabilities.xml")), 1);
    deliver(layer, p);

    ASSERT_TRUE(run(layer, "describeLayers", "{}"));
    const Json::Value& list = replies[0];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["id"].asString(), "reports");
    EXPECT_EQ(list[2]["id"].asString(), "colours");
    EXPECT_EQ(list[2]["wmts-layer-id"].asInt(), 3);
    EXPECT_EQ(list[2]["max-lod"].asInt(), 3);
    EXPECT_TRUE(list[2]["visible"].asBool());
    EXPECT_EQ(list[2]["styles"].size(), 2u);
    EXPECT_EQ(list[2]["styles"][0]["legend-url"].asString(), "http://127.0.0.1:8080/legend/day.png");
    EXPECT_EQ(list[2]["tile-sets"].size(), 2u);
    EXPECT_DOUBLE_EQ(list[2]["ll-bbox"]["aabb-max-latitude"].asDouble(), 85.051128);
    EXPECT_FALSE(list[0].isMember("max-lod"));
    EXPECT_FALSE(list[0].isMember("styles"));

    // By id: another set, format and style; the layer reloads.
    ASSERT_TRUE(run(layer, "updateLayers",
                    R"({"id": "colours", "selected-tile-set": "WorldCRS84Quad", "selected-format": "image/jpeg",
                        "selected-style": "night", "max-lod": 0})"));
    const OGC::WMTSLayerInfo& colours = p->layers[2];
    EXPECT_EQ(colours.selectedTileMatrixSet, "WorldCRS84Quad");
    EXPECT_EQ(colours.extension, "jpg");
    EXPECT_EQ(colours.reloadState, 5);
    ASSERT_TRUE(layer.hasMapType(2));
    EXPECT_TRUE(layer.projection->geographic);
    EXPECT_EQ(layer.maxLod(), 0);
    // Degrees a pixel: the matrix's metres over the projection's metres per degree.
    EXPECT_DOUBLE_EQ(layer.resolutionAt(0), 78271.51696402048 / layer.projection->unitScale);
    // Latitude-first corners: extents in longitude, latitude.
    EXPECT_EQ(layer.extents[0], -180.0);
    EXPECT_EQ(layer.extents[4], 90.0);
    TileRequest t;
    layer.tileAt(10, 10, 0, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 0);
    std::string address;
    layer.requestAddress(t, address);
    EXPECT_NE(address.find("&STYLE=night&TILEMATRIXSET=WorldCRS84Quad&TILEMATRIX=q0&TILEROW=0&TILECOL=1&FORMAT=image/jpeg"),
              std::string::npos)
        << address;

    // By number, with priority: colours moves before the others.
    ASSERT_TRUE(run(layer, "updateLayers", R"({"wmts-layer-id": 3, "priority": -1})"));
    ASSERT_EQ(layer.mapTypeOrder.size(), 3u);
    EXPECT_EQ(layer.mapTypeOrder.front().first, 2);
    EXPECT_EQ(p->layers[2].priority, -1);
    EXPECT_FALSE(run(layer, "updateLayers", "{}"));  // neither "wmts-layer-id" nor "id"

    // A new document frees the records of the old one: nothing of them stays in use.
    auto again = std::make_shared<OGC::WMTSServerConfigParser>();
    ASSERT_EQ(again->onLoad(fixture("wmts_capabilities.xml")), 1);
    deliver(layer, again);
    p.reset();
    EXPECT_EQ(layer.maxLod(), 0);
    EXPECT_EQ(layer.resolutionAt(2), 0.0);
    EXPECT_EQ(layer.capabilities, again);

    // A second load replaces the map types; a failed one keeps them.
    auto failed = std::make_shared<OGC::WMTSServerConfigParser>();
    failed->setState(Resource::Handler::Failed);
    layer.capabilitiesLoader = failed;
    layer.finishCapabilitiesLoad();
    EXPECT_EQ(layer.capabilitiesLoader, nullptr);
    EXPECT_EQ(layer.mapTypeCount(), 3);
    EXPECT_TRUE(run(layer, "describeLayers", "{}"));
}

TEST_F(OgcServicesTest, WmtsRestTemplateAndCredentials)
{
    OGC::OGCWMTSServiceLayer layer(4);
    // No composite: the configure prepares the address and credentials, nothing is loaded.
    ASSERT_TRUE(run(layer, "configure", R"({"url": "http://t/wmts?login=anna&password=s3cret", "layers": "L"})"));
    EXPECT_EQ(layer.urlLogin, "anna");
    EXPECT_EQ(layer.urlPassword, "s3cret");
    ASSERT_EQ(layer.serverUrls[0].size(), 1u);
    EXPECT_EQ(layer.serverUrls[0][0], "http://t/wmts?login=anna&password=s3cret&service=WMTS&");
    ASSERT_NE(layer.capabilitiesLoader, nullptr);

    struct Case {
        std::string tile, extra;
        const char* expected;
    };
    const std::string png = "<ResourceURL format=\"image/png\" resourceType=\"tile\" "
                            "template=\"http://r/{TileMatrixSet}/{TileMatrix}/{Style}/{TileRow}/{TileCol}.png\"/>";
    const Case cases[] = {
        {"<ows:Value>REST</ows:Value><ows:Value>KVP</ows:Value>", "",
         "http://t/GetTile/1.0.0/L/S/set/m1/1/0.png?login=anna&password=s3cret"},
        {"<ows:Value>KVP</ows:Value>", "",
         "http://t/GetTile?SERVICE=WMTS&REQUEST=GetTile&LAYER=L&VERSION=1.0.0&STYLE=S&TILEMATRIXSET=set"
         "&TILEMATRIX=m1&login=anna&password=s3cret&TILEROW=1&TILECOL=0&FORMAT=image/png"},
        {"<ows:Value>RESTful</ows:Value>", png, "http://r/set/m1/S/1/0.png"},
    };
    for (const Case& c : cases) {
        auto p = std::make_shared<OGC::WMTSServerConfigParser>();
        p->requestedLayers = {"L"};
        ASSERT_EQ(p->onLoad(miniWmts(c.tile, "", c.extra)), 1);
        // RESTful with only the RESTful value: KVP and REST are gone.
        deliver(layer, p);
        ASSERT_TRUE(layer.hasMapType(0));
        TileRequest t;
        layer.tileAt(-1, -1, 1, t);
        std::string address;
        layer.requestAddress(t, address);
        EXPECT_EQ(address, c.expected);
    }
    // RESTful without a template of the selected format, and no KVP: no address.
    auto p = std::make_shared<OGC::WMTSServerConfigParser>();
    p->requestedLayers = {"L"};
    ASSERT_EQ(p->onLoad(miniWmts("<ows:Value>RESTful</ows:Value>", "",
                                 "<Format>image/jpeg</Format>" + png)),
              1);
    deliver(layer, p);
    ASSERT_TRUE(run(layer, "updateLayers", R"({"id": "L", "selected-format": "image/jpeg"})"));
    ASSERT_TRUE(layer.hasMapType(0));
    std::string address = "x";
    layer.requestAddress(tileOf(0, 0, 0), address);
    EXPECT_EQ(address, "");
}

// -------------------------------------------------------------- WMS service

TEST_F(OgcServicesTest, WmsCapabilitiesOfRealWorldShape)
{
    OGC::WMSServerConfigParser p;
    p.requestedLayers = {"quadrants", "borders"};
    ASSERT_EQ(p.onLoad(fixture("wms130_capabilities.xml")), 1);
    EXPECT_EQ(p.version, "1.3.0");
    EXPECT_TRUE(p.isVersion13);
    EXPECT_EQ(p.getMap.methods, 3);
    EXPECT_EQ(p.getMap.getUrl, "http://127.0.0.1:8080/wms?map=world&service=WMS&");
    EXPECT_EQ(p.getMap.postUrl, "http://127.0.0.1:8080/wms-post?service=WMS&");
    EXPECT_EQ(p.getMap.selectedFormat, "image/png");
    ASSERT_EQ(p.allLayers.size(), 5u);
    ASSERT_EQ(p.layers.size(), 1u);
    ASSERT_EQ(p.layers[0].children.size(), 4u);

    const OGC::WMSLayerInfo& world = *p.allLayers[0];
    EXPECT_EQ(world.crsNames, (std::vector<std::string>{"EPSG:3857", "EPSG:4326", "CRS:84"}));
    EXPECT_EQ(world.selectedCrs, "EPSG:4326");
    EXPECT_TRUE(world.crsInfo.count("EPSG:3857"));
    EXPECT_EQ(world.crsInfo.at("EPSG:3857").minX, -18924313.4);  // the URN box, under its normalised name
    EXPECT_FALSE(world.visible);

    const OGC::WMSLayerInfo& quadrants = *p.allLayers[1];
    EXPECT_EQ(quadrants.index, 1);
    EXPECT_EQ(quadrants.selectedCrs, "EPSG:3857");
    EXPECT_FALSE(quadrants.transparent);
    EXPECT_TRUE(quadrants.visible);
    EXPECT_EQ(quadrants.selectedStyle, "default");
    EXPECT_EQ(quadrants.styles.at("default").legendUrl, "http://127.0.0.1:8080/legend/quadrants.png");
    EXPECT_EQ(quadrants.currentCrs->maxLod, 20);
    EXPECT_NEAR(quadrants.currentCrs->worldSize, 40075018.2144, 1e-9);

    const OGC::WMSLayerInfo& borders = *p.allLayers[2];
    EXPECT_EQ(borders.title, "Borders & coasts");
    EXPECT_EQ(borders.crsNames, world.crsNames);  // inherited with the parent's box
    EXPECT_EQ(borders.minLon, -170.0);
    EXPECT_EQ(borders.selectedCrs, "EPSG:4326");
    EXPECT_TRUE(borders.transparent);
    EXPECT_EQ(borders.currentCrs->maxLod, 19);

    const OGC::WMSLayerInfo& utm = *p.allLayers[3];
    EXPECT_EQ(utm.crsNames, std::vector<std::string>{"EPSG:32633"});
    EXPECT_EQ(utm.minLon, -180.0);  // own CRS, no box of its own: the whole world
    EXPECT_TRUE(utm.crsInfo.count("EPSG:25832"));
    OGC::WMSLayerInfo copy = utm;
    EXPECT_FALSE(copy.selectCrs("EPSG:25832"));  // a box without a listed CRS

    EXPECT_EQ(p.allLayers[4]->name, "");

    // 1.1.1: SRS, LatLonBoundingBox, a DOCTYPE with element declarations.
    OGC::WMSServerConfigParser old;
    old.maxLod = 5;
    ASSERT_EQ(old.onLoad(fixture("wms111_capabilities.xml")), 1);
    EXPECT_EQ(old.version, "1.1.1");
    EXPECT_FALSE(old.isVersion13);
    EXPECT_EQ(old.getMap.getUrl, "http://old.example/cgi-bin/mapserv?map=/maps/world.map&service=WMS&");
    EXPECT_EQ(old.getMap.selectedFormat, "image/jpeg");
    ASSERT_EQ(old.allLayers.size(), 1u);
    EXPECT_EQ(old.allLayers[0]->selectedCrs, "EPSG:4326");
    EXPECT_EQ(old.allLayers[0]->minLat, 40.0);
    EXPECT_EQ(old.allLayers[0]->currentCrs->maxLod, 5);

    // "wms-version" wins over the document; without either: 1.1.0.
    OGC::WMSServerConfigParser forced;
    forced.version = "1.3.0";
    ASSERT_EQ(forced.onLoad(fixture("wms111_capabilities.xml")), 1);
    EXPECT_TRUE(forced.isVersion13);
    OGC::WMSServerConfigParser bare;
    ASSERT_EQ(bare.onLoad("<WMS_Capabilities><Capability><Request><GetMap><DCPType><HTTP><Post><OnlineResource "
                          "xlink:href=\"http://p\"/></Post></HTTP></DCPType></GetMap></Request><Layer><Name>x</Name>"
                          "</Layer></Capability></WMS_Capabilities>"),
              1);
    EXPECT_EQ(bare.version, "1.1.0");
    EXPECT_EQ(bare.getMap.getUrl, "");  // POST only is still valid
}

TEST_F(OgcServicesTest, WmsLayerGridAddressesAndCommands)
{
    OGC::OGCWMSServiceLayer layer(6);
    EXPECT_FALSE(run(layer, "updateLayers", R"({"id": "x"})"));
    EXPECT_TRUE(logged("updateLayers called before server config is downloaded"));
    EXPECT_FALSE(run(layer, "describeRequest", "{}"));
    ASSERT_TRUE(run(layer, "configure", R"({"url": "http://m/wms", "wms-version": "1.3.0", "layers": "quadrants"})"));
    EXPECT_EQ(layer.serverUrls[0][0], "http://m/wms?service=WMS&");
    ASSERT_NE(layer.capabilitiesLoader, nullptr);
    EXPECT_EQ(static_cast<OGC::WMSServerConfigParser*>(layer.capabilitiesLoader.get())->version, "1.3.0");

    layer.assignMapTypeIndex(0);
    auto p = std::make_shared<OGC::WMSServerConfigParser>();
    p->requestedLayers = {"quadrants", "borders"};
    ASSERT_EQ(p->onLoad(fixture("wms130_capabilities.xml")), 1);
    deliver(layer, p);
    ASSERT_EQ(layer.mapTypeCount(), 5);
    EXPECT_FALSE(layer.hasMapType(0));  // the group is not shown
    ASSERT_TRUE(layer.hasMapType(1));
    EXPECT_EQ(layer.maxLod(), 20);
    const double H = 20037508.342789244, E = 40075018.2144 / 2;
    struct Case {
        int32_t x, y, lod;
        double x0, y0, x1, y1;
    };
    const Case cases[] = {{0, 0, 1, -H, -H, -H + E, -H + E},
                          {1, 1, 1, -H + E, -H + E, H, H},
                          {3, 2, 2, -H + 3 * E / 2, -H + 2 * E / 2, H, -H + 3 * E / 2}};
    for (const Case& c : cases) {
        TileRequest t = tileOf(c.x, c.y, c.lod);
        std::string address;
        layer.requestAddress(t, address);
        EXPECT_EQ(address, "http://127.0.0.1:8080/wms?map=world&service=WMS&REQUEST=GetMap&VERSION=1.3.0"
                           "&LAYERS=quadrants&STYLES=default&WIDTH=256&HEIGHT=256&CRS=EPSG:3857&SRS=EPSG:3857"
                           "&TRANSPARENT=FALSE&FORMAT=image/png&BBOX=" +
                               fixed(c.x0) + "," + fixed(c.y0) + "," + fixed(c.x1) + "," + fixed(c.y1));
    }
    TileRequest t;
    layer.tileAt(0.5, 0.5, 1, t);
    EXPECT_EQ(t.x, 0);  // the edge of level 1 is 0.76 m east of the origin
    layer.tileAt(1, 1, 1, t);
    EXPECT_EQ(t.x, 1);
    layer.tileAt(1e6, 1e6, 1, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 1);
    int32_t column = 0, row = 0;
    layer.maxTileIndex(2, column, row);
    EXPECT_EQ(column, 3);

    layer.keepAspect = true;
    TileRequest wide = tileOf(0, 0, 1);
    wide.box[2] = 200;
    wide.box[3] = 100;
    std::string address;
    layer.requestAddress(wide, address);
    EXPECT_NE(address.find("&HEIGHT=128&"), std::string::npos) << address;
    layer.keepAspect = false;

    // borders in EPSG:4326 under 1.3.0: the box is read latitude first and
    // every BBOX is written latitude first.
    ASSERT_TRUE(layer.hasMapType(2));
    EXPECT_EQ(layer.extents[0], -170.0);
    EXPECT_EQ(layer.extents[4], 80.0);
    EXPECT_DOUBLE_EQ(layer.resolutionAt(0), 1.40625);
    EXPECT_DOUBLE_EQ(layer.resolutionAt(1), 0.703125);
    EXPECT_FALSE(layer.useParentTile());  // transparent
    layer.requestAddress(tileOf(0, 0, 1), address);
    EXPECT_NE(address.find("&TRANSPARENT=TRUE&FORMAT=image/png&BBOX=" + fixed(-80) + "," + fixed(-170) + "," +
                           fixed(80) + "," + fixed(10)),
              std::string::npos)
        << address;

    ASSERT_TRUE(run(layer, "describeLayers", "{}"));
    const Json::Value& tree = replies[0];
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0]["id"].asString(), "");
    ASSERT_EQ(tree[0]["layers"].size(), 3u);  // the unnamed leaf is left out
    EXPECT_EQ(tree[0]["layers"][0]["id"].asString(), "quadrants");
    EXPECT_EQ(tree[0]["layers"][0]["wms-layer-id"].asUInt(), 1u);
    EXPECT_TRUE(tree[0]["layers"][0]["layers"].isNull());
    EXPECT_EQ(tree[0]["crs"].size(), 3u);

    ASSERT_TRUE(run(layer, "describeRequest", "{}"));
    EXPECT_EQ(replies[0]["version"].asString(), "1.3.0");
    EXPECT_EQ(replies[0]["formats"].size(), 3u);

    // The deprecated array form still updates: quadrants hidden and transparent.
    ASSERT_TRUE(run(layer, "updateLayers", R"([{"id": "quadrants", "visible": false, "transparent": true}])"));
    EXPECT_TRUE(logged("'updateLayers: [ .. ]' is deprecated"));
    EXPECT_FALSE(p->allLayers[1]->visible);
    EXPECT_TRUE(p->allLayers[1]->transparent);
    EXPECT_EQ(p->allLayers[1]->reloadState, 1);
    // A CRS change by number asks for new tiles; an unknown CRS changes nothing.
    ASSERT_TRUE(run(layer, "updateLayers", R"({"list": [{"wms-layer-id": 2, "crs": ["EPSG:3857"]},
                                                        {"id": "borders", "selected-crs": "EPSG:9999"}]})"));
    EXPECT_EQ(p->allLayers[2]->selectedCrs, "EPSG:3857");
    EXPECT_EQ(p->allLayers[2]->reloadState, 4);
    ASSERT_TRUE(run(layer, "updateRequest", R"({"selected-format": "image/tiff"})"));
    EXPECT_EQ(p->getMap.selectedFormat, "application/pdf");  // not offered: the first format
    EXPECT_EQ(p->allLayers[2]->reloadState, 1);
}

// ---------------------------------------------------- hand-configured WMTS

TEST_F(OgcServicesTest, WmtsMapServiceLevelsAndMatrices)
{
    struct Case {
        const char* config;
        std::vector<double> resolutions;
    };
    const Case cases[] = {
        {R"({"zoomLevels": 3, "maxResolution": 1000, "minResolution": 10})", {1000, 100, 10}},
        {R"({"zoomLevels": 3, "maxResolution": 1000})", {1000, 500, 250}},
        {R"({"zoomLevels": 3, "minResolution": 10})", {40, 20, 10}},
        {R"({"zoomLevels": 1, "maxResolution": 1000, "minResolution": 10})", {1000}},
        {R"({"matrixIds": [{"identifier": "a", "scaleDenominator": 2000}, {"identifier": "b", "scaleDenominator": 4000}]})",
         {1.12, 0.56}},
        {R"({"units": "ft", "matrixIds": [{"identifier": "a", "scaleDenominator": 3048}]})", {2.8}},
    };
    for (const Case& c : cases) {
        WMTS::WMTSServiceLayer s(1);
        ASSERT_TRUE(run(s, "configure", c.config)) << c.config;
        ASSERT_EQ(s.resolutions.size(), c.resolutions.size()) << c.config;
        for (size_t i = 0; i < c.resolutions.size(); ++i)
            EXPECT_NEAR(s.resolutions[i], c.resolutions[i], 1e-9) << c.config;
    }

    // Level 0 uses the matrix of 4000, level 1 the one of 2000.
    WMTS::WMTSServiceLayer s(1);
    ASSERT_TRUE(run(s, "configure",
                    R"({"url": "http://w/", "layer-name": "L", "style": "S", "matrixSet": "M", "maxExtent": [0, 0, 100, 100],
                        "matrixIds": [{"identifier": "m2000", "scaleDenominator": 2000},
                                      {"identifier": "m4000", "scaleDenominator": 4000}]})"));
    std::string address;
    s.requestAddress(tileOf(0, 0, 0), address);
    EXPECT_EQ(address, "http://w/1.0.0/L/S/M/m4000/0/0.jpg");
    s.requestAddress(tileOf(0, 0, 1), address);
    EXPECT_EQ(address, "http://w/1.0.0/L/S/M/m2000/0/0.jpg");
    // No corner given: the grid starts at the extents' top-left corner.
    TileRequest t;
    s.tileAt(1.12 * 256 * 1.5, 100 - 1, 0, t);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 0);
    double lo[2], hi[2];
    s.tileBounds(tileOf(1, 1, 1), lo, hi);
    EXPECT_NEAR(lo[0], 0.56 * 256, 1e-9);
    EXPECT_NEAR(hi[1], 100 - 0.56 * 256, 1e-9);

    Json::Value d;
    s.describe(d);
    EXPECT_EQ(d["requestEncoding"].asString(), "REST");
    EXPECT_EQ(d["unit"].asString(), "m");
    EXPECT_EQ(d["layer"].asString(), "L");
    EXPECT_FALSE(d["matrixIds"][0].isMember("topLeftCorner"));
    EXPECT_EQ(d["matrixIds"][0]["tileWidth"].asDouble(), 1.7976931348623157e308);
}

TEST_F(OgcServicesTest, WmtsMapServiceAddressesFormatsAndErrors)
{
    WMTS::WMTSServiceLayer s(1);
    const char* base = R"({"url": "http://w/tiles/", "layer-name": "L", "style": "S", "matrixSet": "M",
        "matrixIds": [{"identifier": "z0", "scaleDenominator": 559082264.0287178, "topLeftCorner": [-20037508.3427892, 20037508.3427892]},
                      {"identifier": "z1", "scaleDenominator": 279541132.0143589, "tileWidth": 512, "tileHeight": 512},
                      {"identifier": "z2", "scaleDenominator": 139770566.0071794},
                      {"identifier": "z3", "scaleDenominator": 69885283.00358972}]})";
    ASSERT_TRUE(run(s, "configure", base));
    EXPECT_EQ(s.maxLod(), 3);
    struct Case {
        int32_t x, y, lod;
        const char* rest;
    };
    const Case cases[] = {{5, 7, 3, "http://w/tiles/1.0.0/L/S/M/z3/7/5.jpg"},
                          {0, 0, 0, "http://w/tiles/1.0.0/L/S/M/z0/0/0.jpg"},
                          {1, 0, 1, "http://w/tiles/1.0.0/L/S/M/z1/0/1.jpg"},
                          {2, 3, 7, "http://w/tiles/1.0.0/L/S/M/z3/3/2.jpg"}};
    for (const Case& c : cases) {
        std::string address;
        s.requestAddress(tileOf(c.x, c.y, c.lod), address);
        EXPECT_EQ(address, c.rest);
    }
    // The tile size of z1 stays for later levels until another matrix gives one.
    EXPECT_EQ(s.tileWidth, 512.0);
    TileRequest t;
    s.tileAt(1, -1, 1, t);
    EXPECT_EQ(t.x, 0);  // 512-pixel tiles: level 1 is one tile across
    ASSERT_TRUE(run(s, "configure", R"({"requestEncoding": "kvp"})"));
    EXPECT_EQ(s.requestEncoding, 1);
    ASSERT_TRUE(run(s, "configure", R"({"requestEncoding": "KVP", "url": "http://w/kvp?"})"));
    std::string address;
    s.requestAddress(tileOf(5, 7, 3), address);
    EXPECT_EQ(address, "http://w/kvp?service=WMTS&request=GetTile&layer=L&version=1.0.0&style=S&TILEMATRIXSET=M"
                       "&TILEMATRIX=z3&TILEROW=7&TILECOL=5&FORMAT=image/jpeg");
    ASSERT_TRUE(run(s, "configure", R"({"requestEncoding": "REST"})"));
    EXPECT_EQ(s.requestEncoding, 0);

    const std::pair<const char*, const char*> formats[] = {
        {"image/png", "png"}, {"image/jpeg", "jpg"}, {"image/jpg", "jpg"}, {"image/tiff", "image/tiff"},
        {"image/png", "png"}, {"", "png"},           {"tiles", "png"}};
    for (const auto& f : formats) {
        ASSERT_TRUE(run(s, "configure", std::string(R"({"format": ")") + f.first + "\"}"));
        EXPECT_EQ(s.fileExtension, f.second) << f.first;
    }

    // A matrix without identifier fails the command and keeps what was read.
    EXPECT_FALSE(run(s, "configure", R"({"matrixIds": [{"identifier": "a"}, {"scaleDenominator": 1}]})"));
    EXPECT_EQ(s.matrices.size(), 1u);
    // Missing names: an error in the reply, the command still succeeds.
    WMTS::WMTSServiceLayer bare(2);
    EXPECT_TRUE(run(bare, "configure", R"({"layer": "old"})"));
    EXPECT_NE(replies.toStyledString().find("WMTS configuration missing mandatory info"), std::string::npos);
    EXPECT_TRUE(logged("Deprecated parameter WMTSServiceLayer->configure->'layer'"));
    EXPECT_EQ(bare.layerName, "old");
    EXPECT_EQ(bare.maxLod(), -1);
    EXPECT_EQ(bare.resolutionAt(3), 0.0);
    bare.tileAt(10, 10, 0, t);  // no levels: no division by zero
    EXPECT_EQ(t.x, 0);
}

} // namespace
