// glTF model loading on the worker side: the scene walk, the checks that keep
// bad files from reaching the device, and animation poses. No render context
// is needed for these.

#include "Model/GltfData.h"
#include "Model/ModelUtils.h"
#include "Projection/IProjection.h"
#include "RenderCore/TextureWrap.h"
#include "ResourceJobs/Job.h"

#include "Tarv/EngineLogCapture.h"
#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Model::GltfData;

// Bytes of floats and shorts, as a glTF buffer holds them.
struct Bytes {
    std::vector<uint8_t> data;
    size_t floats(std::initializer_list<float> v)
    {
        const size_t at = data.size();
        for (float f : v) {
            uint8_t b[4];
            std::memcpy(b, &f, 4);
            data.insert(data.end(), b, b + 4);
        }
        return at;
    }
    size_t shorts(std::initializer_list<uint16_t> v)
    {
        const size_t at = data.size();
        for (uint16_t s : v) {
            uint8_t b[2];
            std::memcpy(b, &s, 2);
            data.insert(data.end(), b, b + 2);
        }
        while (data.size() % 4)
            data.push_back(0);
        return at;
    }
    size_t bytes(std::initializer_list<uint8_t> v)
    {
        const size_t at = data.size();
        data.insert(data.end(), v.begin(), v.end());
        while (data.size() % 4)
            data.push_back(0);
        return at;
    }
    std::string uri() const
    {
        return "data:application/octet-stream;base64," + Utils::base64Encode(data.data(), data.size());
    }
};

// One triangle (positions at 0, indices at 36) with the given extra JSON
// members replacing the defaults.
std::string triangle(const std::string& nodes = R"([{"mesh": 0}])",
                     const std::string& accessors = R"([{"bufferView": 0, "componentType": 5126, "count": 3,
                        "type": "VEC3", "min": [0, 0, 0], "max": [1, 1, 0]},
                        {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])",
                     const std::string& indices = "0, 1, 2", const std::string& views = "",
                     float firstX = 0.0f)
{
    Bytes b;
    b.floats({firstX, 0, 0, 1, 0, 0, 0, 1, 0});
    b.shorts({0, 1, 2});
    std::string idx = indices;
    (void)idx;
    const std::string bufferViews =
        views.empty() ? R"([{"buffer": 0, "byteOffset": 0, "byteLength": 36, "target": 34962},
                           {"buffer": 0, "byteOffset": 36, "byteLength": 6, "target": 34963}])"
                      : views;
    return R"({"asset": {"version": "2.0"}, "scene": 0, "scenes": [{"nodes": [0]}], "nodes": )" + nodes +
           R"(, "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "indices": 1}]}], "accessors": )" +
           accessors + R"(, "bufferViews": )" + bufferViews + R"(, "buffers": [{"byteLength": )" +
           std::to_string(b.data.size()) + R"(, "uri": ")" + b.uri() + R"("}]})";
}

