#include "Parametrics/InstantParametricsLayer.h"

#include <json/value.h>

#include <cmath>
#include <cstdio>
#include <set>

#include "Compositing/Composite.h"
#include "Parametrics/ParametricsLayer.h"
#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace InstantParametrics {

namespace {

const char* const kInstantName = "InstantParametricsLayer";

Tarv::RenderCore::IDevice* ipDevice()
{
    Render::IContext* context = Render::IContext::current();
    return context ? context->getDevice() : nullptr;
}

int32_t ipFloor(double v)
{
    return int32_t(std::floor(v));
}

// A vector of three: an array of exactly three elements (numeric ones are
// taken) or an object with "x", "y", "z"; other values are ignored.
bool ipReadVector3(Json::Value& result, const Json::Value& params, const char* key, double out[3])
{
    if (!params.isObject())
        return true;
    const Json::Value* v = Tarv::findMember(params, key);
    if (!v || v->isNull())
        return true;
    if (v->isArray()) {
        if (v->size() != 3) {
            const std::string quoted = std::string("(\"") + key + "\")";
            char text[512];
            std::snprintf(text, sizeof text,
                          "The parameter '%s' does not contain the correct number of items to be a vector3 in the %s "
                          "command %s. This value is mandatory.",
                          quoted.c_str(), kInstantName, "configure");
            Tarv::printMessage(Tarv::LogError, "InstantParametrics::InstantParametricsLayer::configure()", "%s", text);
            Json::Value error(Json::objectValue);
            error["error"] = text;
            if (!result.isArray())
                result = Json::Value(Json::arrayValue);
            result.append(error);
            return false;
        }
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            if ((*v)[k].isNumeric())
                out[k] = (*v)[k].asDouble();
        return true;
    }
    if (v->isObject()) {
        const char* axes[3] = {"x", "y", "z"};
        for (int k = 0; k < 3; ++k)
            if (!json_Real(result, *v, kInstantName, "configure", axes[k], out[k]))
                return false;
    }
    return true;
}

} // namespace

std::array<std::string, 5> cellTextureNames(int32_t i, int32_t j, int32_t k)
{
    const std::string colour = "/cell_" + std::to_string(i) + "_" + std::to_string(j) + "_" + std::to_string(k) + "_";
    return {colour + "RAY_", colour, colour + "NRM_", colour + "BGND_", colour + "NRM_BGND_"};
}

InstantParametricsLayer::InstantParametricsLayer(int32_t id) : IBaseLayer(id)
{
    impostor.stateFlags |= 4;
}

InstantParametricsLayer::~InstantParametricsLayer()
{
    release();
}

Tarv::IBaseLayer* InstantParametricsLayer::create(int32_t id)
{
    return new InstantParametricsLayer(id);
}

bool InstantParametricsLayer::executeCommand(const std::string& name, const Json::Value& params, Json::Value& replies)
{
    if (commands_.count(name))
        return dispatchCommand<InstantParametricsLayer>(name, params, replies, commands_, *this);
    return IBaseLayer::executeCommand(name, params, replies);
}

void InstantParametricsLayer::registerCommands()
{
    commands_["configure"] = &InstantParametricsLayer::cmdConfigure;
}

bool InstantParametricsLayer::cmdConfigure(const Json::Value& params, Json::Value& result)
{
    json_Int_Opt(result, params, kInstantName, "configure", "parametrics-mesh-layer-id", meshLayerId);
    json_String_Opt(result, params, kInstantName, "configure", "cube-url", cubeUrl);
    json_Int_Opt(result, params, kInstantName, "configure", "cube-inner-space-size", innerSpaceSize);
    json_Int_Opt(result, params, kInstantName, "configure", "cube-size", cubeSize);
    json_Int_Opt(result, params, kInstantName, "configure", "cube-resoulution", cubeResolution);
    json_Int_Opt(result, params, kInstantName, "configure", "cube-coverage-extra", coverageExtra);
    json_Float_Opt(result, params, kInstantName, "configure", "raymarch-resolution-min", raymarchResolutionMin);
    json_Float_Opt(result, params, kInstantName, "configure", "raymarch-resolution-max", raymarchResolutionMax);
    json_Float_Opt(result, params, kInstantName, "configure", "altiude-scale", altitudeScale);
    json_Float_Opt(result, params, kInstantName, "configure", "cube-far-clip", cubeFarClip);
    // A cell edge below one model unit would make every cell computation
    // divide by zero or step through millions of cells.
    if (innerSpaceSize < 1)
        innerSpaceSize = 1;
    if (cubeSize < 1)
        cubeSize = 1;
    coverageOverride = false;
    json_Bool_Opt(result, params, kInstantName, "configure", "cube-coverage-override", coverageOverride);
    if (coverageOverride) {
        if (!ipReadVector3(result, params, "cube-coverage-start", coverageStart) ||
            !ipReadVector3(result, params, "cube-coverage-end", coverageEnd))
            return false;
        for (int k = 0; k < 3; ++k)
            gridOrigin[k] = coverageStart[k];
        if (!ipReadVector3(result, params, "cube-coverage-root", gridOrigin))
            return false;
    }
    if (mComposite)
        mComposite->markDirty();
    return true;
}

