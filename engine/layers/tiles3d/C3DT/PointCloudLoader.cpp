#include "C3DT/PointCloudLoader.h"

#include "Projection/IProjection.h"
#include "RenderCore/IDevice.h"
#include "Styling/StylingExpression.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

#include <json/reader.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace C3DT {

namespace {

uint32_t pntsU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

bool pntsParseJson(const uint8_t* bytes, size_t size, Json::Value& out)
{
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 256;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(bytes);
    return reader->parse(begin, begin + size, &out, nullptr);
}

int64_t pntsOffset(const Json::Value& table, const char* name)
{
    const Json::Value& member = table[name];
    if (!member.isObject())
        return -1;
    const Json::Value& offset = member["byteOffset"];
    return offset.isIntegral() && offset.asInt64() >= 0 ? offset.asInt64() : -1;
}

// Component type codes and sizes of the batch table's names; false when unknown.
bool pntsComponentType(const std::string& name, uint8_t& code, uint8_t& size)
{
    static const struct {
        const char* name;
        uint8_t code, size;
    } kTypes[] = {{"BYTE", 4, 1},  {"UNSIGNED_BYTE", 0, 1}, {"SHORT", 5, 2}, {"UNSIGNED_SHORT", 1, 2},
                  {"INT", 6, 4},   {"UNSIGNED_INT", 2, 4},  {"FLOAT", 8, 4}, {"DOUBLE", 9, 8}};
    for (const auto& t : kTypes)
        if (name == t.name) {
            code = t.code;
            size = t.size;
            return true;
        }
    return false;
}

uint8_t pntsComponentCount(const std::string& type)
{
    return type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 0;
}

// One component of a batch-table value as a float.
float pntsComponent(const uint8_t* at, uint8_t code)
{
    switch (code) {
    case 0: return at[0];
    case 4: return static_cast<int8_t>(at[0]);
    case 1: { uint16_t v; std::memcpy(&v, at, 2); return v; }
    case 5: { int16_t v; std::memcpy(&v, at, 2); return v; }
    case 2: { uint32_t v; std::memcpy(&v, at, 4); return static_cast<float>(v); }
    case 6: { int32_t v; std::memcpy(&v, at, 4); return static_cast<float>(v); }
    case 8: { float v; std::memcpy(&v, at, 4); return v; }
    case 9: { double v; std::memcpy(&v, at, 8); return static_cast<float>(v); }
    default: return 0;
    }
}

bool pntsIsIdentifier(const std::string& name)
{
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return name.compare(0, 3, "gl_") != 0;
}

const char* pntsGlslType(uint8_t components)
{
    return components == 1 ? "float" : components == 2 ? "vec2" : components == 3 ? "vec3" : "vec4";
}


// The four sections of a tile, each clipped to the bytes there are.
struct PntsSections {
    const uint8_t* featureJson;
    const uint8_t* featureBinary;
    const uint8_t* batchJson;
    const uint8_t* batchBinary;
    uint64_t jLen, bLen, kLen, kbLen;
};

PntsSections pntsClipSections(const uint8_t* bytes, size_t size)
{
    // Sections are clipped to the bytes there are: nothing reads past the tile.
    const uint64_t J = pntsU32(bytes + 12), B = pntsU32(bytes + 16), K = pntsU32(bytes + 20), KB = pntsU32(bytes + 24);
    auto clip = [&](uint64_t start, uint64_t length, uint64_t& outLength) -> const uint8_t* {
        if (start >= size) {
            outLength = 0;
            return bytes + size;
        }
        outLength = std::min<uint64_t>(length, size - start);
        return bytes + start;
    };
    PntsSections s;
    s.featureJson = clip(28, J, s.jLen);
    s.featureBinary = clip(28 + J, B, s.bLen);
    s.batchJson = clip(28 + J + B, K, s.kLen);
    s.batchBinary = clip(28 + J + B + K, KB, s.kbLen);
    return s;
}

// True when n values of `stride` bytes from `offset` lie inside `length`.
bool pntsFits(int64_t offset, uint64_t stride, uint64_t n, uint64_t length)
{
    return offset >= 0 && static_cast<uint64_t>(offset) + n * stride <= length;
}

// Every prefix of the shuffled records is an evenly thinned sample.
void pntsShuffleRecords(std::vector<uint8_t>& vertexBytes, uint64_t n, uint32_t record)
{
    uint32_t state = 7475677u;
    std::vector<uint8_t> swap(record);
    for (uint64_t i = 0; n > 1 && i < n - 1; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint64_t j = i + state % (n - i);
        if (j == i)
            continue;
        uint8_t* a = vertexBytes.data() + i * record;
        uint8_t* b = vertexBytes.data() + j * record;
        std::memcpy(swap.data(), a, record);
        std::memcpy(a, b, record);
        std::memcpy(b, swap.data(), record);
    }
}

} // namespace

