// The glTF document: GLB container, JSON checks, section readers and the
// rewrite of glTF 1.0 trees.

#include "Model/GltfJson.h"
#include "Model/GltfLoader.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ModelLoader::GltfLoader;

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
    return v;
}

bool readJson(GltfLoader& doc, const std::string& text)
{
    return doc.readJson(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A GLB container: header, one chunk of json, then body bytes after an
// eight-byte chunk header.
std::vector<uint8_t> glb(uint32_t version, const std::string& json, const char* chunkType,
                         const std::vector<uint8_t>& body = {}, int64_t jsonLength = -1)
{
    std::vector<uint8_t> out = {'g', 'l', 'T', 'F'};
    put32(out, version);
    put32(out, 0);
    put32(out, jsonLength < 0 ? static_cast<uint32_t>(json.size()) : static_cast<uint32_t>(jsonLength));
    if (version == 1)
        put32(out, 0);
    else
        out.insert(out.end(), chunkType, chunkType + 4);
    out.insert(out.end(), json.begin(), json.end());
    if (version != 1) {
        put32(out, static_cast<uint32_t>(body.size()));
        out.insert(out.end(), {'B', 'I', 'N', 0});
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The document's tree as a jsoncpp tree, value types kept; ordered is
// cleared when an object's members are not unique and in ascending byte order
// of their names, as jsoncpp keeps them.
Json::Value jsonOfGltfTree(const ModelLoader::GltfJsonValue& v, bool& ordered)
{
    if (v.IsNull())
        return Json::Value();
    if (v.IsBool())
        return Json::Value(v.GetBool());
    if (v.IsDouble())
        return Json::Value(v.GetDouble());
    if (v.IsInt64())
        return Json::Value(static_cast<Json::Int64>(v.GetInt64()));
    if (v.IsUint64())
        return Json::Value(static_cast<Json::UInt64>(v.GetUint64()));
    if (v.IsString())
        return Json::Value(v.GetString(), v.GetString() + v.GetStringLength());
    if (v.IsArray()) {
        Json::Value out(Json::arrayValue);
        for (const auto& e : v.GetArray())
            out.append(jsonOfGltfTree(e, ordered));
        return out;
    }
    Json::Value out(Json::objectValue);
    std::string previous;
    for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it) {
        const std::string name(it->name.GetString(), it->name.GetStringLength());
        if (it != v.MemberBegin() && !(previous < name))
            ordered = false;
        previous = name;
        out[name] = jsonOfGltfTree(it->value, ordered);
    }
    return out;
}

const char* const kEmpty20 =
    R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [], "buffers": [], "bufferViews": []})";

// The fast parse gives jsoncpp's tree, value types included, and refuses what
// jsoncpp refuses; what its tokenizer does not take, jsoncpp decides.
TEST(GltfJson, ParsesAsJsoncppDoes)
{
    const std::string deep = std::string(150, '[') + std::string(150, ']');
    const auto nested = [](size_t depth, const std::string& inside) {
        return std::string(depth, '[') + inside + std::string(depth, ']');
    };
    const std::string tooDeep = nested(260, "");
    const std::vector<std::string> texts = {
        R"({"a": [0, 1, -1, 2147483647, 2147483648, -2147483648, -2147483649, 4294967296,
                  9223372036854775807, -9223372036854775808, 18446744073709551615, 18446744073709551616]})",
        R"({"d": [0.1, 1.0, -0.0, 1e5, 2.5E-3, 1e-400, 1.7976931348623157e308, 0.30000000000000004,
                  123456789012345678901234567890]})",
        R"({"s": "tab\tq\"\\ \u00e9 \ud83d\ude00 nul\u0000end", "": 1, "k\u0000ey": 2})",
        R"({"dup": 1, "dup": [2], "o": {"x": {"y": {}}}, "e": [], "n": null, "t": true, "f": false})",
        R"({"b": 1, "a": 2, "ab": 3, "a": {"z": 1, "y": [{"q": 1, "p": 2, "q": 3}]}, "": 0, "\u00ff": 1, "~": 2})",
        R"({"same": 1, "same": 2, "same": 3})",
        "{\"raw\": \"\xff\xfe \xc3\"}",
        R"({"lone": "\ud800"})",
        [] {
            std::string many = "{";
            for (int i = 60; i > 0; --i)
                many += "\"m" + std::to_string(i % 45) + "\": " + std::to_string(i) + (i > 1 ? ", " : "}");
            return many;
        }(),
        "// comment\n{\"a\": /* inner */ 1}",
        R"({"a": 1} trailing text)",
        "\"a bare string\"",
        "  42  ",
        deep,
        nested(199, "1"),
        nested(200, ""),
        nested(200, "1"),
        // Left to jsoncpp: numbers beyond the double range, leading zeros,
        // bare fractions, raw control characters, a byte-order mark, trailing
        // commas, nesting beyond the limit, and plain garbage.
        R"({"inf": [1e9999, -1e9999]})",
        R"({"a": 01})",
        R"({"a": 1.})",
        "{\"a\": \"x\ty\"}",
        "\xEF\xBB\xBF{\"a\": 1}",
        R"({"a": [1, 2,], })",
        tooDeep,
        R"({"a": )",
        "",
        "nope",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 80));
        Json::Value expected;
        std::unique_ptr<Json::CharReader> reader;
        {
            Json::CharReaderBuilder builder;
            builder["stackLimit"] = 200;
            reader.reset(builder.newCharReader());
        }
        bool expectedOk = false, expectedThrows = false;
        try {
            expectedOk = reader->parse(text.data(), text.data() + text.size(), &expected, nullptr);
        } catch (const std::exception&) {
            expectedThrows = true;
        }
        Json::Value got;
        bool ok = false, throws = false;
        try {
            ok = ModelLoader::parseGltfJson(text.data(), text.data() + text.size(), got);
        } catch (const std::exception&) {
            throws = true;
        }
        EXPECT_EQ(throws, expectedThrows);
        EXPECT_EQ(ok, expectedOk);
        if (ok && expectedOk)
            EXPECT_EQ(got, expected) << got.toStyledString() << expected.toStyledString();
        // The loader's document: the same values, members in jsoncpp's order;
        // what jsoncpp throws on is refused.
        ModelLoader::GltfJsonTree tree(text.size());
        EXPECT_EQ(ModelLoader::parseGltfDocument(text.data(), text.data() + text.size(), tree), expectedOk);
        if (expectedOk) {
            bool ordered = true;
            EXPECT_EQ(jsonOfGltfTree(tree.root, ordered), expected) << expected.toStyledString();
            EXPECT_TRUE(ordered);
        }
    }
    // Spot checks of what the comparison above relies on.
    Json::Value v;
    const std::string numbers = "[18446744073709551615, 2147483648, 0.1]";
    ASSERT_TRUE(ModelLoader::parseGltfJson(numbers.data(), numbers.data() + numbers.size(), v));
    EXPECT_EQ(v[0].type(), Json::uintValue);
    EXPECT_EQ(v[1].type(), Json::intValue);
    EXPECT_EQ(v[2].asDouble(), 0.1);
}

