// The stand-in's photogrammetric computation: resection, assignment of
// uncoded targets, forward intersection, bundle adjustment, scale bars and
// quality figures. Plain structs in, plain structs out; no kernel pages, no
// events, no locks. README.md ("Measurement computation") documents the
// model and the choices.
//
// Units: lengths in millimetres, angles in radians, image coordinates in
// pixels (origin at the centre of the top-left pixel, x right, y down).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zeph {
namespace compute {

constexpr double kUndefined = 1.7976931348623157e308; // the kernel's undefined double
constexpr int kNoPoint = -1;

struct CameraModel {
  int resolutionX = 0, resolutionY = 0;
  double sensorWidth = 0, sensorHeight = 0; // mm
  // ck (negative: the camera looks along -z), xh, yh, A1 A2 A3, B1 B2, C1 C2;
  // order of CameraParam.
  double param[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  bool calibrate[10] = {false, false, false, false, false, false, false, false, false, false};
  // Result: standard deviations of the adjusted parameters (undefined when held).
  double sigma[10] = {kUndefined, kUndefined, kUndefined, kUndefined, kUndefined,
                      kUndefined, kUndefined, kUndefined, kUndefined, kUndefined};

  bool Valid() const; // resolution, sensor and ck usable
  double PixelWidth() const { return sensorWidth / resolutionX; }
  double PixelHeight() const { return sensorHeight / resolutionY; }
  void PixelToImage(double px, double py, double* x, double* y) const;
  void ImageToPixel(double x, double y, double* px, double* py) const;
};

// Exterior orientation: projection centre and R = Rx(omega) Ry(phi) Rz(kappa),
// the rotation from camera axes to object axes.
struct Pose {
  double x = 0, y = 0, z = 0;
  double omega = 0, phi = 0, kappa = 0;
};

// The small members first (one per target of every image: padding counts).
struct Target {
  int number = 0;        // code number (coded); the image's own label (uncoded)
  bool coded = false;
  // Results:
  bool used = false;     // took part in the last adjustment
  int point = kNoPoint;  // object point number it was assigned to
  double x = 0, y = 0;   // pixels
  double semiA = 0, semiB = 0; // semi-axes of the target's ellipse, pixels (0: not known)
  double residualX = kUndefined, residualY = kUndefined; // observed - projected, pixels (a result)
};

struct View {
  int camera = 0;
  std::string name; // the image's, for messages (may be empty)
  // The image's number in its project, for messages: images deleted from a
  // project leave gaps, so it need not be the place in `views`. 0: the
  // place (from 1).
  int number = 0;
  std::vector<Target> targets;
  // Results:
  bool oriented = false;
  Pose pose;
  double sigma = kUndefined; // RMS image residual, pixels
  // Why the image's file could not be read (empty when it was read or not
  // needed): such an image has no targets, and is named as not read.
  std::string unread;
};

struct ControlPoint {
  int number = 0;
  double xyz[3] = {0, 0, 0};
  double sigma[3] = {kUndefined, kUndefined, kUndefined}; // a priori; undefined = exact
};

struct ObjectPoint {
  int number = 0;
  double xyz[3] = {kUndefined, kUndefined, kUndefined};
  double sigma[3] = {kUndefined, kUndefined, kUndefined};
  int rays = 0;
  bool coded = false;
  bool control = false; // a reference point
};

struct ScaleBar {
  std::string name;
  int point1 = 0, point2 = 0;
  double distance = kUndefined; // nominal
  bool nearby = false;          // the ends are the uncoded targets beside points 1 and 2
  // Results:
  int used1 = kNoPoint, used2 = kNoPoint; // the object points measured
  double measured = kUndefined, deviation = kUndefined;
  int verdict = 0; // quality state
};

struct AdapterSpec {
  std::string name;
  std::vector<int> points;          // point numbers of the adapter's targets
  double minFraction = kUndefined;  // of its points that must be measured; undefined = all
  // Results:
  std::vector<int> found;
  bool complete = false;
};

// Quality states and check indices as the C API numbers them.
enum QualityState : int { kNotChecked = 0, kPassedGreen = 1, kPassedYellow = 2, kFailed = 3 };
enum QualityCheck : int { kCheckSigma0 = 0, kCheckMedianRms, kCheckScale, kCheckAdapter, kCheckCoded, kCheckUncoded };

// Template settings the computation reads (columns of Template_Settings).
struct Settings {
  int firstUncodedNumber = 10000;         // 28
  double assignLimit = 0;                 // 29: candidates tried per target, 0 = all
  double scaleNearbyDistance = 5.0;       // 30
  int minRays = 3;                        // 31
  double sigma0Border = 0.0001;           // 32: stop once sigma 0 is below (mm)
  double weightCoded = 1.0, weightUncoded = 1.0; // 33, 34
  double sigma0Warn = kUndefined;         // 38: a sigma 0 above makes the verdict a warning (mm)
  double minPointDistance = 1.0;          // 51
  bool adapterNeedsCoded = false;         // 36: an adapter counts as found only with a coded point among its points
  int maxRejectionPasses = 50;            // least-squares passes that remove gross errors (no column)
  // The assignment takes the coded targets alone (no column): the uncoded
  // ones stay without a point.
  bool codedOnly = false;
  // The assignment keeps the previous one (no column; the measure flag and
  // "Delete old point assignment" decide): every uncoded target that holds
  // a point number keeps it, its point keeps its targets, and the other
  // targets join those points or make new ones, numbered past the highest.
  bool keepAssignment = false;
  // Quality criteria.
  bool checkSigma0 = false, checkRms = false, checkScales = false, checkAdapters = false,
       checkPointCount = false, checkScaleCount = false; // 39-43, 49
  double sigma0Green = 0.002, sigma0Red = 0.005;           // 44, 45 (mm)
  double scaleGreen = 0.05, scaleRed = 0.1;                // 46, 52 (mm)
  int minCoded = 0, minUncoded = 0;                        // 47, 48
  int minScales = 1;                                       // 50

