#include "Model/B3dm.h"

#include "RenderCore/IDevice.h"
#include "Resource/Manager.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

#include <json/reader.h>

#include <cstring>
#include <memory>

namespace Model {

namespace {

uint32_t readU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool parseJson(const std::string& text, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 200;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.data(), text.data() + text.size(), &out, nullptr);
}

void flatten(const Json::Value& v, const std::string& key, std::unordered_map<std::string, Json::Value>& out)
{
    if (v.isArray()) {
        for (Json::ArrayIndex k = 0; k < v.size(); ++k)
            flatten(v[k], key + "[" + std::to_string(k) + "]", out);
    } else if (v.isObject()) {
        for (const std::string& m : v.getMemberNames())
            flatten(v[m], key + "." + m, out);
    } else {
        out[key] = v;
    }
}

constexpr uint32_t kLegacy = 570425344u;

} // namespace

B3dm::B3dm() : GltfData(false) {}

B3dm::~B3dm()
{
    releaseResources();
}

std::shared_ptr<B3dm> B3dm::createForTile(const uint8_t* data, uint64_t size, const std::string& url)
{
    auto model = std::make_shared<B3dm>();
    model->loadB3dm(data, size, url, nullptr);
    model->setPerBatchTextures(true);
    return model;
}

int32_t B3dm::process(Resource::Job& job)
{
    if (loadB3dm(job.data.data(), job.data.size(), job.request.url, &job))
        return Resource::Handler::Done;
    return job.isCancelled() ? int32_t(Resource::Handler::NextSource) : int32_t(Resource::Refused);
}

bool B3dm::loadB3dm(const uint8_t* data, uint64_t size, const std::string& url, Resource::Job* job)
{
    url_ = url;  // named by the tables' messages before the model's own
    auto fail = [&](const std::string& why) {
        reportError("B3DM: " + why + " (" + url + ")");
        return false;
    };
    if (!data || size < 20)
        return fail("the file is too small for a batched model header");
    uint64_t header = 28, featureJson = 0, featureBinary = 0, batchJson = 0, batchBinary = 0;
    bool lengthFromHeader = false;
    if (size >= 24 && readU32(data + 20) >= kLegacy) {
        header = 20;
        batchLength = readU32(data + 12);
        batchJson = readU32(data + 16);
        lengthFromHeader = true;
    } else if (size >= 28 && readU32(data + 24) >= kLegacy) {
        header = 24;
        batchJson = readU32(data + 12);
        batchBinary = readU32(data + 16);
        batchLength = readU32(data + 20);
        lengthFromHeader = true;
    } else {
        if (size < 28)
            return fail("the file is too small for a batched model header");
        featureJson = readU32(data + 12);
        featureBinary = readU32(data + 16);
        batchJson = readU32(data + 20);
        batchBinary = readU32(data + 24);
    }
    // One colour per batch is kept in memory and in one texture row.
    constexpr uint32_t kMaxBatches = 1u << 24;
    const uint64_t gltfStart = header + featureJson + featureBinary + batchJson + batchBinary;
    if (gltfStart > size)
        return fail("the header's sections run past the end of the file");
    std::vector<double> rtc;
    if (!lengthFromHeader) {
        const std::string text(reinterpret_cast<const char*>(data + header), featureJson);
        batchLength = 0;
        if (text.size() >= 4) {
            Json::Value table;
            if (!parseJson(text, table)) {
                Tarv::printMessage(Tarv::LogWarning, "B3DM", "Error reading feature table json.");
                Tarv::printMessage(Tarv::LogWarning, "B3DM",
                                   "B3DM: %s: its feature table is no JSON object; no RTC_CENTER or BATCH_LENGTH is "
                                   "taken from it",
                                   url.c_str());
            }
            if (table.isObject() && table.isMember("RTC_CENTER") && table["RTC_CENTER"].isArray()) {
                const Json::Value& c = table["RTC_CENTER"];
                for (Json::ArrayIndex i = 0; i < 3; ++i)
                    rtc.push_back(i < c.size() ? Utils::jsonToDouble(c[i], 0.0) : 0.0);
            }
            batchLength = static_cast<uint32_t>(std::max(0, Utils::jsonGetInt(table, "BATCH_LENGTH", 0)));
        }
    }
    if (batchLength > kMaxBatches)
        return fail("the batch length " + std::to_string(batchLength) + " is larger than " +
                    std::to_string(kMaxBatches));
    if (batchJson != 0) {
        const uint8_t* at = data + header + featureJson + featureBinary;
        batchTableJson.assign(reinterpret_cast<const char*>(at), batchJson);
        batchTableBinary.assign(at + batchJson, at + batchJson + batchBinary);
        parseBatchTable();
    }
    setZUp(true);
    if (rtc.size() == 3)
        pendingRtcCenter = rtc;
    binary = true;
    // Batch ids become the centres of their texels in the colour row,
    // whatever the accessor's bounds say.
    batchIdTexels = batchLength;
    if (!GltfData::process(data + gltfStart, size - gltfStart, url, job))
        return false;
    batchColors.assign(batchLength, 0xFFFFFFFFu);
    if (document) {
        for (auto& s : document->samplers)
            if (s.minFilter >= 9984 && s.minFilter <= 9987)
                s.minFilter = 9729;
        buildTextureRefs();
    }
    return true;
}

