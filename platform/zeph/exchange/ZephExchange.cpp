#include "exchange/ZephExchange.h"
#include "store/ZephCLocale.h"
#include "compute/ZephCompute.h"
#include "store/ZephConfig.h"
#include "store/ZephFileIO.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

namespace zeph {
namespace standin {

namespace {

// --- text helpers ------------------------------------------------------------

// Where the line that starts at pos ends (its last character's successor),
// and in *next where the line after it starts (npos past the last line). LF,
// CRLF and a lone CR each end a line: old Mac editors write CR alone, and a
// file of theirs is one long line with a control character in it otherwise.
size_t LineEndAt(std::string_view text, size_t pos, size_t* next) {
  const size_t end = text.find_first_of("\r\n", pos);
  if (end == std::string_view::npos) {
    *next = std::string_view::npos;
    return text.size();
  }
  *next = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
  return end;
}

std::string Fail(int line, const std::string& what) {
  return line > 0 ? "line " + std::to_string(line) + ": " + what : what;
}

std::string TooMany(const char* what) {
  return std::string("more than ") + std::to_string(ZEPH_MAX_ITEM_POINTS) + " " + what;
}

// Splits text into lines (LF, CRLF or CR); refuses NUL bytes. A UTF-8 byte
// order mark, which editors on Windows put before the text, is not part of
// the first line.
bool Lines(const std::string& text, std::vector<std::string>* lines, std::string* error) {
  if (text.find('\0') != std::string::npos) {
    *error = "the file holds NUL bytes (not a text file)";
    return false;
  }
  size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (pos <= text.size()) {
    size_t next = 0;
    const size_t end = LineEndAt(text, pos, &next);
    lines->push_back(text.substr(pos, end - pos));
    if (next == std::string::npos) break;
    pos = next;
  }
  return true;
}

bool Blank(std::string_view l) {
  for (char c : l) {
    if (c == '#') return true;
    if (c != ' ' && c != '\t') return false;
  }
  return true;
}

// One token of a line, pointing into it: a bare word, or the inside of a
// "quoted" text as written (escapes not yet resolved).
struct sTextToken {
  std::string_view raw;
  bool quoted = false;
  bool escaped = false; // the quoted text holds escapes
};

// Whitespace-separated tokens; "quoted" tokens with \" \\ \n \r \t escapes.
// *out is cleared first; its capacity is kept for the next line.
bool TokenViews(std::string_view l, std::vector<sTextToken>* out, std::string* why) {
  out->clear();
  size_t i = 0;
  while (i < l.size()) {
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) ++i;
    if (i >= l.size()) break;
    sTextToken t;
    if (l[i] == '"') {
      const size_t from = ++i;
      bool closed = false;
      while (i < l.size()) {
        const char c = l[i++];
        if (c == '"') { closed = true; break; }
        if (c == '\\') {
          if (i >= l.size()) break;
          const char e = l[i++];
          if (e != 'n' && e != 't' && e != 'r' && e != '"' && e != '\\') { *why = "unknown escape in a quoted text"; return false; }
          t.escaped = true;
        }
      }
      if (!closed) { *why = "unterminated quoted text"; return false; }
      if (i < l.size() && l[i] != ' ' && l[i] != '\t') { *why = "text after a closing quote"; return false; }
      t.raw = l.substr(from, i - 1 - from);
      t.quoted = true;
    } else {
      const size_t from = i;
      while (i < l.size() && l[i] != ' ' && l[i] != '\t') {
        if (static_cast<unsigned char>(l[i]) < 0x20 || l[i] == 0x7F) { *why = "control character outside quotes"; return false; }
        ++i;
      }
      t.raw = l.substr(from, i - from);
    }
    out->push_back(t);
  }
  return true;
}

// The text of a quoted token with its escapes resolved (checked by TokenViews).
std::string Unescape(std::string_view raw) {
  std::string t;
  t.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') { t += raw[i]; continue; }
    const char e = raw[++i];
    t += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
  }
  return t;
}

// The tokens as strings; a quoted token is marked by a leading \x01.
bool Tokens(const std::string& l, std::vector<std::string>* out, std::string* why) {
  std::vector<sTextToken> views;
  if (!TokenViews(l, &views, why)) return false;
  for (const sTextToken& t : views)
    out->push_back(t.quoted ? "\x01" + (t.escaped ? Unescape(t.raw) : std::string(t.raw)) : std::string(t.raw));
  return true;
}

bool IsQuoted(const std::string& t) { return !t.empty() && t[0] == '\x01'; }
std::string Unquote(const std::string& t) { return IsQuoted(t) ? t.substr(1) : t; }

std::string Quote(const std::string& s) {
  std::string r = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') { r += '\\'; r += c; }
    else if (c == '\n') r += "\\n";
    else if (c == '\t') r += "\\t";
    else if (c == '\r') r += "\\r";
    else r += c;
  }
  return r + "\"";
}

bool ParseDouble(std::string_view t, double* v) {
  if (t.empty() || t[0] == '\x01' || t.size() > 64) return false;
  if (t == "undefined") { *v = ZEPH_UNDEFINED_DOUBLE; return true; }
  // Decimals only: no hexadecimal, "inf" or "nan" spellings.
  for (char c : t)
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'))
      return false;
  const char* b = t.data();
  const char* e = b + t.size();
  double d = 0;
  if (*b != '+') {
    const auto got = std::from_chars(b, e, d);
    if (got.ec == std::errc()) {
      if (got.ptr != e || !std::isfinite(d)) return false;
      *v = d;
      return true;
    }
    if (got.ec != std::errc::result_out_of_range) return false;
  }
  // A leading '+', or a value out of range: strtod reads values below the
  // normal range as the subnormal or zero they round to (as written); only
  // an overflow is refused.
  const std::string s(t);
  char* end = nullptr;
  const ZephCLocale dot;
  d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return false;
  *v = d;
  return true;
}

bool ParseInt64(std::string_view t, long long* v) {
  if (t.empty() || t[0] == '\x01' || t.size() > 24) return false;
  for (size_t k = 0; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k])) && !(k == 0 && (t[k] == '-' || t[k] == '+'))) return false;
  if (t[0] == '+') t.remove_prefix(1);
  long long x = 0;
  const auto got = std::from_chars(t.data(), t.data() + t.size(), x);
  if (got.ec != std::errc() || got.ptr != t.data() + t.size()) return false;
  *v = x;
  return true;
}

bool ParseInt(std::string_view t, int* v) {
  long long x;
  if (!ParseInt64(t, &x) || x < INT32_MIN || x > INT32_MAX) return false;
  *v = static_cast<int>(x);
  return true;
}

