#include "store/ZephDatabase.h"

#include "store/ZephFileIO.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>

#include <algorithm>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZEPH_Codes.h"

namespace zeph {
namespace standin {

namespace {

constexpr char kMagic[8] = {'Z', 'E', 'P', 'H', 'D', 'B', '1', '\n'};
constexpr uint32_t kVersion = 1;
constexpr char kJournalMagic[8] = {'Z', 'E', 'P', 'H', 'J', 'N', '1', '\n'};
constexpr uint8_t kJournalPut = 1;
constexpr uint8_t kJournalRemove = 2;
// Cell tags in the file: 0 empty, else the value type code.
constexpr uint32_t kMaxObjects = 1u << 20;
constexpr uint32_t kMaxPages = 64;

uint32_t Crc32(const unsigned char* p, size_t n) {
  static uint32_t table[256];
  static bool init = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)init;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

class Writer {
public:
  std::vector<unsigned char> out;
  void U8(uint8_t v) { out.push_back(v); }
  void U32(uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i))); }
  void U64(uint64_t v) { for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i))); }
  void F64(double d) { uint64_t u; std::memcpy(&u, &d, 8); U64(u); }
  void Str(const std::wstring& s) {
    U32(static_cast<uint32_t>(s.size()));
    for (wchar_t c : s) U32(static_cast<uint32_t>(c));
  }
  void Cell(const standin::Cell& c) {
    U8(static_cast<uint8_t>(CellTypeOf(c)));
    c.Visit(standin::CellVisitor{
                   [](std::monostate) {},
                   [&](int v) { U32(static_cast<uint32_t>(v)); },
                   [&](double v) { F64(v); },
                   [&](long long v) { U64(static_cast<uint64_t>(v)); },
                   [&](bool v) { U8(v ? 1 : 0); },
                   [&](const std::wstring& v) { Str(v); },
                   [&](const std::vector<int>& v) {
                     U32(static_cast<uint32_t>(v.size()));
                     for (int x : v) U32(static_cast<uint32_t>(x));
                   },
                   [&](const std::vector<double>& v) {
                     U32(static_cast<uint32_t>(v.size()));
                     for (double x : v) F64(x);
                   },
                   [&](const std::vector<std::wstring>& v) {
                     U32(static_cast<uint32_t>(v.size()));
                     for (auto& x : v) Str(x);
                   },
                   [&](const std::vector<unsigned char>& v) {
                     U64(v.size());
                     out.insert(out.end(), v.begin(), v.end());
                   },
               });
  }
};

// Reads with a bound check before every access; any failure sticks.
class Reader {
public:
  Reader(const unsigned char* p, size_t n) : m_p(p), m_n(n) {}
  bool ok() const { return m_ok; }
  size_t left() const { return m_n - m_pos; }
  bool Need(size_t n) {
    if (!m_ok || n > left()) m_ok = false;
    return m_ok;
  }
  uint8_t U8() { if (!Need(1)) return 0; return m_p[m_pos++]; }
  uint32_t U32() {
    if (!Need(4)) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(m_p[m_pos++]) << (8 * i);
    return v;
  }
  uint64_t U64() {
    if (!Need(8)) return 0;
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(m_p[m_pos++]) << (8 * i);
    return v;
  }
  double F64() { uint64_t u = U64(); double d; std::memcpy(&d, &u, 8); return d; }
  // A count of elements of at least elemSize bytes each that must fit.
  uint32_t Count(size_t elemSize) {
    uint32_t n = U32();
    if (m_ok && elemSize > 0 && n > left() / elemSize) m_ok = false;
    return m_ok ? n : 0;
  }
  std::wstring Str() {
    uint32_t n = Count(4);
    std::wstring s;
    s.reserve(n);
    for (uint32_t i = 0; i < n && m_ok; ++i) {
      uint32_t c = U32();
      if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) { m_ok = false; break; }
      s.push_back(static_cast<wchar_t>(c));
    }
    return s;
  }
  void Fail() { m_ok = false; }
  const unsigned char* Take(size_t n) {
    if (!Need(n)) return nullptr;
    const unsigned char* p = m_p + m_pos;
    m_pos += n;
    return p;
  }

