#pragma once

#include "Resource/Source.h"

#include <cstdint>
#include <string>
#include <vector>

struct sqlite3;

namespace Resource {

// "archive://name/entry" urls served from SQLite files that hold a table
// files(name, data, compression, uncompressedSize). Only archives registered
// by name are opened, read-only: an url never names a database path itself.
class SourceArchiveFile : public ISource {
public:
    SourceArchiveFile() : ISource("Archive") {}
    bool canLoad(Job& job) override;
    bool load(Job& job) override;
    void store(Job&) override {}
    void close() override;

    static void registerArchive(const std::string& name, const std::string& path);
    static void registerAlias(const std::string& alias, const std::string& replacement);
    static void setIgnoreURLParameters(bool ignore);
    static void closeArchive(const std::string& name);
    // Null when the path cannot be opened (remembered until close).
    static sqlite3* openArchive(const std::string& path);
    // For tools that build archives; the source itself never writes.
    static bool createFilesTable(sqlite3* connection);
    static bool hasEntry(sqlite3* connection, const std::string& entry);
    static bool readBlob(sqlite3* connection, const std::string& entry, std::vector<uint8_t>& out);

    // The url after alias resolution, and its archive name and entry name;
    // false when it is no archive url.
    static bool resolve(const std::string& url, std::string& archive, std::string& entry);
    static void closeAll();
};

} // namespace Resource
