// One run of the assignment of uncoded targets (ZephAssign): its settings
// and tolerances, the oriented images, the points found so far and what the
// phases hand on to each other. The phases are the run's methods, each
// group defined in a file of its own (README.md, "The assignment's phases").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compute/ZephCompute.h"
#include "compute/assign/ZephAssignShared.h"

namespace zeph {
namespace compute {
namespace assign {

// One run of the assignment: its settings and tolerances, the oriented
// images with their rays and grids, and the points found so far, shared by
// its phases.
struct AssignRun {
  explicit AssignRun(Scene& s) : scene(s), st(s.settings) {}

  Scene& scene;
  const Settings& st;
  std::map<int, ObjectPoint> known;
  std::vector<size_t> oriented;
  bool freeCamera = false;
  double tol = 0, gate = 0, tol2 = 0, gate2 = 0, firstTol = 0; // pixels
  int needed = 2;
  long limit = -1;
  std::vector<AssignView> views;
  bool boxed = false;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  std::vector<std::vector<size_t>> partners;
  size_t allowedMisses = 0;
  std::vector<double> chanceOf; // a target within the tolerance of any projection, by chance
  std::vector<AssignPoint> found;
  std::vector<std::array<double, 3>> dropped; // candidates that were real but could not be told apart
  struct SeldomCandidate;
  std::vector<SeldomCandidate> doubtfulSeldom; // refused by the round for points seen in few images
  std::vector<std::pair<size_t, SeldomCandidate>> madeSeldom; // the points it made, as they began
  std::vector<std::vector<char>> besidePoint; // free targets within the gate of a point's projection
  // Where the points left out lie, as their free targets show them
  // (FindLeftOut): they take no target, but a target one of them may own
  // is no other point's unless the pairing says so.
  std::vector<std::array<double, 3>> leftOut;
  // With the previous assignment kept: per image of the scene the point
  // number each target held before the run (kNoPoint for none).
  std::vector<std::vector<int>> previous;
  uint32_t stampNow = 0;
  std::vector<size_t> candidates;
  std::vector<AssignCandidate> ranked;
  double mmPerPixel = 0;
  double noise = 0; // pixels per coordinate, as the rays show it (EstimateNoise); 0 before
  // The closest a true target lies to a point's projection as far as the
  // loose support counts it: an image sigma.
  double closeFloor2 = 0;
  // Lists of the final assignment, one set per solver thread, kept from
  // round to round (a crowd's links fill tens of megabytes an image).
  struct ChooseScratch {
    std::vector<int> localOf;
    std::vector<AssignEdge> edges;
    AssignGrouping grouping;
    AssignClearScratch clear;
  };
  mutable std::vector<ChooseScratch> chooseScratch;

  // A set a kept point may take (of the point `of`, kAssignGathered for
  // free targets, the kept point for those it gained), the raise of placing
  // it on its earlier rays and the set together, and where it then lies.
  struct KeptChoice {
    size_t of = kAssignNone;
    AssignMembers set;
    double raise = 0;
    std::array<double, 3> at = {0, 0, 0};
  };

  // A point beside a kept one: its rays, their misfit and where they meet.
  struct KeptTwin {
    size_t of = kAssignNone;
    AssignMembers rays;
    double misfit = 0;
    double at[3] = {0, 0, 0};
  };

  // A candidate of the round for points seen in few images: the free
  // targets it gathers, where they meet, the farthest of them from its
  // projection (squared, pixels) and the free targets around its
  // projections in the images it falls into.
  struct SeldomCandidate {
    AssignMembers members;
    double X[3] = {0, 0, 0};
    double worst2 = 0, around = 0;
    double spread = 0; // largest over smallest size of the dot its targets show (0: sizes unknown)
  };

  // The target k of view slot s.
  const Target& TargetAt(size_t s, size_t k) const { return scene.views[views[s].index].targets[k]; }

  // The phases as ZephAssign and AssignUncoded (ZephAssign.cpp) call them,
  // by the file that holds them.

  void AssignUncoded();

  // The start from the coded points, and the end (ZephAssignStart.cpp)
  void SetUncodedAside();
  bool OrientImages(std::string* error);
  void StartFromCodedPoints();
  void SetTolerances();
  void PrepareViews();
  void FindObjectBox();
  void ChoosePartners();
  void GiveCodedPointsTheirDots();
  void NumberFoundPoints();
  bool PublishPoints(std::string* error);

