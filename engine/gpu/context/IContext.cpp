#include "context/IContext.h"

#include "Render/CameraFacts.h"
#include "Render/RenderList.h"
#include "Render/RenderableMesh.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <typeinfo>

namespace Render {

using namespace Tarv::RenderCore;

namespace {

FilterGraphFactory gFilterGraphFactory = nullptr;
CounterSink gCounterSink = nullptr;
CameraReader gCameraReader = nullptr;
thread_local IContext* tCurrentContext = nullptr;

} // namespace

// ---------------------------------------------------------------- camera ---

void setCameraReader(CameraReader reader)
{
    gCameraReader = reader;
}

CameraFacts readCamera(const Foundation::Camera& camera)
{
    return gCameraReader ? gCameraReader(camera) : CameraFacts();
}

Mat44<double> multiply(const Mat44<double>& a, const Mat44<double>& b)
{
    Mat44<double> r;
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a.m[k * 4 + row] * b.m[c * 4 + k];
            r.m[c * 4 + row] = s;
        }
    return r;
}

bool invert(const Mat44<double>& mat, Mat44<double>& out)
{
    const double* m = mat.m;
    double inv[16];
    inv[0] = m[5] * m[10] * m[15] - m[5] * m[11] * m[14] - m[9] * m[6] * m[15] + m[9] * m[7] * m[14] +
             m[13] * m[6] * m[11] - m[13] * m[7] * m[10];
    inv[4] = -m[4] * m[10] * m[15] + m[4] * m[11] * m[14] + m[8] * m[6] * m[15] - m[8] * m[7] * m[14] -
             m[12] * m[6] * m[11] + m[12] * m[7] * m[10];
    inv[8] = m[4] * m[9] * m[15] - m[4] * m[11] * m[13] - m[8] * m[5] * m[15] + m[8] * m[7] * m[13] +
             m[12] * m[5] * m[11] - m[12] * m[7] * m[9];
    inv[12] = -m[4] * m[9] * m[14] + m[4] * m[10] * m[13] + m[8] * m[5] * m[14] - m[8] * m[6] * m[13] -
              m[12] * m[5] * m[10] + m[12] * m[6] * m[9];
    inv[1] = -m[1] * m[10] * m[15] + m[1] * m[11] * m[14] + m[9] * m[2] * m[15] - m[9] * m[3] * m[14] -
             m[13] * m[2] * m[11] + m[13] * m[3] * m[10];
    inv[5] = m[0] * m[10] * m[15] - m[0] * m[11] * m[14] - m[8] * m[2] * m[15] + m[8] * m[3] * m[14] +
             m[12] * m[2] * m[11] - m[12] * m[3] * m[10];
    inv[9] = -m[0] * m[9] * m[15] + m[0] * m[11] * m[13] + m[8] * m[1] * m[15] - m[8] * m[3] * m[13] -
             m[12] * m[1] * m[11] + m[12] * m[3] * m[9];
    inv[13] = m[0] * m[9] * m[14] - m[0] * m[10] * m[13] - m[8] * m[1] * m[14] + m[8] * m[2] * m[13] +
              m[12] * m[1] * m[10] - m[12] * m[2] * m[9];
    inv[2] = m[1] * m[6] * m[15] - m[1] * m[7] * m[14] - m[5] * m[2] * m[15] + m[5] * m[3] * m[14] +
             m[13] * m[2] * m[7] - m[13] * m[3] * m[6];
    inv[6] = -m[0] * m[6] * m[15] + m[0] * m[7] * m[14] + m[4] * m[2] * m[15] - m[4] * m[3] * m[14] -
             m[12] * m[2] * m[7] + m[12] * m[3] * m[6];
    inv[10] = m[0] * m[5] * m[15] - m[0] * m[7] * m[13] - m[4] * m[1] * m[15] + m[4] * m[3] * m[13] +
              m[12] * m[1] * m[7] - m[12] * m[3] * m[5];
    inv[14] = -m[0] * m[5] * m[14] + m[0] * m[6] * m[13] + m[4] * m[1] * m[14] - m[4] * m[2] * m[13] -
              m[12] * m[1] * m[6] + m[12] * m[2] * m[5];
    inv[3] = -m[1] * m[6] * m[11] + m[1] * m[7] * m[10] + m[5] * m[2] * m[11] - m[5] * m[3] * m[10] -
             m[9] * m[2] * m[7] + m[9] * m[3] * m[6];
    inv[7] = m[0] * m[6] * m[11] - m[0] * m[7] * m[10] - m[4] * m[2] * m[11] + m[4] * m[3] * m[10] +
             m[8] * m[2] * m[7] - m[8] * m[3] * m[6];
    inv[11] = -m[0] * m[5] * m[11] + m[0] * m[7] * m[9] + m[4] * m[1] * m[11] - m[4] * m[3] * m[9] -
              m[8] * m[1] * m[7] + m[8] * m[3] * m[5];
    inv[15] = m[0] * m[5] * m[10] - m[0] * m[6] * m[9] - m[4] * m[1] * m[10] + m[4] * m[2] * m[9] +
              m[8] * m[1] * m[6] - m[8] * m[2] * m[5];
    const double det = m[0] * inv[0] + m[1] * inv[4] + m[2] * inv[8] + m[3] * inv[12];
    if (!(det != 0.0))
        return false;
    for (int i = 0; i < 16; ++i)
        out.m[i] = inv[i] / det;
    return true;
}

