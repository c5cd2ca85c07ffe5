// Synthetic scenes for accuracy tests: everything derives from one seed, so a
// scene is the same on every run and every machine.
#include "compute/ZephSynth.h"
#include "store/ZephCLocale.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>

#include "compute/ZephCameraModel.h"
#include "compute/ZephPhoto.h"
#include "store/ZephSidecar.h"

namespace zeph {
namespace compute {

namespace {

// Uniform and normal numbers from the raw engine: the standard distributions
// differ between libraries, and the scenes should not.
class Random {
 public:
  explicit Random(unsigned long long seed) : engine_(seed) {}
  double Uniform(double a, double b) {
    return a + (b - a) * (static_cast<double>(engine_() >> 11) * (1.0 / 9007199254740992.0));
  }
  double Normal() {
    double u = 0;
    while (u <= 1e-300) u = Uniform(0, 1);
    const double v = Uniform(0, 1);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * M_PI * v);
  }
  std::mt19937_64& engine() { return engine_; }

 private:
  std::mt19937_64 engine_;
};

Pose LookAt(const Eigen::Vector3d& centre, const Eigen::Vector3d& target, double roll) {
  const Eigen::Vector3d z = (centre - target).normalized(); // the camera looks along -z
  Eigen::Vector3d up(0, 0, 1);
  if (std::fabs(z.dot(up)) > 0.99) up = Eigen::Vector3d(0, 1, 0);
  Eigen::Vector3d x = up.cross(z).normalized();
  Eigen::Vector3d y = z.cross(x);
  const Eigen::Vector3d xr = std::cos(roll) * x + std::sin(roll) * y;
  const Eigen::Vector3d yr = -std::sin(roll) * x + std::cos(roll) * y;
  double R[9] = {xr[0], yr[0], z[0], xr[1], yr[1], z[1], xr[2], yr[2], z[2]};
  Pose p;
  ZephAnglesFromMatrix(R, &p.omega, &p.phi, &p.kappa);
  p.x = centre[0]; p.y = centre[1]; p.z = centre[2];
  return p;
}

// The box of 1000 x 800 x 300 mm with points anywhere inside, the images on
// two rings rolled in steps of 90 degrees.
void SynthesizeBox(const SynthOptions& o, Random& rnd, SynthScene& s) {
  const CameraModel& cam = s.camera;
  auto randomPoint = [&](bool flat) {
    return std::array<double, 3>{rnd.Uniform(-500, 500), rnd.Uniform(-400, 400), flat ? 0.0 : rnd.Uniform(0, 300)};
  };
  std::vector<int> coded;
  for (int i = 0; i < o.reference; ++i) {
    s.points[i + 1] = randomPoint(o.planarReference);
    coded.push_back(i + 1);
    ControlPoint c;
    c.number = i + 1;
    std::copy(s.points[i + 1].begin(), s.points[i + 1].end(), c.xyz);
    s.scene.control.push_back(c);
  }
  for (int i = 0; i < o.coded; ++i) {
    s.points[101 + i] = randomPoint(false);
    coded.push_back(101 + i);
  }
  for (int i = 0; i < o.scaleBars; ++i) {
    const auto a = randomPoint(false);
    const double az = rnd.Uniform(0, 2 * M_PI);
    const double len = 800.0;
    const std::array<double, 3> b = {a[0] + len * std::cos(az) * 0.6, a[1] + len * std::sin(az) * 0.6,
                                     a[2] + len * 0.8 * (i % 2 ? -0.2 : 0.2)};
    const int n1 = 401 + 2 * i, n2 = 402 + 2 * i;
    s.points[n1] = a;
    s.points[n2] = b;
    coded.push_back(n1);
    coded.push_back(n2);
    ScaleBar bar;
    bar.name = "Scale " + std::to_string(i + 1);
    bar.point1 = n1;
    bar.point2 = n2;
    bar.distance = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    s.scene.scales.push_back(bar);
  }
  for (int i = 0; i < o.uncoded; ++i) s.points[5001 + i] = randomPoint(false);
  s.uncoded = o.uncoded;

  // Poses on two rings around the object, rolled in steps of 90 degrees.
  const Eigen::Vector3d target(0, 0, 150);
  for (int i = 0; i < o.images; ++i) {
    const double az = 2 * M_PI * i / std::max(1, o.images);
    const double el = (i % 2 ? 55.0 : 35.0) * M_PI / 180;
    const double dist = 2200 + rnd.Uniform(-100, 100);
    const Eigen::Vector3d c = target + dist * Eigen::Vector3d(std::cos(el) * std::cos(az),
                                                              std::cos(el) * std::sin(az), std::sin(el));
    s.poses.push_back(LookAt(c, target, (i % 4) * M_PI / 2));
  }

  if (o.everyPointInEveryImage) {
    // A stream of its own, so the poses and the noise stay those of the seed.
    Random again(o.seed ^ 0x9e3779b97f4a7c15ULL);
    auto seenEverywhere = [&](const std::array<double, 3>& X) {
      for (const Pose& pose : s.poses) {
        double px, py;
        if (!ZephProjectPoint(cam, pose, X.data(), &px, &py) || px < 10 || py < 10 || px > cam.resolutionX - 11 ||
            py > cam.resolutionY - 11)
          return false;
      }
      return true;
    };
    for (auto& [n, X] : s.points) {
      if (n <= o.reference) continue;
      for (int tries = 0; tries < 1000 && !seenEverywhere(X); ++tries)
        X = {again.Uniform(-500, 500), again.Uniform(-400, 400), again.Uniform(0, 300)};
    }
    for (ScaleBar& bar : s.scene.scales) {
      const auto& a = s.points[bar.point1];
      const auto& b = s.points[bar.point2];
      bar.distance = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    }
  }

}

// Height of the plate above its base at (x, y): a bulge across x and a wave
// along y, 0 to 150 mm.
double PlateHeight(double x, double y) {
  const double u = x / 500.0, w = y / 400.0;
  return 150.0 * (0.6 * (1.0 - u * u) + 0.2 * (1.0 + std::sin(M_PI * w)));
}

void SynthesizePlate(const SynthOptions& o, Random& rnd, SynthScene& s) {
  // Points anywhere on the plate, as targets are stuck on where they fit,
  // but never overlapping: at least kPlateSpacing apart (a 5 mm target and
  // its rim; 11 px face-on, less where the plate is seen obliquely).
  const double kPlateSpacing = std::max(0.5, o.plateSpacing);
  std::map<std::pair<int, int>, std::vector<std::array<double, 3>>> placed;
  auto cellOf = [&](double x, double y) {
    return std::make_pair(static_cast<int>(std::floor(x / kPlateSpacing)), static_cast<int>(std::floor(y / kPlateSpacing)));
  };
  auto room = [&](double x, double y) {
    const auto c = cellOf(x, y);
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) {
        auto it = placed.find({c.first + i, c.second + j});
        if (it == placed.end()) continue;
        for (const auto& p : it->second)
          if (std::hypot(p[0] - x, p[1] - y) < kPlateSpacing) return false;
      }
    return true;
  };
  // Near (x, y) within +-rx, +-ry; the first free place of a thousand tries.
  // Where none of them finds room the point is not placed: the plate is full
  // (points put anywhere else would crowd closer than the spacing allows).
  auto place = [&](double x0, double y0, double rx, double ry) -> std::optional<std::array<double, 3>> {
    for (int tries = 0; tries < 1000; ++tries) {
      const double x = std::max(-500.0, std::min(500.0, x0 + rnd.Uniform(-rx, rx)));
      const double y = std::max(-400.0, std::min(400.0, y0 + rnd.Uniform(-ry, ry)));
      if (!room(x, y)) continue;
      const std::array<double, 3> p{x, y, PlateHeight(x, y)};
      placed[cellOf(p[0], p[1])].push_back(p);
      return p;
    }
    ++s.unplaced;
    return std::nullopt;
  };
  auto anywhere = [&] { return place(0, 0, 500, 400); };
  // Reference points spread over the plate in a coarse lattice.
  const int rx = std::max(1, static_cast<int>(std::ceil(std::sqrt(o.reference * 1.25)))),
            ry = std::max(1, (o.reference + rx - 1) / rx);
  for (int i = 0; i < o.reference; ++i) {
    const double x = -500.0 + 1000.0 * (i % rx + 0.5) / rx, y = -400.0 + 800.0 * (i / rx + 0.5) / ry;
    const auto p = place(x, y, 30, 30);
    if (!p) continue;
    s.points[i + 1] = *p;
    ControlPoint cp;
    cp.number = i + 1;
    std::copy(p->begin(), p->end(), cp.xyz);
    s.scene.control.push_back(cp);
  }
  for (int i = 0; i < o.coded; ++i)
    if (const auto p = anywhere()) s.points[101 + i] = *p;
  for (int i = 0; i < o.scaleBars; ++i) {
    const int n1 = 401 + 2 * i, n2 = 402 + 2 * i;
    const auto a = anywhere();
    const auto b = anywhere();
    if (!a || !b) continue;
    s.points[n1] = *a;
    s.points[n2] = *b;
    ScaleBar bar;
    bar.name = "Scale " + std::to_string(i + 1);
    bar.point1 = n1;
    bar.point2 = n2;
    bar.distance = std::hypot((*a)[0] - (*b)[0], (*a)[1] - (*b)[1], (*a)[2] - (*b)[2]);
    s.scene.scales.push_back(bar);
  }
  // The uncoded points up to the first that finds no room, so that they stay
  // numbered without a gap.
  for (int i = 0; i < o.uncoded; ++i) {
    const auto p = anywhere();
    if (!p) {
      s.unplaced += o.uncoded - i - 1;
      break;
    }
    s.points[5001 + i] = *p;
    ++s.uncoded;
  }
  if (o.plateLift > 0)
    for (int i = 0; i < s.uncoded; ++i) s.points[5001 + i][2] += rnd.Uniform(0, o.plateLift);