TEST(GltfDocument, NewDocumentAndComponentSizes)
{
    GltfLoader doc;
    EXPECT_EQ(doc.requiredSections, (std::vector<std::string>{"scenes", "nodes", "accessors", "buffers", "bufferViews"}));
    EXPECT_EQ(doc.defaultScene, 0);
    EXPECT_TRUE(doc.errors.empty());
    EXPECT_EQ(GltfLoader::componentSize(5124), -1);
    EXPECT_EQ(GltfLoader::componentSize(5123), 2);
    EXPECT_EQ(GltfLoader::componentCount(5), -1);
    EXPECT_EQ(GltfLoader::componentCount(9), 9);
}

TEST(GltfDocument, GlbContainerErrors)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        const char* error;
    };
    std::vector<uint8_t> wrongMagic = glb(2, kEmpty20, "JSON");
    wrongMagic[3] = 'X';
    const std::vector<Case> cases = {
        {"19 bytes", std::vector<uint8_t>(19, 0), false, "The file is to small to be a glTF Binary."},
        {"wrong magic", wrongMagic, false, "Not a glTF file."},
        {"chunk type", glb(2, kEmpty20, "BIN\0"), false, "Invalid GLB header."},
        {"zero json length", glb(2, kEmpty20, "JSON", {}, 0), false, "Invalid GLB header."},
        {"json past the end", glb(2, kEmpty20, "JSON", {}, 100000), false, "Invalid GLB header."},
        {"json length near 2^32", glb(2, kEmpty20, "JSON", {}, 0xFFFFFFFEll), false, "Invalid GLB header."},
        {"version 1 format", [] {
             auto b = glb(1, kEmpty20, nullptr);
             b[16] = 1;
             return b;
         }(), false, "Invalid GLB header."},
        {"three-byte json", glb(2, "{} ", "JSON"), false, "glTF file < 4 bytes"},
        {"version 2", glb(2, kEmpty20, "JSON"), true, ""},
        {"version 3 reads as 2", glb(3, kEmpty20, "JSON"), true, ""},
        {"version 1", glb(1, kEmpty20, nullptr), true, ""},
    };
    for (const Case& c : cases) {
        GltfLoader doc;
        EXPECT_EQ(doc.readGlb(c.bytes.data(), c.bytes.size()), c.ok) << c.name;
        EXPECT_EQ(doc.errors, c.error) << c.name;
    }
}

