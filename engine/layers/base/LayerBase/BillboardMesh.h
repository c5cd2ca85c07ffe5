#pragma once

// Screen-facing quads (billboards) that icons and labels are drawn with: the
// alignment flags, the layout of a quad around an anchor with an optional
// second quad (a shadow or halo), and the batch that holds them. Vertices
// are five floats u, v, x, y, z (the billboard shader's layout); indices are
// 16-bit, (0, 1, 2, 1, 3, 2) for the first quad and (4, 5, 6, 5, 7, 6) for
// the second.

#include <cstdint>
#include <string>
#include <vector>

#include "Render/RenderableMesh.h"

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Render {

class TextureResource;

namespace MeshUtils {

// Alignment flags shared by text, icons and feature styles.
enum BillboardAlignment : int32_t {
    AlignHCenter = 1,
    AlignLeft = 2,
    AlignRight = 4,
    AlignVCenter = 8,
    AlignTop = 16,
    AlignBottom = 32,
};

struct BillboardVertex {
    float u, v;
    float x, y, z;
};
static_assert(sizeof(BillboardVertex) == 20, "billboard vertices have five words");

// What a quad is laid out from. Content and texture sizes count texels; the
// scale turns texels into world units.
struct BillboardQuadInput {
    double contentWidth = 0, contentHeight = 0;
    double textureWidth = 0, textureHeight = 0;
    double scaleX = 1, scaleY = 1;
    double anchorX = 0, anchorY = 0;
    double verticalOffset = 0;  // text labels only
    int32_t alignment = AlignHCenter | AlignBottom;
    bool flip = false;
    // True: the texture window is the whole texture whatever the sizes.
    bool exact = false;
};

struct BillboardQuad {
    BillboardVertex vertices[4];
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float fu = 1, fv = 1;  // texture window
};

BillboardQuad layoutBillboardQuad(const BillboardQuadInput& in);

// Bounds (minimum x, y, z, maximum x, y, z) of a quad with its width and
// height held within the sizes (x, y); the vertices are not changed.
void billboardQuadBounds(const BillboardQuad& quad, const double minimumSize[2], const double maximumSize[2],
                         double bounds[6]);

// The second quad of a text label: the first quad's corners with a texture
// window inset by the oversize and moved by the offset (texture units).
void billboardShadowQuad(const BillboardQuad& first, const double oversize[2], const double offset[2],
                         BillboardVertex out[4]);

// The second quad of an icon: the first quad's texture window on corners
// moved out by a margin on each side and shifted by an offset (world units).
void billboardHaloQuad(const BillboardQuad& first, const double margin[2], const double offset[2],
                       BillboardVertex out[4]);

// Uploads one or two quads (4 or 8 vertices, 6 or 12 indices) as static
// buffers into the batch: first vertex 0, four vertices, first index 0, six
// indices. False (nothing left allocated) when the device refuses a buffer.
bool uploadBillboardQuads(MeshBatch& batch, const BillboardVertex* vertices, int quads,
                          Tarv::RenderCore::IDevice& device);

// A second batch over the same buffers and texture that draws the second quad.
MeshBatch secondBillboardBatch(const MeshBatch& first);

// The material bitmap labels draw with: the billboard shader with the
// label's drawing parameters, no culling, blended over the scene without
// writing depth, no state switch between a label's batches.
void setLabelMaterial(MeshMaterial& material, const void* parameters);

// A label's batches over one text batch whose buffers hold the text quad and
// its shadow quad, in drawing order: the background in its colour (when it
// has one; untextured), the shadow, the text.
void appendLabelBatches(const MeshBatch& text, const float background[4], const float shadow[4],
                        const float colour[4], std::vector<MeshBatch>& out);

// One billboard quad for a loaded texture resource through the current render
// context's device: the texture window covers the image inside a texture
// that was padded to powers of two (unless exact). False without a device or
// a loaded texture.
bool buildBillboardBatch(const TextureResource& texture, MeshBatch& batch, int32_t alignment, double anchorX,
                         double anchorY, double scaleX, double scaleY, const double minimumSize[2],
                         const double maximumSize[2], bool flip, double bounds[6], bool exact);

// "left"/"right"/"hcenter" and "vcenter"/"bottom"/"top" found in the text.
int32_t parseBillboardAlignment(const std::string& text);
// Appends the first horizontal and the first vertical keyword the flags hold,
// each followed by one blank.
void billboardAlignmentToString(int32_t flags, std::string& out);

} // namespace MeshUtils
} // namespace Render
