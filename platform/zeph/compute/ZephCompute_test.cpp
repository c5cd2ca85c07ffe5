// Accuracy of the measurement computation against synthetic scenes with
// known truth, its failures on degenerate input, and the quality verdicts.
#include "compute/ZephCompute.h"

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephComputeInternal.h"
#include "store/ZephSidecar.h"
#include "compute/ZephSynth.h"
#include "Utils/CommaLocale.h"

namespace zeph {
namespace compute {
namespace {

double Distance(const double* a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// A folder of the test's own under the test temporary folder, removed at
// the end: test cases that run at once write scenes of the same file names.
struct ZephTestFolder {
  ZephTestFolder() {
    std::string pattern = ::testing::TempDir() + "/zeph_compute_XXXXXX";
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ZephTestFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

// Runs the three stages; returns the failing stage's message.
// Orientation and assignment as a measurement runs them; what failed, or
// empty.
std::string OrientAndAssign(Scene& scene) {
  std::string error;
  if (!ZephOrientAll(scene, &error)) return "orient: " + error;
  if (!ZephAssign(scene, &error)) return "assign: " + error;
  return {};
}

std::string Measure(Scene& scene) {
  const std::string failed = OrientAndAssign(scene);
  if (!failed.empty()) return failed;
  std::string error;
  if (!ZephBundle(scene, nullptr, &error)) return "bundle: " + error;
  return {};
}

// The true number of an object point, from the labels of its observations;
// -1 when they disagree (a wrong assignment).
int TrueNumber(const SynthScene& s, const Scene& scene, int number) {
  int truth = 0;
  for (size_t v = 0; v < scene.views.size(); ++v)
    for (const Target& t : scene.views[v].targets) {
      if (t.point != number) continue;
      const int n = t.coded ? t.number : s.uncodedLabels[v].at(t.number);
      if (truth && truth != n) return -1;
      truth = n;
    }
  return truth;
}

// The true numbers of the scene's uncoded points, each point checked to be
// made of one true point's rays and no true point to come out twice.
std::set<int> UncodedTruths(const SynthScene& s, const Scene& scene) {
  std::set<int> truths;
  for (const auto& [number, p] : scene.points) {
    if (p.coded) continue;
    const int truth = TrueNumber(s, scene, number);
    EXPECT_GT(truth, 0) << "point " << number << " is made of rays of different points";
    EXPECT_TRUE(truth <= 0 || truths.insert(truth).second) << "point " << truth << " came out twice";
  }
  return truths;
}

TEST(ZephCompute, SyntheticSceneIsRecoveredToTheAccuracyTheNoiseAllows) {
  SynthOptions o; // 12 images, 30 + 20 + 4 coded and 50 uncoded points, 0.1 px
  SynthScene s = ZephSynthesize(o);
  Scene& scene = s.scene;
  ASSERT_EQ(Measure(scene), "");

  for (size_t v = 0; v < scene.views.size(); ++v) {
    ASSERT_TRUE(scene.views[v].oriented) << v;
    const Pose& p = scene.views[v].pose;
    EXPECT_LT(std::hypot(p.x - s.poses[v].x, p.y - s.poses[v].y, p.z - s.poses[v].z), 0.5) << v;
    EXPECT_NEAR(p.kappa, s.poses[v].kappa, 2e-4) << v;
    EXPECT_LT(scene.views[v].sigma, 0.2) << v;
  }

  // Every object point is a true point, every assignment consistent.
  int uncoded = 0;
  double sum2 = 0, ratio2 = 0;
  int n = 0;
  for (const auto& [number, p] : scene.points) {
    const int truth = TrueNumber(s, scene, number);
    ASSERT_GT(truth, 0) << "point " << number << " mixes targets of different points";
    if (!p.coded) ++uncoded;
    if (p.control) continue;
    const double e = Distance(p.xyz, s.points.at(truth));
    EXPECT_LT(e, 0.1) << number;
    ASSERT_NE(p.sigma[0], kUndefined);
    const double sigma = std::sqrt(p.sigma[0] * p.sigma[0] + p.sigma[1] * p.sigma[1] + p.sigma[2] * p.sigma[2]);
    sum2 += e * e;
    ratio2 += (e / sigma) * (e / sigma);
    ++n;
  }
  EXPECT_GE(uncoded, 45); // of 50, some are seen in fewer than three images
  ASSERT_GT(n, 60);
  EXPECT_LT(std::sqrt(sum2 / n), 0.04); // about 0.1 px * 2200 / 24 * 5 um / sqrt(rays)
  // The stated deviations describe the errors (they hold the orientations,
  // so they may be somewhat optimistic).
  EXPECT_LT(std::sqrt(ratio2 / n), 2.5);
  EXPECT_GT(std::sqrt(ratio2 / n), 0.4);

  // Sigma 0 estimates the noise: 0.1 px of 5 um.
  const double noise = o.noise * s.camera.PixelWidth();
  EXPECT_NEAR(scene.quality.sigma0 / noise, 1.0, 0.15) << scene.quality.sigma0;
  EXPECT_GT(scene.iterations, 0);

  for (const ScaleBar& b : scene.scales) {
    ASSERT_NE(b.measured, kUndefined) << b.name;
    EXPECT_LT(std::fabs(b.deviation), 0.05) << b.name;
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NE(scene.quality.median[k], kUndefined);
    EXPECT_GE(scene.quality.rms[k], scene.quality.median[k] * 0.5);
  }
  EXPECT_EQ(scene.quality.coded, 54);
  EXPECT_EQ(scene.quality.uncoded, uncoded);
  EXPECT_EQ(scene.quality.overall, kNotChecked); // no criterion switched on: nothing passed
  EXPECT_NE(scene.protocol.find("Sigma 0"), std::string::npos);

  // Residuals: every used observation has one, of the size of the noise.
  int used = 0;
  for (const View& v : scene.views)
    for (const Target& t : v.targets)
      if (t.used) {
        ++used;
        EXPECT_LT(std::hypot(t.residualX, t.residualY), 1.0);
      }
  EXPECT_GT(used, 600);
}

// Many images, every point in every image, 1 px noise, only the reference
// points coded: the scene where narrow starting pairs used to split points
// and chance triples made ghosts.
SynthOptions CrowdedScene() {
  SynthOptions o;
  o.images = 24;
  o.reference = 12;
  o.coded = 0;
  o.uncoded = 200;
  o.noise = 1.0;
  o.seed = 11;
  o.everyPointInEveryImage = true;
  o.perturbCamera = true;
  for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = true;
  return o;
}

double RmsError(const SynthScene& s, const Scene& scene, std::map<int, int>* truthOf = nullptr) {
  double sum = 0;
  int n = 0;
  for (const auto& [number, p] : scene.points) {
    const int truth = truthOf ? truthOf->at(number) : number;
    if (!s.points.count(truth)) continue;
    sum += std::pow(Distance(p.xyz, s.points.at(truth)), 2);
    ++n;
  }
  return n ? std::sqrt(sum / n) : kUndefined;
}

// A host may run with a decimal comma (Qt adopts the user's locale): the
// protocol's numbers keep their dot, fixed and exponent forms alike.
TEST(ZephCompute, TheProtocolWritesItsNumbersWithADotUnderACommaLocale) {
  SynthOptions o;
  o.uncoded = 0;
  SynthScene s = ZephSynthesize(o);
  {
    const TestSupport::CommaNumericLocale comma;
    ASSERT_TRUE(comma.active()) << comma.why();
    ASSERT_EQ(Measure(s.scene), "");
  }
  const std::string& protocol = s.scene.protocol;
  EXPECT_NE(protocol.find("Sigma 0 [mm]: 0."), std::string::npos) << protocol;
  const size_t a1 = protocol.find("A1 = ");
  ASSERT_NE(a1, std::string::npos) << protocol;
  const std::string a1Text = protocol.substr(a1 + 5, protocol.find_first_of(" \n", a1 + 5) - a1 - 5);
  EXPECT_NE(a1Text.find('.'), std::string::npos) << a1Text; // "%.6e"
  EXPECT_NE(a1Text.find('e'), std::string::npos) << a1Text;
  for (size_t at = protocol.find(','); at != std::string::npos; at = protocol.find(',', at + 1))
    ASSERT_FALSE(at > 0 && std::isdigit(static_cast<unsigned char>(protocol[at - 1])) &&
                 std::isdigit(static_cast<unsigned char>(protocol[at + 1])))
        << protocol.substr(at < 40 ? 0 : at - 40, 80);
}

TEST(ZephCompute, UncodedTargetsOfManyImagesAtOnePixelAreAssignedWithoutSplitsOrGhosts) {
  SynthOptions o = CrowdedScene();
  SynthScene s = ZephSynthesize(o);
  for (const View& v : s.scene.views) ASSERT_EQ(v.targets.size(), s.points.size()); // every point everywhere
  s.scene.settings.assignLimit = 200; // the demo template's setting
  ASSERT_EQ(Measure(s.scene), "");
  const Scene& scene = s.scene;
  EXPECT_LE(scene.quality.uncoded, o.uncoded + o.uncoded / 100);
  EXPECT_GE(scene.quality.uncoded, o.uncoded - o.uncoded / 100);
  std::map<int, int> truthOf;
  for (const auto& [number, p] : scene.points) {
    const int truth = p.coded ? number : TrueNumber(s, scene, number);
    ASSERT_GT(truth, 0) << "point " << number << " is made of rays of different points";
    truthOf[number] = truth;
    const double sigma = std::sqrt(p.sigma[0] * p.sigma[0] + p.sigma[1] * p.sigma[1] + p.sigma[2] * p.sigma[2]);
    if (p.control) continue;
    EXPECT_LE(Distance(p.xyz, s.points.at(truth)), 5 * sigma) << number;
  }
  EXPECT_EQ(scene.quality.rejected, 0);
  EXPECT_EQ(scene.quality.overall, kNotChecked); // nothing switched on, nothing warns

  // The same scene and noise with every target coded.
  o.uncodedAsCoded = true;
  SynthScene coded = ZephSynthesize(o);
  ASSERT_EQ(Measure(coded.scene), "");
  EXPECT_EQ(coded.scene.points.size(), scene.points.size());
  EXPECT_NEAR(RmsError(s, scene, &truthOf) / RmsError(coded, coded.scene), 1.0, 0.1);
}

// The dense plate: targets anywhere on a curved plate, neighbours often
// closer than the rays' tolerance allows to tell apart, a camera constant 2 %
// off. Chance rays used to meet far off the plate into ghost points that took
// targets from their true points, which then came out twice.
TEST(ZephCompute, UncodedTargetsOnADensePlateGiveEveryPointOnceAsAccurateAsCodedOnes) {
  struct Case {
    int images, points;
    double noise;
  };
  // Small enough for the sanitizer build; the benchmark measures 60 x 3,000
  // and the variants (12 x 2,000 at 1 px broke the same way).
  for (const Case& c : {Case{8, 1000, 1.5}}) {
    SCOPED_TRACE(std::to_string(c.images) + " x " + std::to_string(c.points) + " at " + std::to_string(c.noise));
    SynthOptions o;
    o.densePlate = true;
    o.images = c.images;
    o.reference = 12;
    o.coded = 0;
    o.scaleBars = 0;
    o.uncoded = c.points;
    o.noise = c.noise;
    o.seed = 11;
    o.perturbCamera = true;
    o.cameraError = 0.02;
    for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = true;
    SynthScene s = ZephSynthesize(o);
    for (const View& v : s.scene.views) ASSERT_EQ(v.targets.size(), s.points.size());
    s.scene.settings.assignLimit = 200;
    ASSERT_EQ(Measure(s.scene), "");
    const Scene& scene = s.scene;
    std::map<int, int> truthOf;
    std::set<int> truths;
    double farthest = 0;
    for (const auto& [number, p] : scene.points) {
      const int truth = p.coded ? number : TrueNumber(s, scene, number);
      ASSERT_GT(truth, 0) << "point " << number << " is made of rays of different points";
      EXPECT_TRUE(truths.insert(truth).second) << "point " << truth << " came out twice";
      truthOf[number] = truth;
      farthest = std::max(farthest, Distance(p.xyz, s.points.at(truth)));
    }
    EXPECT_GE(scene.quality.uncoded * 100, c.points * 99);
    EXPECT_LT(farthest, 5.0);

    o.uncodedAsCoded = true;
    SynthScene coded = ZephSynthesize(o);
    ASSERT_EQ(Measure(coded.scene), "");
    EXPECT_LT(RmsError(s, scene, &truthOf) / RmsError(coded, coded.scene), 1.1);
  }
}

// The plate with every second uncoded point placed beside the one before
// it, `twin` millimetres apart in a random direction.
SynthOptions TwinPlate(int points, double twinMin, double twinMax) {
  SynthOptions o;
  o.densePlate = true;
  o.images = 12;
  o.reference = 12;
  o.coded = 0;
  o.scaleBars = 0;
  o.uncoded = points;
  o.noise = 1.0;
  o.seed = 5;
  o.plateSpacing = 20.0; // room for the twins
  o.twinMin = twinMin;
  o.twinMax = twinMax;
  o.perturbCamera = true;
  o.cameraError = 0.02;
  for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = true;
  return o;
}

// Twins 3 to 7 mm apart on the plate, seen in `images` images with `noise`
// pixels of image noise.
SynthOptions TwinsThreeToSeven(int points, int images, double noise, unsigned long long seed) {
  SynthOptions o = TwinPlate(points, 3.0, 7.0);
  o.images = images;
  o.noise = noise;
  o.seed = seed;
  return o;
}

// Oriented, assigned and adjusted, the targets left out given out after
// the adjustment.
void OrientAssignAndAdjust(Scene* scene) {
  ASSERT_EQ(OrientAndAssign(*scene), "");
  std::string error;
  ASSERT_TRUE(ZephBundle(*scene, nullptr, &error, /*assignLeftOut=*/true)) << error;
}

// Targets 6 to 8 mm apart (some 6 to 13 px in the images, closer where the
// plate is seen obliquely) are seen apart: two points each, every target on
// its own point, nothing dropped, and a green verdict.
TEST(ZephCompute, PairsOfTargetsSixToEightMillimetresApartAreTwoPointsEach) {
  const SynthOptions o = TwinPlate(600, 6.0, 8.0);
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.checkPointCount = true;
  ASSERT_EQ(Measure(s.scene), "");
  const Scene& scene = s.scene;
  std::map<int, const ObjectPoint*> byTruth;
  for (const auto& [number, p] : scene.points) {
    if (p.coded) continue;
    const int truth = TrueNumber(s, scene, number);
    ASSERT_GT(truth, 0) << "point " << number << " is made of rays of different points";
    EXPECT_TRUE(byTruth.emplace(truth, &p).second) << "point " << truth << " came out twice";
  }
  EXPECT_EQ(static_cast<int>(byTruth.size()), o.uncoded);
  // Each pair as far apart as it is, within what its points' deviations
  // allow (the whole scene may sit a little off: twelve images, 1 px).
  auto spread = [](const ObjectPoint* p) {
    return std::sqrt(p->sigma[0] * p->sigma[0] + p->sigma[1] * p->sigma[1] + p->sigma[2] * p->sigma[2]);
  };
  for (int n = 5001; n + 1 <= 5000 + o.uncoded; n += 2) {
    const ObjectPoint* a = byTruth[n];
    const ObjectPoint* b = byTruth[n + 1];
    ASSERT_TRUE(a && b) << n;
    ASSERT_NE(a->sigma[0], kUndefined);
    const std::array<double, 3> at = {a->xyz[0], a->xyz[1], a->xyz[2]};
    EXPECT_NEAR(Distance(b->xyz, at), Distance(s.points.at(n).data(), s.points.at(n + 1)),
                5.0 * std::hypot(spread(a), spread(b)))
        << n;
  }
  EXPECT_EQ(scene.quality.droppedPoints, 0);
  EXPECT_EQ(scene.quality.checks[kCheckUncoded], kPassedGreen);
  EXPECT_EQ(scene.quality.overall, kPassedGreen);
  // Up to 1 % of the uncoded points dropped is no warning yet; more is.
  s.scene.droppedPoints = o.uncoded / 99;
  ZephEvaluate(s.scene);
  EXPECT_EQ(s.scene.quality.overall, kPassedGreen);
  s.scene.droppedPoints = o.uncoded / 99 + 1;
  ZephEvaluate(s.scene);
  EXPECT_EQ(s.scene.quality.overall, kPassedYellow);
  // Nor are points missing for both reasons, each share under 1 % but
  // together above it.
  s.scene.droppedPoints = o.uncoded / 99;
  s.scene.rejectedPoints = (o.uncoded + 54) / 150;
  ZephEvaluate(s.scene);
  ASSERT_LE(ZephDroppedShare(s.scene.quality), 0.01);
  ASSERT_LE(ZephRejectedPointShare(s.scene.quality), kRejectedPointsWarning);
  EXPECT_EQ(s.scene.quality.overall, kPassedYellow);
}

// Twins 4 to 6 mm apart project a few pixels apart in some images: the
// assignment leaves their targets out there (either could be either
// point's). Once adjusted, the points take the targets whose pairing is
// clear; every target on its own point, no point twice.
TEST(ZephCompute, TargetsLeftOutAsAmbiguousGoToTheAdjustedPointsTheyClearlyBelongTo) {
  const SynthOptions o = TwinPlate(200, 4.0, 6.0);
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(OrientAndAssign(s.scene), "");
  std::string error;
  auto leftOut = [](const Scene& scene) {
    int n = 0;
    for (const View& v : scene.views)
      for (const Target& t : v.targets) n += !t.coded && t.point == kNoPoint ? 1 : 0;
    return n;
  };
  const int before = leftOut(s.scene);
  const size_t points = s.scene.points.size();
  ASSERT_GT(before, 50);
  Scene plain = s.scene;
  ASSERT_TRUE(ZephBundle(plain, nullptr, &error)) << error;
  EXPECT_EQ(leftOut(plain), before); // only when asked
  ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error, true)) << error;
  const Scene& scene = s.scene;
  const int after = leftOut(scene);
  EXPECT_LE(after, before - before / 20);
  EXPECT_EQ(scene.points.size(), points);
  const std::set<int> truths = UncodedTruths(s, scene);
  EXPECT_EQ(scene.quality.rejected, 0);
  EXPECT_NE(scene.protocol.find("given to their points after the adjustment"), std::string::npos);
}

// Targets a few tenths of a millimetre apart overlap in every image: the
// points are truly ambiguous. They are left out, but counted: the quality
// figures and the verdict say that points are missing.
TEST(ZephCompute, PointsNoImageTellsApartAreDroppedAndCountedAgainstTheVerdict) {
  const SynthOptions o = TwinPlate(200, 0.1, 0.3);
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.checkPointCount = true;
  ASSERT_EQ(Measure(s.scene), "");
  const Scene& scene = s.scene;
  for (const auto& [number, p] : scene.points)
    if (!p.coded) ASSERT_GT(TrueNumber(s, scene, number), 0) << number;
  // A hundred pairs: each point measured (one of a pair at most) or counted
  // as left out, both of a pair when neither is measured.
  EXPECT_EQ(scene.quality.droppedPoints + scene.quality.uncoded, o.uncoded);
  EXPECT_GT(scene.quality.droppedPoints, 100);
  EXPECT_GT(ZephDroppedShare(scene.quality), 0.01);
  EXPECT_EQ(scene.quality.checks[kCheckUncoded], kPassedYellow);
  EXPECT_EQ(scene.quality.overall, kPassedYellow);
  EXPECT_NE(scene.protocol.find("points are missing"), std::string::npos);
  // Switched off, the overall verdict still warns.
  s.scene.settings.checkPointCount = false;
  ZephEvaluate(s.scene);
  EXPECT_EQ(s.scene.quality.overall, kPassedYellow);
}

// Crowded twins at 1 and 1.5 px of noise: whatever the assignment cannot
// measure, the verdict's count of points left out is the number of true
// points missing from the result, and no point is made of two.
TEST(ZephCompute, TheCountOfPointsLeftOutIsThePointsMissing) {
  struct Case {
    double twinMin, twinMax, noise;
  };
  const Case cases[] = {{1.0, 3.0, 1.0}, {3.0, 5.0, 1.0}, {5.0, 7.0, 1.5}, {2.0, 4.0, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.twinMin) + " to " + std::to_string(c.twinMax) + " mm at " +
                 std::to_string(c.noise) + " px");
    SynthOptions o = TwinPlate(120, c.twinMin, c.twinMax);
    o.noise = c.noise;
    SynthScene s = ZephSynthesize(o);
    ASSERT_EQ(Measure(s.scene), "");
    const std::set<int> truths = UncodedTruths(s, s.scene);
    const int missing = o.uncoded - static_cast<int>(truths.size());
    EXPECT_EQ(s.scene.quality.droppedPoints, missing);
    if (ZephDroppedShare(s.scene.quality) > 0.01)
      EXPECT_NE(s.scene.protocol.find("Warning: " + std::to_string(missing) + " of " + std::to_string(o.uncoded) +
                                      " uncoded points were left out"),
                std::string::npos)
          << s.scene.protocol;
  }
}

// Twins 2 to 4 mm apart at 1 px, every point in every one of 16 images, a
// scale bar and the camera known: now and then the noise pushes a
// dot's target beside its twin's projection. No pairing an image cannot
// decide gives a point its twin's target: not a target a neighbour without
// one there may own while the point's own lies beside it (seed 4, "Fast"),
// nor one of two overlapping dots whose nearer went to a point that does
// not settle on it (seed 6, with the limit and without).
// No point holds rays of two dots; what goes is counted as left out in
// the protocol's warning, once: twins that both went, where the first
// takes the other's targets as its hidden twin's, count two (seeds 5 and 6
// counted one or two more).
TEST(ZephCompute, TwinsTwoToFourMillimetresApartAtOnePixelGiveNoPointOfTwoDots) {
  struct Case {
    unsigned long long seed;
    int limit;
  };
  for (const Case& c : {Case{4, 40}, Case{5, 0}, Case{6, 0}, Case{6, 40}}) {
    SCOPED_TRACE("seed " + std::to_string(c.seed) + ", limit " + std::to_string(c.limit));
    SynthOptions o = TwinPlate(400, 2.0, 4.0);
    o.images = 16;
    o.seed = c.seed;
    o.everyPointInEveryImage = true;
    o.perturbCamera = false;
    o.cameraError = 0;
    o.scaleBars = 1;
    for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = false;
    SynthScene s = ZephSynthesize(o);
    s.scene.settings.assignLimit = c.limit;
    ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
    const std::set<int> truths = UncodedTruths(s, s.scene); // fails on a point of two dots
    const int missing = o.uncoded - static_cast<int>(truths.size());
    EXPECT_GT(static_cast<int>(truths.size()), o.uncoded / 3);
    const int counted = s.scene.quality.droppedPoints;
    EXPECT_EQ(counted, missing);
    const std::string warning = "Warning: " + std::to_string(counted) + " of " +
                                std::to_string(s.scene.quality.uncoded + counted) + " uncoded points were left out";
    EXPECT_NE(s.scene.protocol.find(warning), std::string::npos) << s.scene.protocol;
  }
}

// Pairs 3 to 7 mm apart at 1.5 px: where one of a pair is left out, the
// other takes none of its targets (not where its own target lies beyond the
// gate, nor after the adjustment), and every point left out is counted,
// twins both left out twice (seed 4: three such pairs were counted once).
// Pairs 3 to 7 mm apart at 1.5 px, the targets left out given out after
// the adjustment: a point that goes then counts among the points left out,
// twice where its twin was never a point and leaves a free target beside it
// in its images (seed 11: one such pair was counted once), and two points
// that went side by side count no more than the points their targets make
// (seed 14: a first version counted four too many).
TEST(ZephCompute, PointsThatGoOnceAdjustedAreCountedWithTheirHiddenTwins) {
  for (unsigned long long seed : {11ULL, 14ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SynthOptions o = TwinsThreeToSeven(300, 24, 1.5, seed);
    SynthScene s = ZephSynthesize(o);
    ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
    const std::set<int> truths = UncodedTruths(s, s.scene);
    EXPECT_EQ(s.scene.quality.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
  }
}

// Pairs 3 to 7 mm apart: the targets of a twin lay, in every image, within
// the wide first gate of its neighbour's rough first place, so none of them
// started a point; once the camera is adjusted and the tolerance narrows
// they lie apart from it in most images. The twin is started then, or
// counted where it cannot be told apart: the count of points left out is
// the points missing (these seeds left such a twin neither measured nor
// counted, 40 images at 1 px among them, as a measurement through the host
// interface met it).
TEST(ZephCompute, ATwinStartedNowhereBesideItsNeighboursFirstPlaceIsNotLost) {
  struct Case {
    int images;
    double noise;
    unsigned long long seed;
  };
  const Case cases[] = {{12, 1.5, 6}, {24, 1.5, 4}, {40, 1.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.images) + " images at " + std::to_string(c.noise) + " px, seed " +
                 std::to_string(c.seed));
    const SynthOptions o = TwinsThreeToSeven(200, c.images, c.noise, c.seed);
    SynthScene s = ZephSynthesize(o);
    ASSERT_EQ(OrientAndAssign(s.scene), "");
    const std::set<int> truths = UncodedTruths(s, s.scene);
    EXPECT_EQ(s.scene.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
  }
}

TEST(ZephCompute, APointLeftOutKeepsItsTargetsFromItsNeighbour) {
  for (unsigned long long seed : {2ULL, 4ULL, 5ULL, 6ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SynthOptions o = TwinsThreeToSeven(300, 24, 1.5, seed);
    SynthScene s = ZephSynthesize(o);
    ASSERT_EQ(Measure(s.scene), "");
    const std::set<int> truths = UncodedTruths(s, s.scene);
    EXPECT_GT(o.uncoded - static_cast<int>(truths.size()), 50); // a crowd where many are left out
    EXPECT_EQ(s.scene.quality.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
  }
}

// Pairs 3 to 7 mm apart at 1.5 px where, in an image that sees a pair
// nearly in line, the noise makes the swapped pairing the cheaper one: the
// two keep their own targets there or go without (the pairing must win by
// more than chance gives over a few thousand close pairs), also when the
// targets left out are given out after the adjustment.
TEST(ZephCompute, NeighboursKeepTheirOwnTargetsWhereTheNoiseFavoursASwap) {
  for (unsigned long long seed : {12ULL, 13ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const SynthOptions o = TwinsThreeToSeven(300, 24, 1.5, seed);
    SynthScene s = ZephSynthesize(o);
    ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
    const std::set<int> truths = UncodedTruths(s, s.scene);
    EXPECT_GT(truths.size(), 150u);
  }
}

// Pairs 3 to 7 mm apart at 1.5 px where, in one image, the noise carries
// each of a pair's targets past the other's projection: one point's own
// target lies beyond its gate there, so the swap shows only as the other
// point taking it and the first going without. That half swap weighs as the
// swap does, at its full cost: both go without in that image. Once
// adjusted, the two project about 1.5 tolerances apart there, and
// the targets left out are not given to them swapped either: no point ends
// holding its neighbour's target, and the points left out are counted.
TEST(ZephCompute, NeighboursGoWithoutWhereOneHalfOfTheirSwapLiesBeyondTheGate) {
  for (const auto& [images, seed] : {std::pair<int, unsigned long long>{24, 8}, {40, 2}}) {
    SCOPED_TRACE(std::to_string(images) + " images, seed " + std::to_string(seed));
    const SynthOptions o = TwinsThreeToSeven(200, images, 1.5, seed);
    SynthScene s = ZephSynthesize(o);
    ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
    const std::set<int> truths = UncodedTruths(s, s.scene);
    EXPECT_GT(truths.size(), 140u);
    EXPECT_EQ(s.scene.quality.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
  }
}

// Pairs 3 to 5 mm apart at 1.5 px, one of a pair left out and the other
// holding the left-out one's target in a third of its images (what the
// assignment made of such pairs on large scenes: the rays of the one from
// some images and of the other from the rest meet as one point's, and no
// residual shows it). Once adjusted, the point keeps none of them: a target
// beside a target no point holds is taken from it, or the point goes, and
// the points left out are counted.
TEST(ZephCompute, APointHoldingItsLeftOutNeighboursTargetsDoesNotKeepThem) {
  SynthOptions o = TwinPlate(80, 3.0, 5.0);
  o.noise = 1.5;
  SynthScene s = ZephSynthesize(o);
  Scene& scene = s.scene;
  ASSERT_EQ(OrientAndAssign(scene), "");
  // A pair both of whose points were found: their numbers by true number.
  std::map<int, int> pointOf;
  for (const auto& [number, p] : scene.points)
    if (!p.coded && TrueNumber(s, scene, number) > 0) pointOf[TrueNumber(s, scene, number)] = number;
  int a = 0;
  for (int n = 5001; n < 5000 + o.uncoded && !a; n += 2)
    if (pointOf.count(n) && pointOf.count(n + 1)) a = n;
  ASSERT_GT(a, 0);
  const int pa = pointOf[a], pb = pointOf[a + 1];
  // b left out (counted, its targets free), a given b's target in every
  // third image where it holds its own.
  scene.droppedAt.push_back({scene.points[pb].xyz[0], scene.points[pb].xyz[1], scene.points[pb].xyz[2]});
  scene.points.erase(pb);
  ++scene.droppedPoints;
  int swapped = 0, seen = 0;
  for (size_t v = 0; v < scene.views.size(); ++v) {
    Target* own = nullptr;
    Target* other = nullptr;
    for (Target& t : scene.views[v].targets) {
      if (t.point == pb) t.point = kNoPoint;
      if (!t.coded && s.uncodedLabels[v].at(t.number) == a && t.point == pa) own = &t;
      if (!t.coded && s.uncodedLabels[v].at(t.number) == a + 1) other = &t;
    }
    if (own && other && seen++ % 3 == 0) {
      own->point = kNoPoint;
      other->point = pa;
      ++swapped;
    }
  }
  ASSERT_GE(swapped, 2);
  std::string error;
  ASSERT_TRUE(ZephBundle(scene, nullptr, &error, /*assignLeftOut=*/true)) << error;
  int astray = 0;
  for (size_t v = 0; v < scene.views.size(); ++v)
    for (const Target& t : scene.views[v].targets)
      astray += !t.coded && t.point == pa && s.uncodedLabels[v].at(t.number) != a;
  EXPECT_EQ(astray, 0);
  const std::set<int> truths = UncodedTruths(s, scene);
  EXPECT_EQ(scene.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
}

// A pair of twins in one image as adjusted: their own targets there (by
// the truth), the points, and how much less their pairing costs than the
// swap (pixels squared, from the adjusted projections), when nothing else,
// target or projection, lies within `alone` pixels of the four.
struct TwinsInImage {
  size_t view = 0, targetA = 0, targetB = 0;
  int pointA = 0, pointB = 0;
  double lead = 0;
  std::array<double, 2> atA{}, atB{};
};

std::vector<TwinsInImage> TwinsStandingAlone(const SynthScene& s, const Scene& scene, double alone) {
  std::map<int, int> pointOf;
  for (const auto& [number, p] : scene.points)
    if (!p.coded && TrueNumber(s, scene, number) > 0) pointOf[TrueNumber(s, scene, number)] = number;
  std::vector<TwinsInImage> found;
  for (size_t v = 0; v < scene.views.size(); ++v) {
    const View& view = scene.views[v];
    if (!view.oriented) continue;
    std::vector<std::array<double, 2>> at;
    std::map<int, size_t> atOf;
    for (const auto& [number, p] : scene.points) {
      double x, y;
      if (!p.coded && ZephProjectPoint(scene.cameras[view.camera], view.pose, p.xyz, &x, &y)) {
        atOf[number] = at.size();
        at.push_back({x, y});
      }
    }
    std::map<int, size_t> ownOf; // true number -> target
    for (size_t k = 0; k < view.targets.size(); ++k)
      if (!view.targets[k].coded) ownOf[s.uncodedLabels[v].at(view.targets[k].number)] = k;
    for (int n = 5001; n < 5000 + static_cast<int>(s.points.size()); n += 2) {
      if (!pointOf.count(n) || !pointOf.count(n + 1) || !ownOf.count(n) || !ownOf.count(n + 1)) continue;
      TwinsInImage w;
      w.view = v;
      w.pointA = pointOf[n];
      w.pointB = pointOf[n + 1];
      w.targetA = ownOf[n];
      w.targetB = ownOf[n + 1];
      if (!atOf.count(w.pointA) || !atOf.count(w.pointB)) continue;
      w.atA = at[atOf[w.pointA]];
      w.atB = at[atOf[w.pointB]];
      const Target& ta = view.targets[w.targetA];
      const Target& tb = view.targets[w.targetB];
      auto d2 = [](const Target& t, const std::array<double, 2>& p) {
        return (t.x - p[0]) * (t.x - p[0]) + (t.y - p[1]) * (t.y - p[1]);
      };
      const std::array<double, 2> ends[4] = {w.atA, w.atB, {ta.x, ta.y}, {tb.x, tb.y}};
      bool crowded = false;
      for (size_t k = 0; k < view.targets.size() && !crowded; ++k)
        if (!view.targets[k].coded && k != w.targetA && k != w.targetB)
          for (const auto& e : ends) crowded = crowded || d2(view.targets[k], e) < alone * alone;
      for (const auto& [number, i] : atOf)
        if (number != w.pointA && number != w.pointB)
          for (const auto& e : ends)
            crowded = crowded || std::hypot(at[i][0] - e[0], at[i][1] - e[1]) < alone;
      for (const auto& x : scene.droppedAt) {
        double px, py;
        if (ZephProjectPoint(scene.cameras[view.camera], view.pose, x.data(), &px, &py))
          for (const auto& e : ends) crowded = crowded || std::hypot(px - e[0], py - e[1]) < alone;
      }
      if (crowded) continue;
      w.lead = d2(ta, w.atB) + d2(tb, w.atA) - d2(ta, w.atA) - d2(tb, w.atB);
      found.push_back(w);
    }
  }
  return found;
}

// Pairs 3 to 7 mm apart at 1 px in 40 images, measured: in an image where a pair's two
// targets lie alone beside its two projections, the pairing tells them
// apart clearly when it costs some twenty squared noises less than the
// swap, and the adjustment's assignment leaves out many such pairs (its
// margins weigh each target alone, by its tolerance). Freed there, they go
// back to their own points once adjusted, by the pairing; where their
// targets lie in between, or a stray target beside them, they stay out.
TEST(ZephCompute, TwinsAloneBesideTheirTargetsTakeThemByTheirClearPairing) {
  const SynthOptions o = TwinsThreeToSeven(200, 40, 1.0, 3);
  SynthScene s = ZephSynthesize(o);
  ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
  Scene& scene = s.scene;
  const std::set<int> truths = UncodedTruths(s, scene);
  EXPECT_EQ(scene.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
  const std::vector<TwinsInImage> twins = TwinsStandingAlone(s, scene, 6.0);
  // Pairs whose pairing leads by 20 squared noises: hardly any left out
  // (the assignment's margins alone left out some hundred of 3,500).
  int clear = 0, clearOut = 0;
  // Held pairs projecting within 4 px of each other (beside each other in
  // the gate), the pairing ahead by 24.
  std::vector<TwinsInImage> clearest;
  for (const TwinsInImage& w : twins) {
    const std::vector<Target>& targets = scene.views[w.view].targets;
    const int a = targets[w.targetA].point, b = targets[w.targetB].point;
    if (w.lead < 20) continue;
    ++clear;
    clearOut += a == kNoPoint && b == kNoPoint;
    if (a == w.pointA && b == w.pointB && w.lead >= 24 && std::hypot(w.atA[0] - w.atB[0], w.atA[1] - w.atB[1]) < 4 &&
        (clearest.empty() || clearest.back().view != w.view) && clearest.size() < 12)
      clearest.push_back(w);
  }
  EXPECT_GT(clear, 100);
  EXPECT_LE(clearOut * 200, clear);
  EXPECT_NE(scene.protocol.find("by the pairing that fits clearly best"), std::string::npos);
  ASSERT_GE(clearest.size(), 4u);

  // The step alone on the adjusted scene: freed, the clearest pairs take
  // their own targets back, and the targets given are named; whatever else
  // it gives goes to its own point too.
  std::map<int, int> truthOf;
  for (const auto& [number, p] : scene.points)
    if (!p.coded) truthOf[number] = TrueNumber(s, scene, number);
  auto ownPoints = [&](const Scene& x, const std::vector<std::pair<size_t, size_t>>& given) {
    int astray = 0;
    for (const auto& [v, k] : given) {
      const Target& t = x.views[v].targets[k];
      astray += t.point == kNoPoint || s.uncodedLabels[v].at(t.number) != truthOf[t.point];
    }
    return astray;
  };
  Scene freed = scene;
  for (const TwinsInImage& w : clearest)
    freed.views[w.view].targets[w.targetA].point = freed.views[w.view].targets[w.targetB].point = kNoPoint;
  Scene back = freed;
  std::vector<std::pair<size_t, size_t>> given;
  EXPECT_GE(ZephAssignJointly(back, &given), static_cast<int>(2 * clearest.size()));
  std::set<std::pair<size_t, size_t>> named(given.begin(), given.end());
  EXPECT_EQ(named.size(), given.size());
  for (const TwinsInImage& w : clearest) {
    EXPECT_EQ(back.views[w.view].targets[w.targetA].point, w.pointA) << w.view;
    EXPECT_EQ(back.views[w.view].targets[w.targetB].point, w.pointB) << w.view;
    EXPECT_TRUE(named.count({w.view, w.targetA}) && named.count({w.view, w.targetB})) << w.view;
  }
  EXPECT_EQ(ownPoints(back, given), 0);

  // Targets in between the two projections (either pairing fits alike), or
  // a stray target beside them: that pair stays without, the others not.
  Scene doubtful = freed;
  const TwinsInImage& between = clearest[0];
  const TwinsInImage& strayed = clearest[1];
  const double mx = 0.5 * (between.atA[0] + between.atB[0]), my = 0.5 * (between.atA[1] + between.atB[1]);
  std::vector<Target>& bt = doubtful.views[between.view].targets;
  bt[between.targetA].x = mx + 0.1 * (between.atA[0] - mx);
  bt[between.targetA].y = my + 0.1 * (between.atA[1] - my);
  bt[between.targetB].x = mx + 0.1 * (between.atB[0] - mx);
  bt[between.targetB].y = my + 0.1 * (between.atB[1] - my);
  // The stray 3.9 px from the one projection, away from the other: within
  // the gate, yet its pairing would lose by some fifteen squared noises.
  Target stray = doubtful.views[strayed.view].targets[strayed.targetA];
  const double ux = strayed.atA[0] - strayed.atB[0], uy = strayed.atA[1] - strayed.atB[1];
  stray.x = strayed.atA[0] + 3.9 * ux / std::hypot(ux, uy);
  stray.y = strayed.atA[1] + 3.9 * uy / std::hypot(ux, uy);
  doubtful.views[strayed.view].targets.push_back(stray);
  given.clear();
  ZephAssignJointly(doubtful, &given);
  for (const TwinsInImage* w : {&between, &strayed}) {
    EXPECT_EQ(doubtful.views[w->view].targets[w->targetA].point, kNoPoint) << w->view;
    EXPECT_EQ(doubtful.views[w->view].targets[w->targetB].point, kNoPoint) << w->view;
  }
  EXPECT_EQ(doubtful.views[strayed.view].targets.back().point, kNoPoint);
  for (size_t n = 2; n < clearest.size(); ++n)
    EXPECT_EQ(doubtful.views[clearest[n].view].targets[clearest[n].targetA].point, clearest[n].pointA) << n;

  // Once adjusted again, a target given whose residual lies beyond the
  // tolerance, or that the adjustment rejected, goes out again; the rest
  // stay.
  given.clear();
  back = freed;
  ASSERT_GE(ZephAssignJointly(back, &given), 3);
  Target& far = back.views[given[0].first].targets[given[0].second];
  Target& rejected = back.views[given[1].first].targets[given[1].second];
  for (const auto& [v, k] : given) {
    back.views[v].targets[k].used = true;
    back.views[v].targets[k].residualX = back.views[v].targets[k].residualY = 0.5;
  }
  far.residualX = 12.0;
  rejected.used = false;
  EXPECT_EQ(ZephTakeBackMisfits(back, given), 2);
  EXPECT_EQ(far.point, kNoPoint);
  EXPECT_EQ(rejected.point, kNoPoint);
  for (size_t n = 2; n < given.size(); ++n)
    EXPECT_NE(back.views[given[n].first].targets[given[n].second].point, kNoPoint) << n;
}

// Pairs 3 to 7 mm apart at 1.5 px: where a pair's two targets lie alone
// beside its two projections and no pairing leads clearly, they stay free,
// yet their centroid against the centroid of the two projections is the
// same whichever pairing is true. Placed by it too, those points lie nearer
// the truth than from their own rays alone (the adjustment run again on the
// same targets gives those), hold the same rays, and give no target to
// anyone. A group whose centroid a stray target pulls off, or one of whose
// targets a point holds, or whose point is gone, places nothing.
TEST(ZephCompute, PairsNoPairingDecidesArePlacedByTheCentroidOfTheirTargets) {
  const SynthOptions o = TwinsThreeToSeven(200, 40, 1.5, 3);
  SynthScene s = ZephSynthesize(o);
  ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
  const Scene& placed = s.scene;
  EXPECT_NE(placed.protocol.find("were placed again from those targets, each pairing weighed by its odds"), std::string::npos);
  Scene own = placed;
  std::string error;
  ASSERT_TRUE(internal::RunAdjustment(own, nullptr, false, &error)) << error;

  // Errors after the similarity that fits the points from their own rays
  // to the truth best (the datum's share is the same for both).
  std::vector<int> numbers;
  for (const auto& [number, p] : own.points)
    if (!p.coded && TrueNumber(s, own, number) > 0) numbers.push_back(number);
  Eigen::Matrix3Xd from(3, numbers.size()), to(3, numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    from.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::Vector3d>(own.points.at(numbers[i]).xyz);
    to.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::Vector3d>(s.points.at(TrueNumber(s, own, numbers[i])).data());
  }
  const Eigen::Matrix4d fit = Eigen::umeyama(from, to, true);
  auto error2 = [&](const double* xyz, int truth) {
    const Eigen::Vector3d x = fit.topLeftCorner<3, 3>() * Eigen::Map<const Eigen::Vector3d>(xyz) + fit.topRightCorner<3, 1>();
    return (x - Eigen::Map<const Eigen::Vector3d>(s.points.at(truth).data())).squaredNorm();
  };
  double withCentroids = 0, ownRays = 0;
  int moved = 0;
  for (const auto& [number, p] : placed.points) {
    if (p.coded) continue;
    const ObjectPoint& q = own.points.at(number);
    EXPECT_EQ(p.rays, q.rays) << number;
    if (Distance(p.xyz, {q.xyz[0], q.xyz[1], q.xyz[2]}) < 1e-6) continue;
    const int truth = TrueNumber(s, placed, number);
    ASSERT_GT(truth, 0) << number;
    ++moved;
    withCentroids += error2(p.xyz, truth);
    ownRays += error2(q.xyz, truth);
    // The residuals of its targets are those of its new place.
    for (const View& v : placed.views)
      for (const Target& t : v.targets) {
        double x, y;
        if (t.point != number || t.residualX == kUndefined ||
            !ZephProjectPoint(placed.cameras[v.camera], v.pose, p.xyz, &x, &y))
          continue;
        EXPECT_NEAR(t.residualX, t.x - x, 1e-6) << number;
        EXPECT_NEAR(t.residualY, t.y - y, 1e-6) << number;
      }
  }
  EXPECT_GT(moved, 30);
  EXPECT_LT(withCentroids, 0.96 * ownRays) << moved << " points";
  for (size_t v = 0; v < placed.views.size(); ++v)
    for (size_t k = 0; k < placed.views[v].targets.size(); ++k)
      EXPECT_EQ(placed.views[v].targets[k].point, own.views[v].targets[k].point) << v << " " << k;

  // The step alone, one group at a time, on the points from their own rays.
  Scene joint = own;
  std::vector<std::pair<size_t, size_t>> given;
  std::vector<ZephPairGroup> undecided;
  ZephAssignJointly(joint, &given, &undecided);
  ASSERT_FALSE(undecided.empty());
  const ZephPairGroup g = undecided.front();
  double noise2 = 0;
  int count = 0;
  for (const View& v : own.views)
    for (const Target& t : v.targets)
      if (!t.coded && t.used) {
        noise2 += t.residualX * t.residualX + t.residualY * t.residualY;
        count += 2;
      }
  const double noise = std::sqrt(noise2 / count);
  struct Case {
    const char* what;
    std::function<void(Scene&)> change;
    int placedPoints;
  };
  const Case cases[] = {
      {"as it stands", [](Scene&) {}, static_cast<int>(g.points.size())},
      {"a stray beside it", [&](Scene& x) { x.views[g.view].targets[g.targets[0]].x += 12.0 * noise; }, 0},
      {"a target held",
       [&](Scene& x) { x.views[g.view].targets[g.targets[0]].point = g.points[0]; }, 0},
      {"a point gone", [&](Scene& x) { x.points.erase(g.points[1]); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene x = own;
    c.change(x);
    const Scene before = x;
    EXPECT_EQ(ZephPlaceByCentroids(x, {g}), c.placedPoints);
    for (const auto& [number, p] : x.points) {
      const bool member = std::find(g.points.begin(), g.points.end(), number) != g.points.end();
      if (c.placedPoints == 0 || !member)
        EXPECT_EQ(Distance(p.xyz, {before.points.at(number).xyz[0], before.points.at(number).xyz[1],
                                   before.points.at(number).xyz[2]}),
                  0.0)
            << number;
    }
  }
}

// Pairs 3 to 7 mm apart at 1.5 px, as measured: the targets of a pair that
// no pairing decides still say how far apart its two points lie, as far as
// the odds of the two pairings go, and the pairs one of whose points was
// left out say as much of the other. Placed by them, pairs lie apart as the
// truth has them, nearer than from their own rays, and the points whose
// twin is missing lie nearer the truth. The step alone gives no target, and
// the points left out stay out where the assignment left them.
TEST(ZephCompute, UndecidedPairsSayHowFarApartTheirPointsLieAndTwinsLeftOutTakePart) {
  SynthScene s = ZephSynthesize(TwinsThreeToSeven(200, 40, 1.5, 3));
  ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
  const Scene& placed = s.scene;
  ASSERT_GT(placed.droppedPoints, 0);
  Scene own = placed;
  std::string error;
  ASSERT_TRUE(internal::RunAdjustment(own, nullptr, false, &error)) << error;
  std::map<int, int> numberOf; // true number -> point
  for (const auto& [number, p] : own.points)
    if (!p.coded && TrueNumber(s, own, number) > 0) numberOf[TrueNumber(s, own, number)] = number;
  auto moved = [&](int number) {
    const double* q = own.points.at(number).xyz;
    return Distance(placed.points.at(number).xyz, {q[0], q[1], q[2]}) > 1e-6;
  };
  auto at = [](const Scene& x, int number) { return Eigen::Map<const Eigen::Vector3d>(x.points.at(number).xyz); };
  auto truth = [&](int n) { return Eigen::Map<const Eigen::Vector3d>(s.points.at(n).data()); };
  // Pairs both of whose points were measured, by the error of the line from
  // one to the other; the points whose twin was left out, by their own.
  double apartPlaced = 0, apartOwn = 0, lonePlaced = 0, loneOwn = 0;
  int pairs = 0, lone = 0;
  for (const auto& [n, number] : numberOf) {
    const int twin = n % 2 ? n + 1 : n - 1;
    const auto other = numberOf.find(twin);
    if (other == numberOf.end()) {
      if (!moved(number)) continue;
      ++lone;
      lonePlaced += (at(placed, number) - truth(n)).squaredNorm();
      loneOwn += (at(own, number) - truth(n)).squaredNorm();
      continue;
    }
    if (n % 2 == 0 || !(moved(number) || moved(other->second))) continue;
    ++pairs;
    const Eigen::Vector3d line = truth(twin) - truth(n);
    apartPlaced += (at(placed, other->second) - at(placed, number) - line).squaredNorm();
    apartOwn += (at(own, other->second) - at(own, number) - line).squaredNorm();
  }
  EXPECT_GT(pairs, 30);
  EXPECT_LT(apartPlaced, 0.8 * apartOwn) << pairs << " pairs";
  EXPECT_GE(lone, 5);
  EXPECT_LT(lonePlaced, 0.7 * loneOwn) << lone << " points";

  // The step alone, on the points from their own rays.
  Scene x = own;
  std::vector<std::pair<size_t, size_t>> given;
  std::vector<ZephPairGroup> undecided;
  ZephAssignJointly(x, &given, &undecided);
  for (const auto& [v, k] : given) x.views[v].targets[k].point = kNoPoint;
  const Scene before = x;
  EXPECT_GT(ZephPlaceByCentroids(x, undecided), 0);
  EXPECT_EQ(x.droppedAt, before.droppedAt);
  EXPECT_EQ(x.droppedPoints, before.droppedPoints);
  EXPECT_EQ(x.points.size(), before.points.size());
  for (size_t v = 0; v < x.views.size(); ++v)
    for (size_t k = 0; k < x.views[v].targets.size(); ++k)
      EXPECT_EQ(x.views[v].targets[k].point, before.views[v].targets[k].point) << v << " " << k;

  // A point left out is placed by three groups in three images at least:
  // its groups alone place their points, one of them alone nothing, nor one
  // that names a point left out the scene does not hold.
  std::map<size_t, std::vector<ZephPairGroup>> groupsOf; // the point left out seen in most
  for (const ZephPairGroup& g : undecided)
    for (size_t d : g.leftOut) groupsOf[d].push_back(g);
  ASSERT_FALSE(groupsOf.empty());
  const std::vector<ZephPairGroup> itsGroups =
      std::max_element(groupsOf.begin(), groupsOf.end(), [](const auto& a, const auto& b) {
        return a.second.size() < b.second.size();
      })->second;
  ASSERT_GE(itsGroups.size(), 3u);
  const ZephPairGroup* beside = &itsGroups.front();
  ZephPairGroup unknown = *beside;
  unknown.leftOut[0] = own.droppedAt.size() + 5;
  struct Case {
    const char* what;
    std::vector<ZephPairGroup> groups;
    bool places;
  };
  const Case cases[] = {
      {"its groups", itsGroups, true},
      {"one of them", {*beside}, false},
      {"one naming no point left out", {unknown}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene y = own;
    EXPECT_EQ(ZephPlaceByCentroids(y, c.groups) > 0, c.places) << c.groups.size() << " groups";
    EXPECT_EQ(y.droppedAt, own.droppedAt);
  }
}

// The denser plate (targets down to 6 mm apart, lifted by up to 50 mm) in
// 40 images at 1.5 px: its undecided groups tie a fifth of their points
// into sets of hundreds. They are placed all the same (nine in ten of the
// points at least), and lie nearer the truth than from their own rays.
TEST(ZephCompute, UndecidedGroupsTyingMostOfADensePlateArePlacedTogether) {
  SynthOptions o;
  o.densePlate = true;
  o.images = 40;
  o.reference = 12;
  o.coded = 0;
  o.scaleBars = 0;
  o.uncoded = 1000;
  o.noise = 1.5;
  o.seed = 11;
  o.everyPointInEveryImage = true;
  o.plateSpacing = 6.0;
  o.plateLift = 50.0;
  o.perturbCamera = true;
  o.cameraError = 0.02;
  for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = true;
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.assignLimit = 200;
  ASSERT_NO_FATAL_FAILURE(OrientAssignAndAdjust(&s.scene));
  Scene own = s.scene;
  std::string error;
  ASSERT_TRUE(internal::RunAdjustment(own, nullptr, false, &error)) << error;
  Scene x = own;
  std::vector<std::pair<size_t, size_t>> given;
  std::vector<ZephPairGroup> undecided;
  ZephAssignJointly(x, &given, &undecided);
  for (const auto& [v, k] : given) x.views[v].targets[k].point = kNoPoint;
  std::set<int> inGroups;
  for (const ZephPairGroup& g : undecided) inGroups.insert(g.points.begin(), g.points.end());
  ASSERT_GT(inGroups.size(), 300u);
  const int placed = ZephPlaceByCentroids(x, undecided);
  EXPECT_GE(static_cast<size_t>(placed) * 10, inGroups.size() * 9);
  // Errors after the similarity that fits the points from their own rays
  // to the truth best.
  const std::vector<int> numbers(inGroups.begin(), inGroups.end());
  Eigen::Matrix3Xd from(3, numbers.size()), to(3, numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    const int truth = TrueNumber(s, own, numbers[i]);
    ASSERT_GT(truth, 0) << numbers[i];
    from.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::Vector3d>(own.points.at(numbers[i]).xyz);
    to.col(static_cast<Eigen::Index>(i)) = Eigen::Map<const Eigen::Vector3d>(s.points.at(truth).data());
  }
  const Eigen::Matrix4d fit = Eigen::umeyama(from, to, true);
  double placedError = 0, ownError = 0;
  for (size_t i = 0; i < numbers.size(); ++i) {
    auto error2 = [&](const Scene& y) {
      const Eigen::Vector3d p = Eigen::Map<const Eigen::Vector3d>(y.points.at(numbers[i]).xyz);
      return (fit.topLeftCorner<3, 3>() * p + fit.topRightCorner<3, 1>() - to.col(static_cast<Eigen::Index>(i)))
          .squaredNorm();
    };
    placedError += error2(x);
    ownError += error2(own);
  }
  EXPECT_LT(placedError, 0.97 * ownError) << numbers.size() << " points";
}

// A point the assignment left with three of its rays (a twin started from a
// few of its targets took the rest from it, and its own targets stayed
// beside it): once adjusted it lacks a target beside a free one in most of
// its images, as a point made of a neighbour's rays does. It is placed
// again from its own free targets and takes them back: it keeps its number,
// nothing is counted as left out, and every target is on its own point.
TEST(ZephCompute, APointLeftWithFewOfItsRaysIsPlacedAgainAndKeepsItsNumber) {
  SynthOptions o = TwinPlate(80, 6.0, 8.0);
  o.noise = 1.5;
  SynthScene s = ZephSynthesize(o);
  Scene& scene = s.scene;
  ASSERT_EQ(OrientAndAssign(scene), "");
  const int dropped = scene.droppedPoints;
  // Of the pairs both of whose points were found, the point with the most
  // rays keeps those of three images.
  std::map<int, int> pointOf;
  for (const auto& [n, p] : scene.points)
    if (!p.coded && TrueNumber(s, scene, n) > 0) pointOf[TrueNumber(s, scene, n)] = n;
  int number = 0, rays = 0, truth = 0;
  for (const auto& [t, n] : pointOf)
    if (pointOf.count(t % 2 ? t + 1 : t - 1) && scene.points[n].rays > rays) {
      number = n;
      rays = scene.points[n].rays;
      truth = t;
    }
  ASSERT_GE(rays, 10);
  int kept = 0;
  for (View& v : scene.views)
    for (Target& t : v.targets)
      if (t.point == number && kept++ >= 3) t.point = kNoPoint;
  scene.points[number].rays = 3;
  std::string error;
  ASSERT_TRUE(ZephBundle(scene, nullptr, &error, /*assignLeftOut=*/true)) << error;
  ASSERT_TRUE(scene.points.count(number));
  EXPECT_EQ(TrueNumber(s, scene, number), truth);
  EXPECT_GE(scene.points[number].rays, rays - 3);
  EXPECT_EQ(scene.droppedPoints, dropped);
  const std::set<int> truths = UncodedTruths(s, scene);
  EXPECT_EQ(scene.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
}

// Photographs of a crowd: the search finds many dots in only a few of the
// images that see them (their neighbours hide them in the others), and a
// coded target whose ring did not read leaves pieces of its ring as small
// dots beside its own. A dot found in four of its ten images holds its
// targets far closer than chance puts others there and is a point; the
// pieces of a ring, found as seldom and far smaller than the dot beside
// them, make none.
TEST(ZephCompute, DotsFoundInFewOfTheirImagesArePointsAndPiecesOfARingAreNot) {
  SynthOptions o;
  o.images = 10;
  o.uncoded = 1500;
  o.seed = 4;
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.assignLimit = 200; // the demo template's setting
  // Every uncoded target as large as a 5 mm dot looks there; the first
  // twenty points found in nine images or more (everywhere they are seen)
  // with a piece of ring 6.3 mm off, half the size, in four of them.
  std::map<int, std::vector<size_t>> seenIn;
  for (size_t v = 0; v < s.scene.views.size(); ++v)
    for (Target& t : s.scene.views[v].targets)
      if (!t.coded) {
        t.semiA = 5.5;
        t.semiB = 5.0;
        seenIn[s.uncodedLabels[v].at(t.number)].push_back(v);
      }
  const int kPiece = 90000;
  std::set<int> hosts;
  for (const auto& [n, images] : seenIn)
    if (hosts.size() < 20 && images.size() >= 9) hosts.insert(n);
  for (int host : hosts) {
    std::array<double, 3> X = s.points.at(host);
    X[0] += 6.3;
    int shown = 0;
    for (size_t v : seenIn[host]) {
      View& view = s.scene.views[v];
      double hx = 0, hy = 0, px = 0, py = 0;
      if (shown == 4 || !ZephProjectPoint(s.camera, s.poses[v], s.points.at(host).data(), &hx, &hy) ||
          !ZephProjectPoint(s.camera, s.poses[v], X.data(), &px, &py) || std::hypot(px - hx, py - hy) < 4)
        continue;
      ++shown;
      const double apart = std::hypot(px - hx, py - hy);
      for (Target& t : view.targets)
        if (!t.coded && s.uncodedLabels[v].at(t.number) == host) {
          t.semiA = apart / 2.2;
          t.semiB = 0.9 * t.semiA;
        }
      Target piece;
      piece.number = 1000000 + kPiece + host;
      piece.x = px;
      piece.y = py;
      piece.semiA = apart / 4.4;
      piece.semiB = 0.9 * piece.semiA;
      s.uncodedLabels[v][piece.number] = kPiece + host;
      view.targets.push_back(piece);
    }
    ASSERT_EQ(shown, 4);
  }
  // Every third of the other dots in four of the images that see it.
  std::mt19937 draw(4);
  std::set<int> fewImages;
  for (auto& [n, images] : seenIn) {
    if (hosts.count(n) || images.size() < 7 || n % 3) continue;
    std::shuffle(images.begin(), images.end(), draw);
    images.resize(4);
    fewImages.insert(n);
  }
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    std::vector<Target>& targets = s.scene.views[v].targets;
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const Target& t) {
                                   if (t.coded) return false;
                                   const int n = s.uncodedLabels[v].at(t.number);
                                   return fewImages.count(n) &&
                                          std::find(seenIn[n].begin(), seenIn[n].end(), v) == seenIn[n].end();
                                 }),
                  targets.end());
  }
  ASSERT_GT(fewImages.size(), 200u);
  ASSERT_EQ(Measure(s.scene), "");
  const std::set<int> truths = UncodedTruths(s, s.scene);
  int few = 0, pieces = 0;
  for (int n : truths) {
    few += fewImages.count(n) ? 1 : 0;
    pieces += n >= kPiece ? 1 : 0;
  }
  EXPECT_GE(few * 100, static_cast<int>(fewImages.size()) * 97) << few << " of " << fewImages.size();
  EXPECT_EQ(pieces, 0);
  for (int host : hosts) EXPECT_TRUE(truths.count(host)) << host;
}

// Photographs of a crowd where a quarter of the dots are found in only
// three of the images that see them (their neighbours hide them in the
// rest), the camera as precise as a photograph's dots allow. Three rays
// that meet within the noise, each target showing the dot at the same size,
// are a point even though the point falls into far more images. A blob of
// two dots that touch shows a larger dot in some images than in others: the
// points it stands for make none, and the count of points left out covers
// them.
TEST(ZephCompute, DotsFoundInOnlyThreeOfTheirImagesArePointsUnlessTheirSizesDisagree) {
  SynthOptions o;
  o.images = 10;
  o.uncoded = 1500;
  o.seed = 4;
  o.noise = 0.03;
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.assignLimit = 200; // the demo template's setting
  const double ckPixels = std::fabs(s.camera.param[kCk]) / s.camera.PixelWidth();
  std::map<int, std::vector<size_t>> seenIn;
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    const Pose& pose = s.poses[v];
    for (Target& t : s.scene.views[v].targets) {
      if (t.coded) continue;
      const int n = s.uncodedLabels[v].at(t.number);
      const std::array<double, 3>& X = s.points.at(n);
      // A 5 mm dot at its distance.
      t.semiA = 2.5 * ckPixels / std::hypot(X[0] - pose.x, X[1] - pose.y, X[2] - pose.z);
      t.semiB = 0.8 * t.semiA;
      seenIn[n].push_back(v);
    }
  }
  std::mt19937 draw(4);
  std::set<int> three, blobs;
  for (auto& [n, images] : seenIn) {
    if (images.size() < 7 || n % 4) continue;
    std::shuffle(images.begin(), images.end(), draw);
    images.resize(3);
    (blobs.size() < 12 ? blobs : three).insert(n);
  }
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    std::vector<Target>& targets = s.scene.views[v].targets;
    targets.erase(std::remove_if(targets.begin(), targets.end(),
                                 [&](const Target& t) {
                                   if (t.coded) return false;
                                   const int n = s.uncodedLabels[v].at(t.number);
                                   return (three.count(n) || blobs.count(n)) &&
                                          std::find(seenIn[n].begin(), seenIn[n].end(), v) == seenIn[n].end();
                                 }),
                  targets.end());
    for (Target& t : targets)
      if (!t.coded && blobs.count(s.uncodedLabels[v].at(t.number)) && seenIn[s.uncodedLabels[v].at(t.number)][0] == v)
        t.semiA *= 1.4;
  }
  ASSERT_GT(three.size(), 200u);
  std::string error;
  ASSERT_EQ(OrientAndAssign(s.scene), "");
  ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error, /*assignLeftOut=*/true)) << error;
  const std::set<int> truths = UncodedTruths(s, s.scene);
  int measured = 0, blobsMeasured = 0;
  for (int n : truths) {
    measured += three.count(n) ? 1 : 0;
    blobsMeasured += blobs.count(n) ? 1 : 0;
  }
  EXPECT_GE(measured * 100, static_cast<int>(three.size()) * 95) << measured << " of " << three.size();
  EXPECT_EQ(blobsMeasured, 0);
  // The blobs count as left out, and so does every point not measured (a
  // dot whose target overlaps a neighbour's in one of its three images):
  // the warning names them all.
  EXPECT_GE(s.scene.droppedPoints, static_cast<int>(blobs.size())) << s.scene.droppedPoints << " left out";
  const int missing = o.uncoded - static_cast<int>(truths.size());
  EXPECT_EQ(s.scene.quality.droppedPoints, missing);
  EXPECT_NE(s.scene.protocol.find("Warning: " + std::to_string(missing) + " of " + std::to_string(o.uncoded) +
                                  " uncoded points were left out"),
            std::string::npos)
      << s.scene.protocol.substr(0, 2000);
  for (const auto& [number, p] : s.scene.points) {
    const int truth = TrueNumber(s, s.scene, number);
    if (!p.coded && truth > 0) EXPECT_LT(Distance(p.xyz, s.points.at(truth)), 0.5) << truth;
  }
}

TEST(ZephCompute, ABrokenAssignmentIsFlaggedByTheVerdictAndTheProtocol) {
  SynthOptions o = CrowdedScene();
  o.images = 8;
  o.uncoded = 40;
  o.perturbCamera = false;
  SynthScene s = ZephSynthesize(o);
  s.scene.settings.checkRms = true;
  ASSERT_EQ(Measure(s.scene), "");
  EXPECT_EQ(s.scene.quality.checks[kCheckMedianRms], kPassedGreen);
  EXPECT_EQ(s.scene.quality.overall, kPassedGreen);
  // In four images every uncoded target takes the point of the next one.
  for (size_t v = 0; v < 4; ++v) {
    std::vector<Target*> uncoded;
    for (Target& t : s.scene.views[v].targets)
      if (!t.coded && t.point != kNoPoint) uncoded.push_back(&t);
    ASSERT_GT(uncoded.size(), 20u);
    const int first = uncoded[0]->point;
    for (size_t k = 0; k + 1 < uncoded.size(); ++k) uncoded[k]->point = uncoded[k + 1]->point;
    uncoded.back()->point = first;
  }
  std::string error;
  ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error)) << error;
  EXPECT_GT(s.scene.quality.rejected * 20, s.scene.quality.observations);
  EXPECT_EQ(s.scene.quality.checks[kCheckMedianRms], kFailed);
  EXPECT_EQ(s.scene.quality.overall, kFailed);
  EXPECT_NE(s.scene.protocol.find("the assignment of the targets is doubtful"), std::string::npos);
  // Unchecked, it still does not pass unremarked.
  s.scene.settings.checkRms = false;
  ZephEvaluate(s.scene);
  EXPECT_EQ(s.scene.quality.overall, kPassedYellow);
}

// A point of five or six rays, one of them a neighbour's target 3 px off:
// the rays of its own, pulled off by that one beyond their limit, stay,
// and the point with them, where the truth is; the wrong ray goes. A point
// of four rays has none to spare and leaves as before.
TEST(ZephCompute, OneWrongRayOfAPointLeavesAloneWhenTheOthersMeet) {
  SynthOptions o;
  o.noise = 0.03;
  o.uncoded = 60;
  o.perturbCamera = false;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(OrientAndAssign(s.scene), "");
  // Per chosen point the number of rays it keeps, and its wrong target.
  std::map<int, int> keeps;
  std::map<int, std::pair<size_t, size_t>> wrong;
  const int kinds[] = {4, 5, 6};
  for (const auto& [number, p] : s.scene.points) {
    if (p.coded || keeps.size() >= 12) continue;
    std::vector<std::pair<size_t, size_t>> rays;
    for (size_t v = 0; v < s.scene.views.size(); ++v)
      for (size_t k = 0; k < s.scene.views[v].targets.size(); ++k)
        if (s.scene.views[v].targets[k].point == number) rays.push_back({v, k});
    const int keep = kinds[keeps.size() % 3];
    if (static_cast<int>(rays.size()) < keep) continue;
    for (size_t r = keep; r < rays.size(); ++r) s.scene.views[rays[r].first].targets[rays[r].second].point = kNoPoint;
    Target& t = s.scene.views[rays[0].first].targets[rays[0].second];
    t.x += 3.0;
    keeps[number] = keep;
    wrong[number] = rays[0];
  }
  ASSERT_EQ(keeps.size(), 12u);
  std::string error;
  ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error)) << error;
  int rejected = 0;
  for (const auto& [number, keep] : keeps) {
    SCOPED_TRACE("point " + std::to_string(number) + " of " + std::to_string(keep) + " rays");
    const auto p = s.scene.points.find(number);
    if (keep == 4) {
      rejected += p == s.scene.points.end() ? 1 : 0;
      continue;
    }
    ASSERT_NE(p, s.scene.points.end());
    const int truth = TrueNumber(s, s.scene, number);
    ASSERT_GT(truth, 0);
    EXPECT_LT(Distance(p->second.xyz, s.points.at(truth)), 0.05);
    const Target& t = s.scene.views[wrong[number].first].targets[wrong[number].second];
    EXPECT_TRUE(t.point == kNoPoint || !t.used);
  }
  EXPECT_EQ(s.scene.rejectedPoints, rejected);
}

// A point made of the rays of three other points, as an assignment in a
// crowd may make one: the adjustment rejects its rays, and the point leaves
// the result instead of keeping the place its rays gave it; its targets go
// free, and the protocol names it.
TEST(ZephCompute, APointWhoseRaysTheAdjustmentRejectsLeavesTheResult) {
  SynthOptions o = CrowdedScene();
  o.images = 8;
  o.uncoded = 40;
  o.perturbCamera = false;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(Measure(s.scene), "");
  ASSERT_EQ(s.scene.quality.rejectedPoints, 0);
  // In each of three images the target of another uncoded point goes to a
  // new point, placed where the first of them lies.
  const int ghost = 99999;
  std::set<int> robbed;
  std::vector<std::pair<size_t, size_t>> taken;
  for (size_t v = 0; v < 3; ++v)
    for (size_t k = 0; k < s.scene.views[v].targets.size(); ++k) {
      Target& t = s.scene.views[v].targets[k];
      if (t.coded || t.point == kNoPoint || robbed.count(t.point) || s.scene.points.at(t.point).rays < 6) continue;
      robbed.insert(t.point);
      if (taken.empty()) s.scene.points[ghost] = s.scene.points.at(t.point);
      t.point = ghost;
      taken.push_back({v, k});
      break;
    }
  ASSERT_EQ(taken.size(), 3u);
  s.scene.points[ghost].number = ghost;
  std::string error;
  ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error)) << error;
  EXPECT_EQ(s.scene.points.count(ghost), 0u);
  for (const auto& [v, k] : taken) EXPECT_EQ(s.scene.views[v].targets[k].point, kNoPoint);
  for (int n : robbed) EXPECT_EQ(s.scene.points.count(n), 1u);
  EXPECT_EQ(s.scene.quality.rejectedPoints, 1);
  EXPECT_NE(s.scene.protocol.find("1 of " + std::to_string(s.scene.points.size() + 1) +
                                  " points were left out because the adjustment rejected their rays as gross errors"),
            std::string::npos)
      << s.scene.protocol;
  EXPECT_NE(s.scene.quality.overall, kFailed);
}

// On the coded targets alone the assignment gives exactly what it gives
// when the uncoded targets are not there (with free camera parameters too,
// where uncoded targets would make it adjust first), and it leaves every
// uncoded target without a point, even one it held before.
TEST(ZephCompute, CodedOnlyAssignmentIsTheAssignmentWithoutTheUncodedTargets) {
  SynthOptions o;
  o.perturbCamera = true;
  for (int k : {kCk, kXh, kYh}) o.calibrate[k] = true;
  SynthScene with = ZephSynthesize(o);
  SynthScene without = with;
  for (View& v : without.scene.views)
    v.targets.erase(std::remove_if(v.targets.begin(), v.targets.end(), [](const Target& t) { return !t.coded; }),
                    v.targets.end());
  for (View& v : with.scene.views)
    for (Target& t : v.targets)
      if (!t.coded) t.point = 5001;
  with.scene.settings.codedOnly = true;
  std::string error;
  ASSERT_TRUE(ZephOrientAll(with.scene, &error) && ZephAssign(with.scene, &error)) << error;
  ASSERT_TRUE(ZephOrientAll(without.scene, &error) && ZephAssign(without.scene, &error)) << error;

  ASSERT_EQ(with.scene.points.size(), without.scene.points.size());
  for (const auto& [n, p] : without.scene.points) {
    SCOPED_TRACE(n);
    ASSERT_EQ(with.scene.points.count(n), 1u);
    const ObjectPoint& q = with.scene.points.at(n);
    EXPECT_TRUE(std::equal(p.xyz, p.xyz + 3, q.xyz));
    EXPECT_EQ(q.rays, p.rays);
  }
  for (size_t c = 0; c < without.scene.cameras.size(); ++c)
    EXPECT_TRUE(std::equal(without.scene.cameras[c].param, without.scene.cameras[c].param + kCameraParamCount,
                           with.scene.cameras[c].param));
  size_t uncoded = 0;
  for (size_t v = 0; v < with.scene.views.size(); ++v) {
    const Pose& a = with.scene.views[v].pose;
    const Pose& b = without.scene.views[v].pose;
    EXPECT_EQ(std::make_tuple(a.x, a.y, a.z, a.omega, a.phi, a.kappa),
              std::make_tuple(b.x, b.y, b.z, b.omega, b.phi, b.kappa));
    std::vector<int> coded;
    for (const Target& t : with.scene.views[v].targets) {
      if (t.coded) coded.push_back(t.point);
      else EXPECT_EQ(t.point, kNoPoint) << "image " << v << ", target " << t.number;
      uncoded += t.coded ? 0 : 1;
    }
    std::vector<int> alone;
    for (const Target& t : without.scene.views[v].targets) alone.push_back(t.point);
    EXPECT_EQ(coded, alone) << "image " << v;
  }
  EXPECT_GT(uncoded, 0u);
}

// Images added to a measured scene: with the previous assignment kept,
// every uncoded target keeps the number it had and each point its targets;
// the added images' targets join those points or make new ones, numbered
// past the highest, and each point is still one true point. Assigned
// afresh, the same scene numbers the earlier points otherwise.
TEST(ZephCompute, AKeptAssignmentKeepsEveryNumberWhenImagesAreAdded) {
  SynthOptions o;
  o.images = 16;
  o.uncoded = 120;
  o.noise = 0.3;
  o.seed = 3;
  const size_t firstImages = 6;
  // Every second uncoded point shows in the first image alone of the first
  // six: a point only once the images are added, and one that a fresh
  // assignment starts (and numbers) among the others.
  SynthScene all = ZephSynthesize(o);
  for (size_t v = 1; v < firstImages; ++v) {
    std::vector<Target>& ts = all.scene.views[v].targets;
    ts.erase(std::remove_if(ts.begin(), ts.end(),
                            [&](const Target& t) { return !t.coded && all.uncodedLabels[v].at(t.number) % 2 == 0; }),
             ts.end());
  }
  SynthScene first = all;
  first.scene.views.resize(firstImages);
  first.uncodedLabels.resize(firstImages);
  std::string error;
  ASSERT_TRUE(ZephOrientAll(first.scene, &error) && ZephAssign(first.scene, &error)) << error;
  int highest = 0;
  size_t numbered = 0;
  for (const View& v : first.scene.views)
    for (const Target& t : v.targets)
      if (!t.coded && t.point != kNoPoint) {
        highest = std::max(highest, t.point);
        ++numbered;
      }
  ASSERT_GT(numbered, 300u);

  auto again = [&](bool keep) {
    SynthScene s = all;
    for (size_t v = 0; v < firstImages; ++v)
      for (size_t k = 0; k < s.scene.views[v].targets.size(); ++k)
        s.scene.views[v].targets[k].point = first.scene.views[v].targets[k].point;
    s.scene.settings.keepAssignment = keep;
    EXPECT_TRUE(ZephOrientAll(s.scene, &error) && ZephAssign(s.scene, &error)) << error;
    return s;
  };
  auto renumbered = [&](const Scene& scene) {
    int n = 0;
    for (size_t v = 0; v < firstImages; ++v)
      for (size_t k = 0; k < scene.views[v].targets.size(); ++k) {
        const Target& before = first.scene.views[v].targets[k];
        n += !before.coded && before.point != kNoPoint && scene.views[v].targets[k].point != before.point ? 1 : 0;
      }
    return n;
  };
  EXPECT_GT(renumbered(again(false).scene), 0) << "a fresh assignment keeps the numbers here: no case";

  const SynthScene kept = again(true);
  EXPECT_EQ(renumbered(kept.scene), 0);
  int added = 0;
  for (const auto& [number, p] : kept.scene.points) {
    if (p.coded) continue;
    ASSERT_GT(TrueNumber(kept, kept.scene, number), 0) << "point " << number << " mixes targets of different points";
    if (number > highest) ++added;
  }
  EXPECT_EQ(added, o.uncoded / 2) << "the points the added images show are not all new";
  // The kept points gained the added images' targets.
  size_t assignedInAdded = 0;
  for (size_t v = firstImages; v < kept.scene.views.size(); ++v)
    for (const Target& t : kept.scene.views[v].targets)
      assignedInAdded += !t.coded && t.point != kNoPoint && t.point <= highest ? 1 : 0;
  EXPECT_GT(assignedInAdded, numbered);
}

// A crowded plate (every second dot 3 to 7 mm beside another, 400 dots in
// sixteen images) measured in its first `firstImages` images at `noise`
// pixels, into *first, then in all of them with that assignment kept, into
// *kept.
void KeptCrowdRuns(double noise, unsigned long long seed, size_t firstImages, SynthScene* first, SynthScene* kept) {
  SynthOptions o;
  o.densePlate = true;
  o.plateSpacing = 20.0;
  o.twinMin = 3.0;
  o.twinMax = 7.0;
  o.images = 16;
  o.uncoded = 400;
  o.reference = 12;
  o.coded = 0;
  o.scaleBars = 1;
  o.everyPointInEveryImage = true;
  o.noise = noise;
  o.seed = seed;
  const SynthScene all = ZephSynthesize(o);
  *first = all;
  first->scene.views.resize(firstImages);
  first->uncodedLabels.resize(firstImages);
  std::string error;
  ASSERT_TRUE(ZephOrientAll(first->scene, &error) && ZephAssign(first->scene, &error) &&
              ZephBundle(first->scene, nullptr, &error, true))
      << error;
  *kept = all;
  for (size_t v = 0; v < firstImages; ++v)
    for (size_t k = 0; k < kept->scene.views[v].targets.size(); ++k)
      kept->scene.views[v].targets[k].point = first->scene.views[v].targets[k].point;
  kept->scene.settings.keepAssignment = true;
  ASSERT_TRUE(ZephOrientAll(kept->scene, &error) && ZephAssign(kept->scene, &error) &&
              ZephBundle(kept->scene, nullptr, &error, true))
      << error;
}

// The true dots a point's uncoded targets show (dot -> targets).
std::map<int, int> KeptDotsOf(const SynthScene& s, int number) {
  std::map<int, int> count;
  for (size_t v = 0; v < s.scene.views.size(); ++v)
    for (const Target& t : s.scene.views[v].targets)
      if (t.point == number && !t.coded) ++count[s.uncodedLabels[v].at(t.number)];
  return count;
}

// The dot most of a point's targets show.
int KeptMostOf(const std::map<int, int>& count) {
  int dot = 0;
  for (const auto& [n, c] : count)
    if (!dot || c > count.at(dot)) dot = n;
  return dot;
}

// Measured in three of the sixteen images at 1.5 pixels of noise, then in
// all of them with the assignment kept: a first-run point of three rays,
// two of one twin and one of the other, gained the rays of the other in the
// images added and its number went there. Every kept number still measured
// shows the dot most of its first targets showed.
TEST(ZephCompute, AKeptNumberStaysOnTheDotItsEarlierRaysShow) {
  SynthScene first, kept;
  ASSERT_NO_FATAL_FAILURE(KeptCrowdRuns(1.5, 2, 3, &first, &kept));
  int still = 0;
  for (const auto& [number, p] : first.scene.points) {
    if (p.coded || !kept.scene.points.count(number)) continue;
    ++still;
    EXPECT_EQ(KeptMostOf(KeptDotsOf(kept, number)), KeptMostOf(KeptDotsOf(first, number))) << "point " << number;
  }
  EXPECT_GT(still, 100);
}

// Weak first runs (three images) with the assignment kept for all sixteen:
// a first-run point whose three rays are all its dot's, placed by them a
// millimetre or more off the dot, got none of the dot's targets in the
// images added (its twin's lay as near) and the dot's targets started no
// point of their own; once adjusted it lacked a target beside free ones in
// most images and went. And where it took them, the free targets of its
// twin beside it in most images made it go all the same, its earlier rays
// meeting where it lay. And such a point and its twin, both kept, took each
// other's targets in an image added where one of them held none. And
// from five images, such a point that took no target of the images added
// (its twin's free targets as near in each) lost one of its earlier rays
// as contested by the twin's free target and went for want of rays. Every
// such point is still measured under its number, all of its targets its
// dot's, and from three images with targets of the images added.
TEST(ZephCompute, AKeptPointWhoseEarlierRaysAreRightIsStillMeasured) {
  struct WeakRun {
    double noise;
    int seed;
    size_t firstImages;
    bool gains; // every such point takes targets of the images added
  };
  for (const WeakRun& run : {WeakRun{1.0, 1, 3, true}, WeakRun{1.0, 2, 3, true}, WeakRun{1.0, 3, 3, true},
                             WeakRun{1.5, 3, 3, true}, WeakRun{1.0, 2, 5, true}, WeakRun{1.5, 3, 5, false}}) {
    SCOPED_TRACE("noise " + std::to_string(run.noise) + ", seed " + std::to_string(run.seed) + ", first images " +
                 std::to_string(run.firstImages));
    SynthScene first, kept;
    ASSERT_NO_FATAL_FAILURE(KeptCrowdRuns(run.noise, run.seed, run.firstImages, &first, &kept));
    int right = 0;
    for (const auto& [number, p] : first.scene.points) {
      if (p.coded) continue;
      const std::map<int, int> was = KeptDotsOf(first, number);
      if (was.size() != 1) continue;
      ++right;
      if (!kept.scene.points.count(number)) {
        ADD_FAILURE() << "point " << number << " of dot " << was.begin()->first << " is no longer measured";
        continue;
      }
      const std::map<int, int> now = KeptDotsOf(kept, number);
      for (const auto& [dot, count] : now)
        EXPECT_EQ(dot, was.begin()->first) << "point " << number << " holds " << count << " targets of another dot";
      int rays = 0;
      for (const auto& [dot, count] : now) rays += count;
      if (run.gains) EXPECT_GT(rays, was.begin()->second) << "point " << number;
      else EXPECT_GE(rays, was.begin()->second) << "point " << number;
    }
    EXPECT_GT(right, 100);
  }
}

// A weak first run (three images at 1.0 pixel) in which twins a few
// millimetres apart took each other's targets in one image, measured again
// with all sixteen and the assignment kept: each of the two gained the
// targets of its own dot in the images added and kept its twin's earlier
// one, or a new point of the twin's dot held a target of the kept one's.
// Once adjusted, the two targets lie nearer each other's point and go to
// it: every point holds the targets of one dot.
TEST(ZephCompute, TargetsAWeakFirstRunSwappedBetweenTwinsGoBackOnceTheImagesAreAdded) {
  SynthScene first, kept;
  ASSERT_NO_FATAL_FAILURE(KeptCrowdRuns(1.0, 2, 3, &first, &kept));
  int mixed = 0;
  for (const auto& [number, p] : first.scene.points)
    if (!p.coded && KeptDotsOf(first, number).size() > 1) ++mixed;
  EXPECT_GE(mixed, 3) << "the first run swaps no targets";
  int points = 0;
  for (const auto& [number, p] : kept.scene.points) {
    if (p.coded) continue;
    ++points;
    const std::map<int, int> dots = KeptDotsOf(kept, number);
    EXPECT_EQ(dots.size(), 1u) << "point " << number << " holds targets of " << dots.size() << " dots";
  }
  EXPECT_GT(points, 350);
}

// Real photographs: the rays of most points meet within hundredths of a
// pixel, but those of some miss each other by a tenth or two (a dot seen
// at a slant, a blemish on it), many times the noise the rays show, yet
// well within the tolerance. Measured in six images, then in all sixteen
// with the assignment kept and adjusted: the targets of the images added
// that meet at a kept point within the tolerance join it, as a fresh
// assignment joins them, and no dot becomes two points.
TEST(ZephCompute, AKeptPointTakesTheTargetsOfTheImagesAddedThatMeetAtItWithinTheTolerance) {
  for (const unsigned long long seed : {1ULL, 2ULL, 3ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    SynthOptions o;
    o.images = 16;
    o.uncoded = 150;
    o.noise = 0.02;
    o.seed = seed;
    SynthScene all = ZephSynthesize(o);
    std::mt19937 rnd(static_cast<unsigned>(seed));
    std::normal_distribution<double> off(0.0, 0.15);
    for (size_t v = 0; v < all.scene.views.size(); ++v)
      for (Target& t : all.scene.views[v].targets)
        if (!t.coded && all.uncodedLabels[v].at(t.number) % 4 == 0) {
          t.x += off(rnd);
          t.y += off(rnd);
        }
    const size_t firstImages = 6;
    SynthScene first = all;
    first.scene.views.resize(firstImages);
    first.uncodedLabels.resize(firstImages);
    ASSERT_EQ(Measure(first.scene), "");
    SynthScene kept = all;
    for (size_t v = 0; v < firstImages; ++v)
      for (size_t k = 0; k < kept.scene.views[v].targets.size(); ++k)
        kept.scene.views[v].targets[k].point = first.scene.views[v].targets[k].point;
    kept.scene.settings.keepAssignment = true;
    std::string error;
    ASSERT_TRUE(ZephOrientAll(kept.scene, &error) && ZephAssign(kept.scene, &error) &&
                ZephBundle(kept.scene, nullptr, &error, true))
        << error;
    size_t firstUncoded = 0;
    for (const auto& [number, p] : first.scene.points) {
      if (p.coded) continue;
      ++firstUncoded;
      EXPECT_TRUE(kept.scene.points.count(number)) << "point " << number << " of the first run is lost";
    }
    ASSERT_GT(firstUncoded, 100u);
    const std::set<int> truths = UncodedTruths(kept, kept.scene);
    EXPECT_GE(truths.size(), firstUncoded);
  }
}

// A coded target whose ring reads in most of its images and not in three
// (blur, a steep view): there its dot is found as a plain target. Those
// three targets are the coded point's dot, not a point of their own beside
// it; they go to the coded point, with the assignment made afresh and
// kept alike.
TEST(ZephCompute, TheDotOfACodedTargetUnreadInSomeImagesIsNoSecondPoint) {
  SynthOptions o;
  o.images = 12;
  o.uncoded = 60;
  o.coded = 12;
  o.noise = 0.1;
  o.seed = 5;
  SynthScene s = ZephSynthesize(o);
  // Codes 101 to 106 unread in three of their images each, at different
  // places in the sequence.
  std::map<int, int> unread; // code -> images where it is a plain target
  for (int code = 101; code <= 106; ++code)
    for (size_t v = static_cast<size_t>(code - 101); v < s.scene.views.size() && unread[code] < 3; v += 2) {
      std::vector<Target>& ts = s.scene.views[v].targets;
      const auto t = std::find_if(ts.begin(), ts.end(), [&](const Target& x) { return x.coded && x.number == code; });
      if (t == ts.end()) continue;
      int label = 0;
      for (const auto& [l, truth] : s.uncodedLabels[v]) label = std::max(label, l);
      t->coded = false;
      t->number = label + 1;
      s.uncodedLabels[v][label + 1] = code;
      ++unread[code];
    }
  for (const auto& [code, n] : unread) ASSERT_EQ(n, 3) << "code " << code;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "assignment kept" : "assigned afresh");
    SynthScene run = s;
    if (keep) {
      ASSERT_EQ(Measure(run.scene), "");
      run.scene.settings.keepAssignment = true;
    }
    ASSERT_EQ(Measure(run.scene), "");
    for (const auto& [number, p] : run.scene.points) {
      if (p.coded) continue;
      const int truth = TrueNumber(run, run.scene, number);
      EXPECT_FALSE(unread.count(truth)) << "point " << number << " is a second point of code " << truth << ", "
                                        << Distance(p.xyz, s.points.at(truth)) << " mm from it";
    }
    for (const auto& [code, n] : unread) {
      ASSERT_TRUE(run.scene.points.count(code));
      int plain = 0;
      for (size_t v = 0; v < run.scene.views.size(); ++v)
        for (const Target& t : run.scene.views[v].targets)
          plain += !t.coded && run.uncodedLabels[v].at(t.number) == code && t.point == code ? 1 : 0;
      EXPECT_EQ(plain, n) << "code " << code << ": its dot's plain targets are not its own";
    }
    UncodedTruths(run, run.scene);
  }
}

