#include "Cfd/CFDDataHandler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Cfd/CFDLayer.h"
#include "Cfd/GLObjectScene.h"
#include "Cfd/GLObjectSurfaces.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "context/IContext.h"

namespace CFD {

namespace {

using Render::CFDDrawItem;

uint32_t cfdVertexBuffer(Tarv::RenderCore::IDevice* device, const std::vector<float>& v, bool streamed)
{
    return v.empty() ? 0 : device->createVertexBuffer(static_cast<uint32_t>(v.size() * 4), v.data(), streamed);
}

uint32_t cfdIndexBuffer(Tarv::RenderCore::IDevice* device, const std::vector<int32_t>& v)
{
    return v.empty() ? 0 : device->createIndexBuffer(static_cast<uint32_t>(v.size() * 4), v.data(), false);
}

// Floats per vertex of each draw type, as the chunk objects write them.
int32_t cfdStride(int32_t type)
{
    switch (type) {
    case 1:
    case 2:
    case 19:
    case 27:
    case 34:
    case 39: return 7;
    case 4:
    case 15:
    case 16: return 10;
    case 5:
    case 17: return 12;
    case 13:
    case 37: return 13;
    case 14: return 15;
    case 38:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 12:
    case 25:
    case 33: return 6;
    default: return 3;
    }
}

bool cfdStreamedType(int32_t type)
{
    for (int32_t t : {4, 19, 20, 22, 24, 27, 28, 30, 32, 39, 40, 41})
        if (t == type)
            return true;
    return false;
}

void cfdStyleColours(CFDDrawItem& item, const Render::CFDStyle& style)
{
    std::copy(style.color, style.color + 4, item.color);
    std::copy(style.color2, style.color2 + 4, item.color2);
    std::copy(style.specularColor, style.specularColor + 4, item.specularColor);
    item.lineWidth = style.lineWidth;
}

void cfdInstanceBuffers(Tarv::RenderCore::IDevice* device, CFDDrawItem& item, const Render::CFDBatch& batch,
                        bool colours, bool streamed)
{
    const size_t matrices = batch.instanceMatrices.size() / 16;
    if (matrices == 0)
        return;
    item.instanceMatrixBuffer =
        device->createVertexBuffer(static_cast<uint32_t>(matrices * 64), batch.instanceMatrices.data(), streamed);
    item.instanceCount = static_cast<int32_t>(matrices);
    if (colours && batch.instanceColors.size() / 4 >= matrices)
        item.instanceColorBuffer =
            device->createVertexBuffer(static_cast<uint32_t>(matrices * 16), batch.instanceColors.data(), streamed);
}

// The textures and ray-casting parameters of a volume item: the voxel
// values and the validity mask as 3D textures, and the colour table with the
// opacity map as the n x 1 transfer function. False (nothing created) for a
// volume without data or without a colour table.
bool cfdVolumeSetUp(Tarv::RenderCore::IDevice* device, CFDDrawItem& d, const CGLObjectVOLR& volume)
{
    using namespace Tarv::RenderCore;
    const volume_renderer::StructuredVoxel* voxels = volume.voxel_data_.get();
    const Render::ColorbarData& bar = *volume.colorbar_data_;
    if (bar.color_table.empty()) {
        std::fputs("volr->colorbar_data_->color_table empty \n", stdout);
        return false;
    }
    if (!voxels || voxels->voxelCount() == 0 || voxels->values.size() < voxels->voxelCount() ||
        voxels->mask.size() < voxels->voxelCount())
        return false;
    const int32_t* n = voxels->dimensions;
    d.volumeTexture = device->createTexture3D(TextureTarget::Texture3D, n[0], n[1], n[2], TextureFormat::R32F,
                                              TextureFlags::Linear);
    d.maskTexture = device->createTexture3D(TextureTarget::Texture3D, n[0], n[1], n[2], TextureFormat::Luminance8,
                                            TextureFlags::Linear);
    // A voxel counts when its entry is above 0: negative entries must not
    // read as large unsigned bytes.
    std::vector<uint8_t> mask(voxels->voxelCount());
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = voxels->mask[i] > 0 ? 255 : 0;
    const size_t entries = bar.color_table.size();
    std::vector<float> table(entries * 4);
    const volume_renderer::OpacityMap& opacity = *volume.opacity_map_;
    for (size_t k = 0; k < entries; ++k) {
        const uint32_t c = bar.color_table[k];
        table[k * 4 + 0] = static_cast<float>(c & 0xFF) / 255.0f;
        table[k * 4 + 1] = static_cast<float>((c >> 8) & 0xFF) / 255.0f;
        table[k * 4 + 2] = static_cast<float>((c >> 16) & 0xFF) / 255.0f;
        const double x = entries > 1 ? static_cast<double>(k) / static_cast<double>(entries - 1) : 0.0;
        table[k * 4 + 3] = static_cast<float>(std::min(1.0, std::max(0.0, opacity.lookup(x))));
    }
    d.colorTableTexture = device->createTexture(TextureTarget::Texture2D, static_cast<int32_t>(entries), 1,
                                                TextureFormat::RGBA32F, TextureFlags::Linear, 0);
    if (!d.volumeTexture || !d.maskTexture || !d.colorTableTexture) {
        for (uint32_t id : {d.volumeTexture, d.maskTexture, d.colorTableTexture})
            if (id)
                device->destroyTexture(id);
        d.volumeTexture = d.maskTexture = d.colorTableTexture = 0;
        return false;
    }
    device->uploadTexture(d.volumeTexture, 0, voxels->values.data());
    device->uploadTexture(d.maskTexture, 0, mask.data());
    device->uploadTexture(d.colorTableTexture, 0, table.data());
    Render::CFDVolumeParameters& v = d.volume;
    std::copy(voxels->bounds, voxels->bounds + 6, v.bounds);
    std::copy(n, n + 3, v.dimensions);
    v.valueMin = voxels->value_range_min;
    v.valueMax = voxels->value_range_max;
    v.rangeMin = bar.range_min;
    v.rangeMax = bar.range_max;
    v.overlayMode = bar.out_of_range_mode;
    v.rayStep = volume.step_;
    return true;
}

// Makes the draw items of a scene's objects: scene items into S, items
// drawn in screen space into O.
struct CfdDrawItemBuilder {
    Tarv::RenderCore::IDevice* device;
    Render::RenderableCFD* S;
    Render::RenderableCFD* O;
    const Render::CFDLightSet* lights;