// The text with the first occurrence of from replaced by to.
std::string edit(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

bool load(GltfData& model, const std::string& text, const std::string& url = "m/model.gltf")
{
    return model.process(reinterpret_cast<const uint8_t*>(text.data()), text.size(), url, nullptr);
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

size_t primitiveCount(const GltfData& m)
{
    size_t n = 0;
    for (const auto& i : m.nodeInstances)
        n += i.primitives.size();
    return n;
}

TEST(GltfModel, CreateByEnding)
{
    // Endings in any case, as exporters write them.
    ASSERT_TRUE(GltfData::create("BOX.GLB"));
    EXPECT_TRUE(GltfData::create("BOX.GLB")->binary);
    EXPECT_FALSE(GltfData::create("Box.glTF")->binary);
    EXPECT_FALSE(GltfData::create("box.gltf?x=1"));
    EXPECT_FALSE(GltfData::create("box.glbx"));
    ASSERT_TRUE(GltfData::create("box.glb"));
    EXPECT_TRUE(GltfData::create("box.glb")->binary);
    EXPECT_FALSE(GltfData::create("a/box.gltf")->binary);
}

TEST(GltfModel, LoadsATriangleAndComputesItsNormals)
{
    GltfData model(false);
    ASSERT_TRUE(load(model, triangle())) << model.loadError;
    EXPECT_EQ(model.basePath, "m/");
    ASSERT_EQ(model.nodeInstances.size(), 1u);
    ASSERT_EQ(primitiveCount(model), 1u);
    const GltfData::PrimitiveRecord& r = model.nodeInstances[0].primitives[0];
    EXPECT_EQ(r.flags & 0x3u, 0x3u);  // positions, and normals computed
    ASSERT_EQ(r.attributes[1].cpuData.size(), 9u);
    EXPECT_FLOAT_EQ(r.attributes[1].cpuData[2], 1.0f);  // +z for a counter-clockwise triangle in xy
    EXPECT_TRUE(model.loadError.empty());
}

// Files that must give a clear error and nothing the device could read past.
// A model whose every primitive is skipped has nothing to draw: it fails.
TEST(GltfModel, BadInputGivesClearErrors)
{
    const std::vector<uint8_t> glb = readFile(std::string(MODELS_DATA) + "/BoxTextured.glb");
    ASSERT_GT(glb.size(), 1000u);
    const std::string text = triangle();
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool binary;
        bool loads;
        const char* error;  // part of the reported text
        size_t primitives;
    };
    auto bytes = [](const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); };
    std::vector<uint8_t> wrongMagic = glb;
    wrongMagic[1] = 'X';
    const std::vector<Case> cases = {
        {"truncated glb", std::vector<uint8_t>(glb.begin(), glb.begin() + 200), true, false, "Invalid GLB header.", 0},
        {"glb cut in its image", std::vector<uint8_t>(glb.begin(), glb.end() - 600), true, true,
         "of x.gltf lies outside its buffer", 1},
        {"image in a buffer view that does not exist",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "images": [{"bufferView": 7, "mimeType": "image/png"}],)")),
         false, true, "image 0 of x.gltf names buffer view 7, which does not exist", 1},
        {"image without a source",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "images": [{"mimeType": "image/png"}],)")), false, true,
         "image 0 of x.gltf has neither a uri nor a buffer view; its textures are left out", 1},
        {"truncated json", bytes(text.substr(0, text.size() / 2)), false, false, "Cannot parse glTF JSON", 0},
        {"wrong magic", wrongMagic, true, false, "Not a glTF file.", 0},
        {"cyclic nodes", bytes(triangle(R"([{"mesh": 0, "children": [1]}, {"children": [0]}])")), false, true,
         "node 0 is its own ancestor", 1},
        {"child out of range", bytes(triangle(R"([{"mesh": 0, "children": [7]}])")), false, true,
         "node 7 does not exist", 1},
        {"accessor out of range",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 3,
            "type": "VEC3"}])")),
         false, false, "index accessor 1 of mesh 0 does not exist", 0},
        {"oversized count",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 1073741824,
            "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])")),
         false, false, "runs past the end of its buffer view", 0},
        {"view larger than its buffer",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 3,
            "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])",
                        "", R"([{"buffer": 0, "byteLength": 100000, "target": 34962},
                              {"buffer": 0, "byteOffset": 36, "byteLength": 6, "target": 34963}])")),
         false, false, "refers to data outside its buffer", 0},
        {"index past the last vertex",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 2,
            "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])")),
         false, false, "has an index past its last vertex", 0},
        // Two nodes draw one mesh: each instance is skipped, not only the first.
        {"index past the last vertex in two instances",
         bytes(triangle(R"([{"mesh": 0, "children": [1]}, {"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126,
            "count": 2, "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])")),
         false, false, "has an index past its last vertex", 0},
        {"float indices",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 3,
            "type": "VEC3"}, {"bufferView": 0, "componentType": 5126, "count": 3, "type": "SCALAR"}])")),
         false, false, "not of an unsigned integer scalar type", 0},
        // Files as they are found in the wild: every one ends with its message.
        {"buffer of media type gltf-buffer", bytes(edit(text, "octet-stream;", "gltf-buffer;")), false, true, "", 1},
        {"undecodable data URI", bytes(edit(text, "octet-stream;base64,", "gltf-buffer,")), false, false,
         "The data URI of buffer 0 cannot be decoded.", 0},
        {"primitives not an array",
         bytes(edit(edit(text, R"("primitives": [)", R"("primitives": )"), "}]}]", "}}]")), false, false,
         "meshes[0].primitives must be an array of objects.", 0},
        {"number as text", bytes(edit(text, R"("count": 3,)", R"("count": "3",)")), false, false,
         "accessors[0].count must be an integer of 0 or more.", 0},
        {"scene as text", bytes(edit(text, R"("scene": 0)", R"("scene": "hello")")), false, false,
         "scene must be an integer of 0 or more.", 0},
        {"name as number", bytes(edit(text, R"([{"nodes": [0]}])", R"([{"nodes": [0], "name": 42}])")), false,
         false, "scenes[0].name must be a string.", 0},
        {"material part as array",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "materials": [{"pbrMetallicRoughness": ["x"]}],)")),
         false, false, "materials[0].pbrMetallicRoughness must be an object.", 0},
        {"negative texture index",
         bytes(edit(text, R"("scene": 0,)",
                    R"("scene": 0, "materials": [{"normalTexture": {"index": -1, "scale": 1}}],)")),
         false, false, "materials[0].normalTexture.index must be an integer of 0 or more.", 0},
        // A glTF member's name among the attributes is checked both ways.
        {"attribute called name", bytes(edit(text, R"({"POSITION": 0})", R"({"POSITION": 0, "name": 5})")), false,
         false, "meshes[0].primitives[0].attributes.name must be a string.", 0},
        {"attribute called extensions",
         bytes(edit(text, R"({"POSITION": 0})", R"({"POSITION": 0, "extensions": {}})")), false, false,
         "meshes[0].primitives[0].attributes.extensions must be an integer of 0 or more.", 0},
        {"fault in a later element", bytes(edit(text, R"("type": "SCALAR")", R"("type": "SCALAR", "max": [1, "2"])")),
         false, false, "accessors[1].max must be an array of numbers.", 0},
        {"sparse indices as an array",
         bytes(edit(text, R"("type": "SCALAR")", R"("type": "SCALAR", "sparse": {"count": 1, "indices": [0]})")),
         false, false, "accessors[1].sparse.indices must be an object.", 0},
        {"sparse index accessor",
         bytes(edit(text, R"("type": "SCALAR")", R"("type": "SCALAR", "sparse": {"count": 1,
            "indices": {"bufferView": 1, "componentType": 5123}, "values": {"bufferView": 1}})")),
         false, false, "has no buffer view or has sparse values, which indices cannot take here", 0},
        {"extension as text",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "materials": [{"extensions": {"KHR_x": "y"}}],)")),
         false, false, "materials[0].extensions.KHR_x must be an object.", 0},
        {"image in a data URI the decoder cannot read",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "images": [{"uri": "data:image/webp;base64,UklGRgAAAABXRUJQ"},
            {"uri": "data:image/png;base64,bm90IGEgcG5n"}],)")),
         false, true, "image 1 of x.gltf (a data URI of image/png) could not be decoded: too short for an image (9 bytes)",
         1},
        {"webp image in a data URI",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "images": [{"uri": "data:image/webp;base64,UklGRgAAAABXRUJQ"}],)")),
         false, true, "image 0 of x.gltf (a data URI of image/webp) could not be decoded", 1},
        {"draco required",
         bytes(edit(text, R"("scene": 0,)", R"("scene": 0, "extensionsRequired": ["KHR_draco_mesh_compression"],)")),
         false, false, "x.gltf: The glTF file requires extensions that are not supported: KHR_draco_mesh_compression", 0},
        {"infinite position",
         bytes(triangle(R"([{"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126, "count": 3,
            "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])",
                        "", "", std::numeric_limits<float>::infinity())),
         false, false, "has positions that are not finite numbers; it is skipped", 0},
        {"infinite position in two instances",
         bytes(triangle(R"([{"mesh": 0, "children": [1]}, {"mesh": 0}])", R"([{"bufferView": 0, "componentType": 5126,
            "count": 3, "type": "VEC3"}, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}])",
                        "", "", std::numeric_limits<float>::infinity())),
         false, false, "has positions that are not finite numbers; it is skipped", 0},
    };
    for (const Case& c : cases) {
        GltfData model(c.binary);
        const bool loaded = model.process(c.bytes.data(), c.bytes.size(), "x.gltf", nullptr);
        EXPECT_EQ(loaded, c.loads) << c.name;
        EXPECT_NE(model.loadError.find(c.error), std::string::npos) << c.name << ": " << model.loadError;
        EXPECT_EQ(primitiveCount(model), c.primitives) << c.name;
        // Every message names the file: the owner may load many (a
        // parser's message may go on over more lines).
        std::istringstream lines(model.loadError);
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, 5, "glTF:") == 0)
                EXPECT_NE(line.find("x.gltf"), std::string::npos) << c.name << ": " << line;
    }
}