TEST(GltfDocument, JsonAndVersionChecks)
{
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    };
    const std::string bad57(57, '{');
    const std::vector<Case> cases = {
        {"{}", false, "glTF file < 4 bytes"},
        {bad57, false, "\ndataLen: 57\nCannot parse glTF JSON"},
        {"[1, 2, 3]", false, "Root element of glTF file is not a JSON object"},
        {R"({"asset": {"version": "0.9"}})", false, "glTF version < 1.0 is not supported."},
        {R"({"asset": {"version": "2.0"}, "nodes": []})", false, "The glTF file does not contain scenes"},
        {R"({"asset": {"version": "2.1"}, "buffers": [{"byteLength": 4}]})", false,
         "glTF version not supported: 2.1Non-binary glTF buffer missing uri"},
        {kEmpty20, true, ""},
        {R"({"scenes": {}})", true, ""},  // no asset: read as 1.0 and rewritten
        {R"({"asset": {"version": "2.0"}, "scene": 2, "scenes": [{}, {}], "nodes": [], "accessors": [],
            "buffers": [], "bufferViews": []})",
         false, "The glTF file is not valid: \"scene\" 2 names none of its 2 scenes"},
        // Numbers are typed as jsoncpp types them: a whole double is an index,
        // an unsigned value past the int range is no int.
        {R"({"asset": {"version": "2.0"}, "scene": 1.0, "scenes": [{}, {}], "nodes": [], "accessors": [],
            "buffers": [], "bufferViews": []})",
         true, ""},
        {R"({"asset": {"version": "2.0"}, "scene": 4294967295, "scenes": [{}, {}], "nodes": [], "accessors": [],
            "buffers": [], "bufferViews": []})",
         false, "The glTF file is not valid: \"scene\" 4294967295 names none of its 2 scenes"},
        {R"({"asset": {"version": "2.0"}, "scene": 1.5, "scenes": [{}, {}], "nodes": [], "accessors": [],
            "buffers": [], "bufferViews": []})",
         false, "The glTF file is not valid: scene must be an integer of 0 or more."},
        {R"({"asset": {"version": "2.0"}, "scene": 4294967296, "scenes": [{}, {}], "nodes": [], "accessors": [],
            "buffers": [], "bufferViews": []})",
         false, "The glTF file is not valid: scene must be an integer of 0 or more."},
    };
    for (const Case& c : cases) {
        GltfLoader doc;
        EXPECT_EQ(readJson(doc, c.text), c.ok) << c.text.substr(0, 60);
        EXPECT_EQ(doc.errors, c.error) << c.text.substr(0, 60);
    }
    // Nesting beyond the parser's limit is refused like any text it cannot
    // parse, not thrown out of the reader.
    const std::string deep =
        R"({"asset": {"version": "2.0"}, "extras": )" + std::string(300, '[') + std::string(300, ']') + "}";
    GltfLoader nested;
    EXPECT_FALSE(readJson(nested, deep));
    EXPECT_EQ(nested.errors, "\ndataLen: " + std::to_string(deep.size()) + "\nCannot parse glTF JSON");
    GltfLoader doc;
    ASSERT_TRUE(readJson(doc, R"({"asset": {"version": "2.0", "generator": "g"}, "scene": 1, "scenes": [{}, {}],
        "nodes": [], "accessors": [], "buffers": [], "bufferViews": []})"));
    EXPECT_EQ(doc.defaultScene, 1);  // the scene a 2.0 file names is shown
    EXPECT_EQ(doc.generator, "g");
    EXPECT_EQ(doc.scenes.size(), 2u);
}

