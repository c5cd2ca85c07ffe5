// zeph_synth: writes a synthetic measurement scene (observation files, truth,
// reference points, scale bars and optionally grey images, or photographs
// whose targets must be found in the pixels) into a folder.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compute/ZephSynth.h"
#include "store/ZephCLocale.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zeph_synth --out FOLDER [--images N] [--reference N] [--coded N] [--uncoded N]\n"
               "                  [--scales N] [--noise PIXELS] [--seed N] [--planar] [--pgm]\n"
               "                  [--everywhere] [--all-coded] [--plate] [--twins]\n"
               "                  [--photo [--bits 12|14|20] [--blur PIXELS] [--grey-noise LEVELS] [--black] [--16bit]]\n");
  return 2;
}

bool Number(const char* text, double lo, double hi, double* v) {
  char* end = nullptr;
  const zeph::ZephCLocale dot;
  const double d = std::strtod(text, &end);
  if (!end || *end || !(d >= lo && d <= hi)) return false;
  *v = d;
  return true;
}

} // namespace

int main(int argc, char** argv) {
  zeph::compute::SynthOptions o;
  std::string out;
  bool pgm = false, photo = false;
  zeph::compute::PhotoOptions look;
  look.blur = 0.6;
  look.noise = 1.5;
  int bits = 14;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](double lo, double hi, double* v) { return i + 1 < argc && Number(argv[++i], lo, hi, v); };
    double v = 0;
    if (a == "--out" && i + 1 < argc) out = argv[++i];
    else if (a == "--pgm") pgm = true;
    else if (a == "--photo") photo = true;
    else if (a == "--black") look.white = false;
    else if (a == "--16bit") look.bytesPerSample = 2;
    else if (a == "--bits" && value(12, 20, &v) && (v == 12 || v == 14 || v == 20)) bits = static_cast<int>(v);
    else if (a == "--blur" && value(0, 10, &v)) look.blur = v;
    else if (a == "--grey-noise" && value(0, 100, &v)) look.noise = v;
    else if (a == "--planar") o.planarReference = true;
    else if (a == "--everywhere") o.everyPointInEveryImage = true;
    else if (a == "--all-coded") o.uncodedAsCoded = true;
    else if (a == "--plate") o.densePlate = true;
    // Every second uncoded point 3 to 7 mm beside the one before it (on the
    // plate each pair with 20 mm of room): the crowded scenes of the
    // measurement benchmark.
    else if (a == "--twins") o.plateSpacing = 20.0, o.twinMin = 3.0, o.twinMax = 7.0;
    else if (a == "--images" && value(1, 1000, &v)) o.images = static_cast<int>(v);
    else if (a == "--reference" && value(0, 99, &v)) o.reference = static_cast<int>(v);
    else if (a == "--coded" && value(0, 299, &v)) o.coded = static_cast<int>(v);
    else if (a == "--uncoded" && value(0, 100000, &v)) o.uncoded = static_cast<int>(v);
    else if (a == "--scales" && value(0, 49, &v)) o.scaleBars = static_cast<int>(v);
    else if (a == "--noise" && value(0, 100, &v)) o.noise = v;
    else if (a == "--seed" && value(0, 1e15, &v)) o.seed = static_cast<unsigned long long>(v);
    else return Usage();
  }
  if (out.empty()) return Usage();
  struct stat st;
  if (stat(out.c_str(), &st) != 0 && mkdir(out.c_str(), 0755) != 0) {
    std::fprintf(stderr, "zeph_synth: cannot create %s\n", out.c_str());
    return 1;
  }
  const zeph::compute::SynthScene scene = zeph::compute::ZephSynthesize(o);
  std::string error;
  look.seed = o.seed;
  const bool written = photo ? zeph::compute::ZephWriteSynthPhotos(scene, out, look, bits, &error)
                             : zeph::compute::ZephWriteSynthScene(scene, out, pgm, &error);
  if (!written) {
    std::fprintf(stderr, "zeph_synth: %s\n", error.c_str());
    return 1;
  }
  std::printf("%zu images, %zu points written to %s\n", scene.scene.views.size(), scene.points.size(), out.c_str());
  if (scene.unplaced > 0)
    std::printf("%d of the points asked for found no room on the plate (at least %g mm apart) and were left out\n",
                scene.unplaced, o.plateSpacing);
  return 0;
}
