#include "compute/ZephPhoto.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "detect/ZephCodeTables.h"
#include "store/ZephFileIO.h"

namespace zeph {
namespace compute {

namespace {

constexpr double kPhotoPi = 3.14159265358979323846;

// Plane (u, v) millimetres to pixels: a homography fitted to the camera
// model's projection of points around the target (distortion varies little
// over one target, so the local homography is exact to far below a
// thousandth of a pixel).
struct PhotoPlane {
  double e1[3], e2[3];   // in-plane axes, e1 x e2 = the normal
  double H[9];           // plane to pixel
  double Hi[9];          // pixel to plane
};

void PhotoApply(const double* H, double u, double v, double* x, double* y) {
  const double w = H[6] * u + H[7] * v + H[8];
  *x = (H[0] * u + H[1] * v + H[2]) / w;
  *y = (H[3] * u + H[4] * v + H[5]) / w;
}

// The homography of the plane through `origin` spanned by the unit axes e1
// and e2 ((u, v) millimetres from the origin) to pixels, fitted to the camera
// model within `reach` of the origin.
bool PhotoFitFrame(const CameraModel& cam, const Pose& pose, const double* origin, const double* e1, const double* e2,
                   double reach, PhotoPlane* pl) {
  std::copy(e1, e1 + 3, pl->e1);
  std::copy(e2, e2 + 3, pl->e2);
  // Correspondences on a 5 x 5 grid, pixels taken relative to the origin's.
  std::vector<double> us, vs, xs, ys;
  double x0 = 0, y0 = 0;
  if (!ZephProjectPoint(cam, pose, origin, &x0, &y0)) return false;
  for (int i = -2; i <= 2; ++i)
    for (int j = -2; j <= 2; ++j) {
      const double u = reach * i / 2.0, v = reach * j / 2.0;
      const double X[3] = {origin[0] + u * e1[0] + v * e2[0], origin[1] + u * e1[1] + v * e2[1],
                           origin[2] + u * e1[2] + v * e2[2]};
      double x, y;
      if (!ZephProjectPoint(cam, pose, X, &x, &y)) return false;
      us.push_back(u); vs.push_back(v); xs.push_back(x - x0); ys.push_back(y - y0);
    }
  cv::Mat A(static_cast<int>(2 * us.size()), 8, CV_64F), b(static_cast<int>(2 * us.size()), 1, CV_64F);
  for (size_t k = 0; k < us.size(); ++k) {
    const int r = static_cast<int>(2 * k);
    const double u = us[k], v = vs[k], x = xs[k], y = ys[k];
    const double row0[8] = {u, v, 1, 0, 0, 0, -u * x, -v * x};
    const double row1[8] = {0, 0, 0, u, v, 1, -u * y, -v * y};
    for (int c = 0; c < 8; ++c) { A.at<double>(r, c) = row0[c]; A.at<double>(r + 1, c) = row1[c]; }
    b.at<double>(r) = x;
    b.at<double>(r + 1) = y;
  }
  cv::Mat h;
  if (!cv::solve(A, b, h, cv::DECOMP_SVD)) return false;
  // Back to absolute pixels: translate by the centre's projection.
  cv::Mat H = (cv::Mat_<double>(3, 3) << h.at<double>(0), h.at<double>(1), h.at<double>(2), h.at<double>(3),
               h.at<double>(4), h.at<double>(5), h.at<double>(6), h.at<double>(7), 1.0);
  const cv::Mat T = (cv::Mat_<double>(3, 3) << 1, 0, x0, 0, 1, y0, 0, 0, 1);
  H = T * H;
  const cv::Mat Hi = H.inv();
  for (int k = 0; k < 9; ++k) { pl->H[k] = H.at<double>(k / 3, k % 3); pl->Hi[k] = Hi.at<double>(k / 3, k % 3); }
  return std::isfinite(pl->H[0]) && std::isfinite(pl->Hi[0]);
}

// A target's plane: e1 perpendicular to the normal, as level as it gets;
// e2 = n x e1.
bool PhotoFitPlane(const CameraModel& cam, const Pose& pose, const PhotoTarget& t, double reach, PhotoPlane* pl) {
  double n[3] = {t.normal[0], t.normal[1], t.normal[2]};
  const double nl = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  if (!(nl > 0)) return false;
  for (double& c : n) c /= nl;
  double ref[3] = {0, 0, 1};
  if (std::fabs(n[2]) > 0.9) { ref[0] = 0; ref[1] = 1; ref[2] = 0; }
  double e1[3] = {ref[1] * n[2] - ref[2] * n[1], ref[2] * n[0] - ref[0] * n[2], ref[0] * n[1] - ref[1] * n[0]};
  const double l1 = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
  for (double& c : e1) c /= l1;
  const double e2[3] = {n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0]};
  return PhotoFitFrame(cam, pose, t.centre, e1, e2, reach, pl);
}

// Centre and semi-axes of the ellipse a circle of radius r (plane centre)
// maps to.
void PhotoEllipseOfCircle(const double* H, double r, double* cx, double* cy, double* a, double* b) {
  const cv::Mat Hm(3, 3, CV_64F, const_cast<double*>(H));
  const cv::Mat Hinv = Hm.inv();
  const cv::Mat C = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 0, 0, -r * r);
  const cv::Mat Q = Hinv.t() * C * Hinv;
  const double A = Q.at<double>(0, 0), B = Q.at<double>(0, 1), Cc = Q.at<double>(1, 1);
  const double D = Q.at<double>(0, 2), E = Q.at<double>(1, 2), F = Q.at<double>(2, 2);
  const double det = A * Cc - B * B;
  *cx = (B * E - Cc * D) / det;
  *cy = (B * D - A * E) / det;
  // Value of the conic at the centre; axes from the eigenvalues.
  const double f0 = A * *cx * *cx + 2 * B * *cx * *cy + Cc * *cy * *cy + 2 * D * *cx + 2 * E * *cy + F;
  const double tr = 0.5 * (A + Cc), d = std::sqrt(0.25 * (A - Cc) * (A - Cc) + B * B);
  const double l1 = tr + d, l2 = tr - d;
  *a = std::sqrt(-f0 / l2);
  *b = std::sqrt(-f0 / l1);
}

// Ink at a plane point: the dot, and for coded targets the filled segments
// of the ring (segment k from k * 360 / n degrees, counted from e1 towards
// e2 after the ring's rotation).
bool PhotoInk(const PhotoTarget& t, double fin, double fout, double u, double v) {
  const double r = std::hypot(u, v) / t.radius;
  if (r <= 1.0) return true;
  if (t.bits == 0 || r < fin || r > fout) return false;
  const int32_t word = codes::CodeWord(t.bits, t.number);
  if (word <= 0) return false;
  double ang = std::atan2(v, u) - t.rotation;
  ang = ang - 2 * kPhotoPi * std::floor(ang / (2 * kPhotoPi));
  const int k = std::min(t.bits - 1, static_cast<int>(ang / (2 * kPhotoPi) * t.bits));
  return (uint32_t(word) >> k) & 1u;
}

// Blur, grey levels (cover 0 is `zero`, 1 is `one`, grey levels of 255) and
// noise: the picture.
void PhotoFinish(cv::Mat& cover, double zero, double one, const PhotoOptions& o, PhotoImage* image) {
  const int w = cover.cols, h = cover.rows;
  if (o.blur > 0) cv::GaussianBlur(cover, cover, cv::Size(0, 0), o.blur, o.blur, cv::BORDER_REPLICATE);
  // Noise from a table of normal numbers picked by a fast generator: the
  // same picture for the same seed, a fraction of the cost of drawing each.
  std::mt19937_64 rng(o.seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::vector<double> gauss(1 << 16);
  for (double& g : gauss) g = normal(rng);
  uint64_t pick = rng() | 1u;
  image->width = w;
  image->height = h;
  image->bytesPerSample = o.bytesPerSample;
  image->pixels.assign(static_cast<size_t>(w) * h * o.bytesPerSample, 0);
  const double top = o.bytesPerSample == 2 ? 65535.0 : 255.0, scale = o.bytesPerSample == 2 ? 257.0 : 1.0;
  for (int py = 0; py < h; ++py) {
    const float* row = cover.ptr<float>(py);
    for (int px = 0; px < w; ++px) {
      double g = (zero + (one - zero) * row[px]) * scale;
      if (o.noise > 0) {
        pick ^= pick << 13;
        pick ^= pick >> 7;
        pick ^= pick << 17;
        g += o.noise * scale * gauss[pick >> 48];
      }
      g = std::clamp(std::round(g), 0.0, top);
      const size_t at = static_cast<size_t>(py) * w + px;
      if (o.bytesPerSample == 2) {
        const uint16_t s = static_cast<uint16_t>(g);
        std::memcpy(image->pixels.data() + 2 * at, &s, 2);
      } else {
        image->pixels[at] = static_cast<uint8_t>(g);
      }
    }
  }
}


// The sheet's raster (or plain face) over `cover`, tile by tile: each tile of
// about 12 mm gets the homography the camera model gives around its middle,
// and each pixel the mean of kPhotoSheetSub^2 samples, those on the tile
// read from the raster and the others keeping what lies below.
constexpr int kPhotoSheetSub = 4;
constexpr double kPhotoTileMm = 12.0;

void PhotoPaintSheet(const CameraModel& camera, const Pose& pose, const PhotoSheet& sh, cv::Mat* cover) {
  const int w = cover->cols, h = cover->rows;
  const double sheetW = sh.width * sh.pixelSize, sheetH = sh.height * sh.pixelSize;
  const int tilesX = std::max(1, static_cast<int>(std::ceil(sheetW / kPhotoTileMm)));
  const int tilesY = std::max(1, static_cast<int>(std::ceil(sheetH / kPhotoTileMm)));
  const double tileW = sheetW / tilesX, tileH = sheetH / tilesY;
  constexpr int n = kPhotoSheetSub * kPhotoSheetSub;
  auto sample = [&](double u, double v) {
    if (!sh.pixels) return sh.reflectance;
    // Raster pixel centres lie at (i + 0.5) pixel sizes.
    const double x = std::clamp(u / sh.pixelSize - 0.5, 0.0, sh.width - 1.0);
    const double y = std::clamp(v / sh.pixelSize - 0.5, 0.0, sh.height - 1.0);
    const int x0 = std::min(static_cast<int>(x), std::max(0, sh.width - 2));
    const int y0 = std::min(static_cast<int>(y), std::max(0, sh.height - 2));
    const int x1 = std::min(x0 + 1, sh.width - 1), y1 = std::min(y0 + 1, sh.height - 1);
    const double fx = x - x0, fy = y - y0;
    const uint8_t* r0 = sh.pixels + static_cast<size_t>(y0) * sh.stride;
    const uint8_t* r1 = sh.pixels + static_cast<size_t>(y1) * sh.stride;
    return ((r0[x0] * (1 - fx) + r0[x1] * fx) * (1 - fy) + (r1[x0] * (1 - fx) + r1[x1] * fx) * fy) / 255.0;
  };
  for (int ty = 0; ty < tilesY; ++ty)
    for (int tx = 0; tx < tilesX; ++tx) {
      // The tile's middle in sheet millimetres and in object space.
      const double mu = (tx + 0.5) * tileW, mv = (ty + 0.5) * tileH;
      double mid[3];
      for (int k = 0; k < 3; ++k) mid[k] = sh.corner[k] + mu * sh.right[k] + mv * sh.down[k];
      PhotoPlane pl;
      if (!PhotoFitFrame(camera, pose, mid, sh.right, sh.down, 0.6 * std::max(tileW, tileH), &pl)) continue;
      double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
      for (int c = 0; c < 4; ++c) {
        double x, y;
        PhotoApply(pl.H, (c & 1 ? 0.5 : -0.5) * tileW, (c & 2 ? 0.5 : -0.5) * tileH, &x, &y);
        x0 = std::min(x0, x); x1 = std::max(x1, x); y0 = std::min(y0, y); y1 = std::max(y1, y);
      }
      if (!(x1 >= -1) || !(y1 >= -1) || !(x0 <= w) || !(y0 <= h) || x1 - x0 > 4 * w || y1 - y0 > 4 * h) continue;
      const int px0 = std::max(0, static_cast<int>(std::floor(x0))), px1 = std::min(w - 1, static_cast<int>(std::ceil(x1)));
      const int py0 = std::max(0, static_cast<int>(std::floor(y0))), py1 = std::min(h - 1, static_cast<int>(std::ceil(y1)));
      for (int py = py0; py <= py1; ++py) {
        float* row = cover->ptr<float>(py);
        for (int px = px0; px <= px1; ++px) {
          int on = 0;
          double sum = 0;
          for (int sy = 0; sy < kPhotoSheetSub; ++sy)
            for (int sx = 0; sx < kPhotoSheetSub; ++sx) {
              double u, v;
              PhotoApply(pl.Hi, px - 0.5 + (sx + 0.5) / kPhotoSheetSub, py - 0.5 + (sy + 0.5) / kPhotoSheetSub, &u, &v);
              // Half-open tiles: a sample belongs to one tile only.
              if (!(u >= -0.5 * tileW && u < 0.5 * tileW && v >= -0.5 * tileH && v < 0.5 * tileH)) continue;
              ++on;
              sum += sample(mu + u, mv + v);
            }
          if (on) row[px] = static_cast<float>((row[px] * (n - on) + sum) / n);
        }
      }
    }
}

} // namespace

bool ZephRenderPhoto(const CameraModel& camera, const Pose& pose, const std::vector<PhotoTarget>& targets,
                     const PhotoOptions& o, PhotoImage* image, std::vector<PhotoTruth>* truth) {
  const int w = camera.resolutionX, h = camera.resolutionY;
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1ll << 28) || (o.bytesPerSample != 1 && o.bytesPerSample != 2))
    return false;
  if (truth) truth->clear();
  // Ink coverage of each pixel, 0 to 1.
  cv::Mat cover(h, w, CV_32F, cv::Scalar(0));
  double R[9];
  ZephMatrixFromAngles(pose.omega, pose.phi, pose.kappa, R);
  const double centre[3] = {pose.x, pose.y, pose.z};
  constexpr int kSub = 6; // sub-samples per pixel side where an edge passes
  for (size_t ti = 0; ti < targets.size(); ++ti) {
    const PhotoTarget& t = targets[ti];
    double fin = 0, fout = 1;
    if (t.bits) {
      double printedIn, printedOut;
      codes::RingRadii(t.bits, &printedIn, &printedOut);
      fin = t.ringInner > 0 ? t.ringInner : printedIn;
      fout = t.ringOuter > fin ? t.ringOuter : printedOut;
    }
    // Facing the camera, and not too obliquely.
    const double view[3] = {centre[0] - t.centre[0], centre[1] - t.centre[1], centre[2] - t.centre[2]};
    const double vl = std::sqrt(view[0] * view[0] + view[1] * view[1] + view[2] * view[2]);
    const double nl = std::sqrt(t.normal[0] * t.normal[0] + t.normal[1] * t.normal[1] + t.normal[2] * t.normal[2]);
    if (!(vl > 0) || !(nl > 0)) continue;
    const double cosTilt = (view[0] * t.normal[0] + view[1] * t.normal[1] + view[2] * t.normal[2]) / (vl * nl);
    const double tilt = std::acos(std::clamp(cosTilt, -1.0, 1.0)) * 180.0 / kPhotoPi;
    if (tilt > o.maxTilt) continue;
    PhotoPlane pl;
    const double reach = t.radius * fout * 1.05;
    if (!PhotoFitPlane(camera, pose, t, reach, &pl)) continue;
    // The pixel box of the outer circle.
    double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
    for (int k = 0; k < 64; ++k) {
      double x, y;
      PhotoApply(pl.H, reach * std::cos(2 * kPhotoPi * k / 64), reach * std::sin(2 * kPhotoPi * k / 64), &x, &y);
      x0 = std::min(x0, x); x1 = std::max(x1, x); y0 = std::min(y0, y); y1 = std::max(y1, y);
    }
    if (x1 < -1 || y1 < -1 || x0 > w || y0 > h || x1 - x0 > 2000 || y1 - y0 > 2000) continue;
    PhotoTruth tr;
    tr.index = static_cast<int>(ti);
    PhotoEllipseOfCircle(pl.H, t.radius, &tr.x, &tr.y, &tr.a, &tr.b);
    PhotoApply(pl.H, 0, 0, &tr.projectedX, &tr.projectedY);
    tr.tilt = tilt;
    tr.whole = x0 >= 0.5 && y0 >= 0.5 && x1 <= w - 1.5 && y1 <= h - 1.5;
    if (truth) truth->push_back(tr);
    const int px0 = std::max(0, static_cast<int>(std::floor(x0)) - 1), px1 = std::min(w - 1, static_cast<int>(std::ceil(x1)) + 1);
    const int py0 = std::max(0, static_cast<int>(std::floor(y0)) - 1), py1 = std::min(h - 1, static_cast<int>(std::ceil(y1)) + 1);
    for (int py = py0; py <= py1; ++py) {
      float* row = cover.ptr<float>(py);
      for (int px = px0; px <= px1; ++px) {
        // The pixel's corners: all alike means the pixel is (nearly) all
        // ink or none; else it is sampled.
        int inkCorners = 0;
        for (int c = 0; c < 4; ++c) {
          double u, v;
          PhotoApply(pl.Hi, px - 0.5 + (c & 1), py - 0.5 + (c >> 1), &u, &v);
          inkCorners += PhotoInk(t, fin, fout, u, v);
        }
        double u, v;
        PhotoApply(pl.Hi, px, py, &u, &v);
        const bool mid = PhotoInk(t, fin, fout, u, v);
        float c;
        if ((inkCorners == 0 && !mid) || (inkCorners == 4 && mid)) {
          c = mid ? 1.0f : 0.0f;
          // A segment narrower than a pixel could hide between the corners;
          // targets are far larger than that here.
        } else {
          int n = 0;
          for (int sy = 0; sy < kSub; ++sy)
            for (int sx = 0; sx < kSub; ++sx) {
              PhotoApply(pl.Hi, px - 0.5 + (sx + 0.5) / kSub, py - 0.5 + (sy + 0.5) / kSub, &u, &v);
              n += PhotoInk(t, fin, fout, u, v);
            }
          c = static_cast<float>(n) / (kSub * kSub);
        }
        row[px] = std::max(row[px], c);
      }
    }
  }
  const double ink = o.white ? o.light : o.dark, paper = o.white ? o.dark : o.light;
  PhotoFinish(cover, paper, ink, o, image);
  return true;
}

