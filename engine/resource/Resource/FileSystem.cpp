#include "Resource/FileSystem.h"

#include "Foundation/Log.h"

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Utils {

bool createDirectory(const std::string& path)
{
    if (isDirectory(path))
        return true;
    return !path.empty() && mkdir(path.c_str(), 0755) == 0;
}

bool exists(const std::string& path)
{
    struct stat info {};
    return !path.empty() && lstat(path.c_str(), &info) == 0;
}

bool isDirectory(const std::string& path)
{
    struct stat info {};
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool deleteFile(const std::string& path)
{
    if (unlink(path.c_str()) == 0)
        return true;
    Foundation::Log::print(Foundation::Log::Warning, "cannot delete file ! (%x) ", static_cast<unsigned>(errno));
    return false;
}

bool removeDirectoryTree(const std::string& path)
{
    std::error_code error;
    if (path.empty() || fs::is_symlink(fs::symlink_status(path, error)) || !isDirectory(path))
        return false;
    // remove_all removes links as links and never follows them.
    fs::remove_all(fs::path(path), error);
    return !error && !exists(path);
}

bool listDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries)
{
    std::error_code error;
    fs::directory_iterator it(fs::path(folder), error);
    if (error)
        return false;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;
        DirectoryEntry entry;
        entry.name = name;
        entry.isFile = !it->is_directory(error);
        entry.size = entry.isFile ? static_cast<uint64_t>(it->file_size(error)) : 0;
        if (error)
            entry.size = 0;
        entries.push_back(entry);
    }
    return true;
}

void createDirectories(const std::string& path, bool lastIsFolder)
{
    const std::vector<std::string> parts = split(path, "/\\");
    if (parts.empty())
        return;
    std::string current = (!path.empty() && path[0] == '/' ? "/" : "") + parts[0];
    for (size_t i = 1; i < parts.size(); ++i) {
        current += kSeparator;
        current += parts[i];
        if (i + 1 == parts.size() && !lastIsFolder)
            break;
        createDirectory(current);
    }
}

std::string ensureTrailingSeparator(const std::string& text)
{
    if (text.empty() || text.back() == kSeparator || text.back() == '\\')
        return text;
    return text + kSeparator;
}

std::vector<std::string> split(const std::string& text, const std::string& delimiters)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < text.size()) {
        const size_t begin = text.find_first_not_of(delimiters, start);
        if (begin == std::string::npos)
            break;
        size_t end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos)
            end = text.size();
        parts.push_back(text.substr(begin, end - begin));
        start = end;
    }
    return parts;
}

std::string replaceAll(const std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return text;
    std::string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start, std::string::npos);
    return out;
}

} // namespace Utils