void B3dm::parseBatchTable()
{
    if (batchTableJson.empty())
        return;
    if (!parseJson(batchTableJson, batchTable) || !batchTable.isObject()) {
        Tarv::printMessage(Tarv::LogWarning, "B3DM", "Error reading batch table json.");
        Tarv::printMessage(Tarv::LogWarning, "B3DM", "B3DM: %s: its batch table is no JSON object; it is not used",
                           url_.c_str());
        batchTable = Json::Value();
        batchTableJson.clear();
        return;
    }
    static const std::pair<const char*, BatchObject::ComponentType> kComponents[] = {
        {"BYTE", BatchObject::Byte},   {"UNSIGNED_BYTE", BatchObject::UnsignedByte},
        {"SHORT", BatchObject::Short}, {"UNSIGNED_SHORT", BatchObject::UnsignedShort},
        {"INT", BatchObject::Int},     {"UNSIGNED_INT", BatchObject::UnsignedInt},
        {"FLOAT", BatchObject::Float}, {"DOUBLE", BatchObject::Double}};
    static const std::pair<const char*, BatchObject::ElementType> kElements[] = {
        {"SCALAR", BatchObject::Scalar}, {"VEC2", BatchObject::Vec2}, {"VEC3", BatchObject::Vec3},
        {"VEC4", BatchObject::Vec4}};
    for (const std::string& name : batchTable.getMemberNames()) {
        Json::Value& v = batchTable[name];
        auto property = std::make_shared<BatchObject>();
        if (v.isArray()) {
            if (v.size() != batchLength || batchLength == 0)
                continue;
            const Json::Value& first = v[0];
            if (first.isNumeric()) {
                property->kind = BatchObject::Numbers;
                for (Json::ArrayIndex i = 0; i < batchLength; ++i)
                    property->numbers.push_back(Utils::jsonToDouble(v[i], 0.0));
                v = Json::Value(Json::arrayValue);
            } else if (first.isString()) {
                property->kind = BatchObject::Strings;
                for (Json::ArrayIndex i = 0; i < batchLength; ++i)
                    property->strings.push_back(v[i].isString() ? v[i].asString() : std::string());
                v = Json::Value(Json::arrayValue);
            } else {
                property->kind = BatchObject::Objects;
                for (Json::ArrayIndex i = 0; i < batchLength; ++i) {
                    std::unordered_map<std::string, Json::Value> map;
                    const Json::Value& e = v[i];
                    // The element itself under the empty path: booleans, and
                    // arrays that an expression indexes ("${tags}[0]").
                    if (e.isBool() || e.isArray())
                        map[std::string()] = e;
                    if (e.isObject()) {
                        for (const std::string& m : e.getMemberNames())
                            flatten(e[m], m, map);
                    } else if (e.isArray()) {
                        for (Json::ArrayIndex k = 0; k < e.size(); ++k)
                            flatten(e[k], "[" + std::to_string(k) + "]", map);
                    }
                    property->objects.push_back(std::move(map));
                }
            }
        } else if (v.isObject() && v.isMember("byteOffset") && v.isMember("componentType") && v.isMember("type")) {
            property->kind = BatchObject::Binary;
            property->byteOffset = Utils::jsonGetInt(v, "byteOffset", 0);
            const std::string component = Utils::jsonGetString(v, "componentType", "");
            const std::string type = Utils::jsonGetString(v, "type", "");
            for (const auto& c : kComponents)
                if (component == c.first)
                    property->componentType = c.second;
            for (const auto& e : kElements)
                if (type == e.first)
                    property->elementType = e.second;
        } else {
            continue;
        }
        batchProperties[name] = property;
    }
    batchTableJson.clear();
}

