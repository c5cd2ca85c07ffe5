#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Utils {

// Small file-system helpers of the cache sources. Paths are UTF-8 with "/"
// as the separator.
constexpr char kSeparator = '/';

// True when the path is a folder already or the one folder could be made.
bool createDirectory(const std::string& path);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// Logs "cannot delete file ! (%x) " with the system error code on failure.
bool deleteFile(const std::string& path);
// Deletes the folder and everything below it. Symbolic links are removed as
// links; what they point at is never touched.
bool removeDirectoryTree(const std::string& path);

struct DirectoryEntry {
    std::string name;
    bool isFile = false;
    uint64_t size = 0;
};
// Items whose names do not begin with "."; false when the folder cannot be listed.
bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);
// Creates each folder along the path (split at "/" and "\"); the last part
// only when lastIsFolder; the first part is never created.
void createDirectories(const std::string& path, bool lastIsFolder);
std::string ensureTrailingSeparator(const std::string& text);
std::vector<std::string> split(const std::string& text, const std::string& delimiters);
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);

} // namespace Utils
