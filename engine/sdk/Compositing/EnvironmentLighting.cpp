#include "Compositing/EnvironmentLighting.h"

#include <algorithm>
#include <cstdint>

#include "Image/Bitmap.h"
#include "RenderCore/IDevice.h"

namespace Compositing {

namespace {

using Tarv::RenderCore::TextureFlags::GenerateMipmaps;
using Tarv::RenderCore::TextureFlags::Linear;
using Tarv::RenderCore::TextureFlags::UploadedMips;

bool decodeEnvironmentImage(const EnvironmentLighting::Image& image, Tarv::Bitmap& out)
{
    if (!image.data || image.size == 0 || image.size > UINT32_MAX)
        return false;
    if (!out.decode(image.data, static_cast<uint32_t>(image.size)) || out.width <= 0 || out.height <= 0)
        return false;
    return out.format == Tarv::RGB8 || out.format == Tarv::RGBA8;
}

Tarv::RenderCore::TextureFormat environmentTextureFormat(const Tarv::Bitmap& bitmap)
{
    // The device's three-byte format takes bytes in R, G, B order.
    return bitmap.format == Tarv::RGBA8 ? Tarv::RenderCore::TextureFormat::RGBA8
                                        : Tarv::RenderCore::TextureFormat::BGR8;
}

// All six faces, or none: a cube map fills its faces in upload order.
bool decodeEnvironmentFaces(const EnvironmentLighting::Image* faces, Tarv::Bitmap (&out)[6])
{
    for (int f = 0; f < 6; ++f)
        if (!decodeEnvironmentImage(faces[f], out[f]))
            return false;
    for (int f = 1; f < 6; ++f)
        if (out[f].width != out[0].width || out[f].height != out[0].height || out[f].format != out[0].format)
            return false;
    return true;
}

} // namespace

void EnvironmentLighting::load(Tarv::RenderCore::IDevice& device)
{
    using Tarv::RenderCore::TextureTarget;
    Tarv::Bitmap faces[6];
    if (decodeEnvironmentFaces(irradianceImages, faces)) {
        irradianceTexture = device.createTexture(TextureTarget::TextureCube, faces[0].width, faces[0].height,
                                                 environmentTextureFormat(faces[0]), Linear, 0);
        if (irradianceTexture)
            for (const Tarv::Bitmap& face : faces)
                device.uploadTexture(irradianceTexture, 0, face.pixels.data());
    }

    Tarv::Bitmap first;
    if (decodeEnvironmentImage(radianceImages[0][0], first))
        radianceTexture = device.createTexture(TextureTarget::TextureCube, first.width, first.height,
                                               environmentTextureFormat(first), Linear | UploadedMips, 0);
    if (radianceTexture)
        for (uint32_t level = 0; level < radianceLevels && level < 7; ++level) {
            Tarv::Bitmap levelFaces[6];
            // A level whose size or format does not follow level 0 is left out
            // like one that does not decode.
            if (!decodeEnvironmentFaces(radianceImages[level], levelFaces) ||
                levelFaces[0].width != std::max(1, first.width >> level) ||
                levelFaces[0].height != std::max(1, first.height >> level) || levelFaces[0].format != first.format)
                continue;
            for (const Tarv::Bitmap& face : levelFaces)
                device.uploadTexture(radianceTexture, static_cast<int32_t>(level), face.pixels.data());
        }

    Tarv::Bitmap brdf;
    if (decodeEnvironmentImage(*brdfImage, brdf)) {
        brdfTexture = device.createTexture(TextureTarget::Texture2D, brdf.width, brdf.height,
                                           environmentTextureFormat(brdf), Linear | GenerateMipmaps, 0);
        if (brdfTexture)
            device.uploadTexture(brdfTexture, 0, brdf.pixels.data());
    }
    loaded = true;
}

void EnvironmentLighting::release(Tarv::RenderCore::IDevice* device)
{
    for (uint32_t* id : {&irradianceTexture, &radianceTexture, &brdfTexture}) {
        if (*id && device)
            device->destroyTexture(*id);
        *id = 0;
    }
    loaded = false;
}

} // namespace Compositing
