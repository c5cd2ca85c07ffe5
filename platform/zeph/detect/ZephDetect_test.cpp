// Target detection on rendered photographs with known truth: accuracy over
// colours, sample sizes, diameters, tilts, blur and noise; codes read right
// and never invented; what each template setting changes.
#include "detect/ZephDetect.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <iterator>
#include <random>
#include <atomic>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "detect/ZephCodeTables.h"
#include "detect/ZephDetectEdges.h"
#include "detect/ZephDetectInternal.h"
#include "detect/ZephDetectSampling.h"
#include "compute/ZephPhoto.h"
#include "compute/ZephSynth.h"
#include "Utils/CommaLocale.h"

namespace {

using zeph::compute::CameraModel;
using zeph::compute::PhotoImage;
using zeph::compute::PhotoOptions;
using zeph::compute::PhotoTarget;
using zeph::compute::PhotoTruth;
using zeph::compute::Pose;
using zeph::detect::DetectedTarget;
using zeph::detect::DetectSettings;

constexpr double kDetTestPi = 3.14159265358979323846;

// A camera of f = 2000 px looking straight down at the plane z = 0 from 500 mm.
CameraModel DetTestCamera(int w, int h) {
  CameraModel c;
  c.resolutionX = w;
  c.resolutionY = h;
  c.sensorWidth = w * 0.01;
  c.sensorHeight = h * 0.01;
  c.param[0] = -20.0;
  return c;
}

Pose DetTestPose() {
  Pose p;
  p.z = 500.0;
  return p;
}

// A plain dot of radius `r` (mm) at (u, v) of a plane tilted by `t`
// (radians) about the x axis, its printed side towards the camera.
PhotoTarget DetTestTilted(double u, double v, double t, double r) {
  PhotoTarget p;
  p.centre[0] = u;
  p.centre[1] = v * std::cos(t);
  p.centre[2] = v * std::sin(t);
  p.normal[0] = 0;
  p.normal[1] = -std::sin(t);
  p.normal[2] = std::cos(t);
  p.radius = r;
  return p;
}

// A grid of targets on a plane tilted about the x axis, dots of `diameter`
// pixels (seen square on), every other one coded with numbers from `first`.
std::vector<PhotoTarget> DetTestGrid(double diameter, double tiltDeg, int bits, int first, int w, int h,
                                     double ringTurn = 0.3) {
  const double r = 0.5 * diameter * 500.0 / 2000.0; // mm
  const double outer = bits == 20 ? 4.0 : 3.0;
  const double spacing = std::max(2.4 * outer * r, 4.0 * r + 3.0);
  const double t = tiltDeg * kDetTestPi / 180.0;
  const double halfW = 0.5 * (w - 60) * 0.25, halfH = 0.5 * (h - 60) * 0.25 / std::max(0.3, std::cos(t));
  std::vector<PhotoTarget> out;
  int k = 0;
  for (double v = -halfH + outer * r; v <= halfH - outer * r + 1e-9; v += spacing)
    for (double u = -halfW + outer * r; u <= halfW - outer * r + 1e-9; u += spacing) {
      PhotoTarget p = DetTestTilted(u, v, t, r);
      if (bits && k % 2 == 0) {
        p.bits = bits;
        // Numbers repeat only when the grid outgrows the table.
        p.number = first + (k / 2) % (zeph::codes::KnownSize(bits) - first);
      }
      p.rotation = ringTurn * k;
      out.push_back(p);
      ++k;
    }
  return out;
}

// Light targets seen by the test camera, blur 0.7 px, noise 2 grey levels.
bool DetTestRender(const CameraModel& cam, const std::vector<PhotoTarget>& targets, PhotoImage* img,
                   std::vector<PhotoTruth>* truth) {
  PhotoOptions o;
  o.blur = 0.7;
  o.noise = 2.0;
  return zeph::compute::ZephRenderPhoto(cam, DetTestPose(), targets, o, img, truth);
}

// The picture of a steep grid under the given blur and the renderer's own
// noise; and the settings such views need (32 rays, an ellipse deviation of
// 0.2 px, the given axis ratio limit).
bool DetTestRenderSteep(const std::vector<PhotoTarget>& targets, double blur, int w, int h, PhotoImage* img,
                        std::vector<PhotoTruth>* truth) {
  PhotoOptions o;
  o.blur = blur;
  return zeph::compute::ZephRenderPhoto(DetTestCamera(w, h), DetTestPose(), targets, o, img, truth);
}

DetectSettings DetTestSteepSettings(double axisRatio) {
  DetectSettings s;
  s.rays = 32;
  s.maxDeviation = 0.2;
  s.maxAxisRatio = axisRatio;
  return s;
}

zeph::detect::DetectImage DetTestView(const PhotoImage& img) {
  zeph::detect::DetectImage d;
  d.data = img.pixels.data();
  d.width = img.width;
  d.height = img.height;
  d.stride = img.Stride();
  d.bytesPerSample = img.bytesPerSample;
  return d;
}

struct DetTestMatch {
  int found = 0, missed = 0, wrongCode = 0;
  double sum2 = 0;
  int measured = 0;
  double Rms() const { return measured ? std::sqrt(sum2 / measured) : 0.0; }
};

// Pairs each target of the truth that lies in the image with the room a
// ring of the searched kind needs (a dot at the border might be a coded
// target's) with the nearest detection.
DetTestMatch DetTestCompare(const std::vector<PhotoTarget>& targets, const std::vector<PhotoTruth>& truth,
                            const std::vector<DetectedTarget>& found, int w, int h, int bits = 14,
                            double ringOuter = 0) {
  DetTestMatch m;
  const double room = (ringOuter > 0 ? ringOuter : bits == 20 ? 4.0 : 3.0) + 0.2;
  for (const PhotoTruth& t : truth) {
    if (!t.whole || t.x < room * t.a || t.y < room * t.a || t.x > w - 1 - room * t.a || t.y > h - 1 - room * t.a)
      continue;
    const DetectedTarget* best = nullptr;
    double bestD = 1e30;
    for (const DetectedTarget& d : found) {
      const double dist = std::hypot(d.x - t.x, d.y - t.y);
      if (dist < bestD) { bestD = dist; best = &d; }
    }
    if (!best || bestD > std::max(1.0, 0.5 * t.b)) {
      ++m.missed;
      continue;
    }
    ++m.found;
    const PhotoTarget& p = targets[static_cast<size_t>(t.index)];
    if (best->coded != (p.bits != 0) || (p.bits && best->number != p.number)) ++m.wrongCode;
    m.sum2 += bestD * bestD;
    ++m.measured;
  }
  return m;
}

// Whether a target of the truth lies within a pixel of the find.
bool DetTestThere(const DetectedTarget& d, const std::vector<PhotoTruth>& truth) {
  for (const PhotoTruth& t : truth)
    if (std::hypot(d.x - t.x, d.y - t.y) < 1.0) return true;
  return false;
}

// Away from the border (where a piece of a cut ring may pass for a dot)
// nothing is found that is not there.
void DetTestNoneInvented(const std::vector<DetectedTarget>& found, const std::vector<PhotoTruth>& truth, double room,
                         int w, int h, const char* name) {
  for (const DetectedTarget& d : found) {
    if (d.x < room || d.y < room || d.x > w - 1 - room || d.y > h - 1 - room) continue;
    EXPECT_TRUE(DetTestThere(d, truth)) << name << ": a target found at " << d.x << ", " << d.y << " that is not there";
  }
}

struct AccuracyCase {
  const char* name;
  bool white;
  int bytes;
  double diameter;
  double tilt;
  double blur;
  double noise;
  int bits;
  bool retro = false; // rings of the writer's retro-reflective style: a gap of a tenth of the point size
  int filter = -1;     // "Filter noisy images": 0 off, 1 on, -1 on from noise 3
  int edgeOperator = 0; // 2: the sub-pixel operator templates carry
};

class DetectAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(DetectAccuracy, CentresWithinLimitAndEveryCodeRight) {
  const AccuracyCase c = GetParam();
  const int w = c.diameter > 30 ? 1400 : 900, h = c.diameter > 30 ? 1100 : 700;
  const CameraModel cam = DetTestCamera(w, h);
  std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, c.tilt, c.bits, 2, w, h);
  if (c.retro)
    for (PhotoTarget& t : targets) {
      // Dot 0.9, ring 2.1 to 2.9 point radii (20 segments: 2.6 to 3.9).
      t.ringInner = (c.bits == 20 ? 2.6 : 2.1) / 0.9;
      t.ringOuter = (c.bits == 20 ? 3.9 : 2.9) / 0.9;
    }
  PhotoOptions o;
  o.white = c.white;
  o.bytesPerSample = c.bytes;
  o.blur = c.blur;
  o.noise = c.noise;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(cam, DetTestPose(), targets, o, &img, &truth));
  DetectSettings s;
  s.whiteTargets = c.white;
  s.blackTargets = !c.white;
  s.codeBits = c.bits ? c.bits : 14;
  s.codeFirst = 1;
  s.codeLast = 1000;
  s.minDiameter = 5;
  s.maxDiameter = std::max(100.0, 2 * c.diameter);
  s.rays = 32;
  s.maxDeviation = 0.2;
  s.filterNoisy = c.filter < 0 ? c.noise >= 3 : c.filter == 1;
  s.edgeOperator = c.edgeOperator;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  const DetTestMatch m = DetTestCompare(targets, truth, found, w, h, s.codeBits, targets[0].ringOuter);
  ASSERT_GE(m.found, 4) << c.name;
  EXPECT_EQ(m.missed, 0) << c.name;
  EXPECT_EQ(m.wrongCode, 0) << c.name;
  DetTestNoneInvented(found, truth, (s.codeBits == 20 ? 4.0 : 3.0) * 2.0 * (c.diameter / 2) + 4, w, h, c.name);
  if (c.diameter >= 10) {
    EXPECT_LE(m.Rms(), c.blur >= 2.5 || c.noise >= 6 ? 0.03 : 0.02) << c.name;
  } else {
    EXPECT_LE(m.Rms(), 0.08) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Renders, DetectAccuracy,
    ::testing::Values(AccuracyCase{"white8_d6", true, 1, 6, 0, 0.5, 1.0, 0},
                      AccuracyCase{"black8_d10_t30", false, 1, 10, 30, 0.6, 2.0, 14},
                      AccuracyCase{"white16_d12_t45", true, 2, 12, 45, 0.8, 1.0, 12},
                      AccuracyCase{"black16_d20_t60", false, 2, 20, 60, 0.7, 1.0, 20},
                      AccuracyCase{"white8_d30_t15_noisy", true, 1, 30, 15, 1.2, 4.0, 14},
                      AccuracyCase{"white16_d60_t45", true, 2, 60, 45, 1.0, 2.0, 14},
                      // Large coded targets seen at 60 degrees: the ring's
                      // centre and shape move away from the dot's.
                      AccuracyCase{"white8_d60_t60", true, 1, 60, 60, 1.0, 2.0, 14},
                      AccuracyCase{"black16_d45_t60", false, 2, 45, 60, 0.8, 1.5, 20},
                      AccuracyCase{"white8_d36_t60", true, 1, 36, 60, 0.7, 1.0, 12},
                      // The writer's retro-reflective style: rings further
                      // out from smaller dots.
                      AccuracyCase{"retro_white8_d20_t30", true, 1, 20, 30, 0.7, 1.0, 14, true},
                      AccuracyCase{"retro_white8_d40_t60", true, 1, 40, 60, 0.8, 1.0, 14, true},
                      AccuracyCase{"retro_black16_d60_t60", false, 2, 60, 60, 1.0, 1.5, 20, true},
                      AccuracyCase{"retro_white8_d16_t50", true, 1, 16, 50, 0.6, 1.0, 12, true},
                      AccuracyCase{"black8_d16_t0_sharp", false, 1, 16, 0, 0.0, 0.5, 20},
                      AccuracyCase{"black8_d24_t0_sharp14", false, 1, 24, 0, 0.0, 0.5, 14},
                      AccuracyCase{"black8_d30_t0_sharp12", false, 1, 30, 0, 0.0, 0.5, 12},
                      AccuracyCase{"white8_d12_t10_sharp14", true, 1, 12, 10, 0.0, 0.5, 14},
                      // Defocus: every code still reads.
                      AccuracyCase{"white8_d14_blur1", true, 1, 14, 20, 1.0, 1.0, 14},
                      AccuracyCase{"white8_d14_blur15", true, 1, 14, 20, 1.5, 1.0, 14},
                      // Heavy blur: the edge on the inner flank, clear of
                      // the rings' light.
                      AccuracyCase{"white8_d14_blur2", true, 1, 14, 20, 2.0, 1.0, 14},
                      AccuracyCase{"white8_d20_blur25", true, 1, 20, 20, 2.5, 1.0, 14},
                      AccuracyCase{"white8_d20_blur25_subpixel", true, 1, 20, 20, 2.5, 1.0, 14, false, -1, 2},
                      // Noise of 6 grey levels, smoothed first.
                      AccuracyCase{"white8_d14_noise6_filter", true, 1, 14, 20, 0.8, 6.0, 14, false, 1},
                      // The same unfiltered: the edge profiles are smoothed.
                      AccuracyCase{"white8_d14_noise6", true, 1, 14, 20, 0.8, 6.0, 14, false, 0},
                      // Coded targets of 6 px ("Allow very small targets"
                      // is not needed above 5 px).
                      AccuracyCase{"white8_d6_coded", true, 1, 6, 10, 0.6, 1.0, 14},
                      // Blur of 2.5 px on dots of 14 px: the rings run into
                      // their gaps, a lone filled segment blurs to near the
                      // ring's middle level.
                      AccuracyCase{"white8_d14_blur25", true, 1, 14, 20, 2.5, 1.0, 14}),
    [](const ::testing::TestParamInfo<AccuracyCase>& info) { return std::string(info.param.name); });

// A busy picture: targets, writing, crosses, rings and circles that are no
// targets, targets cut by the border. Every code found was printed.
TEST(DetectClutter, NoCodeThatWasNotPrinted) {
  const int w = 1200, h = 900;
  const CameraModel cam = DetTestCamera(w, h);
  std::vector<PhotoTarget> targets = DetTestGrid(14, 20, 14, 40, w, h, 0.7);
  // Half-visible coded targets at the borders.
  const double r = 0.5 * 14 * 0.25;
  const double edges[4][2] = {{-0.25 * w * 0.5, 0}, {0.25 * w * 0.5, 10}, {0, -0.25 * h * 0.5}, {20, 0.25 * h * 0.5}};
  for (int k = 0; k < 4; ++k) {
    PhotoTarget p;
    p.centre[0] = edges[k][0];
    p.centre[1] = edges[k][1];
    p.radius = r;
    p.bits = 14;
    p.number = 300 + k;
    targets.push_back(p);
  }
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRender(cam, targets, &img, &truth));
  cv::Mat m(img.height, img.width, CV_8U, img.pixels.data());
  const cv::Scalar ink(220);
  cv::putText(m, "ORQ 123 o0O8 .:", cv::Point(40, 60), cv::FONT_HERSHEY_SIMPLEX, 1.2, ink, 2);
  cv::putText(m, "coded 14 bit", cv::Point(500, 880), cv::FONT_HERSHEY_PLAIN, 2.0, ink, 2);
  for (int k = 0; k < 6; ++k) {
    const cv::Point c(100 + 180 * k, 120);
    cv::line(m, c - cv::Point(12, 0), c + cv::Point(12, 0), ink, 2);
    cv::line(m, c - cv::Point(0, 12), c + cv::Point(0, 12), ink, 2);
    cv::circle(m, cv::Point(100 + 180 * k, 820), 10 + 3 * k, ink, 2, cv::LINE_AA);
  }
  // A dot with a ring of random marks that is no code word.
  cv::circle(m, cv::Point(1120, 450), 7, ink, cv::FILLED, cv::LINE_AA);
  cv::ellipse(m, cv::Point(1120, 450), cv::Size(17, 17), 0, 10, 40, ink, 5);
  cv::ellipse(m, cv::Point(1120, 450), cv::Size(17, 17), 0, 200, 215, ink, 5);
  DetectSettings s;
  s.codeFirst = 1;
  s.codeLast = 516;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  std::set<int> printed;
  for (const PhotoTarget& t : targets)
    if (t.bits) printed.insert(t.number);
  std::set<int> read;
  for (const DetectedTarget& d : found)
    if (d.coded) {
      EXPECT_TRUE(printed.count(d.number)) << "code " << d.number << " read at " << d.x << ", " << d.y;
      EXPECT_TRUE(read.insert(d.number).second) << "code " << d.number << " twice";
    }
  // Every whole coded target is read.
  for (const PhotoTruth& t : truth) {
    const PhotoTarget& p = targets[static_cast<size_t>(t.index)];
    if (t.whole && p.bits && t.y > 150 && t.y < 780) EXPECT_TRUE(read.count(p.number)) << p.number;
  }
}

