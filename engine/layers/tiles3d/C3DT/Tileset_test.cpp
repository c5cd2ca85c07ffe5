// Tileset documents, point tiles and lookup bodies read without a device:
// the tree and its boxes, content recognition, the point records.

#include "C3DT/C3DTLayer.h"
#include "C3DT/PointCloudLoader.h"
#include "C3DT/Tileset.h"
#include "Tarv/EngineLogCapture.h"
#include "Model/B3dm.h"
#include "Tiles3dTest/TileWriter.h"
#include "Utils/CommaLocale.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cmath>
#include <cstring>

namespace {

using C3DT::Tile;

Json::Value parseJson(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, nullptr)) << text;
    return v;
}

std::shared_ptr<C3DT::Tileset> tilesetOf(const std::string& text, const std::string& base = "data")
{
    return C3DT::parseTileset(base, C3DT::Mat4(), reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// version text still reads with its full stop.
TEST(TilesetJson, VersionTextKeepsItsFullStopUnderACommaLocale)
{
    std::shared_ptr<C3DT::Tileset> tileset;
    {
        const TestSupport::CommaNumericLocale comma;
        ASSERT_TRUE(comma.active()) << comma.why();
        tileset = tilesetOf(R"({"asset": {"version": "1.1"}, "geometricError": 5,
          "root": {"geometricError": 5, "boundingVolume": {"sphere": [0, 0, 0, 1]}}})");
    }
    ASSERT_TRUE(tileset);
    EXPECT_EQ(tileset->version, 1.1);
}

TEST(TilesetJson, TreeRefinementErrorsAndContent)
{
    const auto tileset = tilesetOf(R"({"asset": {"version": "1.0"}, "geometricError": 0,
      "root": {"geometricError": 50, "refine": "ADD", "transform": [1,0,0,0, 0,1,0,0, 0,0,1,0, 10,20,30,1],
               "boundingVolume": {"sphere": [1, 2, 3, 0]},
               "children": [
                 {"refine": "REPLACE", "content": {"url": "a.b3dm", "uri": "b.pnts"},
                  "children": [{"refine": "other", "content": {"uri": "next/tileset.json"}}]},
                 {"geometricError": 2, "content": {"uri": "model.glb"},
                  "viewerRequestVolume": {"box": [0,0,0, 1,0,0, 0,1,0, 0,0,1]}},
                 {"content": {"uri": "https://host/t.b3dm"}},
                 {"content": {"uri": "http"}}]}})");
    ASSERT_TRUE(tileset);
    EXPECT_EQ(tileset->version, 1.0);
    EXPECT_EQ(tileset->basePath, "data/");
    EXPECT_EQ(tileset->geometricError, 50);  // taken from the root
    const Tile& root = *tileset->roots.at(0);
    EXPECT_EQ(root.refine, Tile::Add);
    EXPECT_EQ(root.contentState, Tile::NoContent);
    // A sphere of radius 0 is a point, moved by the tile's transform.
    EXPECT_EQ(root.worldBox.min.x, 11);
    EXPECT_EQ(root.worldBox.max.z, 33);
    ASSERT_EQ(root.children.size(), 4u);
    const Tile& replace = *root.children[0];
    EXPECT_EQ(replace.refine, Tile::Replace);
    EXPECT_EQ(replace.geometricError, 50);  // inherited
    EXPECT_EQ(replace.contentUri, "b.pnts");  // "uri" wins over "url"
    EXPECT_EQ(replace.contentType, 2);
    EXPECT_EQ(replace.contentState, Tile::NotRequested);
    EXPECT_EQ(replace.parent, &root);
    EXPECT_EQ(replace.worldTransform.m[12], 10);
    EXPECT_EQ(replace.children.at(0)->refine, Tile::Replace);  // unknown text inherits
    EXPECT_EQ(replace.children.at(0)->contentType, 1);
    EXPECT_EQ(root.children[1]->contentType, 3);
    EXPECT_TRUE(root.children[1]->viewerRequestVolume);
    EXPECT_EQ(root.children[2]->contentUriAbsolute, 1);
    EXPECT_EQ(root.children[3]->contentUriAbsolute, 0);
}

