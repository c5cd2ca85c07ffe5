// Fuzz target of the decoding of the images added to projects: any bytes
// decode to a grey image of a sane size or are refused with a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/ZephKernelInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  int w = 0, h = 0;
  std::string error;
  if (!zeph::kernel::DecodeCameraImage(bytes, &w, &h, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (w <= 0 || h <= 0 || static_cast<long long>(w) * h > (1ll << 28)) std::abort();
  return 0;
}