// Light annuli with dark middles (washers, rings on the object, 20 and 24
// px across, holes of half and 0.6 of that) beside plain dots of their
// size, seen square on and at 1.5 to 2.2 : 1, under blur of 1 and 2.5 px:
// under heavy blur an annulus's outline is still a clean ellipse and its
// middle only darker than its rim, yet it is no dot. Every plain dot is
// found.
TEST(DetectAnnulus, ALightAnnulusWithADarkMiddleIsNoDot) {
  const int w = 900, h = 860, scale = 8;
  struct Shape { double x, y, r, hole, ratio, angle; };
  // Dots include targets printed with a small centre hole (a sixth of the
  // diameter): they are dots.
  std::vector<Shape> annuli, dots;
  int k = 0;
  for (double r : {10.0, 12.0})
    for (double hole : {0.5, 0.6})
      for (double ratio : {1.0, 1.5, 1.8, 2.2}) {
        const double x = 60 + 100 * (k % 8), y = 70 + 120 * (k / 8);
        annuli.push_back({x, y, r, hole, ratio, 0.4 * k});
        dots.push_back({x, y + 260, r, 0, ratio, 0.4 * k});
        // (Steeper than 2:1 a hole's dot is not found under heavy blur.)
        if (ratio < 2) dots.push_back({x, y + 520, r, 1.0 / 6, ratio, 0.4 * k});
        ++k;
      }
  for (double blur : {1.0, 2.5}) {
    cv::Mat big(h * scale, w * scale, CV_8U, cv::Scalar(30));
    auto draw = [&](const Shape& s, double f, double grey) {
      // Pixel x of the picture covers x - 0.5 to x + 0.5.
      cv::ellipse(big, cv::Point(static_cast<int>((s.x + 0.5) * scale), static_cast<int>((s.y + 0.5) * scale)),
                  cv::Size(static_cast<int>(f * s.r * scale), static_cast<int>(f * s.r / s.ratio * scale)),
                  s.angle * 180 / kDetTestPi, 0, 360, cv::Scalar(grey), cv::FILLED, cv::LINE_AA);
    };
    for (const Shape& s : annuli) {
      draw(s, 1.0, 220);
      draw(s, s.hole, 30);
    }
    for (const Shape& s : dots) {
      draw(s, 1.0, 220);
      if (s.hole > 0) draw(s, s.hole, 30);
    }
    cv::Mat m;
    cv::resize(big, m, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(m, m, cv::Size(0, 0), blur);
    zeph::detect::DetectImage view;
    view.data = m.data;
    view.width = w;
    view.height = h;
    view.stride = static_cast<size_t>(w);
    const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(view, DetectSettings());
    auto near = [&](const Shape& s, double within) {
      for (const DetectedTarget& d : found)
        if (std::hypot(d.x - s.x, d.y - s.y) < within) return true;
      return false;
    };
    for (const Shape& s : annuli)
      EXPECT_FALSE(near(s, s.r)) << "blur " << blur << ": the annulus of " << 2 * s.r << " px at " << s.ratio
                                 << " : 1, hole " << s.hole << ", taken as a dot";
    for (const Shape& s : dots)
      EXPECT_TRUE(near(s, 0.5)) << "blur " << blur << ": the dot of " << 2 * s.r << " px at " << s.ratio
                                << " : 1, hole " << s.hole;
  }
}

// A neighbour's dot across a coded target's ring (at the ring's middle
// radius, in every direction around it, as small as the ring is wide or as
// large as the dot): the target is read as its own number, as a plain dot,
// or not at all, never as another number. The targets without a neighbour
// read.
TEST(DetectNeighbour, ADotAcrossARingGivesNoOtherNumber) {
  const int w = 900, h = 700;
  const CameraModel cam = DetTestCamera(w, h);
  std::vector<PhotoTarget> targets;
  const double r = 0.5 * 14 * 0.25; // dots of 14 px
  int k = 0;
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 5; ++col, ++k) {
      PhotoTarget t;
      t.centre[0] = (col - 2) * 40.0;
      t.centre[1] = (row - 1.5) * 38.0;
      t.radius = r;
      t.bits = 14;
      t.number = 20 + 7 * k;
      t.rotation = 0.4 * k;
      targets.push_back(t);
      if (k % 4 == 0) continue; // a few without a neighbour: these read
      PhotoTarget n;
      const double angle = 2 * kDetTestPi * k / 20;
      n.centre[0] = t.centre[0] + 2.5 * r * std::cos(angle);
      n.centre[1] = t.centre[1] + 2.5 * r * std::sin(angle);
      n.radius = (k % 2 ? 0.5 : 1.0) * r;
      targets.push_back(n);
    }
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRender(cam, targets, &img, &truth));
  DetectSettings s;
  s.codeLast = 516;
  std::set<int> read;
  for (const DetectedTarget& d : zeph::detect::ZephDetectTargets(DetTestView(img), s)) {
    if (!d.coded) continue;
    read.insert(d.number);
    const PhotoTarget* on = nullptr;
    for (const PhotoTruth& t : truth)
      if (std::hypot(d.x - t.x, d.y - t.y) < 1.0) on = &targets[static_cast<size_t>(t.index)];
    ASSERT_NE(on, nullptr) << "a code at " << d.x << ", " << d.y << " where no target is";
    EXPECT_EQ(d.number, on->number) << "at " << d.x << ", " << d.y;
  }
  for (int k = 0; k < 20; k += 4) EXPECT_TRUE(read.count(20 + 7 * k)) << 20 + 7 * k;
}

// Coded targets of 20 and 14 px seen at 65 degrees: all of 20 px and all
// but a few of 14 px read (the squeezed ones by fitting their blurred
// drawing, words of four filled segments too, and numbers whose ink lies
// on two opposite sides), none as another number; the rings that do not read (the far
// rows, squeezed, their pieces as wide across as the dot) leave no segment
// behind as a dot, with or without the dots themselves kept by the axis
// ratio.
struct RingPiecesCase {
  const char* name;
  double diameter, axisRatio;
  int minCoded;
};

class DetectRingPieces : public ::testing::TestWithParam<RingPiecesCase> {};

TEST_P(DetectRingPieces, NoDotOnARingThatDidNotRead) {
  const RingPiecesCase c = GetParam();
  const int w = 900, h = 700;
  const std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, 65, 14, 2, w, h);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, 0.8, w, h, &img, &truth));
  const DetectSettings s = DetTestSteepSettings(c.axisRatio);
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  DetTestNoneInvented(found, truth, 3 * c.diameter + 4, w, h, c.name);
  int coded = 0;
  for (const DetectedTarget& d : found) {
    coded += d.coded;
    // Squeezed segments near the minor axis take their neighbours' light:
    // a ring read from them is its own number or none.
    for (const PhotoTruth& t : truth)
      if (d.coded && std::hypot(d.x - t.x, d.y - t.y) < 1.0)
        EXPECT_EQ(d.number, targets[static_cast<size_t>(t.index)].number) << c.name << " at " << d.x << ", " << d.y;
  }
  EXPECT_GE(coded, c.minCoded) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Tilted, DetectRingPieces,
                         ::testing::Values(RingPiecesCase{"d20", 20, 4, 100}, RingPiecesCase{"d14", 14, 4, 202},
                                           RingPiecesCase{"d14_ratio3", 14, 3, 188}),
                         [](const ::testing::TestParamInfo<RingPiecesCase>& info) {
                           return std::string(info.param.name);
                         });


// Coded and plain dots seen at 45 to 58 degrees under blur of 1.5 to 2 px:
// rings fall apart into lone segments and short runs, each a clean small
// ellipse about a dot's radius from the dot's edge; seen at 55 degrees a
// lone segment beside the dot's end is an arc as long as the dot and wider
// across, and the sub-pixel operator's outline of the blurred dot is
// smaller than the dot, its ring's pieces further out. Seen at 64 to 66
// degrees under lighter blur a run at the end of a ring whose dot was
// refused is squeezed and turned as the dots around it are, only shorter.
// Under blur of 2 px the sub-pixel operator keeps arcs of rings as clean
// enough ellipses, lit from the side of their dot and the rest of their
// ring.
// No plain target
// stands in the ring zone of a coded target (read or not), and the plain
// dots stay. Where most rings do not read, the note says that blur reaches
// their gap, and does not send the user to another code set.
struct RingSegmentsCase {
  const char* name;
  double diameter, tilt;
  int maxInZone;   // plain targets found within 3.3 dot radii of a coded dot, where no dot is
  int minPlain;    // of the plain dots whole in the picture
  bool blurNote;   // most rings unread: the note names the blur
  double blur = 2.0;
  int edgeOperator = 0;
};

class DetectRingSegments : public ::testing::TestWithParam<RingSegmentsCase> {};

TEST_P(DetectRingSegments, NoPlainTargetInTheRingZoneOfACodedTarget) {
  const RingSegmentsCase c = GetParam();
  const int w = 900, h = 700;
  const std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, c.tilt, 14, 2, w, h, 0.7);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, c.blur, w, h, &img, &truth));
  zeph::detect::DetectStats stats;
  DetectSettings s = DetTestSteepSettings(4);
  s.edgeOperator = c.edgeOperator;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s, &stats);
  int inZone = 0, plain = 0, plainFound = 0;
  for (const DetectedTarget& d : found) {
    if (DetTestThere(d, truth)) continue;
    for (const PhotoTruth& t : truth)
      if (targets[static_cast<size_t>(t.index)].bits && std::hypot(d.x - t.x, d.y - t.y) < 3.3 * t.a) {
        ++inZone;
        break;
      }
  }
  for (const PhotoTruth& t : truth) {
    if (!t.whole || targets[static_cast<size_t>(t.index)].bits) continue;
    ++plain;
    plainFound += std::any_of(found.begin(), found.end(), [&](const DetectedTarget& d) {
      return !d.coded && std::hypot(d.x - t.x, d.y - t.y) < std::max(1.0, 0.5 * t.b);
    });
  }
  EXPECT_LE(inZone, c.maxInZone) << c.name;
  EXPECT_GE(plainFound, c.minPlain) << c.name << " of " << plain;
  EXPECT_EQ(stats.note.find("another code set"), std::string::npos) << c.name << ": " << stats.note;
  if (c.blurNote) EXPECT_NE(stats.note.find("the blur reaches the gap between dot and ring"), std::string::npos) << stats.note;
}

INSTANTIATE_TEST_SUITE_P(Blurred, DetectRingSegments,
                         ::testing::Values(RingSegmentsCase{"d10_t45", 10, 45, 3, 240, true},
                                           RingSegmentsCase{"d12_t45", 12, 45, 1, 160, false},
                                           RingSegmentsCase{"d15_t50", 15, 50, 1, 113, false},
                                           RingSegmentsCase{"d10_t55", 10, 55, 0, 292, true},
                                           RingSegmentsCase{"d10_t55_blur15", 10, 55, 1, 318, false, 1.5},
                                           RingSegmentsCase{"d12_t55_blur15_subpixel", 12, 55, 1, 221, false, 1.5, 2},
                                           RingSegmentsCase{"d8_t48_blur15_subpixel", 8, 48, 6, 454, false, 1.5, 2},
                                           RingSegmentsCase{"d12_t64_blur08", 12, 64, 0, 275, false, 0.8},
                                           RingSegmentsCase{"d12_t66_blur12", 12, 66, 0, 268, false, 1.2},
                                           RingSegmentsCase{"d10_t48_blur20_subpixel", 10, 48, 0, 281, false, 2.0, 2},
                                           RingSegmentsCase{"d8_t42_blur20_subpixel", 8, 42, 0, 407, false, 2.0, 2}),
                         [](const ::testing::TestParamInfo<RingSegmentsCase>& info) {
                           return std::string(info.param.name);
                         });

// Seen at 60 degrees and more under blur of 1.2 to 1.6 px, a coded dot's
// squeezed gap fills across its minor axis (or one run joins the dot), so
// that dot and ring run into one outline no ellipse fits: the target is
// refused and not returned at all, while the ring's runs at the ends of
// its major axis part from it as small clean ellipses about 2.3 dot radii
// out. None of them is a plain target; the plain dots beside it stay.
// Where such targets stand row on row, their pieces are half the dots
// around and their dots, rings and neighbours' rings run into regions no
// candidate stands for (rings turned 1.5 rad, blur 2 px). Under blur of
// 2.3 px and more a dot can also run into part of its own ring as one
// clean enough ellipse, whose centre lies 1 to 3 px off the dot's: no
// plain target either, also where dot and arc blur into an ellipse as
// clean as a plain dot's (the rest of the ring lit around it), and where
// that ellipse is of its neighbours' shape, only longer (blur 2.8 px,
// rings turned 0.7 rad).
struct RunTogetherCase {
  const char* name;
  double diameter, tilt, blur, ringTurn;
  int minHostsLost; // coded targets not returned (their ring zone's plain targets counted)
  int minPlain;     // of the plain dots whole in the picture
  // At most as many not returned: a coded dot beside two of its ring's
  // pieces run into one outline is no piece of that outline.
  int maxHostsLost = 1000;
};

class DetectRunTogether : public ::testing::TestWithParam<RunTogetherCase> {};

TEST_P(DetectRunTogether, NoPlainTargetBesideACodedTargetRefusedAsOneOutline) {
  const RunTogetherCase c = GetParam();
  const int w = 480, h = 360;
  const std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, c.tilt, 14, 2, w, h, c.ringTurn);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, c.blur, w, h, &img, &truth));
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), DetTestSteepSettings(4));
  auto returned = [&](const PhotoTruth& t) {
    return std::any_of(found.begin(), found.end(), [&](const DetectedTarget& d) {
      return std::hypot(d.x - t.x, d.y - t.y) < std::max(1.0, 0.5 * t.b);
    });
  };
  int hostsLost = 0, inZone = 0, plain = 0, plainFound = 0;
  for (const PhotoTruth& t : truth) {
    const bool coded = targets[static_cast<size_t>(t.index)].bits != 0;
    if (!t.whole) continue;
    if (!coded) {
      ++plain;
      plainFound += returned(t);
      continue;
    }
    if (returned(t)) continue;
    ++hostsLost;
    for (const DetectedTarget& d : found)
      if (!d.coded && !DetTestThere(d, truth) && std::hypot(d.x - t.x, d.y - t.y) < 3.3 * t.a) {
        ++inZone;
        ADD_FAILURE() << c.name << ": a plain target at " << d.x << ", " << d.y << " in the ring zone of the coded "
                      << "target at " << t.x << ", " << t.y << ", which was not returned";
      }
  }
  EXPECT_GE(hostsLost, c.minHostsLost) << c.name;
  EXPECT_LE(hostsLost, c.maxHostsLost) << c.name;
  EXPECT_EQ(inZone, 0) << c.name;
  EXPECT_GE(plainFound, c.minPlain) << c.name << " of " << plain;
}