// However a run came to it, one target measured as two points (the rays
// of one dot split between two numbers, no image holding a target of
// each) is named in the protocol and the verdict warns; two points that
// hold two targets of one image are two dots, however near.
TEST(ZephCompute, TwoPointsOnOneTargetAreNamedAndTheVerdictWarns) {
  SynthOptions o;
  o.seed = 4;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(Measure(s.scene), "");
  ASSERT_TRUE(s.scene.quality.closePoints.empty());
  ASSERT_LT(s.scene.quality.overall, kPassedYellow);
  // The uncoded point with the most rays, its targets of every second image
  // under a number of their own.
  int split = 0, highest = 0;
  for (const auto& [n, p] : s.scene.points) {
    highest = std::max(highest, n);
    if (!p.coded && (!split || p.rays > s.scene.points.at(split).rays)) split = n;
  }
  ASSERT_GE(s.scene.points.at(split).rays, 6);
  const int twin = highest + 1;
  int turn = 0;
  for (View& v : s.scene.views)
    for (Target& t : v.targets)
      if (t.point == split && turn++ % 2 == 1) t.point = twin;
  s.scene.points[twin] = s.scene.points.at(split);
  s.scene.points[twin].number = twin;
  std::string error;
  Scene twice = s.scene;
  ASSERT_TRUE(ZephBundle(twice, nullptr, &error)) << error;
  ASSERT_TRUE(twice.points.count(split) && twice.points.count(twin));
  ASSERT_EQ(twice.quality.closePoints.size(), 1u);
  EXPECT_EQ(twice.quality.closePoints[0].first, split);
  EXPECT_EQ(twice.quality.closePoints[0].second, twin);
  EXPECT_GE(twice.quality.overall, kPassedYellow);
  const std::string named = "Warning: points " + std::to_string(split) + " and " + std::to_string(twin) + " lie ";
  EXPECT_NE(twice.protocol.find(named), std::string::npos) << twice.protocol;
  EXPECT_NE(twice.protocol.find("they may be one target measured twice"), std::string::npos);

  // The twin holding another target in an image where the point holds its
  // own: two dots.
  Scene apart = s.scene;
  bool given = false;
  for (size_t w = 0; w < apart.views.size() && !given; ++w) {
    bool pointHere = false;
    for (const Target& t : apart.views[w].targets) pointHere = pointHere || t.point == split;
    if (!pointHere) continue;
    for (Target& t : apart.views[w].targets)
      if (!given && !t.coded && t.point != split && t.point != twin) {
        t.point = twin;
        given = true;
      }
  }
  ASSERT_TRUE(given);
  ZephEvaluate(apart);
  EXPECT_TRUE(apart.quality.closePoints.empty());
}