std::vector<double> B3dm::binaryElement(const BatchObject& p, uint32_t index) const
{
    static const int kSize[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
    const int size = kSize[p.componentType];
    const int components = static_cast<int>(p.elementType);
    if (p.kind != BatchObject::Binary || size == 0 || components == 0 || p.byteOffset < 0)
        return {};
    const uint64_t start = static_cast<uint64_t>(p.byteOffset) + static_cast<uint64_t>(index) * components * size;
    if (start + static_cast<uint64_t>(components * size) > batchTableBinary.size())
        return {};
    std::vector<double> out;
    const uint8_t* at = batchTableBinary.data() + start;
    for (int c = 0; c < components; ++c, at += size) {
        switch (p.componentType) {
        case BatchObject::Byte: out.push_back(static_cast<int8_t>(at[0])); break;
        case BatchObject::UnsignedByte: out.push_back(at[0]); break;
        case BatchObject::Short: { int16_t v; std::memcpy(&v, at, 2); out.push_back(v); break; }
        case BatchObject::UnsignedShort: { uint16_t v; std::memcpy(&v, at, 2); out.push_back(v); break; }
        case BatchObject::Int: { int32_t v; std::memcpy(&v, at, 4); out.push_back(v); break; }
        case BatchObject::UnsignedInt: { uint32_t v; std::memcpy(&v, at, 4); out.push_back(v); break; }
        case BatchObject::Float: { float v; std::memcpy(&v, at, 4); out.push_back(v); break; }
        case BatchObject::Double: { double v; std::memcpy(&v, at, 8); out.push_back(v); break; }
        default: return {};
        }
    }
    return out;
}

void B3dm::buildMeshes()
{
    GltfData::buildMeshes();
    if (batchLength == 0 || batchColorTexture != 0)
        return;
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device)
        return;
    batchColorTexture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D,
                                              static_cast<int32_t>(batchLength), 1,
                                              Tarv::RenderCore::TextureFormat::RGBA8, 0, 0);
    if (!batchColorTexture)
        return;
    device->uploadTexture(batchColorTexture, 0, batchColors.data());
    for (auto& info : batchInfos_)
        info->styleColorTexture = batchColorTexture;
}

void B3dm::releaseResources()
{
    if (batchColorTexture) {
        Render::IContext* context = Render::IContext::current();
        if (Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr)
            device->destroyTexture(batchColorTexture);
        batchColorTexture = 0;
    }
    GltfData::releaseResources();
}

void B3dm::describeAsset(Json::Value& object)
{
    GltfData::describeAsset(object);
}

} // namespace Model
