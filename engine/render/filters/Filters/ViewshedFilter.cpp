#include "Filters/ViewshedFilter.h"

#include <GL/glew.h>

#include "FilterGraph/Log.h"
#include "Projection/ProjectionRegistry.h"
#include "Render/CameraFacts.h"
#include "Render/RenderOptions.h"
#include "Render/ViewshedData.h"
#include "RenderCore/IDevice.h"
#include "RenderCore/IRenderer.h"
#include "Resource/Manager.h"
#include "context/IContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace Render {
namespace OGL20 {

using namespace Tarv::RenderCore;

namespace {

// The renderable kind of the sky, never drawn into a depth map.
constexpr int32_t kSkyKind = 15;

const char* const kViewshedVertex = "attribute vec3 vertPos;\n"
                                    "uniform float invertY;\n"
                                    "varying vec2 vTexCoord;\n"
                                    "void main() {\n"
                                    "  vTexCoord = vertPos.xy;\n"
                                    "#ifdef RC_FULLSCREEN_VERTICAL_FLIP\n"
                                    "  vTexCoord.y = 1.0 - vTexCoord.y;\n"
                                    "#endif\n"
                                    "  if (invertY > 0.5) vTexCoord.y = 1.0 - vTexCoord.y;\n"
                                    "  gl_Position = vec4(vertPos.x * 2.0 - 1.0, vertPos.y * 2.0 - 1.0, 0.0, 1.0);\n"
                                    "}\n";

// The band colour of a distance: floor steps, linear or smoothstep blends.
const char* const kBandColour = "vec4 bandColour(vec4 c0, vec4 c1, vec4 c2, vec4 c3, vec4 d, vec4 r, float mode,\n"
                                "                float x) {\n"
                                "  if (mode < 0.5) {\n"
                                "    if (x >= d.z) return c2;\n"
                                "    if (x >= d.y) return c1;\n"
                                "    return c0;\n"
                                "  }\n"
                                "  if (x < d.x) return c0;\n"
                                "  float t;\n"
                                "  if (x < d.y) {\n"
                                "    t = (x - d.x) * r.x;\n"
                                "    if (mode > 1.5) t = smoothstep(0.0, 1.0, t);\n"
                                "    return mix(c0, c1, t);\n"
                                "  }\n"
                                "  if (x < d.z) {\n"
                                "    t = (x - d.y) * r.y;\n"
                                "    if (mode > 1.5) t = smoothstep(0.0, 1.0, t);\n"
                                "    return mix(c1, c2, t);\n"
                                "  }\n"
                                "  t = (x - d.z) * r.z;\n"
                                "  if (mode > 1.5) t = smoothstep(0.0, 1.0, t);\n"
                                "  return mix(c2, c3, t);\n"
                                "}\n"
                                "vec4 limitAlpha(vec4 c) {\n"
                                "  if (c.a > 1.0) c /= c.a;\n"
                                "  if (c.a >= 0.5) c.a = 0.5;\n"
                                "  return c;\n"
                                "}\n";

const std::string kViewshedFragment = std::string("uniform sampler2D mainDepth;\n"
                                                  "uniform sampler2D viewDepth;\n"
                                                  "uniform mat4 screenSpaceToModelview;\n"
                                                  "uniform vec3 viewshedPos;\n"
                                                  "uniform mat4 shadowProjection;\n"
                                                  "uniform vec4 viewshedColors[4];\n"
                                                  "uniform float colorInterpolation;\n"
                                                  "uniform vec4 viewshedDistances;\n"
                                                  "uniform vec4 invViewshedDistances;\n"
                                                  "varying vec2 vTexCoord;\n") +
                                      kReadDepth + kBandColour +
                                      "void main() {\n"
                                      "  vec4 clip = vec4(vec3(vTexCoord, readDepth(mainDepth, vTexCoord)) * 2.0 - 1.0, 1.0);\n"
                                      "  vec4 p = screenSpaceToModelview * clip;\n"
                                      "  float dist = distance(p.xyz / p.w, viewshedPos);\n"
                                      "  vec4 q = shadowProjection * clip;\n"
                                      "  vec3 view = q.xyz / q.w - vec3(0.0, 0.0, 0.00005);\n"
                                      "  vec4 colour = vec4(0.0);\n"
                                      "  if (abs(view.x - 0.5) < 0.5 && abs(view.y - 0.5) < 0.5 && view.z < 1.0 &&\n"
                                      "      dist < viewshedDistances.w) {\n"
                                      "    float s = view.z <= readDepth(viewDepth, view.xy) ? 1.0 : 0.0;\n"
                                      "    colour = s * bandColour(viewshedColors[0], viewshedColors[1], viewshedColors[2],\n"
                                      "                            viewshedColors[3], viewshedDistances, invViewshedDistances,\n"
                                      "                            colorInterpolation, dist) +\n"
                                      "             (1.0 - s) * viewshedColors[3];\n"
                                      "  }\n"
                                      "  gl_FragColor = limitAlpha(colour);\n"
                                      "}\n";

// A pixel of a dome is visible only when the whole line of sight to the
// observer stays above the height map seen from over the observer.
const std::string kDomeFragment = std::string("uniform sampler2D mainDepth;\n"
                                              "uniform sampler2D domeView;\n"
                                              "uniform mat4 domeMvp;\n"
                                              "uniform mat4 domeProjection;\n"
                                              "uniform vec3 domePos;\n"
                                              "uniform vec4 domeDistances;\n"
                                              "uniform vec4 invDomeDistances;\n"
                                              "uniform vec3 domeProjected;\n"
                                              "uniform vec4 domeColors[4];\n"
                                              "uniform float threatDomeAnalysis;\n"
                                              "uniform float colorInterpolation;\n"
                                              "varying vec2 vTexCoord;\n") +
                                  kReadDepth + kBandColour +
                                  "void main() {\n"
                                  "  vec4 clip = vec4(vec3(vTexCoord, readDepth(mainDepth, vTexCoord)) * 2.0 - 1.0, 1.0);\n"
                                  "  vec4 p = domeMvp * clip;\n"
                                  "  float dist = distance(p.xyz / p.w, domePos);\n"
                                  "  vec4 colour = vec4(0.0);\n"
                                  "  if (dist < domeDistances.w) {\n"
                                  "    vec4 start = domeProjection * clip;\n"
                                  "    vec4 end = domeProjection * vec4(domeProjected, 1.0);\n"
                                  "    float s = 1.0;\n"
                                  "    for (int i = 0; i < 512; ++i) {\n"
                                  "      if (s <= 0.001) break;\n"
                                  "      vec4 m = mix(start, end, float(i) / 512.0);\n"
                                  "      vec3 v = m.xyz / m.w - vec3(0.0, 0.0, 0.000025);\n"
                                  "      s = min(s, v.z <= readDepth(domeView, v.xy) ? 1.0 : 0.0);\n"
                                  "    }\n"
                                  "    s = clamp(s, 0.0, 1.0);\n"
                                  "    colour = s * bandColour(domeColors[0], domeColors[1], domeColors[2], domeColors[3],\n"
                                  "                            domeDistances, invDomeDistances, colorInterpolation, dist) *\n"
                                  "                 threatDomeAnalysis +\n"
                                  "             (1.0 - s) * domeColors[3] * threatDomeAnalysis;\n"
                                  "  }\n"
                                  "  gl_FragColor = limitAlpha(colour);\n"
                                  "}\n";

const char* const kOutlineVertex = "attribute vec3 vertPos;\n"
                                   "uniform mat4 mvp;\n"
                                   "void main() { gl_Position = mvp * vec4(vertPos, 1.0); }\n";
const char* const kOutlineFragment = "void main() { gl_FragColor = vec4(1.0); }\n";

const char* const kCopyVertex = "attribute vec3 vertPos;\n"
                                "varying vec2 vTexCoord;\n"
                                "void main() {\n"
                                "  vTexCoord = vertPos.xy;\n"
                                "  gl_Position = vec4(vertPos.xy * 2.0 - 1.0, 0.0, 1.0);\n"
                                "}\n";
const char* const kCopyFragment = "uniform sampler2D colTex;\n"
                                  "varying vec2 vTexCoord;\n"
                                  "void main() { gl_FragColor = texture2D(colTex, vTexCoord); }\n";

double length3(const double v[3])
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

void normalize3(double v[3])
{
    const double l = length3(v);
    if (l > 0.0)
        for (int i = 0; i < 3; ++i)
            v[i] /= l;
}

// p' = M p for a point (w = 1), divided by w.
void transformPoint(const Mat44<double>& m, const double p[3], double out[3])
{
    double r[4];
    for (int i = 0; i < 4; ++i)
        r[i] = m.at(i, 0) * p[0] + m.at(i, 1) * p[1] + m.at(i, 2) * p[2] + m.at(i, 3);
    const double w = r[3] != 0.0 ? r[3] : 1.0;
    for (int i = 0; i < 3; ++i)
        out[i] = r[i] / w;
}

void setVec3(IDevice* device, int32_t location, const double v[3])
{
    const float f[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    if (location >= 0)
        device->setUniform(location, UniformType::Vec3, f, 1);
}

// Distances, their band widths' reciprocals (0 for an empty band).
void distanceVectors(const Viewshed::ViewshedRecord& r, float d[4], float inv[4])
{
    for (int i = 0; i < 4; ++i)
        d[i] = static_cast<float>(r.viewDistance[i]);
    for (int i = 0; i < 3; ++i) {
        const double w = r.viewDistance[i + 1] - r.viewDistance[i];
        inv[i] = w != 0.0 ? static_cast<float>(1.0 / w) : 0.0f;
    }
    inv[3] = 0.0f;
}

// The depth list: the frame's entries without the sky.
RenderList depthListOf(const RenderList& list)
{
    RenderList out;
    for (const RenderEntry& e : list)
        if (e.kind != kSkyKind)
            out.push(e);
    out.passFlags = list.passFlags;
    out.renderableFlags = list.renderableFlags;
    return out;
}

} // namespace

std::shared_ptr<IFullscreenFilter> ViewShedFilter::create(IPrepFilter* prep)
{
    return std::make_shared<ViewShedFilter>(prep);
}

ViewShedFilter::ViewShedFilter(IPrepFilter* prep) : PostFilter(prep)
{
    if (!device)
        return;
    packedDepth = prep && prep->usesPackedDepth();
    intelFrameBuffers = device->hasWorkaround(2);
    GLint maxRenderBuffer = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxRenderBuffer);
    tileSize = maxRenderBuffer > 0 ? std::min<int32_t>(2048, maxRenderBuffer) : 2048;
}

ViewShedFilter::~ViewShedFilter()
{
    if (!device)
        return;
    if (prepared) {
        destroyDepthTarget(mainDepth);
        destroyDepthTarget(tileDepth);
        destroyTarget(resultFrameBuffer, resultTexture);
        if (outlineVertices)
            device->destroyBuffer(outlineVertices);
        if (outlineIndices)
            device->destroyBuffer(outlineIndices);
        destroyProgram(outlineProgram);
        destroyProgram(copyProgram);
    }
    for (auto& o : observers)
        destroyDepthTarget(o->target);
    destroyProgram(viewshedProgram);
    destroyProgram(domeProgram);
}

void ViewShedFilter::createDepthTarget(DepthTarget& t, int32_t width, int32_t height)
{
    if (packedDepth) {
        t.color = device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::RGBA8, 0, 0);
        t.frameBuffer = t.color ? device->createFrameBuffer(t.color, 0,
                                                            static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer))
                                : 0;
        return;
    }
    t.depth = device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::DepthStencil, 0, 0);
    if (intelFrameBuffers)
        t.color = device->createTexture(TextureTarget::Texture2D, width, height, TextureFormat::RGBA8, 0, 0);
    t.frameBuffer = t.depth ? device->createFrameBuffer(t.color, t.depth, 0) : 0;
}