TEST(TilesetJson, BoundingVolumes)
{
    const C3DT::Box box = C3DT::parseBoundingVolume(parseJson(R"({"box": [1, 2, 3, 2, 0, 0, 0, 3, 0, 0, 0, 4]})"));
    EXPECT_EQ(box.min.x, -1);
    EXPECT_EQ(box.max.y, 5);
    EXPECT_EQ(box.min.z, -1);
    // A region beyond +-pi in longitude is clamped to +-180 degrees.
    const C3DT::Box region =
        C3DT::parseBoundingVolume(parseJson(R"({"region": [-4, 0, 4, 0.0001, 0, 10]})"));
    EXPECT_NEAR(region.min.x, -6378147.0, 1.0);
    EXPECT_NEAR(region.max.y, 0.0, 1e-6 * 6378137.0);
    EXPECT_TRUE(C3DT::isEmpty(C3DT::parseBoundingVolume(parseJson(R"({"cylinder": [1]})"))));
    // Missing numbers read as 0.
    const C3DT::Box shortBox = C3DT::parseBoundingVolume(parseJson(R"({"box": [5]})"));
    EXPECT_EQ(shortBox.min.x, 5);
    EXPECT_EQ(shortBox.max.x, 5);
}

TEST(TilesetJson, ContentKindsByMagicAndUnreadableDocuments)
{
    struct Row {
        std::string bytes;
        uint32_t kind;
        bool tileset;
    };
    const Row rows[] = {
        {"i3dm" + std::string(40, '\0'), C3DT::C3DTDataLoader::Instanced, false},
        {"cmpt" + std::string(40, '\0'), C3DT::C3DTDataLoader::Composite, false},
        {R"({"root": {}, "x": 1})", C3DT::C3DTDataLoader::TilesetJson, true},
        {R"({"root": {}, "x": 12345)", C3DT::C3DTDataLoader::TilesetJson, false},
        {R"({"asset": {}, "x": 12345})", C3DT::C3DTDataLoader::TilesetJson, false},
        {R"({"root": {}})", C3DT::C3DTDataLoader::Nothing, false},  // 12 bytes: too short
    };
    for (const Row& row : rows) {
        SdkTesting::EngineLogLines log;
        C3DT::C3DTDataLoader loader;
        loader.processBytes("C:\\data\\tileset.json", reinterpret_cast<const uint8_t*>(row.bytes.data()),
                            row.bytes.size());
        EXPECT_EQ(loader.kind, row.kind) << row.bytes;
        // Nothing read: the log says which tile and why.
        if (row.kind == C3DT::C3DTDataLoader::Nothing)
            EXPECT_TRUE(log.has("tile C:\\data\\tileset.json: its content (12 bytes) is too short")) << log.all();
        EXPECT_EQ(static_cast<bool>(loader.tileset), row.tileset) << row.bytes;
        EXPECT_EQ(loader.basePath, "C:\\data\\");
        EXPECT_TRUE(loader.processed.load());
        if (loader.tileset)
            EXPECT_EQ(loader.tileset->basePath, "C:\\data\\/");
    }
}

