// Observation files: "ZOBS 1" on the first line, then one target per line,
// "number x y coded"; blank lines and lines starting with '#' are skipped.
#include "store/ZephSidecar.h"

#include "store/ZephFileIO.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace zeph {
namespace compute {

namespace {

constexpr size_t kMaxFileBytes = 64u << 20;
constexpr size_t kMaxTargets = 1000000;
constexpr size_t kMaxLine = 256;
constexpr double kMaxCoordinate = 1e7;

// Splits a line at blanks and tabs into at most kMaxFields fields; the
// count says how many there were (more than kMaxFields when there were).
constexpr size_t kMaxFields = 5;
size_t Fields(std::string_view line, std::string_view (&out)[kMaxFields]) {
  size_t n = 0, i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    if (j > i) {
      if (n < kMaxFields) out[n] = line.substr(i, j - i);
      ++n;
    }
    i = j;
  }
  return n;
}

bool ParseInt(std::string_view s, int* v) {
  if (s.empty() || s.size() > 10) return false;
  long long n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > 2147483647LL) return false;
  *v = static_cast<int>(n);
  return true;
}

// Plain decimal numbers only: no hexadecimal, no inf or nan, no locale.
bool ParseDouble(std::string_view s, double* v) {
  if (s.empty() || s.size() > 40) return false;
  bool digit = false;
  for (char c : s) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
  }
  if (!digit) return false;
  // One leading plus sign is allowed; the conversion takes none.
  if (s[0] == '+') {
    s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || s[0] == '-') return false;
  }
  double d = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(d) || std::fabs(d) > kMaxCoordinate)
    return false;
  *v = d;
  return true;
}

} // namespace

std::string ZephSidecarPath(const std::string& imagePath) { return imagePath + ".zobs"; }

