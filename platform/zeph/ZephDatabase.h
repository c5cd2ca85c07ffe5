// The kernel database file: the persistent objects of the store in one
// binary file, checked end to end when read and replaced atomically when
// written. Layout: README.md.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZephSchema.h"

namespace zeph {
namespace standin {

struct Object {
  std::wstring path;
  ObjectType type = ObjectType::Camera;
  int kind = 0; // component kind of items and catalogues
  std::map<std::wstring, std::vector<Row>> pages;
};

std::vector<unsigned char> SerializeDatabase(const std::vector<const Object*>& objects);

// Parses a whole file. On failure returns false with a reason in *error and
// leaves *objects empty. Objects are checked against the schemas: unknown
// types, pages, columns or value types are refused; rows shorter than the
// page (a file of an older kernel) are padded with empty values, and pages
// the file lacks are added with the rows a new object has.
bool ParseDatabase(const unsigned char* data, size_t size, std::vector<Object>* objects, std::string* error);

// Writes the bytes to path through a temporary file in the same folder,
// synced and renamed over the old file, so a crash leaves either the old or
// the new database, never a half-written one.
bool WriteFileAtomic(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error);

} // namespace standin
} // namespace zeph