    void vertexBuffer(CFDDrawItem& item, const std::vector<float>& v) const
    {
        item.streamed = cfdStreamedType(item.type);
        item.vertexBuffer = cfdVertexBuffer(device, v, item.streamed);
        item.vertexFloatCount = static_cast<int32_t>(v.size());
    }

    void addObject(CGLObject* object, size_t i) const
    {
        const Render::CFDBatch& main = object->batches.main;
        if (!main.hasVertices())
            return;
        CFDDrawItem d;
        d.objectIndex = static_cast<int32_t>(i);
        d.gid = object->gid;
        d.type = main.type;
        d.lightSet = lights;
        d.stride = cfdStride(main.type);
        cfdStyleColours(d, main.style);
        const std::vector<int32_t>& triangles = object->batches.indexSet.triangles.indices;
        switch (main.type) {
        case 1:
            vertexBuffer(d, main.vertices);
            S->drawItems.push_back(d);
            return;
        case 2:
            vertexBuffer(d, main.vertices);
            d.indexBuffer = cfdIndexBuffer(device, triangles);
            d.indexCount = static_cast<int32_t>(triangles.size());
            d.screenSpace = main.screenSpace;
            std::memcpy(d.screenMatrix, main.screenMatrix, sizeof d.screenMatrix);
            S->drawItems.push_back(d);
            return;
        case 6:
        case 7:
        case 9:
        case 10:
        case 11:
        case 12:
            addInstancedShapes(object, d);
            return;
        case 19:
        case 20:
        case 22:
        case 24:
        case 27:
        case 28:
        case 30:
        case 32:
            addLines(object, d);
            return;
        case Render::CFDDrawType::Volume:
            addVolume(object, d);
            return;
        case 25:
        case 33:
            vertexBuffer(d, main.vertices);
            cfdInstanceBuffers(device, d, main, false, false);
            S->drawItems.push_back(d);
            return;
        case 34:
        case 39:
        case 40:
            addPoints(object, d);
            return;
        default:
            break;
        }
        addSurface(object, d);
    }