TEST(GltfModel, SampleGlbLoadsWithItsTexture)
{
    const std::vector<uint8_t> glb = readFile(std::string(MODELS_DATA) + "/BoxTextured.glb");
    GltfData model(false);  // the magic makes it binary
    ASSERT_TRUE(model.process(glb.data(), glb.size(), "BoxTextured.gltf", nullptr)) << model.loadError;
    EXPECT_TRUE(model.binary);
    EXPECT_EQ(primitiveCount(model), 1u);
    ASSERT_EQ(model.images.size(), 1u);
    EXPECT_GT(model.images[0]->width, 0);  // decoded from its buffer view
    ASSERT_EQ(model.textureRefs.size(), 1u);
    // Sampler: LINEAR magnification, LINEAR_MIPMAP_LINEAR minification, REPEAT.
    EXPECT_EQ(model.textureRefs[0].options,
              32 + 8 + Tarv::RenderCore::TextureWrap::creationFlags(1, 1));  // REPEAT on both axes
    EXPECT_EQ(model.textureRefs[0].filters, 64 + 8);
    Json::Value asset;
    model.describeAsset(asset);
    EXPECT_EQ(asset["type"].asString(), "gltf");
    EXPECT_EQ(asset["generator"].asString(), "COLLADA2GLTF");
    EXPECT_GT(model.geometryMemoryUsage(), 0u);
}

// The engine's file job hands its bytes over: the binary body is then used
// where it lies in the kept file, and the model is the one a copy gives.
TEST(GltfModel, SampleGlbFromItsFileJobKeepsTheBodyWhereItLies)
{
    const std::vector<uint8_t> glb = readFile(std::string(MODELS_DATA) + "/BoxTextured.glb");
    GltfData copied(false);
    ASSERT_TRUE(copied.process(glb.data(), glb.size(), "BoxTextured.glb", nullptr)) << copied.loadError;

    Resource::Job job;
    job.request.url = "BoxTextured.glb";
    ASSERT_TRUE(job.data.assign(glb));
    GltfData viaJob(false);
    ASSERT_EQ(viaJob.process(job), Resource::Handler::Done) << viaJob.loadError;

    const auto file = std::make_shared<std::vector<uint8_t>>(glb);
    GltfData kept(false);
    ASSERT_TRUE(kept.process(file, "BoxTextured.glb", nullptr)) << kept.loadError;
    ASSERT_EQ(kept.buffers.size(), 1u);
    const uint8_t* body = kept.buffers[0]->bytes.data();
    EXPECT_TRUE(body >= file->data() && body + kept.buffers[0]->bytes.size() <= file->data() + file->size());

    for (const GltfData* model : {&viaJob, &kept}) {
        ASSERT_EQ(model->buffers.size(), copied.buffers.size());
        const Model::BufferBytes& a = model->buffers[0]->bytes;
        const Model::BufferBytes& b = copied.buffers[0]->bytes;
        ASSERT_EQ(a.size(), b.size());
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size()), 0);
        EXPECT_EQ(primitiveCount(*model), primitiveCount(copied));
        ASSERT_EQ(model->images.size(), 1u);
        EXPECT_EQ(model->images[0]->width, copied.images[0]->width);
        EXPECT_EQ(model->images[0]->pixels, copied.images[0]->pixels);
    }
}