bool ParseFlag(std::string_view t, bool* v) {
  if (t == "1" || t == "true") { *v = true; return true; }
  if (t == "0" || t == "false") { *v = false; return true; }
  return false;
}

// As printf's %.17g in the C locale: every double reads back to itself.
void AppendDouble(std::string* out, double d) {
  if (d == ZEPH_UNDEFINED_DOUBLE) { *out += "undefined"; return; }
  char buf[40];
  const auto got = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  out->append(buf, got.ptr);
}

std::string FormatDouble(double d) {
  std::string s;
  AppendDouble(&s, d);
  return s;
}

template <typename Int> void AppendInt(std::string* out, Int v) {
  char buf[24];
  const auto got = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, got.ptr);
}

bool Text(const std::string& t, std::wstring* w) { return Utf8ToWide(Unquote(t), w); }

// A name token: quoted, or a bare word.
std::string NameToken(const std::wstring& name) {
  std::string u = WideToUtf8(name);
  bool bare = !u.empty() && u[0] != '#' && u[0] != '"';
  for (char c : u)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ' ' || c == '"' || c == '\\' || c == ';') bare = false;
  return bare ? u : Quote(u);
}

bool IsUndef(double d) { return d == ZEPH_UNDEFINED_DOUBLE; }

} // namespace

// --- UTF-8 -------------------------------------------------------------------

bool Utf8ToWide(std::string_view in, std::wstring* out) {
  std::wstring w;
  w.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned cp;
    int extra;
    if (c < 0x80) { cp = c; extra = 0; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
    else return false;
    if (extra > 0 && i + static_cast<size_t>(extra) >= in.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static const unsigned minOf[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < minOf[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0) return false;
    w += static_cast<wchar_t>(cp);
    i += 1 + extra;
  }
  *out = std::move(w);
  return true;
}

std::string WideToUtf8(const std::wstring& in) {
  std::string s;
  for (wchar_t wc : in) {
    unsigned cp = static_cast<unsigned>(wc);
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) s += static_cast<char>(cp);
    else if (cp < 0x800) { s += static_cast<char>(0xC0 | (cp >> 6)); s += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12)); s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18)); s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F)); s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return s;
}

// --- object points ---------------------------------------------------------------

bool ParsePointsFile(const std::string& text, int format, std::vector<PointRecord>* points, std::string* error) {
  if (format < kFormatOBC || format > kFormatQLF) { *error = "unknown point file format"; return false; }
  std::vector<std::string> lines;
  if (!Lines(text, &lines, error)) return false;
  std::vector<PointRecord> out;
  std::set<int> numbers;
  int nextNumber = 1;
  for (size_t n = 0; n < lines.size(); ++n) {
    const int ln = static_cast<int>(n + 1);
    if (Blank(lines[n])) continue;
    std::vector<std::string> t;
    std::string why;
    if (format == kFormatQLF) {
      // Blanks around a field are padding; a blank inside one stays, so
      // "12.5 3" is refused as a bad number rather than read as 12.53.
      const std::string_view l = lines[n];
      for (size_t from = 0;;) {
        const size_t semi = std::min(l.find(';', from), l.size());
        std::string_view field = l.substr(from, semi - from);
        while (!field.empty() && (field.front() == ' ' || field.front() == '\t')) field.remove_prefix(1);
        while (!field.empty() && (field.back() == ' ' || field.back() == '\t')) field.remove_suffix(1);
        t.emplace_back(field);
        if (semi == l.size()) break;
        from = semi + 1;
      }
    } else if (!Tokens(lines[n], &t, &why)) {
      *error = Fail(ln, why);
      return false;
    }
    if (t.size() != 4 && t.size() != 7) {
      *error = Fail(ln, "expected 4 or 7 fields, found " + std::to_string(t.size()));
      return false;
    }
    PointRecord p;
    if (format == kFormatOCN) {
      // A spreadsheet saved in a Windows code page writes names that are
      // no UTF-8: said as such, not as a bad name.
      if (!Text(t[0], &p.name)) { *error = Fail(ln, "the point name is not UTF-8 text"); return false; }
      if (p.name.empty()) { *error = Fail(ln, "bad point name"); return false; }
      int asNumber;
      // A name that reads as a number is that point's number.
      p.number = ParseInt(Unquote(t[0]), &asNumber) && asNumber > 0 ? asNumber : 0;
    } else if (!ParseInt(t[0], &p.number) || p.number <= 0) {
      *error = Fail(ln, "bad point number '" + Unquote(t[0]) + "'");
      return false;
    }
    double* v[6] = {&p.x, &p.y, &p.z, &p.sx, &p.sy, &p.sz};
    for (size_t k = 1; k < t.size(); ++k)
      if (!ParseDouble(t[k], v[k - 1]) || (k <= 3 && IsUndef(*v[k - 1]))) {
        *error = Fail(ln, "bad number '" + Unquote(t[k]) + "'");
        return false;
      }
    if (out.size() >= ZEPH_MAX_ITEM_POINTS) { *error = Fail(ln, TooMany("points")); return false; }
    out.push_back(std::move(p));
  }
  // OCN names that are not numbers get the next free numbers.
  for (auto& p : out)
    if (p.number > 0 && !numbers.insert(p.number).second) {
      *error = "point number " + std::to_string(p.number) + " appears twice";
      return false;
    }
  for (auto& p : out)
    if (p.number == 0) {
      while (numbers.count(nextNumber)) ++nextNumber;
      p.number = nextNumber;
      numbers.insert(nextNumber);
    }
  *points = std::move(out);
  return true;
}

std::string WritePointsFile(const std::vector<PointRecord>& points, int format) {
  std::string s;
  for (const auto& p : points) {
    std::vector<std::string> f;
    if (format == kFormatOCN) f.push_back(NameToken(p.name.empty() ? std::to_wstring(p.number) : p.name));
    else f.push_back(std::to_string(p.number));
    for (double d : {p.x, p.y, p.z}) f.push_back(FormatDouble(d));
    if (!IsUndef(p.sx) || !IsUndef(p.sy) || !IsUndef(p.sz))
      for (double d : {p.sx, p.sy, p.sz}) f.push_back(FormatDouble(d));
    for (size_t k = 0; k < f.size(); ++k) s += (k ? (format == kFormatQLF ? ";" : " ") : "") + f[k];
    s += "\n";
  }
  return s;
}

// --- scale bars ----------------------------------------------------------------

