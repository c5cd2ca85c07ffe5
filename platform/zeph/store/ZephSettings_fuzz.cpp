// Fuzz target of the kernel's reading of the host's settings file (INI):
// any bytes give a value or none for each key, never more than the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "store/ZephConfig.h"
#include "store/ZephFileIO.h"

namespace {

// The folder of the file the target writes, made once per process under the
// temporary folder (TMPDIR) and removed with it at its exit.
struct ZephSettingsFuzzFolder {
  ZephSettingsFuzzFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeph_settings_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    file = dir + "/ORQ.conf";
  }
  ~ZephSettingsFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZephSettingsFuzzFolder folder;
  const std::string& file = folder.file;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!zeph::fileio::WriteFileReplacing(file, bytes, &error)) std::abort();
  for (const char* key : {"Kernel/DataFolder", "Kernel/User", "General/x", "DataFolder", "Kernel/"}) {
    std::string value;
    if (zeph::standin::ReadIniValue(file, key, &value) && value.size() > bytes.size()) std::abort();
  }
  return 0;
}