// ------------------------------------------------------------- lifecycle ---

IContext::IContext() = default;

IContext::~IContext()
{
    if (tCurrentContext == this)
        tCurrentContext = nullptr;
}

IContext* IContext::current()
{
    return tCurrentContext;
}

void IContext::setCurrent(IContext* context)
{
    tCurrentContext = context;
}

void IContext::setFilterGraphFactory(FilterGraphFactory factory)
{
    gFilterGraphFactory = factory;
}

void IContext::setCounterSink(CounterSink sink)
{
    gCounterSink = sink;
}

void IContext::attachDevice(const ContextTextOptions& options, std::unique_ptr<IDevice> d, std::unique_ptr<IRenderer> r)
{
    device = std::move(d);
    renderer = std::move(r);
    if (device)
        device->setShaderCache(&shaderCache);
    textOptions = options;
    textAtlas_.reset(device ? new TextureAtlas(device.get(), options.atlasSize, options.atlasPadding)
                            : nullptr);
}

void IContext::purgeTextAtlas(int64_t nowMilliseconds)
{
    if (textAtlas_)
        textAtlas_->purge(nowMilliseconds);
}

bool IContext::initialize(const ContextParameters& p)
{
    parameters = p;
    // Shader and filter constructors take the device of the current context.
    setCurrent(this);
    if (!initializeDevice(parameters))
        return false;
    createShaders();
    createFullscreenFilters();
    mainFrameBuffer = 0;
    std::fill(std::begin(intermediateFrameBuffers), std::end(intermediateFrameBuffers), 0u);
    std::fill(std::begin(intermediateColorTextures), std::end(intermediateColorTextures), 0u);
    shaderInitFailed = false;
    targetRebound = false;
    defaultStateApplied = false;
    depthReadbackFrames = depthReadbackComposite = 0;
    depthReadbackWidth = depthReadbackHeight = 0;
    if (gFilterGraphFactory)
        filterGraphManager = gFilterGraphFactory();
    return true;
}

void IContext::releaseDeviceResources()
{
    preReleaseHook();
    releaseHook();
    prepFilter = nullptr;
    if (device)
        device->setFrameBuffer(0, 5, 5);
    if (filterGraphManager) {
        filterGraphManager->destroyAllGraphs();
        filterGraphManager.reset();
    }
    if (device) {
        for (uint32_t& fb : intermediateFrameBuffers) {
            device->destroyFrameBuffer(fb);
            fb = 0;
        }
        for (uint32_t& tex : intermediateColorTextures) {
            device->destroyTexture(tex);
            tex = 0;
        }
        if (mainDepthProgram) {
            device->destroyShader(mainDepthProgram);
            mainDepthProgram = 0;
        }
    }
    shaders.clear();
    filters.clear();
    // The atlas pages are device textures: they go while the device lives.
    textAtlas_.reset();
    releaseBackEnd();
    if (renderer) {
        renderer->bindDefaultFrameBuffer();
        renderer.reset();
    }
    device.reset();
}

void IContext::beginFrame()
{
    if (renderer)
        renderer->beginFrame();
}

void IContext::endFrame()
{
    if (renderer)
        renderer->endFrame();
}

