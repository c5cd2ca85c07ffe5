#pragma once

// Batched 3D models (".b3dm"): a small header, a feature table, a batch table
// and an embedded binary glTF, which the glTF model reads. Each batch keeps
// one colour in a texture that the model shader multiplies in by batch id.

#include "Model/GltfData.h"

#include <json/value.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Model {

// One property of the batch table.
struct BatchObject {
    enum Kind { Numbers, Strings, Binary, Objects };
    enum ComponentType { Unknown, Byte, UnsignedByte, Short, UnsignedShort, Int, UnsignedInt, Float, Double };
    enum ElementType { UnknownElement, Scalar, Vec2, Vec3, Vec4 };
    Kind kind = Numbers;
    std::vector<double> numbers;
    std::vector<std::string> strings;
    std::vector<std::unordered_map<std::string, Json::Value>> objects;
    int32_t byteOffset = 0;
    ComponentType componentType = Unknown;
    ElementType elementType = UnknownElement;
};

class B3dm : public GltfData {
public:
    B3dm();
    ~B3dm() override;

    int32_t process(Resource::Job& job) override;
    // Reads the container and the embedded glTF; false when the sections run
    // past the data or the glTF cannot be read.
    bool loadB3dm(const uint8_t* data, uint64_t size, const std::string& url, Resource::Job* job);
    static std::shared_ptr<B3dm> createForTile(const uint8_t* data, uint64_t size, const std::string& url);
    void buildMeshes() override;
    void releaseResources() override;
    void describeAsset(Json::Value& object) override;

    // Element i of a binary property as numbers (1 to 4); empty when the
    // layout is not recognised or lies outside the binary section.
    std::vector<double> binaryElement(const BatchObject& property, uint32_t index) const;

    uint32_t batchLength = 0;
    std::string batchTableJson;
    std::vector<uint8_t> batchTableBinary;
    Json::Value batchTable;
    std::unordered_map<std::string, std::shared_ptr<BatchObject>> batchProperties;
    std::vector<uint32_t> batchColors;
    uint32_t batchColorTexture = 0;

private:
    void parseBatchTable();
};

} // namespace Model