bool ParseScaleFile(const std::string& text, std::vector<ScaleRecord>* scales, std::string* error) {
  std::vector<std::string> lines;
  if (!Lines(text, &lines, error)) return false;
  std::vector<ScaleRecord> out;
  for (size_t n = 0; n < lines.size(); ++n) {
    const int ln = static_cast<int>(n + 1);
    if (Blank(lines[n])) continue;
    std::vector<std::string> t;
    std::string why;
    if (!Tokens(lines[n], &t, &why)) { *error = Fail(ln, why); return false; }
    if (t.size() != 4 && t.size() != 5) {
      *error = Fail(ln, "expected: name point1 point2 distance [nearby]");
      return false;
    }
    ScaleRecord r;
    if (!Text(t[0], &r.name) || r.name.empty()) { *error = Fail(ln, "bad scale name"); return false; }
    if (!ParseInt(t[1], &r.point1) || !ParseInt(t[2], &r.point2) || r.point1 <= 0 || r.point2 <= 0) {
      *error = Fail(ln, "bad point number");
      return false;
    }
    if (r.point1 == r.point2) { *error = Fail(ln, "a scale bar needs two different points"); return false; }
    if (!ParseDouble(t[3], &r.distance) || IsUndef(r.distance) || r.distance <= 0) {
      *error = Fail(ln, "bad distance '" + Unquote(t[3]) + "'");
      return false;
    }
    if (t.size() == 5 && !ParseFlag(t[4], &r.nearby)) { *error = Fail(ln, "bad nearby flag"); return false; }
    if (out.size() >= ZEPH_MAX_ITEM_POINTS) { *error = Fail(ln, TooMany("scale bars")); return false; }
    out.push_back(std::move(r));
  }
  *scales = std::move(out);
  return true;
}

std::string WriteScaleFile(const std::vector<ScaleRecord>& scales) {
  std::string s = "# name point1 point2 distance[mm] nearby\n";
  for (const auto& r : scales)
    s += NameToken(r.name) + " " + std::to_string(r.point1) + " " + std::to_string(r.point2) + " " +
         FormatDouble(r.distance) + " " + (r.nearby ? "1" : "0") + "\n";
  return s;
}

// --- poses -------------------------------------------------------------------------

bool ParseEorFile(const std::string& text, std::vector<PoseRecord>* poses, std::string* error) {
  std::vector<std::string> lines;
  if (!Lines(text, &lines, error)) return false;
  std::vector<PoseRecord> out;
  for (size_t n = 0; n < lines.size(); ++n) {
    const int ln = static_cast<int>(n + 1);
    if (Blank(lines[n])) continue;
    std::vector<std::string> t;
    std::string why;
    if (!Tokens(lines[n], &t, &why)) { *error = Fail(ln, why); return false; }
    if (t.size() != 7 && t.size() != 8) {
      *error = Fail(ln, "expected: number X Y Z omega phi kappa [name]");
      return false;
    }
    PoseRecord p;
    if (!ParseInt(t[0], &p.number)) { *error = Fail(ln, "bad number"); return false; }
    double* v[6] = {&p.x, &p.y, &p.z, &p.omega, &p.phi, &p.kappa};
    for (int k = 0; k < 6; ++k)
      if (!ParseDouble(t[k + 1], v[k]) || IsUndef(*v[k])) { *error = Fail(ln, "bad value"); return false; }
    if (t.size() == 8 && !Text(t[7], &p.name)) { *error = Fail(ln, "bad name"); return false; }
    if (out.size() >= ZEPH_MAX_ITEM_POINTS) { *error = Fail(ln, TooMany("poses")); return false; }
    out.push_back(std::move(p));
  }
  *poses = std::move(out);
  return true;
}

std::string WriteEorFile(const std::vector<PoseRecord>& poses) {
  std::string s = "# number X Y Z [mm] omega phi kappa [rad] name\n";
  for (const auto& p : poses) {
    s += std::to_string(p.number);
    for (double d : {p.x, p.y, p.z, p.omega, p.phi, p.kappa}) s += " " + FormatDouble(d);
    if (!p.name.empty()) s += " " + Quote(WideToUtf8(p.name));
    s += "\n";
  }
  return s;
}

// --- cameras -----------------------------------------------------------------------

namespace {
struct IorKey { const char* key; int column; int type; };
const IorKey kIorKeys[] = {
    {"name", 0, ZEPH_TYPE_WSTRING}, {"description", 1, ZEPH_TYPE_WSTRING}, {"type", 4, ZEPH_TYPE_INT},
    {"resolution_x", 5, ZEPH_TYPE_INT}, {"resolution_y", 6, ZEPH_TYPE_INT},
    {"sensor_width", 7, ZEPH_TYPE_DOUBLE}, {"sensor_height", 8, ZEPH_TYPE_DOUBLE},
    {"lock_ck", 9, ZEPH_TYPE_FLAG}, {"ck", 10, ZEPH_TYPE_DOUBLE}, {"pp_variant", 11, ZEPH_TYPE_FLAG},
    {"lock_xh", 12, ZEPH_TYPE_FLAG}, {"xh", 13, ZEPH_TYPE_DOUBLE}, {"lock_yh", 14, ZEPH_TYPE_FLAG},
    {"yh", 15, ZEPH_TYPE_DOUBLE}, {"lock_a1", 16, ZEPH_TYPE_FLAG}, {"a1", 17, ZEPH_TYPE_DOUBLE},
    {"lock_a2", 18, ZEPH_TYPE_FLAG}, {"a2", 19, ZEPH_TYPE_DOUBLE}, {"lock_a3", 20, ZEPH_TYPE_FLAG},
    {"a3", 21, ZEPH_TYPE_DOUBLE}, {"lock_b1", 22, ZEPH_TYPE_FLAG}, {"b1", 23, ZEPH_TYPE_DOUBLE},
    {"lock_b2", 24, ZEPH_TYPE_FLAG}, {"b2", 25, ZEPH_TYPE_DOUBLE}, {"lock_c1", 26, ZEPH_TYPE_FLAG},
    {"c1", 27, ZEPH_TYPE_DOUBLE}, {"lock_c2", 28, ZEPH_TYPE_FLAG}, {"c2", 29, ZEPH_TYPE_DOUBLE},
    {"transfer_mode", 30, ZEPH_TYPE_INT}, {"transfer_folder", 31, ZEPH_TYPE_WSTRING},
    {"camera_id", 32, ZEPH_TYPE_WSTRING}};
constexpr const char* kIorHeader = "ZEPH-IOR 1";
} // namespace