void IContext::createFullscreenFilters()
{
    filters.resize(FullscreenFilterCount);
    for (auto& f : filters)
        if (!f)
            f = OGL20::DisabledFilter::create();
    colorReadTransform = ColorReadTransform();
    pointCloudDepthTexture = 0;
    pointCloudFrameBuffer = 0;
}

std::shared_ptr<IFullscreenFilter> OGL20::DisabledFilter::create()
{
    return std::make_shared<DisabledFilter>();
}

void IContext::setClearRequest(int32_t flags, const float* color, float depth, int32_t x, int32_t y, int32_t w,
                               int32_t h)
{
    clearRequest.flags = flags;
    if (color)
        std::copy(color, color + 4, clearRequest.color);
    clearRequest.depth = depth;
    clearRequest.x = x;
    clearRequest.y = y;
    clearRequest.width = w;
    clearRequest.height = h;
    clearRequest.always = (flags & 4) != 0;
    clearRequest.clearDepth = (flags & 2) != 0;
    clearRequest.pending = true;
}

bool IContext::renderViewshedTile(int32_t, int32_t, int32_t, int32_t, const Viewshed::ViewshedRecord*,
                                  const RenderList&, uint32_t& texture,
                                  Mat44<double>& first, Mat44<double>& second, double[6], void*)
{
    texture = 0;
    first = Mat44<double>();
    second = Mat44<double>();
    return false;
}

bool IContext::takeShaderInitFailure()
{
    const bool failed = shaderInitFailed;
    shaderInitFailed = false;
    return failed;
}

void IContext::setSize(int32_t w, int32_t h)
{
    width = w;
    height = h;
}

int32_t IContext::getWidth()
{
    int32_t w = width * (device ? device->getPixelScale() : 1);
    if (device && (device->getDeviceFlags() & DeviceFlags::HighDensity))
        w *= 2;
    return w;
}

int32_t IContext::getHeight()
{
    int32_t h = height * (device ? device->getPixelScale() : 1);
    if (device && (device->getDeviceFlags() & DeviceFlags::HighDensity))
        h *= 2;
    return h;
}

void IContext::updateDepthReadback(const Foundation::Camera&)
{
    depthReadback.clear();
    depthReadbackWidth = depthReadbackHeight = 0;
}

void IContext::endComposite(const Foundation::Camera&)
{
    if (!device || !gCounterSink)
        return;
    const IDevice::Statistics& s = device->getStatistics();
    gCounterSink(18, static_cast<int32_t>((s.bufferBytes + s.textureBytes) / 1024));
    gCounterSink(26, static_cast<int32_t>(s.bufferBytes / 1024));
    gCounterSink(27, static_cast<int32_t>(s.textureBytes / 1024));
    gCounterSink(28, static_cast<int32_t>(s.triangles));
    gCounterSink(29, static_cast<int32_t>(s.drawCalls));
    gCounterSink(30, static_cast<int32_t>(s.indexedDrawCalls));
}

void IContext::notifyCompositeStart()
{
    // Surfaces take the deferred light and shadow only after a shadow pass
    // of this composite raised the flags again: another composite's, or an
    // earlier frame's, mask does not belong to this picture.
    deferredLighting = false;
    deferredShadows = false;
    for (auto& f : filters)
        if (f)
            f->onRenderOptionsSet();
    for (auto& s : shaders)
        if (s)
            s->onRenderOptionsSet();
}

// --------------------------------------------------------------- shaders ---

int32_t IContext::selectShader(Tarv::IRender::Renderable& renderable, int32_t reason, const Foundation::Camera& camera)
{
    int32_t chosen = -1;
    // The initialised mask has 64 bits: later entries cannot be tracked.
    const size_t limit = std::min<size_t>(shaders.size(), 64);
    for (size_t i = 0; i < limit; ++i)
        if (shaders[i] && shaders[i]->canRender(renderable))
            chosen = static_cast<int32_t>(i);
    if (chosen < 0)
        return -1;
    prepareShader(static_cast<size_t>(chosen), reason, camera);
    return chosen;
}