bool ZephRenderSheets(const CameraModel& camera, const Pose& pose, const std::vector<PhotoSheet>& sheets,
                      double background, const PhotoOptions& o, PhotoImage* image) {
  const int w = camera.resolutionX, h = camera.resolutionY;
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1ll << 28) || (o.bytesPerSample != 1 && o.bytesPerSample != 2))
    return false;
  cv::Mat cover(h, w, CV_32F, cv::Scalar(static_cast<float>(std::clamp(background, 0.0, 1.0))));
  const double eye[3] = {pose.x, pose.y, pose.z};
  for (const PhotoSheet& sh : sheets) {
    if (sh.width <= 0 || sh.height <= 0 || !(sh.pixelSize > 0) || (sh.pixels && sh.stride < static_cast<size_t>(sh.width)))
      return false;
    // Seen from its printed side only (normal = down x right).
    const double* r = sh.right;
    const double* d = sh.down;
    const double n[3] = {d[1] * r[2] - d[2] * r[1], d[2] * r[0] - d[0] * r[2], d[0] * r[1] - d[1] * r[0]};
    const double toEye[3] = {eye[0] - sh.corner[0], eye[1] - sh.corner[1], eye[2] - sh.corner[2]};
    if (n[0] * toEye[0] + n[1] * toEye[1] + n[2] * toEye[2] <= 0) continue;
    PhotoPaintSheet(camera, pose, sh, &cover);
  }
  PhotoFinish(cover, o.dark, o.light, o, image);
  return true;
}

bool ZephWritePhotoPgm(const std::string& path, const PhotoImage& image, std::string* error) {
  std::string data = "P5\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n" +
                     (image.bytesPerSample == 2 ? "65535" : "255") + "\n";
  const size_t head = data.size();
  data.append(image.pixels.begin(), image.pixels.end());
  if (image.bytesPerSample == 2)
    for (size_t k = head; k + 1 < data.size(); k += 2) {
      uint16_t s;
      std::memcpy(&s, data.data() + k, 2);
      data[k] = static_cast<char>(s >> 8);
      data[k + 1] = static_cast<char>(s & 0xFF);
    }
  return fileio::WriteFileReplacing(path, data, error);
}

} // namespace compute
} // namespace zeph
