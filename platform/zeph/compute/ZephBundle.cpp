// Bundle adjustment of the stand-in's measurement: all oriented views, the
// object points and the free camera parameters, with the reference points as
// control (ZephBundleInternal.h names the files of its steps); with the
// targets left out given to their points and the adjustment run again; then
// the verdicts and the protocol.
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephBundleInternal.h"
#include "compute/ZephCompute.h"

namespace zeph {
namespace compute {

namespace {

// Targets beside two or three adjusted points given to them by their
// clearly best pairing (ZephAssignJointly), the adjustment run again, and
// the targets given whose residuals then say otherwise taken back and the
// adjustment run once more; then the points of the groups left undecided
// placed again by their centroids (ZephPlaceByCentroids); false, with the reason, when an adjustment
// fails on the way (as the adjustment after the targets left out does).
bool GiveBackJointly(Scene& scene, const Progress& progress, internal::PendingCameraDeviations* pending,
                     std::string* why) {
  std::vector<std::pair<size_t, size_t>> given;
  std::vector<ZephPairGroup> undecided;
  const int joined = ZephAssignJointly(scene, &given, &undecided);
  if (joined > 0) {
    if (!internal::AdjustLeavingCameraDeviations(scene, &progress, false, why, pending)) return false;
    const int back = ZephTakeBackMisfits(scene, given);
    if (back > 0 && !internal::AdjustLeavingCameraDeviations(scene, &progress, false, why, pending)) return false;
    if (joined > back)
      scene.notes.push_back("Assignment: " + std::to_string(joined - back) +
                            " targets beside two or three adjusted points were given to them by the pairing that "
                            "fits clearly best");
  }
  const int placed = ZephPlaceByCentroids(scene, undecided);
  if (placed > 0)
    scene.notes.push_back("Assignment: " + std::to_string(placed) +
                          " points beside targets that no pairing tells apart were placed again from those targets, "
                          "each pairing weighed by its odds (given to none of them)");
  return true;
}

} // namespace

bool ZephBundle(Scene& scene, const Progress& progress, std::string* error, bool assignLeftOut) {
  std::string why;
  scene.quality.sigma0 = kUndefined;
  scene.iterations = 0;
  scene.rejectedPoints = scene.rejectedPointObservations = 0;
  internal::PendingCameraDeviations last;
  bool ok = internal::AdjustLeavingCameraDeviations(scene, &progress, false, &why, &last);
  if (ok && assignLeftOut) {
    const int withdrawn = ZephWithdrawContested(scene);
    const int taken = ZephAssignLeftOut(scene);
    if (taken > 0)
      scene.notes.push_back("Assignment: " + std::to_string(taken) +
                            " targets left out by the assignment were given to their points after the adjustment");
    if (withdrawn > 0 || taken > 0) ok = internal::AdjustLeavingCameraDeviations(scene, &progress, false, &why, &last);
    if (ok) ok = GiveBackJointly(scene, progress, &last, &why);
  }
  if (ok) internal::FinishCameraDeviations(&last);
  if (!ok) {
    for (CameraModel& c : scene.cameras)
      for (double& v : c.sigma) v = kUndefined;
    scene.quality.sigma0 = kUndefined;
    for (View& v : scene.views)
      for (Target& t : v.targets) {
        t.used = false;
        t.residualX = t.residualY = kUndefined;
      }
    for (auto& [n, p] : scene.points) p.sigma[0] = p.sigma[1] = p.sigma[2] = kUndefined;
    if (error) *error = why;
  }
  ZephEvaluate(scene);
  internal::WriteProtocol(scene, ok ? std::string() : why);
  return ok;
}

} // namespace compute
} // namespace zeph
