#pragma once

// How an image tile of a tile service is drawn, whichever view draws it: the
// 2D map (Map2D::Map2DTileData), the image tiles of the map layer
// (Map::EpipolarTileData) and the imagery draped on the terrain
// (MapGeometry::RasterTileData). All three take the blend of their batch and
// the service's colour settings from here, so that a setting of the service
// shows the same in every view.

#include <cstdint>

#include "Render/RenderableMesh.h"
#include "Shaders/ShaderRecords.h"

namespace Map2D {

class IMap2DTileService;
struct TileFrame;

// Blend modes of an image tile's batch.
enum ImageBlend : int32_t { BlendOpaque = 0, BlendAlpha = 1, BlendPremultiplied = 5, BlendHighDynamicRange = 6 };

// 16-bit images (RGB16, RGBA16, Luminance16) are drawn by the high dynamic
// range program.
bool isHighDynamicRangeImage(int32_t format);
// Images with an alpha channel (RGBA8, RGBA16).
bool imageHasAlpha(int32_t format);
// Images of floating-point pixels (Float32, Float64, Half16, RGB32F,
// RGBA16F, RGBA32F).
bool isFloatImage(int32_t format);

// Batch flag bits that follow the image's pixel format: high dynamic range
// images take `hdrFlags` (each view names its own), floating-point ones the
// bit that lets the high dynamic range pass measure them; the bits of
// another format are cleared.
constexpr uint32_t kHighDynamicRangeBatchFlag = 0x1;
constexpr uint32_t kFloatImageBatchFlag = 0x800;
void applyImageFormatFlags(Render::MeshBatch& batch, int32_t format, uint32_t hdrFlags);

// The blend of an image: high dynamic range first, then premultiplied colour
// (only meaningful for RGBA8 whose colours never exceed their alpha), then
// alpha blending when the tile is translucent (alpha channel, opacity below
// one or a mask), else opaque.
int32_t imageTileBlend(int32_t format, bool premultiplied, bool translucent);

// Gives the batch its blend, its program and its opacity: a premultiplied
// image fades through the whole colour, any other through the alpha only.
void applyImageBlend(Render::MeshBatch& batch, int32_t blend, float opacity);
// The opacity alone, as applyImageBlend writes it.
void applyImageOpacity(Render::MeshBatch& batch, int32_t blend, float opacity);

// Copies the service's colour settings (colour matrix, channel scale and
// offset, luminance, colour table, seam line colour, radiometric grid) into a
// tile's settings record; leaves its other fields (texture window, viewing
// ray plane) alone. `frame` places the tile in the service's extents, which
// the radiometric grid spans. Answers the texture matrix through which the
// batch reads the grid.
Render::Matrix16f applyServiceColours(const IMap2DTileService& service, const TileFrame& frame,
                                      Render::Map2DTileSettings& settings);
// Points the batch at the settings record, reads the grid through
// `gridMatrix` and takes over the service's band and eye flags.
void styleImageBatch(const IMap2DTileService& service, Render::Map2DTileSettings& settings,
                     const Render::Matrix16f& gridMatrix, Render::MeshBatch& batch);

} // namespace Map2D