// Every fifth uncoded point seen in three of the images that frame it
// (the template's minimum), next to each other in the sequence: the last
// of those before `later` that show it and the first two from `later` on,
// the others hiding it. Returns those points' true numbers.
std::set<int> SeenInThreeImages(SynthScene& s, size_t later) {
  std::map<int, std::vector<size_t>> views; // true number -> images that show it
  for (size_t v = 0; v < s.scene.views.size(); ++v)
    for (const Target& t : s.scene.views[v].targets)
      if (!t.coded && s.uncodedLabels[v].at(t.number) % 5 == 0) views[s.uncodedLabels[v].at(t.number)].push_back(v);
  std::map<int, std::set<size_t>> keep;
  for (const auto& [truth, in] : views) {
    const auto split = std::lower_bound(in.begin(), in.end(), later);
    if (split == in.begin() || in.end() - split < 2) continue;
    keep[truth] = {*(split - 1), *split, *(split + 1)};
  }
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    std::vector<Target>& ts = s.scene.views[v].targets;
    ts.erase(std::remove_if(ts.begin(), ts.end(),
                            [&](const Target& t) {
                              if (t.coded) return false;
                              const int truth = s.uncodedLabels[v].at(t.number);
                              return truth % 5 == 0 && (!keep.count(truth) || !keep[truth].count(v));
                            }),
             ts.end());
  }
  std::set<int> thin;
  for (const auto& [truth, in] : keep) thin.insert(truth);
  return thin;
}