INSTANTIATE_TEST_SUITE_P(Steep, DetectRunTogether,
                         ::testing::Values(RunTogetherCase{"d10_t68_blur12", 10, 68, 1.2, 0.3, 40, 111},
                                           RunTogetherCase{"d12_t68_blur12", 12, 68, 1.2, 1.5, 20, 78},
                                           RunTogetherCase{"d14_t68_blur16", 14, 68, 1.6, 0.7, 20, 58},
                                           RunTogetherCase{"d14_t68_blur16_turn15", 14, 68, 1.6, 1.5, 40, 58},
                                           RunTogetherCase{"d10_t68_blur20", 10, 68, 2.0, 0.3, 100, 73},
                                           RunTogetherCase{"d10_t68_blur23", 10, 68, 2.3, 0.7, 100, 54},
                                           RunTogetherCase{"d14_t68_blur28", 14, 68, 2.8, 0.7, 50, 58},
                                           RunTogetherCase{"d14_t68_blur23", 14, 68, 2.3, 0.3, 40, 55, 55},
                                           RunTogetherCase{"d10_t64_blur28", 10, 64, 2.8, 0.3, 90, 30},
                                           RunTogetherCase{"d10_t68_blur23_turn15", 10, 68, 2.3, 1.5, 100, 52},
                                           RunTogetherCase{"d10_t68_blur28_turn07", 10, 68, 2.8, 0.7, 110, 24}),
                         [](const ::testing::TestParamInfo<RunTogetherCase>& info) {
                           return std::string(info.param.name);
                         });

// The demo's scene grown to 5,054 points (seed 4, 5,000 uncoded dots among
// 54 coded targets, 4000 x 3000 px), and its view `view` (from 0) as the
// demo renders it.
struct DetTestDenseScene {
  zeph::compute::SynthScene synth;
  std::vector<PhotoTarget> targets;
  DetTestDenseScene() {
    zeph::compute::SynthOptions o;
    o.images = 10;
    o.seed = 4;
    o.uncoded = 5000;
    synth = zeph::compute::ZephSynthesize(o);
    targets = zeph::compute::ZephSynthPhotoTargets(synth, 14);
  }
  bool Render(size_t view, PhotoImage* img) const {
    PhotoOptions look;
    look.blur = 0.6;
    look.noise = 1.5;
    look.seed = 4 + view;
    return zeph::compute::ZephRenderPhoto(synth.camera, synth.poses[view], targets, look, img, nullptr);
  }
  // How far the nearest coded target of `number` in `view` lies from (x, y).
  double CodeOff(size_t view, int number, double x, double y) const {
    double off = 1e9;
    for (const auto& t : synth.scene.views[view].targets)
      if (t.coded && t.number == number) off = std::min(off, std::hypot(t.x - x, t.y - y));
    return off;
  }
};

// Where a plain dot's neighbours stand where a ring would lie, its "ring" is
// those dots: two pairs run together above and below a plain dot read as 17,
// and a plain dot over part of code 2's ring, beside its lone segment, as a
// run of three (26). Searched in a window of the view around each place,
// every code read lies where its target is.
TEST(DetectDenseNeighbours, NoCodeReadOffAPlainDotAmongUncodedDots) {
  const DetTestDenseScene scene;
  struct Place { size_t view; int x, y; };
  for (const Place& at : {Place{5, 1414, 1393}, Place{3, 2480, 629}, Place{8, 2851, 1749}}) {
    PhotoImage img;
    ASSERT_TRUE(scene.Render(at.view, &img));
    const int half = 300, x0 = at.x - half, y0 = at.y - half;
    ASSERT_TRUE(x0 >= 0 && y0 >= 0 && x0 + 2 * half <= img.width && y0 + 2 * half <= img.height);
    zeph::detect::DetectImage window;
    window.data = img.pixels.data() + static_cast<size_t>(y0) * img.Stride() + x0;
    window.width = window.height = 2 * half;
    window.stride = img.Stride();
    DetectSettings s;
    s.minDiameter = 4;
    for (const DetectedTarget& d : zeph::detect::ZephDetectTargets(window, s)) {
      if (!d.coded) continue;
      EXPECT_LT(scene.CodeOff(at.view, d.number, d.x + x0, d.y + y0), 3.0)
          << "view " << at.view + 1 << ": code " << d.number << " read at " << d.x + x0 << ", " << d.y + y0;
    }
  }
}

// In views 1 and 5 of that scene the plain dots whose neighbours cover their
// ring zone read 17 words of no number, more than the codes read: the note
// said the targets may carry another code set. Those rings are other dots,
// and the whole view's codes all lie where their targets are.
TEST(DetectDenseNeighbours, RingsOfOtherDotsAreNoOtherCodeSet) {
  const DetTestDenseScene scene;
  for (size_t view : {size_t{0}, size_t{4}}) {
    PhotoImage img;
    ASSERT_TRUE(scene.Render(view, &img));
    DetectSettings s;
    s.minDiameter = 4;
    zeph::detect::DetectStats stats;
    int codes = 0;
    for (const DetectedTarget& d : zeph::detect::ZephDetectTargets(DetTestView(img), s, &stats)) {
      if (!d.coded) continue;
      ++codes;
      EXPECT_LT(scene.CodeOff(view, d.number, d.x, d.y), 3.0) << "view " << view + 1 << ": code " << d.number;
    }
    EXPECT_GE(codes, 12) << "view " << view + 1;
    EXPECT_EQ(stats.note.find("another code set"), std::string::npos) << "view " << view + 1 << ": " << stats.note;
  }
}

// A grid of plain and coded dots of 10 to 14 px seen at 60 to 68 degrees
// under blur of 1.2 to 2.8 px: the blurred dots' minor axes grow, and a
// dot's ring zone reaches the next dots across, two of which, opposite,
// look like the two segments of a code word; on the smaller dots a coded
// dot's own ring blurs into its edge and the zone read lies beyond it, on
// the neighbours. No plain dot reads as a code, no code as another number,
// at least `plainShare` of the plain dots are still found, and at least
// `minCoded` codes read (the rings squeezed and blurred into their gaps by
// fitting their drawing). Under lighter blur (1.2 to 1.6 px at 64 to 68
// degrees) the blurred dot is rounder than its ring, whose runs read
// longer along the dot's frame, and a dot's outline can take in a piece of
// its ring: neither reads as another number. With the rings turned
// otherwise from one target to the next (`ringTurn`, radians), a run across
// the major axis of a dot blur rounded reads a segment shorter under the
// stretch first chosen, and a gap of one segment can fit filled as well as
// empty: neither reads as another number either.
struct SteepBlurCase {
  const char* name;
  double tilt, blur;
  double diameter = 14, plainShare = 0.5;
  int minCoded = 0;
  double ringTurn = 0.3;
  std::vector<int> numbers = {}; // the coded targets carry these in turn (else 2, 3, 4 ...)
};

// Long runs and short gaps; two short runs about half a ring apart (what
// two dots across a dot give).
const std::vector<int> kDetTestLongRuns = {473, 45, 167, 321, 67};
const std::vector<int> kDetTestTwoRuns = {1, 2, 17, 25, 33, 49, 65, 145};

class DetectSteepBlur : public ::testing::TestWithParam<SteepBlurCase> {};

