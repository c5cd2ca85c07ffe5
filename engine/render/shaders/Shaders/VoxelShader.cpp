#include "Shaders/VoxelShader.h"

#include <vector>

#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// The six faces of the template, each a fan of eight triangles around its
// centre over its border vertices.
const uint16_t kFaces[6][9] = {
    {4, 0, 1, 2, 5, 8, 7, 6, 3},        {16, 6, 7, 8, 17, 26, 25, 24, 15}, {22, 21, 24, 25, 26, 23, 20, 19, 18},
    {14, 8, 5, 2, 11, 20, 23, 26, 17},  {12, 0, 3, 6, 15, 24, 21, 18, 9},  {10, 2, 1, 0, 9, 18, 19, 20, 11},
};

const char* kVertexDeclarations = R"(
uniform mat4 projectionMatrix;
uniform mat4 modelViewMatrix;
uniform vec3 invTexSize;
uniform vec4 originAndSize;
in vec4 position;
in vec4 offset;
in vec4 texAndMask;
out vec3 texCoord;
#ifdef ENABLE_GEOMETRIC_FILTER
uniform sampler3D colorMap;
out vec4 useMask1;
out vec4 useMask2;
flat out vec4 filterColors[8];
#endif
// Set bits of an 8-bit mask.
uint bits8(uint v) {
#if HAS_BITCOUNT
  return uint(bitCount(v));
#else
  v = v - ((v >> 1u) & 0x55u);
  v = (v & 0x33u) + ((v >> 2u) & 0x33u);
  return (v + (v >> 4u)) & 0x0Fu;
#endif
}
// The sub-cubes touching template vertex i: along each axis -1 selects the
// lower half, +1 the upper half, 0 both.
uint touching(int i) {
  int c[3] = int[3](i % 3 - 1, (i / 3) % 3 - 1, i / 9 - 1);
  uint m = 0u;
  for (int b = 0; b < 8; ++b) {
    int s[3] = int[3](b & 1, (b >> 1) & 1, b >> 2);
    bool ok = true;
    for (int a = 0; a < 3; ++a)
      if ((c[a] < 0 && s[a] != 0) || (c[a] > 0 && s[a] != 1)) ok = false;
    if (ok) m |= 1u << uint(b);
  }
  return m;
}
)";

const char* kVertexMain = R"(
void main() {
  int index = int(position.w + 0.5);
  uint present = uint(texAndMask.w + 0.5) & 0xFFu;
  float nodeSize = originAndSize.w / exp2(offset.w);
#ifdef ENABLE_GEOMETRIC_FILTER
  // The filter sees each sub-cube at its centre with its own colour; the
  // sub-cubes it hides leave the node's mask.
  uint filterMask = 0u;
  uint colorMask = 0u;
  vec4 cubeColors[8];
  vec3 nodeCorner = offset.xyz * nodeSize;
  vec3 texelBase = texAndMask.xyz * 2.0 * invTexSize + invTexSize * 0.5;
  for (int b = 0; b < 8; ++b) {
    vec3 cube = vec3(float(b & 1), float((b >> 1) & 1), float(b >> 2));
    cubeColors[b] = vec4(texture(colorMap, texelBase + cube * invTexSize).zyx, 1.0);
    geometricFilterFunc(nodeCorner + (cube + 0.5) * (nodeSize * 0.5), cubeColors[b], filterMask, colorMask, uint(b));
  }
  present = present & ~filterMask;
#endif
  vec3 pos = position.xyz;
  uint m = touching(index);
  if ((m & present) == 0u) {
    pos = vec3(0.0);
    index = 13;
    m = 0xFFu;
  }
  uint lower[3] = uint[3](0x55u, 0x33u, 0x0Fu);
  uint upper[3] = uint[3](0xAAu, 0xCCu, 0xF0u);
  uint touched = bits8(m);
  float scale = touched == 2u ? 1.0 : touched == 4u ? 0.002 : touched == 8u ? 0.001 : 0.0;
  vec3 d = vec3(0.0);
  for (int a = 0; a < 3; ++a) {
    bool straddles = (m & lower[a]) != 0u && (m & upper[a]) != 0u;
    uint n = bits8(lower[a] & present & m);
    uint p = bits8(upper[a] & present & m);
    float side = p > n ? 1.0 : p < n ? -1.0 : 0.0;
    d[a] = straddles ? side * scale : 0.0;
  }
  texCoord = (((pos + d) * 0.99 + 1.0) + texAndMask.xyz * 2.0) * invTexSize;
#ifdef ENABLE_GEOMETRIC_FILTER
  for (int b = 0; b < 8; ++b)
    filterColors[b] = vec4(cubeColors[b].rgb, float((colorMask >> uint(b)) & 1u));
  uint use = m & present;
  useMask1 = vec4(float(use & 1u), float((use >> 1u) & 1u), float((use >> 2u) & 1u), float((use >> 3u) & 1u));
  useMask2 = vec4(float((use >> 4u) & 1u), float((use >> 5u) & 1u), float((use >> 6u) & 1u), float((use >> 7u) & 1u));
#endif
  vec3 p = (pos * 0.5 + 0.5) * nodeSize + offset.xyz * nodeSize;
  gl_Position = projectionMatrix * (modelViewMatrix * vec4(p, 1.0));
}
)";