  // The assignment kept from an earlier run (ZephAssignKept.cpp)
  void RememberPrevious();
  void RestorePrevious();
  void SeedKeptPoints();
  bool GatherBesideKept(size_t f, const AssignMembers& own, const double X[3],
                        std::vector<std::pair<AssignMembers, std::array<double, 3>>>* sets) const;
  const KeptChoice* TwinTakesBest(const std::vector<KeptChoice>& tried, size_t bestOf, const AssignMembers& bestSet,
                                  double bestRaise, const std::vector<KeptTwin>& twins) const;
  bool LiesOnNeitherDot(const AssignMembers& own, const AssignMembers& set, const double X[3]) const;
  double KeptSetRaise(const AssignMembers& rays, double base, const AssignMembers& set, double Y[3]) const;
  void SettleKeptPoints();
  void FreeKeptPointsDoubtfulTargets(double margin);

  // The search for uncoded points from pairs of rays (ZephAssignSearch.cpp)
  AssignNear Nearest(size_t s, double px, double py, double r) const;
  bool Support(const double X[3], size_t sa, size_t sb, bool loose, int* in, int* held, double* sum,
               bool* seldom) const;
  double TargetsAround(size_t s, double px, double py) const;
  bool Gather(double X[3], AssignMembers* out) const;
  void Explain(const double X[3]);
  bool MostlyRingPieces(const AssignMembers& m, double bandTo = kAssignRingBandTo) const;
  bool TooClose(const AssignMembers& m, const double X[3]) const;
  int OwnTargets(const double X[3]) const;
  void StartPoints(bool loose);
  void StartFrom(size_t sa, size_t a, bool loose);
  bool RankCandidates(size_t sa, size_t a, bool loose);
  void CollectPartnerCandidates(const AssignView& va, const double* da, AssignView& vb, double t0, double t1);
  bool TakeRankedCandidate(size_t sa);
  void StartBesideNeighbours();

  // The final assignment in rounds (ZephAssignRounds.cpp)
  void MeasureObjectScale();
  void AssignRound(int pass);
  void EstimateNoise();
  std::vector<AssignChoice> ChooseTargets(double margin, double swapMargin) const;
  void ChooseInImage(size_t s, double margin, double swapMargin, ChooseScratch* scratch, AssignChoice* chosen) const;
  void TakeChosen(const std::vector<AssignChoice>& chosen);
  bool SameInImages(const double* a, const double* b) const;
  void MergeTwins();
  void Calibrate();
  void ReplaceRays();

  // Points made of the rays of two (ZephAssignBlends.cpp)
  double Misfit(const AssignMembers& m, const double X[3], int* dof) const;
  static bool Consistent(double misfit, int dof, double typical, double sds);
  bool TwoGroups(const AssignPoint& p, AssignMembers* a, AssignMembers* b, double A[3], double B[3]) const;
  int SplitBlends();

  // Points seen in few images (ZephAssignSeldom.cpp)
  bool GatherSeldom(SeldomCandidate* c) const;
  int StartSeldomPoints();
  void CountDoubtfulSeldom();
  double FreeTargetsAround(const double X[3]) const;
  void MarkBesidePoints();
  double CollectSeldom(size_t sa, size_t a, std::set<AssignMembers>* seen, std::vector<SeldomCandidate>* pool);

  // What was left out (ZephAssignLeftOut.cpp)
  void DropThinPoints();
  void CountLeftOut();
  void FindLeftOut();
  void PlaceHiddenNeighbours(std::vector<std::vector<char>>* taken, std::vector<std::array<double, 3>>* placed);
  size_t NearestFree(const std::vector<std::vector<char>>& taken, size_t s, double px, double py) const;
  void TakeForKeptPoints(std::vector<std::vector<char>>* taken) const;
  std::vector<std::array<double, 3>> PlaceDropped(std::vector<std::vector<char>>* taken) const;
  int GatherFree(const std::vector<std::vector<char>>& taken, const double X[3], AssignMembers* members) const;
};

} // namespace assign
} // namespace compute
} // namespace zeph
