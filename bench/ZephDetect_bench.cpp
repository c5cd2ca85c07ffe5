// Target detection of the kernel stand-in on a 24-megapixel grey photograph
// (6000 x 4000) of 1,000 targets (half of them coded, 14 segments; dots about
// 14 px across, blurred, with noise), against OpenCV's own blob detector on
// the same image as the floor of what a search costs. Both run on one
// thread. Counters: targets found (and codes read), the largest centre error
// against the truth of the render, the process's peak memory.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <sys/resource.h>

#include <cmath>
#include <vector>

#include "ZephDetect.h"
#include "ZephPhoto.h"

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

double PeakRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

void BM_DetectTargets(benchmark::State& state) {
  const DetectBenchScene& s = BenchScene();
  cv::setNumThreads(1);
  zeph::detect::DetectImage view;
  view.data = s.image.pixels.data();
  view.width = s.image.width;
  view.height = s.image.height;
  view.stride = s.image.Stride();
  zeph::detect::DetectSettings settings;
  settings.minDiameter = 5;
  settings.maxDiameter = 40;
  std::vector<zeph::detect::DetectedTarget> found;
  for (auto _ : state) {
    found = zeph::detect::ZephDetectTargets(view, settings);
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
  state.counters["worst_px"] = worst;
  state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_DetectTargets)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvBlobDetector(benchmark::State& state) {
  const DetectBenchScene& s = BenchScene();
  cv::setNumThreads(1);
  const cv::Mat image(s.image.height, s.image.width, CV_8U, const_cast<uint8_t*>(s.image.pixels.data()));
  cv::SimpleBlobDetector::Params p;
  p.blobColor = 255;
  p.minArea = 20;
  p.maxArea = 1300;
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