TEST(GltfDocument, GlbBodyBuffers)
{
    const std::string json = R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [{"byteLength": 8}, {"byteLength": 0}, {"uri": "x.bin", "byteLength": 4}]})";
    const std::vector<uint8_t> body = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const auto bytes = glb(2, json, "JSON", body);
    GltfLoader doc;
    ASSERT_TRUE(doc.readGlb(bytes.data(), bytes.size())) << doc.errors;
    ASSERT_EQ(doc.buffers.size(), 2u);  // the empty one gets no record
    EXPECT_TRUE(doc.buffers[0].hasData);
    EXPECT_EQ(doc.buffers[0].data, std::vector<uint8_t>(body.begin(), body.begin() + 8));
    EXPECT_FALSE(doc.buffers[1].hasData);
    EXPECT_EQ(doc.buffers[1].uri, "x.bin");

    // A body buffer longer than what follows the JSON is cut at the data's end.
    const std::string longer = R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [{"byteLength": 1000000}]})";
    const auto cut = glb(2, longer, "JSON", body);
    GltfLoader doc2;
    ASSERT_TRUE(doc2.readGlb(cut.data(), cut.size()));
    EXPECT_EQ(doc2.buffers[0].data.size(), body.size());

    // From a kept file the first body buffer refers to the bytes where they
    // lie (cut at the data's end as well); a second one gets its own copy, so
    // that no two buffers share bytes.
    const std::string two = R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [{"byteLength": 1000000}, {"byteLength": 4}]})";
    const auto file = std::make_shared<std::vector<uint8_t>>(glb(2, two, "JSON", body));
    GltfLoader kept;
    ASSERT_TRUE(kept.readGlb(file)) << kept.errors;
    ASSERT_EQ(kept.buffers.size(), 2u);
    EXPECT_EQ(kept.buffers[0].file, file);
    EXPECT_TRUE(kept.buffers[0].data.empty());
    ASSERT_EQ(kept.buffers[0].fileLength, body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), file->begin() + std::ptrdiff_t(kept.buffers[0].fileOffset)));
    EXPECT_FALSE(kept.buffers[1].file);
    EXPECT_EQ(kept.buffers[1].data, std::vector<uint8_t>(body.begin(), body.begin() + 4));
}

TEST(GltfDocument, DataUrisOfAnyMediaTypeAndTheVersion1BinaryChunk)
{
    // "AAECAw==" is the bytes 0 1 2 3, whatever media type names it.
    struct Case {
        const char* uri;
        bool read;
        size_t bytes;
    };
    const Case cases[] = {
        {"data:application/octet-stream;base64,AAECAw==", true, 4},
        {"data:application/gltf-buffer;base64,AAECAw==", true, 4},
        {"data:image/gif;base64,AAECAw==", true, 4},
        {"data:application/octet-stream;name=a.bin;base64,AAECAw==", true, 4},
        {"data:application/octet-stream,AAECAw==", false, 0},  // not base64: undecodable, never a file name
        {"data:application/gltf-buffer;base64,", false, 0},
    };
    for (const Case& c : cases) {
        GltfLoader doc;
        const std::string json = std::string(R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [],
            "accessors": [], "bufferViews": [], "buffers": [{"byteLength": 4, "uri": ")") + c.uri + R"("}]})";
        EXPECT_EQ(readJson(doc, json), c.read) << c.uri << ": " << doc.errors;
        if (c.read) {
            ASSERT_EQ(doc.buffers.size(), 1u) << c.uri;
            EXPECT_TRUE(doc.buffers[0].hasData) << c.uri;
            EXPECT_TRUE(doc.buffers[0].uri.empty()) << c.uri;
            EXPECT_EQ(doc.buffers[0].data.size(), c.bytes) << c.uri;
        } else {
            EXPECT_NE(doc.errors.find("The data URI of buffer 0 cannot be decoded."), std::string::npos) << doc.errors;
        }
    }

    // A glTF 1.0 binary file names its own body "data:,".
    const std::string v1 = R"({"asset": {"version": "1.0"}, "scene": "s", "scenes": {"s": {"nodes": []}},
        "buffers": {"binary_glTF": {"uri": "data:,", "byteLength": 4}},
        "bufferViews": {"v": {"buffer": "binary_glTF", "byteLength": 4}}})";
    const auto bytes = glb(1, v1, "JSON", {9, 8, 7, 6});
    GltfLoader doc;
    ASSERT_TRUE(doc.readGlb(bytes.data(), bytes.size())) << doc.errors;
    ASSERT_EQ(doc.buffers.size(), 1u);
    EXPECT_TRUE(doc.buffers[0].hasData);
    EXPECT_TRUE(doc.buffers[0].uri.empty());
    EXPECT_EQ(doc.buffers[0].data, (std::vector<uint8_t>{9, 8, 7, 6}));
}

