#include "Resource/Texture.h"

#include "Resource/Manager.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Utils/MemoryStream.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <json/json.h>
#include <mutex>

namespace Render {

namespace {

std::atomic<TextureDeviceResolver> gResolver{nullptr};

Resource::Manager* manager()
{
    return Resource::Manager::instance().get();
}

// The bytes a device reads for one image of this size and pixel layout.
uint64_t neededBytes(int32_t width, int32_t height, int32_t bitsPerPixel)
{
    const uint64_t row = (uint64_t(std::max(width, 0)) * uint64_t(std::max(bitsPerPixel, 0)) + 7) / 8;
    return row * uint64_t(std::max(height, 0));
}

bool uploadable(const Tarv::Bitmap& image)
{
    return image.width > 0 && image.height > 0 && image.pixels.size() >= neededBytes(image.width, image.height, image.bitsPerPixel);
}

} // namespace

void setTextureDeviceResolver(TextureDeviceResolver resolver)
{
    gResolver.store(resolver);
}

ITextureDevice* currentTextureDevice()
{
    TextureDeviceResolver resolver = gResolver.load();
    return resolver ? resolver() : nullptr;
}

// --- texture data ---

TextureResourceData::TextureResourceData() : Resource::Handler(100)
{
    if (Resource::isApiThread())
        if (ITextureDevice* device = currentTextureDevice())
            npotSupported = device->supportsNonPowerOfTwo();
}

TextureResourceData::~TextureResourceData()
{
    image.clear(false);
}

void TextureResourceData::setOptions(int32_t value, bool withNormalAndPremultiply)
{
    using namespace TextureOption;
    options = value;
    padToPowerOfTwo = (value & Pad) != 0;
    linearFilter = (value & Nearest) == 0;
    repeat = (value & Repeat) != 0;
    cpuOnly = (value & CpuOnly) != 0;
    generateMipmaps = (value & Mipmaps) != 0;
    if (withNormalAndPremultiply) {
        normalMapChain = (value & NormalMapChain) != 0;
        premultiplyAlpha = (value & PremultiplyAlpha) != 0;
    }
}

int32_t TextureResourceData::process(Resource::Job& job)
{
    if (!image.decodeFromBuffer(job.data)) {
        // The decoder's reason follows the url, so the line says why.
        const std::string& reason = Tarv::Bitmap::lastDecodeError();
        if (reason.empty())
            Foundation::Log::print(Foundation::Log::Warning, "Failed to load %s", job.request.url.c_str());
        else
            Foundation::Log::print(Foundation::Log::Warning, "Failed to load %s: %s", job.request.url.c_str(),
                                   reason.c_str());
        return Resource::Failed;
    }
    if (expectedHeight == 0)
        expectedHeight = image.height;
    if (expectedWidth == 0)
        expectedWidth = image.width;
    sizeChanged = image.width != expectedWidth || image.height != expectedHeight;
    bool converted = true;
    if (image.isPowerOfTwo() || (npotSupported && !repeat))
        padToPowerOfTwo = false;
    else
        converted = padToPowerOfTwo ? image.resizeToPowerOfTwo() : image.convertToPowerOfTwo();
    if (premultiplyAlpha)
        image.premultiplyAlpha();
    return converted && image.width > 0 && image.height > 0 ? Resource::Done : Resource::Failed;
}

bool TextureResourceData::activate()
{
    if (cpuOnly)
        return true;
    ITextureDevice* device = currentTextureDevice();
    if (!device)
        return false;
    if (textureId != 0 && sizeChanged) {
        device->destroyTexture(textureId);
        textureId = 0;
    }
    if (!uploadable(image)) {
        // Nothing usable to upload (the device would read past the pixels).
        image.clear(true);
        return true;
    }
    const bool chain = normalMapChain && std::max(image.width, image.height) >= 4;
    if (textureId == 0) {
        uint32_t flags = 0;
        if (linearFilter)
            flags |= ITextureDevice::Linear;
        if (repeat)
            flags |= ITextureDevice::Repeat;
        if (generateMipmaps)
            flags |= ITextureDevice::GenerateMipmaps;
        if (chain)
            flags |= ITextureDevice::CallerMipChain;
        textureId = device->createTexture(ITextureDevice::kTexture2D, image.width, image.height, device->formatOf(image),
                                          flags);
        if (textureId == 0)
            return false;
    }
    if (chain)
        uploadNormalMapChain(*device);
    else
        device->updateTexture(textureId, 0, image.width, image.height, image.pixels);
    image.clear(true);
    return true;
}

void TextureResourceData::uploadNormalMapChain(ITextureDevice& device)
{
    int32_t n = 0;
    for (int32_t side = std::max(image.width, image.height); side > 1; side >>= 1)
        ++n;
    device.updateTexture(textureId, 0, image.width, image.height, image.pixels);
    static const uint32_t kFlat[4] = {128, 128, 255, 0};
    Tarv::Bitmap current = image.halfSize(1.0f);
    int32_t level = 1;
    while (current.width > 1 || current.height > 1) {
        const float factor = float(level) / float(n - 1);
        const Tarv::Bitmap blended = current.blendColour(std::min(factor, 1.0f), kFlat);
        device.updateTexture(textureId, level, blended.width, blended.height, blended.pixels);
        current = current.halfSize(1.0f);
        ++level;
    }
    device.updateTexture(textureId, level, 1, 1, std::vector<uint8_t>{0x80, 0x80, 0xFF, 0x00});
}

bool TextureResourceData::deactivate()
{
    if (textureId != 0) {
        if (ITextureDevice* device = currentTextureDevice())
            device->destroyTexture(textureId);
        textureId = 0;
    }
    return true;
}

int64_t TextureResourceData::memoryBytes()
{
    return static_cast<int64_t>(image.pixels.size()) + 216;
}

// --- texture handle ---

TextureResource::TextureResource() : data(std::make_shared<TextureResourceData>()) {}

TextureResource::TextureResource(int32_t owner_, const Tarv::Bitmap& pixels, int32_t expectedWidth,
                                 int32_t expectedHeight, int32_t options_)
    : data(std::make_shared<TextureResourceData>()), owner(owner_), options(options_)
{
    data->image = pixels;
    data->expectedWidth = expectedWidth;
    data->expectedHeight = expectedHeight;
    data->setOptions(options_, false);
    data->normalMapChain = (options_ & TextureOption::NormalMapChain) != 0;
    data->ownerId = owner_;
    if (Resource::Manager* m = manager())
        m->activate(data);
}

TextureResource::TextureResource(int32_t owner_, const Resource::Request& request_, int32_t contextTag,
                                 int32_t options_)
    : data(std::make_shared<TextureResourceData>()), owner(owner_), options(options_), requestRecord(request_)
{
    data->setOptions(options_, false);
    data->url = request_.url;
    requestRecord.contextTag = contextTag;
    requestRecord.flags = static_cast<uint8_t>(
        (requestRecord.flags & ~(Resource::Request::StoreInCache | Resource::Request::NoShare)) |
        ((options_ & TextureOption::NoCache) ? 0 : Resource::Request::StoreInCache) |
        ((options_ & TextureOption::Unique) ? Resource::Request::NoShare : 0));
}

TextureResource::TextureResource(int32_t owner_, const std::string& url, int32_t options_) : TextureResource()
{
    load(owner_, url, 0, options_);
}

TextureResource::TextureResource(int32_t owner_, const std::string& url, int32_t contextTag, int32_t options_)
    : TextureResource()
{
    load(owner_, url, contextTag, options_);
}

TextureResource::TextureResource(int32_t owner_, uint32_t deviceTexture)
    : data(std::make_shared<TextureResourceData>()), owner(owner_)
{
    data->cpuOnly = true;
    data->sizeChanged = false;
    data->textureId = deviceTexture;
    data->ownerId = owner_;
    if (Resource::Manager* m = manager())
        m->activate(data);
}

TextureResource::~TextureResource()
{
    if (data)
        if (Resource::Manager* m = manager())
            m->cancel(data);
}

void TextureResource::load(int32_t owner_, const std::string& url, int32_t contextTag, int32_t options_)
{
    if (!data || data->textureId != 0)
        return;
    data->setOptions(options_, true);
    data->url = url;
    owner = owner_;
    requestRecord.url = url;
    requestRecord.contextTag = contextTag;
    options = options_;
    requestRecord.flags = static_cast<uint8_t>(
        (requestRecord.flags & ~(Resource::Request::StoreInCache | Resource::Request::NoShare)) |
        ((options_ & TextureOption::NoCache) ? 0 : Resource::Request::StoreInCache) |
        ((options_ & TextureOption::Unique) ? Resource::Request::NoShare : 0));
    request();
}

void TextureResource::request()
{
    Resource::Manager* m = manager();
    std::shared_ptr<Resource::Handler> served = m && data ? m->loadWithHandler(data, owner, requestRecord) : nullptr;
    data = std::dynamic_pointer_cast<TextureResourceData>(served);
}

// --- cube maps ---

void TextureCubeMapResourceData::onError()
{
    faces.clear();
    Resource::Handler::onError();
}

bool TextureCubeMapResourceData::activate()
{
    ITextureDevice* device = currentTextureDevice();
    if (!device)
        return false;
    // Every face must be in and match face +X of level 0 in size (halved per
    // level) and layout: the device reads each upload as such an image.
    bool complete = !faces.empty() && faces[0].size() == 6;
    const Tarv::Bitmap* first = complete && faces[0][0] && faces[0][0]->data ? &faces[0][0]->data->image : nullptr;
    complete = complete && first && uploadable(*first);
    for (size_t k = 0; complete && k < faces.size(); ++k) {
        const int32_t w = std::max(first->width >> k, 1), h = std::max(first->height >> k, 1);
        complete = faces[k].size() == 6;
        for (size_t f = 0; complete && f < faces[k].size(); ++f) {
            const auto& face = faces[k][f];
            const Tarv::Bitmap* image = face && face->data ? &face->data->image : nullptr;
            complete = image && image->width == w && image->height == h && image->format == first->format &&
                       image->bitsPerPixel == first->bitsPerPixel && uploadable(*image);
        }
    }
    if (!complete) {
        Foundation::Log::print(Foundation::Log::Warning, "Cube map faces differ in size or format; no cube map made");
        faces.clear();
        return true;
    }
    textureId =
        device->createTexture(ITextureDevice::kTextureCubeMap, first->width, first->height, device->formatOf(*first),
                              deviceFlags);
    if (textureId == 0) {
        faces.clear();
        return false;
    }
    for (size_t k = 0; k < faces.size(); ++k)
        for (const auto& face : faces[k])
            device->updateTexture(textureId, static_cast<int32_t>(k), face->data->image.width,
                                  face->data->image.height, face->data->image.pixels);
    faces.clear();
    return true;
}

bool TextureCubeMapResourceData::deactivate()
{
    if (textureId != 0) {
        if (ITextureDevice* device = currentTextureDevice())
            device->destroyTexture(textureId);
        textureId = 0;
    }
    return true;
}

int64_t TextureCubeMapResourceData::memoryBytes()
{
    int64_t total = 0;
    for (const auto& level : faces)
        for (const auto& face : level)
            if (face && face->data)
                total += 392 + face->data->memoryBytes() + static_cast<int64_t>(face->requestRecord.url.capacity());
    return total;
}

std::shared_ptr<TextureCubeMapResource> TextureCubeMapResource::create(int32_t owner, const std::string& urlPrefix,
                                                                       int32_t levelCount)
{
    static const char* const kSuffixes[6] = {"xp", "xn", "yp", "yn", "zp", "zn"};
    const bool levelled = levelCount > 0;
    const int32_t levels = levelled ? levelCount : 1;
    auto cube = std::make_shared<TextureCubeMapResource>();
    cube->data = std::make_shared<TextureCubeMapResourceData>();
    cube->data->levelCount = levels;
    cube->data->ownerId = owner;
    cube->data->deviceFlags = ITextureDevice::Linear | (levels > 1 ? ITextureDevice::CallerMipChain : 0u);
    for (int32_t k = 0; k < levels; ++k) {
        std::vector<std::shared_ptr<TextureResource>> level;
        for (const char* suffix : kSuffixes) {
            std::string url = urlPrefix + suffix;
            if (levelled)
                url += std::to_string(k);
            auto face = std::make_shared<TextureResource>();
            Resource::setParent(face->data, cube->data);
            face->load(owner, url, 0, TextureOption::Unique | TextureOption::CpuOnly);
            level.push_back(face);
        }
        cube->data->faces.push_back(std::move(level));
    }
    return cube;
}

TextureCubeMapResource::~TextureCubeMapResource()
{
    if (!data)
        return;
    // Break the face-to-cube links and stop the face loads, so neither the
    // cube map nor its faces outlive the handle.
    for (auto& level : data->faces)
        for (auto& face : level)
            if (face && face->data)
                face->data->parent.reset();
    data->faces.clear();
    if (Resource::Manager* m = manager())
        m->cancel(data);
}

// --- environment maps ---

bool EnvironmentMapDescription::parse(const std::string& text, EnvironmentMapDescription& out)
{
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject())
        return false;
    EnvironmentMapDescription d;
    if (root.isMember("irradiance-lods")) {
        const Json::Value& v = root["irradiance-lods"];
        if (!v.isInt())
            return false;
        d.irradianceLods = v.asInt();
    }
    if (root.isMember("SH-coefficients")) {
        const Json::Value& v = root["SH-coefficients"];
        if (!v.isArray())
            return false;
        for (const Json::Value& row : v) {
            if (!row.isArray())
                return false;
            std::vector<float> values;
            for (const Json::Value& x : row) {
                if (!x.isNumeric())
                    return false;
                values.push_back(x.asFloat());
            }
            d.shCoefficients.push_back(std::move(values));
        }
    }
    const auto text_ = [&root](const char* key, std::string& target) {
        if (!root.isMember(key))
            return;
        const Json::Value& v = root[key];
        target = v.isString() ? v.asString() : Json::writeString(Json::StreamWriterBuilder(), v);
    };
    text_("cubemap-path", d.cubemapPath);
    text_("irradiance-path", d.irradiancePath);
    text_("radiance-path", d.radiancePath);
    out = std::move(d);
    return true;
}

