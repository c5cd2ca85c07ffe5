// Style evaluation per feature: a compiled 3D Tiles style (a define, show
// and colour conditions) bound to one feature's properties (by index, or
// from a JSON object) and evaluated, against the same rules written by hand
// in C++ over the same values.

#include "Styling/StylingExpression.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

struct Feature {
    double height;
    double year;
    std::string kind;
};

std::vector<Feature> makeFeatures()
{
    std::vector<Feature> out;
    const char* kinds[] = {"house", "tower", "shed"};
    for (int i = 0; i < 4096; ++i)
        out.push_back({std::fmod(i * 7.3, 120.0), 1900.0 + (i * 13) % 120, kinds[i % 3]});
    return out;
}

std::shared_ptr<C3DTStyle::StylingExpression> makeStyle()
{
    const std::string text = R"json({
        "defines": {"tall": "${height} > 50"},
        "show": "${kind} !== 'shed' && ${year} >= 1920",
        "color": {"conditions": [["${tall} && ${year} > 2000", "color('red')"],
                                 ["${tall}", "rgba(255, 128, 0, 0.8)"],
                                 ["true", "mix(color('white'), color('#0000ff'), ${height} / 120)"]]}})json";
    Json::Value document;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    reader->parse(text.data(), text.data() + text.size(), &document, nullptr);
    return C3DTStyle::StylingExpression::fromDocument(document);
}

void BM_StyleEvaluatePerFeature(benchmark::State& state)
{
    const std::vector<Feature> features = makeFeatures();
    auto style = makeStyle();
    // The properties are looked up once; each feature binds by index.
    const int height = style->propertyIndex("height");
    const int year = style->propertyIndex("year");
    const int kind = style->propertyIndex("kind");
    if (height < 0 || year < 0 || kind < 0) {
        state.SkipWithError("style variables missing");
        return;
    }
    size_t i = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        const Feature& f = features[i++ % features.size()];
        style->bindNumber(static_cast<size_t>(height), f.height);
        style->bindNumber(static_cast<size_t>(year), f.year);
        style->bindString(static_cast<size_t>(kind), f.kind);
        uint32_t colour = 0;
        sum += style->evaluateFeaturePacked(colour) ? colour : 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StyleEvaluatePerFeature);

void BM_StyleEvaluateJsonFeature(benchmark::State& state)
{
    const std::vector<Feature> features = makeFeatures();
    std::vector<Json::Value> json;
    for (const Feature& f : features) {
        Json::Value v;
        v["height"] = f.height;
        v["year"] = f.year;
        v["kind"] = f.kind;
        json.push_back(v);
    }
    auto style = makeStyle();
    size_t i = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        style->bindJsonFeature(json[i++ % json.size()]);
        uint32_t colour = 0;
        sum += style->evaluateFeaturePacked(colour) ? colour : 0;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_StyleEvaluateJsonFeature);

uint32_t handPack(double r, double g, double b, double a)
{
    auto byte = [](double c) { return static_cast<uint32_t>(static_cast<int64_t>(c * 255.0)) & 0xFFu; };
    return byte(r) | byte(g) << 8 | byte(b) << 16 | byte(a) << 24;
}

// The same rules as plain C++: the baseline the interpreter is measured against.
void BM_HandWrittenPerFeature(benchmark::State& state)
{
    const std::vector<Feature> features = makeFeatures();
    size_t i = 0;
    uint64_t sum = 0;
    for (auto _ : state) {
        const Feature& f = features[i++ % features.size()];
        const bool tall = f.height > 50;
        const bool show = f.kind != "shed" && f.year >= 1920;
        uint32_t colour = 0;
        if (show) {
            if (tall && f.year > 2000)
                colour = handPack(1, 0, 0, 1);
            else if (tall)
                colour = handPack(1, 128 / 255.0, 0, 0.8);
            else {
                const double t = f.height / 120;
                colour = handPack(1 - t, 1 - t, 1, 1);
            }
        }
        sum += colour;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HandWrittenPerFeature);

} // namespace
