#include "Slug/Slug.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "GlyphKit/GlyphKit.h"
#include "RenderCore/IDevice.h"
#include "ResourceJobs/Job.h"
#include "Tarv/EngineLog.h"
#include "Tarv/JsonReaders.h"
#include "context/IContext.h"

namespace Slug {

namespace {

constexpr const char* kSource = "Slug";
constexpr float kLargest = 3.4028235e38f;

uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

const std::map<uint32_t, const char*>& kitMessages()
{
    static const std::map<uint32_t, const char*> messages = {
        {GlyphKit::kInvalid, "Slug Conversion Error: Input file does not appear to be a TrueType font."},
        {GlyphKit::kCorrupt, "Slug Conversion Error: TrueType file appears to be corrupted."},
        {GlyphKit::kFontIndex, "Slug Conversion Error: Invalid font index value."},
        {GlyphKit::kUnits, "Slug Conversion Error: Unsupported units in TrueType file."},
        {GlyphKit::kLocaFormat, "Slug Conversion Error: Unsupported 'loca' format in TrueType file."},
        {GlyphKit::kMaxpVersion, "Slug Conversion Error: Unsupported 'maxp' version in TrueType file."},
        {GlyphKit::kHheaData, "Slug Conversion Error: Unsupported 'hhea' data in TrueType file."},
        {GlyphKit::kCmapData, "Slug Conversion Error: Unsupported 'cmap' data in TrueType file."},
        {GlyphKit::kMissingName, "Slug Conversion Error: 'name' table is missing in input file."},
        {GlyphKit::kMissingLoca, "Slug Conversion Error: 'loca' table is missing in TrueType file."},
        {GlyphKit::kMissingMaxp, "Slug Conversion Error: 'maxp' table is missing in TrueType file."},
        {GlyphKit::kMissingHhea, "Slug Conversion Error: 'hhea' table is missing in TrueType file."},
        {GlyphKit::kMissingCmap, "Slug Conversion Error: 'cmap' table is missing in TrueType file."},
        {GlyphKit::kMissingHmtx, "Slug Conversion Error: 'hmtx' table is missing in TrueType file."},
        {GlyphKit::kMissingGlyf, "Slug Conversion Error: 'glyf' table is missing in TrueType file."},
        {GlyphKit::kWrite, "Slug Conversion Error: Output file cannot be written."},
        {GlyphKit::kSize, "Slug Conversion Error: Font texture exceeded maximum size."},
    };
    return messages;
}

void logKitResult(uint32_t code)
{
    const auto it = kitMessages().find(code);
    if (it != kitMessages().end())
        Tarv::printMessage(Tarv::LogError, kSource, "%s", it->second);
}

bool endsWithTtf(const std::string& name)
{
    if (name.size() <= 3)
        return false;
    const std::string tail = name.substr(name.size() - 4);
    return tail[0] == '.' && std::tolower(static_cast<unsigned char>(tail[1])) == 't' &&
           std::tolower(static_cast<unsigned char>(tail[2])) == 't' &&
           std::tolower(static_cast<unsigned char>(tail[3])) == 'f';
}

bool isControl(uint32_t c)
{
    return c < 32 || c == 127 || (c >= 128 && c <= 159);
}

bool readRanges(const Json::Value& settings, const char* key, const char* tooMany,
                std::vector<ConversionSettings::Range>& out, Json::Value& reply)
{
    const Json::Value* list = Tarv::findMember(settings, key);
    if (!list || !list->isArray())
        return true;
    int taken = 0;
    for (const Json::Value& element : *list) {
        if (taken == 8) {
            Tarv::printMessage(Tarv::LogError, kSource, tooMany, 8);
            break;
        }
        uint32_t lo = 0, hi = 0;
        int64_t value = 0;
        // Mandatory unsigned values.
        for (auto [name, target] : {std::pair<const char*, uint32_t*>{"min", &lo}, {"max", &hi}}) {
            const Json::Value* v = Tarv::findMember(element, name);
            if (!v || !v->isIntegral() || (value = v->asInt64()) < 0 || value > 0xFFFFFFFFll) {
                Tarv::reportError(reply, Tarv::LogError,
                                  "Parameter '%s' of the FeatureLayer command readJsonSettings must be an unsigned "
                                  "integer.",
                                  name);
                return false;
            }
            *target = static_cast<uint32_t>(value);
        }
        out.push_back({lo, hi});
        ++taken;
    }
    return true;
}

} // namespace

ConversionSettings::ConversionSettings()
{
    const float k = 1024.0f;
    const uint32_t defaults[18] = {415, 0,           0, floatBits(k), floatBits(k), 0, 0, floatBits(k), floatBits(k),
                                   0,   floatBits(k), 0, 0,           floatBits(k), 0, 0, 0, 0};
    std::copy(defaults, defaults + 18, kitSettings);
}

bool readConversionSettings(const Json::Value& style, ConversionSettings& out, Json::Value* reply)
{
    Json::Value local;
    Json::Value& r = reply ? *reply : local;
    const Json::Value* settings = Tarv::findMember(style, "slug-conversion-settings");
    if (!settings)
        return true;
    if (!readRanges(*settings, "codepoints-include",
                    "SlugConverter: Too many codepoint include ranges in settings. Maximum allowed is %d.",
                    out.includeRanges, r))
        return false;
    return readRanges(*settings, "codepoints-exclude",
                      "SlugConverter: Too many codepoint exclude ranges in settings. Maximum allowed is %d.",
                      out.excludeRanges, r);
}

bool convertTrueType(const std::vector<uint8_t>& trueType, const ConversionSettings& settings,
                     std::vector<uint8_t>& out)
{
    GlyphKit::FontDescription description;
    const uint32_t parsed = GlyphKit::parseTrueType(trueType.data(), trueType.size(), description);
    if (parsed != GlyphKit::kOk) {
        logKitResult(parsed);
        return false;
    }
    std::vector<GlyphKit::Range> include, exclude;
    for (const auto& r : settings.includeRanges)
        include.push_back({r.min, r.max});
    for (const auto& r : settings.excludeRanges)
        exclude.push_back({r.min, r.max});
    const uint32_t result = GlyphKit::convertFont(
        description, settings.kitSettings, include, exclude,
        [&](const void* bytes, size_t size) {
            out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
            return true;
        },
        GlyphKit::kOutputSlug);
    if (result != GlyphKit::kOk) {
        logKitResult(result);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------- font ---

Slug::Slug() : Resource::Handler(100) {}

Slug::~Slug()
{
    deleteTextures();
}

int64_t Slug::memoryBytes()
{
    return static_cast<int64_t>(fileBytes.size() + curveData.size() + bandData.size()) + 256;
}

int32_t Slug::process(Resource::Job& job)
{
    statusCode = job.errorCode;
    responseHeaders = job.request.options.responseHeaders;
    const std::vector<uint8_t> bytes(job.data.data(), job.data.data() + job.data.size());
    return processData(bytes, job.request.url) ? Resource::Handler::Done : Resource::Handler::NextSource;
}

bool Slug::processData(const std::vector<uint8_t>& bytes, const std::string& address)
{
    name = address;
    fontData = nullptr;
    view_.reset();
    const bool trueType = endsWithTtf(name);
    if (trueType) {
        std::vector<uint8_t> converted;
        if (!convertTrueType(bytes, conversion, converted)) {
            Tarv::printMessage(Tarv::LogError, kSource,
                               "Conversion from .ttf to .slug failed. File may need to be upgraded to a newer TTF "
                               "version. File: %s.",
                               name.c_str());
            failed = true;
            return false;
        }
        fileBytes = std::move(converted);
    } else {
        fileBytes = bytes;
    }
    // The 16-byte file header, then font data that must hold together.
    auto view = std::make_unique<GlyphKit::FontData>();
    if (fileBytes.size() <= 16 || !GlyphKit::FontData::open(fileBytes.data() + 16, fileBytes.size() - 16, *view)) {
        Tarv::printMessage(Tarv::LogError, kSource, "Exception triggered in Slug while loading %s data from file %s.",
                           trueType ? "ttf" : "slug", name.c_str());
        fileBytes.clear();
        failed = true;
        return false;
    }
    view_ = std::move(view);
    fontData = view_.get();
    layoutState = std::make_unique<GlyphKit::LayoutSettings>();
    layoutState->geometryType = GlyphKit::kGeometryQuad;
    return true;
}

void Slug::onError()
{
    if (Resource::ManagerLink* link = Resource::managerLink())
        if (std::shared_ptr<Resource::Job> job = link->findJob(this)) {
            statusCode = job->errorCode;
            responseHeaders = job->request.options.responseHeaders;
        }
    Resource::Handler::onError();
}

bool Slug::activate()
{
    if (!fontData)
        return true;
    computeMetrics();
    if (!methodFixed_) {
        Render::IContext* context = Render::IContext::current();
        method_ = TextMethod::Legacy;
        if (context && context->textOptions.slugcpu)
            method_ = TextMethod::SlugCpu;
        else if (context && context->textOptions.sluggpu)
            method_ = TextMethod::SlugGpu;
    }
    if (method_ == TextMethod::Legacy) {
        release();  // the metrics stay
        return true;
    }
    const GlyphKit::FontHeader& h = fontData->header();
    curveData.assign(size_t(h.curveTextureWidth) * h.curveTextureHeight * 8, 0);
    bandData.assign(size_t(h.bandTextureWidth) * h.bandTextureHeight * 8, 0);
    GlyphKit::extractCurvesAndBands(*fontData, curveData.data(), bandData.data());
    if (method_ == TextMethod::SlugGpu)
        return createTextures();
    return true;
}

bool Slug::deactivate()
{
    release();
    return true;
}

void Slug::release()
{
    layoutState.reset();
    fontData = nullptr;
    view_.reset();
    fileBytes.clear();
    fileBytes.shrink_to_fit();
    curveData.clear();
    bandData.clear();
    deleteTextures();
}

void Slug::computeMetrics()
{
    ascender = -kLargest;
    descender = kLargest;
    capHeight = -kLargest;
    metricValue3 = heightValue2 = 0;
    uint32_t count = 0;
    const float* mtrc = fontData->entry(GlyphKit::makeTag('M', 'T', 'R', 'C'), &count);
    if (mtrc && count >= 3) {
        ascender = mtrc[0];
        descender = mtrc[1];
        metricValue3 = mtrc[2];
    } else {
        mtrc = nullptr;
    }
    const float* hite = fontData->entry(GlyphKit::makeTag('H', 'I', 'T', 'E'), &count);
    if (hite && count >= 2) {
        capHeight = hite[0];
        heightValue2 = hite[1];
    } else {
        hite = nullptr;
    }
    if (mtrc && hite)
        return;
    Tarv::printMessage(Tarv::LogInfo, kSource,
                       "Missing font metric data in the font. Calculating the ascender and the descender manually for "
                       "the font %s",
                       name.c_str());
    const std::string probe = "AIJQWfgjklpq\xC3\x86\xC3\x98\xC3\x85\xC3\xA5";
    for (size_t pos = 0; pos < probe.size();) {
        const uint32_t c = GlyphKit::decodeUtf8(probe.data(), probe.size(), pos);
        const GlyphKit::GlyphRecord* g = fontData->glyph(fontData->glyphIndex(c));
        if (!g || g->empty())
            continue;
        ascender = std::max(ascender, g->ymax);
        descender = std::min(descender, g->ymin);
        if (c >= 'A' && c <= 'Z')
            capHeight = std::max(ascender, g->ymax);
    }
}

bool Slug::createTextures()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    const GlyphKit::FontHeader& h = fontData->header();
    using namespace Tarv::RenderCore;
    // Low and high bytes of the band texels' 16-bit values, in one pass.
    const size_t texels = size_t(h.bandTextureWidth) * h.bandTextureHeight;
    std::vector<uint8_t> low(texels * 4), high(texels * 4);
    for (size_t k = 0; k < texels; ++k)
        for (int i = 0; i < 4; ++i) {
            low[k * 4 + i] = bandData[k * 8 + i * 2];
            high[k * 4 + i] = bandData[k * 8 + i * 2 + 1];
        }
    curveTexture = device ? device->createTexture(TextureTarget::Texture2D, int32_t(h.curveTextureWidth),
                                                  int32_t(h.curveTextureHeight), TextureFormat::RGBA16F, 0, 0)
                          : 0;
    if (!curveTexture) {
        Tarv::printMessage(Tarv::LogError, kSource, "error making curve texture");
        return false;
    }
    bandTexture0 = device->createTexture(TextureTarget::Texture2D, int32_t(h.bandTextureWidth),
                                         int32_t(h.bandTextureHeight), TextureFormat::RGBA8, 0, 0);
    if (!bandTexture0) {
        Tarv::printMessage(Tarv::LogError, kSource, "error making band texture 0");
        deleteTextures();
        return false;
    }
    bandTexture1 = device->createTexture(TextureTarget::Texture2D, int32_t(h.bandTextureWidth),
                                         int32_t(h.bandTextureHeight), TextureFormat::RGBA8, 0, 0);
    if (!bandTexture1) {
        Tarv::printMessage(Tarv::LogError, kSource, "error making band texture 1");
        deleteTextures();
        return false;
    }
    device->uploadTexture(curveTexture, 0, curveData.data());
    device->uploadTexture(bandTexture0, 0, low.data());
    device->uploadTexture(bandTexture1, 0, high.data());
    return true;
}

void Slug::deleteTextures()
{
    Render::IContext* context = Render::IContext::current();
    Tarv::RenderCore::IDevice* device = context ? context->getDevice() : nullptr;
    for (uint32_t* id : {&curveTexture, &bandTexture0, &bandTexture1}) {
        if (*id && device)
            device->destroyTexture(*id);
        *id = 0;
    }
}

void Slug::getMetrics(float& outAscender, float& outDescender, float& outCapHeight, std::string& outName) const
{
    outAscender = ascender;
    outDescender = descender;
    outCapHeight = capHeight;
    outName = name;
}

bool Slug::hasMissingGlyph(const std::string& text) const
{
    if (!fontData)
        return false;  // metrics only: nothing to check against
    for (size_t pos = 0; pos < text.size();) {
        const uint32_t c = GlyphKit::decodeUtf8(text.data(), text.size(), pos);
        if (!isControl(c) && fontData->glyphIndex(c) == 0)
            return true;
    }
    return false;
}

bool Slug::rasterizeGlyph(uint32_t glyph, int32_t pixelsPerEm, int32_t variant, int32_t size[2],
                          std::vector<uint8_t>& pixels) const
{
    if (!fontData)
        return false;
    if (curveData.empty() || bandData.empty()) {
        Tarv::printMessage(Tarv::LogError, kSource, "Curve data is empty");
        return false;
    }
    const GlyphKit::GlyphRecord* g = fontData->glyph(glyph);
    if (!g || g->empty() || pixelsPerEm <= 0)
        return false;
    const float p = static_cast<float>(pixelsPerEm);
    const double w = std::ceil(double(p) * (g->xmax - g->xmin)), h = std::ceil(double(p) * (g->ymax - g->ymin));
    // A glyph larger than any atlas page could hold is refused before a byte is made.
    if (!(w >= 3 && h >= 3) || w > 16384 || h > 16384)
        return false;
    size[0] = static_cast<int32_t>(w);
    size[1] = static_cast<int32_t>(h);
    const float scale[2] = {(size[0] - 2) / (g->xmax - g->xmin), (size[1] - 2) / (g->ymax - g->ymin)};
    const float offset[2] = {1 - scale[0] * g->xmin, 1 - scale[1] * g->ymin};
    pixels.assign(size_t(size[0]) * size[1], 0);
    const GlyphKit::FontHeader& hd = fontData->header();
    return GlyphKit::rasterizeGlyph(*g, curveData.data(), int32_t(hd.curveTextureWidth), int32_t(hd.curveTextureHeight),
                                    bandData.data(), int32_t(hd.bandTextureWidth), int32_t(hd.bandTextureHeight), offset,
                                    scale, static_cast<uint32_t>(variant), pixels.data(), size[0], size[1]);
}

} // namespace Slug
