#include "shaderconverter/ShaderConverter.h"

#include "RenderCore/Types.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv_cross/spirv_glsl.hpp>
#include <spirv_cross/spirv_hlsl.hpp>
#include <spirv_cross/spirv_msl.hpp>
#include <xxhash.h>

#include <cstring>
#include <memory>

namespace Tarv {
namespace RenderCore {
namespace ShaderConverter {

// ---------------------------------------------------------------- cache ---

bool Cache::lookupText(const std::string& key, std::string& text)
{
    std::vector<uint8_t> bytes;
    if (!lookup(key, bytes))
        return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

void Cache::storeText(const std::string& key, const std::string& text)
{
    store(key, std::vector<uint8_t>(text.begin(), text.end()));
}

CacheKey::CacheKey(const char* prefix, int64_t seed)
{
    XXH64_state_t* s = XXH64_createState();
    XXH64_reset(s, static_cast<XXH64_hash_t>(seed));
    if (prefix)
        XXH64_update(s, prefix, std::strlen(prefix));
    state_ = s;
}

CacheKey::~CacheKey()
{
    XXH64_freeState(static_cast<XXH64_state_t*>(state_));
}

void CacheKey::update(const void* bytes, size_t length)
{
    XXH64_update(static_cast<XXH64_state_t*>(state_), bytes, length);
}

void CacheKey::updateInt(int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    const uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    update(le, 4);
}

std::string CacheKey::toString() const
{
    return std::to_string(
        static_cast<unsigned long long>(XXH64_digest(static_cast<const XXH64_state_t*>(state_))));
}

// ------------------------------------------------------------ converter ---

namespace {

const char* kVersionHead = "#version 450\n\n";
const char* kVersionLine = "#version 450\n";
const char* kTextureDefinitions = "#define texture2D texture\n\n#define textureCube texture\n\n#define textureCubeLod "
                                  "textureLod\n\n#define shadow2D texture\n\n";
const char* kFragColor = "#define gl_FragColor Tarv_FragColor\n\nlayout(location = 0) out vec4 Tarv_FragColor;\n\n";
const char* kPointCoord = "#define gl_PointCoord Tarv_PointCoord\n\n layout(location = 15) in vec2 Tarv_PointCoord;\n\n";
const char* kPointSize = "#define gl_PointSize Tarv_PointSize\n\n layout(location = 15) out float Tarv_PointSize;\n\n";

const char* kHlslPreamble = "#define RC_FULLSCREEN_VERTICAL_FLIP 1\n#define RC_NDC_2x2x1 1\n#define RC_HLSL_COMPILE "
                            "1\n#define RC_DX_COMPILE 1\n#define RC_SPIRV_COMPILE 1\n#define RC_DX11_COMPILE "
                            "1\n#define SUPPORT_DEPTH_TEXTURE 1\n#define SUPPORT_SHADOW_SAMPLER 1\n#define "
                            "RC_INTEGER_ATTRIBUTES 1\n";
const char* kMslPreamble = "#define RC_FULLSCREEN_VERTICAL_FLIP 1\n#define RC_NDC_2x2x1 1\n#define RC_MTL_COMPILE "
                           "1\n#define RC_MSL_COMPILE 1\n#define RC_SPIRV_COMPILE 1\n#define SUPPORT_DEPTH_TEXTURE "
                           "1\n#define SUPPORT_SHADOW_SAMPLER 1\n";
const char* kVulkanPreamble = "#define RC_FULLSCREEN_VERTICAL_FLIP 1\n#define RC_VK_COMPILE 1\n#define "
                              "RC_SPIRV_COMPILE 1\n#define RC_NDC_2x2x1 1\n#define SUPPORT_SHADOW_SAMPLER 1\n#define "
                              "SUPPORT_DEPTH_TEXTURE 1\n#define RC_INTEGER_ATTRIBUTES 1\n";

bool gInitialised = false;

struct ConversionContext {
    int32_t highestVersion = 0;
    std::vector<std::unique_ptr<glslang::TShader>> stages;
    std::unique_ptr<glslang::TProgram> program = std::make_unique<glslang::TProgram>();

    ~ConversionContext()
    {
        program.reset();  // the program refers to the stages: release it first
        stages.clear();
    }
};

EShLanguage toGlslang(int32_t stage)
{
    switch (stage) {
    case 0: return EShLangVertex;
    case 1: return EShLangFragment;
    case 2: return EShLangCompute;
    case 3: return EShLangGeometry;
    case 4: return EShLangTessControl;
    case 5: return EShLangTessEvaluation;
    }
    return EShLangCount;
}

bool parseStage(EShLanguage stage, const std::string& source, int32_t kind, const std::string& preamble,
                int32_t target, LocationMap& inputs, LocationMap& outputs, ConversionContext& context)
{
    context.stages.push_back(std::make_unique<glslang::TShader>(stage));
    glslang::TShader& shader = *context.stages.back();

    std::string pre = preamble;
    if (pre.empty()) {
        if (target == TargetHlsl)
            pre = kHlslPreamble;
        else if (target == TargetMsl)
            pre = kMslPreamble;
        else if (target == TargetVulkan)
            pre = kVulkanPreamble;
    }
    shader.setPreamble(pre.c_str());

    std::string text;
    if (kind == kGlslVerbatim) {
        text = source;
    } else {
        text = kVersionHead;
        text += kTextureDefinitions;
        if (stage == EShLangFragment) {
            text += kFragColor;
            if (target == TargetHlsl && source.find("gl_PointCoord") != std::string::npos)
                text += kPointCoord;
        } else if (target == TargetHlsl && source.find("gl_PointSize") != std::string::npos) {
            text += kPointSize;
        }
        text += source;
    }
    const char* strings[] = {text.c_str()};
    shader.setStrings(strings, 1);
    shader.setEntryPoint("main");

    const TBuiltInResource* resources = GetDefaultResources();
    glslang::TShader::ForbidIncluder includer;
    std::string preprocessed;
    if (!shader.preprocess(resources, 110, ECoreProfile, false, true,
                           static_cast<EShMessages>(EShMsgRelaxedErrors | EShMsgOnlyPreprocessor), &preprocessed,
                           includer))
        logError("%s", shader.getInfoLog());

    int32_t version = 0;
    size_t at = 0, length = 0;
    if (findVersionDirective(preprocessed, version, at, length)) {
        // Only a version line the source brought counts: a body gets the
        // converter's own 450 head, which says nothing about the source.
        if (kind == kGlslVerbatim && version > context.highestVersion)
            context.highestVersion = version;
        std::string replacement = kVersionLine;
        if (kind == kGlslVerbatim && stage == EShLangFragment && version < 130) {
            replacement += kFragColor;
            replacement += kTextureDefinitions;
        }
        preprocessed.replace(at, length, replacement);
    } else {
        if (kind == kGlslVerbatim)
            logWarning("Shader source specified as GLSL_VERBATIM, but code lacks #version statement!");
        preprocessed.insert(0, kVersionHead);
    }

    if (target == TargetVulkan) {
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    } else {
        shader.setEnvInput(glslang::EShSourceGlsl, stage, glslang::EShClientOpenGL, 100);
        shader.setEnvClient(glslang::EShClientOpenGL, glslang::EShTargetOpenGL_450);
        shader.setAutoMapLocations(true);
        shader.setAutoMapBindings(true);
    }
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);

    if (!assignLegacyInputLocations(preprocessed, stage == EShLangVertex ? Pattern::Attribute : Pattern::Varying,
                                    inputs))
        assignInterfaceLocations(preprocessed, Pattern::In, inputs, "in");
    assignVaryingOutputLocations(preprocessed, Pattern::Varying, outputs);
    if (target != TargetGlsl)
        assignSamplerBindings(preprocessed, Pattern::UniformSampler);
    if (target == TargetMsl || target == TargetVulkan)
        gatherUniformBlocks(stage, preprocessed);
    if (stage == EShLangVertex && outputs.empty())
        assignInterfaceLocations(preprocessed, Pattern::Out, outputs, "out");

    const char* rewritten[] = {preprocessed.c_str()};
    shader.setStrings(rewritten, 1);
    if (!shader.parse(resources, 110, ENoProfile, false, true, EShMsgRelaxedErrors, includer)) {
        logError("%s", shader.getInfoLog());
        return false;
    }
    context.program->addShader(&shader);
    return true;
}

bool linkProgram(glslang::TProgram& program)
{
    if (!program.link(EShMsgDefault) || !program.mapIO()) {
        logError("%s", program.getInfoLog());
        return false;
    }
    return true;
}

// False when there is no output for the target; SPIRV-Cross failures are
// reported and turned into false rather than escaping to the device.
bool spirvToTarget(glslang::TProgram& program, EShLanguage stage, const LocationMap& locations, int32_t target,
                   std::string& out, int32_t version)
{
    glslang::TIntermediate* intermediate = program.getIntermediate(stage);
    if (!intermediate)
        return false;
    std::vector<uint32_t> spirv;
    spv::SpvBuildLogger logger;
    glslang::SpvOptions options;
    options.generateDebugInfo = true;
    options.disableOptimizer = false;
    options.optimizeSize = false;
    options.disassemble = false;
    options.validate = true;
    glslang::GlslangToSpv(*intermediate, spirv, &logger, &options);
    if (spirv.empty())
        return false;

    try {
        if (target == TargetGlsl) {
            spirv_cross::CompilerGLSL compiler(std::move(spirv));
            spirv_cross::CompilerGLSL::Options o = compiler.get_common_options();
            o.version = version > 0 ? static_cast<uint32_t>(version) : 450u;
            o.es = false;
            o.enable_420pack_extension = false;
            compiler.set_common_options(o);
            // The automatic mapping gave loose uniforms locations and bindings
            // per stage; in one OpenGL program they would collide across
            // stages, and a binding is only valid on opaque types. The device
            // looks uniforms up by name, so the driver may place them.
            for (spirv_cross::VariableID id : compiler.get_active_interface_variables()) {
                if (compiler.get_storage_class(id) != spv::StorageClassUniformConstant)
                    continue;
                compiler.unset_decoration(id, spv::DecorationLocation);
                const spirv_cross::SPIRType& type = compiler.get_type_from_variable(id);
                if (type.basetype != spirv_cross::SPIRType::SampledImage &&
                    type.basetype != spirv_cross::SPIRType::Image && type.basetype != spirv_cross::SPIRType::Sampler)
                    compiler.unset_decoration(id, spv::DecorationBinding);
            }
            out = compiler.compile();
            return true;
        }
        if (target == TargetHlsl) {
            spirv_cross::CompilerHLSL compiler(std::move(spirv));
            for (const auto& entry : locations) {
                spirv_cross::HLSLVertexAttributeRemap remap;
                remap.location = static_cast<uint32_t>(entry.second);
                remap.semantic = entry.first;
                compiler.add_vertex_attribute_remap(remap);
            }
            spirv_cross::CompilerHLSL::Options o = compiler.get_hlsl_options();
            o.shader_model = 50;
            o.point_size_compat = true;
            o.point_coord_compat = true;
            o.support_nonzero_base_vertex_base_instance = false;
            compiler.set_hlsl_options(o);
            std::string text = compiler.compile();
            const std::string from = "uniform float4x4", to = "uniform row_major float4x4";
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
            out = std::move(text);
            return true;
        }
        if (target == TargetMsl) {
            spirv_cross::CompilerMSL compiler(std::move(spirv));
            spirv_cross::CompilerMSL::Options o;
            o.platform = spirv_cross::CompilerMSL::Options::iOS;
            o.msl_version = 10200;
            o.texel_buffer_texture_width = 4096;
            o.swizzle_buffer_index = 30;
            o.indirect_params_buffer_index = 29;
            o.shader_output_buffer_index = 28;
            o.shader_patch_output_buffer_index = 27;
            o.shader_tess_factor_buffer_index = 26;
            o.buffer_size_buffer_index = 25;
            o.view_mask_buffer_index = 24;
            o.shader_input_wg_index = 0;
            o.device_index = 0;
            o.enable_point_size_builtin = true;
            compiler.set_msl_options(o);
            const spv::ExecutionModel model = compiler.get_execution_model();
            const spirv_cross::ShaderResources resources = compiler.get_shader_resources();
            for (const auto& buffer : resources.uniform_buffers) {
                spirv_cross::MSLResourceBinding binding;
                binding.stage = model;
                binding.desc_set = compiler.get_decoration(buffer.id, spv::DecorationDescriptorSet);
                binding.binding = compiler.get_decoration(buffer.id, spv::DecorationBinding);
                binding.msl_buffer = binding.binding;
                binding.msl_texture = 0;
                binding.msl_sampler = 0;
                compiler.add_msl_resource_binding(binding);
            }
            out = compiler.compile();
            return true;
        }
    } catch (const spirv_cross::CompilerError& e) {
        logError("%s", e.what());
        return false;
    } catch (const std::exception& e) {
        logError("%s", e.what());
        return false;
    }
    return false;
}

bool emits(int32_t target)
{
    return target == TargetGlsl || target == TargetHlsl || target == TargetMsl;
}

// Emission for a pair: only targets that have an output can fail it.
bool emitPair(glslang::TProgram& program, LocationMap& vertexInputs, int32_t target, int32_t version,
              std::string& vertexOut, std::string& fragmentOut)
{
    if (!emits(target))
        return true;
    LocationMap none;
    return spirvToTarget(program, EShLangVertex, vertexInputs, target, vertexOut, version) &&
           spirvToTarget(program, EShLangFragment, none, target, fragmentOut, version);
}

} // namespace

void initialize()
{
    if (!gInitialised)
        gInitialised = glslang::InitializeProcess();
}

bool compileToSpirv(LocationMap& vertexInputLocations, const std::string& vertexSource,
                    const std::string& fragmentSource, int32_t kind, int32_t target, std::string& vertexOut,
                    std::string& fragmentOut)
{
    initialize();
    ConversionContext context;
    LocationMap varyings, fragmentOutputs;
    if (!parseStage(EShLangVertex, vertexSource, kind, std::string(), target, vertexInputLocations, varyings,
                    context))
        return false;
    if (!parseStage(EShLangFragment, fragmentSource, kind, std::string(), target, varyings, fragmentOutputs,
                    context))
        return false;
    if (!linkProgram(*context.program))
        return false;
    return emitPair(*context.program, vertexInputLocations, target, 0, vertexOut, fragmentOut);
}

bool convertPairCached(Cache* const* cacheSlot, const std::string& vertexSource, const std::string& fragmentSource,
                       int32_t kind, int32_t target, std::string& vertexOut, std::string& fragmentOut)
{
    CacheKey vertexKey("Convert - vs", 2);
    vertexKey.update(vertexSource);
    vertexKey.updateInt(kind);
    vertexKey.updateInt(target);
    CacheKey fragmentKey("Convert - fs", 2);
    fragmentKey.update(fragmentSource);
    fragmentKey.update(vertexSource);
    fragmentKey.updateInt(kind);
    fragmentKey.updateInt(target);

    Cache* cache = cacheSlot ? *cacheSlot : nullptr;
    const std::string vk = vertexKey.toString(), fk = fragmentKey.toString();
    if (cache && cache->lookupText(vk, vertexOut) && cache->lookupText(fk, fragmentOut))
        return true;

    vertexOut.clear();
    fragmentOut.clear();
    LocationMap inputs;
    const bool ok = compileToSpirv(inputs, vertexSource, fragmentSource, kind, target, vertexOut, fragmentOut);
    // An empty text is never worth keeping: it would be served on every run.
    if (ok && cache && !vertexOut.empty() && !fragmentOut.empty()) {
        cache->storeText(vk, vertexOut);
        cache->storeText(fk, fragmentOut);
    }
    return ok;
}

bool convertPair(int32_t stage, const std::string& source, int32_t kind, int32_t target, std::string& out)
{
    const EShLanguage s = toGlslang(stage);
    if (s == EShLangCount) {
        logError("Unsupported stage specified");
        return false;
    }
    initialize();
    ConversionContext context;
    LocationMap inputs, outputs;
    if (!parseStage(s, source, kind, std::string(), target, inputs, outputs, context))
        return false;
    if (!linkProgram(*context.program))
        return false;
    if (!emits(target))
        return true;
    return spirvToTarget(*context.program, s, inputs, target, out, 0);
}

bool downgradeGlsl(const std::string& vertexSource, const std::string& vertexPreamble,
                   const std::string& fragmentSource, const std::string& fragmentPreamble, int32_t kind,
                   int32_t version, std::string& vertexOut, std::string& fragmentOut)
{
    initialize();
    ConversionContext context;
    LocationMap inputs, varyings, fragmentOutputs;
    if (!parseStage(EShLangVertex, vertexSource, kind, vertexPreamble, TargetGlsl, inputs, varyings, context))
        return false;
    if (!parseStage(EShLangFragment, fragmentSource, kind, fragmentPreamble, TargetGlsl, varyings, fragmentOutputs,
                    context))
        return false;
    if (context.highestVersion > version) {
        logWarning("Can't convert GLSL version %d down to %d.", context.highestVersion, version);
        return false;
    }
    if (!linkProgram(*context.program))
        return false;
    return emitPair(*context.program, inputs, TargetGlsl, version, vertexOut, fragmentOut);
}

bool downgradeGlsl(int32_t stage, const std::string& source, const std::string& preamble, int32_t kind,
                   int32_t version, std::string& out)
{
    const EShLanguage s = toGlslang(stage);
    if (s == EShLangCount) {
        logError("Unsupported stage specified");
        return false;
    }
    initialize();
    ConversionContext context;
    LocationMap inputs, outputs;
    if (!parseStage(s, source, kind, preamble, TargetGlsl, inputs, outputs, context))
        return false;
    if (context.highestVersion > version) {
        logWarning("Can't convert GLSL version %d down to %d.", context.highestVersion, version);
        return false;
    }
    if (!linkProgram(*context.program))
        return false;
    return spirvToTarget(*context.program, s, inputs, TargetGlsl, out, version);
}

} // namespace ShaderConverter
} // namespace RenderCore
} // namespace Tarv