  // From a row of Template_Settings as doubles (flags 0/1, undefined as
  // kUndefined); columns that are missing or undefined keep the defaults.
  static Settings FromColumns(const std::vector<double>& columns);
};

struct Quality {
  double sigma0 = kUndefined;
  double median[3] = {kUndefined, kUndefined, kUndefined}; // of the point sigmas
  double rms[3] = {kUndefined, kUndefined, kUndefined};
  int adaptersFound = 0, adaptersExpected = 0;
  int coded = 0, uncoded = 0;
  // Observations assigned to a point of the adjustment, and those of them it
  // rejected as gross errors: many rejections mean a wrong assignment.
  int observations = 0, rejected = 0;
  // Points the assignment found on the object but left out because their
  // targets could not be told apart from their neighbours' in enough images.
  int droppedPoints = 0;
  // Points the adjustment left out because it rejected their rays as gross
  // errors (their observations count among the rejected ones).
  int rejectedPoints = 0;
  // Candidates for targets the searches of the images' pixels left
  // unexamined at their limit, and in how many images: targets may be
  // missing.
  int unexaminedCandidates = 0, unexaminedImages = 0;
  // Images of the measurement that were not oriented: their targets are in
  // no point of the result.
  int unorientedImages = 0;
  // Uncoded targets of the oriented images, and those of them no point of
  // the result holds: the targets of points seen in fewer images than the
  // template's minimum, or in so few of the images that frame them that
  // their rays cannot be told from rays that meet by chance (three rays at
  // a noise above a tenth of the tolerance), targets no image tells apart
  // from a neighbour's, and marks that are no target.
  // The protocol counts them; the verdict does not (most are doubts beside
  // points that were measured).
  int uncodedTargets = 0, freeTargets = 0;
  // The adjusted reference points against their given coordinates (held
  // ones left out): how many, RMS and largest distance (mm) and at which
  // point, the scale they show against the adjusted points (parts per
  // million, from a similarity without rotation) and what is left after it
  // (RMS, mm). `scaleDisagrees`: scale bars gave the scale, and the
  // reference points disagree with it beyond three times what is left.
  int referenceCount = 0, referenceMaxPoint = 0;
  double referenceRms = kUndefined, referenceMax = kUndefined;
  double referenceScalePpm = kUndefined, referenceShapeRms = kUndefined;
  bool scaleDisagrees = false;
  // Reference points that lie apart from the others' agreement with their
  // given coordinates (number, distance in mm: adjusted minus given; for a
  // held set, where its rays meet minus given), and the distance beyond
  // which one does: a few times the median of all, at least a floor. A wrong
  // coordinate of a held point only takes its rays out as gross errors, of a
  // weighted one bends the points around it: neither shows in sigma 0.
  std::vector<std::pair<int, double>> referenceMisfits;
  double referenceMisfitLimit = kUndefined;
  // Points closer to each other than a target's diameter (as their
  // targets' ellipses show it at their distance; setting 51 where no
  // ellipse is known) that no image shows as two targets: one target may
  // have been measured twice. Numbers, distance and diameter in mm.
  struct ClosePair {
    int first = 0, second = 0;
    double distance = 0, diameter = 0;
  };
  std::vector<ClosePair> closePoints;
  // For a reference point (a misfit or not) whose targets in most images
  // lie where its given coordinates project and in a few far off: those
  // images (their numbers) and how far off (pixels), by point. Its rays
  // disagree: a code read off another target there, not a wrong coordinate.
  std::map<int, std::vector<std::pair<int, double>>> referenceMisfitViews;
  // For a misfit without such images whose rays miss each other, every
  // target farther from where they meet than `referenceRaysApartLimit`
  // (pixels: a few times the images' sigma): the images of all its targets
  // and how far each lies (pixels), by point. Its targets are measured off,
  // not its coordinates.
  std::map<int, std::vector<std::pair<int, double>>> referenceRaysApart;
  double referenceRaysApartLimit = kUndefined;
  int overall = kFailed;
  int checks[6] = {0, 0, 0, 0, 0, 0};
};

struct Scene {
  std::vector<CameraModel> cameras;
  std::vector<View> views;
  std::vector<ControlPoint> control;
  int referenceMode = 1; // 0 normal, 1 fixed, 2 fixed and weighted
  std::vector<ScaleBar> scales;
  std::vector<AdapterSpec> adapters;
  Settings settings;
  // Results:
  std::map<int, ObjectPoint> points;
  Quality quality;
  std::string protocol;
  int iterations = 0;
  int rejectionPasses = 0;      // passes of gross error removal in the last adjustment
  int rejectionUnfinished = 0;  // observations still beyond the limit when the passes ran out
  int droppedPoints = 0;        // points the assignment left out (Quality::droppedPoints)
  // Points the adjustment left out because it rejected their rays, and
  // their observations (Quality::rejectedPoints; the observations count as
  // rejected ones).
  int rejectedPoints = 0, rejectedPointObservations = 0;
  // Where they lie: they own targets that no point may take unless the
  // pairing says so (ZephAssignLeftOut).
  std::vector<std::array<double, 3>> droppedAt;
  // Candidates the target searches left unexamined, and their images
  // (Quality::unexaminedCandidates).
  int unexaminedCandidates = 0, unexaminedImages = 0;
  // The uncoded points of an earlier assignment that this one kept, each
  // with the targets (image, target) that held it before and hold it still;
  // empty unless the assignment was kept (ZephWithdrawContested weighs them).
  std::map<int, std::vector<std::pair<size_t, size_t>>> keptRays;
  std::vector<std::string> notes; // what the steps refused or doubt, for the protocol
};

// After each bundle iteration; return false to stop the adjustment.
using Progress = std::function<bool(int iteration, double sigma0)>;

// Closed-form start (planar homography or DLT) and least squares. `known`
// maps point numbers to object coordinates; coded targets with those numbers
// are used. On success sets view.pose, view.oriented and view.sigma.
bool ZephResect(const CameraModel& camera, View& view, const std::map<int, ObjectPoint>& known, std::string* error);

// Forward intersection of the rays of one point number from the oriented
// views (least squares over all rays). False with fewer than two rays.
bool ZephIntersect(const Scene& scene, int number, double xyz[3], int* rays);

// Orients every view from the reference points (then from coded points
// intersected meanwhile), assigns uncoded targets, numbers them from
// settings.firstUncodedNumber and intersects every point seen in at least two
// oriented views into scene.points. False when no view could be oriented.
bool ZephOrientAll(Scene& scene, std::string* error);
bool ZephAssign(Scene& scene, std::string* error);

// Bundle adjustment over the oriented views, scene.points and the cameras'
// free parameters, reference points as control, robust against outliers.
// Then scale bars, adapters, quality figures and the protocol.
// With `assignLeftOut` (a run that assigned the targets), the uncoded targets
// the assignment left out are offered once more to the adjusted points
// (ZephAssignLeftOut), and when any was taken the adjustment runs again.
bool ZephBundle(Scene& scene, const Progress& progress, std::string* error, bool assignLeftOut = false);
// Gives uncoded targets without a point to the adjusted points whose
// projections claim them clearly (three image sigmas of the adjustment's
// residuals, and no other pairing in the image within the margin of the
// assignment, the points left out at scene.droppedAt counted as rivals
// that take nothing); returns how many were taken.
int ZephAssignLeftOut(Scene& scene);
// Where two or three adjusted points project beside as many targets in an
// image, with no other target or projection (a point left out's included)
// within the gate (1.5 tolerances) of them, gives the free ones of those
// targets to the points by the pairing of least cost, each target within
// the tolerance of its point's projection and the targets already held
// staying with their points, when that pairing costs clearly less than
// every other: by 16 squared noises at least (the adjustment's residuals
// per image coordinate plus the variance of the point's projection, which
// is at most a tenth of them), and the pairings given out, clearest first,
// stop where the odds that one of them is wrong, summed over the scene,
// would pass 1 : 20.
// Appends the targets given (image, target) to `given`; returns how many.
// The groups of that kind whose targets are all free and which it gives
// nothing go to `undecided` where given, and so do those whose projections
// are points left out besides adjusted points (nothing is given there).
struct ZephPairGroup {
  size_t view = 0;
  std::vector<size_t> targets; // in the image's targets
  std::vector<int> points;     // the adjusted points among its projections
  std::vector<size_t> leftOut; // the points left out among them (in scene.droppedAt); with points, as many as targets
};
int ZephAssignJointly(Scene& scene, std::vector<std::pair<size_t, size_t>>* given,
                      std::vector<ZephPairGroup>* undecided = nullptr);
// Places the points of the groups `undecided` (ZephAssignJointly) again,
// the cameras and poses held, from their own rays and from the likelihood
// of each group's targets summed over its pairings, each weighed by its
// odds from where the points project (expectation-maximisation). Every
// pairing agrees on the mean of the targets against the mean of the
// points' projections (the cost of a pairing is n |mean targets - mean
// projections|^2 plus a part that depends on the pairing alone); where no
// pairing leads that is all the group says, where one leads it says nearly
// as much as its rays. A point left out in a group is one more unknown,
// placed from its groups alone (three groups in three images at least,
// else its groups take no part), and stays left out: where it lies
// (droppedAt) is not changed. No target is given to a point; a group whose
// targets are no longer all free, whose points are no longer adjusted, or
// whose centroid lies beyond five noises of its own (a stray or a missing
// target) takes no part, nor does a set of groups tied by their points
// whose placing would take one of their rays beyond five noises, or leave
// a group no pairing with every target within five noises.
// The residuals of the targets of the points placed, and the sigmas of
// their images, follow; the points' standard deviations stay those of
// their own rays. Returns how many points were placed.
int ZephPlaceByCentroids(Scene& scene, const std::vector<ZephPairGroup>& undecided);
// Of the targets `given`, takes from its point again each one the
// adjustment since rejected or whose residual lies beyond the tolerance;
// returns how many.
int ZephTakeBackMisfits(Scene& scene, const std::vector<std::pair<size_t, size_t>>& given);
// Takes from their points the uncoded targets that lie, once the points are
// adjusted, as near a target no point holds as the assignment's margin (two
// tolerances squared, the tolerance three image sigmas of the adjustment's
// residuals): the image cannot tell which of the two is the point's. A point
// left with fewer rays than settings.minRays, or lacking a target in more
// than twice as many images as it holds while a free target lies within
// the gate (1.5 tolerances) of its projection there, is placed again where
// its targets and the free targets clearly its own beside its projections
// meet, when those are two thirds of its images (its few rays met off its
// place); otherwise it goes and counts among the points left out
// (droppedPoints, droppedAt), as often as the free targets it leaves make
// points (a twin never found leaves one more an image), once at least;
// twins that both go count as the points their free targets make, the
// second not again where the first took its targets as its hidden twin's.
// Returns how many targets lost their point plus the points placed again.
int ZephWithdrawContested(Scene& scene);

// Scale bars, adapters and verdicts from scene.points (called by ZephBundle;
// again after the points change).
void ZephEvaluate(Scene& scene);
// Points the assignment dropped as a share of the uncoded points it could
// have given (0 when none was dropped).
double ZephDroppedShare(const Quality& quality);
// Points the adjustment left out for their rejected rays as a share of all
// points (0 when none was). Beyond the first share the verdict warns, beyond
// the second it fails: so many of the assignment's points were made of
// rays that do not meet that the rays of others may have met by chance.
double ZephRejectedPointShare(const Quality& quality);
constexpr double kRejectedPointsWarning = 0.01, kRejectedPointsFailing = 0.2;
// Points missing from the result, the assignment's and the adjustment's
// together, as a share of all the points they could have given: beyond 1 %
// the verdict warns even where neither share alone does.
double ZephMissingPointShare(const Quality& quality);
constexpr double kMissingPointsWarning = 0.01;

// Omega, phi, kappa of a rotation matrix (row-major R, camera to object) and back.
void ZephAnglesFromMatrix(const double R[9], double* omega, double* phi, double* kappa);
void ZephMatrixFromAngles(double omega, double phi, double kappa, double R[9]);

// The cores this process may run on (its affinity mask), at least one.
unsigned ZephUsableCores();

// Projects an object point into a view; false when behind the camera.
bool ZephProjectPoint(const CameraModel& camera, const Pose& pose, const double xyz[3], double* px, double* py);

} // namespace compute
} // namespace zeph