int32_t EnvironmentMapResourceData::process(Resource::Job& job)
{
    std::string text;
    job.data.copyTo(text);
    if (!EnvironmentMapDescription::parse(text, description)) {
        std::fprintf(stderr, "EnvironmentMapResource::Error reading json when loading\n");
        return Resource::Failed;
    }
    const std::string& url = job.request.url;
    const size_t slash = url.find_last_of("/\\");
    const std::string base = slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
    const int32_t owner = ownerId.load();
    radiance = TextureCubeMapResource::create(owner, base + description.radiancePath);
    if (description.irradianceLods > 0)
        irradiance = TextureCubeMapResource::create(owner, base + description.irradiancePath,
                                                    description.irradianceLods);
    else
        irradiance = std::make_shared<TextureCubeMapResource>();  // no faces: never ready
    return Resource::Done;
}

bool EnvironmentMapResourceData::deactivate()
{
    radiance.reset();
    irradiance.reset();
    return true;
}

EnvironmentMapResource::~EnvironmentMapResource()
{
    if (data)
        if (Resource::Manager* m = manager())
            m->cancel(data);
}

void EnvironmentMapResource::load(int32_t owner, const std::string& url_)
{
    if (data)
        if (Resource::Manager* m = manager())
            m->cancel(data);
    url = url_;
    radianceTextureId = 0;
    irradianceTextureId = 0;
    data = std::make_shared<EnvironmentMapResourceData>();
    data->ownerId = owner;
    Resource::Request request;
    request.url = url_;
    request.flags |= Resource::Request::NoShare;
    if (Resource::Manager* m = manager())
        m->loadWithHandler(data, owner, request);
}

bool EnvironmentMapResource::isReady()
{
    if (!data)
        return radianceTextureId != 0 && irradianceTextureId != 0;
    // process() sets the two cube maps on the decompression thread, under the
    // handler's data lock.
    std::shared_ptr<TextureCubeMapResource> radiance, irradiance;
    {
        std::lock_guard<Threading::CriticalSection> lock(data->dataLock);
        radiance = data->radiance;
        irradiance = data->irradiance;
    }
    if (radianceTextureId == 0 && radiance && radiance->data)
        radianceTextureId = radiance->data->textureId;
    if (radianceTextureId == 0)
        return false;
    if (irradianceTextureId == 0 && irradiance && irradiance->data)
        irradianceTextureId = irradiance->data->textureId;
    return irradianceTextureId != 0;
}

} // namespace Render