TEST(GltfModel, EachAxisKeepsItsWrapModeAndRepeatIsTheDefault)
{
    using namespace Tarv::RenderCore::TextureWrap;
    using Tarv::RenderCore::SamplerFlags::RepeatAll;
    using Tarv::RenderCore::SamplerFlags::WrapSShift;
    // Textures 0-3: sampler 0 (REPEAT, MIRRORED_REPEAT), sampler 1 (CLAMP_TO_EDGE, unknown),
    // sampler 2 (no wrap members), and no sampler.
    const std::string text = edit(triangle(), R"("scene": 0,)", R"("scene": 0,
        "samplers": [{"wrapS": 10497, "wrapT": 33648, "magFilter": 9728}, {"wrapS": 33071, "wrapT": 1}, {}],
        "textures": [{"sampler": 0, "source": 0}, {"sampler": 1, "source": 0}, {"sampler": 2, "source": 0},
                     {"source": 0}],)");
    GltfData model(false);
    ASSERT_TRUE(load(model, text)) << model.loadError;
    ASSERT_EQ(model.textureRefs.size(), 4u);
    const uint32_t wrapBits = PerAxis | (3u << SShift) | (3u << TShift);
    EXPECT_EQ(model.textureRefs[0].options & wrapBits, creationFlags(Repeat, MirroredRepeat));
    EXPECT_EQ(model.textureRefs[1].options & wrapBits, creationFlags(Clamp, Repeat));
    EXPECT_EQ(model.textureRefs[2].options & wrapBits, creationFlags(Repeat, Repeat));
    EXPECT_EQ(model.textureRefs[3].options & wrapBits, creationFlags(Repeat, Repeat));
    EXPECT_EQ(model.textureRefs[3].options & ~wrapBits, 12u);  // linear, generated mipmaps
    // What the device makes of them: the sampler's wrap fields per axis.
    EXPECT_EQ(samplerBits(creationFlags(MirroredRepeat, Clamp)), 3u << WrapSShift);
    EXPECT_EQ(samplerBits(2), static_cast<uint32_t>(RepeatAll));  // the old single repeat bit
}

TEST(GltfModel, NodeWalk)
{
    // The matrix wins over translation; z-up turns the top node +90 degrees
    // about X.
    const std::string nodes = R"([{"mesh": 0, "translation": [5, 0, 0], "children": [1, 2],
        "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1]},
        {"translation": [1, 0, 0]},
        {"scale": [2, 2, 2], "rotation": [0, 0, 0.7071067811865476, 0.7071067811865476]}])";
    GltfData model(false);
    model.setZUp(true);
    ASSERT_TRUE(load(model, triangle(nodes))) << model.loadError;
    ASSERT_EQ(model.nodeInstances.size(), 3u);
    const Model::Mat4d& top = model.nodeInstances[0].worldMatrix;
    // Translation (0, 2, 0) of the top node, turned onto +z.
    EXPECT_NEAR(top[12], 0, 1e-6);
    EXPECT_NEAR(top[13], 0, 1e-6);
    EXPECT_NEAR(top[14], 2, 1e-6);
    const Model::Mat4d& child = model.nodeInstances[1].worldMatrix;
    EXPECT_NEAR(child[12], 1, 1e-6);
    EXPECT_NEAR(child[14], 2, 1e-6);
    // Node 2: scale 2 and a quarter turn about z: its x axis becomes (0, 2, 0)
    // before the z-up turn, (0, 0, 2) after it.
    const Model::Mat4d& scaled = model.nodeInstances[2].worldMatrix;
    EXPECT_NEAR(scaled[0], 0, 1e-6);
    EXPECT_NEAR(scaled[2], 2, 1e-6);
}

// A chain of 50,000 nodes, each the only child of the one before and each
// moved by 1 in x, in a glTF 2.0 file and a glTF 1.0 one (nodes by name):
// both load, and the last node stands 50,000 right of the origin.
TEST(GltfModel, NodeChainsOfAnyDepthArePlaced)
{
    const int count = 50000;
    std::string v2 = "[";
    std::string v1 = "{";
    for (int i = 0; i < count; ++i) {
        const bool last = i + 1 == count;
        v2 += std::string(i ? "," : "") + R"({"translation": [1, 0, 0])" +
              (last ? std::string(R"(, "mesh": 0})") : R"(, "children": [)" + std::to_string(i + 1) + "]}");
        v1 += std::string(i ? "," : "") + "\"n" + std::to_string(i) + R"(": {"translation": [1, 0, 0])" +
              (last ? std::string("}") : R"(, "children": ["n)" + std::to_string(i + 1) + "\"]}");
    }
    v2 += "]";
    v1 += "}";
    GltfData model(false);
    ASSERT_TRUE(load(model, triangle(v2))) << model.loadError;
    ASSERT_EQ(model.nodeInstances.size(), size_t(count));
    EXPECT_NEAR(model.nodeInstances.back().worldMatrix[12], count, 1e-6);
    EXPECT_EQ(primitiveCount(model), 1u);

    GltfData old(false);
    const std::string document = R"({"asset": {"version": "1.0"}, "scene": "s", "scenes": {"s": {"nodes": ["n0"]}},
                                     "nodes": )" + v1 + "}";
    ASSERT_TRUE(load(old, document)) << old.loadError;
    ASSERT_EQ(old.nodeInstances.size(), size_t(count));
    double farthest = 0;
    for (const auto& instance : old.nodeInstances)
        farthest = std::max(farthest, instance.worldMatrix[12]);
    EXPECT_NEAR(farthest, count, 1e-6);
}

