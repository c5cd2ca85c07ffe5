// A project's images written into an exported project file (their pixels
// deflated side by side on the cores the process may use, then Base64) against
// pigz at the same level with the same cores on the same pixels (each image
// its own zlib stream, written to a file), and against the former way (zlib's
// compress2 at level 6, one image after the other, the deflate alone).
// Photographs of the synthetic scene at 12 megapixels (dark background with
// sensor noise, light targets). The three run paired and interleaved, the
// order turning each round.
// Reported:
//   cores               the cores the process may use (run under taskset)
//   ours_s, pigz_s, zlib6_serial_s   median seconds of a round
//   ours_to_pigz        median of the rounds' ratios
//   zlib6_serial_to_ours  median of the rounds' ratios (the speed-up)
//   size_to_zlib6       the file against the zlib level-6 streams in Base64
// Argument: images. E.g. taskset -c 0,1 bench_export_images
#include <benchmark/benchmark.h>

#include "compute/ZephCompute.h"
#include "store/ZephDatabase.h"
#include "exchange/ZephExchange.h"
#include "compute/ZephPhoto.h"
#include "store/ZephSchema.h"
#include "compute/ZephSynth.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace zc = zeph::compute;
namespace zs = zeph::standin;
namespace fs = std::filesystem;

// The pigz level that matches the file's deflate level.
constexpr int kExportImagesLevel = 3;
constexpr int kExportImagesDistinct = 4;

// Image buffers as the kernel keeps them (a 16-byte head, then 8-bit grey
// rows), a few distinct photographs repeated.
const std::vector<std::vector<unsigned char>>& ExportImagesPhotos()
{
    static const std::vector<std::vector<unsigned char>> photos = [] {
        zc::SynthOptions o;
        o.images = kExportImagesDistinct;
        o.seed = 23;
        const zc::SynthScene synth = zc::ZephSynthesize(o);
        const std::vector<zc::PhotoTarget> targets = zc::ZephSynthPhotoTargets(synth, 12);
        std::vector<std::vector<unsigned char>> out;
        for (int v = 0; v < kExportImagesDistinct; ++v) {
            zc::PhotoOptions options;
            options.seed = 100 + unsigned(v);
            zc::PhotoImage image;
            if (!zc::ZephRenderPhoto(synth.camera, synth.poses[size_t(v)], targets, options, &image, nullptr))
                continue;
            const int32_t head[4] = {1, image.width, image.height, image.width};
            std::vector<unsigned char> b(16 + image.pixels.size());
            std::memcpy(b.data(), head, 16);
            std::memcpy(b.data() + 16, image.pixels.data(), image.pixels.size());
            out.push_back(std::move(b));
        }
        return out;
    }();
    return photos;
}

double ExportImagesMedian(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double ExportImagesSeconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ExportImagesAgainstPigz(benchmark::State& state)
{
    const int count = int(state.range(0));
    const auto& photos = ExportImagesPhotos();
    if (photos.size() != size_t(kExportImagesDistinct)) {
        state.SkipWithError("the photographs could not be rendered");
        return;
    }
    if (std::system("pigz --version >/dev/null 2>&1") != 0) {
        state.SkipWithError("pigz is not installed");
        return;
    }
    const unsigned cores = zc::ZephUsableCores();
    const fs::path dir = fs::temp_directory_path() / ("orq_bench_export_images_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The image objects of a project, and the same pixels as files for pigz.
    std::vector<zs::Object> images(static_cast<size_t>(count));
    std::vector<const zs::Object*> objects;
    std::string files;
    for (int i = 0; i < count; ++i) {
        zs::Object& im = images[size_t(i)];
        im.path = L"/projects/Bench/img/" + std::to_wstring(i + 1) + L".obj";
        im.type = zs::ObjectType::Image;
        for (const zs::PageSchema* p : zs::PagesOf(im.type, 0))
            im.pages[p->name] = p->initialRows;
        const std::vector<unsigned char>& pixels = photos[size_t(i % kExportImagesDistinct)];
        im.pages[L"Image_Default"][0][1] = pixels;
        objects.push_back(&im);
        const fs::path file = dir / ("image" + std::to_string(i + 1) + ".raw");
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
        files += " " + file.string();
    }
    const std::string pigz = "pigz -" + std::to_string(kExportImagesLevel) + " -z -p " + std::to_string(cores) +
                             " -c" + files + " > " + (dir / "pigz.out").string();
    const std::string xpk = (dir / "export.xpk").string();
    auto ours = [&] {
        std::string error;
        const auto start = Clock::now();
        const bool ok = zs::WriteObjectsTextFile(xpk, objects, "project", &error);
        return ok ? ExportImagesSeconds(start) : -1.0;
    };
    auto peer = [&] {
        const auto start = Clock::now();
        return std::system(pigz.c_str()) == 0 ? ExportImagesSeconds(start) : -1.0;
    };
    size_t zlibBytes = 0;
    auto serial = [&] {
        const auto start = Clock::now();
        zlibBytes = 0;
        for (const zs::Object* o : objects) {
            const auto& pixels = o->pages.at(L"Image_Default")[0][1].Get<std::vector<unsigned char>>();
            uLongf packed = compressBound(uLong(pixels.size()));
            std::vector<unsigned char> z(packed);
            if (compress2(z.data(), &packed, pixels.data(), uLong(pixels.size()), 6) != Z_OK)
                return -1.0;
            zlibBytes += packed;
        }
        return ExportImagesSeconds(start);
    };
    std::vector<double> oursTimes, pigzTimes, serialTimes, toPigz, speedUp;
    int round = 0;
    for (auto _ : state) {
        double a = 0, b = 0, c = 0;
        if (round++ % 2 == 0) {
            a = ours();
            b = peer();
            c = serial();
        } else {
            c = serial();
            b = peer();
            a = ours();
        }
        if (a < 0 || b < 0 || c < 0) {
            state.SkipWithError("a round failed");
            break;
        }
        oursTimes.push_back(a);
        pigzTimes.push_back(b);
        serialTimes.push_back(c);
        toPigz.push_back(a / b);
        speedUp.push_back(c / a);
        state.SetIterationTime(a);
    }
    if (!oursTimes.empty()) {
        state.counters["cores"] = cores;
        state.counters["ours_s"] = ExportImagesMedian(oursTimes);
        state.counters["pigz_s"] = ExportImagesMedian(pigzTimes);
        state.counters["zlib6_serial_s"] = ExportImagesMedian(serialTimes);
        state.counters["ours_to_pigz"] = ExportImagesMedian(toPigz);
        state.counters["zlib6_serial_to_ours"] = ExportImagesMedian(speedUp);
        state.counters["size_to_zlib6"] = double(fs::file_size(xpk)) / double((zlibBytes + 2) / 3 * 4);
        state.counters["pigz_size_to_zlib6"] = double(fs::file_size(dir / "pigz.out")) / double(zlibBytes);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK(BM_ExportImagesAgainstPigz)->Arg(12)->Iterations(6)->Unit(benchmark::kSecond)->UseManualTime();

} // namespace