void IContext::prepareShader(size_t index, int32_t reason, const Foundation::Camera& camera)
{
    // The initialised mask has 64 bits: later entries cannot be tracked.
    if (index >= shaders.size() || index >= 64 || !shaders[index])
        return;
    const uint64_t bit = uint64_t(1) << index;
    if (initialisedShaders & bit)
        return;
    device->pushShaderVariant(0);
    if (!shaders[index]->initialize())
        shaderInitFailed = true;
    device->popShaderVariant();
    shaders[index]->beginFrame(static_cast<uint32_t>(reason), camera, renderOptions);
    initialisedShaders |= bit;
}

// A plain mesh (whose draw is its shader's and nothing else) drawn by the
// shader that drew last keeps the state that shader left; whatever else comes
// may change it. Inlined into the scene pass, which asks it of every
// renderable.
inline __attribute__((always_inline)) Tarv::IRender::IShader*
IContext::stateRunShader(const Tarv::IRender::Renderable& r) const
{
    const void* owner = device->runStateOwner();
    if (!owner || r.shaderIndex < 0 || static_cast<size_t>(r.shaderIndex) >= shaders.size() ||
        typeid(r) != typeid(RenderableMesh))
        return nullptr;
    Tarv::IRender::IShader* shader = shaders[static_cast<size_t>(r.shaderIndex)].get();
    return static_cast<const void*>(shader) == owner ? shader : nullptr;
}

void IContext::renderShaderPass(const Foundation::Camera& camera, const RenderList& list, uint32_t reason)
{
    const uint32_t used = (reason == 0 || reason == 1) ? 1u : reason;
    const CameraFacts facts = readCamera(camera);
    if (renderOptions.stereoscopic && renderOptions.stereoTransformationSet) {
        const Mat44<double>& eye = device->getStereoEye() == StereoEye::Left ? renderOptions.leftEyeTransformation
                                                                              : renderOptions.rightEyeTransformation;
        viewProjection.set(multiply(eye, facts.view));
    } else {
        viewProjection.set(multiply(facts.projection, facts.view));
    }
    for (size_t i = 0; i < shaders.size() && i < 64; ++i)
        if (initialisedShaders & (uint64_t(1) << i))
            shaders[i]->beginFrame(used, camera, renderOptions);
    device->setInScenePass(true);
    device->setRunStateOwner(nullptr);
    device->takePendingFlag();
    // A renderable draws through the current context's shaders.
    const bool drawsHere = IContext::current() == this;
    const Mat44<double> identity;
    const size_t count = list.size();
    for (size_t i = 0; i < count; ++i) {
        prefetchAheadOfDraw(list, i, *device);
        Tarv::IRender::Renderable* r = list[i].renderable;
        if (!r || !(r->renderReasonMask & used))
            continue;
        const bool overlay = (r->renderReasonMask & RenderReason::SCREENSPACEOVERLAY) != 0;
        const Mat44<double>& placed = overlay ? identity : viewProjection.matrix();
        Tarv::IRender::IShader* runShader = stateRunShader(*r);
        if (!runShader) {
            device->setRunStateOwner(nullptr);
        } else if (drawsHere) {
            // The shader that holds the state draws what continues its run
            // in one go; what it leaves comes back here.
            if (!overlay) {
                const size_t next =
                    runShader->drawStateRun({&list, i, used, r->shaderIndex, &viewProjection.matrix()});
                if (next != i) {
                    i = next - 1;
                    continue;
                }
            }
            // What the mesh's render would do, its shader already known.
            if (runShader->supports(used))
                static_cast<RenderableMesh*>(r)->drawWith(*runShader, used, placed);
            continue;
        }
        r->render(used, placed, camera, reason);
    }
    device->setInScenePass(false);
    device->setRunStateOwner(nullptr);
}

void IContext::applyMaterialState(const MeshMaterial& m, int32_t flag)
{
    RenderState s;
    s.cullMode = m.cullMode;
    s.depthFunc = m.depthFunc;
    s.stencilFunc = m.stencilFunc;
    s.stencilFail = m.stencilFail;
    s.stencilDepthFail = m.stencilDepthFail;
    s.stencilPass = m.stencilPass;
    s.blendMode = m.blendMode;
    s.stencilWrite = m.stencilWrite;
    s.stencilTest = m.stencilTest;
    s.depthWrite = m.depthWrite;
    s.flagA = m.stateSwitch;
    s.flagB = m.alphaTest;
    s.depthTest = m.depthTest;
    s.stencilReference = m.stencilReference;
    applyRenderState(s, flag != 0);
}