// Tilesets as 3D Tiles 1.1 writers make them: what is not read is named
// with the tileset, never an empty tree taken in silence.
TEST(TilesetJson, UnreadFeaturesAndRequiredExtensionsAreNamed)
{
    struct Row {
        const char* name;
        std::string text;
        bool tileset;
        const char* message;  // the one warning, after "tileset t/tileset.json"
    };
    const std::string box = R"("boundingVolume": {"box": [0,0,0, 1,0,0, 0,1,0, 0,0,1]}, "geometricError": 1)";
    const Row rows[] = {
        {"implicit tiling", R"({"asset": {"version": "1.1"}, "geometricError": 10, "root": {)" + box + R"(,
            "content": {"uri": "content/{level}/{x}/{y}.glb"},
            "implicitTiling": {"subdivisionScheme": "QUADTREE", "subtreeLevels": 4, "availableLevels": 8,
                               "subtrees": {"uri": "subtrees/{level}/{x}/{y}.subtree"}}}})",
         true, ": implicit tiling (\"implicitTiling\") is not read; such tiles draw nothing"},
        {"several contents", R"({"asset": {"version": "1.1"}, "geometricError": 10, "root": {)" + box + R"(,
            "contents": [{"uri": "a.glb"}, {"uri": "b.glb"}],
            "children": [{)" + box + R"(, "contents": [{"uri": "c.glb"}]}]}})",
         true, ": a tile of several contents (\"contents\") is not read; such tiles draw nothing"},
        {"required extension", R"({"asset": {"version": "1.0"}, "extensionsUsed": ["3DTILES_implicit_tiling"],
            "extensionsRequired": ["3DTILES_implicit_tiling"], "geometricError": 10,
            "root": {)" + box + R"(, "content": {"uri": "a.b3dm"}}})",
         false, " is not drawn: it requires extensions that are not supported (3DTILES_implicit_tiling)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SdkTesting::EngineLogLines log;
        C3DT::C3DTDataLoader loader;
        loader.processBytes("t/tileset.json", reinterpret_cast<const uint8_t*>(row.text.data()), row.text.size());
        ASSERT_EQ(static_cast<bool>(loader.tileset), row.tileset);
        EXPECT_EQ(log.count(std::string("tileset t/tileset.json") + row.message), 1u) << log.all();
        EXPECT_EQ(SdkTesting::EngineLogLines::lines().size(), 1u) << "one warning, nothing else\n" << log.all();
        if (loader.tileset) {
            // The template is no file: it is not asked for.
            const Tile& root = *loader.tileset->roots.at(0);
            EXPECT_EQ(root.contentState, Tile::NoContent);
            EXPECT_TRUE(root.contentUri.empty()) << root.contentUri;
        }
    }
    // Used, not required: read as before, nothing said.
    SdkTesting::EngineLogLines log;
    const auto used = tilesetOf(R"({"asset": {"version": "1.0"}, "extensionsUsed": ["3DTILES_metadata"],
        "geometricError": 10, "root": {)" + box + R"(, "content": {"uri": "a.b3dm"}}})");
    ASSERT_TRUE(used);
    EXPECT_EQ(used->roots.at(0)->contentState, Tile::NotRequested);
    EXPECT_TRUE(used->unread.empty());
    EXPECT_TRUE(SdkTesting::EngineLogLines::lines().empty()) << log.all();
}

TEST(TilesetJson, InstancedAndCompositeTilesAreReportedAsNotDrawn)
{
    struct Row {
        std::string bytes;
        const char* url;
        const char* report;  // empty: nothing to report
    };
    const Row rows[] = {
        {"i3dm" + std::string(40, '\0'), "tiles/trees.i3dm", "tile tiles/trees.i3dm: its content type i3dm"},
        {"cmpt" + std::string(40, '\0'), "tiles/block.cmpt", "tile tiles/block.cmpt: its content type cmpt"},
        {"pnts" + std::string(40, '\0'), "tiles/points.pnts", ""},
    };
    for (const Row& row : rows) {
        SdkTesting::EngineLogLines log;
        C3DT::C3DTDataLoader loader;
        loader.processBytes(row.url, reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size());
        if (*row.report == '\0') {
            EXPECT_TRUE(loader.notDrawn.empty()) << row.url;
            EXPECT_FALSE(log.has("is not drawn")) << log.all();
            continue;
        }
        EXPECT_EQ(loader.notDrawn.find(row.report), 0u) << loader.notDrawn;
        EXPECT_NE(loader.notDrawn.find("is not drawn"), std::string::npos) << loader.notDrawn;
        EXPECT_EQ(log.count(row.report), 1u) << log.all();
    }
}

