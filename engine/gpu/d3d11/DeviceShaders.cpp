#include "d3d11/DeviceRecords.h"

#include "shaderconverter/ShaderConverter.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Tarv {
namespace RenderCore {
namespace DirectX11 {

namespace {

const char* kTargets[6] = {"vs_5_0", "ps_5_0", "cs_5_0", "gs_5_0", "hs_5_0", "ds_5_0"};
const char* kStageTexts[6] = {"ShaderStage::VERTEX",   "ShaderStage::FRAGMENT",
                              "ShaderStage::COMPUTE",  "ShaderStage::GEOMETRY",
                              "ShaderStage::TESSELLATION_CONTROL", "ShaderStage::TESSELLATION_EVAL"};

const ShaderReflection& emptyReflection()
{
    static const ShaderReflection empty;
    return empty;
}

DXGI_FORMAT elementFormat(VertexElementType type, int32_t count)
{
    if (count < 1 || count > 4)
        return DXGI_FORMAT_UNKNOWN;
    static const DXGI_FORMAT table[8][4] = {
        {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT, DXGI_FORMAT_R32G32B32A32_FLOAT},
        {DXGI_FORMAT_R8_SINT, DXGI_FORMAT_R8G8_SINT, DXGI_FORMAT_R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_SINT},
        {DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_UINT},
        {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16B16A16_UINT, DXGI_FORMAT_R16G16B16A16_UINT},
        {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
         DXGI_FORMAT_R16G16B16A16_UNORM},
        {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16B16A16_SINT},
        {DXGI_FORMAT_R32_UINT, DXGI_FORMAT_R32G32_UINT, DXGI_FORMAT_R32G32B32A32_UINT, DXGI_FORMAT_R32G32B32A32_UINT}};
    const int t = static_cast<int>(type);
    return t >= 0 && t < 8 ? table[t][count - 1] : DXGI_FORMAT_UNKNOWN;
}

bool startsWithNoCase(const std::string& text, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (text.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// "float4", "uint2" ... of a signature parameter.
std::string parameterType(const ShaderReflection::Parameter& p)
{
    std::string type = p.componentType == 1 ? "uint" : p.componentType == 2 ? "sint" : "float";
    switch (p.mask) {
    case 1:
    case 2:
    case 4:
    case 8: break;
    case 3:
    case 6:
    case 12: type += "2"; break;
    case 7:
    case 14: type += "3"; break;
    default: type += "4"; break;
    }
    return type;
}

const char* kExpansionCommon =
    "cbuffer ConstBuffer : register(b0) { float4 screenResolution; float lineWidth; };\n"
    "struct hull_tess { float Edges[4] : SV_TessFactor; float Inside[2] : SV_InsideTessFactor; };\n"
    "struct hull_output { float4 position : SV_POSITION; passthrough v; };\n"
    "struct domain_output { passthrough v; float4 position : SV_POSITION; float2 pointCoord : TEXCOORD15; };\n"
    "hull_tess point_constfn()\n{\n    hull_tess o;\n    o.Edges[0] = 1; o.Edges[1] = 1; o.Edges[2] = 1; o.Edges[3] = 1;\n"
    "    o.Inside[0] = 1; o.Inside[1] = 1;\n    return o;\n}\n";

const char* kPointProgram =
    "[domain(\"quad\")]\n[partitioning(\"integer\")]\n[outputtopology(\"triangle_cw\")]\n[outputcontrolpoints(4)]\n"
    "[patchconstantfunc(\"point_constfn\")]\n"
    "hull_output point_hull(InputPatch<vs_output, 1> patch, uint i : SV_OutputControlPointID)\n{\n"
    "    hull_output o;\n    vs_output p = patch[0];\n    o.position = p.position;\n    float size = p.pSize;\n"
    "    if (i & 1) o.position.x += size * p.position.w / screenResolution.z;\n"
    "    if (i & 2) o.position.y += size * p.position.w / screenResolution.w;\n"
    "    Passthrough(o.v, p);\n    return o;\n}\n"
    "[domain(\"quad\")]\n"
    "domain_output point_domain(hull_tess t, float2 uv : SV_DomainLocation, const OutputPatch<hull_output, 4> cp)\n{\n"
    "    domain_output o;\n    o.v = cp[0].v;\n    o.position = cp[0].position;\n"
    "    o.position.x += (cp[1].position.x - cp[0].position.x) * (uv.x - 0.5);\n"
    "    o.position.y += (cp[2].position.y - cp[0].position.y) * (uv.y - 0.5);\n"
    "    o.pointCoord = uv;\n    return o;\n}\n";

const char* kLineProgram =
    "[domain(\"quad\")]\n[partitioning(\"integer\")]\n[outputtopology(\"triangle_cw\")]\n[outputcontrolpoints(4)]\n"
    "[patchconstantfunc(\"point_constfn\")]\n"
    "hull_output line_hull(InputPatch<vs_output, 2> patch, uint i : SV_OutputControlPointID)\n{\n"
    "    hull_output o;\n    vs_output e = patch[i / 2];\n"
    "    float4 p0 = patch[0].position;\n    float4 p1 = patch[1].position;\n    float4 p = e.position;\n"
    "    if (p0.z < 0 && p1.z < 0) {\n        o.position = float4(0, 0, 0, -1);\n    } else {\n"
    "        if (p.z < 0) p = lerp(p0, p1, (0 - p0.z) / (p1.z - p0.z));\n"
    "        float2 dir = normalize(p1.xy / p1.w - p0.xy / p0.w);\n"
    "        float2 side = abs(dir.x) < abs(dir.y) ? float2(1, 0) : float2(0, 1);\n"
    "        float halfWidth = 0.5 * lineWidth;\n"
    "        float4 offset = float4(side.x * halfWidth * p.w / (screenResolution.x / 2),\n"
    "                               side.y * halfWidth * p.w / (screenResolution.y / 2), 0, 0);\n"
    "        o.position = (i & 1) ? p - offset : p + offset;\n    }\n"
    "    Passthrough(o.v, e);\n    return o;\n}\n"
    "[domain(\"quad\")]\n"
    "domain_output line_domain(hull_tess t, float2 uv : SV_DomainLocation, const OutputPatch<hull_output, 4> cp)\n{\n"
    "    domain_output o;\n    if (uv.x > 0.5) o.v = cp[2].v; else o.v = cp[0].v;\n"
    "    o.position = lerp(lerp(cp[0].position, cp[1].position, uv.y), lerp(cp[2].position, cp[3].position, uv.y), "
    "uv.x);\n"
    "    o.pointCoord = uv;\n    return o;\n}\n";

// The type walk over one constant-buffer variable (arrays of structures are
// expanded element by element, structures member by member).
void walkType(ShaderReflection::ConstantBuffer& buffer, ID3D11ShaderReflectionType* type, const std::string& name,
              int64_t offset, int64_t span, bool expanded)
{
    D3D11_SHADER_TYPE_DESC d{};
    if (!type || FAILED(type->GetDesc(&d)))
        return;
    const char* typeName = d.Name ? d.Name : "Unknown";
    if (d.Class == D3D_SVC_STRUCT) {
        if (d.Elements > 0 && !expanded) {
            const int64_t each = span / d.Elements;
            for (UINT i = 0; i < d.Elements; ++i)
                walkType(buffer, type, name + "[" + std::to_string(i) + "]", offset + i * each, each, true);
            return;
        }
        for (UINT m = 0; m < d.Members; ++m) {
            D3D11_SHADER_TYPE_DESC md{};
            ID3D11ShaderReflectionType* member = type->GetMemberTypeByIndex(m);
            if (!member || FAILED(member->GetDesc(&md)))
                continue;
            int64_t next = span;
            if (m + 1 < d.Members) {
                D3D11_SHADER_TYPE_DESC nd{};
                if (ID3D11ShaderReflectionType* n = type->GetMemberTypeByIndex(m + 1))
                    if (SUCCEEDED(n->GetDesc(&nd)))
                        next = nd.Offset;
            }
            const char* memberName = type->GetMemberTypeName(m);
            walkType(buffer, member, name + "." + (memberName ? memberName : ""), offset + md.Offset,
                     next - md.Offset, false);
        }
        return;
    }
    enum { FloatKind, IntKind, BoolKind } kind;
    switch (d.Type) {
    case D3D_SVT_FLOAT: kind = FloatKind; break;
    case D3D_SVT_INT: kind = IntKind; break;
    case D3D_SVT_BOOL: kind = BoolKind; break;
    case D3D_SVT_UINT:
    case D3D_SVT_UINT8:
    case D3D_SVT_MIN12INT:
    case D3D_SVT_MIN16INT:
    case D3D_SVT_MIN16UINT:
        logInfo("Possibly unsupported uniform type used: %s", typeName);
        kind = IntKind;
        break;
    case D3D_SVT_MIN8FLOAT:
    case D3D_SVT_MIN10FLOAT:
    case D3D_SVT_MIN16FLOAT:
        logInfo("Possibly unsupported uniform type used: %s", typeName);
        kind = FloatKind;
        break;
    default: logInfo("Possibly unsupported uniform type used: %s", typeName); return;
    }
    UniformType t = UniformType::Float;
    if (d.Class == D3D_SVC_SCALAR) {
        t = kind == FloatKind ? UniformType::Float : kind == IntKind ? UniformType::Sampler : UniformType::Int;
    } else if (d.Class == D3D_SVC_VECTOR) {
        if (kind == FloatKind && d.Columns >= 2 && d.Columns <= 4)
            t = d.Columns == 2 ? UniformType::Vec2 : d.Columns == 3 ? UniformType::Vec3 : UniformType::Vec4;
        else if (kind == IntKind && d.Columns == 4)
            t = UniformType::IVec4;
        else
            logInfo("Unsupported vector type: %s", typeName);
    } else if (d.Class == D3D_SVC_MATRIX_ROWS || d.Class == D3D_SVC_MATRIX_COLUMNS) {
        if (kind == FloatKind && d.Rows == 4 && d.Columns == 4)
            t = UniformType::Mat4;
        else if (kind == FloatKind && d.Rows == 3 && d.Columns == 3)
            t = UniformType::Mat3;
        else
            logInfo("Unsupported matrix type: %s", typeName);
    } else {
        logInfo("Unsupported type: %s", typeName);
    }
    buffer.variables.push_back({name, t, d.Elements ? static_cast<int64_t>(d.Elements) : 1, offset, span});
}

// Writes one uniform value into a constant buffer's shadow.
void writeVariable(std::vector<uint8_t>& shadow, bool& dirty, const ShaderReflection::Variable& v, UniformType type,
                   const void* data, int32_t count)
{
    const uint32_t size = uniformSize(type, count), variableSize = uniformSize(v.type, v.count);
    if (size == 0 || variableSize == 0 || v.offset < 0)
        return;
    dirty = true;
    const uint32_t one = uniformSize(v.type, 1);
    // Elements of an array sit a register apart, not packed.
    const bool spread = v.span > variableSize && ((v.span - variableSize) / 4) % v.count == 0;
    const int64_t stride = spread ? v.span / v.count : one;
    auto put = [&](int64_t at, const void* bytes, size_t n) {
        if (at >= 0 && static_cast<uint64_t>(at) + n <= shadow.size())
            std::memcpy(shadow.data() + at, bytes, n);
    };
    const uint8_t* in = static_cast<const uint8_t*>(data);
    if (type != UniformType::Int) {
        if (count > 1 && spread) {
            for (int64_t i = 0; i < std::min<int64_t>(count, v.count) && uint64_t(i + 1) * one <= size; ++i)
                put(v.offset + i * stride, in + i * one, one);
        } else {
            put(v.offset, in, std::min(size, variableSize));
        }
        return;
    }
    const int32_t* values = static_cast<const int32_t*>(data);
    if (v.type == UniformType::Int || v.type == UniformType::Sampler) {
        if (v.count == 1 && count >= 2 && count <= 32) {
            uint32_t mask = 0;
            for (int32_t i = 0; i < count; ++i)
                if (values[i])
                    mask |= 1u << i;
            put(v.offset, &mask, 4);
        } else if (v.count >= count) {
            for (int32_t i = 0; i < count; ++i) {
                const int32_t flag = values[i] ? 1 : 0;
                put(v.offset + i * stride, &flag, 4);
            }
        }
        return;
    }
    if (v.count >= count) {
        std::vector<uint8_t> element(one);
        for (int32_t i = 0; i < count; ++i) {
            std::fill(element.begin(), element.end(), values[i] ? 0xFF : 0x00);
            put(v.offset + i * stride, element.data(), one);
        }
    }
}

template <class T>
void releaseShaderCom(T*& p)
{
    if (p)
        p->Release();
    p = nullptr;
}

} // namespace

// ----------------------------------------------------------- compilation ---

Device::Program* Device::program(int32_t id)
{
    return id > 0 ? programs_.get(static_cast<uint32_t>(id)) : nullptr;
}

bool Device::compileStage(int32_t programId, ShaderStage stage, const char* source, uint32_t length,
                          const char* entry, uint32_t flags)
{
    if (!device_) {
        logError("mDevice has not been initialized on app side.");
        return false;
    }
    const int s = static_cast<int>(stage);
    Program* p = program(programId);
    if (!p || s < 0 || s > 5 || !source || !entry)
        return false;
    std::vector<uint8_t> bytecode;
    if (length >= 4 && std::memcmp(source, "DXBC", 4) == 0) {
        bytecode.assign(source, source + length);
    } else {
        if (length == 0)
            length = static_cast<uint32_t>(std::strlen(source));
        ShaderConverter::CacheKey key("D3DCompile", 3);
        key.update(source, length);
        key.update(entry, std::strlen(entry));
        key.update(kTargets[s], std::strlen(kTargets[s]));
        key.updateInt(static_cast<int32_t>(flags));
        const std::string k = key.toString();
        ShaderConverter::Cache* cache = *shaderCacheSlot_;
        std::string cached;
        if (cache && cache->lookupText(k, cached) && cached.size() >= 4 && cached.compare(0, 4, "DXBC") == 0) {
            bytecode.assign(cached.begin(), cached.end());
        } else {
            ID3DBlob* code = nullptr;
            ID3DBlob* messages = nullptr;
            const HRESULT hr =
                D3DCompile(source, length, nullptr, nullptr, nullptr, entry, kTargets[s], flags, 0, &code, &messages);
            if (FAILED(hr) || !code) {
                std::string text = kStageTexts[s];
                text += "\n";
                if (messages)
                    text.append(static_cast<const char*>(messages->GetBufferPointer()),
                                strnlen(static_cast<const char*>(messages->GetBufferPointer()),
                                        messages->GetBufferSize()));
                text += "\n";
                logError("%s", text.c_str());
                releaseShaderCom(messages);
                releaseShaderCom(code);
                return false;
            }
            releaseShaderCom(messages);
            const uint8_t* b = static_cast<const uint8_t*>(code->GetBufferPointer());
            bytecode.assign(b, b + code->GetBufferSize());
            code->Release();
            if (cache)
                cache->storeText(k, std::string(bytecode.begin(), bytecode.end()));
        }
    }
    IUnknown* shader = nullptr;
    HRESULT hr = E_FAIL;
    const void* b = bytecode.data();
    const SIZE_T n = bytecode.size();
    switch (stage) {
    case ShaderStage::VERTEX:
        hr = device_->CreateVertexShader(b, n, nullptr, reinterpret_cast<ID3D11VertexShader**>(&shader));
        break;
    case ShaderStage::FRAGMENT:
        hr = device_->CreatePixelShader(b, n, nullptr, reinterpret_cast<ID3D11PixelShader**>(&shader));
        break;
    case ShaderStage::COMPUTE:
        hr = device_->CreateComputeShader(b, n, nullptr, reinterpret_cast<ID3D11ComputeShader**>(&shader));
        break;
    case ShaderStage::GEOMETRY:
        hr = device_->CreateGeometryShader(b, n, nullptr, reinterpret_cast<ID3D11GeometryShader**>(&shader));
        break;
    case ShaderStage::TESSELLATION_CONTROL:
        hr = device_->CreateHullShader(b, n, nullptr, reinterpret_cast<ID3D11HullShader**>(&shader));
        break;
    case ShaderStage::TESSELLATION_EVAL:
        hr = device_->CreateDomainShader(b, n, nullptr, reinterpret_cast<ID3D11DomainShader**>(&shader));
        break;
    }
    if (FAILED(hr) || !shader)
        return false;
    Program::Stage& entryStage = p->stages[s];
    releaseShaderCom(entryStage.shader);
    entryStage.shader = shader;
    entryStage.bytecode = std::move(bytecode);
    entryStage.reflection.reset();
    p->stageMask |= 1u << s;
    return true;
}

int32_t Device::createShaderProgram(const char* vertexSource, uint32_t vertexLength, ShaderSourceKind vertexKind,
                                    const char* fragmentSource, uint32_t fragmentLength,
                                    ShaderSourceKind fragmentKind, const char* name)
{
    const uint32_t flags = ieeeStrictNext_ ? 0x2000u : 0u;
    ieeeStrictNext_ = false;
    if (!vertexSource || !fragmentSource)
        return 0;
    std::string vertex = vertexLength ? std::string(vertexSource, vertexLength) : std::string(vertexSource);
    std::string fragment = fragmentLength ? std::string(fragmentSource, fragmentLength) : std::string(fragmentSource);
    const int32_t vk = static_cast<int32_t>(vertexKind), fk = static_cast<int32_t>(fragmentKind);
    const bool vertexIsGlsl = vk == 0 || vk == 1, fragmentIsGlsl = fk == 0 || fk == 1;
    if (vk == fk && vertexIsGlsl) {
        std::string v, f;
        if (!ShaderConverter::convertPairCached(shaderCacheSlot_, vertex, fragment, vk, ShaderConverter::TargetHlsl, v,
                                                f)) {
            logError("Failed to convert shader to HLSL\n");
            return 0;
        }
        vertex.swap(v);
        fragment.swap(f);
    } else {
        std::string out;
        if (vertexIsGlsl) {
            if (!ShaderConverter::convertPair(0, vertex, vk, ShaderConverter::TargetHlsl, out)) {
                logError("Failed to convert shader to HLSL\n");
                return 0;
            }
            vertex.swap(out);
        }
        if (fragmentIsGlsl) {
            if (!ShaderConverter::convertPair(1, fragment, fk, ShaderConverter::TargetHlsl, out)) {
                logError("Failed to convert shader to HLSL\n");
                return 0;
            }
            fragment.swap(out);
        }
    }
    Program record;
    record.name = name ? name : "";
    const uint32_t id = programs_.add(std::move(record));
    const int32_t pid = static_cast<int32_t>(id);
    if (compileStage(pid, ShaderStage::FRAGMENT, fragment.data(), static_cast<uint32_t>(fragment.size()), "main",
                     flags) &&
        compileStage(pid, ShaderStage::VERTEX, vertex.data(), static_cast<uint32_t>(vertex.size()), "main", flags))
        return pid;
    destroyShader(pid);
    return 0;
}

uint32_t Device::createNativeShader(ShaderStage stage, const char* source, uint32_t length, const char* entry,
                                    uint32_t)
{
    const uint32_t id = programs_.add(Program());
    if (compileStage(static_cast<int32_t>(id), stage, source, length, entry, 0))
        return id;
    destroyShader(static_cast<int32_t>(id));
    return 0;
}

void Device::destroyShader(int32_t id)
{
    if (id == 0)
        return;
    if (id < 0) {
        const uint32_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFu;
        if (index >= groups_.groups.size())
            return;
        DirectX::ShaderGroupHandler::Group& g = groups_.groups[index];
        const std::vector<int32_t> members = g.members;
        for (int32_t m : members)
            destroyShader(m);
        g.maps.clear();
        g.members.clear();
        return;
    }
    Program* p = program(id);
    if (!p)
        return;
    for (int s : {1, 0, 4, 5, 2, 3}) {
        releaseShaderCom(p->stages[s].shader);
        p->stageMask &= ~(1u << s);
    }
    if (p->uniforms)
        for (auto& stage : p->uniforms->buffers)
            for (auto& b : stage)
                destroyBuffer(b.bufferId);
    for (auto& map : inputLayouts_) {
        auto it = map.find(id);
        if (it != map.end()) {
            releaseShaderCom(it->second);
            map.erase(it);
        }
    }
    if (layoutProgram_ == id)
        layoutProgram_ = -1;
    if (boundProgram_ == id) {
        boundProgram_ = 0;
        boundStages_ = 0;
    }
    programs_.free(static_cast<uint32_t>(id));
}

// ------------------------------------------------------------- reflection ---

void Device::reflectStage(Program& p, int s)
{
    auto reflection = std::make_unique<ShaderReflection>();
    const std::vector<uint8_t>& code = p.stages[s].bytecode;
    ID3D11ShaderReflection* r = nullptr;
    if (!code.empty()) {
        if (FAILED(D3DReflect(code.data(), code.size(), IID_ID3D11ShaderReflection, reinterpret_cast<void**>(&r))) ||
            !r) {
            logError("D3DReflect failed\n");
            r = nullptr;
        }
    }
    if (r) {
        D3D11_SHADER_DESC desc{};
        r->GetDesc(&desc);
        auto parameters = [&](bool outputs, UINT n, std::vector<ShaderReflection::Parameter>& list) {
            for (UINT i = 0; i < n; ++i) {
                D3D11_SIGNATURE_PARAMETER_DESC pd{};
                if (FAILED(outputs ? r->GetOutputParameterDesc(i, &pd) : r->GetInputParameterDesc(i, &pd)))
                    continue;
                list.push_back({std::string(pd.SemanticName ? pd.SemanticName : "") + std::to_string(pd.SemanticIndex),
                                static_cast<int32_t>(pd.ComponentType), static_cast<int32_t>(pd.Register), pd.Mask});
            }
        };
        parameters(true, desc.OutputParameters, reflection->outputs);
        parameters(false, desc.InputParameters, reflection->inputs);
        for (UINT i = 0; i < desc.BoundResources; ++i) {
            D3D11_SHADER_INPUT_BIND_DESC bd{};
            if (SUCCEEDED(r->GetResourceBindingDesc(i, &bd)) && bd.Type == D3D_SIT_TEXTURE)
                reflection->textures.push_back({bd.Name ? bd.Name : "", static_cast<int32_t>(bd.BindPoint)});
        }
        for (UINT i = 0; i < desc.ConstantBuffers; ++i) {
            ID3D11ShaderReflectionConstantBuffer* cb = r->GetConstantBufferByIndex(i);
            D3D11_SHADER_BUFFER_DESC bd{};
            if (!cb || FAILED(cb->GetDesc(&bd)))
                continue;
            ShaderReflection::ConstantBuffer buffer;
            buffer.name = bd.Name ? bd.Name : "";
            buffer.size = bd.Size;
            std::vector<D3D11_SHADER_VARIABLE_DESC> vars;
            for (UINT v = 0; v < bd.Variables; ++v) {
                D3D11_SHADER_VARIABLE_DESC vd{};
                if (ID3D11ShaderReflectionVariable* var = cb->GetVariableByIndex(v))
                    var->GetDesc(&vd);
                vars.push_back(vd);
            }
            for (UINT v = 0; v < bd.Variables; ++v) {
                ID3D11ShaderReflectionVariable* var = cb->GetVariableByIndex(v);
                if (!var)
                    continue;
                const int64_t start = vars[v].StartOffset;
                const int64_t end = v + 1 < bd.Variables ? vars[v + 1].StartOffset : bd.Size;
                walkType(buffer, var->GetType(), vars[v].Name ? vars[v].Name : "", start, end - start, false);
            }
            reflection->constantBuffers.push_back(std::move(buffer));
        }
        r->Release();
    }
    p.stages[s].reflection = std::move(reflection);
}

const ShaderReflection& Device::getShaderReflection(int32_t shader, ShaderStage stage)
{
    const int s = static_cast<int>(stage);
    if (s < 0 || s > 5)
        return emptyReflection();
    bool group = false;
    Program* p = program(resolveGroup(shader, group));
    if (!p)
        return emptyReflection();
    if (!p->stages[s].reflection)
        reflectStage(*p, s);
    return *p->stages[s].reflection;
}

int32_t Device::resolveGroup(int32_t id, bool& isGroup)
{
    isGroup = id < 0;
    if (!isGroup)
        return id;
    const uint32_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFu;
    if (index >= groups_.groups.size())
        return 0;
    const std::vector<int32_t>& members = groups_.groups[index].members;
    // A variant the group has no member for falls back to its base program.
    const int32_t v = groups_.currentVariant;
    if (members.empty())
        return 0;
    return v >= 0 && static_cast<size_t>(v) < members.size() ? members[static_cast<size_t>(v)] : members[0];
}

void Device::buildUniformTable(Program& p)
{
    if (p.uniforms)
        return;
    p.uniforms = std::make_unique<Program::UniformTable>();
    for (int s = 0; s < 6; ++s) {
        if (!p.stages[s].reflection)
            reflectStage(p, s);
        const ShaderReflection& r = *p.stages[s].reflection;
        for (const ShaderReflection::Texture& t : r.textures)
            p.uniforms->textures[s].push_back({t, 0});
        for (const ShaderReflection::ConstantBuffer& cb : r.constantBuffers) {
            Program::BufferState state;
            state.buffer = cb;
            state.bufferId = createUniformBuffer(cb.size);
            state.shadow.assign(cb.size, 0);
            p.uniforms->buffers[s].push_back(std::move(state));
        }
    }
}

uint32_t Device::constantBufferId(int32_t id, ShaderStage stage, size_t index)
{
    Program* p = program(id);
    const int s = static_cast<int>(stage);
    if (!p || !p->uniforms || s < 0 || s > 5 || index >= p->uniforms->buffers[s].size())
        return 0;
    return p->uniforms->buffers[s][index].bufferId;
}

// -------------------------------------------------------------- uniforms ---

int32_t Device::getUniformLocation(int32_t id, const char* name)
{
    if (id == 0 || !name)
        return -1;
    if (id < 0) {
        const uint32_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFu;
        if (index >= groups_.groups.size())
            return -1;
        DirectX::ShaderGroupHandler::LocationMap map;
        map.name = name;
        for (int32_t member : groups_.groups[index].members)
            map.locations.push_back(getUniformLocation(member, name));
        groups_.groups[index].maps.push_back(std::move(map));
        return static_cast<int32_t>(groups_.groups[index].maps.size() - 1);
    }
    Program* p = program(id);
    if (!p)
        return -1;
    buildUniformTable(*p);
    Program::Location location;
    for (int s = 0; s < 6; ++s) {
        const auto& buffers = p->uniforms->buffers[s];
        bool found = false;
        for (size_t b = 0; b < buffers.size() && !found; ++b)
            for (size_t v = 0; v < buffers[b].buffer.variables.size() && !found; ++v)
                if (buffers[b].buffer.variables[v].name == name) {
                    location.reference[s] = static_cast<int32_t>(b << 24 | v);
                    location.mask |= 1u << s;
                    found = true;
                }
    }
    if (!location.mask)
        return -1;
    p->uniforms->locations.push_back(location);
    return static_cast<int32_t>(p->uniforms->locations.size() - 1);
}

int32_t Device::getSamplerLocation(int32_t id, const char* name)
{
    if (id == 0 || !name)
        return -1;
    if (id < 0) {
        const uint32_t index = static_cast<uint32_t>(id) & 0x7FFFFFFFu;
        if (index >= groups_.groups.size())
            return -1;
        DirectX::ShaderGroupHandler::LocationMap map;
        map.name = name;
        for (int32_t member : groups_.groups[index].members)
            map.locations.push_back(getSamplerLocation(member, name));
        groups_.groups[index].maps.push_back(std::move(map));
        return static_cast<int32_t>(groups_.groups[index].maps.size() - 1);
    }
    Program* p = program(id);
    if (!p)
        return -1;
    buildUniformTable(*p);
    Program::Location location;
    for (int s = 0; s < 6; ++s) {
        const auto& textures = p->uniforms->textures[s];
        for (size_t t = 0; t < textures.size(); ++t)
            if (textures[t].binding.name == name) {
                location.reference[s] = static_cast<int32_t>(t);
                location.mask |= 1u << s;
                break;
            }
    }
    if (!location.mask)
        return -1;
    p->uniforms->locations.push_back(location);
    return static_cast<int32_t>(p->uniforms->locations.size() - 1);
}

namespace {

// A group shader's location for the current variant; -1 when it has none.
int32_t translateLocation(const DirectX::ShaderGroupHandler& groups, int32_t requested, int32_t location)
{
    if (requested >= 0)
        return location;
    const uint32_t index = static_cast<uint32_t>(requested) & 0x7FFFFFFFu;
    if (index >= groups.groups.size() || static_cast<size_t>(location) >= groups.groups[index].maps.size())
        return -1;
    const std::vector<int32_t>& locations = groups.groups[index].maps[static_cast<size_t>(location)].locations;
    const int32_t v = groups.currentVariant;
    return v >= 0 && static_cast<size_t>(v) < locations.size() ? locations[static_cast<size_t>(v)] : -1;
}

} // namespace

void Device::setUniform(int32_t location, UniformType type, const void* data, int32_t count)
{
    if (!boundProgram_ || location < 0 || !data)
        return;
    location = translateLocation(groups_, requestedProgram_, location);
    Program* p = program(boundProgram_);
    if (location < 0 || !p || !p->uniforms || static_cast<size_t>(location) >= p->uniforms->locations.size())
        return;
    const Program::Location& l = p->uniforms->locations[static_cast<size_t>(location)];
    for (int s = 0; s < 6; ++s) {
        if (!(l.mask & (1u << s)))
            continue;
        const uint32_t b = static_cast<uint32_t>(l.reference[s]) >> 24, v = l.reference[s] & 0xFFFFFF;
        auto& buffers = p->uniforms->buffers[s];
        if (b >= buffers.size() || v >= buffers[b].buffer.variables.size())
            continue;
        writeVariable(buffers[b].shadow, buffers[b].dirty, buffers[b].buffer.variables[v], type, data, count);
    }
    dirty_ |= DirtyFlags::ConstantBuffers;
}

void Device::setSampler(int32_t location, int32_t unit)
{
    if (!boundProgram_ || location < 0)
        return;
    location = translateLocation(groups_, requestedProgram_, location);
    Program* p = program(boundProgram_);
    if (location < 0 || !p || !p->uniforms || static_cast<size_t>(location) >= p->uniforms->locations.size())
        return;
    const Program::Location& l = p->uniforms->locations[static_cast<size_t>(location)];
    for (int s = 0; s < 6; ++s)
        if ((l.mask & (1u << s)) && static_cast<size_t>(l.reference[s]) < p->uniforms->textures[s].size())
            p->uniforms->textures[s][static_cast<size_t>(l.reference[s])].unit = unit;
    dirty_ |= DirtyFlags::Textures;
}

void Device::useShader(int32_t id, uint32_t mask)
{
    if (id == 0) {
        requestedProgram_ = boundProgram_ = 0;
        boundStages_ = 0;
        return;
    }
    requestedProgram_ = id;
    bool group = false;
    const int32_t resolved = resolveGroup(id, group);
    Program* p = program(resolved);
    if (!p)
        return;
    if (resolved == boundProgram_ && (mask & 3) == boundStages_)
        return;
    dirty_ |= DirtyFlags::VertexLayout | DirtyFlags::ConstantBuffers;
    boundProgram_ = resolved;
    context_->PSSetShader((mask & 2) ? static_cast<ID3D11PixelShader*>(p->stages[1].shader) : nullptr, nullptr, 0);
    context_->VSSetShader((mask & 1) ? static_cast<ID3D11VertexShader*>(p->stages[0].shader) : nullptr, nullptr, 0);
    boundStages_ = mask & 3;
}

// ---------------------------------------------------------- input layouts ---

uint32_t Device::createVertexDeclaration(int32_t count, const VertexElement* elements)
{
    const uint32_t id = IDevice::createVertexDeclaration(count, elements);
    if (inputLayouts_.size() < declarations_.size())
        inputLayouts_.resize(declarations_.size());
    return id;
}

ID3D11InputLayout* Device::inputLayoutFor(uint32_t declarationId, int32_t programId)
{
    const VertexDeclaration* d = declaration(declarationId);
    Program* p = program(programId);
    if (!d || !p || declarationId > inputLayouts_.size())
        return nullptr;
    ID3D11InputLayout*& slot = inputLayouts_[declarationId - 1][programId];
    if (slot)
        return slot;
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    std::vector<std::string> names;
    names.reserve(static_cast<size_t>(d->count));
    for (int32_t i = 0; i < d->count; ++i) {
        const VertexElement& e = d->elements[i];
        size_t digits = e.name.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(e.name[digits - 1])))
            --digits;
        names.push_back(e.name.substr(0, digits));
        const UINT index = digits < e.name.size() ? static_cast<UINT>(std::stoul(e.name.substr(digits, 9))) : 0;
        elements.push_back({nullptr, index, elementFormat(e.type, e.count), static_cast<UINT>(e.stream),
                            static_cast<UINT>(e.offset),
                            e.divisor ? D3D11_INPUT_PER_INSTANCE_DATA : D3D11_INPUT_PER_VERTEX_DATA,
                            static_cast<UINT>(e.divisor)});
    }
    for (size_t i = 0; i < elements.size(); ++i)
        elements[i].SemanticName = names[i].c_str();
    const std::vector<uint8_t>& code = p->stages[0].bytecode;
    device_->CreateInputLayout(elements.data(), static_cast<UINT>(elements.size()), code.data(), code.size(), &slot);
    return slot;
}

// ----------------------------------------------------------- group shaders ---

int Device::pushShaderVariant(int variant)
{
    groups_.savedVariant = groups_.currentVariant;
    groups_.currentVariant = variant;
    return groups_.savedVariant;
}

int Device::popShaderVariant()
{
    groups_.currentVariant = groups_.savedVariant;
    return groups_.currentVariant;
}

void Device::overrideExtraFragmentShader(int variant, const char* source, ShaderSourceKind kind)
{
    if (!source || variant < 1 || static_cast<size_t>(variant) > groups_.variants.size())
        return;
    groups_.overrides[static_cast<size_t>(variant - 1)] =
        std::make_unique<DirectX::ShaderGroupHandler::Variant>(DirectX::ShaderGroupHandler::Variant{source, kind});
}

int32_t Device::createGroupShader(const char* vertexSource, uint32_t vertexLength, const char* fragmentSource,
                                  uint32_t fragmentLength, ShaderSourceKind kind, const char* name)
{
    const std::string base = name ? std::string(name) : "GroupShader_" + std::to_string(groups_.groups.size());
    const int32_t baseProgram = createShaderProgram(vertexSource, vertexLength, kind, fragmentSource, fragmentLength,
                                                    kind, base.c_str());
    if (!baseProgram) {
        for (auto& o : groups_.overrides)
            o.reset();
        return 0;
    }
    DirectX::ShaderGroupHandler::Group group;
    group.members.push_back(baseProgram);
    bool failed = false;
    for (size_t l = 0; l < groups_.variants.size() && !failed; ++l) {
        const std::string variantName = base + "_" + std::to_string(l);
        std::string source;
        ShaderSourceKind fragmentKind = ShaderSourceKind::Hlsl;
        if (groups_.overrides[l]) {
            source = groups_.overrides[l]->source;
            fragmentKind = groups_.overrides[l]->kind;
        } else if (!groups_.generatePixelShader(this, baseProgram, static_cast<int32_t>(l + 1), fragmentKind, source)) {
            source = groups_.variants[l].source;
            fragmentKind = groups_.variants[l].kind;
        }
        const int32_t member = createShaderProgram(vertexSource, vertexLength, kind, source.c_str(), 0, fragmentKind,
                                                   variantName.c_str());
        if (!member)
            failed = true;
        else
            group.members.push_back(member);
    }
    for (auto& o : groups_.overrides)
        o.reset();
    if (failed) {
        // Members made before the failure would only linger as leaks.
        for (int32_t m : group.members)
            destroyShader(m);
        return 0;
    }
    groups_.groups.push_back(std::move(group));
    return static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(groups_.groups.size() - 1));
}

// ------------------------------------------------- wide lines, point sprites ---

bool Device::ensureExpansion(Program& p, int mode)
{
    const bool hasHull = (p.stageMask & 0x10) != 0, hasDomain = (p.stageMask & 0x20) != 0;
    if (!hasHull && !hasDomain) {
        if (!p.stages[0].reflection)
            reflectStage(p, 0);
        const std::string source = DirectX::passThroughStructures(*p.stages[0].reflection) + kExpansionCommon +
                                   (mode == 2 ? kLineProgram : kPointProgram);
        const int32_t id = static_cast<int32_t>(&p - programs_.records.data()) + 1;
        compileStage(id, ShaderStage::TESSELLATION_CONTROL, source.c_str(), static_cast<uint32_t>(source.size()),
                     mode == 2 ? "line_hull" : "point_hull", 0);
        compileStage(id, ShaderStage::TESSELLATION_EVAL, source.c_str(), static_cast<uint32_t>(source.size()),
                     mode == 2 ? "line_domain" : "point_domain", 0);
        p.expansion = mode;
    }
    return (p.stageMask & 0x30) == 0x30;
}

bool Device::tryWideLines()
{
    if (lineWidth_ == 1.0f)
        return false;
    Program* p = program(boundProgram_);
    if (!p)
        return false;
    if (p->expansion == 1) {
        logWarning("Cannot use the same shader for point sprites and lines with width. Disabling line width.");
        return false;
    }
    if (!ensureExpansion(*p, 2))
        return false;
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    frameWidth_ = f ? static_cast<float>(f->width) : 0.0f;
    frameHeight_ = f ? static_cast<float>(f->height) : 0.0f;
    halfWidth_ = frameWidth_ * 0.5f;
    halfHeight_ = frameHeight_ * 0.5f;
    const float constants[8] = {frameWidth_, frameHeight_, halfWidth_, halfHeight_, lineWidth_, 0, 0, 0};
    updateUniformBuffer(lineBuffer_, constants);
    BufferObject* b = buffers_.get(lineBuffer_);
    ID3D11Buffer* buffer = b ? b->buffer : nullptr;
    context_->HSSetConstantBuffers(0, 1, &buffer);
    context_->HSSetShader(static_cast<ID3D11HullShader*>(p->stages[4].shader), nullptr, 0);
    context_->DSSetShader(static_cast<ID3D11DomainShader*>(p->stages[5].shader), nullptr, 0);
    return true;
}

bool Device::tryPointSprites()
{
    Program* p = program(boundProgram_);
    if (!p)
        return false;
    if (p->expansion > 1) {
        logWarning("Cannot use the same shader for point sprites and lines with width. Disabling point size.");
        return false;
    }
    if (!ensureExpansion(*p, 1))
        return false;
    FrameBufferObject* f = frameBuffers_.get(currentFrameBuffer_);
    frameWidth_ = f ? static_cast<float>(f->width) : 0.0f;
    frameHeight_ = f ? static_cast<float>(f->height) : 0.0f;
    halfWidth_ = frameWidth_ * 0.5f;
    halfHeight_ = frameHeight_ * 0.5f;
    const float constants[8] = {frameWidth_, frameHeight_, halfWidth_, halfHeight_, lineWidth_, 0, 0, 0};
    updateUniformBuffer(lineBuffer_, constants);
    BufferObject* b = buffers_.get(lineBuffer_);
    ID3D11Buffer* buffer = b ? b->buffer : nullptr;
    context_->HSSetConstantBuffers(0, 1, &buffer);
    context_->HSSetShader(static_cast<ID3D11HullShader*>(p->stages[4].shader), nullptr, 0);
    context_->DSSetShader(static_cast<ID3D11DomainShader*>(p->stages[5].shader), nullptr, 0);
    return true;
}

} // namespace DirectX11

