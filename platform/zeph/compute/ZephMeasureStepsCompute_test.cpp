// The measurement steps over a synthetic scene, as the worker calls them:
// one image at a time, then assignment, adjustment and adapters.
#include "compute/ZephMeasureSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <cmath>

#include "compute/ZephCameraModel.h"
#include "compute/ZephSynth.h"

namespace zeph {
namespace measure {
namespace {

MeasureScene FromSynth(const compute::SynthScene& s) {
  MeasureScene ms;
  const compute::CameraModel& c = s.scene.cameras[0];
  Camera cam;
  cam.resolutionX = c.resolutionX;
  cam.resolutionY = c.resolutionY;
  cam.sensorWidth = c.sensorWidth;
  cam.sensorHeight = c.sensorHeight;
  double* v[10] = {&cam.ck, &cam.xh, &cam.yh, &cam.a1, &cam.a2, &cam.a3, &cam.b1, &cam.b2, &cam.c1, &cam.c2};
  for (int k = 0; k < 10; ++k) {
    *v[k] = c.param[k];
    cam.calibrate[k] = c.calibrate[k];
  }
  ms.cameras.push_back(cam);
  for (size_t i = 0; i < s.scene.views.size(); ++i) {
    Image img;
    img.number = static_cast<int>(i + 1);
    img.name = L"view_" + std::to_wstring(i + 1);
    for (const compute::Target& t : s.scene.views[i].targets) {
      Observation o;
      o.number = t.number;
      o.x = t.x;
      o.y = t.y;
      o.coded = t.coded;
      img.observations.push_back(o);
    }
    ms.images.push_back(img);
  }
  for (const compute::ControlPoint& c : s.scene.control) {
    ReferencePoint r;
    r.number = c.number;
    r.x = c.xyz[0]; r.y = c.xyz[1]; r.z = c.xyz[2];
    ms.reference.push_back(r);
  }
  ms.referenceMode = 1;
  for (const compute::ScaleBar& b : s.scene.scales) {
    ScaleBar bar;
    bar.name = std::wstring(b.name.begin(), b.name.end());
    bar.point1 = b.point1;
    bar.point2 = b.point2;
    bar.distance = b.distance;
    ms.scales.push_back(bar);
  }
  Adapter a;
  a.name = L"adapter";
  for (int n : {101, 102, 103}) { ReferencePoint r; r.number = n; a.sourcePoints.push_back(r); }
  ms.adapters.push_back(a);
  Adapter missing;
  missing.name = L"missing";
  ReferencePoint r;
  r.number = 4711;
  missing.sourcePoints.push_back(r);
  ms.adapters.push_back(missing);
  std::vector<double> raw(56, kUndef);
  raw[39] = 1; raw[44] = 0.002; raw[45] = 0.005; // sigma 0 checked
  raw[41] = 1; raw[46] = 0.05; raw[52] = 0.1;    // scales checked
  ms.settings.raw = raw;
  ms.settings.firstUncodedNumber = 20000;
  return ms;
}

std::string RunAll(MeasureScene& ms, int* progressCalls) {
  std::string why;
  for (size_t k = 0; k < ms.images.size(); ++k)
    if (!ZephStep_MeasureImage(ms, k, &why)) return "measure: " + why;
  for (size_t k = 0; k < ms.images.size(); ++k) ZephStep_OrientImage(ms, k, &why);
  if (!ZephStep_Assign(ms, &why)) return "assign: " + why;
  if (!ZephStep_Bundle(ms, [&](int, double) { ++*progressCalls; return true; }, &why)) return "bundle: " + why;
  ZephStep_Adapters(ms, &why);
  return {};
}

TEST(ZephMeasureSteps, ComputeTheSceneStepByStep) {
  compute::SynthOptions o;
  const compute::SynthScene s = compute::ZephSynthesize(o);
  MeasureScene ms = FromSynth(s);
  ASSERT_FALSE(ms.scales.empty());
  ms.scales[0].name = L"L\u00e4nge \u2460";  // a name as the user typed it
  int progress = 0;
  ASSERT_EQ(RunAll(ms, &progress), "");
  EXPECT_GT(progress, 0);

  for (size_t k = 0; k < ms.images.size(); ++k) {
    EXPECT_TRUE(ms.images[k].measured);
    ASSERT_TRUE(ms.images[k].oriented);
    EXPECT_NEAR(ms.images[k].pose.x, s.poses[k].x, 0.5);
    EXPECT_LT(ms.images[k].sigma, 0.2);
  }
  int coded = 0, uncoded = 0;
  for (const Point3d& p : ms.points) {
    EXPECT_TRUE(p.flags & kPointActive);
    if (p.flags & kPointCoded) {
      ++coded;
      EXPECT_LT(std::hypot(p.x - s.points.at(p.number)[0], p.y - s.points.at(p.number)[1],
                           p.z - s.points.at(p.number)[2]), 0.1) << p.number;
    } else {
      ++uncoded;
      EXPECT_GE(p.number, 20000);
    }
  }
  EXPECT_EQ(coded, 54);
  EXPECT_GE(uncoded, 45);
  // Residuals in pixels on the observations, projected points on the sensor.
  int used = 0;
  for (const Image& img : ms.images)
    for (const Observation& ob : img.observations)
      if (ob.used) {
        ++used;
        EXPECT_NE(ob.assigned, kUndefInt);
        EXPECT_LT(std::hypot(ob.residualX, ob.residualY), 1.0);
      }
  EXPECT_GT(used, 600);
  EXPECT_GE(ms.projected.size(), static_cast<size_t>(used));
  // Projected points carry their point's flags: active ones are drawn.
  for (const ProjectedPoint& pp : ms.projected)
    EXPECT_NE(pp.flags & kPointActive, 0) << pp.number;
  for (const ScaleBar& b : ms.scales) {
    EXPECT_LT(std::fabs(b.deviation), 0.05);
    EXPECT_EQ(b.state, 1);
  }
  const MagicNumbers& m = ms.magic;
  EXPECT_NEAR(m.sigma0 / (0.1 * s.camera.PixelWidth()), 1.0, 0.15);
  ASSERT_EQ(m.checks.size(), 6u);
  EXPECT_EQ(m.checks[0], 1);
  EXPECT_EQ(m.checks[2], 1);
  EXPECT_EQ(m.adaptersFound, 1);
  EXPECT_EQ(m.adaptersExpected, 2);
  EXPECT_EQ(ms.adapters[0].found.size(), 3u);
  EXPECT_TRUE(ms.adapters[1].found.empty());
  EXPECT_EQ(m.overall, 1); // the adapter check is off
  EXPECT_NE(ms.protocol.find(L"Sigma 0"), std::wstring::npos);
  EXPECT_NE(ms.protocol.find(L"Scale \"L\u00e4nge \u2460\": nominal"), std::wstring::npos);
  EXPECT_GT(ms.iterations, 0);
}

// Candidates that an image's search left unexamined at its limit may be
// targets: the verdict warns and the protocol says how many, in how many
// images, however good the adjustment.
TEST(ZephMeasureSteps, CandidatesLeftUnexaminedMakeTheVerdictAWarning) {
  compute::SynthOptions o;
  o.uncoded = 20;
  const compute::SynthScene s = compute::ZephSynthesize(o);
  for (const bool left : {false, true}) {
    MeasureScene ms = FromSynth(s);
    if (left) {
      ms.images[1].unexamined = 1132;
      ms.images[4].unexamined = 5;
    }
    int progress = 0;
    ASSERT_EQ(RunAll(ms, &progress), "");
    const std::string protocol(ms.protocol.begin(), ms.protocol.end());
    EXPECT_EQ(ms.magic.overall, left ? 2 : 1) << protocol;
    EXPECT_EQ(protocol.find("Warning: the target search reached its limit in 2 images and left 1137 candidates "
                            "unexamined: targets may be missing") != std::string::npos,
              left)
        << protocol;
  }
}

TEST(ZephMeasureSteps, CalibratedParametersComeBackLockedOnesStay) {
  compute::SynthOptions o;
  o.perturbCamera = true;
  o.uncoded = 20;
  for (int k : {compute::kCk, compute::kA1}) o.calibrate[k] = true;
  const compute::SynthScene s = compute::ZephSynthesize(o);
  MeasureScene ms = FromSynth(s);
  ms.cameras[0].xh = 0.05; // held at the truth
  ms.cameras[0].yh = -0.03;
  ms.cameras[0].a2 = 1e-7;
  ms.cameras[0].b1 = 5e-6; ms.cameras[0].b2 = -3e-6; ms.cameras[0].c1 = 1e-5; ms.cameras[0].c2 = -5e-6;
  int progress = 0;
  ASSERT_EQ(RunAll(ms, &progress), "");
  EXPECT_NEAR(ms.cameras[0].ck, s.camera.param[compute::kCk], 0.01);
  EXPECT_NEAR(ms.cameras[0].a1 / s.camera.param[compute::kA1], 1.0, 0.05);
  EXPECT_EQ(ms.cameras[0].xh, 0.05);
  EXPECT_EQ(ms.cameras[0].c2, -5e-6);
}

TEST(ZephMeasureSteps, DegenerateScenesFailWithAReasonAndNoNumbers) {
  compute::SynthOptions single;
  single.images = 1;
  single.uncoded = 5;
  MeasureScene one = FromSynth(compute::ZephSynthesize(single));
  int progress = 0;
  const std::string r1 = RunAll(one, &progress);
  EXPECT_NE(r1.find("at least two oriented images"), std::string::npos) << r1;
  std::string why;
  EXPECT_FALSE(ZephStep_Bundle(one, nullptr, &why));
  EXPECT_EQ(one.magic.sigma0, kUndef);
  EXPECT_EQ(one.magic.overall, 3);

  compute::SynthOptions few;
  few.reference = 3;
  few.coded = 0;
  few.scaleBars = 0;
  MeasureScene f = FromSynth(compute::ZephSynthesize(few));
  EXPECT_FALSE(ZephStep_OrientImage(f, 0, &why));
  EXPECT_NE(why.find("too few reference points"), std::string::npos) << why;
  EXPECT_FALSE(f.images[0].oriented);
  EXPECT_FALSE(f.images[0].pose.Defined());
  EXPECT_FALSE(ZephStep_OrientImage(f, 99, &why));
  EXPECT_FALSE(ZephStep_Assign(f, &why));
  EXPECT_TRUE(f.points.empty());

  // An image without targets is measured only when the template accepts it.
  MeasureScene empty = FromSynth(compute::ZephSynthesize(single));
  empty.images[0].observations.clear();
  EXPECT_FALSE(ZephStep_MeasureImage(empty, 0, &why));
  EXPECT_NE(why.find("no targets"), std::string::npos);
  EXPECT_FALSE(empty.images[0].measured);
  empty.settings.raw[25] = 1;
  EXPECT_TRUE(ZephStep_MeasureImage(empty, 0, &why));
  EXPECT_TRUE(empty.images[0].measured);

  // A target without coordinates stops the image measurement.
  MeasureScene bad = FromSynth(compute::ZephSynthesize(single));
  bad.images[0].observations[0].x = kUndef;
  EXPECT_FALSE(ZephStep_MeasureImage(bad, 0, &why));
  EXPECT_FALSE(bad.images[0].measured);
}

// Targets that cannot be right are left out with their reason in the
// protocol, and never make points: codes outside the template's range, a
// code read twice in one image, targets outside the image.
TEST(ZephMeasureSteps, ImpossibleTargetsAreIgnoredWithAReasonAndMakeNoPoints) {
  compute::SynthOptions o;
  o.images = 6;
  o.uncoded = 10;
  MeasureScene ms = FromSynth(compute::ZephSynthesize(o));
  ms.settings.raw.assign(56, kUndef);
  ms.settings.raw[10] = 1;
  ms.settings.raw[11] = 516;
  for (Image& img : ms.images) {
    img.width = 4000;
    img.height = 3000;
    // A code beyond the range in every image: it would make a point.
    Observation far;
    far.number = 3000; far.coded = true; far.x = 100 + img.number; far.y = 200;
    img.observations.push_back(far);
  }
  // Code 101 read twice in image 1, an uncoded target off the image in 2.
  Observation twice = ms.images[0].observations[5];
  twice.number = 101;
  twice.coded = true;
  twice.x += 300;
  ms.images[0].observations.push_back(twice);
  Observation outside;
  outside.number = 777; outside.x = 4100; outside.y = 50;
  ms.images[1].observations.push_back(outside);
  const size_t before1 = ms.images[0].observations.size();

  std::string why;
  for (size_t k = 0; k < ms.images.size(); ++k) ASSERT_TRUE(ZephStep_MeasureImage(ms, k, &why)) << why;
  for (size_t k = 0; k < ms.images.size(); ++k) ZephStep_OrientImage(ms, k, &why);
  ASSERT_TRUE(ZephStep_Assign(ms, &why)) << why;
  ASSERT_TRUE(ZephStep_Bundle(ms, nullptr, &why)) << why;
  EXPECT_EQ(ms.images[0].observations.size(), before1 - 3); // code 3000 and both 101
  for (const Point3d& p : ms.points) {
    EXPECT_NE(p.number, 3000);
    EXPECT_NE(p.number, 777);
  }
  for (const char* reason : {"Image 1: 1 coded targets outside the code range ignored",
                             "Image 1: 2 coded targets with a code read twice ignored",
                             "Image 2: 1 targets outside the image ignored"})
    EXPECT_NE(ms.protocol.find(std::wstring(reason, reason + std::strlen(reason))), std::wstring::npos) << reason;
  // The code outside the table is said once for all six images and counted
  // in each; an image checked again counts once.
  const std::wstring code = L"Code 3000 is outside the template's code table";
  const size_t first = ms.protocol.find(code);
  ASSERT_NE(first, std::wstring::npos);
  EXPECT_EQ(ms.protocol.find(code, first + 1), std::wstring::npos);
  EXPECT_EQ(ZephUnusableCodeTargets(ms), 6);
  ms.images[2].observations.push_back(ms.images[2].observations.back());
  ms.images[2].observations.back().number = 3000;
  ms.images[2].observations.back().coded = true;
  ZephStep_CheckTargets(ms, 2);
  EXPECT_EQ(ZephUnusableCodeTargets(ms), 6);
  // Point 101 stays, from the other images.
  EXPECT_TRUE(std::any_of(ms.points.begin(), ms.points.end(), [](const Point3d& p) { return p.number == 101; }));
}

} // namespace
} // namespace measure
} // namespace zeph
