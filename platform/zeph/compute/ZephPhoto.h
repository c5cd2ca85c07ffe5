// Synthetic photographs of targets: dots and coded targets (a dot with its
// ring of segments from the shared code tables) drawn as planar discs in
// object space and seen through the measurement's camera model (perspective,
// tilt, distortion), area-sampled, then blurred and with noise added; light
// targets on a dark background or dark on light, 8 or 16 bits. With each
// image comes the truth the detector should find: the centre of the ellipse
// each dot's edge projects to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compute/ZephCompute.h"

namespace zeph {
namespace compute {

struct PhotoTarget {
  double centre[3] = {0, 0, 0};  // object millimetres
  double normal[3] = {0, 0, 1};  // the printed side faces this way
  double radius = 2.5;           // of the dot, millimetres
  int bits = 0;                  // 0: a plain dot; 12, 14 or 20: a coded target
  int number = 0;                // its code number (coded targets)
  double rotation = 0;           // of the ring within its plane, radians
  // The ring's radii in dot radii; 0: 2 to 3 (12 and 14 segments) or 2.5 to
  // 4 (20), as the sheet writer prints them without the retro-reflective gap.
  double ringInner = 0, ringOuter = 0;
};

struct PhotoOptions {
  bool white = true;             // light targets on a dark background
  int bytesPerSample = 1;        // 1 or 2
  double dark = 30, light = 220; // grey levels of 255
  double blur = 0.5;             // Gaussian sigma in pixels (0: none)
  double noise = 1.0;            // grey levels of 255, standard deviation
  unsigned long long seed = 1;
  double maxTilt = 75;           // degrees; targets seen more obliquely are left out
};

struct PhotoImage {
  int width = 0, height = 0;
  int bytesPerSample = 1;
  std::vector<uint8_t> pixels;   // rows top down; 16-bit samples in machine order
  size_t Stride() const { return static_cast<size_t>(width) * bytesPerSample; }
};

// What a target looks like in the image.
struct PhotoTruth {
  int index = 0;                 // into the target list
  double x = 0, y = 0;           // centre of the dot's edge ellipse, pixels
  double projectedX = 0, projectedY = 0; // where the dot's centre projects
  double a = 0, b = 0;           // semi-axes of the edge ellipse
  double tilt = 0;               // degrees between the line of sight and the normal
  bool whole = false;            // the target (with its ring) lies inside the image
};

// Draws the targets seen from the pose; false when the camera or options
// cannot make an image.
bool ZephRenderPhoto(const CameraModel& camera, const Pose& pose, const std::vector<PhotoTarget>& targets,
                     const PhotoOptions& options, PhotoImage* image, std::vector<PhotoTruth>* truth);

// A flat printed sheet (or a plain face) on an object: a grey raster whose
// samples are reflectances (0 black, 255 white), placed by its top-left
// corner and the directions of its rows and columns. Its printed side faces
// down x right (a sheet on the floor whose rows run along +x and whose
// columns run along -y faces up).
struct PhotoSheet {
  const uint8_t* pixels = nullptr; // null: a plain face of `reflectance`
  int width = 0, height = 0;       // raster pixels (the plain face: its size in sheet pixels)
  size_t stride = 0;               // bytes per raster row
  double pixelSize = 0.1;          // millimetres per raster pixel
  double corner[3] = {0, 0, 0};    // object position of the raster's outer top-left corner
  double right[3] = {1, 0, 0};     // unit direction of a raster row
  double down[3] = {0, -1, 0};     // unit direction of a raster column
  double reflectance = 0.5;        // of a plain face, 0 to 1
};

// Draws the sheets seen from the pose over a background of `background`
// (0 to 1 of the way from options.dark to options.light), later sheets over
// earlier ones where they overlap, each only from its printed side. Every
// pixel is the mean of its sub-samples (options' camera model through a
// homography fitted to each small tile of a sheet, the raster read
// bilinearly), then blurred and with noise as ZephRenderPhoto's images.
bool ZephRenderSheets(const CameraModel& camera, const Pose& pose, const std::vector<PhotoSheet>& sheets,
                      double background, const PhotoOptions& options, PhotoImage* image);

// The image as a binary PGM (16-bit samples written big-endian, as the
// format says), through a temporary file and a rename.
bool ZephWritePhotoPgm(const std::string& path, const PhotoImage& image, std::string* error);

} // namespace compute
} // namespace zeph
