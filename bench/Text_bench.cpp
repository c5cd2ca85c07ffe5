// Text: the glyph cache's hit rate and cost on a label workload against
// rasterising every glyph with stb_truetype each time; curve-text layout per
// character against the bare advance-and-kerning loop over the same text.
#include <benchmark/benchmark.h>

#include <stb_truetype.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Slug/Slug.h"
#include "Slug/TextMesh.h"
#include "Text/Font.h"
#include "Text/GlyphCache.h"

namespace {

const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

std::vector<uint8_t> readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::shared_ptr<Foundation::Font>& font()
{
    static const std::shared_ptr<Foundation::Font> f = [] {
        auto loaded = std::make_shared<Foundation::Font>();
        const auto bytes = readFile(kFont);
        loaded->loadFromMemory(bytes.data(), bytes.size(), kFont);
        return loaded;
    }();
    return f;
}

// Labels as the 3D views make them: point names and distances.
std::vector<std::string> labels()
{
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i)
        out.push_back("P" + std::to_string(1000 + i * 7) + (i % 3 ? " 12.5 mm" : " ref"));
    return out;
}

// The cache sized as the application sets it (65536 bytes, 256 glyphs) and
// as the engine's defaults (16384, 64).
void BM_GlyphCacheLabels(benchmark::State& state)
{
    Foundation::GlyphCache cache;
    cache.initialize(static_cast<uint64_t>(state.range(0)), static_cast<uint64_t>(state.range(1)));
    const auto texts = labels();
    const Foundation::TextMargins margins = {1, 1, 1, 1};
    Tarv::Bitmap bitmap;
    int64_t glyphs = 0;
    for (auto _ : state)
        for (const auto& text : texts) {
            cache.drawText(&font()->fontInfo, font()->name, text, 18.0f, 1.0f, margins, bitmap);
            glyphs += static_cast<int64_t>(text.size());
        }
    state.SetItemsProcessed(glyphs);
    state.counters["hit_rate"] =
        cache.lookups() ? static_cast<double>(cache.hits()) / static_cast<double>(cache.lookups()) : 0.0;
}
BENCHMARK(BM_GlyphCacheLabels)->Args({65536, 256})->Args({16384, 64});

// The baseline: every glyph rasterised again with stb_truetype.
void BM_RasteriseEveryGlyph(benchmark::State& state)
{
    const auto texts = labels();
    const stbtt_fontinfo* info = &font()->fontInfo;
    const float scale = stbtt_ScaleForPixelHeight(info, 18.0f);
    std::vector<uint8_t> pixels(64 * 64);
    int64_t glyphs = 0;
    for (auto _ : state)
        for (const auto& text : texts) {
            for (char c : text) {
                int x0, y0, x1, y1;
                stbtt_GetCodepointBitmapBox(info, c, scale, scale, &x0, &y0, &x1, &y1);
                stbtt_MakeCodepointBitmap(info, pixels.data(), std::min(64, x1 - x0), std::min(64, y1 - y0), 64,
                                          scale, scale, c);
            }
            glyphs += static_cast<int64_t>(text.size());
        }
    benchmark::DoNotOptimize(pixels.data());
    state.SetItemsProcessed(glyphs);
}
BENCHMARK(BM_RasteriseEveryGlyph);

const Slug::SlugPtr& curveFont()
{
    static const Slug::SlugPtr f = [] {
        auto loaded = std::make_shared<Slug::Slug>();
        loaded->conversion.includeRanges = {{0x20, 0x7E}};
        loaded->processData(readFile(kFont), "DejaVuSans.ttf");
        loaded->setMethod(Slug::TextMethod::SlugCpu);
        loaded->activate();
        return loaded;
    }();
    return f;
}

std::string paragraph(size_t characters)
{
    const std::string words = "Scale bar 42 between targets AV and To, measured twice. ";
    std::string out;
    while (out.size() < characters)
        out += words;
    out.resize(characters);
    return out;
}

// Text mesh layout (line breaking, glyph quads, cells, alignment) per character.
void BM_TextMeshLayout(benchmark::State& state)
{
    const std::string text = paragraph(static_cast<size_t>(state.range(0)));
    Slug::TextLayout layout;
    for (auto _ : state) {
        Slug::TextMeshSettings settings;
        settings.text = text;
        settings.fontSize = 12;
        settings.maxWidth = 400;
        settings.alignment = 1 | 8;
        Slug::layoutText(settings, *curveFont(), layout);
        benchmark::DoNotOptimize(layout.vertices.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_TextMeshLayout)->Arg(16)->Arg(256)->Arg(4096);

// The baseline: advances and kerning summed with stb_truetype over the text.
void BM_AdvanceLoop(benchmark::State& state)
{
    const std::string text = paragraph(static_cast<size_t>(state.range(0)));
    const stbtt_fontinfo* info = &font()->fontInfo;
    for (auto _ : state) {
        int width = 0;
        int previous = 0;
        for (char c : text) {
            const int g = stbtt_FindGlyphIndex(info, c);
            int advance, lsb;
            stbtt_GetGlyphHMetrics(info, g, &advance, &lsb);
            width += advance + (previous ? stbtt_GetGlyphKernAdvance(info, previous, g) : 0);
            previous = g;
        }
        benchmark::DoNotOptimize(width);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AdvanceLoop)->Arg(16)->Arg(256)->Arg(4096);

} // namespace
