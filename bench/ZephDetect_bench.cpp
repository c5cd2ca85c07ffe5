// Target detection of the kernel stand-in on a 24-megapixel grey photograph
// (6000 x 4000) of 1,000 targets (half of them coded, 14 segments; dots about
// 14 px across, blurred, with noise), against OpenCV's own blob detector on
// the same image as the floor of what a search costs. Both run on one
// thread. The search runs with the settings a template carries (sub-pixel
// edge operator, 64 rays, diameters 5 to 100 px) and with the defaults; its
// cost under hostile settings (contrast 0, an all-zero template row) and on
// hostile pictures of the same size (white noise, 100,000 small dots, all
// white) shows the search's budget at work. Counters: targets found (and
// codes read), the largest centre error against the truth of the render,
// samples read, the process's peak memory.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "detect/ZephDetect.h"
#include "compute/ZephPhoto.h"

namespace {

using namespace zeph::compute;

struct DetectBenchScene {
  PhotoImage image;
  std::vector<PhotoTruth> truth;
};

const DetectBenchScene& BenchScene() {
  static const DetectBenchScene scene = [] {
    DetectBenchScene s;
    CameraModel cam;
    cam.resolutionX = 6000;
    cam.resolutionY = 4000;
    cam.sensorWidth = 24.0;
    cam.sensorHeight = 16.0;
    cam.param[0] = -24.0; // f = 6000 px
    Pose pose;
    pose.z = 1000.0;      // a target plane 1 m away: 6 px per mm
    std::vector<PhotoTarget> targets;
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 40; ++col) {
        PhotoTarget t;
        t.centre[0] = (col - 19.5) * 24.5;
        t.centre[1] = (row - 12.0) * 25.5;
        t.radius = 1.2;
        if ((row + col) % 2 == 0) {
          t.bits = 14;
          t.number = 2 + (row * 40 + col) / 2 % 500;
          t.rotation = 0.37 * col;
        }
        targets.push_back(t);
      }
    PhotoOptions o;
    o.blur = 0.7;
    o.noise = 2.0;
    ZephRenderPhoto(cam, pose, targets, o, &s.image, &s.truth);
    return s;
  }();
  return scene;
}

// Pictures of the scene's size that are no photograph of targets.
enum DetectBenchPicture { kBenchTargets, kBenchNoise, kBenchDots, kBenchWhite };

const PhotoImage& BenchPicture(int which) {
  static PhotoImage pictures[4];
  PhotoImage& p = pictures[which];
  if (which == kBenchTargets) return BenchScene().image;
  if (!p.pixels.empty()) return p;
  p = BenchScene().image;
  cv::Mat m(p.height, p.width, CV_8U, p.pixels.data());
  if (which == kBenchNoise) {
    uint32_t seed = 11;
    for (uint8_t& v : p.pixels) {
      seed = seed * 1664525u + 1013904223u;
      v = static_cast<uint8_t>(seed >> 24);
    }
  } else if (which == kBenchDots) {
    m.setTo(40);
    for (int y = 8; y < p.height - 8; y += 15)
      for (int x = 8; x < p.width - 8; x += 16) cv::circle(m, cv::Point(x, y), 3, cv::Scalar(220), cv::FILLED, cv::LINE_AA);
  } else {
    m.setTo(255);
  }
  return p;
}

// The settings of the runs: the template's, the defaults, hostile ones.
enum DetectBenchSettings { kBenchTemplate, kBenchDefaults, kBenchContrast0, kBenchZeroRow };

zeph::detect::DetectSettings BenchSettings(int which) {
  zeph::detect::DetectSettings s;
  if (which == kBenchTemplate) {
    s.edgeOperator = 2;
    s.rays = 64;
  } else if (which == kBenchContrast0) {
    s.contrast = 0;
  } else if (which == kBenchZeroRow) {
    s = zeph::detect::ZephDetectSettingsFromRow(std::vector<double>(56, 0.0));
  }
  return s;
}

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_DetectTargets(benchmark::State& state) {
  const DetectBenchScene& s = BenchScene();
  const PhotoImage& picture = BenchPicture(static_cast<int>(state.range(1)));
  cv::setNumThreads(1);
  zeph::detect::DetectImage view;
  view.data = picture.pixels.data();
  view.width = picture.width;
  view.height = picture.height;
  view.stride = picture.Stride();
  const zeph::detect::DetectSettings settings = BenchSettings(static_cast<int>(state.range(0)));
  std::vector<zeph::detect::DetectedTarget> found;
  zeph::detect::DetectStats stats;
  for (auto _ : state) {
    found = zeph::detect::ZephDetectTargets(view, settings, &stats);
    benchmark::DoNotOptimize(found.data());
  }
  int coded = 0;
  double worst = 0;
  for (const auto& d : found) {
    coded += d.coded;
    double best = 1e30;
    for (const PhotoTruth& t : s.truth) best = std::min(best, std::hypot(d.x - t.x, d.y - t.y));
    worst = std::max(worst, best);
  }
  state.counters["targets"] = static_cast<double>(found.size());
  state.counters["codes"] = coded;
  state.counters["worst_px"] = state.range(1) == kBenchTargets ? worst : 0.0;
  state.counters["samples"] = static_cast<double>(stats.work);
  state.counters["unexamined"] = stats.unexamined;
  state.counters["peak_rss_mb"] = PeakRssMb();
}
// Arguments: settings (template, defaults, contrast 0, all-zero row) and
// picture (targets, noise, 100,000 dots, all white).
BENCHMARK(BM_DetectTargets)
    ->ArgNames({"settings", "picture"})
    ->Args({kBenchTemplate, kBenchTargets})
    ->Args({kBenchDefaults, kBenchTargets})
    ->Args({kBenchContrast0, kBenchTargets})
    ->Args({kBenchZeroRow, kBenchTargets})
    ->Args({kBenchDefaults, kBenchNoise})
    ->Args({kBenchContrast0, kBenchNoise})
    ->Args({kBenchZeroRow, kBenchNoise})
    ->Args({kBenchDefaults, kBenchDots})
    ->Args({kBenchContrast0, kBenchDots})
    ->Args({kBenchZeroRow, kBenchDots})
    ->Args({kBenchDefaults, kBenchWhite})
    ->Args({kBenchZeroRow, kBenchWhite})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OpenCvBlobDetector(benchmark::State& state) {
  const DetectBenchScene& s = BenchScene();
  cv::setNumThreads(1);
  const cv::Mat image(s.image.height, s.image.width, CV_8U, const_cast<uint8_t*>(s.image.pixels.data()));
  cv::SimpleBlobDetector::Params p;
  p.blobColor = 255;
  // The template's diameters, 5 to 100 px.
  p.minArea = 20;
  p.maxArea = 7854;
  const cv::Ptr<cv::SimpleBlobDetector> detector = cv::SimpleBlobDetector::create(p);
  std::vector<cv::KeyPoint> keys;
  for (auto _ : state) {
    detector->detect(image, keys);
    benchmark::DoNotOptimize(keys.data());
  }
  state.counters["blobs"] = static_cast<double>(keys.size());
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_OpenCvBlobDetector)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
