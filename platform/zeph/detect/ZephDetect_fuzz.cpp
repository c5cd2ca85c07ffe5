// Fuzz target of the target detector: arbitrary small images (a header byte
// gives width, height, sample size and settings) must never crash, read
// outside the pixels or give a target outside the image.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detect/ZephDetect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const int width = 1 + data[0] % 64, height = 1 + data[1] % 64;
  const int bytes = (data[2] & 1) ? 2 : 1;
  const int channels = (data[2] & 6) == 2 ? 3 : 1;
  zeph::detect::DetectSettings s;
  s.whiteTargets = (data[3] & 1) != 0;
  s.blackTargets = (data[3] & 2) != 0;
  s.codeBits = (data[3] & 4) ? 12 : (data[3] & 8) ? 20 : 14;
  s.allowTinyTargets = (data[3] & 16) != 0;
  s.filterNoisy = (data[3] & 32) != 0;
  s.edgeOperator = (data[3] >> 6) % 3;
  s.minDiameter = 2;
  s.maxDiameter = 60;
  s.contrast = 10;
  s.maxDeviation = 1.0;
  const size_t need = static_cast<size_t>(width) * height * channels * bytes;
  std::vector<uint8_t> pixels(need, 0);
  for (size_t k = 0; k < need && 4 + k < size; ++k) pixels[k] = data[4 + k];
  // Short inputs repeat, so that shapes appear.
  for (size_t k = size - 4; k < need && size > 4; ++k) pixels[k] = pixels[k % (size - 4)];
  zeph::detect::DetectImage img;
  img.data = pixels.data();
  img.width = width;
  img.height = height;
  img.stride = static_cast<size_t>(width) * channels * bytes;
  img.channels = channels;
  img.bytesPerSample = bytes;
  for (const auto& t : zeph::detect::ZephDetectTargets(img, s)) {
    if (!(t.x >= -0.5 && t.y >= -0.5 && t.x <= width - 0.5 && t.y <= height - 0.5)) std::abort();
    if (!std::isfinite(t.a) || !std::isfinite(t.b) || t.b <= 0) std::abort();
  }
  return 0;
}