  // One ring around the plate's middle.
  const Eigen::Vector3d target(0, 0, 75);
  for (int i = 0; i < o.images; ++i) {
    const double az = 2 * M_PI * i / std::max(1, o.images);
    const double el = (i % 2 ? 55.0 : 35.0) * M_PI / 180;
    const Eigen::Vector3d c = target + 2200.0 * Eigen::Vector3d(std::cos(el) * std::cos(az),
                                                                std::cos(el) * std::sin(az), std::sin(el));
    s.poses.push_back(LookAt(c, target, i % 3 == 2 ? M_PI / 2 : 0.0));
  }
}

} // namespace

SynthScene ZephSynthesize(const SynthOptions& o) {
  SynthScene s;
  Random rnd(o.seed);
  CameraModel& cam = s.camera;
  cam.resolutionX = 4000;
  cam.resolutionY = 3000;
  cam.sensorWidth = 20.0;
  cam.sensorHeight = 15.0;
  const double truth[kCameraParamCount] = {-24.0, 0.05, -0.03, -5e-5, 1e-7, 0.0, 5e-6, -3e-6, 1e-5, -5e-6};
  std::copy(truth, truth + kCameraParamCount, cam.param);

  if (o.densePlate) {
    cam.param[kCk] = -17.5; // f = 3,500 px of 5 um
    SynthesizePlate(o, rnd, s);
  } else {
    SynthesizeBox(o, rnd, s);
  }
  if (o.twinMax > 0) {
    // A stream of its own, so the rest of the scene stays that of the seed.
    Random twins(o.seed ^ 0x7f4a7c159e3779b9ULL);
    for (int i = 1; i < s.uncoded; i += 2) {
      const auto& a = s.points[5000 + i];
      const double z = twins.Uniform(-1, 1), az = twins.Uniform(0, 2 * M_PI), r = std::sqrt(1 - z * z);
      const double d = twins.Uniform(o.twinMin, o.twinMax);
      s.points[5001 + i] = {a[0] + d * r * std::cos(az), a[1] + d * r * std::sin(az), a[2] + d * z};
    }
  }

  CameraModel start = cam;
  std::copy(o.calibrate, o.calibrate + kCameraParamCount, start.calibrate);
  if (o.perturbCamera) {
    start.param[kCk] *= 1.0 + o.cameraError;
    for (int k = kXh; k < kCameraParamCount; ++k) start.param[k] = 0.0;
  }
  s.scene.cameras.push_back(start);

  for (int v = 0; v < o.images; ++v) {
    View view;
    view.camera = 0;
    std::map<int, int> labels;
    std::vector<Target> uncoded;
    for (const auto& [n, X] : s.points) {
      double px, py;
      if (!ZephProjectPoint(cam, s.poses[v], X.data(), &px, &py)) continue;
      if (px < 10 || py < 10 || px > cam.resolutionX - 11 || py > cam.resolutionY - 11) continue;
      Target t;
      t.x = px + o.noise * rnd.Normal();
      t.y = py + o.noise * rnd.Normal();
      t.coded = n < 5000;
      t.number = n;
      (t.coded ? view.targets : uncoded).push_back(t);
    }
    // Uncoded targets carry only the image's own labels, in no useful order.
    std::shuffle(uncoded.begin(), uncoded.end(), rnd.engine());
    for (size_t k = 0; k < uncoded.size(); ++k) {
      if (o.uncodedAsCoded) {
        uncoded[k].coded = true;
        view.targets.push_back(uncoded[k]);
        continue;
      }
      labels[static_cast<int>(k + 1)] = uncoded[k].number;
      uncoded[k].number = static_cast<int>(k + 1);
      view.targets.push_back(uncoded[k]);
    }
    s.scene.views.push_back(view);
    s.uncodedLabels.push_back(labels);
  }
  return s;
}