bool ParseIorFile(const std::string& text, Row* camera, std::string* error) {
  std::vector<std::string> lines;
  if (!Lines(text, &lines, error)) return false;
  const PageSchema* page = FindPage(ObjectType::Camera, ZEPH_KIND_CAMERA, ZEPH_PAGE_CAMERA_DEFAULT);
  Row row = page->initialRows[0];
  std::set<std::string> seen;
  bool header = false;
  for (size_t n = 0; n < lines.size(); ++n) {
    const int ln = static_cast<int>(n + 1);
    if (Blank(lines[n])) continue;
    if (!header) {
      // Spaces an editor leaves after the header are not part of it.
      if (lines[n].substr(0, lines[n].find_last_not_of(" \t") + 1) != kIorHeader) { *error = Fail(ln, "not a camera file (first line must be ZEPH-IOR 1)"); return false; }
      header = true;
      continue;
    }
    size_t eq = lines[n].find('=');
    if (eq == std::string::npos) { *error = Fail(ln, "expected key = value"); return false; }
    std::vector<std::string> k, v;
    std::string why;
    if (!Tokens(lines[n].substr(0, eq), &k, &why) || k.size() != 1 || IsQuoted(k[0])) {
      *error = Fail(ln, "bad key");
      return false;
    }
    if (!Tokens(lines[n].substr(eq + 1), &v, &why) || v.size() != 1) {
      *error = Fail(ln, why.empty() ? "expected one value" : why);
      return false;
    }
    const IorKey* key = nullptr;
    for (const auto& c : kIorKeys)
      if (k[0] == c.key) key = &c;
    if (!key) { *error = Fail(ln, "unknown key '" + k[0] + "'"); return false; }
    if (!seen.insert(k[0]).second) { *error = Fail(ln, "key '" + k[0] + "' given twice"); return false; }
    Cell& cell = row[key->column];
    bool ok = false;
    switch (key->type) {
      case ZEPH_TYPE_WSTRING: {
        std::wstring w;
        if (IsQuoted(v[0]) && !Text(v[0], &w)) { *error = Fail(ln, "the value of '" + k[0] + "' is not UTF-8 text"); return false; }
        ok = IsQuoted(v[0]);
        if (!ok) { *error = Fail(ln, "bad value for '" + k[0] + "' (a text goes in double quotes)"); return false; }
        cell = w;
        break;
      }
      case ZEPH_TYPE_INT: { int x = 0; ok = ParseInt(v[0], &x); cell = x; break; }
      case ZEPH_TYPE_DOUBLE: { double x = 0; ok = ParseDouble(v[0], &x); cell = x; break; }
      case ZEPH_TYPE_FLAG: { bool x = false; ok = ParseFlag(v[0], &x); cell = x; break; }
      default: break;
    }
    if (!ok) { *error = Fail(ln, "bad value for '" + k[0] + "'"); return false; }
  }
  if (!header) { *error = "empty camera file"; return false; }
  for (const char* must : {"name", "resolution_x", "resolution_y", "ck"})
    if (!seen.count(must)) { *error = std::string("camera file lacks '") + must + "'"; return false; }
  if (row[5].Get<int>() <= 0 || row[6].Get<int>() <= 0) { *error = "resolution must be positive"; return false; }
  *camera = std::move(row);
  return true;
}

std::string WriteIorFile(const Row& camera) {
  std::string s = std::string(kIorHeader) + "\n";
  for (const auto& k : kIorKeys) {
    if (static_cast<size_t>(k.column) >= camera.size()) continue;
    const Cell& c = camera[k.column];
    if (c.Holds<std::monostate>()) continue;
    std::string v;
    if (const int* n = c.GetIf<int>())
      v = std::to_string(*n);
    else if (const double* d = c.GetIf<double>())
      v = FormatDouble(*d);
    else if (const bool* b = c.GetIf<bool>())
      v = *b ? "1" : "0";
    else if (const std::wstring* w = c.GetIf<std::wstring>())
      v = Quote(WideToUtf8(*w));
    else
      continue;
    s += std::string(k.key) + " = " + v + "\n";
  }
  return s;
}

// --- whole objects -----------------------------------------------------------------

namespace {

// --- blobs ---------------------------------------------------------------------------
// Written as "Z:<bytes>,<base64 of the zlib stream>" (images are the bulk of
// a project file); files of older kernels hold "B:<hex>", which still reads.

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// What one blob and all the blobs of one file may unpack to.
constexpr size_t kMaxBlobBytes = size_t(1) << 30;
constexpr size_t kMaxBlobBytesPerFile = size_t(2) << 30;

std::string Base64(const unsigned char* p, size_t n) {
  std::string r;
  r.reserve((n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < n; i += 3) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    for (int k = 18; k >= 0; k -= 6) r += kBase64[(v >> k) & 63];
  }
  if (i < n) {
    const uint32_t v = (uint32_t(p[i]) << 16) | (i + 1 < n ? uint32_t(p[i + 1]) << 8 : 0);
    r += kBase64[(v >> 18) & 63];
    r += kBase64[(v >> 12) & 63];
    r += i + 1 < n ? kBase64[(v >> 6) & 63] : '=';
    r += '=';
  }
  return r;
}

// Strict: whole groups of four, padding only at the end.
bool FromBase64(std::string_view s, std::vector<unsigned char>* out) {
  static const std::array<signed char, 256> value = [] {
    std::array<signed char, 256> t;
    t.fill(-1);
    for (int k = 0; k < 64; ++k) t[static_cast<unsigned char>(kBase64[k])] = static_cast<signed char>(k);
    return t;
  }();
  if (s.size() % 4 != 0) return false;
  out->clear();
  out->reserve(s.size() / 4 * 3);
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2) { v[k] = 0; ++pad; continue; }
      if (pad) return false;
      v[k] = value[static_cast<unsigned char>(c)];
      if (v[k] < 0) return false;
    }
    const uint32_t x = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
    if ((pad == 1 && (x & 0xFF) != 0) || (pad == 2 && (x & 0xFFFF) != 0)) return false; // one spelling per value
    out->push_back(static_cast<unsigned char>(x >> 16));
    if (pad < 2) out->push_back(static_cast<unsigned char>(x >> 8));
    if (pad < 1) out->push_back(static_cast<unsigned char>(x));
  }
  return true;
}

// The deflate level of the images: on photographs (sensor noise over a dark
// background) libdeflate's level 3 makes streams a few per cent smaller
// than zlib's level 6 did (the size project files had), in about a ninth
// of its time; its levels 1 and 2 come out larger than before.
constexpr int kBlobLevel = 3;