// A dot seen in three images next to each other in the sequence (three
// rays, the template's minimum; the other images that frame it hide it):
// its images are no partners of each other for the search's start, which
// pairs each image with the eight most nearly perpendicular to it, and it
// was a point in some scenes and not in others. It is a point, where
// its rays meet, whether measured at once or with the later images added
// to a kept assignment.
TEST(ZephCompute, ADotSeenInThreeOfItsImagesIsAPointWhereItsRaysMeet) {
  for (const unsigned long long seed : {1ULL, 3ULL, 4ULL, 5ULL}) {
    for (const bool keep : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (keep ? ", kept" : ", afresh"));
      SynthOptions o;
      o.images = 12;
      o.uncoded = 100;
      o.noise = 0.1;
      o.seed = seed;
      SynthScene s = ZephSynthesize(o);
      const size_t firstImages = 6;
      const std::set<int> thin = SeenInThreeImages(s, firstImages);
      ASSERT_GE(thin.size(), 10u);
      if (keep) {
        SynthScene first = s;
        first.scene.views.resize(firstImages);
        first.uncodedLabels.resize(firstImages);
        ASSERT_EQ(Measure(first.scene), "");
        for (size_t v = 0; v < firstImages; ++v)
          for (size_t k = 0; k < s.scene.views[v].targets.size(); ++k)
            s.scene.views[v].targets[k].point = first.scene.views[v].targets[k].point;
        s.scene.settings.keepAssignment = true;
      }
      ASSERT_EQ(Measure(s.scene), "");
      std::set<int> found;
      for (const auto& [number, p] : s.scene.points) {
        const int truth = TrueNumber(s, s.scene, number);
        if (p.coded || !thin.count(truth)) continue;
        found.insert(truth);
        EXPECT_EQ(p.rays, 3) << "point " << number;
        EXPECT_LT(Distance(p.xyz, s.points.at(truth)), 0.5) << "point " << number;
      }
      EXPECT_EQ(found.size(), thin.size()) << "of the dots seen in three images";
      UncodedTruths(s, s.scene);
    }
  }
}