TEST_P(DetectSteepBlur, APlainDotBetweenSteepBlurredRingsIsNoCode) {
  const SteepBlurCase c = GetParam();
  const int w = 900, h = 700;
  std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, c.tilt, 14, 2, w, h, c.ringTurn);
  size_t k = 0;
  for (PhotoTarget& t : targets)
    if (t.bits && !c.numbers.empty()) t.number = c.numbers[k++ % c.numbers.size()];
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, c.blur, w, h, &img, &truth));
  DetectSettings s = DetTestSteepSettings(4);
  s.codeLast = 1000;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  int plain = 0, plainFound = 0;
  for (const PhotoTruth& t : truth)
    if (t.whole && !targets[static_cast<size_t>(t.index)].bits) ++plain;
  for (const DetectedTarget& d : found) {
    // A code counts against the target it lies on, however far off its
    // centre (a dot whose outline took in a piece of its ring).
    const PhotoTruth* near = nullptr;
    const PhotoTruth* on = nullptr;
    for (const PhotoTruth& t : truth) {
      const double off = std::hypot(d.x - t.x, d.y - t.y);
      if (off < std::min(1.0, 0.5 * t.b)) near = &t;
      if (off < t.a && (!on || off < std::hypot(d.x - on->x, d.y - on->y))) on = &t;
    }
    if (d.coded && on && targets[static_cast<size_t>(on->index)].bits)
      EXPECT_EQ(d.number, targets[static_cast<size_t>(on->index)].number) << c.name << ": at " << d.x << ", " << d.y;
    if (!near) continue;
    const PhotoTarget& p = targets[static_cast<size_t>(near->index)];
    if (!p.bits) {
      EXPECT_FALSE(d.coded) << c.name << ": the plain dot at " << d.x << ", " << d.y << " read as " << d.number;
      plainFound += !d.coded;
    }
  }
  EXPECT_GE(plainFound, c.plainShare * plain) << c.name;
  const long coded = std::count_if(found.begin(), found.end(), [](const DetectedTarget& d) { return d.coded; });
  EXPECT_GE(coded, c.minCoded) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Grids, DetectSteepBlur,
                         ::testing::Values(SteepBlurCase{"t66_blur18", 66, 1.8, 14, 0.5, 60},
                                           SteepBlurCase{"t68_blur18", 68, 1.8, 14, 0.5, 50},
                                           SteepBlurCase{"t64_blur28", 64, 2.8},
                                           SteepBlurCase{"d12_t68_blur18", 68, 1.8, 12, 0.25, 43},
                                           SteepBlurCase{"d12_t66_blur23", 66, 2.3, 12, 0.25, 26},
                                           SteepBlurCase{"d10_t62_blur23", 62, 2.3, 10, 0.25},
                                           SteepBlurCase{"d10_t64_blur28", 64, 2.8, 10, 0.1},
                                           // A dot and its ring's light run together into one smooth blob.
                                           SteepBlurCase{"d10_t64_blur28_turn07", 64, 2.8, 10, 0.1, 0, 0.7},
                                           SteepBlurCase{"d12_t64_blur28_turn07", 64, 2.8, 12, 0.1, 0, 0.7},
                                           SteepBlurCase{"d14_t64_blur23", 64, 2.3, 14, 0.25, 43},
                                           SteepBlurCase{"d10_t64_blur12", 64, 1.2, 10, 0.25, 172},
                                           SteepBlurCase{"d12_t66_blur12", 66, 1.2, 12, 0.25, 148},
                                           SteepBlurCase{"t66_blur16", 66, 1.6, 14, 0.25, 63},
                                           SteepBlurCase{"d10_t68_blur16", 68, 1.6, 10, 0.25, 69},
                                           SteepBlurCase{"d12_t66_blur12_turn07", 66, 1.2, 12, 0.25, 140, 0.7},
                                           SteepBlurCase{"t64_blur18_turn07", 64, 1.8, 14, 0.25, 55, 0.7},
                                           SteepBlurCase{"d12_t68_blur10_turn15", 68, 1.0, 12, 0.25, 160, 1.5},
                                           // Words of four filled segments none of which is clear
                                           // (5 read as 9, 86 as 41): the fit chose where each
                                           // faint run lies, and a run moved by a segment is
                                           // another number. Such a ring is not read.
                                           SteepBlurCase{"d12_t62_blur12_turn11", 62, 1.2, 12, 0.25, 170, 1.1},
                                           SteepBlurCase{"d10_t68_blur12_turn11", 68, 1.2, 10, 0.25, 135, 1.1},
                                           // Blur of 2.5 px on dots of 11 to 16 px seen at 1.5 to 2.2 : 1:
                                           // the blurred dot rounds to 1.5 : 1 and a ring's runs fade
                                           // towards their ends; where none of its segments is clearly
                                           // filled the ring is not read (read, one was another number).
                                           SteepBlurCase{"d16_t62_blur25_turn07", 62, 2.5, 16, 0.0, 25, 0.7},
                                           SteepBlurCase{"d14_t55_blur25_turn07", 55, 2.5, 14, 0.0, 8, 0.7},
                                           SteepBlurCase{"d11_t48_blur25", 48, 2.5, 11, 0.0, 16, 0.3},
                                           SteepBlurCase{"d15_t58_blur25_turn15", 58, 2.5, 15, 0.0, 24, 1.5},
                                           // Long runs and short gaps (473 as 311, 167 as 72, 45
                                           // as 9, 67 as 18 once): blurred into a smooth wave whose
                                           // levels are not reached, every run of a ring read a
                                           // segment shorter at each end. A ring whose runs' ends
                                           // are not clear is not read.
                                           SteepBlurCase{"d11_t48_blur25_long", 48, 2.5, 11, 0.0, 5, 1.5, kDetTestLongRuns},
                                           SteepBlurCase{"d13_t48_blur25_long", 48, 2.5, 13, 0.0, 20, 0.3, kDetTestLongRuns},
                                           SteepBlurCase{"d14_t55_blur25_long", 55, 2.5, 14, 0.0, 9, 0.7, kDetTestLongRuns},
                                           SteepBlurCase{"d16_t55_blur25_long", 55, 2.5, 16, 0.0, 27, 0.7, kDetTestLongRuns},
                                           SteepBlurCase{"d14_t62_blur25_long", 62, 2.5, 14, 0.0, 18, 1.5, kDetTestLongRuns},
                                           SteepBlurCase{"d11_t55_blur22_long", 55, 2.2, 11, 0.0, 20, 1.1, kDetTestLongRuns},
                                           // The same under other turns of the rings (473 as 311,
                                           // 167 as 72, 67 as 18, 321 as 372 around a dot blurred
                                           // together with its ring): the fit of the unclear
                                           // segments favours the wrong run ends 4 to 8 times, or the
                                           // true word fits only with faint ink. Such a ring reads
                                           // under one stretch of its samples alone, or with its
                                           // dot's surround lit by nearly its whole contrast.
                                           SteepBlurCase{"d13_t62_blur25_long_turn03", 62, 2.5, 13, 0.0, 11, 0.3, kDetTestLongRuns},
                                           SteepBlurCase{"d16_t62_blur25_long_turn07", 62, 2.5, 16, 0.0, 25, 0.7, kDetTestLongRuns},
                                           SteepBlurCase{"d11_t62_blur25_long_turn11", 62, 2.5, 11, 0.0, 14, 1.1, kDetTestLongRuns},
                                           SteepBlurCase{"d11_t62_blur25_long_turn07", 62, 2.5, 11, 0.0, 9, 0.7, kDetTestLongRuns},
                                           SteepBlurCase{"d11_t48_blur25_long_turn03", 48, 2.5, 11, 0.0, 9, 0.3, kDetTestLongRuns},
                                           SteepBlurCase{"d11_t55_blur22_long_turn07", 55, 2.2, 11, 0.0, 25, 0.7, kDetTestLongRuns},
                                           // 67 as 18: a lone segment and a gap of one blurred
                                           // into one slope, no peak or dip where the word has them.
                                           SteepBlurCase{"d11_t65_blur22_long_turn11", 65, 2.2, 11, 0.0, 22, 1.1, kDetTestLongRuns},
                                           SteepBlurCase{"d12_t65_blur22_long_turn11", 65, 2.2, 12, 0.0, 38, 1.1, kDetTestLongRuns},
                                           // Words of two short runs across under blur 1.5 px at
                                           // 40 to 55 degrees: two neighbours across give such a
                                           // word only where their ink reaches on beyond the ring;
                                           // elsewhere the ring is read.
                                           SteepBlurCase{"d11_t40_blur15_across", 40, 1.5, 11, 0.0, 140, 0.3, kDetTestTwoRuns},
                                           SteepBlurCase{"d12_t45_blur15_across", 45, 1.5, 12, 0.0, 125, 0.7, kDetTestTwoRuns},
                                           SteepBlurCase{"d12_t52_blur15_across", 52, 1.5, 12, 0.0, 100, 0.7, kDetTestTwoRuns},
                                           SteepBlurCase{"d11_t55_blur15_across", 55, 1.5, 11, 0.0, 85, 0.7, kDetTestTwoRuns},
                                           // The same words under blur 2.2 px, dots seen at 1.5 : 1 that
                                           // blur rounds to 1.16 : 1 (145 as 49): read along the rounder
                                           // ellipse, runs across its major axis read a segment shorter
                                           // at each end. Read again under the squeeze the dot's
                                           // half-level outline gives, such a ring reads another number.
                                           SteepBlurCase{"d11_t52_blur22_across", 52, 2.2, 11, 0.0, 3, 1.1, kDetTestTwoRuns},
                                           // Blur 2.5 px on dots of 16 px seen at 1.75 : 1: a dot
                                           // blurred rounder than its half-level outline no longer
                                           // shows how squeezed its ring is, and runs of one or two
                                           // segments there may be longer runs read short (145 as
                                           // 49). Such words are not read there.
                                           SteepBlurCase{"d16_t55_blur25_across", 55, 2.5, 16, 0.0, 20, 0.7, kDetTestTwoRuns},
                                           // Dots seen at 2.5 : 1 that blur rounds to 1.2 : 1, their
                                           // half-level outline too: runs of one or two segments there
                                           // are not read where blur is heavy for the dot's size (33
                                           // read as 1).
                                           SteepBlurCase{"d12_t65_blur22_rounded", 65, 2.2, 12, 0.0, 0, 0.7, kDetTestTwoRuns},
                                           // The same at 3 : 1 near the picture's edge, seen at 1.09 : 1 (41
                                           // read as 94).
                                           SteepBlurCase{"d14_t65_blur22_turn07", 65, 2.2, 14, 0.0, 30, 0.7},
                                           // Blur of 2.5 px rounds dots seen at 2.75 : 1 to 1.2 : 1 and
                                           // lights their surround by nearly half their contrast:
                                           // their ring zone reaches the next dots across (41 read
                                           // as 1 once).
                                           SteepBlurCase{"d15_t64_blur25_turn07", 64, 2.5, 15, 0.0, 28, 0.7},
                                           // Blur 2.2 to 2.5 px on dots seen at 2.5 to 3 : 1 whose
                                           // outline came out round and turned where the dots around
                                           // them measure 1.3 : 1 (25 read as 1, 41 as 94), or took in
                                           // light beside the dot (49 read as 1 on an outline twice
                                           // the dot's size, turned by a radian): read again on their
                                           // neighbours' shape, such rings read no number and are not
                                           // read. A ring measured far less squeezed than the dot's
                                           // outline (25 read as 116) is not read either.
                                           SteepBlurCase{"d12_t62_blur22_turn11_across", 62, 2.2, 12, 0.0, 2, 1.1, kDetTestTwoRuns},
                                           SteepBlurCase{"d11_t65_blur25_across", 65, 2.5, 11, 0.0, 0, 0.3, kDetTestTwoRuns},
                                           SteepBlurCase{"d14_t65_blur25_across", 65, 2.5, 14, 0.0, 5, 0.3, kDetTestTwoRuns},
                                           SteepBlurCase{"d14_t65_blur25_turn07", 65, 2.5, 14, 0.0, 30, 0.7},
                                           // Outlines rounded to 1.30 : 1 by blur 2.5 px, just round
                                           // enough for the fit to need no ring at the writer's outer
                                           // edge, on dots seen at 1.8 : 1 (65 read as 162) and at
                                           // 3.2 : 1 (a plain dot read as 9 on the next dots across):
                                           // under the stretch their half-level outlines give, such
                                           // rings read nothing, and are not read.
                                           SteepBlurCase{"d14_t55_blur25_two_runs", 55, 2.5, 14, 0.0, 7, 0.3, kDetTestTwoRuns},
                                           SteepBlurCase{"d15_t65_blur25", 65, 2.5, 15, 0.0, 31, 0.3},
                                           // Dots of 8 px seen at 20 degrees (7 to 7.4 px across the
                                           // minor axis) under blur 1.5 px: the segments are 4 px long
                                           // along the ring, each lone one is unclear, and the phase
                                           // search may put the borders half a segment off. The
                                           // dot's surround lies in its light, and the ring's levels
                                           // span more than the dot's contrast (318 read when they
                                           // had to span less).
                                           SteepBlurCase{"d8_t20_blur15", 20, 1.5, 8, 0.5, 325, 0.7},
                                           // Words of two short runs on dots of 7 px seen square on
                                           // under blur 1.5 px: the dot's surround lies 0.3 of its
                                           // contrast in its own light and its ring's, which spills
                                           // beyond the ring, with no neighbour near (25, 49, 65 and
                                           // 145 left unread as if two dots across lay in the ring).
                                           SteepBlurCase{"d7_t0_blur15_two_runs", 0, 1.5, 7, 0.5, 240, 0.3, kDetTestTwoRuns},
                                           // Numbers in turn on the same dots: a ring of lone
                                           // segments keeps little more than half its ink's
                                           // contrast, its light below the dot's middle level (read
                                           // as a plain dot there) and never measured, up to twelve
                                           // of its segments are unclear, and a word fits exactly as
                                           // well turned by a segment.
                                           SteepBlurCase{"d7_t0_blur15", 0, 1.5, 7, 0.5, 383, 0.7},
                                           // The ring's light turns or rounds a small dot's outline, and
                                           // along it the fit's word has a rival nearly as good (182 and
                                           // 311 within 1.5 times; on dots of 8.5 px at 30 degrees 146 and
                                           // 50 within 2.8 times, the outline turned by 0.4 rad): read on
                                           // the neighbours' shape, the ring gives the fit's word clearly.
                                           SteepBlurCase{"d7_t0_blur15_turn03", 0, 1.5, 7, 0.5, 384, 0.3},
                                           SteepBlurCase{"d85_t30_blur15_turn11", 30, 1.5, 8.5, 0.5, 307, 1.1},
                                           // Two short runs on dots of 7.5 px seen at 10 degrees: 1 and
                                           // 49 fit 49 and 145 within 1.2 to 3.2 times their misfit, but
                                           // only drawn twice as blurred as the dot's edge shows.
                                           SteepBlurCase{"d75_t10_blur15_two_runs", 10, 1.5, 7.5, 0.5, 337, 0.3, kDetTestTwoRuns},
                                           // Lone segments on dots of 8 px seen at 20 degrees: the ring
                                           // measures narrow, 1.35 times the writer's inner edge out.
                                           SteepBlurCase{"d8_t20_blur15_turn11", 20, 1.5, 8, 0.5, 333, 1.1},
                                           // Long runs on dots of 7 px seen at 20 degrees under blur
                                           // 1.8 px: a dot and its ring blur into one round disc,
                                           // darker between them, whose ring zone holds the next
                                           // dots (321 read as 7 near the picture's top edge).
                                           SteepBlurCase{"d7_t20_blur18_long", 20, 1.8, 7, 0.5, 220, 0.3, kDetTestLongRuns},
                                           // Two short runs on dots of 7 to 7.5 px seen at 30 degrees near
                                           // the picture's bottom edge (1.26 : 1) under blur 1 to 1.2 px:
                                           // where the filled segments lie across the minor axis their
                                           // light in the narrow gap pulls the outline in there (1.40 to
                                           // 1.46 : 1), the ring is read stretched further still, and
                                           // each run reads a segment short (145 read as 49).
                                           SteepBlurCase{"d7_t30_blur10_two_runs_turn07", 30, 1.0, 7, 0.5, 334, 0.7, kDetTestTwoRuns},
                                           SteepBlurCase{"d75_t30_blur12_two_runs_turn11", 30, 1.2, 7.5, 0.5, 290, 1.1, kDetTestTwoRuns},
                                           // Long runs on dots of 7.5 px seen at 30 degrees near the
                                           // picture's bottom edge under blur 1.8 px: the ring's light
                                           // turns the outline by about 60 degrees and rounds it (1.15 : 1
                                           // where the dot lies at 1.27 : 1), while the dot's edge, its
                                           // surround lit by that light, rises as light blur's does; read
                                           // along that outline both runs read a segment short (167 read
                                           // as 72).
                                           SteepBlurCase{"d75_t30_blur18_long_turn07", 30, 1.8, 7.5, 0.5, 220, 0.7, kDetTestLongRuns},
                                           SteepBlurCase{"d75_t30_blur18_long_turn11", 30, 1.8, 7.5, 0.5, 220, 1.1, kDetTestLongRuns}),
                         [](const ::testing::TestParamInfo<SteepBlurCase>& info) {
                           return std::string(info.param.name);
                         });

// A small coded dot whose gap blur fills with the light of the dot and of
// its ring's first run: the candidate pass finds dot and arc as one region
// that fills its ellipse and its hull well enough to be kept whole, and
// whose outline lies about 1 px RMS off any ellipse. The dot inside is a
// target of its own, its code read where it lies (within 0.3 px: the arc's
// light lifts the dot's flank on its side, as it does around the dots the
// pass parts from their arcs), and no piece of the arc is a dot.
struct JoinedArcCase {
  const char* name;
  int number;
  double rotation, blur, diameter, tilt;
  bool black = false; // dark targets on a light background
};

class DetectJoinedArc : public ::testing::TestWithParam<JoinedArcCase> {};

TEST_P(DetectJoinedArc, TheDotInsideReadsItsCode) {
  const JoinedArcCase c = GetParam();
  const int w = 120, h = 100;
  const double t = c.tilt * kDetTestPi / 180.0;
  PhotoTarget p = DetTestTilted(0, 0, t, 0.5 * c.diameter * 500.0 / 2000.0);
  p.bits = 14;
  p.number = c.number;
  p.rotation = c.rotation;
  PhotoOptions o;
  o.blur = c.blur;
  o.white = !c.black;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(DetTestCamera(w, h), DetTestPose(), {p}, o, &img, &truth));
  DetectSettings s = DetTestSteepSettings(4);
  s.codeLast = 1000;
  s.whiteTargets = !c.black;
  s.blackTargets = c.black;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  ASSERT_EQ(found.size(), 1u) << c.name;
  EXPECT_TRUE(found[0].coded) << c.name;
  EXPECT_EQ(found[0].number, c.number) << c.name;
  EXPECT_LT(std::hypot(found[0].x - truth[0].x, found[0].y - truth[0].y), 0.3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(LightBlur, DetectJoinedArc,
                         ::testing::Values(JoinedArcCase{"d7_square_on_blur15", 32, 42.0, 1.5, 7, 0},
                                           JoinedArcCase{"d7_t20_blur18", 16, 16 * 0.37, 1.8, 7, 20},
                                           JoinedArcCase{"black_d7_square_on_blur18", 64, 64 * 0.37, 1.8, 7, 0, true}),
                         [](const ::testing::TestParamInfo<JoinedArcCase>& info) {
                           return std::string(info.param.name);
                         });

// Coded dots of 12 to 14 px seen at 65 degrees under blur 1.6 px, at the
// template's default limits (an ellipse deviation of 0.1 px): blur pulls
// the sharp ends of each ellipse inward, and the ring's light on the outer
// flank where its segments are filled, so the outline lies 0.10 to 0.16 px
// RMS off its ellipse; the dot's own edge passes. Most codes read (about a
// sixth more than the outline alone let through), none as another number,
// and the rings that do not read (their dot refused too, most by the
// deviation of an edge the ring bends further) leave fewer pieces found as
// dots: a refused dot whose ring reads a word has none on its ring.
struct SteepDefaultsCase {
  const char* name;
  double diameter;
  int minCoded, maxPieces;
};

class DetectSteepDefaults : public ::testing::TestWithParam<SteepDefaultsCase> {};

TEST_P(DetectSteepDefaults, BlurredCodedDotsPassTheDefaultDeviation) {
  const SteepDefaultsCase c = GetParam();
  const int w = 900, h = 700;
  const std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, 65, 14, 2, w, h);
  PhotoOptions o;
  o.blur = 1.6;
  o.noise = 1.5;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(DetTestCamera(w, h), DetTestPose(), targets, o, &img, &truth));
  DetectSettings s;
  s.codeLast = 1000;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  // Pieces: finds away from the border with no target there.
  const double room = 3 * c.diameter + 4;
  int pieces = 0;
  for (const DetectedTarget& d : found)
    pieces += d.x > room && d.y > room && d.x < w - 1 - room && d.y < h - 1 - room && !DetTestThere(d, truth);
  EXPECT_LE(pieces, c.maxPieces) << c.name;
  int right = 0;
  for (const DetectedTarget& d : found)
    for (const PhotoTruth& t : truth)
      if (d.coded && std::hypot(d.x - t.x, d.y - t.y) < 1.0) {
        EXPECT_EQ(d.number, targets[static_cast<size_t>(t.index)].number) << c.name << " at " << d.x << ", " << d.y;
        right += d.number == targets[static_cast<size_t>(t.index)].number;
      }
  EXPECT_GE(right, c.minCoded) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Blur16, DetectSteepDefaults,
                         ::testing::Values(SteepDefaultsCase{"d12", 12, 104, 22}, SteepDefaultsCase{"d13", 13, 108, 16},
                                           SteepDefaultsCase{"d14", 14, 104, 14}),
                         [](const ::testing::TestParamInfo<SteepDefaultsCase>& info) {
                           return std::string(info.param.name);
                         });

// Plain dots in pairs whose outlines touch (in every direction, square on
// and tilted, light and dark): each dot is a target of its own, its centre
// where it is.
struct TouchingCase {
  const char* name;
  double diameter, tilt, blur;
  bool white;
};

class DetectTouching : public ::testing::TestWithParam<TouchingCase> {};

TEST_P(DetectTouching, EachDotOfAPairIsATarget) {
  const TouchingCase c = GetParam();
  const int w = 900, h = 700;
  const CameraModel cam = DetTestCamera(w, h);
  const double r = 0.5 * c.diameter * 500.0 / 2000.0, t = c.tilt * kDetTestPi / 180.0;
  std::vector<PhotoTarget> targets;
  int k = 0;
  for (double v = -55; v <= 55; v += 7.5 * r)
    for (double u = -85; u <= 85; u += 7.5 * r, ++k) {
      const double angle = 0.7 * k;
      for (int side : {-1, 1}) {
        // Centres a diameter apart in the plane: the outlines touch.
        const double pu = u + side * r * std::cos(angle), pv = v + side * r * std::sin(angle);
        targets.push_back(DetTestTilted(pu, pv, t, r));
      }
    }
  PhotoOptions o;
  o.white = c.white;
  o.blur = c.blur;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(cam, DetTestPose(), targets, o, &img, &truth));
  DetectSettings s;
  s.whiteTargets = c.white;
  s.blackTargets = !c.white;
  s.rays = 32;
  s.maxDeviation = 0.2;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  const DetTestMatch m = DetTestCompare(targets, truth, found, w, h);
  ASSERT_GE(m.found + m.missed, 20) << c.name;
  EXPECT_EQ(m.missed, 0) << c.name;
  EXPECT_EQ(m.wrongCode, 0) << c.name;
  EXPECT_LE(m.Rms(), 0.02) << c.name;
  DetTestNoneInvented(found, truth, 0, w, h, c.name);
}