// ------------------------------------------------------------ programs ---

std::string ShaderConfigCache::vertexSource(const std::vector<PointProperty>& properties,
                                            const std::vector<EXPRNODE::Variable>& styleVariables,
                                            const std::string& code, const std::string& defines)
{
    std::string s =
        "attribute vec3 a_position;\n"
        "attribute vec4 a_color;\n";
    for (const PointProperty& p : properties)
        if (pntsIsIdentifier(p.name))
            s += std::string("attribute ") + pntsGlslType(p.componentCount) + " " + p.name + ";\n";
    s += defines;
    s += "uniform mat4 objViewProjMat;\n"
         "uniform vec4 pointSize;\n"
         "varying vec4 v_colour;\n"
         "vec4 rgb(float r, float g, float b) { return vec4(clamp(vec3(r, g, b), 0.0, 255.0) / 255.0, 1.0); }\n"
         "vec4 rgba(float r, float g, float b, float a) {\n"
         "  return vec4(clamp(vec3(r, g, b), 0.0, 255.0) / 255.0, clamp(a, 0.0, 1.0));\n"
         "}\n"
         "float hueToRgb(float p, float q, float t) {\n"
         "  if (!(t >= 0.0)) t += 1.0;\n"
         "  if (t > 1.0) t -= 1.0;\n"
         "  if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;\n"
         "  if (t < 0.5) return q;\n"
         "  if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;\n"
         "  return p;\n"
         "}\n"
         "vec4 hsl(float h, float s, float l, float a) {\n"
         "  float q = l < 0.5 ? l * (1.0 + s) : l + s - l * s;\n"
         "  float p = 2.0 * l - q;\n"
         "  return vec4(hueToRgb(p, q, h + 1.0 / 3.0), hueToRgb(p, q, h), hueToRgb(p, q, h - 1.0 / 3.0), a);\n"
         "}\n"
         "vec4 hsl(float h, float s, float l) { return hsl(h, s, l, 1.0); }\n"
         "void main() {\n"
         "  vec3 POSITION = a_position;\n"
         "  vec4 COLOR = a_color;\n"
         "  vec3 NORMAL = vec3(0.0, 0.0, 1.0);\n";
    // Names the style reads that the tile does not carry read as 0.
    for (const EXPRNODE::Variable& v : styleVariables) {
        const bool carried = std::any_of(properties.begin(), properties.end(),
                                         [&](const PointProperty& p) { return p.name == v.fullName; });
        if (!carried && pntsIsIdentifier(v.fullName))
            s += "  float " + v.fullName + " = 0.0;\n";
    }
    s += "  gl_Position = objViewProjMat * vec4(a_position, 1.0);\n"
         "  gl_PointSize = pointSize.x;\n"
         "  vec4 colour = a_color;\n" +
         code +
         "  v_colour = colour;\n"
         "}\n";
    return s;
}