const char* kFragmentBody = R"(
uniform sampler3D colorMap;
in vec3 texCoord;
#ifdef ENABLE_GEOMETRIC_FILTER
in vec4 useMask1;
in vec4 useMask2;
flat in vec4 filterColors[8];
#endif
out vec4 FragColor;
void main() {
  vec4 c = texture(colorMap, texCoord);
  FragColor = c.zyxx;
#ifdef ENABLE_GEOMETRIC_FILTER
  // A fragment of the sub-cubes the filter tinted takes their filter colour.
  float uses[8] = float[8](useMask1.x, useMask1.y, useMask1.z, useMask1.w,
                           useMask2.x, useMask2.y, useMask2.z, useMask2.w);
  vec4 sum = vec4(0.0);
  for (int b = 0; b < 8; ++b) {
    float mb = step(0.9999, uses[b]) * filterColors[b].w;
    sum += vec4(filterColors[b].rgb * mb, mb);
  }
  if (sum.w >= 0.5)
    FragColor = sum / sum.w;
#endif
  FragColor.w = 0.0;
}
)";

const char* kDepthPackBody = R"(
out vec4 FragColor;
vec4 EncodeFloatRGBA(highp float v) {
  highp vec4 enc = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * v);
  enc -= enc.yzww * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0);
  return enc;
}
void main() { FragColor = EncodeFloatRGBA(gl_FragCoord.z); }
)";

const char* kTransparentBody = R"(
out vec4 FragColor;
void main() { FragColor = vec4(0.0); }
)";

bool isEs(IDevice& device)
{
    return (device.getCaps() & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
}

std::string header(IDevice& device)
{
    if (isEs(device))
        return "#version 300 es\n#define HAS_BITCOUNT 0\nprecision highp float;\n";
    return device.getFeatureLevel() < 2 ? "#version 330\n#define HAS_BITCOUNT 0\n"
                                        : "#version 410\n#define HAS_BITCOUNT 1\n";
}

ShaderSourceKind sourceKind(IDevice& device)
{
    return isEs(device) ? ShaderSourceKind::Es300 : ShaderSourceKind::GLSL_VERBATIM;
}

bool hasVoxelFilter(const VoxelRenderState* state)
{
    return state && !state->filterCode.empty();
}

std::string voxelDefines(const VoxelRenderState* state)
{
    return hasVoxelFilter(state) ? "#define ENABLE_GEOMETRIC_FILTER 1\n" : "";
}

// The filter texts name the program's variables by placeholders.
std::string voxelFilterNames(std::string text)
{
    static const std::pair<const char*, const char*> kNames[] = {
        {"posName", "position"}, {"colorName", "color"}, {"boolName", "colorBool"}};
    for (const auto& name : kNames) {
        const std::string from = name.first;
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + 1))
            text.replace(at, from.size(), name.second);
    }
    return text;
}

void toFloats(const Mat44<double>& m, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

} // namespace

std::shared_ptr<Tarv::IRender::IShader> InstancedVoxelShader::create()
{
    return std::make_shared<InstancedVoxelShader>();
}

InstancedVoxelShader::InstancedVoxelShader()
{
    // Every reason but HDRPASS, SELECTION, SELECTIONPASS2 and POINTCLOUDFILTER.
    supportedReasons &= ~0x4u;
    IContext* context = IContext::current();
    device_ = context ? context->getDevice() : nullptr;
}

InstancedVoxelShader::~InstancedVoxelShader()
{
    if (!device_)
        return;
    for (auto& entry : programs_)
        if (entry.second.program != 0)
            device_->destroyShader(entry.second.program);
    if (templateVertexBuffer_)
        device_->destroyBuffer(templateVertexBuffer_);
    if (templateIndexBuffer_)
        device_->destroyBuffer(templateIndexBuffer_);
}

