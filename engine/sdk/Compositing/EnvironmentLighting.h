#pragma once

// The built-in image-based lighting of a composite: irradiance and radiance
// cube maps and a BRDF lookup texture made from PNG images compiled into the
// program. Layers with physically based materials ask their composite for it;
// the composite loads it once and hands the texture ids to its render options.

#include <cstddef>
#include <cstdint>

namespace Tarv {
namespace RenderCore {
class IDevice;
}
} // namespace Tarv

namespace Compositing {

class EnvironmentLighting {
public:
    struct Image {
        const uint8_t* data;
        size_t size;
    };

    bool loaded = false;
    uint32_t radianceLevels = 7;
    uint32_t irradianceTexture = 0;
    uint32_t radianceTexture = 0;
    uint32_t brdfTexture = 0;

    // Creates the three textures on the device; images that do not decode
    // leave their texture (or radiance level) out. Sets loaded in any case,
    // so a failure is not retried every frame.
    void load(Tarv::RenderCore::IDevice& device);
    // Destroys the textures (on the device when there is one) and clears the
    // ids and loaded; radianceLevels stays.
    void release(Tarv::RenderCore::IDevice* device);

    // The embedded images, faces in the order +X, -X, +Y, -Y, +Z, -Z.
    static const Image kIrradianceImages[6];
    static const Image kRadianceImages[7][6];
    static const Image kBrdfImage;

    // The images load() decodes; tests swap in broken ones.
    const Image* irradianceImages = kIrradianceImages;
    const Image (*radianceImages)[6] = kRadianceImages;
    const Image* brdfImage = &kBrdfImage;
};

} // namespace Compositing