// "Assign accuracy": a limit ("Fast", 40 candidates per target) ends a
// target's search at the first partner image that gives a well supported
// candidate; none ("Complete", 0) weighs every partner's candidates. On
// pairs of points 1 to 3 mm apart the two give different results, each
// sound: no point of two, none twice, and the count of points left out is
// the points missing; the complete search measures at least as many.
TEST(ZephCompute, AssignAccuracyDecidesHowFarTheSearchGoesAndEitherResultIsSound) {
  SynthOptions o;
  o.densePlate = true;
  o.images = 24;
  o.reference = 12;
  o.coded = 0;
  o.scaleBars = 0;
  o.uncoded = 400;
  o.noise = 0.5;
  o.seed = 11;
  o.everyPointInEveryImage = true;
  o.plateSpacing = 20.0;
  o.twinMin = 1.0;
  o.twinMax = 3.0;
  std::map<double, std::set<std::vector<int>>> assignments; // per limit: the targets of each point
  std::map<double, int> measured;
  for (double limit : {40.0, 0.0}) {
    SCOPED_TRACE(limit);
    SynthScene s = ZephSynthesize(o);
    s.scene.settings.assignLimit = limit;
    std::string error;
    ASSERT_TRUE(ZephOrientAll(s.scene, &error) && ZephAssign(s.scene, &error) &&
                ZephBundle(s.scene, nullptr, &error, true))
        << error;
    std::set<int> truths;
    std::map<int, std::vector<int>> targetsOf;
    for (size_t v = 0; v < s.scene.views.size(); ++v)
      for (size_t k = 0; k < s.scene.views[v].targets.size(); ++k)
        if (!s.scene.views[v].targets[k].coded && s.scene.views[v].targets[k].point != kNoPoint)
          targetsOf[s.scene.views[v].targets[k].point].push_back(static_cast<int>(v * 100000 + k));
    for (const auto& [number, p] : s.scene.points) {
      if (p.coded) continue;
      const int truth = TrueNumber(s, s.scene, number);
      ASSERT_GT(truth, 0) << "point " << number << " is made of rays of different points";
      EXPECT_TRUE(truths.insert(truth).second) << "point " << truth << " came out twice";
      assignments[limit].insert(targetsOf[number]);
    }
    EXPECT_EQ(s.scene.quality.droppedPoints, o.uncoded - static_cast<int>(truths.size()));
    measured[limit] = static_cast<int>(truths.size());
  }
  EXPECT_NE(assignments[40.0], assignments[0.0]) << "the limit changes nothing here";
  EXPECT_GE(measured[0.0], measured[40.0]);
}

