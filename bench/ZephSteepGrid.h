#pragma once
// The steep and blurred views of the detection benchmarks: a grid of dots
// (every other one coded, 14 segments) on a plane tilted about the x axis,
// 900 x 700 px, looked at by a camera of f = 2000 px from 500 mm; each
// target's ring turned by `turn` radians more than the one before.
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "compute/ZephPhoto.h"

struct SteepGridView {
  double tilt, blur, diameter, turn; // degrees, px, px, radians
};

struct SteepGrid {
  std::vector<zeph::compute::PhotoTarget> targets;
  zeph::compute::PhotoImage image;
  std::vector<zeph::compute::PhotoTruth> truth;

  // Whether a target counts: whole, its ring clear of the picture's border.
  bool Counted(const zeph::compute::PhotoTruth& t) const {
    const double room = 3.2 * t.a;
    return t.whole && t.x > room && t.y > room && t.x < image.width - 1 - room && t.y < image.height - 1 - room;
  }
  // The target whose centre is nearest (x, y), its distance in *dist.
  const zeph::compute::PhotoTruth* Nearest(double x, double y, double* dist) const {
    const zeph::compute::PhotoTruth* near = nullptr;
    *dist = 1e30;
    for (const zeph::compute::PhotoTruth& t : truth) {
      const double d = std::hypot(x - t.x, y - t.y);
      if (d < *dist) { *dist = d; near = &t; }
    }
    return near;
  }
};

// `number(k)` is the number of the k-th coded target.
inline SteepGrid RenderSteepGrid(const SteepGridView& view, const std::function<int(int)>& number) {
  using namespace zeph::compute;
  SteepGrid s;
  const int w = 900, h = 700;
  CameraModel cam;
  cam.resolutionX = w;
  cam.resolutionY = h;
  cam.sensorWidth = w * 0.01;
  cam.sensorHeight = h * 0.01;
  cam.param[0] = -20.0;
  Pose pose;
  pose.z = 500.0;
  const double r = 0.5 * view.diameter * 500.0 / 2000.0, t = view.tilt * 3.14159265358979323846 / 180.0;
  const double spacing = std::max(7.2 * r, 4.0 * r + 3.0);
  const double halfW = 0.5 * (w - 60) * 0.25, halfH = 0.5 * (h - 60) * 0.25 / std::max(0.3, std::cos(t));
  int k = 0, coded = 0;
  for (double v = -halfH + 3 * r; v <= halfH - 3 * r + 1e-9; v += spacing)
    for (double u = -halfW + 3 * r; u <= halfW - 3 * r + 1e-9; u += spacing, ++k) {
      PhotoTarget p;
      p.centre[0] = u;
      p.centre[1] = v * std::cos(t);
      p.centre[2] = v * std::sin(t);
      p.normal[0] = 0;
      p.normal[1] = -std::sin(t);
      p.normal[2] = std::cos(t);
      p.radius = r;
      if (k % 2 == 0) {
        p.bits = 14;
        p.number = number(coded++);
      }
      p.rotation = view.turn * k;
      s.targets.push_back(p);
    }
  PhotoOptions o;
  o.blur = view.blur;
  ZephRenderPhoto(cam, pose, s.targets, o, &s.image, &s.truth);
  return s;
}
