// Fuzz target of the kernel's reading of the host's settings file (INI):
// any bytes give a value or none for each key, never more than the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "store/ZephConfig.h"
#include "store/ZephFileIO.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string file = [] {
    char dir[] = "/tmp/zeph_settings_fuzz_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    return std::string(dir) + "/ORQ.conf";
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!zeph::fileio::WriteFileReplacing(file, bytes, &error)) std::abort();
  for (const char* key : {"Kernel/DataFolder", "Kernel/User", "General/x", "DataFolder", "Kernel/"}) {
    std::string value;
    if (zeph::standin::ReadIniValue(file, key, &value) && value.size() > bytes.size()) std::abort();
  }
  return 0;
}