// A blob cell's text, "Z:<bytes>,<base64 of the zlib stream>"; empty when
// the stream could not be made (no memory).
std::string PackBlobOrThrow(libdeflate_compressor* compressor, const std::vector<unsigned char>& v) {
  std::vector<unsigned char> z;
  size_t packed = 0;
  if (compressor) {
    z.resize(libdeflate_zlib_compress_bound(compressor, v.size()));
    packed = libdeflate_zlib_compress(compressor, v.data(), v.size(), z.data(), z.size());
  }
  if (packed == 0) {
    uLongf bound = compressBound(static_cast<uLong>(v.size()));
    z.resize(bound);
    if (compress2(z.data(), &bound, v.data(), static_cast<uLong>(v.size()), kBlobLevel) != Z_OK) return std::string();
    packed = bound;
  }
  std::string cell = "Z:";
  AppendInt(&cell, v.size());
  cell += ',';
  cell += Base64(z.data(), packed);
  return cell;
}

// The same, run by the packing threads too: no memory for an image's
// stream loses that image (the file's writer says so), never the process.
std::string PackBlob(libdeflate_compressor* compressor, const std::vector<unsigned char>& v) {
  try {
    return PackBlobOrThrow(compressor, v);
  } catch (const std::bad_alloc&) {
    return std::string();
  }
}

constexpr size_t kBlobBytesForThreads = size_t(256) << 10;

struct sCompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
using tCompressor = std::unique_ptr<libdeflate_compressor, sCompressorFree>;

// Packs the blobs of a file side by side on the cores the process may use,
// a few ahead of the writer, which takes them in their order: the images of
// a project are most of its file and of the time writing it takes. Without
// threads the writer packs each as it comes.
class cBlobPacker {
 public:
  explicit cBlobPacker(std::vector<const std::vector<unsigned char>*> blobs)
      : m_blobs(std::move(blobs)), m_cells(m_blobs.size()), m_ready(m_blobs.size(), 0) {
    size_t bytes = 0;
    for (const auto* b : m_blobs) bytes += b->size();
    // A few small blobs (a component's pictures) are not worth a thread.
    const unsigned workers = m_blobs.size() < 2 || bytes < kBlobBytesForThreads
                                 ? 0u
                                 : std::min<unsigned>(compute::ZephUsableCores(), static_cast<unsigned>(m_blobs.size()));
    // Packed blobs wait for the writer; this many at most are ahead of it.
    m_window = 2 * std::max(workers, 1u);
    for (unsigned w = 0; w < workers && workers > 1; ++w) {
      try {
        m_threads.emplace_back([this] { Work(); });
      } catch (const std::system_error&) {
        break; // fewer threads, or none: the writer packs what is left
      }
    }
  }

  ~cBlobPacker() {
    {
      std::lock_guard<std::mutex> g(m_lock);
      m_stop = true;
    }
    m_changed.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  // The cell text of the next blob in the file's order; false when it could
  // not be packed.
  bool Next(std::string* out) {
    const size_t k = m_taken;
    if (k >= m_blobs.size()) return false;
    std::unique_lock<std::mutex> g(m_lock);
    if (k >= m_next) {
      // Not begun by a worker (or none runs): packed here.
      m_next = k + 1;
      g.unlock();
      if (!m_compressor) m_compressor.reset(libdeflate_alloc_compressor(kBlobLevel));
      *out = PackBlob(m_compressor.get(), *m_blobs[k]);
      g.lock();
    } else {
      m_changed.wait(g, [&] { return m_ready[k] != 0; });
      *out = std::move(m_cells[k]);
      m_cells[k] = std::string();
    }
    m_taken = k + 1;
    g.unlock();
    m_changed.notify_all();
    return !out->empty();
  }

 private:
  void Work() {
    tCompressor compressor(libdeflate_alloc_compressor(kBlobLevel));
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
      m_changed.wait(g, [&] { return m_stop || m_next >= m_blobs.size() || m_next < m_taken + m_window; });
      if (m_stop || m_next >= m_blobs.size()) return;
      const size_t k = m_next++;
      g.unlock();
      std::string cell = PackBlob(compressor.get(), *m_blobs[k]);
      g.lock();
      m_cells[k] = std::move(cell);
      m_ready[k] = 1;
      m_changed.notify_all();
    }
  }

  std::vector<const std::vector<unsigned char>*> m_blobs;
  std::vector<std::string> m_cells;
  std::vector<char> m_ready;
  size_t m_window = 2;
  size_t m_next = 0;  // the next blob a worker begins (guarded)
  size_t m_taken = 0; // blobs the writer took (the writer changes it, under the lock)
  bool m_stop = false;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::thread> m_threads;
  tCompressor m_compressor; // the writer's own, when it packs
};

// Reads a blob cell's value (after "B:" or "Z:"); *budget is what the file
// may still unpack.
bool ReadBlob(char tag, std::string_view v, size_t* budget, std::vector<unsigned char>* out) {
  if (tag == 'B') {
    if (v.size() % 2 || v.size() / 2 > *budget) return false;
    auto nibble = [](char c) {
      return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    std::vector<unsigned char> b(v.size() / 2);
    for (size_t p = 0; p < b.size(); ++p) {
      const int hi = nibble(v[2 * p]), lo = nibble(v[2 * p + 1]);
      if (hi < 0 || lo < 0) return false;
      b[p] = static_cast<unsigned char>(hi * 16 + lo);
    }
    *budget -= b.size();
    *out = std::move(b);
    return true;
  }
  const size_t comma = v.find(',');
  long long n = -1;
  if (comma == std::string_view::npos || !ParseInt64(v.substr(0, comma), &n) || n < 0 ||
      static_cast<unsigned long long>(n) > std::min(kMaxBlobBytes, *budget))
    return false;
  std::vector<unsigned char> z;
  if (!FromBase64(v.substr(comma + 1), &z)) return false;
  std::vector<unsigned char> b(static_cast<size_t>(n));
  uLongf got = static_cast<uLongf>(n);
  // The stated size bounds what the stream may unpack to.
  if (uncompress(b.data(), &got, z.data(), static_cast<uLong>(z.size())) != Z_OK || got != static_cast<uLongf>(n))
    return false;
  *budget -= b.size();
  *out = std::move(b);
  return true;
}

constexpr std::string_view kObjectsHeader = "ZEPH-OBJECTS 1";

// `blobs` gives the blob cells' text (in the order they are appended); a
// blob it cannot pack is written empty ("-") and *lost set.
void AppendCell(std::string* out, const Cell& c, cBlobPacker* blobs, bool* lost) {
  c.Visit(CellVisitor{
                 [&](std::monostate) { *out += '-'; },
                 [&](int v) { *out += "i:"; AppendInt(out, v); },
                 [&](double v) { *out += "d:"; AppendDouble(out, v); },
                 [&](long long v) { *out += "L:"; AppendInt(out, v); },
                 [&](bool v) { *out += v ? "f:1" : "f:0"; },
                 [&](const std::wstring& v) { *out += "s: "; *out += Quote(WideToUtf8(v)); },
                 [&](const std::vector<int>& v) {
                   *out += "I:";
                   AppendInt(out, v.size());
                   for (int x : v) { *out += ','; AppendInt(out, x); }
                 },
                 [&](const std::vector<double>& v) {
                   *out += "D:";
                   AppendInt(out, v.size());
                   for (double x : v) { *out += ','; AppendDouble(out, x); }
                 },
                 [&](const std::vector<std::wstring>& v) {
                   // The count, then one quoted token per element.
                   *out += "S:";
                   AppendInt(out, v.size());
                   for (const auto& s : v) { *out += ' '; *out += Quote(WideToUtf8(s)); }
                 },
                 [&](const std::vector<unsigned char>&) {
                   std::string cell;
                   if (blobs->Next(&cell)) {
                     *out += cell;
                   } else {
                     *out += '-';
                     *lost = true;
                   }
                 },
             });
}

bool TokenText(const sTextToken& t, std::wstring* w) {
  return t.quoted && (t.escaped ? Utf8ToWide(Unescape(t.raw), w) : Utf8ToWide(t.raw, w));
}

// Reads the comma-separated numbers of a list cell ("<count>,<x>,<x>...").
template <typename T, typename Parse> bool ReadNumberList(std::string_view v, Parse parse, std::vector<T>* xs) {
  size_t comma = v.find(',');
  long long n;
  if (!ParseInt64(v.substr(0, comma), &n) || n < 0) return false;
  // Each element takes at least two characters (its comma and a digit).
  if (static_cast<unsigned long long>(n) > v.size() / 2) return false;
  xs->reserve(static_cast<size_t>(n));
  while (comma != std::string_view::npos) {
    const size_t from = comma + 1;
    comma = v.find(',', from);
    T x;
    if (!parse(v.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from), &x)) return false;
    xs->push_back(x);
  }
  return xs->size() == static_cast<size_t>(n);
}

