// The measurement steps computed for real: each step turns the worker's
// MeasureScene into the computation's Scene, runs its part and carries the
// results back. The scene keeps everything between the steps (poses,
// assignments, points), so the steps can run one at a time.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"
#include "compute/ZephMeasureSteps.h"
#include "store/ZephUtf8.h"

namespace zeph {
namespace measure {

namespace {

namespace cp = compute;

double Defined(double v, double fallback) { return v == kUndef || !std::isfinite(v) ? fallback : v; }


cp::Scene ToScene(const MeasureScene& ms) {
  cp::Scene s;
  for (const Camera& c : ms.cameras) {
    cp::CameraModel m;
    m.resolutionX = c.resolutionX;
    m.resolutionY = c.resolutionY;
    m.sensorWidth = Defined(c.sensorWidth, 0.0);
    m.sensorHeight = Defined(c.sensorHeight, 0.0);
    const double v[10] = {c.ck, c.xh, c.yh, c.a1, c.a2, c.a3, c.b1, c.b2, c.c1, c.c2};
    for (int k = 0; k < cp::kCameraParamCount; ++k) {
      m.param[k] = Defined(v[k], 0.0);
      m.calibrate[k] = c.calibrate[k];
    }
    s.cameras.push_back(m);
  }
  s.views.reserve(ms.images.size());
  for (const Image& img : ms.images) {
    cp::View v;
    v.camera = img.camera;
    v.name = standin::NarrowUtf8(img.name);
    v.number = img.number;
    v.unread = img.unread;
    v.targets.reserve(img.observations.size());
    for (const Observation& o : img.observations) {
      cp::Target t;
      t.number = o.number;
      t.x = o.x;
      t.y = o.y;
      t.coded = o.coded;
      if (o.semiA != kUndef && o.semiB != kUndef && std::isfinite(o.semiA) && std::isfinite(o.semiB)) {
        t.semiA = o.semiA;
        t.semiB = o.semiB;
      }
      t.point = o.assigned == kUndefInt ? cp::kNoPoint : o.assigned;
      t.used = o.used;
      t.residualX = o.residualX;
      t.residualY = o.residualY;
      v.targets.push_back(t);
    }
    v.oriented = img.oriented && img.pose.Defined();
    if (v.oriented)
      v.pose = {img.pose.x, img.pose.y, img.pose.z, img.pose.omega, img.pose.phi, img.pose.kappa};
    v.sigma = img.sigma;
    s.views.push_back(std::move(v));
  }
  std::set<int> control;
  for (const ReferencePoint& r : ms.reference) {
    cp::ControlPoint c;
    c.number = r.number;
    c.xyz[0] = r.x; c.xyz[1] = r.y; c.xyz[2] = r.z;
    c.sigma[0] = r.sx; c.sigma[1] = r.sy; c.sigma[2] = r.sz;
    s.control.push_back(c);
    control.insert(r.number);
  }
  s.referenceMode = ms.referenceMode;
  for (const ScaleBar& b : ms.scales) {
    cp::ScaleBar bar;
    bar.name = standin::NarrowUtf8(b.name);
    bar.point1 = b.point1;
    bar.point2 = b.point2;
    bar.distance = b.distance;
    s.scales.push_back(bar);
  }
  for (const Adapter& a : ms.adapters) {
    cp::AdapterSpec spec;
    spec.name = standin::NarrowUtf8(a.name);
    for (const ReferencePoint& r : a.sourcePoints) spec.points.push_back(r.number);
    s.adapters.push_back(spec);
  }
  s.notes = ms.notes;
  s.droppedPoints = ms.droppedPoints;
  s.droppedAt = ms.droppedAt;
  s.keptRays = ms.keptRays;
  s.rejectedPoints = ms.rejectedPoints;
  s.rejectedPointObservations = ms.rejectedPointObservations;
  for (const Image& img : ms.images)
    if (img.unexamined > 0) {
      s.unexaminedCandidates += img.unexamined;
      ++s.unexaminedImages;
    }
  s.settings = cp::Settings::FromColumns(ms.settings.raw);
  s.settings.firstUncodedNumber = ms.settings.firstUncodedNumber;
  // "Assign accuracy": the candidates the assignment tries per target, 0 all.
  if (ms.settings.assignAccuracy != kUndef && std::isfinite(ms.settings.assignAccuracy))
    s.settings.assignLimit = std::max(0.0, ms.settings.assignAccuracy);
  s.settings.minRays = std::max(2, ms.settings.bundleMinRays);
  s.settings.sigma0Border = ms.settings.sigma0Border;
  if (ms.settings.weightCoded > 0) s.settings.weightCoded = ms.settings.weightCoded;
  if (ms.settings.weightUncoded > 0) s.settings.weightUncoded = ms.settings.weightUncoded;
  for (const Point3d& p : ms.points) {
    cp::ObjectPoint o;
    o.number = p.number;
    o.xyz[0] = p.x; o.xyz[1] = p.y; o.xyz[2] = p.z;
    o.sigma[0] = p.sx; o.sigma[1] = p.sy; o.sigma[2] = p.sz;
    o.rays = p.rays;
    o.coded = (p.flags & kPointCoded) != 0;
    o.control = control.count(p.number) > 0;
    s.points[p.number] = o;
  }
  return s;
}

void PosesBack(const cp::Scene& s, MeasureScene& ms) {
  for (size_t k = 0; k < ms.images.size() && k < s.views.size(); ++k) {
    Image& img = ms.images[k];
    const cp::View& v = s.views[k];
    img.oriented = v.oriented;
    if (v.oriented) {
      img.pose = {v.pose.x, v.pose.y, v.pose.z, v.pose.omega, v.pose.phi, v.pose.kappa};
      img.sigma = v.sigma;
    } else {
      img.pose = Pose();
      img.sigma = kUndef;
    }
  }
}

void ObservationsBack(const cp::Scene& s, MeasureScene& ms) {
  for (size_t k = 0; k < ms.images.size() && k < s.views.size(); ++k)
    for (size_t i = 0; i < ms.images[k].observations.size() && i < s.views[k].targets.size(); ++i) {
      Observation& o = ms.images[k].observations[i];
      const cp::Target& t = s.views[k].targets[i];
      o.assigned = t.point == cp::kNoPoint ? kUndefInt : t.point;
      o.used = t.used;
      o.residualX = t.residualX;
      o.residualY = t.residualY;
    }
}

void PointsBack(const cp::Scene& s, MeasureScene& ms) {
  std::map<int, double> sizes;
  for (const Point3d& p : ms.points) sizes[p.number] = p.size;
  ms.points.clear();
  for (const auto& [n, o] : s.points) {
    Point3d p;
    p.number = n;
    p.x = o.xyz[0]; p.y = o.xyz[1]; p.z = o.xyz[2];
    p.sx = o.sigma[0]; p.sy = o.sigma[1]; p.sz = o.sigma[2];
    p.rays = o.rays;
    p.flags = kPointActive | (o.coded ? kPointCoded : 0);
    auto sz = sizes.find(n);
    if (sz != sizes.end()) p.size = sz->second;
    ms.points.push_back(p);
  }
}

void CamerasBack(const cp::Scene& s, MeasureScene& ms) {
  for (size_t c = 0; c < ms.cameras.size() && c < s.cameras.size(); ++c) {
    Camera& cam = ms.cameras[c];
    double* v[10] = {&cam.ck, &cam.xh, &cam.yh, &cam.a1, &cam.a2, &cam.a3, &cam.b1, &cam.b2, &cam.c1, &cam.c2};
    for (int k = 0; k < cp::kCameraParamCount; ++k)
      if (cam.calibrate[k]) *v[k] = s.cameras[c].param[k];
  }
}

// The scene's targets go once they are carried back: the projected points
// made next would otherwise sit beside them.
void ResultsBack(cp::Scene& s, MeasureScene& ms) {
  ms.droppedPoints = s.droppedPoints; // the adjustment may leave out more
  ms.droppedAt = s.droppedAt;
  ms.rejectedPoints = s.rejectedPoints;
  ms.rejectedPointObservations = s.rejectedPointObservations;
  PosesBack(s, ms);
  ObservationsBack(s, ms);
  for (cp::View& v : s.views) std::vector<cp::Target>().swap(v.targets);
  PointsBack(s, ms);
  CamerasBack(s, ms);
  // Every point as each oriented image sees it, where it falls on the sensor,
  // with the flags of the measured point (active ones drawn in the images).
  std::map<int, long long> pointFlags;
  for (const Point3d& q : ms.points) pointFlags[q.number] = q.flags;
  ms.projected.clear();
  for (size_t k = 0; k < s.views.size(); ++k) {
    const cp::View& v = s.views[k];
    if (!v.oriented || v.camera < 0 || static_cast<size_t>(v.camera) >= s.cameras.size()) continue;
    const cp::CameraModel& cam = s.cameras[v.camera];
    for (const auto& [n, o] : s.points) {
      double px, py;
      if (!cp::ZephProjectPoint(cam, v.pose, o.xyz, &px, &py)) continue;
      if (px < -0.5 || py < -0.5 || px > cam.resolutionX - 0.5 || py > cam.resolutionY - 0.5) continue;
      ProjectedPoint pp;
      pp.image = static_cast<int>(k);
      pp.number = n;
      const auto flags = pointFlags.find(n);
      pp.flags = (flags != pointFlags.end() ? flags->second : kPointActive) | (o.coded ? kPointCoded : 0);
      pp.x = px;
      pp.y = py;
      ms.projected.push_back(pp);
    }
  }
  for (size_t b = 0; b < ms.scales.size() && b < s.scales.size(); ++b) {
    ms.scales[b].measured = s.scales[b].measured;
    ms.scales[b].deviation = s.scales[b].deviation;
    ms.scales[b].state = s.scales[b].verdict;
  }
  for (size_t a = 0; a < ms.adapters.size() && a < s.adapters.size(); ++a)
    ms.adapters[a].found = s.adapters[a].complete ? s.adapters[a].found : std::vector<int>();
  const cp::Quality& q = s.quality;
  MagicNumbers& m = ms.magic;
  m.sigma0 = q.sigma0;
  for (int k = 0; k < 3; ++k) {
    m.median[k] = q.median[k];
    m.rms[k] = q.rms[k];
  }
  m.adaptersFound = q.adaptersFound;
  m.adaptersExpected = q.adaptersExpected;
  m.coded = q.coded;
  m.uncoded = q.uncoded;
  m.overall = q.overall;
  m.checks.assign(q.checks, q.checks + 6);
  // The computation writes its protocol in UTF-8 (names of scale bars and
  // adapters as the user typed them).
  ms.protocol = standin::WidenUtf8(s.protocol);
  ms.iterations = s.iterations;
}

// While the adjustment runs, the image targets keep only what its targets do
// not hold (their ellipses, where any was found in the pixels): the
// adjustment is the run's peak of memory, and the rest comes back from its
// targets, which keep the image targets' order.
using TargetEllipses = std::vector<std::vector<std::array<double, 4>>>;

TargetEllipses SetObservationsAside(MeasureScene& ms) {
  TargetEllipses ellipses(ms.images.size());
  for (size_t k = 0; k < ms.images.size(); ++k) {
    std::vector<Observation>& obs = ms.images[k].observations;
    if (std::any_of(obs.begin(), obs.end(), [](const Observation& o) { return o.semiA != kUndef; }))
      for (const Observation& o : obs) ellipses[k].push_back({o.axisX, o.axisY, o.semiA, o.semiB});
    std::vector<Observation>().swap(obs);
  }
  return ellipses;
}

void TakeObservationsBack(const cp::Scene& s, const TargetEllipses& ellipses, MeasureScene& ms) {
  for (size_t k = 0; k < ms.images.size() && k < s.views.size(); ++k) {
    std::vector<Observation>& obs = ms.images[k].observations;
    const std::vector<cp::Target>& targets = s.views[k].targets;
    obs.resize(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) {
      Observation& o = obs[i];
      o.number = targets[i].number;
      o.coded = targets[i].coded;
      o.x = targets[i].x;
      o.y = targets[i].y;
      if (i < ellipses[k].size()) {
        o.axisX = ellipses[k][i][0];
        o.axisY = ellipses[k][i][1];
        o.semiA = ellipses[k][i][2];
        o.semiB = ellipses[k][i][3];
      }
    }
  }
}

bool Fail(std::string* message, const std::string& why) {
  if (message) *message = why;
  return false;
}

} // namespace

bool ZephStep_MeasureImage(MeasureScene& scene, size_t image, std::string* message) {
  if (image >= scene.images.size()) return Fail(message, "no such image");
  // Target centres come with the image (its observation file); they are
  // checked here so that a bad one never reaches the adjustment.
  Image& img = scene.images[image];
  for (const Observation& o : img.observations)
    if (!std::isfinite(o.x) || !std::isfinite(o.y) || o.x == kUndef || o.y == kUndef)
      return Fail(message, "image " + std::to_string(img.number) + ": a target has no coordinates");
  // An image without targets counts as measured only when the template says
  // so ("Images without measured targets", column 25).
  if (img.observations.empty()) {
    const bool accept = scene.settings.raw.size() > 25 && scene.settings.raw[25] != kUndef && scene.settings.raw[25] != 0;
    img.measured = accept;
    if (!accept) return Fail(message, "image " + std::to_string(img.number) + ": no targets found");
    return true;
  }
  ZephStep_CheckTargets(scene, image);
  img.measured = true;
  return true;
}

void ZephStep_CheckTargets(MeasureScene& scene, size_t image) {
  if (image >= scene.images.size()) return;
  Image& img = scene.images[image];
  // Targets that cannot be right are left out, each with its reason: codes
  // outside the template's code range (columns 10 and 11), a code read
  // twice in one image (either could be the misread one), targets outside
  // the image.
  const auto& raw = scene.settings.raw;
  auto setting = [&](size_t c) { return c < raw.size() && raw[c] != kUndef && std::isfinite(raw[c]) ? raw[c] : kUndef; };
  const double codeFirst = setting(10), codeLast = setting(11);
  std::map<int, int> codes;
  for (const Observation& o : img.observations)
    if (o.coded) ++codes[o.number];
  int outOfRange = 0, doubled = 0, outside = 0;
  std::map<int, int> unusable; // code -> targets of this image
  std::vector<Observation> kept;
  kept.reserve(img.observations.size());
  for (const Observation& o : img.observations) {
    if (o.coded && ((codeFirst != kUndef && o.number < codeFirst) || (codeLast != kUndef && o.number > codeLast))) {
      ++outOfRange;
      ++unusable[o.number];
      continue;
    }
    if (o.coded && codes[o.number] > 1) {
      ++doubled;
      continue;
    }
    if (img.width > 0 && img.height > 0 &&
        (o.x < -0.5 || o.y < -0.5 || o.x > img.width - 0.5 || o.y > img.height - 0.5)) {
      ++outside;
      continue;
    }
    kept.push_back(o);
  }
  const std::string which = "Image " + std::to_string(img.number) + ": ";
  // Said once per code, however many images hold it; the count per image is
  // set, not added, so an image checked again counts once.
  for (const auto& [code, count] : unusable) {
    auto& images = scene.unusableCodes[code];
    if (images.empty())
      scene.notes.push_back("Code " + std::to_string(code) +
                            " is outside the template's code table, its targets are not used (first in image " +
                            std::to_string(img.number) + ")");
    images[img.number] = count;
  }
  if (outOfRange)
    scene.notes.push_back(which + std::to_string(outOfRange) + " coded targets outside the code range ignored");
  if (doubled) scene.notes.push_back(which + std::to_string(doubled) + " coded targets with a code read twice ignored");
  if (outside) scene.notes.push_back(which + std::to_string(outside) + " targets outside the image ignored");
  img.observations = std::move(kept);
}

int ZephUnusableCodeTargets(const MeasureScene& scene) {
  int total = 0;
  for (const auto& [code, images] : scene.unusableCodes)
    for (const auto& [number, count] : images) total += count;
  return total;
}

bool ZephStep_OrientImage(MeasureScene& scene, size_t image, std::string* message) {
  if (image >= scene.images.size()) return Fail(message, "no such image");
  // Only this image, its camera, the reference points and the coded points
  // measured so far: the others' targets play no part (and copying them for
  // every image would make the step quadratic in the number of images).
  const MeasureScene one = [&] {
    MeasureScene m;
    m.cameras = scene.cameras;
    m.reference = scene.reference;
    m.referenceMode = scene.referenceMode;
    m.settings = scene.settings;
    for (const Point3d& p : scene.points)
      if (p.flags & kPointCoded) m.points.push_back(p);
    m.images.push_back(scene.images[image]);
    return m;
  }();
  cp::Scene s = ToScene(one);
  cp::View& v = s.views[0];
  v.oriented = false;
  // In the protocol's form for an image left without orientation.
  const auto notOriented = [&](const std::string& why) {
    const Image& img = scene.images[image];
    const std::string name = standin::NarrowUtf8(img.name);
    return Fail(message, "Image " + std::to_string(img.number) + ": not oriented" +
                             (name.empty() ? "" : " (" + name + ")") + ": " + why);
  };
  if (v.camera < 0 || static_cast<size_t>(v.camera) >= s.cameras.size())
    return notOriented("its camera is not usable");
  // Reference points and coded points already measured.
  std::map<int, cp::ObjectPoint> known;
  for (const auto& [n, p] : s.points)
    if (p.coded && p.xyz[0] != cp::kUndefined) known[n] = p;
  for (const cp::ControlPoint& c : s.control) {
    if (c.xyz[0] == cp::kUndefined || c.xyz[1] == cp::kUndefined || c.xyz[2] == cp::kUndefined) continue;
    cp::ObjectPoint p;
    p.number = c.number;
    std::copy(c.xyz, c.xyz + 3, p.xyz);
    p.coded = p.control = true;
    known[c.number] = p;
  }
  std::string why;
  const bool ok = cp::ZephResect(s.cameras[v.camera], v, known, &why);
  Image& img = scene.images[image];
  img.oriented = ok;
  if (ok) {
    img.pose = {v.pose.x, v.pose.y, v.pose.z, v.pose.omega, v.pose.phi, v.pose.kappa};
    img.sigma = v.sigma;
  } else {
    img.pose = Pose();
    img.sigma = kUndef;
  }
  if (!ok) return notOriented(why);
  return true;
}

namespace {

// Uncoded points are numbered from the template's first uncoded number, but
// never onto a number that a coded target or a reference point holds (the
// template allows any number from 0): then they begin past the highest of
// those, and the protocol says so.
void NumberUncodedPastCoded(cp::Scene& s) {
  long long highest = -1;
  for (const cp::View& v : s.views)
    for (const cp::Target& t : v.targets)
      if (t.coded) highest = std::max<long long>(highest, t.number);
  for (const cp::ControlPoint& c : s.control) highest = std::max<long long>(highest, c.number);
  const int first = s.settings.firstUncodedNumber;
  if (first > highest || highest >= std::numeric_limits<int>::max() / 2) return;
  s.settings.firstUncodedNumber = static_cast<int>(highest + 1);
  s.notes.push_back("Assignment: uncoded points numbered from " + std::to_string(highest + 1) +
                    ", as the first uncoded number " + std::to_string(first) +
                    " lies among the numbers of coded and reference points");
}

} // namespace

bool ZephStep_Assign(MeasureScene& scene, std::string* message, bool codedOnly, bool keepPrevious) {
  cp::Scene s = ToScene(scene);
  s.settings.codedOnly = codedOnly;
  s.settings.keepAssignment = keepPrevious;
  NumberUncodedPastCoded(s);
  std::string why;
  const bool ok = cp::ZephAssign(s, &why);
  scene.notes = s.notes;
  scene.droppedPoints = s.droppedPoints;
  scene.droppedAt = s.droppedAt;
  scene.keptRays = s.keptRays;
  PosesBack(s, scene);
  ObservationsBack(s, scene);
  CamerasBack(s, scene);
  if (ok) PointsBack(s, scene);
  else scene.points.clear();
  if (!ok) return Fail(message, why);
  return true;
}

namespace {

// The name of the template's code set (column 8) and its ring segments.
std::string MeasureStepsCodeSetName(const MeasureScene& scene) {
  const auto& raw = scene.settings.raw;
  const int set = raw.size() > 8 && raw[8] != kUndef && std::isfinite(raw[8]) ? static_cast<int>(raw[8]) : 1;
  switch (set) {
  case 0: return "\"147\" (12 ring segments)";
  case 2: return "\"10000\" (20 ring segments)";
  case 3: return "\"2600\" (20 ring segments)";
  default: return "\"516\" (14 ring segments)";
  }
}

// What a failed adjustment most often comes from, in the settings' own
// terms, one "Check: " line each: no reference points, (almost) no coded
// target read, and the counts a user compares with the photographs.
std::string MeasureStepsFailureChecks(const MeasureScene& scene) {
  size_t oriented = 0, targets = 0, coded = 0, withCoded = 0;
  for (const Image& img : scene.images) {
    oriented += img.oriented ? 1 : 0;
    targets += img.observations.size();
    const auto c = std::count_if(img.observations.begin(), img.observations.end(),
                                 [](const Observation& o) { return o.coded; });
    coded += static_cast<size_t>(c);
    withCoded += c > 0 ? 1 : 0;
  }
  const auto reference = std::count_if(scene.reference.begin(), scene.reference.end(), [](const ReferencePoint& r) {
    return r.x != kUndef && r.y != kUndef && r.z != kUndef;
  });
  const size_t images = scene.images.size();
  std::string out;
  if (reference == 0)
    out += "Check: the template holds no reference points (no reference set): an image is oriented from at least 4 "
           "reference points it sees; add a reference set whose points are numbered as the coded targets on them\n";
  // Each image needs 4 reference points, which coded targets mark: fewer
  // codes than that over all images cannot orient them.
  if (targets > 0 && coded < 4 * images)
    out += "Check: too few coded targets were read (" + std::to_string(coded) + " in " + std::to_string(images) +
           " images; each image needs at least 4 reference points, which coded targets mark) with the code set " +
           MeasureStepsCodeSetName(scene) + ": the template's code set must be that of the targets printed\n";
  out += "Check: " + std::to_string(images) + " images, " + std::to_string(oriented) + " oriented, " +
         std::to_string(targets) + " targets, " + std::to_string(coded) + " coded targets read in " +
         std::to_string(withCoded) + " images, " + std::to_string(reference) + " reference points\n";
  return out;
}

} // namespace

bool ZephStep_Bundle(MeasureScene& scene, const BundleProgress& progress, std::string* message, bool assignLeftOut) {
  cp::Scene s = ToScene(scene);
  const TargetEllipses ellipses = SetObservationsAside(scene);
  std::string why;
  bool ok = false;
  try {
    ok = cp::ZephBundle(s, progress ? cp::Progress(progress) : cp::Progress(), &why, assignLeftOut);
  } catch (...) {
    TakeObservationsBack(s, ellipses, scene);
    throw;
  }
  TakeObservationsBack(s, ellipses, scene);
  ResultsBack(s, scene);
  // The failure stays the last line: what the checks found goes before it.
  if (!ok) return Fail(message, MeasureStepsFailureChecks(scene) + why);
  return true;
}

bool ZephStep_Adapters(MeasureScene& scene, std::string* message) {
  cp::Scene s = ToScene(scene);
  const double sigma0 = scene.magic.sigma0;
  s.quality.sigma0 = sigma0 == kUndef ? cp::kUndefined : sigma0;
  cp::ZephEvaluate(s);
  int complete = 0;
  for (size_t a = 0; a < scene.adapters.size() && a < s.adapters.size(); ++a) {
    scene.adapters[a].found = s.adapters[a].complete ? s.adapters[a].found : std::vector<int>();
    if (s.adapters[a].complete) ++complete;
  }
  MagicNumbers& m = scene.magic;
  m.adaptersFound = s.quality.adaptersFound;
  m.adaptersExpected = s.quality.adaptersExpected;
  if (m.checks.size() == 6) {
    m.checks[cp::kCheckAdapter] = s.quality.checks[cp::kCheckAdapter];
    m.overall = s.quality.overall;
  }
  if (complete < static_cast<int>(scene.adapters.size()))
    return Fail(message, std::to_string(complete) + " of " + std::to_string(scene.adapters.size()) +
                             " adapters found");
  return true;
}

} // namespace measure
} // namespace zeph
