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

const char* kVertexBody = R"(
uniform mat4 projectionMatrix;
uniform mat4 modelViewMatrix;
uniform vec3 invTexSize;
uniform vec4 originAndSize;
in vec4 position;
in vec4 offset;
in vec4 texAndMask;
out vec3 texCoord;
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
void main() {
  int index = int(position.w + 0.5);
  uint present = uint(texAndMask.w + 0.5) & 0xFFu;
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
  float nodeSize = originAndSize.w / exp2(offset.w);
  vec3 p = (pos * 0.5 + 0.5) * nodeSize + offset.xyz * nodeSize;
  gl_Position = projectionMatrix * (modelViewMatrix * vec4(p, 1.0));
}
)";

const char* kFragmentBody = R"(
uniform sampler3D colorMap;
in vec3 texCoord;
out vec4 FragColor;
void main() {
  vec4 c = texture(colorMap, texCoord);
  FragColor = c.zyxx;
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

std::string InstancedVoxelShader::vertexText(IDevice& device)
{
    return header(device) + kVertexBody;
}

std::string InstancedVoxelShader::fragmentText(IDevice& device)
{
    return header(device) + kFragmentBody;
}

std::vector<ProgramSource> InstancedVoxelShader::programSources()
{
    ProgramSource p;
    p.shader = "Render::OGL20::InstancedVoxelShader";
    p.program = "voxels";
    p.vertex = std::string("#version 330\n#define HAS_BITCOUNT 0\n") + kVertexBody;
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

InstancedVoxelShader::VoxelProgram& InstancedVoxelShader::programFor(const std::string& filterKey)
{
    return programs_[filterKey];
}

void InstancedVoxelShader::buildProgram(VoxelProgram& entry, const VoxelRenderState& state)
{
    // Geometric filters are drawn only once the filter code exists; a state
    // with filter code but no filter support here draws unfiltered.
    (void)state;
    const std::string vertex = vertexText(*device_);
    const std::string fragment = fragmentText(*device_);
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