void ViewShedFilter::destroyDepthTarget(DepthTarget& t)
{
    if (!device)
        return;
    if (t.frameBuffer)
        device->destroyFrameBuffer(t.frameBuffer);
    if (t.depth)
        device->destroyTexture(t.depth);
    if (t.color)
        device->destroyTexture(t.color);
    t = DepthTarget();
}

void ViewShedFilter::bandColor(const Viewshed::ViewshedRecord& r, double x, float out[4])
{
    const double* d = r.viewDistance;
    auto mixInto = [&](int a, int b, double t) {
        if (r.colorInterpolation == Viewshed::Cubic) {
            t = std::min(1.0, std::max(0.0, t));
            t = t * t * (3.0 - 2.0 * t);
        }
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<float>(r.color[a][i] + (r.color[b][i] - r.color[a][i]) * t);
    };
    auto copy = [&](int a) { std::copy(r.color[a], r.color[a] + 4, out); };
    if (r.colorInterpolation == Viewshed::Floor) {
        copy(x >= d[2] ? 2 : x >= d[1] ? 1 : 0);
        return;
    }
    auto reciprocal = [&](int i) { return d[i + 1] != d[i] ? 1.0 / (d[i + 1] - d[i]) : 0.0; };
    if (x < d[0])
        copy(0);
    else if (x < d[1])
        mixInto(0, 1, (x - d[0]) * reciprocal(0));
    else if (x < d[2])
        mixInto(1, 2, (x - d[1]) * reciprocal(1));
    else
        mixInto(2, 3, (x - d[2]) * reciprocal(2));
}