INSTANTIATE_TEST_SUITE_P(Pairs, DetectTouching,
                         ::testing::Values(TouchingCase{"white_d14", 14, 0, 0.7, true},
                                           TouchingCase{"black_d20_t40", 20, 40, 0.8, false},
                                           TouchingCase{"white_d30_t20_blur12", 30, 20, 1.2, true}),
                         [](const ::testing::TestParamInfo<TouchingCase>& info) {
                           return std::string(info.param.name);
                         });

// Plain dots of two sizes side by side: three dots of 14 px around a plain
// dot 1.3 times as wide, 23 px from it, as far as a coded target's ring
// would lie from that larger dot, but reaching a few pixels beyond where
// its ring would end (no piece of a ring does). Each smaller dot is a
// target (the larger, of a size unlike its neighbours, may stay in doubt),
// and nothing is found that is not there.
TEST(DetectTwoSizes, ADotBesideALargerPlainDotIsATarget) {
  const int w = 900, h = 700;
  const double r = 1.75, big = 1.3 * r, apart = 5.75; // mm: 4 px each
  std::vector<PhotoTarget> targets;
  std::vector<size_t> small;
  int k = 0;
  for (double v = -68; v <= 68; v += 27)
    for (double u = -95; u <= 95; u += 27, ++k) {
      const double angle = 0.9 * k;
      PhotoTarget host;
      host.centre[0] = u;
      host.centre[1] = v;
      host.radius = big;
      targets.push_back(host);
      for (int side = 0; side < 3; ++side) {
        PhotoTarget p;
        p.centre[0] = u + apart * std::cos(angle + side * 2.0944);
        p.centre[1] = v + apart * std::sin(angle + side * 2.0944);
        p.radius = r;
        small.push_back(targets.size());
        targets.push_back(p);
      }
    }
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRender(DetTestCamera(w, h), targets, &img, &truth));
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), DetectSettings());
  int dots = 0, kept = 0;
  for (const PhotoTruth& t : truth) {
    if (std::find(small.begin(), small.end(), static_cast<size_t>(t.index)) == small.end()) continue;
    ++dots;
    kept += std::any_of(found.begin(), found.end(), [&](const DetectedTarget& d) {
      return !d.coded && std::hypot(d.x - t.x, d.y - t.y) < 0.5;
    });
  }
  ASSERT_GE(dots, 60);
  EXPECT_EQ(kept, dots);
  DetTestNoneInvented(found, truth, 0, w, h, "two sizes");
}

// Renders the targets as a photograph under the demo's blur (0.6 px) and
// noise, searches it, and expects each target listed in `beside` that is
// `counted` (by default: whole, its ring zone inside the picture) kept as a
// plain dot; at least 60 of them, for the case to be the scene's.
void DetTestKeepsBeside(const std::vector<PhotoTarget>& targets, const std::vector<size_t>& beside, int w, int h,
                        std::vector<PhotoTruth>* truth, std::vector<DetectedTarget>* found,
                        const std::function<bool(const PhotoTruth&)>& counted = nullptr) {
  PhotoOptions o;
  o.blur = 0.6;
  o.noise = 1.5;
  PhotoImage img;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(DetTestCamera(w, h), DetTestPose(), targets, o, &img, truth));
  DetectSettings s;
  s.minDiameter = 4;
  *found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  int dots = 0, kept = 0;
  for (const PhotoTruth& p : *truth) {
    if (!(counted ? counted(p) : p.whole)) continue;
    if (std::find(beside.begin(), beside.end(), static_cast<size_t>(p.index)) == beside.end()) continue;
    ++dots;
    const bool there = std::any_of(found->begin(), found->end(), [&](const DetectedTarget& d) {
      return !d.coded && std::hypot(d.x - p.x, d.y - p.y) < 0.5;
    });
    kept += there;
    EXPECT_TRUE(there) << "the dot at " << p.x << ", " << p.y << " is not kept";
  }
  ASSERT_GE(dots, 60);
  EXPECT_EQ(kept, dots);
}

// Plain dots of 10 px seen at 56 degrees (1.8 : 1, under 3 px across the
// minor axis) under the demo's blur, each with two dots touching one
// behind the other (one blot longer than 2 : 1) 15 px along its major
// axis, in the zone a coded target's ring would take: the gap across the
// minor axis is narrower than the blur needs, yet along the rays about the
// major axis the zone holds no ring. Each such dot is a target; the coded
// targets among them read right, and nothing is found that is not there.
TEST(DetectSteepBesidePairs, ASteepDotBesideTwoDotsRunTogetherIsATarget) {
  const int w = 900, h = 700;
  const double r = 1.25, t = 56 * kDetTestPi / 180.0; // mm: 5 px
  std::vector<PhotoTarget> targets;
  std::vector<size_t> beside;
  auto add = [&](double u, double v, int bits, int number) {
    PhotoTarget p = DetTestTilted(u, v, t, r);
    p.bits = bits;
    p.number = number;
    targets.push_back(p);
  };
  int number = 2;
  for (int j = 0; j < 15; ++j)
    for (int i = 0; i < 20; ++i) {
      const double u = -95 + 10 * i, v = -70 + 10 * j;
      const bool pairs = j % 2 == 0 && i % 2 == 0, coded = j % 2 == 1 && i % 3 == 1;
      // Away from the grid's edge, where fewer dots tell the size a dot has.
      const bool inner = j >= 4 && j <= 12 && i >= 2 && i <= 17;
      if (inner && (pairs || (j % 2 == 0 && i % 2 == 1))) beside.push_back(targets.size());
      add(u, v, coded ? 14 : 0, coded ? number++ : 0);
      if (!pairs) continue;
      add(u + 3 * r, v, 0, 0);
      add(u + 5 * r, v, 0, 0);
    }
  std::vector<PhotoTruth> truth;
  std::vector<DetectedTarget> found;
  ASSERT_NO_FATAL_FAILURE(DetTestKeepsBeside(targets, beside, w, h, &truth, &found));
  const DetTestMatch m = DetTestCompare(targets, truth, found, w, h);
  EXPECT_EQ(m.wrongCode, 0);
  int codes = 0;
  for (const DetectedTarget& d : found) codes += d.coded;
  EXPECT_GE(codes, 30);
  DetTestNoneInvented(found, truth, 0, w, h, "steep beside pairs");
}

// Dots of 12 px seen at 30 degrees under the demo's blur, each beside a
// coded target whose ring does not read (another dot lies across its
// ring): the dot stands clear of that ring, but the ring's segments cross
// the zone its own ring would take, along a stretch of its rays. Turned
// through a segment's width the ring puts a filled segment there in most
// of the views. Each such dot is a target; nothing is found that is not
// there (the dot across the ring included).
TEST(DetectBesideUnreadRing, ADotBesideTheRingOfAnUnreadCodeIsATarget) {
  const int w = 1000, h = 760;
  const double r = 1.5, t = 30 * kDetTestPi / 180.0; // mm: 6 px
  std::vector<PhotoTarget> targets;
  std::vector<size_t> beside;
  auto add = [&](double u, double v, int bits, int number, double rotation) {
    PhotoTarget p = DetTestTilted(u, v, t, r);
    p.bits = bits;
    p.number = number;
    p.rotation = rotation;
    targets.push_back(p);
  };
  // Plain dots around, for the size a dot has there.
  for (int j = 0; j < 10; ++j)
    for (int i = 0; i < 12; ++i) add(-110 + 20 * i, -95 + 20 * j, 0, 0, 0);
  // Whether segment `k` of the ring of `number` turned by `rotation` is filled.
  auto filled = [](int number, double rotation, double angle) {
    double turned = std::remainder(angle - rotation, 2 * kDetTestPi);
    if (turned < 0) turned += 2 * kDetTestPi;
    const int k = std::min(13, static_cast<int>(turned / (2 * kDetTestPi) * 14));
    return (static_cast<uint32_t>(zeph::codes::CodeWord(14, number)) >> k) & 1u;
  };
  // The other dot sits in an empty stretch of the ring, just beyond its
  // outer edge, the dot beside faces a filled segment.
  const double across = std::atan2(-5.1, 0.5), facing = std::atan2(-6.5, 4.05), step = 2 * kDetTestPi / 14;
  int k = 0;
  for (int number = 2; k < 66 && number < 516; ++number) {
    double rotation = 0;
    bool fits = false;
    for (int q = 0; q < 224 && !fits; ++q) {
      rotation = q * step / 16;
      fits = filled(number, rotation, facing + 0.4 * step) && !filled(number, rotation, across - 0.9 * step) &&
             !filled(number, rotation, across) && !filled(number, rotation, across + 0.9 * step);
    }
    if (!fits) continue;
    const double u = -100 + 20 * (k % 11), v = -55 + 20 * (k / 11);
    ++k;
    add(u, v, 14, number, rotation);
    add(u + 0.5, v - 5.1, 0, 0, 0);
    beside.push_back(targets.size());
    add(u + 4.05, v - 6.5, 0, 0, 0);
  }
  ASSERT_EQ(k, 66);
  std::vector<PhotoTruth> truth;
  std::vector<DetectedTarget> found;
  ASSERT_NO_FATAL_FAILURE(DetTestKeepsBeside(targets, beside, w, h, &truth, &found));
  DetTestNoneInvented(found, truth, 0, w, h, "beside an unread ring");
}

// Coded dots of 11 px seen at 48 degrees (about 11 x 7.3 px) under blur
// 1.5 px, with the template's sub-pixel operator and with the default one:
// no segment of a ring of lone segments stands clearly filled, and the ring
// is read by the fit of its segments. The outline is as squeezed as the
// dot (blur that light rounds it by a few hundredths), so the ring is read
// as any squeezed ring is. Every such code reads, none as another number.
class DetectSteepLightBlur : public ::testing::TestWithParam<int> {};

TEST_P(DetectSteepLightBlur, ACodedDotOfElevenPixelsAtFiftyDegreesReadsItsCode) {
  const int w = 900, h = 700;
  const std::vector<PhotoTarget> targets = DetTestGrid(11, 48, 14, 2, w, h, 0.3);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, 1.5, w, h, &img, &truth));
  DetectSettings s;
  s.edgeOperator = GetParam();
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  int coded = 0, read = 0;
  for (const PhotoTruth& t : truth) {
    const PhotoTarget& p = targets[static_cast<size_t>(t.index)];
    if (!p.bits || !t.whole || std::fabs(2 * t.a - 11) > 0.6 || std::fabs(2 * t.b - 7.3) > 0.4) continue;
    ++coded;
    for (const DetectedTarget& d : found)
      if (std::hypot(d.x - t.x, d.y - t.y) < 0.5 * t.b) read += d.coded && d.number == p.number;
  }
  ASSERT_GE(coded, 40);
  EXPECT_GE(read, coded - coded / 20);
  for (const DetectedTarget& d : found) {
    if (!d.coded) continue;
    const PhotoTruth* on = nullptr;
    for (const PhotoTruth& t : truth)
      if (std::hypot(d.x - t.x, d.y - t.y) < t.a) on = &t;
    ASSERT_NE(on, nullptr) << "a code read at " << d.x << ", " << d.y;
    EXPECT_EQ(d.number, targets[static_cast<size_t>(on->index)].number) << "at " << d.x << ", " << d.y;
  }
}

INSTANTIATE_TEST_SUITE_P(Operators, DetectSteepLightBlur, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 2 ? std::string("subpixel") : std::string("sobel");
                         });

// Plain dots where a search loses them though they stand whole and clear:
// beside a read coded target, 4.5 to 6 of its radii from its centre (clear
// of its ring, whose runs of segments are candidates of their own: refused
// or blocked outlines longer than a dot, whose ring zones reach the plain
// dot), and 14 to 26 px from the image's edge, where their ring zone leaves
// the image (its part inside, clear, is wider than any code word leaves
// empty). Each is a plain target, and nothing is found that is not there.
struct PlainBesideCase {
  const char* name;
  bool edge;
  double diameter, tilt;
};

class DetectPlainBeside : public ::testing::TestWithParam<PlainBesideCase> {};

TEST_P(DetectPlainBeside, APlainDotBesideACodeOrTheEdgeIsATarget) {
  const PlainBesideCase c = GetParam();
  const int w = 1000, h = 760;
  const double r = 0.125 * c.diameter, t = c.tilt * kDetTestPi / 180.0; // mm: 4 px a mm
  std::vector<PhotoTarget> targets;
  std::vector<size_t> listed;
  // A target where the camera sees (x, y) px of the untilted plane.
  auto add = [&](double x, double y, int bits, int number, bool list) {
    PhotoTarget p = DetTestTilted(0.25 * (x - 0.5 * w), 0.25 * (y - 0.5 * h) / std::cos(t), t, r);
    p.bits = bits;
    p.number = number;
    p.rotation = 0.7 * number;
    if (list) listed.push_back(targets.size());
    targets.push_back(p);
  };
  const double a = 0.5 * c.diameter;
  int number = 2, k = 0;
  if (!c.edge) {
    for (double y = 90; y < h - 80; y += 140)
      for (double x = 90; x < w - 80; x += 140, ++number) {
        add(x, y, 14, number, false);
        for (int j = 0; j < 4; ++j, ++k) {
          const double far = (4.5 + 0.5 * (k % 4)) * a, turn = 0.3 * number + 0.5 * kDetTestPi * j;
          add(x + far * std::cos(turn), y + far * std::sin(turn) * std::cos(t), 0, 0, true);
        }
      }
  } else {
    for (double along = 40; along < w - 40; along += 30, ++k) {
      const double off = 14 + (k * 5) % 13;
      add(along, off, 0, 0, true);
      add(along, h - 1 - off, 0, 0, true);
    }
    for (double along = 60; along < h - 60; along += 30, ++k) {
      const double off = 14 + (k * 5) % 13;
      add(off, along, 0, 0, true);
      add(w - 1 - off, along, 0, 0, true);
    }
    for (double y = 130; y < h - 120; y += 125)
      for (double x = 130; x < w - 120; x += 125, ++number) add(x, y, number % 2 ? 14 : 0, number, false);
  }
  std::vector<PhotoTruth> truth;
  std::vector<DetectedTarget> found;
  // The dot itself and a half of its gap inside the image: at the edge its
  // ring zone leaves the picture.
  auto inside = [&](const PhotoTruth& p) {
    const double room = 1.5 * p.a + 2.5;
    return p.x >= room && p.y >= room && p.x <= w - 1 - room && p.y <= h - 1 - room;
  };
  ASSERT_NO_FATAL_FAILURE(DetTestKeepsBeside(targets, listed, w, h, &truth, &found, inside));
  EXPECT_EQ(DetTestCompare(targets, truth, found, w, h).wrongCode, 0) << c.name;
  DetTestNoneInvented(found, truth, 0, w, h, c.name);
}

INSTANTIATE_TEST_SUITE_P(Scenes, DetectPlainBeside,
                         ::testing::Values(PlainBesideCase{"beside_code_d12", false, 12, 0},
                                           PlainBesideCase{"beside_code_d10", false, 10, 0},
                                           PlainBesideCase{"beside_code_d15", false, 15, 0},
                                           PlainBesideCase{"edge_d12", true, 12, 0},
                                           PlainBesideCase{"edge_d15", true, 15, 0}),
                         [](const ::testing::TestParamInfo<PlainBesideCase>& info) {
                           return std::string(info.param.name);
                         });