std::string ShaderConfigCache::fragmentSource()
{
    return "varying vec4 v_colour;\n"
           "void main() { gl_FragColor = vec4(v_colour.rgb, 1.0); }\n";
}

const Render::PointCloudDrawState& ShaderConfigCache::getOrCreate(const std::string& description,
                                                                  const std::vector<PointProperty>& properties,
                                                                  const C3DTStyle::StylingExpression* style)
{
    std::string key = description;
    for (const PointProperty& p : properties)
        key += ":" + std::to_string(p.componentCount);
    if (style)
        key += style->styleKey;
    if (dirty_) {
        std::vector<size_t> order(keys_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys_[a] < keys_[b]; });
        std::vector<std::string> keys;
        std::vector<Render::PointCloudDrawState> states;
        for (size_t i : order) {
            keys.push_back(std::move(keys_[i]));
            states.push_back(std::move(states_[i]));
        }
        keys_.swap(keys);
        states_.swap(states);
        dirty_ = false;
    }
    const auto found = std::lower_bound(keys_.begin(), keys_.end(), key);
    if (found != keys_.end() && *found == key)
        return states_[static_cast<size_t>(found - keys_.begin())];
    Tarv::printMessage(Tarv::LogInfo, "C3DTLayer", "DESC - -- shaderConfigStrBytes: %s", key.c_str());
    Render::PointCloudDrawState state;
    using Tarv::RenderCore::VertexElement;
    using Tarv::RenderCore::VertexElementType;
    auto element = [](const char* name, VertexElementType type, int32_t count, int32_t offset) {
        VertexElement e;
        e.name = name;
        e.type = type;
        e.count = count;
        e.offset = offset;
        return e;
    };
    state.elements.push_back(element("a_position", VertexElementType::Float, 3, 0));
    state.elements.push_back(element("a_color", VertexElementType::UnsignedByteNormalized, 4, 12));
    int32_t offset = 16;
    for (const PointProperty& p : properties) {
        if (pntsIsIdentifier(p.name))
            state.elements.push_back(element(p.name.c_str(), VertexElementType::Float, p.componentCount, offset));
        offset += 4 * p.componentCount;
    }
    state.stride = static_cast<uint32_t>(offset);
    static const std::vector<EXPRNODE::Variable> kNoVariables;
    // Defines become macros: each use expands to the define's expression.
    std::string defines;
    if (style)
        for (const auto& define : style->defines)
            if (define.first && define.second && pntsIsIdentifier(define.first->fullName))
                defines += "#define " + define.first->fullName + " " + define.second->print() + "\n";
    state.vertexSource = vertexSource(properties, style ? style->attributeVariables : kNoVariables,
                                      style ? style->shaderCode : std::string(), defines);
    state.fragmentSource = fragmentSource();
    keys_.push_back(key);
    states_.push_back(std::move(state));
    dirty_ = true;
    return states_.back();
}

// ---------------------------------------------------------------- points ---

PointCloudLoader::~PointCloudLoader()
{
    if (texture > 0)
        if (Render::IContext* context = Render::IContext::current())
            if (Tarv::RenderCore::IDevice* device = context->getDevice())
                device->destroyTexture(static_cast<uint32_t>(texture));
    renderable.releaseGPUResources();
}

uint32_t PointCloudLoader::recordSize() const
{
    uint32_t n = 16;
    for (const PointProperty& p : properties)
        n += p.size;
    return n;
}

