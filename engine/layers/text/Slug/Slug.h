#pragma once

// Curve-text fonts: a font file in the curve font format (glyph table,
// curve and band textures, metric entries), loaded as is or converted from
// a TrueType file on the load thread. On the render thread the font keeps
// its curve data for CPU-rasterised atlas text, uploads curve and band
// textures for GPU curve text, or keeps only its metrics for bitmap text.

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ResourceJobs/Handler.h"

namespace GlyphKit {
class FontData;
struct LayoutSettings;
} // namespace GlyphKit

namespace Slug {

struct ConversionSettings {
    struct Range {
        uint32_t min, max;
    };
    std::vector<Range> includeRanges;
    std::vector<Range> excludeRanges;
    uint32_t kitSettings[18];
    ConversionSettings();
};

// Reads "slug-conversion-settings" of a style object; false when a range
// cannot be read (the reader's message is in reply).
bool readConversionSettings(const Json::Value& style, ConversionSettings& out, Json::Value* reply = nullptr);
// TrueType bytes to font-file bytes appended to out; false with the kit's
// message logged.
bool convertTrueType(const std::vector<uint8_t>& trueType, const ConversionSettings& settings,
                     std::vector<uint8_t>& out);

enum class TextMethod { Legacy, SlugGpu, SlugCpu };

class Slug : public Resource::Handler {
public:
    static constexpr float kMissingMetric = 3.4028235e38f;

    Slug();
    ~Slug() override;

    // Load thread.
    int32_t process(Resource::Job& job) override;
    // The same step for bytes in memory (the address decides conversion).
    bool processData(const std::vector<uint8_t>& bytes, const std::string& address);
    void onError() override;
    // Render thread: metrics, then curve data or textures by text method.
    bool activate() override;
    bool deactivate() override;
    bool releaseOnRenderThread() override { return true; }
    int64_t memoryBytes() override;
    void release();

    void getMetrics(float& ascender, float& descender, float& capHeight, std::string& outName) const;
    // A character of the text other than a control character has no glyph.
    bool hasMissingGlyph(const std::string& text) const;
    // Coverage of a glyph at pixels per em, with one texel of border.
    bool rasterizeGlyph(uint32_t glyph, int32_t pixelsPerEm, int32_t variant, int32_t size[2],
                        std::vector<uint8_t>& pixels) const;

    bool hasFontData() const { return fontData != nullptr; }
    const GlyphKit::FontData* font() const { return fontData; }
    // The method this font was activated for: the current render context's
    // unless set before activation.
    TextMethod method() const { return method_; }
    void setMethod(TextMethod m)
    {
        method_ = m;
        methodFixed_ = true;
    }

    std::string name;
    std::vector<uint8_t> fileBytes;
    std::vector<uint8_t> curveData;
    std::vector<uint8_t> bandData;
    const GlyphKit::FontData* fontData = nullptr;
    std::unique_ptr<GlyphKit::LayoutSettings> layoutState;
    uint32_t curveTexture = 0, bandTexture0 = 0, bandTexture1 = 0;
    float ascender = -kMissingMetric, descender = kMissingMetric, capHeight = -kMissingMetric;
    float metricValue3 = 0, heightValue2 = 0;
    ConversionSettings conversion;
    bool failed = false;
    int32_t statusCode = -1;
    std::vector<std::pair<std::string, std::string>> responseHeaders;

private:
    void computeMetrics();
    bool createTextures();
    void deleteTextures();

    std::unique_ptr<GlyphKit::FontData> view_;
    TextMethod method_ = TextMethod::Legacy;
    bool methodFixed_ = false;
};

using SlugPtr = std::shared_ptr<Slug>;

} // namespace Slug
