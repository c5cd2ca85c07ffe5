// Fuzz target of the kernel's file access (as opposed to its parsers): the
// bytes become a file that the observation-file reader and the exchange
// text reader read; what reads must be what was written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "exchange/ZephExchange.h"
#include "store/ZephFileIO.h"
#include "store/ZephSidecar.h"

namespace {

// The folder of the file the target writes, made once per process under the
// temporary folder (TMPDIR) and removed with it at its exit.
struct ZephFilesFuzzFolder {
  ZephFilesFuzzFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zeph_files_fuzz_XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    dir = pattern;
    file = dir + "/input.zobs";
  }
  ~ZephFilesFuzzFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, file;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const ZephFilesFuzzFolder folder;
  const std::string& file = folder.file;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  if (!zeph::fileio::WriteFileReplacing(file, bytes, &error)) std::abort();
  std::string text;
  if (!zeph::standin::ReadTextFile(file, &text, &error) || text != bytes) std::abort();
  std::vector<zeph::compute::SidecarTarget> targets, parsed;
  const bool read = zeph::compute::ZephReadSidecar(file, &targets, &error);
  const bool parses = zeph::compute::ZephParseSidecar(bytes, &parsed, &error);
  if (read != parses || targets.size() != parsed.size()) std::abort();
  std::vector<zeph::standin::PointRecord> points;
  zeph::standin::ParsePointsFile(text, size ? data[0] % 3 : 0, &points, &error);
  return 0;
}
