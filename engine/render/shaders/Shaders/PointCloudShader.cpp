#include "Shaders/PointCloudShader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "Foundation/Camera.h"
#include "Render/ContextTypes.h"
#include "Render/RenderOptions.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "context/IContext.h"

namespace Render {

using namespace Tarv::RenderCore;

namespace {

Tarv::RenderCore::IDevice* kvtrCurrentDevice()
{
    IContext* context = IContext::current();
    return context ? context->getDevice() : nullptr;
}

bool kvtrIsEs(IDevice& device)
{
    return (device.getCaps() & (DeviceCaps::GlslEs1 | DeviceCaps::GlslEs2)) != 0;
}

// Every whole-word occurrence of from replaced by to.
std::string kvtrReplaceWord(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < text.size()) {
        if (text.compare(i, from.size(), from) == 0 && (i == 0 || !isWord(text[i - 1])) &&
            (i + from.size() >= text.size() || !isWord(text[i + from.size()]))) {
            out += to;
            i += from.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

void kvtrToFloats(const Mat44<double>& m, float out[16])
{
    for (int i = 0; i < 16; ++i)
        out[i] = static_cast<float>(m.m[i]);
}

} // namespace

RenderableKVTR::~RenderableKVTR()
{
    // Frees the points when destroyed on the render thread of the device that
    // holds them; elsewhere the device is not ours to touch, and its teardown
    // frees them.
    releaseGPUResources();
}

Mat44<double> RenderableKVTR::getWorldMatrix() const
{
    Mat44<double> offset;
    offset.m[12] = nodeOffset[0];
    offset.m[13] = nodeOffset[1];
    offset.m[14] = nodeOffset[2];
    return state ? state->model * offset : offset;
}

void RenderableKVTR::releaseGPUResources()
{
    if (vertexBuffer) {
        IDevice* device = kvtrCurrentDevice();
        if (device && device == device_)
            device->destroyBuffer(vertexBuffer);
    }
    vertexBuffer = 0;
    device_ = nullptr;
    pointCount = 0;
    pointsToDraw = 0;
    stateFlags &= ~kReady;
}

bool RenderableKVTR::upload(const uint8_t* points, uint32_t count, uint32_t stride)
{
    IDevice* device = kvtrCurrentDevice();
    if (!device || !points || count == 0 || stride == 0)
        return false;
    if (vertexBuffer)
        releaseGPUResources();
    const uint64_t bytes = uint64_t(count) * stride;
    if (bytes > 0x7FFFFFFFu)
        return false;
    vertexBuffer = device->createVertexBuffer(static_cast<uint32_t>(bytes), points, false);
    if (!vertexBuffer)
        return false;
    device_ = device;
    pointCount = count;
    pointsToDraw = count;
    stateFlags |= kReady;
    return true;
}

namespace OGL20 {

std::shared_ptr<Tarv::IRender::IShader> KVTRShader::create()
{
    return std::make_shared<KVTRShader>();
}

KVTRShader::KVTRShader()
{
    // Not in HDRPASS; the id passes draw node numbers and point indices.
    supportedReasons =
        0xFFFFDF9Bu | RenderReason::POINTCLOUDFILTER | RenderReason::SELECTION | RenderReason::SELECTIONPASS2;
    supportedReasons &= ~RenderReason::POINTCLOUDFILTER;
    device_ = kvtrCurrentDevice();
}

KVTRShader::~KVTRShader()
{
    if (!device_)
        return;
    for (auto& entry : programs_)
        if (entry.second.program != 0)
            device_->destroyShader(entry.second.program);
}

std::string KVTRShader::deviceVertexText(IDevice& device, const std::string& text)
{
    std::string body = kvtrReplaceWord(kvtrReplaceWord(text, "attribute", "in"), "varying", "out");
    if (kvtrIsEs(device))
        return "#version 300 es\n#define GLES_COMPILE 1\nprecision highp float;\n" + body;
    return "#version 330\n#define GLES_COMPILE 0\n" + body;
}

bool KVTRShader::drawsInFilterPass(const RenderOptions& options, uint64_t deviceCaps)
{
    return (options.pointcloudBlending || options.pointcloudLighting) && (deviceCaps & DeviceCaps::DepthTextures) != 0;
}

std::string KVTRShader::deviceFragmentText(IDevice& device, const std::string& text)
{
    const std::string body = kvtrReplaceWord(text, "varying", "in");
    std::string common = "out vec4 fragColor;\n#define gl_FragColor fragColor\n#define texture2D texture\n";
    // Base depths come from depth textures where the device has them.
    if (device.getCaps() & DeviceCaps::DepthTextures)
        common += "#define SUPPORT_DEPTH_TEXTURE 1\n";
    if (kvtrIsEs(device))
        return "#version 300 es\n#define GLES_COMPILE 0\nprecision highp float;\n" + common + body;
    return "#version 330\n#define GLES_COMPILE 0\n" + common + body;
}

void KVTRShader::beginFrame(uint32_t, const Foundation::Camera& camera, const RenderOptions& options)
{
    // The clouds are drawn either in the normal pass or in the point-cloud
    // filter pass, never in both.
    if (drawsInFilterPass(options, device_ ? device_->getCaps() : 0)) {
        supportedReasons |= RenderReason::POINTCLOUDFILTER;
        supportedReasons &= ~uint32_t(RenderReason::NORMAL);
    } else {
        supportedReasons &= ~uint32_t(RenderReason::POINTCLOUDFILTER);
        supportedReasons |= RenderReason::NORMAL;
    }
    view_ = camera.view;
    projection_ = camera.projection;
    inverseViewProjection_ = camera.inverseViewProjection;
    viewport_[0] = camera.viewportWidth > 0 ? static_cast<float>(camera.viewportWidth) : 1.0f;
    viewport_[1] = camera.viewportHeight > 0 ? static_cast<float>(camera.viewportHeight) : 1.0f;
    projInfo_[0] = static_cast<float>(camera.nearPlane);
    projInfo_[1] = static_cast<float>(camera.farPlane);
    projInfo_[2] = 1.0f / viewport_[0];
    projInfo_[3] = 1.0f / viewport_[1];
}

int KVTRShader::selectPass(const PointCloudDrawState& state, bool firstIdPass)
{
    // 1 node-id colour, 2 point index in the node, 3 input-file id, 4
    // file-point id; 0 nothing to draw.
    switch (state.identificationMode) {
    case 0: return firstIdPass ? 1 : 0;
    case 1: return firstIdPass ? 2 : 1;
    case 2:
        return firstIdPass && !state.fileIdVertexSource.empty() && state.hasInputFileId ? 3 : 0;
    case 3:
    case 4:
        if (firstIdPass)
            return state.fileIdVertexSource.empty() ? 0 : 3;
        return state.pointIdVertexSource.empty() ? 0 : 4;
    default: return 0;
    }
}

KVTRShader::Program& KVTRShader::programFor(const PointCloudDrawState& state, int pass)
{
    const bool selection = pass != 0;
    const std::string& fragmentSource = pass == 1   ? state.selectionFragmentSource
                                        : pass == 2 ? state.pointSelectionFragmentSource
                                        : pass >= 3 ? state.idFragmentSource
                                                    : state.fragmentSource;
    const std::string& vertexSource = pass == 2   ? state.pointIndexVertexSource
                                      : pass == 3 ? state.fileIdVertexSource
                                      : pass == 4 ? state.pointIdVertexSource
                                                  : state.vertexSource;
    const std::string key = selection ? "selection\x01" + vertexSource + '\x01' + fragmentSource
                                      : state.vertexSource + '\x01' + state.fragmentSource + '\x01' +
                                            state.depthFragmentSource + '\x01' + state.depthNormalFragmentSource;
    auto found = programs_.find(key);
    if (found != programs_.end())
        return found->second;
    Program& entry = programs_[key];
    if (!device_ || vertexSource.empty() || fragmentSource.empty() || state.elements.empty()) {
        entry.failed = true;
        return entry;
    }
    const std::string vertex = deviceVertexText(*device_, vertexSource);
    const std::string fragment = deviceFragmentText(*device_, fragmentSource);
    const ShaderSourceKind kind = kvtrIsEs(*device_) ? ShaderSourceKind::Es300 : ShaderSourceKind::GLSL_VERBATIM;
    const std::string depth = selection || state.depthFragmentSource.empty()
                                  ? std::string()
                                  : deviceFragmentText(*device_, state.depthFragmentSource);
    const std::string depthNormal = selection || state.depthNormalFragmentSource.empty()
                                        ? std::string()
                                        : deviceFragmentText(*device_, state.depthNormalFragmentSource);
    device_->overrideExtraFragmentShader(1, depth.empty() ? nullptr : depth.c_str(), kind);
    device_->overrideExtraFragmentShader(2, depthNormal.empty() ? nullptr : depthNormal.c_str(), kind);
    entry.program = device_->createGroupShader(vertex.c_str(), 0, fragment.c_str(), 0, kind, nullptr);
    if (!entry.program) {
        entry.failed = true;
        logError("KVTRShaderGenerator : could not create group shader.\n");
        logWarning("\n%s", vertex.c_str());
        logWarning("\n%s", fragment.c_str());
        return entry;
    }
    entry.declaration =
        device_->createVertexDeclaration(static_cast<int32_t>(state.elements.size()), state.elements.data());
    device_->useShader(entry.program, 255);
    entry.pointSize = device_->getUniformLocation(entry.program, "pointSize");
    entry.projMat = device_->getUniformLocation(entry.program, "projMat");
    entry.objViewProjMat = device_->getUniformLocation(entry.program, "objViewProjMat");
    entry.objViewMat = device_->getUniformLocation(entry.program, "objViewMat");
    entry.projInfo = device_->getUniformLocation(entry.program, "projInfo");
    entry.tableMap = device_->getSamplerLocation(entry.program, "tableMap");
    if (entry.tableMap >= 0)
        device_->setSampler(entry.tableMap, 0);
    entry.baseDepth = device_->getSamplerLocation(entry.program, "baseDepth");
    if (entry.baseDepth >= 0) {
        entry.baseDepthUnit = entry.tableMap >= 0 ? 1 : 0;
        device_->setSampler(entry.baseDepth, entry.baseDepthUnit);
    }
    return entry;
}

int32_t KVTRShader::location(Program& program, const std::string& name)
{
    auto found = program.locations.find(name);
    if (found != program.locations.end())
        return found->second;
    const int32_t at = device_->getUniformLocation(program.program, name.c_str());
    program.locations[name] = at;
    return at;
}

void KVTRShader::draw(uint32_t reason, Tarv::IRender::Renderable& renderable, const Mat44<double>& world,
                      const Mat44<double>& viewProjection)
{
    auto& node = static_cast<RenderableKVTR&>(renderable);
    if (!device_)
        return;
    IContext* context = IContext::current();
    IRenderer* renderer = context ? context->getRenderer() : nullptr;
    if (node.role != RenderableKVTR::Node) {
        // A new pass of the layer's nodes begins: their states upload the
        // per-frame uniforms again.
        for (const PointCloudDrawState* registered : node.frameStates)
            if (registered)
                std::fill(registered->uploadPending, registered->uploadPending + 6, uint8_t(1));
        // The pre- and post-renderables also clear the depth buffer.
        if (node.clearDepth && (reason & (RenderReason::NORMAL | RenderReason::POINTCLOUDFILTER))) {
            const float colour[4] = {0, 0, 0, 0};
            device_->clear(ClearFlags::Depth, colour, 1.0f, 0, 0, 0, 0, 0);
        }
        return;
    }
    if (!renderer || !node.state || !node.vertexBuffer || node.pointsToDraw == 0 || node.fadeFactor <= 0.0f)
        return;
    const PointCloudDrawState& state = *node.state;
    const bool firstIdPass = (reason & RenderReason::SELECTION) != 0;
    const bool secondIdPass = (reason & RenderReason::SELECTIONPASS2) != 0;
    const bool selection = firstIdPass || secondIdPass;
    int pass = 0;
    if (selection) {
        if (state.selectionIndex < 0)
            return;
        pass = selectPass(state, firstIdPass);
        // A pass without its id program draws nothing: colours read back as
        // ids would name unrelated layers and elements.
        if (pass == 0)
            return;
        // Point indices come from the layer's shared id buffer.
        if (pass == 2 && (node.pointIdBuffer == 0 || node.pointIdCount < node.pointsToDraw))
            return;
    }
    Program& program = programFor(state, pass);
    if (program.program == 0)
        return;

    device_->useShader(program.program, 255);
    device_->setVertexDeclaration(program.declaration);
    device_->setVertexStream(0, node.vertexBuffer, 0, state.stride);
    if (pass == 2)
        device_->setVertexStream(1, node.pointIdBuffer, 0, 4);

    // The per-frame uniforms go up with the first node of the state in this
    // pass, and whenever the program last held another state's.
    const bool upload = !state.frameRegistered || state.uploadPending[pass] != 0 || program.uploadedFor != &state ||
                        program.uploadedSerial != state.serial;
    float matrix[16];
    kvtrToFloats(viewProjection * world, matrix);
    device_->setUniform(program.objViewProjMat, UniformType::Mat4, matrix, 1);
    kvtrToFloats(view_ * world, matrix);
    device_->setUniform(program.objViewMat, UniformType::Mat4, matrix, 1);
    if (upload) {
        kvtrToFloats(projection_, matrix);
        device_->setUniform(program.projMat, UniformType::Mat4, matrix, 1);
        const float pointSize[4] = {state.pointSize, state.maxPointSize, viewport_[0], viewport_[1]};
        device_->setUniform(program.pointSize, UniformType::Vec4, pointSize, 1);
        device_->setUniform(program.projInfo, UniformType::Vec4, projInfo_, 1);
    }

    if (state.nodeUniforms) {
        std::vector<PointCloudUniformValue> values;
        if (!state.nodeUniforms(node, world, inverseViewProjection_, values)) {
            // The pass's uploads stay pending for the next node.
            warnings_.warn("KVTRShader: failed to update variables in shader: we should never get here.");
            return;
        }
        for (const PointCloudUniformValue& value : values)
            if (upload || !value.perFrame)
                device_->setUniform(location(program, value.name), value.type, value.values.data(), value.count);
    }
    if (upload) {
        ++frameUploads_;
        state.uploadPending[pass] = 0;
        program.uploadedFor = &state;
        program.uploadedSerial = state.serial;
    }
    ++nodeDraws_;
    if (pass == 1 || pass == 2) {
        // The first pass carries the selection index in alpha.
        const uint32_t alpha = firstIdPass ? static_cast<uint32_t>(state.selectionIndex & 0xFF) : 0u;
        const uint32_t id = (node.nodeIndex & 0xFFFFFFu) | (alpha << 24);
        const float colour[4] = {float(id & 0xFFu) / 255.0f, float((id >> 8) & 0xFFu) / 255.0f,
                                 float((id >> 16) & 0xFFu) / 255.0f, float(id >> 24) / 255.0f};
        device_->setUniform(location(program, "nodeid"), UniformType::Vec4, colour, 1);
    }
    if (program.tableMap >= 0)
        device_->setTexture(0, state.colorTableTexture);
    // Splats weigh themselves against the depth of the points in front.
    const bool filterPass = (reason & RenderReason::POINTCLOUDFILTER) != 0;
    if (program.baseDepth >= 0 && context)
        device_->setTexture(program.baseDepthUnit, filterPass ? context->pointCloudDepthTexture : 0);

    // While splats accumulate (a splat target set, colour variant) the pass
    // owns the blending and depth state.
    const bool accumulating =
        filterPass && context && context->pointCloudFrameBuffer != 0 && device_->getShaderVariant() == 0;
    const bool depthOnly = (reason & (RenderReason::DEPTHPASS | RenderReason::DEPTHNORMALPASS)) != 0;
    // Additive points add up whatever lies in front of or behind them: no
    // depth test while they are drawn, depth tested again afterwards.
    const bool additive = state.additiveBlending && !depthOnly && !selection && !accumulating;
    if (!accumulating) {
        renderer->setBlendMode(additive ? BlendModes::Additive : BlendModes::Replace);
        renderer->setDepthFuncAndWrite(additive ? CompareFunc::Disabled : CompareFunc::LessEqual, !additive);
    }
    renderer->setCullMode(CullMode::None);
    device_->drawArrays(PrimitiveType::PointSprites, 0, static_cast<int32_t>(node.pointsToDraw));
    if (additive) {
        renderer->setBlendMode(BlendModes::Replace);
        renderer->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    }
}

} // namespace OGL20
} // namespace Render