    void addInstancedShapes(CGLObject* object, CFDDrawItem& d) const
    {
        const Render::CFDBatch& main = object->batches.main;
        vertexBuffer(d, main.vertices);
        d.stride = main.type == 11 ? 3 : 6;
        d.cullMode = (main.type == 6 || main.type == 7 || main.type == 11) ? 0 : 2;
        d.blendMode = main.style.blendMode;
        d.depthWrite = main.style.depthWrite;
        d.lit = (main.type == 6 || main.type == 7) ? main.style.lit : 1;
        cfdInstanceBuffers(device, d, main, true, true);
        d.screenSpace = main.screenSpace;
        S->drawItems.push_back(d);
        const Render::CFDBatch& second = object->batches.second;
        if (main.type != 6 && second.hasVertices() && !second.instanceMatrices.empty()) {
            CFDDrawItem outline = d;
            outline.type = Render::CFDDrawType::Ptc3Outline;
            outline.instanceColorBuffer = 0;
            outline.instanceMatrixBuffer = 0;
            cfdStyleColours(outline, second.style);
            outline.stride = main.type == 11 ? 3 : 6;
            vertexBuffer(outline, second.vertices);
            outline.blendMode = second.style.blendMode;
            outline.depthWrite = second.style.depthWrite;
            cfdInstanceBuffers(device, outline, second, false, true);
            S->drawItems.push_back(outline);
        }
    }

    void addLines(CGLObject* object, CFDDrawItem& d) const
    {
        const Render::CFDBatch& main = object->batches.main;
        vertexBuffer(d, main.vertices);
        d.primitive = CFDDrawItem::LineList;
        d.screenSpace = main.screenSpace;
        std::memcpy(d.screenMatrix, main.screenMatrix, sizeof d.screenMatrix);
        (d.screenSpace ? O : S)->drawItems.push_back(d);
        const Render::CFDBatch& second = object->batches.second;
        if ((main.type == 24 || main.type == 32) && second.hasVertices()) {
            CFDDrawItem heads = d;
            heads.primitive = CFDDrawItem::Triangles;
            vertexBuffer(heads, second.vertices);
            heads.stride = 3;
            (d.screenSpace ? O : S)->drawItems.push_back(heads);
        }
    }

    void addVolume(CGLObject* object, CFDDrawItem& d) const
    {
        const Render::CFDBatch& main = object->batches.main;
        const std::vector<int32_t>& triangles = object->batches.indexSet.triangles.indices;
        // A volume without a colour table, or without data, has no draw
        // item; the rest of the scene is kept.
        if (object->tag != "VOLR" || triangles.empty() ||
            !cfdVolumeSetUp(device, d, *static_cast<CGLObjectVOLR*>(object)))
            return;
        d.stride = 3;
        vertexBuffer(d, main.vertices);
        d.indexBuffer = cfdIndexBuffer(device, triangles);
        d.indexCount = static_cast<int32_t>(triangles.size());
        S->drawItems.push_back(d);
    }

    void addPoints(CGLObject* object, CFDDrawItem& d) const
    {
        const Render::CFDBatch& main = object->batches.main;
        const std::vector<int32_t>& triangles = object->batches.indexSet.triangles.indices;
        const std::vector<int32_t>& outlines = object->batches.indexSet.outlines.indices;
        d.blendMode = main.style.blendMode;
        d.depthWrite = main.style.depthWrite;
        vertexBuffer(d, main.vertices);
        if (main.type == 39)
            d.primitive = CFDDrawItem::LineList;
        if (main.type == 40) {
            d.indexBuffer = cfdIndexBuffer(device, triangles);
            d.indexCount = static_cast<int32_t>(triangles.size());
            d.primitive = CFDDrawItem::Triangles;
        }
        S->drawItems.push_back(d);
        const Render::CFDBatch& second = object->batches.second;
        if (main.type == 40 && second.hasVertices()) {
            CFDDrawItem squares = d;
            squares.type = Render::CFDDrawType::PntCubeOutline;
            cfdStyleColours(squares, second.style);
            squares.depthWrite = second.style.depthWrite;
            vertexBuffer(squares, second.vertices);
            squares.indexBuffer = cfdIndexBuffer(device, outlines);
            squares.indexCount = static_cast<int32_t>(outlines.size());
            squares.primitive = CFDDrawItem::IndexedLines;
            S->drawItems.push_back(squares);
        }
    }

