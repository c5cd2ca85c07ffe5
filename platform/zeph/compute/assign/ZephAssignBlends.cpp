// Points made of the rays of two: a point whose rays miss each other far
// more than the typical point's is split into the two groups its rays form,
// when each meets as one point's and the images tell the two apart.
#include "compute/assign/ZephAssignRun.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace zeph {
namespace compute {

namespace assign {

// Squared distances of a point's targets from its projection, summed, in
// units of the noise per coordinate, and its degrees of freedom.
double AssignRun::Misfit(const AssignMembers& m, const double X[3], int* dof) const {
  double sum = 0;
  for (auto [s, k] : m) {
    double px, py;
    if (views[s].Project(X, &px, &py)) sum += AssignDistance2(TargetAt(s, k), px, py);
  }
  *dof = std::max(1, 2 * static_cast<int>(m.size()) - 3);
  const double sigma = noise > 0 ? noise : tol / 3.0;
  return sum / (sigma * sigma);
}

// How far a misfit per degree of freedom may lie above the typical one
// (`typical`) for rays of one point: `sds` standard deviations of the
// chi-square.
bool AssignRun::Consistent(double misfit, int dof, double typical, double sds) {
  return misfit / dof <= typical * (1.0 + sds * std::sqrt(2.0 / dof));
}

// The members of a point as two groups of rays: first by the side of the
// point their rays pass on (along the direction in which they spread
// most), then each ray to the nearer of the two groups' points until
// nothing moves. False when either group has fewer than two rays or does
// not meet.
bool AssignRun::TwoGroups(const AssignPoint& p, AssignMembers* a, AssignMembers* b, double A[3], double B[3]) const {
  std::vector<Eigen::Vector3d> off;
  Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
  const Eigen::Vector3d M(p.xyz[0], p.xyz[1], p.xyz[2]);
  for (auto [s, k] : p.members) {
    const AssignView& v = views[s];
    const Eigen::Vector3d o(v.centre[0], v.centre[1], v.centre[2]);
    const Eigen::Vector3d d(v.dir[k][0], v.dir[k][1], v.dir[k][2]);
    const Eigen::Vector3d e = o + (M - o).dot(d) * d - M;
    off.push_back(e);
    spread += e * e.transpose();
  }
  Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> es(spread);
  const Eigen::Vector3d u = es.eigenvectors().col(2);
  std::vector<char> side(p.members.size());
  for (size_t i = 0; i < off.size(); ++i) side[i] = off[i].dot(u) > 0 ? 1 : 0;
  for (int round = 0; round < 12; ++round) {
    a->clear();
    b->clear();
    for (size_t i = 0; i < side.size(); ++i) (side[i] ? a : b)->push_back(p.members[i]);
    if (a->size() < 2 || b->size() < 2 || !AssignIntersect(views, *a, A) || !AssignIntersect(views, *b, B))
      return false;
    bool moved = false;
    for (size_t i = 0; i < side.size(); ++i) {
      const auto [s, k] = p.members[i];
      double ax, ay, bx, by;
      if (!views[s].Project(A, &ax, &ay) || !views[s].Project(B, &bx, &by)) continue;
      const char nearer = AssignDistance2(TargetAt(s, k), ax, ay) <= AssignDistance2(TargetAt(s, k), bx, by) ? 1 : 0;
      moved = moved || nearer != side[i];
      side[i] = nearer;
    }
    if (!moved) return true;
  }
  return true;
}

// Points whose rays do not meet as one point's do (their misfit far above
// the typical point's): split into two when the rays form two groups
// that each meet as one point's, hold targets enough and lie apart in the
// images. Kept points stay as they are. Returns how many were split.
// (Giving such a point up instead dropped sound points of real
// photographs, whose misfit the camera model leaves higher.)
int AssignRun::SplitBlends() {
  std::vector<double> perDof;
  for (const AssignPoint& p : found) {
    if (!p.alive || p.members.size() < 3) continue;
    int dof;
    const double m = Misfit(p.members, p.xyz, &dof);
    perDof.push_back(m / dof);
  }
  if (perDof.size() < 10) return 0;
  std::nth_element(perDof.begin(), perDof.begin() + perDof.size() / 2, perDof.end());
  // The typical point's misfit: the noise estimate's own, unless the
  // camera leaves more.
  const double typical = std::max(1.0, perDof[perDof.size() / 2]);
  int split = 0;
  const size_t count = found.size();
  for (size_t f = 0; f < count; ++f) {
    AssignPoint& p = found[f];
    if (!p.alive || p.kept || p.members.size() < 3) continue;
    int dof;
    const double misfit = Misfit(p.members, p.xyz, &dof);
    if (Consistent(misfit, dof, typical, 5.0)) continue;
    AssignMembers a, b;
    double A[3], B[3];
    int dofA = 0, dofB = 0;
    const bool two = TwoGroups(p, &a, &b, A, B) && static_cast<int>(a.size()) >= needed &&
                     static_cast<int>(b.size()) >= needed && Consistent(Misfit(a, A, &dofA), dofA, typical, 4.0) &&
                     Consistent(Misfit(b, B, &dofB), dofB, typical, 4.0) &&
                     std::hypot(A[0] - B[0], A[1] - B[1], A[2] - B[2]) >= st.minPointDistance &&
                     !SameInImages(A, B);
    if (!two) continue;
    for (auto [s, k] : b) views[s].claim[k] = static_cast<int>(found.size());
    std::copy(A, A + 3, p.xyz);
    p.members = std::move(a);
    AssignPoint q;
    q.members = std::move(b);
    std::copy(B, B + 3, q.xyz);
    found.push_back(std::move(q)); // p is not used after this
    ++split;
  }
  return split;
}

} // namespace assign

} // namespace compute
} // namespace zeph
