// Synthetic measurement scenes with known truth: a reference set of coded
// points, further coded and uncoded points, scale bars, a camera with
// distortion and poses around the object. Used by the accuracy tests, the
// benchmark and the tool zeph_synth.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

#include "compute/ZephCompute.h"
#include "compute/ZephPhoto.h"

namespace zeph {
namespace compute {

struct SynthOptions {
  int images = 12;
  int reference = 30;       // coded points with known coordinates (numbers 1...)
  int coded = 20;           // further coded points (numbers 101..., at most 299)
  int uncoded = 50;         // uncoded points (true numbers 5001..., never in the observations)
  int scaleBars = 2;        // each two further coded points (numbers 401..., at most 49 bars)
  double noise = 0.1;       // pixels, standard deviation of each image coordinate
  unsigned long long seed = 1;
  bool planarReference = false; // the reference points on one plane
  // Every point but the reference points lies where every image sees it
  // (drawn again until it does).
  bool everyPointInEveryImage = false;
  // The uncoded points are observed as coded targets with their true numbers
  // (the same scene and noise otherwise): the all-coded run of a scene.
  bool uncodedAsCoded = false;
  bool perturbCamera = false;   // the scene's camera starts off the truth (ck by cameraError, no distortion)
  double cameraError = 0.01;    // relative error of the starting ck
  // A dense plate instead of the box: a curved plate of 1000 x 800 mm with
  // 150 mm relief, every point anywhere on its surface but no two closer
  // than 7 mm (at 3,000 points neighbours lie about 25 px apart in the
  // images, some much closer), the images on one ring 2.2 m around it at
  // elevations alternating 35 and 55 degrees, every third rolled by 90
  // degrees, a camera of f = 3,500 px. Every point is seen in every image.
  bool densePlate = false;
  // The plate's least distance of two points (mm), and a lift of each point
  // off the surface drawn from 0 to plateLift (mm): the denser variant puts
  // 4 mm targets down to 6 mm apart, lifted up to 50 mm, so points at other
  // depths project beside each other.
  double plateSpacing = 7.0;
  double plateLift = 0.0;
  // Every second uncoded point lies this far (mm, drawn between the two)
  // from the one before it, in a random direction: pairs that are two points.
  double twinMin = 0.0, twinMax = 0.0;
  bool calibrate[10] = {false, false, false, false, false, false, false, false, false, false};
};

struct SynthScene {
  Scene scene;          // what a measurement gets: cameras, views, control, scales
  CameraModel camera;   // the true camera
  std::vector<Pose> poses;
  std::map<int, std::array<double, 3>> points; // every true point by number
  // Per view: uncoded label in the observations -> true point number.
  std::vector<std::map<int, int>> uncodedLabels;
  // The uncoded points the scene holds (numbers 5001 to 5000 + uncoded), and
  // the points asked for that the plate had no room for (left out, never
  // put elsewhere): the plate holds about 560,000 / plateSpacing^2 points
  // placed at random, 1,400 at 20 mm.
  int uncoded = 0;
  int unplaced = 0;
};

SynthScene ZephSynthesize(const SynthOptions& options);

// Writes view_NN.pgm.zobs observation files, truth.txt, reference.obc and
// scales.txt into `folder` (which must exist); with `images` also the
// grey images view_NN.pgm with the targets drawn as ellipses.
bool ZephWriteSynthScene(const SynthScene& synth, const std::string& folder, bool images, std::string* error);

// The scene's points as printed targets: 5 mm dots facing up (the object's
// +z), the coded points (numbers below 5000) with a ring of `codeBits`
// segments.
std::vector<PhotoTarget> ZephSynthPhotoTargets(const SynthScene& synth, int codeBits);

// Photographs instead of observation files: view_NN.pgm as the camera sees
// the targets (ZephPhoto.h), with truth.txt, reference.obc and scales.txt;
// the targets must be found in the pixels.
bool ZephWriteSynthPhotos(const SynthScene& synth, const std::string& folder, const PhotoOptions& options,
                          int codeBits, std::string* error);

} // namespace compute
} // namespace zeph