namespace {

bool WriteText(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f) ok = std::fclose(f) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

std::string Line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const ZephCLocale dot;
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Grey image with every visible target drawn as the ellipse its 5 mm circle
// (lying in the object's XY plane) projects to.
bool WritePgm(const std::string& path, const SynthScene& s, size_t v) {
  const CameraModel& cam = s.camera;
  const int w = cam.resolutionX, h = cam.resolutionY;
  PhotoImage picture;
  picture.width = w;
  picture.height = h;
  std::vector<uint8_t>& img = picture.pixels;
  img.assign(static_cast<size_t>(w) * h, 40);
  for (const auto& [n, X] : s.points) {
    std::vector<std::pair<double, double>> poly;
    for (int k = 0; k < 24; ++k) {
      const double a = 2 * M_PI * k / 24;
      const double P[3] = {X[0] + 2.5 * std::cos(a), X[1] + 2.5 * std::sin(a), X[2]};
      double px, py;
      if (!ZephProjectPoint(cam, s.poses[v], P, &px, &py)) break;
      poly.emplace_back(px, py);
    }
    if (poly.size() != 24) continue;
    double x0 = 1e9, x1 = -1e9, y0 = 1e9, y1 = -1e9;
    for (auto [x, y] : poly) { x0 = std::min(x0, x); x1 = std::max(x1, x); y0 = std::min(y0, y); y1 = std::max(y1, y); }
    if (x1 < 0 || y1 < 0 || x0 >= w || y0 >= h || x1 - x0 > 200 || y1 - y0 > 200) continue;
    for (int y = std::max(0, static_cast<int>(y0)); y <= std::min(h - 1, static_cast<int>(y1) + 1); ++y)
      for (int x = std::max(0, static_cast<int>(x0)); x <= std::min(w - 1, static_cast<int>(x1) + 1); ++x) {
        bool in = false;
        for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
          const auto [xi, yi] = poly[i];
          const auto [xj, yj] = poly[j];
          if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
        }
        if (in) img[static_cast<size_t>(y) * w + x] = 230;
      }
  }
  std::string error;
  return ZephWritePhotoPgm(path, picture, &error);
}

} // namespace