Parametrics::ParametricsLayer* InstantParametricsLayer::meshLayer() const
{
    if (!mComposite || meshLayerId < 0)
        return nullptr;
    auto* layer = dynamic_cast<Parametrics::ParametricsLayer*>(mComposite->findLayer(meshLayerId));
    return layer && layer->tree ? layer : nullptr;
}

bool InstantParametricsLayer::findCell(const double eye[3])
{
    Matrix inverse;
    if (!modelMatrix.getInverse(inverse))
        return false;
    const double in[4] = {eye[0], eye[1], eye[2], 1};
    double p[4];
    inverse.transform(in, p);
    if (p[3] == 0)
        return false;
    for (int k = 0; k < 3; ++k)
        p[k] /= p[3];
    const double e = 1.0 / double(innerSpaceSize);
    const int32_t k = ipFloor((p[2] - gridOrigin[2]) * e);
    if (k < ipFloor(e * coverageStart[2]) || k > ipFloor(e * coverageEnd[2]))
        return false;
    cellBounds[0] = ipFloor(e * coverageStart[0]);
    cellBounds[1] = ipFloor(e * coverageStart[1]);
    cellBounds[2] = k;
    cellBounds[3] = ipFloor(e * coverageEnd[0]);
    cellBounds[4] = ipFloor(e * coverageEnd[1]);
    cellBounds[5] = k;
    currentCell[0] = ipFloor((p[0] - gridOrigin[0]) * e);
    currentCell[1] = ipFloor((p[1] - gridOrigin[1]) * e);
    currentCell[2] = k;
    return currentCell[0] >= cellBounds[0] && currentCell[0] <= cellBounds[3] && currentCell[1] >= cellBounds[1] &&
           currentCell[1] <= cellBounds[4];
}

void InstantParametricsLayer::writeClipPlanes(int32_t inner, int32_t size)
{
    if (!mComposite)
        return;
    Render::RenderOptions& options = mComposite->getRenderOptions();
    const double h = size * 0.5;
    double c[3];
    for (int k = 0; k < 3; ++k)
        c[k] = double(inner / 2) + double(inner) * currentCell[k] + gridOrigin[k];
    for (int axis = 0; axis < 3; ++axis)
        for (int side = 0; side < 2; ++side) {
            double local[4] = {0, 0, 0, 1};
            local[axis] = side == 0 ? c[axis] + h : c[axis] - h;
            double world[4];
            modelMatrix.transform(local, world);
            if (world[3] != 0)
                for (int k = 0; k < 3; ++k)
                    world[k] /= world[3];
            Render::RenderOptions::ClipPlane& plane = options.clipPlanes[2 * axis + side];
            plane.position = Render::Vec4<double>{world[0], world[1], world[2], 1};
            const double sign = side == 0 ? 1 : -1;
            plane.direction = Render::Vec4<double>{sign * modelMatrix.m[4 * axis], sign * modelMatrix.m[4 * axis + 1],
                                                   sign * modelMatrix.m[4 * axis + 2], 0};
        }
}