// "Filter noisy images" at noise of 6 grey levels: at least the codes the
// plain search reads, the centres closer.
TEST(DetectFilterNoisy, HelpsAtNoiseSix) {
  const int w = 900, h = 700;
  const CameraModel cam = DetTestCamera(w, h);
  const std::vector<PhotoTarget> targets = DetTestGrid(14, 20, 14, 2, w, h);
  PhotoOptions o;
  o.blur = 0.8;
  o.noise = 6.0;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(cam, DetTestPose(), targets, o, &img, &truth));
  int codes[2] = {0, 0};
  double rms[2] = {0, 0};
  for (int filter = 0; filter < 2; ++filter) {
    DetectSettings s;
    s.rays = 32;
    s.maxDeviation = 0.2;
    s.filterNoisy = filter == 1;
    const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
    for (const DetectedTarget& d : found) codes[filter] += d.coded;
    rms[filter] = DetTestCompare(targets, truth, found, w, h).Rms();
  }
  EXPECT_GT(codes[0], 20);
  EXPECT_GE(codes[1], codes[0]);
  EXPECT_LT(rms[1], rms[0]);
}

// Each setting moves what is found the way it says (on plain dots).
struct SettingCase {
  const char* name;
  // Scene: dot diameter in px, tilt, contrast (grey levels), noise, white.
  double diameter, tilt, contrast, noise;
  bool white;
  void (*loose)(DetectSettings&);  // finds the targets
  void (*strict)(DetectSettings&); // finds fewer (none)
  int bits = 0;                    // coded targets (every other one): their codes are counted
};

class DetectSettingsEffect : public ::testing::TestWithParam<SettingCase> {};

TEST_P(DetectSettingsEffect, LooseFindsStrictDoesNot) {
  const SettingCase c = GetParam();
  const int w = 800, h = 600;
  const CameraModel cam = DetTestCamera(w, h);
  const std::vector<PhotoTarget> targets = DetTestGrid(c.diameter, c.tilt, c.bits, 2, w, h);
  PhotoOptions o;
  o.white = c.white;
  o.dark = 100 - 0.5 * c.contrast;
  o.light = 100 + 0.5 * c.contrast;
  o.noise = c.noise;
  o.blur = 0.6;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(cam, DetTestPose(), targets, o, &img, &truth));
  auto count = [&](void (*set)(DetectSettings&)) {
    DetectSettings s;
    s.whiteTargets = c.white;
    s.blackTargets = !c.white;
    set(s);
    const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
    if (!c.bits) return DetTestCompare(targets, truth, found, w, h).found;
    int read = 0;
    for (const DetectedTarget& d : found) read += d.coded;
    return read;
  };
  std::vector<PhotoTruth> counted;
  for (const PhotoTruth& t : truth)
    if (!c.bits || targets[static_cast<size_t>(t.index)].bits) counted.push_back(t);
  const int whole = DetTestCompare(targets, counted, {}, w, h).missed;
  const int loose = count(c.loose), strict = count(c.strict);
  EXPECT_GE(loose, whole * 9 / 10) << c.name;
  EXPECT_LT(strict, loose / 2) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DetectSettingsEffect,
    ::testing::Values(
        SettingCase{"colour", 14, 0, 150, 1, true, [](DetectSettings&) {},
                    [](DetectSettings& s) { s.whiteTargets = false; s.blackTargets = true; }},
        SettingCase{"contrast", 14, 0, 24, 1, false, [](DetectSettings& s) { s.contrast = 15; },
                    [](DetectSettings& s) { s.contrast = 40; }},
        SettingCase{"min_diameter", 14, 0, 150, 1, true, [](DetectSettings& s) { s.minDiameter = 10; },
                    [](DetectSettings& s) { s.minDiameter = 18; }},
        SettingCase{"max_diameter", 14, 0, 150, 1, true, [](DetectSettings& s) { s.maxDiameter = 20; },
                    [](DetectSettings& s) { s.maxDiameter = 11; }},
        // Both limits screen the major axis: dots of 15 px seen at 60
        // degrees (minor axis 7.5 px) pass a minimum of 10 px.
        SettingCase{"min_diameter_tilted", 15, 60, 150, 1, true, [](DetectSettings& s) { s.minDiameter = 10; },
                    [](DetectSettings& s) { s.minDiameter = 18; }},
        SettingCase{"allow_tiny", 4, 0, 150, 1, true, [](DetectSettings& s) { s.allowTinyTargets = true; },
                    [](DetectSettings& s) { s.allowTinyTargets = false; }},
        SettingCase{"axis_ratio", 14, 60, 150, 1, true, [](DetectSettings& s) { s.maxAxisRatio = 2.5; },
                    [](DetectSettings& s) { s.maxAxisRatio = 1.5; }},
        SettingCase{"deviation", 14, 0, 150, 1, true, [](DetectSettings& s) { s.maxDeviation = 0.1; },
                    [](DetectSettings& s) { s.maxDeviation = 0.002; }},
        SettingCase{"filter_noisy", 10, 0, 60, 9, true,
                    [](DetectSettings& s) { s.filterNoisy = true; s.contrast = 20; },
                    [](DetectSettings& s) { s.filterNoisy = false; s.contrast = 20; }},
        // The rings begin at twice the dot's radius: a template that says
        // so reads them, one that expects them at 2.6 radii does not.
        SettingCase{"ring_inner_diameter", 16, 30, 150, 1, true, [](DetectSettings& s) { s.ringInnerRatio = 2.0; },
                    [](DetectSettings& s) { s.ringInnerRatio = 2.6; }, 14}),
    [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// The code kind, the code range and the search rays on one picture of
// 14-segment targets.
TEST(DetectSettingsCodes, KindRangeAndRays) {
  const int w = 900, h = 700;
  const CameraModel cam = DetTestCamera(w, h);
  const std::vector<PhotoTarget> targets = DetTestGrid(16, 30, 14, 100, w, h);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRender(cam, targets, &img, &truth));
  auto coded = [&](const std::vector<DetectedTarget>& f) {
    std::vector<int> n;
    for (const DetectedTarget& d : f)
      if (d.coded) n.push_back(d.number);
    return n;
  };
  DetectSettings s;
  const std::vector<int> all = coded(zeph::detect::ZephDetectTargets(DetTestView(img), s));
  ASSERT_GE(all.size(), 6u);
  // Another kind reads no ring of these as a code, and no segment of the
  // rings it cannot read as a dot. With 12 segments the note names the set
  // that reads them.
  for (int bits : {12, 20}) {
    s.codeBits = bits;
    zeph::detect::DetectStats stats;
    const std::vector<DetectedTarget> other = zeph::detect::ZephDetectTargets(DetTestView(img), s, &stats);
    EXPECT_TRUE(coded(other).empty()) << bits;
    if (bits == 12)
      EXPECT_NE(stats.note.find("read again as codes of 14 ring segments (the code set \"516\"): the targets carry "
                                "that code set"),
                std::string::npos)
          << stats.note;
    for (const DetectedTarget& d : other) {
      EXPECT_TRUE(DetTestThere(d, truth)) << bits << ": a dot at " << d.x << ", " << d.y << " that is not there";
    }
  }
  // The code range keeps only the codes inside.
  s.codeBits = 14;
  s.codeFirst = 102;
  s.codeLast = 104;
  const std::vector<int> some = coded(zeph::detect::ZephDetectTargets(DetTestView(img), s));
  EXPECT_EQ(some.size(), 3u);
  for (int n : some) EXPECT_TRUE(n >= 102 && n <= 104) << n;
  // More rays, closer centres.
  s.codeFirst = 1;
  s.codeLast = 516;
  double rms[2];
  for (int k = 0; k < 2; ++k) {
    s.rays = k ? 64 : 8;
    s.maxDeviation = 0.5;
    rms[k] = DetTestCompare(targets, truth, zeph::detect::ZephDetectTargets(DetTestView(img), s), w, h).Rms();
  }
  EXPECT_LT(rms[1], rms[0]);
  // Every edge operator finds the centres closely.
  for (int op = 0; op < 3; ++op) {
    s.edgeOperator = op;
    s.rays = 32;
    const DetTestMatch m = DetTestCompare(targets, truth, zeph::detect::ZephDetectTargets(DetTestView(img), s), w, h);
    EXPECT_EQ(m.missed, 0) << op;
    EXPECT_LE(m.Rms(), 0.03) << op;
  }
}

TEST(DetectSettingsRow, TemplateColumnsMapToTheSearch) {
  std::vector<double> row(56, 1.7976931348623157e308);
  row[8] = 2; row[9] = 0; row[10] = 5; row[11] = 600; row[13] = 1; row[16] = 1; row[17] = 44; row[18] = 7;
  row[19] = 70; row[20] = 2; row[21] = 3; row[22] = 0.05; row[23] = 2.0;
  row[12] = 12.5; row[14] = 5.0;
  const DetectSettings s = zeph::detect::ZephDetectSettingsFromRow(row);
  EXPECT_EQ(s.ringInnerRatio, 2.5);
  EXPECT_EQ(s.codeBits, 20);
  EXPECT_FALSE(s.whiteTargets);
  EXPECT_TRUE(s.blackTargets);
  EXPECT_EQ(s.codeFirst, 5);
  EXPECT_EQ(s.codeLast, 600);
  EXPECT_TRUE(s.allowTinyTargets);
  EXPECT_TRUE(s.filterNoisy);
  EXPECT_EQ(s.contrast, 44);
  EXPECT_EQ(s.minDiameter, 7);
  EXPECT_EQ(s.maxDiameter, 70);
  EXPECT_EQ(s.edgeOperator, 2);
  EXPECT_EQ(s.rays, 64);
  EXPECT_EQ(s.maxDeviation, 0.05);
  EXPECT_EQ(s.maxAxisRatio, 2.0);
  row[8] = 0; row[9] = 2;
  row[14] = 1.7976931348623157e308; // no target diameter: the ring is measured in the image
  const DetectSettings t = zeph::detect::ZephDetectSettingsFromRow(row);
  EXPECT_EQ(t.ringInnerRatio, 0);
  EXPECT_EQ(t.codeBits, 12);
  EXPECT_TRUE(t.whiteTargets && t.blackTargets);
  // Values beyond any image are held to what an image allows.
  row[17] = 1e300; row[18] = -5; row[19] = 1e300; row[21] = 1e12; row[10] = -1e300;
  const DetectSettings wild = zeph::detect::ZephDetectSettingsFromRow(row);
  EXPECT_EQ(wild.rays, 64);
  std::vector<uint8_t> px(32 * 32, 40);
  zeph::detect::DetectImage img;
  img.data = px.data();
  img.width = img.height = 32;
  img.stride = 32;
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(img, wild).empty());
  // Empty cells keep the defaults.
  const DetectSettings d = zeph::detect::ZephDetectSettingsFromRow(std::vector<double>(3, 0.0));
  EXPECT_EQ(d.codeBits, 14);
  EXPECT_EQ(d.rays, 16);
}

TEST(DetectInput, BadLayoutsGiveAReasonAndNoTarget) {
  std::vector<uint8_t> px(64 * 64 * 3, 0);
  zeph::detect::DetectImage d;
  std::string why;
  d.data = nullptr;
  d.width = d.height = 64;
  d.stride = 64;
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(d, DetectSettings(), nullptr, &why).empty());
  EXPECT_FALSE(why.empty());
  d.data = px.data();
  d.stride = 63;
  why.clear();
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(d, DetectSettings(), nullptr, &why).empty());
  EXPECT_FALSE(why.empty());
  d.stride = 64;
  d.channels = 2;
  why.clear();
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(d, DetectSettings(), nullptr, &why).empty());
  EXPECT_FALSE(why.empty());
  // Colour: a light dot on a dark colour image.
  cv::Mat colour(64, 64, CV_8UC3, px.data());
  cv::circle(colour, cv::Point(32, 30), 6, cv::Scalar(200, 220, 240), cv::FILLED, cv::LINE_AA);
  d.channels = 3;
  d.stride = 64 * 3;
  const auto found = zeph::detect::ZephDetectTargets(d, DetectSettings());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(found[0].x, 32, 0.1);
  EXPECT_NEAR(found[0].y, 30, 0.1);
  EXPECT_FALSE(found[0].coded);
}

// Hostile settings and pictures: each search ends, its cost bounded by
// what its candidates cost (each bounded) up to the ceiling of 64 samples
// a pixel and 32 million more (three quarters more at 64 rays and beyond);
// a search that reaches the ceiling says how many candidates it left.
struct HostileCase {
  const char* name;
  int picture; // 0 targets, 1 white noise, 2 dots 3 px apart, 3 all white
  DetectSettings (*settings)();
  bool reachesLimit = false;
};

class DetectHostile : public ::testing::TestWithParam<HostileCase> {};

PhotoImage DetTestHostilePicture(int which, int w, int h) {
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  const CameraModel cam = DetTestCamera(w, h);
  EXPECT_TRUE(DetTestRender(cam, DetTestGrid(which == 0 ? 6 : 14, 20, which == 0 ? 0 : 14, 2, w, h), &img, &truth));
  cv::Mat m(img.height, img.width, CV_8U, img.pixels.data());
  if (which == 1) {
    cv::randu(m, 0, 256);
  } else if (which == 2) {
    m.setTo(40);
    for (int y = 4; y < h - 4; y += 8)
      for (int x = 4; x < w - 4; x += 8) cv::circle(m, cv::Point(x, y), 2, cv::Scalar(230), cv::FILLED, cv::LINE_AA);
  } else if (which == 3) {
    m.setTo(255);
  }
  return img;
}

TEST_P(DetectHostile, EndsWithinItsLimit) {
  const HostileCase c = GetParam();
  const int w = 800, h = 600;
  const PhotoImage img = DetTestHostilePicture(c.picture, w, h);
  const DetectSettings s = c.settings();
  zeph::detect::DetectStats stats;
  zeph::detect::ZephDetectTargets(DetTestView(img), s, &stats);
  // A candidate costs at most a few hundred thousand samples: the search
  // stops within one candidate of the ceiling.
  const double rays = 1.0 + std::clamp(s.rays - 16, 0, 48) / 64.0;
  EXPECT_LE(stats.work, rays * (64.0 * w * h + 32e6) + 1e6) << c.name;
  EXPECT_EQ(stats.unexamined > 0, c.reachesLimit) << c.name << ": " << stats.unexamined;
  if (stats.unexamined > 0)
    EXPECT_NE(stats.note.find("budget ran out: " + std::to_string(stats.unexamined) + " of "), std::string::npos)
        << c.name << ": " << stats.note;
}

