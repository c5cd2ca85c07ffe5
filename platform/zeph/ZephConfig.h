// Where the kernel keeps its database, whom it lets in, and the test hooks
// that make start-up steps fail. All read from the environment or the host's
// settings store; README.md lists the names.
#pragma once

#include <string>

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

// Test hook: $ZEPH_FAIL lists steps that fail ("start", "login", "module",
// "dbwrite"), separated by commas.
bool FailureInjected(const char* step);

std::wstring WidenUtf8(const std::string& s);
std::string NarrowUtf8(const std::wstring& s);

} // namespace standin
} // namespace zeph