TEST(TilesetJson, BatchedModelContentIsParsedOnTheLoadingThread)
{
    const auto b3dm = Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{0, 0, 1, 1, 0}, {1, 0, 2, 1, 1}}), 2,
                                            R"({"height": [1, 2]})");
    C3DT::C3DTDataLoader loader;
    loader.processBytes("tiles/a.b3dm", b3dm.data(), b3dm.size());
    EXPECT_EQ(loader.kind, C3DT::C3DTDataLoader::BatchedModel);
    ASSERT_TRUE(loader.model);
    EXPECT_EQ(loader.model->batchLength, 2u);
    EXPECT_GT(loader.contentSize, 0u);
    // The style colours every batch; hidden features get 0.
    C3DTStyle::StylingExpression style;
    style.setColor("${height} > 1 ? color('red') : rgba(0, 0, 255, 0.5)");
    style.setShow("${height} < 3");
    C3DT::applyStyleToModel(*loader.model, style);
    ASSERT_EQ(loader.model->batchColors.size(), 2u);
    EXPECT_EQ(loader.model->batchColors[0], 0x7FFF0000u);
    EXPECT_EQ(loader.model->batchColors[1], 0xFF0000FFu);
    EXPECT_TRUE(loader.model->translucent);
    style.setShow("${height} > 1");
    C3DT::applyStyleToModel(*loader.model, style);
    EXPECT_EQ(loader.model->batchColors[0], 0u);

    // Batch tables as they are written: booleans, arrays indexed in the
    // expression, the feature's property by its published spelling.
    {
        const auto tagged = Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{0, 0, 1, 1, 0}, {1, 0, 2, 1, 1}}), 2,
                                                  R"({"flag": [true, false], "tags": [["a", "x"], ["b"]],
                                                      "height": [5, 20]})");
        C3DT::C3DTDataLoader taggedLoader;
        taggedLoader.processBytes("tiles/t.b3dm", tagged.data(), tagged.size());
        ASSERT_TRUE(taggedLoader.model);
        struct Row {
            const char* color;
            uint32_t first, second;
        };
        const Row rows[] = {
            {"${flag} ? color('red') : color('blue')", 0xFF0000FFu, 0xFFFF0000u},
            {"${tags}[0] === 'b' ? color('red') : color('blue')", 0xFFFF0000u, 0xFF0000FFu},
            {"${feature.height} > 10 ? color('red') : color('blue')", 0xFFFF0000u, 0xFF0000FFu},
            {"${feature['height']} > 10 ? color('red') : ${flag} ? color('lime') : color('blue')", 0xFF00FF00u,
             0xFF0000FFu},
            {"rgb(300, 0, 0)", 0xFF0000FFu, 0xFF0000FFu},
        };
        for (const Row& row : rows) {
            C3DTStyle::StylingExpression s;
            s.setColor(row.color);
            C3DT::applyStyleToModel(*taggedLoader.model, s);
            EXPECT_EQ(taggedLoader.model->batchColors[0], row.first) << row.color;
            EXPECT_EQ(taggedLoader.model->batchColors[1], row.second) << row.color;
            EXPECT_FALSE(taggedLoader.model->translucent) << row.color;
        }
        C3DTStyle::StylingExpression hideAll;
        hideAll.setShow("${feature.height} > 100");
        C3DT::applyStyleToModel(*taggedLoader.model, hideAll);
        EXPECT_FALSE(taggedLoader.model->visible) << "every batch hidden: the model is not drawn";
    }
    // A model without batches takes one colour, and one visibility, as a whole.
    {
        const auto plain = Tiles3dTest::makeB3dm(Tiles3dTest::makeGlb({{0, 0, 1, 1, 0}}), 0, "");
        C3DT::C3DTDataLoader plainLoader;
        plainLoader.processBytes("tiles/p.b3dm", plain.data(), plain.size());
        ASSERT_TRUE(plainLoader.model);
        C3DTStyle::StylingExpression s;
        s.setColor("rgba(255, 0, 0, 0.5)");
        C3DT::applyStyleToModel(*plainLoader.model, s);
        EXPECT_TRUE(plainLoader.model->translucent);
        s.setColor("color('red')");
        C3DT::applyStyleToModel(*plainLoader.model, s);
        EXPECT_FALSE(plainLoader.model->translucent);
        s.setShow("false");
        C3DT::applyStyleToModel(*plainLoader.model, s);
        EXPECT_TRUE(plainLoader.model->translucent) << "hidden: alpha 0";
    }

    // A broken container yields no model.
    std::vector<uint8_t> broken(b3dm.begin(), b3dm.begin() + 40);
    C3DT::C3DTDataLoader brokenLoader;
    brokenLoader.processBytes("tiles/b.b3dm", broken.data(), broken.size());
    EXPECT_FALSE(brokenLoader.model);
}

std::vector<uint8_t> floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> out;
    for (float v : values)
        Tiles3dTest::append(out, v);
    return out;
}

