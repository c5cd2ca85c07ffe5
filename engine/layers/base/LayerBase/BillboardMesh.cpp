#include "LayerBase/BillboardMesh.h"

#include <algorithm>
#include <limits>

#include "RenderCore/IDevice.h"
#include "Resource/Texture.h"
#include "context/IContext.h"

namespace Render {
namespace MeshUtils {

namespace {

const uint16_t kBillboardQuadIndices[12] = {0, 1, 2, 1, 3, 2, 4, 5, 6, 5, 7, 6};

// The image part of a texture resource: its own size and the size of the
// texture it went into.
bool billboardTextureSizes(const TextureResourceData& data, double& contentW, double& contentH, double& textureW,
                           double& textureH)
{
    const int32_t w = data.expectedWidth > 0 ? data.expectedWidth : data.image.width;
    const int32_t h = data.expectedHeight > 0 ? data.expectedHeight : data.image.height;
    if (w <= 0 || h <= 0)
        return false;
    contentW = w;
    contentH = h;
    // Only a texture padded to powers of two holds more than the image.
    const bool padded = data.padToPowerOfTwo && data.image.width > 0 && data.image.height > 0;
    textureW = padded ? data.image.width : w;
    textureH = padded ? data.image.height : h;
    return true;
}

} // namespace

BillboardQuad layoutBillboardQuad(const BillboardQuadInput& in)
{
    BillboardQuad q;
    const double w = in.contentWidth * in.scaleX, h = in.contentHeight * in.scaleY;
    double dx = -w * 0.5;
    if (in.alignment & AlignLeft)
        dx = 0;
    else if (in.alignment & AlignRight)
        dx = -w;
    double dy = -h;
    if (in.alignment & AlignVCenter)
        dy = -h * 0.5;
    else if (in.alignment & AlignBottom)
        dy = 0;
    q.x0 = in.anchorX + dx;
    q.y0 = in.anchorY + dy + in.verticalOffset;
    q.x1 = q.x0 + w;
    q.y1 = q.y0 + h;
    if (!in.exact && in.textureWidth > 0 && in.textureHeight > 0 &&
        (in.contentWidth != in.textureWidth || in.contentHeight != in.textureHeight)) {
        q.fu = static_cast<float>(in.contentWidth / in.textureWidth);
        q.fv = static_cast<float>(in.contentHeight / in.textureHeight);
    }
    const float vb = in.flip ? 0.0f : q.fv, vt = in.flip ? q.fv : 0.0f;
    const float x0 = static_cast<float>(q.x0), y0 = static_cast<float>(q.y0);
    const float x1 = static_cast<float>(q.x1), y1 = static_cast<float>(q.y1);
    q.vertices[0] = {0, vb, x0, y0, 0};
    q.vertices[1] = {q.fu, vb, x1, y0, 0};
    q.vertices[2] = {0, vt, x0, y1, 0};
    q.vertices[3] = {q.fu, vt, x1, y1, 0};
    return q;
}

void billboardQuadBounds(const BillboardQuad& q, const double minimumSize[2], const double maximumSize[2],
                         double bounds[6])
{
    double x0 = q.x0, x1 = q.x1, y0 = q.y0, y1 = q.y1;
    // A quad that starts at its anchor keeps that edge (icons hanging
    // right of their point).
    const double w = x1 - x0;
    if (minimumSize && w < minimumSize[0]) {
        const double d = minimumSize[0] - w;
        if (x0 == 0) {
            x1 = x0 + minimumSize[0];
        } else {
            x0 -= d * 0.5;
            x1 += d * 0.5;
        }
    } else if (maximumSize && w > maximumSize[0]) {
        const double d = w - maximumSize[0];
        if (x0 == 0) {
            x1 = x0 + maximumSize[0];
        } else {
            x0 += d * 0.5;
            x1 -= d * 0.5;
        }
    }
    const double h = y1 - y0;
    if (minimumSize && h < minimumSize[1]) {
        y0 -= (minimumSize[1] - h) * 0.5;
        y1 += (minimumSize[1] - h) * 0.5;
    } else if (maximumSize && h > maximumSize[1]) {
        y0 += (h - maximumSize[1]) * 0.5;
        y1 -= (h - maximumSize[1]) * 0.5;
    }
    const double big = std::numeric_limits<float>::max();
    double b[6] = {big, big, big, -big, -big, -big};
    const double corners[2][3] = {{x0, y0, 0}, {x1, y1, 0}};
    for (const auto& c : corners)
        for (int a = 0; a < 3; ++a) {
            b[a] = std::min(b[a], c[a]);
            b[3 + a] = std::max(b[3 + a], c[a]);
        }
    std::copy(b, b + 6, bounds);
}

void billboardShadowQuad(const BillboardQuad& first, const double oversize[2], const double offset[2],
                         BillboardVertex out[4])
{
    const float us = static_cast<float>(oversize[0] - offset[0]);
    const float ue = static_cast<float>(first.fu - oversize[0] - offset[0]);
    const float vs = static_cast<float>(oversize[1] + offset[1]);
    const float ve = static_cast<float>(first.fv - oversize[1] + offset[1]);
    const float x0 = static_cast<float>(first.x0), y0 = static_cast<float>(first.y0);
    const float x1 = static_cast<float>(first.x1), y1 = static_cast<float>(first.y1);
    out[0] = {us, ve, x0, y0, 0};
    out[1] = {ue, ve, x1, y0, 0};
    out[2] = {us, vs, x0, y1, 0};
    out[3] = {ue, vs, x1, y1, 0};
}

void billboardHaloQuad(const BillboardQuad& first, const double margin[2], const double offset[2],
                       BillboardVertex out[4])
{
    const float x0 = static_cast<float>(first.x0 - margin[0] + offset[0]);
    const float x1 = static_cast<float>(first.x1 + margin[0] + offset[0]);
    const float y0 = static_cast<float>(first.y0 - margin[1] + offset[1]);
    const float y1 = static_cast<float>(first.y1 + margin[1] + offset[1]);
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i)
        out[i] = {first.vertices[i].u, first.vertices[i].v, xs[i], ys[i], 0};
}

bool uploadBillboardQuads(MeshBatch& batch, const BillboardVertex* vertices, int quads,
                          Tarv::RenderCore::IDevice& device)
{
    quads = quads > 1 ? 2 : 1;
    const uint32_t vb = device.createVertexBuffer(static_cast<uint32_t>(sizeof(BillboardVertex) * 4 * quads),
                                                  vertices, false);
    const uint32_t ib = device.createIndexBuffer(static_cast<uint32_t>(sizeof(uint16_t) * 6 * quads),
                                                 kBillboardQuadIndices, false);
    if (!vb || !ib) {
        if (vb)
            device.destroyBuffer(vb);
        if (ib)
            device.destroyBuffer(ib);
        return false;
    }
    batch.vertexBuffers[0] = vb;
    batch.indexBuffer = ib;
    batch.indexType = 1;
    batch.streamStrides[0] = sizeof(BillboardVertex);
    batch.firstVertex = 0;
    batch.vertexEnd = 4;
    batch.firstIndex = 0;
    batch.count = 6;
    return true;
}

MeshBatch secondBillboardBatch(const MeshBatch& first)
{
    MeshBatch second = first;
    second.firstVertex = 4;
    second.vertexEnd = 8;
    second.firstIndex = 6;
    second.count = 6;
    return second;
}

void setLabelMaterial(MeshMaterial& material, const void* parameters)
{
    material.shaderType = ShaderTypeName::billboard;
    material.style = parameters;
    material.cullMode = 2;
    material.blendMode = 2;
    material.depthWrite = false;
    material.stateSwitch = false;
}

void appendLabelBatches(const MeshBatch& text, const float background[4], const float shadow[4],
                        const float colour[4], std::vector<MeshBatch>& out)
{
    if (background[3] > 0) {
        MeshBatch box = text;
        box.diffuseTexture = 0;
        box.material.flags &= ~MeshMaterial::AlphaTexture;
        std::copy(background, background + 4, box.material.color);
        out.push_back(box);
    }
    MeshBatch second = secondBillboardBatch(text);
    std::copy(shadow, shadow + 4, second.material.color);
    out.push_back(second);
    MeshBatch first = text;
    std::copy(colour, colour + 4, first.material.color);
    out.push_back(first);
}

bool buildBillboardBatch(const TextureResource& texture, MeshBatch& batch, int32_t alignment, double anchorX,
                         double anchorY, double scaleX, double scaleY, const double minimumSize[2],
                         const double maximumSize[2], bool flip, double bounds[6], bool exact)
{
    const TextureResourceData* data = texture.data.get();
    IContext* context = IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    if (!device || !data || data->textureId == 0)
        return false;
    BillboardQuadInput in;
    if (!billboardTextureSizes(*data, in.contentWidth, in.contentHeight, in.textureWidth, in.textureHeight))
        return false;
    in.scaleX = scaleX;
    in.scaleY = scaleY;
    in.anchorX = anchorX;
    in.anchorY = anchorY;
    in.alignment = alignment;
    in.flip = flip;
    in.exact = exact;
    const BillboardQuad quad = layoutBillboardQuad(in);
    if (!uploadBillboardQuads(batch, quad.vertices, 1, *device))
        return false;
    batch.diffuseTexture = data->textureId;
    if (bounds)
        billboardQuadBounds(quad, minimumSize, maximumSize, bounds);
    return true;
}

int32_t parseBillboardAlignment(const std::string& text)
{
    int32_t bits = 0;
    if (text.find("left") != std::string::npos)
        bits = AlignLeft;
    else if (text.find("right") != std::string::npos)
        bits = AlignRight;
    else if (text.find("hcenter") != std::string::npos)
        bits = AlignHCenter;
    if (text.find("vcenter") != std::string::npos)
        bits |= AlignVCenter;
    else if (text.find("bottom") != std::string::npos)
        bits |= AlignBottom;
    else if (text.find("top") != std::string::npos)
        bits |= AlignTop;
    return bits;
}

void billboardAlignmentToString(int32_t flags, std::string& out)
{
    if (flags & AlignLeft)
        out += "left ";
    else if (flags & AlignRight)
        out += "right ";
    else if (flags & AlignHCenter)
        out += "hcenter ";
    if (flags & AlignVCenter)
        out += "vcenter ";
    else if (flags & AlignBottom)
        out += "bottom ";
    else if (flags & AlignTop)
        out += "top ";
}

} // namespace MeshUtils
} // namespace Render