void PointCloudLoader::parse(const uint8_t* bytes, size_t size)
{
    description.clear();
    properties.clear();
    vertexBytes.clear();
    pointsLength = 0;
    flags = 0;
    notRead.clear();
    if (!bytes || size < 28)
        return;
    const PntsSections s = pntsClipSections(bytes, size);
    readFeatureTable(s.featureJson, s.jLen);
    // Compressed points lie where float positions would: read as such they
    // would be drawn as noise.
    if (!notRead.empty()) {
        pointsLength = 0;
        return;
    }

    const uint64_t n = pointsLength > 0 ? static_cast<uint64_t>(pointsLength) : 0;
    // Positions: floats, else quantized by the published rule; a tile with
    // neither has no points.
    const bool floatPositions = (flags & HasPosition) && pntsFits(positionOffset, 12, n, s.bLen);
    const bool quantized = !floatPositions && (flags & HasQuantizedPosition) &&
                           pntsFits(positionQuantizedOffset, 6, n, s.bLen) && quantizedVolumeOffset.size() == 3 &&
                           quantizedVolumeScale.size() == 3;
    if (n > 0 && !floatPositions && !quantized) {
        Tarv::printMessage(Tarv::LogWarning, "C3DTLayer", "Point tile: the positions of %llu points are missing or run past the data.",
                           static_cast<unsigned long long>(n));
        pointsLength = 0;
        return;
    }
    if (s.kLen != 0)
        readBatchProperties(s.batchJson, s.kLen, s.batchBinary, s.kbLen, n);
    writeRecords(s.featureBinary, s.bLen, n, floatPositions);
    pntsShuffleRecords(vertexBytes, n, recordSize());
}

void PointCloudLoader::readFeatureTable(const uint8_t* json, uint64_t length)
{
    Json::Value table;
    if (!pntsParseJson(json, length, table))
        Tarv::printMessage(Tarv::LogWarning, "C3DTLayer", "Error reading feature table json.");
    if (!table.isObject())
        table = Json::Value(Json::objectValue);
    const Json::Value& extensions = table["extensions"];
    if (extensions.isObject() && extensions.isMember("3DTILES_draco_point_compression"))
        notRead = "its points are Draco-compressed (3DTILES_draco_point_compression), which is not read; the tile "
                  "draws nothing";
    const Json::Value& count = table["POINTS_LENGTH"];
    pointsLength = count.isIntegral() ? std::max<int64_t>(0, std::min<int64_t>(count.asInt64(), INT32_MAX)) : -1;
    const Json::Value& batches = table["BATCH_LENGTH"];
    batchLength = batches.isIntegral() ? static_cast<int32_t>(batches.asInt64()) : -1;
    const Json::Value& rtc = table["RTC_CENTER"];
    if (rtc.isArray()) {
        rtcCenter.clear();
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            rtcCenter.push_back(i < rtc.size() && rtc[i].isNumeric() ? rtc[i].asDouble() : 0.0);
    }
    const Json::Value& rgba = table["CONSTANT_RGBA"];
    if (rgba.isArray())
        for (Json::ArrayIndex i = 0; i < 4; ++i)
            constantRgba[i] = static_cast<uint8_t>(i < rgba.size() && rgba[i].isIntegral() ? rgba[i].asInt64() & 0xFF : 255);
    auto floats3 = [&](const char* name, std::vector<float>& out) {
        const Json::Value& v = table[name];
        if (!v.isArray())
            return;
        out.clear();
        for (Json::ArrayIndex i = 0; i < 3; ++i)
            out.push_back(i < v.size() && v[i].isNumeric() ? v[i].asFloat() : 0.0f);
    };
    floats3("QUANTIZED_VOLUME_OFFSET", quantizedVolumeOffset);
    floats3("QUANTIZED_VOLUME_SCALE", quantizedVolumeScale);
    positionOffset = pntsOffset(table, "POSITION");
    if (table.isMember("POSITION"))
        flags |= HasPosition;
    positionQuantizedOffset = pntsOffset(table, "POSITION_QUANTIZED");
    if (table.isMember("POSITION_QUANTIZED"))
        flags |= HasQuantizedPosition;
    rgbaOffset = pntsOffset(table, "RGBA");
    rgbOffset = pntsOffset(table, "RGB");
    rgb565Offset = pntsOffset(table, "RGB565");
    normalOffset = pntsOffset(table, "NORMAL");
    normalOct16pOffset = pntsOffset(table, "NORMAL_OCT16P");
    batchIdOffset = pntsOffset(table, "BATCH_ID");
    description = "RGBA";
    flags |= HasColor;
}