std::string InstancedVoxelShader::filterFunctionText(const VoxelRenderState& state)
{
    if (state.filterCode.empty())
        return std::string();
    std::string text = state.filterFunctions;
    text += "\nvoid geometricFilterFunc(vec3 position, inout vec4 color, inout uint filterMask, "
            "inout uint colorMask, uint index)\n{\n\tindex = 1u << index;\n\tbool colorBool;\n";
    text += voxelFilterNames(state.filterMain);
    if (state.filterHidesOutside)
        text += "\tif( !colorBool )\n\t{\n\t\tfilterMask |= index;\n\t\treturn;\n\t}\n";
    if (state.filterHidesInside)
        text += "\tif( colorBool )\n\t{\n\t\tfilterMask |= index;\n\t\treturn;\n\t}\n";
    text += voxelFilterNames(state.filterColour);
    text += "\tif( colorBool )\n\t{\n\t\tcolorMask |= index;\n\t}\n}\n";
    return text;
}

std::string InstancedVoxelShader::vertexText(IDevice& device, const VoxelRenderState* state)
{
    std::string text = header(device) + voxelDefines(state) + kVertexDeclarations;
    if (hasVoxelFilter(state))
        text += filterFunctionText(*state);
    return text + kVertexMain;
}

std::string InstancedVoxelShader::fragmentText(IDevice& device, const VoxelRenderState* state)
{
    return header(device) + voxelDefines(state) + kFragmentBody;
}

std::vector<ProgramSource> InstancedVoxelShader::programSources()
{
    ProgramSource p;
    p.shader = "Render::OGL20::InstancedVoxelShader";
    p.program = "voxels";
    p.vertex = std::string("#version 330\n#define HAS_BITCOUNT 0\n") + kVertexDeclarations + kVertexMain;
    p.fragment = std::string("#version 330\n#define HAS_BITCOUNT 0\n") + kFragmentBody;
    p.kind = 1;
    return {p};
}

bool InstancedVoxelShader::initialize()
{
    if (!device_ || device_->getFeatureLevel() < 1)
        return false;
    using T = VertexElementType;
    const VertexElement elements[3] = {{"position", T::Float, 0, 4, 0, 0},
                                       {"offset", T::UnsignedShort, 1, 4, 0, 1},
                                       {"texAndMask", T::UnsignedByte, 1, 4, 8, 1}};
    declaration_ = device_->createVertexDeclaration(3, elements);
    float vertices[27][4];
    for (int i = 0; i < 27; ++i) {
        vertices[i][0] = float(i % 3 - 1);
        vertices[i][1] = float((i / 3) % 3 - 1);
        vertices[i][2] = float(i / 9 - 1);
        vertices[i][3] = float(i);
    }
    std::vector<uint16_t> indices;
    for (const auto& face : kFaces)
        for (int k = 0; k < 8; ++k) {
            indices.push_back(face[0]);
            indices.push_back(face[1 + k]);
            indices.push_back(face[1 + (k + 1) % 8]);
        }
    templateVertexBuffer_ = device_->createVertexBuffer(sizeof vertices, vertices, false);
    templateIndexBuffer_ = device_->createIndexBuffer(static_cast<uint32_t>(indices.size() * 2), indices.data(), false);
    return declaration_ && templateVertexBuffer_ && templateIndexBuffer_;
}

bool InstancedVoxelShader::uploadFilter(const VoxelProgram& entry, const VoxelRenderState& state,
                                        const Mat44<double>& frame, const Mat44<double>& objectViewProjection)
{
    // Every filter function reads the parameters and the colours; the
    // translations only matter to programs that move points, so a program
    // that optimised them away still draws.
    if (!state.filterUniforms || entry.filterPlanes < 0 || entry.filterColours < 0)
        return false;
    Mat44<double> cameraInverse;
    if (!objectViewProjection.getInverse(cameraInverse))
        return false;
    std::vector<PointCloudUniformValue> values;
    // A value that could not be computed for this frame (a camera-following
    // cone seen edge-on) is uploaded as it came: zero vectors select all.
    state.filterUniforms(frame, cameraInverse, values);
    for (const PointCloudUniformValue& value : values) {
        int32_t at = -1;
        if (value.name == "filterColorArray")
            at = entry.filterColours;
        else if (value.name == "filterPlaneArray")
            at = entry.filterPlanes;
        else if (value.name == "filterTranslationArray")
            at = entry.filterTranslations;
        if (at >= 0 && !value.values.empty())
            device_->setUniform(at, value.type, value.values.data(), value.count);
    }
    return true;
}