void ViewShedFilter::placeAbove(Foundation::Camera& k, const Foundation::Camera& from, const double centre[3],
                                const double upVector[3], int32_t width, int32_t height, double s, bool ortho,
                                bool geocentric)
{
    double up[3] = {upVector[0], upVector[1], upVector[2]};
    normalize3(up);
    const double eye[3] = {centre[0] + up[0] * 0.42 * s, centre[1] + up[1] * 0.42 * s, centre[2] + up[2] * 0.42 * s};
    double north[3] = {0, 1, 0};
    if (geocentric) {
        double n[3] = {centre[0], centre[1], centre[2]};
        normalize3(n);
        double east[3] = {-n[1], n[0], 0.0};
        normalize3(east);
        north[0] = n[1] * east[2] - n[2] * east[1];
        north[1] = n[2] * east[0] - n[0] * east[2];
        north[2] = n[0] * east[1] - n[1] * east[0];
    } else {
        // A flat scene: north is +y unless the view looks along it; then +x.
        const double along = std::fabs(up[1]);
        if (along > 0.999) {
            north[0] = 1;
            north[1] = 0;
        }
    }
    k = from;
    k.setViewport(0, 0, width, height);
    k.lookAt({eye[0], eye[1], eye[2]}, {centre[0], centre[1], centre[2]}, {north[0], north[1], north[2]});
    if (ortho) {
        k.orthoWidth = 2 * s;
        k.orthoHeight = 2 * s;
        k.setOrthographic(-s, s, -s, s, 4.0, 2.0 * s);
    } else {
        k.setPerspective(120.0, 4.0, 2.0 * s);
    }
    k.update();
}