TEST(ZephCompute, GrossErrorsAreRemovedUntilNoneIsLeftWithinABoundThatIsReported) {
  SynthOptions o;
  o.uncoded = 20;
  for (int k : {kCk, kXh, kYh}) o.calibrate[k] = true;
  SynthScene s = ZephSynthesize(o);
  // Many targets of two images a few pixels off: they pull the robust
  // solution along, so each pass of removal uncovers more of them.
  for (size_t v : {3, 7}) {
    int n = 0;
    for (Target& t : s.scene.views[v].targets)
      if (n++ % 5 < 2) t.x += 2.0 + 0.25 * (n % 7);
  }
  Scene bounded = s.scene;
  ASSERT_EQ(Measure(s.scene), "");
  EXPECT_EQ(s.scene.rejectionUnfinished, 0);
  EXPECT_GE(s.scene.rejectionPasses, 2);
  // None left: every observation still used is within the final limit.
  std::vector<double> abs;
  for (const View& v : s.scene.views)
    for (const Target& t : v.targets)
      if (t.used) { abs.push_back(std::fabs(t.residualX)); abs.push_back(std::fabs(t.residualY)); }
  std::nth_element(abs.begin(), abs.begin() + abs.size() / 2, abs.end());
  const double limit = std::max(1.0, 5.0 * 1.4826 * abs[abs.size() / 2]);
  for (const View& v : s.scene.views)
    for (const Target& t : v.targets)
      if (t.used) EXPECT_LE(std::hypot(t.residualX, t.residualY), limit * 1.01);
  for (int k : {kCk, kXh, kYh}) EXPECT_NE(s.scene.cameras[0].sigma[k], kUndefined) << k;

  // One pass allowed: the rest stays, the protocol says so, the camera
  // still gets its deviations.
  bounded.settings.maxRejectionPasses = 1;
  ASSERT_EQ(Measure(bounded), "");
  EXPECT_GT(bounded.rejectionUnfinished, 0);
  EXPECT_NE(bounded.protocol.find("gross error removal stopped after 1 passes"), std::string::npos);
  for (int k : {kCk, kXh, kYh}) EXPECT_NE(bounded.cameras[0].sigma[k], kUndefined) << k;
  EXPECT_NE(bounded.protocol.find("ck = "), std::string::npos);
  EXPECT_EQ(bounded.protocol.find("(adjusted)"), std::string::npos);
}

// The adjustment's least squares over the observations the adjusted scene
// used, built with the solver library alone, from the scene's results on.
struct ZephSolverProblem {
  explicit ZephSolverProblem(const Scene& scene);
  CameraModel cam;
  std::map<size_t, std::array<double, 6>> poses;
  std::map<int, std::array<double, 3>> points;
  ceres::Problem problem;
};

ZephSolverProblem::ZephSolverProblem(const Scene& scene) : cam(internal::Normalised(scene.cameras[0])) {
  for (size_t v = 0; v < scene.views.size(); ++v) internal::PoseToBlock(scene.views[v].pose, poses[v].data());
  for (const auto& [n, p] : scene.points) points[n] = {p.xyz[0], p.xyz[1], p.xyz[2]};
  std::map<int, const ControlPoint*> control;
  for (const ControlPoint& c : scene.control) control[c.number] = &c;
  const double sigmaImage = internal::AprioriImageSigma(scene);
  for (size_t v = 0; v < scene.views.size(); ++v)
    for (const Target& t : scene.views[v].targets) {
      if (!t.used) continue;
      double xi, yi;
      cam.PixelToImage(t.x, t.y, &xi, &yi);
      problem.AddResidualBlock(
          internal::MakeReprojectionCost(xi, yi, std::sqrt(t.coded ? scene.settings.weightCoded : scene.settings.weightUncoded)),
          nullptr, cam.param, poses[v].data(), points[t.point].data());
    }
  for (auto& [n, X] : points) {
    auto c = control.find(n);
    if (c == control.end() || !problem.HasParameterBlock(X.data())) continue;
    double w[3];
    bool weighted = scene.referenceMode != 1;
    for (int k = 0; k < 3; ++k) {
      double sg = c->second->sigma[k];
      if (scene.referenceMode == 0 && sg == kUndefined) sg = 1.0;
      weighted = weighted && sg != kUndefined;
      w[k] = sigmaImage / sg;
    }
    if (weighted) problem.AddResidualBlock(internal::MakeControlCost(c->second->xyz, w), nullptr, X.data());
    else problem.SetParameterBlockConstant(X.data());
  }
  if (scene.referenceMode == 0)
    for (const ScaleBar& b : scene.scales)
      problem.AddResidualBlock(internal::MakeDistanceCost(b.distance, sigmaImage / 0.01), nullptr,
                               points[b.used1].data(), points[b.used2].data());
  std::vector<int> fixed;
  for (int k = 0; k < kCameraParamCount; ++k)
    if (!scene.cameras[0].calibrate[k]) fixed.push_back(k);
  problem.SetManifold(cam.param, new ceres::SubsetManifold(kCameraParamCount, fixed));
}

// The camera block of the covariance as the solver library computes it, on
// the adjusted scene, for comparison.
std::vector<double> SolverCameraSigmas(Scene& scene) {
  ZephSolverProblem own(scene);
  ceres::Covariance::Options options;
  ceres::Covariance covariance(options);
  double* cam = own.cam.param;
  std::vector<std::pair<const double*, const double*>> blocks = {{cam, cam}};
  if (!covariance.Compute(blocks, &own.problem)) return {};
  double cov[kCameraParamCount * kCameraParamCount];
  covariance.GetCovarianceBlock(cam, cam, cov);
  std::vector<double> out;
  for (int k = 0; k < kCameraParamCount; ++k)
    if (scene.cameras[0].calibrate[k]) out.push_back(scene.quality.sigma0 * std::sqrt(cov[k * kCameraParamCount + k]));
  return out;
}

TEST(ZephCompute, CameraDeviationsEqualTheSolversCovariance) {
  struct Case {
    const char* name;
    int referenceMode;
    std::vector<int> free;
    int images = 6, uncoded = 20;
  };
  // The last: points of many images, each seen in some of them, so that the
  // points eliminated together touch blocks the others do not.
  const Case cases[] = {
      {"fixed reference, four parameters", 1, {kCk, kXh, kYh, kA1}},
      {"fixed reference, all but A3", 1, {kCk, kXh, kYh, kA1, kA2, kB1, kB2, kC1, kC2}},
      {"weighted reference", 2, {kCk, kXh, kYh, kA1}},
      {"normal reference with scale bars", 0, {kCk, kXh, kYh, kA1, kA2}},
      {"many images, points in some of them", 1, {kCk, kXh, kYh, kA1}, 24, 200},
  };
  for (const Case& c : cases) {
    SynthOptions o;
    o.images = c.images;
    o.coded = 10;
    o.uncoded = c.uncoded;
    o.noise = 0.3;
    for (int k : c.free) o.calibrate[k] = true;
    SynthScene s = ZephSynthesize(o);
    s.scene.referenceMode = c.referenceMode;
    if (c.referenceMode == 2)
      for (ControlPoint& cp : s.scene.control) cp.sigma[0] = cp.sigma[1] = cp.sigma[2] = 0.05;
    ASSERT_EQ(Measure(s.scene), "") << c.name;
    const std::vector<double> expected = SolverCameraSigmas(s.scene);
    ASSERT_EQ(expected.size(), c.free.size()) << c.name;
    for (size_t k = 0; k < c.free.size(); ++k) {
      const double got = s.scene.cameras[0].sigma[c.free[k]];
      ASSERT_NE(got, kUndefined) << c.name;
      EXPECT_LT(std::fabs(got - expected[k]) / expected[k], 1e-6) << c.name << ", parameter " << c.free[k];
    }
  }
}

// The adjustment ends at the minimum of its least squares, not where its
// steps grew small: on a plate whose twelve reference points are weighted
// as a normal set (a millimetre each) and whose camera constant, principal
// point and A1 are adjusted, the block against its reference points is
// the weakest direction by far, and an adjustment that widened its steps
// along it only from the solver's default trust region stopped with the
// points 1e-5 mm and the projection centres 4e-5 mm short of it here (at
// 100 images of 2,500 points 1.5e-3 and 5e-3 mm).
TEST(ZephCompute, AnAdjustmentEndsAtItsMinimumAlongItsWeakestDirection) {
  SynthOptions o;
  o.images = 24;
  o.reference = 12;
  o.coded = 0;
  o.uncoded = 400;
  o.scaleBars = 0;
  o.everyPointInEveryImage = true;
  o.densePlate = true;
  o.perturbCamera = true;
  o.cameraError = 0.02;
  for (int k : {kCk, kXh, kYh, kA1}) o.calibrate[k] = true;
  SynthScene s = ZephSynthesize(o);
  s.scene.referenceMode = 0;
  for (ControlPoint& c : s.scene.control) std::fill(std::begin(c.sigma), std::end(c.sigma), kUndefined);
  ASSERT_EQ(Measure(s.scene), "");
  // The minimum: Gauss-Newton steps from the result until they change
  // nothing the doubles hold.
  ZephSolverProblem minimum(s.scene);
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::DENSE_SCHUR;
  options.initial_trust_region_radius = options.max_trust_region_radius;
  options.function_tolerance = options.parameter_tolerance = options.gradient_tolerance = 0;
  options.max_num_iterations = 20;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &minimum.problem, &summary);
  ASSERT_TRUE(summary.IsSolutionUsable()) << summary.message;
  double moved = 0, centres = 0;
  for (const auto& [n, p] : s.scene.points) {
    const std::array<double, 3>& q = minimum.points.at(n);
    moved = std::max(moved, std::hypot(p.xyz[0] - q[0], p.xyz[1] - q[1], p.xyz[2] - q[2]));
  }
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    const Pose a = s.scene.views[v].pose;
    const Pose b = internal::BlockToPose(minimum.poses.at(v).data());
    centres = std::max(centres, std::hypot(a.x - b.x, a.y - b.y, a.z - b.z));
  }
  EXPECT_LT(moved, 1e-6);
  EXPECT_LT(centres, 1e-6);
}

// The adjustment's solver orders its unknowns by their addresses: the same
// scene adjusted again, with the heap left otherwise by what ran before,
// gives the same numbers to the last bit. Blocks of the sizes of small tree
// nodes are freed lowest address first, so that an allocator handing out the
// last freed first gives the next run's small blocks in falling addresses.
TEST(ZephCompute, AdjustingTheSameSceneAgainGivesTheSameNumbersWhateverTheHeapHolds) {
  SynthOptions o;
  o.seed = 11;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(OrientAndAssign(s.scene), "");
  std::string error;
  Scene first = s.scene, second = s.scene;
  ASSERT_TRUE(ZephBundle(first, nullptr, &error)) << error;
  {
    std::vector<char*> held;
    for (size_t size : {48, 64, 80, 96})
      for (int k = 0; k < 4000; ++k) held.push_back(new char[size]);
    std::sort(held.begin(), held.end(), std::less<char*>());
    for (char* p : held) delete[] p;
  }
  ASSERT_TRUE(ZephBundle(second, nullptr, &error)) << error;
  ASSERT_EQ(first.points.size(), second.points.size());
  for (const auto& [n, p] : first.points) {
    const ObjectPoint& q = second.points.at(n);
    EXPECT_EQ(std::memcmp(p.xyz, q.xyz, sizeof p.xyz), 0) << "point " << n;
  }
  for (size_t v = 0; v < first.views.size(); ++v) {
    const Pose &a = first.views[v].pose, &b = second.views[v].pose;
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "view " << v;
  }
}

// Every number the measurement gives of one set of observations: the
// points (their numbers, coordinates and deviations), which point each
// target went to, the poses and the cameras, digit for digit.
std::string MeasuredDigits(const Scene& scene) {
  std::string out;
  char line[256];
  for (const auto& [n, p] : scene.points) {
    std::snprintf(line, sizeof line, "point %d %a %a %a %a %a %a %d\n", n, p.xyz[0], p.xyz[1], p.xyz[2], p.sigma[0],
                  p.sigma[1], p.sigma[2], p.rays);
    out += line;
  }
  for (size_t v = 0; v < scene.views.size(); ++v) {
    const Pose& q = scene.views[v].pose;
    std::snprintf(line, sizeof line, "view %zu %a %a %a %a %a %a\n", v, q.x, q.y, q.z, q.omega, q.phi, q.kappa);
    out += line;
    for (const Target& t : scene.views[v].targets) out += std::to_string(t.point) + ' ';
    out += '\n';
  }
  for (const CameraModel& c : scene.cameras)
    for (double x : c.param) {
      std::snprintf(line, sizeof line, "%a ", x);
      out += line;
    }
  return out + "\ndropped " + std::to_string(scene.droppedPoints) + '\n';
}

// Two runs' digits the same, or the first line where they part.
::testing::AssertionResult SameDigits(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t nl = at == 0 ? std::string::npos : a.rfind('\n', at - 1);
  const size_t from = nl == std::string::npos ? 0 : nl + 1;
  return ::testing::AssertionFailure() << "first run: " << a.substr(from, a.find('\n', from) - from)
                                       << "\nthis run:  " << b.substr(from, b.find('\n', from) - from);
}

// The same observations measured again, on every core this process may
// use and on one core alone, give the same points to the last digit: a
// scene large enough for the adjustment and the assignment to take several
// threads (twins on the plate, where the pairings and the gross-error
// limits decide on small differences).
TEST(ZephCompute, MeasuringAgainOnAnyNumberOfCoresGivesTheSamePointsToTheLastDigit) {
  SynthOptions o = TwinsThreeToSeven(900, 12, 0.5, 11);
  o.everyPointInEveryImage = true;
  const SynthScene s = ZephSynthesize(o);
  Scene assigned = s.scene;
  ASSERT_EQ(OrientAndAssign(assigned), "");
  auto adjust = [](Scene scene) {
    std::string error;
    EXPECT_TRUE(ZephBundle(scene, nullptr, &error, /*assignLeftOut=*/true)) << error;
    return MeasuredDigits(scene);
  };
  const std::string first = adjust(assigned);
  ASSERT_GT(std::count(first.begin(), first.end(), '\n'), 900);
  EXPECT_TRUE(SameDigits(first, adjust(assigned))) << "adjusted again on every core";
  // The whole measurement once more, pinned to one core.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &all)) ++cpu;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned cores = ZephUsableCores();
  Scene alone = s.scene;
  const std::string oriented = OrientAndAssign(alone);
  const std::string digits = oriented.empty() ? adjust(alone) : oriented;
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(cores, 1u);
  EXPECT_TRUE(SameDigits(first, digits)) << "measured on one core";
}

TEST(ZephCompute, SigmaZeroFollowsTheNoise) {
  for (double noise : {0.03, 0.3, 1.0}) {
    SCOPED_TRACE(noise);
    SynthOptions o;
    o.noise = noise;
    o.seed = 7;
    SynthScene s = ZephSynthesize(o);
    ASSERT_EQ(Measure(s.scene), "");
    EXPECT_NEAR(s.scene.quality.sigma0 / (noise * s.camera.PixelWidth()), 1.0, 0.15);
    EXPECT_GE(s.scene.quality.uncoded, 45);
    for (const auto& [n, p] : s.scene.points) EXPECT_GT(TrueNumber(s, s.scene, n), 0) << n;
  }
}

TEST(ZephCompute, FreeCameraParametersConvergeToTheirTrueValues) {
  SynthOptions o;
  o.perturbCamera = true; // ck 1 % off, no distortion
  for (int k : {kCk, kXh, kYh, kA1, kA2, kB1, kB2, kC1, kC2}) o.calibrate[k] = true;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(Measure(s.scene), "");
  const CameraModel& c = s.scene.cameras[0];
  EXPECT_NEAR(c.param[kCk], s.camera.param[kCk], 0.01);
  EXPECT_NEAR(c.param[kXh], s.camera.param[kXh], 0.01);
  EXPECT_NEAR(c.param[kYh], s.camera.param[kYh], 0.01);
  EXPECT_NEAR(c.param[kA1] / s.camera.param[kA1], 1.0, 0.05);
  EXPECT_EQ(c.param[kA3], 0.0); // locked: untouched
  EXPECT_EQ(c.sigma[kA3], kUndefined);
  // The stated deviations cover the true errors.
  for (int k : {kCk, kXh, kYh, kA1}) {
    ASSERT_NE(c.sigma[k], kUndefined) << k;
    EXPECT_GT(c.sigma[k], 0.0) << k;
    EXPECT_LT(std::fabs(c.param[k] - s.camera.param[k]), 5 * c.sigma[k]) << k;
  }
  EXPECT_NE(s.scene.protocol.find("ck = -23.99"), std::string::npos) << s.scene.protocol;
  EXPECT_NE(s.scene.protocol.find("+-"), std::string::npos);
  const double noise = o.noise * s.camera.PixelWidth();
  EXPECT_NEAR(s.scene.quality.sigma0 / noise, 1.0, 0.2);
  EXPECT_GE(s.scene.quality.uncoded, 45);
}

TEST(ZephCompute, PlanarReferenceAndPositiveCameraConstantOrientToo) {
  SynthOptions o;
  o.planarReference = true;
  o.uncoded = 10;
  SynthScene s = ZephSynthesize(o);
  s.scene.cameras[0].param[kCk] = -s.scene.cameras[0].param[kCk]; // entered as a focal length
  ASSERT_EQ(Measure(s.scene), "");
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    const Pose& p = s.scene.views[v].pose;
    EXPECT_LT(std::hypot(p.x - s.poses[v].x, p.y - s.poses[v].y, p.z - s.poses[v].z), 1.0) << v;
  }
  EXPECT_GT(s.scene.cameras[0].param[kCk], 0.0); // given back as entered
}

TEST(ZephCompute, ReferencePointTypesDecideWhereTheScaleComesFrom) {
  // The reference set is 0.1 % too large. Held fixed it scales the object and
  // the bars show it; as a normal set it gives only the shape and the bars
  // give the scale; weighted it moves within its deviations.
  struct Case { int mode; double sigma; bool barsShowScale; };
  for (Case c : {Case{1, kUndefined, true}, Case{0, kUndefined, false}, Case{2, 0.005, true}}) {
    SCOPED_TRACE(c.mode);
    SynthOptions o;
    o.uncoded = 10;
    SynthScene s = ZephSynthesize(o);
    s.scene.referenceMode = c.mode;
    for (ControlPoint& cp : s.scene.control)
      for (int k = 0; k < 3; ++k) {
        cp.xyz[k] *= 1.001;
        cp.sigma[k] = c.sigma;
      }
    ASSERT_EQ(Measure(s.scene), "");
    for (const ScaleBar& b : s.scene.scales) {
      if (c.barsShowScale) {
        EXPECT_NEAR(b.deviation, 0.001 * b.distance, 0.1) << b.name;
      } else {
        EXPECT_LT(std::fabs(b.deviation), 0.05) << b.name;
      }
    }
    const ObjectPoint& ref = s.scene.points.at(1);
    if (c.mode == 1) {
      EXPECT_EQ(ref.sigma[0], 0.0);
    } else {
      EXPECT_GT(ref.sigma[0], 0.0);
    }
  }
}