TEST(GltfModel, LinesAreSkippedAndBatchIdsNormalised)
{
    Bytes b;
    b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    b.floats({0, 1, 2});
    const std::string text = R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
      "meshes": [{"primitives": [{"attributes": {"POSITION": 0}, "mode": 1},
                                 {"attributes": {"POSITION": 0, "_BATCHID": 1}}]}],
      "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                    {"bufferView": 1, "componentType": 5126, "count": 3, "type": "SCALAR", "min": [0], "max": [2]}],
      "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": 36, "byteLength": 12}],
      "buffers": [{"byteLength": 48, "uri": ")" + b.uri() + R"("}]})";
    GltfData model(false);
    SdkTesting::EngineLogLines log;
    ASSERT_TRUE(load(model, text)) << model.loadError;
    ASSERT_EQ(primitiveCount(model), 1u);
    EXPECT_EQ(log.count("The glTF loader only supports triangle meshes."), 1u);
    EXPECT_EQ(log.count("glTF: m/model.gltf: primitive 0 of mesh 0 has mode 1 (lines), not triangles"), 1u)
        << log.all();
    const GltfData::PrimitiveRecord& r = model.nodeInstances[0].primitives[0];
    EXPECT_TRUE(r.flags & 0x1000);
    EXPECT_FALSE(r.flags & 0x2);  // no indices: no normals computed
    float ids[3];
    std::memcpy(ids, model.buffers[0]->bytes.data() + 36, 12);
    EXPECT_NEAR(ids[0], 1.0 / 6, 1e-6);
    EXPECT_NEAR(ids[1], 0.5, 1e-6);
    EXPECT_NEAR(ids[2], 5.0 / 6, 1e-6);
}