void PointCloudLoader::readBatchProperties(const uint8_t* batchJson, uint64_t kLen, const uint8_t* batchBinary,
                                           uint64_t kbLen, uint64_t n)
{
    Json::Value batchTable;
    if (!pntsParseJson(batchJson, kLen, batchTable))
        Tarv::printMessage(Tarv::LogWarning, "C3DTLayer", "Error reading batch table json.");
    batchBinary_.assign(batchBinary, batchBinary + kbLen);
    for (const EXPRNODE::Variable& v : styleAttributeVariables) {
        if (!batchTable.isObject() || !batchTable[v.fullName].isObject())
            continue;
        const Json::Value& p = batchTable[v.fullName];
        if (!p.isMember("byteOffset") || !p.isMember("componentType") || !p.isMember("type"))
            continue;
        PointProperty entry;
        uint8_t componentSize = 0;
        const int64_t offset = p["byteOffset"].isIntegral() ? p["byteOffset"].asInt64() : -1;
        if (!p["componentType"].isString() || !p["type"].isString() ||
            !pntsComponentType(p["componentType"].asString(), entry.componentType, componentSize))
            continue;
        entry.componentCount = pntsComponentCount(p["type"].asString());
        entry.size = static_cast<uint16_t>(componentSize * entry.componentCount);
        if (entry.componentCount == 0 || offset < 0 || static_cast<uint64_t>(offset) + n * entry.size > kbLen) {
            Tarv::printMessage(Tarv::LogWarning, "C3DTLayer", "Point tile: the property '%s' runs past the batch table.",
                               v.fullName.c_str());
            continue;
        }
        entry.name = v.fullName;
        entry.values = batchBinary_.data() + offset;
        description += v.fullName;
        properties.push_back(entry);
    }
}

void PointCloudLoader::writeRecords(const uint8_t* featureBinary, uint64_t bLen, uint64_t n, bool floatPositions)
{
    const uint32_t record = recordSize();
    vertexBytes.assign(n * record, 0);
    const bool rgbaGiven = pntsFits(rgbaOffset, 4, n, bLen), rgbGiven = !rgbaGiven && pntsFits(rgbOffset, 3, n, bLen),
               rgb565Given = !rgbaGiven && !rgbGiven && pntsFits(rgb565Offset, 2, n, bLen);
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t* out = vertexBytes.data() + i * record;
        if (floatPositions) {
            std::memcpy(out, featureBinary + positionOffset + 12 * i, 12);
        } else {
            const uint8_t* q = featureBinary + positionQuantizedOffset + 6 * i;
            float p[3];
            for (int k = 0; k < 3; ++k) {
                uint16_t v;
                std::memcpy(&v, q + 2 * k, 2);
                p[k] = quantizedVolumeOffset[static_cast<size_t>(k)] +
                       quantizedVolumeScale[static_cast<size_t>(k)] * static_cast<float>(v) / 65535.0f;
            }
            std::memcpy(out, p, 12);
        }
        uint8_t* colour = out + 12;
        if (rgbaGiven) {
            std::memcpy(colour, featureBinary + rgbaOffset + 4 * i, 4);
        } else if (rgbGiven) {
            std::memcpy(colour, featureBinary + rgbOffset + 3 * i, 3);
            colour[3] = 1;
        } else if (rgb565Given) {
            uint16_t v;
            std::memcpy(&v, featureBinary + rgb565Offset + 2 * i, 2);
            colour[0] = static_cast<uint8_t>((v >> 8) & 0xF8);
            colour[1] = static_cast<uint8_t>((v >> 3) & 0xFC);
            colour[2] = static_cast<uint8_t>((v << 3) & 0xF8);
            colour[3] = 1;
        } else {
            std::memcpy(colour, constantRgba, 4);
        }
        uint8_t* at = out + 16;
        for (const PointProperty& p : properties) {
            std::memcpy(at, p.values + p.size * i, p.size);
            at += p.size;
        }
    }
}