bool ZephParseSidecar(const std::string& text, std::vector<SidecarTarget>* out, std::string* error) {
  auto fail = [&](size_t line, const std::string& why) {
    if (error) *error = (line ? "line " + std::to_string(line) + ": " : std::string()) + why;
    return false;
  };
  if (!out) return fail(0, "no output");
  if (text.size() > kMaxFileBytes) return fail(0, "the file is too large");
  std::vector<SidecarTarget> targets;
  // A target is its number and whether it is coded.
  std::unordered_set<long long> seen;
  bool header = false;
  const std::string_view all(text);
  // A UTF-8 byte order mark (editors on Windows write one) is no character
  // of the first line.
  size_t lineNo = 0, pos = all.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  std::string_view f[kMaxFields];
  while (pos < all.size()) {
    // LF, CRLF or a lone CR (old Mac editors write CR alone) ends a line.
    size_t end = all.find_first_of("\r\n", pos);
    const bool last = end == std::string_view::npos;
    if (last) end = all.size();
    std::string_view line = all.substr(pos, end - pos);
    pos = last ? end : end + (all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n' ? 2 : 1);
    ++lineNo;
    if (line.size() > kMaxLine) return fail(lineNo, "line too long");
    for (char c : line)
      if (static_cast<unsigned char>(c) < 0x20 ? c != '\t' : static_cast<unsigned char>(c) > 0x7e)
        return fail(lineNo, "unexpected character");
    const size_t fields = Fields(line, f);
    if (fields == 0 || f[0][0] == '#') continue;
    if (!header) {
      if (fields != 2 || f[0] != "ZOBS") return fail(lineNo, "not an observation file (\"ZOBS 1\" expected)");
      if (f[1] != "1") return fail(lineNo, "unsupported version " + std::string(f[1]));
      header = true;
      if (targets.empty()) {
        // One target a line at most: reserved once for the whole file.
        const size_t lines = static_cast<size_t>(std::count(all.begin() + pos, all.end(), '\n')) + 1;
        targets.reserve(std::min(lines, kMaxTargets));
        seen.reserve(std::min(lines, kMaxTargets));
      }
      continue;
    }
    if (fields != 4) return fail(lineNo, "expected: number x y coded");
    SidecarTarget t;
    if (!ParseInt(f[0], &t.number)) return fail(lineNo, "bad point number");
    if (!ParseDouble(f[1], &t.x) || !ParseDouble(f[2], &t.y)) return fail(lineNo, "bad image coordinate");
    if (f[3] != "0" && f[3] != "1") return fail(lineNo, "coded must be 0 or 1");
    t.coded = f[3] == "1";
    if (t.coded && t.number == 0) return fail(lineNo, "a coded target needs a number above 0");
    if (!seen.insert(static_cast<long long>(t.number) * 2 + (t.coded ? 1 : 0)).second)
      return fail(lineNo, "target " + std::string(f[0]) + " listed twice");
    if (targets.size() >= kMaxTargets) return fail(lineNo, "too many targets");
    targets.push_back(t);
  }
  if (!header) return fail(0, "not an observation file (\"ZOBS 1\" expected)");
  *out = std::move(targets);
  return true;
}

bool ZephReadSidecar(const std::string& path, std::vector<SidecarTarget>* out, std::string* error) {
  std::string text, why;
  if (!fileio::ReadRegularFile(path, kMaxFileBytes, &text, &why)) {
    if (error) *error = why;
    return false;
  }
  if (!ZephParseSidecar(text, out, &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  return true;
}

namespace {

// Room a coordinate's text needs at `out`: its at most 25 characters and
// the slack of the fixed-size copies below (fixed sizes compile to a few
// moves, where a copy of the exact length calls memmove).
constexpr size_t kSidecarCoordinateRoom = 40;

// The shortest "%g" text (6 significant digits at the least) that reads
// back as exactly v, found by trying the precisions from the shortest
// scientific form's digits on; returns the text's end.
char* SidecarCoordinateSearched(double v, char* out) {
  char buf[64];
  int first = 6;
  if (std::isfinite(v)) {
    const auto shortest = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    int digits = 0;
    for (const char* c = buf; c < shortest.ptr && *c != 'e'; ++c) digits += *c >= '0' && *c <= '9' ? 1 : 0;
    first = std::max(first, std::min(digits, 17));
  }
  std::string_view text;
  for (int precision = first; precision <= 17; ++precision) {
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    text = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
    double back = 0;
    if (ParseDouble(text, &back) && back == v) break;
  }
  return std::copy(text.begin(), text.end(), out);
}

// The shortest "%g" text (6 significant digits at the least) that reads
// back as exactly v, written at `out` (kSidecarCoordinateRoom characters);
// returns its end. No locale is involved.
//
// The fewest digits that can read back exactly are those of the shortest
// scientific form (std::to_chars), and "%.Pg" with P = max(6, those digits)
// is that same decimal wherever the doubles around v are equally far from it
// (every finite normal v but a power of two): the nearest P-digit decimal is
// then at least as near as the shortest one and so inside the interval that
// reads back as v, where no other P-digit decimal fits. There the text is
// laid out from the shortest digits alone, without formatting v again and
// reading it back; powers of two, zero, subnormals and values beyond what
// the reader takes search the precisions.
char* SidecarCoordinate(double v, char* out) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  constexpr std::uint64_t kFraction = (std::uint64_t(1) << 52) - 1;
  if (!std::isnormal(v) || (bits & kFraction) == 0 || std::fabs(v) > kMaxCoordinate)
    return SidecarCoordinateSearched(v, out);
  // "[-]d[.ddd]e<sign><two or three digits>"
  char sci[48] = {};
  const char* const end = std::to_chars(sci, sci + 32, v, std::chars_format::scientific).ptr;
  const char* const e = end[-4] == 'e' ? end - 4 : end - 5;
  int exponent = (e[2] - '0') * 10 + (e[3] - '0');
  if (e + 5 == end) exponent = exponent * 10 + (e[4] - '0');
  if (e[1] == '-') exponent = -exponent;
  const char* const m = sci[0] == '-' ? sci + 1 : sci;
  if (m != sci) *out++ = '-';
  char digits[32] = {};
  digits[0] = m[0];
  std::memcpy(digits + 1, m + 2, 24);
  const int written = e - m > 1 ? int(e - m) - 1 : 1;
  const int precision = std::max(6, written);
  int count = written;
  while (count > 1 && digits[count - 1] == '0') --count; // "%g" drops them
  if (exponent < -4 || exponent >= precision) {
    out[0] = digits[0];
    out[1] = '.';
    std::memcpy(out + 2, digits + 1, 24);
    out += count > 1 ? count + 1 : 1;
    std::memcpy(out, e, 8);
    return out + (end - e);
  }
  if (exponent < 0) {
    std::memcpy(out, "0.000", 5);
    out += 1 - exponent;
    std::memcpy(out, digits, 24);
    return out + count;
  }
  const int whole = exponent + 1; // at most 8 within the reader's range
  if (count <= whole) {
    std::memcpy(out, digits, 8);
    std::memcpy(out + count, "00000000", 8);
    return out + whole;
  }
  std::memcpy(out, digits, 8);
  out[whole] = '.';
  std::memcpy(out + whole + 1, digits + whole, 24);
  return out + count + 1;
}

} // namespace

std::string ZephFormatSidecar(const std::vector<SidecarTarget>& targets) {
  static constexpr char kHeader[] = "ZOBS 1\n# number x y coded (pixels from the centre of the top-left pixel)\n";
  // Written in place: a line is at most 11 + 2 * 25 + 5 characters.
  constexpr size_t kHeaderSize = sizeof kHeader - 1, kLineRoom = 11 + 2 * 25 + 5;
  std::string s(kHeaderSize + targets.size() * kLineRoom + kSidecarCoordinateRoom, '\0');
  std::memcpy(&s[0], kHeader, kHeaderSize);
  char* p = &s[kHeaderSize];
  for (const SidecarTarget& t : targets) {
    p = std::to_chars(p, p + 11, t.number).ptr;
    *p++ = ' ';
    p = SidecarCoordinate(t.x, p);
    *p++ = ' ';
    p = SidecarCoordinate(t.y, p);
    *p++ = ' ';
    *p++ = t.coded ? '1' : '0';
    *p++ = '\n';
  }
  s.resize(static_cast<size_t>(p - s.data()));
  return s;
}

bool ZephWriteSidecar(const std::string& path, const std::vector<SidecarTarget>& targets, std::string* error) {
  std::string why;
  if (!fileio::WriteFileReplacing(path, ZephFormatSidecar(targets), &why)) {
    if (error) *error = why;
    return false;
  }
  return true;
}

} // namespace compute
} // namespace zeph