namespace {

// truth.txt, reference.obc and scales.txt of a scene.
bool WriteSynthTexts(const SynthScene& s, const std::string& folder, std::string* error);

} // namespace

bool ZephWriteSynthScene(const SynthScene& s, const std::string& folder, bool images, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "cannot write " + what;
    return false;
  };
  for (size_t v = 0; v < s.scene.views.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "view_%02zu.pgm", v + 1);
    const std::string image = folder + "/" + name;
    std::vector<SidecarTarget> targets;
    for (const Target& t : s.scene.views[v].targets) targets.push_back({t.number, t.x, t.y, t.coded});
    if (!ZephWriteSidecar(ZephSidecarPath(image), targets, error)) return false;
    if (images && !WritePgm(image, s, v)) return fail(image);
  }
  return WriteSynthTexts(s, folder, error);
}

std::vector<PhotoTarget> ZephSynthPhotoTargets(const SynthScene& s, int codeBits) {
  std::vector<PhotoTarget> targets;
  for (const auto& [n, X] : s.points) {
    PhotoTarget t;
    std::copy(X.begin(), X.end(), t.centre);
    t.radius = 2.5;
    if (n < 5000) {
      t.bits = codeBits;
      t.number = n;
      t.rotation = 0.7 * n; // any turn: the ring reads the same
    }
    targets.push_back(t);
  }
  return targets;
}

