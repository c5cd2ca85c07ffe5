// The bundle adjustment's protocol: the run's counts and notes, cameras,
// images, scale bars, the reference points' residuals and warnings, the
// points missing and the verdict.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephBundleInternal.h"
#include "compute/ZephCameraModel.h"
#include "compute/ZephCompute.h"
#include "compute/ZephComputeInternal.h"
#include "store/ZephCLocale.h"

namespace zeph {
namespace compute {
namespace internal {

// The number the protocol names view v by: the image's own number.
int BundleImageNumber(const Scene& scene, size_t v) {
  const int number = v < scene.views.size() ? scene.views[v].number : 0;
  return number > 0 ? number : static_cast<int>(v) + 1;
}

// The protocol's line on the observations set aside, replacing that of an
// earlier adjustment of the same run.
constexpr const char* kSetAsideNote = "Set aside: ";
void NoteSetAside(Scene& scene, const std::vector<Obs>& obs) {
  scene.notes.erase(std::remove_if(scene.notes.begin(), scene.notes.end(),
                                   [](const std::string& n) { return n.rfind(kSetAsideNote, 0) == 0; }),
                    scene.notes.end());
  std::ostringstream which;
  size_t count = 0;
  for (const Obs& o : obs) {
    if (!o.unevaluable) continue;
    if (count < 20)
      which << (count ? ", " : "") << "point " << o.point << " in image "
            << BundleImageNumber(scene, static_cast<size_t>(o.view));
    ++count;
  }
  if (count == 0) return;
  if (count > 20) which << " and " << count - 20 << " more";
  scene.notes.push_back(std::string(kSetAsideNote) + std::to_string(count) +
                        " observations whose residual cannot be evaluated (the point behind the camera or a "
                        "projection that is not finite) were left out of the adjustment: " + which.str());
}

} // namespace internal

namespace {

// The protocol's numbers with a dot, also in a host that runs with a
// decimal comma: its stream keeps the classic locale, but the C library's
// conversion follows the process's.
std::string Fixed(double v, int decimals) {
  if (v == kUndefined || !std::isfinite(v)) return "-";
  const ZephCLocale dot;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string Sci(double v) {
  const ZephCLocale dot;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6e", v);
  return buf;
}

// "target in image 9 lies 266", "targets in images 3 and 6 lie 300, 900",
// "targets in images 3, 4 and 6 lie ...": the images and how far off each
// target lies (pixels).
std::string ImagesAndPixels(const std::vector<std::pair<int, double>>& images, int decimals) {
  std::string text = images.size() > 1 ? "targets in images " : "target in image ";
  for (size_t k = 0; k < images.size(); ++k)
    text += (k == 0 ? "" : k + 1 == images.size() ? " and " : ", ") + std::to_string(images[k].first);
  text += images.size() > 1 ? " lie" : " lies";
  for (size_t k = 0; k < images.size(); ++k) text += (k ? ", " : " ") + Fixed(images[k].second, decimals);
  return text;
}

// The warning on one reference point: its targets far off where a code was
// read off another target; its targets measured off where its rays miss
// each other; its coordinates only where its rays meet each other and miss
// them together.
void WriteReferencePointWarning(const Quality& q, int number, double distance, std::ostringstream& out) {
  const auto far = q.referenceMisfitViews.find(number);
  if (far != q.referenceMisfitViews.end()) {
    out << "Warning: reference point " << number << ": its rays disagree: its "
        << ImagesAndPixels(far->second, 0)
        << " px from where its other images and its given coordinates put it: the code " << number
        << " read there may be a misread of another target, or the image's orientation is wrong (";
    if (distance != kUndefined)
      out << "its rays meet " << Fixed(distance, 4) << " mm from its given coordinates)\n";
    else
      out << "its other rays meet within the " << Fixed(q.referenceMisfitLimit, 4)
          << " mm the reference points agree to)\n";
    return;
  }
  const auto apart = q.referenceRaysApart.find(number);
  if (apart != q.referenceRaysApart.end()) {
    out << "Warning: reference point " << number << ": its rays meet " << Fixed(distance, 4)
        << " mm from its given coordinates, but miss each other: its " << ImagesAndPixels(apart->second, 2)
        << " px from where they meet, beyond the " << Fixed(q.referenceRaysApartLimit, 2)
        << " px the images' sigma allows: its targets may be measured off (a neighbour touching one, a piece of "
           "another target taken for it), not its coordinates\n";
    return;
  }
  out << "Warning: reference point " << number << ": its rays meet " << Fixed(distance, 4)
      << " mm from its given coordinates (on the similarity of the reference points that agree), beyond the "
      << Fixed(q.referenceMisfitLimit, 4) << " mm they agree to: check its coordinates in the reference set\n";
}

// Each reference point's residual (adjusted minus given, mm), their RMS
// and largest, the scale they show against the adjusted points, and a
// warning when the scale bars set a scale they disagree with; then, for a
// held set too, a warning for each reference point found apart from the
// others (a held set has no residuals of its own to list) or whose code was
// read off another target in an image, in the order of their numbers.
void WriteReferenceMisfits(const Quality& q, std::ostringstream& out) {
  std::map<int, double> named; // number -> distance where a misfit
  for (const auto& [number, distance] : q.referenceMisfits) named[number] = distance;
  for (const auto& [number, images] : q.referenceMisfitViews) named.emplace(number, kUndefined);
  for (const auto& [number, distance] : named) WriteReferencePointWarning(q, number, distance, out);
}

void WriteReferenceResiduals(const Scene& scene, std::ostringstream& out) {
  const Quality& q = scene.quality;
  if (q.referenceCount == 0) return WriteReferenceMisfits(q, out);
  for (const ControlPoint& c : scene.control) {
    auto p = scene.points.find(c.number);
    if (p == scene.points.end() || p->second.xyz[0] == kUndefined || c.xyz[0] == kUndefined) continue;
    out << "Reference " << c.number << ": residual X " << Fixed(p->second.xyz[0] - c.xyz[0], 4) << " Y "
        << Fixed(p->second.xyz[1] - c.xyz[1], 4) << " Z " << Fixed(p->second.xyz[2] - c.xyz[2], 4) << "\n";
  }
  out << "Reference points: " << q.referenceCount << ", RMS [mm] " << Fixed(q.referenceRms, 4) << ", max [mm] "
      << Fixed(q.referenceMax, 4) << " (point " << q.referenceMaxPoint << ")";
  if (q.referenceScalePpm != kUndefined)
    out << ", scale against them [ppm] " << Fixed(q.referenceScalePpm, 1) << ", RMS after that scale [mm] "
        << Fixed(q.referenceShapeRms, 4);
  out << "\n";
  if (q.scaleDisagrees)
    out << "Warning: the scale bars and the reference points disagree on the scale by " << Fixed(q.referenceScalePpm, 1)
        << " ppm (" << Fixed(q.referenceRms, 4) << " mm RMS at the reference points, beyond their own agreement of "
        << Fixed(q.referenceShapeRms, 4) << " mm): check the bars' lengths and the reference coordinates\n";
  WriteReferenceMisfits(q, out);
}

// Points left out for the rays the adjustment rejected: always named; a
// warning when points are missing, the reason of the verdict when it fails.
void WriteRejectedPoints(const Quality& q, std::ostringstream& out) {
  if (q.rejectedPoints == 0) return;
  const double share = ZephRejectedPointShare(q);
  const int all = q.coded + q.uncoded + q.rejectedPoints;
  const std::string what = std::to_string(q.rejectedPoints) + " of " + std::to_string(all) +
                           " points were left out because the adjustment rejected their rays as gross errors";
  if (share > kRejectedPointsFailing)
    out << "Error: " << what << ": the assignment of the targets failed, and the points left may be wrong\n";
  else if (share > kRejectedPointsWarning)
    out << "Warning: " << what << ": points are missing\n";
  else
    out << "Adjustment: " << what << "\n";
}

// Points missing for both reasons together: a warning of its own where
// neither line above warns, so that two shares each under 1 % never add up
// to a loss the protocol passes over.
void WriteMissingPoints(const Quality& q, std::ostringstream& out) {
  if (q.droppedPoints == 0 || q.rejectedPoints == 0) return;
  if (ZephDroppedShare(q) > 0.01 || ZephRejectedPointShare(q) > kRejectedPointsWarning) return;
  if (ZephMissingPointShare(q) <= kMissingPointsWarning) return;
  const int missing = q.droppedPoints + q.rejectedPoints;
  out << "Warning: " << missing << " of " << q.coded + q.uncoded + missing << " points are missing ("
      << q.droppedPoints << " left out by the assignment, " << q.rejectedPoints
      << " by the adjustment for their rejected rays)\n";
}

// Points that may be one target measured twice (Quality::closePoints):
// each pair named, the verdict warns.
void WriteClosePoints(const Quality& q, std::ostringstream& out) {
  for (const Quality::ClosePair& c : q.closePoints)
    out << "Warning: points " << c.first << " and " << c.second << " lie " << Fixed(c.distance, 3)
        << " mm apart, closer than a target's diameter (" << Fixed(c.diameter, 1)
        << " mm), and no image shows them as two targets: they may be one target measured twice\n";
}

// Why an image was left without orientation, as its targets tell it: an
// image is oriented from at least 4 reference points or coded points
// measured in other images, which its coded targets mark.
std::string WhyNotOriented(const Scene& scene, const View& view) {
  if (!view.unread.empty()) return "its file was not read: " + view.unread;
  if (!internal::CameraOf(scene, view)) return "its camera is not usable";
  if (view.targets.empty()) return "no targets were found in it";
  std::set<int> known;
  for (const ControlPoint& c : scene.control)
    if (c.xyz[0] != kUndefined) known.insert(c.number);
  for (const auto& [n, p] : scene.points)
    if (p.coded && p.xyz[0] != kUndefined) known.insert(n);
  std::set<int> coded, seen;
  for (const Target& t : view.targets)
    if (t.coded) {
      coded.insert(t.number);
      if (known.count(t.number)) seen.insert(t.number);
    }
  if (coded.empty())
    return "none of its " + std::to_string(view.targets.size()) + " targets is a coded target that was read";
  if (seen.size() < 4)
    return "too few reference points: " + std::to_string(seen.size()) + " of its " + std::to_string(coded.size()) +
           " coded targets are reference or measured points, at least 4 needed";
  return "no orientation fits the " + std::to_string(seen.size()) + " reference and measured points it shows";
}

// Each image left without orientation, named with the reason, and a warning:
// its targets are in no point of the result.
void WriteUnorientedImages(const Scene& scene, std::ostringstream& out) {
  if (scene.quality.unorientedImages == 0) return;
  std::string names;
  for (const View& v : scene.views)
    if (!v.oriented && !v.name.empty()) names += (names.empty() ? "" : ", ") + v.name;
  out << "Warning: " << scene.quality.unorientedImages << " of " << scene.views.size()
      << " images were not oriented" << (names.empty() ? "" : " (" + names + ")")
      << ": their targets are in no point of the result\n";
}

} // namespace

void internal::WriteProtocol(Scene& scene, const std::string& failure) {
  std::ostringstream out;
  out << "Bundle adjustment\n";
  int oriented = 0, used = 0, rejected = 0;
  for (const View& v : scene.views) {
    if (v.oriented) ++oriented;
    for (const Target& t : v.targets) {
      if (t.used) ++used;
      else if (t.point != kNoPoint && t.residualX != kUndefined) ++rejected;
    }
  }
  out << "Images: " << scene.views.size() << ", oriented: " << oriented << "\n";
  out << "Points: " << scene.points.size() << " (coded " << scene.quality.coded << ", uncoded "
      << scene.quality.uncoded << ")\n";
  out << "Observations used: " << used << ", rejected: " << rejected << "\n";
  out << "Iterations: " << scene.iterations << ", passes of gross error removal: " << scene.rejectionPasses << "\n";
  if (scene.rejectionUnfinished > 0)
    out << "Warning: gross error removal stopped after " << scene.rejectionPasses << " passes with "
        << scene.rejectionUnfinished << " observations still beyond the limit\n";
  for (const std::string& note : scene.notes) out << note << "\n";
  if (!failure.empty()) out << "Failed: " << failure << "\n";
  out << "Sigma 0 [mm]: " << Fixed(scene.quality.sigma0, 6) << "\n";
  for (size_t c = 0; c < scene.cameras.size(); ++c) {
    const CameraModel& cam = scene.cameras[c];
    static const char* names[kCameraParamCount] = {"ck", "Xh", "Yh", "A1", "A2", "A3", "B1", "B2", "C1", "C2"};
    out << "Camera " << c + 1 << ":\n";
    for (int k = 0; k < kCameraParamCount; ++k)
      out << "  " << names[k] << " = " << (k < 3 ? Fixed(cam.param[k], 6) : Sci(cam.param[k]))
          << (!cam.calibrate[k]                ? " (fixed)"
              : cam.sigma[k] == kUndefined     ? " (adjusted)"
                                               : " +- " + (k < 3 ? Fixed(cam.sigma[k], 6) : Sci(cam.sigma[k])))
          << "\n";
  }
  for (size_t v = 0; v < scene.views.size(); ++v) {
    const View& view = scene.views[v];
    out << "Image " << internal::BundleImageNumber(scene, v) << ": ";
    if (!view.oriented) {
      out << "not oriented" << (view.name.empty() ? "" : " (" + view.name + ")") << ": "
          << WhyNotOriented(scene, view) << "\n";
      continue;
    }
    out << "X " << Fixed(view.pose.x, 3) << " Y " << Fixed(view.pose.y, 3) << " Z " << Fixed(view.pose.z, 3)
        << " omega " << Fixed(view.pose.omega, 6) << " phi " << Fixed(view.pose.phi, 6) << " kappa "
        << Fixed(view.pose.kappa, 6) << " sigma [px] " << Fixed(view.sigma, 3) << "\n";
  }
  for (const ScaleBar& s : scene.scales)
    out << "Scale \"" << s.name << "\": nominal " << Fixed(s.distance, 4) << " measured " << Fixed(s.measured, 4)
        << " deviation " << Fixed(s.deviation, 4) << "\n";
  WriteReferenceResiduals(scene, out);
  if (scene.quality.observations > 0 && scene.quality.rejected * 20 > scene.quality.observations)
    out << "Warning: " << scene.quality.rejected << " of " << scene.quality.observations
        << " observations were rejected as gross errors: the assignment of the targets is doubtful\n";
  if (ZephDroppedShare(scene.quality) > 0.01)
    out << "Warning: " << scene.quality.droppedPoints << " of " << scene.quality.uncoded + scene.quality.droppedPoints
        << " uncoded points were left out because their targets could not be told apart: points are missing\n";
  WriteRejectedPoints(scene.quality, out);
  WriteMissingPoints(scene.quality, out);
  WriteUnorientedImages(scene, out);
  WriteClosePoints(scene.quality, out);
  if (scene.quality.freeTargets > 0)
    out << "Assignment: " << scene.quality.freeTargets << " of " << scene.quality.uncodedTargets
        << " uncoded targets of the oriented images belong to no point (points seen in fewer images than the "
           "template's minimum, or in so few of the images that frame them that their rays cannot be told from "
           "rays that meet by chance, targets no image tells apart from a neighbour's, marks that are no target)\n";
  if (scene.quality.unexaminedCandidates > 0)
    out << "Warning: the target search reached its limit in " << scene.quality.unexaminedImages
        << (scene.quality.unexaminedImages == 1 ? " image" : " images") << " and left "
        << scene.quality.unexaminedCandidates << " candidates unexamined: targets may be missing\n";
  out << "Median X Y Z [mm]: " << Fixed(scene.quality.median[0], 4) << " " << Fixed(scene.quality.median[1], 4)
      << " " << Fixed(scene.quality.median[2], 4) << "\n";
  out << "RMS X Y Z [mm]: " << Fixed(scene.quality.rms[0], 4) << " " << Fixed(scene.quality.rms[1], 4) << " "
      << Fixed(scene.quality.rms[2], 4) << "\n";
  static const char* verdicts[4] = {"not checked", "passed", "passed with warnings", "failed"};
  out << "Result: " << verdicts[std::max(0, std::min(3, scene.quality.overall))] << "\n";
  scene.protocol = out.str();
}

} // namespace compute
} // namespace zeph
