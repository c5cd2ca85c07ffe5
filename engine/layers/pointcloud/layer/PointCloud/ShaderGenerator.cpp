#include "PointCloud/ShaderGenerator.h"

#include "Render/ContextTypes.h"

#include <algorithm>
#include <cstdio>

#include "Tarv/EngineLog.h"
#include "Utils/ClassicNumbers.h"

namespace KVTR {

namespace {

using Tarv::RenderCore::UniformType;
using Tarv::RenderCore::VertexElementType;

// In the "C" locale: the shader's numbers keep their full stop also in a
// host that runs with a decimal comma ("1,500000" does not compile).
std::string genFormat(const char* format, double value)
{
    const Tarv::Utils::ClassicNumbers fullStop;
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

bool codeIsVector(uint8_t code)
{
    return code == 12 || code == 17 || code == 18;
}

// Vertex element type and components of one bundle.
bool bundleLayout(const AttributeBundle& b, VertexElementType& type, int32_t& components, uint32_t& bytes)
{
    const uint32_t n = b.end - b.first;
    switch (b.type) {
    case 12: type = VertexElementType::UnsignedByte; components = 2; bytes = 2; return n == 1;
    case 17: type = VertexElementType::UnsignedByte; components = 4; bytes = 4; return n == 1;
    case 18: type = VertexElementType::UnsignedShort; components = 4; bytes = 8; return n == 1;
    case 0: type = VertexElementType::UnsignedByte; break;
    case 1: type = VertexElementType::UnsignedShort; break;
    case 4: type = VertexElementType::Byte; break;
    case 5: type = VertexElementType::Short; break;
    default: type = VertexElementType::Float; break;
    }
    components = int32_t(n);
    bytes = renderAttributeSize(b.type) * n;
    return true;
}

const char* const kVertexMainStart = "\nvoid main(){\n        vec3 pos = vec3(0.0,0.0,0.0);\n        float tmp = 0.0;\n"
                                     "        bool insideGeometricFilter = true;\n        colour = vec4(0.,0.,0.,0.);\n";

} // namespace

bool computeAttributeBundles(const RenderAttributeList& attributes, std::vector<AttributeBundle>& out)
{
    out.clear();
    static const uint8_t kRefused[] = {2, 3, 6, 7, 9, 10, 11, 13, 14, 15, 16, 23};
    for (const RenderAttribute& r : attributes)
        if (std::find(std::begin(kRefused), std::end(kRefused), r.code) != std::end(kRefused))
            return false;
    uint32_t i = 0;
    while (i < attributes.size()) {
        const uint8_t type = attributes[i].code;
        if (type >= 19 && type <= 21) {
            ++i;
            continue;
        }
        uint32_t end = i + 1;
        while (!codeIsVector(type) && end < attributes.size() && attributes[end].code == type && end - i < 4)
            ++end;
        AttributeBundle b;
        b.first = i;
        b.end = end;
        b.type = type;
        b.name = "attr" + std::to_string(out.size());
        out.push_back(b);
        i = end;
    }
    return true;
}

std::vector<UniformBundle> computeUniformBundles(const std::vector<FloatVariable>& floats)
{
    std::vector<UniformBundle> out;
    uint32_t i = 0;
    while (i < floats.size()) {
        uint32_t end = i + 1;
        if (floats[i].kind != 2)
            while (end < floats.size() && floats[end].kind == floats[i].kind && end - i < 4)
                ++end;
        UniformBundle b;
        b.first = i;
        b.end = end;
        b.kind = floats[i].kind;
        b.name = "varFloat" + std::to_string(out.size());
        out.push_back(b);
        i = end;
    }
    return out;
}

uint32_t fragmentFeatures(const Render::PointCloudRenderOptions& options, uint32_t reason)
{
    using namespace FragmentFeature;
    const uint32_t flags = options.color.colorFlags;
    uint32_t f = OpaqueAlpha;
    if (flags & 0x1)
        f |= Nrg;
    if (flags & 0x2)
        f |= Ndvi;
    if (flags & 0x4)
        f |= ColorMatrix;
    if (flags & 0x8)
        f |= (flags & 0x200) ? ColorTableBlend : ColorTable;
    if (flags & 0x20)
        f |= ScaleAlpha;
    if (flags & 0x40)
        f |= BrightnessContrast;
    if (options.draw.pointStyle == 1)
        f |= Disc;
    else if (options.draw.pointStyle == 2)
        f |= Disc | DepthFunctions | SplatDepth | DepthShading;
    // OpenGL keeps the -1..1 depth range; a renderer converting projections
    // to 0..1 would take the variant without the remapping.
    if (options.draw.screenSelectionTransparency == 1)
        f |= Transparency | LinearizeRemapped;
    if (flags & 0x100)
        f |= SoftDepth | DepthFunctions;
    else if (flags & 0x80)
        f |= SplatDepth | DepthFunctions;
    if (reason == Render::RenderReason::DEPTHPASS)
        f = (f & 0x2001C5u) | PackedDepth;
    else if (reason == Render::RenderReason::DEPTHNORMALPASS)
        f = (f & 0x2000C5u) | ((flags & 0x400) ? WhiteColour : ZeroColour);
    else if (reason == Render::RenderReason::SELECTION)
        f = (f & (Transparency | LinearizeRemapped | PointCoord | Disc)) | NodeIdColour;
    else if (reason == Render::RenderReason::SELECTIONPASS2)
        f = (f & (Transparency | LinearizeRemapped | PointCoord | Disc)) | PointIdColour;
    return f;
}

std::string assembleFragmentShader(uint32_t f, const GeometricFilter& filter)
{
    using namespace FragmentFeature;
    if (f & (DepthFunctions | Disc))
        f |= PointCoord;
    std::string s = "\n#if !GLES_COMPILE && !defined(FRAGSHADER_VERSION_300)\n#define highp\n#endif\n";
    if (f & DepthFunctions)
        s += "uniform highp sampler2D baseDepth;\n"
             "highp float readDepthValue(highp sampler2D depthMap, vec2 uv)\n{\n"
             "#ifdef SUPPORT_DEPTH_TEXTURE\n"
             "\treturn texture2D(depthMap, uv).r;\n"
             "#else\n"
             "\treturn dot(texture2D(depthMap, uv), vec4(1.0, 1.0/255.0, 1.0/65025.0, 1.0/16581375.0));\n"
             "#endif\n}\n"
             "highp float linearize(highp float d, highp float n, highp float f)\n{\n"
             "\treturn n + f * 2.0 * n / (f + n - d * (f - n));\n}\n"
             "highp float delinearize(highp float l, highp float n, highp float f)\n{\n"
             "\thighp float one = (l - n) / f;\n\thighp float a = 2.0 * n / one - (f + n);\n"
             "\treturn -a / (f - n);\n}\n"
             "highp float depthAtCoord(vec2 uv, highp float n, highp float f)\n{\n"
             "\treturn linearize(readDepthValue(baseDepth, uv), n, f);\n}\n";
    if (f & LinearizeRemapped)
        s += "highp float linearizeNoNearOffset(highp float d, highp float n, highp float f)\n{\n"
             "\thighp float d2 = d * 2.0 - 1.0;\n\treturn f * 2.0 * n / (f + n - d2 * (f - n));\n}\n";
    else if (f & LinearizeZeroToOne)
        s += "highp float linearizeNoNearOffset(highp float d, highp float n, highp float f)\n{\n"
             "\treturn f * 2.0 * n / (f + n - d * (f - n));\n}\n";
    s += filter.generateOutlineFunctionCode();
    s += "\nvarying vec4 colour;\nvarying highp vec2 sizeAndViewZ;\n"
         "uniform sampler2D tableMap;\nuniform mat4 colorMatrix;\nuniform vec4 pointSize;\n"
         "uniform vec4 CTScale;\nuniform vec4 CTOffset;\nuniform vec3 cameraDir;\nuniform vec2 brightnessContrast;\n"
         "uniform vec4 projInfo;\nuniform vec2 transFocal;\nuniform vec4 transInfo;\n";
    if (f & (NodeIdColour | PointIdColour))
        s += "uniform vec4 nodeid;\nvarying vec4 pointIdColour;\n";
    s += ""
         "\nvoid main(){\n"
         "\tvec4 color = colour;\n\tfloat alpha = colour.w;\n"
         "\tvec4 ndcPos = vec4((gl_FragCoord.x / pointSize.z - 0.5) * 2.0, (gl_FragCoord.y / pointSize.w - 0.5) * 2.0,"
         " (gl_FragCoord.z - 0.5) * 2.0, 1.0);\n"
         "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n\tndcPos.y = -ndcPos.y;\n#endif\n"
         "#ifdef RC_NDC_2x2x1\n\tndcPos.z = ndcPos.z / 2.0 + 0.5;\n#endif\n"
         "\tbool insideGeometricFilter = true;\n";
    if (f & Transparency)
        s += "\thighp float linearDepth = linearizeNoNearOffset(gl_FragCoord.z, projInfo.x, projInfo.y);\n"
             "\tif (linearDepth > transInfo.x && linearDepth < transInfo.y)\n\t{\n"
             "\t\thighp float scaledDepth = linearDepth / (transInfo.y - transInfo.x);\n"
             "\t\tfloat radius = mix(transInfo.w, transInfo.z, scaledDepth);\n"
             "\t\tif (length(gl_FragCoord.xy - transFocal) < radius)\n\t\t{\n"
             "\t\t\tfloat door = floor(fract(gl_FragCoord.x / 2.0) * 2.0) + 2.0 * floor(fract(gl_FragCoord.y / 2.0) * 2.0);\n"
             "\t\t\tif (door == 1.0 || door == 2.0)\n\t\t\t\tdiscard;\n\t\t}\n\t}\n";
    if (f & PointCoord)
        s += "\tvec2 pointCoord = (gl_PointCoord * vec2(2.0)) - vec2(1.0);\n";
    if (f & Disc)
        s += "\tif (length(pointCoord) > 1.0)\n\t\tdiscard;\n";
    if (f & (SplatDepth | DepthShading | SoftDepth))
        s += "\tfloat depthWeight = 1.0 - dot(pointCoord, pointCoord);\n";
    if (f & SplatDepth)
        s += "\thighp float depth = linearize(gl_FragCoord.z, projInfo.x, projInfo.y);\n"
             "\thighp float depthOffset = sizeAndViewZ.x * depthWeight;\n"
             "\tgl_FragDepth = delinearize(depth - depthOffset, projInfo.x, projInfo.y);\n";
    if (f & ColorMatrix)
        s += "\tcolor = colorMatrix * color;\n\n";
    if (f & Ndvi)
        s += "\tfloat ndvi = (color.w - color.x) / (color.w + color.x);\n\tndvi = (ndvi + 1.0) * 0.5;\n"
             "\tcolor = vec4(ndvi, ndvi, ndvi, 1.0);\n";
    else if (f & Nrg)
        s += "\tcolor.z = color.y;\n\tcolor.y = color.x;\n\tcolor.x = color.w;\n";
    if (f & ColorTable)
        s += "\tvec4 color2 = color * CTScale + CTOffset;\n"
             "\tcolor.x = texture2D(tableMap, vec2(color2.x, 0.0)).x;\n"
             "\tcolor.y = texture2D(tableMap, vec2(color2.y, 0.0)).y;\n"
             "\tcolor.z = texture2D(tableMap, vec2(color2.z, 0.0)).z;\n"
             "\tcolor.w = texture2D(tableMap, vec2(color2.w, 0.0)).w;\n";
    if (f & ColorTableBlend)
        s += "\tvec4 color3 = color * CTScale + CTOffset;\n"
             "\tvec4 colorAdd = texture2D(tableMap, vec2(color3.w, 0.0));\n"
             "\tcolor = mix(color, colorAdd, colorAdd.w);\n";
    if (f & ScaleAlpha)
        s += "\tcolor.xyz *= alpha;\n\tcolor.w = 1.0;\n";
    if (f & DepthShading)
        s += "\tcolor.xyz *= max(depthWeight, 0.2);\n";
    if (f & BrightnessContrast)
        s += "\tcolor.x = color.x * brightnessContrast.y + brightnessContrast.x;\n"
             "\tcolor.y = color.y * brightnessContrast.y + brightnessContrast.x;\n"
             "\tcolor.z = color.z * brightnessContrast.y + brightnessContrast.x;\n";
    if (f & OpaqueAlpha)
        s += "\tcolor.w = 1.;\n";
    if (f & ZeroColour)
        s += "\tcolor = vec4(0.0);\n";
    if (f & WhiteColour)
        s += "\tcolor = vec4(1.0);\n";
    if (f & PackedDepth)
        s += "\thighp vec4 enc = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * gl_FragCoord.z);\n"
             "\tenc -= enc.yzww * vec4(1.0/255.0, 1.0/255.0, 1.0/255.0, 0.0);\n\tcolor = enc;\n";
    if (f & SoftDepth)
        s += "\thighp float f0 = abs(depthAtCoord(gl_FragCoord.xy * projInfo.zw, projInfo.x, projInfo.y));\n"
             "\thighp float f1 = abs(linearize(gl_FragCoord.z, projInfo.x, projInfo.y));\n"
             "\tfloat weight = 1.0 - clamp((f1 - f0) / (sizeAndViewZ.x * 1.0), 0.0, 1.0);\n"
             "\tif (weight < 0.01)\n\t\tdiscard;\n\tcolor.xyz *= weight;\n\tcolor.a = weight;\n";
    s += "\tvec4 filterColor = color;\n";
    s += filter.generateOutlineMainCode("ndcPos", "filterColor", "insideGeometricFilter");
    s += filter.generateOutlineColorCode("filterColor", "insideGeometricFilter");
    s += "\tcolor = filterColor;\n";
    if (f & VertexIdColour)
        s += "\tcolor = colour;\n";
    else if (f & NodeIdColour)
        s += "\tcolor = nodeid;\n";
    else if (f & PointIdColour)
        s += "\tcolor = vec4(pointIdColour.xyz, nodeid.w);\n";
    s += "\tgl_FragColor = color;\n}\n\n";
    return s;
}

std::string generateFragmentShader(const Render::PointCloudRenderOptions& options, uint32_t reason)
{
    return assembleFragmentShader(fragmentFeatures(options, reason), options.geometricFilter);
}

namespace {

// The shader-text names of the attributes and variables, by id.
struct ShaderTextNames {
    NameList attributes, floats, ints, arrays, matrices;