void ViewShedFilter::placeObserver(Observer& o, const Foundation::Camera& main)
{
    const Viewshed::ViewshedRecord& r = *o.record;
    double position[3] = {r.pos.x, r.pos.y, r.pos.z};
    double target[3] = {0, 0, 0};
    if (r.type == Viewshed::Directional) {
        target[0] = r.dir.x;
        target[1] = r.dir.y;
        target[2] = r.dir.z;
    }
    double upPoint[3] = {r.up.x, r.up.y, r.up.z};
    if (projection) {
        projection->fromGlobal(position, true, 1);
        if (r.type == Viewshed::Directional)
            projection->fromGlobal(target, true, 1);
        if (r.up.x == 0 && r.up.y == 0 && r.up.z == 1) {
            upPoint[0] = r.pos.x;
            upPoint[1] = r.pos.y;
            upPoint[2] = r.pos.z + 1;
            projection->fromGlobal(upPoint, true, 1);
        }
    }
    std::copy(position, position + 3, o.position);
    // Without a projection the up is a direction already; with one it is a
    // point above the observer, converted like the observer.
    double up[3];
    if (projection && r.up.x == 0 && r.up.y == 0 && r.up.z == 1)
        for (int i = 0; i < 3; ++i)
            up[i] = upPoint[i] - position[i];
    else
        std::copy(upPoint, upPoint + 3, up);
    normalize3(up);
    std::copy(up, up + 3, o.up);
    if (r.type == Viewshed::Directional) {
        double direction[3] = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
        normalize3(direction);
        std::copy(direction, direction + 3, o.direction);
        const double a = r.aspect;
        int32_t w = tileSize, h = tileSize;
        if (a > 1.0)
            h = std::max(1, static_cast<int32_t>(tileSize / a));
        else if (a > 0.0)
            w = std::max(1, static_cast<int32_t>(tileSize * a));
        o.camera = main;
        o.camera.setViewport(0, 0, w, h);
        o.camera.lookAt({position[0], position[1], position[2]},
                        {position[0] + direction[0], position[1] + direction[1], position[2] + direction[2]},
                        {up[0], up[1], up[2]});
        o.camera.setPerspective(a > 1.0 ? r.fov / a : r.fov, r.nearPlane, r.viewDistance[3]);
        o.camera.update();
    } else if (r.type == Viewshed::Dome) {
        placeAbove(o.camera, main, position, up, tileSize, tileSize, r.viewDistance[3], false, geocentric);
    }
}