private:
  const unsigned char* m_p;
  size_t m_n;
  size_t m_pos = 0;
  bool m_ok = true;
};

bool ReadCell(Reader& r, int expectedType, Cell* out) {
  uint8_t tag = r.U8();
  if (!r.ok()) return false;
  if (tag == 0) { *out = std::monostate{}; return true; }
  if (tag != expectedType) return false;
  switch (tag) {
    case ZEPH_TYPE_INT: *out = static_cast<int>(r.U32()); break;
    case ZEPH_TYPE_DOUBLE: *out = r.F64(); break;
    case ZEPH_TYPE_INT64: *out = static_cast<long long>(r.U64()); break;
    case ZEPH_TYPE_FLAG: {
      uint8_t b = r.U8();
      if (b > 1) return false;
      *out = b == 1;
      break;
    }
    case ZEPH_TYPE_WSTRING: *out = r.Str(); break;
    case ZEPH_TYPE_INT_LIST: {
      uint32_t n = r.Count(4);
      std::vector<int> v(n);
      for (auto& x : v) x = static_cast<int>(r.U32());
      *out = std::move(v);
      break;
    }
    case ZEPH_TYPE_DOUBLE_LIST: {
      uint32_t n = r.Count(8);
      std::vector<double> v(n);
      for (auto& x : v) x = r.F64();
      *out = std::move(v);
      break;
    }
    case ZEPH_TYPE_WSTRING_LIST: {
      uint32_t n = r.Count(4);
      std::vector<std::wstring> v;
      v.reserve(n);
      for (uint32_t i = 0; i < n && r.ok(); ++i) v.push_back(r.Str());
      *out = std::move(v);
      break;
    }
    case ZEPH_TYPE_BLOB: {
      uint64_t n = r.U64();
      if (!r.ok() || n > r.left()) return false;
      const unsigned char* p = r.Take(static_cast<size_t>(n));
      if (!p) return false;
      *out = std::vector<unsigned char>(p, p + n);
      break;
    }
    default: return false;
  }
  return r.ok();
}

bool TypeFromCode(uint32_t code, ObjectType* t) {
  if (code > static_cast<uint32_t>(ObjectType::Globals)) return false;
  *t = static_cast<ObjectType>(code);
  return IsPersistent(*t);
}

} // namespace

