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

#include <algorithm>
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

// Steep views under blur, coded and plain targets mixed: what the ring
// reader makes of rings squeezed and blurred into their gaps. A grid of
// dots (every other one coded, 14 segments) on a plane tilted about the x
// axis, 900 x 700 px, looked at by a camera of f = 2000 px from 500 mm;
// each target's ring turned by `turn` radians more than the one before.
struct SteepSweepScene {
  std::vector<PhotoTarget> targets;
  PhotoImage image;
  std::vector<PhotoTruth> truth;
};

SteepSweepScene SteepScene(double tiltDeg, double blur, double diameter, double turn) {
  SteepSweepScene s;
  const int w = 900, h = 700;
  CameraModel cam;
  cam.resolutionX = w;
  cam.resolutionY = h;
  cam.sensorWidth = w * 0.01;
  cam.sensorHeight = h * 0.01;
  cam.param[0] = -20.0;
  Pose pose;
  pose.z = 500.0;
  const double r = 0.5 * diameter * 500.0 / 2000.0, t = tiltDeg * 3.14159265358979323846 / 180.0;
  const double spacing = std::max(7.2 * r, 4.0 * r + 3.0);
  const double halfW = 0.5 * (w - 60) * 0.25, halfH = 0.5 * (h - 60) * 0.25 / std::cos(t);
  int k = 0;
  for (double v = -halfH + 3 * r; v <= halfH - 3 * r; v += spacing)
    for (double u = -halfW + 3 * r; u <= halfW - 3 * r; u += spacing, ++k) {
      PhotoTarget p;
      p.centre[0] = u;
      p.centre[1] = v * std::cos(t);
      p.centre[2] = v * std::sin(t);
      p.normal[1] = -std::sin(t);
      p.normal[2] = std::cos(t);
      p.radius = r;
      if (k % 2 == 0) {
        p.bits = 14;
        p.number = 2 + (k / 2) % 500;
      }
      p.rotation = turn * k;
      s.targets.push_back(p);
    }
  PhotoOptions o;
  o.blur = blur;
  o.noise = 1.0;
  ZephRenderPhoto(cam, pose, s.targets, o, &s.image, &s.truth);
  return s;
}

// What a search found against the truth: each find goes to the target
// whose centre is nearest, if within half its minor semi-axis (and a
// pixel); a code also goes to the target it lies on, however far off its
// centre (a dot whose outline took in a piece of its ring), to count its
// number; targets whose ring reaches the border are not counted.
struct SteepSweepCount {
  int coded = 0, codedRight = 0, codedWrong = 0, codedAsPlain = 0;
  int plain = 0, plainFound = 0, plainAsCode = 0;
  int falsePoints = 0;
  double sum2 = 0;
  int measured = 0;
};

SteepSweepCount SteepCount(const SteepSweepScene& s, const std::vector<zeph::detect::DetectedTarget>& found) {
  SteepSweepCount c;
  auto counted = [&](const PhotoTruth& t) {
    const double room = 3.2 * t.a;
    return t.whole && t.x > room && t.y > room && t.x < s.image.width - 1 - room && t.y < s.image.height - 1 - room;
  };
  for (const PhotoTruth& t : s.truth)
    if (counted(t)) ++(s.targets[static_cast<size_t>(t.index)].bits ? c.coded : c.plain);
  for (const zeph::detect::DetectedTarget& d : found) {
    const PhotoTruth* near = nullptr;
    double best = 1e30;
    for (const PhotoTruth& t : s.truth) {
      const double dist = std::hypot(d.x - t.x, d.y - t.y);
      if (dist < best) { best = dist; near = &t; }
    }
    const bool onTarget = near && best < near->a;
    if (d.coded && onTarget && counted(*near) && s.targets[static_cast<size_t>(near->index)].bits) {
      const PhotoTarget& p = s.targets[static_cast<size_t>(near->index)];
      ++(d.number == p.number ? c.codedRight : c.codedWrong);
    }
    if (!near || best > std::min(1.0, 0.5 * near->b)) {
      // Away from the border nothing may be found that is not there.
      const double room = 3.2 * d.a + 4;
      if (d.x > room && d.y > room && d.x < s.image.width - 1 - room && d.y < s.image.height - 1 - room)
        ++c.falsePoints;
      continue;
    }
    if (!counted(*near)) continue;
    const PhotoTarget& p = s.targets[static_cast<size_t>(near->index)];
    if (p.bits) {
      if (!d.coded) ++c.codedAsPlain;
    } else {
      ++(d.coded ? c.plainAsCode : c.plainFound);
    }
    c.sum2 += best * best;
    ++c.measured;
  }
  return c;
}

// Arguments: tilt (degrees), blur (tenths of a pixel), dot diameter (px),
// ring turn from one target to the next (hundredths of a radian).
void BM_DetectSteepSweep(benchmark::State& state) {
  const SteepSweepScene s = SteepScene(static_cast<double>(state.range(0)), state.range(1) / 10.0,
                                       static_cast<double>(state.range(2)), state.range(3) / 100.0);
  zeph::detect::DetectImage view;
  view.data = s.image.pixels.data();
  view.width = s.image.width;
  view.height = s.image.height;
  view.stride = s.image.Stride();
  zeph::detect::DetectSettings settings;
  settings.codeLast = 1000;
  settings.rays = 32;
  settings.maxDeviation = 0.2;
  settings.maxAxisRatio = 4;
  std::vector<zeph::detect::DetectedTarget> found;
  for (auto _ : state) {
    found = zeph::detect::ZephDetectTargets(view, settings);
    benchmark::DoNotOptimize(found.data());
  }
  const SteepSweepCount c = SteepCount(s, found);
  state.counters["coded"] = c.coded;
  state.counters["coded_right"] = c.codedRight;
  state.counters["coded_wrong"] = c.codedWrong;
  state.counters["coded_as_plain"] = c.codedAsPlain;
  state.counters["plain"] = c.plain;
  state.counters["plain_found"] = c.plainFound;
  state.counters["plain_as_code"] = c.plainAsCode;
  state.counters["false_points"] = c.falsePoints;
  state.counters["rms_px"] = c.measured ? std::sqrt(c.sum2 / c.measured) : 0.0;
}
BENCHMARK(BM_DetectSteepSweep)
    ->ArgNames({"tilt", "blur10", "d", "turn100"})
    ->ArgsProduct({{60, 62, 64, 66, 68}, {18, 23, 28}, {10, 12, 14}, {30}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// The same scene wider: tilts from 58 degrees, lighter blur, dots up to 16 px,
// rings turned otherwise from one target to the next.
BENCHMARK(BM_DetectSteepSweep)
    ->Name("BM_DetectSteepSweepWide")
    ->ArgNames({"tilt", "blur10", "d", "turn100"})
    ->ArgsProduct({{58, 60, 62, 64, 66, 68}, {5, 8, 12, 16}, {10, 12, 14, 16}, {30, 70, 110, 150}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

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