TEST(GltfDocument, RequiredExtensionsMustBeSupported)
{
    GltfLoader refused;
    EXPECT_FALSE(readJson(refused, R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [], "extensionsUsed": ["KHR_texture_transform"],
        "extensionsRequired": ["KHR_materials_unlit", "KHR_draco_mesh_compression", "KHR_mesh_quantization"]})"));
    EXPECT_EQ(refused.errors, "The glTF file requires extensions that are not supported: "
                              "KHR_draco_mesh_compression, KHR_mesh_quantization");
    GltfLoader read;
    EXPECT_TRUE(readJson(read, R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [], "extensionsUsed": ["KHR_draco_mesh_compression"],
        "extensionsRequired": ["KHR_materials_unlit"]})"))
        << read.errors;
}

TEST(GltfDocument, SectionReaders)
{
    GltfLoader doc;
    ASSERT_TRUE(readJson(doc, R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}],
      "buffers": [{"uri": "data:application/octet-stream;base64,AAECAw==", "byteLength": 4},
                  {"uri": "data:application/octet-stream;base64,AAECAw==", "byteLength": 3}],
      "bufferViews": [{"buffer": 0, "byteLength": 4}, {"buffer": 0, "byteLength": 4}],
      "accessors": [{"bufferView": 0, "count": 1, "type": "SCALAR", "componentType": 5125},
                    {"bufferView": 1, "type": "VEC9"},
                    {"count": 4, "type": "VEC2", "componentType": 5121, "normalized": true,
                     "sparse": {"count": 1, "indices": {"bufferView": 0, "componentType": 5121},
                                "values": {"bufferView": 1, "byteOffset": 2}}}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 1, "BATCHID": 5, "_BATCHID": 7}, "indices": 0,
                                  "targets": [{"POSITION": 1}, {"NORMAL": 1}]}]}],
      "nodes": [{"mesh": 0}, {"rotation": [0, 0, 1]}, {"name": "lost"}],
      "materials": [{}, {"pbrMetallicRoughness": {"metallicFactor": 0.5},
                         "extensions": {"KHR_materials_pbrSpecularGlossiness": {}, "KHR_materials_unlit": {}},
                         "alphaMode": "mask", "doubleSided": true},
                    {"extensions": {"KHR_techniques_webgl": {"values": {"u_diffuse_tex": {"index": 3}}}}}],
      "textures": [{"source": 40000}],
      "extensions": {"CESIUM_RTC": {}}})"))
        << doc.errors;
    // Data URIs: the right length is decoded, another length leaves no bytes.
    EXPECT_EQ(doc.buffers[0].data, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_TRUE(doc.buffers[1].hasData);
    EXPECT_TRUE(doc.buffers[1].data.empty());
    EXPECT_TRUE(doc.buffers[1].uri.empty());
    // An accessor without bufferView has none (its elements are zeros), and
    // keeps its sparse values and normalization; an unknown type warns.
    EXPECT_EQ(doc.accessors[0].bufferView, 0);
    EXPECT_FALSE(doc.accessors[0].normalized);
    EXPECT_EQ(doc.accessors[0].sparse.count, 0);
    const GltfLoader::Accessor& sparse = doc.accessors[2];
    EXPECT_EQ(sparse.bufferView, -1);
    EXPECT_TRUE(sparse.normalized);
    EXPECT_EQ(sparse.sparse.count, 1);
    EXPECT_EQ(sparse.sparse.indicesBufferView, 0);
    EXPECT_EQ(sparse.sparse.indicesByteOffset, 0);
    EXPECT_EQ(sparse.sparse.indicesComponentType, 5121);
    EXPECT_EQ(sparse.sparse.valuesBufferView, 1);
    EXPECT_EQ(sparse.sparse.valuesByteOffset, 2);
    EXPECT_EQ(doc.accessors[1].componentCount, -1);
    EXPECT_NE(doc.warnings.find("Invalid glTF accessor type VEC9"), std::string::npos);
    // _BATCHID wins over BATCHID; weights default to one zero per target.
    EXPECT_EQ(doc.meshes[0].primitives[0].attributes.at(GltfLoader::BATCHID), 7);
    EXPECT_EQ(doc.meshes[0].weights, (std::vector<float>{0, 0}));
    // A three-value rotation drops its node and all later ones.
    EXPECT_EQ(doc.nodes.size(), 1u);
    EXPECT_NE(doc.warnings.find("glTF quaternion rotation has the wrong number of components"), std::string::npos);
    // Materials: an empty one equals a new record.
    const Model::Material fresh;
    const Model::Material& m0 = doc.materials[0];
    EXPECT_EQ(std::vector<float>(m0.baseColorFactor, m0.baseColorFactor + 4), std::vector<float>(4, 1.0f));
    EXPECT_EQ(m0.metallicFactor, fresh.metallicFactor);
    EXPECT_EQ(m0.alphaMode, 2);
    EXPECT_EQ(m0.alphaCutoff, 0.5f);
    EXPECT_TRUE(m0.baseColorTexture == fresh.baseColorTexture);
    const Model::Material& m1 = doc.materials[1];
    EXPECT_EQ(m1.metallicFactor, 0.5f);  // pbr wins over specular-glossiness
    EXPECT_TRUE(m1.unlit);
    EXPECT_EQ(m1.alphaMode, 2);  // lower case is not MASK
    EXPECT_TRUE(m1.doubleSided);
    EXPECT_EQ(doc.materials[2].metallicFactor, 0.0f);
    EXPECT_EQ(doc.materials[2].baseColorTexture.index, 3);
    EXPECT_EQ(doc.textures[0].source, -25536);
    EXPECT_EQ(doc.rtcCenter, (std::vector<double>{0, 0, 0}));
    // Without any view target they are inferred from use.
    EXPECT_EQ(doc.bufferViews[0].target, 34963);
    EXPECT_EQ(doc.bufferViews[1].target, 34962);
}

