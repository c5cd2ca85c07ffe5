// The kernel database file: the persistent objects of the store in one
// binary file, checked end to end when read and replaced atomically when
// written. Layout: README.md.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/ZephPage.h"
#include "store/ZephSchema.h"

namespace zeph {
namespace standin {

struct Object {
  std::wstring path;
  ObjectType type = ObjectType::Camera;
  int kind = 0; // component kind of items and catalogues
  std::map<std::wstring, Page> pages; // shared with copies until changed (ZephPage.h)
};

std::vector<unsigned char> SerializeDatabase(const std::vector<const Object*>& objects);

// Parses a whole file. On failure returns false with a reason in *error and
// leaves *objects empty. Objects are checked against the schemas: unknown
// types, pages, columns or value types are refused; rows shorter than the
// page (a file of an older kernel) are padded with empty values, and pages
// the file lacks are added with the rows a new object has.
bool ParseDatabase(const unsigned char* data, size_t size, std::vector<Object>* objects, std::string* error);

// The journal beside the database file ("<file>.journal") holds the
// changes since the file was written, so a change costs what it changed,
// not the whole database. It starts with a header naming the checksum of
// its database file (a journal of an older file is stale: that file was
// rewritten with its changes), then records, each a length, a checksum and
// the objects written whole or removed. Layout: README.md.
uint32_t DatabaseChecksum(const std::vector<unsigned char>& file);
std::vector<unsigned char> SerializeJournalHeader(uint32_t databaseChecksum);
struct JournalChange {
  std::wstring path;
  const Object* object = nullptr; // null: removed
};
std::vector<unsigned char> SerializeJournalRecord(const std::vector<JournalChange>& changes);

enum class JournalResult { Applied, Stale, Damaged };
// Applies the records to the objects of the database file. A last record
// cut short or failing its checksum is left out (the kernel stopped while
// writing it); damage before the end refuses the journal. *validEnd is the
// length of the whole records (where the next one goes).
JournalResult ReplayJournal(const unsigned char* data, size_t size, uint32_t databaseChecksum,
                            std::vector<Object>* objects, size_t* validEnd, std::string* error);
// Writes bytes at validEnd (0: a new journal), dropping what lay beyond, and
// syncs them.
bool AppendToJournal(const std::string& path, size_t validEnd, const std::vector<unsigned char>& bytes,
                     std::string* error);

// Writes the bytes to path through a temporary file in the same folder,
// synced and renamed over the old file, so a crash leaves either the old or
// the new database, never a half-written one.
bool WriteFileAtomic(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error);

} // namespace standin
} // namespace zeph