    // Surfaces, fans, textured and animated polygons.
    void addSurface(CGLObject* object, CFDDrawItem& d) const
    {
        surfaceStyle(object, d);
        surfaceTexture(object, d);
        const bool drawn = addSurfaceTriangles(object, d);
        addSurfaceOutlines(object, d, drawn);
    }

    static void surfaceStyle(CGLObject* object, CFDDrawItem& d)
    {
        const int32_t type = object->batches.main.type;
        if (type == 13 || type == 14 || type == 37) {
            d.animationValue = object->animationValue;
            const Render::CFDStyle& second = object->batches.second.style;
            std::copy(second.color, second.color + 4, d.color);
            d.cullMode = 2;
            d.blendMode = second.blendMode;
            d.depthWrite = second.depthWrite;
            d.lit = second.lit;
        }
    }

    void surfaceTexture(CGLObject* object, CFDDrawItem& d) const
    {
        if (object->texture && !object->texture->pixels.empty()) {
            const int32_t edge = object->texture->width;
            if (edge > 0 && object->texture->pixels.size() >= static_cast<size_t>(edge) * edge * 4) {
                d.texture = device->createTexture(Tarv::RenderCore::TextureTarget::Texture2D, edge, edge,
                                                  Tarv::RenderCore::TextureFormat::RGBA8,
                                                  Tarv::RenderCore::TextureFlags::Repeat, 0);
                device->uploadTexture(d.texture, 0, object->texture->pixels.data());
            }
            std::copy(object->textureOffset, object->textureOffset + 2, d.textureOffset);
        }
    }

    // True when the surface has triangles (and so its item).
    bool addSurfaceTriangles(CGLObject* object, CFDDrawItem& d) const
    {
        const Render::CFDBatch& main = object->batches.main;
        const std::vector<int32_t>& triangles = object->batches.indexSet.triangles.indices;
        if (triangles.empty())
            return false;
        vertexBuffer(d, main.vertices);
        d.indexBuffer = cfdIndexBuffer(device, triangles);
        d.indexCount = static_cast<int32_t>(triangles.size());
        d.primitive = CFDDrawItem::Triangles;
        d.cullMode = main.style.cullMode;
        d.blendMode = main.style.blendMode;
        if (main.screenSpace) {
            if (d.type == 5)
                d.type = 17;
            if (d.type == 15)
                d.type = 16;
            d.screenSpace = 1;
            std::memcpy(d.screenMatrix, main.screenMatrix, sizeof d.screenMatrix);
        }
        (main.screenSpace ? O : S)->drawItems.push_back(d);
        return true;
    }