// One reference point given 5 mm off: held, its rays are only rejected; weighted
// or normal, it bends the points around it. Neither moves sigma 0, so the
// protocol names the point, asks to check its coordinates, and the verdict
// warns; a correct set passes as before. A correct point whose code was read
// off other targets in two images (rays 300 and 900 px off) is no wrong
// coordinate: its rays fail to meet, and those images are named instead; with
// one such ray (40 px) its other rays meet where it was given, and that image
// is named as well.
TEST(ZephCompute, AReferencePointGivenOffIsNamedAndTheVerdictWarns) {
  struct Case { const char* name; int mode; double sigma; double shift; bool strayRay; bool twoFarRays = false; };
  const Case cases[] = {
      {"held, correct", 1, kUndefined, 0.0, false},      {"held, 5 mm off", 1, kUndefined, 5.0, false},
      {"normal, 5 mm off", 0, kUndefined, 5.0, false},   {"weighted, correct", 2, 0.01, 0.0, false},
      {"weighted, 5 mm off", 2, 0.01, 5.0, false},       {"held, one stray ray", 1, kUndefined, 0.0, true},
      {"held, 0.5 mm off", 1, kUndefined, 0.5, false},   {"held, two far rays", 1, kUndefined, 0.0, false, true},
      {"normal, two far rays", 0, kUndefined, 0.0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthOptions o;
    o.uncoded = 10;
    SynthScene s = ZephSynthesize(o);
    s.scene.referenceMode = c.mode;
    for (ControlPoint& cp : s.scene.control) {
      for (int k = 0; k < 3; ++k) cp.sigma[k] = c.sigma;
      if (cp.number == 7) cp.xyz[0] += c.shift;
    }
    if (c.strayRay)
      for (Target& t : s.scene.views[3].targets)
        if (t.coded && t.number == 7) t.x += 40;
    if (c.twoFarRays)
      for (size_t v : {2u, 5u})
        for (Target& t : s.scene.views[v].targets)
          if (t.coded && t.number == 7) t.x += v == 2 ? 300 : -900;
    ASSERT_EQ(Measure(s.scene), "");
    const Quality& q = s.scene.quality;
    const std::string warning = "Warning: reference point 7: its rays meet ";
    if (c.twoFarRays) {
      EXPECT_EQ(s.scene.protocol.find("check its coordinates"), std::string::npos) << s.scene.protocol;
      ASSERT_EQ(q.referenceMisfits.size(), 1u);
      ASSERT_EQ(q.referenceMisfitViews.count(7), 1u);
      std::vector<int> named;
      for (const auto& [view, px] : q.referenceMisfitViews.at(7)) named.push_back(view);
      EXPECT_EQ(named, (std::vector<int>{3, 6}));
      EXPECT_NE(s.scene.protocol.find("Warning: reference point 7: its rays disagree: its targets in images 3 and 6 lie "),
                std::string::npos)
          << s.scene.protocol;
      continue;
    }
    if (c.strayRay) {
      EXPECT_TRUE(q.referenceMisfits.empty()) << q.referenceMisfits.front().first;
      EXPECT_EQ(q.overall, kPassedYellow);
      EXPECT_NE(s.scene.protocol.find("Warning: reference point 7: its rays disagree: its target in image 4 lies 40 px"),
                std::string::npos)
          << s.scene.protocol;
      EXPECT_EQ(s.scene.protocol.find("check its coordinates"), std::string::npos) << s.scene.protocol;
      continue;
    }
    if (c.shift == 0.0) {
      EXPECT_TRUE(q.referenceMisfits.empty()) << q.referenceMisfits.front().first;
      EXPECT_EQ(q.overall, kNotChecked);
      EXPECT_EQ(s.scene.protocol.find("Warning: reference point"), std::string::npos) << s.scene.protocol;
      continue;
    }
    ASSERT_EQ(q.referenceMisfits.size(), 1u);
    EXPECT_EQ(q.referenceMisfits[0].first, 7);
    EXPECT_NEAR(q.referenceMisfits[0].second, c.shift, 0.1 * c.shift);
    EXPECT_LT(q.referenceMisfitLimit, 0.2);
    EXPECT_EQ(q.overall, kPassedYellow);
    EXPECT_NE(s.scene.protocol.find(warning), std::string::npos) << s.scene.protocol;
    EXPECT_NE(s.scene.protocol.find("check its coordinates in the reference set"), std::string::npos)
        << s.scene.protocol;
  }
}

// The warning on a reference point blames what its rays show. A normal set
// (as the demo's) whose point 7 is seen in four images: a code read off
// another target in one of them (270 px off) names that image and the code,
// and the point keeps its three right rays and its place (the robust pass
// had pulled it a millimetre towards the wrong ray, and every ray then went
// with it); so does one seen in three; its targets measured 3 px off in two opposite images (the same
// way in each, which no place of the point gives) miss each other and are
// named as measured off. Neither asks to check the coordinates, unless the
// coordinates lie farther off than those misses can explain.
TEST(ZephCompute, AReferencePointsWarningNamesTheImagesWhoseTargetsLieOff) {
  struct Case {
    const char* name;
    std::set<size_t> seenIn;
    double misread, shift;
    const char* says;
    double givenOff = 0.0; // its given X coordinate this far off (mm)
  };
  const Case cases[] = {
      {"misread in one of four images", {0, 3, 6, 9}, 270.0, 0.0,
       "Warning: reference point 7: its rays disagree: its target in image 7 lies 2"},
      {"misread in one of three images", {0, 3, 6}, 270.0, 0.0,
       "Warning: reference point 7: its rays disagree: its target in image 7 lies 2"},
      {"targets measured off", {0, 3, 6, 9}, 0.0, 3.0, "Warning: reference point 7: its rays meet "},
      {"targets measured off, coordinate 5 mm off", {0, 3, 6, 9}, 0.0, 3.0,
       "check its coordinates in the reference set", 5.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthOptions o;
    o.uncoded = 10;
    SynthScene s = ZephSynthesize(o);
    s.scene.referenceMode = 0;
    for (ControlPoint& cp : s.scene.control)
      if (cp.number == 7) cp.xyz[0] += c.givenOff;
    const std::set<size_t>& seenIn = c.seenIn;
    for (size_t v = 0; v < s.scene.views.size(); ++v) {
      std::vector<Target>& ts = s.scene.views[v].targets;
      if (!seenIn.count(v))
        ts.erase(std::remove_if(ts.begin(), ts.end(), [](const Target& t) { return t.coded && t.number == 7; }),
                 ts.end());
      for (Target& t : ts)
        if (t.coded && t.number == 7) t.x += v == 6 ? c.misread + c.shift : v == 0 ? c.shift : 0.0;
    }
    ASSERT_EQ(Measure(s.scene), "");
    const std::string& protocol = s.scene.protocol;
    EXPECT_NE(protocol.find(c.says), std::string::npos) << protocol;
    if (c.givenOff > 0) continue; // those misses cannot put it 5 mm off: its coordinates did
    EXPECT_EQ(protocol.find("check its coordinates"), std::string::npos) << protocol;
    EXPECT_EQ(s.scene.quality.overall, kPassedYellow);
    if (c.misread > 0) {
      EXPECT_NE(protocol.find("the code 7 read there may be a misread of another target"), std::string::npos);
      const double* given = nullptr;
      for (const ControlPoint& cp : s.scene.control)
        if (cp.number == 7) given = cp.xyz;
      const double* at = s.scene.points.at(7).xyz;
      // Where two or three right rays meet at 0.1 px (pulled off: 1.1 to 1.5 mm).
      EXPECT_LT(std::hypot(at[0] - given[0], at[1] - given[1], at[2] - given[2]), 0.2);
      for (size_t v : seenIn)
        for (const Target& t : s.scene.views[v].targets)
          if (t.point == 7) EXPECT_EQ(t.used, v != 6) << v;
    } else {
      EXPECT_NE(protocol.find("but miss each other: its targets in images 1, 4, 7 and 10 lie "), std::string::npos)
          << protocol;
    }
  }
}

TEST(ZephCompute, GrossErrorsAreRejectedAndDoNotBendTheResult) {
  SynthOptions o;
  o.uncoded = 20;
  SynthScene s = ZephSynthesize(o);
  // A misread code and a displaced uncoded target.
  Target* bad = nullptr;
  for (Target& t : s.scene.views[3].targets)
    if (t.coded && t.number == 105) bad = &t;
  ASSERT_NE(bad, nullptr);
  bad->x += 40;
  ASSERT_EQ(Measure(s.scene), "");
  EXPECT_FALSE(bad->used);
  EXPECT_GT(std::hypot(bad->residualX, bad->residualY), 30.0);
  EXPECT_LT(Distance(s.scene.points.at(105).xyz, s.points.at(105)), 0.1);
  EXPECT_NEAR(s.scene.quality.sigma0 / (o.noise * s.camera.PixelWidth()), 1.0, 0.2);
}

// A reference point whose stored coordinates lie above every camera (a sign
// typed wrong): no image can project it, so none of its observations has a
// residual where the adjustment starts. Each is set aside and named in the
// protocol; the images and the other points measure as without them.
TEST(ZephCompute, ObservationsWithoutAResidualCostOnlyThemselves) {
  SynthOptions o;
  o.uncoded = 20;
  SynthScene s = ZephSynthesize(o);
  ControlPoint& wrong = s.scene.control.front();
  wrong.xyz[2] = 5000;
  int seen = 0;
  for (const View& v : s.scene.views)
    for (const Target& t : v.targets) seen += t.coded && t.number == wrong.number ? 1 : 0;
  ASSERT_GE(seen, 2);

  ASSERT_EQ(Measure(s.scene), "");
  for (const View& v : s.scene.views) {
    EXPECT_TRUE(v.oriented);
    for (const Target& t : v.targets)
      if (t.coded && t.number == wrong.number) {
        EXPECT_FALSE(t.used);
        EXPECT_EQ(t.residualX, kUndefined);
      }
  }
  for (const auto& [n, X] : s.points)
    if (n != wrong.number && s.scene.points.count(n)) EXPECT_LT(Distance(s.scene.points.at(n).xyz, X), 0.1) << n;
  EXPECT_EQ(s.scene.quality.uncoded, o.uncoded);
  EXPECT_NEAR(s.scene.quality.sigma0 / (o.noise * s.camera.PixelWidth()), 1.0, 0.2);
  EXPECT_NE(s.scene.protocol.find("Set aside: " + std::to_string(seen) + " observations"), std::string::npos)
      << s.scene.protocol;
  EXPECT_NE(s.scene.protocol.find("point " + std::to_string(wrong.number) + " in image "), std::string::npos);
}

TEST(ZephCompute, DegenerateInputFailsClearlyWithoutMadeUpNumbers) {
  struct Case {
    const char* name;
    SynthOptions options;
    const char* stage; // where it must fail
    const char* text;
  };
  std::vector<Case> cases;
  SynthOptions fewReference;
  fewReference.reference = 3;
  fewReference.coded = 0;
  fewReference.scaleBars = 0;
  cases.push_back({"too few reference points", fewReference, "orient", "too few reference points"});
  SynthOptions single;
  single.images = 1;
  cases.push_back({"single image", single, "assign", "at least two oriented images"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthScene s = ZephSynthesize(c.options);
    const std::string result = Measure(s.scene);
    EXPECT_EQ(result.rfind(c.stage, 0), 0u) << result;
    EXPECT_NE(result.find(c.text), std::string::npos) << result;
    // The adjustment refuses too, and leaves no figures behind, not even
    // the camera deviations an earlier adjustment gave.
    for (CameraModel& cam : s.scene.cameras) std::fill(std::begin(cam.sigma), std::end(cam.sigma), 0.5);
    std::string error;
    EXPECT_FALSE(ZephBundle(s.scene, nullptr, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(s.scene.quality.sigma0, kUndefined);
    EXPECT_EQ(s.scene.quality.overall, kFailed);
    for (const View& v : s.scene.views)
      for (const Target& t : v.targets) EXPECT_EQ(t.residualX, kUndefined);
    for (const auto& [n, p] : s.scene.points) EXPECT_EQ(p.sigma[0], kUndefined);
    for (const CameraModel& cam : s.scene.cameras)
      for (double sigma : cam.sigma) EXPECT_EQ(sigma, kUndefined);
  }
}

TEST(ZephCompute, PointsSeenInOneImageOnlyGetNoCoordinates) {
  SynthOptions o;
  o.uncoded = 10;
  SynthScene s = ZephSynthesize(o);
  Target lone;
  lone.coded = true;
  lone.number = 777;
  lone.x = 1000;
  lone.y = 1000;
  s.scene.views[0].targets.push_back(lone);
  lone.coded = false;
  lone.number = 999;
  lone.x = 5;
  lone.y = 7;
  s.scene.views[0].targets.push_back(lone);
  ASSERT_EQ(Measure(s.scene), "");
  EXPECT_EQ(s.scene.points.count(777), 0u);
  EXPECT_EQ(s.scene.views[0].targets.back().point, kNoPoint);
  EXPECT_FALSE(s.scene.views[0].targets.back().used);
}

TEST(ZephCompute, StoppingTheAdjustmentFromItsProgress) {
  SynthOptions o;
  o.uncoded = 10;
  SynthScene s = ZephSynthesize(o);
  ASSERT_EQ(OrientAndAssign(s.scene), "");
  std::string error;
  int calls = 0;
  EXPECT_FALSE(ZephBundle(s.scene, [&](int, double) { return ++calls < 2; }, &error));
  EXPECT_EQ(calls, 2);
  EXPECT_NE(error.find("stopped"), std::string::npos);
  EXPECT_EQ(s.scene.quality.sigma0, kUndefined);
  // Iterations and sigma 0 arrive in order.
  int last = 0;
  double sigma = -1;
  EXPECT_TRUE(ZephBundle(s.scene, [&](int it, double s0) { EXPECT_GT(it, last); last = it; sigma = s0; return true; }, &error));
  EXPECT_GT(last, 0);
  EXPECT_GT(sigma, 0.0);
}

TEST(ZephCompute, GarbageInputFailsOrComputesButNeverCrashes) {
  // Scenes bent out of shape in the ways outside data can: duplicated and
  // wrong codes, targets far outside the image, non-finite values, a broken
  // camera, reference points with undefined coordinates.
  for (int variant = 0; variant < 6; ++variant) {
    SCOPED_TRACE(variant);
    SynthOptions o;
    o.images = 4;
    o.uncoded = 10;
    o.seed = 100 + variant;
    SynthScene s = ZephSynthesize(o);
    Scene& scene = s.scene;
    unsigned long long r = 0x9e3779b97f4a7c15ULL * (variant + 1);
    auto next = [&] { r ^= r << 13; r ^= r >> 7; r ^= r << 17; return r; };
    for (View& v : scene.views)
      for (Target& t : v.targets) {
        switch (next() % 24) { // about one target in six
          case 0: t.number = static_cast<int>(next() % 5); t.coded = true; break; // a misread code
          case 1: t.x = (variant % 2 ? 1e7 : -1e7); break;
          case 2: t.y = variant == 3 ? std::nan("") : t.y; break;
          case 3: t.x = variant == 4 ? INFINITY : t.x + 500; break;
          default: break;
        }
      }
    if (variant == 5) {
      scene.cameras[0].sensorWidth = 0;
      scene.control[0].xyz[1] = kUndefined;
    }
    if (variant == 2) scene.views[1].camera = 7; // no such camera
    std::string error;
    const bool oriented = ZephOrientAll(scene, &error);
    const bool assigned = oriented && ZephAssign(scene, &error);
    const bool adjusted = ZephBundle(scene, nullptr, &error);
    if (!adjusted) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(scene.quality.sigma0, kUndefined);
    } else {
      EXPECT_TRUE(std::isfinite(scene.quality.sigma0));
      for (const auto& [n, p] : scene.points)
        for (int k = 0; k < 3; ++k) EXPECT_TRUE(std::isfinite(p.xyz[k])) << n;
    }
    (void)assigned;
    // Gross errors, also in the codes, are rejected; a camera without a
    // sensor size is refused.
    EXPECT_EQ(adjusted, variant < 5) << error;
    if (adjusted) {
      EXPECT_LT(scene.quality.sigma0 / (o.noise * s.camera.PixelWidth()), 1.3);
    }
  }
}

TEST(ZephCompute, VerdictsFollowTheQualityCriteria) {
  Scene scene;
  scene.referenceMode = 2;
  ObjectPoint a, b, c;
  a.number = 1; a.coded = true; a.xyz[0] = 0; a.xyz[1] = 0; a.xyz[2] = 0;
  b.number = 2; b.coded = true; b.xyz[0] = 100.03; b.xyz[1] = 0; b.xyz[2] = 0;
  c.number = 10000; c.coded = false; c.xyz[0] = 0; c.xyz[1] = 2; c.xyz[2] = 0;
  for (ObjectPoint* p : {&a, &b, &c}) for (int k = 0; k < 3; ++k) p->sigma[k] = 0.01;
  scene.points = {{1, a}, {2, b}, {10000, c}};
  ScaleBar bar;
  bar.name = "bar";
  bar.point1 = 1;
  bar.point2 = 2;
  bar.distance = 100.0;
  scene.scales.push_back(bar);
  AdapterSpec ad;
  ad.points = {1, 2, 3};
  ad.minFraction = 0.6;
  scene.adapters.push_back(ad);
  Settings& st = scene.settings;
  st.checkSigma0 = st.checkRms = st.checkScales = st.checkAdapters = st.checkPointCount = true;
  st.minCoded = 2;
  st.minUncoded = 2;

  struct Row { double sigma0; int state; };
  for (Row r : {Row{0.001, kPassedGreen}, Row{0.003, kPassedYellow}, Row{0.006, kFailed}, Row{kUndefined, kFailed}}) {
    scene.quality.sigma0 = r.sigma0;
    ZephEvaluate(scene);
    EXPECT_EQ(scene.quality.checks[kCheckSigma0], r.state) << r.sigma0;
  }
  scene.quality.sigma0 = 0.001;
  ZephEvaluate(scene);
  const Quality& q = scene.quality;
  EXPECT_NEAR(scene.scales[0].deviation, 0.03, 1e-9);
  EXPECT_EQ(scene.scales[0].verdict, kPassedGreen);
  EXPECT_EQ(q.checks[kCheckScale], kPassedGreen);
  EXPECT_EQ(q.checks[kCheckMedianRms], kPassedGreen);
  EXPECT_EQ(q.adaptersFound, 1); // 2 of 3 points, 60 % needed
  EXPECT_EQ(q.checks[kCheckAdapter], kPassedGreen);
  EXPECT_EQ(q.checks[kCheckCoded], kPassedGreen);
  EXPECT_EQ(q.checks[kCheckUncoded], kFailed); // one uncoded point, two needed
  EXPECT_EQ(q.overall, kFailed);

  st.minUncoded = 1;
  scene.scales[0].distance = 99.95; // 0.08 off: between green and red
  ZephEvaluate(scene);
  EXPECT_EQ(scene.scales[0].verdict, kPassedYellow);
  EXPECT_EQ(scene.quality.overall, kPassedYellow);

  // The template's warning border for sigma 0 (column 38) marks the verdict
  // as a warning above it, whatever the checks say; at or below it, nothing.
  scene.scales[0].distance = 100.0;
  st.checkSigma0 = false;
  for (Row r : {Row{0.0005, kPassedGreen}, Row{0.001, kPassedGreen}, Row{0.0011, kPassedYellow}}) {
    st.sigma0Warn = 0.001;
    scene.quality.sigma0 = r.sigma0;
    ZephEvaluate(scene);
    EXPECT_EQ(scene.quality.overall, r.state) << r.sigma0;
  }
  st.sigma0Warn = kUndefined;
  st.checkSigma0 = true;
  scene.quality.sigma0 = 0.001;
  scene.scales[0].distance = 99.95;

  // Scale ends beside the coded points: the nearest uncoded point within reach.
  scene.scales[0].nearby = true;
  ZephEvaluate(scene);
  EXPECT_EQ(scene.scales[0].used1, 10000);
  EXPECT_EQ(scene.scales[0].used2, kNoPoint); // nothing near point 2
  EXPECT_EQ(scene.scales[0].measured, kUndefined);
  EXPECT_EQ(scene.scales[0].verdict, kFailed);
}

// "Coded target is required" (column 36): an adapter whose points are all
// uncoded is found only when the setting is off.
TEST(ZephCompute, AnAdapterOfUncodedPointsNeedsTheSettingOff) {
  Scene scene;
  ObjectPoint coded, uncoded1, uncoded2;
  coded.number = 1; coded.coded = true;
  uncoded1.number = 10000; uncoded2.number = 10001;
  scene.points = {{1, coded}, {10000, uncoded1}, {10001, uncoded2}};
  AdapterSpec uncodedOnly, withCoded;
  uncodedOnly.points = {10000, 10001};
  withCoded.points = {1, 10000};
  scene.adapters = {uncodedOnly, withCoded};
  for (double required : {1.0, 0.0}) {
    std::vector<double> cols(56, kUndefined);
    cols[36] = required;
    scene.settings = Settings::FromColumns(cols);
    ZephEvaluate(scene);
    EXPECT_EQ(scene.adapters[0].complete, required == 0.0) << required;
    EXPECT_TRUE(scene.adapters[1].complete) << required;
    EXPECT_EQ(scene.quality.adaptersFound, required == 0.0 ? 2 : 1) << required;
  }
}

TEST(ZephCompute, SettingsFromTemplateColumns) {
  std::vector<double> cols(56, kUndefined);
  cols[28] = 20000; cols[31] = 1; cols[33] = 2.0; cols[38] = 0.004; cols[39] = 1; cols[44] = 0.0015; cols[52] = 0.2;
  const Settings s = Settings::FromColumns(cols);
  EXPECT_EQ(s.firstUncodedNumber, 20000);
  EXPECT_EQ(s.minRays, 2); // a point needs two rays whatever the setting says
  EXPECT_EQ(s.weightCoded, 2.0);
  EXPECT_TRUE(s.checkSigma0);
  EXPECT_FALSE(s.checkRms);
  EXPECT_EQ(s.sigma0Green, 0.0015);
  EXPECT_EQ(s.sigma0Red, Settings().sigma0Red); // undefined keeps the default
  EXPECT_EQ(s.scaleRed, 0.2);
  EXPECT_EQ(s.sigma0Warn, 0.004);
  EXPECT_EQ(Settings::FromColumns({}).firstUncodedNumber, 10000);
  EXPECT_EQ(Settings::FromColumns({}).sigma0Warn, kUndefined);
}

TEST(ZephCompute, SyntheticScenesAreWrittenAsObservationFilesAndTruth) {
  SynthOptions o;
  o.images = 2;
  o.uncoded = 5;
  const SynthScene s = ZephSynthesize(o);
  const SynthScene again = ZephSynthesize(o);
  ASSERT_EQ(s.scene.views[1].targets.size(), again.scene.views[1].targets.size());
  EXPECT_EQ(s.scene.views[1].targets[3].x, again.scene.views[1].targets[3].x); // one seed, one scene
  const ZephTestFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string& dir = folder.path;
  std::string error;
  ASSERT_TRUE(ZephWriteSynthScene(s, dir, false, &error)) << error;
  for (size_t v = 0; v < 2; ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "/view_%02zu.pgm", v + 1);
    std::vector<SidecarTarget> read;
    ASSERT_TRUE(ZephReadSidecar(ZephSidecarPath(dir + name), &read, &error)) << error;
    ASSERT_EQ(read.size(), s.scene.views[v].targets.size());
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].number, s.scene.views[v].targets[k].number);
      EXPECT_NEAR(read[k].x, s.scene.views[v].targets[k].x, 1e-6);
    }
  }
  std::ifstream truth(dir + "/truth.txt");
  std::string line;
  int points = 0, poses = 0;
  while (std::getline(truth, line)) {
    points += line.rfind("point ", 0) == 0;
    poses += line.rfind("pose ", 0) == 0;
  }
  EXPECT_EQ(points, static_cast<int>(s.points.size()));
  EXPECT_EQ(poses, 2);
  EXPECT_FALSE(ZephWriteSynthScene(s, dir + "/no/such/folder", false, &error));

  // All coded: the uncoded points keep their true numbers as codes, the rest
  // of the scene and its noise stay those of the seed.
  o.uncodedAsCoded = true;
  const SynthScene coded = ZephSynthesize(o);
  ASSERT_EQ(coded.scene.views[1].targets.size(), s.scene.views[1].targets.size());
  int codedUncoded = 0;
  for (const Target& t : coded.scene.views[1].targets) {
    EXPECT_TRUE(t.coded);
    if (t.number > 5000) {
      ++codedUncoded;
      EXPECT_TRUE(coded.points.count(t.number));
    }
  }
  EXPECT_EQ(codedUncoded, static_cast<int>(s.uncodedLabels[1].size()));
  EXPECT_EQ(coded.scene.views[1].targets[0].x, s.scene.views[1].targets[0].x);
}