TEST(GltfDocument, TextBufferWithoutUriFails)
{
    GltfLoader doc;
    EXPECT_FALSE(readJson(doc, R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "accessors": [],
        "bufferViews": [], "buffers": [{"uri": "a.bin", "byteLength": 1}, {"byteLength": 2}, {"uri": "b.bin"}]})"));
    EXPECT_EQ(doc.errors, "Non-binary glTF buffer missing uri");
    ASSERT_EQ(doc.buffers.size(), 1u);
    EXPECT_EQ(doc.buffers[0].uri, "a.bin");
}

TEST(GltfDocument, AnimationTimeRange)
{
    GltfLoader doc;
    ASSERT_TRUE(readJson(doc, R"({"asset": {"version": "2.0"}, "scenes": [], "nodes": [], "buffers": [],
      "bufferViews": [],
      "accessors": [{"min": [0.5], "max": [3]}, {"min": [1], "max": [4]}, {"max": [9]}],
      "animations": [{"channels": [{"sampler": 0, "target": {"node": 0, "path": "scale"}}],
                      "samplers": [{"input": 0, "interpolation": "STEP"}, {"input": 1}, {"input": 2}]},
                     {"channels": [{"sampler": 0}]}, {"name": "after"}]})"));
    ASSERT_EQ(doc.animations.size(), 1u);  // a channel without target ends the reader
    EXPECT_EQ(doc.animations[0].startTime, 0.5);
    EXPECT_EQ(doc.animations[0].endTime, 4.0);
    EXPECT_EQ(doc.animations[0].channels[0].path, GltfLoader::SCALE);
    EXPECT_EQ(doc.animations[0].samplers[0].interpolation, GltfLoader::STEP);
    EXPECT_EQ(doc.accessors[2].min, (std::vector<float>{0.0f}));
    EXPECT_EQ(doc.accessors[2].max, (std::vector<float>{9.0f, 10.0f}));
}