    void addSurfaceOutlines(CGLObject* object, const CFDDrawItem& d, bool drawn) const
    {
        const Render::CFDBatch& main = object->batches.main;
        const std::vector<int32_t>& outlines = object->batches.indexSet.outlines.indices;
        if (outlines.empty())
            return;
        CFDDrawItem o = d;
        o.texture = 0;
        o.vertexBuffer = drawn ? cfdVertexBuffer(device, main.vertices, false) : 0;
        if (!drawn)
            vertexBuffer(o, main.vertices);
        o.vertexFloatCount = static_cast<int32_t>(main.vertices.size());
        o.stride = cfdStride(main.type);
        o.indexBuffer = cfdIndexBuffer(device, outlines);
        o.indexCount = static_cast<int32_t>(outlines.size());
        o.primitive = CFDDrawItem::IndexedLines;
        o.type = main.type == 13 ? 36 : main.type == 15 ? 35 : 0;
        const float c[4] = {0.1f, 0.1f, 0.1f, main.style.color[3]};
        std::copy(c, c + 4, o.color);
        o.cullMode = main.style.outlineCullMode;
        o.blendMode = main.style.outlineBlendMode;
        o.lineWidth = main.style.lineWidth;
        o.screenSpace = main.screenSpace;
        std::memcpy(o.screenMatrix, main.screenMatrix, sizeof o.screenMatrix);
        (main.screenSpace ? O : S)->drawItems.push_back(o);
    }
};

} // namespace

CFDDataHandler::~CFDDataHandler() = default;

bool CFDDataHandler::parse(const uint8_t* bytes, size_t size, SceneOwner* owner)
{
    auto fresh = std::make_shared<BramletData>(owner);
    if (!fresh->load(bytes, size))
        return false;
    scene = std::move(fresh);
    return true;
}

int32_t CFDDataHandler::process(Resource::Job& job)
{
    std::lock_guard<std::mutex> lock(layerLock);
    const std::vector<uint8_t>& bytes = job.data.bytes();
    if (bytes.empty() || !layer)
        return NextSource;
    if (!parse(bytes.data(), bytes.size(), layer))
        return NextSource;
    // What was read before the cut is shown (the format has no end marker to
    // insist on), but the host learns that the file is not whole.
    if (scene->truncated)
        Tarv::printMessage(Tarv::LogWarning, nullptr,
                           "CFD scene file %s is cut short: it ends at byte %zu, inside the chunk that begins at "
                           "byte %zu; only the chunks before it are shown.",
                           job.request.url.c_str(), bytes.size(), scene->truncatedAt);
    return Done;
}

bool CFDDataHandler::activate()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || !scene)
        return false;
    buildDrawItems(device);
    return true;
}

void CFDDataHandler::buildDrawItems(Tarv::RenderCore::IDevice* device)
{
    device_ = device;
    auto S = std::make_unique<Render::RenderableCFD>();
    auto O = std::make_unique<Render::RenderableCFD>();
    S->lightSet = scene->lightSet;
    O->screenSpace = true;
    const CfdDrawItemBuilder builder{device, S.get(), O.get(), &S->lightSet};
    const ObjectList& objects = scene->objects;
    for (size_t i = 0; i < objects.size(); ++i)
        builder.addObject(objects[i], i);
    if (!S->drawItems.empty()) {
        S->stateFlags |= Tarv::IRender::Renderable::kReady;
        renderables.push_back(std::move(S));
    }
    if (!O->drawItems.empty()) {
        O->stateFlags |= Tarv::IRender::Renderable::kReady;
        O->renderReasonMask = 512;
        renderables.push_back(std::move(O));
    }
    for (CGLObject* object : objects)
        if (object->tag == "TEX ")
            std::vector<uint8_t>().swap(static_cast<CGLObjectTEX*>(object)->pixels);
}

void CFDDataHandler::copyLightsToRenderables()
{
    if (!scene)
        return;
    for (auto& r : renderables)
        if (r->isReady())
            r->lightSet = scene->lightSet;
    // Items point at their renderable's own copy.
    for (auto& r : renderables)
        for (CFDDrawItem& item : r->drawItems)
            item.lightSet = &renderables.front()->lightSet;
}

void CFDDataHandler::updateVertexBuffer(CFDDrawItem& item, const std::vector<float>& vertices)
{
    if (!device_ || vertices.empty())
        return;
    if (static_cast<int32_t>(vertices.size()) == item.vertexFloatCount && item.vertexBuffer) {
        device_->updateBuffer(item.vertexBuffer, 0, static_cast<uint32_t>(vertices.size() * 4), vertices.data());
        return;
    }
    if (item.vertexBuffer)
        device_->destroyBuffer(item.vertexBuffer);
    item.vertexBuffer = cfdVertexBuffer(device_, vertices, true);
    item.vertexFloatCount = static_cast<int32_t>(vertices.size());
}