void ViewShedFilter::update(const Foundation::Camera& c, const RenderOptions& options, const RenderList& list,
                            const ClearInfo&)
{
    static const std::vector<Viewshed::ViewshedRecord*> kNone;
    const ViewshedFrame* frame = options.viewshedFrame;
    const std::vector<Viewshed::ViewshedRecord*>& records = frame ? frame->active : kNone;
    geocentric = options.globeMode;
    enabled = !records.empty();
    if (!device || !context)
        return;
    if (frame)
        for (const Viewshed::ViewshedRecord* gone : frame->switchedOff) {
            auto it = byRecord.find(gone);
            if (it == byRecord.end())
                continue;
            destroyDepthTarget(it->second->target);
            observers.erase(std::remove_if(observers.begin(), observers.end(),
                                           [&](const std::unique_ptr<Observer>& o) { return o.get() == it->second; }),
                            observers.end());
            byRecord.erase(it);
        }
    active.clear();
    bool anyChanged = false;
    for (Viewshed::ViewshedRecord* r : records) {
        if (!r || !r->enabled)
            continue;
        Observer*& o = byRecord[r];
        if (!o) {
            observers.push_back(std::make_unique<Observer>());
            o = observers.back().get();
        }
        o->record = r;
        o->id = r->id;
        if (!o->created) {
            createDepthTarget(o->target, tileSize, tileSize);
            o->created = true;
            o->fresh = true;
        }
        if (!projection && !options.projectionName.empty() && options.projectionName != "NONE")
            projection = Convertion::getProjection(options.projectionName, false);
        placeObserver(*o, c);
        active.push_back(r);
        anyChanged = anyChanged || r->changed || o->fresh;
    }
    const std::shared_ptr<Resource::Manager>& manager = Resource::Manager::instance();
    const bool activated = manager && manager->activatedInLastUpdate();
    const CameraFacts facts = readCamera(c);
    const Mat44<double> vp = multiply(facts.projection, facts.view);
    const bool cameraChanged = std::memcmp(&vp, &viewProjection, sizeof(vp)) != 0;
    viewProjection = vp;
    viewMatrix = facts.view;
    if (!invert(vp, inverseViewProjection))
        inverseViewProjection = Mat44<double>();
    mainWidth = std::max(1, static_cast<int32_t>(c.viewportWidth));
    mainHeight = std::max(1, static_cast<int32_t>(c.viewportHeight));
    if (enabled && !prepared)
        prepare(mainWidth, mainHeight);
    if (!prepared || !enabled || !(activated || cameraChanged || anyChanged))
        return;
    // The passes themselves run when the filter renders: by then the frame's
    // renderables have been drawn once and hold their device buffers.
    pendingList = depthListOf(list);
    pendingCamera = c;
    mainPending = mainPending || cameraChanged || activated;
    for (Viewshed::ViewshedRecord* r : active) {
        Observer* o = byRecord[r];
        if (!o || !r->enabled || !(r->changed || activated || o->fresh) ||
            (r->type != Viewshed::Directional && r->type != Viewshed::Dome))
            continue;
        o->pending = true;
        o->fresh = false;
        r->changed = false;
    }
}

void ViewShedFilter::drawPendingMaps()
{
    if (mainPending) {
        mainPending = false;
        device->resizeFrameBuffer(mainDepth.frameBuffer, mainWidth, mainHeight, false);
        bindTarget(mainDepth.frameBuffer);
        depthPass(pendingCamera, pendingList);
    }
    for (auto& o : observers) {
        if (!o->pending)
            continue;
        o->pending = false;
        for (int i = 0; i < 8; ++i) {
            o->corners[i][0] = static_cast<float>(o->camera.frustum.corners[i].x);
            o->corners[i][1] = static_cast<float>(o->camera.frustum.corners[i].y);
            o->corners[i][2] = static_cast<float>(o->camera.frustum.corners[i].z);
        }
        bindTarget(o->target.frameBuffer);
        depthPass(o->camera, pendingList);
    }
}