// A plate asked for more points than it has room for holds fewer, each as far
// from every other as the spacing says, numbered without a gap, and says how
// many it left out (points that found no room used to pile up at its centre).
TEST(ZephCompute, APlateWithNoRoomLeftHoldsFewerPointsNeverPiledUp) {
  SynthOptions o;
  o.densePlate = true;
  o.images = 2;
  o.reference = 12;
  o.coded = 3;
  o.scaleBars = 1;
  o.uncoded = 400;
  o.plateSpacing = 60.0; // room for about 150
  const SynthScene s = ZephSynthesize(o);
  EXPECT_GT(s.unplaced, 0);
  EXPECT_GT(s.uncoded, 100);
  EXPECT_EQ(s.uncoded + s.unplaced, o.uncoded);
  EXPECT_EQ(s.points.size(), static_cast<size_t>(12 + 3 + 2 + s.uncoded));
  EXPECT_EQ(s.points.rbegin()->first, 5000 + s.uncoded);
  for (auto a = s.points.begin(); a != s.points.end(); ++a)
    for (auto b = std::next(a); b != s.points.end(); ++b)
      ASSERT_GE(std::hypot(a->second[0] - b->second[0], a->second[1] - b->second[1]), o.plateSpacing)
          << "points " << a->first << " and " << b->first;
  const ZephTestFolder folder;
  ASSERT_FALSE(folder.path.empty());
  const std::string& dir = folder.path;
  std::string error;
  ASSERT_TRUE(ZephWriteSynthScene(s, dir, false, &error)) << error;
  std::ifstream truth(dir + "/truth.txt");
  const std::string text((std::istreambuf_iterator<char>(truth)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("# " + std::to_string(s.unplaced) + " of the points asked for found no room"), std::string::npos);

  // Pairs: every second point beside the one before it, the pairs as far
  // apart as the spacing allows less twice the pair's width.
  o.twinMin = 3.0;
  o.twinMax = 7.0;
  const SynthScene pairs = ZephSynthesize(o);
  EXPECT_EQ(pairs.uncoded, s.uncoded);
  for (auto a = pairs.points.begin(); a != pairs.points.end(); ++a)
    for (auto b = std::next(a); b != pairs.points.end(); ++b) {
      const bool twins = a->first > 5000 && a->first % 2 == 1 && b->first == a->first + 1;
      EXPECT_GE(std::hypot(a->second[0] - b->second[0], a->second[1] - b->second[1]), twins ? 0.0 : 60.0 - 14.0);
    }
}

// The projection differentiated automatically over all its parameters: the
// yardstick of the adjustment's written-out derivatives.
struct AutoReprojection {
  double xi, yi, w;
  template <typename T>
  bool operator()(const T* cam, const T* pose, const T* point, T* r) const {
    T x, y;
    if (!ZephProject(cam, pose, point, &x, &y)) return false;
    r[0] = (x - T(xi)) * T(w);
    r[1] = (y - T(yi)) * T(w);
    return true;
  }
};

TEST(ZephCompute, ReprojectionDerivativesEqualAutomaticDifferentiation) {
  // Strong distortion of every kind, rotations from none (the first-order
  // branch) to beyond a half turn, points off-axis; one point behind the camera.
  const double cam[kCameraParamCount] = {-24.5, 0.12, -0.08, -2e-4, 3e-7, -1e-10, 4e-5, -6e-5, 2e-4, -3e-4};
  const double poses[][6] = {{0, 0, 0, 10, -20, 900},
                             {1e-17, -2e-17, 0, 0, 0, 800},
                             {0.3, -0.2, 0.1, 50, 20, 700},
                             {2.9, 0.4, -0.8, -100, 60, -650},
                             {-1.1, 1.7, 0.6, 300, -200, 400}};
  const double points[][3] = {{0, 0, 0}, {120, -90, 35}, {-150, 110, -20}, {5, 170, 60}};
  const double xi = 1.5, yi = -2.5, w = 3.0;
  std::unique_ptr<ceres::CostFunction> analytic(internal::MakeReprojectionCost(xi, yi, w));
  ceres::AutoDiffCostFunction<AutoReprojection, 2, kCameraParamCount, 6, 3> automatic(new AutoReprojection{xi, yi, w});
  int compared = 0, behind = 0;
  for (const auto& pose : poses)
    for (const auto& X : points) {
      const double* params[3] = {cam, pose, X};
      double ra[2], rb[2], ja[3][2 * kCameraParamCount], jb[3][2 * kCameraParamCount];
      double* jacA[3] = {ja[0], ja[1], ja[2]};
      double* jacB[3] = {jb[0], jb[1], jb[2]};
      const bool okA = analytic->Evaluate(params, ra, jacA);
      const bool okB = automatic.Evaluate(params, rb, jacB);
      ASSERT_EQ(okA, okB);
      if (!okA) {
        ++behind;
        continue;
      }
      ++compared;
      // Residuals alone (no derivatives asked) agree too.
      double rc[2];
      ASSERT_TRUE(analytic->Evaluate(params, rc, nullptr));
      for (int r = 0; r < 2; ++r) {
        EXPECT_NEAR(ra[r], rb[r], 1e-12 * (1 + std::fabs(rb[r])));
        EXPECT_NEAR(rc[r], ra[r], 1e-12 * (1 + std::fabs(ra[r])));
      }
      const int sizes[3] = {kCameraParamCount, 6, 3};
      for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 2 * sizes[b]; ++i)
          EXPECT_NEAR(ja[b][i], jb[b][i], 1e-9 * (1 + std::fabs(jb[b][i]))) << "block " << b << " entry " << i;
    }
  EXPECT_GE(compared, 15);
  EXPECT_GE(behind, 1);
}

TEST(ZephCompute, CameraModelConventions) {
  CameraModel c;
  c.resolutionX = 4000; c.resolutionY = 3000; c.sensorWidth = 20; c.sensorHeight = 15;
  c.param[kCk] = -24;
  double x, y, px, py;
  c.PixelToImage(0, 0, &x, &y);
  EXPECT_NEAR(x, -9.9975, 1e-9); // centre of the top-left pixel
  EXPECT_NEAR(y, 7.4975, 1e-9);
  c.ImageToPixel(x, y, &px, &py);
  EXPECT_NEAR(px, 0, 1e-9);
  EXPECT_NEAR(py, 0, 1e-9);
  for (double om : {-1.2, 0.0, 0.4}) for (double ph : {-0.7, 0.3}) for (double ka : {-3.0, 0.0, 2.5}) {
    double R[9], o, p, k;
    ZephMatrixFromAngles(om, ph, ka, R);
    ZephAnglesFromMatrix(R, &o, &p, &k);
    EXPECT_NEAR(o, om, 1e-12); EXPECT_NEAR(p, ph, 1e-12); EXPECT_NEAR(k, ka, 1e-12);
  }
  // Poses through the solver's rotation vector and back, half turns included.
  for (double om : {0.0, 0.3, M_PI}) for (double ph : {-0.5, 0.0, 1.2}) for (double ka : {0.0, -2.0, M_PI}) {
    Pose in;
    in.omega = om; in.phi = ph; in.kappa = ka; in.x = 1; in.y = 2; in.z = 3;
    double block[6], Ra[9], Rb[9];
    internal::PoseToBlock(in, block);
    const Pose out = internal::BlockToPose(block);
    ZephMatrixFromAngles(in.omega, in.phi, in.kappa, Ra);
    ZephMatrixFromAngles(out.omega, out.phi, out.kappa, Rb);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(Ra[i], Rb[i], 1e-12) << om << " " << ph << " " << ka;
    EXPECT_EQ(out.z, 3.0);
  }
  // A camera at +Z looking down sees +X to the right and +Y up.
  Pose pose;
  pose.z = 1000;
  const double right[3] = {100, 0, 0}, up[3] = {0, 100, 0}, behind[3] = {0, 0, 2000};
  ASSERT_TRUE(ZephProjectPoint(c, pose, right, &px, &py));
  EXPECT_GT(px, 1999.5);
  EXPECT_NEAR(py, 1499.5, 1e-9);
  ASSERT_TRUE(ZephProjectPoint(c, pose, up, &px, &py));
  EXPECT_LT(py, 1499.5);
  EXPECT_FALSE(ZephProjectPoint(c, pose, behind, &px, &py));
}

// The conversion of a calibration in pixels (f, cx, cy, k1; camera frame y
// down, z forward) that the host header gives, with its worked numbers:
// the converted camera puts every point on the pixel the pixel model does.
TEST(ZephCompute, APixelCalibrationConvertedAsTheHeaderSaysProjectsToTheSamePixels) {
  const double f = 6000, cx = 2010.5, cy = 1490.5, k1 = -0.12;
  CameraModel cam;
  cam.resolutionX = 4000;
  cam.resolutionY = 3000;
  cam.sensorWidth = 16.0;
  cam.sensorHeight = 12.0;
  const double w = cam.PixelWidth(), h = cam.PixelHeight();
  cam.param[kCk] = -f * w;
  cam.param[kXh] = (cx - (cam.resolutionX - 1) / 2.0) * w;
  cam.param[kYh] = ((cam.resolutionY - 1) / 2.0 - cy) * h;
  cam.param[kA1] = k1 / (cam.param[kCk] * cam.param[kCk]);
  EXPECT_DOUBLE_EQ(cam.param[kCk], -24.0);
  EXPECT_NEAR(cam.param[kXh], 0.044, 1e-12);
  EXPECT_NEAR(cam.param[kYh], 0.036, 1e-12);
  EXPECT_NEAR(cam.param[kA1], -2.0833e-4, 1e-8);

  // A pose at the origin, unrotated: the camera looks along -z, y up.
  const Pose pose;
  struct Probe { double x, y, d; };
  for (const Probe& q : {Probe{0, 0, 1000}, Probe{120, 80, 900}, Probe{-300, 200, 1500}, Probe{250, -180, 700}}) {
    const double object[3] = {q.x, q.y, -q.d};
    double column = 0, row = 0;
    ASSERT_TRUE(ZephProjectPoint(cam, pose, object, &column, &row));
    // The same point in the pixel model's frame: (x, -y, d).
    const double xn = q.x / q.d, yn = -q.y / q.d, radial = 1 + k1 * (xn * xn + yn * yn);
    EXPECT_NEAR(column, f * xn * radial + cx, 1e-6) << q.x << "," << q.y;
    EXPECT_NEAR(row, f * yn * radial + cy, 1e-6) << q.x << "," << q.y;
  }
}

// Points missing for both reasons, each share at most 1 % but together
// above it: the protocol warns with both counts; one point fewer left out by
// the assignment, and together they stay at 1 %: no warning.
TEST(ZephCompute, PointsMissingForBothReasonsTogetherAreWarnedOfWithBothCounts) {
  SynthOptions o = CrowdedScene();
  o.images = 8;
  o.perturbCamera = false;
  SynthScene prepared = ZephSynthesize(o);
  ASSERT_EQ(Measure(prepared.scene), "");
  ASSERT_EQ(prepared.scene.quality.rejectedPoints, 0);
  // One point made of the rays of three others in three images: the
  // adjustment rejects it.
  const int ghost = 99999;
  std::set<int> robbed;
  for (size_t v = 0; v < 3; ++v)
    for (Target& t : prepared.scene.views[v].targets) {
      if (t.coded || t.point == kNoPoint || robbed.count(t.point) || prepared.scene.points.at(t.point).rays < 6)
        continue;
      robbed.insert(t.point);
      if (robbed.size() == 1) prepared.scene.points[ghost] = prepared.scene.points.at(t.point);
      t.point = ghost;
      break;
    }
  ASSERT_EQ(robbed.size(), 3u);
  prepared.scene.points[ghost].number = ghost;
  const int uncoded = prepared.scene.quality.uncoded;
  ASSERT_GE(uncoded, 199);
  // At most 1 % of the uncoded points left out by the assignment.
  const int dropped = uncoded / 99;
  for (const auto& [d, warned] : {std::pair<int, bool>{dropped, true}, std::pair<int, bool>{dropped - 1, false}}) {
    SCOPED_TRACE(d);
    SynthScene s = prepared;
    s.scene.droppedPoints = d;
    std::string error;
    ASSERT_TRUE(ZephBundle(s.scene, nullptr, &error)) << error;
    const Quality& q = s.scene.quality;
    ASSERT_EQ(q.rejectedPoints, 1);
    ASSERT_LE(ZephDroppedShare(q), 0.01);
    ASSERT_LE(ZephRejectedPointShare(q), kRejectedPointsWarning);
    const int all = q.coded + q.uncoded + d + 1;
    const std::string line = "Warning: " + std::to_string(d + 1) + " of " + std::to_string(all) +
                             " points are missing (" + std::to_string(d) +
                             " left out by the assignment, 1 by the adjustment for their rejected rays)\n";
    ASSERT_EQ(ZephMissingPointShare(q) > kMissingPointsWarning, warned) << "the scene no longer makes the case";
    EXPECT_EQ(s.scene.protocol.find(line) != std::string::npos, warned) << s.scene.protocol;
    EXPECT_EQ(s.scene.protocol.find("points are missing (") != std::string::npos, warned) << s.scene.protocol;
  }
}

} // namespace
} // namespace compute
} // namespace zeph
