// The kernel's test hooks, linked only into test programs (object library
// zeph_testhooks): installed before main, they read the environment at each
// call, so a test changes them with setenv.
//   $ZEPH_FAIL               steps made to fail, separated by commas
//   $ZEPH_UPDATE_TIMEOUT_MS  the measurement's wait for the host after each event
//   $ZEPH_MAX_FILE_BYTES     a lower size limit of exchange and project files
#include <cstdlib>
#include <string>

#include "store/ZephConfig.h"

namespace {

class EnvironmentHooks : public zeph::standin::TestHooks {
public:
  bool FailStep(const char* step) const override {
    const char* v = std::getenv("ZEPH_FAIL");
    if (!v || !step) return false;
    const std::string list(v), wanted(step);
    size_t start = 0;
    while (start <= list.size()) {
      const size_t comma = list.find(',', start);
      std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const size_t b = item.find_first_not_of(" \t");
      const size_t e = item.find_last_not_of(" \t");
      if (b != std::string::npos && item.substr(b, e - b + 1) == wanted) return true;
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    return false;
  }

  int UpdateWaitMs() const override {
    const char* v = std::getenv("ZEPH_UPDATE_TIMEOUT_MS");
    return v ? static_cast<int>(std::strtol(v, nullptr, 10)) : 0;
  }

  size_t FileLimitBytes() const override {
    const char* v = std::getenv("ZEPH_MAX_FILE_BYTES");
    return v ? static_cast<size_t>(std::strtoull(v, nullptr, 10)) : 0;
  }
};

const EnvironmentHooks gHooks;
const bool gInstalled = [] {
  zeph::standin::InstallTestHooks(&gHooks);
  return true;
}();

} // namespace
