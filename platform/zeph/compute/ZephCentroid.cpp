// The points of pairs no pairing can decide, placed again from what such
// a group of targets says whichever pairing is true (ZephPlaceByCentroids).
// The adjustment has set those targets aside. Their centroid against the
// centroid of the points' projections is what every pairing agrees on; the
// rest, where the pair's two points lie apart, they say as far as the odds
// of the pairings do: the points are placed on the likelihood of the
// group's targets summed over its pairings (each weighed by its odds from
// where the points then project), by expectation-maximisation. Where no
// pairing leads that is the centroid alone; where one leads, nearly its
// rays. No target is given to any point. The likelihood is that of all the
// group's targets, not of those that the assignment left undecided: that
// the noise pushed them together shifts the centroid of none, and the odds
// hold whatever chose the group.
//
// A point the assignment left out that lies in such a group beside an
// adjusted point is one more unknown (placed from its groups alone, and
// still left out): the groups of a pair one of whose points was left out
// say as much of the other as any pair's.
//
// The points are placed after the final adjustment with the cameras and
// poses held, per set of groups tied by their points (a Gauss-Newton each
// on sparse normal equations: on the denser plates one set ties nearly
// every point), rather than inside the adjustment: a group ties two or three
// points, which takes them out of the points the solver eliminates first,
// and on crowded plates the groups hold thousands of points, each three
// more unknowns of the dense reduced camera system. The cameras owe next to
// nothing to the few rays concerned.
#include <ceres/ceres.h>

#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "compute/ZephCompute.h"
#include "compute/ZephComputeInternal.h"