void ViewShedFilter::prepare(int32_t w, int32_t h)
{
    prepared = true;
    createDepthTarget(mainDepth, w, h);
    createDepthTarget(tileDepth, 64, 64);
    outlineProgram = compile(kOutlineVertex, kOutlineFragment, "ViewshedFilter outline : %s");
    copyProgram = compile(kCopyVertex, kCopyFragment, "ViewshedFilter copy : %s");
    sampler(copyProgram, "colTex", 0);
    outlineVertices = device->createVertexBuffer(96, nullptr, true);
    uint16_t indices[24];
    for (uint16_t i = 0; i < 4; ++i) {
        indices[i * 2] = i;
        indices[i * 2 + 1] = static_cast<uint16_t>((i + 1) % 4);
        indices[8 + i * 2] = static_cast<uint16_t>(4 + i);
        indices[8 + i * 2 + 1] = static_cast<uint16_t>(4 + (i + 1) % 4);
        indices[16 + i * 2] = i;
        indices[16 + i * 2 + 1] = static_cast<uint16_t>(i + 4);
    }
    outlineIndices = device->createIndexBuffer(sizeof(indices), indices, false);
}

void ViewShedFilter::compilePrograms()
{
    compiled = true;
    viewshedProgram = compile(kViewshedVertex, kViewshedFragment.c_str(), "ViewshedFilter(0) : %s\n", false, true);
    sampler(viewshedProgram, "mainDepth", 0);
    sampler(viewshedProgram, "viewDepth", 1);
    domeProgram = compile(kViewshedVertex, kDomeFragment.c_str(), "ViewshedFilter(1) : %s\n", false, true);
    sampler(domeProgram, "mainDepth", 0);
    sampler(domeProgram, "domeView", 1);
}

void ViewShedFilter::depthPass(const Foundation::Camera& k, const RenderList& depthList)
{
    IRenderer* r = renderer();
    if (!r)
        return;
    r->setState(RenderSwitch::CullFace, false);
    r->setState(RenderSwitch::DepthTest, true);
    r->setDepthFuncAndWrite(CompareFunc::LessEqual, true);
    r->setState(RenderSwitch::StencilTest, false);
    const float white[4] = {1, 1, 1, 1};
    if (packedDepth) {
        device->setShaderVariant(1);
        r->setColorMask(true, true, true, true);
        device->clear(ClearFlags::Color | ClearFlags::Depth | ClearFlags::Stencil, white, 1.0f, 0, 0, 0, 0, 0);
        context->renderRenderList(k, depthList, RenderReason::DEPTHPASS);
        r->setColorMask(true, true, true, false);
        device->setShaderVariant(0);
    } else {
        r->setColorMask(false, false, false, false);
        device->clear(ClearFlags::Depth | ClearFlags::Stencil, white, 1.0f, 0, 0, 0, 0, 0);
        context->renderRenderList(k, depthList, RenderReason::DEPTHPASS);
        r->setColorMask(true, true, true, false);
    }
}

