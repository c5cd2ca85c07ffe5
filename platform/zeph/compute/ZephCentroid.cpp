// The points of pairs no pairing can decide, placed again from what every
// pairing agrees on: the centroid of each such group of targets against the
// centroid of its points' projections (ZephPlaceByCentroids). The
// adjustment has set those targets aside; their centroid still carries most
// of what they say about the points, with no target given to any of them.
//
// The points are placed after the final adjustment with the cameras and
// poses held, per set of groups tied by their points (a small Gauss-Newton
// each), rather than inside the adjustment: a centroid ties two or three
// points, which takes them out of the points the solver eliminates first,
// and on crowded plates the groups hold thousands of points, each three
// more unknowns of the dense reduced camera system. The cameras owe next to
// nothing to the few rays concerned.
#include <ceres/ceres.h>

#include <Eigen/Dense>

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
// A set of groups tied by more points than this is left as adjusted (its
// dense normal equations grow with the square of its points, their
// solution with the cube); pairs tie two to four.
constexpr size_t kCentroidMostTied = 120;
constexpr int kCentroidIterations = 10;

// One observation of a set being placed: a ray (one point) or a centroid
// (two or three), in image millimetres.
struct CentroidObservation {
  size_t view = 0;
  double xi = 0, yi = 0; // the target, or the mean of the group's targets
  double w = 1;          // the ray's weight (a centroid's: of one of its rays)
  std::vector<size_t> members; // indices into the set's points
  size_t target = 0;           // a ray's target
};

struct CentroidSet {
  std::vector<int> points;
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

// Gauss-Newton on the set's rays and centroids from `X` on; false where an
// observation does not project or the normal equations are singular.
bool CentroidSolve(const CentroidBlocks& b, const Scene& scene, const CentroidSet& set,
                   std::vector<std::array<double, 3>>& X) {
  const Eigen::Index n = static_cast<Eigen::Index>(3 * set.points.size());
  std::vector<Eigen::Matrix<double, 2, 3>> jac;
  for (int iteration = 0; iteration < kCentroidIterations; ++iteration) {
    Eigen::MatrixXd N = Eigen::MatrixXd::Zero(n, n);
    Eigen::VectorXd g = Eigen::VectorXd::Zero(n);
    for (const std::vector<CentroidObservation>* kind : {&set.rays, &set.centroids})
      for (const CentroidObservation& o : *kind) {
        double r[2];
        if (!CentroidEvaluate(b, scene, o, X, r, &jac)) return false;
        const Eigen::Vector2d rv(r[0], r[1]);
        for (size_t a = 0; a < o.members.size(); ++a) {
          const Eigen::Index ia = static_cast<Eigen::Index>(3 * o.members[a]);
          g.segment<3>(ia) -= jac[a].transpose() * rv;
          for (size_t c = 0; c < o.members.size(); ++c)
            N.block<3, 3>(ia, static_cast<Eigen::Index>(3 * o.members[c])) += jac[a].transpose() * jac[c];
        }
      }
    const Eigen::LDLT<Eigen::MatrixXd> ldlt(N);
    if (ldlt.info() != Eigen::Success || !ldlt.isPositive()) return false;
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
// every target free and usable, every point adjusted and uncoded, and the
// centroid within its gross-error bound; their means into `centroids`
// (point indices by number in `index`, filled here).
void CentroidGroupsStanding(const Scene& scene, const CentroidBlocks& b, const std::vector<ZephPairGroup>& groups,
                            double noise, std::vector<CentroidObservation>& centroids, std::map<int, size_t>& index,
                            std::vector<std::array<double, 3>>& X) {
  const int needed = std::max(2, scene.settings.minRays);
  std::set<std::pair<size_t, size_t>> seen; // a target counts in one group
  for (const ZephPairGroup& g : groups) {
    if (g.view >= scene.views.size() || g.points.size() < 2 || g.targets.size() != g.points.size()) continue;
    const View& view = scene.views[g.view];
    if (!view.oriented || !internal::CameraOf(scene, view) || !b.poses.count(g.view)) continue;
    const CameraModel& cam = scene.cameras[static_cast<size_t>(view.camera)];
    bool sound = true;
    double sx = 0, sy = 0;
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
    }
    std::set<int> distinct(g.points.begin(), g.points.end());
    sound = sound && distinct.size() == g.points.size();
    for (int number : g.points) {
      const auto p = scene.points.find(number);
      sound = sound && p != scene.points.end() && !p->second.coded && !p->second.control &&
              p->second.rays >= needed && p->second.sigma[0] != kUndefined && std::isfinite(p->second.xyz[0]) &&
              std::isfinite(p->second.xyz[1]) && std::isfinite(p->second.xyz[2]);
    }
    if (!sound) continue;
    const double n = static_cast<double>(g.points.size());
    CentroidObservation o;
    o.view = g.view;
    o.xi = sx / n;
    o.yi = sy / n;
    o.w = std::sqrt(scene.settings.weightUncoded);
    std::vector<std::array<double, 3>> at;
    for (size_t m = 0; m < g.points.size(); ++m) {
      const ObjectPoint& p = scene.points.at(g.points[m]);
      at.push_back({p.xyz[0], p.xyz[1], p.xyz[2]});
      o.members.push_back(m);
    }
    // Its residual is the mean's times the root of n; its noise is the
    // image noise.
    const double off = CentroidPixels(b, scene, o, at);
    if (!(off >= 0) || off > kCentroidGrossNoises * noise) continue;
    for (size_t m = 0; m < g.points.size(); ++m) {
      auto it = index.find(g.points[m]);
      if (it == index.end()) {
        it = index.emplace(g.points[m], X.size()).first;
        X.push_back(at[m]);
      }
      o.members[m] = it->second;
    }
    for (size_t k : g.targets) seen.insert({g.view, k});
    centroids.push_back(std::move(o));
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
  std::map<int, size_t> index;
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
  std::vector<int> numberOf(X.size());
  for (const auto& [number, i] : index) numberOf[i] = number;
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
      const auto it = index.find(t.point);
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
    if (set.points.size() > kCentroidMostTied) continue;
    std::vector<std::array<double, 3>> x;
    for (int number : set.points) {
      const ObjectPoint& p = scene.points.at(number);
      x.push_back({p.xyz[0], p.xyz[1], p.xyz[2]});
    }
    std::vector<std::array<double, 3>> before = x;
    if (!CentroidSolve(b, scene, set, x)) continue;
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
      holds = holds && now >= 0 && now <= kCentroidGrossNoises * noise;
    }
    if (!holds) continue;
    for (size_t i = 0; i < set.points.size(); ++i) std::copy(x[i].begin(), x[i].end(), scene.points[set.points[i]].xyz);
    placed += static_cast<int>(set.points.size());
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