bool IContext::isBoxCulled(const Mat44<double>& m, const float lo[3], const float hi[3], bool sizeTest)
{
    const double corners[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                  {lo[0], hi[1], lo[2]}, {lo[0], lo[1], hi[2]}, {hi[0], lo[1], hi[2]},
                                  {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
    float clip[8][4];
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 4; ++r)
            clip[c][r] = static_cast<float>(m.m[r] * corners[c][0] + m.m[4 + r] * corners[c][1] +
                                            m.m[8 + r] * corners[c][2] + m.m[12 + r]);
    int outside[6] = {};
    for (int c = 0; c < 8; ++c) {
        const float x = clip[c][0], y = clip[c][1], z = clip[c][2], w = clip[c][3];
        outside[0] += !(x >= -w);
        outside[1] += !(y >= -w);
        outside[2] += !(z >= -w);
        outside[3] += !(x <= w);
        outside[4] += !(y <= w);
        outside[5] += !(z <= w);
    }
    for (int p = 0; p < 6; ++p)
        if (outside[p] == 8)
            return true;
    bool nearBox = false;
    if (sizeTest)
        for (int c = 0; c < 8; ++c)
            nearBox = nearBox || clip[c][2] < 10.0f;
    if (!sizeTest || nearBox || pixelCoverageCullingSize <= -0.5f)
        return false;
    double px[8], py[8];
    const double halfW = getWidth() * 0.5, halfH = getHeight() * 0.5;
    for (int c = 0; c < 8; ++c) {
        px[c] = std::clamp(static_cast<double>(clip[c][0] / clip[c][3]), -1.0, 1.0) * halfW;
        py[c] = std::clamp(static_cast<double>(clip[c][1] / clip[c][3]), -1.0, 1.0) * halfH;
    }
    auto distance = [&](int a, int b) { return std::hypot(px[a] - px[b], py[a] - py[b]); };
    auto halfSum = [&](const int q[4]) { return distance(q[0], q[1]) + distance(q[1], q[2]) + distance(q[2], q[3]); };
    static const int groups[3][2][4] = {{{0, 1, 2, 3}, {4, 5, 6, 7}},
                                        {{0, 1, 4, 5}, {2, 3, 6, 7}},
                                        {{0, 3, 7, 4}, {1, 2, 6, 5}}};
    double s = 9999.0;
    for (const auto& g : groups)
        s = std::min(s, std::max(halfSum(g[0]), halfSum(g[1])));
    return !(s * 0.5 > pixelCoverageCullingSize + 0.5);
}

// ------------------------------------------------------ frame buffers, images ---

void IContext::setFrameBuffer(uint32_t frameBuffer)
{
    boundFrameBuffer = frameBuffer;
    device->setFrameBuffer(frameBuffer, 5, 5);
    targetRebound = targetRebound || frameBuffer == currentTarget;
}

TextureFormat IContext::toDeviceTextureFormat(int32_t pixelFormat, int32_t bitsPerPixel)
{
    switch (pixelFormat) {
    case 3: return TextureFormat::ETC1;
    case 4: return TextureFormat::PVRTC_RGB_2BPP;
    case 5: return TextureFormat::PVRTC_RGB_4BPP;
    case 6: return TextureFormat::DXT1;
    case 7: return TextureFormat::DXT1A;
    case 8: return TextureFormat::PVRTC_RGBA_2BPP;
    case 9: return TextureFormat::PVRTC_RGBA_4BPP;
    case 10: return TextureFormat::RGB16;
    case 11: return TextureFormat::RGBA16;
    case 15: return TextureFormat::R32F;
    case 17: return TextureFormat::RGBA4444;
    case 18: return TextureFormat::Luminance8;
    case 19: return TextureFormat::Luminance16;
    case 20: return TextureFormat::R16F;
    case 21: return TextureFormat::RGB32F;
    case 22: return TextureFormat::RGBA16F;
    case 23: return TextureFormat::RGBA32F;
    default: break;
    }
    switch (bitsPerPixel) {
    case 8: return TextureFormat::Alpha;
    case 16: return TextureFormat::RGB565;
    case 32: return TextureFormat::RGBA8;
    default: return TextureFormat::BGR8;
    }
}

uint32_t IContext::createTexture2D(int32_t pixelFormat, int32_t bitsPerPixel, int32_t w, int32_t h,
                                   const void* pixels, int32_t flags, uint16_t samplerMode)
{
    const uint32_t id = device->createTexture(TextureTarget::Texture2D, w, h,
                                              toDeviceTextureFormat(pixelFormat, bitsPerPixel),
                                              static_cast<uint32_t>(flags), samplerMode);
    if (id)
        device->uploadTexture(id, 0, pixels);
    return id;
}

void IContext::resetRenderState()
{
    renderState = RenderState();
    applyRenderState(renderState, true);
}

std::shared_ptr<IFullscreenFilter> IContext::getFullscreenFilter(int32_t type)
{
    if (type < 0 || static_cast<size_t>(type) >= filters.size()) {
        logError("getFullscreenFilter: no filter of type %d", type);
        return nullptr;
    }
    return filters[type];
}

// ------------------------------------------------------- read-back services ---

bool IContext::requestPick(int32_t compositeId, const PickRequest& request)
{
    auto f = getFullscreenFilter(Selection);
    if (!f)
        return false;
    PickRequest r = request;
    if (!r.vertices.empty()) {
        float x0 = r.vertices[0].x, x1 = x0, y0 = r.vertices[0].y, y1 = y0;
        for (const auto& v : r.vertices) {
            x0 = std::min(x0, v.x);
            x1 = std::max(x1, v.x);
            y0 = std::min(y0, v.y);
            y1 = std::max(y1, v.y);
        }
        r.x0 = static_cast<int32_t>(x0);
        r.y0 = static_cast<int32_t>(y0);
        r.x1 = static_cast<int32_t>(x1);
        r.y1 = static_cast<int32_t>(y1);
    }
    return f->requestSelection(compositeId, r);
}

bool IContext::getPickResult(int32_t compositeId, PickResult& result, bool& pending, bool& returnDistance,
                             bool requesterFlag)
{
    auto f = getFullscreenFilter(Selection);
    return f && f->getSelectionResult(compositeId, result, pending, returnDistance, requesterFlag);
}

void IContext::clearPickResult(int32_t compositeId)
{
    if (auto f = getFullscreenFilter(Selection))
        f->clearSelectionResult(compositeId);
}

bool IContext::requestDepthAt(int32_t compositeId, int32_t x, int32_t y, bool readFlag, bool kind)
{
    auto f = getFullscreenFilter(DepthReadBack);
    return f && f->requestDepthRead(compositeId, x, y, readFlag, kind);
}

bool IContext::getDepthResult(int32_t compositeId, int32_t& x, int32_t& y, std::vector<DepthSample>& samples,
                              bool kind)
{
    auto f = getFullscreenFilter(DepthReadBack);
    return f && f->getDepthReadResult(compositeId, x, y, samples, kind);
}

bool IContext::requestColorAt(int32_t, int32_t x, int32_t y)
{
    auto f = getFullscreenFilter(InPlaceHDR);
    return f && f->requestColorAt(x, y);
}

void IContext::getColorAtResult(int32_t, std::vector<float>& color)
{
    color.clear();
    if (auto f = getFullscreenFilter(InPlaceHDR))
        f->getColorAt(color);
}

bool IContext::intersectSegmentWithDepth(int32_t compositeId, const double start[3], const double direction[3],
                                         double length, double hit[3], int32_t& column, int32_t& row)
{
    depthReadbackFrames = 4;
    depthReadbackComposite = compositeId;
    const int32_t w = depthReadbackWidth, h = depthReadbackHeight;
    if (w == 0 || h == 0)
        return false;
    // A length of 0, a negative or an undefined one would never let the walk
    // reach the end of the segment.
    if (!(length > 0.0) || !std::isfinite(length))
        return false;
    double delta[3];
    for (int i = 0; i < 3; ++i)
        delta[i] = direction[i] * length;
    const double step = 0.1 / length;
    double t = 0;
    int64_t lastIndex = -1;
    double stored = 0;
    const double* vp = depthReadbackViewProjection.m;
    const size_t available = depthReadback.size();
    while (true) {
        const double p[3] = {start[0] + delta[0] * t, start[1] + delta[1] * t, start[2] + delta[2] * t};
        const double cx = vp[0] * p[0] + vp[4] * p[1] + vp[8] * p[2] + vp[12];
        const double cy = vp[1] * p[0] + vp[5] * p[1] + vp[9] * p[2] + vp[13];
        const double cz = vp[2] * p[0] + vp[6] * p[1] + vp[10] * p[2] + vp[14];
        const double cw = vp[3] * p[0] + vp[7] * p[1] + vp[11] * p[2] + vp[15];
        const double q = 1.0 / cw;
        const double sx = cx * q * 0.5 + 0.5, sy = cy * q * 0.5 + 0.5, sz = cz * q * 0.5 + 0.5;
        if (sz > 1)
            return false;
        if (!(sz < 0) && sx > 0 && sx < 1 && sy > 0 && sy < 1) {
            const int64_t index = static_cast<int64_t>(h * sy) * w + static_cast<int64_t>(w * sx);
            if (index >= 0 && index < static_cast<int64_t>(w) * h && static_cast<size_t>(index) < available) {
                if (index != lastIndex) {
                    stored = depthReadback[static_cast<size_t>(index)];
                    lastIndex = index;
                }
                if (stored > 0 && stored < 1 && stored < sz) {
                    for (int i = 0; i < 3; ++i)
                        hit[i] = p[i];
                    column = static_cast<int32_t>(w * sx);
                    row = static_cast<int32_t>(h * sy);
                    return true;
                }
            }
        }
        t += step;
        if (t >= 1)
            return false;
    }
}

// ------------------------------------------------------ shader variants ---

namespace {

enum class VariantAction { DepthPack, NormalMap, White };

const char* kDepthPackReplacement =
    " = fract(vec4(1.0, 255.0, 65025.0, 16581375.0) * gl_FragCoord.z) - (fract(vec4(255.0, 65025.0, 16581375.0, "
    "16581375.0) * gl_FragCoord.z) * vec4(1.0 / 255.0, 1.0 / 255.0, 1.0 / 255.0, 0.0))";

// Rewrites the assignments to gl_FragColor; true when the text changed.
bool rewriteColorAssignments(std::string& w, VariantAction action)
{
    static const std::string name = "gl_FragColor";
    bool changed = false;
    size_t off = 0;
    while (off < w.size() && w.size() - off >= 12) {
        const size_t found = w.find(name, off);
        if (found == std::string::npos)
            break;
        off = found + name.size();
        const size_t eq = w.find('=', off);
        if (eq == std::string::npos)
            continue;
        bool blank = true;
        for (size_t i = off; i < eq && blank; ++i)
            blank = static_cast<signed char>(w[i]) <= 32;
        if (!blank)
            continue;
        const size_t semicolon = w.find(';', off);
        if (semicolon == std::string::npos)
            continue;
        const std::string assigned = w.substr(off, semicolon - off);
        if (action == VariantAction::NormalMap && assigned.find("normalmap_encode") != std::string::npos) {
            const size_t define = w.find("#define");
            w.insert(define == std::string::npos ? 0 : define, "#define NORMALMAPRENDER 1\n");
            return true;
        }
        const char* replacement = action == VariantAction::DepthPack  ? kDepthPackReplacement
                                  : action == VariantAction::White ? " = vec4(1.0,1.0,1.0,1.0)"
                                                                   : " = vec4(0.0,0.0,0.0,0.0)";
        w.replace(off, semicolon - off, replacement);
        changed = true;
    }
    return changed;
}

} // namespace

void IContext::createDepthPackVariant(const char* source, ShaderSourceKind kind)
{
    if (!source || !std::strstr(source, "discard"))
        return;
    std::string w = source;
    if (rewriteColorAssignments(w, VariantAction::DepthPack))
        device->overrideExtraFragmentShader(1, w.c_str(), kind);
}

void IContext::createNormalMapVariant(const char* source, ShaderSourceKind kind)
{
    if (!source)
        return;
    std::string w = source;
    if (rewriteColorAssignments(w, VariantAction::NormalMap))
        device->overrideExtraFragmentShader(2, w.c_str(), kind);
}

void IContext::createWhiteVariant(const char* source, ShaderSourceKind kind)
{
    if (!source)
        return;
    std::string w = source;
    if (rewriteColorAssignments(w, VariantAction::White))
        device->overrideExtraFragmentShader(2, w.c_str(), kind);
}

} // namespace Render