// -------------------------------------------------------- group handler ---

namespace DirectX {

using DirectX11::parameterType;
using DirectX11::startsWithNoCase;

ShaderGroupHandler::ShaderGroupHandler()
{
    variants.push_back({"float4 main(InputStruct input) : SV_TARGET { float v = input.position.z; float4 enc = "
                        "frac(float4(1.0, 255.0, 65025.0, 16581375.0) * v); enc -= enc.yzww * float4(1.0 / 255.0, "
                        "1.0 / 255.0, 1.0 / 255.0, 0.0); return enc; }",
                        ShaderSourceKind::Hlsl});
    variants.push_back({"float4 main(InputStruct input) : SV_TARGET { float v = input.position.z * 0.0; return "
                        "v.xxxx; }",
                        ShaderSourceKind::Hlsl});
    overrides.resize(variants.size());
}

std::string inputStructure(const ShaderReflection& r)
{
    std::string s = "struct InputStruct\n{\n";
    for (size_t i = 0; i < r.outputs.size(); ++i) {
        const ShaderReflection::Parameter& p = r.outputs[i];
        s += parameterType(p);
        if (startsWithNoCase(p.name, "SV_POSITION"))
            s += " position : " + p.name;
        else
            s += " shaderGenUnused" + std::to_string(i) + " : " + p.name;
        s += ";\n";
    }
    return s + "};\n";
}

std::string passThroughStructures(const ShaderReflection& r)
{
    std::string vsOutput = "struct vs_output\n{\n", passthrough = "struct passthrough\n{\n", body;
    for (size_t i = 0; i < r.outputs.size(); ++i) {
        const ShaderReflection::Parameter& p = r.outputs[i];
        const std::string type = parameterType(p);
        if (startsWithNoCase(p.name, "SV_POSITION")) {
            vsOutput += type + " position : " + p.name + ";\n";
        } else if (startsWithNoCase(p.name, "TEXCOORD15")) {
            vsOutput += type + " pSize : " + p.name + ";\n";
        } else {
            const std::string line = type + " v" + std::to_string(i) + " : " + p.name + ";\n";
            vsOutput += line;
            passthrough += line;
            body += "output.v" + std::to_string(i) + " = input.v" + std::to_string(i) + ";\n";
        }
    }
    vsOutput += "};\n";
    passthrough += "};\n";
    return vsOutput + passthrough + "void Passthrough(out passthrough output, in vs_output input)\n{\n" + body + "}\n";
}

bool ShaderGroupHandler::generatePixelShader(IDevice* device, int32_t programId, int32_t variantIndex,
                                             ShaderSourceKind& kind, std::string& source)
{
    const ShaderReflection& r = device->getShaderReflection(programId, ShaderStage::VERTEX);
    kind = ShaderSourceKind::Hlsl;
    source.clear();
    if (variantIndex == 1 || variantIndex == 2)
        source = inputStructure(r) + variants[static_cast<size_t>(variantIndex - 1)].source;
    return true;
}

} // namespace DirectX
} // namespace RenderCore
} // namespace Tarv