INSTANTIATE_TEST_SUITE_P(
    Budget, DetectHostile,
    ::testing::Values(
        HostileCase{"contrast0", 0, [] { DetectSettings s; s.contrast = 0; return s; }},
        // Contrast 0 on black targets: every speck of the dark background
        // between the dots is a candidate. Within the ceiling since the
        // rings of refused specks with nothing near them are left unread.
        HostileCase{"all_zero_row", 0, [] { return zeph::detect::ZephDetectSettingsFromRow(std::vector<double>(56, 0.0)); }},
        HostileCase{"max_diameter0", 0, [] { DetectSettings s; s.maxDiameter = 0; s.minDiameter = 0; return s; }},
        HostileCase{"noise_contrast0", 1, [] { DetectSettings s; s.contrast = 0; s.minDiameter = 0; return s; }},
        HostileCase{"dots", 2, [] { DetectSettings s; s.allowTinyTargets = true; s.minDiameter = 0; s.rays = 256; return s; }, true},
        HostileCase{"dots_zero_row", 2, [] { return zeph::detect::ZephDetectSettingsFromRow(std::vector<double>(56, 0.0)); }},
        HostileCase{"all_white", 3, [] { DetectSettings s; s.contrast = 0; s.blackTargets = true; return s; }}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

// A picture of thousands of small targets standing apart (dots of 6 px,
// 24 px apart, every other one coded), three times what a search of its
// size once had the budget for: every one is found, none is left
// unexamined, and the search costs about what each target does.
TEST(DetectMany, EveryTargetOfAFullPictureIsFound) {
  const int w = 1400, h = 1100;
  const std::vector<PhotoTarget> targets = DetTestGrid(6, 0, 14, 2, w, h);
  ASSERT_GT(targets.size(), 2200u);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRender(DetTestCamera(w, h), targets, &img, &truth));
  DetectSettings s;
  s.minDiameter = 4;
  s.codeLast = 1000;
  zeph::detect::DetectStats stats;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s, &stats);
  const DetTestMatch m = DetTestCompare(targets, truth, found, w, h);
  EXPECT_EQ(stats.unexamined, 0) << stats.note;
  EXPECT_GT(m.found, 2100);
  EXPECT_EQ(m.missed, 0);
  EXPECT_EQ(m.wrongCode, 0);
  EXPECT_LE(stats.work, 60000.0 * static_cast<double>(targets.size()) + 2.0 * w * h) << stats.work;
}

// A photograph of a crowd (the demo's scene with 5,000 plain dots besides
// its coded targets, seen at up to 60 degrees): most dots hold other dots,
// pairs seen one behind the other or pieces of rings in the zone a code
// ring would take. The plain dots whose outline stands 2 px clear of
// every other dot and ring are kept all the same, read coded targets are
// not kept as plain dots too, and few finds lie off every target.
TEST(DetectMany, EveryDotStandingApartInACrowdedPhotographIsKept) {
  zeph::compute::SynthOptions o;
  o.images = 10;
  o.seed = 4;
  o.uncoded = 5000;
  const zeph::compute::SynthScene scene = zeph::compute::ZephSynthesize(o);
  const std::vector<PhotoTarget> targets = zeph::compute::ZephSynthPhotoTargets(scene, 14);
  PhotoOptions look;
  look.blur = 0.6;
  look.noise = 1.5;
  look.seed = 4;
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(zeph::compute::ZephRenderPhoto(scene.camera, scene.poses[0], targets, look, &img, &truth));
  // The middle of the picture, where the crowd is.
  const int x0 = 1000, y0 = 700, w = 2000, h = 1600;
  zeph::detect::DetectImage view = DetTestView(img);
  view.data = img.pixels.data() + static_cast<size_t>(y0) * img.Stride() + x0;
  view.width = w;
  view.height = h;
  DetectSettings s; // as the demo's template asks
  s.minDiameter = 4;
  s.maxDiameter = 100;
  zeph::detect::DetectStats stats;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(view, s, &stats);
  EXPECT_EQ(stats.unexamined, 0) << stats.note;
  auto near = [&](const DetectedTarget& d, const PhotoTruth& t, double r) {
    return std::hypot(d.x + x0 - t.x, d.y + y0 - t.y) < r;
  };
  int apart = 0, kept = 0, codesAsDots = 0, off = 0;
  for (const PhotoTruth& t : truth) {
    const bool coded = targets[static_cast<size_t>(t.index)].bits != 0;
    // Away from the border, where a dot's ring zone would leave the picture.
    const double room = 3.5 * t.a;
    if (!t.whole || t.x < x0 + room || t.y < y0 + room || t.x > x0 + w - 1 - room || t.y > y0 + h - 1 - room) continue;
    if (coded) {
      bool read = false, dot = false;
      for (const DetectedTarget& d : found) {
        read = read || (d.coded && near(d, t, 1.0));
        dot = dot || (!d.coded && near(d, t, 1.0));
      }
      codesAsDots += read && dot;
      continue;
    }
    double gap = 1e9;
    for (const PhotoTruth& u : truth) {
      if (&u == &t || std::fabs(u.x - t.x) > 80 || std::fabs(u.y - t.y) > 80) continue;
      const double reach = targets[static_cast<size_t>(u.index)].bits ? 3 * u.a : u.a;
      gap = std::min(gap, std::hypot(u.x - t.x, u.y - t.y) - t.a - reach);
    }
    if (gap < 2) continue;
    ++apart;
    for (const DetectedTarget& d : found)
      if (!d.coded && near(d, t, 1.0)) {
        ++kept;
        break;
      }
  }
  for (const DetectedTarget& d : found) {
    bool there = false;
    for (const PhotoTruth& t : truth) there = there || near(d, t, 1.5);
    off += !there;
  }
  ASSERT_GT(apart, 1500);
  // Of every 100 dots standing apart, at most three are missed (dots whose
  // gap to a neighbour in their ring zone is too narrow for the blur stay
  // in doubt).
  EXPECT_GE(kept * 100, apart * 97) << kept << " of " << apart << "; " << stats.note;
  EXPECT_EQ(codesAsDots, 0);
  EXPECT_LE(off * 100, static_cast<int>(found.size())) << off << " of " << found.size();
}

// A stop flag that is set ends the search before its first candidate.
TEST(DetectStop, ASetFlagEndsTheSearch) {
  const int w = 800, h = 600;
  const PhotoImage img = DetTestHostilePicture(0, w, h);
  const std::atomic<bool> stop{true};
  zeph::detect::DetectStats stats;
  const auto found = zeph::detect::ZephDetectTargets(DetTestView(img), DetectSettings(), &stats, nullptr, &stop);
  EXPECT_TRUE(stats.stopped);
  EXPECT_TRUE(found.empty());
  // Asked before it began, the search ends within its first pass over the
  // picture: no candidate is examined.
  EXPECT_EQ(stats.candidates, 0);
}

// Printed black targets photographed close: dots of 130 px whose edge is
// rougher than the default deviation allows. The search names that limit
// and the deviations it found; with the limit raised to 0.3 px every dot
// is read.
TEST(DetectRejections, AllFailingTheDeviationNameIt) {
  // Two dots, their ring zones (three radii) clear of each other and of the
  // border.
  const int w = 900, h = 460;
  cv::Mat m(h, w, CV_8U, cv::Scalar(230));
  cv::RNG rng(3);
  int dots = 0;
  for (int cy = 230; cy < 231; ++cy)
    for (int cx = 225; cx < w; cx += 450) {
      std::vector<cv::Point> outline;
      for (int k = 0; k < 720; ++k) {
        const double t = 2 * kDetTestPi * k / 720, r = 65 + rng.gaussian(0.35) + 0.3 * std::sin(37 * t);
        outline.emplace_back(static_cast<int>(std::lround((cx + r * std::cos(t)) * 16)),
                             static_cast<int>(std::lround((cy + r * std::sin(t)) * 16)));
      }
      cv::fillPoly(m, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(30), cv::LINE_AA, 4);
      ++dots;
    }
  cv::GaussianBlur(m, m, cv::Size(0, 0), 0.8);
  zeph::detect::DetectImage view;
  view.data = m.data;
  view.width = w;
  view.height = h;
  view.stride = static_cast<size_t>(w);
  DetectSettings s;
  s.whiteTargets = false;
  s.blackTargets = true;
  s.maxDiameter = 200;
  s.rays = 64;
  zeph::detect::DetectStats stats;
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(view, s, &stats).empty());
  const std::string prefix = "ellipse deviation: median ";
  const size_t at = stats.note.find(prefix);
  ASSERT_NE(at, std::string::npos) << stats.note;
  const double median = std::stod(stats.note.substr(at + prefix.size()));
  EXPECT_GT(median, 0.1) << stats.note;
  EXPECT_LT(median, 0.3) << stats.note;
  EXPECT_NE(stats.note.find("against the limit 0.1 px"), std::string::npos) << stats.note;
  // The same note, with its dots, in a host that runs with a decimal comma.
  zeph::detect::DetectStats commaStats;
  {
    const TestSupport::CommaNumericLocale comma;
    ASSERT_TRUE(comma.active()) << comma.why();
    zeph::detect::ZephDetectTargets(view, s, &commaStats);
  }
  EXPECT_EQ(commaStats.note, stats.note);
  s.maxDeviation = 0.3;
  EXPECT_EQ(static_cast<int>(zeph::detect::ZephDetectTargets(view, s).size()), dots);
}

// The same printed dots, four of them, on a textured wall whose grain
// gives hundreds of faint candidates below the contrast: the note names the
// limit that refused the targets, not the one that refused the grain.
TEST(DetectRejections, TheLimitThatRefusedTheTargetsIsNamedOverTheTexture) {
  const int w = 1000, h = 800;
  cv::Mat grain(h / 6, w / 6, CV_32F);
  cv::RNG rng(5);
  rng.fill(grain, cv::RNG::NORMAL, 0, 1);
  cv::resize(grain, grain, cv::Size(w, h), 0, 0, cv::INTER_CUBIC);
  cv::Mat m;
  grain.convertTo(m, CV_8U, 9.0, 200.0);
  for (int k = 0; k < 4; ++k) {
    const int cx = 250 + 500 * (k % 2), cy = 200 + 400 * (k / 2);
    std::vector<cv::Point> outline;
    for (int i = 0; i < 720; ++i) {
      const double t = 2 * kDetTestPi * i / 720, r = 65 + rng.gaussian(0.35) + 0.3 * std::sin(37 * t);
      outline.emplace_back(static_cast<int>(std::lround((cx + r * std::cos(t)) * 16)),
                           static_cast<int>(std::lround((cy + r * std::sin(t)) * 16)));
    }
    cv::fillPoly(m, std::vector<std::vector<cv::Point>>{outline}, cv::Scalar(30), cv::LINE_AA, 4);
  }
  cv::GaussianBlur(m, m, cv::Size(0, 0), 0.8);
  zeph::detect::DetectImage view;
  view.data = m.data;
  view.width = w;
  view.height = h;
  view.stride = static_cast<size_t>(w);
  DetectSettings s;
  s.whiteTargets = true;
  s.blackTargets = true;
  s.maxDiameter = 200;
  s.rays = 64;
  zeph::detect::DetectStats stats;
  EXPECT_TRUE(zeph::detect::ZephDetectTargets(view, s, &stats).empty());
  EXPECT_GT(stats.rejected, 40) << "the grain gives no candidates: " << stats.note;
  EXPECT_NE(stats.note.find("most rejected by the ellipse deviation: median "), std::string::npos) << stats.note;
  s.maxDeviation = 0.3;
  EXPECT_EQ(zeph::detect::ZephDetectTargets(view, s).size(), 4u);
}

// The sampler reads a ray's samples in vector lanes, several points at
// once: each must be the plain bilinear sum of its five points, added in
// their order (the edge, its centre and every hash of a search depend on
// the last bit), whatever lanes the processor offers.
double DetectPlainBilinear(const cv::Mat& m, double px, double py) {
  const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
  const double fx = px - x0, fy = py - y0;
  const double p00 = m.at<uint8_t>(y0, x0), p10 = m.at<uint8_t>(y0, x0 + 1);
  const double p01 = m.at<uint8_t>(y0 + 1, x0), p11 = m.at<uint8_t>(y0 + 1, x0 + 1);
  return (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
}

double DetectPlainSum5(const cv::Mat& m, double x, double y, double dx, double dy) {
  double sum = 0;
  for (int j = -2; j <= 2; ++j) sum += DetectPlainBilinear(m, x + dx * j, y + dy * j);
  return sum;
}

TEST(DetectSampling, RaySamplesInLanesAreThePlainSumsToTheBit) {
  cv::Mat m(48, 64, CV_8U);
  std::mt19937 rng(5);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) m.at<uint8_t>(y, x) = static_cast<uint8_t>(rng() & 0xff);
  const zeph::detect::DetectSampler img(m);
  std::uniform_real_distribution<double> where(8.0, 40.0), turn(0.0, 6.283185307179586);
  long long counted = 0;
  for (int ray = 0; ray < 200; ++ray) {
    const double t = turn(rng), ux = std::cos(t), uy = std::sin(t), cx = where(rng), cy = where(rng) - 4;
    const double dx = -uy * 0.5, dy = ux * 0.5;
    const zeph::detect::DetectSampler::Across a = img.AcrossRay(dx, dy, cx, cy, cx + 3 * ux, cy + 3 * uy);
    ASSERT_TRUE(a.lanes);
    for (int n = 1; n <= 4; ++n) {
      double x[4], y[4], got[4];
      for (int k = 0; k < n; ++k) {
        const double s = 0.75 * k + 0.1 * ray / 200.0;
        x[k] = cx + ux * s;
        y[k] = cy + uy * s;
      }
      img.Sum5InsideN(x, y, n, a, got);
      counted += 5 * n;
      for (int k = 0; k < n; ++k) {
        const double plain = DetectPlainSum5(m, x[k], y[k], dx, dy);
        EXPECT_EQ(0, std::memcmp(&got[k], &plain, sizeof plain)) << "ray " << ray << ", " << n << " points, point " << k
                                                                 << ": " << got[k] << " against " << plain;
        const double one = img.Sum5Inside(x[k], y[k], a);
        counted += 5;
        EXPECT_EQ(0, std::memcmp(&one, &plain, sizeof plain)) << "ray " << ray << ", point " << k;
      }
      // The means of a ray's samples at whole steps, positions and all
      // taken in lanes: as a profile reads them one by one.
      const int steps[4] = {3 * ray % 7, 2 + ray % 5, 9, 11};
      const double s0 = 0.1 * ray / 200.0, h = 0.25, sign = ray % 2 ? 1.0 : -1.0;
      double means[4];
      img.RayMeansN(cx, cy, ux, uy, s0, h, steps, n, sign, a, means);
      counted += 5 * n;
      for (int k = 0; k < n; ++k) {
        const double s = s0 + steps[k] * h;
        const double plain = sign * DetectPlainSum5(m, cx + ux * s, cy + uy * s, dx, dy) / 5.0;
        EXPECT_EQ(0, std::memcmp(&means[k], &plain, sizeof plain))
            << "ray " << ray << ", " << n << " means, mean " << k;
      }
    }
    // Three means at fractions of a step (a dot's level inside its edge),
    // positions and all in lanes: as a profile reads each.
    {
      const double s0 = 0.2, h = 0.25 + 0.001 * ray, sign = ray % 2 ? -1.0 : 1.0;
      const double at[3] = {0.37 * (ray % 9), 4.5 + 0.013 * ray, 11.0 - 0.02 * ray};
      double means[3];
      img.RayMeansAt3(cx, cy, ux, uy, s0, h, at, sign, a, means);
      counted += 15;
      for (int k = 0; k < 3; ++k) {
        const double s = s0 + at[k] * h;
        const double plain = sign * DetectPlainSum5(m, cx + ux * s, cy + uy * s, dx, dy) / 5.0;
        EXPECT_EQ(0, std::memcmp(&means[k], &plain, sizeof plain)) << "ray " << ray << ", fraction mean " << k;
      }
    }
    // Single samples along the ray, four at once (not counted).
    const double f[4] = {0.3, 1.1, 1.15, 2.9};
    double along[4];
    img.AtAlong4(cx, cy, ux, uy, f, along);
    for (int k = 0; k < 4; ++k) {
      const double plain = DetectPlainBilinear(m, cx + f[k] * ux, cy + f[k] * uy);
      EXPECT_EQ(0, std::memcmp(&along[k], &plain, sizeof plain)) << "ray " << ray << ", sample " << k;
    }
  }
  // Every sample read counts against the search's budget.
  EXPECT_EQ(counted, img.Samples());
}