// Accessors as glTF 2.0 defines them: sparse values over a buffer view or
// over zeros, and integer types converted as the accessor says; a type the
// model cannot draw is refused by name, never drawn from the wrong bytes.
TEST(GltfModel, SparseAndIntegerAccessorsAreReadAsGltfDefinesThem)
{
    Bytes b;
    const size_t positions = b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    const size_t indices = b.shorts({0, 1, 2});
    const size_t uv8 = b.bytes({0, 255, 0, 0, 255, 128, 0, 0, 51, 0, 0, 0});  // stride 4
    const size_t uv16 = b.shorts({0, 65535, 65535, 32768, 13107, 0});
    const size_t sparseIndex = b.bytes({1});
    const size_t sparseValue = b.floats({5, 6, 7});
    const size_t batchIds = b.bytes({0, 1, 2});
    const size_t bigIndex = b.bytes({3});
    auto view = [](size_t offset, size_t length, const std::string& extra = "") {
        return R"({"buffer": 0, "byteOffset": )" + std::to_string(offset) + R"(, "byteLength": )" +
               std::to_string(length) + extra + "}";
    };
    const std::string views = "[" + view(positions, 36) + ", " + view(indices, 6) + ", " + view(uv8, 12, R"(, "byteStride": 4)") +
                              ", " + view(uv16, 12) + ", " + view(sparseIndex, 1) + ", " + view(sparseValue, 12) + ", " +
                              view(batchIds, 3) + ", " + view(bigIndex, 1) + "]";
    const std::string sparse = R"("sparse": {"count": 1, "indices": {"bufferView": 4, "componentType": 5121},
                                             "values": {"bufferView": 5}})";
    const std::string dense = R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"})";
    struct Case {
        const char* name;
        std::string attributes;  // of the primitive; accessor 0 is dense positions, 1 the indices, 2 the case's
        std::string accessor;
        std::string targets;
        int slot;                     // the slot the accessor feeds
        std::vector<float> expected;  // its values; empty: refused
        const char* message;          // a fragment of the log or load error
    };
    const float third = 1.0f / 3.0f;
    const std::vector<Case> cases = {
        {"sparse positions over a buffer view", R"("POSITION": 2)",
         R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", )" + sparse + "}", "", 0,
         {0, 0, 0, 5, 6, 7, 0, 1, 0}, nullptr},
        {"sparse positions over zeros", R"("POSITION": 2)",
         R"({"componentType": 5126, "count": 3, "type": "VEC3", )" + sparse + "}", "", 0,
         {0, 0, 0, 5, 6, 7, 0, 0, 0}, nullptr},
        {"sparse morph target over zeros", R"("POSITION": 0)",
         R"({"componentType": 5126, "count": 3, "type": "VEC3", )" + sparse + "}", R"([{"POSITION": 2}])", 6,
         {0, 0, 0, 5, 6, 7, 0, 0, 0}, nullptr},
        {"normalized unsigned byte texture coordinates", R"("POSITION": 0, "TEXCOORD_0": 2)",
         R"({"bufferView": 2, "componentType": 5121, "normalized": true, "count": 3, "type": "VEC2"})", "", 2,
         {0, 1, 1, 128 / 255.0f, 0.2f, 0}, nullptr},
        {"normalized unsigned short texture coordinates", R"("POSITION": 0, "TEXCOORD_1": 2)",
         R"({"bufferView": 3, "componentType": 5123, "normalized": true, "count": 3, "type": "VEC2"})", "", 3,
         {0, 1, 1, 32768 / 65535.0f, 0.2f, 0}, nullptr},
        {"unsigned byte batch ids", R"("POSITION": 0, "_BATCHID": 2)",
         R"({"bufferView": 6, "componentType": 5121, "count": 3, "type": "SCALAR", "min": [0], "max": [2]})", "", 5,
         {third / 2, third * 1.5f, third * 2.5f}, nullptr},
        {"texture coordinates as bytes that are not normalized", R"("POSITION": 0, "TEXCOORD_0": 2)",
         R"({"bufferView": 2, "componentType": 5121, "count": 3, "type": "VEC2"})", "", 2, {},
         "TEXCOORD_0 accessor 2 of mesh 0 is VEC2 of UNSIGNED_BYTE"},
        {"texture coordinates of three components", R"("POSITION": 0, "TEXCOORD_0": 2)",
         R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"})", "", 2, {},
         "TEXCOORD_0 accessor 2 of mesh 0 is VEC3 of FLOAT"},
        {"a sparse index past the last element", R"("POSITION": 2)",
         R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "sparse": {"count": 1,
             "indices": {"bufferView": 7, "componentType": 5121}, "values": {"bufferView": 5}}})",
         "", 0, {}, "sparse index past its last element"},
        {"sparse values outside their view", R"("POSITION": 2)",
         R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "sparse": {"count": 1,
             "indices": {"bufferView": 4, "componentType": 5121}, "values": {"bufferView": 5, "byteOffset": 4}}})",
         "", 0, {}, "sparse indices or values outside their buffer views"},
    };
    for (const Case& c : cases) {
        SdkTesting::EngineLogLines log;
        const std::string text =
            R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}], "nodes": [{"mesh": 0}],
              "meshes": [{"primitives": [{"attributes": {)" + c.attributes + R"(}, "indices": 1, "material": 0)" +
            (c.targets.empty() ? "" : R"(, "targets": )" + c.targets) + R"(}]}],
              "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
              "textures": [{"source": 0}], "images": [{"uri": "t.png"}],
              "accessors": [)" + dense + R"(, {"bufferView": 1, "componentType": 5123, "count": 3, "type": "SCALAR"}, )" +
            c.accessor + R"(], "bufferViews": )" + views + R"(, "buffers": [{"byteLength": )" +
            std::to_string(b.data.size()) + R"(, "uri": ")" + b.uri() + R"("}]})";
        GltfData model(false);
        const bool loaded = load(model, text);
        const bool primitiveSkipped = c.slot == 0 && c.expected.empty();
        if (primitiveSkipped) {
            // Its only primitive gone, the model has nothing to draw.
            EXPECT_FALSE(loaded) << c.name;
            EXPECT_NE(model.loadError.find(c.message), std::string::npos) << c.name << ": " << model.loadError;
            continue;
        }
        ASSERT_TRUE(loaded) << c.name << ": " << model.loadError;
        ASSERT_EQ(primitiveCount(model), 1u) << c.name;
        const GltfData::PrimitiveRecord& r = model.nodeInstances[0].primitives[0];
        const GltfData::AttributeView& v = r.attributes[c.slot];
        if (c.expected.empty()) {
            // Refused by name; the texture read through it is left off too.
            EXPECT_TRUE(log.has(c.message)) << c.name << ": " << log.all();
            EXPECT_EQ(v.count, 0u) << c.name;
            EXPECT_FALSE(r.flags & 0x8) << c.name;
            EXPECT_FALSE(r.flags & 0x10) << c.name;
            continue;
        }
        EXPECT_TRUE(r.flags & 0x10) << c.name;  // the base colour texture stays
        ASSERT_EQ(v.cpuData.size(), c.expected.size()) << c.name;
        EXPECT_EQ(v.componentType, 5126u) << c.name;
        EXPECT_EQ(v.stride, v.components * 4) << c.name;
        for (size_t k = 0; k < c.expected.size(); ++k)
            EXPECT_NEAR(v.cpuData[k], c.expected[k], 1e-6) << c.name << " value " << k;
        if (c.slot == 0) {
            // Normals and the checks read the sparse positions: the second
            // vertex was lifted to (5, 6, 7), so the normal is no longer +z.
            ASSERT_EQ(r.attributes[1].cpuData.size(), 9u) << c.name;
            EXPECT_LT(r.attributes[1].cpuData[2], 0.99f) << c.name;
        }
    }
}

// Vertex colours and texture transforms are not drawn, and animations whose
// accessors are not plain floats are not played: a model that uses them says
// so once, however many primitives use them.
TEST(GltfModel, UnusedFeaturesAreReportedOnce)
{
    std::string text = triangle(R"([{"mesh": 0}, {"mesh": 0}])");
    // Key times as floats (the POSITION x values 0, 1, 0 will not do as keys,
    // but they are floats); translations in an accessor without a buffer view.
    text = edit(text, R"("accessors": [)", R"("animations": [{"channels": [{"sampler": 0,
        "target": {"node": 0, "path": "translation"}}], "samplers": [{"input": 2, "output": 3}]}],
        "accessors": [)");
    text = edit(text, R"("type": "SCALAR"}])", R"("type": "SCALAR"},
        {"bufferView": 0, "componentType": 5126, "count": 2, "type": "SCALAR", "min": [0], "max": [1]},
        {"componentType": 5126, "count": 2, "type": "VEC3"}])");
    text = edit(text, R"("attributes": {"POSITION": 0})", R"("attributes": {"POSITION": 0, "COLOR_0": 0})");
    text = edit(text, R"("asset": {"version": "2.0"})",
                R"("asset": {"version": "2.0"}, "extensionsUsed": ["KHR_texture_transform",
                    "KHR_materials_emissive_strength", "KHR_materials_unlit", "EXT_meshopt_compression",
                    "KHR_materials_emissive_strength"])");
    text = edit(text, R"("scenes": [{"nodes": [0]}])", R"("scenes": [{"nodes": [0, 1]}])");
    SdkTesting::EngineLogLines log;
    GltfData model(false);
    ASSERT_TRUE(load(model, text, "m/coloured.gltf")) << model.loadError;
    EXPECT_EQ(log.count("m/coloured.gltf has vertex colours (COLOR_0), which are not drawn"), 1u) << log.all();
    EXPECT_EQ(log.count("m/coloured.gltf uses KHR_texture_transform, which is not applied"), 1u) << log.all();
    // Extensions used, not required: the ones not applied named once, the
    // ones read (unlit) and the one said apart (the transform) not there.
    EXPECT_EQ(log.count("m/coloured.gltf uses extensions this reader does not apply "
                        "(KHR_materials_emissive_strength, EXT_meshopt_compression); it is drawn without them"),
              1u)
        << log.all();
    EXPECT_EQ(log.count("animation 0 reads accessor 3, which is without a buffer view; its channels are not played"),
              1u)
        << log.all();
    // Not read from buffer view 0 either: the node stays where it is.
    model.setAnimationTime(0, 0.5);
    model.applyAnimation(0.5);
    EXPECT_EQ(model.nodeInstances[0].worldMatrix[12], 0.0);
    // The geometry still draws.
    EXPECT_EQ(primitiveCount(model), 2u);

    SdkTesting::EngineLogLines plainLog;
    GltfData plain(false);
    ASSERT_TRUE(load(plain, triangle())) << plain.loadError;
    EXPECT_FALSE(plainLog.has("not drawn")) << plainLog.all();
    EXPECT_FALSE(plainLog.has("not applied")) << plainLog.all();
}