namespace {

void WriteObject(Writer& w, const Object& o) {
  w.Str(o.path);
  w.U32(static_cast<uint32_t>(o.type));
  w.U32(static_cast<uint32_t>(o.kind));
  w.U32(static_cast<uint32_t>(o.pages.size()));
  for (const auto& [name, rows] : o.pages) {
    w.Str(name);
    const PageSchema* schema = FindPage(o.type, o.kind, name);
    uint32_t cols = schema ? static_cast<uint32_t>(schema->columns.size()) : 0;
    w.U32(static_cast<uint32_t>(rows.size()));
    w.U32(cols);
    for (const Row& row : rows)
      for (uint32_t c = 0; c < cols; ++c) w.Cell(c < row.size() ? row[c] : Cell{});
  }
}

// Reads one object; false with the reason in *why.
bool ReadObject(Reader& r, Object* out, const char** why) {
  auto fail = [&](const char* w) {
    *why = w;
    return false;
  };
  Object o;
  o.path = r.Str();
  uint32_t typeCode = r.U32();
  uint32_t kind = r.U32();
  uint32_t pageCount = r.U32();
  if (!r.ok()) return fail("truncated object header");
  if (o.path.empty() || o.path[0] != L'/') return fail("bad object path");
  if (!TypeFromCode(typeCode, &o.type)) return fail("unknown object type");
  o.kind = static_cast<int>(kind);
  if (o.type != ObjectType::Globals) {
    ObjectType expected;
    if (!ItemTypeOfKind(o.kind, &expected) || expected != o.type) return fail("object kind does not match its type");
  }
  if (pageCount > kMaxPages) return fail("bad page count");
  for (uint32_t p = 0; p < pageCount; ++p) {
    std::wstring name = r.Str();
    uint32_t rows = r.U32();
    uint32_t cols = r.U32();
    if (!r.ok()) return fail("truncated page header");
    const PageSchema* schema = FindPage(o.type, o.kind, name);
    if (!schema) return fail("unknown page");
    if (o.pages.count(name)) return fail("page stored twice");
    if (cols > schema->columns.size()) return fail("more columns than the page has");
    // Each cell takes at least one byte.
    if (cols > 0 && rows > r.left() / cols) return fail("bad row count");
    if (cols == 0 && rows > 0) return fail("rows without columns");
    if (schema->kind == PageKind::Single && rows != 1) return fail("single-row page without its row");
    std::vector<Row> pageRows(rows, Row(schema->columns.size()));
    for (uint32_t row = 0; row < rows; ++row)
      for (uint32_t c = 0; c < cols; ++c)
        if (!ReadCell(r, schema->columns[c].type, &pageRows[row][c])) return fail("bad cell value");
    o.pages.emplace(std::move(name), std::move(pageRows));
  }
  // Pages a later kernel added to the type start as a new object's.
  for (const PageSchema* page : PagesOf(o.type, o.kind))
    if (!o.pages.count(page->name)) o.pages[page->name] = page->initialRows;
  *out = std::move(o);
  return true;
}

uint32_t GetU32(const unsigned char* p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

} // namespace

std::vector<unsigned char> SerializeDatabase(const std::vector<const Object*>& objects) {
  Writer w;
  w.out.insert(w.out.end(), kMagic, kMagic + 8);
  w.U32(kVersion);
  w.U32(static_cast<uint32_t>(objects.size()));
  for (const Object* o : objects) WriteObject(w, *o);
  w.U32(Crc32(w.out.data(), w.out.size()));
  return std::move(w.out);
}

bool ParseDatabase(const unsigned char* data, size_t size, std::vector<Object>* objects, std::string* error) {
  objects->clear();
  auto fail = [&](const char* why) {
    objects->clear();
    *error = why;
    return false;
  };
  if (!data || size < sizeof(kMagic) + 12) return fail("database file too short");
  if (std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return fail("not a kernel database (bad magic)");
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(data[size - 4 + i]) << (8 * i);
  if (Crc32(data, size - 4) != stored) return fail("database checksum mismatch (truncated or damaged)");

  Reader r(data + sizeof(kMagic), size - sizeof(kMagic) - 4);
  if (r.U32() != kVersion) return fail("unsupported database version");
  uint32_t count = r.Count(16);
  if (!r.ok() || count > kMaxObjects) return fail("bad object count");
  std::set<std::wstring> seen;
  for (uint32_t i = 0; i < count; ++i) {
    Object o;
    const char* why = nullptr;
    if (!ReadObject(r, &o, &why)) return fail(why);
    if (!seen.insert(o.path).second) return fail("object stored twice");
    objects->push_back(std::move(o));
  }
  if (!r.ok()) return fail("truncated database");
  if (r.left() != 0) return fail("trailing bytes after the last object");
  return true;
}

uint32_t DatabaseChecksum(const std::vector<unsigned char>& file) {
  return file.size() >= 4 ? GetU32(file.data() + file.size() - 4) : 0;
}

std::vector<unsigned char> SerializeJournalHeader(uint32_t databaseChecksum) {
  Writer w;
  w.out.insert(w.out.end(), kJournalMagic, kJournalMagic + 8);
  w.U32(databaseChecksum);
  return std::move(w.out);
}

std::vector<unsigned char> SerializeJournalRecord(const std::vector<JournalChange>& changes) {
  Writer body;
  body.U32(static_cast<uint32_t>(changes.size()));
  for (const JournalChange& c : changes) {
    if (c.object) {
      body.U8(kJournalPut);
      WriteObject(body, *c.object);
    } else {
      body.U8(kJournalRemove);
      body.Str(c.path);
    }
  }
  Writer w;
  w.U32(static_cast<uint32_t>(body.out.size()));
  w.U32(Crc32(body.out.data(), body.out.size()));
  w.out.insert(w.out.end(), body.out.begin(), body.out.end());
  return std::move(w.out);
}

JournalResult ReplayJournal(const unsigned char* data, size_t size, uint32_t databaseChecksum,
                            std::vector<Object>* objects, size_t* validEnd, std::string* error) {
  *validEnd = 0;
  if (size < 12 || std::memcmp(data, kJournalMagic, 8) != 0) {
    // An empty or cut header: the journal was being started.
    if (size < 12 && (size == 0 || std::memcmp(data, kJournalMagic, std::min<size_t>(size, 8)) == 0))
      return JournalResult::Stale;
    *error = "not a database journal (bad magic)";
    return JournalResult::Damaged;
  }
  // A journal of an older database file: the file already holds its changes.
  if (GetU32(data + 8) != databaseChecksum) return JournalResult::Stale;
  std::map<std::wstring, size_t> index;
  for (size_t i = 0; i < objects->size(); ++i) index[(*objects)[i].path] = i;
  std::vector<Object> result = *objects;
  size_t pos = 12;
  while (pos < size) {
    // A record cut short or failing its checksum at the end of the file is
    // the one being written when the kernel stopped: it never happened.
    if (size - pos < 8) break;
    const uint32_t length = GetU32(data + pos);
    const uint32_t crc = GetU32(data + pos + 4);
    if (length > size - pos - 8) break;
    const unsigned char* body = data + pos + 8;
    if (Crc32(body, length) != crc) {
      if (pos + 8 + length == size) break;
      *error = "database journal damaged (checksum mismatch)";
      return JournalResult::Damaged;
    }
    Reader r(body, length);
    const uint32_t count = r.Count(5);
    if (!r.ok()) { *error = "database journal: bad record"; return JournalResult::Damaged; }
    for (uint32_t k = 0; k < count; ++k) {
      const uint8_t op = r.U8();
      if (op == kJournalPut) {
        Object o;
        const char* why = nullptr;
        if (!ReadObject(r, &o, &why)) { *error = std::string("database journal: ") + why; return JournalResult::Damaged; }
        auto it = index.find(o.path);
        if (it != index.end()) {
          result[it->second] = std::move(o);
        } else {
          index[o.path] = result.size();
          result.push_back(std::move(o));
        }
      } else if (op == kJournalRemove) {
        std::wstring path = r.Str();
        if (!r.ok() || path.empty()) { *error = "database journal: bad removal"; return JournalResult::Damaged; }
        auto it = index.find(path);
        if (it != index.end()) {
          result[it->second].path.clear(); // dropped below
          index.erase(it);
        }
      } else {
        *error = "database journal: unknown entry";
        return JournalResult::Damaged;
      }
    }
    if (!r.ok() || r.left() != 0) { *error = "database journal: bad record"; return JournalResult::Damaged; }
    pos += 8 + length;
    *validEnd = pos;
  }
  if (*validEnd == 0) *validEnd = 12;
  objects->clear();
  for (Object& o : result)
    if (!o.path.empty()) objects->push_back(std::move(o));
  return JournalResult::Applied;
}

bool AppendToJournal(const std::string& path, size_t validEnd, const std::vector<unsigned char>& bytes,
                     std::string* error) {
  const bool create = validEnd == 0;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT | O_TRUNC : 0), 0644);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // What lies past the last whole record (a record cut short) goes first.
  if (ok && static_cast<size_t>(st.st_size) != validEnd) ok = ::ftruncate(fd, static_cast<off_t>(validEnd)) == 0;
  size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(validEnd + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok) ok = ::fdatasync(fd) == 0;
  if (!ok) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    if (::ftruncate(fd, static_cast<off_t>(validEnd)) != 0) {
      // Left as it is: the reader ignores a record cut short at the end.
    }
  }
  ::close(fd);
  if (ok && create) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, std::max<size_t>(slash, 1));
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return ok;
}

bool WriteFileAtomic(const std::string& path, const std::vector<unsigned char>& bytes, std::string* error) {
  return fileio::WriteFileReplacing(path, bytes, error);
}

} // namespace standin
} // namespace zeph