InstancedVoxelShader::VoxelProgram& InstancedVoxelShader::programFor(const std::string& filterKey)
{
    return programs_[filterKey];
}

void InstancedVoxelShader::buildProgram(VoxelProgram& entry, const VoxelRenderState& state)
{
    const std::string vertex = vertexText(*device_, &state);
    const std::string fragment = fragmentText(*device_, &state);
    const std::string depth = header(*device_) + kDepthPackBody;
    const std::string transparent = header(*device_) + kTransparentBody;
    const ShaderSourceKind kind = sourceKind(*device_);
    device_->overrideExtraFragmentShader(1, depth.c_str(), kind);
    device_->overrideExtraFragmentShader(2, transparent.c_str(), kind);
    const int32_t program = device_->createGroupShader(vertex.c_str(), 0, fragment.c_str(), 0, kind, nullptr);
    if (!program) {
        entry.failed = true;
        return;
    }
    entry.program = program;
    device_->useShader(program, 255);
    entry.invTexSize = device_->getUniformLocation(program, "invTexSize");
    entry.projectionMatrix = device_->getUniformLocation(program, "projectionMatrix");
    entry.modelViewMatrix = device_->getUniformLocation(program, "modelViewMatrix");
    entry.originAndSize = device_->getUniformLocation(program, "originAndSize");
    entry.colorMap = device_->getSamplerLocation(program, "colorMap");
    device_->setSampler(entry.colorMap, 0);
    if (hasVoxelFilter(&state)) {
        entry.filterColours = device_->getUniformLocation(program, "filterColorArray");
        entry.filterTranslations = device_->getUniformLocation(program, "filterTranslationArray");
        entry.filterPlanes = device_->getUniformLocation(program, "filterPlaneArray");
    }
}

void InstancedVoxelShader::draw(uint32_t, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                                const Mat44<double>& viewProjection)
{
    auto& voxels = static_cast<RenderableInstancedVoxel&>(renderable);
    if (!device_ || voxels.instanceCount < 1 || voxels.instanceBuffer == 0 || !voxels.state)
        return;
    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    if (!renderer)
        return;
    VoxelProgram& entry = programFor(voxels.state->filterCode);
    if (entry.program == 0 && !entry.failed)
        buildProgram(entry, *voxels.state);
    if (entry.program == 0)
        return;

    Mat44<double> translation;
    translation.m[12] = voxels.origin[0];
    translation.m[13] = voxels.origin[1];
    translation.m[14] = voxels.origin[2];
    const Mat44<double> frame = voxels.state->matrix * translation;
    const Mat44<double> model = world * frame;

    device_->useShader(entry.program, 255);
    if (hasVoxelFilter(voxels.state) && !uploadFilter(entry, *voxels.state, frame, viewProjection * world)) {
        warnings_.warn("Voxel: failed to upload uniforms for geometric filter.");
        return;
    }
    device_->setVertexDeclaration(declaration_);
    device_->setVertexStream(0, templateVertexBuffer_, 0, 16);
    device_->setIndexBuffer(templateIndexBuffer_, true);
    device_->setVertexStream(1, voxels.instanceBuffer, 0, sizeof(VoxelInstance));
    const float originAndSize[4] = {static_cast<float>(voxels.origin[0]), static_cast<float>(voxels.origin[1]),
                                    static_cast<float>(voxels.origin[2]), static_cast<float>(voxels.extent)};
    device_->setUniform(entry.originAndSize, UniformType::Vec4, originAndSize, 1);
    device_->setTexture(0, voxels.colourTexture);
    device_->setUniform(entry.invTexSize, UniformType::Vec3, voxels.texelScale, 1);
    float matrix[16];
    toFloats(viewProjection, matrix);
    device_->setUniform(entry.projectionMatrix, UniformType::Mat4, matrix, 1);
    toFloats(model, matrix);
    device_->setUniform(entry.modelViewMatrix, UniformType::Mat4, matrix, 1);
    renderer->setCullMode(CullMode::Front);
    renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    device_->drawIndexedInstanced(PrimitiveType::Triangles, 0, 144, 27, 0, voxels.instanceCount);
}

} // namespace OGL20
} // namespace Render
