#include "Map2D/ImageTileStyle.h"

#include <algorithm>
#include <cstddef>

#include "Image/PixelFormat.h"
#include "TileService/AnnotationManager.h"
#include "TileService/IMap2DTileService.h"

namespace Map2D {

namespace {

// Band selection, alpha use and stereo eye: the service's render flags that
// the batch's flag word carries at the same bits.
constexpr uint32_t kServiceBatchFlags = 0x2 | 0x4 | 0x8 | 0x20 | 0x40 | 0x80;

} // namespace

bool isHighDynamicRangeImage(int32_t format)
{
    return format == Tarv::RGB16 || format == Tarv::RGBA16 || format == Tarv::Luminance16;
}

bool imageHasAlpha(int32_t format)
{
    return format == Tarv::RGBA8 || format == Tarv::RGBA16;
}

bool isFloatImage(int32_t format)
{
    return Tarv::isFloatPixelFormat(format);
}

void applyImageFormatFlags(Render::MeshBatch& batch, int32_t format, uint32_t hdrFlags)
{
    uint32_t& flags = batch.material.flags;
    flags &= ~kFloatImageBatchFlag;
    if (isFloatImage(format))
        flags |= kFloatImageBatchFlag;
    if (isHighDynamicRangeImage(format))
        flags |= hdrFlags;
}

int32_t imageTileBlend(int32_t format, bool premultiplied, bool translucent)
{
    if (isHighDynamicRangeImage(format))
        return BlendHighDynamicRange;
    if (premultiplied)
        return BlendPremultiplied;
    return translucent ? BlendAlpha : BlendOpaque;
}

void applyImageOpacity(Render::MeshBatch& batch, int32_t blend, float opacity)
{
    if (blend == BlendPremultiplied)
        std::fill(batch.material.color, batch.material.color + 4, opacity);
    else
        batch.material.color[3] = opacity;
}

void applyImageBlend(Render::MeshBatch& batch, int32_t blend, float opacity)
{
    // An opaque tile faded below one is blended until it is opaque again.
    batch.material.blendMode = blend == BlendOpaque && opacity < 0.9999999f ? BlendAlpha : blend;
    if (blend == BlendHighDynamicRange)
        batch.material.shaderType = Render::ShaderTypeName::highDynamicRange;
    applyImageOpacity(batch, blend, opacity);
}

Render::Matrix16f applyServiceColours(const IMap2DTileService& service, const TileFrame& f,
                                      Render::Map2DTileSettings& settings)
{
    const RenderOptions& o = service.renderOptions;
    std::copy(o.colorMatrix, o.colorMatrix + 16, settings.colorMatrix.begin());
    std::copy(o.seamlineColor, o.seamlineColor + 4, settings.seamlineColor);
    settings.colorTableTexture = o.colorTableTexture;
    settings.useSharedColorTable = o.colorTableFromComposite;
    std::copy(o.colorTableScale, o.colorTableScale + 4, settings.colorTableScale);
    std::copy(o.colorTableOffset, o.colorTableOffset + 4, settings.colorTableOffset);
    // The table's entries as four floats each (the shader applies a table
    // of the tile's own only when it has entries).
    const size_t bytes = o.colorTableFormat == 19 ? 8 : 4;
    settings.colorTable.clear();
    for (size_t i = 0; i + bytes <= o.colorTable.size(); i += bytes)
        for (size_t c = 0; c < 4; ++c)
            settings.colorTable.push_back(
                bytes == 8 ? static_cast<float>(o.colorTable[i + 2 * c] | (o.colorTable[i + 2 * c + 1] << 8)) / 65535.0f
                           : static_cast<float>(o.colorTable[i + c]) / 255.0f);
    settings.grayscale = o.luminance;
    settings.applyColorScale = o.normalize;
    std::copy(o.channelScale, o.channelScale + 4, settings.colorScale);
    std::copy(o.channelOffset, o.channelOffset + 4, settings.colorOffset);
    // The service's radiometric grid (contrast multiplied, brightness added),
    // sampled at the cell centres that fall on this tile's part of the extents.
    settings.contrastTexture = static_cast<uint32_t>(service.contrastTextureHandle);
    settings.brightnessTexture = static_cast<uint32_t>(service.brightnessTextureHandle);
    settings.contrastScale = service.contrastScale;
    settings.contrastBias = service.contrastOffset;
    settings.brightnessScale = service.brightnessScale;
    settings.brightnessBias = service.brightnessOffset;
    Render::Matrix16f gridMatrix = Render::identity16f();
    const bool hasGrid = settings.contrastTexture != 0 || settings.brightnessTexture != 0;
    if (hasGrid && service.gridWidth > 0 && service.gridHeight > 0) {
        const double w = service.gridWidth, h = service.gridHeight;
        const double ew = service.extents[3] - service.extents[0], eh = service.extents[4] - service.extents[1];
        const double du = f.s1 - f.s0, dv = std::max(f.t0, f.t1);
        if (ew != 0 && eh != 0 && du != 0 && dv != 0) {
            // scale(W/(W+1), H/(H+1)) x translate(half a cell + x0, y0 over the
            // extents) x scale(tile size over the extents per texture window).
            const double ax = w / (w + 1), ay = h / (h + 1);
            const double tx = ((ew / w) * 0.5 + f.x0) / ew, ty = ((eh / h) * 0.5 + f.y0) / eh;
            const double cx = ((f.x1 - f.x0) / ew) / du, cy = ((f.y1 - f.y0) / dv) / eh;
            gridMatrix[0] = static_cast<float>(ax * cx);
            gridMatrix[5] = static_cast<float>(ay * cy);
            gridMatrix[12] = static_cast<float>(ax * tx);
            gridMatrix[13] = static_cast<float>(ay * ty);
        }
    }
    return gridMatrix;
}

void styleImageBatch(const IMap2DTileService& service, Render::Map2DTileSettings& settings,
                     const Render::Matrix16f& gridMatrix, Render::MeshBatch& batch)
{
    batch.material.style = &settings;
    batch.material.flags =
        (batch.material.flags & ~kServiceBatchFlags) | (service.renderOptions.renderFlags & kServiceBatchFlags);
    batch.layerTextureMatrix = gridMatrix;
}

} // namespace Map2D
