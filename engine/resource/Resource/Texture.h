#pragma once

#include "Image/Bitmap.h"
#include "ResourceJobs/Handler.h"
#include "ResourceJobs/Request.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Render {

// What texture resources need of the current render context's device. The
// engine core, above this library, registers a resolver that answers the
// device of the calling thread's current render context (null: none).
class ITextureDevice {
public:
    static constexpr uint32_t kTexture2D = 0x0DE1;
    static constexpr uint32_t kTextureCubeMap = 0x8513;
    // Device flags of createTexture.
    enum Flags : uint32_t { Repeat = 2, Linear = 4, GenerateMipmaps = 8, CallerMipChain = 64 };

    virtual ~ITextureDevice() = default;
    virtual uint32_t createTexture(uint32_t type, int32_t width, int32_t height, int32_t format, uint32_t flags) = 0;
    // One level (or, for a cube map, the next face) of width x height pixels.
    virtual void updateTexture(uint32_t texture, int32_t level, int32_t width, int32_t height,
                               const std::vector<uint8_t>& pixels) = 0;
    virtual void destroyTexture(uint32_t texture) = 0;
    virtual bool supportsNonPowerOfTwo() = 0;
    // The device format code for an image's pixel format.
    virtual int32_t formatOf(const Tarv::Bitmap& image) = 0;
};
using TextureDeviceResolver = ITextureDevice* (*)();
void setTextureDeviceResolver(TextureDeviceResolver resolver);
ITextureDevice* currentTextureDevice();

// Option bits of texture loads.
namespace TextureOption {
enum : int32_t {
    Pad = 1,
    Nearest = 2,
    NoCache = 4,
    Repeat = 8,
    Unique = 16,
    CpuOnly = 32,
    Mipmaps = 64,
    NormalMapChain = 128,
    PremultiplyAlpha = 256,
};
}

// The handler behind a texture handle: decodes on a decompress thread,
// uploads on the render thread.
class TextureResourceData : public Resource::Handler {
public:
    TextureResourceData();
    ~TextureResourceData() override;

    int32_t process(Resource::Job& job) override;
    bool activate() override;
    bool deactivate() override;
    bool releaseOnRenderThread() override { return !cpuOnly; }
    int32_t hint() override { return 0; }
    int64_t memoryBytes() override;

    void setOptions(int32_t options, bool withNormalAndPremultiply);

    bool padToPowerOfTwo = false;
    bool cpuOnly = true;
    int32_t options = 0;
    int32_t expectedWidth = 0;
    int32_t expectedHeight = 0;
    bool linearFilter = true;
    Tarv::Bitmap image;
    uint32_t textureId = 0;
    bool sizeChanged = true;
    bool repeat = false;
    bool generateMipmaps = false;
    bool normalMapChain = false;
    bool premultiplyAlpha = false;
    bool npotSupported = false;
    std::string url;  // of the last load, for messages

private:
    void uploadNormalMapChain(ITextureDevice& device);
};

// The texture handle layers hold.
class TextureResource {
public:
    TextureResource();
    TextureResource(int32_t owner, const Tarv::Bitmap& pixels, int32_t expectedWidth, int32_t expectedHeight,
                    int32_t options);
    TextureResource(int32_t owner, const Resource::Request& request, int32_t contextTag, int32_t options);
    TextureResource(int32_t owner, const std::string& url, int32_t options);
    TextureResource(int32_t owner, const std::string& url, int32_t contextTag, int32_t options);
    TextureResource(int32_t owner, uint32_t deviceTexture);
    ~TextureResource();
    TextureResource(const TextureResource&) = delete;
    TextureResource& operator=(const TextureResource&) = delete;

    void load(int32_t owner, const std::string& url, int32_t contextTag, int32_t options);
    void request();

    std::shared_ptr<TextureResourceData> data;
    int32_t owner = 0;
    int32_t options = 0;
    Resource::Request requestRecord;
};

class TextureCubeMapResourceData : public Resource::Handler {
public:
    TextureCubeMapResourceData() : Resource::Handler(100) {}
    int32_t process(Resource::Job&) override { return 1; }
    void onError() override;
    bool activate() override;
    bool deactivate() override;
    bool releaseOnRenderThread() override { return true; }
    int64_t memoryBytes() override;

    uint32_t textureId = 0;
    int32_t levelCount = 1;
    uint32_t deviceFlags = 0;
    std::vector<std::vector<std::shared_ptr<TextureResource>>> faces;
};

// Six faces (+X, -X, +Y, -Y, +Z, -Z) loaded as CPU-only textures and uploaded
// into one device cube map once the last face is in.
class TextureCubeMapResource {
public:
    static std::shared_ptr<TextureCubeMapResource> create(int32_t owner, const std::string& urlPrefix,
                                                          int32_t levelCount = 0);
    ~TextureCubeMapResource();

    std::shared_ptr<TextureCubeMapResourceData> data;
};

struct EnvironmentMapDescription {
    int32_t irradianceLods = 1;
    std::vector<std::vector<float>> shCoefficients;
    std::string cubemapPath;
    std::string irradiancePath;
    std::string radiancePath;

    // False for text that is no JSON object or values of the wrong type.
    static bool parse(const std::string& text, EnvironmentMapDescription& out);
};

class EnvironmentMapResourceData : public Resource::Handler {
public:
    EnvironmentMapResourceData() : Resource::Handler(100) {}
    int32_t process(Resource::Job& job) override;
    bool deactivate() override;

    EnvironmentMapDescription description;
    std::shared_ptr<TextureCubeMapResource> radiance;
    std::shared_ptr<TextureCubeMapResource> irradiance;
};

class EnvironmentMapResource {
public:
    ~EnvironmentMapResource();
    void load(int32_t owner, const std::string& url);
    bool isReady();

    std::string url;
    uint32_t radianceTextureId = 0;
    uint32_t irradianceTextureId = 0;
    std::shared_ptr<EnvironmentMapResourceData> data;
};

} // namespace Render
