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
// samples read, the process's peak memory. BM_DetectAgainstBlobs runs the
// search and the blob detector paired on one core, also on the targets
// seen at 20 degrees among clutter and on 12-megapixel pictures seen at 35,
// 55 and 65 degrees, and gives their ratio.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "detect/ZephDetect.h"
#include "compute/ZephPhoto.h"
#include "ZephSteepGrid.h"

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

// The same thousand targets on a plane turned by 20 degrees about the
// image's x axis, blurred by 0.7 px, with clutter between them as a
// photograph of a part has it: printed numbers beside the targets,
// scratches, label strips and specks, drawn as light as the targets and
// blurred alike.
const DetectBenchScene& BenchTiltedScene() {
  static const DetectBenchScene scene = [] {
    DetectBenchScene s;
    CameraModel cam;
    cam.resolutionX = 6000;
    cam.resolutionY = 4000;
    cam.sensorWidth = 24.0;
    cam.sensorHeight = 16.0;
    cam.param[0] = -24.0;
    Pose pose;
    pose.z = 1000.0;
    const double tilt = 20.0 * 3.14159265358979323846 / 180.0;
    std::vector<PhotoTarget> targets;
    for (int row = 0; row < 25; ++row)
      for (int col = 0; col < 40; ++col) {
        PhotoTarget t;
        const double v = (row - 12.0) * 27.0;
        t.centre[0] = (col - 19.5) * 24.5;
        t.centre[1] = v * std::cos(tilt);
        t.centre[2] = v * std::sin(tilt);
        t.normal[1] = -std::sin(tilt);
        t.normal[2] = std::cos(tilt);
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
    cv::Mat clutter = cv::Mat::zeros(s.image.height, s.image.width, CV_8U);
    uint32_t seed = 7;
    auto next = [&seed](int n) {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    };
    const cv::Scalar ink(200);
    for (const PhotoTruth& t : s.truth) {
      // Halfway to the next target to the right and below: about 70 px.
      const cv::Point right(static_cast<int>(t.x) + 45, static_cast<int>(t.y) + 6);
      const cv::Point below(static_cast<int>(t.x) - 30, static_cast<int>(t.y) + 58);
      cv::putText(clutter, std::to_string(t.index + 1), right, cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 2, cv::LINE_AA);
      switch (next(4)) {
      case 0: // a scratch
        cv::line(clutter, below, below + cv::Point(next(60) - 30, next(30) - 15), ink, 1 + next(2), cv::LINE_AA);
        break;
      case 1: // a label strip
        cv::rectangle(clutter, below, below + cv::Point(20 + next(30), 6 + next(8)), ink, cv::FILLED, cv::LINE_AA);
        break;
      case 2: // specks
        for (int k = 0; k < 6; ++k)
          cv::circle(clutter, below + cv::Point(next(40), next(20)), 1, ink, cv::FILLED, cv::LINE_AA);
        break;
      default: // a blot
        cv::ellipse(clutter, below + cv::Point(15, 8), cv::Size(4 + next(12), 3 + next(6)), next(180), 0, 360, ink,
                    cv::FILLED, cv::LINE_AA);
      }
    }
    cv::GaussianBlur(clutter, clutter, cv::Size(0, 0), 0.7);
    cv::Mat m(s.image.height, s.image.width, CV_8U, s.image.pixels.data());
    cv::max(m, clutter, m);
    return s;
  }();
  return scene;
}

// A 12-megapixel photograph (4000 x 3000, f = 8000 px from 2 m: 4 px per
// mm in the middle) of 600 targets on a plane turned by `tiltDeg` about the
// image's x axis, half of them coded (14 segments), dots 14 px across where
// seen square on, blurred by 0.8 px, with noise: a part's side photographed
// at a slant, its rings squeezed to 1 / cos of the tilt and, nearer the
// camera, larger than further off.
DetectBenchScene RenderBenchSteepScene(double tiltDeg) {
  DetectBenchScene s;
  CameraModel cam;
  cam.resolutionX = 4000;
  cam.resolutionY = 3000;
  cam.sensorWidth = 24.0;
  cam.sensorHeight = 18.0;
  cam.param[0] = -48.0; // f = 8000 px
  Pose pose;
  pose.z = 2000.0;
  const double tilt = tiltDeg * 3.14159265358979323846 / 180.0;
  std::vector<PhotoTarget> targets;
  for (int row = 0; row < 20; ++row)
    for (int col = 0; col < 30; ++col) {
      PhotoTarget t;
      const double v = (row - 9.5) * 35.0 / std::cos(tilt);
      t.centre[0] = (col - 14.5) * 32.0;
      t.centre[1] = v * std::cos(tilt);
      t.centre[2] = v * std::sin(tilt);
      t.normal[1] = -std::sin(tilt);
      t.normal[2] = std::cos(tilt);
      t.radius = 1.75;
      if ((row + col) % 2 == 0) {
        t.bits = 14;
        t.number = 2 + (row * 30 + col) / 2 % 500;
        t.rotation = 0.37 * col + 0.11 * row;
      }
      targets.push_back(t);
    }
  PhotoOptions o;
  o.blur = 0.8;
  o.noise = 2.0;
  ZephRenderPhoto(cam, pose, targets, o, &s.image, &s.truth);
  return s;
}

// The pictures of BM_DetectAgainstBlobs: the flat grid, the one turned by
// 20 degrees among clutter, and the 12-megapixel ones seen at 35, 55 and
// 65 degrees.
enum DetectBenchAgainst { kAgainstFlat, kAgainstTilted, kAgainstSteep35, kAgainstSteep55, kAgainstSteep65 };

const DetectBenchScene& BenchAgainstScene(int which) {
  if (which == kAgainstFlat) return BenchScene();
  if (which == kAgainstTilted) return BenchTiltedScene();
  static const DetectBenchScene steep35 = RenderBenchSteepScene(35.0);
  static const DetectBenchScene steep55 = RenderBenchSteepScene(55.0);
  static const DetectBenchScene steep65 = RenderBenchSteepScene(65.0);
  return which == kAgainstSteep35 ? steep35 : which == kAgainstSteep55 ? steep55 : steep65;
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
SteepGrid SteepScene(double tiltDeg, double blur, double diameter, double turn) {
  return RenderSteepGrid({tiltDeg, blur, diameter, turn}, [](int k) { return 2 + k % 500; });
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

SteepSweepCount SteepCount(const SteepGrid& s, const std::vector<zeph::detect::DetectedTarget>& found) {
  SteepSweepCount c;
  for (const PhotoTruth& t : s.truth)
    if (s.Counted(t)) ++(s.targets[static_cast<size_t>(t.index)].bits ? c.coded : c.plain);
  for (const zeph::detect::DetectedTarget& d : found) {
    double best;
    const PhotoTruth* near = s.Nearest(d.x, d.y, &best);
    const bool onTarget = near && best < near->a;
    if (d.coded && onTarget && s.Counted(*near) && s.targets[static_cast<size_t>(near->index)].bits) {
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
    if (!s.Counted(*near)) continue;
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

uint64_t DetectResultHash(const std::vector<zeph::detect::DetectedTarget>& found,
                          const zeph::detect::DetectStats& stats, bool withStats = true);

// Arguments: tilt (degrees), blur (tenths of a pixel), dot diameter (px),
// ring turn from one target to the next (hundredths of a radian).
void BM_DetectSteepSweep(benchmark::State& state) {
  const SteepGrid s = SteepScene(static_cast<double>(state.range(0)), state.range(1) / 10.0,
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
  std::fprintf(stderr, "BM_DetectSteepSweep %d/%d/%d/%d: results %016llx\n", static_cast<int>(state.range(0)),
               static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), static_cast<int>(state.range(3)),
               static_cast<unsigned long long>(DetectResultHash(found, {}, false)));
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

// User CPU seconds of the calling thread: the time each detector computes.
// The system's share is left out: on a virtual machine its page faults on
// freshly mapped memory (each detector's large buffers, as the allocator
// hands them back and maps them again) cost more than the computing, and
// vary from run to run with the allocator's state.
double BenchThreadSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec) + 1e-6 * static_cast<double>(u.ru_utime.tv_usec);
}

// A fingerprint of everything a search gives: every target's centre, axes,
// direction, code, colour, contrast and deviation (their bits), and the
// search's statistics. Printed per row of BM_DetectAgainstBlobs (and, the
// targets alone, per row of the steep sweeps) so that a change meant to
// leave the results alone can show it did.
// `withStats` false: the targets alone (a change of the search's cost
// changes its statistics, not what it found).
uint64_t DetectResultHash(const std::vector<zeph::detect::DetectedTarget>& found,
                          const zeph::detect::DetectStats& stats, bool withStats) {
  uint64_t h = 1469598103934665603ull;
  const auto mix = [&h](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  for (const auto& d : found) {
    const double v[] = {d.x, d.y, d.a, d.b, d.axisX, d.axisY, d.contrast, d.deviation};
    const int w[] = {d.coded ? 1 : 0, d.number, d.white ? 1 : 0};
    mix(v, sizeof v);
    mix(w, sizeof w);
  }
  if (!withStats) return h;
  const long long st[] = {stats.candidates, stats.rejected, stats.unreadableRings, stats.outsideRange,
                          stats.work, stats.unexamined, stats.stopped ? 1 : 0};
  mix(st, sizeof st);
  mix(stats.note.data(), stats.note.size());
  return h;
}

// The search against the blob detector, paired: each iteration runs both
// on the same picture one after the other (the order alternating), pinned
// to the core the benchmark started on, so that both meet the same load
// and the same clock. Counters: each one's user CPU milliseconds per run,
// their ratio, the targets found, and the RMS and largest centre error of
// those on a rendered target (the tilted picture's clutter holds dots of
// its own).
// Arguments: the picture (the flat grid of BM_DetectTargets, the tilted
// one with clutter, or a steep view, see BenchAgainstScene) and the
// settings (the template's or the defaults).
void BM_DetectAgainstBlobs(benchmark::State& state) {
  const DetectBenchScene& s = BenchAgainstScene(static_cast<int>(state.range(0)));
  const zeph::detect::DetectSettings settings = BenchSettings(static_cast<int>(state.range(1)));
  cv::setNumThreads(1);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  sched_setaffinity(0, sizeof one, &one);
  zeph::detect::DetectImage view;
  view.data = s.image.pixels.data();
  view.width = s.image.width;
  view.height = s.image.height;
  view.stride = s.image.Stride();
  const cv::Mat image(s.image.height, s.image.width, CV_8U, const_cast<uint8_t*>(s.image.pixels.data()));
  cv::SimpleBlobDetector::Params p;
  p.blobColor = 255;
  p.minArea = 20;
  p.maxArea = 7854;
  const cv::Ptr<cv::SimpleBlobDetector> detector = cv::SimpleBlobDetector::create(p);
  std::vector<cv::KeyPoint> keys;
  std::vector<zeph::detect::DetectedTarget> found;
  // The allocator keeps what it was given: each detector's image-sized
  // buffers are mapped once, whatever ran before in this process.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  // Once each before the clock: the first run of each maps its buffers.
  zeph::detect::DetectStats stats;
  found = zeph::detect::ZephDetectTargets(view, settings, &stats);
  std::fprintf(stderr, "BM_DetectAgainstBlobs picture %d settings %d: %zu targets, results %016llx (targets %016llx)\n",
               static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), found.size(),
               static_cast<unsigned long long>(DetectResultHash(found, stats)),
               static_cast<unsigned long long>(DetectResultHash(found, stats, false)));
  detector->detect(image, keys);
  double search = 0, blobs = 0;
  long long runs = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool searchNow = (k == 0) == (runs % 2 == 0);
      const double t0 = BenchThreadSeconds();
      if (searchNow) {
        found = zeph::detect::ZephDetectTargets(view, settings);
        benchmark::DoNotOptimize(found.data());
      } else {
        detector->detect(image, keys);
        benchmark::DoNotOptimize(keys.data());
      }
      (searchNow ? search : blobs) += BenchThreadSeconds() - t0;
    }
    ++runs;
  }
  // Centre errors of the targets found on the rendered ones (the clutter's
  // dots are none).
  double worst = 0, sum2 = 0;
  int measured = 0;
  for (const auto& d : found) {
    double best = 1e30;
    for (const PhotoTruth& t : s.truth) best = std::min(best, std::hypot(d.x - t.x, d.y - t.y));
    if (best > 1.0) continue;
    worst = std::max(worst, best);
    sum2 += best * best;
    ++measured;
  }
  state.counters["rms_px"] = measured ? std::sqrt(sum2 / measured) : 0.0;
  state.counters["search_ms"] = 1e3 * search / static_cast<double>(runs);
  state.counters["blobs_ms"] = 1e3 * blobs / static_cast<double>(runs);
  state.counters["ratio"] = blobs > 0 ? search / blobs : 0.0;
  state.counters["blobs"] = static_cast<double>(keys.size());
  state.counters["targets"] = static_cast<double>(found.size());
  state.counters["worst_px"] = worst;
}
BENCHMARK(BM_DetectAgainstBlobs)
    ->ArgNames({"picture", "settings"})
    ->Args({kAgainstFlat, kBenchTemplate})
    ->Args({kAgainstTilted, kBenchTemplate})
    ->Args({kAgainstTilted, kBenchDefaults})
    ->Args({kAgainstSteep35, kBenchTemplate})
    ->Args({kAgainstSteep55, kBenchTemplate})
    ->Args({kAgainstSteep65, kBenchTemplate})
    ->Iterations(6)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The search alone on BM_DetectAgainstBlobs' pictures (its CPU time, one
// thread): steadier than a ratio for telling a change within the search.
void BM_DetectSearchAlone(benchmark::State& state) {
  const DetectBenchScene& s = BenchAgainstScene(static_cast<int>(state.range(0)));
  const zeph::detect::DetectSettings settings = BenchSettings(kBenchTemplate);
  zeph::detect::DetectImage view;
  view.data = s.image.pixels.data();
  view.width = s.image.width;
  view.height = s.image.height;
  view.stride = s.image.Stride();
  for (auto _ : state) benchmark::DoNotOptimize(zeph::detect::ZephDetectTargets(view, settings).data());
}
BENCHMARK(BM_DetectSearchAlone)
    ->ArgName("picture")
    ->Arg(kAgainstFlat)
    ->Arg(kAgainstSteep35)
    ->Arg(kAgainstSteep55)
    ->Arg(kAgainstSteep65)
    ->Unit(benchmark::kMillisecond);

} // namespace