void ViewShedFilter::shade(const Observer& o, uint32_t mainDepthTexture, const Mat44<double>& view,
                           const Mat44<double>& inverseVP, const Mat44<double>& vp, bool invertY)
{
    if (!compiled)
        compilePrograms();
    const Viewshed::ViewshedRecord& r = *o.record;
    const bool dome = r.type == Viewshed::Dome;
    const int32_t program = dome ? domeProgram : viewshedProgram;
    if (!program)
        return;
    useProgram(program);
    device->setTexture(0, mainDepthTexture, 2);
    device->setTexture(1, sampledDepth(o.target), 2);
    // Main clip space -> observer depth-map texture space, half a texel in.
    Mat44<double> bias;
    for (int i = 0; i < 3; ++i) {
        bias.at(i, i) = 0.5;
        bias.at(i, 3) = 0.5;
    }
    Mat44<double> halfTexel;
    halfTexel.at(0, 3) = 0.5 / tileSize;
    halfTexel.at(1, 3) = 0.5 / tileSize;
    const CameraFacts k = readCamera(o.camera);
    const Mat44<double> m = multiply(halfTexel, multiply(bias, multiply(multiply(k.projection, k.view), inverseVP)));
    const Mat44<double> toView = multiply(view, inverseVP);
    double observerInView[3];
    transformPoint(view, o.position, observerInView);
    float d[4], inv[4];
    distanceVectors(r, d, inv);
    float colours[16];
    for (int i = 0; i < 4; ++i)
        std::copy(r.color[i], r.color[i] + 4, colours + i * 4);
    scalar(uniform(program, "invertY"), invertY ? 1.0f : 0.0f);
    scalar(uniform(program, "colorInterpolation"), static_cast<float>(r.colorInterpolation));
    auto setColours = [&](const char* name) {
        const int32_t location = uniform(program, name);
        if (location >= 0)
            device->setUniform(location, UniformType::Vec4, colours, 4);
    };
    if (dome) {
        mat4(uniform(program, "domeMvp"), toView);
        mat4(uniform(program, "domeProjection"), m);
        setVec3(device, uniform(program, "domePos"), observerInView);
        vec4(uniform(program, "domeDistances"), d[0], d[1], d[2], d[3]);
        vec4(uniform(program, "invDomeDistances"), inv[0], inv[1], inv[2], inv[3]);
        double projected[3];
        transformPoint(vp, o.position, projected);
        setVec3(device, uniform(program, "domeProjected"), projected);
        setColours("domeColors");
        scalar(uniform(program, "threatDomeAnalysis"), static_cast<float>(r.domeThreatAnalysis));
    } else {
        mat4(uniform(program, "screenSpaceToModelview"), toView);
        setVec3(device, uniform(program, "viewshedPos"), observerInView);
        mat4(uniform(program, "shadowProjection"), m);
        setColours("viewshedColors");
        vec4(uniform(program, "viewshedDistances"), d[0], d[1], d[2], d[3]);
        vec4(uniform(program, "invViewshedDistances"), inv[0], inv[1], inv[2], inv[3]);
    }
    bindQuad();
    draw();
}

void ViewShedFilter::drawOutlines()
{
    bool first = true;
    IRenderer* r = renderer();
    for (Viewshed::ViewshedRecord* record : active) {
        auto it = byRecord.find(record);
        if (!record->enabled || record->type != Viewshed::Directional || it == byRecord.end() || !outlineProgram)
            continue;
        if (first) {
            first = false;
            useProgram(outlineProgram);
            device->setVertexStream(0, outlineVertices, 0, 12);
            device->setVertexDeclaration(prep ? prep->quadLayout : 0);
            device->setIndexBuffer(outlineIndices, true);
            r->setState(RenderSwitch::DepthTest, true);
            r->setDepthFuncAndWrite(CompareFunc::LessEqual, false);
            mat4(uniform(outlineProgram, "mvp"), viewProjection);
        }
        device->updateBuffer(outlineVertices, 0, 96, it->second->corners);
        device->drawIndexed(PrimitiveType::Lines, 0, 24);
    }
}

void ViewShedFilter::render(uint32_t colorTexture, MainDepthRecord*, uint32_t target, uint32_t* flags)
{
    IRenderer* r = renderer();
    if (active.empty() || !device || !r) {
        passThrough(colorTexture, target, flags);
        return;
    }
    drawPendingMaps();
    fullscreenState();
    r->setDepthFuncAndWrite(CompareFunc::Always, true);
    bindTarget(target);
    if (takeCopyFlag(flags) && copyProgram) {
        r->setBlendMode(BlendModes::Replace);
        useProgram(copyProgram);
        r->setColorMask(true, true, true, true);
        device->setTexture(0, colorTexture, sameMark(colorTexture, target) == 2 ? 0 : 2);
        bindQuad();
        draw();
    }
    r->setState(RenderSwitch::DepthTest, false);
    r->setBlendMode(BlendModes::AlphaBlend);
    r->setColorMask(true, true, true, false);
    for (Viewshed::ViewshedRecord* record : active) {
        auto it = byRecord.find(record);
        if (record->enabled && it != byRecord.end())
            shade(*it->second, sampledDepth(mainDepth), viewMatrix, inverseViewProjection, viewProjection, false);
    }
    drawOutlines();
    r->setBlendMode(BlendModes::Replace);
    r->setColorMask(true, true, true, true);
}