void PointCloudLoader::reproject(Tarv::IProjection* target, Tarv::IProjection* source, const Mat4& worldTransform)
{
    if (!target || !source)
        return;
    const double c[3] = {rtcCenter.size() == 3 ? rtcCenter[0] : 0.0, rtcCenter.size() == 3 ? rtcCenter[1] : 0.0,
                         rtcCenter.size() == 3 ? rtcCenter[2] : 0.0};
    Mat4 m = worldTransform;
    for (int k = 0; k < 3; ++k)
        m.m[12 + k] += c[k];
    double moved[3] = {m.m[12], m.m[13], m.m[14]};
    source->transform(target, moved, true, 1, -1);
    const uint32_t record = recordSize();
    const uint64_t n = record ? std::min<uint64_t>(static_cast<uint64_t>(std::max(0, pointsLength)),
                                                   vertexBytes.size() / record)
                              : 0;
    std::vector<double> points(n * 3);
    for (uint64_t i = 0; i < n; ++i) {
        float f[3];
        std::memcpy(f, vertexBytes.data() + i * record, 12);
        const Foundation::Vector3<double> q = m.transformPoint(Foundation::Vector3<double>(f[0], f[1], f[2]));
        points[i * 3] = q.x;
        points[i * 3 + 1] = q.y;
        points[i * 3 + 2] = q.z;
    }
    if (n > 0)
        source->transform(target, points.data(), true, static_cast<int32_t>(n), -1);
    for (uint64_t i = 0; i < n; ++i) {
        const float f[3] = {static_cast<float>(points[i * 3] - moved[0]), static_cast<float>(points[i * 3 + 1] - moved[1]),
                            static_cast<float>(points[i * 3 + 2] - moved[2])};
        std::memcpy(vertexBytes.data() + i * record, f, 12);
    }
    rtcCenter.assign(moved, moved + 3);
}

bool PointCloudLoader::build(ShaderConfigCache& cache, const std::shared_ptr<C3DTStyle::StylingExpression>& style,
                             const Mat4& worldTransform)
{
    const uint64_t n = pointsLength > 0 ? static_cast<uint64_t>(pointsLength) : 0;
    drawState = cache.getOrCreate(description, properties, style.get());
    drawState.model = worldTransform;
    drawState.pointSize = static_cast<float>(style ? style->evaluatePointSize(2.0) : 2.0);
    drawState.maxPointSize = 64.0f;
    renderable.state = &drawState;
    if (rtcCenter.size() == 3)
        for (int i = 0; i < 3; ++i)
            renderable.nodeOffset[i] = rtcCenter[static_cast<size_t>(i)];
    if (n == 0) {
        vertexBytes.clear();
        return true;
    }
    // The device layout: position, colour, then every property as floats.
    const uint32_t record = recordSize();
    const uint32_t stride = drawState.stride;
    std::vector<uint8_t> device(n * stride, 0);
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* in = vertexBytes.data() + i * record;
        uint8_t* out = device.data() + i * stride;
        std::memcpy(out, in, 16);
        const uint8_t* from = in + 16;
        float* to = reinterpret_cast<float*>(out + 16);
        for (const PointProperty& p : properties) {
            const uint8_t componentSize = static_cast<uint8_t>(p.size / p.componentCount);
            for (uint8_t c = 0; c < p.componentCount; ++c) {
                const float value = pntsComponent(from + c * componentSize, p.componentType);
                std::memcpy(to++, &value, 4);
            }
            from += p.size;
        }
    }
    const bool uploaded = renderable.upload(device.data(), static_cast<uint32_t>(n), stride);
    renderable.pointsToDraw = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(static_cast<double>(n) * 0.15)));
    vertexBytes.clear();
    return uploaded;
}

} // namespace C3DT
