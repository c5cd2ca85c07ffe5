#include "Resource/ArchiveSource.h"

#include "Resource/FileSystem.h"

#include "Foundation/Log.h"
#include "ResourceJobs/Job.h"
#include "Utils/Inflate.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <sqlite3.h>

namespace Resource {

namespace {

struct Registry {
    std::recursive_mutex lock;
    std::map<std::string, std::string> aliases;
    std::map<std::string, std::string> archives;
    std::map<std::string, sqlite3*> open;
    bool ignoreURLParameters = false;
};

Registry& registry()
{
    static Registry r;
    return r;
}

constexpr int kBusyTimeoutMs = 5000;

void sqliteError(sqlite3* connection)
{
    std::fprintf(stderr, "SQLITE3 ERROR: %s\n", connection ? sqlite3_errmsg(connection) : "out of memory");
}

// Runs a query on one bound name; `row` sees each row. False on any error.
template <typename RowFn>
bool query(sqlite3* connection, const char* sql, const std::string& name, bool& sawRow, RowFn row)
{
    sawRow = false;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) != SQLITE_OK) {
        sqliteError(connection);
        return false;
    }
    bool ok = sqlite3_bind_text(statement, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT) ==
              SQLITE_OK;
    while (ok) {
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            sawRow = true;
            ok = row(statement);
        } else if (step == SQLITE_DONE) {
            break;
        } else {
            sqliteError(connection);
            ok = false;
        }
    }
    sqlite3_finalize(statement);
    return ok;
}

} // namespace

void SourceArchiveFile::registerArchive(const std::string& name, const std::string& path)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    r.archives[name] = path;
    Foundation::Log::print(Foundation::Log::Information, "Registered archive file '%s' with name '%s'", path.c_str(),
                           name.c_str());
}

void SourceArchiveFile::registerAlias(const std::string& alias, const std::string& replacement)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    r.aliases[alias] = replacement;
    Foundation::Log::print(Foundation::Log::Information, "Registered alias '%s' for archive '%s'", alias.c_str(),
                           replacement.c_str());
}

void SourceArchiveFile::setIgnoreURLParameters(bool ignore)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    r.ignoreURLParameters = ignore;
}

void SourceArchiveFile::closeArchive(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    auto archive = r.archives.find(name);
    if (archive == r.archives.end())
        return;
    auto open = r.open.find(archive->second);
    if (open != r.open.end() && open->second) {
        sqlite3_close(open->second);
        r.open.erase(open);
    }
}

sqlite3* SourceArchiveFile::openArchive(const std::string& path)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    auto it = r.open.find(path);
    if (it != r.open.end())
        return it->second;
    sqlite3*& slot = r.open[path];
    slot = nullptr;
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqliteError(connection);
        sqlite3_close(connection);
        Foundation::Log::print(Foundation::Log::Warning,
                               "Warning, unable to open archive file %s, the archive source will be unavailable.",
                               path.c_str());
        return nullptr;
    }
    sqlite3_busy_timeout(connection, kBusyTimeoutMs);
    slot = connection;
    return connection;
}

bool SourceArchiveFile::createFilesTable(sqlite3* connection)
{
    char* message = nullptr;
    const int result = sqlite3_exec(connection,
                                    "CREATE TABLE IF NOT EXISTS files(name TEXT PRIMARY KEY ASC, data BLOB, "
                                    "compression INTEGER, uncompressedSize INTEGER);",
                                    nullptr, nullptr, &message);
    if (result != SQLITE_OK)
        std::fprintf(stderr, "SQLITE3 ERROR: %s\n", message ? message : "");
    sqlite3_free(message);
    return result == SQLITE_OK;
}

bool SourceArchiveFile::hasEntry(sqlite3* connection, const std::string& entry)
{
    bool sawRow = false;
    const bool ok = query(connection, "SELECT name FROM files WHERE name = ?1;", entry, sawRow,
                          [](sqlite3_stmt*) { return true; });
    return ok && sawRow;
}

bool SourceArchiveFile::readBlob(sqlite3* connection, const std::string& entry, std::vector<uint8_t>& out)
{
    bool sawRow = false;
    bool decoded = false;
    const bool ok = query(
        connection, "SELECT data,compression,uncompressedSize FROM files WHERE name = ?1;", entry, sawRow,
        [&](sqlite3_stmt* statement) {
            if (decoded)
                return true;  // the name is the primary key; a second row would be ignored
            const uint8_t* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement, 0));
            const uint64_t n = static_cast<uint64_t>(sqlite3_column_bytes(statement, 0));
            const int64_t compression = sqlite3_column_int64(statement, 1);
            const int64_t u = sqlite3_column_int64(statement, 2);
            if (compression != 1 || static_cast<int64_t>(n) == u) {
                out.assign(data, data + n);
                decoded = true;
                return true;
            }
            // A stored size no zlib stream of this length could give is refused
            // before it is allocated; a corrupt row is a failed load.
            if (u <= 0 || u > 0xFFFFFFFFll || !Utils::plausibleInflatedSize(static_cast<uint64_t>(u), n))
                return false;
            out = Utils::inflateToSize(static_cast<uint32_t>(u), data, static_cast<size_t>(n));
            decoded = !out.empty();
            return decoded;
        });
    return ok && sawRow && decoded;
}

bool SourceArchiveFile::resolve(const std::string& url, std::string& archive, std::string& entry)
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    std::string resolved = url;
    for (const auto& alias : r.aliases)
        if (resolved.compare(0, alias.first.size(), alias.first) == 0) {
            resolved = alias.second + resolved.substr(alias.first.size());
            break;
        }
    static const std::string kScheme = "archive://";
    if (resolved.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    const std::vector<std::string> parts = Utils::split(resolved.substr(kScheme.size()), "/");
    if (parts.size() < 2)
        return false;
    archive = parts[0];
    entry.clear();
    for (size_t i = 1; i < parts.size(); ++i) {
        if (i > 1)
            entry += '/';
        entry += parts[i];
    }
    if (r.ignoreURLParameters) {
        const size_t question = entry.find('?');
        if (question != std::string::npos)
            entry.erase(question);
    }
    return true;
}

namespace {

sqlite3* connectionFor(const std::string& url, std::string& entry)
{
    std::string archive;
    if (!SourceArchiveFile::resolve(url, archive, entry))
        return nullptr;
    Registry& r = registry();
    auto it = r.archives.find(archive);
    if (it == r.archives.end())
        return nullptr;
    return SourceArchiveFile::openArchive(it->second);
}

} // namespace

bool SourceArchiveFile::canLoad(Job& job)
{
    std::lock_guard<std::recursive_mutex> lock(registry().lock);
    std::string entry;
    sqlite3* connection = connectionFor(job.request.url, entry);
    return connection && hasEntry(connection, entry);
}

bool SourceArchiveFile::load(Job& job)
{
    std::lock_guard<std::recursive_mutex> lock(registry().lock);
    std::string entry;
    sqlite3* connection = connectionFor(job.request.url, entry);
    std::vector<uint8_t> bytes;
    if (!connection || !readBlob(connection, entry, bytes))
        return false;
    job.data.assign(bytes);
    job.request.flags &= static_cast<uint8_t>(~Request::StoreInCache);
    return true;
}

void SourceArchiveFile::closeAll()
{
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.lock);
    for (auto& open : r.open)
        if (open.second)
            sqlite3_close(open.second);
    r.open.clear();
    r.archives.clear();
    r.aliases.clear();
}

void SourceArchiveFile::close()
{
    closeAll();
}

} // namespace Resource