// Reads one cell starting at token k (string lists take further tokens).
bool ReadCell(const std::vector<sTextToken>& t, size_t* k, int type, size_t* blobBudget, Cell* out) {
  const sTextToken& tok = t[*k];
  ++*k;
  if (!tok.quoted && tok.raw == "-") { *out = std::monostate{}; return true; }
  if (tok.quoted || tok.raw.size() < 2 || tok.raw[1] != ':') return false;
  const char tag = tok.raw[0];
  const std::string_view v = tok.raw.substr(2);
  switch (tag) {
    case 'i': { int x; if (type != ZEPH_TYPE_INT || !ParseInt(v, &x)) return false; *out = x; return true; }
    case 'd': { double x; if (type != ZEPH_TYPE_DOUBLE || !ParseDouble(v, &x)) return false; *out = x; return true; }
    case 'L': { long long x; if (type != ZEPH_TYPE_INT64 || !ParseInt64(v, &x)) return false; *out = x; return true; }
    case 'f': { bool x; if (type != ZEPH_TYPE_FLAG || !ParseFlag(v, &x)) return false; *out = x; return true; }
    case 's': {
      // "s:" is followed by a quoted token of its own.
      if (type != ZEPH_TYPE_WSTRING || !v.empty() || *k >= t.size()) return false;
      std::wstring w;
      if (!TokenText(t[*k], &w)) return false;
      ++*k;
      *out = std::move(w);
      return true;
    }
    case 'I': {
      std::vector<int> xs;
      if (type != ZEPH_TYPE_INT_LIST || !ReadNumberList(v, ParseInt, &xs)) return false;
      *out = std::move(xs);
      return true;
    }
    case 'D': {
      std::vector<double> xs;
      if (type != ZEPH_TYPE_DOUBLE_LIST || !ReadNumberList(v, ParseDouble, &xs)) return false;
      *out = std::move(xs);
      return true;
    }
    case 'S': {
      long long n;
      if (type != ZEPH_TYPE_WSTRING_LIST || !ParseInt64(v, &n) || n < 0 || static_cast<size_t>(n) > t.size() - *k)
        return false;
      std::vector<std::wstring> xs;
      xs.reserve(static_cast<size_t>(n));
      for (long long e = 0; e < n; ++e) {
        std::wstring w;
        if (!TokenText(t[*k], &w)) return false;
        ++*k;
        xs.push_back(std::move(w));
      }
      *out = std::move(xs);
      return true;
    }
    case 'B': case 'Z': {
      std::vector<unsigned char> b;
      if (type != ZEPH_TYPE_BLOB || !ReadBlob(tag, v, blobBudget, &b)) return false;
      *out = std::move(b);
      return true;
    }
    default: return false;
  }
}

// The lines of a text one at a time (LF, CRLF or CR), numbered from 1,
// without copying them.
class cLineCursor {
 public:
  explicit cLineCursor(std::string_view text) : m_text(text) {}
  bool AtEnd() const { return m_pos > m_text.size(); }
  int Number() const { return m_number; }
  // The next line; false past the last one (a text ending in a line break
  // ends with an empty line, as Lines() splits it).
  bool Next(std::string_view* line) {
    if (AtEnd()) return false;
    size_t next = 0;
    const size_t end = LineEndAt(m_text, m_pos, &next);
    *line = m_text.substr(m_pos, end - m_pos);
    m_pos = next == std::string_view::npos ? m_text.size() + 1 : next;
    ++m_number;
    return true;
  }
  // The next line of a page's rows: false past the last one and also at
  // the empty line after the text's last break, which nobody wrote (a file
  // cut short after a row ends inside its page; it has no empty row).
  bool NextRow(std::string_view* line) { return Next(line) && !(line->empty() && AtEnd()); }
  // The next line that is not blank or a comment.
  bool NextContent(std::string_view* line) {
    while (Next(line))
      if (!Blank(*line)) return true;
    return false;
  }
  // Bytes not read yet.
  size_t Left() const { return AtEnd() ? 0 : m_text.size() - m_pos; }

 private:
  std::string_view m_text;
  size_t m_pos = 0;
  int m_number = 0;
};

bool TypeAllowed(const std::string& kind, ObjectType type) {
  if (kind == "project") return type == ObjectType::Project || type == ObjectType::Image;
  if (kind == "template") return type == ObjectType::Template;
  switch (type) {
    case ObjectType::Camera: case ObjectType::Reference: case ObjectType::Scale: case ObjectType::AdapterMulti:
    case ObjectType::AdapterTwo: case ObjectType::AdapterGroup: case ObjectType::Template:
      return true;
    default:
      return false;
  }
}

} // namespace