// A narrow dot seen steeply (18 x 6.4 px), blurred by 1 px: the outline
// DetectNarrowCentre is asked about, as the search's refinement left it
// (a little off, and rough enough for its own deviation to be measured).
cv::Mat DetTestNarrowDot(zeph::detect::DetectFit* fit) {
  cv::Mat m(100, 120, CV_8U, cv::Scalar(40));
  constexpr int kShift = 4; // sixteenths of a pixel
  cv::ellipse(m, cv::Point(static_cast<int>(60.3 * 16), static_cast<int>(50.7 * 16)), cv::Size(9 * 16, 51), 20.0,
              0.0, 360.0, cv::Scalar(200), cv::FILLED, cv::LINE_AA, kShift);
  cv::GaussianBlur(m, m, cv::Size(0, 0), 1.0);
  fit->e.cx = 60.35;
  fit->e.cy = 50.62;
  fit->e.a = 8.9;
  fit->e.b = 3.25;
  fit->e.angle = 20.5 * kDetTestPi / 180.0;
  fit->cx = fit->e.cx;
  fit->cy = fit->e.cy;
  fit->deviation = 0.08;
  fit->ok = true;
  return m;
}

// The centre of a narrow dot's inner flank, after its own deviation was
// measured along the same rays with the same levels (which it takes as they
// are) or after another outline's: to the bit the centre it finds alone, and
// the samples it counts are the ones it would read alone.
TEST(DetectEdges, ANarrowCentreAfterTheOwnDeviationIsTheCentreAlone) {
  zeph::detect::DetectFit fit;
  const cv::Mat m = DetTestNarrowDot(&fit);
  zeph::detect::DetectEllipse other = fit.e;
  other.cx += 0.25;
  zeph::detect::DetectEllipse beside = fit.e;
  beside.cx += 13;
  beside.cy += 6;
  struct Case {
    int op;
    bool sameOutline;
    std::vector<zeph::detect::DetectEllipse> touching;
  };
  const Case cases[] = {{2, true, {}}, {0, true, {}}, {1, true, {}}, {2, true, {beside}}, {2, false, {}}};
  for (const Case& c : cases) {
    DetectSettings st;
    st.edgeOperator = c.op;
    st.rays = 64;
    st.maxDeviation = 0.05;
    const zeph::detect::DetectSampler first(m), alone(m);
    zeph::detect::DetectFit before = fit;
    if (!c.sameOutline) before.e = other;
    const double own = zeph::detect::DetectOwnDeviation(first, 1.0, st, c.touching, false, before);
    ASSERT_LT(own, before.deviation) << "operator " << c.op << ": its own deviation was not measured";
    zeph::detect::DetectFit after = fit, single = fit;
    const long long firstStart = first.Samples();
    zeph::detect::DetectNarrowCentre(first, 1.0, st, c.touching, false, &after);
    const long long firstRead = first.Samples() - firstStart;
    zeph::detect::DetectNarrowCentre(alone, 1.0, st, c.touching, false, &single);
    ASSERT_NE(single.cx, fit.cx) << "operator " << c.op << ": the inner flank's centre was not taken";
    EXPECT_EQ(0, std::memcmp(&after.cx, &single.cx, sizeof single.cx)) << "operator " << c.op;
    EXPECT_EQ(0, std::memcmp(&after.cy, &single.cy, sizeof single.cy)) << "operator " << c.op;
    EXPECT_EQ(alone.Samples(), firstRead) << "operator " << c.op << ", touching " << c.touching.size();
  }
}

// A dot lit unevenly (brighter by a sixth of its contrast on one side,
// 18 x 12 px, blurred by 1 px), refined with the sub-pixel operator: each
// ray's crossing is sought again at its own level near the first one. The
// outline and the samples read, to the bit, are what the search's walk
// along its rays has always given them (a walk that starts a stretch off,
// or looks at the stretches in another order, reads other samples).
TEST(DetectEdges, AnUnevenlyLitDotRefinesToTheSameOutlineAndSamples) {
  cv::Mat mask(100, 120, CV_8U, cv::Scalar(0));
  cv::ellipse(mask, cv::Point(static_cast<int>(60.4 * 16), static_cast<int>(50.3 * 16)), cv::Size(9 * 16, 6 * 16),
              25.0, 0.0, 360.0, cv::Scalar(255), cv::FILLED, cv::LINE_AA, 4);
  cv::Mat m(mask.size(), CV_8U);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      const double light = 150.0 + 2.5 * (x - 60.4);
      m.at<uint8_t>(y, x) = cv::saturate_cast<uint8_t>(40.0 + mask.at<uint8_t>(y, x) / 255.0 * light);
    }
  cv::GaussianBlur(m, m, cv::Size(0, 0), 1.0);
  DetectSettings st;
  st.edgeOperator = 2;
  st.rays = 64;
  zeph::detect::DetectEllipse start;
  start.cx = 60.0;
  start.cy = 50.0;
  start.a = 8.5;
  start.b = 6.3;
  start.angle = 0.45;
  const zeph::detect::DetectSampler img(m);
  double inside = 0, outside = 0;
  const zeph::detect::DetectFit fit = zeph::detect::DetectRefine(img, start, 1.0, st, &inside, &outside);
  ASSERT_TRUE(fit.ok);
  const double got[6] = {fit.e.cx, fit.e.cy, fit.e.a, fit.e.b, fit.e.angle, fit.deviation};
  const double want[6] = {60.466014800127596, 50.276736222323962, 9.2669734954833984,
                          6.4565601348876953, 0.44887846489394567, 0.051035813265808333};
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(0, std::memcmp(&got[k], &want[k], sizeof got[k])) << "value " << k << ": " << std::setprecision(17)
                                                                   << got[k] << " against " << want[k];
  EXPECT_EQ(4056, img.Samples());
}

// Noisy narrow dots seen steeply (blur 1 to 1.6 px, noise of 4 to 10 grey
// levels, so rays cross the level more than once and walks go past the
// first stretch), through the refinement, the own deviation, the narrow
// centre and the rise, with the sub-pixel and the gradient operator: every
// value and the samples read, to the bit, are what the walks along their
// rays have always given (a stretch's other end that is only counted must
// still count once, and be read where a later look needs it).
TEST(DetectEdges, NoisySteepDotsMeasureTheSameValuesAndSamples) {
  struct Case {
    unsigned seed;
    int op;
    double blur, noise;
    uint64_t hash;
    long long samples;
  };
  const Case cases[] = {
      {1, 2, 1.0, 4.0, 0xbe09ad89615e0315ull, 13402},  {2, 2, 1.6, 10.0, 0x3aae2ce75aa1e009ull, 13892},
      {3, 0, 1.3, 8.0, 0xf77e23bd25996abdull, 27357},  {4, 1, 1.6, 6.0, 0x59fddb80d18d3a81ull, 27002},
      {5, 2, 1.3, 10.0, 0x16cf7f86f981b6a1ull, 12907},
  };
  for (const Case& c : cases) {
    std::mt19937 rng(c.seed);
    std::normal_distribution<double> noise(0.0, c.noise);
    cv::Mat m(90, 110, CV_8U, cv::Scalar(50));
    cv::ellipse(m, cv::Point(static_cast<int>(55.3 * 16), static_cast<int>(45.6 * 16)), cv::Size(10 * 16, 50),
                25.0 + 7 * c.seed, 0.0, 360.0, cv::Scalar(190), cv::FILLED, cv::LINE_AA, 4);
    cv::GaussianBlur(m, m, cv::Size(0, 0), c.blur);
    // Lit unevenly, brighter to the right: the crossings are sought again.
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < m.cols; ++x)
        m.at<uint8_t>(y, x) =
            cv::saturate_cast<uint8_t>(m.at<uint8_t>(y, x) * (1.0 + 0.02 * (x - 55)) + noise(rng));
    DetectSettings st;
    st.edgeOperator = c.op;
    st.rays = 64;
    st.maxDeviation = 0.07;
    zeph::detect::DetectEllipse start;
    start.cx = 55.0;
    start.cy = 46.0;
    start.a = 9.4;
    start.b = 3.5;
    start.angle = (25.0 + 7 * c.seed) * kDetTestPi / 180.0 + 0.05;
    const zeph::detect::DetectSampler img(m);
    double inside = 0, outside = 0;
    zeph::detect::DetectFit fit = zeph::detect::DetectRefine(img, start, 1.0, st, &inside, &outside);
    ASSERT_TRUE(fit.ok) << "seed " << c.seed;
    const double first = fit.deviation;
    fit.deviation = zeph::detect::DetectOwnDeviation(img, 1.0, st, {}, false, fit);
    zeph::detect::DetectNarrowCentre(img, 1.0, st, {}, false, &fit);
    const double rise = zeph::detect::DetectRiseWidth(img, fit.e, 1.0, inside, outside);
    const double values[] = {fit.e.cx, fit.e.cy, fit.e.a, fit.e.b, fit.e.angle, first, fit.deviation,
                             fit.cx,   fit.cy,   inside,  outside, rise};
    uint64_t hash = 1469598103934665603ull;
    for (const double v : values) {
      uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      hash = (hash ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ(c.hash, hash) << "seed " << c.seed << ", operator " << c.op;
    EXPECT_EQ(c.samples, img.Samples()) << "seed " << c.seed << ", operator " << c.op;
  }
}

// A fit's distances of its points, four at a time in lanes: each the
// distance one point alone gets, to the bit, the centre's too (any count
// of points, so the last few go one by one).
TEST(DetectSampling, EllipseDistancesInLanesAreEachPointsToTheBit) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> where(-30.0, 30.0), size(0.5, 40.0), turn(-3.2, 3.2);
  for (int round = 0; round < 200; ++round) {
    zeph::detect::DetectEllipse e;
    e.cx = 100 + where(rng);
    e.cy = 80 + where(rng);
    e.a = size(rng);
    e.b = std::min(e.a, size(rng));
    e.angle = turn(rng);
    std::vector<cv::Point2d> pts;
    for (int k = 0; k < round % 11; ++k) pts.emplace_back(e.cx + where(rng), e.cy + where(rng));
    if (round % 3 == 0 && !pts.empty()) pts[static_cast<size_t>(round) % pts.size()] = cv::Point2d(e.cx, e.cy);
    std::vector<double> got{1.0, 2.0}; // what was there before goes
    zeph::detect::DetectEllipseDistances(e, pts, &got);
    ASSERT_EQ(pts.size(), got.size());
    for (size_t k = 0; k < pts.size(); ++k) {
      const double one = zeph::detect::DetectEllipseDistance(e, pts[k].x, pts[k].y);
      EXPECT_EQ(0, std::memcmp(&got[k], &one, sizeof one))
          << "round " << round << ", point " << k << ": " << got[k] << " against " << one;
    }
  }
}

} // namespace

// Coded dots of 14 px seen at 65 degrees (about 14 x 6 px), blur 0.8: the
// ring's blurred light reaches over the squeezed gap along the minor axis
// onto the dot's outer flank where its segments are filled, and would pull
// the centre towards them. About one ring in thirty is not read (those dots
// are left out); no code reads as another number.
TEST(DetectSteepAccuracy, SmallCodedDotsAt65DegreesCentres) {
  const int w = 900, h = 700;
  const std::vector<PhotoTarget> targets = DetTestGrid(14, 65, 14, 2, w, h);
  PhotoImage img;
  std::vector<PhotoTruth> truth;
  ASSERT_TRUE(DetTestRenderSteep(targets, 0.8, w, h, &img, &truth));
  DetectSettings s = DetTestSteepSettings(4);
  s.codeFirst = 1;
  s.codeLast = 1000;
  s.minDiameter = 5;
  const std::vector<DetectedTarget> found = zeph::detect::ZephDetectTargets(DetTestView(img), s);
  const DetTestMatch m = DetTestCompare(targets, truth, found, w, h);
  ASSERT_GE(m.found, 300);
  EXPECT_LE(m.missed, m.found / 10);
  EXPECT_EQ(m.wrongCode, 0);
  EXPECT_LE(m.Rms(), 0.02);
}


// The local mean is an area resize of the picture to one pixel a 16-pixel
// cell, then blurred: its own sums give the resize's bytes on every size,
// heights the cells do not divide (their rows weighed in part) and small
// ones whose cells are a whole number of rows among them.
TEST(DetectLocalMean, TheAreaResizesBytesOnEverySize) {
  const std::vector<cv::Size> sizes = {{64, 64},   {64, 47},  {160, 200}, {1920, 1080}, {4000, 3000},
                                       {48, 30},   {32, 15},  {32, 17},   {50, 47},     {16, 1}};
  cv::RNG rng(7);
  for (const cv::Size& size : sizes) {
    cv::Mat grey8(size, CV_8U);
    rng.fill(grey8, cv::RNG::UNIFORM, 0, 256);
    zeph::detect::DetectImage image;
    image.data = grey8.data;
    image.width = size.width;
    image.height = size.height;
    image.stride = grey8.step;
    cv::Mat want;
    cv::resize(grey8, want, cv::Size((size.width + 15) / 16, (size.height + 15) / 16), 0, 0, cv::INTER_AREA);
    // No target wider than a pixel: a window of one cell, the cells alone.
    const cv::Mat got = zeph::detect::DetectLocalMean(grey8, image, 0.0, nullptr);
    ASSERT_EQ(got.size(), want.size()) << size;
    EXPECT_EQ(cv::countNonZero(got != want), 0) << size;
  }
}

// The candidates' outlines, traced in bands of rows cut where a row holds
// nothing marked, are the outlines one trace of the whole mask finds: on a
// picture whose width the 16-pixel lanes do not divide, with dots wholly
// in its last few columns (marked one pixel at a time), dots taller than a
// band, and dots whose rows touch, light and dark.
TEST(DetectCandidates, OutlinesTracedInBandsAreTheWholeMasks) {
  for (bool white : {true, false}) {
    const uint8_t paper = white ? 40 : 210, ink = white ? 220 : 30;
    cv::Mat grey8(120, 75, CV_8U, cv::Scalar(paper));
    const cv::Point centres[] = {{72, 6}, {71, 20}, {10, 40}, {30, 40}, {35, 47}, {50, 80}, {72, 100}};
    const int radii[] = {2, 3, 4, 3, 3, 13, 2};
    for (size_t k = 0; k < std::size(centres); ++k) cv::circle(grey8, centres[k], radii[k], cv::Scalar(ink), cv::FILLED);
    const cv::Mat cellMean(8, 5, CV_8U, cv::Scalar(paper));
    std::vector<zeph::detect::DetectCandidate> got;
    zeph::detect::DetectStats stats;
    zeph::detect::DetectCandidates(grey8, cellMean, white, 180.0, 1.0, 3.0, 30.0, false, nullptr, &got, &stats);
    const int half = 90;
    const cv::Mat mask = white ? grey8 > paper + half : grey8 < paper - half;
    std::vector<std::vector<cv::Point>> whole;
    cv::findContours(mask, whole, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
    std::vector<std::pair<double, double>> want, seen;
    for (const auto& c : whole) {
      const cv::Moments mo = cv::moments(c);
      want.emplace_back(mo.m10 / mo.m00, mo.m01 / mo.m00);
    }
    for (const auto& c : got) seen.emplace_back(c.e.cx, c.e.cy);
    std::sort(want.begin(), want.end());
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(want.size(), std::size(centres)) << (white ? "light" : "dark");
    EXPECT_EQ(seen, want) << (white ? "light" : "dark");
  }
}
