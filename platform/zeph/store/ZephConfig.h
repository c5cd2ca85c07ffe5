// Where the kernel keeps its database and whom it lets in, read from the
// environment or the host's settings store (README.md lists the names), and
// the hooks through which tests make steps fail.
#pragma once

#include <cstddef>
#include <string>

#include "store/ZephUtf8.h"

namespace zeph {
namespace standin {

// The folder of the kernel database for a session started with this
// registry key: $ZEPH_DATA_DIR, else the value "Kernel/DataFolder" of the
// host's settings file for that key, else $XDG_DATA_HOME/<org>/<app>.
std::string ResolveDataFolder(const char* registryKey);

// The settings file that stands for a registry key such as
// "Software\Velmar Optics\ORQ\": $XDG_CONFIG_HOME/Velmar Optics/ORQ.conf.
std::string SettingsFileOfKey(const char* registryKey);

// One value of an INI settings file ("Group/Key"); false when absent.
bool ReadIniValue(const std::string& file, const std::string& groupAndKey, std::string* value);

// True when the user and password are the ones the kernel accepts
// ($ZEPH_KERNEL_USER / $ZEPH_KERNEL_PASSWORD, else the defaults of
// ZEPH_Codes.h). Compares in constant time; never logs.
bool CredentialsAccepted(const wchar_t* user, const wchar_t* password);

// What tests change in the kernel: steps made to fail and the measurement's
// wait for the host. The product installs none, so the shipped kernel has no
// way to be made to fail; tests link zeph_testhooks (testing/ZephTestHooks.cpp),
// which installs hooks that read $ZEPH_FAIL and $ZEPH_UPDATE_TIMEOUT_MS.
class TestHooks {
public:
  virtual ~TestHooks() = default;
  // True when the step ("start", "login", "module", "dbwrite",
  // "projectsave", "imagerename:<picture>") is to fail.
  virtual bool FailStep(const char* step) const = 0;
  // How long a measurement waits for the host after each event; 0 keeps the
  // default.
  virtual int UpdateWaitMs() const = 0;
  // A lower size limit for exchange and project files, read and written, so
  // a test reaches it without a file of that size; 0 keeps the standard.
  virtual size_t FileLimitBytes() const { return 0; }
};

// Installs the hooks (nullptr removes them); the object must outlive its use.
// Returns the hooks installed before, for a test that puts them back.
const TestHooks* InstallTestHooks(const TestHooks* hooks);

// False unless installed hooks make the step fail.
bool FailureInjected(const char* step);

// The measurement's wait for the host after each event: 2000 ms unless
// installed hooks give another.
int UpdateWaitMs();

// The size limit of exchange and project files: standard, unless installed
// hooks give a lower one.
size_t FileLimitBytes(size_t standard);

} // namespace standin
} // namespace zeph
