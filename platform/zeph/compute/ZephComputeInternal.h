// Helpers shared by ZephCompute.cpp and the bundle adjustment's files; not for callers.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "compute/ZephCompute.h"

namespace ceres {
class CostFunction;
}

namespace zeph {
namespace compute {
namespace internal {

// The camera with its constant made negative (the model's convention), so a
// constant entered as a positive focal length means the same camera.
CameraModel Normalised(const CameraModel& camera);

void PoseToBlock(const Pose& pose, double block[6]);
Pose BlockToPose(const double block[6]);
void Undistort(const CameraModel& cam, double xi, double yi, double* x, double* y);
void TargetRay(const CameraModel& camera, const Pose& pose, double px, double py, double origin[3], double dir[3]);
// Each ray: origin (3), unit direction (3).
bool IntersectRays(const std::vector<std::array<double, 6>>& rays, double xyz[3]);
// With one ray that no point fits (behind its camera, or one of two parallel
// ones), the best point of all the others; false with fewer than three rays.
bool IntersectWithoutOneRay(const std::vector<std::array<double, 6>>& rays, double xyz[3]);
double PixelDistance(double ax, double ay, double bx, double by);
void ResolveScaleEnds(Scene& scene);

// Residual (projected - observed) in image millimetres times `weight`, over
// the blocks camera (10), pose (6) and point (3).
ceres::CostFunction* MakeReprojectionCost(double xi, double yi, double weight);
// A weighted reference point (weights per axis) and a scale bar distance.
ceres::CostFunction* MakeControlCost(const double xyz[3], const double weight[3]);
ceres::CostFunction* MakeDistanceCost(double distance, double weight);
// The a-priori standard deviation of an image coordinate (mm) that weights
// reference points and scale bars against the image observations.
double AprioriImageSigma(const Scene& scene);

// The image's camera exists and is usable.
bool CameraOf(const Scene& scene, const View& v);
// The reference points with coordinates, as known points.
std::map<int, ObjectPoint> ControlPoints(const Scene& scene);
// Coded points seen in two oriented views join the known points (their
// targets take their numbers), so views that see few reference points can be
// oriented from them.
void IntersectCoded(Scene& scene, std::map<int, ObjectPoint>& known);
// Views with too few reference points, from coded points of the others.
void OrientFromCoded(Scene& scene, std::map<int, ObjectPoint>& known);

// The adjustment proper (ZephBundleRun.cpp). `quiet`: a preliminary run that
// only improves poses, points and cameras (no residuals, no quality).
bool RunAdjustment(Scene& scene, const Progress* progress, bool quiet, std::string* error);

// The image noise per coordinate (pixels squared) of the uncoded targets
// the adjustment kept, which the pairing of close targets and the centroids
// of those no pairing decides weigh by; false when too few took part or
// they fit without any residual (nothing to weigh by).
bool PairingNoise2(const Scene& scene, double* s2);

} // namespace internal
} // namespace compute
} // namespace zeph