bool ObjectsFileReadable(const std::vector<const Object*>& objects, size_t textSize, std::string* why) {
  const size_t limit = FileLimitBytes(kMaxExchangeFile);
  if (textSize > limit) {
    *why = "the file would take " + std::to_string(textSize) + " bytes, more than a file may (" +
           std::to_string(limit) + " bytes)";
    return false;
  }
  size_t blobs = 0;
  for (const Object* o : objects)
    for (const auto& [name, rows] : o->pages)
      for (const Row& r : rows)
        for (const Cell& c : r) {
          if (!c.Holds<std::vector<unsigned char>>()) continue;
          const size_t n = c.Get<std::vector<unsigned char>>().size();
          blobs += n;
          if (n > kMaxBlobBytes || blobs > kMaxBlobBytesPerFile) {
            *why = "the images would unpack to more than a file may hold";
            return false;
          }
        }
  return true;
}

namespace {

// The pages of an object that its file carries (command rows are not part
// of an object's content).
bool WrittenPage(const Object& o, const std::wstring& name) {
  const PageSchema* p = FindPage(o.type, o.kind, name);
  return p && p->kind != PageKind::Command;
}

// The blob cells of the objects in the order the file holds them.
std::vector<const std::vector<unsigned char>*> BlobsInFileOrder(const std::vector<const Object*>& objects) {
  std::vector<const std::vector<unsigned char>*> blobs;
  for (const Object* o : objects)
    for (const auto& [name, rows] : o->pages) {
      if (!WrittenPage(*o, name)) continue;
      for (const Row& r : rows)
        for (const Cell& c : r)
          if (const auto* b = c.GetIf<std::vector<unsigned char>>()) blobs.push_back(b);
    }
  return blobs;
}

// The objects file in pieces: `flush` takes what `s` holds whenever it has
// grown past `piece` bytes, and once at the end. *lost is set when an image
// could not be packed (and was written empty).
bool WriteObjectsPieces(const std::vector<const Object*>& objects, const std::string& kind, size_t piece,
                        const std::function<bool(std::string&)>& flush, bool* lost) {
  cBlobPacker blobs(BlobsInFileOrder(objects));
  std::string s;
  s.reserve(std::min(piece, size_t{1} << 20) + (1 << 16));
  s += kObjectsHeader;
  s += ' ';
  s += kind;
  s += '\n';
  for (const Object* o : objects) {
    s += "object ";
    AppendInt(&s, static_cast<int>(o->type));
    s += ' ';
    AppendInt(&s, o->kind);
    s += ' ';
    s += Quote(WideToUtf8(o->path));
    s += '\n';
    for (const auto& [name, rows] : o->pages) {
      if (!WrittenPage(*o, name)) continue;
      s += "page ";
      s += Quote(WideToUtf8(name));
      s += ' ';
      AppendInt(&s, rows.size());
      s += '\n';
      for (const Row& r : rows) {
        s += "row";
        for (const Cell& c : r) {
          s += ' ';
          AppendCell(&s, c, &blobs, lost);
        }
        s += '\n';
        if (s.size() >= piece && !flush(s)) return false;
      }
    }
    s += "end\n";
  }
  return flush(s);
}

} // namespace

std::string WriteObjectsFile(const std::vector<const Object*>& objects, const std::string& kind) {
  std::string text;
  bool lost = false;
  WriteObjectsPieces(
      objects, kind, SIZE_MAX,
      [&](std::string& s) {
        text = std::move(s);
        return true;
      },
      &lost);
  return text;
}

bool WriteObjectsTextFile(const std::string& path, const std::vector<const Object*>& objects, const std::string& kind,
                          std::string* error) {
  // A file the kernel would refuse to read again is not written; the old
  // file stays as it was. The text's size is known only as it is written.
  if (!ObjectsFileReadable(objects, 0, error)) return false;
  const size_t limit = FileLimitBytes(kMaxExchangeFile);
  size_t written = 0;
  bool tooLarge = false, lost = false;
  const bool ok = fileio::WriteFileReplacingFrom(
      path,
      [&](const fileio::ByteSink& write) {
        return WriteObjectsPieces(objects, kind, size_t{1} << 20, [&](std::string& s) {
          written += s.size();
          if (written > limit) {
            tooLarge = true;
            return false;
          }
          const bool wrote = !lost && write(s.data(), s.size());
          s.clear();
          return wrote;
        }, &lost);
      },
      error);
  if (tooLarge)
    *error = "the file would take more than " + std::to_string(limit) + " bytes, more than a file may";
  if (lost) *error = "an image could not be packed (out of memory)";
  return ok && !tooLarge && !lost;
}

namespace {

// Reads one "row" line of a page into *row (sized to the page's columns).
bool ReadRowLine(std::string_view line, int lineNo, const PageSchema& schema, std::vector<sTextToken>* t,
                 size_t* blobBudget, Row* row, std::string* error) {
  std::string why;
  if (!TokenViews(line, t, &why)) { *error = Fail(lineNo, why); return false; }
  if (t->empty() || (*t)[0].quoted || (*t)[0].raw != "row") { *error = Fail(lineNo, "expected a row"); return false; }
  const size_t columns = schema.columns.size();
  row->assign(columns, Cell());
  size_t k = 1, col = 0;
  while (k < t->size()) {
    if (col >= columns) { *error = Fail(lineNo, "more cells than the page has columns"); return false; }
    if (!ReadCell(*t, &k, schema.columns[col].type, blobBudget, &(*row)[col])) {
      *error = Fail(lineNo, "bad cell in column " + std::to_string(col));
      return false;
    }
    ++col;
  }
  return true;
}

// Pages of this many rows and more are read on several threads (the rows
// of a measurement's targets run to a million).
constexpr size_t kParallelRows = 20000;

// Reads the rowCount lines after the page line (at line pageLine) into
// *rows. Large pages without blobs are split among threads, each reading
// its share of the lines into rows of its own; the error reported is that
// of the first bad line, as read one after the other, so a page cut short
// after a bad row reports the row, and one cut short after good rows its
// end, whichever way the page was read.
bool ReadPageRows(cLineCursor* lines, int pageLine, const PageSchema& schema, size_t rowCount,
                  std::vector<sTextToken>* t, size_t* blobBudget, std::vector<Row>* rows, std::string* error) {
  rows->clear();
  const std::string cutShort = Fail(pageLine, "the file ends inside the page");
  const bool blobs = std::any_of(schema.columns.begin(), schema.columns.end(),
                                 [](const ColumnSchema& c) { return c.type == ZEPH_TYPE_BLOB; });
  const unsigned cores = std::min(8u, zeph::compute::ZephUsableCores());
  if (rowCount < kParallelRows || blobs || cores < 2) {
    rows->reserve(rowCount);
    std::string_view line;
    for (size_t r = 0; r < rowCount; ++r) {
      if (!lines->NextRow(&line)) { *error = cutShort; return false; }
      if (!ReadRowLine(line, lines->Number(), schema, t, blobBudget, &rows->emplace_back(), error)) return false;
    }
    return true;
  }
  std::vector<std::string_view> text;
  text.reserve(rowCount);
  const int firstLine = lines->Number() + 1;
  std::string_view line;
  while (text.size() < rowCount && lines->NextRow(&line)) text.push_back(line);
  const size_t present = text.size();
  rows->resize(present);
  const size_t share = (present + cores - 1) / cores;
  std::vector<std::string> errors(cores);
  std::vector<char> failed(cores, 0);
  auto readShare = [&](unsigned w) {
    std::vector<sTextToken> tokens;
    size_t noBlobs = 0;
    for (size_t r = w * share; r < std::min(present, (w + 1) * share); ++r)
      if (!ReadRowLine(text[r], firstLine + static_cast<int>(r), schema, &tokens, &noBlobs, &(*rows)[r], &errors[w])) {
        failed[w] = 1;
        return;
      }
  };
  std::vector<std::thread> threads;
  for (unsigned w = 1; w < cores; ++w) {
    try {
      threads.emplace_back(readShare, w);
    } catch (const std::system_error&) {
      readShare(w); // no thread to be had: read here
    }
  }
  readShare(0);
  for (std::thread& th : threads) th.join();
  for (unsigned w = 0; w < cores; ++w)
    if (failed[w]) {
      *error = errors[w];
      return false;
    }
  if (present < rowCount) {
    rows->clear();
    *error = cutShort;
    return false;
  }
  return true;
}

} // namespace

