#include "StandIn.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>
#include <spirv_cross/spirv_cross.hpp>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

namespace d3d11standin {

namespace {

// ------------------------------------------------------------------- blobs ---

class Blob final : public Com<ID3DBlob> {
public:
    Blob(const void* data, size_t size) : bytes_(size)
    {
        if (data && size)
            std::memcpy(bytes_.data(), data, size);
    }
    void* GetBufferPointer() override { return bytes_.data(); }
    SIZE_T GetBufferSize() override { return bytes_.size(); }

private:
    std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------- bytecode ---

const uint32_t kBytecodeVersion = 1;

void put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void putText(std::vector<uint8_t>& out, const std::string& text)
{
    put32(out, static_cast<uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
    bool u32(uint32_t& v)
    {
        if (static_cast<size_t>(end_ - p_) < 4)
            return false;
        v = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
        p_ += 4;
        return true;
    }
    bool text(std::string& s)
    {
        uint32_t n = 0;
        if (!u32(n) || static_cast<size_t>(end_ - p_) < n)
            return false;
        s.assign(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        return true;
    }
    size_t left() const { return static_cast<size_t>(end_ - p_); }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

std::once_flag gGlslangOnce;

EShLanguage stageOfTarget(const char* target, uint32_t& stage)
{
    static const struct {
        const char* target;
        EShLanguage language;
    } kTargets[] = {{"vs_5_0", EShLangVertex},   {"ps_5_0", EShLangFragment},    {"cs_5_0", EShLangCompute},
                    {"gs_5_0", EShLangGeometry}, {"hs_5_0", EShLangTessControl}, {"ds_5_0", EShLangTessEvaluation}};
    for (uint32_t i = 0; i < 6; ++i)
        if (std::strcmp(target, kTargets[i].target) == 0) {
            stage = i;
            return kTargets[i].language;
        }
    return EShLangCount;
}

HRESULT compileError(const std::string& message, ID3DBlob** errors)
{
    if (errors)
        *errors = makeBlob(message.c_str(), message.size() + 1);
    return E_FAIL;
}

// ------------------------------------------------------------- reflection ---

class ReflectionType final : public ID3D11ShaderReflectionType {
public:
    D3D11_SHADER_TYPE_DESC desc{};
    std::string name;
    std::vector<std::unique_ptr<ReflectionType>> members;
    std::vector<std::string> memberNames;

    HRESULT GetDesc(D3D11_SHADER_TYPE_DESC* out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = desc;
        out->Name = name.empty() ? nullptr : name.c_str();
        return S_OK;
    }
    ID3D11ShaderReflectionType* GetMemberTypeByIndex(UINT index) override
    {
        return index < members.size() ? members[index].get() : nullptr;
    }
    LPCSTR GetMemberTypeName(UINT index) override
    {
        return index < memberNames.size() ? memberNames[index].c_str() : nullptr;
    }
};

class ReflectionVariable final : public ID3D11ShaderReflectionVariable {
public:
    D3D11_SHADER_VARIABLE_DESC desc{};
    std::string name;
    ReflectionType type;

    HRESULT GetDesc(D3D11_SHADER_VARIABLE_DESC* out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = desc;
        out->Name = name.c_str();
        return S_OK;
    }
    ID3D11ShaderReflectionType* GetType() override { return &type; }
};

class ReflectionBuffer final : public ID3D11ShaderReflectionConstantBuffer {
public:
    std::string name;
    UINT size = 0;
    bool valid = true;
    std::vector<std::unique_ptr<ReflectionVariable>> variables;

    HRESULT GetDesc(D3D11_SHADER_BUFFER_DESC* out) override
    {
        if (!out || !valid)
            return E_FAIL;
        *out = D3D11_SHADER_BUFFER_DESC{name.c_str(), 0, static_cast<UINT>(variables.size()), size, 0};
        return S_OK;
    }
    ID3D11ShaderReflectionVariable* GetVariableByIndex(UINT index) override
    {
        return index < variables.size() ? variables[index].get() : nullptr;
    }
};

struct Binding {
    std::string name;
    D3D_SHADER_INPUT_TYPE type;
    UINT bindPoint;
};

class Reflection final : public Com<ID3D11ShaderReflection> {
public:
    std::vector<SignatureEntry> inputs, outputs;
    std::vector<Binding> bindings;
    std::vector<std::unique_ptr<ReflectionBuffer>> buffers;
    ReflectionBuffer invalid;

    Reflection() { invalid.valid = false; }

    HRESULT GetDesc(D3D11_SHADER_DESC* out) override
    {
        if (!out)
            return E_INVALIDARG;
        *out = D3D11_SHADER_DESC{0x50, "stand-in", 0, static_cast<UINT>(buffers.size()),
                                 static_cast<UINT>(bindings.size()), static_cast<UINT>(inputs.size()),
                                 static_cast<UINT>(outputs.size())};
        return S_OK;
    }
    ID3D11ShaderReflectionConstantBuffer* GetConstantBufferByIndex(UINT index) override
    {
        return index < buffers.size() ? buffers[index].get() : &invalid;
    }
    HRESULT GetResourceBindingDesc(UINT index, D3D11_SHADER_INPUT_BIND_DESC* out) override
    {
        if (!out || index >= bindings.size())
            return E_INVALIDARG;
        *out = D3D11_SHADER_INPUT_BIND_DESC{bindings[index].name.c_str(), bindings[index].type,
                                            bindings[index].bindPoint, 1, 0, 0, 0, 0};
        return S_OK;
    }
    HRESULT GetInputParameterDesc(UINT index, D3D11_SIGNATURE_PARAMETER_DESC* out) override
    {
        return parameter(inputs, index, out);
    }
    HRESULT GetOutputParameterDesc(UINT index, D3D11_SIGNATURE_PARAMETER_DESC* out) override
    {
        return parameter(outputs, index, out);
    }

private:
    void* query(REFIID riid) override
    {
        return riid == IID_ID3D11ShaderReflection ? static_cast<ID3D11ShaderReflection*>(this)
                                                  : Com<ID3D11ShaderReflection>::query(riid);
    }
    static HRESULT parameter(const std::vector<SignatureEntry>& list, UINT index, D3D11_SIGNATURE_PARAMETER_DESC* out)
    {
        if (!out || index >= list.size())
            return E_INVALIDARG;
        const SignatureEntry& e = list[index];
        *out = D3D11_SIGNATURE_PARAMETER_DESC{e.semantic.c_str(), e.index, index, 0,
                                              static_cast<D3D_REGISTER_COMPONENT_TYPE>(e.componentType), e.mask,
                                              e.mask, 0, 0};
        return S_OK;
    }
};

const char* builtinSemantic(spv::BuiltIn b)
{
    switch (b) {
    case spv::BuiltInPosition:
    case spv::BuiltInFragCoord: return "SV_Position";
    case spv::BuiltInVertexIndex: return "SV_VertexID";
    case spv::BuiltInInstanceIndex: return "SV_InstanceID";
    case spv::BuiltInFragDepth: return "SV_Depth";
    case spv::BuiltInFrontFacing: return "SV_IsFrontFace";
    case spv::BuiltInTessLevelOuter: return "SV_TessFactor";
    case spv::BuiltInTessLevelInner: return "SV_InsideTessFactor";
    case spv::BuiltInTessCoord: return "SV_DomainLocation";
    case spv::BuiltInInvocationId: return "SV_OutputControlPointID";
    case spv::BuiltInPrimitiveId: return "SV_PrimitiveID";
    case spv::BuiltInSampleId: return "SV_SampleIndex";
    default: return nullptr;
    }
}

void splitSemantic(const std::string& full, SignatureEntry& e)
{
    size_t digits = full.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(full[digits - 1])))
        --digits;
    e.semantic = full.substr(0, digits);
    e.index = digits < full.size() ? static_cast<uint32_t>(std::stoul(full.substr(digits, 9))) : 0;
}

uint32_t componentType(const spirv_cross::SPIRType& t)
{
    switch (t.basetype) {
    case spirv_cross::SPIRType::Float: return D3D_REGISTER_COMPONENT_FLOAT32;
    case spirv_cross::SPIRType::Int: return D3D_REGISTER_COMPONENT_SINT32;
    case spirv_cross::SPIRType::UInt:
    case spirv_cross::SPIRType::Boolean: return D3D_REGISTER_COMPONENT_UINT32;
    default: return D3D_REGISTER_COMPONENT_UNKNOWN;
    }
}

D3D_SHADER_VARIABLE_TYPE variableType(const spirv_cross::SPIRType& t)
{
    switch (t.basetype) {
    case spirv_cross::SPIRType::Float: return D3D_SVT_FLOAT;
    case spirv_cross::SPIRType::Half: return D3D_SVT_MIN16FLOAT;
    case spirv_cross::SPIRType::Int: return D3D_SVT_INT;
    case spirv_cross::SPIRType::Short: return D3D_SVT_MIN16INT;
    case spirv_cross::SPIRType::UInt: return D3D_SVT_UINT;
    case spirv_cross::SPIRType::UShort: return D3D_SVT_MIN16UINT;
    case spirv_cross::SPIRType::UByte: return D3D_SVT_UINT8;
    case spirv_cross::SPIRType::Boolean: return D3D_SVT_BOOL;
    case spirv_cross::SPIRType::Double: return D3D_SVT_DOUBLE;
    default: return D3D_SVT_VOID;
    }
}

std::string typeName(const spirv_cross::Compiler& compiler, const spirv_cross::SPIRType& t, D3D_SHADER_VARIABLE_TYPE v)
{
    if (t.basetype == spirv_cross::SPIRType::Struct)
        return compiler.get_name(t.self);
    std::string base = v == D3D_SVT_FLOAT ? "float" : v == D3D_SVT_INT ? "int" : v == D3D_SVT_BOOL ? "bool"
                                                                          : v == D3D_SVT_UINT ? "uint" : "";
    if (t.columns > 1)
        return base + std::to_string(t.vecsize) + "x" + std::to_string(t.columns);
    if (t.vecsize > 1)
        return base + std::to_string(t.vecsize);
    return base;
}

// Size in a constant buffer under the HLSL rules: the last array element is
// not padded out to its stride.
uint32_t declaredSize(const spirv_cross::Compiler& compiler, const spirv_cross::SPIRType& type, uint32_t arrayStride,
                      uint32_t elementSize)
{
    if (type.array.empty())
        return elementSize;
    uint32_t count = 1;
    for (uint32_t n : type.array)
        count *= n;
    return count ? (count - 1) * arrayStride + elementSize : 0;
}

void describeType(const spirv_cross::Compiler& compiler, const spirv_cross::SPIRType& type, uint32_t offset,
                  bool rowMajor, bool isBool, ReflectionType& out)
{
    D3D_SHADER_VARIABLE_TYPE v = variableType(type);
    if (isBool && v == D3D_SVT_UINT)
        v = D3D_SVT_BOOL;
    out.desc.Type = v;
    out.desc.Offset = offset;
    out.desc.Elements = type.array.empty() ? 0 : type.array[0];
    if (type.basetype == spirv_cross::SPIRType::Struct) {
        out.desc.Class = D3D_SVC_STRUCT;
        out.desc.Type = D3D_SVT_VOID;
        out.desc.Members = static_cast<UINT>(type.member_types.size());
        for (uint32_t i = 0; i < type.member_types.size(); ++i) {
            const spirv_cross::SPIRType& m = compiler.get_type(type.member_types[i]);
            auto member = std::make_unique<ReflectionType>();
            const bool memberRowMajor = compiler.has_member_decoration(type.self, i, spv::DecorationRowMajor);
            describeType(compiler, m, compiler.type_struct_member_offset(type, i), memberRowMajor, false, *member);
            out.memberNames.push_back(compiler.get_member_name(type.self, i));
            out.members.push_back(std::move(member));
        }
    } else if (type.columns > 1) {
        // SPIR-V counts columns; HLSL's float3x4 has 3 rows. A row-major
        // decoration in SPIR-V is the HLSL default (column_major) turned over.
        out.desc.Class = rowMajor ? D3D_SVC_MATRIX_COLUMNS : D3D_SVC_MATRIX_ROWS;
        out.desc.Rows = type.vecsize;
        out.desc.Columns = type.columns;
    } else {
        out.desc.Class = type.vecsize > 1 ? D3D_SVC_VECTOR : D3D_SVC_SCALAR;
        out.desc.Rows = 1;
        out.desc.Columns = type.vecsize;
    }
    out.name = typeName(compiler, type, out.desc.Type);
}

void signature(const spirv_cross::Compiler& compiler, const std::vector<spirv_cross::VariableID>& ids,
               spv::StorageClass storage, std::vector<SignatureEntry>& list)
{
    for (spirv_cross::VariableID id : ids) {
        if (compiler.get_storage_class(id) != storage)
            continue;
        if (compiler.has_decoration(id, spv::DecorationPatch))
            continue;  // patch constants form a signature of their own
        SignatureEntry e;
        std::string semantic = compiler.get_decoration_string(id, spv::DecorationUserSemantic);
        if (compiler.has_decoration(id, spv::DecorationBuiltIn)) {
            const char* b = builtinSemantic(static_cast<spv::BuiltIn>(compiler.get_decoration(id, spv::DecorationBuiltIn)));
            if (!b)
                continue;
            if (semantic.empty())
                semantic = b;
            e.systemValue = true;
        }
        if (semantic.empty())
            semantic = "TEXCOORD" + std::to_string(compiler.get_decoration(id, spv::DecorationLocation));
        splitSemantic(semantic, e);
        if (e.semantic.size() > 3 && (e.semantic.compare(0, 3, "SV_") == 0 || e.semantic.compare(0, 3, "sv_") == 0))
            e.systemValue = true;
        const spirv_cross::SPIRType& t = compiler.get_type_from_variable(id);
        e.componentType = componentType(t);
        e.mask = static_cast<uint8_t>((1u << std::min<uint32_t>(t.vecsize, 4)) - 1);
        list.push_back(e);
    }
}

bool reflect(const Bytecode& code, Reflection& out, std::string& why)
{
    try {
        spirv_cross::Compiler compiler(code.spirv);
        const auto entries = compiler.get_entry_points_and_stages();
        if (entries.empty()) {
            why = "no entry point";
            return false;
        }
        const spirv_cross::SPIREntryPoint& entry = compiler.get_entry_point(entries[0].name, entries[0].execution_model);
        std::vector<spirv_cross::VariableID> interface(entry.interface_variables.begin(),
                                                       entry.interface_variables.end());
        signature(compiler, interface, spv::StorageClassInput, out.inputs);
        signature(compiler, interface, spv::StorageClassOutput, out.outputs);

        const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
        auto binding = [&](const spirv_cross::Resource& r, D3D_SHADER_INPUT_TYPE type) {
            out.bindings.push_back({compiler.get_name(r.id).empty() ? r.name : compiler.get_name(r.id), type,
                                    compiler.get_decoration(r.id, spv::DecorationBinding)});
        };
        for (const auto& r : resources.separate_samplers)
            binding(r, D3D_SIT_SAMPLER);
        for (const auto& r : resources.separate_images)
            binding(r, D3D_SIT_TEXTURE);
        for (const auto& r : resources.sampled_images)
            binding(r, D3D_SIT_TEXTURE);
        for (const auto& r : resources.uniform_buffers) {
            const spirv_cross::SPIRType& type = compiler.get_type(r.base_type_id);
            std::string name = compiler.get_name(r.base_type_id);
            if (name.empty())
                name = r.name;
            if (name == "$Global")
                name = "$Globals";
            out.bindings.push_back({name, D3D_SIT_CBUFFER, compiler.get_decoration(r.id, spv::DecorationBinding)});
            auto buffer = std::make_unique<ReflectionBuffer>();
            buffer->name = name;
            buffer->size = (static_cast<uint32_t>(compiler.get_declared_struct_size(type)) + 15u) & ~15u;
            for (uint32_t i = 0; i < type.member_types.size(); ++i) {
                const spirv_cross::SPIRType& m = compiler.get_type(type.member_types[i]);
                auto v = std::make_unique<ReflectionVariable>();
                v->name = compiler.get_member_name(type.self, i);
                const uint32_t offset = compiler.type_struct_member_offset(type, i);
                const uint32_t stride = m.array.empty() ? 0 : compiler.type_struct_member_array_stride(type, i);
                uint32_t element = static_cast<uint32_t>(compiler.get_declared_struct_member_size(type, i));
                if (!m.array.empty()) {
                    uint32_t count = 1;
                    for (uint32_t n : m.array)
                        count *= n;
                    element = count ? element / count : 0;
                    if (m.basetype != spirv_cross::SPIRType::Struct && m.columns <= 1)
                        element = m.vecsize * (m.width / 8);
                }
                v->desc.StartOffset = offset;
                v->desc.Size = declaredSize(compiler, m, stride, element);
                bool isBool = false;
                for (const std::string& b : code.boolNames)
                    isBool = isBool || b == v->name;
                const bool rowMajor = compiler.has_member_decoration(type.self, i, spv::DecorationRowMajor);
                describeType(compiler, m, 0, rowMajor, isBool, v->type);
                buffer->variables.push_back(std::move(v));
            }
            out.buffers.push_back(std::move(buffer));
        }
        return true;
    } catch (const std::exception& e) {
        why = e.what();
        return false;
    }
}

} // namespace

ID3DBlob* makeBlob(const void* data, size_t size)
{
    return new Blob(data, size);
}

std::vector<uint8_t> writeBytecode(const Bytecode& code)
{
    std::vector<uint8_t> out = {'D', 'X', 'B', 'C'};
    put32(out, kBytecodeVersion);
    put32(out, code.stage);
    put32(out, code.flags);
    putText(out, code.entryPoint);
    put32(out, static_cast<uint32_t>(code.boolNames.size()));
    for (const std::string& b : code.boolNames)
        putText(out, b);
    put32(out, static_cast<uint32_t>(code.spirv.size()));
    for (uint32_t w : code.spirv)
        put32(out, w);
    return out;
}

bool readBytecode(const void* data, size_t length, Bytecode& code, std::string* why)
{
    auto failWith = [&](const char* text) {
        if (why)
            *why = text;
        return false;
    };
    if (!data || length < 8 || std::memcmp(data, "DXBC", 4) != 0)
        return failWith("not shader bytecode");
    Reader in(static_cast<const uint8_t*>(data) + 4, length - 4);
    uint32_t version = 0, names = 0, words = 0;
    if (!in.u32(version) || version != kBytecodeVersion)
        return failWith("unknown bytecode version");
    if (!in.u32(code.stage) || code.stage > 5 || !in.u32(code.flags) || !in.text(code.entryPoint) || !in.u32(names))
        return failWith("truncated bytecode header");
    if (names > in.left() / 4)
        return failWith("truncated bytecode header");
    code.boolNames.resize(names);
    for (std::string& b : code.boolNames)
        if (!in.text(b))
            return failWith("truncated bytecode header");
    if (!in.u32(words) || words != in.left() / 4 || in.left() % 4 != 0 || words < 5)
        return failWith("truncated bytecode body");
    code.spirv.resize(words);
    for (uint32_t& w : code.spirv)
        in.u32(w);
    // The SPIR-V itself is checked before anything reads it.
    spvtools::SpirvTools tools(SPV_ENV_UNIVERSAL_1_0);
    tools.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    if (!tools.Validate(code.spirv))
        return failWith("invalid SPIR-V in the bytecode");
    return true;
}

bool inputSignature(const void* data, size_t length, std::vector<SignatureEntry>& inputs)
{
    Bytecode code;
    if (!readBytecode(data, length, code))
        return false;
    Reflection r;
    std::string why;
    if (!reflect(code, r, why))
        return false;
    inputs = r.inputs;
    return true;
}

} // namespace d3d11standin

using namespace d3d11standin;

HRESULT D3DCreateBlob(SIZE_T size, ID3DBlob** blob)
{
    if (!blob)
        return E_INVALIDARG;
    *blob = makeBlob(nullptr, size);
    return S_OK;
}

HRESULT D3DCompile(const void* source, SIZE_T length, LPCSTR, const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                   LPCSTR entryPoint, LPCSTR target, UINT flags1, UINT, ID3DBlob** code, ID3DBlob** errors)
{
    if (code)
        *code = nullptr;
    if (errors)
        *errors = nullptr;
    if (!source || !entryPoint || !target || !code)
        return E_INVALIDARG;
    if (include)
        return compileError("error: include handlers are not supported\n", errors);
    Bytecode out;
    const EShLanguage language = stageOfTarget(target, out.stage);
    if (language == EShLangCount)
        return compileError(std::string("error X3501: unknown target '") + target + "'\n", errors);
    std::call_once(gGlslangOnce, [] { glslang::InitializeProcess(); });

    std::string preamble;
    for (const D3D_SHADER_MACRO* d = defines; d && d->Name; ++d)
        preamble += std::string("#define ") + d->Name + " " + (d->Definition ? d->Definition : "") + "\n";
    const std::string text(static_cast<const char*>(source), length);

    glslang::TShader shader(language);
    const char* strings[] = {text.c_str()};
    const int lengths[] = {static_cast<int>(text.size())};
    shader.setStringsWithLengths(strings, lengths, 1);
    shader.setPreamble(preamble.c_str());
    shader.setEntryPoint(entryPoint);
    shader.setSourceEntryPoint(entryPoint);
    shader.setEnvInput(glslang::EShSourceHlsl, language, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEnvTargetHlslFunctionality1();
    shader.setHlslIoMapping(true);
    shader.setAutoMapBindings(true);
    shader.setAutoMapLocations(true);
    const EShMessages messages =
        static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslOffsets);
    if (!shader.parse(GetDefaultResources(), 100, false, messages))
        return compileError(shader.getInfoLog(), errors);
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(messages) || !program.mapIO())
        return compileError(program.getInfoLog(), errors);
    // SPIR-V keeps bool uniforms as integers; the bytecode remembers which were bool.
    if (program.buildReflection(EShReflectionDefault)) {
        for (int i = 0; i < program.getNumUniformVariables(); ++i) {
            const glslang::TObjectReflection& u = program.getUniform(i);
            if (u.glDefineType >= 0x8B56 && u.glDefineType <= 0x8B59) {
                std::string name = u.name;
                const size_t dot = name.rfind('.');
                if (dot != std::string::npos)
                    name = name.substr(dot + 1);
                const size_t bracket = name.find('[');
                if (bracket != std::string::npos)
                    name = name.substr(0, bracket);
                out.boolNames.push_back(name);
            }
        }
    }
    glslang::TIntermediate* intermediate = program.getIntermediate(language);
    if (!intermediate)
        return compileError("error: nothing was compiled\n", errors);
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.generateDebugInfo = false;
    options.disableOptimizer = true;
    options.validate = false;
    glslang::GlslangToSpv(*intermediate, out.spirv, &logger, &options);
    if (out.spirv.empty())
        return compileError("error: no SPIR-V was produced\n" + logger.getAllMessages(), errors);
    out.flags = flags1;
    out.entryPoint = entryPoint;
    const std::vector<uint8_t> bytes = writeBytecode(out);
    *code = makeBlob(bytes.data(), bytes.size());
    return S_OK;
}

HRESULT D3DReflect(const void* bytecode, SIZE_T length, REFIID riid, void** reflector)
{
    if (!reflector)
        return E_INVALIDARG;
    *reflector = nullptr;
    if (riid != IID_ID3D11ShaderReflection)
        return E_NOINTERFACE;
    Bytecode code;
    if (!readBytecode(bytecode, length, code))
        return E_INVALIDARG;
    auto* r = new Reflection();
    std::string why;
    if (!reflect(code, *r, why)) {
        r->Release();
        return E_FAIL;
    }
    *reflector = static_cast<ID3D11ShaderReflection*>(r);
    return S_OK;
}