    std::string functions(const RenderAction& action) const
    {
        return action.generateFunctions(attributes, floats, ints, arrays, matrices);
    }
    std::string code(const RenderAction& action) const
    {
        return action.generateCode(attributes, floats, ints, arrays, matrices);
    }
};

ShaderTextNames shaderTextNames(const Render::PointCloudShaderConfig& config,
                                const std::vector<AttributeBundle>& bundles,
                                const std::vector<UniformBundle>& floatBundles)
{
    const Render::PointCloudShaderVariables& vars = config.variables;
    ShaderTextNames names;
    static const char* const kSuffix[4] = {".x", ".y", ".z", ".w"};
    for (const AttributeBundle& b : bundles) {
        if (b.end - b.first == 1)
            names.attributes.push_back({config.attributes[b.first].id, b.name});
        else
            for (uint32_t k = b.first; k < b.end; ++k)
                names.attributes.push_back({config.attributes[k].id, b.name + kSuffix[k - b.first]});
    }
    for (const UniformBundle& b : floatBundles) {
        if (b.end - b.first == 1)
            names.floats.push_back({vars.floats[b.first].id, b.name});
        else
            for (uint32_t k = b.first; k < b.end; ++k)
                names.floats.push_back({vars.floats[k].id, b.name + kSuffix[k - b.first]});
    }
    for (size_t i = 0; i < vars.ints.size(); ++i)
        names.ints.push_back({vars.ints[i].id, "varInt" + std::to_string(i)});
    for (size_t i = 0; i < vars.arrays.size(); ++i)
        names.arrays.push_back({vars.arrays[i].id, "varArrayFloat" + std::to_string(i)});
    for (size_t i = 0; i < vars.matrices.size(); ++i)
        names.matrices.push_back({vars.matrices[i].id, "varMatrixFloat" + std::to_string(i)});
    return names;
}

// Vertex layout: one element per bundle, in order.
bool shaderVertexLayout(const std::vector<AttributeBundle>& bundles, GeneratedProgram& result)
{
    uint32_t offset = 0;
    for (const AttributeBundle& b : bundles) {
        Tarv::RenderCore::VertexElement e;
        uint32_t bytes = 0;
        if (!bundleLayout(b, e.type, e.count, bytes)) {
            Tarv::printMessage(Tarv::LogError, nullptr, "computeVertexLayout: wrong number of components for this type.");
            Tarv::printMessage(Tarv::LogError, nullptr, "generateShader: Unable to compute vertex layout");
            return false;
        }
        e.name = b.name;
        e.stream = 0;
        e.offset = int32_t(offset);
        e.divisor = 0;
        result.elements.push_back(e);
        offset += bytes;
    }
    return true;
}

// The vertex text's declarations of attributes and uniforms; false (logged)
// for an array of no values.
bool shaderVertexDeclarations(const std::vector<AttributeBundle>& bundles,
                              const std::vector<UniformBundle>& floatBundles,
                              const Render::PointCloudShaderVariables& vars, bool pickIds, std::string& v)
{
    v = "\n#if !GLES_COMPILE\n#define highp\n#endif\n\n\n";
    for (const AttributeBundle& b : bundles) {
        const uint32_t n = b.end - b.first;
        if (b.type == 12)
            v += "attribute vec2 " + b.name + ";\n";
        else if (b.type == 17 || b.type == 18)
            v += "attribute vec4 " + b.name + ";\n";
        else if (n == 1)
            v += "attribute float " + b.name + ";\n";
        else
            v += "attribute vec" + std::to_string(n) + " " + b.name + ";\n";
    }
    if (pickIds)
        v += "attribute vec4 pickId;\n";
    v += "\n";
    for (const UniformBundle& b : floatBundles) {
        const uint32_t n = b.end - b.first;
        if (b.kind == 2)
            v += "const float " + b.name + " = " + genFormat("%.9f", vars.floats[b.first].value) + ";\n";
        else if (n < 2)
            v += "uniform float " + b.name + ";\n";
        else
            v += "uniform vec" + std::to_string(n) + " " + b.name + ";\n";
    }
    v += "\n";
    for (size_t i = 0; i < vars.ints.size(); ++i)
        v += vars.ints[i].kind == 2 ? "const int varInt" + std::to_string(i) + " = " +
                                          std::to_string(vars.ints[i].value) + ";\n"
                                    : "uniform int varInt" + std::to_string(i) + ";\n";
    v += "\n";
    for (size_t i = 0; i < vars.arrays.size(); ++i) {
        if (vars.arrays[i].values.empty()) {
            Tarv::printMessage(Tarv::LogError, nullptr,
                               "generateUniformArrayF32ListCode : cannot generate array code for zero size arrays");
            Tarv::printMessage(Tarv::LogError, nullptr, "generateShader : Could not generate vertex shader code.");
            return false;
        }
        v += "uniform vec4 varArrayFloat" + std::to_string(i) + "[" +
             std::to_string((vars.arrays[i].values.size() + 3) / 4) + "];\n";
    }
    v += "\n";
    for (size_t i = 0; i < vars.matrices.size(); ++i)
        v += "uniform mat4 varMatrixFloat" + std::to_string(i) + ";\n";
    return true;
}

// The vertex text from its declarations to the render actions' code.
void appendShaderVertexHead(const Render::PointCloudShaderConfig& config, const ShaderTextNames& names,
                            std::string& v)
{
    v += "\nuniform vec4 pointSize;\nuniform mat4 projMat;\nuniform mat4 objViewProjMat;\nuniform mat4 objViewMat;\n\n\n";
    for (const auto& action : config.renderActions)
        if (action)
            v += names.functions(*action);
    v += "\n";
    const GeometricFilter& filter = config.options.geometricFilter;
    v += filter.generateFunctionCode() + "\n";
    v += "\nvarying vec4 colour;\nvarying highp vec2 sizeAndViewZ;\nvarying vec4 pointIdColour;\n\n";
    v += kVertexMainStart;
    for (const auto& action : config.renderActions)
        if (action)
            v += names.code(*action);
}

// The vertex text after the render actions: the filter, the position and
// the point size of the draw mode.
std::string shaderVertexTail(const Render::PointCloudShaderConfig& config)
{
    const GeometricFilter& filter = config.options.geometricFilter;
    std::string v;
    v += filter.generateMainCode("pos", "colour", "insideGeometricFilter");
    v += filter.generateVertexPostCode("pos", "colour", "insideGeometricFilter");
    v += "\n        vec4 vpos = (objViewMat * vec4(pos, 1.0));\n        vec4 vpos2 = objViewProjMat*vec4(pos, 1.0);\n"
         "        gl_Position = vpos2;\n";
    const int32_t mode = config.options.draw.pointMode;
    if (mode == 0) {
        v += "        float psize = pointSize.x / pointSize.z * 2.0 * vpos2.w;\n"
             "        sizeAndViewZ = vec2(psize, vpos.z);\n"
             "        gl_PointSize = max(1.0, pointSize.x);\n";
    } else if (mode == 1 || mode == 2) {
        v += "        sizeAndViewZ = vec2(pointSize.x, vpos.z);\n"
             "        vec4 projected = projMat * vec4(pointSize.x, 1.0, vpos.z, vpos.w);\n"
             "        float psize = abs(projected.x / projected.w);\n"
             "        gl_PointSize = min(max(1.0, min(psize, 1.0) * pointSize.z / 2.0), pointSize.y);\n";
    }
    v += "}\n";
    return v;
}

// The fragment texts of the render reasons, and the id passes of the file
// identifications: the same program with one more action, which writes the
// id into the colour.
void shaderPassTexts(const Render::PointCloudShaderConfig& config, const ShaderTextNames& names,
                     const std::string& head, const std::string& v, bool pickIds, GeneratedProgram& result)
{
    result.fragment = generateFragmentShader(config.options, Render::RenderReason::NORMAL);
    result.depthFragment = generateFragmentShader(config.options, Render::RenderReason::DEPTHPASS);
    result.depthNormalFragment = generateFragmentShader(config.options, Render::RenderReason::DEPTHNORMALPASS);
    result.selectionFragment = generateFragmentShader(config.options, Render::RenderReason::SELECTION);
    result.pointSelectionFragment = generateFragmentShader(config.options, Render::RenderReason::SELECTIONPASS2);
    const Render::PointCloudShaderVariables& ids = config.variables;
    if (config.options.selectionIndex != -1)
        result.fileIdVertex =
            head +
            names.code(FileIdentificationAction(ids.inputFileIdAttribute, config.options.selectionIndex,
                                                ids.inputFileIdCode)) +
            v;
    if (ids.filePointIdAttribute != -1)
        result.pointIdVertex =
            head + names.code(PointIdentificationAction(ids.filePointIdAttribute, ids.filePointIdCode)) + v;
    if (!result.fileIdVertex.empty() || !result.pointIdVertex.empty())
        result.idFragment = assembleFragmentShader(
            (fragmentFeatures(config.options, Render::RenderReason::SELECTION) & ~FragmentFeature::NodeIdColour) |
                FragmentFeature::VertexIdColour,
            config.options.geometricFilter);
    if (pickIds)
        result.pointIndexVertex = head + "        pointIdColour = pickId;\n" + v;
}

} // namespace

GeneratedProgram generateShaderProgram(const Render::PointCloudShaderConfig& config)
{
    GeneratedProgram result;
    std::vector<AttributeBundle> bundles;
    if (!computeAttributeBundles(config.attributes, bundles)) {
        Tarv::printMessage(Tarv::LogError, nullptr, "generateShader: Unable to compute attribute bundle.");
        return result;
    }
    const Render::PointCloudShaderVariables& vars = config.variables;
    result.floatBundles = computeUniformBundles(vars.floats);
    const ShaderTextNames names = shaderTextNames(config, bundles, result.floatBundles);
    if (!shaderVertexLayout(bundles, result))
        return result;
    result.stride = config.renderStride() + config.renderPadding();
    // The per-point pick ids: four bytes per point from the layer's shared id
    // buffer (stream 1), read only by the point-index vertex text.
    const bool pickIds = result.elements.size() < size_t(Tarv::RenderCore::kMaxVertexElements);
    if (pickIds) {
        Tarv::RenderCore::VertexElement e;
        e.name = "pickId";
        e.type = Tarv::RenderCore::VertexElementType::UnsignedByteNormalized;
        e.count = 4;
        e.stream = 1;
        result.elements.push_back(e);
    }
    std::string head;
    if (!shaderVertexDeclarations(bundles, result.floatBundles, vars, pickIds, head))
        return result;
    appendShaderVertexHead(config, names, head);
    const std::string v = shaderVertexTail(config);
    shaderPassTexts(config, names, head, v, pickIds, result);
    result.vertex = head + v;
    result.ok = true;
    return result;
}

bool nodeUniformValues(const Render::PointCloudShaderConfig& config, const std::vector<UniformBundle>& bundles,
                       const Render::RenderableKVTR& node, const Tarv::vmath::Mat44<double>& object,
                       const Tarv::vmath::Mat44<double>& cameraInverse,
                       const Tarv::vmath::Mat44<double>& viewProjection, std::vector<Render::PointCloudUniformValue>& out)
{
    const Render::PointCloudShaderVariables& vars = config.variables;
    std::vector<FloatVariable> floats = vars.floats;
    for (const auto& action : config.nodeActions)
        if (action && !action->apply(floats, node.level, node.nodeOffset))
            return false;
    if (vars.shuffleVariable >= 0)
        for (FloatVariable& f : floats)
            if (f.id == vars.shuffleVariable)
                f.value = node.fadeFactor;
    static const UniformType kVectorTypes[4] = {UniformType::Float, UniformType::Vec2, UniformType::Vec3,
                                                UniformType::Vec4};
    // Variables of kind 1 hold for a whole frame unless a node action or the
    // node's fade value writes them.
    std::vector<int32_t> perNode;
    bool allPerNode = false;
    if (vars.shuffleVariable >= 0)
        perNode.push_back(vars.shuffleVariable);
    for (const auto& action : config.nodeActions) {
        if (const auto* translate = dynamic_cast<const TranslateBias*>(action.get()))
            perNode.push_back(translate->bias);
        else if (const auto* shift = dynamic_cast<const ShiftScalePositionU16*>(action.get()))
            perNode.insert(perNode.end(), shift->scale, shift->scale + 3);
        else if (action)
            allPerNode = true;
    }
    for (const UniformBundle& b : bundles) {
        if (b.kind == 2 || b.end > floats.size())
            continue;
        Render::PointCloudUniformValue u{b.name, kVectorTypes[b.end - b.first - 1], 1, {}};
        u.perFrame = b.kind == 1 && !allPerNode;
        for (uint32_t k = b.first; k < b.end; ++k) {
            u.values.push_back(floats[k].value);
            if (floats[k].kind != 1 || std::find(perNode.begin(), perNode.end(), floats[k].id) != perNode.end())
                u.perFrame = false;
        }
        out.push_back(std::move(u));
    }
    for (size_t i = 0; i < vars.arrays.size(); ++i) {
        const auto& values = vars.arrays[i].values;
        Render::PointCloudUniformValue u{"varArrayFloat" + std::to_string(i), UniformType::Vec4,
                                         int32_t((values.size() + 3) / 4), values, true};
        u.values.resize(size_t(u.count) * 4, 0.0f);
        out.push_back(std::move(u));
    }
    const Render::PointCloudColorConfig& colour = config.options.color;
    if (colour.colorFlags & 8) {
        out.push_back({"CTScale", UniformType::Vec4, 1,
                       std::vector<float>(colour.colorTableScale, colour.colorTableScale + 4), true});
        out.push_back({"CTOffset", UniformType::Vec4, 1,
                       std::vector<float>(colour.colorTableOffset, colour.colorTableOffset + 4), true});
    }
    if (colour.colorFlags & 4)
        out.push_back({"colorMatrix", UniformType::Mat4, 1,
                       std::vector<float>(colour.colorMatrix, colour.colorMatrix + 16), true});
    if (colour.colorFlags & 0x40)
        out.push_back({"brightnessContrast", UniformType::Vec2, 1, {colour.brightness, colour.contrast}, true});
    Tarv::vmath::Mat44<double> objectViewProjection = viewProjection * object, inverse;
    if (!objectViewProjection.getInverse(inverse))
        inverse = Tarv::vmath::Mat44<double>();
    config.options.geometricFilter.uniformValues(cameraInverse, object, inverse, out);
    return true;
}

bool PointCloudProgram::sameTexts(const Render::PointCloudShaderConfig& config) const
{
    if (!generatedFrom_ || generatedFor_ != &config || !config.sameProgram(*generatedFrom_))
        return false;
    // Besides the program's own comparison, the id passes write the
    // selection index and the identification attributes into their texts.
    const Render::PointCloudShaderVariables& a = config.variables;
    const Render::PointCloudShaderVariables& b = generatedFrom_->variables;
    return config.options.selectionIndex == generatedFrom_->options.selectionIndex &&
           a.shuffleVariable == b.shuffleVariable && a.inputFileIdAttribute == b.inputFileIdAttribute &&
           a.filePointIdAttribute == b.filePointIdAttribute && a.inputFileIdCode == b.inputFileIdCode &&
           a.filePointIdCode == b.filePointIdCode;
}

bool PointCloudProgram::generate(const Render::PointCloudShaderConfig& config)
{
    if (sameTexts(config))
        return true;
    GeneratedProgram generated = generateShaderProgram(config);
    if (!generated.ok)
        return false;
    generatedFrom_ = std::make_shared<const Render::PointCloudShaderConfig>(config);
    generatedFor_ = &config;
    state.vertexSource = std::move(generated.vertex);
    state.fragmentSource = std::move(generated.fragment);
    state.depthFragmentSource = std::move(generated.depthFragment);
    state.depthNormalFragmentSource = std::move(generated.depthNormalFragment);
    state.selectionFragmentSource = std::move(generated.selectionFragment);
    state.pointSelectionFragmentSource = std::move(generated.pointSelectionFragment);
    state.pointIndexVertexSource = std::move(generated.pointIndexVertex);
    state.fileIdVertexSource = std::move(generated.fileIdVertex);
    state.pointIdVertexSource = std::move(generated.pointIdVertex);
    state.idFragmentSource = std::move(generated.idFragment);
    state.hasInputFileId = config.variables.inputFileIdAttribute != -1;
    state.elements = std::move(generated.elements);
    state.stride = generated.stride;
    bundles = std::move(generated.floatBundles);
    ++state.serial;
    const Render::PointCloudShaderConfig* source = &config;
    const std::vector<UniformBundle>* uniformBundles = &bundles;
    state.nodeUniforms = [source, uniformBundles](const Render::RenderableKVTR& node,
                                                  const Tarv::vmath::Mat44<double>& object,
                                                  const Tarv::vmath::Mat44<double>& cameraInverse,
                                                  std::vector<Render::PointCloudUniformValue>& out) {
        Tarv::vmath::Mat44<double> viewProjection;
        if (!cameraInverse.getInverse(viewProjection))
            viewProjection = Tarv::vmath::Mat44<double>();
        return nodeUniformValues(*source, *uniformBundles, node, object, cameraInverse, viewProjection, out);
    };
    return true;
}

} // namespace KVTR
