#include "store/ZephConfig.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cwchar>
#include <strings.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "ZEPH_Codes.h"
#include "store/ZephFileIO.h"

namespace zeph {
namespace standin {

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// "Software\Velmar Optics\ORQ\" -> {"Velmar Optics", "ORQ"}.
std::vector<std::string> KeyParts(const char* key) {
  std::vector<std::string> parts;
  std::string cur;
  for (const char* p = key ? key : ""; *p; ++p) {
    if (*p == '\\' || *p == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(*p);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  if (!parts.empty() && strcasecmp(parts[0].c_str(), "Software") == 0) parts.erase(parts.begin());
  // Path parts must not climb out of the settings folder.
  for (auto& part : parts)
    if (part == "." || part == "..") part = "_";
  return parts;
}

std::string HomeDir() {
  std::string h = Env("HOME");
  return h.empty() ? std::string("/tmp") : h;
}

// Undoes the quoting and escapes of an INI value written by the settings
// store ("..." with \\ \" \n \t and \xHHHH).
std::string Unescape(const std::string& raw) {
  std::string v = Trim(raw);
  bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  if (quoted) v = v.substr(1, v.size() - 2);
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 >= v.size()) {
      out.push_back(v[i]);
      continue;
    }
    char c = v[++i];
    if (c == 'n') out.push_back('\n');
    else if (c == 't') out.push_back('\t');
    else if (c == 'x') {
      unsigned cp = 0;
      size_t k = 0;
      while (k < 4 && i + 1 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1]))) {
        cp = cp * 16 + static_cast<unsigned>(std::stoi(std::string(1, v[++i]), nullptr, 16));
        ++k;
      }
      std::wstring w(1, static_cast<wchar_t>(cp));
      out += NarrowUtf8(w);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

} // namespace

std::string SettingsFileOfKey(const char* registryKey) {
  std::vector<std::string> parts = KeyParts(registryKey);
  std::string org = parts.size() > 0 ? parts[0] : "Velmar Optics";
  std::string app = parts.size() > 1 ? parts[1] : org;
  std::string base = Env("XDG_CONFIG_HOME");
  if (base.empty()) base = HomeDir() + "/.config";
  return base + "/" + org + "/" + app + ".conf";
}

bool ReadIniValue(const std::string& file, const std::string& groupAndKey, std::string* value) {
  size_t slash = groupAndKey.find('/');
  std::string group = slash == std::string::npos ? std::string("General") : groupAndKey.substr(0, slash);
  std::string key = slash == std::string::npos ? groupAndKey : groupAndKey.substr(slash + 1);
  // A settings file is small; anything else at its place is ignored.
  std::string text, error;
  if (!fileio::ReadRegularFile(file, 1u << 20, &text, &error)) return false;
  std::istringstream in(text);
  std::string line, current = "General";
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t.front() == '[' && t.back() == ']') {
      current = t.substr(1, t.size() - 2);
      continue;
    }
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    if (current == group && Trim(t.substr(0, eq)) == key) {
      *value = Unescape(t.substr(eq + 1));
      return true;
    }
  }
  return false;
}

std::string ResolveDataFolder(const char* registryKey) {
  std::string env = Env("ZEPH_DATA_DIR");
  if (!env.empty()) return env;
  std::string fromSettings;
  if (ReadIniValue(SettingsFileOfKey(registryKey), "Kernel/DataFolder", &fromSettings) && !fromSettings.empty())
    return fromSettings;
  std::vector<std::string> parts = KeyParts(registryKey);
  std::string org = parts.size() > 0 ? parts[0] : "Velmar Optics";
  std::string app = parts.size() > 1 ? parts[1] : org;
  std::string base = Env("XDG_DATA_HOME");
  if (base.empty()) base = HomeDir() + "/.local/share";
  return base + "/" + org + "/" + app;
}

bool CredentialsAccepted(const wchar_t* user, const wchar_t* password) {
  if (!user || !password) return false;
  std::string u = Env("ZEPH_KERNEL_USER"), p = Env("ZEPH_KERNEL_PASSWORD");
  std::wstring wantUser = u.empty() ? std::wstring(ZEPH_DEFAULT_USER) : WidenUtf8(u);
  std::wstring wantPassword = p.empty() ? std::wstring(ZEPH_DEFAULT_PASSWORD) : WidenUtf8(p);
  auto same = [](const std::wstring& a, const wchar_t* b) {
    size_t nb = std::wcslen(b);
    unsigned diff = static_cast<unsigned>(a.size() ^ nb);
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(a[i]) ^ static_cast<unsigned>(i < nb ? b[i] : 0);
    return diff == 0;
  };
  bool userOk = same(wantUser, user);
  bool passwordOk = same(wantPassword, password);
  return userOk && passwordOk;
}

namespace {
std::atomic<const TestHooks*> gTestHooks{nullptr};
} // namespace

const TestHooks* InstallTestHooks(const TestHooks* hooks) { return gTestHooks.exchange(hooks); }

bool FailureInjected(const char* step) {
  const TestHooks* hooks = gTestHooks.load();
  return hooks && hooks->FailStep(step);
}

int UpdateWaitMs() {
  const TestHooks* hooks = gTestHooks.load();
  const int ms = hooks ? hooks->UpdateWaitMs() : 0;
  return ms > 0 && ms < 600000 ? ms : 2000;
}

size_t FileLimitBytes(size_t standard) {
  const TestHooks* hooks = gTestHooks.load();
  const size_t lower = hooks ? hooks->FileLimitBytes() : 0;
  return lower > 0 && lower < standard ? lower : standard;
}

} // namespace standin
} // namespace zeph
