// The computation steps of a measurement, as the measure worker calls them.
//
// The worker (ZephProject.cpp) owns the pipeline, the project pages and the
// events; it gathers one MeasureScene from the project (images with their
// target observations, the project's cameras, reference points, scale bars,
// adapters and settings), calls the steps in order and writes what the
// scene holds afterwards into the pages. A step only reads and fills the
// scene: it never touches pages, events or locks.
//
// Units: lengths in millimetres, angles in radians, image coordinates in
// pixels (origin at the centre of the top-left pixel, x right, y down).
// Undefined values are ZEPH_UNDEFINED_DOUBLE / ZEPH_UNDEFINED_INT.
//
// The definitions are in ZephMeasureStepsCompute.cpp (library
// zeph_measure_compute), which computes them with ZephCompute.h; the kernel
// links it, so every measurement computes.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ZEPH_Codes.h"

namespace zeph {
namespace measure {

constexpr double kUndef = ZEPH_UNDEFINED_DOUBLE;
constexpr int kUndefInt = ZEPH_UNDEFINED_INT;

// Point flags (Project_TargetPnts column 1, Project_Measured3dPnts column 2).
constexpr long long kPointActive = 0x1;
constexpr long long kPointAdapterTarget = 0x80;
constexpr long long kPointSelected = 0x100;
constexpr long long kPointCoded = 0x400;
constexpr long long kPointAdapterSource = 0x10000;

// Image states (Project_Images column 1).
constexpr long long kImageOriented = 0x1;
constexpr long long kImageMeasured = 0x2;
constexpr long long kImageOrientedByReference = 0x10;
constexpr long long kImageOrientedByBundle = 0x20;

// One target centre seen in an image (found in its pixels, read from its
// observation file or added by hand).
// The small members first: a run holds one of these per target of every
// image, so padding counts.
struct Observation {
  int number = kUndefInt; // code number of a coded target; uncoded: 0 until assigned
  bool coded = false;
  // Filled by the steps:
  bool used = false;         // took part in the adjustment
  int assigned = kUndefInt;  // object point number after assignment
  double x = kUndef, y = kUndef;
  // The target's ellipse when it was found in the pixels (pixels; undefined
  // for targets from an observation file or added by hand): unit direction
  // of the a axis and the semi-axes.
  double axisX = kUndef, axisY = kUndef, semiA = kUndef, semiB = kUndef;
  double residualX = kUndef, residualY = kUndef; // pixels, after the bundle (filled by the steps)
};

struct Pose {
  double x = kUndef, y = kUndef, z = kUndef;              // projection centre
  double omega = kUndef, phi = kUndef, kappa = kUndef;    // rotation
  bool Defined() const { return x != kUndef && omega != kUndef; }
};

struct Image {
  int number = 0;           // Project_Images column 0
  std::wstring name;        // column 3
  int camera = 0;           // index into MeasureScene::cameras
  int width = 0, height = 0;
  std::vector<Observation> observations;
  bool targetsFromFile = false; // from the observation file beside the image, not its pixels
  bool measured = false;    // image measurement done
  bool oriented = false;
  Pose pose;
  double sigma = kUndef;    // orientation sigma (pixels)
  // Candidates for targets that this run's search of the image's pixels
  // left unexamined when it reached its limit (they count against the
  // verdict).
  int unexamined = 0;
  // Why this run could not read the image's file (empty when it read).
  std::string unread;
};

// A camera of the project: interior orientation of the standard close-range
// model, with which parameters the adjustment may change.
struct Camera {
  std::wstring name;
  int resolutionX = 0, resolutionY = 0;
  double sensorWidth = kUndef, sensorHeight = kUndef; // mm
  double ck = kUndef, xh = 0.0, yh = 0.0;              // mm
  double a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, c1 = 0, c2 = 0;
  // Order: ck, xh, yh, a1, a2, a3, b1, b2, c1, c2. True = adjust it.
  bool calibrate[10] = {false, false, false, false, false, false, false, false, false, false};
};

struct ReferencePoint {
  int number = 0;
  double x = kUndef, y = kUndef, z = kUndef;
  double sx = kUndef, sy = kUndef, sz = kUndef; // a priori, undefined = free
};

struct ScaleBar {
  std::wstring name;
  int point1 = 0, point2 = 0;
  double distance = kUndef;       // nominal
  // Filled by the steps:
  double measured = kUndef;
  double deviation = kUndef;      // measured - nominal
  int state = 0;                  // eQualityState: 0 unknown, 1 good, 2 warning, 3 bad
};

struct Adapter {
  std::wstring name;
  int kind = 0;                               // eZEPH_ComponentKind 4..7
  std::vector<ReferencePoint> sourcePoints;   // adapter coordinates
  // Filled by the steps: numbers of the object points found for it.
  std::vector<int> found;
};

struct Point3d {
  int number = 0;
  double x = kUndef, y = kUndef, z = kUndef;
  double sx = kUndef, sy = kUndef, sz = kUndef;
  int rays = 0;
  long long flags = kPointActive;   // kPoint* bits
  double size = kUndef;             // target size (column 12)
};

struct ProjectedPoint {
  int image = 0;        // index into MeasureScene::images
  int number = 0;
  long long flags = 0;
  double x = kUndef, y = kUndef;    // pixels
};

// The template settings the steps use (Template_Settings / Project_Settings).
// `raw` holds every column as a double (flags 0/1, undefined = kUndef), for
// settings not named here.
struct Settings {
  int firstUncodedNumber = 10000;
  double assignAccuracy = 200.0;     // column 29
  int bundleMinRays = 3;             // column 31
  double sigma0Border = kUndef;      // column 32
  double weightCoded = 1.0, weightUncoded = 1.0, weightManual = 1.0; // 33-35
  std::vector<double> raw;
};

// Quality figures (Project_MagicNumbers).
struct MagicNumbers {
  double sigma0 = kUndef;
  double median[3] = {kUndef, kUndef, kUndef};
  double rms[3] = {kUndef, kUndef, kUndef};
  int adaptersFound = kUndefInt, adaptersExpected = kUndefInt;
  int coded = kUndefInt, uncoded = kUndefInt;
  int overall = kUndefInt;             // 1 passed, 2 warnings, 3 failed
  std::vector<int> checks;             // eQualityState per eQualityCheckIndex
};

struct MeasureScene {
  std::vector<Image> images;
  std::vector<Camera> cameras;
  std::vector<ReferencePoint> reference;
  int referenceMode = 0;               // 0 normal, 1 fixed, 2 fixed and weighted
  std::vector<ScaleBar> scales;
  std::vector<Adapter> adapters;
  Settings settings;
  // Results:
  std::vector<Point3d> points;
  std::vector<ProjectedPoint> projected;
  MagicNumbers magic;
  std::wstring protocol;               // bundle protocol text (Project_Bundle)
  int iterations = 0;
  std::vector<std::string> notes;      // targets the steps ignored and why, for the protocol
  int droppedPoints = 0;               // points the assignment left out (they count against the verdict)
  // Points the adjustment left out because it rejected their rays as gross
  // errors, and their observations (they count against the verdict).
  int rejectedPoints = 0, rejectedPointObservations = 0;
  std::vector<std::array<double, 3>> droppedAt; // where they lie (for the targets left out after the bundle)
  // The points an assignment kept from an earlier one, with their earlier
  // targets (image, observation) that still hold them: the adjustment's
  // withdrawal of doubtful points weighs their earlier rays.
  std::map<int, std::vector<std::pair<size_t, size_t>>> keptRays;
  // Coded targets whose code is outside the template's code table: code ->
  // image number -> targets left out. Each code is noted once.
  std::map<int, std::map<int, int>> unusableCodes;
};

// Coded targets left out so far because their code is outside the code table.
int ZephUnusableCodeTargets(const MeasureScene& scene);

// Called by the bundle step after each iteration; false = stop (the step then
// returns what it has with a failure message).
using BundleProgress = std::function<bool(int iteration, double sigma0)>;

// Every step returns true on success; on failure it leaves the scene
// consistent (no made-up numbers) and puts a short reason in *message.
// Image measurement of one image (observations are already loaded).
bool ZephStep_MeasureImage(MeasureScene& scene, size_t image, std::string* message);
// Leaves out the targets of one image that cannot be right (codes outside
// the template's code range, a code read twice, targets outside the image),
// with a note for the protocol. Part of the image measurement; also for
// images measured in an earlier run, whose targets are read again.
void ZephStep_CheckTargets(MeasureScene& scene, size_t image);
// Orientation of one image from the reference points it sees. An image
// left without orientation fails with "Image N: not oriented (file): why".
bool ZephStep_OrientImage(MeasureScene& scene, size_t image, std::string* message);
// Numbers for uncoded observations and first 3D points by intersection.
// `codedOnly`: the points of the coded observations alone; the uncoded ones
// stay without a number. `keepPrevious`: uncoded observations that hold a
// point number (`assigned`) keep it and their point keeps them; the others
// join those points or make new ones numbered past the highest.
bool ZephStep_Assign(MeasureScene& scene, std::string* message, bool codedOnly = false,
                     bool keepPrevious = false);
// Bundle adjustment: points, poses, cameras, residuals, projected points,
// scales, magic numbers and the protocol. `assignLeftOut`: the run assigned
// the targets, and those it left out are offered to the adjusted points.
bool ZephStep_Bundle(MeasureScene& scene, const BundleProgress& progress, std::string* message,
                     bool assignLeftOut = false);
// Adapter search over the 3D points.
bool ZephStep_Adapters(MeasureScene& scene, std::string* message);

} // namespace measure
} // namespace zeph
