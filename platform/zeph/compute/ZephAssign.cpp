// Assignment of uncoded targets: which targets of the oriented images show
// the same object point. README.md ("Steps", 2.) describes the method; the
// cost grows with targets x images (flat grids per image, no pass over all
// pairs of targets of an image). This file is the entry, as the list of the
// run's phases; the phases live in assign/.
#include "compute/assign/ZephAssignRun.h"

#include <string>

namespace zeph {
namespace compute {

namespace assign {

// The uncoded targets to points: starting points from pairs of rays, then
// the final assignment in rounds, then what was left out counted and the
// points numbered.
void AssignRun::AssignUncoded() {
  SetTolerances();
  PrepareViews();
  // Every free target that nothing explains starts a point; those still
  // free start once more, with the loose support.
  SeedKeptPoints();
  StartPoints(false);
  StartPoints(true);
  MeasureObjectScale();
  for (int pass = 0; pass < 3 && !found.empty(); ++pass) {
    AssignRound(pass);
    if (pass == 1) StartBesideNeighbours();
  }
  if (!previous.empty()) SettleKeptPoints();
  // A point whose rays come from two points is split into them, and the
  // targets are chosen once more, contested by the points left out as they
  // stand now; two points keep their targets of an image only where
  // swapping them costs half a margin more than any other doubt.
  SplitBlends();
  FindLeftOut();
  TakeChosen(ChooseTargets(2.0 * tol2, 3.0 * tol2));
  if (!previous.empty()) {
    SettleKeptPoints();
    FreeKeptPointsDoubtfulTargets(2.0 * tol2);
  }
  DropThinPoints();
  StartSeldomPoints();
  CountLeftOut();
  CountDoubtfulSeldom();
  GiveCodedPointsTheirDots();
  NumberFoundPoints();
}

} // namespace assign

bool ZephAssign(Scene& scene, std::string* error) {
  scene.keptRays.clear();
  assign::AssignRun run(scene);
  if (scene.settings.codedOnly) run.SetUncodedAside();
  if (!run.OrientImages(error)) return false;
  run.RememberPrevious();
  run.StartFromCodedPoints();
  if (!scene.settings.codedOnly) run.AssignUncoded();
  run.RestorePrevious();
  return run.PublishPoints(error);
}

} // namespace compute
} // namespace zeph