bool ViewShedFilter::queryViewshed(int32_t, int32_t w, int32_t h, int32_t viewshedId,
                                   const Viewshed::ViewshedRecord* record, const RenderList& list, uint32_t& texture, Mat44<double>& view, Mat44<double>& projectionOut,
                                   double bounds[6])
{
    if (!device || !context || w <= 0 || h <= 0)
        return false;
    const RenderList depthList = depthListOf(list);
    Observer* o = nullptr;
    for (auto& candidate : observers)
        if (candidate->record && candidate->id == viewshedId && (!record || candidate->record == record)) {
            o = candidate.get();
            break;
        }
    if (!o)
        return false;
    if (!prepared)
        prepare(std::max(1, mainWidth), std::max(1, mainHeight));
    if (!resultTexture) {
        resultTexture = device->createTexture(TextureTarget::Texture2D, w, h, TextureFormat::RGBA8, 0, 0);
        resultFrameBuffer = resultTexture ? device->createFrameBuffer(
                                                resultTexture, 0,
                                                static_cast<uint32_t>(FrameBufferFlags::DepthStencilRenderbuffer))
                                          : 0;
    }
    device->resizeFrameBuffer(tileDepth.frameBuffer, w, h, false);
    device->resizeFrameBuffer(resultFrameBuffer, w, h, false);
    const double big = 3.4028235e38;
    for (int i = 0; i < 3; ++i) {
        bounds[i] = big;
        bounds[3 + i] = -big;
    }
    const Viewshed::ViewshedRecord& r = *o->record;
    Tarv::FilterGraph::logInfo("renderViewshedTile %dx%d, id: %d, renderList: %d elements", w, h, r.id,
                               static_cast<int>(depthList.size()));
    if (r.type != Viewshed::Directional && r.type != Viewshed::Dome) {
        Tarv::FilterGraph::logError("unsupported viewshed type");
        texture = resultTexture;
        return true;
    }
    Foundation::Camera tile;
    const double range = r.viewDistance[3];
    double centre[3];
    double extent = range;
    if (r.type == Viewshed::Directional) {
        for (int i = 0; i < 3; ++i)
            centre[i] = o->position[i] + o->direction[i] * range / 2.0;
        if (r.fov > 45.0 && r.fov < 180.0) {
            const double t = std::tan(r.fov * M_PI / 360.0) * range;
            extent = std::sqrt(t * t + range * range);
        }
    } else {
        double n[3] = {o->position[0], o->position[1], o->position[2]};
        if (length3(n) > 0.0)
            normalize3(n);
        for (int i = 0; i < 3; ++i)
            centre[i] = o->position[i] + n[i] * 0.58 * range;
    }
    placeAbove(tile, o->camera, centre, o->up, w, h, extent, true, geocentric);
    const CameraFacts facts = readCamera(tile);
    view = facts.view;
    projectionOut = facts.projection;
    if (r.type == Viewshed::Directional) {
        for (const auto& p : tile.frustum.corners) {
            const double v[3] = {p.x, p.y, p.z};
            for (int i = 0; i < 3; ++i) {
                bounds[i] = std::min(bounds[i], v[i]);
                bounds[3 + i] = std::max(bounds[3 + i], v[i]);
            }
        }
    } else {
        for (int i = 0; i < 3; ++i) {
            bounds[i] = centre[i] - range;
            bounds[3 + i] = centre[i] + range;
        }
    }
    IRenderer* rr = renderer();
    bindTarget(tileDepth.frameBuffer);
    depthPass(tile, depthList);
    rr->setState(RenderSwitch::DepthTest, false);
    rr->setBlendMode(BlendModes::AlphaBlend);
    rr->setColorMask(true, true, true, true);
    bindTarget(resultFrameBuffer);
    const float none[4] = {0, 0, 0, 0};
    device->clear(ClearFlags::Color | ClearFlags::Depth, none, 1.0f, 0, 0, 0, 0, 0);
    fullscreenState();
    rr->setState(RenderSwitch::DepthTest, false);
    // Source alpha, zero: every channel of the result is multiplied by its alpha.
    rr->setBlendFunc(BlendFactor::SrcAlpha, BlendFactor::Zero);
    Mat44<double> tileInverse;
    const Mat44<double> tileVP = multiply(facts.projection, facts.view);
    if (!invert(tileVP, tileInverse))
        tileInverse = Mat44<double>();
    shade(*o, sampledDepth(tileDepth), r.type == Viewshed::Directional ? facts.view : viewMatrix, tileInverse, tileVP,
          true);
    rr->setBlendMode(BlendModes::Replace);
    rr->setColorMask(true, true, true, false);
    texture = resultTexture;
    return true;
}

} // namespace OGL20
} // namespace Render
