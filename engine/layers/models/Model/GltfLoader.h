#pragma once

// The in-memory form of one glTF file (1.0 or 2.0, JSON or GLB): every section
// becomes a list of records whose positions are the indices other records use.
// A 1.x tree is rewritten into the 2.0 shape before it is read.

#include "Model/GltfJson.h"

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Model {

// A reference from a material to a texture.
struct TextureInfo {
    int32_t index = -1;
    int32_t texCoord = 0;
    bool operator==(const TextureInfo& o) const { return index == o.index && texCoord == o.texCoord; }
};

// A glTF material as the document holds it and the model layer exchanges it.
struct Material {
    std::string name;
    float baseColorFactor[4] = {1, 1, 1, 1};
    TextureInfo baseColorTexture;
    TextureInfo metallicRoughnessTexture;
    float metallicFactor = 1.0f;
    float roughnessFactor = 1.0f;
    TextureInfo normalTexture;
    float normalScale = 1.0f;
    TextureInfo occlusionTexture;
    float occlusionStrength = 1.0f;
    TextureInfo emissiveTexture;
    float emissiveFactor[3] = {0, 0, 0};
    int32_t alphaMode = 2;  // 0 MASK, 1 BLEND, 2 OPAQUE
    float alphaCutoff = 0.5f;
    bool doubleSided = false;
    bool unlit = false;
    TextureInfo cellTexture;
};

} // namespace Model

namespace ModelLoader {

class GltfLoader {
public:
    enum GltfAttribute : int32_t {
        POSITION = 0,
        NORMAL = 1,
        TANGENT = 2,
        TEXCOORD_0 = 3,
        TEXCOORD_1 = 4,
        COLOR_0 = 5,
        JOINTS_0 = 6,
        WEIGHTS_0 = 7,
        BATCHID = 8,
    };
    enum AlphaMode : int32_t { MASK = 0, BLEND = 1, OPAQUE = 2 };
    enum AnimationPath : int32_t { ROTATION = 0, TRANSLATION = 1, SCALE = 2, WEIGHTS = 3 };
    enum Interpolation : int32_t { LINEAR = 0, STEP = 1, CUBICSPLINE = 2 };

    // Values that replace some elements of an accessor: count indices (of an
    // unsigned integer type) and count elements of the accessor's own type,
    // each tightly packed in its buffer view.
    struct Sparse {
        int32_t count = 0;  // 0: the accessor has no sparse values
        int32_t indicesBufferView = -1;
        int32_t indicesByteOffset = 0;
        int32_t indicesComponentType = -1;
        int32_t valuesBufferView = -1;
        int32_t valuesByteOffset = 0;
    };
    struct Accessor {
        // -1: no buffer view; every element is zero until sparse values
        // replace it.
        int32_t bufferView = -1;
        int32_t byteOffset = 0;
        int32_t byteStride = -1;
        int32_t componentType = -1;
        int32_t count = -1;
        int32_t componentCount = -1;
        bool normalized = false;
        std::vector<float> min, max;
        Sparse sparse;
    };
    struct BufferView {
        int32_t buffer = -1;
        int32_t byteLength = -1;
        int32_t byteOffset = 0;
        int32_t byteStride = -1;
        int32_t target = -1;
    };
    struct Buffer {
        int32_t byteLength = -1;
        bool hasData = false;
        std::string uri;
        std::vector<uint8_t> data;
        // A binary file's body read from a kept file: the bytes lie in file
        // from fileOffset on, fileLength of them, and data stays empty.
        std::shared_ptr<std::vector<uint8_t>> file;
        uint64_t fileOffset = 0;
        uint64_t fileLength = 0;
    };
    struct Image {
        std::string uri;
        int32_t bufferView = -1;
        std::string mimeType;
        bool isDataUri = false;
    };
    struct Sampler {
        int32_t magFilter = 9729;
        int32_t minFilter = 9987;
        int32_t wrapS = 10497;
        int32_t wrapT = 10497;
    };
    struct Texture {
        std::string name;
        int16_t sampler = -1;
        int16_t source = -1;
    };
    using AttributeMap = std::map<int32_t, int32_t>;
    struct Primitive {
        AttributeMap attributes;
        int32_t material = -1;
        int32_t mode = 4;
        int32_t indices = -1;
        std::vector<AttributeMap> targets;
    };
    struct Mesh {
        std::string name;
        std::vector<Primitive> primitives;
        std::vector<float> weights;
    };
    struct Node {
        std::string name;
        std::vector<int32_t> children;
        std::vector<double> translation, scale, rotation, matrix;
        std::vector<float> weights;
        int32_t mesh = -1;
        int32_t skin = -1;
        int32_t camera = -1;
        bool dirty = false;
    };
    struct Scene {
        std::string name;
        std::vector<int32_t> nodes;
    };
    struct Skin {
        std::string name;
        int32_t inverseBindMatrices = -1;
        int32_t skeleton = -1;
        std::vector<int32_t> joints;
    };
    struct AnimationChannel {
        int32_t sampler = -1;
        int32_t node = -1;
        int32_t path = -1;
    };
    struct AnimationSampler {
        int32_t input = -1;
        int32_t output = -1;
        int32_t interpolation = LINEAR;
    };
    struct Animation {
        std::string name;
        std::vector<AnimationChannel> channels;
        std::vector<AnimationSampler> samplers;
        double startTime = 2147483647.0;
        double endTime = -2147483648.0;
        int64_t playStamp = 0;
        double currentTime = 0.0;
        bool playing = false;
        bool loop = false;
    };
    struct Camera {
        std::string type;
        struct {
            double xmag = -1, ymag = -1, zfar = -1, znear = -1;
        } orthographic;
        struct {
            double aspectRatio = -1, verticalFieldOfView = -1, zfar = -1, znear = -1;
        } perspective;
    };

