// GeoJSON import of a 100,000-feature file: our conversion to a feature blob
// (and the blob read that loading does next) against ogr2ogr converting the
// same file to GeoJSONSeq, and against jsoncpp parsing the text alone (the
// floor both share). ogr2ogr runs as a process, so its time includes start-up;
// a one-feature file measures that start-up on its own.

#include "Features/FeatureData.h"
#include "Features/GeoJsonReader.h"

#include <benchmark/benchmark.h>
#include <json/reader.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Points, lines and polygons with a hole, a third each, with three properties.
std::string makeCollection(int features)
{
    std::mt19937 rng(42);
    std::uniform_real_distribution<double> lon(5.0, 15.0), lat(45.0, 55.0), step(-0.01, 0.01);
    std::ostringstream out;
    out.precision(9);
    out << R"({"type":"FeatureCollection","features":[)";
    for (int i = 0; i < features; ++i) {
        if (i)
            out << ',';
        const double x = lon(rng), y = lat(rng);
        out << R"({"type":"Feature","id":"f)" << i << R"(","properties":{"name":"feature )" << i
            << R"(","kind":")" << (i % 3 == 0 ? "well" : i % 3 == 1 ? "road" : "park") << R"(","rank":)" << i % 17
            << R"(},"geometry":)";
        if (i % 3 == 0) {
            out << R"({"type":"Point","coordinates":[)" << x << ',' << y << "]}";
        } else if (i % 3 == 1) {
            out << R"({"type":"LineString","coordinates":[)";
            double px = x, py = y;
            for (int k = 0; k < 6; ++k) {
                out << (k ? "," : "") << '[' << px << ',' << py << ']';
                px += step(rng);
                py += step(rng);
            }
            out << "]}";
        } else {
            out << R"({"type":"Polygon","coordinates":[[)" << '[' << x << ',' << y << "],[" << x + 0.01 << ',' << y
                << "],[" << x + 0.01 << ',' << y + 0.01 << "],[" << x << ',' << y + 0.01 << "],[" << x << ',' << y
                << "]],[[" << x + 0.004 << ',' << y + 0.004 << "],[" << x + 0.004 << ',' << y + 0.006 << "],["
                << x + 0.006 << ',' << y + 0.006 << "],[" << x + 0.004 << ',' << y + 0.004 << "]]]}";
        }
        out << '}';
    }
    out << "]}";
    return out.str();
}

struct Sample {
    fs::path folder;
    fs::path big, small;
    std::string bigText;
    Sample()
    {
        folder = fs::temp_directory_path() / ("orq_geojson_bench_" + std::to_string(::getpid()));
        fs::create_directories(folder);
        big = folder / "features.geojson";
        small = folder / "one.geojson";
        bigText = makeCollection(100000);
        std::ofstream(big, std::ios::binary) << bigText;
        std::ofstream(small, std::ios::binary) << makeCollection(1);
    }
    ~Sample()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Sample& sample()
{
    static Sample s;
    return s;
}

bool haveOgr2Ogr()
{
    return std::system("command -v ogr2ogr > /dev/null 2>&1") == 0;
}

void OwnImportToBlob(benchmark::State& state)
{
    const std::string& text = sample().bigText;
    for (auto _ : state) {
        std::string blob, error;
        if (!Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error))
            state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(blob.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["features/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void OwnImportAndRead(benchmark::State& state)
{
    const std::string& text = sample().bigText;
    for (auto _ : state) {
        std::string blob, error;
        Features::GeoJsonReader::convertText(text.data(), text.size(), blob, error);
        Features::FeatureData data;
        if (!data.readBlob(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()))
            state.SkipWithError("blob not readable");
        benchmark::DoNotOptimize(data.mFeatures.data());
    }
    state.counters["features/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

void JsoncppParseOnly(benchmark::State& state)
{
    const std::string& text = sample().bigText;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    for (auto _ : state) {
        Json::Value root;
        std::string errors;
        reader->parse(text.data(), text.data() + text.size(), &root, &errors);
        benchmark::DoNotOptimize(root.size());
    }
}

void Ogr2OgrToGeoJsonSeq(benchmark::State& state, bool big)
{
    if (!haveOgr2Ogr()) {
        state.SkipWithError("ogr2ogr not found (Debian package gdal-bin): peer not measured");
        for (auto _ : state) {
        }
        return;
    }
    const fs::path in = big ? sample().big : sample().small;
    const fs::path out = sample().folder / "out.geojsons";
    const std::string command =
        "ogr2ogr -f GeoJSONSeq '" + out.string() + "' '" + in.string() + "' > /dev/null 2>&1";
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(out, ec);
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("ogr2ogr failed");
    }
    if (big)
        state.counters["features/s"] = benchmark::Counter(100000.0 * state.iterations(), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(OwnImportToBlob)->Unit(benchmark::kMillisecond);
BENCHMARK(OwnImportAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(JsoncppParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Ogr2OgrToGeoJsonSeq, features100k, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(Ogr2OgrToGeoJsonSeq, startupOneFeature, false)->Unit(benchmark::kMillisecond)->Iterations(5);