bool ZephWriteSynthPhotos(const SynthScene& s, const std::string& folder, const PhotoOptions& options, int codeBits,
                          std::string* error) {
  const std::vector<PhotoTarget> targets = ZephSynthPhotoTargets(s, codeBits);
  for (size_t v = 0; v < s.poses.size(); ++v) {
    char name[32];
    std::snprintf(name, sizeof name, "view_%02zu.pgm", v + 1);
    PhotoOptions o = options;
    o.seed = options.seed + v;
    PhotoImage img;
    if (!ZephRenderPhoto(s.camera, s.poses[v], targets, o, &img, nullptr)) {
      if (error) *error = "cannot render " + std::string(name);
      return false;
    }
    if (!ZephWritePhotoPgm(folder + "/" + name, img, error)) return false;
  }
  return WriteSynthTexts(s, folder, error);
}

namespace {

bool WriteSynthTexts(const SynthScene& s, const std::string& folder, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "cannot write " + what;
    return false;
  };
  const CameraModel& c = s.camera;
  std::string truth = "# synthetic scene: lengths in mm, angles in radians\n";
  if (s.unplaced > 0)
    truth += Line("# %d of the points asked for found no room on the plate and were left out\n", s.unplaced);
  truth += Line("camera %d %d %.6f %.6f", c.resolutionX, c.resolutionY, c.sensorWidth, c.sensorHeight);
  for (double p : c.param) truth += Line(" %.10g", p);
  truth += "\n";
  for (size_t v = 0; v < s.poses.size(); ++v) {
    const Pose& p = s.poses[v];
    truth += Line("pose %zu %.6f %.6f %.6f %.9f %.9f %.9f\n", v + 1, p.x, p.y, p.z, p.omega, p.phi, p.kappa);
  }
  std::string reference = "# number X Y Z\n";
  for (const ControlPoint& cp : s.scene.control)
    reference += Line("%d %.6f %.6f %.6f\n", cp.number, cp.xyz[0], cp.xyz[1], cp.xyz[2]);
  for (const auto& [n, X] : s.points) truth += Line("point %d %.6f %.6f %.6f %d\n", n, X[0], X[1], X[2], n < 5000 ? 1 : 0);
  for (size_t v = 0; v < s.uncodedLabels.size(); ++v)
    for (const auto& [label, n] : s.uncodedLabels[v]) truth += Line("label %zu %d %d\n", v + 1, label, n);
  std::string scales = "# name point1 point2 distance\n";
  for (const ScaleBar& b : s.scene.scales)
    scales += Line("\"%s\" %d %d %.6f\n", b.name.c_str(), b.point1, b.point2, b.distance);
  if (!WriteText(folder + "/truth.txt", truth)) return fail(folder + "/truth.txt");
  if (!WriteText(folder + "/reference.obc", reference)) return fail(folder + "/reference.obc");
  if (!WriteText(folder + "/scales.txt", scales)) return fail(folder + "/scales.txt");
  return true;
}

} // namespace

} // namespace compute
} // namespace zeph