void InstantParametricsLayer::setClipping(bool on)
{
    if (mComposite && on && !clippingOn) {
        mComposite->getRenderOptions().clipKeepInside = true;
        writeClipPlanes(shownInner, shownCube);
        if (frameBuffer != 0)
            if (Parametrics::ParametricsLayer* layer = meshLayer())
                layer->setExportMeshMode(int32_t(frameBuffer));
    } else if (mComposite && !on && clippingOn) {
        Render::RenderOptions& options = mComposite->getRenderOptions();
        options.clipKeepInside = false;
        for (int p = 0; p < 6; ++p)
            options.clipPlanes[p] = Render::RenderOptions::ClipPlane();
        if (frameBuffer != 0)
            if (Parametrics::ParametricsLayer* layer = meshLayer())
                layer->setExportMeshMode(0);
    }
    clippingOn = on;
}

void InstantParametricsLayer::setVisible(bool visible)
{
    if (visible != mVisible)
        setClipping(visible);
    mVisible = visible;
}

void InstantParametricsLayer::update(const Tarv::LayerUpdateArgs& args)
{
    if (meshLayerId < 0 || !mComposite)
        return;
    Parametrics::ParametricsLayer* layer = meshLayer();
    if (meshLayerId == linkedLayerId) {
        if (layer)
            modelMatrix = layer->effectiveModelMatrix();
    } else {
        linkedLayerId = -1;
        if (layer && layer->treeActive() && !layer->tree->data.leafBoxes.empty()) {
            modelMatrix = layer->effectiveModelMatrix();
            double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
            for (const std::array<double, 6>& b : layer->tree->data.leafBoxes)
                for (int k = 0; k < 3; ++k) {
                    lo[k] = std::min(lo[k], b[size_t(k)]);
                    hi[k] = std::max(hi[k], b[size_t(k) + 3]);
                }
            if (Tarv::RenderCore::IDevice* device = ipDevice()) {
                if (frameBuffer == 0) {
                    frameColour = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 256, 256,
                                                        Tarv::RenderCore::TextureFormat::RGBA8,
                                                        Tarv::RenderCore::TextureFlags::Linear, 0);
                    frameDepth = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, 256, 256,
                                                       Tarv::RenderCore::TextureFormat::DepthStencil,
                                                       Tarv::RenderCore::TextureFlags::Linear, 0);
                    frameBuffer = device->createFrameBuffer(frameColour, frameDepth, 0);
                }
                // The impostor draws its picture into the target, and the
                // linked layer's export mesh shades it onto the frame.
                impostor.ownTarget = frameBuffer;
                layer->setExportMeshMode(int32_t(frameBuffer));
            }
            const double inner = innerSpaceSize;
            const double* origin = coverageOverride ? gridOrigin : lo;
            double reduced[3];
            for (int k = 0; k < 3; ++k)
                reduced[k] = double(float(origin[k] - std::floor(origin[k] / inner) * inner));
            if (!coverageOverride)
                for (int k = 0; k < 3; ++k) {
                    coverageStart[k] = lo[k];
                    coverageEnd[k] = hi[k];
                }
            for (int k = 0; k < 3; ++k)
                gridOrigin[k] = reduced[k];
            const double e = double(coverageExtra) * inner;
            coverageStart[0] -= e;
            coverageStart[1] -= e;
            coverageEnd[0] += e;
            coverageEnd[1] += e;
            coverageEnd[2] += e;
            cellLayers = ipFloor(coverageEnd[2] / inner) - ipFloor(coverageStart[2] / inner) + 1;
            linkedLayerId = meshLayerId;
        }
    }
    if (linkedLayerId < 0)
        return;
    const Tarv::vmath::Mat44<double>& view = args.camera.view;
    Tarv::vmath::Mat44<double> inverseView;
    double eye[3] = {0, 0, 0};
    if (view.getInverse(inverseView))
        for (int k = 0; k < 3; ++k)
            eye[k] = inverseView.m[12 + k];
    const bool inside = findCell(eye);
    if (currentCell[0] != lastCell[0] || currentCell[1] != lastCell[1] || currentCell[2] != lastCell[2]) {
        pointCloudMode = cubeUrl == "pointcloud";
        if (inside) {
            requestedBase = cubeUrl + std::to_string(innerSpaceSize) + "_" + std::to_string(cubeSize);
            requestedNames = cellTextureNames(currentCell[0], currentCell[1], currentCell[2]);
            for (int n : {1, 0, 2, 3, 4})
                if (!textures.count(requestedNames[size_t(n)]))
                    textures[requestedNames[size_t(n)]] = Render::TextureCubeMapResource::create(
                        mComposite->getId(), requestedBase + requestedNames[size_t(n)]);
        }
        pending = true;
        for (int k = 0; k < 3; ++k)
            lastCell[k] = currentCell[k];
    }
    mComposite->markDirty();
    // Maps not found in the folder of the sizes are looked for once as
    // single files whose names hold a "\" in place of that folder's "/".
    for (const std::string& name : requestedNames) {
        const auto it = textures.find(name);
        if (it != textures.end() && it->second && it->second->data &&
            it->second->data->getState() == Resource::Handler::Failed && backslashNames.insert(name).second)
            it->second =
                Render::TextureCubeMapResource::create(mComposite->getId(), requestedBase + "\\" + name.substr(1));
    }
    bool ready = true;
    for (const std::string& name : requestedNames) {
        const auto it = textures.find(name);
        ready = ready && it != textures.end() && it->second && it->second->data && it->second->data->textureId != 0;
    }
    if (!pending || !(!inside || pointCloudMode || ready))
        return;
    impostor.hidden = !inside;
    if (!inside) {
        setClipping(false);
        return;
    }
    setClipping(true);
    if (!pointCloudMode) {
        for (size_t n = 0; n < 5; ++n)
            if (shownNames[n] != requestedNames[n] && !shownNames[n].empty())
                textures.erase(shownNames[n]), backslashNames.erase(shownNames[n]);
        shownNames = requestedNames;
    }
    shownInner = innerSpaceSize;
    shownCube = cubeSize;
    impostor.size = cubeSize;
    const double centre[4] = {double(float(innerSpaceSize / 2 + innerSpaceSize * currentCell[0]) + float(gridOrigin[0])),
                              double(float(innerSpaceSize / 2 + innerSpaceSize * currentCell[1]) + float(gridOrigin[1])),
                              double(float(innerSpaceSize / 2 + innerSpaceSize * currentCell[2]) + float(gridOrigin[2])),
                              1};
    double world[4];
    modelMatrix.transform(centre, world);
    for (int k = 0; k < 3; ++k)
        impostor.position[k] = double(float(world[3] != 0 ? world[k] / world[3] : world[k]));
    impostor.nearFar[0] = cubeSize * 0.5f;
    impostor.nearFar[1] = cubeFarClip;
    impostor.localMatrix = modelMatrix;
    pending = false;
    mComposite->getRenderOptions().clipKeepInside = true;
    writeClipPlanes(innerSpaceSize, cubeSize);
}

