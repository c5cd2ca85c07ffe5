// Fuzz target of the observation-file reader: any bytes are refused or read,
// and what is read writes back to a file that reads the same, to the bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/ZephSidecar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zeph::compute;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<SidecarTarget> targets;
  std::string error;
  if (!ZephParseSidecar(text, &targets, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::vector<SidecarTarget> again;
  if (!ZephParseSidecar(ZephFormatSidecar(targets), &again, &error) || again.size() != targets.size()) std::abort();
  for (size_t i = 0; i < targets.size(); ++i)
    if (again[i].number != targets[i].number || again[i].coded != targets[i].coded || again[i].x != targets[i].x ||
        again[i].y != targets[i].y)
      std::abort();
  return 0;
}