TEST(GltfVersion1, ConvertedDocumentEqualsExpectedJson)
{
    Json::Value root = parse(R"({
      "asset": {"version": "1.0"},
      "scene": "sceneB",
      "scenes": {"sceneA": {"nodes": ["b"]}, "sceneB": {"nodes": ["a10", "a2"]}},
      "nodes": {"b": {"children": ["a2"]},
                "a10": {"meshes": ["meshX", "meshY", "meshZ"]},
                "a2": {"meshes": ["meshY"], "camera": "cam", "skin": "nope"}},
      "meshes": {"meshX": {"primitives": [{"attributes": {"POSITION": "accP", "NORMAL": "accN", "TANGENT": "accT"},
                                           "indices": "accI", "material": "mat"}]},
                 "meshY": {"primitives": [{"attributes": {"POSITION": "accP"}}]},
                 "meshZ": {"primitives": []}},
      "accessors": {"accI": {"bufferView": "bvI"}, "accN": {"bufferView": "bvV"}, "accP": {"bufferView": "bvV"}},
      "bufferViews": {"bvI": {"buffer": "buf"}, "bvV": {"buffer": "buf"}},
      "buffers": {"buf": {"uri": "a.bin"}},
      "cameras": {"cam": {"type": "perspective"}},
      "materials": {"mat": {"values": {"diffuse": [0.5, 0.5, 0.5, 1], "shininess": 64,
                                       "specular": [0.25, 0.25, 0.25, 1]}},
                    "plain": {"values": {}}},
      "textures": {"tex": {"source": "img", "sampler": "smp"}},
      "images": {"img": {"uri": "i.png"}},
      "samplers": {"smp": {}},
      "animations": {"anim": {"channels": [{"sampler": "s1", "target": {"id": "a2", "path": "translation"}}],
                              "parameters": {"TIME": "accI", "translation": "accP"},
                              "samplers": {"s0": {"input": "TIME", "output": "translation"},
                                           "s1": {"input": "TIME", "output": "nothing"}}}}
    })");
    GltfLoader::convertVersion1(root);
    const Json::Value expected = parse(R"({
      "asset": {"version": "1.0"},
      "scene": "sceneB",
      "defaultScene": 1,
      "scenes": {"sceneA": {"nodes": [2]}, "sceneB": {"nodes": [0, 1]}},
      "nodes": [{"meshes": [0, 1, 2], "mesh": 0, "children": [3, 4]},
                {"meshes": [1], "mesh": 1, "camera": 0, "skin": "nope", "children": []},
                {"children": [1]},
                {"mesh": 1},
                {"mesh": 2}],
      "meshes": {"meshX": {"primitives": [{"attributes": {"POSITION": 2, "NORMAL": 1, "TANGENT": "accT"},
                                           "indices": 0, "material": 0}]},
                 "meshY": {"primitives": [{"attributes": {"POSITION": 2}, "material": 0}]},
                 "meshZ": {"primitives": []}},
      "accessors": {"accI": {"bufferView": 0}, "accN": {"bufferView": 1}, "accP": {"bufferView": 1}},
      "bufferViews": {"bvI": {"buffer": 0}, "bvV": {"buffer": 0}},
      "buffers": {"buf": {"uri": "a.bin"}},
      "cameras": {"cam": {"type": "perspective"}},
      "materials": {"mat": {"values": {"diffuse": [0.5, 0.5, 0.5, 1], "shininess": 64,
                                       "specular": [0.25, 0.25, 0.25, 1]},
                            "pbrMetallicRoughness": {"baseColorFactor": [0.5, 0.5, 0.5, 1],
                                                     "metallicFactor": 0.25, "roughnessFactor": 0.75}},
                    "plain": {"values": {},
                              "pbrMetallicRoughness": {"baseColorFactor": [1.0, 1.0, 1.0, 1.0],
                                                       "metallicFactor": 0.0, "roughnessFactor": 1.0}}},
      "textures": {"tex": {"source": 0, "sampler": 0}},
      "images": {"img": {"uri": "i.png"}},
      "samplers": {"smp": {}},
      "animations": {"anim": {"channels": [{"sampler": 1, "target": {"id": "a2", "path": "translation", "node": 1}}],
                              "parameters": {"TIME": "accI", "translation": "accP"},
                              "samplers": {"s0": {"input": 0, "output": 2},
                                           "s1": {"input": 0, "output": 0}}}}
    })");
    EXPECT_EQ(root, expected) << root.toStyledString();

    // The section readers take the converted tree as they take a 2.0 file.
    ModelLoader::GltfJsonTree tree;
    ModelLoader::gltfTreeFromJson(root, tree);
    GltfLoader doc;
    doc.readAccessors(ModelLoader::gltfMember(tree.root, "accessors"));
    doc.readNodes(ModelLoader::gltfMember(tree.root, "nodes"));
    doc.readMaterials(ModelLoader::gltfMember(tree.root, "materials"));
    doc.readAnimations(ModelLoader::gltfMember(tree.root, "animations"));
    ASSERT_EQ(doc.nodes.size(), 5u);
    EXPECT_EQ(doc.nodes[0].children, (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(doc.nodes[4].mesh, 2);
    EXPECT_EQ(doc.materials[0].metallicFactor, 0.25f);
    EXPECT_EQ(doc.animations[0].channels[0].node, 1);
    EXPECT_EQ(doc.animations[0].channels[0].sampler, 1);
    EXPECT_EQ(doc.animations[0].samplers[1].input, 0);
}

TEST(GltfVersion1, IdentifiersAreNumberedByByteOrderAndLaterSectionsWin)
{
    // "x" is a mesh and a texture: the texture's number is used everywhere.
    Json::Value root = parse(R"({"asset": {"version": "1.0"},
      "meshes": {"a": {}, "x": {}}, "textures": {"x": {}},
      "nodes": {"n": {"meshes": ["x"]}},
      "materials": {"m": {"values": {"diffuse": [0.5, 0.5, 0.5, 1], "shininess": 64,
                                     "specular": [0.2, 0.2, 0.2, 1]}}}})");
    GltfLoader::convertVersion1(root);
    EXPECT_EQ(root["nodes"][0]["mesh"].asInt(), 0);
    const Json::Value& pbr = root["materials"]["m"]["pbrMetallicRoughness"];
    EXPECT_DOUBLE_EQ(pbr["metallicFactor"].asDouble(), 0.25);
    EXPECT_NEAR(pbr["roughnessFactor"].asDouble(), 0.8, 1e-12);
}

} // namespace