TEST(PointTile, ColoursOfEveryKindAndConstantColour)
{
    // Two points: positions then RGB565 values.
    std::vector<uint8_t> body = floats({1, 2, 3, 4, 5, 6});
    for (uint16_t v : {uint16_t(0xF800), uint16_t(0x07E0)})
        Tiles3dTest::append(body, v);
    C3DT::PointCloudLoader p;
    const auto bytes = Tiles3dTest::makePnts(
        R"({"POINTS_LENGTH": 2, "POSITION": {"byteOffset": 0}, "RGB565": {"byteOffset": 24}, "BATCH_LENGTH": 4})",
        body);
    p.parse(bytes.data(), bytes.size());
    EXPECT_EQ(p.pointsLength, 2);
    EXPECT_EQ(p.batchLength, 4);
    EXPECT_EQ(p.description, "RGBA");
    EXPECT_EQ(p.flags, C3DT::PointCloudLoader::HasPosition | C3DT::PointCloudLoader::HasColor);
    ASSERT_EQ(p.size(), 32u);
    // Records are shuffled: find each by its position.
    for (int r = 0; r < 2; ++r) {
        float x;
        std::memcpy(&x, p.vertexBytes.data() + 16 * r, 4);
        const uint8_t* c = p.vertexBytes.data() + 16 * r + 12;
        if (x == 1) {
            EXPECT_EQ(c[0], 248);
            EXPECT_EQ(c[1], 0);
        } else {
            EXPECT_EQ(c[0], 0);
            EXPECT_EQ(c[1], 252);
        }
        EXPECT_EQ(c[3], 1);
    }

    C3DT::PointCloudLoader constant;
    const auto plain = Tiles3dTest::makePnts(
        R"({"POINTS_LENGTH": 1, "POSITION": {"byteOffset": 0}, "CONSTANT_RGBA": [10, 20, 30, 300]})",
        floats({0, 0, 0}));
    constant.parse(plain.data(), plain.size());
    ASSERT_EQ(constant.size(), 16u);
    EXPECT_EQ(constant.vertexBytes[12], 10);
    EXPECT_EQ(constant.vertexBytes[15], 300 & 0xFF);
}

// Draco-compressed points sit where float positions would: the tile is named
// as not read rather than drawn as noise.
TEST(PointTile, DracoCompressedPointsAreNamedNotDrawn)
{
    const std::vector<uint8_t> body = floats({1, 2, 3, 4, 5, 6});
    const auto bytes = Tiles3dTest::makePnts(R"({"POINTS_LENGTH": 2, "POSITION": {"byteOffset": 0},
        "extensions": {"3DTILES_draco_point_compression": {"properties": {"POSITION": 0}, "byteOffset": 0,
                                                           "byteLength": 24}}})",
                                             body);
    SdkTesting::EngineLogLines log;
    C3DT::C3DTDataLoader loader;
    loader.processBytes("tiles/scan.pnts", bytes.data(), bytes.size());
    ASSERT_TRUE(loader.pointCloud);
    EXPECT_EQ(loader.pointCloud->pointsLength, 0);
    EXPECT_EQ(loader.pointCloud->size(), 0u);
    EXPECT_EQ(log.count("tile tiles/scan.pnts: its points are Draco-compressed (3DTILES_draco_point_compression)"),
              1u)
        << log.all();
    // The same tile uncompressed reads its two points, and a reused loader
    // forgets the reason.
    const auto plain = Tiles3dTest::makePnts(R"({"POINTS_LENGTH": 2, "POSITION": {"byteOffset": 0}})", body);
    loader.pointCloud->parse(plain.data(), plain.size());
    EXPECT_EQ(loader.pointCloud->pointsLength, 2);
    EXPECT_TRUE(loader.pointCloud->notRead.empty());
}