void CFDDataHandler::updateInstances(CFDDrawItem& item, const Render::CFDBatch& batch, bool colours)
{
    if (!device_ || batch.instanceMatrices.empty())
        return;
    const int32_t count = static_cast<int32_t>(batch.instanceMatrices.size() / 16);
    if (count == item.instanceCount && item.instanceMatrixBuffer) {
        device_->updateBuffer(item.instanceMatrixBuffer, 0, static_cast<uint32_t>(count * 64),
                              batch.instanceMatrices.data());
        if (colours && item.instanceColorBuffer && batch.instanceColors.size() / 4 >= static_cast<size_t>(count))
            device_->updateBuffer(item.instanceColorBuffer, 0, static_cast<uint32_t>(count * 16),
                                  batch.instanceColors.data());
        return;
    }
    if (item.instanceMatrixBuffer)
        device_->destroyBuffer(item.instanceMatrixBuffer);
    if (item.instanceColorBuffer)
        device_->destroyBuffer(item.instanceColorBuffer);
    item.instanceMatrixBuffer = item.instanceColorBuffer = 0;
    item.instanceCount = 0;
    cfdInstanceBuffers(device_, item, batch, colours, true);
}

void CFDDataHandler::updateBuffersAfterStep()
{
    if (!scene)
        return;
    for (auto& r : renderables) {
        for (CFDDrawItem& item : r->drawItems) {
            if (item.objectIndex < 0 || static_cast<size_t>(item.objectIndex) >= scene->objects.size())
                continue;
            CGLObject* object = scene->objects[static_cast<size_t>(item.objectIndex)];
            const Render::CFDBatchSet& b = object->batches;
            switch (item.type) {
            case 4:
            case 19: updateVertexBuffer(item, b.main.vertices); break;
            case 5:
            case 17: std::copy(object->textureOffset, object->textureOffset + 2, item.textureOffset); break;
            case 6:
            case 7:
            case 9:
            case 10:
            case 11:
            case 12: updateInstances(item, b.main, true); break;
            case 8: updateInstances(item, b.second, false); break;
            case 13:
            case 14:
            case 36:
            case 37:
                std::copy(object->textureOffset, object->textureOffset + 2, item.textureOffset);
                item.animationValue = object->animationValue;
                break;
            case 27:
            case 28:
            case 30:
            case 32:
            case 33:
                if (item.primitive == CFDDrawItem::LineList)
                    updateVertexBuffer(item, b.main.vertices);
                else if (item.type != 33 && item.primitive == CFDDrawItem::Triangles && b.second.hasVertices())
                    updateVertexBuffer(item, b.second.vertices);
                if (item.type == 33)
                    updateInstances(item, b.main, false);
                break;
            default: break;
            }
        }
    }
}

void CFDDataHandler::refreshPerFrame()
{
    if (!scene)
        return;
    for (auto& r : renderables)
        for (CFDDrawItem& item : r->drawItems) {
            if (item.objectIndex < 0 || static_cast<size_t>(item.objectIndex) >= scene->objects.size())
                continue;
            const Render::CFDBatchSet& b = scene->objects[static_cast<size_t>(item.objectIndex)]->batches;
            if (item.type == 39 || item.type == 40)
                updateVertexBuffer(item, b.main.vertices);
            else if (item.type == 41)
                updateVertexBuffer(item, b.second.vertices);
        }
}

void CFDDataHandler::stepAndApply()
{
    if (!scene)
        return;
    scene->unfreezeAll();
    if (scene->stepScene()) {
        scene->applyAll();
        updateBuffersAfterStep();
    }
}

void CFDDataHandler::releaseGpu()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : device_;
    for (auto& r : renderables) {
        for (CFDDrawItem& item : r->drawItems) {
            if (!device)
                break;
            for (uint32_t id : {item.vertexBuffer, item.indexBuffer, item.instanceMatrixBuffer, item.instanceColorBuffer})
                if (id)
                    device->destroyBuffer(id);
            for (uint32_t id : {item.texture, item.volumeTexture, item.maskTexture, item.colorTableTexture})
                if (id)
                    device->destroyTexture(id);
        }
    }
    renderables.clear();
}

bool CFDDataHandler::deactivate()
{
    releaseGpu();
    if (scene) {
        for (CGLObject* object : scene->objects)
            object->batches.reset();
        scene.reset();
    }
    return true;
}

} // namespace CFD