namespace {

// Materials of the common-materials extension read like the material values
// of a 1.0 file; the constant technique is unlit and coloured by "emission".
TEST(GltfVersion1, CommonMaterialsExtension)
{
    GltfLoader doc;
    ASSERT_TRUE(readJson(doc, R"({"asset": {"version": "1.0"},
      "extensionsUsed": ["KHR_materials_common"], "extensionsRequired": ["KHR_materials_common"],
      "textures": {"texA": {"source": "img"}, "texB": {"source": "img"}},
      "images": {"img": {"uri": "i.png"}},
      "materials": {
        "a": {"extensions": {"KHR_materials_common": {"technique": "PHONG", "doubleSided": true,
              "values": {"diffuse": "texB", "shininess": 64, "specular": [0.2, 0.2, 0.2, 1]}}}},
        "b": {"extensions": {"KHR_materials_common": {"technique": "LAMBERT", "transparent": true,
              "values": {"diffuse": [0.5, 0.25, 1, 0.8], "transparency": 0.5}}}},
        "c": {"extensions": {"KHR_materials_common": {"technique": "CONSTANT",
              "values": {"diffuse": [0, 0, 1, 1], "emission": [1, 0.5, 0, 1]}}}},
        "d": {"values": {"diffuse": [0, 1, 0, 1]},
              "extensions": {"KHR_materials_common": {"technique": "CONSTANT",
                             "values": {"emission": [1, 0, 0, 1]}}}},
        "e": {"extensions": {"KHR_materials_common": {"technique": "BLINN"}}}}})"))
        << doc.errors;
    ASSERT_EQ(doc.materials.size(), 5u);
    const Model::Material& a = doc.materials[0];
    EXPECT_EQ(a.baseColorTexture.index, 1);
    EXPECT_FLOAT_EQ(a.metallicFactor, 0.25f);
    EXPECT_FLOAT_EQ(a.roughnessFactor, 0.8f);
    EXPECT_TRUE(a.doubleSided);
    EXPECT_FALSE(a.unlit);
    const Model::Material& b = doc.materials[1];
    EXPECT_EQ(std::vector<float>(b.baseColorFactor, b.baseColorFactor + 4), (std::vector<float>{0.5f, 0.25f, 1, 0.4f}));
    EXPECT_EQ(b.alphaMode, GltfLoader::BLEND);
    EXPECT_EQ(b.baseColorTexture.index, -1);
    const Model::Material& c = doc.materials[2];
    EXPECT_TRUE(c.unlit);
    EXPECT_EQ(std::vector<float>(c.baseColorFactor, c.baseColorFactor + 4), (std::vector<float>{1, 0.5f, 0, 1}));
    EXPECT_EQ(c.alphaMode, GltfLoader::OPAQUE);
    // The material's own values come first.
    const Model::Material& d = doc.materials[3];
    EXPECT_FALSE(d.unlit);
    EXPECT_EQ(std::vector<float>(d.baseColorFactor, d.baseColorFactor + 4), (std::vector<float>{0, 1, 0, 1}));
    const Model::Material& e = doc.materials[4];
    EXPECT_EQ(std::vector<float>(e.baseColorFactor, e.baseColorFactor + 4), (std::vector<float>{1, 1, 1, 1}));
    EXPECT_FLOAT_EQ(e.metallicFactor, 0.0f);
}

} // namespace