// Relative URIs of buffers and images name files percent-encoded; web
// addresses keep their escapes for the server.
TEST(GltfModel, UriEscapesAreDecodedForFiles)
{
    const struct {
        const char* base;
        const char* uri;
        const char* path;
    } cases[] = {
        {"models/", "my%20texture.png", "models/my texture.png"},
        {"models/", "a%2Fb%c3%a9.bin", "models/a/b\xc3\xa9.bin"},
        {"", "100%.png", "100%.png"},
        {"m/", "bad%zz%4.png", "m/bad%zz%4.png"},
        {"m/", "nul%00.png", "m/nul%00.png"},
        {"m/", "end%2", "m/end%2"},
        {"http://host/m/", "my%20texture.png", "http://host/m/my%20texture.png"},
        {"https://host/m/", "a b.png", "https://host/m/a b.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::joinUriPath(c.base, c.uri), c.path) << c.base << c.uri;
}

// Animation playback: poses at given times equal hand-computed transforms.
class GltfAnimation : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bytes b;
        b.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
        const size_t times = b.floats({0, 1, 2});
        const size_t moves = b.floats({0, 0, 0, 2, 0, 0, 4, 0, 0});
        // Quaternions: identity, then a half turn about z written with a
        // negative w, so the shorter arc needs the sign flip.
        const size_t turns = b.floats({0, 0, 0, 1, 0, 0, 0.7071068f, -0.7071068f, 0, 0, 1, 0});
        const std::string text = R"({"asset": {"version": "2.0"}, "scenes": [{"nodes": [0]}],
          "nodes": [{"children": [1]}, {"mesh": 0, "matrix": [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1]}],
          "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],
          "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},
                        {"bufferView": 1, "componentType": 5126, "count": 3, "type": "SCALAR", "min": [0], "max": [2]},
                        {"bufferView": 2, "componentType": 5126, "count": 3, "type": "VEC3"},
                        {"bufferView": 3, "componentType": 5126, "count": 3, "type": "VEC4"}],
          "bufferViews": [{"buffer": 0, "byteLength": 36}, {"buffer": 0, "byteOffset": )" +
                                 std::to_string(times) + R"(, "byteLength": 12},
                          {"buffer": 0, "byteOffset": )" + std::to_string(moves) + R"(, "byteLength": 36},
                          {"buffer": 0, "byteOffset": )" + std::to_string(turns) + R"(, "byteLength": 48}],
          "animations": [{"channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}],
                          "samplers": [{"input": 1, "output": 2}]},
                         {"channels": [{"sampler": 0, "target": {"node": 0, "path": "translation"}}],
                          "samplers": [{"input": 1, "output": 2, "interpolation": "STEP"}]},
                         {"channels": [{"sampler": 0, "target": {"node": 0, "path": "rotation"}}],
                          "samplers": [{"input": 1, "output": 3}]}],
          "buffers": [{"byteLength": )" + std::to_string(b.data.size()) + R"(, "uri": ")" + b.uri() + R"("}]})";
        ASSERT_TRUE(model.process(reinterpret_cast<const uint8_t*>(text.data()), text.size(), "a.gltf", nullptr))
            << model.loadError;
    }

    // The child's world matrix after posing animation index at time t.
    Model::Mat4d pose(int index, double t)
    {
        model.setAnimationTime(index, t);
        EXPECT_TRUE(model.applyAnimation(t));
        return model.nodeInstances[1].worldMatrix;
    }

    GltfData model{false};
};