TEST(PointTile, StyledPropertiesShuffleAndBounds)
{
    C3DTStyle::StylingExpression style;
    style.setColor("${Intensity} > 3 ? color('red') : color('blue')");
    style.setShow("${Missing} == 1");
    style.prepareShader();
    const int n = 10;
    std::vector<uint8_t> positions, intensity;
    for (int i = 0; i < n; ++i) {
        for (float v : {float(i), 0.0f, 0.0f})
            Tiles3dTest::append(positions, v);
        Tiles3dTest::append(intensity, static_cast<uint16_t>(i * 100));
    }
    const auto bytes = Tiles3dTest::makePnts(
        R"({"POINTS_LENGTH": 10, "POSITION": {"byteOffset": 0}, "POSITION_QUANTIZED": {"byteOffset": 0}})",
        positions, R"({"Intensity": {"byteOffset": 0, "componentType": "UNSIGNED_SHORT", "type": "SCALAR"}})",
        intensity);
    C3DT::PointCloudLoader a, b;
    for (C3DT::PointCloudLoader* p : {&a, &b}) {
        p->styleAttributeVariables = style.attributeVariables;
        p->parse(bytes.data(), bytes.size());
    }
    EXPECT_EQ(a.description, "RGBAIntensity");
    EXPECT_EQ(a.flags & 3, 3);
    ASSERT_EQ(a.size(), 18u * n);
    EXPECT_EQ(a.vertexBytes, b.vertexBytes);  // the same shuffled order
    bool moved = false;
    for (int r = 0; r < n; ++r) {
        float x;
        uint16_t value;
        std::memcpy(&x, a.vertexBytes.data() + 18 * r, 4);
        std::memcpy(&value, a.vertexBytes.data() + 18 * r + 16, 2);
        EXPECT_EQ(value, static_cast<uint16_t>(x * 100));  // the property travels with its point
        moved = moved || x != r;
    }
    EXPECT_TRUE(moved);

    // Sections that announce more than the tile holds are not read.
    std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 60);
    C3DT::PointCloudLoader cut;
    cut.styleAttributeVariables = style.attributeVariables;
    cut.parse(truncated.data(), truncated.size());
    EXPECT_EQ(cut.pointsLength, 0);
    EXPECT_EQ(cut.size(), 0u);

    // The program carries the style's block and reads the property.
    const std::string vertex =
        C3DT::ShaderConfigCache::vertexSource(a.properties, style.attributeVariables, style.shaderCode);
    EXPECT_NE(vertex.find("attribute float Intensity;"), std::string::npos);
    EXPECT_NE(vertex.find("float Missing = 0.0;"), std::string::npos);
    EXPECT_NE(vertex.find("\tcolour = ((Intensity > 3.000000) ?"), std::string::npos);
}

TEST(LookupTexture, BodyHeaderAndRectangle)
{
    C3DT::LookupTextureEntry entry;
    C3DT::LookupLoader loader(&entry);
    const std::string header = R"({"width": 2, "height": 1, "offset": [10, 20]})";
    std::vector<uint8_t> body;
    Tiles3dTest::append(body, static_cast<int32_t>(header.size()));
    body.insert(body.end(), header.begin(), header.end());
    for (int i = 0; i < 8; ++i)
        body.push_back(static_cast<uint8_t>(i));
    loader.readBody(body.data(), body.size());
    EXPECT_EQ(loader.width, 2);
    EXPECT_EQ(loader.height, 1);
    EXPECT_EQ(loader.offsetX, 10);
    EXPECT_EQ(loader.offsetY, 20);
    EXPECT_EQ(loader.dataOffset, static_cast<int32_t>(header.size() + 4));

    C3DT::LookupLoader bad(&entry);
    std::vector<uint8_t> lying = body;
    const int32_t huge = 1 << 30;
    std::memcpy(lying.data(), &huge, 4);
    bad.readBody(lying.data(), lying.size());
    EXPECT_EQ(bad.width, 0);
}

TEST(CellPicking, PickValuesBecomeGlobalCells)
{
    C3DT::C3DTLayer layer(3);
    layer.registerCommands();
    EXPECT_EQ(layer.cellIdFromPick((uint64_t(70000) << 24) | 3), 0);  // no georadar tileset yet
    Json::Value reply;
    Json::Value params;
    params["color-table"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 1023; ++i)
        params["color-table"].append(0.5);
    EXPECT_TRUE(layer.setColorTable(params, reply));
    EXPECT_EQ(layer.colorTableTexture(), 0u);  // wrong size: nothing changes
    Json::Value none;
    EXPECT_FALSE(layer.selectCell(Json::Value(Json::objectValue), none));
    EXPECT_NE(none.toStyledString().find("cellId"), std::string::npos);

    layer.noteGeoradarTileset(3, 1000);
    EXPECT_TRUE(layer.isPickable());
    EXPECT_EQ(layer.cellIdFromPick((uint64_t(70000) << 24) | 3), 71000);
    EXPECT_EQ(layer.cellIdFromPick((uint64_t(5) << 24) | 9), 5);  // unknown tileset: first cell 0
}

} // namespace