// One pass over the text: lines and tokens are views into it, cells are
// read straight into the rows they belong to.
bool ParseObjectsFile(const std::string& text, const std::string& kind, std::vector<Object>* objects,
                      std::string* error) {
  if (std::memchr(text.data(), '\0', text.size())) {
    *error = "the file holds NUL bytes (not a text file)";
    return false;
  }
  // A file saved again by an editor on Windows starts with a UTF-8 byte
  // order mark, as the other exchange files may: it is not the header's.
  std::string_view body = text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  cLineCursor lines(body);
  std::vector<Object> out;
  size_t blobBudget = kMaxBlobBytesPerFile;
  std::vector<sTextToken> t;
  std::string why;
  std::string_view line;
  const std::string header = std::string(kObjectsHeader) + " " + kind;
  if (!lines.NextContent(&line) || line != header) {
    *error = Fail(lines.Number(), "not a " + kind + " file (first line must be " + header + ")");
    return false;
  }
  std::set<std::wstring> paths;
  while (lines.NextContent(&line)) {
    const int ln = lines.Number();
    if (!TokenViews(line, &t, &why)) { *error = Fail(ln, why); return false; }
    int type = -1, okind = -1;
    if (t.size() != 4 || t[0].quoted || t[0].raw != "object" || t[1].quoted || !ParseInt(t[1].raw, &type) ||
        t[2].quoted || !ParseInt(t[2].raw, &okind) || !t[3].quoted) {
      *error = Fail(ln, "expected: object <type> <kind> \"<path>\"");
      return false;
    }
    if (type < 0 || type > static_cast<int>(ObjectType::Image) || !TypeAllowed(kind, static_cast<ObjectType>(type))) {
      *error = Fail(ln, "object type " + std::to_string(type) + " does not belong in a " + kind + " file");
      return false;
    }
    Object o;
    o.type = static_cast<ObjectType>(type);
    o.kind = okind;
    ObjectType byKind;
    if (o.type != ObjectType::Project && o.type != ObjectType::Image &&
        (!ItemTypeOfKind(okind, &byKind) || byKind != o.type)) {
      *error = Fail(ln, "component kind does not fit the object type");
      return false;
    }
    if (!TokenText(t[3], &o.path) || o.path.empty() || !paths.insert(o.path).second) {
      *error = Fail(ln, "bad or repeated object path");
      return false;
    }
    for (const PageSchema* p : PagesOf(o.type, o.kind)) o.pages[p->name] = p->initialRows;
    std::set<std::wstring> seenPages;
    bool ended = false;
    while (lines.NextContent(&line)) {
      const int pl = lines.Number();
      if (line == "end") { ended = true; break; }
      long long rowCount = -1;
      std::wstring pageName;
      if (!TokenViews(line, &t, &why)) { *error = Fail(pl, why); return false; }
      if (t.size() != 3 || t[0].quoted || t[0].raw != "page" || !TokenText(t[1], &pageName) || t[2].quoted ||
          !ParseInt64(t[2].raw, &rowCount) || rowCount < 0) {
        *error = Fail(pl, "expected: page \"<name>\" <rows>");
        return false;
      }
      const PageSchema* schema = FindPage(o.type, o.kind, pageName);
      if (!schema || schema->kind == PageKind::Command) { *error = Fail(pl, "unknown page"); return false; }
      if (!seenPages.insert(pageName).second) { *error = Fail(pl, "page given twice"); return false; }
      // Each row takes a line of at least four bytes ("row" and its break).
      if (static_cast<unsigned long long>(rowCount) > lines.Left() / 4 + 1) {
        *error = Fail(pl, "the file ends inside the page");
        return false;
      }
      if (schema->kind == PageKind::Single && rowCount != 1) { *error = Fail(pl, "this page has exactly one row"); return false; }
      // Catalogue items are bounded like every import; a project's pages
      // only by the file's size.
      if (kind != "project" && rowCount > static_cast<long long>(ZEPH_MAX_ITEM_POINTS)) {
        *error = Fail(pl, TooMany("rows"));
        return false;
      }
      std::vector<Row>& rows = o.pages[pageName];
      if (!ReadPageRows(&lines, pl, *schema, static_cast<size_t>(rowCount), &t, &blobBudget, &rows, error))
        return false;
    }
    if (!ended) { *error = "the file ends inside an object (no 'end')"; return false; }
    out.push_back(std::move(o));
  }
  if (out.empty()) { *error = "the file holds no object"; return false; }
  *objects = std::move(out);
  return true;
}

// --- files ---------------------------------------------------------------------------

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  return fileio::ReadRegularFile(path, FileLimitBytes(kMaxExchangeFile), text, error);
}

bool WriteTextFile(const std::string& path, const std::string& text, std::string* error) {
  return fileio::WriteFileReplacing(path, text, error);
}

} // namespace standin
} // namespace zeph