TEST_F(GltfAnimation, LinearAndStepTranslation)
{
    Model::Mat4d m = pose(0, 1.5);
    EXPECT_NEAR(m[12], 3, 1e-6);
    EXPECT_NEAR(m[14], 5, 1e-6);  // the child keeps its own offset
    m = pose(0, 5.0);  // limited to the input's max
    EXPECT_NEAR(m[12], 4, 1e-6);
    m = pose(1, 1.99);
    EXPECT_NEAR(m[12], 2, 1e-6);
    m = pose(0, -1.0);
    EXPECT_NEAR(m[12], 0, 1e-6);
}

TEST_F(GltfAnimation, RotationTakesTheShorterArc)
{
    // At t = 0.5 halfway from identity to a quarter turn about z (the key
    // (0, 0, 0.707, -0.707) is the same turn as (0, 0, -0.707, 0.707)): -45 degrees.
    const Model::Mat4d m = pose(2, 0.5);
    const double a = -M_PI / 4;
    EXPECT_NEAR(m[0], std::cos(a), 1e-5);
    EXPECT_NEAR(m[1], std::sin(a), 1e-5);
    EXPECT_NEAR(m[14], 5, 1e-6);
}

TEST_F(GltfAnimation, PlaybackStatesAndDescription)
{
    Json::Value asset;
    model.describeAsset(asset);
    ASSERT_EQ(asset["animations"].size(), 3u);
    EXPECT_EQ(asset["animations"][0]["start"].asDouble(), 0.0);
    EXPECT_EQ(asset["animations"][0]["stop"].asDouble(), 2.0);

    // A set time followed by play continues from it.
    model.setAnimationTime(0, 0.5);
    model.playAnimation(0, true, false);
    EXPECT_TRUE(model.animating);
    const auto& a = model.document->animations[0];
    const int64_t start = a.playStamp;
    // 1.0 s later the animation is at 1.5 s: translation 3.
    EXPECT_TRUE(model.advanceAnimation(start + 1500 + 0));
    EXPECT_NEAR(model.nodeInstances[1].worldMatrix[12], 3, 1e-6);
    // Past the end a non-looping animation stops and keeps its last pose.
    EXPECT_FALSE(model.advanceAnimation(start + 10000));
    EXPECT_FALSE(model.animating);
    EXPECT_FALSE(a.playing);
    EXPECT_EQ(a.playStamp, 0);
    // A looping one restarts at its start time.
    model.playAnimation(0, true, true);
    EXPECT_TRUE(model.advanceAnimation(a.playStamp + 10000));
    EXPECT_NEAR(model.nodeInstances[1].worldMatrix[12], 0, 1e-6);
    // Invalid indices change nothing.
    model.playAnimation(7, true, true);
    EXPECT_EQ(model.currentAnimation, 0);
}

} // namespace

namespace {

// A projection that moves points by (1000, 2000, 0) into its target.
class ShiftProjection : public Tarv::IProjection {
public:
    bool transform(Tarv::IProjection*, double* points, bool, int32_t count, int32_t) override
    {
        for (int32_t i = 0; i < count; ++i) {
            points[i * 3] += 1000;
            points[i * 3 + 1] += 2000;
        }
        return true;
    }
    bool fromGlobal(double*, bool, int32_t) override { return true; }
    bool toGlobal(double*, bool, int32_t) override { return true; }
};

TEST(GltfModel, ReprojectLeavesPureTranslations)
{
    GltfData model(false);
    ASSERT_TRUE(load(model, triangle(R"([{"mesh": 0, "translation": [5, 0, 0], "scale": [2, 2, 2]}])")));
    ShiftProjection from, to;
    model.reproject(&from, &to, Model::translation(0, 0, 1));
    const Model::Mat4d& m = model.nodeInstances[0].worldMatrix;
    EXPECT_EQ(m, Model::translation(1005, 2000, 1));
    // Vertex (1, 0, 0): scaled to 2, moved to (7, 0, 1), shifted, minus the origin: (2, 0, 0).
    float p[3];
    std::memcpy(p, model.buffers[0]->bytes.data() + 12, 12);
    EXPECT_FLOAT_EQ(p[0], 2.0f);
    EXPECT_FLOAT_EQ(p[1], 0.0f);
    EXPECT_FLOAT_EQ(p[2], 0.0f);
    const GltfData::AttributeView& pos = model.nodeInstances[0].primitives[0].attributes[0];
    EXPECT_DOUBLE_EQ(pos.max[0], 2.0);
}

} // namespace
