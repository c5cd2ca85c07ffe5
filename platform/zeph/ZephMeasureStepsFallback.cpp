// Plain measurement steps: they compute nothing, they carry what the scene
// holds into its results (observations stay as measured, reference points
// seen in the images become the 3D points) so the pipeline, the pages and
// the events can run end to end until a computing module provides the steps.
#include "ZephMeasureSteps.h"

#include <cmath>
#include <map>

namespace zeph {
namespace measure {

bool ZephStep_MeasureImage(MeasureScene& scene, size_t image, std::string* message) {
  if (image >= scene.images.size()) {
    if (message) *message = "no such image";
    return false;
  }
  scene.images[image].measured = true;
  return true;
}

bool ZephStep_OrientImage(MeasureScene& scene, size_t image, std::string* message) {
  if (image >= scene.images.size()) {
    if (message) *message = "no such image";
    return false;
  }
  // Without a resection the image counts as oriented only when it sees
  // enough reference points; its pose stays undefined.
  std::map<int, bool> known;
  for (const ReferencePoint& r : scene.reference) known[r.number] = true;
  int seen = 0;
  for (const Observation& o : scene.images[image].observations)
    if (o.coded && known.count(o.number)) ++seen;
  scene.images[image].oriented = seen >= 4;
  if (!scene.images[image].oriented && message) *message = "too few reference points";
  return scene.images[image].oriented;
}

bool ZephStep_Assign(MeasureScene& scene, std::string*) {
  int next = scene.settings.firstUncodedNumber;
  for (Image& img : scene.images)
    for (Observation& o : img.observations) o.assigned = o.coded ? o.number : next++;
  return true;
}

bool ZephStep_Bundle(MeasureScene& scene, const BundleProgress& progress, std::string* message) {
  std::map<int, int> rays;
  for (const Image& img : scene.images)
    for (const Observation& o : img.observations)
      if (o.assigned != kUndefInt) ++rays[o.assigned];
  if (progress && !progress(1, kUndef)) {
    if (message) *message = "stopped";
    return false;
  }
  scene.points.clear();
  std::map<int, const ReferencePoint*> ref;
  for (const ReferencePoint& r : scene.reference) ref[r.number] = &r;
  int coded = 0;
  for (const auto& [number, count] : rays) {
    auto r = ref.find(number);
    if (r == ref.end()) continue;
    Point3d p;
    p.number = number;
    p.x = r->second->x;
    p.y = r->second->y;
    p.z = r->second->z;
    p.rays = count;
    p.flags = kPointActive | kPointCoded;
    scene.points.push_back(p);
    ++coded;
  }
  scene.projected.clear();
  for (size_t i = 0; i < scene.images.size(); ++i)
    for (const Observation& o : scene.images[i].observations) {
      ProjectedPoint pp;
      pp.image = static_cast<int>(i);
      pp.number = o.assigned;
      pp.flags = o.coded ? kPointCoded : 0;
      pp.x = o.x;
      pp.y = o.y;
      scene.projected.push_back(pp);
    }
  std::map<int, const Point3d*> byNumber;
  for (const Point3d& p : scene.points) byNumber[p.number] = &p;
  for (ScaleBar& s : scene.scales) {
    auto a = byNumber.find(s.point1), b = byNumber.find(s.point2);
    if (a == byNumber.end() || b == byNumber.end()) continue;
    s.measured = std::sqrt(std::pow(a->second->x - b->second->x, 2) + std::pow(a->second->y - b->second->y, 2) +
                           std::pow(a->second->z - b->second->z, 2));
    if (s.distance != kUndef) s.deviation = s.measured - s.distance;
  }
  scene.magic = MagicNumbers();
  scene.magic.coded = coded;
  scene.magic.uncoded = 0;
  scene.iterations = 1;
  scene.protocol = L"Bundle adjustment\n" + std::to_wstring(scene.images.size()) + L" images, " +
                   std::to_wstring(scene.points.size()) + L" points\n";
  return true;
}

bool ZephStep_Adapters(MeasureScene& scene, std::string*) {
  std::map<int, bool> have;
  for (const Point3d& p : scene.points) have[p.number] = true;
  for (Adapter& a : scene.adapters) {
    a.found.clear();
    for (const ReferencePoint& r : a.sourcePoints)
      if (have.count(r.number)) a.found.push_back(r.number);
  }
  return true;
}

} // namespace measure
} // namespace zeph
