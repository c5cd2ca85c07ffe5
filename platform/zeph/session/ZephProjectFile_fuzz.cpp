// Fuzz target of a project file as loading one reads it: the objects
// parser and then the checks of a project (one project, its own images).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "session/ZephKernelInternal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::wstring path;
  std::string error;
  if (!zeph::kernel::CheckProjectFile(text, &path, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (path.rfind(L"/projects/", 0) != 0) std::abort();
  return 0;
}