    GltfLoader();

    // Unpacks a GLB container (version 1 or 2) and reads its JSON chunk.
    bool readGlb(const uint8_t* data, uint64_t size);
    // The same for a file the document may keep: the buffer of the binary
    // chunk refers to its bytes in the file instead of copying them.
    bool readGlb(const std::shared_ptr<std::vector<uint8_t>>& file);
    // Parses exactly size bytes of glTF JSON and reads every section.
    bool readJson(const uint8_t* data, uint64_t size);

    // Rewrites a parsed 1.x tree in place into the 2.0 shape.
    static void convertVersion1(Json::Value& root);

    static int32_t componentSize(int32_t componentType);
    static int32_t componentCount(int32_t count);

    // Section readers (public for the tests that feed them single sections).
    bool readExtensionLists(const GltfJsonValue& root);
    // The scene shown: the one a 2.0 file names in "scene" (refused when it
    // names none), else "defaultScene" of a converted 1.0 file, else 0.
    bool readDefaultScene(const GltfJsonValue& root);
    bool readBuffers(const GltfJsonValue& v);
    bool readBufferViews(const GltfJsonValue& v);
    bool readAccessors(const GltfJsonValue& v);
    bool readMeshes(const GltfJsonValue& v);
    bool readNodes(const GltfJsonValue& v);
    bool readScenes(const GltfJsonValue& v);
    bool readMaterials(const GltfJsonValue& v);
    bool readImages(const GltfJsonValue& v);
    bool readTextures(const GltfJsonValue& v);
    bool readAnimations(const GltfJsonValue& v);
    bool readSkins(const GltfJsonValue& v);
    bool readSamplers(const GltfJsonValue& v);
    bool readCameras(const GltfJsonValue& v);
    bool readRootExtensions(const GltfJsonValue& v);
    void inferBufferViewTargets();

    std::vector<std::string> extensionsUsed;
    std::vector<std::string> extensionsRequired;
    std::string version = "1.0";
    std::string generator;
    std::string minVersion;
    std::string copyright;
    double versionNumber = 0.0;
    std::vector<Accessor> accessors;
    std::vector<Animation> animations;
    std::vector<BufferView> bufferViews;
    std::vector<Buffer> buffers;
    std::vector<Camera> cameras;
    std::vector<Image> images;
    std::vector<Model::Material> materials;
    std::vector<Mesh> meshes;
    std::vector<Node> nodes;
    std::vector<Sampler> samplers;
    std::vector<Scene> scenes;
    std::vector<Texture> textures;
    std::vector<Skin> skins;
    Model::Material defaultMaterial;
    std::vector<double> rtcCenter;
    int32_t defaultScene = 0;
    const uint8_t* glbBody = nullptr;
    uint64_t glbBodySize = 0;  // bytes from glbBody to the end of the data
    std::shared_ptr<std::vector<uint8_t>> glbFile;  // holds glbBody, when kept
    std::vector<std::string> requiredSections;
    bool isGlb = false;
    std::string errors;
    std::string warnings;
    bool failed = false;
    bool hasBufferViewTargets = false;

private:
    void fail(const std::string& message);
    void failParse(uint64_t size);
    // Parses the text again as a jsoncpp tree, rewrites it and puts the
    // rewritten tree in place of the document's.
    bool readVersion1Tree(const char* begin, const char* end, GltfJsonTree& tree);
    bool readSections(const GltfJsonValue& root);
    static void readSparse(const GltfJsonValue& sparse, Sparse& out);
    void readAsset(const GltfJsonValue& asset);
};

// Visits the elements of a section: an array in index order, an object in
// ascending byte order of its member names (the order the document keeps
// them in); anything else yields nothing.
template <class F>
void forEachElement(const GltfJsonValue& section, F&& f)
{
    if (section.IsArray()) {
        for (const GltfJsonValue& element : section.GetArray())
            f(element);
    } else if (section.IsObject()) {
        for (auto it = section.MemberBegin(), end = section.MemberEnd(); it != end; ++it)
            f(it->value);
    }
}

} // namespace ModelLoader