void InstantParametricsLayer::render(const Tarv::LayerRenderArgs& args)
{
    if (meshLayerId < 0)
        return;
    impostor.resolutionFactor = (args.rendererFlag & 8) ? raymarchResolutionMin : raymarchResolutionMax;
    impostor.raymarchCube = impostor.foregroundCube = impostor.foregroundNormalCube = 0;
    impostor.backgroundCube = impostor.backgroundNormalCube = 0;
    if (!shownNames[1].empty() && !pointCloudMode) {
        uint32_t* slots[5] = {&impostor.raymarchCube, &impostor.foregroundCube, &impostor.foregroundNormalCube,
                              &impostor.backgroundCube, &impostor.backgroundNormalCube};
        for (size_t n = 0; n < 5; ++n) {
            const auto it = textures.find(shownNames[n]);
            *slots[n] = it != textures.end() && it->second && it->second->data ? it->second->data->textureId : 0;
        }
        args.renderList.add(&impostor, mId, 1.0f, 0);
    }
    ++impostor.updateCounter;
}

void InstantParametricsLayer::release()
{
    textures.clear();
    backslashNames.clear();
    if (frameBuffer != 0)
        if (Tarv::RenderCore::IDevice* device = ipDevice()) {
            device->destroyTexture(frameColour);
            device->destroyTexture(frameDepth);
            device->destroyFrameBuffer(frameBuffer);
        }
    frameBuffer = frameColour = frameDepth = 0;
    impostor.ownTarget = 0;
}

} // namespace InstantParametrics