namespace zeph {
namespace compute {

namespace {

// A centroid beyond this many of its own noises (the image noise over the
// root of the group's size) is a gross error: a stray target in the group,
// or one of its points' targets missing.
constexpr double kCentroidGrossNoises = 5.0;
// Expectation-maximisation converges more slowly than Gauss-Newton where
// the odds of a group's pairings are close (on the crowded plates ten
// steps placed the points as sixty did).
constexpr int kCentroidIterations = 30;
// A point left out is placed from the centroids of its groups alone: at
// least this many, in as many images (two would fix it without a check).
constexpr size_t kCentroidLeftOutGroups = 3;

// An unknown of a set: an adjusted point (false, its number) or a point
// left out (true, its index in scene.droppedAt).
using CentroidUnknown = std::pair<bool, long long>;

// One observation of a set being placed: a ray (one point) or a centroid
// (two or three), in image millimetres.
struct CentroidObservation {
  size_t view = 0;
  double xi = 0, yi = 0; // the target, or the mean of the group's targets
  double w = 1;          // the ray's weight (a centroid's: of one of its rays)
  std::vector<size_t> members; // indices into the set's points
  size_t target = 0;           // a ray's target
  std::vector<std::array<double, 2>> each; // a centroid's targets, as many as its members
};

struct CentroidSet {
  std::vector<CentroidUnknown> points;
  std::vector<CentroidObservation> rays, centroids;
  // The points' targets the adjustment rejected: no part in the placing,
  // but their residuals follow it as the adjustment's do.
  std::vector<CentroidObservation> rejected;
};

size_t CentroidRoot(std::vector<size_t>& up, size_t i) {
  while (up[i] != i) i = up[i] = up[up[i]];
  return i;
}

// Cameras (normalised) and poses as the adjustment's blocks.
struct CentroidBlocks {
  std::vector<CameraModel> cams;
  std::map<size_t, std::array<double, 6>> poses;
};

// Residuals of `o` in millimetres (projection - observation, weighted),
// with the Jacobian per member (2 x 3 each) where asked; false where a
// member does not project.
bool CentroidEvaluate(const CentroidBlocks& b, const Scene& scene, const CentroidObservation& o,
                      const std::vector<std::array<double, 3>>& X, double r[2],
                      std::vector<Eigen::Matrix<double, 2, 3>>* jac) {
  const std::unique_ptr<ceres::CostFunction> cost(internal::MakeReprojectionCost(o.xi, o.yi, o.w));
  const double* cam = b.cams[static_cast<size_t>(scene.views[o.view].camera)].param;
  const double* pose = b.poses.at(o.view).data();
  // A centroid's residual is the root of its size times the mean of its
  // members' residuals about the mean target: their sum over that root.
  const double scale = 1.0 / std::sqrt(static_cast<double>(o.members.size()));
  r[0] = r[1] = 0;
  if (jac) jac->assign(o.members.size(), Eigen::Matrix<double, 2, 3>::Zero());
  for (size_t m = 0; m < o.members.size(); ++m) {
    const double* params[3] = {cam, pose, X[o.members[m]].data()};
    double rm[2], jp[6];
    double* jacs[3] = {nullptr, nullptr, jac ? jp : nullptr};
    if (!cost->Evaluate(params, rm, jac ? jacs : nullptr) || !std::isfinite(rm[0]) || !std::isfinite(rm[1]))
      return false;
    r[0] += scale * rm[0];
    r[1] += scale * rm[1];
    if (jac) (*jac)[m] = scale * Eigen::Map<const Eigen::Matrix<double, 2, 3, Eigen::RowMajor>>(jp);
  }
  return true;
}

// The residual of `o` in pixels (its length); -1 where it does not project.
double CentroidPixels(const CentroidBlocks& b, const Scene& scene, const CentroidObservation& o,
                      const std::vector<std::array<double, 3>>& X) {
  double r[2];
  if (!CentroidEvaluate(b, scene, o, X, r, nullptr)) return -1.0;
  const CameraModel& cam = scene.cameras[static_cast<size_t>(scene.views[o.view].camera)];
  return std::hypot(r[0] / (o.w * cam.PixelWidth()), r[1] / (o.w * cam.PixelHeight()));
}

// A group's targets as its members' rays, each member's at the target it
// may be given, weighed by the odds of each pairing from where the members
// project now (exp(-cost / 2), the cost in squared noises `s2` per
// coordinate): an expectation-maximisation step on the likelihood of the
// group whichever pairing is true. Where no pairing leads, every member's
// ray lies at the mean of the targets; where one leads clearly, at its own
// target. False where a member does not project.
bool CentroidPairingRays(const CentroidBlocks& b, const Scene& scene, const CentroidObservation& o,
                         const std::vector<std::array<double, 3>>& X, double s2,
                         std::vector<CentroidObservation>& rays) {
  const size_t n = o.members.size();
  // Squared distances in pixels of each member's projection to each target.
  std::vector<double> d2(n * n);
  for (size_t m = 0; m < n; ++m)
    for (size_t k = 0; k < n; ++k) {
      CentroidObservation ray;
      ray.view = o.view;
      ray.xi = o.each[k][0];
      ray.yi = o.each[k][1];
      ray.w = o.w;
      ray.members.push_back(o.members[m]);
      const double px = CentroidPixels(b, scene, ray, X);
      if (!(px >= 0)) return false;
      d2[m * n + k] = px * px;
    }
  std::vector<size_t> perm(n);
  std::iota(perm.begin(), perm.end(), size_t{0});
  std::vector<std::vector<size_t>> perms;
  std::vector<double> cost;
  do {
    double c = 0;
    for (size_t m = 0; m < n; ++m) c += d2[m * n + perm[m]] / s2;
    perms.push_back(perm);
    cost.push_back(c);
  } while (std::next_permutation(perm.begin(), perm.end()));
  const double least = *std::min_element(cost.begin(), cost.end());
  double sum = 0;
  for (double& c : cost) sum += (c = std::exp(-0.5 * (c - least)));
  for (size_t m = 0; m < n; ++m) {
    CentroidObservation ray;
    ray.view = o.view;
    ray.w = o.w;
    ray.members.push_back(o.members[m]);
    double xi = 0, yi = 0;
    for (size_t q = 0; q < perms.size(); ++q) {
      xi += cost[q] / sum * o.each[perms[q][m]][0];
      yi += cost[q] / sum * o.each[perms[q][m]][1];
    }
    ray.xi = xi;
    ray.yi = yi;
    rays.push_back(std::move(ray));
  }
  return true;
}

// Whether some pairing of the group's targets to its members puts every
// target within the gross-error bound of its member's projection (five
// noises): else one of them is a stray, or lies beyond where its point was
// placed.
bool CentroidSomePairingFits(const CentroidBlocks& b, const Scene& scene, const CentroidObservation& o,
                             const std::vector<std::array<double, 3>>& X, double noise) {
  const size_t n = o.members.size();
  std::vector<size_t> perm(n);
  std::iota(perm.begin(), perm.end(), size_t{0});
  do {
    bool fits = true;
    for (size_t m = 0; m < n && fits; ++m) {
      CentroidObservation ray;
      ray.view = o.view;
      ray.xi = o.each[perm[m]][0];
      ray.yi = o.each[perm[m]][1];
      ray.w = o.w;
      ray.members.push_back(o.members[m]);
      const double px = CentroidPixels(b, scene, ray, X);
      fits = px >= 0 && px <= kCentroidGrossNoises * noise;
    }
    if (fits) return true;
  } while (std::next_permutation(perm.begin(), perm.end()));
  return false;
}

// Gauss-Newton on the set's rays and its groups' targets (weighed by the
// odds of their pairings, CentroidPairingRays) from `X` on; false where an
// observation does not project or the normal equations are singular.
bool CentroidSolve(const CentroidBlocks& b, const Scene& scene, const CentroidSet& set, double s2,
                   std::vector<std::array<double, 3>>& X) {
  const Eigen::Index n = static_cast<Eigen::Index>(3 * set.points.size());
  std::vector<Eigen::Matrix<double, 2, 3>> jac;
  std::vector<CentroidObservation> paired;
  std::vector<Eigen::Triplet<double>> blocks;
  for (int iteration = 0; iteration < kCentroidIterations; ++iteration) {
    paired.clear();
    for (const CentroidObservation& o : set.centroids)
      if (!CentroidPairingRays(b, scene, o, X, s2, paired)) return false;
    blocks.clear();
    Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
    const std::vector<CentroidObservation>* kinds[2] = {&set.rays, &paired};
    for (const std::vector<CentroidObservation>* kind : kinds)
      for (const CentroidObservation& o : *kind) {
        double r[2];
        if (!CentroidEvaluate(b, scene, o, X, r, &jac)) return false;
        const Eigen::Vector2d rv(r[0], r[1]);
        for (size_t a = 0; a < o.members.size(); ++a) {
          const Eigen::Index ia = static_cast<Eigen::Index>(3 * o.members[a]);
          g.segment<3>(ia) -= jac[a].transpose() * rv;
          for (size_t c = 0; c < o.members.size(); ++c) {
            const Eigen::Matrix3d nc = jac[a].transpose() * jac[c];
            const Eigen::Index ic = static_cast<Eigen::Index>(3 * o.members[c]);
            for (int r0 = 0; r0 < 3; ++r0)
              for (int c0 = 0; c0 < 3; ++c0) blocks.emplace_back(ia + r0, ic + c0, nc(r0, c0));
          }
        }
      }
    // The normal equations are sparse: each point meets its own rays and
    // the few points of its groups (a crowded plate ties thousands).
    Eigen::SparseMatrix<double> N(n, n);
    N.setFromTriplets(blocks.begin(), blocks.end());
    const Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> ldlt(N);
    if (ldlt.info() != Eigen::Success || !(ldlt.vectorD().minCoeff() > 0)) return false;
    const Eigen::VectorXd step = ldlt.solve(g);
    if (!step.allFinite()) return false;
    double size = 0, norm = 0;
    for (size_t p = 0; p < X.size(); ++p)
      for (int k = 0; k < 3; ++k) {
        X[p][static_cast<size_t>(k)] += step[static_cast<Eigen::Index>(3 * p) + k];
        size += std::fabs(X[p][static_cast<size_t>(k)]);
      }
    norm = step.norm();
    if (norm < 1e-9 * (1.0 + size)) return true;
  }
  return true;
}

// The groups still as ZephAssignJointly left them: in an oriented image,
// every target free and usable, every point adjusted and uncoded, every
// point left out where it lay, and the centroid within its gross-error
// bound; their means into `centroids`, members by their unknowns.
void CentroidGroupsSound(const Scene& scene, const CentroidBlocks& b, const std::vector<ZephPairGroup>& groups,
                         double noise, std::vector<CentroidObservation>& centroids,
                         std::vector<std::vector<CentroidUnknown>>& members) {
  const int needed = std::max(2, scene.settings.minRays);
  std::set<std::pair<size_t, size_t>> seen; // a target counts in one group
  for (const ZephPairGroup& g : groups) {
    const size_t n = g.points.size() + g.leftOut.size();
    if (g.view >= scene.views.size() || n < 1 || g.targets.size() != n) continue;
    const View& view = scene.views[g.view];
    if (!view.oriented || !internal::CameraOf(scene, view) || !b.poses.count(g.view)) continue;
    const CameraModel& cam = scene.cameras[static_cast<size_t>(view.camera)];
    bool sound = true;
    double sx = 0, sy = 0;
    std::vector<std::array<double, 2>> each;
    for (size_t k : g.targets) {
      if (k >= view.targets.size() || seen.count({g.view, k})) {
        sound = false;
        break;
      }
      const Target& t = view.targets[k];
      sound = sound && !t.coded && t.point == kNoPoint && std::isfinite(t.x) && std::isfinite(t.y);
      double xi = 0, yi = 0;
      cam.PixelToImage(t.x, t.y, &xi, &yi);
      sx += xi;
      sy += yi;
      each.push_back({xi, yi});
    }
    std::set<int> distinct(g.points.begin(), g.points.end());
    std::set<size_t> distinctOut(g.leftOut.begin(), g.leftOut.end());
    sound = sound && distinct.size() == g.points.size() && distinctOut.size() == g.leftOut.size();
    std::vector<std::array<double, 3>> at;
    std::vector<CentroidUnknown> unknowns;
    for (int number : g.points) {
      const auto p = scene.points.find(number);
      sound = sound && p != scene.points.end() && !p->second.coded && !p->second.control &&
              p->second.rays >= needed && p->second.sigma[0] != kUndefined && std::isfinite(p->second.xyz[0]) &&
              std::isfinite(p->second.xyz[1]) && std::isfinite(p->second.xyz[2]);
      if (!sound) break;
      at.push_back({p->second.xyz[0], p->second.xyz[1], p->second.xyz[2]});
      unknowns.emplace_back(false, number);
    }
    for (size_t d : g.leftOut) {
      sound = sound && d < scene.droppedAt.size() && std::isfinite(scene.droppedAt[d][0]) &&
              std::isfinite(scene.droppedAt[d][1]) && std::isfinite(scene.droppedAt[d][2]);
      if (!sound) break;
      at.push_back(scene.droppedAt[d]);
      unknowns.emplace_back(true, static_cast<long long>(d));
    }
    if (!sound) continue;
    CentroidObservation o;
    o.view = g.view;
    o.xi = sx / static_cast<double>(n);
    o.yi = sy / static_cast<double>(n);
    o.w = std::sqrt(scene.settings.weightUncoded);
    for (size_t m = 0; m < n; ++m) o.members.push_back(m);
    o.each = std::move(each);
    // Its residual is the mean's times the root of n; its noise is the
    // image noise.
    const double off = CentroidPixels(b, scene, o, at);
    if (!(off >= 0) || off > kCentroidGrossNoises * noise) continue;
    for (size_t k : g.targets) seen.insert({g.view, k});
    centroids.push_back(std::move(o));
    members.push_back(std::move(unknowns));
  }
}

// Drops the centroids of the points left out that too few groups in too
// few images place (each drop may leave another with too few).
void CentroidDropLoneLeftOut(std::vector<CentroidObservation>& centroids,
                             std::vector<std::vector<CentroidUnknown>>& members) {
  for (bool dropped = true; dropped;) {
    dropped = false;
    std::map<CentroidUnknown, std::set<size_t>> viewsOf;
    for (size_t c = 0; c < centroids.size(); ++c)
      for (const CentroidUnknown& u : members[c])
        if (u.first) viewsOf[u].insert(centroids[c].view);
    size_t kept = 0;
    for (size_t c = 0; c < centroids.size(); ++c) {
      bool lone = false;
      for (const CentroidUnknown& u : members[c]) lone = lone || (u.first && viewsOf[u].size() < kCentroidLeftOutGroups);
      dropped = dropped || lone;
      if (lone) continue;
      if (kept != c) {
        centroids[kept] = std::move(centroids[c]);
        members[kept] = std::move(members[c]);
      }
      ++kept;
    }
    centroids.resize(kept);
    members.resize(kept);
  }
}

// The groups that take part, their members as indices into `X` (filled
// here with where each unknown stands, `index` with the unknowns).
void CentroidGroupsStanding(const Scene& scene, const CentroidBlocks& b, const std::vector<ZephPairGroup>& groups,
                            double noise, std::vector<CentroidObservation>& centroids,
                            std::map<CentroidUnknown, size_t>& index, std::vector<std::array<double, 3>>& X) {
  std::vector<std::vector<CentroidUnknown>> members;
  CentroidGroupsSound(scene, b, groups, noise, centroids, members);
  CentroidDropLoneLeftOut(centroids, members);
  for (size_t c = 0; c < centroids.size(); ++c)
    for (size_t m = 0; m < members[c].size(); ++m) {
      const CentroidUnknown& u = members[c][m];
      auto it = index.find(u);
      if (it == index.end()) {
        it = index.emplace(u, X.size()).first;
        if (u.first) {
          X.push_back(scene.droppedAt[static_cast<size_t>(u.second)]);
        } else {
          const ObjectPoint& p = scene.points.at(static_cast<int>(u.second));
          X.push_back({p.xyz[0], p.xyz[1], p.xyz[2]});
        }
      }
      centroids[c].members[m] = it->second;
    }
}

} // namespace

int ZephPlaceByCentroids(Scene& scene, const std::vector<ZephPairGroup>& undecided) {
  double s2 = 0;
  if (undecided.empty() || !internal::PairingNoise2(scene, &s2)) return 0;
  const double noise = std::sqrt(s2);
  CentroidBlocks b;
  for (const CameraModel& c : scene.cameras) b.cams.push_back(internal::Normalised(c));
  for (size_t v = 0; v < scene.views.size(); ++v)
    if (scene.views[v].oriented && internal::CameraOf(scene, scene.views[v]))
      internal::PoseToBlock(scene.views[v].pose, b.poses[v].data());

  std::vector<CentroidObservation> centroids;
  std::map<CentroidUnknown, size_t> index;
  std::vector<std::array<double, 3>> X;
  CentroidGroupsStanding(scene, b, undecided, noise, centroids, index, X);
  if (centroids.empty()) return 0;

  // Sets of groups tied by their points.
  std::vector<size_t> up(X.size());
  std::iota(up.begin(), up.end(), size_t{0});
  for (const CentroidObservation& o : centroids)
    for (size_t m = 1; m < o.members.size(); ++m) up[CentroidRoot(up, o.members[m])] = CentroidRoot(up, o.members[0]);
  std::map<size_t, CentroidSet> sets;
  std::vector<size_t> local(X.size());
  std::vector<CentroidUnknown> numberOf(X.size());
  for (const auto& [unknown, i] : index) numberOf[i] = unknown;
  for (size_t i = 0; i < X.size(); ++i) {
    CentroidSet& set = sets[CentroidRoot(up, i)];
    local[i] = set.points.size();
    set.points.push_back(numberOf[i]);
  }
  for (CentroidObservation o : centroids) {
    CentroidSet& set = sets[CentroidRoot(up, o.members[0])];
    for (size_t& m : o.members) m = local[m];
    set.centroids.push_back(std::move(o));
  }
  // Each point's own rays: the targets the adjustment took of it.
  for (const auto& [v, pose] : b.poses) {
    const View& view = scene.views[v];
    const CameraModel& cam = scene.cameras[static_cast<size_t>(view.camera)];
    for (size_t k = 0; k < view.targets.size(); ++k) {
      const Target& t = view.targets[k];
      if (t.point == kNoPoint || !std::isfinite(t.x) || !std::isfinite(t.y)) continue;
      if (!t.used && (t.residualX == kUndefined || t.residualY == kUndefined)) continue;
      const auto it = index.find({false, t.point});
      if (it == index.end()) continue;
      CentroidObservation o;
      o.view = v;
      o.target = k;
      cam.PixelToImage(t.x, t.y, &o.xi, &o.yi);
      o.w = std::sqrt(t.coded ? scene.settings.weightCoded : scene.settings.weightUncoded);
      o.members.push_back(local[it->second]);
      CentroidSet& set = sets[CentroidRoot(up, it->second)];
      (t.used ? set.rays : set.rejected).push_back(o);
    }
  }

  int placed = 0;
  std::set<size_t> touched;

  for (auto& [root, set] : sets) {
    std::vector<std::array<double, 3>> x;
    for (const CentroidUnknown& u : set.points) x.push_back(X[index.at(u)]);
    std::vector<std::array<double, 3>> before = x;
    if (!CentroidSolve(b, scene, set, s2, x)) continue;
    // No ray pushed beyond the adjustment's gross-error bound (five noises,
    // or beyond where it was), no centroid beyond its own: else the set
    // stays as adjusted. (The tolerance of three noises is a bound for
    // giving targets; rays the adjustment kept lie beyond it too.)
    bool holds = true;
    for (const CentroidObservation& o : set.rays) {
      const double now = CentroidPixels(b, scene, o, x), was = CentroidPixels(b, scene, o, before);
      holds = holds && now >= 0 && now <= std::max(kCentroidGrossNoises * noise, was);
    }
    for (const CentroidObservation& o : set.centroids) {
      const double now = CentroidPixels(b, scene, o, x);
      holds = holds && now >= 0 && now <= kCentroidGrossNoises * noise && CentroidSomePairingFits(b, scene, o, x, noise);
    }
    if (!holds) continue;
    // The points left out stay where the assignment left them.
    for (size_t i = 0; i < set.points.size(); ++i) {
      if (set.points[i].first) continue;
      std::copy(x[i].begin(), x[i].end(), scene.points[static_cast<int>(set.points[i].second)].xyz);
      ++placed;
    }
    // The residuals of the targets of the points placed.
    for (const std::vector<CentroidObservation>* kind : {&set.rays, &set.rejected})
      for (const CentroidObservation& o : *kind) {
        Target& t = scene.views[o.view].targets[o.target];
        const CameraModel& cam = scene.cameras[static_cast<size_t>(scene.views[o.view].camera)];
        double r[2];
        if (!(o.w > 0) || !CentroidEvaluate(b, scene, o, x, r, nullptr)) continue;
        t.residualX = -r[0] / (o.w * cam.PixelWidth());
        t.residualY = r[1] / (o.w * cam.PixelHeight());
        touched.insert(o.view);
      }
  }
  // The sigmas of the images whose residuals changed, as the adjustment
  // gives them (over the targets that took part).
  for (size_t v : touched) {
    double sum = 0;
    int count = 0;
    for (const Target& t : scene.views[v].targets)
      if (t.used && t.residualX != kUndefined && t.residualY != kUndefined) {
        sum += t.residualX * t.residualX + t.residualY * t.residualY;
        count += 2;
      }
    if (count > 0) scene.views[v].sigma = std::sqrt(sum / count);
  }
  return placed;
}

} // namespace compute
} // namespace zeph
